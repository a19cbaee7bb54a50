// Coefficient-wise operations of Ring against a plain 128-bit reference, with each
// operation's output range, over random rows with the edge values 0, q - 1 and q.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lattice/ring/ring.h"

namespace lattice::ring {
namespace {

using u128 = unsigned __int128;

// Row 0 of the shared ring uses kGateQ and row 1 uses kQ60; the checks that read a single row, or
// s1[0] and s1[1], depend on that order.
constexpr uint64_t kGateQ = 134215681;             // 27 bits
constexpr uint64_t kQ60 = 1152921504606584833ULL;  // 2^60 - 2^18 + 1
// Ring degree and row length; fill and every check loop index words 0..kN-1.
constexpr int kN = 64;

// The product is formed in 128 bits, so it cannot wrap before the reduction; the remainder is
// below q and fits back into 64 bits.
uint64_t mulMod(uint64_t a, uint64_t b, uint64_t q) { return static_cast<uint64_t>(u128(a) * b % q); }

// Square-and-multiply. For a = 3 and e = 5 (binary 101): r = 3, a becomes 9 and then 81, and r = 3
// * 81 = 243. r starts at 1 % q, so q = 1 yields 0.
uint64_t powMod(uint64_t a, uint64_t e, uint64_t q) {
  uint64_t r = 1 % q;
  for (a %= q; e; e >>= 1, a = mulMod(a, a, q))
    if (e & 1) r = mulMod(r, a, q);
  return r;
}

// 2^64 mod q and its inverse.
uint64_t radix(uint64_t q) { return static_cast<uint64_t>((u128(1) << 64) % q); }
// radix(q)^(q-2) is the inverse of radix(q) by Fermat's little theorem when q is prime.
uint64_t radixInv(uint64_t q) { return powMod(radix(q), q - 2, q); }

// x mod q as a signed difference target: (a - b) mod q.
uint64_t subMod(uint64_t a, uint64_t b, uint64_t q) { return (a % q + q - b % q) % q; }

// What an output word must satisfy, given the inputs a, b, the previous output c, q.
using Contract = std::function<::testing::AssertionResult(uint64_t a, uint64_t b, uint64_t c,
                                                          uint64_t out, uint64_t q)>;

::testing::AssertionResult exact(uint64_t out, uint64_t want) {
  // On a mismatch the failure message carries both words, and gtest prints it next to the case
  // name.
  if (out == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << out << ", want " << want;
}

// out is congruent to want and lies in [lo, hi].
::testing::AssertionResult inRange(uint64_t out, uint64_t want, uint64_t q, u128 lo, u128 hi) {
  // Congruence is checked before bounds, so a wrong residue is reported as such even when the word
  // is also out of range.
  if (out % q != want % q)
    return ::testing::AssertionFailure() << "got " << out << " = " << out % q << " mod q, want "
                                         << want % q;
  // lo and hi are u128 so that bounds such as c + 2q - 1 are computed without 64-bit wrap.
  if (out < lo || out > hi)
    return ::testing::AssertionFailure() << "got " << out << " outside [" << uint64_t(lo) << ", "
                                         << uint64_t(hi) << "]";
  return ::testing::AssertionSuccess();
}

// A reduced output: want mod q, in [0, q) (or up to q when an input held q as zero).
Contract reduced(std::function<uint64_t(uint64_t, uint64_t, uint64_t, uint64_t)> f) {
  // want comes from f; it may be unreduced (for example (c + mont) % q is already reduced, but a %
  // q with wide a is reduced only here).
  return [f](uint64_t a, uint64_t b, uint64_t c, uint64_t out, uint64_t q) {
    const uint64_t want = f(a, b, c, q);
    // When an input word holds q, an output of q is also accepted as zero, so the upper bound
    // moves from q - 1 to q.
    const bool zeroAsQ = a == q || b == q || c == q;
    return inRange(out, want, q, 0, zeroAsQ ? q : q - 1);
  };
}

// A lazy output: congruent to f, within [lo, hi] (hi may depend on c).
Contract lazy(std::function<uint64_t(uint64_t, uint64_t, uint64_t, uint64_t)> f,
              std::function<u128(uint64_t c, uint64_t q)> lo,
              std::function<u128(uint64_t c, uint64_t q)> hi) {
  // The bounds are evaluated per word with that word's previous output c; this lets the
  // ThenAddLazy forms be bounded by c + 1 and c + 2q - 1.
  return [f, lo, hi](uint64_t a, uint64_t b, uint64_t c, uint64_t out, uint64_t q) {
    return inRange(out, f(a, b, c, q), q, lo(c, q), hi(c, q));
  };
}

// An exact raw output.
Contract raw(std::function<uint64_t(uint64_t, uint64_t, uint64_t, uint64_t)> f) {
  // Exact equality, used where the unreduced result is fully fixed by the inputs; for example
  // AddLazy with a = b = q - 1 must give 2q - 2.
  return [f](uint64_t a, uint64_t b, uint64_t c, uint64_t out, uint64_t q) {
    return exact(out, f(a, b, c, q));
  };
}

// Bound helpers for lazy: zero and one are lower bounds, and below2q gives 2q - 1 as an upper
// bound. The lazy Montgomery forms use one as their lower bound, since a zero product comes out as
// q and never as 0.
u128 zero(uint64_t, uint64_t) { return 0; }
u128 one(uint64_t, uint64_t) { return 1; }
u128 below2q(uint64_t, uint64_t q) { return 2 * u128(q) - 1; }
// For MulCoeffsMontgomeryLazyThenAddLazy the lazy product lies in [1, 2q - 1], so c plus it lies
// in [c + 1, c + 2q - 1].
u128 cPlusOne(uint64_t c, uint64_t) { return u128(c) + 1; }
u128 cPlus2q(uint64_t c, uint64_t q) { return u128(c) + 2 * u128(q) - 1; }

// Montgomery product reference: a * b * 2^-64 mod q.
uint64_t mont(uint64_t a, uint64_t b, uint64_t q) { return mulMod(mulMod(a, b, q), radixInv(q), q); }

// A single Ring is built once for the suite and shared through ring_ by every test; the tests only
// read it.
class RingOperations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The ring is built from degree kN and the two moduli; if that fails, ASSERT stops setup and
    // the error's message is printed.
    auto r = NewRingFromType(kN, {kGateQ, kQ60}, Standard);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // The heap copy is owned by the fixture and deleted in TearDownTestSuite.
    ring_ = new Ring(*r);
  }
  static void TearDownTestSuite() {
    delete ring_;
    ring_ = nullptr;
  }

