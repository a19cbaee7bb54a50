// The public key's object stream from untrusted bytes; what reads is written and read
// again to an equal key.
#include "fhe/fuzz/fuzz_common.h"
#include "fhe/public_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fhe;
  PublicKey pk;
  if (pk.UnmarshalBinary(fuzz::Input(data, size))) return 0;
  auto bytes = pk.MarshalBinary();
  fuzz::Require(bytes.has_value(), "write");
  PublicKey back;
  fuzz::Require(!back.UnmarshalBinary(*bytes) && back.PKLWE->Equal(*pk.PKLWE), "read back");
  return 0;
}
