// The umbrella header stands on its own: nothing else is included before it.
#include "lattice/ring/ring.h"

#include <gtest/gtest.h>

namespace lattice::ring {
namespace {

TEST(RingUmbrella, PublicAPIStandsAlone) {
  auto r = NewRingFromType(16, {134215681}, Standard);
  ASSERT_TRUE(r.has_value());
  Poly p = r->NewMonomialXi(1), q = r->NewPoly();
  r->NTT(p, q);
  r->AutomorphismNTT(q, 5, p);
  EXPECT_EQ(TypeName<Poly>(), "ring.Poly");
}

}  // namespace
}  // namespace lattice::ring
