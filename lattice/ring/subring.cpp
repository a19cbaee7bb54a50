/*
 * Builds and checks sub-rings, each a single prime modulus with its NTT tables. setConstants
 * derives the modulus's reduction constants and bit mask. generateNTTConstants then checks the
 * modulus: it must be prime, below the transform bound, and 1 modulo a power-of-two root order
 * matching the transformer kind. It then finds or checks a primitive root and fills the
 * Montgomery-form root tables and the kernel tables. A sub-ring comes either from a degree, a
 * modulus and a transformer constructor, or from the compact description that parametersLiteral
 * writes and newSubRingFromParametersLiteral reads back. The transformer must be attached before
 * generateNTTConstants runs, because that step asks Type(), which inspects it.
 */
#include "lattice/ring/subring.h"

#include <cxxabi.h>

#include <bit>
#include <cinttypes>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "lattice/ring/ntt.h"
#include "lattice/ring/ntt_kernels.h"
#include "lattice/ring/primes.h"

namespace lattice::ring {

namespace {

// Largest table order accepted: the root tables hold NthRoot/2 words each.
constexpr int kMaxLogNthRoot = 22;
// Largest degree read from a description.
constexpr int kMaxLiteralLogN = 20;

// The name %T prints for a transformer of a kind this package does not know.
std::string dynamicTypeName(const NumberTheoreticTransformer* t) {
  if (t == nullptr) return "<nil>";
  const char* mangled = typeid(*t).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // If demangling fails, the mangled name is used instead; std::free accepts the null pointer
  // returned in that case.
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  return name;
}

uint64_t maskOf(uint64_t q) {
  // The mask covers every bit below the top bit of q − 1. For q = 17, q − 1 = 16 has bit width 5,
  // giving mask 31; for q = 16 the mask is 15. The b == 64 branch avoids shifting a 64-bit value
  // by 64.
  int b = std::bit_width(q - 1);
  return b == 64 ? ~uint64_t{0} : (uint64_t{1} << b) - 1;
}

void setConstants(SubRing& s, uint64_t q) {
  s.Modulus = q;
  s.Mask = maskOf(q);
  s.BRedConstant = GenBRedConstant(q);
  s.MRedConstant = GenMRedConstant(q);
}

}  // namespace

ring::Type SubRing::Type() const {
  // The kind is read only from the transformer's dynamic type. Any other type, and a null
  // transformer (named "<nil>"), stops the program.
  if (dynamic_cast<const NumberTheoreticTransformerStandard*>(ntt.get()) != nullptr) return Standard;
  if (dynamic_cast<const NumberTheoreticTransformerConjugateInvariant*>(ntt.get()) != nullptr) {
    return ConjugateInvariant;
  }
  Panicf("invalid NumberTheoreticTransformer type: %s", dynamicTypeName(ntt.get()).c_str());
}

void SubRing::NTT(std::span<const uint64_t> p1, std::span<uint64_t> p2) const { ntt->Forward(p1, p2); }
void SubRing::NTTLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2) const {
  ntt->ForwardLazy(p1, p2);
}
void SubRing::INTT(std::span<const uint64_t> p1, std::span<uint64_t> p2) const { ntt->Backward(p1, p2); }
void SubRing::INTTLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2) const {
  ntt->BackwardLazy(p1, p2);
}

Result<std::shared_ptr<SubRing>> NewSubRingWithCustomNTT(int N, uint64_t Modulus,
                                                         NumberTheoreticTransformerConstructor ntt,
                                                         uint64_t NthRoot) {
  if (N < 8 || (N & (N - 1)) != 0) {
    return Unexpected(Errorf("invalid ring degree: must be a power of 2 greater than %d", 8));
  }
  // A bad degree is returned as an error, while an NthRoot of zero stops the program.
  if (NthRoot < 1) Panicf("invalid NthRoot: NthRoot=%" PRIu64 " should be greater than 0", NthRoot);
  auto s = std::make_shared<SubRing>();
  s->N = N;
  setConstants(*s, Modulus);
  auto table = std::make_shared<NTTTable>();
  table->NthRoot = NthRoot;
  s->Table = std::move(table);
  // The constructor receives the sub-ring only after N, the constants and the table are in place.
  // The root tables stay empty until generateNTTConstants runs.
  s->ntt = ntt(*s, N);
  return s;
}

