/*
 * Two loops over vectors modulo 2N: rounding residues modulo q onto 2N, optionally forced odd, and
 * multiplying by a small monomial. For example, q = 17, 2N = 8 and c = 3 give (48 + 17) / 34 = 1,
 * and round(24/17) is also 1.
 */
#include "lattice/core/rgsw/blindrot/mod2n_kernels.h"

#include <cstddef>

namespace lattice::blindrot {

void modSwitchRowTo2N(std::span<const uint64_t> in, uint64_t q, uint64_t twoN, bool makeOdd,
                      std::span<uint64_t> out) {
  using u128 = unsigned __int128;
  const uint64_t mask = twoN - 1;
  const u128 twoQ = static_cast<u128>(q) << 1;
  // round(c·2N/q) = floor((2·c·2N + q) / 2q); below 2^84, so no overflow.
  for (size_t i = 0; i < out.size(); ++i) {
    const u128 num = ((static_cast<u128>(in[i]) * twoN) << 1) + q;
    uint64_t t = static_cast<uint64_t>(num / twoQ) & mask;
    // Forcing odd: t = 4 becomes 5, while t = 0 stays 0.
    if (makeOdd && t != 0 && (t & 1) == 0) t |= 1;
    out[i] = t;
  }
}

void mulBySmallMonomialMod2N(uint64_t mask, std::span<const uint64_t> a, int k, std::span<uint64_t> out) {
  const size_t n = a.size();
  const size_t kk = static_cast<size_t>(k);
  const uint64_t twoN = mask + 1;
  // The first k outputs come from the last k inputs, wrapped past X^n and so negated.
  for (size_t i = 0; i < kk; ++i) out[i] = (twoN - a[n - kk + i]) & mask;
  for (size_t i = kk; i < n; ++i) out[i] = a[i - kk];
}

}  // namespace lattice::blindrot
