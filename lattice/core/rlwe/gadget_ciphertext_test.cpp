/*
 * Checks the gadget ciphertext end to end: the row and column shapes NewGadgetCiphertext builds
 * from the Q and P levels and the digit width w, and the refusal of widths outside [0, 63] by the
 * constructor and by every key generator built on it. It also covers key switching with keys both
 * fresh and read back from bytes, deep copy and equality, and adding a plaintext times the gadget
 * vector. The byte form is pinned by a hand-built table of little-endian 64-bit words. Truncated
 * or corrupted bytes must return an error and leave the target ciphertext exactly as it was.
 */
#include "lattice/core/rlwe/gadget_ciphertext.h"

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <climits>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lattice/core/rlwe/evaluator_test.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/ring/ringqp/rings.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::rlwe {
namespace {

// On a parameter error this records a test failure but still returns the params it got, so the
// caller's own checks run and report as well.
Parameters literalParams(ParametersLiteral lit) {
  auto [params, err] = NewParametersFromLiteral(lit);
  if (err) ADD_FAILURE() << err.Message();
  return params;
}

// One 27-bit modulus, no P, N = 1024.
Parameters gateParams() {
  ParametersLiteral lit;
  // LogN 10 gives N = 1024, the row length behind the 8 * 1024 terms in the binary size sums
  // below.
  lit.LogN = 10;
  lit.Q = std::vector<uint64_t>{134215681};
  lit.NTTFlag = true;
  return literalParams(lit);
}

// N = 16 with generated 20-bit primes.
Parameters smallParams(int qCount, int pCount) {
  ParametersLiteral lit;
  lit.LogN = 4;
  // Each of the qCount Q moduli and pCount P moduli is asked for at 20 bits; with pCount 0, LogP
  // stays unset, so there is no P and levelP is -1.
  lit.LogQ = std::vector<int>(qCount, 20);
  if (pCount) lit.LogP = std::vector<int>(pCount, 20);
  lit.NTTFlag = true;
  return literalParams(lit);
}

// Writes v low byte first, the little-endian word format that the byte-form tests compare against.
void appendU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites the eight bytes at offset at with v, little-endian; at + 8 must not pass the end of
// b.
void putU64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Fills each row with a value made from the seed, the coefficient index k and the row index i,
// reduced below that row's modulus, so the same seed always gives the same polynomial.
ring::Poly randomPoly(const ring::Ring& r, uint64_t seed) {
  ring::Poly p = r.NewPoly();
  for (size_t i = 0; i < p.Coeffs.size(); ++i) {
    const uint64_t q = r.SubRings()[i]->Modulus;
    for (size_t k = 0; k < p.Coeffs[i].size(); ++k) p.Coeffs[i][k] = (seed * 0x9e3779b97f4a7c15ULL + k * 7919 + i) % q;
  }
  return p;
}

TEST(GadgetCiphertext, Shapes) {
  struct Case {
    const char* name;
    Parameters params;
    int levelQ, levelP, w;
    std::vector<int> cols;
  };
  // The row count is the number of groups of levelP + 1 Q moduli, one per modulus without P: 6 Q
  // with 2 P gives 3 rows. The 27-bit gate modulus with w = 7 splits into ceil(27 / 7) = 4 digits.
  const Case cases[] = {
      {"gate, w = 7", gateParams(), 0, -1, 7, {4}},
      {"gate, w = 0", gateParams(), 0, -1, 0, {1}},
      {"3 Q, 2 P, w = 7", smallParams(3, 2), 2, 1, 7, {1, 1}},
      {"3 Q, 1 P, w = 7", smallParams(3, 1), 2, 0, 7, {3, 3, 3}},
      {"3 Q, no P, w = 0", smallParams(3, 0), 2, -1, 0, {1, 1, 1}},
      {"6 Q, 2 P", smallParams(6, 2), 5, 1, 0, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    // Both degrees must give the same shape, since the degree only sets how many polynomials each
    // entry holds.
    for (int degree : {0, 1}) {
      GadgetCiphertext g = NewGadgetCiphertext(c.params, degree, c.levelQ, c.levelP, c.w);
      EXPECT_EQ(g.BaseTwoDecomposition, c.w) << c.name;
      EXPECT_EQ(g.BaseTwoDecompositionVectorSize(), c.cols) << c.name;
      EXPECT_EQ(g.BaseRNSDecompositionVectorSize(), static_cast<int>(c.cols.size())) << c.name;
      EXPECT_EQ(g.Degree(), degree) << c.name;
      EXPECT_EQ(g.LevelQ(), c.levelQ) << c.name;
      EXPECT_EQ(g.LevelP(), c.levelP) << c.name;
    }
  }
  // 8 + 8 + 8 + 4 entries of (8 + polynomials of 8 + 8 + 8 * 1024, plus an empty P part).
  EXPECT_EQ(NewGadgetCiphertext(gateParams(), 1, 0, -1, 7).BinarySize(), 65784);
  EXPECT_EQ(NewGadgetCiphertext(gateParams(), 0, 0, -1, 7).BinarySize(), 32920);

  // A default gadget ciphertext has no rows, so asking its degree or level throws Panic instead of
  // reading an absent entry.
  GadgetCiphertext empty;
  EXPECT_THROW(empty.Degree(), Panic);
  EXPECT_THROW(empty.LevelQ(), Panic);
}

// A width outside [0, 63] (its digit base 2^w no 64-bit word) stops every constructor that
// takes one, the key generators through the gadget ciphertext they build, before anything
// is allocated; [0, 63] is built.
TEST(GadgetCiphertext, BaseTwoDecompositionOutsideZeroTo63IsRefused) {
  // One context, with 3 Q and 1 P moduli, a key generator and a secret key, serves every case and
  // width.
  const testing::KeyContext ctx(smallParams(3, 1));
  const KeyGenerator& kgen = *ctx.kgen;
  const SecretKey& sk = *ctx.sk;
  struct Case {
    const char* name;
    std::function<void(int w)> build;
  };
  // Only the width and the compressed flag are set, so the width is the one value that varies for
  // the key generators.
  auto evkParams = [](int w, bool compressed) {
    EvaluationKeyParameters p;
    p.BaseTwoDecomposition = w;
    p.Compressed = compressed;
    return std::vector<EvaluationKeyParameters>{p};
  };
  // A single Galois element, so GenGaloisKeysNew builds exactly one key.
  const uint64_t galEl = ctx.params.GaloisElement(1);
  const Case cases[] = {
      {"NewGadgetCiphertext", [&](int w) { (void)NewGadgetCiphertext(ctx.params, 1, 2, 0, w); }},
      {"NewGadgetCiphertext, no P", [&](int w) { (void)NewGadgetCiphertext(ctx.params, 0, 2, -1, w); }},
      {"GenEvaluationKeyNew", [&](int w) { (void)kgen.GenEvaluationKeyNew(sk, sk, evkParams(w, false)); }},
      {"GenEvaluationKeyNew, compressed", [&](int w) { (void)kgen.GenEvaluationKeyNew(sk, sk, evkParams(w, true)); }},
      {"GenRelinearizationKeyNew", [&](int w) { (void)kgen.GenRelinearizationKeyNew(sk, evkParams(w, false)); }},
      {"GenGaloisKeysNew",
       [&](int w) { (void)kgen.GenGaloisKeysNew(std::span<const uint64_t>(&galEl, 1), sk, evkParams(w, false)); }},
  };
  // Negative widths, widths just past 63 and the int extremes must all panic with one message that
  // prints w as given.
  for (int w : {-3, -1, 64, 65, INT_MIN, INT_MAX}) {
    for (const Case& c : cases) {
      EXPECT_EQ(PanicText([&] { c.build(w); }),
                "cannot NewGadgetCiphertext: BaseTwoDecomposition " + std::to_string(w) + " is outside [0, 63]")
          << c.name << ", w = " << w;
    }
  }
  // Both ends of the range and two inner widths must build through every path without any panic.
  for (int w : {0, 1, 10, 63}) {
    for (const Case& c : cases) EXPECT_EQ(PanicText([&] { c.build(w); }), "no panic") << c.name << ", w = " << w;
  }
  // The edges of the range, in shape: 20-bit moduli take 20 digits of one bit, one of 63.
  EXPECT_EQ(NewGadgetCiphertext(ctx.params, 1, 2, 0, 1).BaseTwoDecompositionVectorSize(),
            (std::vector<int>{20, 20, 20}));
  EXPECT_EQ(NewGadgetCiphertext(ctx.params, 1, 2, 0, 63).BaseTwoDecompositionVectorSize(),
            (std::vector<int>{1, 1, 1}));
}

// The keys of the widths that were always taken switch as before, and so do they read back
// from their own bytes: a ciphertext under the input key decrypts, after the switch, under
// the output key within the gadget noise, the same words by either key.
TEST(GadgetCiphertext, EvaluationKeysSwitchAsMadeAndAsReadBack) {
  struct Case {
    const char* name;
    Parameters params;
    int levelP, w;
    std::vector<int> cols;
  };
  // The column counts follow from the chain's modulus sizes and w; w = 0 gives one column per row
  // in every case here.
  const Case cases[] = {
      {"3 Q, 1 P, w = 0", testing::chainParams(1, true), 0, 0, {1, 1, 1}},
      {"3 Q, 1 P, w = 7", testing::chainParams(1, true), 0, 7, {7, 5, 5}},
      {"3 Q, 1 P, w = 10", testing::chainParams(1, true), 0, 10, {5, 4, 4}},
      {"gate, w = 0", testing::gateParams(true), -1, 0, {1}},
      {"gate, w = 7", testing::gateParams(true), -1, 7, {4}},
      {"gate, w = 10", testing::gateParams(true), -1, 10, {3}},
  };
  uint64_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::KeyContext ctx(c.params);
    // A second secret key is the target of the switch; the context's own key is the source.
    const std::shared_ptr<SecretKey> skOut = ctx.kgen->GenSecretKeyNew();
    EvaluationKeyParameters ep;
    ep.BaseTwoDecomposition = c.w;
    const std::vector<EvaluationKeyParameters> eps{ep};
    const std::shared_ptr<EvaluationKey> evk = ctx.kgen->GenEvaluationKeyNew(*ctx.sk, *skOut, eps);
    EXPECT_EQ(evk->BaseTwoDecomposition, c.w);
    EXPECT_EQ(evk->BaseTwoDecompositionVectorSize(), c.cols);
    const int level = ctx.params.MaxLevelQ();
    ring::Poly msg;
    // The seed is bumped for each case, so every case encrypts a different ciphertext.
    Ciphertext ct = ctx.encryptUniform(level, true, ++seed, msg);
    Ciphertext out = NewCiphertext(ctx.params, 1, level);
    ASSERT_FALSE(NewEvaluator(ctx.params).ApplyEvaluationKey(ct, *evk, out));
    // The allowed noise is the fresh-encryption bound plus the gadget product's share for this Q
    // level, P level and width.
    const double bound = ctx.params.NoiseBound() + testing::gadgetNoiseBound(ctx.params, level, c.levelP, c.w);
    EXPECT_LE(ctx.noise(out, msg, skOut), bound);
    // Noise above 2^20 under the input key shows that the switched ciphertext no longer decrypts
    // under it.
    EXPECT_GT(ctx.noise(out, msg), 1 << 20) << "still decrypts under the input key";

    EvaluationKey back;
    // A round trip through the byte form, where both marshal and unmarshal must succeed.
    ASSERT_FALSE(back.UnmarshalBinary(*evk->MarshalBinary()));
    Ciphertext outBack = NewCiphertext(ctx.params, 1, level);
    ASSERT_FALSE(NewEvaluator(ctx.params).ApplyEvaluationKey(ct, back, outBack));
    // The key read back must give the very same words, not just a ciphertext within the noise
    // bound.
    EXPECT_TRUE(outBack.Equal(out)) << "the key read back switches otherwise";
  }
}

TEST(GadgetCiphertext, EqualAndCopy) {
  Parameters params = smallParams(3, 1);
  GadgetCiphertext a = NewGadgetCiphertext(params, 1, 2, 0, 7);
  // One nonzero P coefficient in entry (2, 1), polynomial 1, gives Equal and the copy something to
  // compare.
  a.Value[1][2][1].P.Coeffs[0][3] = 11;
  GadgetCiphertext b = a.CopyNew();
  EXPECT_TRUE(a.Equal(b));
  // Distinct buffer addresses show that CopyNew copies the coefficients rather than sharing them.
  EXPECT_NE(a.Value[1][2][1].P.Coeffs[0].data(), b.Value[1][2][1].P.Coeffs[0].data());
  // Equal compares the width as well as the polynomials.
  b.BaseTwoDecomposition = 8;
  EXPECT_FALSE(a.Equal(b));
  b.BaseTwoDecomposition = 7;
  b.Value[1][2][1].P.Coeffs[0][3] = 12;
  EXPECT_FALSE(a.Equal(b));
}

// Expected Q row of entry (i, j), polynomial u, after the addition into zero ciphertexts.
void expectGadgetRows(const GadgetCiphertext& g, int u, const ring::Poly& pt, const Parameters& params,
                      const std::string& name) {
  const int levelQ = g.LevelQ();
  const int levelP = g.LevelP();
  // Without P each RNS row covers one Q modulus; with P it covers levelP + 1 consecutive moduli,
  // so Q modulus row belongs to digit row / group.
  const int group = levelP < 0 ? 1 : levelP + 1;
  // The factor of entry (i, j) is P * 2^(w * j), where P is 1 when there is no P; gate with w = 7
  // and j = 2 gives 2^14.
  mpz_class P = levelP < 0 ? mpz_class(1) : params.RingP()->AtLevel(levelP).Modulus();
  const std::vector<int> cols = g.BaseTwoDecompositionVectorSize();
  for (size_t i = 0; i < cols.size(); ++i) {
    for (int j = 0; j < cols[i]; ++j) {
      mpz_class factor = P;
      factor <<= g.BaseTwoDecomposition * j;
      for (int deg = 0; deg <= g.Degree(); ++deg) {
        const ringqp::Poly& e = g.Value[i][j][deg];
        for (int row = 0; row <= levelQ; ++row) {
          const uint64_t q = params.Q()[row];
          // Only polynomial u and the Q rows inside digit i carry pt times the factor mod q; every
          // other word must stay zero, since the ciphertexts started at zero.
          const bool inDigit = row / group == static_cast<int>(i);
          mpz_class fq = factor % q;
          for (size_t k = 0; k < pt.Coeffs[row].size(); ++k) {
            uint64_t want = 0;
            if (deg == u && inDigit) {
              mpz_class v = fq * pt.Coeffs[row][k];
              v %= q;
              want = v.get_ui();
            }
            ASSERT_EQ(e.Q.Coeffs[row][k], want) << name << " entry (" << i << "," << j << ") poly " << deg
                                                << " row " << row << " coeff " << k;
          }
        }
        // The addition writes only Q rows; the P part must stay all zero.
        for (const auto& prow : e.P.Coeffs)
          for (uint64_t c : prow) ASSERT_EQ(c, 0u) << name << ": a P row was touched";
      }
    }
  }
}

TEST(GadgetCiphertext, AddPolyTimesGadgetVector) {
  struct Case {
    const char* name;
    Parameters params;
    int levelQ, levelP, w;
  };
  const Case cases[] = {
      {"gate, w = 7: 1, 2^7, 2^14, 2^21", gateParams(), 0, -1, 7},
      {"3 Q, 2 P: P on moduli 0, 1 then 2", smallParams(3, 2), 2, 1, 7},
      {"3 Q, 1 P, w = 5", smallParams(3, 1), 2, 0, 5},
      {"no P, w = 0: row i on modulus i", smallParams(3, 0), 2, -1, 0},
      {"lower levels", smallParams(4, 2), 2, 0, 0},
  };
  for (const Case& c : cases) {
    const ring::Ring rq = c.params.RingQ().AtLevel(c.levelQ);
    const ring::Poly pt = randomPoly(rq, 3);
    // A scratch polynomial at the full Q level, reused by every addition in the case.
    ring::Poly buff = c.params.RingQ().NewPoly();

    GadgetCiphertext one = NewGadgetCiphertext(c.params, 1, c.levelQ, c.levelP, c.w);
    // With one gadget ciphertext, the product goes into its polynomial 0.
    ASSERT_FALSE(AddPolyTimesGadgetVectorToGadgetCiphertext(pt, {&one}, c.params.RingQP(), buff));
    expectGadgetRows(one, 0, pt, c.params, c.name);

    GadgetCiphertext g0 = NewGadgetCiphertext(c.params, 1, c.levelQ, c.levelP, c.w);
    GadgetCiphertext g1 = NewGadgetCiphertext(c.params, 1, c.levelQ, c.levelP, c.w);
    // With two, the first gets the product in polynomial 0 and the second in polynomial 1.
    ASSERT_FALSE(AddPolyTimesGadgetVectorToGadgetCiphertext(pt, {&g0, &g1}, c.params.RingQP(), buff));
    expectGadgetRows(g0, 0, pt, c.params, c.name);
    expectGadgetRows(g1, 1, pt, c.params, c.name);
  }

  // Three gadget ciphertexts: an error and nothing changed.
  Parameters params = smallParams(3, 2);
  GadgetCiphertext a = NewGadgetCiphertext(params, 1, 2, 1, 0);
  GadgetCiphertext b = a.CopyNew(), d = a.CopyNew();
  const ring::Poly pt = randomPoly(params.RingQ(), 9);
  ring::Poly buff = params.RingQ().NewPoly();
  Error err = AddPolyTimesGadgetVectorToGadgetCiphertext(pt, {&a, &b, &d}, params.RingQP(), buff);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "cannot AddPolyTimesGadgetVectorToGadgetCiphertext: len(cts) should be <= 2");
  // The refused call must leave the first ciphertext equal to a freshly built zero one.
  EXPECT_TRUE(a.Equal(NewGadgetCiphertext(params, 1, 2, 1, 0)));
}

// A gadget ciphertext of one row of two entries, degree 0, over one Q row and one P row
// of 8 coefficients, written out from the byte-form tables.
TEST(GadgetCiphertext, KnownAnswerBytes) {
  // Built by hand rather than by NewGadgetCiphertext so every word is known: Q coefficients 100j +
  // k, P coefficients 1000 + 100j + k.
  GadgetCiphertext g;
  g.BaseTwoDecomposition = 3;
  g.Value.resize(1);
  for (int j = 0; j < 2; ++j) {
    ringqp::Poly p(ring::NewPoly(8, 0), ring::NewPoly(8, 0));
    for (int k = 0; k < 8; ++k) {
      p.Q.Coeffs[0][k] = 100 * j + k;
      p.P.Coeffs[0][k] = 1000 + 100 * j + k;
    }
    VectorQP e;
    e.push_back(std::move(p));
    g.Value[0].push_back(std::move(e));
  }
  // The layout is the width, the row count, each row's column count, then per entry its polynomial
  // count and per polynomial a Q part and a P part, each a row count and per row its length and
  // words.
  std::vector<uint8_t> want;
  appendU64(want, 3);  // w
  appendU64(want, 1);  // rows
  appendU64(want, 2);  // columns of row 0
  for (int j = 0; j < 2; ++j) {
    appendU64(want, 1);  // polynomials in the entry
    for (uint64_t base : {uint64_t(100 * j), uint64_t(1000 + 100 * j)}) {
      appendU64(want, 1);  // rows of the part
      appendU64(want, 8);  // coefficients of the row
      for (int k = 0; k < 8; ++k) appendU64(want, base + k);
    }
  }
  // Traced: each part is 8 + 8 + 8 * 8 = 80 bytes, so each entry is 8 + 2 * 80 = 168 bytes. Two
  // entries and 24 header bytes give 360.
  EXPECT_EQ(g.BinarySize(), static_cast<int64_t>(want.size()));
  Result<std::vector<uint8_t>> got = g.MarshalBinary();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, want);
  GadgetCiphertext back;
  // Reading the table back must rebuild an equal ciphertext, width included.
  ASSERT_FALSE(back.UnmarshalBinary(want));
  EXPECT_TRUE(back.Equal(g));
  EXPECT_EQ(back.BaseTwoDecomposition, 3);
}

