#include "lattice/ring/decomposer.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lattice/ring/rns_reference_test.h"

namespace lattice::ring {
namespace {

using rnstest::Mod;
using rnstest::Product;

constexpr int kN = 16;

// |Q| = 5 and |P| = 3 primes of 50 to 60 bits.
class DecomposerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::set<uint64_t> used;
    const int qBits[] = {55, 60, 50, 58, 53};
    const int pBits[] = {60, 56, 59};
    Q = new std::vector<uint64_t>(rnstest::NTTPrimes(qBits, kN, used));
    P = new std::vector<uint64_t>(rnstest::NTTPrimes(pBits, kN, used));
    auto rq = NewRingFromType(kN, *Q, Standard);
    auto rp = NewRingFromType(kN, *P, Standard);
    ASSERT_TRUE(rq.has_value()) << rq.error().Message();
    ASSERT_TRUE(rp.has_value()) << rp.error().Message();
    ringQ = new Ring(*rq);
    ringP = new Ring(*rp);
    withP = new Decomposer(NewDecomposer(*ringQ, *ringP));
    withoutP = new Decomposer(NewDecomposer(*ringQ));
  }
  static void TearDownTestSuite() {
    delete withoutP;
    delete withP;
    delete ringP;
    delete ringQ;
    delete P;
    delete Q;
  }

  // Coefficients 0..5 hold, in every row, 0, q - 1, floor(q/2) - 1, floor(q/2), floor(q/2) + 1
  // and 1; the rest random residues.
  static Poly Input(uint64_t seed) {
    Poly p = ringQ->NewPoly();
    std::mt19937_64 rnd(seed);
    for (size_t i = 0; i < Q->size(); ++i) {
      const uint64_t q = (*Q)[i];
      const uint64_t fixed[] = {0, q - 1, q / 2 - 1, q / 2, q / 2 + 1, 1};
      for (size_t j = 0; j < kN; ++j) p.Coeffs[i][j] = j < 6 ? fixed[j] : rnd() % q;
    }
    return p;
  }

  static std::vector<uint64_t>* Q;
  static std::vector<uint64_t>* P;
  static Ring* ringQ;
  static Ring* ringP;
  static Decomposer* withP;
  static Decomposer* withoutP;
};

std::vector<uint64_t>* DecomposerTest::Q = nullptr;
std::vector<uint64_t>* DecomposerTest::P = nullptr;
Ring* DecomposerTest::ringQ = nullptr;
Ring* DecomposerTest::ringP = nullptr;
Decomposer* DecomposerTest::withP = nullptr;
Decomposer* DecomposerTest::withoutP = nullptr;

// Over every level pair, group size and digit of the chain: each digit, read back from all
// its rows as one integer, is congruent to the input modulo its moduli and lies in its
// range (digits of one modulus exactly; digits of several moduli next to the ends of their
// range only up to the float estimate of the wrap count); the digits times the gadget
// vector give back the input modulo Q.
TEST_F(DecomposerTest, DigitsRecomposeTheInputEverywhere) {
  const Poly in = Input(1);
  const int nQ = static_cast<int>(Q->size()), nP = static_cast<int>(P->size());
  int configs = 0;
  for (int levelQ = 0; levelQ < nQ; ++levelQ) {
    const std::span<const uint64_t> q(Q->data(), levelQ + 1);
    const mpz_class QL = Product(q);
    std::vector<mpz_class> x(kN);
    for (size_t j = 0; j < kN; ++j) x[j] = rnstest::CRT(rnstest::Column(in, levelQ, j), q);

    for (int levelP = -1; levelP < nP; ++levelP) {
      for (int nbPi = 0; nbPi <= nP; ++nbPi) {
        const Decomposer& dec = levelP < 0 ? *withoutP : *withP;
        if (levelP < 0 && nbPi > 1) continue;  // digits of several moduli need P
        const int g = std::max(nbPi, 1);
        const int digits = (levelQ + 1 + g - 1) / g;
        std::vector<mpz_class> recomposed(kN, 0);
        for (int d = 0; d < digits; ++d) {
          const int start = g * d, c = std::min(g, levelQ + 1 - start);
          const std::span<const uint64_t> qd(Q->data() + start, c);
          const mpz_class Qd = Product(qd), Hd = Qd / 2;
          Poly outQ = NewPoly(kN, levelQ);
          Poly outP = levelP >= 0 ? NewPoly(kN, levelP) : Poly();
          dec.DecomposeAndSplit(levelQ, levelP, nbPi, d, in, outQ, outP);
          ++configs;
          // Callers put the input's own rows into the digit's rows.
          for (int i = start; i < start + c; ++i) {
            if (c == 1) {
              EXPECT_EQ(outQ.Coeffs[i], in.Coeffs[i]);
            }
            outQ.Coeffs[i] = in.Coeffs[i];
          }
          std::vector<uint64_t> moduli(q.begin(), q.end());
          moduli.insert(moduli.end(), P->begin(), P->begin() + (levelP + 1));
          const mpz_class Gd = [&] {  // (QL/Qd) * ((QL/Qd)^-1 mod Qd)
            mpz_class inv, r = QL / Qd;
            mpz_invert(inv.get_mpz_t(), r.get_mpz_t(), Qd.get_mpz_t());
            return mpz_class(r * inv);
          }();
          for (size_t j = 0; j < kN; ++j) {
            std::vector<uint64_t> col = rnstest::Column(outQ, levelQ, j);
            for (int k = 0; k <= levelP; ++k) col.push_back(outP.Coeffs[k][j]);
            for (size_t r = 0; r < col.size(); ++r)
              ASSERT_LE(col[r], c == 1 ? moduli[r] : 3 * moduli[r]) << "row " << r;
            const mpz_class z = rnstest::CRTCentered(col, moduli);
            const std::string where = "levels " + std::to_string(levelQ) + "," +
                                      std::to_string(levelP) + " nbPi " + std::to_string(nbPi) +
                                      " digit " + std::to_string(d) + " coeff " + std::to_string(j);
            const mpz_class lo = c == 1 ? mpz_class(-(Qd - Hd)) : mpz_class(-Hd);
            const mpz_class hi = c == 1 ? mpz_class(Hd) : mpz_class(Qd - Hd);
            if (c >= 2 && (j == 2 || j == 3)) {
              // floor(Qd/2) - 1 and floor(Qd/2) lie within the float error zone of the
              // wrap count: either representative next to the range may come out.
              EXPECT_TRUE(z >= lo - Qd && z < hi + Qd) << where << ": " << z.get_str();
            } else {
              EXPECT_TRUE(z >= lo && z < hi) << where << ": " << z.get_str();
            }
            EXPECT_EQ(mpz_class(z - x[j]) % Qd, 0) << where;
            recomposed[j] += z * Gd;
          }
        }
        for (size_t j = 0; j < kN; ++j) {
          mpz_class r;
          mpz_fdiv_r(r.get_mpz_t(), recomposed[j].get_mpz_t(), QL.get_mpz_t());
          EXPECT_EQ(r, x[j]) << "levels " << levelQ << "," << levelP << " nbPi " << nbPi << " coeff " << j;
        }
      }
    }
  }
  EXPECT_GT(configs, 100);
}

