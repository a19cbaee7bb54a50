/*
 * Rescales one row of residues to another modulus, rounding half up, so an input of qIn lands on
 * zero.
 */
#include "fhe/mod_switch.h"

#include <cmath>

namespace fhe::detail {

void modSwitchRow(std::span<const uint64_t> in, double factor, uint64_t qOut, std::span<uint64_t> out) {
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint64_t>(std::fma(factor, static_cast<double>(in[i]), 0.5)) % qOut;
  }
}

}  // namespace fhe::detail
