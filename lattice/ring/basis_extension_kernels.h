// Block kernels of the exact basis extension and of the gadget digit lift.
//
// An extension from a source basis (b_0 .. b_L, product B) to a target modulus t works
// on blocks of 8 coefficients:
//   1. reconstructRow8, once per source row: y_i = (a + h) * (B/b_i)^-1 mod b_i, reduced,
//      and the running float sum s += y_i / b_i that estimates the wrap count v;
//   2. overflowCounts8: v = trunc(s);
//   3. accumulateRow8, once per target row: one 128-bit sum of y_i * (B/b_i) (Montgomery
//      form), one Montgomery step, plus (-v * B) mod t.
// The kernels never allocate; the caller owns the fixed work arrays of modUpBlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lattice::ring {

// Most source moduli of one exact extension (rows of the work arrays).
inline constexpr int modUpMaxSourceModuli = 32;

// Work arrays of one block: reconstructed values per source row, the float sums and the
// wrap counts of the 8 coefficients.
struct modUpBlock {
  uint64_t y[modUpMaxSourceModuli][8];
  double s[8];
  uint64_t v[8];
};

// y[k] = MRed(in[k] + h, c) with c = (B/b)^-1 mod b in Montgomery form, in [0, b); s[k] +=
// double(y[k]) / double(b). in[k] + h must not wrap; any such value is accepted (the
// Montgomery product of a word with c < b is already below b after one correction).
inline void reconstructRow8(std::span<const uint64_t, 8> in, uint64_t h, uint64_t c,
                            uint64_t b, uint64_t bInv, std::span<uint64_t, 8> y,
                            std::span<double, 8> s) {
  const double bf = static_cast<double>(b);
  for (int k = 0; k < 8; ++k) {
    unsigned __int128 p = static_cast<unsigned __int128>(in[k] + h) * c;
    uint64_t lo = static_cast<uint64_t>(p);
    uint64_t hi = static_cast<uint64_t>(p >> 64);
    uint64_t m = lo * bInv;
    uint64_t mh = static_cast<uint64_t>((static_cast<unsigned __int128>(m) * b) >> 64);
    uint64_t r = hi - mh + b;
    r = r >= b ? r - b : r;
    y[k] = r;
    s[k] += static_cast<double>(r) / bf;
  }
}

// v[k] = trunc(s[k]); s is a sum of at most modUpMaxSourceModuli terms below 1, so v fits
// the wrap-count table (L + 2 entries).
inline void overflowCounts8(std::span<const double, 8> s, std::span<uint64_t, 8> v) {
  for (int k = 0; k < 8; ++k) v[k] = static_cast<uint64_t>(s[k]);
}

// out[k] = hi(acc) - hi(lo(acc) * tInv * t) + t + vtimes[v[k]] with acc = sum over the n
// source rows of qoverqimodp[i] * y[i][k]. The value is congruent to the exact extension
// modulo t and lies below hi(acc) + 2t. With moduli below 2^61, 32 rows keep acc below
// 2^127, hence hi(acc) below 2^63 and the result in one word.
inline void accumulateRow8(const uint64_t (*y)[8], size_t n, const uint64_t* qoverqimodp,
                           const uint64_t* vtimes, std::span<const uint64_t, 8> v,
                           uint64_t t, uint64_t tInv, std::span<uint64_t, 8> out) {
  unsigned __int128 acc[8] = {};
  for (size_t i = 0; i < n; ++i) {
    const unsigned __int128 c = qoverqimodp[i];
    for (int k = 0; k < 8; ++k) acc[k] += c * y[i][k];
  }
  for (int k = 0; k < 8; ++k) {
    uint64_t lo = static_cast<uint64_t>(acc[k]);
    uint64_t hi = static_cast<uint64_t>(acc[k] >> 64);
    uint64_t mh = static_cast<uint64_t>((static_cast<unsigned __int128>(lo * tInv) * t) >> 64);
    out[k] = hi - mh + t + vtimes[v[k]];
  }
}

// Centred lift of one residue row modulo q into a row modulo t: a < floor(q/2) gives +a,
// otherwise -(q - a). The magnitude is reduced with the Barrett word u0 = floor(2^64/t);
// a negative value is written as t minus the reduced magnitude, so -0 comes out as t.
// Input reduced modulo q; output in [0, t].
inline void centerLiftSmallRow(std::span<const uint64_t> in, uint64_t q,
                               std::span<uint64_t> out, uint64_t t, uint64_t u0) {
  const uint64_t half = q >> 1;
  const size_t n = in.size();
  for (size_t j = 0; j < n; j += 8) {
    const uint64_t* a = in.data() + j;
    uint64_t* o = out.subspan(j, 8).data();
    for (int k = 0; k < 8; ++k) {
      const bool neg = a[k] >= half;
      const uint64_t mag = neg ? q - a[k] : a[k];
      uint64_t r = mag - t * static_cast<uint64_t>((static_cast<unsigned __int128>(mag) * u0) >> 64);
      r = r >= t ? r - t : r;
      o[k] = neg ? t - r : r;
    }
  }
}

}  // namespace lattice::ring
