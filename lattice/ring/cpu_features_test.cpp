#include "lattice/ring/cpu_features.h"

#include <gtest/gtest.h>

namespace lattice::ring {
namespace {

TEST(CPUFeatures, CapIsTheLeastOfTheDetectedLevelAndTheSetCap) {
  const CPULevel detected = DetectedCPULevel();
  const CPULevel start = CPULevelCap();
  EXPECT_LE(start, detected);
  {
    ScopedCPULevelCap scalar(CPULevel::Scalar);
    EXPECT_EQ(CPULevelCap(), CPULevel::Scalar);
    EXPECT_TRUE(CPUAtLeast(CPULevel::Scalar));
    EXPECT_FALSE(CPUAtLeast(CPULevel::AVX2));
    {
      // A cap above the machine leaves the machine's level.
      ScopedCPULevelCap all(CPULevel::AVX512IFMA);
      EXPECT_EQ(CPULevelCap(), start);
    }
    EXPECT_EQ(CPULevelCap(), CPULevel::Scalar);
  }
  EXPECT_EQ(CPULevelCap(), start);
}

TEST(CPUFeatures, LevelNames) {
  for (CPULevel l : {CPULevel::Scalar, CPULevel::AVX2, CPULevel::AVX512, CPULevel::AVX512IFMA}) {
    EXPECT_EQ(ParseCPULevel(CPULevelName(l)), l);
  }
  EXPECT_EQ(ParseCPULevel("avx512IFMA"), std::nullopt);
  EXPECT_EQ(ParseCPULevel(""), std::nullopt);
}

}  // namespace
}  // namespace lattice::ring
