#include "lattice/core/rlwe/gadget_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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

// The dispatched kernel gives the scalar loop's words for every flag, for row lengths with
// and without a tail past the last block of eight, on operands with their high halves set
// (which the products must ignore); with IMForm each word is x·2^-64 mod q in [0, q) for
// the sum x, checked by multiplying back with 128-bit arithmetic.
TEST(GadgetKernels, MulAddPair32MatchesTheScalarLoopAndIMForm) {
  struct Case {
    size_t n;
    uint64_t q;
  };
  const Case cases[] = {{8, 134215681}, {13, 536813569}, {1024, 134215681}, {37, 4294967291}};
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
    const std::vector<uint64_t> d = row(), k0 = row(), k1 = row(), start0 = row(), start1 = row();
    for (bool add : {false, true}) {
      for (bool imform : {false, true}) {
        std::vector<uint64_t> v0 = start0, v1 = start1, s0 = start0, s1 = start1;
        mulAddPair32(d, k0, k1, v0, v1, add, imform, c.q, mred);
        detail::mulAddPair32Scalar(d, k0, k1, s0, s1, add, imform, c.q, mred);
        EXPECT_EQ(v0, s0) << "n " << c.n << " add " << add << " imform " << imform;
        EXPECT_EQ(v1, s1) << "n " << c.n << " add " << add << " imform " << imform;
        for (size_t i = 0; i < c.n; ++i) {
          const uint64_t x = (d[i] & 0xffffffffu) * (k0[i] & 0xffffffffu) + (add ? start0[i] : 0);
          if (!imform) {
            ASSERT_EQ(s0[i], x) << "n " << c.n << " word " << i;
            continue;
          }
          ASSERT_LT(s0[i], c.q);
          const unsigned __int128 back = (static_cast<unsigned __int128>(s0[i]) << 64) % c.q;
          ASSERT_EQ(static_cast<uint64_t>(back), x % c.q) << "n " << c.n << " word " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lattice::rlwe
