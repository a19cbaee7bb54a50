// Bootstrap-key bytes: the key set's object stream and the four test polynomials after
// it. What reads is written again, and the bytes of that read back write the same.
#include "fhe/bootstrap_key.h"
#include "fhe/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fhe::BootstrapKey;
  fhe::fuzz::RoundTrip<BootstrapKey>(data, size, [](const BootstrapKey& a, const BootstrapKey& b) {
    auto x = a.MarshalBinary(), y = b.MarshalBinary();
    return x && y && *x == *y;
  });
  return 0;
}
