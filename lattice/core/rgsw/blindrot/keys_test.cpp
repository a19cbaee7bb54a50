/*
 * Checks the keys GenEvaluationKeyNew makes and the lookups of MemBlindRotationEvaluationKeySet.
 * One key set is generated per suite from two rings and two fresh secrets, and every test shares
 * it. Tests only read it or build their own sets from copies of its key references. They decrypt
 * the first entry of each RGSW key and compare it with X^(s_i). They also check the eleven Galois
 * elements and how the evaluation key set files them. The rest compares the reference accessors
 * with the shared ones and checks the messages with which generation stops.
 */
#include "lattice/core/rgsw/blindrot/keys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lattice/core/rgsw/blindrot/blindrot_test.h"
#include "lattice/core/rlwe/decryptor.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::blindrot {
namespace {

using namespace testing;

// A blind-rotation ring of degree 32 (5 has order 16 modulo 64, so the eleven Galois
// elements are distinct) and an LWE ring of degree 16 with its own ternary secret.
class BlindRotationKeys : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the thousand-odd keys are made a single time. The statics
  // are raw pointers so that TearDownTestSuite can free them in reverse order of creation.
  static void SetUpTestSuite() {
    pBR_ = new rlwe::Parameters(mustParams(5, {GateQ}, true));
    pLWE_ = new rlwe::Parameters(mustParams(4, {GateQ}, true));
    skBR_ = new std::shared_ptr<rlwe::SecretKey>(rlwe::NewKeyGenerator(*pBR_).GenSecretKeyNew());
    skLWE_ = new std::shared_ptr<rlwe::SecretKey>(rlwe::NewKeyGenerator(*pLWE_).GenSecretKeyNew());
    rlwe::EvaluationKeyParameters evk;
    evk.BaseTwoDecomposition = 7;
    // Only the width is set; the header states that the first entry of evkParams is the one that
    // counts, so the keys come out at base-two width 7.
    keys_ = new MemBlindRotationEvaluationKeySet(GenEvaluationKeyNew(
        *pBR_, **skBR_, *pLWE_, **skLWE_, std::span<const rlwe::EvaluationKeyParameters>(&evk, 1)));
  }
  // Deleted in reverse order of creation, so the key set goes before the secrets and parameters it
  // was made from.
  static void TearDownTestSuite() {
    delete keys_;
    delete skLWE_;
    delete skBR_;
    delete pLWE_;
    delete pBR_;
  }

  static rlwe::Parameters* pBR_;
  static rlwe::Parameters* pLWE_;
  static std::shared_ptr<rlwe::SecretKey>* skBR_;
  static std::shared_ptr<rlwe::SecretKey>* skLWE_;
  static MemBlindRotationEvaluationKeySet* keys_;
};

rlwe::Parameters* BlindRotationKeys::pBR_ = nullptr;
rlwe::Parameters* BlindRotationKeys::pLWE_ = nullptr;
std::shared_ptr<rlwe::SecretKey>* BlindRotationKeys::skBR_ = nullptr;
std::shared_ptr<rlwe::SecretKey>* BlindRotationKeys::skLWE_ = nullptr;
MemBlindRotationEvaluationKeySet* BlindRotationKeys::keys_ = nullptr;

