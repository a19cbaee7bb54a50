// The umbrella header stands on its own: included first, it gives the package's API.
#include "lattice/core/rgsw/rgsw.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace lattice::rgsw {
namespace {

TEST(Umbrella, DeclaresThePackage) {
  EXPECT_TRUE((std::is_base_of_v<rlwe::Encryptor, Encryptor>));
  EXPECT_TRUE((std::is_base_of_v<rlwe::Evaluator, Evaluator>));
  EXPECT_EQ(TypeName<Ciphertext>(), "rgsw.Ciphertext");
}

}  // namespace
}  // namespace lattice::rgsw
