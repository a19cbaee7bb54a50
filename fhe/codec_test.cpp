// Byte forms of bit ciphertexts, BitCiphertext, the public key and the bootstrap key:
// round trips, streams from other processes, validation against the parameters, and
// malformed input (truncated, bit-flipped, oversized counts) refused without a crash.
#include <gtest/gtest.h>

#include <random>

#include "fhe/bitwise_encryptor.h"
#include "fhe/fhe.h"
#include "fhe/objstream/objstream.h"
#include "fhe/poly_form.h"
#include "fhe/uint_test_keys.h"

namespace fhe {
namespace {

using Bytes = std::vector<uint8_t>;

class CodecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto& k = testing::SharedKeys();
    enc_ = new BitwisePublicEncryptor(NewBitwisePublicEncryptor(k.params, k.pk));
    dec_ = new Decryptor(NewDecryptor(k.params, k.sk));
  }
  // Every suite over this fixture makes its own encryptor and decryptor.
  static void TearDownTestSuite() {
    delete enc_;
    delete dec_;
    enc_ = nullptr;
    dec_ = nullptr;
  }
  static const Parameters& params() { return testing::SharedKeys().params; }
  static Ciphertext bit(bool b) { return enc_->Encrypt(b).value(); }
  static const lattice::rlwe::Ciphertext& rlwe(const Ciphertext& c) { return c; }

  static BitwisePublicEncryptor* enc_;
  static Decryptor* dec_;
};

BitwisePublicEncryptor* CodecTest::enc_ = nullptr;
Decryptor* CodecTest::dec_ = nullptr;

Bytes message(const Bytes& content) {
  Bytes out;
  objstream::PutUint(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

TEST_F(CodecTest, BitStreamRoundTripAndConcatenation) {
  Ciphertext t = bit(true), f = bit(false);
  Bytes bt = t.MarshalBinary().value(), bf = f.MarshalBinary().value();
  Ciphertext back;
  ASSERT_FALSE(back.UnmarshalBinary(bt));
  EXPECT_TRUE(back.Equal(t));
  EXPECT_TRUE(dec_->Decrypt(back));
  // The RLWE byte form stays the ciphertext's BinarySize / WriteTo form.
  EXPECT_EQ(static_cast<size_t>(t.BinarySize()), rlwe(t).MarshalBinary().value().size());
  EXPECT_GT(bt.size(), static_cast<size_t>(t.BinarySize()));

  // Concatenated streams (as the vault stores them) each stand alone.
  Bytes both = bt;
  both.insert(both.end(), bf.begin(), bf.end());
  size_t used = 0;
  auto first = objstream::ReadExternal(both, &used);
  ASSERT_TRUE(first);
  EXPECT_EQ(used, bt.size());
  Ciphertext second;
  ASSERT_FALSE(second.UnmarshalBinary(std::span<const uint8_t>(both).subspan(used)));
  EXPECT_FALSE(dec_->Decrypt(second));
}

TEST_F(CodecTest, ReaderTakesAnotherProcessNumbers) {
  // One definition numbered 1000 with a named common part, as another writer may send.
  Ciphertext t = bit(true);
  objstream::Definition def{objstream::DefKind::Binary, {"elsewhere", 1001}, 0, 0, 0, {}};
  Bytes stream = message(objstream::EncodeDefinition(1000, def));
  Bytes value;
  objstream::PutInt(value, 1000);
  value.push_back(0);
  objstream::PutBytes(value, rlwe(t).MarshalBinary().value());
  Bytes v = message(value);
  stream.insert(stream.end(), v.begin(), v.end());
  Ciphertext back;
  ASSERT_FALSE(back.UnmarshalBinary(stream));
  EXPECT_TRUE(dec_->Decrypt(back));
}

TEST_F(CodecTest, BitCiphertextRoundTrip) {
  BitCiphertext c = enc_->EncryptUint64(0xB7, FheUint8).value();
  Bytes b = c.MarshalBinary().value();
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 5), Bytes({8, 0, 0, 0, 2}));
  auto back = ReadBitCiphertext(params(), b);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->NumBits(), 8);
  EXPECT_EQ(back->Type(), FheUint8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(back->At(i).Equal(c.At(i))) << i;
    EXPECT_EQ(dec_->Decrypt(back->At(i)), dec_->Decrypt(c.At(i))) << i;
  }
  // Bytes after the last bit are ignored.
  b.push_back(0xAA);
  EXPECT_TRUE(ReadBitCiphertext(params(), b));

  // No bits: exactly the width and the type byte; any type byte is taken.
  BitCiphertext none = enc_->EncryptUint64(1, FheUintType{200}).value();
  Bytes nb = none.MarshalBinary().value();
  EXPECT_EQ(nb, Bytes({0, 0, 0, 0, 200}));
  BitCiphertext nback;
  ASSERT_FALSE(nback.UnmarshalBinary(nb));
  EXPECT_EQ(nback.NumBits(), 0);
  EXPECT_EQ(nback.Type(), FheUintType{200});
}

