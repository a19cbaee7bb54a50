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

// Digit widths whose bootstrap noise the gates' margins do not bear are refused, with the
// field and the range of the rings named; the range follows the modulus.
TEST(Parameters, DigitWidthsBeyondTheNoiseBoundAreRefused) {
  const auto outOfRange = [](int w, int top) {
    return "fhe.NewParametersFromLiteral: BaseTwoDecomposition " + std::to_string(w) + " is out of range: widths 1 to " +
           std::to_string(top) + " keep the gates' bootstrap noise within their margins at these rings";
  };
  for (int w = 1; w <= 7; ++w) {
    ParametersLiteral lit = PN10QP27;
    lit.BaseTwoDecomposition = w;
    lattice::Result<Parameters> p = NewParametersFromLiteral(lit);
    ASSERT_TRUE(p) << w << ": " << p.error().Message();
    EXPECT_EQ(p->EvkParams().BaseTwoDecomposition, w);
  }
  for (int w : {0, 8, 11, 12, 14, 16, 20, 27, 28, 63, 64, 1000}) {
    ParametersLiteral lit = PN10QP27;
    lit.BaseTwoDecomposition = w;
    lattice::Result<Parameters> p = NewParametersFromLiteral(lit);
    ASSERT_FALSE(p) << w;
    EXPECT_EQ(p.error().Message(), outOfRange(w, 7));
  }
  // A 35-bit modulus bears wider digits.
  const uint64_t q35 = 34359724033;  // prime, 1 mod 2048
  ASSERT_TRUE(NewParametersFromLiteral({10, 10, q35, q35, 15}));
  lattice::Result<Parameters> wide = NewParametersFromLiteral({10, 10, q35, q35, 16});
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().Message(), outOfRange(16, 15));
  // Over a 14-bit modulus the switch to 2N alone leaves no margin.
  lattice::Result<Parameters> none = NewParametersFromLiteral({10, 10, 12289, 12289, 1});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(),
            "fhe.NewParametersFromLiteral: BaseTwoDecomposition 1: no digit width keeps the gates' bootstrap noise "
            "within their margins at these rings");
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
