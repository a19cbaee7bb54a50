// Hoisted gadget products: one decomposition of the input (DecomposeNTT), then any number
// of multiply-accumulates against gadget ciphertexts of RNS digits. The accumulation
// follows the reduction schedule of gadget_product.cpp.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "lattice/core/rlwe/evaluator.h"

namespace lattice::rlwe {

// The digits need c2 both in NTT form and in coefficient form. Whichever form is given, the other
// is computed into a pooled buffer, and both are handed to DecomposeSingleNTT once per digit.
void Evaluator::DecomposeNTT(int levelQ, int levelP, int nbPi, const ring::Poly& c2, bool c2IsNTT,
                             std::span<ringqp::Poly> decompQP) const {
  checkNotEmpty();
  checkRingDegree("DecomposeNTT", c2, params_.N());
  const ring::Ring ringQ = params_.RingQ().AtLevel(levelQ);
  detail::borrowedPoly buff(UintPool(), levelQ);
  const ring::Poly* c2NTT = &c2;
  const ring::Poly* c2InvNTT = &c2;
  if (c2IsNTT) {
    ringQ.INTT(c2, buff.p);
    c2InvNTT = &buff.p;
  } else {
    ringQ.NTT(c2, buff.p);
    c2NTT = &buff.p;
  }
  // Without P there is one digit per Q modulus; otherwise the Q moduli are grouped levelP+1 at a
  // time, rounding up. For example, levelQ=5 and levelP=1 give (5+1+1)/2 = 3 digits, and levelQ=4
  // and levelP=1 give 6/2 = 3.
  const int D = levelP == -1 ? levelQ + 1 : (levelQ + levelP + 1) / (levelP + 1);
  if (static_cast<int>(decompQP.size()) < D)
    Panicf("cannot DecomposeNTT: the buffer holds %d digits but %d are needed", static_cast<int>(decompQP.size()), D);
  for (int i = 0; i < D; ++i) {
    ringqp::Poly& digit = decompQP[static_cast<size_t>(i)];
    DecomposeSingleNTT(levelQ, levelP, nbPi, i, *c2NTT, *c2InvNTT, digit.Q, digit.P);
  }
}

// Only the first two polynomials of ct are used. Its metadata decides whether the result is left
// in NTT form.
void Evaluator::GadgetProductHoisted(int levelQ, std::span<const ringqp::Poly> BuffQPDecompQP,
                                     const GadgetCiphertext& gadgetCt, Element<ring::Poly>& ct) const {
  checkNotEmpty();
  if (ct.Value.size() < 2) Panicf("cannot GadgetProductHoisted: ct must hold two polynomials");
  if (!ct.MetaData) Panicf("cannot GadgetProductHoisted: the element has no metadata");
  checkRingDegree("GadgetProductHoisted", ct, params_.N());
  gadgetProductHoisted(levelQ, BuffQPDecompQP, gadgetCt, ct.Value[0], ct.Value[1], ct.MetaData->IsNTT);
}

// Accumulates over Q into c0 and c1 and over P into two borrowed buffers. modDown then folds the P
// part back into c0 and c1, so every caller gets a plain Q result.
void Evaluator::gadgetProductHoisted(int levelQ, std::span<const ringqp::Poly> decomp,
                                     const GadgetCiphertext& gadgetCt, ring::Poly& c0, ring::Poly& c1,
                                     bool isNTT) const {
  const int levelP = gadgetCt.LevelP();
  detail::borrowedPoly p0(UintPool(), levelP);
  detail::borrowedPoly p1(UintPool(), levelP);
  accumulator acc;
  acc.Q[0] = &c0;
  acc.Q[1] = &c1;
  // The P half of the accumulator is only bound when the key has a P level.
  if (levelP >= 0) {
    acc.P[0] = &p0.p;
    acc.P[1] = &p1.p;
  }
  acc.IsNTT = isNTT;
  // The error here can only come from an unsupported decomposition or too small a P level, and it
  // is turned into a panic.
  if (Error err = gadgetProductHoistedLazy(levelQ, decomp, gadgetCt, acc))
    Panicf("%s", err.Wrapf("GadgetProductHoistedLazy: %w").Message().c_str());
  modDown(levelQ, levelP, acc, c0, c1, isNTT);
}

Error Evaluator::GadgetProductHoistedLazy(int levelQ, std::span<const ringqp::Poly> BuffQPDecompQP,
                                          const GadgetCiphertext& gadgetCt, Element<ringqp::Poly>& ctQP) const {
  checkNotEmpty();
  checkRingDegree("GadgetProductHoistedLazy", ctQP, params_.N());
  accumulator acc = accumulatorOf(ctQP);
  return gadgetProductHoistedLazy(levelQ, BuffQPDecompQP, gadgetCt, acc);
}

Error Evaluator::gadgetProductHoistedLazy(int levelQ, std::span<const ringqp::Poly> decomp,
                                          const GadgetCiphertext& gadgetCt, accumulator& acc) const {
  // Only the plain RNS decomposition is supported here, not the base-two gadget.
  if (gadgetCt.BaseTwoDecomposition != 0) return Error("method is unsupported for BaseTwoDecomposition != 0");
  // An accumulator without P buffers counts as level -1, so it is accepted only for keys without
  // P.
  const int accLevelP = acc.P[0] ? acc.P[0]->Level() : -1;
  const int levelP = gadgetCt.LevelP();
  if (accLevelP < levelP) return Errorf("ctQP.LevelP()=%d < gadgetCt.LevelP()=%d", accLevelP, levelP);
  // Every hoisted product comes through here, once, before its caller has written anything.
  const int D = params_.BaseRNSDecompositionVectorSize(levelQ, levelP);
  if (static_cast<int>(decomp.size()) < D || static_cast<int>(gadgetCt.Value.size()) < D) {
    Panicf("cannot GadgetProductHoisted: %d digits are needed but the decomposition holds %d and the key %d", D,
           static_cast<int>(decomp.size()), static_cast<int>(gadgetCt.Value.size()));
  }
  checkGadgetCiphertext(params_, gadgetCt, levelQ, "GadgetProductHoisted");

  gadgetProductMultiplePLazyHoisted(levelQ, decomp, gadgetCt, acc);

  // Products are formed in NTT form. They are brought back to coefficients in place only when the
  // accumulator asks for it.
  if (!acc.IsNTT) {
    const ring::Ring ringQ = params_.RingQ().AtLevel(levelQ);
    for (int k = 0; k < 2; ++k) ringQ.INTT(*acc.Q[k], *acc.Q[k]);
    if (levelP >= 0) {
      const ring::Ring ringP = params_.RingP()->AtLevel(levelP);
      for (int k = 0; k < 2; ++k) ringP.INTT(*acc.P[k], *acc.P[k]);
    }
  }
  return {};
}

// Products are added lazily, without reduction, and the growing sums are reduced every mQ digits
// (mP for P). For example, with mQ=4 and D=10, reductions follow i=3 and i=7, and 10%4=2 forces a
// last one. With D=8 the reduction after i=7 already covers it.
void Evaluator::gadgetProductMultiplePLazyHoisted(int levelQ, std::span<const ringqp::Poly> decomp,
                                                  const GadgetCiphertext& gadgetCt, accumulator& acc) const {
  const int levelP = gadgetCt.LevelP();
  const ring::Ring ringQ = params_.RingQ().AtLevel(levelQ);
  std::optional<ring::Ring> ringP;
  if (levelP >= 0) {
    const ring::Ring* rp = params_.RingP();
    // The level is checked against the P ring before AtLevel is taken, and a missing P ring counts
    // as max level -1.
    ring::checkLevel(levelP, rp ? rp->MaxLevel() : -1);
    ringP = rp->AtLevel(levelP);
  }

  const int D = params_.BaseRNSDecompositionVectorSize(levelQ, levelP);
  const int64_t mQ = params_.QiOverflowMargin(levelQ) >> 1;
  // Without P, mP is only a placeholder, since every use of it is guarded by ringP.
  const int64_t mP = ringP ? params_.PiOverflowMargin(levelP) >> 1 : 1;

  for (int i = 0; i < D; ++i) {
    // Only column 0 of each gadget row is read, which matches the RNS-only decomposition enforced
    // above.
    const VectorQP& g = gadgetCt.Value[static_cast<size_t>(i)][0];
    const ringqp::Poly& d = decomp[static_cast<size_t>(i)];
    for (int k = 0; k < 2; ++k) {
      const ringqp::Poly& gk = g[static_cast<size_t>(k)];
      // The first digit overwrites the accumulator, so stale contents never leak into the sum.
      if (i == 0) {
        ringQ.MulCoeffsMontgomeryLazy(gk.Q, d.Q, *acc.Q[k]);
        if (ringP) ringP->MulCoeffsMontgomeryLazy(gk.P, d.P, *acc.P[k]);
      } else {
        ringQ.MulCoeffsMontgomeryLazyThenAddLazy(gk.Q, d.Q, *acc.Q[k]);
        if (ringP) ringP->MulCoeffsMontgomeryLazyThenAddLazy(gk.P, d.P, *acc.P[k]);
      }
    }
    if (i % mQ == mQ - 1) {
      ringQ.Reduce(*acc.Q[0], *acc.Q[0]);
      ringQ.Reduce(*acc.Q[1], *acc.Q[1]);
    }
    if (ringP && i % mP == mP - 1) {
      ringP->Reduce(*acc.P[0], *acc.P[0]);
      ringP->Reduce(*acc.P[1], *acc.P[1]);
    }
  }
  if (D % mQ != 0) {
    ringQ.Reduce(*acc.Q[0], *acc.Q[0]);
    ringQ.Reduce(*acc.Q[1], *acc.Q[1]);
  }
  if (ringP && D % mP != 0) {
    ringP->Reduce(*acc.P[0], *acc.P[0]);
    ringP->Reduce(*acc.P[1], *acc.P[1]);
  }
}

}  // namespace lattice::rlwe