TEST_F(CodecTest, ValidationAgainstTheParameters) {
  const Ciphertext good = bit(true);
  using Mutate = std::function<void(lattice::rlwe::Ciphertext&)>;
  struct Case {
    const char* what;
    Mutate mutate;
    const char* want;
  };
  const uint64_t q = params().QLWE();
  const Case cases[] = {
      {"no metadata", [](auto& c) { c.MetaData = nullptr; }, "invalid bit ciphertext: no metadata"},
      {"degree 2", [](auto& c) { c.Value.push_back(c.Value[0]); }, "invalid bit ciphertext: degree 2, not 1"},
      {"degree 0", [](auto& c) { c.Value.pop_back(); }, "invalid bit ciphertext: degree 0, not 1"},
      {"not NTT", [](auto& c) { c.MetaData->IsNTT = false; }, "invalid bit ciphertext: not in NTT form"},
      {"two rows", [](auto& c) { c.Value[1].Coeffs.push_back(c.Value[1].Coeffs[0]); }, "invalid bit ciphertext: level 1, not 0"},
      {"no rows", [](auto& c) { c.Value[0].Coeffs.clear(); }, "invalid bit ciphertext: level -1, not 0"},
      {"short row", [](auto& c) { c.Value[1].Coeffs[0].resize(512); }, "invalid bit ciphertext: ring degree 512, not 1024"},
      {"word q", [q](auto& c) { c.Value[1].Coeffs[0][77] = q; }, "invalid bit ciphertext: coefficient 134215681 not below the modulus 134215681"},
  };
  EXPECT_FALSE(ValidateCiphertext(params(), good));
  for (const Case& c : cases) {
    lattice::rlwe::Ciphertext ct = rlwe(good);
    c.mutate(ct);
    EXPECT_EQ(ValidateCiphertext(params(), ct).Message(), c.want) << c.what;
    // Through bytes: refused by the lattice reader or by the validation, never taken.
    auto bytes = WrapBoolCiphertext(Ciphertext(ct)).MarshalBinary();
    if (bytes) {
      EXPECT_FALSE(ReadBitCiphertext(params(), *bytes)) << c.what;
    }
  }
}

TEST_F(CodecTest, PublicKeyRoundTrip) {
  const PublicKey& pk = testing::SharedKeys().pk;
  PublicKey back;
  ASSERT_FALSE(back.UnmarshalBinary(pk.MarshalBinary().value()));
  ASSERT_TRUE(back.PKLWE);
  EXPECT_TRUE(back.PKLWE->Equal(*pk.PKLWE));
  auto enc = NewBitwisePublicEncryptor(params(), back);
  EXPECT_EQ(dec_->Decrypt(enc.Encrypt(true).value()), true);
  EXPECT_EQ(PublicKey{}.MarshalBinary().error().Message(), "serialize PKLWE: no key");
}

TEST_F(CodecTest, PolynomialForm) {
  lattice::ring::Poly p;
  p.Coeffs = {{1, 2, 3}, {}, {~uint64_t{0}}};
  Bytes b;
  ASSERT_FALSE(detail::serializePoly(b, p));
  EXPECT_EQ(b.size(), 4 + 4 + 24 + 4 + 4 + 8u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), Bytes({3, 0, 0, 0, 3, 0, 0, 0}));
  size_t pos = 0;
  auto back = detail::deserializePoly(b, pos);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Coeffs, p.Coeffs);
  EXPECT_EQ(pos, b.size());
  for (size_t n = 0; n < b.size(); ++n) {
    size_t at = 0;
    EXPECT_FALSE(detail::deserializePoly(std::span<const uint8_t>(b).first(n), at)) << n;
  }
  const Bytes huge[] = {{0xFF, 0xFF, 0xFF, 0xFF}, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0}};
  for (const Bytes& h : huge) {
    size_t at = 0;
    EXPECT_FALSE(detail::deserializePoly(h, at));
  }
}

