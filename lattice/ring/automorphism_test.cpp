// Automorphisms in both domains and both ring kinds, against X -> X^g computed directly
// by polynomial arithmetic, and the conversions between the two kinds.
#include "lattice/ring/automorphism.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lattice/ring/ring.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::ring {
namespace {

using u128 = unsigned __int128;
using Row = std::vector<uint64_t>;

constexpr uint64_t kGateQ = 134215681;
constexpr uint64_t kQ60 = 1152921504606584833ULL;

Ring mustRing(int N, Type t) {
  auto r = NewRingFromType(N, {kGateQ, kQ60}, t);
  if (!r) ADD_FAILURE() << r.error().Message();
  return *r;
}

// Deterministic per seed, so a failing case replays; each entry is reduced below its row's
// modulus.
Poly randomPoly(const Ring& r, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Poly p = r.NewPoly();
  for (int i = 0; i <= r.Level(); ++i)
    for (auto& x : p.Coeffs[i]) x = rng() % r.SubRings()[i]->Modulus;
  for (int i = 0; i <= r.Level(); ++i) p.Coeffs[i][1] = 0;  // a zero that may get negated
  return p;
}

// Product in Z_q[X]/(X^n + 1), schoolbook.
Row negacyclicMul(std::span<const uint64_t> a, std::span<const uint64_t> b, uint64_t q) {
  const size_t n = a.size();
  Row c(n, 0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      // The 128-bit product keeps a[i] * b[j] exact before reduction. A term past degree n - 1
      // wraps with a minus sign because X^n = -1: with n 4, X^3 times X^2 lands on c[1] negated.
      uint64_t p = static_cast<uint64_t>(u128(a[i]) * b[j] % q);
      size_t k = i + j;
      if (k >= n) {
        c[k - n] = (c[k - n] + q - p) % q;
      } else {
        c[k] = (c[k] + p) % q;
      }
    }
  return c;
}

// a(X^g) modulo X^n + 1 by composition: sum of a_i (X^g)^i, the powers of X^g built by
// repeated multiplication.
Row compose(std::span<const uint64_t> a, uint64_t g, uint64_t q) {
  const size_t n = a.size();
  Row xg(n, 0);
  // X^g is built as X^(g mod 2n) with a sign: with n 8, g 5 gives X^5 and g 13 gives -X^5, since
  // X^8 = -1.
  const uint64_t e = g % (2 * n);
  if (e < n) {
    xg[e] = 1;
  } else {
    xg[e - n] = q - 1;
  }
  Row power(n, 0), out(n, 0);
  power[0] = 1;
  // power holds (X^g)^i at step i, so out sums a_i (X^g)^i; the loop costs n schoolbook products,
  // cubic in n.
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < n; ++k) out[k] = (out[k] + static_cast<uint64_t>(u128(a[i]) * power[k] % q)) % q;
    power = negacyclicMul(power, xg, q);
  }
  return out;
}

// The conjugate-invariant row as the polynomial modulo X^(2N) + 1 it stands for.
Row expandConjugateInvariant(std::span<const uint64_t> a, uint64_t q) {
  const size_t n = a.size();
  // b_n stays zero and b_(2n - j) = -a_j: with n 16, b[31] = -a[1]. The % q also maps a stored q
  // to 0.
  Row b(2 * n, 0);
  b[0] = a[0] % q;
  for (size_t j = 1; j < n; ++j) {
    b[j] = a[j] % q;
    b[2 * n - j] = (q - a[j] % q) % q;
  }
  return b;
}

Row reduceRow(std::span<const uint64_t> a, uint64_t q) {
  // Automorphism may write q for a negated zero; reducing lets the row equal compose, whose
  // entries lie below q.
  Row r(a.begin(), a.end());
  for (auto& x : r) x %= q;
  return r;
}

