/*
 * Checks the basis extension against GMP big-integer arithmetic. A suite fixture builds two
 * degree-32 rings from distinct NTT primes and one extender over them, shared by every test.
 * PolyOf plants chosen integers in the leading coefficients and random ones elsewhere, and records
 * every column's value. Each test compares output words, reduced by their modulus, with the GMP
 * result; where the float wrap count may be one off, the neighbouring representatives are accepted
 * too. The limit and level tests expect a Panic with an exact message.
 */
#include "lattice/ring/basis_extension.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/rns_reference_test.h"

namespace lattice::ring {
namespace {

using rnstest::CRT;
using rnstest::CRTCentered;
using rnstest::Mod;
using rnstest::Product;

// A multiple of 8, as the block kernels need.
constexpr int kN = 32;

// Q: four primes of 50 to 60 bits, P: three; all NTT-friendly for degree 32.
class BasisExtensionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // used is shared by both prime searches so no prime appears in both Q and P; the mod-down
    // constants invert each p modulo each q, which needs them distinct.
    std::set<uint64_t> used;
    // The largest source modulus is 60 bits, which the bound in ModUpExactAgreesWithReconstruction
    // takes as 2^60.
    const int qBits[] = {60, 50, 55, 58};
    const int pBits[] = {60, 57, 52};
    Q = new std::vector<uint64_t>(rnstest::NTTPrimes(qBits, kN, used));
    P = new std::vector<uint64_t>(rnstest::NTTPrimes(pBits, kN, used));
    auto rq = NewRingFromType(kN, *Q, Standard);
    auto rp = NewRingFromType(kN, *P, Standard);
    ASSERT_TRUE(rq.has_value()) << rq.error().Message();
    ASSERT_TRUE(rp.has_value()) << rp.error().Message();
    // The objects live behind raw pointers for the whole suite; TearDownTestSuite frees the
    // extender before the rings it was built from.
    ringQ = new Ring(*rq);
    ringP = new Ring(*rp);
    ext = new BasisExtender(NewBasisExtender(*ringQ, *ringP));
  }
  static void TearDownTestSuite() {
    delete ext;
    delete ringP;
    delete ringQ;
    delete P;
    delete Q;
  }

  // A polynomial over moduli whose coefficient j holds xs[j] (the rest random below the
  // product).
  static Poly PolyOf(std::span<const uint64_t> moduli, const std::vector<mpz_class>& xs,
                     gmp_randclass& rnd, std::vector<mpz_class>& values) {
    const mpz_class M = Product(moduli);
    // The level is the moduli count less one, giving one row per modulus.
    Poly p = NewPoly(kN, static_cast<int>(moduli.size()) - 1);
    values.assign(kN, 0);
    for (size_t j = 0; j < kN; ++j) {
      values[j] = j < xs.size() ? xs[j] : mpz_class(rnd.get_z_range(M));
      rnstest::SetColumn(p, moduli, j, values[j]);
    }
    return p;
  }

  static std::vector<uint64_t>* Q;
  static std::vector<uint64_t>* P;
  static Ring* ringQ;
  static Ring* ringP;
  static BasisExtender* ext;
};

std::vector<uint64_t>* BasisExtensionTest::Q = nullptr;
std::vector<uint64_t>* BasisExtensionTest::P = nullptr;
Ring* BasisExtensionTest::ringQ = nullptr;
Ring* BasisExtensionTest::ringP = nullptr;
BasisExtender* BasisExtensionTest::ext = nullptr;

