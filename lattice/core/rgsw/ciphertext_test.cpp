/*
 * Tests the RGSW ciphertext: how NewCiphertext shapes it and refuses bad widths, and its byte
 * form, which must round-trip through spans and streams alike. Truncated or malformed bytes must
 * be refused and must leave the receiver as it was. The tests also check which ciphertexts
 * PreparedCiphertext::From and FromAll pack for the 32-bit kernel and which they hold as deep
 * copies. The CiphertextCodec fixture gives each codec test a ciphertext at Q level 1 and P level
 * 0 with width 7, and every one of its coefficients is filled.
 */
#include "lattice/core/rgsw/ciphertext.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lattice/core/rgsw/prepared_ciphertext.h"
#include "lattice/core/rgsw/rgsw_test_fixture.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::rgsw::testing {
namespace {

// Every coefficient of every entry uniform, so that a misplaced word shows.
void fillUniform(const rlwe::Parameters& params, Ciphertext& ct, uint64_t seed) {
  // Walks gadget ciphertext, row, column and polynomial in turn, and bumps the seed once per
  // polynomial so that no two polynomials get the same content; P parts are filled only where they
  // have rows.
  for (rlwe::GadgetCiphertext& g : ct.Value) {
    for (auto& row : g.Value) {
      for (rlwe::VectorQP& e : row) {
        for (ringqp::Poly& p : e) {
          p.Q = uniformPoly(params.RingQ().AtLevel(p.Q.Level()), seed++);
          if (p.P.Level() >= 0) p.P = uniformPoly(params.RingP()->AtLevel(p.P.Level()), seed++);
        }
      }
    }
  }
}

// Writes v little-endian over the eight bytes at offset at; the cases below use it to patch the
// first word (the width) and the second (the row count) of the byte form.
void putU64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct CiphertextCodec : ::testing::Test {
  // Q moduli of 30 and 20 bits and one P modulus, so at width 7 the fixture's ciphertext has rows
  // of 5 and 3 digits.
  rlwe::Parameters params = genParams(5, {30, 20}, {25});
  Ciphertext ct = [this] {
    Ciphertext c = NewCiphertext(params, 1, 0, 7);
    fillUniform(params, c, 1);
    return c;
  }();
};

// Gate parameters at level 0 without P: one row, four digits at width 7, degree one in both
// halves.
TEST(Ciphertext, GateShapeAndSize) {
  const Ciphertext ct = NewCiphertext(gateParams(), 0, -1, 7);
  EXPECT_EQ(ct.LevelQ(), 0);
  EXPECT_EQ(ct.LevelP(), -1);
  for (const rlwe::GadgetCiphertext& g : ct.Value) {
    EXPECT_EQ(g.BaseTwoDecomposition, 7);
    EXPECT_EQ(g.Degree(), 1);
    EXPECT_EQ(g.BaseTwoDecompositionVectorSize(), std::vector<int>{4});
  }
  // Two gadget ciphertexts of 65784 bytes each, nothing else.
  EXPECT_EQ(ct.BinarySize(), 2 * 65784);
}

// A width outside [0, 63] stops before either gadget ciphertext is built; the edges of the
// range are built, both gadget ciphertexts alike.
TEST(Ciphertext, BaseTwoDecompositionOutsideZeroTo63IsRefused) {
  const rlwe::Parameters params = genParams(5, {30, 20}, {25});
  // Both ends just outside the range and the int extremes, with and without P; the message does
  // not depend on P, so the width is checked before any level is used.
  for (int w : {-1, -3, 64, 65, INT_MIN, INT_MAX}) {
    for (int levelP : {0, -1}) {
      EXPECT_EQ(PanicText([&] { (void)NewCiphertext(params, 1, levelP, w); }),
                "cannot NewCiphertext: BaseTwoDecomposition " + std::to_string(w) + " is outside [0, 63]")
          << "w = " << w << ", levelP = " << levelP;
    }
  }
  struct Case {
    int w;
    std::vector<int> cols;
  };
  // Width 0 takes one column per row, width 1 one per bit (30 and 20), and 63 covers either
  // modulus in a single digit.
  for (const Case& c : {Case{0, {1, 1}}, Case{1, {30, 20}}, Case{7, {5, 3}}, Case{63, {1, 1}}}) {
    const Ciphertext ct = NewCiphertext(params, 1, 0, c.w);
    for (const rlwe::GadgetCiphertext& g : ct.Value) {
      EXPECT_EQ(g.BaseTwoDecomposition, c.w);
      EXPECT_EQ(g.BaseTwoDecompositionVectorSize(), c.cols) << "w = " << c.w;
    }
  }
}

TEST_F(CiphertextCodec, RoundTrip) {
  // Rows of unequal digit counts: ceil(30/7) = 5 and ceil(20/7) = 3.
  ASSERT_EQ(ct.Value[0].BaseTwoDecompositionVectorSize(), (std::vector<int>{5, 3}));
  auto bytes = ct.MarshalBinary();
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();
  EXPECT_EQ(static_cast<int64_t>(bytes->size()), ct.BinarySize());

  // The receiver already has the right shape but all-zero entries, so Equal shows that the
  // coefficients were really read.
  Ciphertext got = NewCiphertext(params, 1, 0, 7);
  ASSERT_FALSE(got.UnmarshalBinary(*bytes));
  EXPECT_TRUE(got.Equal(ct));

  std::stringstream ss;
  IOResult w = ct.WriteTo(ss);
  ASSERT_FALSE(w.err) << w.err.Message();
  EXPECT_EQ(w.n, ct.BinarySize());
  EXPECT_EQ(ss.str(), std::string(bytes->begin(), bytes->end()));
  // Default-constructed with no entries: ReadFrom has to build the whole shape from the stream
  // alone.
  Ciphertext fromStream;
  IOResult r = fromStream.ReadFrom(ss);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.n, ct.BinarySize());
  EXPECT_TRUE(fromStream.Equal(ct));
}

