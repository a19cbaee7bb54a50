// Keys for the integer and byte-form tests, made once per test program: key generation
// and the bootstrap key take seconds.
#pragma once

#include <memory>

#include "fhe/fhe.h"

namespace fhe::testing {

struct Keys {
  Parameters params;
  SecretKey sk;
  PublicKey pk;
  std::shared_ptr<BootstrapKey> bsk;
};

inline const Keys& SharedKeys() {
  static const Keys* keys = [] {
    auto* k = new Keys();
    k->params = NewParametersFromLiteral(PN10QP27).value();
    KeyGenerator kgen = NewKeyGenerator(k->params);
    auto [sk, pk] = kgen.GenKeyPair();
    k->sk = sk;
    k->pk = pk;
    k->bsk = kgen.GenBootstrapKey(k->sk);
    return k;
  }();
  return *keys;
}

}  // namespace fhe::testing