// The constants against their definitions, computed with GMP.
TEST_F(BasisExtensionTest, ModUpConstantsMatchTheirDefinitions) {
  const std::span<const uint64_t> src(*Q), tgt(*P);
  const ModUpConstants c = GenModUpConstants(src, tgt);
  const mpz_class B = Product(src);
  // The Montgomery factor: a constant in Montgomery form equals value * R mod m.
  const mpz_class R = mpz_class(1) << 64;
  ASSERT_EQ(c.qoverqiinvqi.size(), src.size());
  ASSERT_EQ(c.qoverqimodp.size(), tgt.size());
  for (size_t i = 0; i < src.size(); ++i) {
    const mpz_class bi(static_cast<unsigned long>(src[i]));
    mpz_class inv;
    // mpz_invert gives a reference inverse independent of the Fermat exponent GenModUpConstants
    // uses.
    mpz_invert(inv.get_mpz_t(), mpz_class((B / bi) % bi).get_mpz_t(), bi.get_mpz_t());
    EXPECT_EQ(c.qoverqiinvqi[i], Mod(inv * R, src[i])) << i;
    for (size_t j = 0; j < tgt.size(); ++j)
      EXPECT_EQ(c.qoverqimodp[j][i], Mod((B / bi) * R, tgt[j])) << i << "," << j;
  }
  for (size_t j = 0; j < tgt.size(); ++j) {
    ASSERT_EQ(c.vtimesqmodp[j].size(), src.size() + 2);
    for (size_t v = 0; v < src.size() + 2; ++v)
      EXPECT_EQ(c.vtimesqmodp[j][v], Mod(-mpz_class(static_cast<unsigned long>(v)) * B, tgt[j]));
  }
}

// Exact extension of unreduced inputs, against the reconstructed integer. Near 0 and near
// B* the float wrap count may be one off; there the result may also be x - B* or x + B*.
TEST_F(BasisExtensionTest, ModUpExactAgreesWithReconstruction) {
  gmp_randclass rnd(gmp_randinit_default);
  rnd.seed(7);
  std::mt19937_64 words(11);
  for (int levelQ = 0; levelQ < static_cast<int>(Q->size()); ++levelQ) {
    const std::span<const uint64_t> src(Q->data(), levelQ + 1);
    const mpz_class B = Product(src);
    // 2^-40 * B is far wider than the error zone of about 4 * 2^-52 * B, so far and B - far must
    // extend exactly.
    const mpz_class far = B >> 40;  // well outside the float error zone
    const std::vector<mpz_class> exact = {0, far, B - far, B / 2, B / 2 + 1, B / 3};
    // Within a few units of 0 or B the float sum sits next to an integer, so these four may come
    // out off by B.
    const std::vector<mpz_class> edge = {1, 2, B - 1, B - 2};
    std::vector<mpz_class> xs = exact;
    xs.insert(xs.end(), edge.begin(), edge.end());
    std::vector<mpz_class> values;
    Poly in = PolyOf(src, xs, rnd, values);
    // Any word congruent to the residue is accepted: add multiples of the modulus.
    for (int i = 0; i <= levelQ; ++i)
      for (auto& w : in.Coeffs[i]) {
        // room counts how many more copies of the modulus fit above w without passing 2^64 - 1.
        // Adding a random count in [0, room] keeps w congruent and never wraps, which tests that
        // any congruent word is accepted.
        const uint64_t room = (~uint64_t{0} - w) / src[i];
        w += src[i] * (words() % (room + 1));
      }
    const ModUpConstants muc = GenModUpConstants(src, *P);
    Poly out = NewPoly(kN, static_cast<int>(P->size()) - 1);
    ModUpExact(std::span<const structs::Row<uint64_t>>(in.Coeffs.data(), levelQ + 1), out.Coeffs,
               *ringQ, *ringP, muc);
    for (size_t j = 0; j < kN; ++j) {
      // Columns 6 to 9 hold the edge values; every other column must match exactly.
      const bool inZone = j >= exact.size() && j < xs.size();
      for (size_t t = 0; t < P->size(); ++t) {
        const uint64_t pt = (*P)[t];
        // The raw word is bounded before it is reduced. The trailing + 1 in the bound covers the
        // floor of the division by 2^64.
        const uint64_t got = out.Coeffs[t][j];
        // Below hi(acc) + 2 t, acc < (levelQ + 1) * t * max(b).
        EXPECT_LT(mpz_class(static_cast<unsigned long>(got)),
                  mpz_class(static_cast<unsigned long>(levelQ + 1)) * pt * (uint64_t{1} << 60) /
                          (mpz_class(1) << 64) + 2 * mpz_class(static_cast<unsigned long>(pt)) + 1);
        const uint64_t r = got % pt;
        // The three candidates are the exact integer and the results with one wrap too few or too
        // many.
        if (inZone) {
          EXPECT_TRUE(r == Mod(values[j], pt) || r == Mod(values[j] - B, pt) || r == Mod(values[j] + B, pt))
              << "level " << levelQ << " coeff " << j << " row " << t;
        } else {
          EXPECT_EQ(r, Mod(values[j], pt)) << "level " << levelQ << " coeff " << j << " row " << t;
        }
      }
    }
  }
}

