/*
 * Checks division of RNS polynomials by the last prime against big-integer arithmetic with GMP:
 * coefficients are set from mpz values, divided by the floor, round and NTT variants, read back
 * and compared with floor or rounded quotients reduced modulo the product of the remaining primes.
 * Further tests cover in-place calls, zero residues stored as q, the lazy-transform edge cases of
 * small and conjugate-invariant rings, level zero, the several-division forms, and the panics for
 * a negative level or too few rows.
 */
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lattice/ring/rings.h"
#include "lattice/ring/rns_reference_test.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::ring {
namespace {

// Builds a ring or throws, so a bad prime chain fails the test at setup.
Ring mustRing(int N, const std::vector<uint64_t>& moduli, Type t = Standard) {
  auto r = NewRingFromType(N, moduli, t);
  if (!r) throw std::runtime_error(r.error().Message());
  return *r;
}

// Coefficient values in [0, Q_L): the edges first (0, Q_L - 1, a multiple of q_L plus
// pHalf and plus pHalf + 1, q_L - 1), then uniform ones.
std::vector<mpz_class> testValues(const Ring& r, uint64_t seed) {
  const int L = r.Level();
  const mpz_class Q = r.Modulus();
  const uint64_t qL = r.SubRings()[static_cast<size_t>(L)]->Modulus;
  const mpz_class pHalf = (qL - 1) >> 1;
  // k is an arbitrary quotient, a third of Q / q_L, so k·q_L + pHalf and its successor sit on both
  // sides of the rounding edge: rounding gives k for the first and k + 1 for the second.
  const mpz_class k = Q / qL / 3;  // some quotient
  gmp_randclass rnd(gmp_randinit_default);
  rnd.seed(static_cast<unsigned long>(seed));
  // The eight edge values are not trimmed, so N must be at least 8; pHalf, pHalf + 1 and q_L probe
  // the smallest quotients 0 and 1.
  std::vector<mpz_class> v = {0, Q - 1, k * qL + pHalf, k * qL + pHalf + 1, qL - 1, pHalf, pHalf + 1, mpz_class(qL)};
  while (static_cast<int>(v.size()) < r.N()) v.push_back(rnd.get_z_range(Q));
  return v;
}

// The big-integer quotients, floor or rounded to nearest, modulo Q / q (rounding Q - 1
// gives Q / q, which is 0 there).
std::vector<mpz_class> quotients(const std::vector<mpz_class>& x, const Ring& r, bool round) {
  const uint64_t q = r.SubRings()[static_cast<size_t>(r.Level())]->Modulus;
  const mpz_class below = r.Modulus() / q;
  std::vector<mpz_class> out;
  for (const mpz_class& v : x) {
    // Adding (q - 1) / 2 before the floor division rounds to nearest. Example with q = 7: 10 gives
    // (10 + 3) / 7 = 1 and 11 gives 14 / 7 = 2.
    mpz_class t = round ? mpz_class(v + (q - 1) / 2) : v;  // q odd: no ties
    mpz_class d;
    mpz_fdiv_q_ui(d.get_mpz_t(), t.get_mpz_t(), static_cast<unsigned long>(q));
    // Reducing modulo Q / q matches the ring one level down, where the rounded quotient of Q - 1,
    // which is Q / q, becomes 0.
    out.push_back(d % below);
  }
  return out;
}

std::vector<mpz_class> valuesOf(const Ring& r, const Poly& p) {
  std::vector<mpz_class> out(static_cast<size_t>(r.N()));
  r.PolyToBigint(p, 1, out);
  return out;
}

struct DivCase {
  const char* name;
  bool round;
  bool ntt;
};
// All four single-division variants; each test loops over them through divide.
const DivCase kDivCases[] = {
    {"floor", false, false}, {"round", true, false}, {"floor NTT", false, true}, {"round NTT", true, true}};

void divide(const Ring& r, const DivCase& c, const Poly& in, Poly& out) {
  if (c.round) {
    c.ntt ? r.DivRoundByLastModulusNTT(in, out) : r.DivRoundByLastModulus(in, out);
  } else {
    c.ntt ? r.DivFloorByLastModulusNTT(in, out) : r.DivFloorByLastModulus(in, out);
  }
}

std::vector<uint64_t> chainOf(int N, std::vector<int> bits) {
  std::set<uint64_t> used;
  return rnstest::NTTPrimes(bits, N, used);
}

// Every variant at every level of a five-prime chain of mixed sizes, with fresh values for each
// level.
TEST(DivByLastModulus, MatchesBigIntegerQuotientsAtEveryLevel) {
  const int N = 64;
  const Ring full = mustRing(N, chainOf(N, {60, 50, 61, 40, 55}));
  uint64_t seed = 1;
  for (const DivCase& c : kDivCases) {
    for (int L = 1; L <= full.MaxLevel(); ++L) {
      const Ring r = full.AtLevel(L);
      const Ring below = full.AtLevel(L - 1);
      const std::vector<mpz_class> x = testValues(r, ++seed);
      Poly in = r.NewPoly();
      r.SetCoefficientsBigint(x, in);
      if (c.ntt) r.NTT(in, in);
      Poly out = full.NewPoly();
      // Row L of out is prefilled with 7; the check after the call shows the division writes only
      // rows 0 to L - 1.
      out.Coeffs[static_cast<size_t>(L)].assign(static_cast<size_t>(N), 7);  // row L is not written
      divide(r, c, in, out);
      EXPECT_EQ(out.Coeffs[static_cast<size_t>(L)], std::vector<uint64_t>(static_cast<size_t>(N), 7)) << c.name;
      // The NTT variants leave their result in NTT form at the level below, so it is brought back
      // before comparing.
      if (c.ntt) below.INTT(out, out);
      EXPECT_EQ(valuesOf(below, out), quotients(x, r, c.round)) << c.name << " at level " << L;
    }
  }
}

TEST(DivByLastModulus, InPlaceAndWithZeroAsTheModulus) {
  const int N = 16;
  const Ring r = mustRing(N, chainOf(N, {45, 50, 55}));
  for (const DivCase& c : kDivCases) {
    const std::vector<mpz_class> x = testValues(r, 5);
    Poly p = r.NewPoly();
    r.SetCoefficientsBigint(x, p);
    // A negated zero is written q: the lifted residue must count it as 0.
    r.Neg(r.NewPoly(), p);
    std::vector<mpz_class> zeros(static_cast<size_t>(N));
    if (c.ntt) r.NTT(p, p);
    // The same polynomial is input and output, so each row must be read before it is overwritten.
    divide(r, c, p, p);
    // r has three primes at level 2, so the quotients live at level 1.
    const Ring below = r.AtLevel(1);
    if (c.ntt) below.INTT(p, p);
    EXPECT_EQ(valuesOf(below, p), zeros) << c.name;

    // Second pass on the ordinary values, again in place, against the big-integer quotients.
    r.SetCoefficientsBigint(x, p);
    if (c.ntt) r.NTT(p, p);
    divide(r, c, p, p);
    if (c.ntt) below.INTT(p, p);
    EXPECT_EQ(valuesOf(below, p), quotients(x, r, c.round)) << c.name;
  }
}

// The lazy backward transform of the conjugate-invariant kind and of degree 8 may give a
// residue plus q_L; the quotients must not come out one too small (the zero polynomial
// would give -1 everywhere).
TEST(DivByLastModulus, NTTFormsAreExactForEveryKindAndDegree) {
  struct Case {
    int N;
    Type t;
  };
  for (const Case& k : {Case{8, Standard}, Case{16, ConjugateInvariant}, Case{32, ConjugateInvariant}}) {
    // Two primes per ring, drawn for degree 2N, so each division goes from level 1 to level 0.
    const Ring r = mustRing(k.N, chainOf(2 * k.N, {50, 55}), k.t);
    for (const DivCase& c : kDivCases) {
      if (!c.ntt) continue;
      for (bool zero : {true, false}) {
        std::vector<mpz_class> x = testValues(r, 9);
        if (zero) x.assign(x.size(), 0);
        Poly p = r.NewPoly();
        r.SetCoefficientsBigint(x, p);
        r.NTT(p, p);
        Poly out = r.NewPoly();
        divide(r, c, p, out);
        const Ring below = r.AtLevel(0);
        below.INTT(out, out);
        EXPECT_EQ(valuesOf(below, out), quotients(x, r, c.round))
            << c.name << " N=" << k.N << (zero ? " zero" : "");
      }
    }
  }
}

TEST(DivByLastModulus, LevelZeroWritesNothing) {
  const Ring r = mustRing(16, chainOf(16, {50}));
  Poly in = r.NewPoly();
  in.Coeffs[0].assign(16, 3);
  Poly out = r.NewPoly();
  // out is prefilled with 9; at level 0 every variant returns without writing anything.
  out.Coeffs[0].assign(16, 9);
  for (const DivCase& c : kDivCases) {
    divide(r, c, in, out);
    EXPECT_EQ(out.Coeffs[0], std::vector<uint64_t>(16, 9)) << c.name;
  }
}

// Several divisions: successive big-integer quotients, the NTT and coefficient forms
// alike; n = 2 equals two single calls, n above the level stops, n = 0 copies.
TEST(DivByLastModulus, ManyDivisions) {
  const int N = 32;
  const Ring r = mustRing(N, chainOf(N, {55, 45, 60, 50}));
  const int L = r.Level();
  const std::vector<mpz_class> x = testValues(r, 11);
  Poly in = r.NewPoly();
  r.SetCoefficientsBigint(x, in);
  Poly inNTT = r.NewPoly();
  r.NTT(in, inNTT);

  for (bool round : {false, true}) {
    for (int n = 1; n <= L; ++n) {
      std::vector<mpz_class> want = x;
      // The expected value applies the single quotient n times, one level lower each time, as the
      // several-step forms do.
      for (int k = 0; k < n; ++k) want = quotients(want, r.AtLevel(L - k), round);
      const Ring below = r.AtLevel(L - n);

      Poly buff = r.NewPoly();
      Poly out = r.NewPoly();
      round ? r.DivRoundByLastModulusMany(n, in, buff, out) : r.DivFloorByLastModulusMany(n, in, buff, out);
      EXPECT_EQ(valuesOf(below, out), want) << (round ? "round" : "floor") << " n=" << n;

      Poly outNTT = r.NewPoly();
      // The floor NTT form takes no scratch polynomial; the round NTT form accepts one and ignores
      // it.
      round ? r.DivRoundByLastModulusManyNTT(n, inNTT, buff, outNTT) : r.DivFloorByLastModulusManyNTT(n, inNTT, outNTT);
      below.INTT(outNTT, outNTT);
      EXPECT_EQ(valuesOf(below, outNTT), want) << (round ? "round NTT" : "floor NTT") << " n=" << n;
    }
  }

  // n = 2 on three primes is two single calls at levels 2 and 1.
  const Ring r3 = r.AtLevel(2);
  Poly buff = r.NewPoly();
  Poly many = r.NewPoly();
  r3.DivRoundByLastModulusMany(2, in, buff, many);
  Poly twice = r.NewPoly();
  r3.DivRoundByLastModulus(in, twice);
  r3.AtLevel(1).DivRoundByLastModulus(twice, twice);
  // Only row 0 is compared, the one row left at level 0 after two divisions.
  EXPECT_EQ(many.Coeffs[0], twice.Coeffs[0]);

  // Three divisions from level 2 would step the view down to level -1, which panics with this
  // message.
  EXPECT_EQ(PanicText([&] { r3.DivRoundByLastModulusMany(3, in, buff, many); }), "level cannot be negative");
  EXPECT_EQ(PanicText([&] { r3.DivFloorByLastModulusManyNTT(3, inNTT, many); }), "level cannot be negative");

  Poly copy = r.NewPoly();
  r.DivFloorByLastModulusMany(0, in, buff, copy);
  EXPECT_EQ(copy, in);
  // n = 0 copies the rows; here input and output are the same polynomial, which copyUnlessEqual
  // leaves untouched.
  r.DivRoundByLastModulusManyNTT(0, copy, buff, copy);
  EXPECT_EQ(copy, in);
}

TEST(DivByLastModulus, TooFewRowsStop) {
  const Ring r = mustRing(16, chainOf(16, {50, 55, 45}));
  Poly in = r.NewPoly();
  Poly shortOut = r.AtLevel(0).NewPoly();
  // checkPolyShape names the rows the level needs: at level 2 the output needs 2 rows and the
  // input 3.
  EXPECT_EQ(PanicText([&] { r.DivFloorByLastModulus(in, shortOut); }), "polynomial has 1 rows, the ring level needs 2");
  EXPECT_EQ(PanicText([&] { r.DivRoundByLastModulusNTT(shortOut, in); }), "polynomial has 1 rows, the ring level needs 3");
}

}  // namespace
}  // namespace lattice::ring