// For each LWE coefficient, decrypts one entry of the RGSW key under the blind-rotation secret and
// expects the monomial X^(s_i) up to noise.
TEST_F(BlindRotationKeys, EachKeyEncryptsXToTheSecretCoefficient) {
  const std::vector<int64_t> s = secretCoeffs(*pLWE_, **skLWE_);
  ASSERT_EQ(keys_->BlindRotationKeys.size(), s.size());
  const rlwe::Decryptor dec = rlwe::NewDecryptor(*pBR_, *skBR_);
  const int N = pBR_->N();
  for (size_t i = 0; i < s.size(); ++i) {
    Result<std::shared_ptr<const rgsw::Ciphertext>> key = keys_->GetBlindRotationKey(static_cast<int>(i));
    ASSERT_TRUE(key.has_value());
    const rgsw::Ciphertext& ct = **key;
    EXPECT_EQ(ct.LevelQ(), 0);
    EXPECT_EQ(ct.LevelP(), -1);
    EXPECT_EQ(ct.Value[0].BaseTwoDecomposition, 7);
    ASSERT_EQ(ct.Value[0].Value[0].size(), 4u);  // 27 bits in digits of 7
    const std::shared_ptr<const rgsw::PreparedCiphertext> prepared = keys_->GetPreparedBlindRotationKey(static_cast<int>(i));
    ASSERT_NE(prepared, nullptr);
    EXPECT_TRUE(prepared->Packed()) << "the 32-bit external product streams the packed form";
    // Entry [0][0] of Value[0] is an encryption of m·2^0 on its first polynomial.
    rlwe::Ciphertext e = rlwe::NewCiphertext(*pBR_, 1);
    // Only the Q parts are taken: LevelP() is -1, so the keys have no P modulus.
    e.Value[0] = ct.Value[0].Value[0][0][0].Q.CopyNew();
    e.Value[1] = ct.Value[0].Value[0][0][1].Q.CopyNew();
    // Marked NTT because the key entries are taken as they are stored, and the decryption has to
    // know their form.
    e.MetaData->IsNTT = true;
    const std::vector<uint64_t> m = decryptRow0(*pBR_, dec, e);
    // X^(s_i) in Montgomery form; X^-1 = -X^(N-1).
    std::vector<uint64_t> want(static_cast<size_t>(N), 0);
    // 2^64 mod GateQ is the Montgomery form of 1, the factor the stored message carries.
    const uint64_t one = static_cast<uint64_t>((static_cast<unsigned __int128>(1) << 64) % GateQ);
    if (s[i] >= 0) {
      want[static_cast<size_t>(s[i])] = one;
    } else {
      // For a negative coefficient, X^s = -X^(N+s) in the negacyclic ring. With N = 32 and s = -1,
      // index 31 gets GateQ - one.
      want[static_cast<size_t>(N + s[i])] = GateQ - one;
    }
    ring::Poly w = pBR_->RingQ().NewPoly();
    w.Coeffs[0].assign(want.begin(), want.end());
    // Montgomery factor out, then compare up to the encryption noise.
    ring::Poly got = pBR_->RingQ().NewPoly();
    got.Coeffs[0].assign(m.begin(), m.end());
    // Both sides leave Montgomery form before comparing, so the noise bound of 64 applies to plain
    // residues.
    pBR_->RingQ().IMForm(got, got);
    pBR_->RingQ().IMForm(w, w);
    EXPECT_LT(maxDistance(got.Coeffs[0], w.Coeffs[0], GateQ), 64) << "coefficient " << i << " s=" << s[i];
  }
}

// With 2N = 64, the powers 5^1..5^10 are 5, 25, 61, 49, 53, 9, 45, 33, 37, 57, followed by 2N - 5
// = 59. All eleven are distinct and none is 3.
TEST_F(BlindRotationKeys, ElevenGaloisKeysFiledByElement) {
  const uint64_t twoN = 2 * static_cast<uint64_t>(pBR_->N());
  ASSERT_EQ(keys_->AutomorphismKeys.size(), 11u);
  std::vector<uint64_t> want;
  uint64_t p = 1;
  for (int k = 1; k <= 10; ++k) want.push_back(p = p * 5 % twoN);
  want.push_back(twoN - 5);
  Result<std::shared_ptr<const rlwe::EvaluationKeySet>> set = keys_->GetEvaluationKeySet();
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ((*set)->GetGaloisKeysList().size(), 11u);
  for (size_t i = 0; i < want.size(); ++i) {
    const rlwe::GaloisKey& gk = *keys_->AutomorphismKeys[i];
    EXPECT_EQ(gk.GaloisElement, want[i]) << i;
    EXPECT_EQ(gk.BaseTwoDecomposition, 7);
    EXPECT_EQ(gk.LevelQ(), 0);
    EXPECT_FALSE(gk.IsCompressed());
    Result<std::shared_ptr<const rlwe::GaloisKey>> got = (*set)->GetGaloisKey(want[i]);
    ASSERT_TRUE(got.has_value()) << want[i];
    EXPECT_EQ(got->get(), keys_->AutomorphismKeys[i].get()) << "the set refers to the same key";
  }
  // Element 3 is not in the list, so the lookup fails with this text.
  Result<std::shared_ptr<const rlwe::GaloisKey>> missing = (*set)->GetGaloisKey(3);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "GaloisKey[3] is nil");
  // The set is built without a relinearization key, so asking for one fails.
  Result<std::shared_ptr<const rlwe::RelinearizationKey>> rlk = (*set)->GetRelinearizationKey();
  EXPECT_FALSE(rlk.has_value());
}

// Elements 5, 25 and 5 again. The set keeps two entries, and element 5 resolves to the copy at
// index 2, the later one.
TEST_F(BlindRotationKeys, LaterKeyWithTheSameElementReplacesTheEarlier) {
  MemBlindRotationEvaluationKeySet twice;
  twice.AutomorphismKeys = {keys_->AutomorphismKeys[0], keys_->AutomorphismKeys[1],
                            std::make_shared<rlwe::GaloisKey>(keys_->AutomorphismKeys[0]->CopyNew())};
  Result<std::shared_ptr<const rlwe::EvaluationKeySet>> set = twice.GetEvaluationKeySet();
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ((*set)->GetGaloisKeysList().size(), 2u);
  EXPECT_EQ((*set)->GetGaloisKey(5).value().get(), twice.AutomorphismKeys[2].get());
}

