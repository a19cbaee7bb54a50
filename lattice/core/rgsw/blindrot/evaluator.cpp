/*
 * Blind rotation driven by the mask's discrete logarithms. Evaluate switches an LWE ciphertext to
 * 2N, seeds the accumulator per slot with the test polynomial times X^b and calls BlindRotateCore.
 * BlindRotateCore files mask indices into discreteLogSets_, then resolveKeys fixes the prepared
 * keys and order_. It then walks the sets of -5^k, the negative unit, an automorphism by 2N - 5,
 * the sets of 5^k and the set of 1, carrying owed generator powers between steps; order_ must
 * match that walk because position_ and prefetchAfter read keys by it.
 */
#include "lattice/core/rgsw/blindrot/evaluator.h"

#include <gmpxx.h>

#include <utility>

#include "lattice/core/rgsw/blindrot/mod2n_kernels.h"
#include "lattice/ring/automorphism.h"
#include "lattice/utils/bignum/int.h"

namespace lattice::blindrot {

namespace {

// Windows of owed generator powers are at most this long (Galois keys 5^1..5^10).
constexpr int kWindow = 10;

constexpr size_t kLine = 64;

}  // namespace

// Walks p = g^j mod 2N for j < N/2, filing p under j and 2N - p under -j. For N = 8, g = 5: 1->0,
// 15->16, 5->1, 11->-1, 9->2, 7->-2, 13->3, 3->-3, all eight odd residues modulo 16.
std::unordered_map<uint64_t, int64_t> getGaloisElementInverseMap(uint64_t g, int N) {
  if (N <= 0) Panicf("invalid N: N=%d should be greater than zero", N);
  const uint64_t twoN = 2 * static_cast<uint64_t>(N);
  std::unordered_map<uint64_t, int64_t> m;
  m.reserve(static_cast<size_t>(N));
  uint64_t p = 1;
  for (int64_t j = 0; j < N / 2; ++j) {
    m[p] = j;
    // 2N - 1 is filed under 2N rather than -0, which would collide with the key 0 of 1.
    m[twoN - p] = j == 0 ? static_cast<int64_t>(twoN) : -j;
    p = (p * g) % twoN;
  }
  return m;
}

void modSwitchRLWETo2NLvl(const ring::Ring& ringQLWE, int NBR, int level, const ring::Poly& polIn,
                          std::span<uint64_t> polOut, bool makeOdd) {
  const ring::Ring r = ringQLWE.AtLevel(level);
  const size_t n = static_cast<size_t>(r.N());
  if (polOut.size() < n) Panicf("modSwitchRLWETo2NLvl: output row holds %zu entries, needs %zu", polOut.size(), n);
  if (polIn.Level() < level) Panicf("level cannot be larger than max level");
  const uint64_t twoN = 2 * static_cast<uint64_t>(NBR);

  if (level == 0) {
    // One modulus: the exact rounding in 128-bit words gives the big-integer result.
    modSwitchRowTo2N(std::span<const uint64_t>(polIn.Coeffs[0]).first(n), r.SubRings()[0]->Modulus, twoN, makeOdd,
                     polOut.first(n));
    return;
  }

  std::vector<mpz_class> c(n);
  r.PolyToBigint(polIn, 1, c);
  const mpz_class& Q = r.Modulus();
  const mpz_class twoNBig(static_cast<unsigned long>(twoN));
  // twoN - 1 reduces modulo 2N only when 2N is a power of two.
  const uint64_t mask = twoN - 1;
  mpz_class t;
  for (size_t i = 0; i < n; ++i) {
    // Rounds c·2N/Q, e.g. Q = 97, 2N = 16: c = 50 gives round(8.25) = 8; c = 95 gives round(15.67)
    // = 16, which the mask wraps to 0.
    t = c[i] * twoNBig;
    bignum::DivRound(t, Q, t);
    // t >= 0, so the lowest limb is its lowest 64 bits.
    uint64_t v = static_cast<uint64_t>(mpz_get_ui(t.get_mpz_t())) & mask;
    // Even non-zero results move up by one (8 -> 9), so every mask entry is odd or 0, as
    // getDiscreteLogSets requires.
    if (makeOdd && v != 0 && (v & 1) == 0) v |= 1;
    polOut[i] = v;
  }
}

Evaluator NewEvaluator(const rlwe::ParameterProvider& paramsBR, const rlwe::ParameterProvider& paramsLWE) {
  // Empty LWE parameters would make an evaluator of LWE degree 1 that rotates by one entry.
  if (!paramsLWE.GetRLWEParameters().RingQ().Valid()) {
    Panicf("cannot NewEvaluator: the LWE parameters are empty (default or moved from): they have no rings");
  }
  // The RGSW part starts without keys; BlindRotateCore binds it to the key set's evaluation keys
  // at each rotation.
  return Evaluator(rgsw::NewEvaluator(paramsBR, nullptr), paramsBR.GetRLWEParameters(),
                   paramsLWE.GetRLWEParameters());
}

Evaluator::Evaluator(rgsw::Evaluator eval, const rlwe::Parameters& paramsBR, const rlwe::Parameters& paramsLWE)
    : rgsw::Evaluator(std::move(eval)), paramsBR_(paramsBR), paramsLWE_(paramsLWE) {
  const int NLWE = paramsLWE_.N();
  const int NBR = paramsBR_.N();
  poolMod2N_[0] = ring::NewPoly(NLWE, paramsLWE_.MaxLevelQ());
  poolMod2N_[1] = ring::NewPoly(NLWE, paramsLWE_.MaxLevelQ());
  accumulator_ = rlwe::Ciphertext(rlwe::NewElement(paramsBR_, 1, paramsBR_.MaxLevelQ()));
  accumulator_.MetaData->IsNTT = true;
  galoisGenDiscreteLog_ = getGaloisElementInverseMap(rlwe::GaloisGen, NBR);
  discreteLogSets_.resize(static_cast<size_t>(NBR));
  monomial_ = paramsBR_.RingQ().NewPoly();

  const uint64_t nthRoot = paramsBR_.RingQ().NthRoot();
  Result<std::vector<uint64_t>> index = ring::AutomorphismNTTIndex(NBR, nthRoot, nthRoot - rlwe::GaloisGen);
  if (!index) Panicf("%s", index.error().Message().c_str());
  indexNeg5_ = std::move(*index);

  galEls_[0] = nthRoot - rlwe::GaloisGen;
  for (int v = 1; v <= kWindow; ++v) galEls_[v] = paramsBR_.GaloisElement(v);

  // Only when the LWE rows would not fit the accumulator's rows is a separate ciphertext
  // allocated; otherwise Evaluate converts the input inside the accumulator.
  if (NLWE > NBR || paramsLWE_.MaxLevelQ() > paramsBR_.MaxLevelQ()) {
    ctLWE_ = rlwe::NewCiphertext(paramsLWE_, 1);
  }
}

const char* Evaluator::emptyText() const {
  return "cannot evaluate: the blindrot.Evaluator is empty (moved from): it has no parameters";
}

std::vector<int>& Evaluator::discreteLogSet(int64_t k) {
  const int64_t NBR = paramsBR_.N();
  // Index layout for N = 8: k = -3 -> 0, 0 -> 3, 3 -> 6, and 2N -> 7, the last set.
  if (k == 2 * NBR) return discreteLogSets_.back();
  const int64_t i = k + NBR / 2 - 1;
  if (i < 0 || i >= NBR - 1) Panicf("discrete logarithm %lld outside the sets", static_cast<long long>(k));
  return discreteLogSets_[static_cast<size_t>(i)];
}

void Evaluator::getDiscreteLogSets(std::span<const uint64_t> a) {
  for (std::vector<int>& s : discreteLogSets_) s.clear();
  const uint64_t twoN = 2 * static_cast<uint64_t>(paramsBR_.N());
  for (size_t i = 0; i < a.size(); ++i) {
    const uint64_t ai = a[i];
    // An odd entry past 2N has no discrete logarithm and would join the set of 1 silently.
    if (ai >= twoN) {
      Panicf("cannot BlindRotateCore: a[%zu] = %llu is outside [0, 2N) = [0, %llu)", i,
             static_cast<unsigned long long>(ai), static_cast<unsigned long long>(twoN));
    }
    if ((ai & 1) == 0 && ai != 0) {
      Panicf("%s",
             "getDiscreteLogSets: a[i] is not odd and thus not an element of Z_{2N}^{*} -> a[i] = (+/- 1) * g^{k} "
             "does not exist.");
    }
    const auto it = galoisGenDiscreteLog_.find(ai);
    // 0 has no entry in the map and lands in the set of key 0, alongside 1.
    discreteLogSet(it == galoisGenDiscreteLog_.end() ? 0 : it->second).push_back(static_cast<int>(i));
  }
}

Error Evaluator::automorphism(rlwe::Ciphertext& acc, int slot, const BlindRotationEvaluationKeySet& BRK) {
  // Tries the key lent by reference in resolveKeys, then a shared prepared key from BRK, and last
  // the plain Galois element, left to the evaluator's own key lookup.
  if (const rlwe::PreparedGaloisKey* prepared = preparedGalois_[slot]) return Automorphism(acc, *prepared, acc);
  const uint64_t galEl = galEls_[slot];
  if (std::shared_ptr<const rlwe::PreparedGaloisKey> prepared = BRK.GetPreparedAutomorphismKey(galEl)) {
    return Automorphism(acc, *prepared, acc);
  }
  return Automorphism(acc, galEl, acc);
}

void Evaluator::resolveKeys(size_t nLWE, const BlindRotationEvaluationKeySet& BRK) {
  // Indexed by LWE coefficient; null where BRK lends no reference, and multiplyInSet then falls
  // back to BRK's accessors.
  preparedKeys_.resize(nLWE);
  for (size_t i = 0; i < nLWE; ++i) preparedKeys_[i] = BRK.PreparedBlindRotationKeyRef(static_cast<int>(i));
  for (int v = 0; v < kGaloisSlots; ++v) preparedGalois_[v] = BRK.PreparedAutomorphismKeyRef(galEls_[v]);

  // The passes' order: sets of -5^k for k from N/2 - 1 down, the negative unit, sets of
  // 5^k likewise, then the set of 1.
  const int64_t NBR = paramsBR_.N();
  // order_ lists coefficients in exactly the sequence BlindRotateCore multiplies them, so
  // position_, advanced once per key, points at the product under way.
  order_.clear();
  const auto append = [this](const std::vector<int>& set) { order_.insert(order_.end(), set.begin(), set.end()); };
  for (int64_t k = NBR / 2 - 1; k >= 1; --k) append(discreteLogSet(-k));
  append(discreteLogSet(2 * NBR));
  for (int64_t k = NBR / 2 - 1; k >= 1; --k) append(discreteLogSet(k));
  append(discreteLogSet(0));
  position_ = 0;
}

const rgsw::PreparedCiphertext* Evaluator::prefetchAfter(size_t at) const {
  // The record of the key after next (its block's address); the next key's block the
  // product asks for itself, over its transforms.
  if (at + 2 < order_.size()) {
    if (const rgsw::PreparedCiphertext* p = preparedKeys_[static_cast<size_t>(order_[at + 2])]) {
      __builtin_prefetch(p, 0, 3);
      __builtin_prefetch(reinterpret_cast<const char*>(p) + kLine, 0, 3);
    }
  }
  return at + 1 < order_.size() ? preparedKeys_[static_cast<size_t>(order_[at + 1])] : nullptr;
}

Error Evaluator::multiplyInSet(std::vector<int>& set, int v, rlwe::Ciphertext& acc,
                               const BlindRotationEvaluationKeySet& BRK) {
  if (v != 0) {
    // The v owed powers are applied as one automorphism by 5^v before the set's keys go in.
    if (Error err = automorphism(acc, v, BRK)) return err;
  }
  for (const int i : set) {
    // position_ advances for every key, whichever branch multiplies it in, so it stays in step
    // with order_.
    const rgsw::PreparedCiphertext* next = prefetchAfter(position_++);
    if (const rgsw::PreparedCiphertext* prepared = preparedKeys_[static_cast<size_t>(i)]) {
      ExternalProduct(acc, *prepared, acc, next);
      continue;
    }
    // Without a lent reference, a shared prepared key and then the plain RGSW key are used; only
    // the last can return an error.
    if (std::shared_ptr<const rgsw::PreparedCiphertext> prepared = BRK.GetPreparedBlindRotationKey(i)) {
      ExternalProduct(acc, *prepared, acc);
      continue;
    }
    Result<std::shared_ptr<const rgsw::Ciphertext>> key = BRK.GetBlindRotationKey(i);
    if (!key) return key.error();
    ExternalProduct(acc, **key, acc);
  }
  return {};
}

// Example: v = 3 with a non-empty set applies 5^3, multiplies the set and returns 1; an empty set
// with v = 9 applies 5^10 through slot 10 and returns 0. k == 1 occurs only in the positive pass,
// which is given +k.
Result<int> Evaluator::evaluateFromDiscreteLogSets(int64_t k, int v, rlwe::Ciphertext& acc,
                                                   const BlindRotationEvaluationKeySet& BRK) {
  std::vector<int>& set = discreteLogSet(k);
  if (!set.empty()) {
    if (Error err = multiplyInSet(set, v, acc, BRK)) return Unexpected(err);
    v = 0;
  }
  int r = v + 1;
  if (v == kWindow - 1 || k == 1) {
    if (Error err = automorphism(acc, v + 1, BRK)) return Unexpected(err);
    r = 0;
  }
  return r;
}

Error Evaluator::BlindRotateCore(std::span<const uint64_t> a, rlwe::Ciphertext& acc,
                                 const BlindRotationEvaluationKeySet& BRK) {
  checkNotEmpty();
  // One key per LWE coefficient: a shorter mask would rotate by a partial sum.
  if (a.size() != static_cast<size_t>(paramsLWE_.N())) {
    Panicf("cannot BlindRotateCore: the mask holds %zu entries, not N_LWE = %d", a.size(), paramsLWE_.N());
  }
  Result<std::shared_ptr<const rlwe::EvaluationKeySet>> evk = BRK.GetEvaluationKeySet();
  if (!evk) return evk.error();
  // Rebinds the inherited RGSW part to BRK's evaluation keys before any automorphism or product
  // uses them.
  static_cast<rgsw::Evaluator&>(*this) = rgsw::Evaluator::WithKey(*evk);

  getDiscreteLogSets(a);
  resolveKeys(a.size(), BRK);

  const int64_t NBR = paramsBR_.N();
  // n = N/2 - 1 is the largest |j| with a set of its own; for N = 8 the passes run k = 3, 2, 1.
  const int64_t n = NBR / 2 - 1;
  int v = 0;

  // Sets of -5^k: every power owed after a set multiplies its keys by one more 5.
  for (int64_t k = n; k >= 1; --k) {
    Result<int> r = evaluateFromDiscreteLogSets(-k, v, acc, BRK);
    if (!r) return r.error();
    v = *r;
  }

  // The negative unit, before X -> X^(-5) turns the negative sets into positive ones.
  std::vector<int>& negUnit = discreteLogSet(2 * NBR);
  // Powers owed from the negative pass are applied here only when the unit's set has keys;
  // otherwise they stay owed into the positive pass.
  if (!negUnit.empty()) {
    if (Error err = multiplyInSet(negUnit, v, acc, BRK)) return err;
    v = 0;
  }

  if (Error err = automorphism(acc, 0, BRK)) return err;

  // Sets of 5^k; the step for k = 1 settles every owed power.
  for (int64_t k = n; k >= 1; --k) {
    Result<int> r = evaluateFromDiscreteLogSets(k, v, acc, BRK);
    if (!r) return r.error();
    v = *r;
  }

  // Entries 1 (and 0) need no automorphism after them.
  Result<int> r = evaluateFromDiscreteLogSets(0, 0, acc, BRK);
  if (!r) return r.error();
  return {};
}

Result<std::map<int, rlwe::Ciphertext>> Evaluator::Evaluate(
    const rlwe::Ciphertext& ct, const std::map<int, const ring::Poly*>& testPolyWithSlotIndex,
    const BlindRotationEvaluationKeySet& BRK) {
  checkNotEmpty();
  if (ct.Degree() != 1) return Unexpected(Error("cannot Evaluate: input ciphertext must be of degree 1"));
  rlwe::checkRingDegree("Evaluate", ct, paramsLWE_.N());

  Result<std::shared_ptr<const rgsw::Ciphertext>> brk0 = BRK.GetBlindRotationKey(0);
  if (!brk0) return Unexpected(brk0.error());

  const ring::Ring ringQBR = paramsBR_.RingQ().AtLevel((*brk0)->LevelQ());
  const int levelLWE = ct.Value[0].Level();
  const ring::Ring ringQLWE = paramsLWE_.RingQ().AtLevel(levelLWE);
  const int NLWE = paramsLWE_.N();
  const int NBR = paramsBR_.N();
  const uint64_t mask = 2 * static_cast<uint64_t>(NBR) - 1;

  // The LWE ciphertext in coefficient form, in the accumulator whenever its rows fit.
  rlwe::Ciphertext& acc = accumulator_;
  // With no separate ciphertext the input is copied into the accumulator itself; its switched rows
  // are copied out to poolMod2N_ and a before the loop overwrites acc.
  rlwe::Ciphertext& work = ctLWE_.Value.empty() ? acc : ctLWE_;
  if (ct.MetaData && ct.MetaData->IsNTT) {
    ringQLWE.INTT(ct.Value[0], work.Value[0]);
    ringQLWE.INTT(ct.Value[1], work.Value[1]);
  } else {
    work.Value[0].CopyLvl(levelLWE, ct.Value[0]);
    work.Value[1].CopyLvl(levelLWE, ct.Value[1]);
  }

  // Mask: the phase of coefficient 0 is b[0] + a[0]·s_0 - Σ_{j>0} c1[N-j]·s_j.
  std::span<uint64_t> c1(work.Value[1].Coeffs[0]);
  // The mask is switched in place into its own row 0 and made odd, so every entry can be filed by
  // discrete logarithm.
  modSwitchRLWETo2NLvl(ringQLWE, NBR, levelLWE, work.Value[1], c1, true);
  std::span<uint64_t> a0(poolMod2N_[1].Coeffs[0]);
  a0[0] = c1[0];
  // Negacyclic order: for N_LWE = 4, a0 = [c1[0], -c1[3], -c1[2], -c1[1]] modulo 2N.
  for (int j = 1; j < NLWE; ++j) a0[j] = (mask + 1 - c1[NLWE - j]) & mask;

  std::span<uint64_t> b(poolMod2N_[0].Coeffs[0]);
  modSwitchRLWETo2NLvl(ringQLWE, NBR, levelLWE, work.Value[0], b, false);

  std::map<int, rlwe::Ciphertext> results;
  std::vector<uint64_t> a(a0.begin(), a0.end());
  std::vector<uint64_t> rotated(a.size());
  int prev = 0;
  const std::vector<uint64_t> moduli = ringQBR.ModuliChain();
  // The map's ascending order keeps index - prev positive, so each slot's mask comes from the
  // previous one by a forward shift.
  for (const auto& [index, F] : testPolyWithSlotIndex) {
    // prev stays unchanged on skipped entries, so the next shift still starts from the last mask
    // built.
    if (index < 0 || index >= NLWE || F == nullptr) continue;

    // The mask of coefficient index is that of coefficient prev times X^(index - prev).
    if (index != prev) {
      mulBySmallMonomialMod2N(mask, a, index - prev, rotated);
      std::swap(a, rotated);
    }

    // X^b[index], negacyclic, in NTT and Montgomery form.
    monomial_.Zero();
    // For N = 8, e = 3 sets coefficient 3 to 1, while e = 11 sets coefficient 3 to q - 1, since
    // X^8 = -1.
    const uint64_t e = b[static_cast<size_t>(index)] & mask;
    for (int k = 0; k <= ringQBR.Level(); ++k) {
      if (e < static_cast<uint64_t>(NBR)) {
        monomial_.Coeffs[k][e] = 1;
      } else {
        monomial_.Coeffs[k][e - NBR] = moduli[static_cast<size_t>(k)] - 1;
      }
    }
    ringQBR.NTT(monomial_, monomial_);
    // Montgomery form on the monomial makes the Montgomery product with F come out as the plain
    // product.
    ringQBR.MForm(monomial_, monomial_);

    // The trivial encryption (F(X^(2N-5))·X^(b(2N-5)), 0).
    ringQBR.MulCoeffsMontgomery(*F, monomial_, acc.Value[1]);
    ringQBR.AutomorphismNTTWithIndex(acc.Value[1], indexNeg5_, acc.Value[0]);
    acc.Value[1].Zero();

    if (Error err = BlindRotateCore(a, acc, BRK)) {
      return Unexpected(Errorf("BlindRotateCore: %s", err.Message().c_str()));
    }

    // A copy is taken because the accumulator is overwritten at the next slot.
    rlwe::Ciphertext res = acc.CopyNew();
    if (!paramsBR_.NTTFlag()) {
      ringQBR.INTT(res.Value[0], res.Value[0]);
      ringQBR.INTT(res.Value[1], res.Value[1]);
      res.MetaData->IsNTT = false;
    }
    results.emplace(index, std::move(res));
    prev = index;
  }
  return results;
}

}  // namespace lattice::blindrot