Error SubRing::generateNTTConstants() {
  if (N == 0 || Modulus == 0) return Error("invalid t parameters (missing)");
  const uint64_t q = Modulus;
  // The table was made writable by this file (NewSubRingWithCustomNTT and the
  // description reader) and is filled here once, before the sub-ring is shared.
  NTTTable& t = const_cast<NTTTable&>(*Table);
  if (!IsPrime(q)) return Errorf("invalid modulus: %" PRIu64 " is not prime)", q);
  // The congruence test below and the bit-reversed tables need a power of two.
  if (!std::has_single_bit(t.NthRoot) || std::bit_width(t.NthRoot) - 1 > kMaxLogNthRoot) {
    return Errorf("invalid NthRoot: NthRoot=%" PRIu64 " should be a power of two up to 2^%d",
                  t.NthRoot, kMaxLogNthRoot);
  }
  // With NthRoot a power of two, the mask gives q mod NthRoot: q = 17 with NthRoot = 16 gives 17 &
  // 15 = 1, which is accepted.
  if ((q & (t.NthRoot - 1)) != 1) {
    return Errorf("invalid modulus: %" PRIu64 " != 1 mod NthRoot)", q);
  }
  if (q >= nttModulusBound) {
    return Errorf("invalid modulus: %" PRIu64 " is not below 2^61, the bound of the transforms", q);
  }
  // Each kind evaluates at the powers of a root of exactly its order (2N standard, 4N
  // conjugate-invariant): a root of another order gives a transform that does not invert.
  const ring::Type kind = Type();
  const uint64_t ratio = kind == Standard ? 2 : 4;
  // For N = 1024, a standard sub-ring needs NthRoot = 2048 and a conjugate-invariant one needs
  // 4096.
  if (t.NthRoot != ratio * static_cast<uint64_t>(N)) {
    return Errorf("invalid NthRoot: NthRoot=%" PRIu64 " should be %" PRIu64 "N=%" PRIu64
                  " for the %s kind",
                  t.NthRoot, ratio, ratio * static_cast<uint64_t>(N), kind.String().c_str());
  }

  // A given root with known factors is only checked. Otherwise the root is computed, and g and the
  // factors are stored before the error test, so they persist even when it fails.
  if (t.PrimitiveRoot != 0 && Factors.has_value()) {
    if (Error err = CheckPrimitiveRoot(t.PrimitiveRoot, q, *Factors)) return err;
  } else {
    auto [g, factors, err] = PrimitiveRoot(q, Factors);
    t.PrimitiveRoot = g;
    Factors = std::move(factors);
    if (err) return err;
  }

  // NthRoot/2 is N for standard rings and 2N for conjugate-invariant ones. Raising it to q − 2
  // inverts it modulo the prime q, and the result is kept in Montgomery form.
  t.NInv = MForm(ModExp(t.NthRoot / 2, q - 2, q), q, BRedConstant);

  // g generates the multiplicative group of order q − 1, so psi = g^c has order exactly NthRoot.
  // psiInv = g^(q−1−c) is its inverse, because g^(q−1) = 1.
  const uint64_t c = (q - 1) / t.NthRoot;
  const uint64_t psi = ModExp(t.PrimitiveRoot, c, q);
  const uint64_t psiInv = ModExp(t.PrimitiveRoot, q - 1 - c, q);

  const uint64_t half = t.NthRoot / 2;
  const int bits = std::bit_width(half) - 1;
  t.RootsForward.assign(half, 0);
  t.RootsBackward.assign(half, 0);
  t.RootsForward[0] = MForm(1, q, BRedConstant);
  t.RootsBackward[0] = t.RootsForward[0];
  const uint64_t psiM = MForm(psi, q, BRedConstant);
  const uint64_t psiInvM = MForm(psiInv, q, BRedConstant);
  // Each step multiplies the previous power by psi, Montgomery times Montgomery staying
  // Montgomery, so the entry at nttBitReverse(j, bits) holds psi^j. For NthRoot = 8 (half 4, bits
  // 2), j runs 1 to 3 and builds psi^1 to psi^3 from psi^0.
  for (uint64_t j = 1; j < half; ++j) {
    const uint64_t cur = nttBitReverse(j, bits);
    const uint64_t prev = nttBitReverse(j - 1, bits);
    t.RootsForward[cur] = MRed(t.RootsForward[prev], psiM, q, MRedConstant);
    t.RootsBackward[cur] = MRed(t.RootsBackward[prev], psiInvM, q, MRedConstant);
  }
  // Built last, since the kernels are made from the finished root tables.
  t.kernels = newNTTKernelTables(t, kind, N, q, MRedConstant);
  return Error();
}

