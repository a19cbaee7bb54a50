// The ring routines that compute words with doubles (the double-precision transforms and
// digit transforms, the basis extension's and the decomposer's float sums, the samplers,
// the distributions' numbers as text) give the words of round to nearest in every
// floating-point environment a caller may leave, and hand that environment back.
#include <gtest/gtest.h>

#include <cfenv>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lattice/ring/basis_extension.h"
#include "lattice/ring/cpu_features.h"
#include "lattice/ring/cpu_levels_test.h"
#include "lattice/ring/decomposer.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/ring/distribution.h"
#include "lattice/ring/gaussian_sampler.h"
#include "lattice/ring/primes.h"
#include "lattice/ring/ntt_avx2_f64.h"
#include "lattice/ring/ntt_kernels.h"
#include "lattice/ring/rings.h"
#include "lattice/ring/rns_reference_test.h"
#include "lattice/ring/sampler_test.h"
#include "lattice/ring/ternary_sampler.h"
#include "lattice/utils/testing/fp_modes.h"

namespace lattice::ring {
namespace {

using Words = std::vector<uint64_t>;
namespace fpt = fpenv::testing;

// Degree of all three rings, and the length of every row that the routines produce.
constexpr int kN = 1024;
constexpr uint64_t kGateQ = 134215681;  // below 2^27: the double-precision transforms apply

// Joins the rows in order, so two results are equal only when every row matches word for word; the
// length is rows times kN.
Words flatten(const Poly& p) {
  Words w;
  for (const auto& row : p.Coeffs) w.insert(w.end(), row.begin(), row.end());
  return w;
}

// Widens each character to one word, so error texts are compared across modes in the same way as
// numeric results.
Words bytesOf(const std::string& s) { return Words(s.begin(), s.end()); }

// run must give the same words on every call from a fresh start, because ExpectModeIndependent
// calls it once per mode and compares the results.
struct Routine {
  std::string name;
  std::function<Words()> run;
};

class RingFPEnvironment : public ::testing::Test {
 protected:
  // used starts with kGateQ and is shared by both NTTPrimes calls, so the Q and P primes differ
  // from the gate modulus and from each other; ext and dec are built after the rings they take.
  static void SetUpTestSuite() {
    gate = new Ring(testing::testRing(kN, {kGateQ}));
    std::set<uint64_t> used{kGateQ};
    const int qBits[] = {60, 50, 55};
    const int pBits[] = {58, 61};
    ringQ = new Ring(testing::testRing(kN, rnstest::NTTPrimes(qBits, kN, used)));
    ringP = new Ring(testing::testRing(kN, rnstest::NTTPrimes(pBits, kN, used)));
    ext = new BasisExtender(NewBasisExtender(*ringQ, *ringP));
    dec = new Decomposer(NewDecomposer(*ringQ, *ringP));
  }
  // Deletes in the reverse order of construction, so the extender and decomposer go before the
  // rings they were built from.
  static void TearDownTestSuite() {
    delete dec;
    delete ext;
    delete ringP;
    delete ringQ;
    delete gate;
  }

  // Row i gets rng() % q, with q the bound when it is non-zero and the row's modulus otherwise;
  // for the gate ring, bound 2^32 gives words above its 27-bit modulus, and bound 2q gives words
  // in [0, 2q).
  static Poly randomPoly(const Ring& r, uint64_t seed, uint64_t bound = 0) {
    std::mt19937_64 rng(seed);
    Poly p = r.NewPoly();
    for (size_t i = 0; i < p.Coeffs.size(); ++i) {
      const uint64_t q = bound != 0 ? bound : r.SubRings()[i]->Modulus;
      for (auto& c : p.Coeffs[i]) c = rng() % q;
    }
    return p;
  }

