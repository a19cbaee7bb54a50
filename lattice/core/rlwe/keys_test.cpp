/*
 * Pins down the byte forms and behaviour of the RLWE keys: secret and public keys, evaluation,
 * relinearization and Galois keys, pair polynomial vectors and in-memory evaluation-key sets.
 * Helpers build parameter sets, fill polynomials with deterministic values and rebuild the
 * expected little-endian layouts byte by byte, so the known-answer tests compare marshalled output
 * against an independent encoding. roundTrip drives each type through MarshalBinary,
 * UnmarshalBinary, WriteTo and ReadFrom and checks that all four agree. Compressed keys are
 * expanded from their seed and compared with a separate walk of the same keyed stream, and cut or
 * corrupted inputs must fail without changing the receiver.
 */
#include "lattice/core/rlwe/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lattice/core/rlwe/parameters.h"
#include "lattice/ring/ringqp/uniform_sampler.h"
#include "lattice/utils/sampling/keyed_prng.h"

namespace lattice::rlwe {
namespace {

// A bad literal records a test failure but still returns whatever parameters came back, so the
// calling test goes on and fails on its own checks.
Parameters literalParams(ParametersLiteral lit) {
  auto [params, err] = NewParametersFromLiteral(lit);
  if (err) ADD_FAILURE() << err.Message();
  return params;
}

// N = 2^10 = 1024 with a single Q modulus and no P, so the P level is -1; the sizes expected in
// GateSizes come from this shape.
Parameters gateParams() {
  ParametersLiteral lit;
  lit.LogN = 10;
  lit.Q = std::vector<uint64_t>{134215681};
  lit.NTTFlag = true;
  return literalParams(lit);
}

// N = 16 with qCount 20-bit Q moduli and pCount 20-bit P moduli; pCount 0 leaves LogP unset,
// giving parameters without a P part. Levels run from 0 to the count minus one.
Parameters smallParams(int qCount, int pCount) {
  ParametersLiteral lit;
  lit.LogN = 4;
  lit.LogQ = std::vector<int>(qCount, 20);
  if (pCount) lit.LogP = std::vector<int>(pCount, 20);
  lit.NTTFlag = true;
  return literalParams(lit);
}

// Lowest byte first and always eight bytes, e.g. 2 becomes 02 00 00 00 00 00 00 00.
void appendU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The ring.Poly form of a polynomial.
void appendPoly(std::vector<uint8_t>& out, const ring::Poly& p) {
  // Row count first, then each row's length and its coefficients, all as eight bytes; an empty
  // polynomial is just eight zero bytes.
  appendU64(out, p.Coeffs.size());
  for (const auto& row : p.Coeffs) {
    appendU64(out, row.size());
    for (uint64_t c : row) appendU64(out, c);
  }
}

// The Q part comes before the P part, and an absent P part still costs its eight-byte row count.
void appendPolyQP(std::vector<uint8_t>& out, const ringqp::Poly& p) {
  appendPoly(out, p.Q);
  appendPoly(out, p.P);
}

// Coefficients depend on seed, row and column and stay below 65537, so below the 20-bit and gate
// moduli used here; consecutive seeds give different polynomials, which lets Equal tell entries
// apart.
void fillPoly(ring::Poly& p, uint64_t seed) {
  for (size_t i = 0; i < p.Coeffs.size(); ++i)
    for (size_t k = 0; k < p.Coeffs[i].size(); ++k) p.Coeffs[i][k] = (seed * 1000003 + i * 7919 + k * 31) % 65537;
}

// Walks rows, then columns, then the polynomials of each entry, giving every Q and every P part
// its own seed so no two polynomials of the key match. A compressed key has one polynomial per
// entry, so only that one is filled.
void fillKey(GadgetCiphertext& g, uint64_t seed) {
  for (auto& row : g.Value)
    for (auto& e : row)
      for (auto& p : e) {
        fillPoly(p.Q, seed++);
        fillPoly(p.P, seed++);
      }
}

// Bytes base, base+1 and so on, wrapping past 255; different bases give different seeds, which is
// all the comparisons need.
EvaluationKey::SeedBytes seedOf(uint8_t base) {
  EvaluationKey::SeedBytes s;
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(base + i);
  return s;
}

// A compressed key holds one polynomial per entry plus the seed; the seed has to be set before the
// key can be written or expanded, as CompressedKeys and ExpandErrors show.
EvaluationKey compressedKey(const Parameters& params, int levelQ, int levelP, int w, uint8_t seed) {
  EvaluationKey evk = newEvaluationKey(params, levelQ, levelP, w, true);
  fillKey(evk, seed);
  evk.Seed = seedOf(seed);
  return evk;
}

template <typename T>
T roundTrip(const T& in) {
  // The buffer length is checked against BinarySize, so a size formula that drifts from the writer
  // fails here.
  Result<std::vector<uint8_t>> bytes = in.MarshalBinary();
  EXPECT_TRUE(bytes);
  EXPECT_EQ(static_cast<int64_t>(bytes->size()), in.BinarySize());
  T out;
  Error err = out.UnmarshalBinary(*bytes);
  EXPECT_FALSE(err) << err.Message();
  // The stream adapters give the same bytes.
  std::stringstream ss;
  IOResult w = in.WriteTo(ss);
  EXPECT_FALSE(w.err);
  EXPECT_EQ(ss.str(), std::string(bytes->begin(), bytes->end()));
  T viaStream;
  // ReadFrom starts at the stream's beginning, since writing moved only the put position;
  // re-marshalling the stream copy must give the same buffer.
  EXPECT_FALSE(viaStream.ReadFrom(ss).err);
  EXPECT_EQ(*viaStream.MarshalBinary(), *bytes);
  // Returns the buffer-decoded copy, so callers test UnmarshalBinary's result; the stream copy is
  // checked only byte for byte.
  return out;
}

TEST(Keys, GateSizes) {
  Parameters params = gateParams();
  SecretKey sk = NewSecretKey(params);
  EXPECT_EQ(sk.LevelQ(), 0);
  EXPECT_EQ(sk.LevelP(), -1);
  // One Q row of 1024 coefficients is 8 (row count) + 8 (row length) + 1024 * 8 = 8208 bytes; the
  // empty P part adds its 8-byte row count, giving 8216.
  EXPECT_EQ(sk.BinarySize(), 8216);
  PublicKey pk = NewPublicKey(params);
  EXPECT_EQ(pk.Value.size(), 2u);
  // An eight-byte count followed by two polynomials of the secret key's size: 8 + 2 * 8216 =
  // 16440.
  EXPECT_EQ(pk.BinarySize(), 16440);
  EXPECT_EQ(static_cast<int64_t>(pk.MarshalBinary()->size()), 16440);

  Parameters withP = smallParams(3, 2);
  SecretKey skP = NewSecretKey(withP);
  EXPECT_EQ(skP.LevelQ(), 2);
  EXPECT_EQ(skP.LevelP(), 1);
  // Three pairs at Q level 1 and no P part.
  VectorQP v = NewVectorQP(withP, 3, 1, -1);
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v.LevelQ(), 1);
  EXPECT_EQ(v.LevelP(), -1);
  EXPECT_EQ(VectorQP().LevelQ(), -1);
  // Levels outside the parameters throw: Q level 3 when Q levels are 0..2, P level 2 when P levels
  // are 0..1, and any P level for the gate parameters, which have no P.
  EXPECT_THROW(NewVectorQP(withP, 1, 3, 0), Panic);
  EXPECT_THROW(NewVectorQP(withP, 1, 0, 2), Panic);
  EXPECT_THROW(NewVectorQP(gateParams(), 1, 0, 0), Panic);
}

TEST(Keys, ResolveEvaluationKeyParameters) {
  Parameters params = smallParams(3, 2);
  // With no parameters given: the maximum levels, no base-two decomposition and a full key.
  ResolvedEvaluationKeyParameters r = ResolveEvaluationKeyParameters(params, {});
  EXPECT_EQ(r.LevelQ, 2);
  EXPECT_EQ(r.LevelP, 1);
  EXPECT_EQ(r.BaseTwoDecomposition, 0);
  EXPECT_FALSE(r.Compressed);

  std::vector<EvaluationKeyParameters> evk(2);
  evk[0].LevelQ = 0;
  evk[1].LevelQ = 1;
  evk[1].Compressed = true;
  // Only the first entry is used: the second's Q level and compression flag are ignored, and the
  // first's default P level resolves to the maximum, 1.
  r = ResolveEvaluationKeyParameters(params, evk);
  EXPECT_EQ(r.LevelQ, 0);
  EXPECT_EQ(r.LevelP, 1);
  EXPECT_FALSE(r.Compressed);
  // An explicit -1 is kept, so a key without a P part can be requested.
  evk[0].LevelP = -1;
  evk[0].BaseTwoDecomposition = 7;
  evk[0].Compressed = true;
  r = ResolveEvaluationKeyParameters(params, evk);
  EXPECT_EQ(r.LevelP, -1);
  EXPECT_EQ(r.BaseTwoDecomposition, 7);
  EXPECT_TRUE(r.Compressed);
  // Without P moduli the default P level is -1.
  EXPECT_EQ(ResolveEvaluationKeyParameters(gateParams(), {}).LevelP, -1);

  // Arguments are Q level, P level, base-two w and the compressed flag; a full key has degree 1
  // and no seed.
  EvaluationKey full = newEvaluationKey(params, 2, 1, 0, false);
  EXPECT_EQ(full.Degree(), 1);
  EXPECT_FALSE(full.IsCompressed());
  EXPECT_FALSE(full.Seed);
  EXPECT_TRUE(newEvaluationKey(params, 2, 1, 0, true).IsCompressed());
  GaloisKey gk = newGaloisKey(params, 1, 0, 0, false);
  EXPECT_EQ(gk.GaloisElement, 0u);
  // NthRoot is 2N for N = 16, and the element stays 0 until set.
  EXPECT_EQ(gk.NthRoot, 32u);
  EXPECT_EQ(gk.LevelQ(), 1);
  EXPECT_EQ(gk.LevelP(), 0);
}

// Keys over N = 8-coefficient rows written out from the byte-form tables.
TEST(Keys, KnownAnswerBytes) {
  SecretKey sk;
  // N = 8, two Q rows (levels 0 and 1) and one P row, so each row costs 8 + 64 bytes in the size
  // assertion.
  sk.Value = ringqp::NewPoly(8, 1, 0);
  fillPoly(sk.Value.Q, 1);
  fillPoly(sk.Value.P, 2);
  std::vector<uint8_t> want;
  appendPolyQP(want, sk.Value);
  ASSERT_EQ(want.size(), 8u + 2 * (8 + 64) + 8 + (8 + 64));
  EXPECT_EQ(*sk.MarshalBinary(), want);
  EXPECT_TRUE(roundTrip(sk).Equal(sk));

  PublicKey pk;
  // Two pairs of one Q row and no P; only the second's Q part is filled, so the pairs differ.
  pk.Value.push_back(ringqp::NewPoly(8, 0, -1));
  pk.Value.push_back(ringqp::NewPoly(8, 0, -1));
  fillPoly(pk.Value[1].Q, 3);
  want.clear();
  // The pair count, then each pair in order.
  appendU64(want, 2);
  appendPolyQP(want, pk.Value[0]);
  appendPolyQP(want, pk.Value[1]);
  EXPECT_EQ(*pk.MarshalBinary(), want);
  EXPECT_TRUE(roundTrip(pk).Equal(pk));

  // A compressed key of one row of two entries: the gadget ciphertext, then the seed.
  GaloisKey gk;
  // The Galois form is the element and NthRoot as eight bytes each, followed unchanged by the
  // evaluation key's own form.
  gk.GaloisElement = 5;
  gk.NthRoot = 16;
  gk.BaseTwoDecomposition = 4;
  // One row of two entries, each holding a single polynomial; that shape is what the key reports
  // as compressed.
  gk.Value.resize(1);
  for (int j = 0; j < 2; ++j) {
    VectorQP e;
    e.push_back(ringqp::NewPoly(8, 0, 0));
    fillPoly(e[0].Q, 10 + j);
    fillPoly(e[0].P, 20 + j);
    gk.Value[0].push_back(std::move(e));
  }
  gk.Seed = seedOf(0x40);
  std::vector<uint8_t> evkBytes;
  // Evaluation key layout: w, row count, the row's entry count, then for each entry its polynomial
  // count (1) and polynomial, and last the 32 seed bytes that a compressed key carries.
  appendU64(evkBytes, 4);
  appendU64(evkBytes, 1);
  appendU64(evkBytes, 2);
  for (int j = 0; j < 2; ++j) {
    appendU64(evkBytes, 1);
    appendPolyQP(evkBytes, gk.Value[0][j][0]);
  }
  for (uint8_t b : *gk.Seed) evkBytes.push_back(b);
  want.clear();
  appendU64(want, 5);
  appendU64(want, 16);
  want.insert(want.end(), evkBytes.begin(), evkBytes.end());
  EXPECT_EQ(gk.BinarySize(), static_cast<int64_t>(want.size()));
  EXPECT_EQ(*gk.MarshalBinary(), want);
  // Seen through its base class, the Galois key writes only the evaluation key bytes, without
  // element or root.
  const EvaluationKey& evk = gk;
  EXPECT_EQ(*evk.MarshalBinary(), evkBytes);
  GaloisKey gkBack = roundTrip(gk);
  EXPECT_TRUE(gkBack.IsCompressed());
  EXPECT_EQ(gkBack.GaloisElement, 5u);
  EXPECT_EQ(gkBack.NthRoot, 16u);
  ASSERT_TRUE(gkBack.Seed);
  EXPECT_EQ(*gkBack.Seed, *gk.Seed);
  EXPECT_TRUE(gkBack.Equal(gk));

  // Key sets: neither part; an empty map; a relinearization key and one Galois key.
  MemEvaluationKeySet none;
  // One presence byte for the relinearization key and one for the Galois map, both zero.
  EXPECT_EQ(*none.MarshalBinary(), (std::vector<uint8_t>{0, 0}));
  // A null relinearization key but a present, empty map: presence 0, presence 1, then a four-byte
  // little-endian count of 0.
  MemEvaluationKeySet emptyMap = NewMemEvaluationKeySet(nullptr);
  EXPECT_EQ(*emptyMap.MarshalBinary(), (std::vector<uint8_t>{0, 1, 0, 0, 0, 0}));
  MemEvaluationKeySet back;
  // Reading the empty-map form gives a non-null empty map, not an absent one.
  ASSERT_FALSE(back.UnmarshalBinary(std::vector<uint8_t>{0, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(back.RelinearizationKey);
  ASSERT_TRUE(back.GaloisKeys);
  EXPECT_TRUE(back.GaloisKeys->empty());

  auto rlk = std::make_shared<RelinearizationKey>();
  // Assigning through the base reference gives the relinearization key the Galois key's
  // evaluation-key part.
  static_cast<EvaluationKey&>(*rlk) = evk.CopyNew();
  auto gkp = std::make_shared<GaloisKey>(gk.CopyNew());
  // The set takes its map key from the key's element, so the 9 is written twice below: once as map
  // key, once inside the Galois form.
  gkp->GaloisElement = 9;
  MemEvaluationKeySet set = NewMemEvaluationKeySet(rlk, {gkp});
  // Presence 1 and the relinearization key's bytes, then presence 1 and count 1 as four bytes,
  // then map key 9 and the Galois key's own form.
  want = {1};
  want.insert(want.end(), evkBytes.begin(), evkBytes.end());
  want.insert(want.end(), {1, 1, 0, 0, 0});
  appendU64(want, 9);
  appendU64(want, 9);
  appendU64(want, 16);
  want.insert(want.end(), evkBytes.begin(), evkBytes.end());
  EXPECT_EQ(set.BinarySize(), static_cast<int64_t>(want.size()));
  EXPECT_EQ(*set.MarshalBinary(), want);
  MemEvaluationKeySet setBack = roundTrip(set);
  ASSERT_TRUE(setBack.RelinearizationKey);
  EXPECT_TRUE(setBack.RelinearizationKey->Equal(*rlk));
  // Lookup by element finds the decoded key, which is still compressed.
  Result<std::shared_ptr<const GaloisKey>> got = setBack.GetGaloisKey(9);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)->GaloisElement, 9u);
  EXPECT_TRUE((*got)->IsCompressed());
}

TEST(Keys, RoundTripsOfFullKeys) {
  Parameters params = smallParams(3, 2);
  // Three Q rows, one P row, w 0, full (degree 1).
  EvaluationKey evk = newEvaluationKey(params, 2, 1, 0, false);
  fillKey(evk, 7);
  EvaluationKey evkBack = roundTrip(evk);
  EXPECT_TRUE(evkBack.Equal(evk));
  EXPECT_FALSE(evkBack.Seed);
  // A full key writes no seed, so its size is the gadget ciphertext's alone.
  EXPECT_EQ(evk.BinarySize(), static_cast<const GadgetCiphertext&>(evk).BinarySize());

  RelinearizationKey rlk(evk.CopyNew());
  RelinearizationKey rlkBack = roundTrip(rlk);
  EXPECT_TRUE(rlkBack.Equal(rlk));
  RelinearizationKey rlkCopy = rlk.CopyNew();
  EXPECT_TRUE(rlkCopy.Equal(rlk));

  GaloisKey gk = newGaloisKey(params, 2, 1, 0, false);
  fillKey(gk, 8);
  gk.GaloisElement = 25;
  GaloisKey gkBack = roundTrip(gk);
  EXPECT_EQ(gkBack.GaloisElement, 25u);
  EXPECT_EQ(gkBack.NthRoot, 32u);
  EXPECT_TRUE(gkBack.Equal(gk));
  GaloisKey other = gk.CopyNew();
  other.GaloisElement = 5;
  other.NthRoot = 64;
  // Equal looks only at the gadget polynomials: another element and root still compare equal,
  // while one flipped coefficient bit does not.
  EXPECT_TRUE(other.Equal(gk));
  other.Value[0][0][1].P.Coeffs[0][0] ^= 1;
  EXPECT_FALSE(other.Equal(gk));

  // A full form read into a key that had a seed keeps the seed but stays full.
  EvaluationKey seeded;
  seeded.Seed = seedOf(1);
  // Decoding the full form replaces the gadget but not the seed; because the key is full, that
  // seed is not written back out.
  ASSERT_FALSE(seeded.UnmarshalBinary(*evk.MarshalBinary()));
  EXPECT_TRUE(seeded.Seed);
  EXPECT_EQ(*seeded.MarshalBinary(), *evk.MarshalBinary());

  // Three pairs at Q level 2 and P level 1; only the last pair's P part is filled.
  VectorQP v = NewVectorQP(params, 3, 2, 1);
  fillPoly(v[2].P, 4);
  EXPECT_TRUE(roundTrip(v).Equal(v));
  SecretKey sk = NewSecretKey(params);
  fillPoly(sk.Value.Q, 5);
  SecretKey skCopy = sk.CopyNew();
  EXPECT_TRUE(skCopy.Equal(sk));
  // Flipping one P coefficient's low bit shows Equal compares the P part as well.
  skCopy.Value.P.Coeffs[1][2] ^= 1;
  EXPECT_FALSE(skCopy.Equal(sk));
  PublicKey pk = NewPublicKey(params);
  fillPoly(pk.Value[0].Q, 6);
  EXPECT_TRUE(roundTrip(pk).Equal(pk));
  EXPECT_TRUE(pk.CopyNew().Equal(pk));
}

TEST(Keys, CompressedKeys) {
  // With three Q moduli and one P, a key at Q level 2 and P level 0 has three rows.
  Parameters params = smallParams(3, 1);
  EvaluationKey evk = compressedKey(params, 2, 0, 7, 3);
  const int64_t gctSize = static_cast<const GadgetCiphertext&>(evk).BinarySize();
  // A compressed key adds its 32 seed bytes after the gadget ciphertext.
  EXPECT_EQ(evk.BinarySize(), gctSize + 32);
  EvaluationKey back = roundTrip(evk);
  EXPECT_TRUE(back.IsCompressed());
  ASSERT_TRUE(back.Seed);
  EXPECT_EQ(*back.Seed, *evk.Seed);

  EvaluationKey copy = evk.CopyNew();
  ASSERT_TRUE(copy.Seed);
  EXPECT_EQ(*copy.Seed, *evk.Seed);
  EXPECT_TRUE(roundTrip(copy).Equal(evk));

  // The shape is still compressed but the seed is gone: writing fails after the gadget part, so
  // w.n equals gctSize, and MarshalBinary returns an error instead of bytes.
  EvaluationKey noSeed = evk.CopyNew();
  noSeed.Seed.reset();
  std::stringstream ss;
  IOResult w = noSeed.WriteTo(ss);
  ASSERT_TRUE(w.err);
  EXPECT_EQ(w.err.Message(), "writing compressed evaluation key: the seed is nil");
  EXPECT_EQ(w.n, gctSize);
  EXPECT_FALSE(noSeed.MarshalBinary());

  // Fewer than 32 seed bytes: an error, and the key keeps what it held.
  const std::vector<uint8_t> bytes = *evk.MarshalBinary();
  EvaluationKey target = compressedKey(params, 2, 0, 7, 9);
  const EvaluationKey original = target.CopyNew();
  // Dropping the last byte cuts the seed short, so the read reports EOF.
  Error err = target.UnmarshalBinary(std::span<const uint8_t>(bytes.data(), bytes.size() - 1));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "EOF");
  // The target keeps its polynomials and its own seed, so the failed read changes nothing.
  EXPECT_TRUE(target.Equal(original));
  EXPECT_EQ(*target.Seed, *original.Seed);
}

// The uniform halves as an independent walk of the keyed stream draws them: one pair
// draw per entry, rows in order, columns in order, Q rows before P rows.
std::vector<std::vector<ringqp::Poly>> expectedHalves(const Parameters& params, const EvaluationKey& evk) {
  // The keyed stream starts from the key's own seed, which has to be set; the test requires
  // Expand's halves to equal these draws.
  auto keyed = sampling::NewKeyedPRNG(*evk.Seed);
  EXPECT_TRUE(keyed);
  std::shared_ptr<sampling::PRNG> prng(std::move(*keyed));
  // At the key's levels, each draw has as many Q and P rows as the key's polynomials.
  ringqp::UniformSampler s = ringqp::NewUniformSampler(prng, params.RingQP()).AtLevel(evk.LevelQ(), evk.LevelP());
  std::vector<std::vector<ringqp::Poly>> out(evk.Value.size());
  for (size_t i = 0; i < evk.Value.size(); ++i)
    for (size_t j = 0; j < evk.Value[i].size(); ++j) {
      // One fresh polynomial per entry in row-major order; each draw advances the stream, so the
      // order decides which values land where.
      out[i].push_back(ringqp::NewPoly(params.N(), evk.LevelQ(), evk.LevelP()));
      s.Read(out[i].back());
    }
  return out;
}

TEST(Keys, ExpandRegeneratesTheUniformHalves) {
  struct Case {
    const char* name;
    Parameters params;
    int levelQ, levelP, w;
  };
  // The cases cover P present and absent, w 0 and 7, and the one-modulus gate ring.
  const Case cases[] = {
      {"3 Q, 2 P", smallParams(3, 2), 2, 1, 0},
      {"2 Q, 1 P, w = 7", smallParams(2, 1), 1, 0, 7},
      {"3 Q, no P", smallParams(3, 0), 2, -1, 0},
      {"gate, w = 7", gateParams(), 0, -1, 7},
  };
  for (const Case& c : cases) {
    EvaluationKey evk = compressedKey(c.params, c.levelQ, c.levelP, c.w, 17);
    // The copy taken before expanding is the reference for the stored halves and for the seed.
    const EvaluationKey compressed = evk.CopyNew();

    // A falsy Error means success.
    ASSERT_FALSE(evk.Expand(c.params)) << c.name;
    EXPECT_FALSE(evk.IsCompressed());
    EXPECT_EQ(evk.Degree(), 1);
    const auto halves = expectedHalves(c.params, compressed);
    for (size_t i = 0; i < evk.Value.size(); ++i)
      for (size_t j = 0; j < evk.Value[i].size(); ++j) {
        // The stored polynomial stays in slot 0 and the regenerated uniform one goes to slot 1.
        EXPECT_TRUE(evk.Value[i][j][0].Equal(compressed.Value[i][j][0])) << c.name;
        EXPECT_TRUE(evk.Value[i][j][1].Equal(halves[i][j])) << c.name << " entry (" << i << "," << j << ")";
      }

    // With a fresh buffer of the right shape: the same key; the buffer's polynomials are
    // now the key's.
    EvaluationKey viaBuffer = compressed.CopyNew();
    // A degree-0 buffer of the key's shape supplies the storage for the new halves.
    GadgetCiphertext buffer = NewGadgetCiphertext(c.params, 0, c.levelQ, c.levelP, c.w);
    ASSERT_FALSE(viaBuffer.Expand(c.params, &buffer)) << c.name;
    EXPECT_TRUE(viaBuffer.Equal(evk)) << c.name;
    // The buffer's polynomials were moved into the key, leaving its coefficients empty.
    EXPECT_TRUE(buffer.Value[0][0][0].Q.Coeffs.empty());

    // Full now: the gadget ciphertext's bytes alone, read back as a full key without seed.
    EXPECT_EQ(evk.BinarySize(), static_cast<const GadgetCiphertext&>(evk).BinarySize());
    EvaluationKey read;
    ASSERT_FALSE(read.UnmarshalBinary(*evk.MarshalBinary()));
    EXPECT_FALSE(read.IsCompressed());
    EXPECT_FALSE(read.Seed);
    EXPECT_TRUE(read.Equal(evk));
    // A second Expand fails because the key is no longer compressed.
    Error again = evk.Expand(c.params);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.Message(), "evaluation key is not compressed");

    // A copy that went through bytes expands to the same key.
    EvaluationKey copied;
    // The seed travels in the bytes, so a decoded copy can be expanded by itself.
    ASSERT_FALSE(copied.UnmarshalBinary(*compressed.CopyNew().MarshalBinary()));
    ASSERT_FALSE(copied.Expand(c.params));
    EXPECT_TRUE(copied.Equal(evk)) << c.name;
  }

