#include "fhe/evaluator.h"

#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "fhe/key_generator.h"
#include "fhe/linear_ops.h"
#include "fhe/mod_switch.h"
#include "lattice/core/rgsw/blindrot/keys.h"
#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/evaluation_key.h"
#include "lattice/core/rlwe/gadget_ciphertext.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/utils/fp_env.h"

namespace fhe {

using lattice::Error;
using lattice::Result;
using RLWECiphertext = lattice::rlwe::Ciphertext;

namespace {

using lattice::Errorf;
using lattice::ring::Poly;

// The first fault of p against one row per modulus, of n words each below its modulus.
Error checkPoly(const Poly& p, std::span<const uint64_t> moduli, size_t n) {
  if (p.Coeffs.size() != moduli.size()) return Errorf("%zu rows, not %zu", p.Coeffs.size(), moduli.size());
  for (size_t i = 0; i < moduli.size(); ++i) {
    const auto& row = p.Coeffs[i];
    if (row.size() != n) return Errorf("row %zu of %zu words, not %zu", i, row.size(), n);
    uint64_t top = 0;  // the largest word, without a branch per word
    for (uint64_t x : row) top = x > top ? x : top;
    if (top >= moduli[i]) {
      return Errorf("row %zu holds %llu, not below its modulus %llu", i, static_cast<unsigned long long>(top),
                    static_cast<unsigned long long>(moduli[i]));
    }
  }
  return {};
}

// The moduli and degree of the blind-rotation ring, and a gadget ciphertext of the shape
// key generation gives the blind-rotation and Galois keys.
struct KeyShape {
  std::vector<uint64_t> q, p;
  size_t n = 0;
  lattice::rlwe::GadgetCiphertext gadget;
};

// The first fault of got against shape.gadget.
Error checkGadget(const lattice::rlwe::GadgetCiphertext& got, const KeyShape& shape) {
  const lattice::rlwe::GadgetCiphertext& want = shape.gadget;
  if (got.BaseTwoDecomposition != want.BaseTwoDecomposition) {
    return Errorf("base-two width %d, not %d", got.BaseTwoDecomposition, want.BaseTwoDecomposition);
  }
  if (got.Value.size() != want.Value.size()) return Errorf("%zu rows, not %zu", got.Value.size(), want.Value.size());
  for (size_t i = 0; i < want.Value.size(); ++i) {
    if (got.Value[i].size() != want.Value[i].size()) {
      return Errorf("row %zu of %zu digits, not %zu", i, got.Value[i].size(), want.Value[i].size());
    }
    for (size_t j = 0; j < want.Value[i].size(); ++j) {
      const lattice::rlwe::VectorQP& g = got.Value[i][j];
      const lattice::rlwe::VectorQP& w = want.Value[i][j];
      if (g.size() != w.size()) return Errorf("entry (%zu, %zu) of %zu polynomials, not %zu", i, j, g.size(), w.size());
      for (size_t k = 0; k < w.size(); ++k) {
        const std::span<const uint64_t> q = std::span(shape.q).first(w[k].Q.Coeffs.size());
        const std::span<const uint64_t> p = std::span(shape.p).first(w[k].P.Coeffs.size());
        if (Error e = checkPoly(g[k].Q, q, shape.n)) return e.Wrapf("entry (%zu, %zu), polynomial %zu over Q: %w", i, j, k);
        if (Error e = checkPoly(g[k].P, p, shape.n)) return e.Wrapf("entry (%zu, %zu), polynomial %zu over P: %w", i, j, k);
      }
    }
  }
  return {};
}

// The first fault of a prepared form (what the rotation multiplies by instead of its key)
// against shape: none held, a packed block of another degree or for too large a modulus,
// or keys folded for another modulus. The fold is what shows, in memory, a key made over
// another blind-rotation modulus: its words, all below ours, cannot tell.
Error checkPreparedForm(bool packed, bool copied, uint64_t foldedFor, size_t degree, const KeyShape& shape) {
  if (!packed && !copied) return Error("empty");
  if (packed && degree != shape.n) return Errorf("packed for ring degree %zu, not %zu", degree, shape.n);
  if (packed && shape.q[0] >= lattice::ring::Modulus32BitBound) {
    return Errorf("packed for a modulus below 2^29, not %llu", static_cast<unsigned long long>(shape.q[0]));
  }
  if (foldedFor != 0 && foldedFor != shape.q[0]) {
    return Errorf("folded for the modulus %llu, not %llu", static_cast<unsigned long long>(foldedFor),
                  static_cast<unsigned long long>(shape.q[0]));
  }
  return {};
}

// An in-memory key set against the keys key generation makes for params. Other key-set
// implementations are code of this process and answer for their keys themselves.
Error checkKeySet(const Parameters& params, const lattice::blindrot::BlindRotationEvaluationKeySet& brk) {
  const auto* set = dynamic_cast<const lattice::blindrot::MemBlindRotationEvaluationKeySet*>(&brk);
  if (!set) return {};
  const lattice::rlwe::Parameters& pBR = params.ParamsBR();
  const lattice::rlwe::EvaluationKeyParameters evk = params.EvkParams();
  const lattice::rlwe::ResolvedEvaluationKeyParameters r =
      lattice::rlwe::ResolveEvaluationKeyParameters(pBR, std::span(&evk, 1));
  const KeyShape shape{pBR.Q(), pBR.P(), static_cast<size_t>(pBR.N()),
                       lattice::rlwe::NewGadgetCiphertext(pBR, 1, r.LevelQ, r.LevelP, r.BaseTwoDecomposition)};

  const size_t nLWE = static_cast<size_t>(params.N());
  if (set->BlindRotationKeys.size() != nLWE) {
    return Errorf("%zu blind-rotation keys, not %zu", set->BlindRotationKeys.size(), nLWE);
  }
  for (size_t i = 0; i < nLWE; ++i) {
    const auto& key = set->BlindRotationKeys[i];
    if (!key) return Errorf("blind-rotation key %zu is missing", i);
    for (size_t g = 0; g < key->Value.size(); ++g) {
      if (Error e = checkGadget(key->Value[g], shape)) return e.Wrapf("blind-rotation key %zu, part %zu: %w", i, g);
    }
  }

  for (size_t i = 0; i < set->PreparedBlindRotationKeys.size(); ++i) {
    const auto& p = set->PreparedBlindRotationKeys[i];
    if (!p) continue;  // the rotation reads the key itself
    Error e = checkPreparedForm(p->Packed(), p->Unpacked() != nullptr, p->Modulus(), p->RingDegree(), shape);
    for (size_t g = 0; !e && p->Unpacked() && g < p->Unpacked()->Value.size(); ++g) {
      e = checkGadget(p->Unpacked()->Value[g], shape);
    }
    if (e) return e.Wrapf("prepared blind-rotation key %zu: %w", i);
  }

  // Automorphism keys are looked up by Galois element: one the rotation needs and does
  // not find is an error of the rotation, so only the keys present are checked.
  const uint64_t nthRoot = pBR.RingQ().NthRoot();
  for (size_t i = 0; i < set->AutomorphismKeys.size(); ++i) {
    const auto& key = set->AutomorphismKeys[i];
    if (!key) return Errorf("automorphism key %zu is missing", i);
    if (key->NthRoot != nthRoot) {
      return Errorf("automorphism key %zu for NthRoot %llu, not %llu", i,
                    static_cast<unsigned long long>(key->NthRoot), static_cast<unsigned long long>(nthRoot));
    }
    if (Error e = checkGadget(*key, shape)) return e.Wrapf("automorphism key %zu: %w", i);
  }
  for (size_t i = 0; i < set->PreparedAutomorphismKeys.size(); ++i) {
    const auto& p = set->PreparedAutomorphismKeys[i];
    if (!p) continue;  // never looked up
    Error e = checkPreparedForm(p->Packed(), p->Key() != nullptr, p->Modulus(), static_cast<size_t>(p->RingDegree()),
                                shape);
    if (!e && p->Key()) e = checkGadget(*p->Key(), shape);
    if (e) return e.Wrapf("prepared automorphism key %zu: %w", i);
  }
  return {};
}

// Why bsk does not fit params, or no error.
Error checkBootstrapKey(const Parameters& params, const BootstrapKey& bsk) {
  if (!bsk.BRK) return Error("no blind-rotation keys");
  const std::pair<const char*, const Poly*> polys[] = {
      {"TestPolyAND", &bsk.TestPolyAND},   {"TestPolyOR", &bsk.TestPolyOR},    {"TestPolyXOR", &bsk.TestPolyXOR},
      {"TestPolyNAND", &bsk.TestPolyNAND}, {"TestPolyNOR", &bsk.TestPolyNOR},  {"TestPolyXNOR", &bsk.TestPolyXNOR},
      {"TestPolyID", &bsk.TestPolyID},     {"TestPolyMAJORITY", &bsk.TestPolyMAJORITY},
  };
  const std::vector<uint64_t> q = params.ParamsBR().Q();
  for (const auto& [name, poly] : polys) {
    if (Error e = checkPoly(*poly, q, static_cast<size_t>(params.NBR()))) return e.Wrapf("%s: %w", name);
  }
  return checkKeySet(params, *bsk.BRK);
}

// The one shape check at the entry of every gate (see detail::checkBitShape), inputs of
// one level: composite gates check all their inputs before their first bootstrap.
void checkInputs(const lattice::ring::Ring& ringQ, std::initializer_list<const RLWECiphertext*> cts) {
  const RLWECiphertext& first = **cts.begin();
  for (const RLWECiphertext* ct : cts) {
    detail::checkBitShape(ringQ, *ct);
    if (ct->Value[0].Level() != first.Value[0].Level()) {
      lattice::Panicf("fhe: the inputs of a gate must have the same level");
    }
  }
}

// What the gates of a moved-from evaluator return; NOT stops with the same text.
const Error& errEmptyEvaluator() {
  static const Error err("cannot evaluate: the Evaluator is empty (moved from): it has no parameters and no bootstrap key");
  return err;
}

bool lacksTestPolys(const BootstrapKey& bsk) {
  return bsk.TestPolyXOR.Coeffs.empty() || bsk.TestPolyXNOR.Coeffs.empty() || bsk.TestPolyID.Coeffs.empty() ||
         bsk.TestPolyMAJORITY.Coeffs.empty();
}

}  // namespace

Evaluator NewEvaluator(const Parameters& params, std::shared_ptr<const BootstrapKey> bsk, Error* err) {
  detail::requireParams(params, "fhe.NewEvaluator");
  if (!bsk) bsk = std::make_shared<const BootstrapKey>();
  if (bsk->BRK && lacksTestPolys(*bsk)) {
    auto full = std::make_shared<BootstrapKey>(*bsk);
    detail::restoreTestPolys(params, *full);
    bsk = std::move(full);
  }
  Error refused = checkBootstrapKey(params, *bsk);
  if (refused) refused = refused.Wrapf("invalid bootstrap key: %w");
  if (err) *err = refused;
  return Evaluator(params, std::move(bsk), std::move(refused));
}

Evaluator::Evaluator(const Parameters& params, std::shared_ptr<const BootstrapKey> bsk, Error refused)
    : params_(params),
      eval_(lattice::blindrot::NewEvaluator(params.ParamsBR(), params.ParamsLWE())),
      bsk_(std::move(bsk)),
      refused_(std::move(refused)),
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
  if (refused_) return lattice::Unexpected(refused_);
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
  // The factor and the switch's roundings as round to nearest gives them.
  const lattice::fpenv::NearestScope nearest;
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
  checkInputs(ringQLWE_, {&a, &b});
  sum_.Resize(1, a.Value[0].Level());
}

