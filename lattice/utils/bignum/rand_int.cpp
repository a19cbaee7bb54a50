/*
 * Draws a uniform integer below bound by rejection sampling. The byte count comes from the bit
 * length of bound-1. Each draw refills the whole buffer through as many reads as it takes, masks
 * the leading byte, reads it as big-endian and retries until the value is below bound. The
 * template overload only wraps a source's Read in a function.
 */
#include "lattice/utils/bignum/rand_int.h"

#include <vector>

namespace lattice::bignum {

mpz_class RandInt(const std::function<IOResult(std::span<uint8_t>)>& read, const mpz_class& bound) {
  if (sgn(bound) <= 0) Panicf("bignum.RandInt: bound must be positive");
  mpz_class top = bound - 1;
  // bound 1 leaves top at 0, with no bits to draw.
  size_t bits = sgn(top) == 0 ? 0 : mpz_sizeinbase(top.get_mpz_t(), 2);
  // The only possible value is 0, so no byte is read.
  if (bits == 0) return mpz_class(0);
  size_t k = (bits + 7) / 8;
  // Bits used in the leading byte: 9 bits gives k=2 and topBits=1, while a multiple of 8 uses the
  // whole byte.
  unsigned topBits = static_cast<unsigned>(bits % 8);
  if (topBits == 0) topBits = 8;
  std::vector<uint8_t> buf(k);
  mpz_class r;
  for (;;) {
    size_t got = 0;
    while (got < k) {
      IOResult res = read(std::span<uint8_t>(buf).subspan(got));
      if (res.err) {
        Panicf("bignum.RandInt: cannot draw a random big integer: %s", res.err.Message().c_str());
      }
      // A read returning no bytes and no error would otherwise loop forever.
      if (res.n <= 0) Panicf("bignum.RandInt: cannot draw a random big integer: no bytes read");
      got += static_cast<size_t>(res.n);
    }
    // Masking to the bit length of bound - 1 keeps the rejection rate below 1/2.
    buf[0] &= static_cast<uint8_t>((1u << topBits) - 1);
    // Big-endian, one byte per word, so buf[0], the masked byte, is the most significant.
    mpz_import(r.get_mpz_t(), k, 1, 1, 0, 0, buf.data());
    // A rejected draw discards all k bytes and refills from the start.
    if (r < bound) return r;
  }
}

}  // namespace lattice::bignum
