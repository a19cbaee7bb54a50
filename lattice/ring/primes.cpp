#include "lattice/ring/primes.h"

#include <gmpxx.h>

#include <cmath>
#include <limits>

#include "lattice/ring/modular_reduction.h"
#include "lattice/utils/factorization/factorization.h"
#include "lattice/utils/fp_env.h"

namespace lattice::ring {

namespace {

mpz_class toMpz(uint64_t x) {
  mpz_class r;
  mpz_import(r.get_mpz_t(), 1, 1, sizeof(x), 0, 0, &x);
  return r;
}

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

const char* kDownstreamExhausted =
    "cannot NextDownstreamPrime: prime list for downstream primes is exhausted (overlap with "
    "previous bit-size or prime < NthRoot";
const char* kAlternatingExhausted =
    "cannot NextAlternatingPrime: prime list for both upstream and downstream primes is "
    "exhausted (overlap with previous/next bit-size or NthRoot > prime > 2^{64} ";

}  // namespace

bool IsPrime(uint64_t x) { return factorization::IsPrime(toMpz(x)); }

NTTFriendlyPrimesGenerator NewNTTFriendlyPrimesGenerator(uint64_t BitSize, uint64_t NthRoot) {
  NTTFriendlyPrimesGenerator g;
  g.Size = static_cast<double>(BitSize);
  g.NthRoot = NthRoot;
  g.NextPrime = (BitSize >= 64 ? 0 : uint64_t{1} << BitSize) + 1;
  g.PrevPrime = g.NextPrime - NthRoot;
  g.CheckNextPrime = g.NextPrime <= kMaxU64 - NthRoot;
  g.CheckPrevPrime = NthRoot <= g.NextPrime;
  return g;
}

Result<uint64_t> NTTFriendlyPrimesGenerator::NextDownstreamPrime() {
  if (!CheckPrevPrime) return Unexpected(Error(kDownstreamExhausted));
  // Which candidates lie within half a bit of Size is decided in doubles.
  const fpenv::NearestScope nearest;
  for (uint64_t p = PrevPrime;; p -= NthRoot) {
    if (Size - std::log2(static_cast<double>(p)) >= 0.5 || p < NthRoot) {
      CheckPrevPrime = false;
      return Unexpected(Error(kDownstreamExhausted));
    }
    if (IsPrime(p)) {
      PrevPrime = p - NthRoot;
      return p;
    }
  }
}

Result<uint64_t> NTTFriendlyPrimesGenerator::NextAlternatingPrime() {
  const fpenv::NearestScope nearest;
  uint64_t next = NextPrime;
  uint64_t prev = PrevPrime;
  bool checkNext = CheckNextPrime;
  bool checkPrev = CheckPrevPrime;
  // The generator keeps its entry state unless a prime is returned.
  auto found = [&](uint64_t p) -> Result<uint64_t> {
    NextPrime = next;
    PrevPrime = prev;
    CheckNextPrime = checkNext;
    CheckPrevPrime = checkPrev;
    return p;
  };
  for (;;) {
    if (!checkNext && !checkPrev) return Unexpected(Error(kAlternatingExhausted));
    if (checkNext) {
      if (std::log2(static_cast<double>(next)) - Size < 0.5 && next <= kMaxU64 - NthRoot) {
        uint64_t p = next;
        next += NthRoot;
        if (IsPrime(p)) return found(p);
      } else {
        checkNext = false;
      }
    }
    if (checkPrev) {
      if (Size - std::log2(static_cast<double>(prev)) < 0.5 && prev >= NthRoot) {
        uint64_t p = prev;
        prev -= NthRoot;
        if (IsPrime(p)) return found(p);
      } else {
        checkPrev = false;
      }
    }
  }
}

Error CheckFactors(uint64_t m, const std::vector<uint64_t>& factors) {
  // Every prime divides 0, and no list of them makes it up.
  if (m == 0) return Error("incomplete factor list");
  const uint64_t whole = m;
  for (uint64_t f : factors) {
    if (!IsPrime(f)) return Error("composite factor");
    // A factor foreign to m would make (q - 1) / f meaningless to the root tests: 0 for
    // one above q - 1, which every candidate then fails.
    if (whole % f != 0) {
      return Errorf("factor %llu does not divide %llu", static_cast<unsigned long long>(f),
                    static_cast<unsigned long long>(whole));
    }
    while (m % f == 0) m /= f;
  }
  if (m != 1) return Error("incomplete factor list");
  return Error();
}

Error CheckPrimitiveRoot(uint64_t g, uint64_t q, const std::vector<uint64_t>& factors) {
  if (Error err = CheckFactors(q - 1, factors)) return err;
  // A multiple of q passes the test below (0^e is never 1) but generates nothing. Other
  // words above q stand for their residue.
  if (q == 0 || g % q == 0) return Error("invalid primitive root");
  for (uint64_t f : factors) {
    if (ModExp(g, (q - 1) / f, q) == 1) return Error("invalid primitive root");
  }
  return Error();
}

std::tuple<uint64_t, std::vector<uint64_t>, Error> PrimitiveRoot(
    uint64_t q, const std::optional<std::vector<uint64_t>>& factors) {
  std::vector<uint64_t> fs;
  if (factors) {
    fs = *factors;
    if (Error err = CheckFactors(q - 1, fs)) return {0, fs, err};
  } else {
    for (const mpz_class& f : factorization::GetFactors(toMpz(q - 1))) {
      uint64_t w = 0;
      mpz_export(&w, nullptr, 1, sizeof(w), 0, 0, f.get_mpz_t());
      fs.push_back(w);
    }
  }
  // The least generator of a prime below 2^64 is a few hundred at most; the bound stops
  // a search whose q is no prime (a group without generator) long before q.
  for (uint64_t g = 3; g < 3 + kMaxPrimitiveRootCandidates; ++g) {
    bool generator = true;
    for (uint64_t f : fs) {
      if (ModExp(g, (q - 1) / f, q) == 1) {
        generator = false;
        break;
      }
    }
    if (generator) return {g, fs, Error()};
  }
  return {0, fs, Errorf("no primitive root among the first %llu candidates",
                        static_cast<unsigned long long>(kMaxPrimitiveRootCandidates))};
}

}  // namespace lattice::ring
