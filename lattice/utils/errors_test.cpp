/*
 * Checks that a default Error means no error, that wrapping through two levels formats the text
 * and keeps EOF as the root, that Is refuses an unrelated error, and that Panicf throws its
 * formatted message.
 */
#include "lattice/utils/errors.h"

#include <gtest/gtest.h>

namespace lattice {
namespace {

TEST(Error, EmptyMeansNoError) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.Message(), "");
}

TEST(Error, WrapKeepsRootAndFormats) {
  Error inner = ErrEOF();
  Error mid = inner.Wrapf("structs.Vector[%s].ReadFrom: %w", "uint64");
  Error outer = mid.Wrapf("bit %d XOR: %w", 3);
  EXPECT_EQ(mid.Message(), "structs.Vector[uint64].ReadFrom: EOF");
  EXPECT_EQ(outer.Message(), "bit 3 XOR: structs.Vector[uint64].ReadFrom: EOF");
  EXPECT_TRUE(outer.Is(ErrEOF()));
  EXPECT_FALSE(Errorf("other").Is(ErrEOF()));
}

TEST(Error, PercentInCauseSurvivesWrapping) {
  // Errorf leaves "100% sure"; Wrapf doubles that % before printf runs, so exactly one % survives.
  Error e = Errorf("100%% sure").Wrapf("ctx: %w");
  EXPECT_EQ(e.Message(), "ctx: 100% sure");
}

TEST(Panic, CarriesMessage) {
  try {
    Panicf("level cannot be %s", "negative");
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "level cannot be negative");
  }
}

}  // namespace
}  // namespace lattice