TEST(ModUpExactLimits, AcceptsThirtyTwoSourceModuliAndRefusesMore) {
  std::set<uint64_t> used;
  // 33 moduli, one past modUpMaxSourceModuli. The 61-bit target sits at the largest width the
  // 128-bit bound of accumulateRow8 covers.
  std::vector<int> bits(33, 50);
  const std::vector<uint64_t> src = rnstest::NTTPrimes(bits, 8, used);
  const int tbits[] = {61, 59};
  const std::vector<uint64_t> tgt = rnstest::NTTPrimes(tbits, 8, used);
  // Montgomery constants for plain moduli lists, since modUpExactRows takes no Ring.
  auto mred = [](std::span<const uint64_t> m) {
    std::vector<uint64_t> r;
    for (uint64_t q : m) r.push_back(GenMRedConstant(q));
    return r;
  };
  const std::vector<uint64_t> srcMRed = mred(src), tgtMRed = mred(tgt);

  gmp_randclass rnd(gmp_randinit_default);
  rnd.seed(3);
  const std::span<const uint64_t> src32(src.data(), 32);
  const mpz_class B = Product(src32);
  std::vector<structs::Row<uint64_t>> in(32, structs::Row<uint64_t>(8)), out(2, structs::Row<uint64_t>(8));
  std::vector<mpz_class> xs(8);
  for (size_t j = 0; j < 8; ++j) {
    // B has about 1600 bits, and the error zone at each end is about 32 * 2^-52 * B wide, so
    // random values are expected to extend exactly.
    xs[j] = rnd.get_z_range(B);
    for (size_t i = 0; i < 32; ++i) in[i][j] = Mod(xs[j], src[i]);
  }
  modUpExactRows(in, out, src32, srcMRed, tgt, tgtMRed, GenModUpConstants(src32, tgt));
  for (size_t t = 0; t < 2; ++t)
    for (size_t j = 0; j < 8; ++j) EXPECT_EQ(out[t][j] % tgt[t], Mod(xs[j], tgt[t])) << t << "," << j;

  // With a 33rd row, the rows, moduli and constants all describe 33 sources. The count check runs
  // before the constants check, so the message names the count.
  in.push_back(in[0]);
  try {
    modUpExactRows(in, out, src, srcMRed, tgt, tgtMRed, GenModUpConstants(src, tgt));
    ADD_FAILURE() << "33 source moduli accepted";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "cannot ModUpExact: source basis of 33 moduli exceeds 32");
  }
}

