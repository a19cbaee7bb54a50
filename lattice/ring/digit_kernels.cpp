/*
 * Splits a residue row into base-2 digit rows, optionally transforming them, and sums 32-bit
 * digit-by-key products into a pair of output rows. Each entry point first checks row shapes and
 * panics on any mismatch. It then picks scalar loops below CPULevel::AVX2, or the AVX2 or AVX-512
 * kernels otherwise. Vector kernels handle whole blocks and report or leave a tail that the scalar
 * per-coefficient steps finish. Sums over more than kMaxTermsPerPass digit rows run in chunks,
 * each chunk starting from the previous chunk's outputs. packKeyPairs32 fills blocks from
 * newAlignedWords in the layout that mulSumPair32Packed reads.
 */
#include "lattice/ring/digit_kernels.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/digit_kernels_avx2.h"
#include "lattice/ring/digit_kernels_avx512.h"
#include "lattice/ring/digit_kernels_steps.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt_avx2_32.h"
#include "lattice/ring/ntt_avx512_32.h"
#include "lattice/ring/ntt_kernels.h"
#include "lattice/ring/subring.h"
#include "lattice/utils/errors.h"

namespace lattice::ring {

using detail::lo32;
using RowIn = std::span<const uint64_t>;
using RowOut = std::span<uint64_t>;

namespace {

// Digit rows held in registers by one pass of mulSumPair32; more are summed in chunks.
constexpr size_t kMaxTermsPerPass = 16;

// Only packKeyPairs32 uses this; the other entry points read CPULevelCap instead.
bool avx512() { return CPUAtLeast(CPULevel::AVX512); }


// Digit rows of one length, the input at least as long.
void checkDecompose(RowIn x, std::span<const std::span<uint64_t>> digits) {
  // Each digit row is compared with the first, so an empty digit list passes unchecked; digits[0]
  // is read only inside the loop.
  for (const RowOut& d : digits) {
    if (x.size() < d.size() || d.size() != digits[0].size()) [[unlikely]]
      Panicf("cannot decompose row: input of %zu words, digit rows of %zu and %zu", x.size(), digits[0].size(),
             d.size());
  }
}

void checkSum(std::span<const RowIn> dn, std::span<const RowIn> key0, std::span<const RowIn> key1, RowIn start0,
              RowIn start1, RowOut acc0, RowOut acc1) {
  // The output length n sets the walk; acc1, the starts and every input row may be longer but not
  // shorter.
  const size_t n = acc0.size();
  // Both starts must be given or both absent, because the sums test only start0 to decide.
  bool ok = acc1.size() >= n && key0.size() == dn.size() && key1.size() == dn.size() &&
            (start0.empty() || start0.size() >= n) && (start1.empty() || start1.size() >= n) &&
            start0.empty() == start1.empty();
  for (size_t t = 0; ok && t < dn.size(); ++t) {
    ok = dn[t].size() >= n && key0[t].size() >= n && key1[t].size() >= n;
  }
  if (!ok) [[unlikely]]
    Panicf("cannot sum digit products: rows or row counts do not match");
}

// The packed block covers terms firstTerm .. firstTerm + dn.size() - 1 of `terms` over
// every coefficient of the output rows.
void checkSumPacked(std::span<const RowIn> dn, RowIn words, size_t terms, size_t firstTerm, RowIn start0,
                    RowIn start1, RowOut acc0, RowOut acc1) {
  const size_t n = acc0.size();
  // firstTerm <= terms is tested before terms - firstTerm, so the subtraction cannot wrap (terms
  // 4, firstTerm 5 fails at the first test).
  bool ok = acc1.size() >= n && firstTerm <= terms && dn.size() <= terms - firstTerm &&
            words.size() >= packedKeyWords32(n, terms) && (start0.empty() || start0.size() >= n) &&
            (start1.empty() || start1.size() >= n) && start0.empty() == start1.empty();
  for (size_t t = 0; ok && t < dn.size(); ++t) ok = dn[t].size() >= n;
  if (!ok) [[unlikely]]
    Panicf("cannot sum digit products: rows, row counts or the packed keys do not match");
}

}  // namespace

uint64_t sumTermsMargin32(uint64_t q, uint64_t lazy) {
  // A q of 0 would make the divisor zero.
  if (q < 2) return 1;
  // The start is below q and each term is at most (lazy·q - 1)·q. For q = 2^27 and lazy 6, the
  // divisor is about 6·2^54, which gives about 170 terms.
  return (~uint64_t{0} - q) / ((lazy * q - 1) * q);
}

std::shared_ptr<uint64_t[]> newAlignedWords(size_t words) {
  // Blocks of a huge page or more start on a huge-page boundary and ask for huge pages:
  // one fault per 2 MiB instead of one per 4 KiB when the packer first writes them (a key
  // set's 64 MiB would otherwise take some 16000 faults). The advice is only a hint.
  constexpr size_t kHugePage = size_t{2} << 20;
  // Zero words still allocate one word, so the deleter always frees a real block.
  const size_t bytes = (words == 0 ? 1 : words) * sizeof(uint64_t);
  if (bytes >= kHugePage) {
    constexpr std::align_val_t kAlign{kHugePage};
    // Rounds up to whole huge pages: 3 MiB becomes 4 MiB.
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    auto* block = static_cast<uint64_t*>(::operator new(rounded, kAlign));
    // The result is ignored; if the advice is refused, the block stays on ordinary pages.
    madvise(block, rounded, MADV_HUGEPAGE);
    // The deleter must free with the same alignment the block was allocated with.
    return std::shared_ptr<uint64_t[]>(block, [](uint64_t* p) { ::operator delete(p, kAlign); });
  }
  constexpr std::align_val_t kAlign{64};
  auto* block = static_cast<uint64_t*>(::operator new(bytes, kAlign));
  return std::shared_ptr<uint64_t[]>(block, [](uint64_t* p) { ::operator delete(p, kAlign); });
}

// Example: n = 10 and 3 terms give 2 groups of 8, so 16·3 = 48 words.
size_t packedKeyWords32(size_t n, size_t terms) { return (n + 7) / 8 * 8 * terms; }

void packKeyPairs32(std::span<const RowIn> key0, std::span<const RowIn> key1, size_t n, RowOut words) {
  const size_t terms = key0.size();
  bool ok = key1.size() == terms && words.size() == packedKeyWords32(n, terms);
  for (size_t t = 0; ok && t < terms; ++t) ok = key0[t].size() >= n && key1[t].size() >= n;
  if (!ok) Panicf("cannot pack key rows: rows or row counts do not match");
  size_t i0 = 0;
  // The AVX-512 packer takes the n / 8 whole groups; the scalar loop packs whatever is left. For n
  // = 20 that is the group at 16, whose lanes 20 to 23 are zeroed.
  if (avx512()) {
    detail::packAVX512(key0, key1, n / 8, words.data());
    i0 = n / 8 * 8;
  }
  for (; i0 < n; i0 += 8) {
    // g is the group's 8·terms words, and term t's eight lanes start at 8t.
    uint64_t* g = words.data() + i0 / 8 * 8 * terms;
    for (size_t t = 0; t < terms; ++t) {
      for (size_t l = 0; l < 8; ++l) {
        const size_t i = i0 + l;
        g[8 * t + l] = i < n ? lo32(key0[t][i]) | lo32(key1[t][i]) << 32 : 0;
      }
    }
  }
}

namespace {

// The scalar loops, the path below CPULevel::AVX2.
void decomposeRowScalar(RowIn x, int w, uint64_t mask, size_t firstDigit, std::span<const std::span<uint64_t>> digits) {
  checkDecompose(x, digits);
  for (size_t j = 0; j < digits.size(); ++j) {
    const int s = digitShift(w, firstDigit + j);
    const RowOut d = digits[j];
    for (size_t i = 0; i < d.size(); ++i) d[i] = detail::digitAt(x[i], s, mask);
  }
}

void mulSumPair32Scalar(std::span<const RowIn> dn, std::span<const RowIn> key0, std::span<const RowIn> key1,
                        RowIn start0, RowIn start1, RowOut acc0, RowOut acc1, bool imform, uint64_t q,
                        uint64_t mred) {
  checkSum(dn, key0, key1, start0, start1, acc0, acc1);
  // checkSum has already made start1 agree with start0, so start0 alone decides.
  const bool fromStart = !start0.empty();
  for (size_t i = 0; i < acc0.size(); ++i) {
    uint64_t x0 = fromStart ? start0[i] : 0;
    uint64_t x1 = fromStart ? start1[i] : 0;
    for (size_t t = 0; t < dn.size(); ++t) {
      // Both operands are cut to 32 bits, so each product is exact. The running sum wraps modulo
      // 2^64 unless the caller keeps the term count within sumTermsMargin32.
      const uint64_t v = lo32(dn[t][i]);
      x0 += v * lo32(key0[t][i]);
      x1 += v * lo32(key1[t][i]);
    }
    // The reduction runs once per coefficient, after all terms.
    acc0[i] = imform ? IMForm(x0, q, mred) : x0;
    acc1[i] = imform ? IMForm(x1, q, mred) : x1;
  }
}

void mulSumPair32PackedScalar(std::span<const RowIn> dn, RowIn words, size_t terms, size_t firstTerm,
                              RowIn start0, RowIn start1, RowOut acc0, RowOut acc1, bool imform, uint64_t q,
                              uint64_t mred) {
  checkSumPacked(dn, words, terms, firstTerm, start0, start1, acc0, acc1);
  const bool fromStart = !start0.empty();
  for (size_t i = 0; i < acc0.size(); ++i) {
    // Example: i = 13, terms 3, firstTerm 1 gives 8·3 + 8 + 5 = 37. Term t of this call then sits
    // at 8t past that.
    const uint64_t* g = words.data() + i / 8 * 8 * terms + 8 * firstTerm + i % 8;
    uint64_t x0 = fromStart ? start0[i] : 0;
    uint64_t x1 = fromStart ? start1[i] : 0;
    for (size_t t = 0; t < dn.size(); ++t) {
      const uint64_t v = lo32(dn[t][i]);
      x0 += v * lo32(g[8 * t]);
      // The high half of each packed word holds the key1 residue.
      x1 += v * (g[8 * t] >> 32);
    }
    acc0[i] = imform ? IMForm(x0, q, mred) : x0;
    acc1[i] = imform ? IMForm(x1, q, mred) : x1;
  }
}

}  // namespace

void decomposeRow(RowIn x, int w, uint64_t mask, size_t firstDigit, std::span<const std::span<uint64_t>> digits) {
  checkDecompose(x, digits);
  const CPULevel level = CPULevelCap();
  // Empty digits go scalar too, because digits[0] is read just below.
  if (level < CPULevel::AVX2 || digits.empty()) return decomposeRowScalar(x, w, mask, firstDigit, digits);
  // Groups of digits taken in one sweep over x; a shift of 64 or more shifts every bit
  // out, as the vector shifts read it too.
  const size_t n = digits[0].size();
  // Each group of up to kDigitGroup digits shares one sweep over x.
  for (size_t j0 = 0; j0 < digits.size(); j0 += detail::kDigitGroup) {
    const size_t g = std::min(digits.size() - j0, detail::kDigitGroup);
    int shifts[detail::kDigitGroup];
    uint64_t* out[detail::kDigitGroup];
    for (size_t j = 0; j < g; ++j) {
      shifts[j] = digitShift(w, firstDigit + j0 + j);
      out[j] = digits[j0 + j].data();
    }
    // The kernels return how many coefficients they did in whole blocks. The loop below finishes
    // the rest with the same shifts.
    size_t i = level >= CPULevel::AVX512 ? detail::decomposeAVX512(x.data(), shifts, out, g, mask, n)
                                         : detail::decomposeAVX2(x.data(), shifts, out, g, mask, n);
    for (; i < n; ++i) {
      for (size_t j = 0; j < g; ++j) out[j][i] = detail::digitAt(x[i], shifts[j], mask);
    }
  }
}

namespace {

void decomposeRowNTTInto(const SubRing& s, RowIn x, int w, uint64_t mask, size_t firstDigit,
                         std::span<const std::span<uint64_t>> digits, PrefetchStream* pf, bool below2q) {
  checkDecompose(x, digits);
  if (digits.empty()) return;
  const size_t n = static_cast<size_t>(s.N);
  const nttKernelTables* k = s.Table ? s.Table->kernels.get() : nullptr;
  size_t j0 = 0;
  const nttPath path = nttPathFor(k);
  // The fused digit transforms are tried only when the digit rows are exactly s.N words long.
  if ((path == nttPath::kAvx512x32 || path == nttPath::kAvx2x32) && digits[0].size() == n) {
    uint64_t* out[kMaxTermsPerPass];
    for (; j0 < digits.size(); j0 += kMaxTermsPerPass) {
      const size_t c = std::min(digits.size() - j0, kMaxTermsPerPass);
      for (size_t u = 0; u < c; ++u) out[u] = digits[j0 + u].data();
      const bool done = path == nttPath::kAvx512x32
                            ? nttAvx512x32ForwardDigits(*k->avx512x32, x.data(), w, mask, firstDigit + j0, out, c, pf)
                            : nttAvx2ForwardDigits(*k, x.data(), w, mask, firstDigit + j0, out, c, pf, below2q);
      // A refusal leaves j0 at this chunk, so the rows from there are handled below.
      if (!done) break;
    }
  }
  if (j0 >= digits.size()) return;
  // Outside the vector kernel's range (which x and mask decide, so at the first chunk).
  const std::span<const RowOut> rest = digits.subspan(j0);
  // Fallback: plain digits, then an in-place forward transform of each remaining row.
  decomposeRow(x, w, mask, firstDigit + j0, rest);
  for (const RowOut& d : rest) s.NTT(d, d);
}

}  // namespace

void decomposeRowNTT(const SubRing& s, RowIn x, int w, uint64_t mask, size_t firstDigit,
                     std::span<const std::span<uint64_t>> digits, PrefetchStream* pf) {
  decomposeRowNTTInto(s, x, w, mask, firstDigit, digits, pf, false);
}

void decomposeRowNTTBelow2Q(const SubRing& s, RowIn x, int w, uint64_t mask, size_t firstDigit,
                            std::span<const std::span<uint64_t>> digits, PrefetchStream* pf) {
  // The below-2q flag reaches only the AVX2 kernel; the AVX-512 call does not take it.
  decomposeRowNTTInto(s, x, w, mask, firstDigit, digits, pf, true);
}

void mulSumPair32(std::span<const RowIn> dn, std::span<const RowIn> key0, std::span<const RowIn> key1, RowIn start0,
                  RowIn start1, RowOut acc0, RowOut acc1, bool imform, uint64_t q, uint64_t mred) {
  const CPULevel level = CPULevelCap();
  // The vector paths need q below 2^32 for their reduction, so larger moduli take the scalar loop.
  if (level < CPULevel::AVX2 || q >= (uint64_t{1} << 32)) {
    return mulSumPair32Scalar(dn, key0, key1, start0, start1, acc0, acc1, imform, q, mred);
  }
  // Checked here because the scalar path above does its own check.
  checkSum(dn, key0, key1, start0, start1, acc0, acc1);
  const uint64_t* d[kMaxTermsPerPass];
  const uint64_t* k0[kMaxTermsPerPass];
  const uint64_t* k1[kMaxTermsPerPass];
  const uint64_t* s0 = start0.empty() ? nullptr : start0.data();
  const uint64_t* s1 = start1.empty() ? nullptr : start1.data();
  size_t t = 0;
  // A do-while runs one pass even with no terms, so acc still receives the start (or zero),
  // reduced if imform is set.
  do {
    const size_t terms = dn.size() - t < kMaxTermsPerPass ? dn.size() - t : kMaxTermsPerPass;
    for (size_t u = 0; u < terms; ++u) {
      d[u] = dn[t + u].data();
      k0[u] = key0[t + u].data();
      k1[u] = key1[t + u].data();
    }
    t += terms;
    // Only the last chunk reduces. With 40 terms, the passes take 16, 16 and 8, and only the third
    // applies IMForm.
    const bool last = t == dn.size();
    if (level >= CPULevel::AVX512) {
      detail::sumAVX512(d, k0, k1, terms, s0, s1, acc0.data(), acc1.data(), acc0.size(), imform && last, q, mred);
    } else {
      detail::sumAVX2(d, k0, k1, terms, s0, s1, acc0.data(), acc1.data(), acc0.size(), imform && last, q, mred);
    }
    // Later chunks add onto the raw sums already in acc, which is why a start may alias the
    // output.
    s0 = acc0.data();
    s1 = acc1.data();
  } while (t < dn.size());
}

void mulSumPair32Packed(std::span<const RowIn> dn, RowIn words, size_t terms, size_t firstTerm, RowIn start0,
                        RowIn start1, RowOut acc0, RowOut acc1, bool imform, uint64_t q, uint64_t mred) {
  const CPULevel level = CPULevelCap();
  if (level < CPULevel::AVX2 || q >= (uint64_t{1} << 32)) {
    return mulSumPair32PackedScalar(dn, words, terms, firstTerm, start0, start1, acc0, acc1, imform, q,
                                            mred);
  }
  checkSumPacked(dn, words, terms, firstTerm, start0, start1, acc0, acc1);
  const uint64_t* s0 = start0.empty() ? nullptr : start0.data();
  const uint64_t* s1 = start1.empty() ? nullptr : start1.data();
  const uint64_t* d[kMaxTermsPerPass];
  size_t t = 0;
  do {
    const size_t c = dn.size() - t < kMaxTermsPerPass ? dn.size() - t : kMaxTermsPerPass;
    for (size_t u = 0; u < c; ++u) d[u] = dn[t + u].data();
    // last is computed before t advances here, unlike in mulSumPair32; it means the same thing.
    const bool last = t + c == dn.size();
    if (level >= CPULevel::AVX512) {
      // firstTerm + t picks this chunk's keys within the block. The full words.size() bounds the
      // look-ahead reads.
      detail::sumPackedAVX512(d, c, words.data(), words.size(), terms, firstTerm + t, s0, s1, acc0.data(), acc1.data(),
                      acc0.size(), imform && last, q, mred);
    } else {
      detail::sumPackedAVX2(d, c, words.data(), words.size(), terms, firstTerm + t, s0, s1, acc0.data(),
                            acc1.data(), acc0.size(), imform && last, q, mred);
    }
    t += c;
    s0 = acc0.data();
    s1 = acc1.data();
  } while (t < dn.size());
}

}  // namespace lattice::ring
