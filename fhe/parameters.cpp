#include "fhe/parameters.h"

#include <bit>
#include <cmath>
#include <vector>

#include "lattice/core/rlwe/parameters_literal.h"

namespace fhe {

namespace {

// One modulus, no P, NTT flag on; every other field takes the RLWE default.
lattice::rlwe::ParametersLiteral ringLiteral(int logN, uint64_t q) {
  lattice::rlwe::ParametersLiteral lit;
  lit.LogN = logN;
  lit.Q = std::vector<uint64_t>{q};
  lit.NTTFlag = true;
  return lit;
}

// How far, in standard deviations of the estimated noise, the sum that AND, OR, NAND and
// NOR bootstrap (two bootstrapped bits, true beside false, at x = 0) lies from their
// threshold at x = 0.25: the tightest margin of any gate, XOR and XNOR reading theirs
// at 1. Widths below kMinMargin are refused. At PN10QP27's rings width 7 gives about 5,
// 8 about 3.4 (one wrong gate in a few thousand), 9 about 1.7; measured, AND and OR on
// bootstrapped bits went wrong 0, 3, 16 and 56 times in 200 at widths 8 to 11. The
// estimate counts every automorphism the rotation may apply, so it errs on the safe side.
constexpr double kMinMargin = 4;

// The margin at digit width w (see kMinMargin), from the noise that a bootstrap adds,
// relative to the moduli, so that it holds for the LWE ring too:
// - blind rotation: N_LWE external products, each two gadget products, and at most
//   N_BR + 1 automorphisms, each one; a gadget product of digits D_j (uniform below
//   their base) by keys of error sigma adds N_BR · sigma^2 · sum E[D_j^2] to the
//   variance, E[D^2] = B^2 / 3 for a digit below B;
// - the switch of the sum to 2N: per mask term a rounding that makeOdd may lift by one
//   (E[e^2] = 7/12), times a secret coefficient (h of N non-zero), and the body's 1/12.
double gateMargin(const lattice::rlwe::Parameters& lwe, const lattice::rlwe::Parameters& br, int w) {
  const double q = static_cast<double>(br.Q()[0]);
  const int bits = std::bit_width(br.Q()[0] - 1);
  double digits2 = 0;  // sum of E[D_j^2] / q^2
  for (int low = 0; low < bits; low += w) {
    const double base = low + w < bits ? std::ldexp(1.0, w) : std::ceil(q / std::ldexp(1.0, low));
    digits2 += base * base / 3 / (q * q);
  }
  const double nBR = br.N(), nLWE = lwe.N(), sigma = br.NoiseFreshSK();
  const double rotation = (2 * nLWE + nBR + 1) * nBR * sigma * sigma * digits2;
  const double twoN = 2 * nBR;
  const double modSwitch = (1.0 / 12 + lwe.XsHammingWeight() * 7.0 / 12) / (twoN * twoN);
  return (0.25 / 4) / std::sqrt(2 * rotation + modSwitch);
}

// The widest w such that every width 1..w keeps kMinMargin; 0 when width 1 does not.
int maxDigitWidth(const lattice::rlwe::Parameters& lwe, const lattice::rlwe::Parameters& br) {
  const int bits = std::bit_width(br.Q()[0] - 1);
  int w = 0;
  while (w < bits && gateMargin(lwe, br, w + 1) >= kMinMargin) ++w;
  return w;
}

}  // namespace

lattice::Result<Parameters> NewParametersFromLiteral(const ParametersLiteral& lit) {
  Parameters p;
  {
    auto [params, err] = lattice::rlwe::NewParametersFromLiteral(ringLiteral(lit.LogNLWE, lit.QLWE));
    if (err) return lattice::Unexpected(err);
    p.paramsLWE_ = std::move(params);
  }
  {
    auto [params, err] = lattice::rlwe::NewParametersFromLiteral(ringLiteral(lit.LogNBR, lit.QBR));
    if (err) return lattice::Unexpected(err);
    p.paramsBR_ = std::move(params);
  }
  // A bootstrap returns a ciphertext of the blind-rotation ring under its key; only a
  // key switch could bring it to an LWE ring of another degree, and there is none.
  if (p.paramsLWE_.N() != p.paramsBR_.N()) {
    return lattice::Unexpected(lattice::Errorf(
        "fhe.NewParametersFromLiteral: the LWE ring degree %d (LogNLWE %d) differs from the blind-rotation ring "
        "degree %d (LogNBR %d); both rings must have the same degree",
        p.paramsLWE_.N(), lit.LogNLWE, p.paramsBR_.N(), lit.LogNBR));
  }
  // A negative width would size the key digits negatively.
  if (lit.BaseTwoDecomposition < 0) {
    return lattice::Unexpected(lattice::Errorf("fhe.NewParametersFromLiteral: BaseTwoDecomposition %d is negative",
                                               lit.BaseTwoDecomposition));
  }
  // Wider digits, or none (0), add more noise per bootstrap than the gates' margins bear.
  const int maxWidth = maxDigitWidth(p.paramsLWE_, p.paramsBR_);
  if (lit.BaseTwoDecomposition == 0 || lit.BaseTwoDecomposition > maxWidth) {
    if (maxWidth == 0) {
      return lattice::Unexpected(lattice::Errorf(
          "fhe.NewParametersFromLiteral: BaseTwoDecomposition %d: no digit width keeps the gates' bootstrap noise "
          "within their margins at these rings",
          lit.BaseTwoDecomposition));
    }
    return lattice::Unexpected(lattice::Errorf(
        "fhe.NewParametersFromLiteral: BaseTwoDecomposition %d is out of range: widths 1 to %d keep the gates' "
        "bootstrap noise within their margins at these rings",
        lit.BaseTwoDecomposition, maxWidth));
  }
  p.evkParams_.BaseTwoDecomposition = lit.BaseTwoDecomposition;
  p.evkParams_.Compressed = false;
  return p;
}

namespace detail {

void panicEmptyParams(const char* who) {
  lattice::Panicf("%s: the parameters are empty (a default or moved-from value holds no rings)", who);
}

bool isEmpty(const Parameters& params) { return !params.ParamsLWE().RingQ().Valid(); }

void requireParams(const Parameters& params, const char* who) {
  if (isEmpty(params)) panicEmptyParams(who);
}

}  // namespace detail

}  // namespace fhe