// Centred lifts in both directions at every pair of levels: x in [0, M) stands for x when
// x < M - floor(M/2) and for x - M otherwise. Within about (level + 1) * 2^-52 * M of the
// ends of the centred range (floor(M/2) itself included) the float wrap count may be one
// off, so there the lift may also give the other representative, x - M or x + M.
TEST_F(BasisExtensionTest, CenteredLiftsAgreeWithReconstruction) {
  gmp_randclass rnd(gmp_randinit_default);
  rnd.seed(5);
  struct Dir {
    const char* name;
    const std::vector<uint64_t>* from;
    const std::vector<uint64_t>* to;
    bool qToP;
  };
  const Dir dirs[] = {{"QtoP", Q, P, true}, {"PtoQ", P, Q, false}};
  for (const Dir& dir : dirs) {
    for (int lf = 0; lf < static_cast<int>(dir.from->size()); ++lf) {
      for (int lt = 0; lt < static_cast<int>(dir.to->size()); ++lt) {
        const std::span<const uint64_t> from(dir.from->data(), lf + 1), to(dir.to->data(), lt + 1);
        // A product of odd primes is odd, so M - H = H + 1 and the centred boundary falls between
        // H and H + 1.
        const mpz_class M = Product(from), H = M / 2;
        const mpz_class far = M >> 30;
        // H + 1 shifts to exactly 0, where all residues and the float sum are zero, so it is exact
        // despite sitting at the boundary.
        const std::vector<mpz_class> exact = {0, 1, 2, M - 1, M - 2, H + 1, H - far, H + far, far, M - far};
        // After the shift these become M - 1, M - 2 and 1, next to the ends of [0, M) where the
        // wrap count may slip.
        const std::vector<mpz_class> zone = {H, H - 1, H + 2};
        std::vector<mpz_class> xs = exact;
        xs.insert(xs.end(), zone.begin(), zone.end());
        std::vector<mpz_class> values;
        const Poly in = PolyOf(from, xs, rnd, values);
        Poly out = NewPoly(kN, lt);
        if (dir.qToP)
          ext->ModUpQtoP(lf, lt, in, out);
        else
          ext->ModUpPtoQ(lf, lt, in, out);
        for (size_t j = 0; j < kN; ++j) {
          const mpz_class want = values[j] < M - H ? values[j] : values[j] - M;
          const bool inZone = j >= exact.size() && j < xs.size();
          for (int t = 0; t <= lt; ++t) {
            // Rows are reduced once only, so each word stays below three times its modulus.
            EXPECT_LT(out.Coeffs[t][j], 3 * to[t]);
            const uint64_t r = out.Coeffs[t][j] % to[t];
            if (inZone)
              EXPECT_TRUE(r == Mod(want, to[t]) || r == Mod(want - M, to[t]) || r == Mod(want + M, to[t]))
                  << dir.name << " levels " << lf << "," << lt << " coeff " << j;
            else
              EXPECT_EQ(r, Mod(want, to[t])) << dir.name << " levels " << lf << "," << lt << " coeff " << j;
          }
        }
      }
    }
  }
}