class BootstrapKeyBytes : public CodecTest {
 protected:
  static void SetUpTestSuite() {
    CodecTest::SetUpTestSuite();
    bytes_ = new Bytes(testing::SharedKeys().bsk->MarshalBinary().value());
  }
  static void TearDownTestSuite() {
    delete bytes_;
    bytes_ = nullptr;
    CodecTest::TearDownTestSuite();
  }
  static Bytes* bytes_;
};
Bytes* BootstrapKeyBytes::bytes_ = nullptr;

TEST_F(BootstrapKeyBytes, RoundTripRunsItsGates) {
  const BootstrapKey& bsk = *testing::SharedKeys().bsk;
  auto back = std::make_shared<BootstrapKey>();
  ASSERT_FALSE(back->UnmarshalBinary(*bytes_));
  auto want = std::dynamic_pointer_cast<const lattice::blindrot::MemBlindRotationEvaluationKeySet>(bsk.BRK);
  auto got = std::dynamic_pointer_cast<const lattice::blindrot::MemBlindRotationEvaluationKeySet>(back->BRK);
  ASSERT_TRUE(want && got);
  ASSERT_EQ(got->BlindRotationKeys.size(), want->BlindRotationKeys.size());
  for (size_t i = 0; i < want->BlindRotationKeys.size(); ++i) {
    ASSERT_TRUE(got->BlindRotationKeys[i]->Equal(*want->BlindRotationKeys[i])) << i;
  }
  ASSERT_EQ(got->AutomorphismKeys.size(), want->AutomorphismKeys.size());
  for (size_t i = 0; i < want->AutomorphismKeys.size(); ++i) {
    EXPECT_EQ(got->AutomorphismKeys[i]->MarshalBinary().value(), want->AutomorphismKeys[i]->MarshalBinary().value()) << i;
  }
  EXPECT_TRUE(back->TestPolyAND.Equal(bsk.TestPolyAND));
  EXPECT_TRUE(back->TestPolyOR.Equal(bsk.TestPolyOR));
  EXPECT_TRUE(back->TestPolyNAND.Equal(bsk.TestPolyNAND));
  EXPECT_TRUE(back->TestPolyNOR.Equal(bsk.TestPolyNOR));
  EXPECT_TRUE(back->TestPolyXOR.Coeffs.empty());

  Evaluator ev = NewEvaluator(params(), back);
  Ciphertext t = bit(true), f = bit(false);
  EXPECT_FALSE(dec_->Decrypt(ev.AND(t, f).value()));
  EXPECT_TRUE(dec_->Decrypt(ev.OR(t, f).value()));
  EXPECT_TRUE(dec_->Decrypt(ev.NAND(t, f).value()));
  EXPECT_FALSE(dec_->Decrypt(ev.NOR(t, f).value()));
}

TEST_F(BootstrapKeyBytes, CutKeysNameWhatFailed) {
  const Bytes& b = *bytes_;
  // The four polynomials close the bytes: 4 + 4 + 8N each.
  const size_t polyBytes = 8 + 8 * static_cast<size_t>(params().NBR());
  struct Case {
    size_t keep;
    const char* prefix;
  };
  const Case cases[] = {
      {0, "deserialize BRK: EOF"},
      {100, "deserialize BRK: objstream: message length"},
      {b.size() - 4 * polyBytes, "deserialize TestPolyAND: EOF"},
      {b.size() - 2 * polyBytes + 3, "deserialize TestPolyNAND: EOF"},
      {b.size() - 1, "deserialize TestPolyNOR: EOF"},
  };
  for (const Case& c : cases) {
    BootstrapKey k;
    lattice::Error e = k.UnmarshalBinary(std::span<const uint8_t>(b).first(c.keep));
    EXPECT_EQ(e.Message().rfind(c.prefix, 0), 0u) << c.keep << ": " << e.Message();
  }
  BootstrapKey k;
  EXPECT_FALSE(k.UnmarshalBinary(b));
}