// Digits of one modulus: a < floor(q/2) stays a, q - 1 becomes -1 in every row (the
// modulus minus 1), floor(q/2) becomes -(q - floor(q/2)); a decomposer without P writes
// no P row.
TEST_F(DecomposerTest, SingleModulusDigitsWithoutP) {
  const Poly in = Input(2);
  const int levelQ = static_cast<int>(Q->size()) - 1;
  for (int d = 0; d <= levelQ; ++d) {
    const uint64_t qd = (*Q)[d];
    Poly outQ = NewPoly(kN, levelQ);
    Poly outP = NewPoly(kN, 0);
    for (auto& w : outP.Coeffs[0]) w = 12345;
    withoutP->DecomposeAndSplit(levelQ, -1, 0, d, in, outQ, outP);
    for (uint64_t w : outP.Coeffs[0]) EXPECT_EQ(w, 12345u);
    for (int i = 0; i <= levelQ; ++i) {
      const uint64_t qi = (*Q)[i];
      EXPECT_EQ(outQ.Coeffs[i][0], 0u) << d << "," << i;
      EXPECT_EQ(outQ.Coeffs[i][1], i == d ? qd - 1 : qi - 1) << d << "," << i;
      EXPECT_EQ(outQ.Coeffs[i][2], i == d ? qd / 2 - 1 : Mod(mpz_class(static_cast<unsigned long>(qd / 2 - 1)), qi));
      EXPECT_EQ(outQ.Coeffs[i][3], i == d ? qd / 2 : Mod(-mpz_class(static_cast<unsigned long>(qd - qd / 2)), qi));
      EXPECT_EQ(outQ.Coeffs[i][5], 1u);
    }
  }
}

TEST_F(DecomposerTest, CallerErrorsStop) {
  const Poly in = Input(3);
  Poly outQ = ringQ->NewPoly(), outP = ringP->NewPoly();
  const int mq = ringQ->MaxLevel(), mp = ringP->MaxLevel();
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"levelQ negative", [&] { withP->DecomposeAndSplit(-1, 0, 1, 0, in, outQ, outP); },
       "level cannot be negative"},
      {"levelQ too large", [&] { withP->DecomposeAndSplit(mq + 1, 0, 1, 0, in, outQ, outP); },
       "level cannot be larger than max level"},
      {"levelP too large", [&] { withP->DecomposeAndSplit(mq, mp + 1, 1, 0, in, outQ, outP); },
       "level cannot be larger than max level"},
      {"levelP negative with P", [&] { withP->DecomposeAndSplit(mq, -1, 0, 0, in, outQ, outP); },
       "level cannot be negative"},
      {"several moduli without P", [&] { withoutP->DecomposeAndSplit(mq, -1, 2, 0, in, outQ, outP); },
       "cannot DecomposeAndSplit: a digit of 2 moduli needs the ring of P"},
      {"group size above |P|", [&] { withP->DecomposeAndSplit(mq, mp, 4, 0, in, outQ, outP); },
       "cannot DecomposeAndSplit: no constants for groups of 4 moduli"},
      {"digit above the level", [&] { withP->DecomposeAndSplit(1, mp, 2, 1, in, outQ, outP); },
       "cannot DecomposeAndSplit: digit 1 of groups of 2 starts above level 1"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no stop";
    } catch (const Panic& e) {
      EXPECT_EQ(e.what(), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace lattice::ring
