// The umbrella header stands on its own: nothing else is included before it.
#include "fhe/fhe.h"

#include <gtest/gtest.h>

namespace fhe {
namespace {

TEST(FheUmbrella, PublicAPIStandsAlone) {
  lattice::Result<Parameters> params = NewParametersFromLiteral(PN10QP27);
  ASSERT_TRUE(params) << params.error().Message();
  const KeyGenerator kgen = NewKeyGenerator(*params);
  EXPECT_EQ(kgen.Params().N(), 1024);
  EXPECT_EQ(lattice::TypeName<Ciphertext>(), "fhe.Ciphertext");
  EXPECT_EQ(lattice::TypeName<BootstrapKey>(), "fhe.BootstrapKey");
}

}  // namespace
}  // namespace fhe
