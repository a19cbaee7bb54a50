/*
 * Tests Element: its construction, shapes and level panics, taking over polynomials, Resize and
 * Copy, ring-degree switching in both domains, and the byte form. The byte-form tests write
 * expected bytes by hand: a flag, the metadata JSON, then little-endian u64 counts and words. They
 * check exact sizes, round trips through buffers and streams, and that malformed input is refused
 * while leaving the receiver unchanged. The helpers build parameters, write u64 values, rebuild
 * the metadata text for a zero-scale record, and fill coefficients deterministically.
 */
#include "lattice/core/rlwe/element.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/plaintext.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/buffer/buffer.h"

namespace lattice::rlwe {
namespace {

// Builds parameters from explicit moduli and sets P only when some are given. A construction error
// is recorded as a test failure, and the parameters are still returned so that the caller
// continues.
Parameters makeParams(int logN, std::vector<uint64_t> q, std::vector<uint64_t> p, bool ntt) {
  ParametersLiteral lit;
  lit.LogN = logN;
  lit.Q = std::move(q);
  if (!p.empty()) lit.P = std::move(p);
  lit.NTTFlag = ntt;
  auto [params, err] = NewParametersFromLiteral(lit);
  if (err) ADD_FAILURE() << err.Message();
  return params;
}

// N = 1024 with one modulus and no P, so a degree-1 ciphertext takes 1 + 277 + 8 + 2 * (8 + 8 + 8
// * 1024) = 16702 bytes.
Parameters gateParams() { return makeParams(10, {134215681}, {}, true); }

// Three 20-bit NTT-friendly primes for N = 16.
Parameters smallParams() {
  // LogQ gives bit sizes only, so the library picks the moduli; with three of them the maximum
  // level is 2.
  ParametersLiteral lit;
  lit.LogN = 4;
  lit.LogQ = std::vector<int>{20, 20, 20};
  lit.NTTFlag = true;
  auto [params, err] = NewParametersFromLiteral(lit);
  if (err) ADD_FAILURE() << err.Message();
  return params;
}

// Little-endian, low byte first: 1 becomes 01 followed by seven 00 bytes.
void appendU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites the 8 bytes at offset at in place, in the same order as appendU64; b must already
// hold at + 8 bytes.
void putU64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// 0.000...e+00 with 39 fraction digits: the text of a zero scale.
const std::string kZeroText = "0." + std::string(39, '0') + "e+00";

std::string metaDataJSON(bool isNTT) {
  return std::string("{\"PlaintextMetaData\":{\"Scale\":{\"Value\":\"") + kZeroText + "\",\"Mod\":\"" + kZeroText +
         "\"},\"IsBatched\":\"0x00\",\"IsBitReversed\":\"0x00\",\"LogDimensions\":[\"0x00\",\"0x00\"]}," +
         "\"CiphertextMetaData\":{\"IsNTT\":\"" + (isNTT ? "0x01" : "0x00") + "\",\"IsMontgomery\":\"0x00\"}}";
}

// Every value is taken mod 97, so it stays below the single modulus 97 used by the byte tests. The
// values depend on seed, polynomial, row and position.
void fill(Element<ring::Poly>& el, uint64_t seed) {
  for (size_t i = 0; i < el.Value.size(); ++i)
    for (size_t j = 0; j < el.Value[i].Coeffs.size(); ++j)
      for (size_t k = 0; k < el.Value[i].Coeffs[j].size(); ++k)
        el.Value[i].Coeffs[j][k] = (seed * 1000003 + i * 7919 + j * 104729 + k * 31) % 97;
}

// Degree 1 gives 2 polynomials, and three moduli give level 2. N = 16 gives LogN = bit_width(15) =
// 4.
TEST(Element, NewElementShapes) {
  Parameters params = smallParams();
  Element<ring::Poly> el = NewElement(params, 1);
  ASSERT_EQ(el.Value.size(), 2u);
  EXPECT_EQ(el.Degree(), 1);
  EXPECT_EQ(el.Level(), 2);
  EXPECT_EQ(el.LevelQ(), 2);
  EXPECT_EQ(el.N(), 16);
  EXPECT_EQ(el.LogN(), 4);
  ASSERT_TRUE(el.MetaData);
  EXPECT_TRUE(el.MetaData->IsNTT);
  EXPECT_FALSE(el.MetaData->IsMontgomery);
  EXPECT_EQ(el.MetaData->Scale.Cmp(NewScale(0)), 0);
  for (const ring::Poly& p : el.Value) {
    ASSERT_EQ(p.Coeffs.size(), 3u);
    for (const auto& row : p.Coeffs) EXPECT_EQ(row, std::vector<uint64_t>(16, 0));
  }
  EXPECT_EQ(NewElement(params, 2, 0).Level(), 0);

  // Levels outside 0..2 stop the program with the ring's own messages rather than element-specific
  // ones.
  try {
    NewElement(params, 1, -1);
    ADD_FAILURE() << "level -1 accepted";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "level cannot be negative");
  }
  try {
    NewElement(params, 1, 3);
    ADD_FAILURE() << "level 3 accepted";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "level cannot be larger than max level");
  }
  try {
    el.LevelP();
    ADD_FAILURE() << "LevelP on ring.Poly";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "cannot levelP on Element[ring.Poly]");
  }
  // The pair instance panics in Resize before any emptiness check, so Value only needs a
  // polynomial for the element to be non-empty.
  Element<ringqp::Poly> qp;
  qp.Value.resize(1);
  try {
    qp.Resize(1, 0);
    ADD_FAILURE() << "Resize of a pair element";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "can only resize Element[ring.Poly] but is rlwe.Element[ringqp.Poly]");
  }
  // An element without polynomials has no first polynomial, so Level panics instead of returning
  // -1.
  Element<ring::Poly> empty;
  EXPECT_THROW(empty.Level(), Panic);
  // A polynomial without rows has N = 0, and N - 1 converted to uint64 is the maximum value, whose
  // bit width is 64.
  EXPECT_EQ(Element<ring::Poly>(nullptr, {ring::Poly()}).LogN(), 64);
}

