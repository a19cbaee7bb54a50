// Parameters of the gate-level scheme: the LWE ring, in which encrypted bits live, the
// blind-rotation ring, in which bootstrapping runs, and the settings of the
// blind-rotation keys.
#pragma once

#include <cstdint>
#include <string_view>

#include "lattice/core/rlwe/evaluation_key.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace fhe {

class Parameters;

namespace detail {
// Whether params is empty: the default value or a moved-from one, without rings.
bool isEmpty(const Parameters& params);
// Stop the program with "<who>: the parameters are empty (...)": always, and when
// params is empty (the check at the entry of every constructor given parameters).
[[noreturn]] void panicEmptyParams(const char* who);
void requireParams(const Parameters& params, const char* who);
}  // namespace detail

// ParametersLiteral: the plain description from which gate parameters are built. Each
// ring has one modulus and no P moduli.
struct ParametersLiteral {
  int LogNLWE = 0;             // log2 of the LWE ring degree
  int LogNBR = 0;              // log2 of the blind-rotation ring degree
  uint64_t QLWE = 0;           // the LWE modulus
  uint64_t QBR = 0;            // the blind-rotation modulus
  int BaseTwoDecomposition = 0;  // digit width, in bits, of the blind-rotation keys: 1 to a
                                 // bound of the rings (NewParametersFromLiteral)
};

// The one named set every program uses: both rings of degree 1024 over
// 134215681 = 2^27 - 2^11 + 1 (a prime that is 1 mod 2048), keys in digits of 7 bits.
inline constexpr ParametersLiteral PN10QP27{10, 10, 134215681, 134215681, 7};

// Parameters: the two RLWE parameter sets (NTT flag on, defaults for everything else)
// and the evaluation-key settings of the blind-rotation keys. Immutable after
// construction and copied by value; copies share the read-only rings, so one set serves
// any number of threads. The default value, and a moved-from one, is empty: it holds no
// rings, N, NBR, QLWE and QBR stop the program, and so does every constructor given it.
class Parameters {
 public:
  Parameters() = default;

  // Ring degrees 2^LogN of the LWE and of the blind-rotation parameters.
  int N() const { return lwe("fhe.Parameters.N").N(); }
  int NBR() const { return br("fhe.Parameters.NBR").N(); }
  // The (single) modulus of each ring.
  uint64_t QLWE() const { return lwe("fhe.Parameters.QLWE").Q()[0]; }
  uint64_t QBR() const { return br("fhe.Parameters.QBR").Q()[0]; }

  const lattice::rlwe::Parameters& ParamsLWE() const { return paramsLWE_; }
  const lattice::rlwe::Parameters& ParamsBR() const { return paramsBR_; }
  // No levels given, the literal's base-two width, not compressed.
  const lattice::rlwe::EvaluationKeyParameters& EvkParams() const { return evkParams_; }

 private:
  friend lattice::Result<Parameters> NewParametersFromLiteral(const ParametersLiteral& lit);

  const lattice::rlwe::Parameters& lwe(const char* who) const {
    if (!paramsLWE_.RingQ().Valid()) detail::panicEmptyParams(who);
    return paramsLWE_;
  }
  const lattice::rlwe::Parameters& br(const char* who) const {
    if (!paramsBR_.RingQ().Valid()) detail::panicEmptyParams(who);
    return paramsBR_;
  }

  lattice::rlwe::Parameters paramsLWE_;
  lattice::rlwe::Parameters paramsBR_;
  lattice::rlwe::EvaluationKeyParameters evkParams_;
};

// Builds the LWE set, then the blind-rotation set, each from LogN, one modulus and the
// NTT flag; the first error (a warning included) is returned unchanged. Ring degrees
// that differ are refused: a bootstrap result lives in the blind-rotation ring and
// there is no key switch back to a smaller or larger LWE ring.
//
// BaseTwoDecomposition must lie in 1..W, W derived from the rings: a wider digit (or
// none, 0) makes every bootstrap noisier, and beyond W the estimated noise of the sum
// of two bootstrapped bits comes within four standard deviations of the AND and OR
// thresholds, where gates on gate outputs start to decrypt wrong. At PN10QP27's rings
// W is 7. Other widths are refused, naming the field and the range ("BaseTwoDecomposition
// 12 is out of range: widths 1 to 7 ..."; a negative one "... is negative").
lattice::Result<Parameters> NewParametersFromLiteral(const ParametersLiteral& lit);

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::ParametersLiteral> {
  static constexpr std::string_view value = "fhe.ParametersLiteral";
};
template <>
struct TypeNameOf<fhe::Parameters> {
  static constexpr std::string_view value = "fhe.Parameters";
};
}  // namespace lattice
