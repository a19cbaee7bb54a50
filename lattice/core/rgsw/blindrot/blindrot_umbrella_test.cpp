// The umbrella header on its own gives the whole public API of the package.
#include "lattice/core/rgsw/blindrot/blindrot.h"

#include <gtest/gtest.h>

namespace lattice::blindrot {
namespace {

TEST(BlindrotUmbrella, NamesTheTypesWithTheirPackage) {
  EXPECT_EQ(TypeName<Evaluator>(), "blindrot.Evaluator");
  EXPECT_EQ(TypeName<MemBlindRotationEvaluationKeySet>(), "blindrot.MemBlindRotationEvaluationKeySet");
}

}  // namespace
}  // namespace lattice::blindrot
