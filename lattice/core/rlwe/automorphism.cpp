// Automorphisms of ciphertexts: the key switch by the Galois key first, the permutation
// X -> X^galEl last. In NTT form the permutation is a gather through the cached index
// table, so no transform surrounds it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "lattice/core/rlwe/evaluator.h"
#include "lattice/ring/digit_kernels.h"

namespace lattice::rlwe {

// Key-switches c1 by the evaluator's Galois key for galEl into scratch t0 and t1, then
// automorphismFinish adds c0 and permutes both into opOut. The identity element returns a copy
// without looking up a key, so it succeeds on an evaluator that holds none. A missing key returns
// the wrapped lookup error before opOut is touched.
Error Evaluator::Automorphism(const Element<ring::Poly>& ctIn, uint64_t galEl, Element<ring::Poly>& opOut) const {
  checkNotEmpty();
  if (ctIn.Degree() != 1 || opOut.Degree() != 1)
    return Error("cannot apply Automorphism: input and output Ciphertext must be of degree 1");
  checkRingDegree("apply Automorphism", ctIn, params_.N());
  checkRingDegree("apply Automorphism", opOut, params_.N());
  // galEl 1 maps X to X, so no key switch or permutation is needed; in place there is nothing to
  // copy.
  if (galEl == 1) {
    if (&opOut != &ctIn) opOut.Copy(ctIn);
    return {};
  }
  std::span<const uint64_t> index;
  // Besides the key, the lookup fills index with the NTT gather table for galEl, which
  // automorphismFinish uses when the input is in NTT form.
  Result<std::shared_ptr<const GaloisKey>> key = checkAndGetGaloisKey(galEl, index);
  if (!key) return key.error().Wrapf("cannot apply Automorphism: %w");

  // The result takes the lower of the two levels. For example, an input at level 2 and an output
  // at level 1 give a level-1 ciphertext, and the rows above 1 are dropped.
  const int level = std::min(ctIn.Level(), opOut.Level());
  const bool isNTT = detail::metaDataOf(ctIn, "apply Automorphism").IsNTT;
  (void)params_.RingQ().AtLevel(level);

  // The product (which checks the key) goes to scratch: opOut is written after it.
  detail::borrowedPoly t0(UintPool(), level);
  detail::borrowedPoly t1(UintPool(), level);
  const GadgetCiphertext& gct = **key;
  // The product runs no higher than the key's own Q level.
  gadgetProduct(std::min(level, gct.LevelQ()), ctIn.Value[1], gct, t0.p, t1.p, isNTT);
  // opOut is resized only after the product, because opOut may be ctIn and ctIn.Value[1] had to be
  // read first.
  opOut.Resize(1, level);
  automorphismFinish(level, ctIn, galEl, index, t0.p, t1.p, opOut);
  return {};
}

// Gives the same words as the lookup form, with a key prepared ahead. An unpacked key is used as
// its GadgetCiphertext. A packed one streams its 32-bit words at level 0 without P. A mismatch of
// ring degree, modulus bound or fold modulus raises a Panic instead of returning an Error.
Error Evaluator::Automorphism(const Element<ring::Poly>& ctIn, const PreparedGaloisKey& key,
                              Element<ring::Poly>& opOut) const {
  checkNotEmpty();
  if (ctIn.Degree() != 1 || opOut.Degree() != 1)
    return Error("cannot apply Automorphism: input and output Ciphertext must be of degree 1");
  checkRingDegree("apply Automorphism", ctIn, params_.N());
  checkRingDegree("apply Automorphism", opOut, params_.N());
  const uint64_t galEl = key.GaloisElement();
  if (galEl == 1) {
    if (&opOut != &ctIn) opOut.Copy(ctIn);
    return {};
  }
  const int level = std::min(ctIn.Level(), opOut.Level());
  const bool isNTT = detail::metaDataOf(ctIn, "apply Automorphism").IsNTT;
  // A prepared key carries no index, so the gather table comes from the evaluator's cache, which
  // builds it on the first use of galEl.
  const std::span<const uint64_t> index =
      automorphismIndex_->findOrBuild(galEl, params_.N(), params_.RingQ().NthRoot());
  detail::borrowedPoly t0(UintPool(), level);
  detail::borrowedPoly t1(UintPool(), level);
  if (!key.Packed()) {
    const GadgetCiphertext& gct = *key.Key();
    gadgetProduct(std::min(level, gct.LevelQ()), ctIn.Value[1], gct, t0.p, t1.p, isNTT);
  } else {
    const ring::SubRing& s = *params_.RingQ().SubRings()[0];
    // The packed words hold row 0 residues only, below the 32-bit bound, so the parameters' first
    // subring must match both the ring degree and that bound.
    if (key.RingDegree() != s.N || s.Modulus >= ring::Modulus32BitBound) {
      Panicf("cannot apply Automorphism: the prepared key is for a ring of degree %d and a modulus below 2^29, the "
             "parameters' are %d and %llu",
             key.RingDegree(), s.N, static_cast<unsigned long long>(s.Modulus));
    }
    // Folded words embed each top digit already transformed for one modulus, so a different q
    // would sum wrong terms.
    if (key.Folded() && key.Modulus() != s.Modulus) {
      Panicf("cannot apply Automorphism: the prepared key is folded for the modulus %llu, the parameters' is %llu",
             static_cast<unsigned long long>(key.Modulus()), static_cast<unsigned long long>(s.Modulus));
    }
    // The packed block keeps the digits of row 0 alone, at level 0 without P.
    checkGadgetColumns(params_, 0, -1, key.BaseTwoDecomposition(), key.Digits(), "apply Automorphism");
    // gadgetProduct at level 0 without P, the keys streamed from the packed block.
    accumulator acc;
    acc.Q[0] = &t0.p;
    acc.Q[1] = &t1.p;
    acc.IsNTT = isNTT;
    // A folded key transforms one digit fewer per polynomial, since its last digit per gadget
    // ciphertext is stored transformed.
    if (key.Folded()) {
      gadgetProduct32BitFolded(ctIn.Value[1], key.BaseTwoDecomposition(), key.Digits(), key.Words(), acc);
    } else {
      gadgetProduct32BitLazy(ctIn.Value[1], key.BaseTwoDecomposition(), key.Digits(), nullptr, key.Words(), acc);
    }
    // For a coefficient-form input, row 0 of both sums is returned from the NTT domain before the
    // finish. The finish adds c0 and permutes in that same domain.
    if (!isNTT) {
      for (int k = 0; k < 2; ++k) s.INTT(acc.Q[k]->Coeffs[0], acc.Q[k]->Coeffs[0]);
    }
  }
  opOut.Resize(1, level);
  automorphismFinish(level, ctIn, galEl, index, t0.p, t1.p, opOut);
  return {};
}

// Works like Automorphism, but takes c1 already decomposed (for example by DecomposeNTT), so one
// decomposition serves several galEls. The level is the caller's and is not derived from ctIn or
// opOut. The result matches the plain form word for word, in place as well.
Error Evaluator::AutomorphismHoisted(int level, const Element<ring::Poly>& ctIn,
                                     std::span<const ringqp::Poly> c1DecompQP, uint64_t galEl,
                                     Element<ring::Poly>& opOut) const {
  checkNotEmpty();
  if (ctIn.Degree() != 1 || opOut.Degree() != 1)
    return Error("cannot apply AutomorphismHoisted: input and output Ciphertext must be of degree 1");
  checkRingDegree("apply AutomorphismHoisted", ctIn, params_.N());
  checkRingDegree("apply AutomorphismHoisted", opOut, params_.N());
  if (galEl == 1) {
    if (&opOut != &ctIn) opOut.Copy(ctIn);
    return {};
  }
  std::span<const uint64_t> index;
  Result<std::shared_ptr<const GaloisKey>> key = checkAndGetGaloisKey(galEl, index);
  if (!key) return key.error().Wrapf("cannot apply AutomorphismHoisted: %w");

  const bool isNTT = detail::metaDataOf(ctIn, "apply AutomorphismHoisted").IsNTT;
  (void)params_.RingQ().AtLevel(level);

  detail::borrowedPoly t0(UintPool(), level);
  detail::borrowedPoly t1(UintPool(), level);
  gadgetProductHoisted(level, c1DecompQP, **key, t0.p, t1.p, isNTT);
  opOut.Resize(1, level);
  automorphismFinish(level, ctIn, galEl, index, t0.p, t1.p, opOut);
  return {};
}

// Shared tail of the three forms: t0 += c0, then (t0, t1) is permuted into opOut. An NTT-form
// input is permuted by a gather through index, and a coefficient-form input by the ring's
// automorphism by galEl. opOut then takes ctIn's metadata, so flags that opOut held before are
// replaced.
void Evaluator::automorphismFinish(int level, const Element<ring::Poly>& ctIn, uint64_t galEl,
                                   std::span<const uint64_t> index, ring::Poly& t0, ring::Poly& t1,
                                   Element<ring::Poly>& opOut) const {
  const ring::Ring ringQ = params_.RingQ().AtLevel(level);
  // c0 is not key-switched; it joins the switched first part, and the permutation applies to the
  // sum.
  ringQ.Add(t0, ctIn.Value[0], t0);
  // t0 and t1 are scratch, so opOut may be ctIn: ctIn is not read after this point.
  if (ctIn.MetaData->IsNTT) {
    ringQ.AutomorphismNTTWithIndex(t0, index, opOut.Value[0]);
    ringQ.AutomorphismNTTWithIndex(t1, index, opOut.Value[1]);
  } else {
    ringQ.Automorphism(t0, galEl, opOut.Value[0]);
    ringQ.Automorphism(t1, galEl, opOut.Value[1]);
  }
  detail::setMetaData(*ctIn.MetaData, opOut);
}

// Leaves the key-switched, permuted ciphertext in QP, scaled by P and not divided. Dividing by P
// afterwards (ModDownQPtoQNTT) gives the hoisted result exactly. A missing key or a ctQP with
// fewer P rows than the key returns an Error. Missing polynomials, missing metadata or a failed
// product raise a Panic. galEl 1 has no shortcut here.
Error Evaluator::AutomorphismHoistedLazy(int levelQ, const Element<ring::Poly>& ctIn,
                                         std::span<const ringqp::Poly> c1DecompQP, uint64_t galEl,
                                         Element<ringqp::Poly>& ctQP) const {
  checkNotEmpty();
  std::span<const uint64_t> index;
  Result<std::shared_ptr<const GaloisKey>> key = checkAndGetGaloisKey(galEl, index);
  if (!key) return key.error().Wrapf("cannot apply AutomorphismHoistedLazy: %w");
  const GadgetCiphertext& gct = **key;
  const int levelP = gct.LevelP();
  // The P parts of ctQP are written up to the key's P level, so ctQP must have at least that many
  // rows.
  if (ctQP.LevelP() < levelP) {
    return Errorf("ctQP.LevelP()=%d < GaloisKey[%llu].LevelP()=%d", ctQP.LevelP(),
                  static_cast<unsigned long long>(galEl), levelP);
  }
  if (ctQP.Value.size() < 2) Panicf("cannot apply AutomorphismHoistedLazy: ctQP must hold two polynomials");
  checkRingDegree("apply AutomorphismHoistedLazy", ctIn, params_.N());
  checkRingDegree("apply AutomorphismHoistedLazy", ctQP, params_.N());
  if (!ctQP.MetaData) Panicf("cannot apply AutomorphismHoistedLazy: ctQP has no metadata");

  const ring::Ring ringQ = params_.RingQ().AtLevel(levelQ);
  std::optional<ring::Ring> ringP;
  // A levelP of -1 means the key has no P: ringP stays empty and the P buffers and accumulator
  // entries go unused.
  if (levelP >= 0) ringP = params_.RingP()->AtLevel(levelP);

  detail::borrowedPoly tQ0(UintPool(), levelQ);
  detail::borrowedPoly tQ1(UintPool(), levelQ);
  detail::borrowedPoly tP0(UintPool(), levelP);
  detail::borrowedPoly tP1(UintPool(), levelP);
  accumulator t;
  t.Q[0] = &tQ0.p;
  t.Q[1] = &tQ1.p;
  if (levelP >= 0) {
    t.P[0] = &tP0.p;
    t.P[1] = &tP1.p;
  }
  t.IsNTT = detail::metaDataOf(ctIn, "apply AutomorphismHoistedLazy").IsNTT;
  if (Error err = gadgetProductHoistedLazy(levelQ, c1DecompQP, gct, t))
    Panicf("%s", err.Wrapf("eval.GadgetProductHoistedLazy: %w").Message().c_str());

  // The permutation follows ctQP's domain; callers pass ctIn and ctQP in the same one.
  const bool outNTT = ctQP.MetaData->IsNTT;
  auto permute = [&](const ring::Ring& r, const ring::Poly& in, ring::Poly& out) {
    if (outNTT) {
      r.AutomorphismNTTWithIndex(in, index, out);
    } else {
      r.Automorphism(in, galEl, out);
    }
  };

  // Entry 1 is permuted first, so that tQ1 is free to hold P·c0 below.
  permute(ringQ, tQ1.p, ctQP.Value[1].Q);
  if (ringP) permute(*ringP, tP1.p, ctQP.Value[1].P);

  // P·c0 vanishes modulo the P moduli, so only the Q part receives it; t's entry 1 is free
  // now that it has been read.
  if (ringP) {
    // Scaling c0 by the product of the P moduli up to levelP matches the P-scaled key-switch
    // output.
    ringQ.MulScalarBigint(ctIn.Value[0], params_.RingP()->ModulusAtLevel()[static_cast<size_t>(levelP)], tQ1.p);
    ringQ.Add(tQ0.p, tQ1.p, tQ0.p);
  } else {
    ringQ.Add(tQ0.p, ctIn.Value[0], tQ0.p);
  }

  // Entry 0 is permuted last, after c0 (or P·c0) has been added to it.
  permute(ringQ, tQ0.p, ctQP.Value[0].Q);
  if (ringP) permute(*ringP, tP0.p, ctQP.Value[0].P);
  return {};
}

}  // namespace lattice::rlwe
