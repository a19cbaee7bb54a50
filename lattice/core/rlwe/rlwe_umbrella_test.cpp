// The umbrella header stands on its own: nothing else is included before it.
#include "lattice/core/rlwe/rlwe.h"

#include <gtest/gtest.h>

namespace lattice::rlwe {
namespace {

// Uses one type or function from most of the included headers, so this test compiles only if the
// umbrella header brings in every declaration it needs by itself.
TEST(RlweUmbrella, PublicAPIStandsAlone) {
  ParametersLiteral lit;
  lit.LogN = 4;
  lit.LogQ = std::vector<int>{20};
  lit.LogP = std::vector<int>{20};
  // err must be empty before params is used; the message is printed if parameter creation fails.
  auto [params, err] = NewParametersFromLiteral(lit);
  ASSERT_FALSE(err) << err.Message();
  Ciphertext ct = NewCiphertext(params, 1);
  GaloisKey gk = newGaloisKey(params, 0, 0, 0, false);
  MemEvaluationKeySet set = NewMemEvaluationKeySet(nullptr, {std::make_shared<GaloisKey>(gk)});
  BufferPool pool = rlwe::NewPool(params.RingQP());
  Plaintext pt = pool.GetBuffPt();
  // A plaintext buffer taken from the pool is handed straight back, which exercises both pool
  // calls.
  pool.RecycleBuffPt(pt);
  EXPECT_EQ(ct.BinarySize(), 1 + 277 + 8 + 2 * (8 + 8 + 8 * 16));
  // The set was given one Galois key, so the lookup must return a non-empty pointer.
  EXPECT_TRUE(set.GetGaloisKey(0));
  EXPECT_EQ(TypeName<GadgetCiphertext>(), "rlwe.GadgetCiphertext");
}

}  // namespace
}  // namespace lattice::rlwe