TEST(AutomorphismNTTIndex, WorkedValuesAndErrors) {
  auto id = AutomorphismNTTIndex(8, 16, 1);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, (Row{0, 1, 2, 3, 4, 5, 6, 7}));
  // Entry 0 for GalEl 5: e = 1, 5 mod 16 = 5, (5 - 1) / 2 = 2, and 2 reversed over three bits is
  // 2, so index[0] = 2.
  EXPECT_EQ(*AutomorphismNTTIndex(8, 16, 5), (Row{2, 3, 1, 0, 7, 6, 4, 5}));
  // 15 is -1 modulo 16, which reverses the slot order.
  EXPECT_EQ(*AutomorphismNTTIndex(8, 16, 15), (Row{7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(*AutomorphismNTTIndex(8, 16, 5 + 16), *AutomorphismNTTIndex(8, 16, 5));  // mod NthRoot
  EXPECT_EQ(*AutomorphismNTTIndex(4, 2, 3), Row(4, 0));
  EXPECT_EQ(AutomorphismNTTIndex(12, 16, 5).error().Message(), "N must be a power of two");
  EXPECT_EQ(AutomorphismNTTIndex(8, 24, 5).error().Message(), "NthRoot must be w power of two");
  // 0 passes both power-of-two tests (0 & -1 is 0), so N 0 gives an empty table.
  EXPECT_TRUE(AutomorphismNTTIndex(0, 0, 5).has_value());
}

// Even elements (0 and 2, as an edited key held them) give no automorphism: the index
// builder and the coefficient-form permutation stop instead of permuting wrongly.
TEST(AutomorphismNTTIndex, EvenElementsStop) {
  auto r = NewRingFromType(8, {97}, Standard);
  ASSERT_TRUE(r.has_value());
  Poly p = r->NewPoly(), out = r->NewPoly();
  for (uint64_t galEl : {uint64_t{0}, uint64_t{2}}) {
    try {
      (void)AutomorphismNTTIndex(8, 16, galEl);
      ADD_FAILURE() << "no stop for " << galEl;
    } catch (const Panic& e) {
      EXPECT_EQ(std::string(e.what()), "invalid Galois element " + std::to_string(galEl) + ": it must be odd");
    }
    // Both Ring paths stop too: Automorphism directly, AutomorphismNTT through the index builder.
    EXPECT_THROW(r->Automorphism(p, galEl, out), Panic);
    EXPECT_THROW(r->AutomorphismNTT(p, galEl, out), Panic);
  }
}

TEST(Automorphism, CoefficientWorkedValue) {
  auto r = NewRingFromType(8, {97}, Standard);
  ASSERT_TRUE(r.has_value());
  Poly in = r->NewPoly(), out = r->NewPoly();
  for (int j = 0; j < 8; ++j) in.Coeffs[0][j] = 10 + j;  // c_j = 10 + j
  // Coefficient i goes to 5i mod 8, negated when 5i / 8 is odd: i 3 gives 15, slot 7, one wrap, so
  // out[7] = 97 - 13.
  r->Automorphism(in, 5, out);
  // +c0, -c5, -c2, +c7, +c4, +c1, -c6, -c3
  EXPECT_EQ(out.Coeffs[0], (Row{10, 97 - 15, 97 - 12, 17, 14, 11, 97 - 16, 97 - 13}));
}

// One ring kind and degree with the Galois elements tried on it.
struct KindCase {
  Type kind;
  int N;
  std::vector<uint64_t> galEls;
};

class AutomorphismKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(AutomorphismKinds, CoefficientFormIsCompositionWithXg) {
  const auto& c = GetParam();
  Ring r = mustRing(c.N, c.kind);
  Poly a = randomPoly(r, 1);
  for (uint64_t g : c.galEls) {
    Poly out = r.NewPoly();
    r.Automorphism(a, g, out);
    for (int i = 0; i <= r.Level(); ++i) {
      const uint64_t q = r.SubRings()[i]->Modulus;
      for (uint64_t x : out.Coeffs[i]) ASSERT_LE(x, q);
      if (c.kind == Standard) {
        ASSERT_EQ(reduceRow(out.Coeffs[i], q), compose(a.Coeffs[i], g, q)) << "g=" << g;
      } else {
        // A conjugate-invariant row stands for a degree-2N polynomial, so both sides are compared
        // after expansion, and compose works modulo X^(2N) + 1.
        const Row want = compose(expandConjugateInvariant(a.Coeffs[i], q), g, q);
        ASSERT_EQ(expandConjugateInvariant(out.Coeffs[i], q), want) << "g=" << g;
      }
    }
  }
}

TEST_P(AutomorphismKinds, BothDomainsAgree) {
  const auto& c = GetParam();
  Ring r = mustRing(c.N, c.kind);
  Poly a = randomPoly(r, 2);
  Poly aNTT = r.NewPoly();
  r.NTT(a, aNTT);
  for (uint64_t g : c.galEls) {
    Poly coeff = r.NewPoly(), viaCoeff = r.NewPoly(), viaNTT = r.NewPoly();
    r.Automorphism(a, g, coeff);
    r.NTT(coeff, viaCoeff);
    r.AutomorphismNTT(aNTT, g, viaNTT);
    ASSERT_TRUE(r.Equal(viaCoeff, viaNTT)) << "g=" << g;

    auto index = AutomorphismNTTIndex(r.N(), r.NthRoot(), g);
    ASSERT_TRUE(index.has_value());
    Poly withIndex = r.NewPoly();
    r.AutomorphismNTTWithIndex(aNTT, *index, withIndex);
    ASSERT_TRUE(withIndex.Equal(viaNTT));

    // g then its inverse modulo NthRoot restores the input, in both domains.
    uint64_t inv = 1;
    while ((inv * g) % r.NthRoot() != 1) inv += 2;
    // back is reused for both round trips; the inverse searched above exists since g is odd: g 5
    // with NthRoot 32 gives 13, as 65 mod 32 = 1.
    Poly back = r.NewPoly();
    r.Automorphism(coeff, inv, back);
    ASSERT_TRUE(r.Equal(back, a)) << "g=" << g;
    r.AutomorphismNTT(viaNTT, inv, back);
    ASSERT_TRUE(r.Equal(back, aNTT)) << "g=" << g;
  }
  // g = 1 copies.
  Poly same = r.NewPoly();
  r.Automorphism(a, 1, same);
  EXPECT_TRUE(same.Equal(a));
  r.AutomorphismNTT(aNTT, 1, same);
  EXPECT_TRUE(same.Equal(aNTT));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AutomorphismKinds,
    ::testing::Values(KindCase{Standard, 16, {3, 5, 25, 31, 17}},
                      KindCase{Standard, 32, {5, 7, 63, 125 % 64}},
                      KindCase{ConjugateInvariant, 16, {5, 25, 29, 125 % 64}},
                      KindCase{ConjugateInvariant, 32, {5, 25, 125, 37}}),
    [](const auto& info) {
      return info.param.kind.String() + std::to_string(info.param.N);
    });

TEST(Automorphism, ConjugationInTheStandardRing) {
  Ring r = mustRing(16, Standard);
  Poly a = randomPoly(r, 3), out = r.NewPoly();
  // 2N - 1 is -1 modulo 2N, so X^j goes to X^(-j) = -X^(N - j): a_0 stays, a_j lands negated in
  // slot N - j.
  r.Automorphism(a, 2 * 16 - 1, out);
  for (int i = 0; i <= r.Level(); ++i) {
    const uint64_t q = r.SubRings()[i]->Modulus;
    EXPECT_EQ(out.Coeffs[i][0], a.Coeffs[i][0]);
    for (int j = 1; j < 16; ++j) ASSERT_EQ(out.Coeffs[i][16 - j], q - a.Coeffs[i][j]);
    EXPECT_EQ(out.Coeffs[i][15], q);  // a[1] = 0, negated: written as q
  }
  // X -> X^-1 fixes every conjugate-invariant polynomial.
  Ring ci = mustRing(16, ConjugateInvariant);
  Poly b = randomPoly(ci, 4), fixed = ci.NewPoly();
  // For this kind 4N - 1 serves as X^-1, as exponents run modulo 4N for X^(2N) + 1; a_(2N - j) =
  // -a_j makes the result equal the input.
  ci.Automorphism(b, 4 * 16 - 1, fixed);
  EXPECT_TRUE(ci.Equal(fixed, b));
}

TEST(Automorphism, LazyAddAndBadIndex) {
  Ring r = mustRing(16, Standard);
  Poly a = randomPoly(r, 5), acc = randomPoly(r, 6);
  Poly aNTT = r.NewPoly();
  r.NTT(a, aNTT);
  auto index = *AutomorphismNTTIndex(16, 32, 5);
  Poly perm = r.NewPoly(), sum = acc.CopyNew();
  r.AutomorphismNTTWithIndex(aNTT, index, perm);
  r.AutomorphismNTTWithIndexThenAddLazy(aNTT, index, sum);
  for (int i = 0; i <= r.Level(); ++i) {
    const uint64_t q = r.SubRings()[i]->Modulus;
    for (int j = 0; j < 16; ++j) {
      // The lazy sum is compared as a plain integer since no reduction happened, and the 2q bound
      // checks it stayed below twice the modulus.
      ASSERT_EQ(sum.Coeffs[i][j], acc.Coeffs[i][j] + perm.Coeffs[i][j]);
      ASSERT_LT(sum.Coeffs[i][j], 2 * q);
    }
  }
  Row bad = index;
  // 16 equals the row length, the first value out of range; slot 11 sits in the second block of
  // eight, on the blocked check.
  bad[11] = 16;
  EXPECT_NE(PanicText([&] { r.AutomorphismNTTWithIndex(aNTT, bad, perm); }), "no panic");
  // Eight entries for a 16-slot ring: the length check stops it before any slot is read.
  Row shortIndex(8);
  EXPECT_NE(PanicText([&] { r.AutomorphismNTTWithIndex(aNTT, shortIndex, perm); }), "no panic");
  EXPECT_EQ(PanicText([&] { r.AutomorphismNTT(aNTT, 5, perm); }), "no panic");
}

TEST(Automorphism, GatherRows) {
  std::mt19937_64 rng(9);
  for (size_t n : {size_t{8}, size_t{64}, size_t{1024}}) {
    // in is twice n long, so every index below 2n is legal and the power-of-two mask test applies;
    // acc is kept to 62 bits.
    Row in(2 * n), acc(n);
    for (auto& x : in) x = rng();
    for (auto& x : acc) x = rng() >> 2;
    Row index = *AutomorphismNTTIndex(int(n), 2 * n, 5);
    index[n / 2] = 2 * n - 1;  // inputs may be longer than the output (folding)
    for (bool add : {false, true}) {
      Row out = acc;
      add ? permuteNTTRowThenAddLazy(in, index, out, n) : permuteNTTRow(in, index, out, n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], (add ? acc[i] : 0) + in[index[i]]);
    }
    Row bad = index;
    // 2n is the first value past the row; slot n - 1 sits in the last full block of eight, as n is
    // a multiple of 8.
    bad[n - 1] = 2 * n;
    Row out(n);
    EXPECT_THROW(permuteNTTRow(in, bad, out, n), Panic);
    bad = index;
    bad[3] = uint64_t{1} << 40;
    EXPECT_THROW(permuteNTTRowThenAddLazy(in, bad, out, n), Panic);
  }
}

TEST(ConjugateInvariant, UnfoldFoldPad) {
  Ring ci = mustRing(16, ConjugateInvariant);
  Ring st = mustRing(32, Standard);
  Poly x = randomPoly(ci, 7);
  Poly unfolded = st.NewPoly();
  // Unfolding a 16-slot conjugate-invariant row into a 32-slot standard row copies it and appends
  // its mirror: slot 16 + k holds x[15 - k].
  ci.UnfoldConjugateInvariantToStandard(x, unfolded);
  for (int i = 0; i <= ci.Level(); ++i)
    for (int k = 0; k < 16; ++k) {
      ASSERT_EQ(unfolded.Coeffs[i][k], x.Coeffs[i][k]);
      ASSERT_EQ(unfolded.Coeffs[i][16 + k], x.Coeffs[i][15 - k]);
    }
  Poly wrong = ci.NewPoly();
  EXPECT_NE(PanicText([&] { ci.UnfoldConjugateInvariantToStandard(x, wrong); }), "no panic");

  // Folding with the identity permutation adds each slot to itself.
  Row identity = *AutomorphismNTTIndex(32, 64, 1);
  Poly folded = ci.NewPoly();
  ci.FoldStandardToConjugateInvariant(unfolded, identity, folded);
  for (int i = 0; i <= ci.Level(); ++i) {
    const uint64_t q = ci.SubRings()[i]->Modulus;
    for (int k = 0; k < 16; ++k) ASSERT_EQ(folded.Coeffs[i][k], (2 * x.Coeffs[i][k]) % q);
  }
  // Passing the 16-slot x as the standard input trips the degree check, with its exact message.
  EXPECT_EQ(PanicText([&] { ci.FoldStandardToConjugateInvariant(x, identity, folded); }),
            "cannot FoldStandardToConjugateInvariant: Ring degree of polyStandard must be 2N and "
            "ring degree of polyConjugateInvariant must be N");

  Ring small = mustRing(16, Standard);
  Poly s = randomPoly(small, 8);
  Poly padded = st.NewPoly();
  for (bool ntt : {false, true}) {
    // Padding keeps the first 16 slots; the upper half mirrors them in NTT form and is zero in
    // coefficient form, as checked below.
    small.PadDefaultRingToConjugateInvariant(s, ntt, padded);
    for (int i = 0; i <= small.Level(); ++i)
      for (int k = 0; k < 16; ++k) {
        ASSERT_EQ(padded.Coeffs[i][k], s.Coeffs[i][k]);
        ASSERT_EQ(padded.Coeffs[i][16 + k], ntt ? s.Coeffs[i][15 - k] : 0u);
      }
  }
  EXPECT_EQ(PanicText([&] { small.PadDefaultRingToConjugateInvariant(s, false, wrong); }),
            "cannot PadDefaultRingToConjugateInvariant: polyConjugateInvariant degree must be "
            "twice the one of polyStandard");
}

}  // namespace
}  // namespace lattice::ring
