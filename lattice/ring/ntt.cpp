/*
 * Runs forward and backward number-theoretic transforms of one row modulo Q, choosing at each call
 * between scalar kernels and vector kernels. newNTTKernelTables builds per-modulus vector tables
 * once, for the instruction sets the processor reports; nttPathFor then picks one by a fixed
 * priority under the current CPU level cap. A vector kernel returns false when it declines a call,
 * and the run falls back to the scalar transform. Where two paths compete, takeSecond and
 * takeFloat consult the current path choice or time both on pseudo-random rows. The free package
 * functions pass no tables and so stay scalar, and the conjugate-invariant transforms use only the
 * reference kernels.
 */
#include "lattice/ring/ntt.h"

#include <bit>
#include <algorithm>
#include <cstddef>
#include <vector>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/ntt_avx2.h"
#include "lattice/ring/ntt_avx2_32.h"
#include "lattice/ring/ntt_avx2_64.h"
#include "lattice/ring/ntt_avx2_f64.h"
#include "lattice/ring/ntt_avx512.h"
#include "lattice/ring/ntt_avx512_32.h"
#include "lattice/ring/ntt_avx512_64.h"
#include "lattice/ring/ntt_kernels.h"
#include "lattice/utils/errors.h"

namespace lattice::ring {

// ---- derived tables and the choice of path -----------------------------------------------

// Asked here, in portable code: the vector files are compiled for their instructions, table
// builders included, and run only where the processor has them.
bool nttAvx2Supported() { return DetectedCPULevel() >= CPULevel::AVX2; }
bool nttAvx2x32Supported() { return DetectedCPULevel() >= CPULevel::AVX2; }
bool nttAvx2x64Supported() { return DetectedCPULevel() >= CPULevel::AVX2; }
// The double-precision tables also need fused multiply-add, which is checked apart from the level.
bool nttAvx2f64Supported() { return DetectedCPULevel() >= CPULevel::AVX2 && CPUHasFMA(); }
// Tables without a width suffix need the IFMA level; the x32 and x64 AVX-512 ones need only plain
// AVX-512.
bool nttAvx512Supported() { return DetectedCPULevel() >= CPULevel::AVX512IFMA; }
bool nttAvx512x32Supported() { return DetectedCPULevel() >= CPULevel::AVX512; }
bool nttAvx512x64Supported() { return DetectedCPULevel() >= CPULevel::AVX512; }

// Only the Standard kind gets tables; each field stays null when its instruction set is absent or
// its builder returns null, and a null field means that path is never chosen.
std::shared_ptr<const nttKernelTables> newNTTKernelTables(const NTTTable& table, Type kind, int N,
                                                          uint64_t q, uint64_t mredconstant) {
  if (kind != Standard) return nullptr;
  auto k = std::make_shared<nttKernelTables>();
  k->N = N;
  k->q = q;
  if (nttAvx512Supported()) k->avx512 = newNTTAvx512Tables(table, N, q, mredconstant);
  // The 4-lane AVX2 tables only where the 8-lane ones do not apply.
  if (nttAvx2x32Supported()) k->avx2x32 = newNTTAvx2x32Tables(table, N, q, mredconstant);
  if (!k->avx2x32 && nttAvx2Supported()) k->avx2 = newNTTAvx2Tables(table, N, q, mredconstant);
  if (nttAvx512x32Supported()) k->avx512x32 = newNTTAvx512x32Tables(table, N, q, mredconstant);
  if (nttAvx512x64Supported()) k->avx512x64 = newNTTAvx512x64Tables(table, N, q, mredconstant);
  if (nttAvx2x64Supported()) k->avx2x64 = newNTTAvx2x64Tables(table, N, q, mredconstant);
  // Float tables are built only next to the 32-bit AVX2 ones, since every float call in this file
  // falls back to or is timed against that integer kernel.
  if (k->avx2x32 && nttAvx2f64Supported()) k->avx2f64 = newNTTAvx2f64Tables(table, N, q, mredconstant);
  // avx2f64 needs no test here because it exists only beside avx2x32; with no integer tables the
  // caller gets null and runs scalar.
  if (!k->avx512 && !k->avx2 && !k->avx2x32 && !k->avx2x64 && !k->avx512x32 && !k->avx512x64) return nullptr;
  return k;
}

// Priority: AVX-512 32-bit, AVX-512 64-bit, AVX-512 IFMA, then AVX2 32-bit, plain AVX2, AVX2
// 64-bit. The cap is read at each call, so lowering it steers away from tables already built.
nttPath nttPathFor(const nttKernelTables* k) {
  if (k == nullptr) return nttPath::kScalar;
  const CPULevel cap = CPULevelCap();
  if (k->avx512x32 && cap >= CPULevel::AVX512) return nttPath::kAvx512x32;
  if (k->avx512x64 && cap >= CPULevel::AVX512) return nttPath::kAvx512x64;
  if (k->avx512 && cap >= CPULevel::AVX512IFMA) return nttPath::kAvx512;
  if (k->avx2x32 && cap >= CPULevel::AVX2) return nttPath::kAvx2x32;
  if (k->avx2 && cap >= CPULevel::AVX2) return nttPath::kAvx2;
  if (k->avx2x64 && cap >= CPULevel::AVX2) return nttPath::kAvx2x64;
  return nttPath::kScalar;
}

namespace {

// Rows shorter than this degree use the reference kernels; longer ones use the unrolled scalar or
// vector ones.
constexpr int kUnrolled = MinimumRingDegreeForLoopUnrolledNTT;

// Whether a kernel takes its second path (the double-precision or, for the 60-bit
// transforms, the AVX2 one) under the current path choice; run(second) makes one call of
// a path for the timing.
template <class Run>
bool takeSecond(const TimedChoice& choice, Run run) {
  // Integer and Float both force the second path here; for the 60-bit kernels that means the AVX2
  // one under either choice, while takeFloat filters Integer out first for the float kernels.
  switch (CurrentPathChoice()) {
    case PathChoice::Integer:
    case PathChoice::Float: return true;
    case PathChoice::Timed: break;
  }
  // Only the Timed choice runs the paths, through the TimedChoice object kept in the kernel
  // tables.
  return choice.SecondFaster(run);
}

// The double-precision path for the Integer choice is the integer one.
template <class Run>
bool takeFloat(const TimedChoice& choice, Run run) {
  if (CurrentPathChoice() == PathChoice::Integer) return false;
  return takeSecond(choice, std::move(run));
}

// The rows a timing runs its paths on, made at its first call: pseudo-random residues
// (every path's range takes them) and room for the outputs.
struct timingRows {
  int N;
  uint64_t q;
  size_t outRows = 1;
  std::vector<uint64_t> in{}, out{};
  void make() {
    // Built once per timingRows object; the lambdas capture it by value, so the rows live as long
    // as the lambda.
    if (!in.empty()) return;
    in.resize(static_cast<size_t>(N));
    out.resize(outRows * in.size());
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (uint64_t& v : in) {
      // A fixed 64-bit linear congruential step makes the rows the same on every run; the shift
      // drops low bits and % q lands each value in [0, q).
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      v = (x >> 11) % q;
    }
  }
};

// The core length checks; the conjugate-invariant tables are read up to entry 3N/2 - 1.
void checkLengths(const char* routine, std::span<const uint64_t> p1, std::span<const uint64_t> p2,
                  std::span<const uint64_t> roots, int N, size_t rootsNeeded) {
  // Negative N is taken as 0 so the size comparison cannot wrap; rootsNeeded is 0 for the standard
  // transforms, leaving only the N check.
  const size_t n = N < 0 ? 0 : static_cast<size_t>(N);
  if (p1.size() < n || p2.size() < n || roots.size() < n || roots.size() < rootsNeeded) {
    Panicf("cannot %s: ensure that len(p1)=%zu, len(p2)=%zu and len(roots)=%zu >= N=%d", routine,
           p1.size(), p2.size(), roots.size(), N);
  }
}

void checkUnrolled(const char* routine, std::span<const uint64_t> p2) {
  // Unrolled kernels are reached only after p2 is known to hold at least kUnrolled words.
  if (p2.size() < static_cast<size_t>(kUnrolled)) {
    Panicf("unsafe call of %s: receiver len(p2)=%zu < %d", routine, p2.size(), kUnrolled);
  }
}

void reduceRow(std::span<uint64_t> p, int N, uint64_t Q, const BarrettConstant& bred) {
  // BRedAdd takes any word into [0, Q), so this finishes a lazy reference transform whatever its
  // output range.
  for (int i = 0; i < N; ++i) p[i] = BRedAdd(p[i], Q, bred);
}

// NInv is the Montgomery operand, so each entry becomes p[i] * NInv * 2^-64 mod Q; lazy leaves it
// in [1, 2Q - 1] as MRedLazy gives.
void mulNInv(std::span<uint64_t> p, int N, uint64_t NInv, uint64_t Q, uint64_t mred, bool lazy) {
  if (lazy) {
    for (int i = 0; i < N; ++i) p[i] = MRedLazy(p[i], NInv, Q, mred);
  } else {
    for (int i = 0; i < N; ++i) p[i] = MRed(p[i], NInv, Q, mred);
  }
}

template <bool kSmall>
void nttStandardUnrolled(const uint64_t* p1, uint64_t* p2, int N, uint64_t Q, uint64_t mred,
                         const BarrettConstant& bred, const uint64_t* roots, bool reduce,
                         const nttForwardInputs& in) {
  using nttscalar::nttFinal;
  using nttscalar::nttStandard;
  // A lazy forward skips any final correction and keeps the kernel's lazy output range.
  if (!reduce) {
    nttStandard<kSmall, nttFinal::kLazy>(p1, p2, N, Q, mred, bred, roots);
  } else if (kSmall && in.residues) {
    // Forward needs only the residues: no corrections.
    nttStandard<true, nttFinal::kResidues>(p1, p2, N, Q, mred, bred, roots);
  } else if (in.below4Q) {
    // Inputs classified below 4Q take the kReduceBelow6Q finish; anything else gets the Barrett
    // finish.
    nttStandard<kSmall, nttFinal::kReduceBelow6Q>(p1, p2, N, Q, mred, bred, roots);
  } else {
    nttStandard<kSmall, nttFinal::kReduceBarrett>(p1, p2, N, Q, mred, bred, roots);
  }
}

void nttStandardScalar(const uint64_t* p1, uint64_t* p2, int N, uint64_t Q, uint64_t mred,
                       const BarrettConstant& bred, const uint64_t* roots, bool reduce) {
  // The input row is classified once; small picks the template instance and the other flags pick
  // the finish.
  const nttForwardInputs in = nttClassifyForward(p1, N, Q);
  if (in.small) {
    nttStandardUnrolled<true>(p1, p2, N, Q, mred, bred, roots, reduce, in);
  } else {
    nttStandardUnrolled<false>(p1, p2, N, Q, mred, bred, roots, reduce, in);
  }
}

void inttStandardScalar(const uint64_t* p1, uint64_t* p2, int N, uint64_t NInv, uint64_t Q, uint64_t mred,
                        const uint64_t* roots) {
  // The backward row is tested the same way to choose the small instance.
  if (nttBackwardSmall(p1, N, Q)) {
    nttscalar::inttStandard<true>(p1, p2, N, NInv, Q, mred, roots);
  } else {
    nttscalar::inttStandard<false>(p1, p2, N, NInv, Q, mred, roots);
  }
}

bool forwardFloatChosen(const nttKernelTables& k, int N, uint64_t Q) {
  // The lambda runs one forward of the chosen path on the timing rows; the 32-bit kernel runs with
  // reduce true, matching the only call site where the float path is offered.
  return takeFloat(k.forwardF64, [&, rows = timingRows{N, Q}](bool second) mutable {
    rows.make();
    second ? nttAvx2f64Forward(*k.avx2f64, rows.in.data(), rows.out.data())
           : nttAvx2x32Forward(*k.avx2x32, rows.in.data(), rows.out.data(), true);
  });
}

bool backwardFloatChosen(const nttKernelTables& k, int N, uint64_t Q) {
  // Same timing for the backward pair, both writing into rows.out.
  return takeFloat(k.backwardF64, [&, rows = timingRows{N, Q}](bool second) mutable {
    rows.make();
    second ? nttAvx2f64Backward(*k.avx2f64, rows.in.data(), rows.out.data())
           : nttAvx2x32Backward(*k.avx2x32, rows.in.data(), rows.out.data());
  });
}

// The 60-bit kernels' timing runs the scalar transform some thirty times: past this
// degree that is a cost paid in the middle of real work, and the AVX2 kernel is taken
// untimed.
constexpr int kTimed64MaxN = 4096;

bool forward64Chosen(const nttKernelTables& k, int N, uint64_t Q, uint64_t mred, const BarrettConstant& bred,
                     std::span<const uint64_t> roots) {
  // Degrees above the limit take the AVX2 kernel without timing, under every path choice.
  if (N > kTimed64MaxN) return true;
  return takeSecond(k.forward64, [&, rows = timingRows{N, Q}](bool second) mutable {
    rows.make();
    if (second) {
      nttAvx2x64Forward(*k.avx2x64, rows.in.data(), rows.out.data());
    } else {
      // The scalar side runs with reduce true, as forward64Chosen is only asked for a reduced
      // forward.
      nttStandardScalar(rows.in.data(), rows.out.data(), N, Q, mred, bred, roots.data(), true);
    }
  });
}

bool backward64Chosen(const nttKernelTables& k, int N, uint64_t NInv, uint64_t Q, uint64_t mred,
                      std::span<const uint64_t> roots) {
  if (N > kTimed64MaxN) return true;
  return takeSecond(k.backward64, [&, rows = timingRows{N, Q}](bool second) mutable {
    rows.make();
    if (second) {
      nttAvx2x64Backward(*k.avx2x64, rows.in.data(), rows.out.data());
    } else {
      // Scalar backward, timed against the AVX2 64-bit kernel with the same rows and NInv.
      inttStandardScalar(rows.in.data(), rows.out.data(), N, NInv, Q, mred, roots.data());
    }
  });
}

// Standard forward; reduce: Forward, else ForwardLazy.
void nttStandardRun(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N, uint64_t Q,
                    uint64_t mred, const BarrettConstant& bred, std::span<const uint64_t> roots,
                    const nttKernelTables* kernels, bool reduce) {
  checkLengths("nttCoreLazy", p1, p2, roots, N, 0);
  // Short rows run the reference transform lazily, then a Barrett pass gives [0, Q) when reduce is
  // set.
  if (N < kUnrolled) {
    nttReferenceLazy(p1, p2, N, Q, mred, roots, false);
    if (reduce) reduceRow(p2, N, Q, bred);
    return;
  }
  checkUnrolled("nttUnrolled16Lazy", p2);
  // Each vector kernel returns false when it declines the call; break then reaches the scalar
  // transform, never a lower vector path.
  switch (nttPathFor(kernels)) {
    case nttPath::kAvx512x32:
      if (nttAvx512x32Forward(*kernels->avx512x32, p1.data(), p2.data(), reduce)) return;
      break;
    case nttPath::kAvx512x64:
      if (nttAvx512x64Forward(*kernels->avx512x64, p1.data(), p2.data(), reduce)) return;
      break;
    case nttPath::kAvx512:
      if (nttAvx512Forward(*kernels->avx512, p1.data(), p2.data(), reduce)) return;
      break;
    case nttPath::kAvx2x32:
      // The float kernel is offered only for reduced output; if it declines, the 32-bit integer
      // kernel still runs with the same reduce flag.
      if (reduce && kernels->avx2f64 && forwardFloatChosen(*kernels, N, Q) &&
          nttAvx2f64Forward(*kernels->avx2f64, p1.data(), p2.data())) {
        return;
      }
      if (nttAvx2x32Forward(*kernels->avx2x32, p1.data(), p2.data(), reduce)) return;
      break;
    case nttPath::kAvx2:
      if (nttAvx2Forward(*kernels->avx2, p1.data(), p2.data(), reduce)) return;
      break;
    case nttPath::kAvx2x64:
      // The 64-bit AVX2 kernel is called only for reduced output: a lazy forward, a timing that
      // prefers scalar or a declined call all reach the scalar transform.
      if (reduce && forward64Chosen(*kernels, N, Q, mred, bred, roots) &&
          nttAvx2x64Forward(*kernels->avx2x64, p1.data(), p2.data())) {
        return;
      }
      break;
    case nttPath::kScalar: break;
  }
  nttStandardScalar(p1.data(), p2.data(), N, Q, mred, bred, roots.data(), reduce);
}

// Standard backward; lazy only matters below 16 (MRedLazy for NInv there).
void inttStandardRun(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N, uint64_t NInv,
                     uint64_t Q, uint64_t mred, std::span<const uint64_t> roots,
                     const nttKernelTables* kernels, bool lazy) {
  checkLengths("inttCoreLazy", p1, p2, roots, N, 0);
  // The reference backward leaves scaling to mulNInv, so NInv is applied separately here.
  if (N < kUnrolled) {
    inttReferenceCore(p1, p2, N, Q, mred, roots);
    mulNInv(p2, N, NInv, Q, mred, lazy);
    return;
  }
  checkUnrolled("inttCoreUnrolled16Lazy", p2);
  // Same priority and fallback as the forward; a kernel that declines reaches inttStandardScalar.
  switch (nttPathFor(kernels)) {
    case nttPath::kAvx512x32:
      if (nttAvx512x32Backward(*kernels->avx512x32, p1.data(), p2.data())) return;
      break;
    case nttPath::kAvx512x64:
      if (nttAvx512x64Backward(*kernels->avx512x64, p1.data(), p2.data())) return;
      break;
    case nttPath::kAvx512:
      if (nttAvx512Backward(*kernels->avx512, p1.data(), p2.data())) return;
      break;
    case nttPath::kAvx2x32:
      // nttAvx2SmallBackward makes the float-or-integer choice for this path.
      if (nttAvx2SmallBackward(*kernels, p1.data(), p2.data())) return;
      break;
    case nttPath::kAvx2:
      if (nttAvx2Backward(*kernels->avx2, p1.data(), p2.data())) return;
      break;
    case nttPath::kAvx2x64:
      // Unlike the forward, the 64-bit AVX2 backward runs for lazy and non-lazy calls alike.
      if (backward64Chosen(*kernels, N, NInv, Q, mred, roots) &&
          nttAvx2x64Backward(*kernels->avx2x64, p1.data(), p2.data())) {
        return;
      }
      break;
    case nttPath::kScalar: break;
  }
  inttStandardScalar(p1.data(), p2.data(), N, NInv, Q, mred, roots.data());
}

void nttConjugateInvariantRun(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N,
                              uint64_t Q, uint64_t mred, const BarrettConstant& bred,
                              std::span<const uint64_t> roots, bool reduce) {
  // For N = 32, roots must hold 32 + 16 = 48 entries.
  checkLengths("nttCoreConjugateInvariantLazy", p1, p2, roots, N,
               static_cast<size_t>(N) + static_cast<size_t>(N) / 2);
  if (N >= kUnrolled) checkUnrolled("nttCoreConjugateInvariantLazyUnrolled16", p2);
  // Only the reference kernel runs here, told by its last flag whether the unrolled form applies;
  // no vector tables are consulted.
  nttConjugateInvariantReferenceLazy(p1, p2, N, Q, mred, roots, N >= kUnrolled);
  if (reduce) reduceRow(p2, N, Q, bred);
}

void inttConjugateInvariantRun(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N,
                               uint64_t NInv, uint64_t Q, uint64_t mred,
                               std::span<const uint64_t> roots, bool lazy) {
  checkLengths("inttCoreConjugateInvariantLazy", p1, p2, roots, N,
               static_cast<size_t>(N) + static_cast<size_t>(N) / 2);
  if (N >= kUnrolled) checkUnrolled("inttConjugateInvariantLazyUnrolled16", p2);
  inttConjugateInvariantReferenceCore(p1, p2, N, Q, mred, roots);
  // Scaling by NInv follows as in the short standard backward, with lazy choosing MRedLazy.
  mulNInv(p2, N, NInv, Q, mred, lazy);
}

}  // namespace

bool nttAvx2SmallBackward(const nttKernelTables& k, const uint64_t* p1, uint64_t* p2) {
  // Float runs only when its tables exist and the path choice or timing picks it; the returned
  // bool is the kernel's own acceptance, with no retry in integer after a declined float call.
  if (k.avx2f64 && backwardFloatChosen(k, k.N, k.q)) return nttAvx2f64Backward(*k.avx2f64, p1, p2);
  return nttAvx2x32Backward(*k.avx2x32, p1, p2);
}

bool nttAvx2ForwardDigits(const nttKernelTables& k, const uint64_t* x, int w, uint64_t mask, size_t firstDigit,
                          uint64_t* const* digits, size_t count, PrefetchStream* pf, bool lazy) {
  // Timed on the digits of the first call, at most four rows (one group of the integer
  // kernel), from a row of residues.
  const size_t c = std::min<size_t>(count, 4);
  // The timing rows hold c output rows of N words each, and the integer timing passes no prefetch
  // stream.
  const auto run = [&, rows = timingRows{k.N, k.q, c}](bool second) mutable {
    rows.make();
    uint64_t* out[4];
    for (size_t u = 0; u < c; ++u) out[u] = rows.out.data() + u * rows.in.size();
    second ? nttAvx2f64ForwardDigits(*k.avx2f64, rows.in.data(), w, mask, firstDigit, out, c)
           : nttAvx2x32ForwardDigits(*k.avx2x32, rows.in.data(), w, mask, firstDigit, out, c, nullptr, lazy);
  };
  // Digits of 4Q and more the integer kernel refuses: nothing to time against then (a
  // timing would see the refusal as the faster path and keep it).
  if (k.avx2f64 && mask >> 32 == 0 &&
      (mask < 4 * k.q ? takeFloat(k.digitsF64, run) : CurrentPathChoice() != PathChoice::Integer)) {
    // Float needs a mask of at most 32 bits. For q = 134215681, mask 2^20 - 1 is below 4q and is
    // timed or forced; mask 2^32 - 1 is not, so float runs unless the choice is Integer.
    return nttAvx2f64ForwardDigits(*k.avx2f64, x, w, mask, firstDigit, digits, count, pf);
  }
  // Integer kernel otherwise; its return value passes straight to the caller.
  return nttAvx2x32ForwardDigits(*k.avx2x32, x, w, mask, firstDigit, digits, count, pf, lazy);
}

// ---- package functions -------------------------------------------------------------------

void NTTStandard(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N, uint64_t Q,
                 uint64_t MRedConstant, const BarrettConstant& BRedConstant,
                 std::span<const uint64_t> roots) {
  // No kernel tables, so the package functions always run the scalar or reference transforms.
  nttStandardRun(p1, p2, N, Q, MRedConstant, BRedConstant, roots, nullptr, true);
}

void NTTStandardLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N, uint64_t Q,
                     uint64_t MRedConstant, std::span<const uint64_t> roots) {
  // Lazy forward: reduce is false, so the output keeps the kernel's lazy range.
  nttStandardRun(p1, p2, N, Q, MRedConstant, BarrettConstant{}, roots, nullptr, false);
}