Result<fhe::Ciphertext> Evaluator::bootstrapSum(const fhe::Ciphertext& a, const fhe::Ciphertext& b,
                                                const SlotMap& testPoly) {
  if (!bsk_) return lattice::Unexpected(errEmptyEvaluator());
  prepareSum(a, b);
  detail::addCiphertexts(ringQLWE_, a, b, sum_);
  return bootstrap(sum_, testPoly);
}

Result<fhe::Ciphertext> Evaluator::bootstrapSumNegated(const fhe::Ciphertext& a, const fhe::Ciphertext& b,
                                                       bool negateFirst, const SlotMap& testPoly) {
  if (!bsk_) return lattice::Unexpected(errEmptyEvaluator());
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
  if (!bsk_) throw lattice::Panic(errEmptyEvaluator().Message());
  checkInputs(ringQLWE_, {&a});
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
  if (!bsk_) return lattice::Unexpected(errEmptyEvaluator());
  prepareSum(a, b);
  detail::addCiphertexts(ringQLWE_, a, b, sum_);
  detail::doubleCiphertext(ringQLWE_, sum_);
  return bootstrap(sum_, tpXOR_);
}

Result<fhe::Ciphertext> Evaluator::XNOR(const fhe::Ciphertext& a, const fhe::Ciphertext& b) {
  if (!bsk_) return lattice::Unexpected(errEmptyEvaluator());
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
  if (!bsk_) return lattice::Unexpected(errEmptyEvaluator());
  checkInputs(ringQLWE_, {&s, &t, &f});
  Result<fhe::Ciphertext> st = AND(s, t);
  if (!st) return st;
  Result<fhe::Ciphertext> nsf = ANDNY(s, f);
  if (!nsf) return nsf;
  return OR(*st, *nsf);
}

