#include "lattice/ring/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdint>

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

TEST(CPUFeatures, PathChoiceNamesAndScope) {
  for (PathChoice c : {PathChoice::Timed, PathChoice::Integer, PathChoice::Float}) {
    EXPECT_EQ(ParsePathChoice(PathChoiceName(c)), c);
  }
  EXPECT_EQ(ParsePathChoice("Float"), std::nullopt);
  const PathChoice start = CurrentPathChoice();
  {
    ScopedPathChoice f(PathChoice::Float);
    EXPECT_EQ(CurrentPathChoice(), PathChoice::Float);
  }
  EXPECT_EQ(CurrentPathChoice(), start);
}

// The timing runs both paths, picks the one that took less time, and keeps its outcome:
// later calls run neither path.
TEST(CPUFeatures, TimedChoiceTimesOnceAndKeepsTheFaster) {
  for (bool slowSecond : {false, true}) {
    TimedChoice choice;
    int calls[2] = {0, 0};
    auto run = [&](bool second) {
      ++calls[second];
      // The slow path spins a thousand times as long as the fast one.
      volatile uint64_t sink = 0;
      const int spins = second == slowSecond ? 200000 : 200;
      for (int i = 0; i < spins; ++i) sink = sink + static_cast<uint64_t>(i);
    };
    EXPECT_EQ(choice.SecondFaster(run), !slowSecond);
    EXPECT_GT(calls[0], 1);
    EXPECT_EQ(calls[0], calls[1]);
    const int made[2] = {calls[0], calls[1]};
    EXPECT_EQ(choice.SecondFaster(run), !slowSecond);
    EXPECT_EQ(calls[0], made[0]);
    EXPECT_EQ(calls[1], made[1]);
  }
}

}  // namespace
}  // namespace lattice::ring