void INTTStandard(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N, uint64_t NInv,
                  uint64_t Q, uint64_t MRedConstant, std::span<const uint64_t> roots) {
  inttStandardRun(p1, p2, N, NInv, Q, MRedConstant, roots, nullptr, false);
}

void INTTStandardLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N, uint64_t NInv,
                      uint64_t Q, uint64_t MRedConstant, std::span<const uint64_t> roots) {
  inttStandardRun(p1, p2, N, NInv, Q, MRedConstant, roots, nullptr, true);
}

void NTTConjugateInvariant(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N,
                           uint64_t Q, uint64_t MRedConstant, const BarrettConstant& BRedConstant,
                           std::span<const uint64_t> roots) {
  // Always the reference kernel, with or without tables.
  nttConjugateInvariantRun(p1, p2, N, Q, MRedConstant, BRedConstant, roots, true);
}

void NTTConjugateInvariantLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N,
                               uint64_t Q, uint64_t MRedConstant, std::span<const uint64_t> roots) {
  nttConjugateInvariantRun(p1, p2, N, Q, MRedConstant, BarrettConstant{}, roots, false);
}

void INTTConjugateInvariant(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N,
                            uint64_t NInv, uint64_t Q, uint64_t MRedConstant,
                            std::span<const uint64_t> roots) {
  inttConjugateInvariantRun(p1, p2, N, NInv, Q, MRedConstant, roots, false);
}

void INTTConjugateInvariantLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N,
                                uint64_t NInv, uint64_t Q, uint64_t MRedConstant,
                                std::span<const uint64_t> roots) {
  inttConjugateInvariantRun(p1, p2, N, NInv, Q, MRedConstant, roots, true);
}

// ---- transformers ------------------------------------------------------------------------

std::shared_ptr<NumberTheoreticTransformer> NewNumberTheoreticTransformerStandard(const SubRing& s,
                                                                                  int) {
  return std::make_shared<NumberTheoreticTransformerStandard>(s);
}

std::shared_ptr<NumberTheoreticTransformer> NewNumberTheoreticTransformerConjugateInvariant(
    const SubRing& s, int) {
  return std::make_shared<NumberTheoreticTransformerConjugateInvariant>(s);
}

void NumberTheoreticTransformerStandard::Forward(std::span<const uint64_t> p1,
                                                 std::span<uint64_t> p2) const {
  // The subring's kernel tables drive the path choice; Forward reduces to [0, Q), ForwardLazy does
  // not.
  nttStandardRun(p1, p2, N, Modulus, MRedConstant, BRedConstant, table->RootsForward,
                 table->kernels.get(), true);
}

void NumberTheoreticTransformerStandard::ForwardLazy(std::span<const uint64_t> p1,
                                                     std::span<uint64_t> p2) const {
  nttStandardRun(p1, p2, N, Modulus, MRedConstant, BRedConstant, table->RootsForward,
                 table->kernels.get(), false);
}