subRingParametersLiteral SubRing::parametersLiteral() const {
  subRingParametersLiteral p;
  // The kind is stored as its integer value; the reader maps 0 to the standard kind and 1 to the
  // conjugate-invariant kind.
  p.Type = static_cast<uint8_t>(static_cast<int64_t>(Type()));
  p.LogN = static_cast<uint8_t>(std::bit_width(static_cast<uint64_t>(N)) - 1);
  // NthRoot is stored as a multiple of N so that it fits one byte: N = 1024 with NthRoot = 2048 is
  // stored as 2.
  p.NthRoot = static_cast<uint8_t>(Table->NthRoot / static_cast<uint64_t>(N));
  p.Modulus = Modulus;
  p.Factors = Factors.value_or(std::vector<uint64_t>{});
  p.PrimitiveRoot = Table->PrimitiveRoot;
  return p;
}

std::pair<std::shared_ptr<SubRing>, Error> newSubRingFromParametersLiteral(
    const subRingParametersLiteral& p) {
  // LogN from 21 to 63 is refused here. LogN of 64 or more passes, leaves N = 0, and
  // generateNTTConstants then rejects it as missing parameters.
  if (p.LogN < 64 && p.LogN > kMaxLiteralLogN) {
    return {nullptr, Errorf("invalid ring degree: LogN=%d is larger than %d", int(p.LogN),
                            kMaxLiteralLogN)};
  }
  auto s = std::make_shared<SubRing>();
  s->N = p.LogN >= 64 ? 0 : 1 << p.LogN;
  const uint64_t n = static_cast<uint64_t>(s->N);
  auto table = std::make_shared<NTTTable>();
  table->NthRoot = uint64_t{p.NthRoot} * n;
  table->PrimitiveRoot = p.PrimitiveRoot;
  s->Table = std::move(table);
  setConstants(*s, p.Modulus);
  s->Factors = p.Factors;

  switch (p.Type) {
    case 0:
      // Only a lower bound is applied here; generateNTTConstants later requires NthRoot to equal
      // exactly 2N or 4N.
      if (s->Table->NthRoot < 2 * n) {
        return {nullptr, Errorf("invalid ring type: NthRoot must be at least 2N but is %dN",
                                int(p.NthRoot))};
      }
      s->ntt = NewNumberTheoreticTransformerStandard(*s, s->N);
      break;
    case 1:
      if (s->Table->NthRoot < 4 * n) {
        return {nullptr, Errorf("invalid ring type: NthRoot must be at least 4N but is %dN",
                                int(p.NthRoot))};
      }
      // The transform's first pass handles slot N/2 apart from slot 0; at N = 1 they are
      // the same slot and the transform does not invert. Standard rings of N = 1, 2, 4 work.
      if (s->N == 1) {
        return {nullptr, Error("invalid ring degree: LogN=0 gives N=1, below 2, the least "
                               "degree of the conjugate-invariant kind")};
      }
      s->ntt = NewNumberTheoreticTransformerConjugateInvariant(*s, s->N);
      break;
    default:
      return {nullptr, Error("invalid ring type")};
  }
  Error err = s->generateNTTConstants();
  // The sub-ring is returned together with any error from generateNTTConstants, so callers must
  // check the error before using its tables.
  return {s, err};
}

}  // namespace lattice::ring
