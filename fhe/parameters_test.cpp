#include "fhe/parameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lattice/core/rlwe/parameters.h"

namespace fhe {
namespace {

TEST(Parameters, PN10QP27) {
  lattice::Result<Parameters> p = NewParametersFromLiteral(PN10QP27);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->N(), 1024);
  EXPECT_EQ(p->NBR(), 1024);
  EXPECT_EQ(p->QLWE(), 134215681u);
  EXPECT_EQ(p->QBR(), 134215681u);
  for (const lattice::rlwe::Parameters* rp : {&p->ParamsLWE(), &p->ParamsBR()}) {
    EXPECT_TRUE(rp->NTTFlag());
    EXPECT_EQ(rp->QCount(), 1);
    EXPECT_EQ(rp->PCount(), 0);
  }
  const lattice::rlwe::EvaluationKeyParameters& evk = p->EvkParams();
  EXPECT_FALSE(evk.LevelQ.has_value());
  EXPECT_FALSE(evk.LevelP.has_value());
  EXPECT_EQ(evk.BaseTwoDecomposition, 7);
  EXPECT_FALSE(evk.Compressed);
}

// A bootstrap result lives in the blind-rotation ring; with another LWE degree every
// gate would read it as a ciphertext it is not, so such sets are refused outright.
TEST(Parameters, DifferingRingDegreesAreRefused) {
  struct Case {
    int logNLWE, logNBR;
    uint64_t qLWE;  // 1 mod 2·N_LWE, so that the LWE set builds
    std::string nLWE, nBR;
  };
  const std::vector<Case> cases = {{9, 10, 134215681, "512", "1024"},
                                   {11, 10, 134176769, "2048", "1024"},
                                   {10, 9, 134215681, "1024", "512"}};
  for (const Case& c : cases) {
    ParametersLiteral lit = PN10QP27;
    lit.LogNLWE = c.logNLWE;
    lit.LogNBR = c.logNBR;
    lit.QLWE = c.qLWE;
    lattice::Result<Parameters> p = NewParametersFromLiteral(lit);
    ASSERT_FALSE(p) << c.logNLWE << " " << c.logNBR;
    const std::string& msg = p.error().Message();
    EXPECT_NE(msg.find("LWE ring degree " + c.nLWE), std::string::npos) << msg;
    EXPECT_NE(msg.find("blind-rotation ring degree " + c.nBR), std::string::npos) << msg;
  }
}

TEST(Parameters, NegativeDigitWidthIsRefused) {
  ParametersLiteral lit = PN10QP27;
  lit.BaseTwoDecomposition = -1;
  lattice::Result<Parameters> p = NewParametersFromLiteral(lit);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "fhe.NewParametersFromLiteral: BaseTwoDecomposition -1 is negative");
}

// The first failing RLWE build is returned as it is, the LWE set before the other.
TEST(Parameters, RingErrorsComeBackUnchanged) {
  const auto rlweError = [](int logN, uint64_t q) {
    lattice::rlwe::ParametersLiteral lit;
    lit.LogN = logN;
    lit.Q = std::vector<uint64_t>{q};
    lit.NTTFlag = true;
    return lattice::rlwe::NewParametersFromLiteral(lit).second;
  };
  struct Case {
    ParametersLiteral lit;
    lattice::Error want;
  };
  const std::vector<Case> cases = {
      {{2, 10, 134215681, 134215681, 7}, rlweError(2, 134215681)},
      {{10, 10, 134215680, 134215681, 7}, rlweError(10, 134215680)},
      {{10, 10, 134215681, 134215683, 7}, rlweError(10, 134215683)},
      // Both wrong: the LWE error wins, before the degrees are compared.
      {{30, 2, 134215681, 134215681, 7}, rlweError(30, 134215681)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.want) << "case needs a failing literal";
    lattice::Result<Parameters> p = NewParametersFromLiteral(c.lit);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Message(), c.want.Message());
  }
}

}  // namespace
}  // namespace fhe