void NumberTheoreticTransformerStandard::Backward(std::span<const uint64_t> p1,
                                                  std::span<uint64_t> p2) const {
  // Backward scales through table->NInv and table->RootsBackward; BackwardLazy differs only for
  // rows below kUnrolled.
  inttStandardRun(p1, p2, N, table->NInv, Modulus, MRedConstant, table->RootsBackward,
                  table->kernels.get(), false);
}

void NumberTheoreticTransformerStandard::BackwardLazy(std::span<const uint64_t> p1,
                                                      std::span<uint64_t> p2) const {
  inttStandardRun(p1, p2, N, table->NInv, Modulus, MRedConstant, table->RootsBackward,
                  table->kernels.get(), true);
}

void NumberTheoreticTransformerConjugateInvariant::Forward(std::span<const uint64_t> p1,
                                                           std::span<uint64_t> p2) const {
  // Vector tables are not passed: conjugate-invariant transforms run the reference kernel whatever
  // the subring holds.
  nttConjugateInvariantRun(p1, p2, N, Modulus, MRedConstant, BRedConstant, table->RootsForward,
                           true);
}

void NumberTheoreticTransformerConjugateInvariant::ForwardLazy(std::span<const uint64_t> p1,
                                                               std::span<uint64_t> p2) const {
  // The lazy forward still receives the real Barrett constant, which is read only when reduce is
  // set.
  nttConjugateInvariantRun(p1, p2, N, Modulus, MRedConstant, BRedConstant, table->RootsForward,
                           false);
}

void NumberTheoreticTransformerConjugateInvariant::Backward(std::span<const uint64_t> p1,
                                                            std::span<uint64_t> p2) const {
  inttConjugateInvariantRun(p1, p2, N, table->NInv, Modulus, MRedConstant, table->RootsBackward,
                            false);
}

void NumberTheoreticTransformerConjugateInvariant::BackwardLazy(std::span<const uint64_t> p1,
                                                                std::span<uint64_t> p2) const {
  inttConjugateInvariantRun(p1, p2, N, table->NInv, Modulus, MRedConstant, table->RootsBackward,
                            true);
}

}  // namespace lattice::ring
