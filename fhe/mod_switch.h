// The coefficient-wise modulus switch of a bootstrap result from the blind-rotation
// modulus to the LWE modulus (used when the two rings differ only in their modulus).
#pragma once

#include <cstdint>
#include <span>

namespace fhe::detail {

// out[i] = (uint64(fma(factor, in[i], 0.5))) mod qOut for i < out.size(), with factor =
// qOut / qIn as doubles; in holds residues in [0, qIn] (qIn: a negated zero) and at least
// out.size() entries. Truncation after adding 0.5 rounds half up; the result is in
// [0, qOut).
void modSwitchRow(std::span<const uint64_t> in, double factor, uint64_t qOut, std::span<uint64_t> out);

}  // namespace fhe::detail
