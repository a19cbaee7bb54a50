/*
 * Checks the bit codec end to end with the fixture's shared gate keys. Fresh bits must decrypt
 * back and sit near ±Q/8, and decryption must flip exactly at Q/2. EncryptByte must order bits
 * least significant first, and each entry point must report a failing RLWE encryption in its own
 * way. EncryptorInternals reaches the private constructor so that a keyless RLWE encryptor can be
 * injected.
 */
#include "fhe/encryptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fhe/decryptor.h"
#include "fhe/fhe_test_fixture.h"

namespace fhe {

// Builds an encryptor around an RLWE encryptor of the test's choosing.
class EncryptorInternals {
 public:
  static Encryptor around(const Parameters& params, lattice::rlwe::Encryptor enc) { return Encryptor(params, std::move(enc)); }
};

namespace {

using testing::gateKeys;

TEST(BitCodec, RoundTripOfFreshBits) {
  const testing::KeySet& keys = gateKeys();
  const Encryptor enc = NewEncryptor(keys.params, keys.sk);
  const Decryptor dec = NewDecryptor(keys.params, keys.sk);
  for (bool b : {false, true}) {
    const Ciphertext c1 = enc.Encrypt(b);
    const Ciphertext c2 = enc.Encrypt(b);
    EXPECT_EQ(c1.Degree(), 1);
    // Level 0 is MaxLevelQ of these parameters, since encrypt always builds at the top level; 1024
    // is their ring degree.
    EXPECT_EQ(c1.Level(), 0);
    EXPECT_EQ(c1.N(), 1024);
    EXPECT_TRUE(c1.MetaData->IsNTT);
    EXPECT_EQ(dec.Decrypt(c1), b);
    EXPECT_EQ(dec.Decrypt(c2), b);
    EXPECT_FALSE(c1.Equal(c2)) << "two encryptions share their randomness";
    // A fresh bit sits at ±Q/8 within the error distribution's bound.
    const int64_t q8 = static_cast<int64_t>(keys.params.QLWE() / 8);
    // False was written as q - q/8, which phase0 reads as the signed value -q8, so each bit
    // subtracts its own offset before the bound is checked.
    const int64_t noise = testing::phase0(keys.params, keys.sk, c1) - (b ? q8 : -q8);
    EXPECT_LE(std::llabs(noise), 20);

    lattice::Result<Ciphertext> safe = enc.EncryptSafe(b);
    ASSERT_TRUE(safe) << safe.error().Message();
    EXPECT_EQ(dec.Decrypt(*safe), b);
  }
}

// The decision is coefficient 0 < Q/2: the edges read with phases placed exactly.
TEST(BitCodec, DecisionEdges) {
  const testing::KeySet& keys = gateKeys();
  const Decryptor dec = NewDecryptor(keys.params, keys.sk);
  const uint64_t q = keys.params.QLWE();
  struct Case {
    uint64_t m;
    bool want;
  };
  // Through the rule: q/2 is not below q/2, so false; q/2 - 1 and 0 are below it, so true; q - 1
  // and q/2 + 1 are not. The two encodings q/8 and q - q/8 land on their own sides.
  const std::vector<Case> cases = {{q / 2, false}, {q / 2 - 1, true}, {0, true},        {q - 1, false},
                                   {q / 8, true},  {q - q / 8, false}, {q / 2 + 1, false}};
  for (const Case& c : cases) {
    const Ciphertext ct = testing::noiselessBit(keys.params, keys.sk, c.m);
    EXPECT_EQ(dec.Decrypt(ct), c.want) << "phase " << c.m;
  }
}

TEST(BitCodec, EncryptByteIsLeastSignificantBitFirst) {
  const testing::KeySet& keys = gateKeys();
  const Encryptor enc = NewEncryptor(keys.params, keys.sk);
  const Decryptor dec = NewDecryptor(keys.params, keys.sk);
  // 0x01 and 0x80 tell the two ends of the byte apart, so a reversed order fails; 0xA5 (bits 0, 2,
  // 5 and 7 set) mixes ones and zeros across the byte.
  for (int b : {0x00, 0xFF, 0x01, 0x80, 0xA5}) {
    const std::array<Ciphertext, 8> bits = enc.EncryptByte(static_cast<uint8_t>(b));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dec.Decrypt(bits[static_cast<size_t>(i)]), ((b >> i) & 1) != 0) << b << " bit " << i;
  }
}

// An RLWE encryptor without key fails every encryption: Encrypt stops with the RLWE
// text, EncryptSafe returns it wrapped, EncryptByte stops with the wrapped text.
TEST(BitCodec, EncryptionFailures) {
  const testing::KeySet& keys = gateKeys();
  const Encryptor enc = EncryptorInternals::around(keys.params, lattice::rlwe::NewEncryptor(keys.params.ParamsLWE()));
  lattice::Result<Ciphertext> safe = enc.EncryptSafe(true);
  ASSERT_FALSE(safe);
  const std::string& msg = safe.error().Message();
  const std::string prefix = "fhe encrypt: ";
  ASSERT_EQ(msg.rfind(prefix, 0), 0u) << msg;
  // The cause is whatever follows the prefix, so the two Panics below can be matched exactly
  // against the unwrapped and wrapped texts.
  const std::string cause = msg.substr(prefix.size());
  EXPECT_NE(cause.find("no encryption key"), std::string::npos) << cause;
  try {
    (void)enc.Encrypt(false);
    ADD_FAILURE() << "Encrypt returned";
  } catch (const lattice::Panic& p) {
    EXPECT_EQ(std::string(p.what()), cause);
  }
  try {
    (void)enc.EncryptByte(7);
    ADD_FAILURE() << "EncryptByte returned";
  } catch (const lattice::Panic& p) {
    EXPECT_EQ(std::string(p.what()), msg);
  }
}

}  // namespace
}  // namespace fhe