// Counts and lengths inside the key set's value, and a polynomial's row count, that the
// bytes after them cannot hold: refused before anything is allocated for them.
TEST(BootstrapKeyReader, RefusesCountsItsBytesCannotHold) {
  BootstrapKey empty;
  empty.BRK = std::make_shared<lattice::blindrot::MemBlindRotationEvaluationKeySet>();
  const Bytes all = empty.MarshalBinary().value();
  // The definitions, the value message (the type number and a 0: no members), four
  // empty polynomials. The number is this process's, whatever it wrote before.
  objstream::Decoder d(all);
  Bytes defs, number;
  for (;;) {
    const size_t start = d.Offset();
    auto content = d.LengthPrefixed().value();
    objstream::Decoder c(content);
    if (c.Int().value() > 0) {
      defs.assign(all.begin(), all.begin() + static_cast<long>(start));
      number.assign(content.begin(), content.begin() + static_cast<long>(c.Offset()));
      break;
    }
  }
  ASSERT_EQ(all.size(), defs.size() + 1 + number.size() + 1 + 16);
  const Bytes huge = {0xF8, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  auto keyWith = [&](Bytes body, Bytes polys) {
    Bytes content = number;
    content.insert(content.end(), body.begin(), body.end());
    Bytes out = defs;
    Bytes m = message(content);
    out.insert(out.end(), m.begin(), m.end());
    out.insert(out.end(), polys.begin(), polys.end());
    return out;
  };
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Bytes noPolys(16, 0);
  struct Case {
    const char* what;
    Bytes in;
    const char* want;
  };
  const Case cases[] = {
      {"key count", keyWith(cat({1}, huge), noPolys),
       "deserialize BRK: BlindRotationKeys: count 9223372036854775807 exceeds the 0 bytes left"},
      {"key length", keyWith(cat({1, 1}, huge), noPolys),
       "deserialize BRK: BlindRotationKeys: length 9223372036854775807 exceeds the 0 bytes left"},
      {"member past the record", keyWith({3}, noPolys), "deserialize BRK: member delta 3 past the record's 2 members"},
      {"bytes after the set", keyWith({0, 7}, noPolys), "deserialize BRK: objstream: bytes after the key set"},
      {"row count", keyWith({0}, cat({0xFF, 0xFF, 0xFF, 0xFF}, Bytes(12, 0))),
       "deserialize TestPolyAND: row count 4294967295 exceeds the 12 bytes left"},
  };
  BootstrapKey ok;
  EXPECT_FALSE(ok.UnmarshalBinary(keyWith({0}, noPolys)));
  for (const Case& c : cases) {
    BootstrapKey k;
    EXPECT_EQ(k.UnmarshalBinary(c.in).Message(), c.want) << c.what;
  }
}

// Inputs a fuzzer would try first, replayed under the normal test run: every reader
// returns an error or a value for each, and never crashes or allocates for a count.
TEST_F(CodecTest, MalformedInputsAreRefused) {
  BitCiphertext c = enc_->EncryptUint64(5, FheUint4).value();
  const Bytes good = c.MarshalBinary().value();
  const Bytes bitStream = c.At(0).MarshalBinary().value();
  std::vector<Bytes> inputs;
  for (size_t n = 0; n < good.size(); n += (n < 1200 ? 1 : 997)) inputs.emplace_back(good.begin(), good.begin() + n);
  std::mt19937_64 rng(5);
  for (int i = 0; i < 300; ++i) {
    Bytes f = good;
    // Flips concentrated on the framing and definitions, where counts live.
    size_t at = i < 200 ? rng() % 1200 : rng() % f.size();
    f[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    inputs.push_back(std::move(f));
  }
  // Oversized counts: bit count, a bit's length, a message length, a definition's
  // member count, a polynomial count in the RLWE bytes.
  auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes f = good;
    std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<long>(at));
    return f;
  };
  inputs.push_back(patched(0, {0xFF, 0xFF, 0xFF, 0x7F}));
  inputs.push_back(patched(5, {0xFF, 0xFF, 0xFF, 0xFF}));
  inputs.push_back(patched(9, {0xF8, 0x7F}));

  for (const Bytes& in : inputs) {
    BitCiphertext out;
    // Read or not, the value holds only bits that read, and its width counts them.
    (void)out.UnmarshalBinary(in);
    EXPECT_EQ(static_cast<size_t>(out.NumBits()), out.Bits().size());
    (void)out.Validate(params());
    Ciphertext one;
    (void)one.UnmarshalBinary(in);
    PublicKey pk;
    (void)pk.UnmarshalBinary(in);
    BootstrapKey bk;
    (void)bk.UnmarshalBinary(in);
  }
  // Every cut of one bit's stream is refused.
  for (size_t n = 0; n < bitStream.size(); n += (n < 600 ? 1 : 499)) {
    Ciphertext one;
    EXPECT_TRUE(one.UnmarshalBinary(std::span<const uint8_t>(bitStream).first(n))) << n;
  }
  EXPECT_EQ(BitCiphertext().UnmarshalBinary(patched(0, {0xFF, 0xFF, 0xFF, 0x7F})).Message().rfind("bit count 2147483647 exceeds", 0), 0u);
}

}  // namespace
}  // namespace fhe