// Level 2 needs 3 rows, but each polynomial has 2, so index 0 fails; the ciphertext constructor
// prefixes its own name to the element's message.
TEST(Element, FromPolyTakesRowsAndChecksLevels) {
  std::vector<ring::Poly> polys{ring::NewPoly(16, 1), ring::NewPoly(16, 1)};
  Result<Ciphertext> ct = NewCiphertextAtLevelFromPoly(2, polys);
  ASSERT_FALSE(ct);
  EXPECT_EQ(ct.error().Message(),
            "cannot NewCiphertextAtLevelFromPoly: cannot NewElementAtLevelFromPoly: provided ring.Poly[0] level is too "
            "small");

  // Only the second polynomial, with 1 row, is short of level 1's 2 rows, so the error names index
  // 1.
  polys = {ring::NewPoly(16, 3), ring::NewPoly(16, 0)};
  Result<Element<ring::Poly>> el = NewElementAtLevelFromPoly(1, polys);
  ASSERT_FALSE(el);
  EXPECT_EQ(el.error().Message(), "cannot NewElementAtLevelFromPoly: provided ring.Poly[1] level is too small");

  // Polynomials with more rows are cut to rows 0..1, so the value written in row 1 of the first
  // survives.
  polys = {ring::NewPoly(16, 3), ring::NewPoly(16, 2), ring::NewPoly(16, 1)};
  polys[0].Coeffs[1][5] = 9;
  el = NewElementAtLevelFromPoly(1, polys);
  ASSERT_TRUE(el);
  EXPECT_FALSE(el->MetaData);
  EXPECT_EQ(el->Degree(), 2);
  for (const ring::Poly& p : el->Value) EXPECT_EQ(p.Level(), 1);
  EXPECT_EQ(el->Value[0].Coeffs[1][5], 9u);

  // An empty list is accepted with degree -1. The ciphertext wrapper still attaches metadata,
  // whose IsNTT is false.
  ct = NewCiphertextAtLevelFromPoly(0, {});
  ASSERT_TRUE(ct);
  EXPECT_EQ(ct->Degree(), -1);
  ASSERT_TRUE(ct->MetaData);
  EXPECT_FALSE(ct->MetaData->IsNTT);

  Result<Plaintext> pt = NewPlaintextAtLevelFromPoly(3, ring::NewPoly(16, 2));
  ASSERT_FALSE(pt);
  EXPECT_EQ(pt.error().Message(), "cannot NewElementAtLevelFromPoly: provided ring.Poly[0] level is too small");
  pt = NewPlaintextAtLevelFromPoly(0, ring::NewPoly(16, 2));
  ASSERT_TRUE(pt);
  EXPECT_EQ(pt->Value().Level(), 0);
  ASSERT_TRUE(pt->MetaData);
}

