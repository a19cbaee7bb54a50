// Uniform big integers drawn from a byte source.
#pragma once

#include <gmpxx.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <span>

#include "lattice/utils/errors.h"

namespace lattice::bignum {

// Anything with Read(bytes) -> IOResult, such as the sampling package's PRNGs.
template <typename S>
concept ByteSource = requires(S& s, std::span<uint8_t> p) {
  { s.Read(p) } -> std::same_as<IOResult>;
};

// A uniform integer in [0, bound) built from bytes that read delivers (short reads are
// repeated). Rejection sampling on ceil(bits(bound - 1) / 8) big-endian bytes with the
// top byte masked. bound <= 0 or a failed read stops the program.
mpz_class RandInt(const std::function<IOResult(std::span<uint8_t>)>& read, const mpz_class& bound);

template <ByteSource S>
mpz_class RandInt(S& source, const mpz_class& bound) {
  return RandInt([&source](std::span<uint8_t> p) { return source.Read(p); }, bound);
}

}  // namespace lattice::bignum
