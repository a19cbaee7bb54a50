// The object stream reader on its own: streams one after the other (as the vault keeps
// bit ciphertexts), each value taken as external bytes or passed over by its definition.
#include "fhe/fuzz/fuzz_common.h"
#include "fhe/objstream/objstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fhe::objstream;
  std::span<const uint8_t> in = fhe::fuzz::Input(data, size);
  while (!in.empty()) {
    Reader r(in);
    auto v = r.NextValue();
    if (!v) return 0;
    if (v->def->External()) {
      if (!ExternalBytes(*v)) return 0;
    } else if (r.Skip(v->body, v->number)) {
      return 0;
    }
    fhe::fuzz::Require(r.Consumed() > 0 && r.Consumed() <= in.size(), "consumed");
    in = in.subspan(r.Consumed());
  }
  return 0;
}