TEST_F(BlindRotationKeys, ReferencesAreThoseOfTheSharedAccessors) {
  // The rotation resolves its keys by reference once: the same objects, or null where the
  // shared accessors give null (outside the list, a list not full, an element without key).
  MemBlindRotationEvaluationKeySet stale = *keys_;
  stale.PreparedBlindRotationKeys.pop_back();
  stale.PreparedAutomorphismKeys.clear();
  MemBlindRotationEvaluationKeySet twice;
  twice.AutomorphismKeys = {keys_->AutomorphismKeys[0], keys_->AutomorphismKeys[0]};
  // Prepare with q = 0 gives one prepared key per automorphism key. Both have element 5, so
  // lookups of 5 resolve to index 1, the last.
  twice.Prepare();
  const int n = static_cast<int>(keys_->BlindRotationKeys.size());
  for (const MemBlindRotationEvaluationKeySet* set : {keys_, &stale, &twice}) {
    // -1 and n lie outside the list. Here the prepared accessors must give null, where
    // GetBlindRotationKey stops the program.
    for (const int i : {-1, 0, n / 2, n - 1, n}) {
      EXPECT_EQ(set->PreparedBlindRotationKeyRef(i), set->GetPreparedBlindRotationKey(i).get()) << i;
    }
    // 3 has no key, 5 is the first element and the last element is 2N - 5.
    for (const uint64_t galEl : {uint64_t{3}, uint64_t{5}, keys_->AutomorphismKeys.back()->GaloisElement}) {
      EXPECT_EQ(set->PreparedAutomorphismKeyRef(galEl), set->GetPreparedAutomorphismKey(galEl).get()) << galEl;
    }
  }
  EXPECT_NE(keys_->PreparedBlindRotationKeyRef(n - 1), nullptr);
  EXPECT_EQ(stale.PreparedBlindRotationKeyRef(0), nullptr);
  EXPECT_EQ(twice.PreparedAutomorphismKeyRef(5), twice.PreparedAutomorphismKeys[1].get());
  // A set that lends no references.
  struct Plain final : BlindRotationEvaluationKeySet {
    Result<std::shared_ptr<const rgsw::Ciphertext>> GetBlindRotationKey(int) const override { return nullptr; }
    Result<std::shared_ptr<const rlwe::EvaluationKeySet>> GetEvaluationKeySet() const override { return nullptr; }
  } plain;
  EXPECT_EQ(plain.PreparedBlindRotationKeyRef(0), nullptr);
  EXPECT_EQ(plain.PreparedAutomorphismKeyRef(5), nullptr);
}

TEST_F(BlindRotationKeys, IndexOutsideTheKeysStopsTheProgram) {
  // Both ends just outside [0, N_LWE) stop the program, which here throws Panic.
  EXPECT_THROW((void)keys_->GetBlindRotationKey(-1), Panic);
  EXPECT_THROW((void)keys_->GetBlindRotationKey(static_cast<int>(keys_->BlindRotationKeys.size())), Panic);
}

// A secret without rows, default or moved from, is refused by name before any key is made.
TEST_F(BlindRotationKeys, KeysWithoutRowsAreRefused) {
  const rlwe::SecretKey defaultKey;
  rlwe::SecretKey movedFrom = (*skLWE_)->CopyNew();
  { const rlwe::SecretKey taker(std::move(movedFrom)); }
  const std::pair<const char*, const rlwe::SecretKey*> rowless[] = {{"default", &defaultKey}, {"moved-from", &movedFrom}};
  const std::string noRows = " has no rows (a default or moved-from SecretKey)";
  for (const auto& [kind, e] : rowless) {
    // The rowless key goes in as the blind-rotation key first, then as the LWE key. Each message
    // names which one was refused.
    EXPECT_EQ(PanicText([&] { (void)GenEvaluationKeyNew(*pBR_, *e, *pLWE_, **skLWE_); }),
              "cannot GenEvaluationKeyNew: the blind-rotation key" + noRows)
        << kind;
    EXPECT_EQ(PanicText([&] { (void)GenEvaluationKeyNew(*pBR_, **skBR_, *pLWE_, *e); }),
              "cannot GenEvaluationKeyNew: the LWE key" + noRows)
        << kind;
  }
}

// A width no 64-bit digit base has stops the generation at its entry, before any RGSW key
// of the thousand is made.
TEST_F(BlindRotationKeys, BaseTwoWidthOutsideZeroTo63IsRefused) {
  // The values on each side just beyond [0, 63], plus one more on each side.
  for (const int w : {-3, -1, 64, 65}) {
    rlwe::EvaluationKeyParameters ep;
    ep.BaseTwoDecomposition = w;
    EXPECT_EQ(PanicText([&] {
                (void)GenEvaluationKeyNew(*pBR_, **skBR_, *pLWE_, **skLWE_, std::span<const rlwe::EvaluationKeyParameters>(&ep, 1));
              }),
              "cannot GenEvaluationKeyNew: BaseTwoDecomposition " + std::to_string(w) + " is outside [0, 63]");
  }
}

}  // namespace
}  // namespace lattice::blindrot