// Resize to level 0 cuts every polynomial to one row first, then drops the third polynomial to
// reach degree 1.
TEST(Element, ResizeCopyAndViews) {
  Parameters params = smallParams();
  Ciphertext ct = NewCiphertext(params, 2);
  fill(ct, 1);
  ct.Resize(1, 0);
  ASSERT_EQ(ct.Value.size(), 2u);
  for (const ring::Poly& p : ct.Value) EXPECT_EQ(p.Coeffs.size(), 1u);
  const structs::Row<uint64_t> kept = ct.Value[1].Coeffs[0];
  // Growing appends zero polynomials with 16 coefficients at level 0, and the existing rows are
  // kept.
  ct.Resize(3, 0);
  ASSERT_EQ(ct.Value.size(), 4u);
  EXPECT_EQ(ct.Value[1].Coeffs[0], kept);
  for (int i = 2; i < 4; ++i) {
    ASSERT_EQ(ct.Value[i].Coeffs.size(), 1u);
    EXPECT_EQ(ct.Value[i].Coeffs[0], std::vector<uint64_t>(16, 0));
  }

  Ciphertext src = NewCiphertext(params, 1);
  fill(src, 2);
  src.MetaData->Scale = NewScale(1024.0);
  Ciphertext before = src.CopyNew();
  // Copying an element onto itself returns at once, leaving it equal to the snapshot.
  src.Copy(src);
  EXPECT_TRUE(src.Equal(before));

  // CopyNew is deep: it has its own metadata record and row storage, so edits to the copy do not
  // reach src.
  Ciphertext cp = src.CopyNew();
  EXPECT_TRUE(cp.Equal(src));
  EXPECT_NE(cp.MetaData.get(), src.MetaData.get());
  EXPECT_NE(cp.Value[0].Coeffs[0].data(), src.Value[0].Coeffs[0].data());
  cp.Value[0].Coeffs[0][0] ^= 1;
  EXPECT_FALSE(cp.Equal(src));
  cp.MetaData->IsNTT = !src.MetaData->IsNTT;
  EXPECT_FALSE(cp.Equal(src));

  // Copy into a larger receiver keeps its extra polynomials; a smaller one stops.
  Ciphertext big = NewCiphertext(params, 2);
  fill(big, 3);
  const ring::Poly third = big.Value[2];
  // A receiver without metadata gets a new record in Copy, filled from the source's.
  big.MetaData.reset();
  big.Copy(src);
  EXPECT_TRUE(big.Value[0].Equal(src.Value[0]));
  EXPECT_TRUE(big.Value[2].Equal(third));
  ASSERT_TRUE(big.MetaData);
  EXPECT_TRUE(big.MetaData->Equal(*src.MetaData));
  // A degree-0 receiver holds one polynomial and the source two, so Copy panics.
  Ciphertext small = NewCiphertext(params, 0);
  EXPECT_THROW(small.Copy(src), Panic);

  // The plaintext view shares the metadata record.
  Plaintext pt = src.Plaintext();
  EXPECT_TRUE(pt.Value().Equal(src.Value[0]));
  // The plaintext view holds the same shared record, so its scale change is seen through src.
  pt.MetaData->Scale = NewScale(7.0);
  EXPECT_EQ(src.MetaData->Scale.Cmp(NewScale(7.0)), 0);
}