  // A Galois key expands through its evaluation key.
  Parameters params = smallParams(2, 1);
  // A compressed Galois key also needs its seed set before Expand.
  GaloisKey gk = newGaloisKey(params, 1, 0, 0, true);
  gk.Seed = seedOf(5);
  ASSERT_FALSE(gk.Expand(params));
  EXPECT_FALSE(gk.IsCompressed());
}

TEST(Keys, ExpandErrors) {
  Parameters params = smallParams(3, 1);
  const EvaluationKey base = compressedKey(params, 2, 0, 7, 1);

  EvaluationKey noSeed = base.CopyNew();
  noSeed.Seed.reset();
  // A compressed key without a seed is refused.
  EXPECT_EQ(noSeed.Expand(params).Message(), "seed is missing");
  EvaluationKey full = newEvaluationKey(params, 2, 0, 7, false);
  full.Seed = seedOf(1);
  // A full key is refused even with a seed, and so is an empty one.
  EXPECT_EQ(full.Expand(params).Message(), "evaluation key is not compressed");
  EXPECT_EQ(EvaluationKey().Expand(params).Message(), "evaluation key is not compressed");

  struct Case {
    const char* name;
    GadgetCiphertext buffer;
    const char* want;
  };
  // Each buffer differs from the key in one respect: degree, row count, columns per row or P
  // level; with w = 7 each 20-bit row splits into three columns, against one at w = 0. After each
  // refusal the key must be unchanged and still compressed.
  Case cases[] = {
      {"degree 1", NewGadgetCiphertext(params, 1, 2, 0, 7), "invalid buffer, degree should be 0 but is 1"},
      {"empty", GadgetCiphertext(), "invalid buffer, degree should be 0 but is -1"},
      {"fewer rows", NewGadgetCiphertext(params, 0, 1, 0, 7),
       "invalid buffer BaseRNSDecompositionVectorSize, should be 2 but is 3"},
      {"other columns", NewGadgetCiphertext(params, 0, 2, 0, 0),
       "invalid buffer BaseTwoDecompositionVectorSize, should be [1 1 1] but is [3 3 3]"},
      {"other P level", NewGadgetCiphertext(params, 0, 2, -1, 7), "invalid buffer levelP, should be 0 but is -1"},
  };
  // Q level: same shape (three rows of three) at a lower Q level.
  GadgetCiphertext lowQ = NewGadgetCiphertext(params, 0, 2, 0, 7);
  // Cutting every entry's Q part to one row keeps rows and columns but gives Q level 1 against the
  // key's 2.
  for (auto& row : lowQ.Value)
    for (auto& e : row) e[0].Q.Resize(1);
  for (Case& c : cases) {
    // A fresh copy per case, so each refusal is compared with the untouched base.
    EvaluationKey evk = base.CopyNew();
    Error err = evk.Expand(params, &c.buffer);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.want) << c.name;
    EXPECT_TRUE(evk.Equal(base)) << c.name;
    EXPECT_TRUE(evk.IsCompressed());
  }
  EvaluationKey evk = base.CopyNew();
  EXPECT_EQ(evk.Expand(params, &lowQ).Message(), "invalid buffer levelQ, should be 2 but is 1");
  GadgetCiphertext mixed = NewGadgetCiphertext(params, 0, 2, 0, 7);
  // Only one entry in the last row gets a second polynomial, so the degree check has to look at
  // every entry, not just the first.
  mixed.Value[2][2].push_back(mixed.Value[2][2][0]);
  EXPECT_EQ(evk.Expand(params, &mixed).Message(), "invalid buffer, degree should be 0 but is 1");
  EXPECT_TRUE(evk.IsCompressed());

  // A key of another ring degree than the parameters'.
  EvaluationKey alien = compressedKey(gateParams(), 0, -1, 7, 2);
  // Expand refuses it and leaves it compressed.
  EXPECT_TRUE(alien.Expand(params));
  EXPECT_TRUE(alien.IsCompressed());
}