TEST(GadgetCiphertext, MalformedBytesAreRefused) {
  Parameters params = smallParams(3, 1);
  // This is degree 1 over three Q levels and one P level with w = 7; one nonzero Q word keeps the
  // bytes from being all zero.
  GadgetCiphertext g = NewGadgetCiphertext(params, 1, 2, 0, 7);
  g.Value[2][1][0].Q.Coeffs[1][4] = 77;
  const std::vector<uint8_t> good = *g.MarshalBinary();

  // The target has a different shape, so any partial write from a failed read would make it differ
  // from original.
  GadgetCiphertext target = NewGadgetCiphertext(params, 0, 1, 0, 0);
  const GadgetCiphertext original = target.CopyNew();
  // Every prefix at a 13-byte step, starting from the empty one, must be refused and leave the
  // target untouched.
  for (size_t cut = 0; cut < good.size(); cut += 13) {
    ASSERT_TRUE(target.UnmarshalBinary(std::span<const uint8_t>(good.data(), cut))) << "cut at " << cut;
    ASSERT_TRUE(target.Equal(original)) << "cut at " << cut;
  }

  // Offsets: w, rows, columns of row 0, polynomial count of entry (0, 0), its Q row count,
  // its first row length.
  const size_t entryBytes = 8 + 2 * (8 + 3 * (8 + 8 * 16) + 8 + (8 + 8 * 16));
  struct Case {
    const char* name;
    size_t at;
    uint64_t value;
    const char* want;
  };
  // Counts this large need more bytes than the input holds, so the read must report EOF.
  const uint64_t huge = uint64_t{1} << 61;
  // Offset 24 + entryBytes is the polynomial count of entry (0, 1); setting it to 1 puts a degree
  // 0 entry beside a degree 1 one. An empty want only requires that some error is returned.
  const Case cases[] = {
      {"negative w", 0, ~uint64_t{0}, "BaseTwoDecomposition -1 is outside [0, 63]"},
      {"w of 64", 0, 64, "outside [0, 63]"},
      {"no row", 8, 0, "invalid gadget ciphertext: no row"},
      {"huge row count", 8, huge, "EOF"},
      {"empty first row", 16, 0, ""},
      {"huge column count", 16, huge, "EOF"},
      {"huge polynomial count", 24, huge, "EOF"},
      {"entry without polynomial", 24, 0, ""},
      {"huge Q row count", 32, huge, "EOF"},
      {"huge row length", 40, ~uint64_t{0}, "EOF"},
      {"second entry of degree 0", 24 + entryBytes, 1, ""},
      // Width 0 is one column per row whatever the parameters: the bytes alone show it.
      {"width 0 over three columns", 0, 0,
       "invalid gadget ciphertext: BaseTwoDecomposition 0 takes one column per row, row 0 has 3"},
  };
  // Each corruption goes through both UnmarshalBinary and a stream ReadFrom, and both must fail
  // and leave the target as it was.
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    putU64(bad, c.at, c.value);
    Error err = target.UnmarshalBinary(bad);
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << c.name << ": " << err.Message();
    EXPECT_TRUE(target.Equal(original)) << c.name;
    std::stringstream ss(std::string(bad.begin(), bad.end()));
    EXPECT_TRUE(target.ReadFrom(ss).err) << c.name << " (stream)";
    EXPECT_TRUE(target.Equal(original)) << c.name << " (stream)";
  }

  // A row without entry, well-formed otherwise.
  std::vector<uint8_t> emptyRow;
  // Width 0, one row, and zero columns in that row.
  appendU64(emptyRow, 0);
  appendU64(emptyRow, 1);
  appendU64(emptyRow, 0);
  Error err = target.UnmarshalBinary(emptyRow);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid gadget ciphertext: a row without entry");
}

}  // namespace
}  // namespace lattice::rlwe