TEST(Element, SwitchRingDegreeCoefficientDomain) {
  auto ct = [](int n) {
    Element<ring::Poly> el(std::make_shared<MetaData>(), {ring::NewPoly(n, 0)});
    for (int k = 0; k < n; ++k) el.Value[0].Coeffs[0][k] = 100 + k;
    return el;
  };
  Element<ring::Poly> in8 = ct(8);
  in8.MetaData->IsNTT = true;
  Element<ring::Poly> out4(std::make_shared<MetaData>(), {ring::NewPoly(4, 0)});
  // Going from 8 to 4 coefficients uses gap 2 and keeps positions 0, 2, 4 and 6: 100, 102, 104,
  // 106. The output's IsNTT follows the input's.
  SwitchCiphertextRingDegree(in8, out4);
  EXPECT_EQ(out4.Value[0].Coeffs[0], (std::vector<uint64_t>{100, 102, 104, 106}));
  EXPECT_TRUE(out4.MetaData->IsNTT);

  Element<ring::Poly> in4 = ct(4);
  Element<ring::Poly> out8(std::make_shared<MetaData>(), {ring::NewPoly(8, 0)});
  out8.Value[0].Coeffs[0][1] = 55;
  // Going up with gap 2, input k lands at 2k. Position 1 keeps the 55 already there, and 3, 5 and
  // 7 keep their zeros.
  SwitchCiphertextRingDegree(in4, out8);
  EXPECT_EQ(out8.Value[0].Coeffs[0], (std::vector<uint64_t>{100, 55, 101, 0, 102, 0, 103, 0}));
}

TEST(Element, SwitchRingDegreeNTTUpThenDownIsIdentity) {
  // 193 = 3 * 64 + 1 serves both N = 16 and N = 32.
  Result<ring::Ring> small = ring::NewRingFromType(16, {193}, ring::Standard);
  Result<ring::Ring> large = ring::NewRingFromType(32, {193}, ring::Standard);
  ASSERT_TRUE(small && large);
  Element<ring::Poly> x(std::make_shared<MetaData>(), {small->NewPoly(), small->NewPoly()});
  x.MetaData->IsNTT = true;
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 16; ++k) x.Value[i].Coeffs[0][k] = (37 * k + 11 * i + 5) % 193;
  Element<ring::Poly> up(std::make_shared<MetaData>(), {large->NewPoly(), large->NewPoly()});
  SwitchCiphertextRingDegreeNTT(x, nullptr, up);
  // Going up in the NTT domain, evaluation k of the large ring equals evaluation k / 2 of the
  // small one, so each value appears twice.
  for (int k = 0; k < 32; ++k) EXPECT_EQ(up.Value[1].Coeffs[0][k], x.Value[1].Coeffs[0][k / 2]);
  EXPECT_TRUE(up.MetaData->IsNTT);

  Element<ring::Poly> down(std::make_shared<MetaData>(), {small->NewPoly(), small->NewPoly()});
  // Going down uses the large ring for its transforms and recovers x exactly, metadata included.
  SwitchCiphertextRingDegreeNTT(up, &*large, down);
  EXPECT_TRUE(down.Equal(x));
}

// A degree-1 ciphertext over N = 16, one modulus, written out from the byte-form tables.
std::vector<uint8_t> handMadeCiphertext(const Element<ring::Poly>& el, bool withMeta) {
  std::vector<uint8_t> b;
  b.push_back(withMeta ? 1 : 0);
  if (withMeta) {
    const std::string js = metaDataJSON(true);
    b.insert(b.end(), js.begin(), js.end());
  }
  // Polynomial count, then for each polynomial its row count, then each row's length followed by
  // its words.
  appendU64(b, el.Value.size());
  for (const ring::Poly& p : el.Value) {
    appendU64(b, p.Coeffs.size());
    for (const auto& row : p.Coeffs) {
      appendU64(b, row.size());
      for (uint64_t c : row) appendU64(b, c);
    }
  }
  return b;
}

