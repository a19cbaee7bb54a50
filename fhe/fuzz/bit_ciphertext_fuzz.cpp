// The bit ciphertext's object stream from untrusted bytes. What reads is written and read
// again to an equal ciphertext, then checked against the gate parameters.
#include "fhe/bit_ciphertext.h"
#include "fhe/ciphertext.h"
#include "fhe/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fhe;
  Ciphertext ct;
  if (ct.UnmarshalBinary(fuzz::Input(data, size))) return 0;
  auto bytes = ct.MarshalBinary();
  fuzz::Require(bytes.has_value(), "write");
  Ciphertext back;
  fuzz::Require(!back.UnmarshalBinary(*bytes) && back.Equal(ct), "read back");
  (void)ValidateCiphertext(fuzz::Params(), ct);
  return 0;
}
