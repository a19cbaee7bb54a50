#include "lattice/ring/digit_fold.h"

#include <bit>

#include "lattice/ring/modular_reduction.h"
#include "lattice/utils/errors.h"

namespace lattice::ring {

namespace {

uint64_t mulMod(uint64_t a, uint64_t b, uint64_t q) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % q);
}

}  // namespace

bool topDigitFolds(uint64_t q, int w, size_t D) {
  if (q < 3 || (q & 1) == 0 || w < 1 || w > 63 || D == 0) return false;
  const uint64_t bits = static_cast<uint64_t>(w) * D;
  // 2q <= 2^bits: q <= 2^(bits - 1).
  return bits >= 64 || q <= uint64_t{1} << (bits - 1);
}

void foldTopDigitKeys(std::span<const std::span<const uint64_t>> keys, uint64_t q, int w,
                      std::span<const std::span<uint64_t>> out) {
  const size_t D = keys.size();
  if (!topDigitFolds(q, w, D) || out.size() != D) {
    Panicf("cannot fold digit keys: %zu digits of width %d for modulus %llu, %zu output rows", D, w,
           static_cast<unsigned long long>(q), out.size());
  }
  const size_t n = keys[D - 1].size();
  for (size_t j = 0; j < D; ++j) {
    if (keys[j].size() != n || out[j].size() != n) Panicf("cannot fold digit keys: rows of different lengths");
  }
  // c = 2^(-w(D-1)) = ((q + 1) / 2)^(w(D-1)) mod q; f_j = 2^(wj)·c mod q.
  const uint64_t c = ModExp((q + 1) / 2, static_cast<uint64_t>(w) * (D - 1), q);
  const uint64_t two = ModExp(2, static_cast<uint64_t>(w), q);
  uint64_t f = c;
  for (size_t j = 0; j + 1 < D; ++j) {
    for (size_t i = 0; i < n; ++i) {
      const uint64_t top = keys[D - 1][i] % q;
      const uint64_t k = keys[j][i] % q;
      const uint64_t m = mulMod(f, top, q);
      out[j][i] = k >= m ? k - m : k + q - m;
    }
    f = mulMod(f, two, q);
  }
  for (size_t i = 0; i < n; ++i) out[D - 1][i] = mulMod(c, keys[D - 1][i] % q, q);
}

bool foldTermsFit(std::span<const uint64_t> a, std::span<const uint64_t> b, uint64_t q) {
  uint64_t any = 0;
  for (const uint64_t x : a) any |= x;
  for (const uint64_t x : b) any |= x;
  return (any >> std::bit_width(q)) == 0;
}

}  // namespace lattice::ring