TEST(Keys, KeySetLookups) {
  Parameters params = smallParams(2, 1);
  auto gk5 = std::make_shared<GaloisKey>(newGaloisKey(params, 1, 0, 0, false));
  gk5->GaloisElement = 5;
  // Same element 5 but other contents, so the two keys can be told apart.
  auto gk5b = std::make_shared<GaloisKey>(gk5->CopyNew());
  fillKey(*gk5b, 3);
  auto gk25 = std::make_shared<GaloisKey>(newGaloisKey(params, 1, 0, 0, false));
  gk25->GaloisElement = 25;

  // Keys are indexed by element; for a repeated element the later key in the list wins, and
  // lookups return the very objects passed in.
  MemEvaluationKeySet set = NewMemEvaluationKeySet(nullptr, {gk5, gk25, gk5b});
  Result<std::shared_ptr<const GaloisKey>> got = set.GetGaloisKey(5);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get(), gk5b.get());  // the later key, and the same object
  EXPECT_EQ(set.GetGaloisKey(25)->get(), gk25.get());
  Result<std::shared_ptr<const GaloisKey>> missing = set.GetGaloisKey(17);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "GaloisKey[17] is nil");
  // The largest uint64 element is printed in full as an unsigned number.
  EXPECT_EQ(MemEvaluationKeySet().GetGaloisKey(18446744073709551615ULL).error().Message(),
            "GaloisKey[18446744073709551615] is nil");
  // A set built without a relinearization key reports it as nil.
  Result<std::shared_ptr<const RelinearizationKey>> rlk = set.GetRelinearizationKey();
  ASSERT_FALSE(rlk);
  EXPECT_EQ(rlk.error().Message(), "RelinearizationKey is nil");

  // Sorted first so the comparison does not depend on the set's order.
  std::vector<uint64_t> list = set.GetGaloisKeysList();
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<uint64_t>{5, 25}));
  EXPECT_TRUE(MemEvaluationKeySet().GetGaloisKeysList().empty());

  auto relin = std::make_shared<RelinearizationKey>(newEvaluationKey(params, 1, 0, 0, false));
  MemEvaluationKeySet withRlk = NewMemEvaluationKeySet(relin);
  EXPECT_EQ(withRlk.GetRelinearizationKey()->get(), relin.get());

  // Reading keeps entries the input does not hold and replaces those it does.
  MemEvaluationKeySet target = NewMemEvaluationKeySet(nullptr, {gk25});
  target.RelinearizationKey = relin;
  MemEvaluationKeySet input = NewMemEvaluationKeySet(nullptr, {gk5b});
  // The input has no relinearization key, so the target's stays, and its map gains element 5 next
  // to the existing 25.
  ASSERT_FALSE(target.UnmarshalBinary(*input.MarshalBinary()));
  EXPECT_EQ(target.RelinearizationKey.get(), relin.get());
  EXPECT_EQ(target.GetGaloisKey(25)->get(), gk25.get());
  ASSERT_TRUE(target.GetGaloisKey(5));
  EXPECT_TRUE((*target.GetGaloisKey(5))->Equal(*gk5b));
}

