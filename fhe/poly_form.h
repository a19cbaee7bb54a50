// The polynomial form of the bootstrap key's test polynomials: the row count (u32 LE),
// then per row its coefficient count (u32 LE) and the coefficients (u64 LE each).
// Unlike the ring polynomial's own byte form it counts in 32-bit words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lattice/ring/poly.h"
#include "lattice/utils/errors.h"

namespace fhe::detail {

// Bytes serializePoly writes for p.
size_t PolySize(const lattice::ring::Poly& p);
// Appends p to out; fails only for counts beyond 32 bits.
lattice::Error serializePoly(std::vector<uint8_t>& out, const lattice::ring::Poly& p);
// Reads one polynomial at in[pos...], advancing pos. Counts are checked against the
// bytes left before anything is allocated; a short read is "EOF".
lattice::Result<lattice::ring::Poly> deserializePoly(std::span<const uint8_t> in, size_t& pos);

}  // namespace fhe::detail