  // Every routine with its inputs, each call from the same state (fresh samplers over
  // the same random bytes).
  static std::vector<Routine> routines() {
    const SubRing& s = *gate->SubRings()[0];
    std::vector<Routine> out;
    // The input is captured by value and a new output polynomial is made per call, so each mode
    // transforms the same row into a blank result.
    auto transform = [](std::string name, Poly in, bool forward) {
      return Routine{std::move(name), [in = std::move(in), forward] {
                       Poly o = gate->NewPoly();
                       forward ? gate->NTT(in, o) : gate->INTT(in, o);
                       return flatten(o);
                     }};
    };
    out.push_back(transform("NTT of a random row", randomPoly(*gate, 1), true));
    out.push_back(transform("NTT of a row below 2^32", randomPoly(*gate, 2, uint64_t{1} << 32), true));
    // The zero row and the row of all 2q - 1 are the two ends of the [0, 2q) input range.
    out.push_back(transform("INTT of the zero row", gate->NewPoly(), false));
    Poly top = gate->NewPoly();
    for (auto& c : top.Coeffs[0]) c = 2 * kGateQ - 1;
    out.push_back(transform("INTT of the row of 2q - 1", top, false));
    out.push_back(transform("INTT of a row below 2q", randomPoly(*gate, 3, 2 * kGateQ), false));
    // Two exact transforms (widths 7 and 27) and one below-2q transform (width 7), all on the row
    // of seed 4.
    for (const auto& [w, exact] : {std::pair{7, true}, std::pair{7, false}, std::pair{27, true}}) {
      const Poly x = randomPoly(*gate, 4);
      out.push_back({"digit transforms of width " + std::to_string(w) + (exact ? "" : " below 2q"), [&s, x, w, exact] {
                       // Four zeroed rows of kN words, returned joined, so digit rows the call
                       // leaves untouched still take part in the comparison as zeros.
                       std::vector<Words> rows(4, Words(kN));
                       std::vector<std::span<uint64_t>> digits(rows.begin(), rows.end());
                       (exact ? decomposeRowNTT : decomposeRowNTTBelow2Q)(s, x.Coeffs[0], w, digitMask(w), 0,
                                                                          digits, nullptr);
                       Words all;
                       for (const Words& r : rows) all.insert(all.end(), r.begin(), r.end());
                       return all;
                     }});
    }
    // One Q polynomial (seed 5) and one P polynomial (seed 6), shared by the three basis-extension
    // and decomposition routines.
    const Poly polQ = randomPoly(*ringQ, 5), polP = randomPoly(*ringP, 6);
    out.push_back({"ModUpQtoP", [polQ] {
                     Poly o = ringP->NewPoly();
                     ext->ModUpQtoP(ringQ->MaxLevel(), ringP->MaxLevel(), polQ, o);
                     return flatten(o);
                   }});
    out.push_back({"ModDownQPtoQ", [polQ, polP] {
                     Poly o = ringQ->NewPoly();
                     ext->ModDownQPtoQ(ringQ->MaxLevel(), ringP->MaxLevel(), polQ, polP, o);
                     return flatten(o);
                   }});
    out.push_back({"DecomposeAndSplit", [polQ] {
                     Words all;
                     // Groups 0 and 1 are each appended as the Q part and then the P part.
                     for (int group = 0; group < 2; ++group) {
                       Poly oQ = ringQ->NewPoly(), oP = ringP->NewPoly();
                       dec->DecomposeAndSplit(ringQ->MaxLevel(), ringP->MaxLevel(), 2, group, polQ, oQ, oP);
                       for (const Poly* p : {&oQ, &oP}) {
                         const Words w = flatten(*p);
                         all.insert(all.end(), w.begin(), w.end());
                       }
                     }
                     return all;
                   }});
    // Candidates near 2^(Size - 1/2), where the half-bit bound is decided in doubles.
    for (const auto& [bits, downstream] : {std::pair{40, true}, std::pair{30, false}, std::pair{61, true}}) {
      out.push_back({"primes of " + std::to_string(bits) + " bits", [bits, downstream] {
                       auto g = NewNTTFriendlyPrimesGenerator(uint64_t(bits), uint64_t{1} << 12);
                       Words primes;
                       for (int i = 0; i < 8; ++i) {
                         auto p = downstream ? g.NextDownstreamPrime() : g.NextAlternatingPrime();
                         // A search that finds no prime is recorded as 0, so a mode that ends the
                         // search early shows as a differing word.
                         primes.push_back(p ? *p : 0);
                       }
                       return primes;
                     }});
    }
    auto draw = [](std::string name, std::shared_ptr<const DistributionParameters> X) {
      return Routine{std::move(name), [X] {
                       // A new seeded PRNG on each call, so every mode draws from the same bytes;
                       // a refused distribution gives its error text instead.
                       auto sampler = NewSampler(testing::seededPRNG(7), *ringQ, *X, false);
                       if (!sampler) return bytesOf(sampler.error().Message());
                       return flatten((*sampler)->ReadNew());
                     }};
    };
    out.push_back(draw("Gaussian draws", std::make_shared<DiscreteGaussian>(3.2, 19.2)));
    // Sigma 1e17 is above 2^53 but Bound 1e18 is below 2^64, so by GaussianSampler::read these
    // draws stay on the float path, with values past 2^53.
    out.push_back(draw("wide Gaussian draws", std::make_shared<DiscreteGaussian>(1e17, 1e18)));
    out.push_back(draw("ternary draws of density 1/3", std::make_shared<Ternary>(1.0 / 3, 0)));
    out.push_back(draw("ternary draws of density 0.1", std::make_shared<Ternary>(0.1, 0)));
    out.push_back(draw("ternary draws of weight 64", std::make_shared<Ternary>(0, 64)));
    out.push_back(draw("a ternary density too small", std::make_shared<Ternary>(1e-17, 0)));
    for (const char* text :
         {R"({"Type":"DiscreteGaussian","Sigma":3.2,"Bound":19.2})", R"({"Type":"Ternary","P":0.1})",
          R"({"Type":"Ternary","H":9.2233720368547748e18})", R"({"Type":"Ternary","H":9223372036854775807})",
          R"({"Type":"DiscreteGaussian","Sigma":3.2,"Bound":0.1})", R"({"Type":"CenteredBinomial","Eta":2.9})"}) {
      // Each text is parsed and written back as JSON, so the way numbers are printed is compared,
      // or else the parse or write error text.
      out.push_back({std::string("the distribution ") + text, [text] {
                       auto X = ParametersFromJSON(text);
                       if (!X) return bytesOf(X.error().Message());
                       auto j = (*X)->MarshalJSON();
                       return j ? Words(j->begin(), j->end()) : bytesOf(j.error().Message());
                     }});
    }
    return out;
  }

