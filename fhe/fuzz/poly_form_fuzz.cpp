// The test polynomials' form: polynomials one after the other until one fails; each
// that reads writes back its own bytes.
#include "fhe/fuzz/fuzz_common.h"
#include "fhe/poly_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in = fhe::fuzz::Input(data, size);
  size_t pos = 0;
  while (pos < in.size()) {
    const size_t start = pos;
    auto p = fhe::detail::deserializePoly(in, pos);
    if (!p) return 0;
    std::vector<uint8_t> out;
    fhe::fuzz::Require(!fhe::detail::serializePoly(out, *p), "write");
    fhe::fuzz::Require(out.size() == pos - start && std::equal(out.begin(), out.end(), in.begin() + start), "bytes");
  }
  return 0;
}