  // Random reduced rows with the edge values placed in the first words:
  // (a, b) = (0, 0), (q-1, q-1), (0, q-1), (q-1, 0), (1, q-1); with withQ, q appears as
  // a zero in the next positions of a, b and c.
  static void fill(Poly& a, Poly& b, Poly& c, bool withQ, uint64_t seed) {
    // A fixed seed makes every call with the same seed and withQ produce identical rows.
    std::mt19937_64 rng(seed);
    for (int i = 0; i <= ring_->Level(); ++i) {
      const uint64_t q = ring_->SubRings()[i]->Modulus;
      // The random words are reduced into [0, q) per row with that row's modulus.
      for (int j = 0; j < kN; ++j) {
        a.Coeffs[i][j] = rng() % q;
        b.Coeffs[i][j] = rng() % q;
        c.Coeffs[i][j] = rng() % q;
      }
      // Words 0..4 hold the edge pairs, and c is q - 1 there, so every ThenAdd or ThenSub case
      // also meets the largest previous output.
      const uint64_t ea[] = {0, q - 1, 0, q - 1, 1};
      const uint64_t eb[] = {0, q - 1, q - 1, 0, q - 1};
      for (int j = 0; j < 5; ++j) {
        a.Coeffs[i][j] = ea[j];
        b.Coeffs[i][j] = eb[j];
        c.Coeffs[i][j] = q - 1;
      }
      // q is placed in a at word 5, in b at word 6, in c at word 7, and in both a and b at word 8,
      // so each input is tried alone and in pairs.
      if (withQ) {
        a.Coeffs[i][5] = q;
        b.Coeffs[i][6] = q;
        c.Coeffs[i][7] = q;
        a.Coeffs[i][8] = q;
        b.Coeffs[i][8] = q;
      }
    }
  }

