#include "fhe/parameters.h"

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
  // 0 means no base-two split; a negative width would size the key digits negatively.
  if (lit.BaseTwoDecomposition < 0) {
    return lattice::Unexpected(lattice::Errorf("fhe.NewParametersFromLiteral: BaseTwoDecomposition %d is negative",
                                               lit.BaseTwoDecomposition));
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