TEST(Element, KnownAnswerBytes) {
  Parameters params = makeParams(4, {97}, {}, true);
  Ciphertext ct = NewCiphertext(params, 1);
  fill(ct, 5);
  ASSERT_EQ(metaDataJSON(true).size(), 277u);

  const std::vector<uint8_t> want = handMadeCiphertext(ct, true);
  // 1 + 277 + 8 + 2 * (8 + 8 + 128) = 574 bytes: one row of 16 words per polynomial.
  EXPECT_EQ(want.size(), 1u + 277 + 8 + 2 * (8 + 8 + 8 * 16));
  EXPECT_EQ(ct.BinarySize(), static_cast<int64_t>(want.size()));
  Result<std::vector<uint8_t>> got = ct.MarshalBinary();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, want);

  Ciphertext back;
  ASSERT_FALSE(back.UnmarshalBinary(want));
  EXPECT_TRUE(back.Equal(ct));

  // Without metadata: flag 0; a fresh element stays without, and writes the same bytes.
  Element<ring::Poly> bare = ct.El();
  bare.MetaData.reset();
  const std::vector<uint8_t> wantBare = handMadeCiphertext(ct, false);
  EXPECT_EQ(bare.BinarySize(), static_cast<int64_t>(wantBare.size()));
  ASSERT_EQ(*bare.MarshalBinary(), wantBare);
  Element<ring::Poly> fresh;
  ASSERT_FALSE(fresh.UnmarshalBinary(wantBare));
  EXPECT_FALSE(fresh.MetaData);
  EXPECT_EQ(*fresh.MarshalBinary(), wantBare);

  // A flag of 0 (or any value but 1) keeps the metadata the element already has.
  Ciphertext withMeta = NewCiphertext(params, 0);
  withMeta.MetaData->Scale = NewScale(3.0);
  std::vector<uint8_t> odd = wantBare;
  odd[0] = 7;
  ASSERT_FALSE(withMeta.UnmarshalBinary(odd));
  ASSERT_TRUE(withMeta.MetaData);
  EXPECT_EQ(withMeta.MetaData->Scale.Cmp(NewScale(3.0)), 0);
  EXPECT_TRUE(withMeta.Value.Equal(ct.Value));

  // Trailing bytes are ignored.
  std::vector<uint8_t> longer = want;
  longer.push_back(0xee);
  Ciphertext again;
  ASSERT_FALSE(again.UnmarshalBinary(longer));
  EXPECT_TRUE(again.Equal(ct));
}

TEST(Element, GateSizesAndRoundTrips) {
  Parameters params = gateParams();
  Ciphertext ct = NewCiphertext(params, 1);
  fill(ct, 9);
  // Without metadata the same ciphertext is 277 bytes shorter: 16702 - 277 = 16425.
  EXPECT_EQ(ct.BinarySize(), 16702);
  Element<ring::Poly> bare = ct.El();
  bare.MetaData.reset();
  EXPECT_EQ(bare.BinarySize(), 16425);

  // Through a plain stream (4096-byte adapters).
  std::stringstream ss;
  IOResult w = ct.WriteTo(ss);
  ASSERT_FALSE(w.err);
  EXPECT_EQ(w.n, 16702);
  Ciphertext back;
  IOResult r = back.ReadFrom(ss);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.n, 16702);
  EXPECT_TRUE(back.Equal(ct));

  Plaintext pt = NewPlaintext(params);
  pt.Value().Coeffs[0][3] = 42;
  pt.MetaData->Scale = NewScale(1 << 20);
  Plaintext pt2;
  ASSERT_FALSE(pt2.UnmarshalBinary(*pt.MarshalBinary()));
  EXPECT_TRUE(pt2.Equal(pt));
  EXPECT_EQ(pt2.Value().Coeffs[0][3], 42u);

  // A pair-ring element: Q part then P part per polynomial.
  Element<ringqp::Poly> qp(std::make_shared<MetaData>(), {});
  qp.Value.resize(2);
  for (auto& p : qp.Value) {
    p.Q = ring::NewPoly(16, 1);
    p.P = ring::NewPoly(16, 0);
    p.P.Coeffs[0][2] = 8;
  }
  EXPECT_EQ(qp.LevelP(), 0);
  // Per polynomial: the Q part is 8 + 2 * (8 + 128) = 280 and the P part 8 + 136 = 144, so the
  // total is 286 + 2 * 424 = 1134.
  EXPECT_EQ(qp.BinarySize(), 1 + 277 + 8 + 2 * ((8 + 2 * (8 + 128)) + (8 + 136)));
  Element<ringqp::Poly> qp2;
  ASSERT_FALSE(qp2.UnmarshalBinary(*qp.MarshalBinary()));
  EXPECT_TRUE(qp2.Equal(qp));
}

