// The public key's object stream from untrusted bytes; what reads is written and read
// again to an equal key.
#include "fhe/fuzz/fuzz_common.h"
#include "fhe/public_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fhe::PublicKey;
  fhe::fuzz::RoundTrip<PublicKey>(data, size, [](const PublicKey& a, const PublicKey& b) { return a.PKLWE->Equal(*b.PKLWE); });
  return 0;
}