TEST(Keys, MalformedBytesAreRefused) {
  Parameters params = smallParams(2, 1);
  SecretKey sk = NewSecretKey(params);
  fillPoly(sk.Value.Q, 1);
  PublicKey pk = NewPublicKey(params);
  fillPoly(pk.Value[1].Q, 2);
  EvaluationKey evk = compressedKey(params, 1, 0, 7, 4);
  GaloisKey gk = newGaloisKey(params, 1, 0, 0, true);
  gk.Seed = seedOf(8);
  gk.GaloisElement = 5;
  auto rlk = std::make_shared<RelinearizationKey>(evk.CopyNew());
  auto gkp = std::make_shared<GaloisKey>(gk.CopyNew());
  MemEvaluationKeySet set = NewMemEvaluationKeySet(rlk, {gkp});

  // Every cut-off of every form fails, leaving the receiver as it was.
  auto sweep = [](const auto& obj, auto target, size_t step, const char* name) {
    // target is taken by value, so each sweep has its own receiver, and before is its form at the
    // start.
    const std::vector<uint8_t> good = *obj.MarshalBinary();
    const std::vector<uint8_t> before = *target.MarshalBinary();
    // Prefixes from empty to one byte short, stepping by step to keep the run short; each must
    // fail and leave the receiver's bytes as they were.
    for (size_t cut = 0; cut < good.size(); cut += step) {
      Error err = target.UnmarshalBinary(std::span<const uint8_t>(good.data(), cut));
      ASSERT_TRUE(err) << name << " cut at " << cut;
      ASSERT_EQ(*target.MarshalBinary(), before) << name << " cut at " << cut;
    }
  };
  // The receivers differ from the sources where they can: a w 0 compressed key against the w 7
  // one, a default Galois key and an empty-map set.
  sweep(sk, NewSecretKey(params), 7, "secret key");
  sweep(pk, NewPublicKey(params), 11, "public key");
  sweep(evk, compressedKey(params, 1, 0, 0, 6), 5, "evaluation key");
  sweep(gk, GaloisKey(), 5, "galois key");
  sweep(set, NewMemEvaluationKeySet(nullptr), 9, "key set");

  // Counts set to what the input cannot hold, and shapes the operations cannot use.
  using Reader = std::function<Error(std::span<const uint8_t>)>;
  // Each reader decodes into a fresh receiver; a falsy result means the bytes were accepted.
  const Reader readSK = [&](std::span<const uint8_t> b) { SecretKey t = NewSecretKey(params); return t.UnmarshalBinary(b); };
  const Reader readPK = [&](std::span<const uint8_t> b) { PublicKey t = NewPublicKey(params); return t.UnmarshalBinary(b); };
  const Reader readGK = [](std::span<const uint8_t> b) { GaloisKey t; return t.UnmarshalBinary(b); };
  const Reader readSet = [](std::span<const uint8_t> b) {
    MemEvaluationKeySet t;
    Error err = t.UnmarshalBinary(b);
    // A failed set read must store neither part, not even an empty map.
    if (err && (t.RelinearizationKey || t.GaloisKeys)) ADD_FAILURE() << "a failed read stored a part";
    return err;
  };
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    const Reader* read;
    size_t at;
    uint64_t value;
    int width;
  };
  // Counts of 2^60 are far beyond what any of these inputs can hold.
  const uint64_t huge = uint64_t{1} << 60;
  const std::vector<uint8_t> skBytes = *sk.MarshalBinary();
  const std::vector<uint8_t> pkBytes = *pk.MarshalBinary();
  const std::vector<uint8_t> gkBytes = *gk.MarshalBinary();
  const std::vector<uint8_t> setBytes = *set.MarshalBinary();
  const size_t rlkSize = static_cast<size_t>(rlk->BinarySize());
  // The Q part is a row count then two rows of 8 + 8 * 16 = 136 bytes (N = 16), so the P part's
  // row count sits at 8 + 2 * 136 = 280 and its first row length 8 bytes later.
  const size_t skP = 8 + 2 * (8 + 8 * 16);  // offset of the secret key's P part
  // Galois offsets: element at 0, NthRoot at 8, w at 16, row count at 24. In the set, 1 + rlkSize
  // is the map's presence byte with the four-byte count after it, and 1 + 8 skips the first
  // presence byte and the relinearization key's w to reach its row count.
  const Case cases[] = {
      {"secret key Q rows", &skBytes, &readSK, 0, huge, 8},
      {"secret key row length", &skBytes, &readSK, 8, ~uint64_t{0}, 8},
      {"secret key P rows", &skBytes, &readSK, skP, huge, 8},
      {"secret key P of another degree", &skBytes, &readSK, skP + 8, 8, 8},
      {"public key count", &pkBytes, &readPK, 0, huge, 8},
      {"public key of one polynomial", &pkBytes, &readPK, 0, 1, 8},
      {"public key of three", &pkBytes, &readPK, 0, 3, 8},
      {"galois key w", &gkBytes, &readGK, 16, 99, 8},
      // Elements that are no automorphism: the evaluator would return a wrong ciphertext.
      {"galois element 0", &gkBytes, &readGK, 0, 0, 8},
      {"galois element 2", &gkBytes, &readGK, 0, 2, 8},
      {"galois element past the root order", &gkBytes, &readGK, 0, huge + 1, 8},
      {"galois key root order not a power of two", &gkBytes, &readGK, 8, 96, 8},
      {"galois key rows", &gkBytes, &readGK, 24, huge, 8},
      {"key set map count", &setBytes, &readSet, 1 + rlkSize + 1, 0xffffffff, 4},
      {"key set relinearization rows", &setBytes, &readSet, 1 + 8, huge, 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = *c.bytes;
    // Writes the value's low width bytes at offset at, lowest first, leaving the rest of the form
    // intact.
    for (int i = 0; i < c.width; ++i) bad[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    // The unmodified bytes must decode, so a failure on bad comes from the changed field alone.
    EXPECT_FALSE((*c.read)(*c.bytes)) << c.name << ": the unmodified form";
    EXPECT_TRUE((*c.read)(bad)) << c.name;
  }
}

}  // namespace
}  // namespace lattice::rlwe
