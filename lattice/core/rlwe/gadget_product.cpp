// Gadget decomposition and gadget product: digits of cx times the rows of a gadget
// ciphertext, summed over Q·P with deferred reduction, then divided by P.
//
// Reduction schedule of every accumulation: a lazy Montgomery product lies below 2q, so
// m = floor(2^64 / max q) / 2 of them fit in a 64-bit word. The accumulator is reduced
// after the m-th, 2m-th, ... term (separately for Q and P, with their own margins) and once
// more at the end unless the last term was just followed by a reduction, so it always
// leaves fully reduced.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lattice/core/rlwe/evaluator.h"
#include "lattice/ring/digit_fold.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/subring.h"
#include "lattice/ring/subring_operations.h"

namespace lattice::rlwe {

namespace {

const MetaData& metaOf(const MetaData* md, const char* op) {
  if (!md) Panicf("cannot %s: the element has no metadata", op);
  return *md;
}

}  // namespace

Evaluator::accumulator Evaluator::accumulatorOf(Element<ringqp::Poly>& ctQP) {
  if (ctQP.Value.size() < 2) Panicf("cannot use the accumulator: it must hold two polynomials");
  accumulator acc;
  for (int k = 0; k < 2; ++k) {
    acc.Q[k] = &ctQP.Value[static_cast<size_t>(k)].Q;
    acc.P[k] = ctQP.Value[static_cast<size_t>(k)].P.Level() >= 0 ? &ctQP.Value[static_cast<size_t>(k)].P : nullptr;
  }
  acc.IsNTT = metaOf(ctQP.MetaData.get(), "use the accumulator").IsNTT;
  return acc;
}

void Evaluator::DecomposeSingleNTT(int levelQ, int levelP, int nbPi, int BaseRNSDecompositionVectorSize,
                                   const ring::Poly& c2NTT, const ring::Poly& c2InvNTT, ring::Poly& c2QiQ,
                                   ring::Poly& c2QiP) const {
  checkNotEmpty();
  checkRingDegree("DecomposeSingleNTT", c2NTT, params_.N());
  checkRingDegree("DecomposeSingleNTT", c2InvNTT, params_.N());
  const ring::Ring ringQ = params_.RingQ().AtLevel(levelQ);
  const ring::Ring* rp = params_.RingP();
  ring::checkLevel(levelP, rp ? rp->MaxLevel() : -1);
  const ring::Ring ringP = rp->AtLevel(levelP);

  const int i = BaseRNSDecompositionVectorSize;
  decomposer_->DecomposeAndSplit(levelQ, levelP, nbPi, i, c2InvNTT, c2QiQ, c2QiP);

  // The digit equals c2 on its own moduli, whose NTT is already at hand.
  const size_t N = static_cast<size_t>(ringQ.N());
  const int start = i * nbPi;
  const int end = start + nbPi;
  const auto& subs = ringQ.SubRings();
  for (int x = 0; x <= levelQ; ++x) {
    std::span<uint64_t> row(c2QiQ.Coeffs[static_cast<size_t>(x)].data(), N);
    if (x >= start && x < end) {
      const uint64_t* src = c2NTT.Coeffs[static_cast<size_t>(x)].data();
      if (src != row.data()) std::copy_n(src, N, row.data());
    } else {
      subs[static_cast<size_t>(x)]->NTT(row, row);
    }
  }
  ringP.NTT(c2QiP, c2QiP);
}

void Evaluator::GadgetProduct(int levelQ, const ring::Poly& cx, const GadgetCiphertext& gadgetCt,
                              Element<ring::Poly>& ct) const {
  checkNotEmpty();
  if (ct.Value.size() < 2) Panicf("cannot GadgetProduct: ct must hold two polynomials");
  checkRingDegree("GadgetProduct", cx, params_.N());
  checkRingDegree("GadgetProduct", ct, params_.N());
  levelQ = std::min(levelQ, gadgetCt.LevelQ());
  gadgetProduct(levelQ, cx, gadgetCt, ct.Value[0], ct.Value[1], metaOf(ct.MetaData.get(), "GadgetProduct").IsNTT);
}

void Evaluator::gadgetProduct(int levelQ, const ring::Poly& cx, const GadgetCiphertext& gadgetCt, ring::Poly& c0,
                              ring::Poly& c1, bool isNTT) const {
  const int levelP = gadgetCt.LevelP();
  // The Q parts of the accumulator are c0 and c1 themselves; only the P parts are borrowed,
  // at the key's P level, so the lazy product cannot fail on the P level.
  detail::borrowedPoly p0(UintPool(), levelP);
  detail::borrowedPoly p1(UintPool(), levelP);
  accumulator acc;
  acc.Q[0] = &c0;
  acc.Q[1] = &c1;
  if (levelP >= 0) {
    acc.P[0] = &p0.p;
    acc.P[1] = &p1.p;
  }
  acc.IsNTT = isNTT;
  gadgetProductLazy(levelQ, cx, gadgetCt, acc);
  modDown(levelQ, levelP, acc, c0, c1, isNTT);
}

Error Evaluator::GadgetProductLazy(int levelQ, const ring::Poly& cx, const GadgetCiphertext& gadgetCt,
                                   Element<ringqp::Poly>& ctQP) const {
  checkNotEmpty();
  checkRingDegree("GadgetProductLazy", cx, params_.N());
  checkRingDegree("GadgetProductLazy", ctQP, params_.N());
  const int accLevelP = ctQP.LevelP();
  if (accLevelP < gadgetCt.LevelP())
    return Errorf("ctQP.LevelP()=%d < gadgetCt.LevelP()=%d", accLevelP, gadgetCt.LevelP());
  accumulator acc = accumulatorOf(ctQP);
  gadgetProductLazy(levelQ, cx, gadgetCt, acc);
  return {};
}

void Evaluator::gadgetProductLazy(int levelQ, const ring::Poly& cx, const GadgetCiphertext& gadgetCt,
                                  accumulator& acc) const {
  // Every gadget product but the hoisted one and that of a packed key comes through here,
  // once, before its caller has written anything.
  checkGadgetCiphertext(params_, gadgetCt, levelQ, "GadgetProduct");
  const int levelP = gadgetCt.LevelP();
  if (levelP > 0) {
    gadgetProductMultiplePLazy(levelQ, cx, gadgetCt, acc);
  } else if (gadgetProduct32BitApplies(levelQ, gadgetCt)) {
    gadgetProduct32BitLazy(cx, gadgetCt, acc);
  } else {
    gadgetProductSinglePAndBitDecompLazy(levelQ, cx, gadgetCt, acc);
  }
  if (!acc.IsNTT) {
    const ring::Ring ringQ = params_.RingQ().AtLevel(levelQ);
    for (int k = 0; k < 2; ++k) ringQ.INTT(*acc.Q[k], *acc.Q[k]);
    if (levelP >= 0) {
      const ring::Ring ringP = params_.RingP()->AtLevel(levelP);
      for (int k = 0; k < 2; ++k) ringP.INTT(*acc.P[k], *acc.P[k]);
    }
  }
}

void Evaluator::gadgetProductMultiplePLazy(int levelQ, const ring::Poly& cx, const GadgetCiphertext& gadgetCt,
                                           accumulator& acc) const {
  const int levelP = gadgetCt.LevelP();
  const ring::Ring ringQ = params_.RingQ().AtLevel(levelQ);
  const ring::Ring ringP = params_.RingP()->AtLevel(levelP);

  detail::borrowedPoly c2Q(UintPool(), levelQ);
  detail::borrowedPoly c2P(UintPool(), levelP);
  detail::borrowedPoly buff(UintPool(), levelQ);

  const ring::Poly* cxNTT = &cx;
  const ring::Poly* cxInvNTT = &cx;
  if (acc.IsNTT) {
    ringQ.INTT(cx, buff.p);
    cxInvNTT = &buff.p;
  } else {
    ringQ.NTT(cx, buff.p);
    cxNTT = &buff.p;
  }

  const int D = params_.BaseRNSDecompositionVectorSize(levelQ, levelP);
  const int64_t mQ = params_.QiOverflowMargin(levelQ) >> 1;
  const int64_t mP = params_.PiOverflowMargin(levelP) >> 1;

  for (int i = 0; i < D; ++i) {
    DecomposeSingleNTT(levelQ, levelP, levelP + 1, i, *cxNTT, *cxInvNTT, c2Q.p, c2P.p);
    // With several P moduli only column 0 of a row is read.
    const VectorQP& g = gadgetCt.Value[static_cast<size_t>(i)][0];
    for (int k = 0; k < 2; ++k) {
      if (i == 0) {
        ringQ.MulCoeffsMontgomeryLazy(g[static_cast<size_t>(k)].Q, c2Q.p, *acc.Q[k]);
        ringP.MulCoeffsMontgomeryLazy(g[static_cast<size_t>(k)].P, c2P.p, *acc.P[k]);
      } else {
        ringQ.MulCoeffsMontgomeryLazyThenAddLazy(g[static_cast<size_t>(k)].Q, c2Q.p, *acc.Q[k]);
        ringP.MulCoeffsMontgomeryLazyThenAddLazy(g[static_cast<size_t>(k)].P, c2P.p, *acc.P[k]);
      }
    }
    if (i % mQ == mQ - 1) {
      ringQ.Reduce(*acc.Q[0], *acc.Q[0]);
      ringQ.Reduce(*acc.Q[1], *acc.Q[1]);
    }
    if (i % mP == mP - 1) {
      ringP.Reduce(*acc.P[0], *acc.P[0]);
      ringP.Reduce(*acc.P[1], *acc.P[1]);
    }
  }
  if (D % mQ != 0) {
    ringQ.Reduce(*acc.Q[0], *acc.Q[0]);
    ringQ.Reduce(*acc.Q[1], *acc.Q[1]);
  }
  if (D % mP != 0) {
    ringP.Reduce(*acc.P[0], *acc.P[0]);
    ringP.Reduce(*acc.P[1], *acc.P[1]);
  }
}

namespace {

// acc[k] row (+)= key[k] row * x row (lazy Montgomery) for k = 0, 1, over the moduli of
// subs 0..level. x holds the digit in NTT form (below 8q), the key rows are reduced.
void accumulateRows(const std::vector<std::shared_ptr<const ring::SubRing>>& subs, int u, std::span<const uint64_t> x,
                    const ring::Poly& key0, const ring::Poly& key1, ring::Poly& acc0, ring::Poly& acc1,
                    bool first) {
  const ring::SubRing& s = *subs[static_cast<size_t>(u)];
  const size_t row = static_cast<size_t>(u);
  if (first) {
    ring::mulcoeffsmontgomerylazyvec(key0.Coeffs[row], x, acc0.Coeffs[row], s.Modulus, s.MRedConstant);
    ring::mulcoeffsmontgomerylazyvec(key1.Coeffs[row], x, acc1.Coeffs[row], s.Modulus, s.MRedConstant);
  } else {
    ring::mulcoeffsmontgomerylazythenaddlazyvec(key0.Coeffs[row], x, acc0.Coeffs[row], s.Modulus, s.MRedConstant);
    ring::mulcoeffsmontgomerylazythenaddlazyvec(key1.Coeffs[row], x, acc1.Coeffs[row], s.Modulus, s.MRedConstant);
  }
}

}  // namespace

namespace {

// Digit rows that one pass of the plain-sum kernel holds at once.
constexpr size_t kDigitRowsPerPass = 8;

// Up to kDigitRowsPerPass borrowed N-word rows, returned on every way out.
using borrowedRows = ring::BorrowedRows<kDigitRowsPerPass>;


}  // namespace

bool Evaluator::gadgetProduct32BitApplies(int levelQ, const GadgetCiphertext& gadgetCt) const {
  if (levelQ != 0 || gadgetCt.LevelP() != -1 || gadgetCt.BaseTwoDecomposition <= 0) return false;
  const auto& subs = params_.RingQ().SubRings();
  if (subs.empty() || gadgetCt.Value.empty()) return false;
  const ring::SubRing& s = *subs[0];
  // A modulus below the bound keeps a lazily transformed digit (below 8q) under 2^32.
  if (s.Modulus >= ring::Modulus32BitBound) return false;
  // The forward lazy transform ends below 6q, or below 8q for the conjugate-invariant
  // kind when log2 N is odd; every conjugate-invariant ring is given the wider bound.
  const uint64_t lazy = params_.RingType() == ring::Standard ? 6 : 8;
  return gadgetCt.Value[0].size() <= ring::sumTermsMargin32(s.Modulus, lazy);
}

void Evaluator::gadgetProduct32BitLazy(const ring::Poly& cx, const GadgetCiphertext& gadgetCt,
                                       accumulator& acc) const {
  gadgetProduct32BitLazy(cx, gadgetCt.BaseTwoDecomposition, gadgetCt.Value[0].size(), &gadgetCt, {}, acc);
}

void Evaluator::gadgetProduct32BitLazy(const ring::Poly& cx, int w, size_t D, const GadgetCiphertext* rows,
                                       std::span<const uint64_t> packed, accumulator& acc) const {
  const ring::SubRing& s = *params_.RingQ().SubRings()[0];
  const size_t N = static_cast<size_t>(s.N);
  const uint64_t mask = ring::digitMask(w);

  std::optional<detail::borrowedRow> invRow;
  std::span<const uint64_t> x(cx.Coeffs[0].data(), N);
  if (acc.IsNTT) {
    invRow.emplace(UintPool());
    s.INTT(x, std::span<uint64_t>(invRow->row.data(), N));
    x = std::span<const uint64_t>(invRow->row.data(), N);
  }

  // The digits of one pass are transformed first and then summed in one sweep over the
  // rows; the guard bounds D by the terms a 64-bit sum holds, so nothing is reduced on the
  // way. The last pass applies IMForm, x -> x·2^-64 mod q: it reduces the sums and removes
  // the key's Montgomery factor at once, leaving the residue the Montgomery products of the
  // general kernel end with.
  // The rows' shape admits D within the margin of one sum (gadgetProduct32BitApplies); a
  // packed block of more digits reduces between passes.
  const uint64_t margin = ring::sumTermsMargin32(s.Modulus, params_.RingType() == ring::Standard ? 6 : 8);
  uint64_t sinceReduce = 0;
  borrowedRows digits(UintPool(), std::min(D, kDigitRowsPerPass));
  std::array<std::span<const uint64_t>, kDigitRowsPerPass> dn, k0, k1;
  const std::span<uint64_t> a0(acc.Q[0]->Coeffs[0].data(), N);
  const std::span<uint64_t> a1(acc.Q[1]->Coeffs[0].data(), N);
  for (size_t done = 0; done < D;) {
    const size_t c = std::min(D - done, kDigitRowsPerPass);
    std::array<std::span<uint64_t>, kDigitRowsPerPass> d;
    for (size_t u = 0; u < c; ++u) {
      d[u] = std::span<uint64_t>(digits.row(u).data(), N);
      dn[u] = d[u];
    }
    // Reduced: the sums end reduced, so only the residues count (and this kernel is faster).
    ring::decomposeRowNTT(s, x, w, mask, done, std::span<const std::span<uint64_t>>(d.data(), c));
    for (size_t u = 0; u < c; ++u) {
      const size_t j = done + u;
      if (rows != nullptr) {
        k0[u] = rows->Value[0][j][0].Q.Coeffs[0];
        k1[u] = rows->Value[0][j][1].Q.Coeffs[0];
      }
    }
    if (done > 0 && sinceReduce + c > margin) {
      ring::Reduce(s, a0, a0);
      ring::Reduce(s, a1, a1);
      sinceReduce = 0;
    }
    sinceReduce += c;
    const std::span<const uint64_t> start0 = done > 0 ? a0 : std::span<const uint64_t>();
    const std::span<const uint64_t> start1 = done > 0 ? a1 : std::span<const uint64_t>();
    if (rows != nullptr) {
      ring::mulSumPair32(std::span(dn.data(), c), std::span(k0.data(), c), std::span(k1.data(), c), start0, start1,
                         a0, a1, done + c == D, s.Modulus, s.MRedConstant);
    } else {
      ring::mulSumPair32Packed(std::span(dn.data(), c), packed, D, done, start0, start1, a0, a1, done + c == D,
                               s.Modulus, s.MRedConstant);
    }
    done += c;
  }
}

void Evaluator::gadgetProduct32BitFolded(const ring::Poly& cx, int w, size_t D, std::span<const uint64_t> packed,
                                         accumulator& acc) const {
  const ring::SubRing& s = *params_.RingQ().SubRings()[0];
  const size_t N = static_cast<size_t>(s.N);
  const uint64_t q = s.Modulus;
  const std::span<const uint64_t> in(cx.Coeffs[0].data(), N);

  // X, cx in NTT form, and x, cx in coefficient form. cx is taken as it is when below 2q
  // (which reduced words are; in NTT form its inverse transform checks so as it reads
  // it), otherwise its residues stand in for it.
  std::span<const uint64_t> given = in;
  std::optional<detail::borrowedRow> reduced;
  const auto residues = [&] {
    reduced.emplace(UintPool());
    const std::span<uint64_t> r(reduced->row.data(), N);
    ring::Reduce(s, in, r);
    given = r;
  };
  detail::borrowedRow other(UintPool());
  const std::span<uint64_t> o(other.row.data(), N);
  std::span<const uint64_t> X, x;
  if (acc.IsNTT) {
    if (!ring::inverseTransformIfTermFits(s, in, o)) {
      residues();
      s.INTT(given, o);
    }
    X = given;
    x = o;
  } else {
    if (!ring::foldTermsFit(in, {}, q)) residues();
    s.NTT(given, o);
    x = given;
    X = o;
  }

  const uint64_t mask = ring::digitMask(w);
  ring::BorrowedRows<ring::kFoldedTermsPerPass> digits(UintPool(), D - 1);
  std::array<std::span<uint64_t>, ring::kFoldedTermsPerPass> d;
  std::array<std::span<const uint64_t>, ring::kFoldedTermsPerPass> terms;
  for (size_t u = 0; u + 1 < D; ++u) {
    d[u] = std::span<uint64_t>(digits.row(u).data(), N);
    terms[u] = d[u];
  }
  ring::decomposeRowNTTBelow2Q(s, x, w, mask, 0, std::span<const std::span<uint64_t>>(d.data(), D - 1));
  terms[D - 1] = X;
  const std::span<uint64_t> a0(acc.Q[0]->Coeffs[0].data(), N);
  const std::span<uint64_t> a1(acc.Q[1]->Coeffs[0].data(), N);
  ring::mulSumFolded32(std::span(terms.data(), D), packed, a0, a1, q);
}

void Evaluator::gadgetProductSinglePAndBitDecompLazy(int levelQ, const ring::Poly& cx,
                                                     const GadgetCiphertext& gadgetCt, accumulator& acc) const {
  const int levelP = gadgetCt.LevelP();
  const ring::Ring ringQ = params_.RingQ().AtLevel(levelQ);
  std::optional<ring::Ring> ringP;
  if (levelP >= 0) {
    const ring::Ring* rp = params_.RingP();
    ring::checkLevel(levelP, rp ? rp->MaxLevel() : -1);
    ringP = rp->AtLevel(levelP);
  }

  const int w = gadgetCt.BaseTwoDecomposition;
  const uint64_t mask = w > 0 ? (w >= 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1) : 0;
  const size_t N = static_cast<size_t>(ringQ.N());

  // Base-2 digits are one small integer for every modulus and come from row i of cx alone:
  // a digit row cw and, for NTT-form input, one row for the inverse transform of row i
  // suffice. RNS digits need cx in coefficient form and the whole extension over Q and P.
  const bool rnsDigits = mask == 0;
  const ring::Decomposer& decomposer = levelP >= 0 ? *decomposer_ : *decomposerQ_;
  detail::borrowedPoly invBuff(UintPool(), rnsDigits && acc.IsNTT ? levelQ : -1);
  detail::borrowedPoly c2Q(UintPool(), rnsDigits ? levelQ : -1);
  detail::borrowedPoly c2P(UintPool(), rnsDigits ? levelP : -1);
  std::optional<detail::borrowedRow> cw, invRow;
  if (!rnsDigits) cw.emplace(UintPool());
  if (!rnsDigits && acc.IsNTT) invRow.emplace(UintPool());
  detail::borrowedRow cwNTT(UintPool());

  const ring::Poly* cxInvNTT = &cx;
  if (rnsDigits && acc.IsNTT) {
    ringQ.INTT(cx, invBuff.p);
    cxInvNTT = &invBuff.p;
  }

  const int64_t mQ = params_.QiOverflowMargin(levelQ) >> 1;
  const int64_t mP = levelP >= 0 ? params_.PiOverflowMargin(levelP) >> 1 : 1;

  const std::span<uint64_t> xNTT(cwNTT.row.data(), N);
  const auto& subsQ = ringQ.SubRings();
  const std::vector<std::shared_ptr<const ring::SubRing>>* subsP = ringP ? &ringP->SubRings() : nullptr;

  int64_t counter = 0;
  for (int i = 0; i <= levelQ; ++i) {
    std::span<const uint64_t> cxRow;
    if (rnsDigits) {
      decomposer.DecomposeAndSplit(levelQ, levelP, levelP + 1, i, *cxInvNTT, c2Q.p, c2P.p);
    } else if (acc.IsNTT) {
      subsQ[static_cast<size_t>(i)]->INTT(std::span<const uint64_t>(cx.Coeffs[static_cast<size_t>(i)].data(), N),
                                          std::span<uint64_t>(invRow->row.data(), N));
      cxRow = std::span<const uint64_t>(invRow->row.data(), N);
    } else {
      cxRow = std::span<const uint64_t>(cx.Coeffs[static_cast<size_t>(i)].data(), N);
    }
    const auto& row = gadgetCt.Value[static_cast<size_t>(i)];
    for (size_t j = 0; j < row.size(); ++j) {
      if (!rnsDigits) ring::MaskVec(cxRow, ring::digitShift(w, j), mask, std::span<uint64_t>(cw->row.data(), N));
      const bool first = i == 0 && j == 0;
      const VectorQP& g = row[j];
      for (int u = 0; u <= levelQ; ++u) {
        const uint64_t* digit = rnsDigits ? c2Q.p.Coeffs[static_cast<size_t>(u)].data() : cw->row.data();
        subsQ[static_cast<size_t>(u)]->NTTLazy(std::span<const uint64_t>(digit, N), xNTT);
        accumulateRows(subsQ, u, xNTT, g[0].Q, g[1].Q, *acc.Q[0], *acc.Q[1], first);
      }
      if (subsP) {
        for (int u = 0; u <= levelP; ++u) {
          const uint64_t* digit = rnsDigits ? c2P.p.Coeffs[static_cast<size_t>(u)].data() : cw->row.data();
          (*subsP)[static_cast<size_t>(u)]->NTTLazy(std::span<const uint64_t>(digit, N), xNTT);
          accumulateRows(*subsP, u, xNTT, g[0].P, g[1].P, *acc.P[0], *acc.P[1], first);
        }
      }
      if (counter % mQ == mQ - 1) {
        ringQ.Reduce(*acc.Q[0], *acc.Q[0]);
        ringQ.Reduce(*acc.Q[1], *acc.Q[1]);
      }
      if (ringP && counter % mP == mP - 1) {
        ringP->Reduce(*acc.P[0], *acc.P[0]);
        ringP->Reduce(*acc.P[1], *acc.P[1]);
      }
      ++counter;
    }
  }
  if (counter % mQ != 0) {
    ringQ.Reduce(*acc.Q[0], *acc.Q[0]);
    ringQ.Reduce(*acc.Q[1], *acc.Q[1]);
  }
  if (ringP && counter % mP != 0) {
    ringP->Reduce(*acc.P[0], *acc.P[0]);
    ringP->Reduce(*acc.P[1], *acc.P[1]);
  }
}

void Evaluator::ModDown(int levelQ, int levelP, Element<ringqp::Poly>& ctQP, Element<ring::Poly>& ct) const {
  checkNotEmpty();
  if (ct.Value.size() < 2) Panicf("cannot ModDown: ct must hold two polynomials");
  checkRingDegree("ModDown", ctQP, params_.N());
  checkRingDegree("ModDown", ct, params_.N());
  accumulator acc = accumulatorOf(ctQP);
  modDown(levelQ, levelP, acc, ct.Value[0], ct.Value[1], metaOf(ct.MetaData.get(), "ModDown").IsNTT);
}

void Evaluator::modDown(int levelQ, int levelP, accumulator& acc, ring::Poly& c0, ring::Poly& c1,
                        bool ctIsNTT) const {
  ring::Poly* out[2] = {&c0, &c1};
  const ring::Ring ringQ = params_.RingQ().AtLevel(levelQ);
  if (levelP >= 0) {
    if (!basisExtender_) Panicf("cannot ModDown: the parameters have no P moduli");
    const ring::Ring ringP = params_.RingP()->AtLevel(levelP);
    for (int k = 0; k < 2; ++k) {
      ring::Poly& aQ = *acc.Q[k];
      ring::Poly& aP = *acc.P[k];
      if (acc.IsNTT && ctIsNTT) {
        basisExtender_->ModDownQPtoQNTT(levelQ, levelP, aQ, aP, *out[k]);
      } else if (acc.IsNTT) {
        ringQ.INTTLazy(aQ, aQ);
        ringP.INTTLazy(aP, aP);
        basisExtender_->ModDownQPtoQ(levelQ, levelP, aQ, aP, *out[k]);
      } else {
        basisExtender_->ModDownQPtoQ(levelQ, levelP, aQ, aP, *out[k]);
        if (ctIsNTT) ringQ.NTT(*out[k], *out[k]);
      }
    }
    return;
  }
  for (int k = 0; k < 2; ++k) {
    ring::Poly& aQ = *acc.Q[k];
    if (acc.IsNTT == ctIsNTT) {
      if (&aQ != out[k]) out[k]->CopyLvl(levelQ, aQ);
    } else if (acc.IsNTT) {
      ringQ.INTT(aQ, *out[k]);
    } else {
      ringQ.NTT(aQ, *out[k]);
    }
  }
}

}  // namespace lattice::rlwe
