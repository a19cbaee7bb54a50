#include "fhe/key_generator.h"

#include <gmpxx.h>

#include <functional>
#include <span>
#include <vector>

#include "lattice/core/rgsw/blindrot/keys.h"
#include "lattice/core/rgsw/blindrot/test_polynomial.h"
#include "lattice/core/rlwe/scale.h"
#include "lattice/core/rlwe/secret_key.h"

namespace fhe {

namespace {

using lattice::ring::Poly;
using lattice::ring::Ring;

// The gate test functions on x = 4·phase/Q. A threshold's distance from the points at
// which a gate's sums sit is the gate's noise margin; which comparisons are strict is
// deliberate (AND reads x = 0.25 as true, OR reads -0.25 as false).
//
// XOR and XNOR read a doubled sum, at 0 (inputs differ) or at ±2 (equal inputs, one
// point of the negacyclic circle), so their threshold sits halfway, at ±1: a margin of
// 1 on both sides. As the rotation reads it, the doubled sum of two bootstrapped bits
// strays from its point with a standard deviation of 0.065 to 0.08 in x around a
// key-dependent offset of up to 0.05: a threshold at ±0.3 would misread one XOR in
// 10^4 to 10^5, one at ±1 fewer than one in 10^35.
double gAND(double x) { return x >= 0.25 ? 1 : -1; }
double gOR(double x) { return x > -0.25 ? 1 : -1; }
double gXOR(double x) { return (-1 < x && x < 1) ? 1 : -1; }
double gNAND(double x) { return x >= 0.25 ? -1 : 1; }
double gNOR(double x) { return x > -0.25 ? -1 : 1; }
double gXNOR(double x) { return (-1 < x && x < 1) ? -1 : 1; }
double gID(double x) { return x >= 0 ? 1 : -1; }
double gMAJORITY(double x) { return x > 0 ? 1 : -1; }

// The secret of skFrom (NTT and Montgomery form over ringFrom) as a key of paramsTo, of
// the same degree: the same small coefficients, reduced and transformed over the other
// modulus.
std::shared_ptr<const lattice::rlwe::SecretKey> sameSecretOver(const Ring& ringFrom,
                                                               const lattice::rlwe::SecretKey& skFrom,
                                                               const lattice::rlwe::Parameters& paramsTo) {
  const Ring from = ringFrom.AtLevel(0);
  Poly coeffs = skFrom.Value.Q.CopyNew();
  from.INTT(coeffs, coeffs);
  from.IMForm(coeffs, coeffs);
  std::vector<mpz_class> s(static_cast<size_t>(from.N()));
  from.PolyToBigintCentered(coeffs, 1, s);

  auto sk = std::make_shared<lattice::rlwe::SecretKey>(lattice::rlwe::NewSecretKey(paramsTo));
  const Ring& to = paramsTo.RingQ();
  to.SetCoefficientsBigint(s, sk->Value.Q);
  to.NTT(sk->Value.Q, sk->Value.Q);
  to.MForm(sk->Value.Q, sk->Value.Q);
  return sk;
}

}  // namespace

KeyGenerator NewKeyGenerator(const Parameters& params) { return KeyGenerator(params); }

KeyGenerator::KeyGenerator(const Parameters& params)
    : params_(params),
      kgenLWE_(lattice::rlwe::NewKeyGenerator(params.ParamsLWE())),
      kgenBR_(lattice::rlwe::NewKeyGenerator(params.ParamsBR())),
      ringQBR_(params.ParamsBR().RingQ()),
      scaleBR_(static_cast<double>(params.QBR()) * 0.125) {}

SecretKey KeyGenerator::GenSecretKey() const {
  std::shared_ptr<const lattice::rlwe::SecretKey> skBR = kgenBR_.GenSecretKeyNew();
  if (params_.QLWE() == params_.QBR()) return SecretKey{skBR, skBR};
  // Equal degrees (the parameters refuse others) but another modulus: the blind
  // rotation and the modulus switch are sound only if both keys are the same small
  // secret, so the LWE key is that secret over the LWE ring, not a key of its own.
  return SecretKey{sameSecretOver(ringQBR_, *skBR, params_.ParamsLWE()), skBR};
}

PublicKey KeyGenerator::GenPublicKey(const SecretKey& sk) const {
  return PublicKey{kgenLWE_.GenPublicKeyNew(*sk.SKLWE)};
}

std::pair<SecretKey, PublicKey> KeyGenerator::GenKeyPair() const {
  SecretKey sk = GenSecretKey();
  PublicKey pk = GenPublicKey(sk);
  return {std::move(sk), std::move(pk)};
}

std::shared_ptr<BootstrapKey> KeyGenerator::GenBootstrapKey(const SecretKey& sk) const {
  auto bsk = std::make_shared<BootstrapKey>();
  const lattice::rlwe::EvaluationKeyParameters evk = params_.EvkParams();
  bsk->BRK = std::make_shared<const lattice::blindrot::MemBlindRotationEvaluationKeySet>(
      lattice::blindrot::GenEvaluationKeyNew(params_.ParamsBR(), *sk.SKBR, params_.ParamsLWE(), *sk.SKLWE,
                                             std::span<const lattice::rlwe::EvaluationKeyParameters>(&evk, 1)));

  const lattice::rlwe::Scale scale = lattice::rlwe::NewScale(scaleBR_);
  const auto make = [&](double (*g)(double)) {
    return lattice::blindrot::InitTestPolynomial(g, scale, ringQBR_, -1, 1);
  };
  bsk->TestPolyAND = make(gAND);
  bsk->TestPolyOR = make(gOR);
  bsk->TestPolyXOR = make(gXOR);
  bsk->TestPolyNAND = make(gNAND);
  bsk->TestPolyNOR = make(gNOR);
  bsk->TestPolyXNOR = make(gXNOR);
  bsk->TestPolyID = make(gID);
  bsk->TestPolyMAJORITY = make(gMAJORITY);
  return bsk;
}

}  // namespace fhe