  static Ring* ring_;
};

// Null until SetUpTestSuite runs and again after TearDownTestSuite.
Ring* RingOperations::ring_ = nullptr;

struct BinaryCase {
  std::string name;
  // Pointer to a const Ring member taking two inputs and writing the third argument.
  void (Ring::*op)(const Poly&, const Poly&, Poly&) const;
  Contract contract;
  bool acceptsQ = true;  // whether q may stand for zero in the inputs
};

// Every binary operation runs over rows without q and then with q standing for zero, and each
// output word is checked against its contract.
TEST_F(RingOperations, BinaryOperationsAgainstReference) {
  // Each entry pairs an operation with its reference: reduced for outputs in [0, q), raw for exact
  // lazy sums and differences, lazy for congruent outputs within given bounds.
  const std::vector<BinaryCase> cases = {
      {"Add", &Ring::Add, reduced([](auto a, auto b, auto, auto q) { return (a + b) % q; })},
      {"AddLazy", &Ring::AddLazy, raw([](auto a, auto b, auto, auto) { return a + b; })},
      {"Sub", &Ring::Sub, reduced([](auto a, auto b, auto, auto q) { return subMod(a, b, q); })},
      {"SubLazy", &Ring::SubLazy, raw([](auto a, auto b, auto, auto q) { return a + q - b; })},
      {"MulCoeffsBarrett", &Ring::MulCoeffsBarrett,
       reduced([](auto a, auto b, auto, auto q) { return mulMod(a, b, q); })},
      {"MulCoeffsBarrettLazy", &Ring::MulCoeffsBarrettLazy,
       lazy([](auto a, auto b, auto, auto q) { return mulMod(a, b, q); }, zero, below2q)},
      {"MulCoeffsBarrettThenAdd", &Ring::MulCoeffsBarrettThenAdd,
       reduced([](auto a, auto b, auto c, auto q) { return (c + mulMod(a, b, q)) % q; })},
      {"MulCoeffsBarrettThenAddLazy", &Ring::MulCoeffsBarrettThenAddLazy,
       raw([](auto a, auto b, auto c, auto q) { return c + mulMod(a, b, q); })},
      {"MulCoeffsMontgomery", &Ring::MulCoeffsMontgomery,
       reduced([](auto a, auto b, auto, auto q) { return mont(a, b, q); })},
      {"MulCoeffsMontgomeryLazy", &Ring::MulCoeffsMontgomeryLazy,
       lazy([](auto a, auto b, auto, auto q) { return mont(a, b, q); }, one, below2q)},
      {"MulCoeffsMontgomeryThenAdd", &Ring::MulCoeffsMontgomeryThenAdd,
       reduced([](auto a, auto b, auto c, auto q) { return (c + mont(a, b, q)) % q; })},
      {"MulCoeffsMontgomeryThenAddLazy", &Ring::MulCoeffsMontgomeryThenAddLazy,
       raw([](auto a, auto b, auto c, auto q) { return c + mont(a, b, q); })},
      {"MulCoeffsMontgomeryLazyThenAddLazy", &Ring::MulCoeffsMontgomeryLazyThenAddLazy,
       lazy([](auto a, auto b, auto c, auto q) { return c % q + mont(a, b, q); }, cPlusOne, cPlus2q)},
      {"MulCoeffsMontgomeryThenSub", &Ring::MulCoeffsMontgomeryThenSub,
       reduced([](auto a, auto b, auto c, auto q) { return subMod(c, mont(a, b, q), q); })},
      {"MulCoeffsMontgomeryThenSubLazy", &Ring::MulCoeffsMontgomeryThenSubLazy,
       raw([](auto a, auto b, auto c, auto q) { return c + q - mont(a, b, q); })},
      {"MulCoeffsMontgomeryLazyThenSubLazy", &Ring::MulCoeffsMontgomeryLazyThenSubLazy,
       lazy([](auto a, auto b, auto c, auto q) { return c % q + q - mont(a, b, q); }, cPlusOne,
            cPlus2q)},
      {"MulCoeffsMontgomeryLazyThenNeg", &Ring::MulCoeffsMontgomeryLazyThenNeg,
       lazy([](auto a, auto b, auto, auto q) { return q - mont(a, b, q); }, one, below2q)},
  };
  Poly a = ring_->NewPoly(), b = ring_->NewPoly(), c = ring_->NewPoly();
  for (bool withQ : {false, true}) {
    for (const auto& tc : cases) {
      // The inputs are refilled for every case with the same seed, so all cases see identical a, b
      // and c for the current withQ.
      fill(a, b, c, withQ, 7);
      // out starts as a copy of c because the ThenAdd and ThenSub forms accumulate into it; the
      // contract's c argument is that previous value.
      Poly out = c.CopyNew();
      (ring_->*tc.op)(a, b, out);
      for (int i = 0; i <= ring_->Level(); ++i) {
        const uint64_t q = ring_->SubRings()[i]->Modulus;
        for (int j = 0; j < kN; ++j) {
          // ASSERT stops at the first bad word, and the message names the case, the row, the word
          // and the q-as-zero pass.
          ASSERT_TRUE(tc.contract(a.Coeffs[i][j], b.Coeffs[i][j], c.Coeffs[i][j], out.Coeffs[i][j], q))
              << tc.name << " row " << i << " word " << j << (withQ ? " (q as zero)" : "");
        }
      }
    }
  }
}

// The same result must come out when outputs alias inputs.
TEST_F(RingOperations, InPlaceOutputs) {
  // Output aliasing an input: each word is read before it is written.
  Poly a = ring_->NewPoly(), b = ring_->NewPoly(), c = ring_->NewPoly();
  fill(a, b, c, false, 11);
  Poly want = ring_->NewPoly();
  // The assignment first sets want to a copy of c, and then the fused operation adds the
  // Montgomery product into it.
  ring_->MulCoeffsMontgomeryThenAdd(a, b, want = c.CopyNew());
  Poly got = c.CopyNew();
  Poly a2 = a.CopyNew();
  // a2 is both input and output here.
  ring_->MulCoeffsMontgomery(a2, b, a2);
  // got is both an input and the output; this two-step path must match the fused
  // MulCoeffsMontgomeryThenAdd.
  ring_->Add(a2, got, got);
  EXPECT_TRUE(got.Equal(want));
  Poly s = a.CopyNew();
  // Subtracting a polynomial from itself in place must give 0 in every word, never q.
  ring_->Sub(s, s, s);
  for (int i = 0; i <= ring_->Level(); ++i)
    for (uint64_t x : s.Coeffs[i]) ASSERT_EQ(x, 0u);
}

struct UnaryCase {
  std::string name;
  void (Ring::*op)(const Poly&, Poly&) const;
  Contract contract;
};

// Unary contracts get 0 for b and c, so in reduced only a word equal to q widens the range.
TEST_F(RingOperations, UnaryOperationsAgainstReference) {
  const std::vector<UnaryCase> cases = {
      {"Neg", &Ring::Neg, raw([](auto a, auto, auto, auto q) { return q - a; })},
      {"Reduce", &Ring::Reduce, reduced([](auto a, auto, auto, auto q) { return a % q; })},
      {"ReduceLazy", &Ring::ReduceLazy,
       lazy([](auto a, auto, auto, auto q) { return a % q; }, zero, below2q)},
      {"MForm", &Ring::MForm, reduced([](auto a, auto, auto, auto q) { return mulMod(a, radix(q), q); })},
      {"MFormLazy", &Ring::MFormLazy,
       lazy([](auto a, auto, auto, auto q) { return mulMod(a, radix(q), q); }, zero, below2q)},
      {"IMForm", &Ring::IMForm, reduced([](auto a, auto, auto, auto q) { return mulMod(a, radixInv(q), q); })},
  };
  Poly a = ring_->NewPoly(), b = ring_->NewPoly(), c = ring_->NewPoly();
  for (const auto& tc : cases) {
    // With withQ, a holds q at words 5 and 8.
    fill(a, b, c, true, 3);
    Poly out = ring_->NewPoly();
    (ring_->*tc.op)(a, out);
    for (int i = 0; i <= ring_->Level(); ++i) {
      const uint64_t q = ring_->SubRings()[i]->Modulus;
      for (int j = 0; j < kN; ++j)
        ASSERT_TRUE(tc.contract(a.Coeffs[i][j], 0, 0, out.Coeffs[i][j], q)) << tc.name << " word " << j;
    }
  }
  // Reductions and domain changes take any word.
  Poly wide = ring_->NewPoly();
  // These words span all 64 bits, far above either modulus.
  std::mt19937_64 rng(5);
  for (auto& row : wide.Coeffs)
    for (auto& x : row) x = rng();
  // The all-ones word is the largest possible input.
  wide.Coeffs[0][0] = ~uint64_t{0};
  for (const auto& tc : cases) {
    // Neg is left out because its reference q - a applies only to words up to q.
    if (tc.name == "Neg") continue;
    Poly out = ring_->NewPoly();
    (ring_->*tc.op)(wide, out);
    for (int i = 0; i <= ring_->Level(); ++i) {
      const uint64_t q = ring_->SubRings()[i]->Modulus;
      for (int j = 0; j < kN; ++j)
        ASSERT_TRUE(tc.contract(wide.Coeffs[i][j], 0, 0, out.Coeffs[i][j], q)) << tc.name << " any word";
    }
  }
}

// Scalar operations are checked exactly against mulMod and subMod references, including the
// big-integer forms.
TEST_F(RingOperations, ScalarOperations) {
  Poly a = ring_->NewPoly(), b = ring_->NewPoly(), c = ring_->NewPoly();
  fill(a, b, c, false, 13);
  struct Case {
    std::string name;
    uint64_t scalar;
    // Wraps one Ring call; the big-integer cases ignore the uint64_t argument and pass their own
    // mpz_class.
    std::function<void(const Poly&, uint64_t, Poly&)> op;
    // Reference for one word from a's word, out's previous word c, the scalar and q.
    std::function<uint64_t(uint64_t a, uint64_t c, uint64_t s, uint64_t q)> want;
  };
  const Ring& r = *ring_;
  const std::vector<Case> cases = {
      {"AddScalar", 12345, [&](auto& p, auto s, auto& o) { r.AddScalar(p, s, o); },
       [](auto a, auto, auto s, auto q) { return (a + s) % q; }},
      {"SubScalar", 12345, [&](auto& p, auto s, auto& o) { r.SubScalar(p, s, o); },
       [](auto a, auto, auto s, auto q) { return subMod(a, s, q); }},
      {"MulScalar", ~uint64_t{0}, [&](auto& p, auto s, auto& o) { r.MulScalar(p, s, o); },
       [](auto a, auto, auto s, auto q) { return mulMod(a, s % q, q); }},
      {"MulScalarThenAdd", 987654321987ULL,
       [&](auto& p, auto s, auto& o) { r.MulScalarThenAdd(p, s, o); },
       [](auto a, auto c, auto s, auto q) { return (c + mulMod(a, s % q, q)) % q; }},
      {"MulScalarThenSub", 987654321987ULL,
       [&](auto& p, auto s, auto& o) { r.MulScalarThenSub(p, s, o); },
       [](auto a, auto c, auto s, auto q) { return subMod(c, mulMod(a, s % q, q), q); }},
      {"MulScalarBigint", 5, [&](auto& p, auto, auto& o) { r.MulScalarBigint(p, mpz_class("-123456789012345678901234567890"), o); },
       [](auto a, auto, auto, auto q) {
         // mpz_class % keeps the sign of the dividend, so the remainder of the negative constant
         // is negative and is lifted into [0, q) by adding q.
         mpz_class m = mpz_class("-123456789012345678901234567890") % mpz_class(std::to_string(q));
         if (m < 0) m += mpz_class(std::to_string(q));
         return mulMod(a, m.get_ui(), q);
       }},
      {"AddScalarBigint", 5, [&](auto& p, auto, auto& o) { r.AddScalarBigint(p, mpz_class(-7), o); },
       [](auto a, auto, auto, auto q) { return (a + q - 7) % q; }},
      {"SubScalarBigint", 5, [&](auto& p, auto, auto& o) { r.SubScalarBigint(p, mpz_class(-7), o); },
       [](auto a, auto, auto, auto q) { return (a + 7) % q; }},
      {"MulScalarBigintThenAdd", 5,
       [&](auto& p, auto, auto& o) { r.MulScalarBigintThenAdd(p, mpz_class(3), o); },
       [](auto a, auto c, auto, auto q) { return (c + mulMod(a, 3, q)) % q; }},
  };
  for (const auto& tc : cases) {
    // out starts as c for the ThenAdd and ThenSub cases; the other cases overwrite it.
    Poly out = c.CopyNew();
    tc.op(a, tc.scalar, out);
    for (int i = 0; i <= r.Level(); ++i) {
      const uint64_t q = r.SubRings()[i]->Modulus;
      for (int j = 0; j < kN; ++j)
        ASSERT_TRUE(exact(out.Coeffs[i][j], tc.want(a.Coeffs[i][j], c.Coeffs[i][j], tc.scalar, q)))
            << tc.name << " row " << i << " word " << j;
    }
  }
  // A multiple of q_i leaves p2 unchanged.
  Poly out = c.CopyNew();
  // kGateQ * 3 is 0 modulo row 0's modulus, so the subtracted product vanishes there. Only row 0
  // is checked, because the scalar is nonzero modulo kQ60.
  r.MulScalarThenSub(a, kGateQ * 3, out);
  for (int j = 0; j < kN; ++j) EXPECT_EQ(out.Coeffs[0][j], c.Coeffs[0][j]);
}

TEST_F(RingOperations, RNSScalarsAndHalves) {
  const Ring& r = *ring_;
  Poly a = r.NewPoly(), b = r.NewPoly(), c = r.NewPoly();
  fill(a, b, c, false, 17);
  // A negative big integer becomes q_i - 2 in each row, as the two asserts show.
  const RNSScalar s0 = r.NewRNSScalarFromUInt64(1000003), s1 = r.NewRNSScalarFromBigint(mpz_class(-2));
  ASSERT_EQ(s1[0], kGateQ - 2);
  ASSERT_EQ(s1[1], kQ60 - 2);

  Poly add = r.NewPoly(), mul = r.NewPoly(), mulAdd = c.CopyNew(), subd = r.NewPoly();
  // The Double forms apply s0 to the first kN/2 words and s1 to the rest.
  r.AddDoubleRNSScalar(a, s0, s1, add);
  r.SubDoubleRNSScalar(a, s0, s1, subd);
  r.MulDoubleRNSScalar(a, s0, s1, mul);
  r.MulDoubleRNSScalarThenAdd(a, s0, s1, mulAdd);
  for (int i = 0; i <= r.Level(); ++i) {
    const uint64_t q = r.SubRings()[i]->Modulus;
    for (int j = 0; j < kN; ++j) {
      const uint64_t s = j < kN / 2 ? s0[i] : s1[i];
      const uint64_t x = a.Coeffs[i][j];
      ASSERT_EQ(add.Coeffs[i][j], (x + s) % q);
      ASSERT_EQ(subd.Coeffs[i][j], subMod(x, s, q));
      ASSERT_EQ(mul.Coeffs[i][j], mulMod(x, s, q));
      ASSERT_EQ(mulAdd.Coeffs[i][j], (c.Coeffs[i][j] + mulMod(x, s, q)) % q);
    }
  }

  // Montgomery-form scalars and their inverse.
  RNSScalar m = r.NewRNSScalar();
  // Multiplying a by the Montgomery form of 1000003 with a Montgomery product cancels the 2^64
  // factor, so it must equal MulScalar by 1000003.
  r.MFormRNSScalar(s0, m);
  Poly viaRNS = r.NewPoly(), viaScalar = r.NewPoly();
  r.MulRNSScalarMontgomery(a, m, viaRNS);
  r.MulScalar(a, 1000003, viaScalar);
  EXPECT_TRUE(viaRNS.Equal(viaScalar));

  RNSScalar inv = m;
  // Inverse works in place on the copy, leaving m unchanged for the product.
  r.Inverse(inv);
  RNSScalar prod = r.NewRNSScalar();
  r.MulRNSScalar(m, inv, prod);  // Montgomery form of 1, lazily
  for (int i = 0; i <= r.Level(); ++i) {
    const uint64_t q = r.SubRings()[i]->Modulus;
    // The product must be congruent to 2^64 mod q and lie in [1, 2q - 1].
    EXPECT_TRUE(inRange(prod[i], radix(q), q, 1, 2 * u128(q) - 1));
  }
  RNSScalar zeroS = r.NewRNSScalar();
  // Inverting the zero scalar leaves it zero.
  r.Inverse(zeroS);
  EXPECT_EQ(zeroS, r.NewRNSScalar());
  RNSScalar lazyZero = r.NewRNSScalar();
  r.MulRNSScalar(r.NewRNSScalar(), m, lazyZero);
  EXPECT_EQ(lazyZero[0], kGateQ);  // a zero product comes out as q

  RNSScalar neg = r.NewRNSScalar(), diff = r.NewRNSScalar();
  // Negating zero gives q in row 0.
  r.NegRNSScalar(r.NewRNSScalar(), neg);
  EXPECT_EQ(neg[0], kGateQ);
  // 3 - 5 must wrap to kQ60 - 2 in row 1.
  r.SubRNSScalar(r.NewRNSScalarFromUInt64(3), r.NewRNSScalarFromUInt64(5), diff);
  EXPECT_EQ(diff[1], kQ60 - 2);

  // The same vector for every modulus.
  std::vector<uint64_t> vec(kN);
  // Row 0 of b is used as one vector for both moduli; its words are below kGateQ, so they are also
  // below kQ60.
  for (int j = 0; j < kN; ++j) vec[j] = b.Coeffs[0][j];
  Poly byVec = r.NewPoly(), byVecAdd = c.CopyNew();
  r.MulByVectorMontgomery(a, vec, byVec);
  // Lazy add: the result must equal c plus the reduced product exactly, with no final reduction.
  r.MulByVectorMontgomeryThenAddLazy(a, vec, byVecAdd);
  for (int i = 0; i <= r.Level(); ++i) {
    const uint64_t q = r.SubRings()[i]->Modulus;
    for (int j = 0; j < kN; ++j) {
      ASSERT_EQ(byVec.Coeffs[i][j], mont(a.Coeffs[i][j], vec[j], q));
      ASSERT_EQ(byVecAdd.Coeffs[i][j], c.Coeffs[i][j] + mont(a.Coeffs[i][j], vec[j], q));
    }
  }
}

// p1 * X^k computed directly on the integer coefficients.
std::vector<uint64_t> monomialReference(std::span<const uint64_t> a, int64_t k, uint64_t q) {
  // Negacyclic product by X^k: X^N = -1, so exponents are taken mod 2N, and those at N or above
  // wrap to e - N with the value negated.
  const int64_t n = static_cast<int64_t>(a.size());
  std::vector<uint64_t> out(a.size(), 0);
  for (int64_t j = 0; j < n; ++j) {
    // The double modulo maps negative k into [0, 2n). With n = 64, k = -1 and j = 0: e = 127, so
    // the negated a[0] lands in word 63.
    int64_t e = ((j + k) % (2 * n) + 2 * n) % (2 * n);
    uint64_t v = a[j] % q;
    if (e >= n) {
      e -= n;
      // (q - v) % q keeps a zero word at 0 rather than q.
      v = (q - v) % q;
    }
    out[e] = v;
  }
  return out;
}

TEST_F(RingOperations, MultByMonomial) {
  const Ring& r = *ring_;
  Poly a = r.NewPoly(), b = r.NewPoly(), c = r.NewPoly();
  fill(a, b, c, false, 19);
  // The shifts cover 0, ±1, near and at N, 2N (which is the identity), and 5N + 3, which is
  // congruent to N + 3 and so negates and then shifts by 3.
  for (int64_t k : {int64_t{0}, int64_t{1}, int64_t{kN - 1}, int64_t{kN}, int64_t{kN + 1},
                    int64_t{1 - kN}, int64_t{-1}, int64_t{2 * kN}, int64_t{5 * kN + 3}}) {
    Poly out = r.NewPoly();
    r.MultByMonomial(a, k, out);
    for (int i = 0; i <= r.Level(); ++i) {
      const uint64_t q = r.SubRings()[i]->Modulus;
      const auto want = monomialReference(a.Coeffs[i], k, q);
      for (int j = 0; j < kN; ++j) {
        // Compared mod q with q allowed, because a negated zero may come out as q.
        ASSERT_EQ(out.Coeffs[i][j] % q, want[j]) << "k=" << k << " word " << j;
        ASSERT_LE(out.Coeffs[i][j], q);
      }
    }
  }
  // By N: a negation, zeros become q.
  Poly out = r.NewPoly();
  r.MultByMonomial(a, kN, out);
  // fill puts 0 in a at row 0, word 0, so multiplying by X^N turns it into q.
  EXPECT_EQ(out.Coeffs[0][0], kGateQ);  // a[0] = 0
  // In place gives the same as out of place.
  Poly inPlace = a.CopyNew(), other = r.NewPoly();
  // Source and destination are the same polynomial, so the rotation must not overwrite words
  // before reading them.
  r.MultByMonomial(inPlace, 7, inPlace);
  r.MultByMonomial(a, 7, other);
  EXPECT_TRUE(inPlace.Equal(other));
  // N + 1 and 1 - N agree.
  Poly x = r.NewPoly(), y = r.NewPoly();
  // N + 1 and 1 - N differ by 2N, so the two results must match word for word.
  r.MultByMonomial(a, kN + 1, x);
  r.MultByMonomial(a, 1 - kN, y);
  EXPECT_TRUE(x.Equal(y));
}

TEST_F(RingOperations, EvalShiftMaskAndMap) {
  const Ring& r = *ring_;
  Poly a = r.NewPoly(), b = r.NewPoly(), c = r.NewPoly();
  fill(a, b, c, false, 23);
  // Horner: c + b*s + a*s^2.
  std::vector<Poly> coeffs = {c.CopyNew(), b.CopyNew(), a.CopyNew()};
  // out starts at level 0; EvalPolyScalar resizes it to the level of the coefficients, as the next
  // assert checks.
  Poly out = r.AtLevel(0).NewPoly();  // resized up to the level of the coefficients
  const uint64_t s = 0x123456789ULL;
  // coeffs[0] is the constant term, so the result is c + b*s + a*s^2 with s reduced mod q in each
  // row.
  r.EvalPolyScalar(coeffs, s, out);
  ASSERT_EQ(out.Level(), r.Level());
  for (int i = 0; i <= r.Level(); ++i) {
    const uint64_t q = r.SubRings()[i]->Modulus;
    const uint64_t sq = s % q;
    for (int j = 0; j < kN; ++j) {
      uint64_t want = (c.Coeffs[i][j] + mulMod(b.Coeffs[i][j], sq, q) +
                       mulMod(a.Coeffs[i][j], mulMod(sq, sq, q), q)) % q;
      ASSERT_EQ(out.Coeffs[i][j], want);
    }
  }
  // An empty coefficient list throws Panic.
  EXPECT_THROW(r.EvalPolyScalar(std::span<const Poly>(), 1, out), Panic);

  Poly shifted = r.NewPoly();
  // A shift of -3 rotates cyclically with no negation: word j takes a's word (j - 3) mod N.
  r.Shift(a, -3, shifted);
  for (int j = 0; j < kN; ++j) ASSERT_EQ(shifted.Coeffs[1][j], a.Coeffs[1][(j - 3 + kN) % kN]);
  Poly inPlace = a.CopyNew();
  // kN + 5 acts as a shift of 5, and here the shift is done in place.
  r.Shift(inPlace, kN + 5, inPlace);
  for (int j = 0; j < kN; ++j) ASSERT_EQ(inPlace.Coeffs[0][j], a.Coeffs[0][(j + 5) % kN]);

  std::vector<uint64_t> row = {0xF0F0, 0xFFFF, 1, 2, 3, 4, 5, ~uint64_t{0}}, masked(8);
  // Each output word is (x >> 4) & 0xF; for example 0xF0F0 gives 0xF and 1 gives 0.
  MaskVec(row, 4, 0xF, masked);
  EXPECT_EQ(masked, (std::vector<uint64_t>{0xF, 0xF, 0, 0, 0, 0, 0, 0xF}));
  // A shift of 64 zeroes every word instead of wrapping.
  MaskVec(row, 64, ~uint64_t{0}, masked);
  EXPECT_EQ(masked, std::vector<uint64_t>(8, 0));
  MaskVec(row, 0, 0x3, masked);
  EXPECT_EQ(masked, (std::vector<uint64_t>{0, 3, 1, 2, 3, 0, 1, 3}));
  // A negative shift throws Panic.
  EXPECT_THROW(MaskVec(row, -1, 1, masked), Panic);

  // Every row of the level, each slot of degree 8 repeated 64 / 8 times.
  Poly small = NewPoly(8, 1), large = r.NewPoly();
  // Small rows hold 1..8 and 11..18.
  for (int i = 0; i <= 1; ++i)
    for (int j = 0; j < 8; ++j) small.Coeffs[i][j] = 10 * i + j + 1;
  // Large word j takes small word j / 8; for example row 1, word 20 gets 10 + 2 + 1 = 13.
  r.MapSmallDimensionToLargerDimensionNTT(small, large);
  for (int i = 0; i <= 1; ++i)
    for (int j = 0; j < kN; ++j) ASSERT_EQ(large.Coeffs[i][j], uint64_t(10 * i + j / 8 + 1)) << i << " " << j;
}

// Free row functions over one SubRing, checked on hand-picked words of row 0's modulus.
TEST_F(RingOperations, SubRingRowForms) {
  const SubRing& s = *ring_->SubRings()[0];
  std::vector<uint64_t> a = {0, 1, kGateQ - 1, 5, 0, 0, 0, 0}, b = {0, kGateQ - 1, kGateQ - 1, 7, 0, 0, 0, 0},
                        out(8);
  Add(s, a, b, out);
  EXPECT_EQ(out[1], 0u);
  // (q - 1) + (q - 1) = 2q - 2 reduces to q - 2.
  EXPECT_EQ(out[2], kGateQ - 2);
  AddLazy(s, a, b, out);
  EXPECT_EQ(out[2], 2 * kGateQ - 2);
  Neg(s, a, out);
  // The negation of 0 comes out as q.
  EXPECT_EQ(out[0], kGateQ);
  MulCoeffsMontgomeryLazy(s, a, b, out);
  EXPECT_EQ(out[0], kGateQ);  // a zero product comes out as q
  // With a[3] = 5, multiplier 2 (Montgomery form) and added scalar 3: 5 * 2 + 3 = 13.
  MulScalarMontgomeryThenAddScalar(s, a, 3, MForm(2, s.Modulus, s.BRedConstant), out);
  EXPECT_EQ(out[3], 13u);
  // The scalar is added before multiplying: (5 + 1) * 2 = 12.
  AddScalarLazyThenMulScalarMontgomery(s, a, 1, MForm(2, s.Modulus, s.BRedConstant), out);
  EXPECT_EQ(out[3], 12u);
  // (5 - 7) * 1 wraps to q - 2.
  SubThenMulScalarMontgomeryTwoModulus(s, a, b, MForm(1, s.Modulus, s.BRedConstant), out);
  EXPECT_EQ(out[3], kGateQ - 2);
  AddScalarLazyThenNegTwoModulusLazy(s, a, 4, out);
  // With a[3] = 5 and scalar 4, the lazy output is 2q - 5 + 4.
  EXPECT_EQ(out[3], 4 + 2 * kGateQ - 5);
  std::vector<uint64_t> shortRow(4);
  // An output row shorter than the inputs throws Panic.
  EXPECT_THROW(Add(s, a, b, shortRow), Panic);
}

}  // namespace
}  // namespace lattice::ring