TEST(Element, MalformedBytesAreRefused) {
  Parameters params = makeParams(4, {97}, {}, true);
  Ciphertext ct = NewCiphertext(params, 1);
  fill(ct, 4);
  const std::vector<uint8_t> good = *ct.MarshalBinary();
  // The offsets follow the layout: 278, 286, 294, then 294 + 8 + 128 = 430 for the second
  // polynomial's row count.
  const size_t polys = 1 + 277;        // offset of the polynomial count
  const size_t rows0 = polys + 8;      // first polynomial's row count
  const size_t len00 = rows0 + 8;      // its first row's length
  const size_t rows1 = len00 + 8 + 128;  // second polynomial's row count

  Ciphertext target = NewCiphertext(params, 1);
  fill(target, 8);
  const Ciphertext original = target.CopyNew();

  // Every cut-off gives an error, and the receiver keeps its content.
  for (size_t cut = 0; cut < good.size(); cut += 5) {
    std::span<const uint8_t> part(good.data(), cut);
    Error err = target.UnmarshalBinary(part);
    ASSERT_TRUE(err) << "cut at " << cut;
    ASSERT_TRUE(target.Equal(original)) << "cut at " << cut;
  }

  struct Case {
    const char* name;
    size_t at;
    uint64_t value;
    const char* want;  // a fragment of the error text
  };
  // With the input length known, refuseImpossibleCount rejects these counts before reserving
  // storage, and the error text carries "EOF".
  const uint64_t huge = uint64_t{1} << 62;
  const Case cases[] = {
      {"polynomial count", polys, huge, "EOF"},
      {"polynomial count max", polys, ~uint64_t{0}, "EOF"},
      {"row count", rows0, huge, "EOF"},
      {"row length", len00, huge, "EOF"},
      {"row length max", len00, ~uint64_t{0}, "EOF"},
      {"second polynomial with two rows", rows1, 2, ""},
      {"shorter second polynomial", rows1, 0, "unequal shapes"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    putU64(bad, c.at, c.value);
    Error err = target.UnmarshalBinary(bad);
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << c.name << ": " << err.Message();
    EXPECT_TRUE(target.Equal(original)) << c.name;
    // From a stream the length is unknown: storage grows as data arrives, then the end.
    std::stringstream ss(std::string(bad.begin(), bad.end()));
    EXPECT_TRUE(target.ReadFrom(ss).err) << c.name << " (stream)";
    EXPECT_TRUE(target.Equal(original)) << c.name << " (stream)";
  }

  // A corrupt metadata text.
  std::vector<uint8_t> bad = good;
  // Byte 1 starts the JSON text, so replacing its first character makes the metadata unreadable.
  bad[1] = 'x';
  EXPECT_TRUE(target.UnmarshalBinary(bad));
  EXPECT_TRUE(target.Equal(original));

  // A plaintext needs a polynomial.
  std::vector<uint8_t> none{0};
  // Flag 0 then a polynomial count of 0: the plaintext read refuses it and keeps its coefficient,
  // while a plain Element accepts it with degree -1.
  appendU64(none, 0);
  Plaintext pt = NewPlaintext(params);
  pt.Value().Coeffs[0][0] = 5;
  Error err = pt.UnmarshalBinary(none);
  ASSERT_TRUE(err);
  EXPECT_EQ(pt.Value().Coeffs[0][0], 5u);
  Element<ring::Poly> el;
  EXPECT_FALSE(el.UnmarshalBinary(none));
  EXPECT_EQ(el.Degree(), -1);
}

}  // namespace
}  // namespace lattice::rlwe
