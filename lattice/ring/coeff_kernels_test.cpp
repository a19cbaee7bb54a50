// The vector paths of the coefficient kernels give exactly the words of the scalar
// loops, over a table of moduli, with edge values, lazy inputs and operands of 64 bits.
#include "lattice/ring/coeff_kernels.h"

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/cpu_levels_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace lattice::ring {
namespace {

using Row = std::vector<uint64_t>;

struct Rows {
  Row a, b, c;
};

// Reduced values with the edges 0, q - 1 and q; with lazy, values below 2q and the top
// of that range; with wide, whole 64-bit words in one operand of some blocks (the
// Montgomery contract allows it), among them the words around 2^32 where the 32-bit
// lanes give way to the scalar steps.
Rows makeRows(uint64_t q, size_t n, uint64_t seed, bool lazy, bool wide) {
  std::mt19937_64 rng(seed);
  const uint64_t bound = lazy ? 2 * q : q;
  Rows r{Row(n), Row(n), Row(n)};
  for (size_t j = 0; j < n; ++j) {
    r.a[j] = rng() % bound;
    r.b[j] = rng() % bound;
    r.c[j] = rng() % q;
  }
  const uint64_t edges[] = {0, q - 1, q, 1};
  for (size_t j = 0; j < 16 && j < n; ++j) {
    r.a[j] = edges[j % 4];
    r.b[j] = edges[(j / 4) % 4];
    r.c[j] = edges[(j + 1) % 4];
  }
  if (lazy && n >= 20) {
    for (size_t j = 16; j < 20; ++j) r.a[j] = r.b[j] = 2 * q - 1 - (j % 2);
  }
  if (wide && n >= 32) {
    for (size_t j = 24; j < 32; ++j) r.b[j] = rng();
    r.b[20] = 0xffffffffu;
    r.a[21] = uint64_t{1} << 32;
    r.b[22] = ~uint64_t{0};
  }
  return r;
}

using Kernel3 = std::function<void(RowIn, RowIn, RowOut, uint64_t q, uint64_t mred)>;

// The scalar operand of the scalar kernels: word 5 of b (an edge value, q - 1) in rows
// that have one, the last word in shorter rows.
uint64_t scalarOf(RowIn b) { return b[std::min<size_t>(5, b.size() - 1)]; }

#define BOTH3(k) [](RowIn a, RowIn b, RowOut c, uint64_t q, uint64_t m) { k(a, b, c, q, m); }
#define BOTHS(k) [](RowIn a, RowIn b, RowOut c, uint64_t q, uint64_t m) { k(a, scalarOf(b), c, q, m); }

// The kernel on the path of level, and with the CPU level capped to the scalar loops.
void runBoth(CPULevel level, const Kernel3& k, RowIn a, RowIn b, RowOut vec, RowOut sca, uint64_t q, uint64_t mred) {
  {
    ScopedCPULevelCap cap(level);
    k(a, b, vec, q, mred);
  }
  ScopedCPULevelCap scalar(CPULevel::Scalar);
  k(a, b, sca, q, mred);
}

TEST(CoeffKernels, VectorPathsMatchScalarLoops) {
  const std::vector<std::pair<std::string, Kernel3>> montgomery = {
      {"mulcoeffsmontgomeryvec", BOTH3(mulcoeffsmontgomeryvec)},
      {"mulcoeffsmontgomerylazyvec", BOTH3(mulcoeffsmontgomerylazyvec)},
      {"mulcoeffsmontgomerythenaddvec", BOTH3(mulcoeffsmontgomerythenaddvec)},
      {"mulcoeffsmontgomerythenaddlazyvec", BOTH3(mulcoeffsmontgomerythenaddlazyvec)},
      {"mulcoeffsmontgomerylazythenaddlazyvec", BOTH3(mulcoeffsmontgomerylazythenaddlazyvec)},
      {"mulcoeffsmontgomerythensubvec", BOTH3(mulcoeffsmontgomerythensubvec)},
      {"mulcoeffsmontgomerythensublazyvec", BOTH3(mulcoeffsmontgomerythensublazyvec)},
      {"mulcoeffsmontgomerylazythensublazyvec", BOTH3(mulcoeffsmontgomerylazythensublazyvec)},
      {"mulcoeffsmontgomerylazythenNegvec", BOTH3(mulcoeffsmontgomerylazythenNegvec)},
      {"mulscalarmontgomeryvec", BOTHS(mulscalarmontgomeryvec)},
      {"mulscalarmontgomerylazyvec", BOTHS(mulscalarmontgomerylazyvec)},
      {"mulscalarmontgomerythenaddvec", BOTHS(mulscalarmontgomerythenaddvec)},
  };
  const std::vector<std::pair<std::string, Kernel3>> additive = {
      {"addvec", [](RowIn a, RowIn b, RowOut c, uint64_t q, uint64_t) { addvec(a, b, c, q); }},
      {"addlazyvec", [](RowIn a, RowIn b, RowOut c, uint64_t, uint64_t) { addlazyvec(a, b, c); }},
      {"subvec", [](RowIn a, RowIn b, RowOut c, uint64_t q, uint64_t) { subvec(a, b, c, q); }},
      {"sublazyvec", [](RowIn a, RowIn b, RowOut c, uint64_t q, uint64_t) { sublazyvec(a, b, c, q); }},
      {"negvec", [](RowIn a, RowIn, RowOut c, uint64_t q, uint64_t) { negvec(a, c, q); }},
      {"addscalarvec", [](RowIn a, RowIn b, RowOut c, uint64_t q, uint64_t) { addscalarvec(a, scalarOf(b) % q, c, q); }},
      {"subscalarvec", [](RowIn a, RowIn b, RowOut c, uint64_t q, uint64_t) { subscalarvec(a, scalarOf(b) % q, c, q); }},
  };
  // The gate modulus, the largest prime below 2^32, a tiny one, and moduli from 2^32 on
  // (the 64-bit form): the smallest prime above 2^32, a 60-bit and a 61-bit one.
  const std::vector<uint64_t> moduli = {134215681,       4294967291ULL, 3, 65537, 4294967311ULL,
                                        1152921504606584833ULL, 2305843009211662337ULL};
  // Rows of whole vectors of both widths, of one AVX-512 vector and an AVX2 half, and of
  // lengths that leave a tail to the scalar steps (below one vector for 3).
  const size_t lengths[] = {64, 8, 67, 12, 5, 3};
  for (CPULevel level : vectorLevels()) {
    for (uint64_t q : moduli) {
      const uint64_t mred = GenMRedConstant(q);
      for (size_t n : lengths) {
        for (int variant = 0; variant < 3; ++variant) {
          const bool lazy = variant == 1, wide = variant == 2;
          for (const auto& set : {&montgomery, &additive}) {
            if (wide && set == &additive) continue;  // additive kernels take residues
            for (const auto& [name, k] : *set) {
              SCOPED_TRACE(::testing::Message() << name << " " << CPULevelName(level) << " q=" << q << " n=" << n
                                                << " variant=" << variant);
              Rows r = makeRows(q, n, q ^ n ^ variant, lazy, wide);
              Row vec = r.c, sca = r.c;
              runBoth(level, k, r.a, r.b, vec, sca, q, mred);
              ASSERT_EQ(vec, sca);
              // In place: the output is the first input.
              Row inPlaceVec = r.a, inPlaceSca = r.a;
              {
                ScopedCPULevelCap cap(level);
                k(inPlaceVec, r.b, inPlaceVec, q, mred);
              }
              {
                ScopedCPULevelCap scalar(CPULevel::Scalar);
                k(inPlaceSca, r.b, inPlaceSca, q, mred);
              }
              ASSERT_EQ(inPlaceVec, inPlaceSca) << "in place";
            }
          }
        }
      }
    }
  }
}

TEST(CoeffKernels, ShortRowsStop) {
  Row a(16), b(8), c(16);
  EXPECT_THROW(mulcoeffsmontgomeryvec(a, b, c, 134215681, GenMRedConstant(134215681)), Panic);
  EXPECT_THROW(addvec(a, c, b, 134215681), Panic);
}

}  // namespace
}  // namespace lattice::ring
