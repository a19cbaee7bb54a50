// BitCiphertext bytes as the service reads them from clients: framing, every bit's
// stream and the check against the gate parameters. What passes is written and read
// again to the same width, type and bits.
#include "fhe/bit_ciphertext.h"
#include "fhe/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fhe;
  auto ct = ReadBitCiphertext(fuzz::Params(), fuzz::Input(data, size));
  if (!ct) return 0;
  auto bytes = ct->MarshalBinary();
  fuzz::Require(bytes.has_value(), "write");
  auto back = ReadBitCiphertext(fuzz::Params(), *bytes);
  fuzz::Require(back && back->NumBits() == ct->NumBits() && back->Type() == ct->Type(), "read back");
  for (int i = 0; i < ct->NumBits(); ++i) fuzz::Require(back->At(i).Equal(ct->At(i)), "bit read back");
  return 0;
}