Result<fhe::Ciphertext> Evaluator::AND3(const fhe::Ciphertext& a, const fhe::Ciphertext& b, const fhe::Ciphertext& c) {
  if (!bsk_) return lattice::Unexpected(errEmptyEvaluator());
  checkInputs(ringQLWE_, {&a, &b, &c});
  Result<fhe::Ciphertext> ab = AND(a, b);
  if (!ab) return ab;
  return AND(*ab, c);
}

Result<fhe::Ciphertext> Evaluator::OR3(const fhe::Ciphertext& a, const fhe::Ciphertext& b, const fhe::Ciphertext& c) {
  if (!bsk_) return lattice::Unexpected(errEmptyEvaluator());
  checkInputs(ringQLWE_, {&a, &b, &c});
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
  if (!bsk_) return lattice::Unexpected(errEmptyEvaluator());
  checkInputs(ringQLWE_, {&a, &b, &c});
  sum_.Resize(1, a.Value[0].Level());
  detail::addCiphertexts(ringQLWE_, a, b, sum_);
  detail::addCiphertexts(ringQLWE_, sum_, c, sum_);
  return bootstrap(sum_, tpMAJORITY_);
}

Result<fhe::Ciphertext> Evaluator::Refresh(const fhe::Ciphertext& a) {
  if (!bsk_) return lattice::Unexpected(errEmptyEvaluator());
  checkInputs(ringQLWE_, {&a});
  return bootstrap(a, tpID_);
}

}  // namespace fhe
