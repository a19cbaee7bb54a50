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

// The gate test polynomials in the order they are built; stored says whether the byte
// form of the key carries the polynomial.
struct TestPolyOf {
  Poly BootstrapKey::*field;
  double (*g)(double);
  bool stored;
};
constexpr TestPolyOf kTestPolys[] = {
    {&BootstrapKey::TestPolyAND, gAND, true},    {&BootstrapKey::TestPolyOR, gOR, true},
    {&BootstrapKey::TestPolyXOR, gXOR, false},   {&BootstrapKey::TestPolyNAND, gNAND, true},
    {&BootstrapKey::TestPolyNOR, gNOR, true},    {&BootstrapKey::TestPolyXNOR, gXNOR, false},
    {&BootstrapKey::TestPolyID, gID, false},     {&BootstrapKey::TestPolyMAJORITY, gMAJORITY, false},
};

// Every test polynomial of bsk (onlyMissing: every one the byte form leaves out that has
// no rows) from the parameters alone: amplitude QBR / 8 over the blind-rotation ring.
void buildTestPolys(const Parameters& params, BootstrapKey& bsk, bool onlyMissing) {
  const Ring& ringQBR = params.ParamsBR().RingQ();
  const lattice::rlwe::Scale scale = lattice::rlwe::NewScale(static_cast<double>(params.QBR()) * 0.125);
  for (const TestPolyOf& t : kTestPolys) {
    Poly& p = bsk.*t.field;
    if (onlyMissing && (t.stored || !p.Coeffs.empty())) continue;
    p = lattice::blindrot::InitTestPolynomial(t.g, scale, ringQBR, -1, 1);
  }
}

}  // namespace

KeyGenerator NewKeyGenerator(const Parameters& params) {
  detail::requireParams(params, "fhe.NewKeyGenerator");
  return KeyGenerator(params);
}

void KeyGenerator::requireNotEmpty() const {
  if (!ringQBR_.Valid()) lattice::Panicf("cannot generate keys: the KeyGenerator is empty (moved from): it has no parameters");
}

KeyGenerator::KeyGenerator(const Parameters& params)
    : params_(params),
      kgenLWE_(lattice::rlwe::NewKeyGenerator(params.ParamsLWE())),
      kgenBR_(lattice::rlwe::NewKeyGenerator(params.ParamsBR())),
      ringQBR_(params.ParamsBR().RingQ()),
      scaleBR_(static_cast<double>(params.QBR()) * 0.125) {}

SecretKey KeyGenerator::GenSecretKey() const {
  requireNotEmpty();
  std::shared_ptr<const lattice::rlwe::SecretKey> skBR = kgenBR_.GenSecretKeyNew();
  if (params_.QLWE() == params_.QBR()) return SecretKey{skBR, skBR};
  // Equal degrees (the parameters refuse others) but another modulus: the blind
  // rotation and the modulus switch are sound only if both keys are the same small
  // secret, so the LWE key is that secret over the LWE ring, not a key of its own.
  return SecretKey{sameSecretOver(ringQBR_, *skBR, params_.ParamsLWE()), skBR};
}

PublicKey KeyGenerator::GenPublicKey(const SecretKey& sk) const {
  requireNotEmpty();
  if (!sk.SKLWE) lattice::Panicf("fhe.KeyGenerator.GenPublicKey: the secret key is missing");
  return PublicKey{kgenLWE_.GenPublicKeyNew(*sk.SKLWE)};
}

std::pair<SecretKey, PublicKey> KeyGenerator::GenKeyPair() const {
  SecretKey sk = GenSecretKey();
  PublicKey pk = GenPublicKey(sk);
  return {std::move(sk), std::move(pk)};
}

std::shared_ptr<BootstrapKey> KeyGenerator::GenBootstrapKey(const SecretKey& sk) const {
  requireNotEmpty();
  if (!sk.SKLWE || !sk.SKBR) lattice::Panicf("fhe.KeyGenerator.GenBootstrapKey: the secret key is missing");
  auto bsk = std::make_shared<BootstrapKey>();
  const lattice::rlwe::EvaluationKeyParameters evk = params_.EvkParams();
  bsk->BRK = std::make_shared<const lattice::blindrot::MemBlindRotationEvaluationKeySet>(
      lattice::blindrot::GenEvaluationKeyNew(params_.ParamsBR(), *sk.SKBR, params_.ParamsLWE(), *sk.SKLWE,
                                             std::span<const lattice::rlwe::EvaluationKeyParameters>(&evk, 1)));
  buildTestPolys(params_, *bsk, false);
  return bsk;
}

namespace detail {

void restoreTestPolys(const Parameters& params, BootstrapKey& bsk) { buildTestPolys(params, bsk, true); }

}  // namespace detail

}  // namespace fhe
