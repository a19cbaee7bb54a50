/*
 * Builds and checks RLWE parameter sets. NewParametersFromLiteral fills in defaults, turns
 * bit-size lists into NTT-friendly primes through GenModuli and passes explicit moduli to
 * NewParameters. NewParameters checks the ranges and primality with CheckModuli, then builds the Q
 * ring, the optional P ring, and the secret and error distributions. A Parameters value then
 * derives its other values from its stored moduli and rings: moduli products and logs,
 * decomposition sizes, noise estimates and Galois elements. Serialization goes through the literal
 * form, so reading bytes or JSON runs all the construction checks again.
 */
#include "lattice/core/rlwe/parameters.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <map>

#include "lattice/ring/gaussian_sampler.h"
#include "lattice/ring/primes.h"
#include "lattice/utils/buffer/codec.h"
#include "lattice/utils/fp_env.h"
#include "lattice/utils/structs/serializable.h"

namespace lattice::rlwe {

namespace {

// Moduli limits of CheckModuli: bitlen - 1 may reach 61 for Q and 62 for P.
constexpr uint64_t kMaxQiBitLenMinusOne = 61;
constexpr uint64_t kMaxPiBitLenMinusOne = 62;

// Two null pointers compare equal, and a null pointer never equals a non-null one; otherwise the
// distribution's own Equal decides.
bool sameDistribution(const std::shared_ptr<const ring::DistributionParameters>& a,
                      const std::shared_ptr<const ring::DistributionParameters>& b) {
  if (!a || !b) return !a && !b;
  return a->Equal(*b);
}

// Exact product of the moduli; an empty list gives 1.
mpz_class product(const std::vector<uint64_t>& moduli) {
  mpz_class p = 1;
  for (uint64_t m : moduli) p *= mpz_class(static_cast<unsigned long>(m));
  return p;
}

// Sums the log2 of each modulus in double precision, so the result is approximate; an empty list
// gives 0.
double logProduct(const std::vector<uint64_t>& moduli) {
  double s = 0;
  for (uint64_t m : moduli) s += std::log2(static_cast<double>(m));
  return s;
}

// Each entry is the nearest integer to log2 of the modulus, e.g. a prime just under 2^55 gives 55.
// The rounding mode is pinned to nearest for the scope.
std::vector<int> roundedLogs(const std::vector<uint64_t>& moduli) {
  const fpenv::NearestScope nearest;
  std::vector<int> out(moduli.size());
  for (size_t i = 0; i < moduli.size(); ++i) out[i] = static_cast<int>(std::round(std::log2(static_cast<double>(moduli[i]))));
  return out;
}

// Computes 2^64 divided by the largest modulus among indices 0..level. For example, a largest
// modulus near 2^60 gives 16. An empty list gives -1 before the level check runs.
int64_t overflowMargin(const std::vector<uint64_t>& moduli, int level) {
  if (moduli.empty()) return -1;
  ring::checkLevel(level, static_cast<int>(moduli.size()) - 1);
  uint64_t max = *std::max_element(moduli.begin(), moduli.begin() + level + 1);
  const fpenv::NearestScope nearest;
  return static_cast<int64_t>(std::exp2(64.0) / static_cast<double>(max));
}

// x^e with products taken modulo 2^64.
uint64_t powWrap(uint64_t x, uint64_t e) {
  uint64_t r = 1;
  while (e != 0) {
    if (e & 1) r *= x;
    x *= x;
    e >>= 1;
  }
  return r;
}

// Distribution fields are not validated (a P far outside (0, 1) may come from JSON), so
// the weight saturates instead of overflowing.
int saturatingInt(double x) {
  // NaN maps to INT_MAX, the same as any value too large for int.
  if (std::isnan(x) || x >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(x);
}

// Both the secret and the error distributions must pass this test in NewParameters.
bool isSecretKind(const ring::DistributionParameters* d) {
  return dynamic_cast<const ring::Ternary*>(d) != nullptr || dynamic_cast<const ring::DiscreteGaussian*>(d) != nullptr;
}

}  // namespace

// Built once on first call; every caller shares the same immutable object.
const std::shared_ptr<const ring::DistributionParameters>& DefaultXe() {
  static const std::shared_ptr<const ring::DistributionParameters> xe =
      std::make_shared<const ring::DiscreteGaussian>(3.2, 19.2);
  return xe;
}

const std::shared_ptr<const ring::DistributionParameters>& DefaultXs() {
  // H is 0, so XsHammingWeight derives the weight from P: for N = 1024 it gives ceil(682.67) =
  // 683.
  static const std::shared_ptr<const ring::DistributionParameters> xs =
      std::make_shared<const ring::Ternary>(2.0 / 3.0, 0);
  return xs;
}

// ---- construction ----------------------------------------------------------------------

void checkBaseTwoDecomposition(const char* op, int64_t w) {
  // Panics rather than returning an error, so the caller must pass a value in [0, 63].
  if (w < 0 || w > 63) [[unlikely]]
    Panicf("cannot %s: BaseTwoDecomposition %lld is outside [0, 63]", op, static_cast<long long>(w));
}

// Checks every bit width first, then primality, then P. The first failing index is reported. An
// empty Q passes this function.
Error CheckModuli(std::span<const uint64_t> q, std::span<const uint64_t> p) {
  for (size_t i = 0; i < q.size(); ++i) {
    // bitlen(0) - 1 wraps to 2^64 - 1, so zero fails here and not as a composite.
    if (static_cast<uint64_t>(std::bit_width(q[i])) - 1 > kMaxQiBitLenMinusOne) {
      return Errorf("a Qi bit-size (i=%d) is larger than %d", static_cast<int>(i), MaxModuliSize);
    }
  }
  // Primality runs only after every Qi has passed the width check.
  for (size_t i = 0; i < q.size(); ++i) {
    if (!ring::IsPrime(q[i])) return Errorf("a Qi (i=%d) is not a prime", static_cast<int>(i));
  }
  if (!p.empty()) {
    for (size_t j = 0; j < p.size(); ++j) {
      if (static_cast<uint64_t>(std::bit_width(p[j])) - 1 > kMaxPiBitLenMinusOne) {
        return Errorf("a Pi bit-size (i=%d) is larger than %d", static_cast<int>(j), MaxModuliSize);
      }
    }
    for (size_t j = 0; j < p.size(); ++j) {
      if (!ring::IsPrime(p[j])) return Errorf("a Pi (i=%d) is not a prime", static_cast<int>(j));
    }
    // Basis extension between Q and P and the division by P need the two coprime: distinct
    // primes. Repeats within one side are the rings' own check.
    for (size_t j = 0; j < p.size(); ++j) {
      if (std::find(q.begin(), q.end(), p[j]) != q.end()) {
        return Errorf("a Pi (i=%d) is also a Qi", static_cast<int>(j));
      }
    }
  }
  return Error();
}

// Returns one prime per requested size, in request order. Q and P draw from one shared pool per
// bit size, so a size used by both sides yields distinct primes.
Result<GeneratedModuli> GenModuli(int LogNthRoot, std::span<const int> logQ, std::span<const int> logP) {
  for (size_t i = 0; i < logQ.size(); ++i) {
    // Q sizes are limited to MaxModuliSize, while P sizes may be one bit larger.
    if (logQ[i] <= 0 || logQ[i] > MaxModuliSize) {
      return Unexpected(Errorf("logQ[%d]=%d is not in ]0, %d]", static_cast<int>(i), logQ[i], MaxModuliSize));
    }
  }
  for (size_t j = 0; j < logP.size(); ++j) {
    if (logP[j] <= 0 || logP[j] > MaxModuliSize + 1) {
      return Unexpected(Errorf("logP[%d]=%d is not in ]0,%d]", static_cast<int>(j), logP[j], MaxModuliSize + 1));
    }
  }
  // 2^LogNthRoot must be a 64-bit word.
  if (LogNthRoot < 0 || LogNthRoot > 63) {
    return Unexpected(Errorf("cannot GenModuli: LogNthRoot=%d is not in [0, 63]", LogNthRoot));
  }

  // Counts how many primes each bit size needs across Q and P together. For example, logQ {55, 40,
  // 55} with logP {55} gives 55→3 and 40→1.
  std::map<int, int> needed;
  for (int b : logQ) ++needed[b];
  for (int b : logP) ++needed[b];

  const uint64_t nthRoot = uint64_t{1} << LogNthRoot;
  std::map<int, std::vector<uint64_t>> primes;
  // One generator per distinct bit size, so primes of one size come from a single sequence.
  for (const auto& [bits, count] : needed) {
    ring::NTTFriendlyPrimesGenerator g = ring::NewNTTFriendlyPrimesGenerator(static_cast<uint64_t>(bits), nthRoot);
    std::vector<uint64_t>& out = primes[bits];
    for (int i = 0; i < count; ++i) {
      // Size 61 draws with NextDownstreamPrime only; every other size uses NextAlternatingPrime.
      Result<uint64_t> next = bits == 61 ? g.NextDownstreamPrime() : g.NextAlternatingPrime();
      if (!next) {
        if (bits == 61) {
          return Unexpected(next.error().Wrapf(
              "cannot GenModuli: failed to generate %d primes of bit-size=61 for LogNthRoot=%d: %w", count, LogNthRoot));
        }
        return Unexpected(next.error().Wrapf(
            "cannot GenModuli: failed to generate %d primes of bit-size=%d for LogNthRoot=%d: %w", count, bits,
            LogNthRoot));
      }
      out.push_back(*next);
    }
  }

  GeneratedModuli gm;
  // The handed counter is shared by Q then P. In the example above, Q gets 55[0], 40[0], 55[1] and
  // P gets 55[2].
  std::map<int, size_t> handed;
  for (int b : logQ) gm.q.push_back(primes[b][handed[b]++]);
  for (int b : logP) gm.p.push_back(primes[b][handed[b]++]);
  return gm;
}

// The checks run in order: logN range, moduli, rings, distributions. A non-empty Error alongside
// filled parameters is only a warning, and the parameters are usable.
std::pair<Parameters, Error> NewParameters(int logn, const std::vector<uint64_t>& q, const std::vector<uint64_t>& p,
                                           std::shared_ptr<const ring::DistributionParameters> xs,
                                           std::shared_ptr<const ring::DistributionParameters> xe,
                                           ring::Type ringType, const Scale& defaultScale, bool NTTFlag) {
  if (logn > MaxLogN) return {Parameters(), Errorf("logN=%d is larger than MaxLogN=%d", logn, MaxLogN)};
  if (logn < MinLogN) return {Parameters(), Errorf("logN=%d is smaller than MinLogN=%d", logn, MinLogN)};

  if (Error err = CheckModuli(q, p)) return {Parameters(), err};

  Parameters params;
  params.logN_ = logn;
  params.qi_ = q;
  params.pi_ = p;
  // The rounded logs of Q are cached here; LogPi recomputes those of P on each call.
  params.logQi_ = roundedLogs(q);

  // logn is already checked to lie in [MinLogN, MaxLogN] before this shift.
  const int N = 1 << logn;
  {
    Result<ring::Ring> rq = ring::NewRingFromType(N, params.qi_, ringType);
    if (!rq) return {Parameters(), rq.error().Wrapf("initRings/ringQ: %w").Wrapf("cannot NewParameters: %w")};
    params.ringQ_ = *rq;
  }
  // With no P moduli, ringP_ is left as constructed, which RingQP detects through Valid.
  if (!params.pi_.empty()) {
    Result<ring::Ring> rp = ring::NewRingFromType(N, params.pi_, ringType);
    if (!rp) return {Parameters(), rp.error().Wrapf("initRings/ringP: %w").Wrapf("cannot NewParameters: %w")};
    params.ringP_ = *rp;
  }

  // Gaussian parameters are checked for both distributions before their kind is tested, so a bad
  // Gaussian error is reported first.
  for (const ring::DistributionParameters* d : {xs.get(), xe.get()}) {
    if (auto* g = dynamic_cast<const ring::DiscreteGaussian*>(d)) {
      if (Error err = ring::CheckDiscreteGaussian(*g)) return {Parameters(), err.Wrapf("cannot NewParameters: %w")};
    }
  }
  if (!isSecretKind(xs.get())) {
    return {Parameters(), Errorf("secret distribution type must be Ternary or DiscretGaussian but is %s",
                                 ring::DistributionTypeName(xs.get()).c_str())};
  }
  params.xs_ = NewDistribution(std::move(xs), logn);

  if (!isSecretKind(xe.get())) {
    return {Parameters(), Errorf("error distribution type must be Ternary or DiscretGaussian but is %s",
                                 ring::DistributionTypeName(xe.get()).c_str())};
  }
  params.xe_ = NewDistribution(std::move(xe), logn);

  params.ringType_ = ringType;
  params.defaultScale_ = defaultScale;
  params.nttFlag_ = NTTFlag;

  Error warning;
  // Both warnings can fire; the second then wraps the first, so one Error carries both messages.
  if (params.XsHammingWeight() == 0) warning = Error("warning secret standard HammingWeight is 0");
  if (params.xe_.Std <= 0) {
    warning = warning ? warning.Wrapf("%w; warning error standard deviation 0")
                      : Error("warning error standard deviation 0");
  }
  return {std::move(params), warning};
}

// Works on a copy, so the caller's literal is not changed by the defaults filled in here.
std::pair<Parameters, Error> NewParametersFromLiteral(const ParametersLiteral& paramDef) {
  ParametersLiteral lit = paramDef;
  if (!lit.Xs) lit.Xs = DefaultXs();
  if (!lit.Xe) lit.Xe = DefaultXe();

  // A zero default scale becomes 1.
  if (lit.DefaultScale.Value.Sign() == 0) lit.DefaultScale = NewScale(1);

  // Exactly one of Q and LogQ must be given. P and LogP may both be absent, which leaves the
  // parameters without a P ring.
  if (!lit.Q && !lit.LogQ) {
    return {Parameters(), Error("rlwe.NewParametersFromLiteral: both Q and LogQ fields are empty")};
  }
  if (lit.Q && lit.LogQ) {
    return {Parameters(), Error("rlwe.NewParametersFromLiteral: both Q and LogQ fields are set")};
  }
  if (lit.P && lit.LogP) {
    return {Parameters(), Error("rlwe.NewParametersFromLiteral: both P and LogP fields are set")};
  }

  GeneratedModuli gen;
  if (lit.LogQ || lit.LogP) {
    const std::vector<int> none;
    std::span<const int> logQ = lit.LogQ ? std::span<const int>(*lit.LogQ) : std::span<const int>(none);
    std::span<const int> logP = lit.LogP ? std::span<const int>(*lit.LogP) : std::span<const int>(none);
    // LogN is checked only later, by NewParameters: keep the sums from overflowing.
    auto rootFor = [&](int extra) {
      return static_cast<int>(std::min<int64_t>(std::max<int64_t>(int64_t{lit.LogN} + extra, lit.LogNthRoot), INT_MAX));
    };
    if (lit.RingType.value == ring::Standard.value) {
      auto g = GenModuli(rootFor(1), logQ, logP);
      if (!g) {
        return {Parameters(),
                g.error().Wrapf("rlwe.NewParametersFromLiteral: unable to generate standard ring moduli: %w")};
      }
      gen = std::move(*g);
    } else if (lit.RingType.value == ring::ConjugateInvariant.value) {
      auto g = GenModuli(rootFor(2), logQ, logP);
      if (!g) {
        return {Parameters(), g.error().Wrapf(
                                  "rlwe.NewParametersFromLiteral: unable to generate conjugate invariant ring moduli: %w")};
      }
      gen = std::move(*g);
    }
  }

  // Generated moduli are used when the log form was given and generation produced them. Otherwise
  // the explicit list is used, or the empty generated one.
  const std::vector<uint64_t>& q = lit.LogQ && !gen.q.empty() ? gen.q : (lit.Q ? *lit.Q : gen.q);
  const std::vector<uint64_t>& p = lit.LogP && !gen.p.empty() ? gen.p : (lit.P ? *lit.P : gen.p);
  return NewParameters(lit.LogN, q, p, lit.Xs, lit.Xe, lit.RingType, lit.DefaultScale, lit.NTTFlag);
}

// ---- derived values --------------------------------------------------------------------

ParametersLiteral Parameters::ParametersLiteral() const {
  ::lattice::rlwe::ParametersLiteral lit;
  lit.LogN = logN_;
  lit.Q = qi_;
  lit.P = pi_;
  lit.Xe = xe_.DistributionParameters;
  lit.Xs = xs_.DistributionParameters;
  lit.RingType = ringType_;
  lit.DefaultScale = defaultScale_;
  lit.NTTFlag = nttFlag_;
  return lit;
}

// A ConjugateInvariant set maps to a Standard set of twice the degree with the same moduli. Only
// the rings, logN_ and ringType_ are rebuilt; all other fields are copied.
Result<Parameters> Parameters::StandardParameters() const {
  if (ringType_.value == ring::Standard.value) return *this;
  if (ringType_.value != ring::ConjugateInvariant.value) return Unexpected(Error("invalid ring type"));
  Parameters out = *this;
  out.logN_ = logN_ + 1;
  out.ringType_ = ring::Standard;
  const int N = 1 << out.logN_;
  Result<ring::Ring> rq = ring::NewRingFromType(N, out.qi_, ring::Standard);
  if (!rq) return Unexpected(rq.error().Wrapf("initRings/ringQ: %w"));
  out.ringQ_ = *rq;
  if (!out.pi_.empty()) {
    Result<ring::Ring> rp = ring::NewRingFromType(N, out.pi_, ring::Standard);
    if (!rp) return Unexpected(rp.error().Wrapf("initRings/ringP: %w"));
    out.ringP_ = *rp;
  }
  return out;
}

// Returns 0 when no Q ring exists; the Galois methods treat 0 as a hard error.
uint64_t Parameters::NthRoot() const { return ringQ_.Valid() ? ringQ_.NthRoot() : 0; }

ringqp::Ring Parameters::RingQP() const {
  return ringqp::Ring(ringQ_.Valid() ? std::optional<ring::Ring>(ringQ_) : std::nullopt,
                      ringP_.Valid() ? std::optional<ring::Ring>(ringP_) : std::nullopt);
}

// For a power-of-two m, the bit width of m-1 equals log2 m; e.g. 2^15 gives bit_width(32767) = 15.
int Parameters::LogNthRoot() const {
  uint64_t m = NthRoot();
  return m == 0 ? 0 : static_cast<int>(std::bit_width(m - 1));
}

// A Gaussian secret gives ceil(Sigma·N) times a fixed factor. A Ternary secret gives H when it is
// non-zero, and ceil(P·N) otherwise. Any other kind panics.
int Parameters::XsHammingWeight() const {
  const fpenv::NearestScope nearest;
  const ring::DistributionParameters* xs = xs_.DistributionParameters.get();
  if (auto* g = dynamic_cast<const ring::DiscreteGaussian*>(xs)) {
    return saturatingInt(std::ceil((g->Sigma * static_cast<double>(N())) * 0.7978845608028654));
  }
  if (auto* t = dynamic_cast<const ring::Ternary*>(xs)) {
    if (t->H != 0) return saturatingInt(static_cast<double>(t->H));
    return saturatingInt(std::ceil(t->P * static_cast<double>(N())));
  }
  Panicf("invalid error distribution: must be DiscretGaussian, Ternary but is %s",
         ring::DistributionTypeName(xs).c_str());
}

double Parameters::NoiseFreshPK() const {
  // Uses the Hamming weight plus one. With P moduli the variance is (h+1)/12; without them it is
  // (h+1)·Std². ConjugateInvariant rings double it, and the standard deviation is its square root.
  double h = static_cast<double>(XsHammingWeight()) + 1;
  double v = PCount() > 0 ? 0.08333333333333333 * h : h * (xe_.Std * xe_.Std);
  if (ringType_.value == ring::ConjugateInvariant.value) v *= 2;
  return std::sqrt(v);
}

std::vector<uint64_t> Parameters::QP() const {
  // Q moduli come first, followed by P moduli, in their stored order.
  std::vector<uint64_t> qp = qi_;
  qp.insert(qp.end(), pi_.begin(), pi_.end());
  return qp;
}

mpz_class Parameters::QBigInt() const { return product(qi_); }
mpz_class Parameters::PBigInt() const { return product(pi_); }
mpz_class Parameters::QPBigInt() const { return QBigInt() * PBigInt(); }

double Parameters::LogQ() const { return logProduct(qi_); }
double Parameters::LogP() const { return logProduct(pi_); }

std::vector<int> Parameters::LogQi() const { return logQi_; }
std::vector<int> Parameters::LogPi() const { return roundedLogs(pi_); }

// Maximum bit width over Q indices 0..levelQ, then over P indices 0..levelP when P exists and
// levelP ≥ 0. Negative levelP skips P.
int Parameters::MaxBit(int levelQ, int levelP) const {
  ring::checkLevel(levelQ, MaxLevelQ());
  int max = 0;
  for (int i = 0; i <= levelQ; ++i) max = std::max(max, static_cast<int>(std::bit_width(qi_[i])));
  if (!pi_.empty() && levelP >= 0) {
    ring::checkLevel(levelP, MaxLevelP());
    for (int j = 0; j <= levelP; ++j) max = std::max(max, static_cast<int>(std::bit_width(pi_[j])));
  }
  return max;
}

int Parameters::BaseRNSDecompositionVectorSize(int levelQ, int levelP) const {
  // Computes ceil((levelQ+1)/(levelP+1)), or levelQ+1 with no P. For example, levelQ 5 and levelP
  // 1 gives 7/2 = 3 digits.
  if (levelP == -1) return levelQ + 1;
  return (levelQ + levelP + 1) / (levelP + 1);
}

std::vector<int> Parameters::BaseTwoDecompositionVectorSize(int levelQ, int levelP, int Base2Decomposition) const {
  checkBaseTwoDecomposition("BaseTwoDecompositionVectorSize", Base2Decomposition);
  // One entry per Q modulus, whatever levelQ is.
  std::vector<int> out(qi_.size());
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = baseTwoDecompositionRowSize(levelP, Base2Decomposition, static_cast<int>(i));
  }
  return out;
}

int Parameters::baseTwoDecompositionRowSize(int levelP, int Base2Decomposition, int i) const {
  ring::checkLevel(i, MaxLevelQ());
  // Gives 1 when the base is 0 or levelP > 0. Otherwise it gives ceil(logQi/base); e.g. 55 bits
  // with base 16 gives (55+15)/16 = 4.
  if (Base2Decomposition == 0 || levelP > 0) return 1;
  return (logQi_[static_cast<size_t>(i)] + Base2Decomposition - 1) / Base2Decomposition;
}

int64_t Parameters::QiOverflowMargin(int level) const { return overflowMargin(qi_, level); }
int64_t Parameters::PiOverflowMargin(int level) const { return overflowMargin(pi_, level); }

// ---- Galois elements -------------------------------------------------------------------

uint64_t Parameters::galoisModulus() const {
  // NthRoot is a power of two, so m - 1 below serves as a mask for reduction modulo m.
  uint64_t m = NthRoot();
  if (m == 0) Panicf("rlwe.Parameters: Galois elements need a Q ring");
  return m;
}

uint64_t Parameters::GaloisElement(int64_t k) const {
  uint64_t m = galoisModulus();
  // The mask reduces k modulo m, including negative k: with m = 16, k = -1 becomes exponent 15.
  return ring::ModExp(GaloisGen, static_cast<uint64_t>(k) & (m - 1), m);
}

std::vector<uint64_t> Parameters::GaloisElements(std::span<const int64_t> k) const {
  std::vector<uint64_t> out(k.size());
  for (size_t i = 0; i < k.size(); ++i) out[i] = GaloisElement(k[i]);
  return out;
}

std::function<uint64_t(int64_t)> Parameters::GaloisElementFunc() const {
  uint64_t m = galoisModulus();
  // The modulus is captured when the function is made, so later changes to *this do not affect it.
  return [m](int64_t k) { return ring::ModExp(GaloisGen, static_cast<uint64_t>(k) & (m - 1), m); };
}

uint64_t Parameters::ModInvGaloisElement(uint64_t galEl) const {
  uint64_t m = galoisModulus();
  // The odd units modulo 2^L have order dividing 2^(L-1), and m-1 ≡ -1 mod 2^(L-1), so for odd
  // galEl this power is its inverse.
  return ring::ModExp(galEl & (m - 1), m - 1, m);
}

uint64_t Parameters::GaloisElementOrderTwoOrthogonalSubgroup() const {
  if (ringType_.value == ring::ConjugateInvariant.value) {
    Panicf("Cannot generate GaloisElementInverse if ringType is ConjugateInvariant");
  }
  // Returns m-1, which is -1 modulo m.
  return galoisModulus() - 1;
}

uint64_t Parameters::SolveDiscreteLogGaloisElement(uint64_t galEl) const {
  const uint64_t m = galoisModulus();
  const uint64_t mask = m - 1;
  // One bit of k per round, lowest first: galEl^x (x = M/8, M/16, ..., 1) against 5^k.
  uint64_t x = m >> 3;
  uint64_t k = 0;
  for (;;) {
    uint64_t a = powWrap(GaloisGen, k);
    uint64_t b = powWrap(galEl, x);
    if ((a & mask) != (b & mask)) k |= m >> 3;
    if (x == 1) return k;
    x >>= 1;
    k >>= 1;
  }
}

// ---- equality, levels ------------------------------------------------------------------

bool Parameters::Equal(const Parameters& other) const {
  // The scale is compared with Cmp, so equal values in different representations still match.
  // Distributions are compared by value through sameDistribution.
  return logN_ == other.logN_ && sameDistribution(Xs(), other.Xs()) && sameDistribution(Xe(), other.Xe()) &&
         qi_ == other.qi_ && pi_ == other.pi_ && ringType_.value == other.ringType_.value &&
         defaultScale_.Cmp(other.defaultScale_) == 0 && nttFlag_ == other.nttFlag_;
}

std::pair<int, int> Parameters::UnpackLevelParams(std::span<const int> args) const {
  // Missing levels default to the maxima; entries beyond the second are ignored.
  switch (args.size()) {
    case 0:
      return {MaxLevelQ(), MaxLevelP()};
    case 1:
      return {args[0], MaxLevelP()};
    default:
      return {args[0], args[1]};
  }
}

// ---- JSON and byte forms ---------------------------------------------------------------

Result<std::vector<uint8_t>> Parameters::MarshalJSON() const { return ParametersLiteral().MarshalJSON(); }

// If the literal fails to parse, *this is left unchanged. Otherwise *this is replaced even on
// error, by default parameters on failure or by valid ones with a warning.
Error Parameters::UnmarshalJSON(std::span<const uint8_t> data) {
  ::lattice::rlwe::ParametersLiteral lit;
  if (Error err = lit.UnmarshalJSON(data)) return err;
  auto [params, err] = NewParametersFromLiteral(lit);
  *this = std::move(params);
  return err;
}

int64_t Parameters::BinarySize() const {
  auto js = MarshalJSON();
  // The 4 bytes are the length prefix. A failed marshal counts only those 4 bytes.
  return 4 + (js ? static_cast<int64_t>(js->size()) : 0);
}

IOResult Parameters::WriteTo(buffer::Writer& w) const {
  auto js = MarshalJSON();
  if (!js) return IOResult{0, js.error()};
  // The output format is a uint32 JSON length followed by the JSON bytes.
  IOResult n = buffer::WriteUint32(w, static_cast<uint32_t>(js->size()));
  if (n.err) return IOResult{n.n, n.err.Wrapf("buffer.WriteAsUint32[int]: %w")};
  IOResult m = buffer::Write(w, *js);
  // After the prefix succeeds, a failed body write reports only the 4 prefix bytes as written.
  if (m.err) return IOResult{4, m.err.Wrapf("io.Write.Write: %w")};
  // Flush runs only after both writes succeed, and its error becomes the result.
  return IOResult{4 + static_cast<int64_t>(js->size()), w.Flush()};
}

IOResult Parameters::WriteTo(std::ostream& w) const { return structs::WriteToStream(*this, w); }

IOResult Parameters::ReadFrom(buffer::Reader& r) {
  uint32_t length = 0;
  IOResult n = buffer::ReadUint32(r, &length);
  if (n.err) return IOResult{n.n, n.err.Wrapf("buffer.ReadAsUint64[int]: %w")};
  const size_t L = length;

  // A length the input cannot supply is refused before anything is reserved; on a
  // source of unknown size the storage grows only as bytes arrive.
  if (auto remaining = r.Remaining(); remaining && *remaining < L) {
    return IOResult{4, ErrEOF().Wrapf("io.Reader.Read: %w")};
  }
  std::vector<uint8_t> data;
  size_t got = 0;
  int idle = 0;
  while (got < L) {
    // The buffer doubles from at least 4096 bytes and is capped at L. For example, L = 10000 grows
    // through 4096, 8192 and 10000.
    if (got == data.size()) data.resize(std::min(L, std::max<size_t>(2 * data.size(), 4096)));
    IOResult res = r.Read(std::span<uint8_t>(data).subspan(got));
    got += static_cast<size_t>(res.n);
    if (res.err) return IOResult{4 + static_cast<int64_t>(got), res.err.Wrapf("io.Reader.Read: %w")};
    // Only consecutive empty reads count toward the limit; any read that returns data resets the
    // counter.
    idle = res.n == 0 ? idle + 1 : 0;
    if (idle >= 100) {
      return IOResult{4 + static_cast<int64_t>(got),
                      Error("multiple Read calls return no data or error").Wrapf("io.Reader.Read: %w")};
    }
  }
  // The byte count includes the prefix, and the parse result becomes the error.
  return IOResult{4 + static_cast<int64_t>(L), UnmarshalJSON(data)};
}

IOResult Parameters::ReadFrom(std::istream& r) { return structs::ReadFromStream(*this, r); }

Result<std::vector<uint8_t>> Parameters::MarshalBinary() const { return structs::MarshalBinaryOf(*this); }

Error Parameters::UnmarshalBinary(std::span<const uint8_t> data) { return structs::UnmarshalBinaryInto(*this, data); }

}  // namespace lattice::rlwe
