#include "fhe/evaluator.h"

#include <utility>

#include "fhe/linear_ops.h"
#include "fhe/mod_switch.h"
#include "lattice/core/rlwe/element.h"

namespace fhe {

using lattice::Error;
using lattice::Result;
using RLWECiphertext = lattice::rlwe::Ciphertext;

Evaluator NewEvaluator(const Parameters& params, std::shared_ptr<const BootstrapKey> bsk) {
  if (!bsk || !bsk->BRK) lattice::Panicf("fhe.NewEvaluator: the bootstrap key is missing");
  return Evaluator(params, std::move(bsk));
}

Evaluator::Evaluator(const Parameters& params, std::shared_ptr<const BootstrapKey> bsk)
    : params_(params),
      eval_(lattice::blindrot::NewEvaluator(params.ParamsBR(), params.ParamsLWE())),
      bsk_(std::move(bsk)),
      ringQLWE_(params.ParamsLWE().RingQ()),
      ringQBR_(params.ParamsBR().RingQ()),
      sameRing_(params.N() == params.NBR() && params.QLWE() == params.QBR()),
      sum_(lattice::rlwe::NewElement(params.ParamsLWE(), 1)),
      neg_(lattice::rlwe::NewElement(params.ParamsLWE(), 1)),
      tpAND_{{0, &bsk_->TestPolyAND}},
      tpOR_{{0, &bsk_->TestPolyOR}},
      tpXOR_{{0, &bsk_->TestPolyXOR}},
      tpNAND_{{0, &bsk_->TestPolyNAND}},
      tpNOR_{{0, &bsk_->TestPolyNOR}},
      tpXNOR_{{0, &bsk_->TestPolyXNOR}},
      tpID_{{0, &bsk_->TestPolyID}},
      tpMAJORITY_{{0, &bsk_->TestPolyMAJORITY}} {}

// ---- bootstrap ------------------------------------------------------------------------

Result<fhe::Ciphertext> Evaluator::bootstrap(const RLWECiphertext& ct, const SlotMap& testPoly) {
  Result<std::map<int, RLWECiphertext>> res = eval_.Evaluate(ct, testPoly, *bsk_->BRK);
  if (!res) return lattice::Unexpected(res.error().Wrapf("bootstrap: %w"));
  auto it = res->find(0);
  if (it == res->end()) return lattice::Unexpected(Error("bootstrap: no result for slot 0"));
  return sampleExtractAndModSwitch(std::move(it->second));
}

fhe::Ciphertext Evaluator::sampleExtractAndModSwitch(RLWECiphertext ctBR) const {
  // The rotation's result is a new ciphertext of its own, so taking it over is a copy
  // that costs nothing: in NTT form, under the one key of both rings.
  if (sameRing_) return fhe::Ciphertext(std::move(ctBR));

  // Same degree (the parameters refuse others), another modulus: the phase scaled by
  // qLWE / qBR, coefficient by coefficient, under the same secret. No key switch.
  const lattice::ring::Ring ringBR = ringQBR_.AtLevel(ctBR.Value[0].Level());
  if (ctBR.MetaData && ctBR.MetaData->IsNTT) {
    ringBR.INTT(ctBR.Value[0], ctBR.Value[0]);
    ringBR.INTT(ctBR.Value[1], ctBR.Value[1]);
  }
  const double factor = static_cast<double>(params_.QLWE()) / static_cast<double>(params_.QBR());
  const lattice::rlwe::Parameters& pLWE = params_.ParamsLWE();
  RLWECiphertext out(lattice::rlwe::NewElement(pLWE, 1, pLWE.MaxLevelQ()));
  for (int k = 0; k < 2; ++k) {
    detail::modSwitchRow(ctBR.Value[k].Coeffs[0], factor, params_.QLWE(), out.Value[k].Coeffs[0]);
    ringQLWE_.NTT(out.Value[k], out.Value[k]);
  }
  out.MetaData->IsNTT = true;
  return fhe::Ciphertext(std::move(out));
}

void Evaluator::prepareSum(const fhe::Ciphertext& a, const fhe::Ciphertext& b) {
  detail::checkBitShape(ringQLWE_, a);
  detail::checkBitShape(ringQLWE_, b);
  sum_.Resize(1, a.Value[0].Level());
}

Result<fhe::Ciphertext> Evaluator::bootstrapSum(const fhe::Ciphertext& a, const fhe::Ciphertext& b,
                                                const SlotMap& testPoly) {
  prepareSum(a, b);
  detail::addCiphertexts(ringQLWE_, a, b, sum_);
  return bootstrap(sum_, testPoly);
}

Result<fhe::Ciphertext> Evaluator::bootstrapSumNegated(const fhe::Ciphertext& a, const fhe::Ciphertext& b,
                                                       bool negateFirst, const SlotMap& testPoly) {
  prepareSum(a, b);
  if (negateFirst) {
    neg_.Resize(1, a.Value[0].Level());
    detail::negateCiphertext(ringQLWE_, a, neg_);
    detail::addCiphertexts(ringQLWE_, neg_, b, sum_);
  } else {
    neg_.Resize(1, b.Value[0].Level());
    detail::negateCiphertext(ringQLWE_, b, neg_);
    detail::addCiphertexts(ringQLWE_, a, neg_, sum_);
  }
  return bootstrap(sum_, testPoly);
}

// ---- gates ----------------------------------------------------------------------------

fhe::Ciphertext Evaluator::NOT(const fhe::Ciphertext& a) const {
  detail::checkBitShape(ringQLWE_, a);
  RLWECiphertext out = detail::newBitLike(params_.ParamsLWE(), a.Value[0].Level(), a);
  detail::negateCiphertext(ringQLWE_, a, out);
  return fhe::Ciphertext(std::move(out));
}

fhe::Ciphertext Evaluator::Copy(const fhe::Ciphertext& a) const { return fhe::Ciphertext(a.CopyNew()); }

Result<fhe::Ciphertext> Evaluator::AND(const fhe::Ciphertext& a, const fhe::Ciphertext& b) {
  return bootstrapSum(a, b, tpAND_);
}

Result<fhe::Ciphertext> Evaluator::OR(const fhe::Ciphertext& a, const fhe::Ciphertext& b) {
  return bootstrapSum(a, b, tpOR_);
}

Result<fhe::Ciphertext> Evaluator::NAND(const fhe::Ciphertext& a, const fhe::Ciphertext& b) {
  return bootstrapSum(a, b, tpNAND_);
}

Result<fhe::Ciphertext> Evaluator::NOR(const fhe::Ciphertext& a, const fhe::Ciphertext& b) {
  return bootstrapSum(a, b, tpNOR_);
}

// The doubled sum puts equal inputs at x = ±2 (one point of the negacyclic circle) and
// differing ones at 0.
Result<fhe::Ciphertext> Evaluator::XOR(const fhe::Ciphertext& a, const fhe::Ciphertext& b) {
  prepareSum(a, b);
  detail::addCiphertexts(ringQLWE_, a, b, sum_);
  detail::doubleCiphertext(ringQLWE_, sum_);
  return bootstrap(sum_, tpXOR_);
}

Result<fhe::Ciphertext> Evaluator::XNOR(const fhe::Ciphertext& a, const fhe::Ciphertext& b) {
  prepareSum(a, b);
  detail::addCiphertexts(ringQLWE_, a, b, sum_);
  detail::doubleCiphertext(ringQLWE_, sum_);
  return bootstrap(sum_, tpXNOR_);
}

Result<fhe::Ciphertext> Evaluator::ANDNY(const fhe::Ciphertext& a, const fhe::Ciphertext& b) {
  return bootstrapSumNegated(a, b, true, tpAND_);
}

Result<fhe::Ciphertext> Evaluator::ANDYN(const fhe::Ciphertext& a, const fhe::Ciphertext& b) {
  return bootstrapSumNegated(a, b, false, tpAND_);
}

Result<fhe::Ciphertext> Evaluator::ORNY(const fhe::Ciphertext& a, const fhe::Ciphertext& b) {
  return bootstrapSumNegated(a, b, true, tpOR_);
}

Result<fhe::Ciphertext> Evaluator::ORYN(const fhe::Ciphertext& a, const fhe::Ciphertext& b) {
  return bootstrapSumNegated(a, b, false, tpOR_);
}

Result<fhe::Ciphertext> Evaluator::MUX(const fhe::Ciphertext& s, const fhe::Ciphertext& t, const fhe::Ciphertext& f) {
  Result<fhe::Ciphertext> st = AND(s, t);
  if (!st) return st;
  Result<fhe::Ciphertext> nsf = ANDNY(s, f);
  if (!nsf) return nsf;
  return OR(*st, *nsf);
}

Result<fhe::Ciphertext> Evaluator::AND3(const fhe::Ciphertext& a, const fhe::Ciphertext& b, const fhe::Ciphertext& c) {
  Result<fhe::Ciphertext> ab = AND(a, b);
  if (!ab) return ab;
  return AND(*ab, c);
}

Result<fhe::Ciphertext> Evaluator::OR3(const fhe::Ciphertext& a, const fhe::Ciphertext& b, const fhe::Ciphertext& c) {
  Result<fhe::Ciphertext> ab = OR(a, b);
  if (!ab) return ab;
  return OR(*ab, c);
}

// NOT of a result this evaluator owns: negated in place, no second ciphertext.
Result<fhe::Ciphertext> Evaluator::NAND3(const fhe::Ciphertext& a, const fhe::Ciphertext& b,
                                         const fhe::Ciphertext& c) {
  Result<fhe::Ciphertext> r = AND3(a, b, c);
  if (r) detail::negateCiphertext(ringQLWE_, *r, *r);
  return r;
}

Result<fhe::Ciphertext> Evaluator::NOR3(const fhe::Ciphertext& a, const fhe::Ciphertext& b, const fhe::Ciphertext& c) {
  Result<fhe::Ciphertext> r = OR3(a, b, c);
  if (r) detail::negateCiphertext(ringQLWE_, *r, *r);
  return r;
}

Result<fhe::Ciphertext> Evaluator::MAJORITY(const fhe::Ciphertext& a, const fhe::Ciphertext& b,
                                            const fhe::Ciphertext& c) {
  prepareSum(a, b);
  detail::checkBitShape(ringQLWE_, c);
  detail::addCiphertexts(ringQLWE_, a, b, sum_);
  detail::addCiphertexts(ringQLWE_, sum_, c, sum_);
  return bootstrap(sum_, tpMAJORITY_);
}

Result<fhe::Ciphertext> Evaluator::Refresh(const fhe::Ciphertext& a) {
  detail::checkBitShape(ringQLWE_, a);
  return bootstrap(a, tpID_);
}

}  // namespace fhe