  // Null until SetUpTestSuite; the routine lambdas read these pointers when they run, so they are
  // only valid inside the suite.
  static inline Ring* gate = nullptr;
  static inline Ring* ringQ = nullptr;
  static inline Ring* ringP = nullptr;
  static inline BasisExtender* ext = nullptr;
  static inline Decomposer* dec = nullptr;
};

// Each routine at each vector level and path choice (the double-precision path is the
// AVX2 level's).
TEST_F(RingFPEnvironment, SameWordsAndEnvironmentInEveryMode) {
  // Scalar is put first, then each vector level, each paired with every path choice.
  std::vector<CPULevel> levels = vectorLevels();
  levels.insert(levels.begin(), CPULevel::Scalar);
  for (const Routine& r : routines()) {
    for (CPULevel level : levels) {
      for (PathChoice choice : kPathChoices) {
        // Both scopes are made inside the innermost loop, so each cap and forced path is released
        // before the next combination.
        ScopedCPULevelCap cap(level);
        ScopedPathChoice forced(choice);
        fpt::ExpectModeIndependent(r.name + " at level " + std::to_string(static_cast<int>(level)) + ", path " +
                                       std::string(PathChoiceName(choice)),
                                   r.run);
      }
    }
  }
}

// The double-precision kernels refuse rows out of their range, as words such as
// 0x7FF0000000000001 (a NaN's bits) are, without a flag left or a trap.
TEST_F(RingFPEnvironment, RefusedRowsLeaveNoFlag) {
  const nttKernelTables* k = gate->SubRings()[0]->Table->kernels.get();
  if (k == nullptr || !k->avx2f64) GTEST_SKIP() << "no double-precision kernels on this machine";
  // out starts as all 7s and out[0] is part of the result, so any write the refused calls make
  // into out must also match in every mode.
  Words nan(kN, 0x7FF0000000000001ULL), out(kN, 7);
  std::vector<Words> rows(2, Words(kN, 7));
  // Two digit rows, matching the count of 2 passed to the digit kernel.
  uint64_t* digits[2] = {rows[0].data(), rows[1].data()};
  fpt::ExpectModeIndependent("refused rows", [&] {
    // The three return values record whether each kernel refused the NaN row.
    return Words{nttAvx2f64Forward(*k->avx2f64, nan.data(), out.data()),
                 nttAvx2f64Backward(*k->avx2f64, nan.data(), out.data()),
                 nttAvx2f64ForwardDigits(*k->avx2f64, nan.data(), 7, uint64_t{1} << 32, 0, digits, 2), out[0]};
  });
  // Skipped only after the mode-independence check, so that check also runs on machines where
  // traps stay masked.
  if (!fpt::TrapsAvailable()) GTEST_SKIP() << "the traps cannot be unmasked here";
  fpt::ExpectNoTrap([&] {
    (void)nttAvx2f64Forward(*k->avx2f64, nan.data(), out.data());
    (void)nttAvx2f64Backward(*k->avx2f64, nan.data(), out.data());
  });
}

TEST_F(RingFPEnvironment, UnmaskedTrapsDoNotFire) {
  if (!fpt::TrapsAvailable()) GTEST_SKIP() << "the traps cannot be unmasked here";
  // Capped at AVX2, the level whose path uses the double-precision kernels, and run under every
  // path choice.
  ScopedCPULevelCap cap(CPULevel::AVX2);
  for (PathChoice choice : kPathChoices) {
    ScopedPathChoice forced(choice);
    fpt::ExpectNoTrap([] {
      // routines() is called inside the trapped scope, so building the inputs also runs with traps
      // unmasked.
      for (const Routine& r : routines()) (void)r.run();
    });
  }
}

}  // namespace
}  // namespace lattice::ring
