/*
 * Appends a bit's ciphertext in its binary form to a byte vector, and reads one back from a byte
 * span at *pos, moving *pos past the bytes that read consumed.
 */
#include "fhe/cmd/demos/murello/bit_form.h"

#include "lattice/utils/buffer/buffer.h"

namespace murello {

using lattice::Errorf;
using lattice::Unexpected;

lattice::Error appendBitForm(const fhe::Ciphertext& ct, std::vector<uint8_t>& out) {
  auto bytes = ct.MarshalBinary();
  if (!bytes) return bytes.error();
  out.insert(out.end(), bytes->begin(), bytes->end());
  return {};
}

lattice::Result<fhe::Ciphertext> readBitForm(std::span<const uint8_t> data, size_t* pos) {
  // At or past the end of data this returns ErrEOF and leaves *pos unchanged.
  if (*pos >= data.size()) return Unexpected(lattice::ErrEOF());
  lattice::buffer::Buffer b = lattice::buffer::NewReadOnlyBuffer(data.subspan(*pos));
  fhe::Ciphertext ct;
  lattice::IOResult res = ct.ReadFrom(static_cast<lattice::buffer::Reader&>(b));
  if (res.err) return Unexpected(res.err);
  if (res.n <= 0) return Unexpected(Errorf("bit form: nothing read"));
  *pos += size_t(res.n);
  return ct;
}

}  // namespace murello
