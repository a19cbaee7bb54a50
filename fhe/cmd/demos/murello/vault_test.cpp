// The store route in this process, over an encryptor that fails every encryption.
#include "fhe/cmd/demos/murello/vault.h"

#include <set>

#include <gtest/gtest.h>

namespace fhe {

// The gate library lets its tests build an encryptor around any RLWE encryptor.
class EncryptorInternals {
 public:
  static Encryptor around(const Parameters& params, lattice::rlwe::Encryptor enc) { return Encryptor(params, std::move(enc)); }
};

}  // namespace fhe

namespace murello {
namespace {

TEST(VaultStoreTest, FailingEncryptionLeavesNoRecord) {
  auto params = fhe::NewParametersFromLiteral(fhe::PN10QP27);
  ASSERT_TRUE(params);
  state s;
  s.params = *params;
  // An RLWE encryptor without a key fails every encryption.
  s.enc = fhe::EncryptorInternals::around(*params, lattice::rlwe::NewEncryptor(params->ParamsLWE()));
  s.bitFormSize = 16 << 10;
  auto app = webapp::NewApp();
  webapp::Router router;
  webapp::ServeEvent ev(*app, router);
  registerRoutes(ev, s);
  EXPECT_EQ(router.Size(), 8u);

  webapp::RequestEvent e("POST", "/v1/vault/store", {}, R"({"owner":"o","label":"l","plaintext":"abc"})");
  router.Dispatch(e);
  EXPECT_EQ(e.Status(), 500);
  EXPECT_EQ(e.AnswerBody(), "{\"error\":\"encryption failed\"}\n");
  EXPECT_TRUE(s.records.empty());
  EXPECT_EQ(s.storedBytes, 0);
  // The write side was given back.
  ASSERT_TRUE(s.mu.try_lock());
  s.mu.unlock();

  webapp::RequestEvent list("GET", "/v1/vault/list", {}, "");
  router.Dispatch(list);
  EXPECT_EQ(list.Status(), 200);
  EXPECT_EQ(webapp::Value::parse(list.AnswerBody())["items"].size(), 0u);
}

TEST(VaultIDTest, SixteenLowercaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = generateID();
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace murello