// x = D * a + e with |e| < D/2 divides to a, D the product of the moduli divided out. For e
// within the float error zone of the centred lift (next to +D/2, or e - D/2 next to the
// wrap) the quotient may come out one above.
TEST_F(BasisExtensionTest, ModDownRoundsToTheQuotient) {
  gmp_randclass rnd(gmp_randinit_default);
  rnd.seed(9);
  for (bool toQ : {true, false}) {
    for (int lq = 0; lq < static_cast<int>(Q->size()); ++lq) {
      for (int lp = 0; lp < static_cast<int>(P->size()); ++lp) {
        const std::span<const uint64_t> q(Q->data(), lq + 1), p(P->data(), lp + 1);
        const mpz_class MQ = Product(q), MP = Product(p);
        // D is the product divided out and keep the product of the kept basis. Drawing a below
        // keep makes a mod each kept modulus the whole quotient.
        const mpz_class D = toQ ? MP : MQ, keep = toQ ? MQ : MP;
        // For odd D, half = floor(D/2) and every e in [-half, half] rounds to a. For example, D =
        // 5, a = 2 and e = 2 give x = 12, whose lift is 2, and (12 - 2) / 5 = 2.
        const mpz_class half = (D - 1) / 2;
        const mpz_class far = D >> 30;
        const std::vector<mpz_class> errs = {0, 1, -1, -half, half - far, -half + far};
        const std::vector<mpz_class> zone = {half, half - 1, -(half - 1)};
        std::vector<mpz_class> all = errs;
        all.insert(all.end(), zone.begin(), zone.end());
        Poly inQ = NewPoly(kN, lq), inP = NewPoly(kN, lp);
        std::vector<mpz_class> as(kN);
        for (size_t j = 0; j < kN; ++j) {
          as[j] = rnd.get_z_range(keep);
          // get_z_range(D) is below D, and D - 1 - half = half for odd D, so random errors lie in
          // [-half, half].
          const mpz_class e = j < all.size() ? all[j] : mpz_class(rnd.get_z_range(D) - half);
          const mpz_class x = D * as[j] + e;
          rnstest::SetColumn(inQ, q, j, x);
          rnstest::SetColumn(inP, p, j, x);
        }
        Poly out = toQ ? NewPoly(kN, lq) : NewPoly(kN, lp);
        if (toQ)
          ext->ModDownQPtoQ(lq, lp, inQ, inP, out);
        else
          ext->ModDownQPtoP(lq, lp, inQ, inP, out);
        const std::span<const uint64_t> outModuli = toQ ? q : p;
        for (size_t j = 0; j < kN; ++j) {
          const bool inZone = j >= errs.size() && j < all.size();
          for (size_t i = 0; i < outModuli.size(); ++i) {
            const uint64_t got = out.Coeffs[i][j];
            // In the zone the lift may yield e - D instead of e, giving (x - e + D) / D = a + 1.
            if (inZone)
              EXPECT_TRUE(got == Mod(as[j], outModuli[i]) || got == Mod(as[j] + 1, outModuli[i]))
                  << (toQ ? "toQ" : "toP") << " levels " << lq << "," << lp << " coeff " << j;
            else
              ASSERT_EQ(got, Mod(as[j], outModuli[i]))
                  << (toQ ? "toQ" : "toP") << " levels " << lq << "," << lp << " coeff " << j;
          }
        }

        if (toQ) {  // in place, and in the NTT domain
          Poly again = inQ.CopyNew();
          // Output aliases input, which ModDownQPtoQ allows; the result must equal the
          // out-of-place one word for word.
          ext->ModDownQPtoQ(lq, lp, again, inP, again);
          EXPECT_TRUE(again.Equal(out));

          const Ring rq = ringQ->AtLevel(lq), rp = ringP->AtLevel(lp);
          Poly nttQ = NewPoly(kN, lq), nttP = NewPoly(kN, lp), want = NewPoly(kN, lq),
               got = NewPoly(kN, lq);
          // The full NTT gives reduced words, so Equal requires the lazy path inside
          // ModDownQPtoQNTT to end fully reduced and on the same quotient, zone columns included.
          rq.NTT(inQ, nttQ);
          rp.NTT(inP, nttP);
          rq.NTT(out, want);
          ext->ModDownQPtoQNTT(lq, lp, nttQ, nttP, got);
          EXPECT_TRUE(got.Equal(want)) << "NTT levels " << lq << "," << lp;
        }
      }
    }
  }
}

TEST_F(BasisExtensionTest, LevelsOutsideTheRingsStop) {
  Poly pq = ringQ->NewPoly(), pp = ringP->NewPoly();
  const int mq = ringQ->MaxLevel(), mp = ringP->MaxLevel();
  const std::string neg = "level cannot be negative", big = "level cannot be larger than max level";
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string want;
  };
  // Each case passes exactly one level outside [0, max level], either -1 or max + 1, with the
  // other level at 0.
  const std::vector<Case> cases = {
      {"ModUpQtoP levelQ", [&] { ext->ModUpQtoP(-1, 0, pq, pp); }, neg},
      {"ModUpQtoP levelP", [&] { ext->ModUpQtoP(0, mp + 1, pq, pp); }, big},
      {"ModUpPtoQ levelP", [&] { ext->ModUpPtoQ(mp + 1, 0, pp, pq); }, big},
      {"ModUpPtoQ levelQ", [&] { ext->ModUpPtoQ(0, -1, pp, pq); }, neg},
      {"ModDownQPtoQ levelQ", [&] { ext->ModDownQPtoQ(mq + 1, 0, pq, pp, pq); }, big},
      {"ModDownQPtoQ levelP", [&] { ext->ModDownQPtoQ(0, -1, pq, pp, pq); }, neg},
      {"ModDownQPtoQNTT levelP", [&] { ext->ModDownQPtoQNTT(0, mp + 1, pq, pp, pq); }, big},
      {"ModDownQPtoP levelP", [&] { ext->ModDownQPtoP(0, -1, pq, pp, pp); }, neg},
      {"ModDownQPtoP levelQ", [&] { ext->ModDownQPtoP(mq + 1, 0, pq, pp, pp); }, big},
  };
  // A call that returns normally fails the case; a Panic must carry exactly the expected message.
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
