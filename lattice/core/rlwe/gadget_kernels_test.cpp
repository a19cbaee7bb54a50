#include "lattice/core/rlwe/gadget_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace lattice::rlwe {
namespace {

// Digits of any word at every kind of shift: inside the word, at its last bit, and at or
// past 64, where every bit is shifted out.
TEST(GadgetKernels, MaskRowMatchesTheScalarLoop) {
  std::mt19937_64 rng(3);
  std::vector<uint64_t> x(21);
  for (uint64_t& v : x) v = rng();
  x[0] = ~uint64_t{0};
  x[1] = 0;
  for (int shift : {0, 7, 21, 63, 64, 70}) {
    for (uint64_t mask : {uint64_t{0x7f}, ~uint64_t{0}}) {
      std::vector<uint64_t> v(x.size(), 1), s(x.size(), 2);
      maskRow(x, shift, mask, v);
      detail::maskRowScalar(x, shift, mask, s);
      EXPECT_EQ(v, s) << "shift " << shift;
      for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(s[i], shift >= 64 ? 0 : (x[i] >> shift) & mask);
    }
  }
}

// The dispatched kernel gives the scalar loop's words for every flag, for one term, for
// terms over more than one pass, for row lengths with and without a tail past the last
// block of eight, on operands with their high halves set (which the products must
// ignore); with IMForm each word is x·2^-64 mod q in [0, q) for the sum x, checked by
// multiplying back with 128-bit arithmetic.
TEST(GadgetKernels, MulSumPair32MatchesTheScalarLoopAndIMForm) {
  using Row = std::span<const uint64_t>;
  struct Case {
    size_t n, terms;
    uint64_t q;
  };
  const Case cases[] = {{8, 1, 134215681}, {13, 4, 536813569}, {1024, 4, 134215681}, {37, 11, 4294967291}};
  std::mt19937_64 rng(5);
  for (const Case& c : cases) {
    // Montgomery constant q^-1 mod 2^64 by Newton steps.
    uint64_t mred = c.q;
    for (int i = 0; i < 6; ++i) mred *= 2 - c.q * mred;
    auto row = [&] {
      std::vector<uint64_t> r(c.n);
      for (uint64_t& x : r) x = rng();
      return r;
    };
    std::vector<std::vector<uint64_t>> d, k0, k1;
    std::vector<Row> dr, k0r, k1r;
    for (size_t t = 0; t < c.terms; ++t) {
      d.push_back(row());
      k0.push_back(row());
      k1.push_back(row());
    }
    for (size_t t = 0; t < c.terms; ++t) {
      dr.emplace_back(d[t]);
      k0r.emplace_back(k0[t]);
      k1r.emplace_back(k1[t]);
    }
    const std::vector<uint64_t> start0 = row(), start1 = row();
    for (bool add : {false, true}) {
      for (bool imform : {false, true}) {
        const std::string what = "n " + std::to_string(c.n) + ", " + std::to_string(c.terms) + " terms, add " +
                                 std::to_string(add) + ", imform " + std::to_string(imform);
        std::vector<uint64_t> v0 = start0, v1 = start1, s0 = start0, s1 = start1;
        mulSumPair32(dr, k0r, k1r, v0, v1, add, imform, c.q, mred);
        detail::mulSumPair32Scalar(dr, k0r, k1r, s0, s1, add, imform, c.q, mred);
        EXPECT_EQ(v0, s0) << what;
        EXPECT_EQ(v1, s1) << what;
        for (size_t i = 0; i < c.n; ++i) {
          uint64_t x = add ? start1[i] : 0;
          for (size_t t = 0; t < c.terms; ++t) x += (d[t][i] & 0xffffffffu) * (k1[t][i] & 0xffffffffu);
          if (!imform) {
            ASSERT_EQ(s1[i], x) << what << ", word " << i;
            continue;
          }
          ASSERT_LT(s1[i], c.q);
          const unsigned __int128 back = (static_cast<unsigned __int128>(s1[i]) << 64) % c.q;
          ASSERT_EQ(static_cast<uint64_t>(back), x % c.q) << what << ", word " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lattice::rlwe
