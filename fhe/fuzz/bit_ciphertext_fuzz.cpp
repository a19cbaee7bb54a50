// The bit ciphertext's object stream from untrusted bytes. What reads is written and read
// again to an equal ciphertext, then checked against the gate parameters.
#include "fhe/bit_ciphertext.h"
#include "fhe/ciphertext.h"
#include "fhe/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fhe::Ciphertext;
  auto ct = fhe::fuzz::RoundTrip<Ciphertext>(data, size, [](const Ciphertext& a, const Ciphertext& b) { return a.Equal(b); });
  if (ct) (void)fhe::ValidateCiphertext(fhe::fuzz::Params(), *ct);
  return 0;
}
