/*
 * Writes bit ciphertexts as their marshaled bytes and reads them back from a buffer of such forms
 * laid end to end, where the object stream reports each form's length and readBitForm moves the
 * caller's position past it.
 */
#include "fhe/cmd/murello/bit_form.h"

#include "fhe/objstream/reader.h"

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
  if (*pos >= data.size()) return Unexpected(lattice::ErrEOF());
  std::span<const uint8_t> rest = data.subspan(*pos);
  // The forms are concatenated without lengths: the stream itself says where it ends.
  size_t length = 0;
  auto external = fhe::objstream::ReadExternal(rest, &length);
  if (!external) return Unexpected(external.error());
  // A zero length would leave *pos where it was, and a length past the rest would read beyond the
  // buffer.
  if (length == 0 || length > rest.size()) return Unexpected(Errorf("bit form: bad stream length"));
  fhe::Ciphertext ct;
  if (lattice::Error err = ct.UnmarshalBinary(rest.first(length))) return Unexpected(err);
  *pos += length;
  return ct;
}

}  // namespace murello