TEST_F(CiphertextCodec, TruncatedInputIsRefused) {
  const std::vector<uint8_t> bytes = *ct.MarshalBinary();
  const size_t first = static_cast<size_t>(ct.Value[0].BinarySize());
  // Cuts at empty input, inside and at the end of the first word, mid-way through Value[0], one
  // byte short of and exactly at its end, and inside Value[1]; each one must end in ErrEOF. A cut
  // exactly at the end still fails, because Value[1] is missing, and shows that a whole first half
  // is not taken alone.
  for (size_t cut : {size_t{0}, size_t{5}, size_t{8}, first / 2, first - 1, first, first + 9, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    Ciphertext got = NewCiphertext(params, 1, 0, 7);
    // A different seed from the fixture's, so any partial overwrite would show up in the Equal
    // check.
    fillUniform(params, got, 100);
    const Ciphertext before = got.CopyNew();
    Error err = got.UnmarshalBinary(std::span<const uint8_t>(bytes.data(), cut));
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Is(ErrEOF())) << err.Message();
    EXPECT_TRUE(got.Equal(before));
  }
}

TEST_F(CiphertextCodec, MalformedInputIsRefused) {
  struct Case {
    std::string name;
    std::function<std::vector<uint8_t>()> bytes;
    std::string want;  // the message, or "" for any error
  };
  auto marshal = [](const Ciphertext& c) { return *c.MarshalBinary(); };
  const std::vector<Case> cases = {
      {"second width differs",
       [&] {
         Ciphertext c = ct.CopyNew();
         // The halves differ only in width, so the refusal comes from the pair check rather than
         // from the gadget reader.
         c.Value[1].BaseTwoDecomposition = 6;
         return marshal(c);
       },
       "invalid rgsw ciphertext: the two gadget ciphertexts differ in shape"},
      {"second at other levels",
       [&] {
         Ciphertext c = ct.CopyNew();
         // Degree one at Q level 1 without P, whereas Value[0] has P level 0.
         c.Value[1] = rlwe::NewGadgetCiphertext(params, 1, 1, -1, 7);
         return marshal(c);
       },
       "invalid rgsw ciphertext: the two gadget ciphertexts differ in shape"},
      {"entries of degree zero",
       [&] {
         Ciphertext c;
         // Both halves have the same shape but degree 0, so only the degree check can refuse them.
         c.Value[0] = rlwe::NewGadgetCiphertext(params, 0, 1, 0, 7);
         c.Value[1] = rlwe::NewGadgetCiphertext(params, 0, 1, 0, 7);
         return marshal(c);
       },
       "invalid rgsw ciphertext: entries of degree 0, want 1"},
      {"row count off the levels",
       [&] {
         Ciphertext c = ct.CopyNew();
         // Both halves lose their last row alike, so they still match each other but no longer
         // give the row count their levels call for.
         c.Value[0].Value.pop_back();
         c.Value[1].Value.pop_back();
         return marshal(c);
       },
       "invalid rgsw ciphertext: row count does not match the levels"},
      {"width 64",
       [&] {
         std::vector<uint8_t> b = marshal(ct);
         // Width 64 in the first word is refused by the gadget ciphertext reader, before any RGSW
         // check runs.
         putU64(b, 0, 64);
         return b;
       },
       "invalid gadget ciphertext: BaseTwoDecomposition 64 is outside [0, 63]"},
      {"width 0 over the columns of width 7",
       [&] {
         Ciphertext c = ct.CopyNew();
         c.Value[0].BaseTwoDecomposition = 0;
         c.Value[1].BaseTwoDecomposition = 0;
         return marshal(c);
       },
       "invalid gadget ciphertext: BaseTwoDecomposition 0 takes one column per row, row 0 has 5"},
      {"row count beyond the input",
       [&] {
         std::vector<uint8_t> b = marshal(ct);
         // A row count far beyond the input must fail; the message is left open.
         putU64(b, 8, uint64_t{1} << 40);
         return b;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ciphertext got = NewCiphertext(params, 1, 0, 7);
    // The snapshot the receiver is compared with after each refusal.
    const Ciphertext before = got.CopyNew();
    Error err = got.UnmarshalBinary(c.bytes());
    ASSERT_TRUE(err);
    if (!c.want.empty()) {
      EXPECT_EQ(err.Message(), c.want);
    }
    EXPECT_TRUE(got.Equal(before));
  }
}

// The low words of the key rows of Value[k], packed as the 32-bit kernel reads them.
std::vector<uint64_t> packedOf(const Ciphertext& ct, int k) {
  // Only row 0 of Value[k] is packed: the first Q row of both polynomials of each column. With no
  // column, n is 0.
  std::vector<std::span<const uint64_t>> key0, key1;
  for (const rlwe::VectorQP& e : ct.Value[k].Value[0]) {
    key0.push_back(e[0].Q.Coeffs[0]);
    key1.push_back(e[1].Q.Coeffs[0]);
  }
  const size_t n = key0.empty() ? 0 : key0[0].size();
  std::vector<uint64_t> words(ring::packedKeyWords32(n, key0.size()));
  ring::packKeyPairs32(key0, key1, n, words);
  return words;
}

void expectPackedFrom(const PreparedCiphertext& p, const Ciphertext& ct) {
  // A packed result keeps no copy, and each block is 64-byte aligned, holds row 0 as
  // packKeyPairs32 packs it, and has as many digits as row 0 has columns; block 1 starts exactly
  // where block 0 ends.
  ASSERT_TRUE(p.Packed());
  EXPECT_EQ(p.Unpacked(), nullptr);
  for (int k = 0; k < 2; ++k) {
    const std::span<const uint64_t> got = p.Words(k);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(got.data()) % 64, 0u) << "block " << k;
    EXPECT_EQ(std::vector<uint64_t>(got.begin(), got.end()), packedOf(ct, k)) << "block " << k;
    EXPECT_EQ(p.Digits(k), ct.Value[k].Value[0].size());
  }
  EXPECT_EQ(p.Words(1).data(), p.Words(0).data() + p.Words(0).size()) << "one block runs on into the other";
}

// Only the 32-bit kernel's shape is packed: level 0, no P, residues below 2^29; any
// other ciphertext is held as a deep copy. Preparing leaves the byte form alone.
TEST(PreparedCiphertext, PackedOnlyAtTheKernelShape) {
  struct Case {
    std::string name;
    std::function<rlwe::Parameters()> params;
    int levelQ;
    int levelP;
    int w;
    bool packed;
  };
  auto q29 = [] {
    rlwe::ParametersLiteral lit;
    lit.LogN = 5;
    lit.Q = std::vector<uint64_t>{536870849};  // an NTT prime just below 2^29 for N = 32
    lit.NTTFlag = true;
    return mustParams(lit);
  };
  // Two moduli still pack at level 0, since only the first is used; level 1, a P part or a 31-bit
  // modulus fall back to a deep copy.
  const std::vector<Case> cases = {
      {"GateW7", gateParams, 0, -1, 7, true},
      {"GateWholeResidue", gateParams, 0, -1, 0, true},
      {"Modulus29Bits", q29, 0, -1, 7, true},
      {"TwoModuliLevel0", [] { return genParams(5, {25, 25}, {}); }, 0, -1, 7, true},
      {"TwoModuliLevel1", [] { return genParams(5, {25, 25}, {}); }, 1, -1, 7, false},
      {"OneP", [] { return genParams(5, {25}, {25}); }, 0, 0, 7, false},
      {"Modulus31Bits", [] { return genParams(5, {31}, {}); }, 0, -1, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyContext kc(c.params());
    Ciphertext ct = NewCiphertext(kc.params, c.levelQ, c.levelP, c.w);
    ASSERT_FALSE(kc.enc->Encrypt(nullptr, ct));
    // Taken before preparing, so the last check shows that From did not touch the ciphertext.
    const std::vector<uint8_t> bytes = *ct.MarshalBinary();
    const PreparedCiphertext p = PreparedCiphertext::From(ct);
    EXPECT_EQ(p.Packed(), c.packed);
    if (c.packed) {
      expectPackedFrom(p, ct);
    } else {
      ASSERT_NE(p.Unpacked(), nullptr);
      EXPECT_TRUE(p.Unpacked()->Equal(ct));
      // Distinct coefficient storage, so the copy is deep rather than shared.
      EXPECT_NE(p.Unpacked()->Value[0].Value[0][0][0].Q.Coeffs[0].data(), ct.Value[0].Value[0][0][0].Q.Coeffs[0].data())
          << "a deep copy";
    }
    EXPECT_EQ(*ct.MarshalBinary(), bytes);
  }
  // A residue at 2^29 or above cannot come from a modulus of the kernel.
  KeyContext kc(gateParams());
  Ciphertext ct = NewCiphertext(kc.params, 0, -1, 7);
  ASSERT_FALSE(kc.enc->Encrypt(nullptr, ct));
  // One residue at 2^29 in Value[1]: From checks the words themselves, not only the modulus.
  ct.Value[1].Value[0][3][1].Q.Coeffs[0][5] = uint64_t{1} << 29;
  EXPECT_FALSE(PreparedCiphertext::From(ct).Packed());
}

// FromAll prepares each ciphertext as From does, the packed ones' blocks in order in one
// allocation, the others (a residue too large among them) deep copies in their place.
TEST(PreparedCiphertext, FromAllMatchesFromInOneBlock) {
  KeyContext gate(gateParams());
  KeyContext withP(genParams(5, {25}, {25}));
  std::vector<Ciphertext> cts;
  cts.push_back(NewCiphertext(gate.params, 0, -1, 7));
  cts.push_back(NewCiphertext(withP.params, 0, 0, 7));
  cts.push_back(NewCiphertext(gate.params, 0, -1, 0));
  cts.push_back(NewCiphertext(gate.params, 0, -1, 7));
  cts.push_back(NewCiphertext(gate.params, 0, -1, 7));
  for (size_t i = 0; i < cts.size(); ++i) {
    // Index 1 was built over withP's parameters, so withP's encryptor must encrypt it.
    ASSERT_FALSE((i == 1 ? withP : gate).enc->Encrypt(nullptr, cts[i]));
  }
  // This one should now fall back to a copy, like index 1 with its P part.
  cts[3].Value[1].Value[0][2][0].Q.Coeffs[0][7] = uint64_t{1} << 29;
  std::vector<const Ciphertext*> ptrs;
  for (const Ciphertext& ct : cts) ptrs.push_back(&ct);
  const std::vector<PreparedCiphertext> all = PreparedCiphertext::FromAll(ptrs);
  ASSERT_EQ(all.size(), cts.size());
  // End of the last packed block seen; every later packed block must start at or after it,
  // skipping the copied ones in between.
  const uint64_t* next = nullptr;
  for (size_t i = 0; i < cts.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 1 || i == 3) {
      EXPECT_FALSE(all[i].Packed());
      ASSERT_NE(all[i].Unpacked(), nullptr);
      EXPECT_TRUE(all[i].Unpacked()->Equal(cts[i]));
      continue;
    }
    expectPackedFrom(all[i], cts[i]);
    if (next) {
      EXPECT_GE(all[i].Words().data(), next) << "the blocks in order, apart";
    }
    next = all[i].Words().data() + all[i].Words().size();
  }
  // No ciphertexts, no prepared values.
  EXPECT_TRUE(PreparedCiphertext::FromAll({}).empty());
}

}  // namespace
}  // namespace lattice::rgsw::testing
