// Bootstrap-key bytes: the key set's object stream and the four test polynomials after
// it. What reads is written again, and the bytes of that read back write the same.
#include "fhe/bootstrap_key.h"
#include "fhe/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fhe;
  BootstrapKey key;
  if (key.UnmarshalBinary(fuzz::Input(data, size))) return 0;
  auto bytes = key.MarshalBinary();
  fuzz::Require(bytes.has_value(), "write");
  BootstrapKey back;
  fuzz::Require(!back.UnmarshalBinary(*bytes), "read back");
  auto again = back.MarshalBinary();
  fuzz::Require(again.has_value() && *again == *bytes, "written alike");
  return 0;
}
