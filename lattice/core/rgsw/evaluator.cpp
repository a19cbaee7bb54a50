#include "lattice/core/rgsw/evaluator.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "lattice/ring/basis_extension.h"
#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/digit_fold.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/ring/prefetch_stream.h"
#include "lattice/ring/rings.h"
#include "lattice/ring/subring_operations.h"
#include "lattice/utils/errors.h"

namespace lattice::rgsw {

namespace {

using scratchRow = rlwe::detail::borrowedRow;
using scratchPoly = rlwe::detail::borrowedPoly;

// Digit rows that one pass of the 32-bit kernel holds at once.
constexpr size_t kDigitRows = 16;
using scratchRows = ring::BorrowedRows<kDigitRows>;

void checkOperand(const rlwe::Element<ring::Poly>& ct, int levelQ) {
  if (levelQ < 0) Panicf("level cannot be negative");
  if (ct.Value.size() < 2 || ct.Value[0].Level() < levelQ || ct.Value[1].Level() < levelQ) {
    Panicf("level cannot be larger than max level");
  }
}

// The P ring at levelP; the parameters must have one.
ring::Ring ringPAt(const rlwe::Parameters& params, int levelP) {
  const ring::Ring* rP = params.RingP();
  if (!rP) Panicf("level cannot be larger than max level");
  return rP->AtLevel(levelP);
}

// A block as two streams, its first half and the rest.
std::array<ring::PrefetchStream, 2> halves(std::span<const uint64_t> block) {
  ring::PrefetchStream rest(block.data(), block.size_bytes());
  ring::PrefetchStream first = rest.Front(rest.Lines() / 2);
  return {first, rest};
}

}  // namespace

Evaluator NewEvaluator(const rlwe::ParameterProvider& params, std::shared_ptr<const rlwe::EvaluationKeySet> evk) {
  rlwe::Evaluator eval = rlwe::NewEvaluator(params, std::move(evk));
  return Evaluator(std::move(eval), rlwe::NewPool(params.GetRLWEParameters().RingQP()));
}

Evaluator::Evaluator(rlwe::Evaluator eval, rlwe::BufferPool pool)
    : rlwe::Evaluator(std::move(eval)), pool_(std::move(pool)) {
  if (pool_.PoolQ) {
    rows_ = pool_.PoolQ->UintPool();
  } else if (pool_.PoolP) {
    rows_ = pool_.PoolP->UintPool();
  } else {
    Panicf("cannot NewEvaluator: the pool has no ring");
  }
}

const char* Evaluator::emptyText() const {
  return "cannot evaluate: the rgsw.Evaluator is empty (moved from): it has no parameters";
}

Evaluator Evaluator::WithKey(std::shared_ptr<const rlwe::EvaluationKeySet> evk) const {
  checkNotEmpty();
  return Evaluator(rlwe::Evaluator::WithKey(std::move(evk)), pool_);
}

void Evaluator::ExternalProduct(const rlwe::Element<ring::Poly>& op0, const Ciphertext& op1,
                                rlwe::Element<ring::Poly>& opOut) const {
  checkNotEmpty();
  const int levelQ = op1.LevelQ();
  const int levelP = op1.LevelP();
  checkOperand(op0, levelQ);
  checkOperand(opOut, levelQ);
  rlwe::checkRingDegree("ExternalProduct", op0, GetRLWEParameters().N());
  rlwe::checkRingDegree("ExternalProduct", opOut, GetRLWEParameters().N());
  const rlwe::Parameters& params = GetRLWEParameters();
  for (const rlwe::GadgetCiphertext& g : op1.Value) rlwe::checkGadgetCiphertext(params, g, levelQ, "ExternalProduct");
  if (levelP < 1) {
    const auto& subRings = params.RingQ().SubRings();
    if (subRings.empty()) Panicf("level cannot be larger than max level");
    const ring::SubRing& s0 = *subRings[0];
    if (levelQ == 0 && levelP == -1 && s0.Modulus < ring::Modulus32BitBound) {
      keys32 keys;
      keys.rows = &op1;
      keys.w = op1.Value[0].BaseTwoDecomposition;
      for (int k = 0; k < 2; ++k) keys.digits[k] = op1.Value[k].Value.empty() ? 0 : op1.Value[k].Value[0].size();
      externalProduct32Bit(s0, op0, keys, opOut.Value[0].Coeffs[0], opOut.Value[1].Coeffs[0]);
      return;
    }
  }

  // These kernels read op0 until the last digit: the Q parts of the sums go to opOut
  // unless it is op0, the P parts always to scratch.
  ring::UintBufferPool& rows = *rows_;
  const bool inPlace = &op0 == &opOut;
  std::optional<scratchPoly> b1Q, b2Q, b1P, b2P;
  accumulator acc;
  acc.Q[0] = &opOut.Value[0];
  acc.Q[1] = &opOut.Value[1];
  if (inPlace) {
    acc.Q[0] = &b1Q.emplace(rows, levelQ).p;
    acc.Q[1] = &b2Q.emplace(rows, levelQ).p;
  }
  if (levelP >= 0) {
    acc.P[0] = &b1P.emplace(rows, levelP).p;
    acc.P[1] = &b2P.emplace(rows, levelP).p;
  }

  if (levelP < 1) {
    externalProductInPlaceSinglePAndBitDecomp(op0, op1, acc);
  } else {
    externalProductInPlaceMultipleP(op0, op1, acc);
  }

  if (levelP >= 0) {
    const ring::BasisExtender* be = BasisExtender();
    if (!be) Panicf("level cannot be larger than max level");
    be->ModDownQPtoQNTT(levelQ, levelP, *acc.Q[0], *acc.P[0], opOut.Value[0]);
    be->ModDownQPtoQNTT(levelQ, levelP, *acc.Q[1], *acc.P[1], opOut.Value[1]);
  } else if (inPlace) {
    opOut.Value[0].CopyLvl(levelQ, *acc.Q[0]);
    opOut.Value[1].CopyLvl(levelQ, *acc.Q[1]);
  }
}

void Evaluator::ExternalProduct(const rlwe::Element<ring::Poly>& op0, const PreparedCiphertext& op1,
                                rlwe::Element<ring::Poly>& opOut, const PreparedCiphertext* next) const {
  checkNotEmpty();
  if (!op1.Packed()) {
    if (!op1.Unpacked()) Panicf("cannot ExternalProduct: the prepared ciphertext is empty");
    ExternalProduct(op0, *op1.Unpacked(), opOut);
    return;
  }
  checkOperand(op0, 0);
  checkOperand(opOut, 0);
  rlwe::checkRingDegree("ExternalProduct", op0, GetRLWEParameters().N());
  rlwe::checkRingDegree("ExternalProduct", opOut, GetRLWEParameters().N());
  const auto& subRings = GetRLWEParameters().RingQ().SubRings();
  if (subRings.empty()) Panicf("level cannot be larger than max level");
  const ring::SubRing& s0 = *subRings[0];
  if (s0.Modulus >= ring::Modulus32BitBound || op1.RingDegree() != static_cast<size_t>(s0.N)) {
    Panicf("cannot ExternalProduct: the prepared ciphertext is for a ring of degree %zu and a modulus below 2^29, "
           "the parameters' are %d and %llu",
           op1.RingDegree(), s0.N, static_cast<unsigned long long>(s0.Modulus));
  }
  keys32 keys;
  // The block of Value[0] is passed with the one after it, for the look-ahead.
  keys.packed[0] = op1.Words();
  keys.packed[1] = op1.Words(1);
  keys.digits[0] = op1.Digits(0);
  keys.digits[1] = op1.Digits(1);
  keys.w = op1.BaseTwoDecomposition();
  if (next != nullptr) keys.next = next->Words();
  if (op1.Folded() && op1.Modulus() != s0.Modulus) {
    Panicf("cannot ExternalProduct: the prepared ciphertext is folded for the modulus %llu, the parameters' is %llu",
           static_cast<unsigned long long>(op1.Modulus()), static_cast<unsigned long long>(s0.Modulus));
  }
  // The packed blocks keep the digits of row 0 alone, at level 0 without P.
  for (size_t digits : keys.digits) {
    rlwe::checkGadgetColumns(GetRLWEParameters(), 0, -1, keys.w, digits, "ExternalProduct");
  }
  if (op1.Folded()) {
    externalProduct32BitFolded(s0, op0, keys, opOut.Value[0].Coeffs[0], opOut.Value[1].Coeffs[0]);
    return;
  }
  externalProduct32Bit(s0, op0, keys, opOut.Value[0].Coeffs[0], opOut.Value[1].Coeffs[0]);
}

void Evaluator::externalProduct32BitFolded(const ring::SubRing& s, const rlwe::Element<ring::Poly>& op0,
                                           const keys32& keys, std::span<uint64_t> out0,
                                           std::span<uint64_t> out1) const {
  const int w = keys.w;
  const uint64_t mask = ring::digitMask(w);
  const uint64_t q = s.Modulus;
  const size_t n = out0.size();
  ring::UintBufferPool& rows = *rows_;

  // The transformed rows are terms of the sum as they are when below 2q (which reduced
  // words are; their inverse transform checks so as it reads them); otherwise their
  // residues stand in for them.
  std::span<const uint64_t> X[2] = {std::span<const uint64_t>(op0.Value[0].Coeffs[0]).first(n),
                                    std::span<const uint64_t>(op0.Value[1].Coeffs[0]).first(n)};
  std::optional<scratchRow> reduced[2];
  const auto residues = [&](int k) {
    reduced[k].emplace(rows);
    ring::Reduce(s, X[k], reduced[k]->row);
    X[k] = reduced[k]->row;
  };

  // Every digit row is made before the sum, which reads op0's rows up to its last group
  // and so may write over them (each group's words are read before its own are written).
  // The next key's block is asked for over both digit transforms, half in each.
  std::array<ring::PrefetchStream, 2> next = halves(keys.next);
  scratchRow t(rows);
  ring::BorrowedRows<ring::kFoldedTermsPerPass> digitRows(rows, keys.digits[0] + keys.digits[1] - 2);
  std::array<ring::RowOut, ring::kFoldedTermsPerPass> d;
  std::array<ring::RowIn, ring::kFoldedTermsPerPass> terms;
  size_t u = 0;
  size_t made = 0;
  for (int k = 0; k < 2; ++k) {
    const size_t c = keys.digits[k] - 1;
    if (c > 0) {
      if (!ring::inverseTransformIfTermFits(s, X[k], t.row)) {
        residues(k);
        s.INTT(X[k], t.row);
      }
      for (size_t j = 0; j < c; ++j) d[j] = digitRows.row(made + j);
      ring::decomposeRowNTTBelow2Q(s, t.row, w, mask, 0, std::span<const ring::RowOut>(d.data(), c),
                                   keys.next.empty() ? nullptr : &next[k]);
      for (size_t j = 0; j < c; ++j) terms[u++] = d[j];
      made += c;
    } else if (!ring::foldTermsFit(X[k], {}, q)) {
      residues(k);
    }
    terms[u++] = X[k];
  }
  ring::mulSumFolded32(std::span<const ring::RowIn>(terms.data(), u), keys.packed[0], out0, out1, q);
}

void Evaluator::externalProduct32Bit(const ring::SubRing& s, const rlwe::Element<ring::Poly>& op0,
                                     const keys32& keys, std::span<uint64_t> out0, std::span<uint64_t> out1) const {
  const int w = keys.w;
  const uint64_t mask = ring::digitMask(w);
  const uint64_t q = s.Modulus;
  // Products summed on top of a reduced value before the sums must be reduced: 170 for a
  // 27-bit q, so eight terms of 7-bit digits never reduce in between; a long run of
  // narrow digits of a modulus near the bound does (which changes no result).
  const uint64_t margin = ring::sumTermsMargin32(q);
  const size_t perPass = static_cast<size_t>(margin < kDigitRows ? margin : kDigitRows);
  const size_t total = keys.digits[0] + keys.digits[1];

  ring::UintBufferPool& rows = *rows_;
  // Both inputs are taken out of the NTT domain first: from then on op0 is not read, and
  // the sums go straight into the output even when it is op0.
  scratchRow t0(rows);
  scratchRow t1(rows);
  s.INTT(op0.Value[0].Coeffs[0], t0.row);
  s.INTT(op0.Value[1].Coeffs[0], t1.row);
  const std::span<const uint64_t> T[2] = {t0.row, t1.row};

  // The terms in order, (k, j) for every digit j of row 0 of gadget ciphertext k, summed
  // in passes of at most perPass digits of one gadget ciphertext, whose digit rows are
  // held at once; a pass reads its gadget ciphertext's packed block (which runs on into
  // the next, so that the sums over the first ask for the start of the second).
  scratchRows digitRows(rows, std::min(std::max(keys.digits[0], keys.digits[1]), perPass));
  std::array<ring::RowOut, kDigitRows> d;
  std::array<ring::RowIn, kDigitRows> dn, key0, key1;
  uint64_t sinceReduce = 0;
  size_t done = 0;
  // The next key's block is asked for over the digit transforms, half for each gadget
  // ciphertext.
  std::array<ring::PrefetchStream, 2> next = halves(keys.next);
  for (int k = 0; k < 2; ++k) {
    for (size_t j0 = 0; j0 < keys.digits[k]; j0 += perPass) {
      const size_t c = std::min(perPass, keys.digits[k] - j0);
      for (size_t u = 0; u < c; ++u) {
        d[u] = digitRows.row(u);
        dn[u] = d[u];
      }
      // Reduced forward transforms of the digits (below q, within the margin's 6q): the sums
      // end reduced, so only the digits' residues count, and the reducing kernel is the
      // faster one.
      ring::decomposeRowNTT(s, T[k], w, mask, j0, std::span<const ring::RowOut>(d.data(), c),
                            keys.next.empty() ? nullptr : &next[k]);
      const bool started = done > 0;
      if (started && sinceReduce + c > margin) {
        ring::Reduce(s, out0, out0);
        ring::Reduce(s, out1, out1);
        sinceReduce = 0;
      }
      const std::span<const ring::RowIn> dnPass(dn.data(), c);
      const ring::RowIn start0 = started ? ring::RowIn(out0) : ring::RowIn();
      const ring::RowIn start1 = started ? ring::RowIn(out1) : ring::RowIn();
      done += c;
      sinceReduce += c;
      // IMForm maps each sum x to x·2^-64 mod q: it reduces the sum and removes the keys'
      // Montgomery factor in one step.
      const bool last = done == total;
      if (keys.rows == nullptr) {
        ring::mulSumPair32Packed(dnPass, keys.packed[k], keys.digits[k], j0, start0, start1, out0, out1, last, q,
                                 s.MRedConstant);
        continue;
      }
      for (size_t u = 0; u < c; ++u) {
        const rlwe::VectorQP& e = keys.rows->Value[k].Value[0][j0 + u];
        key0[u] = e[0].Q.Coeffs[0];
        key1[u] = e[1].Q.Coeffs[0];
      }
      ring::mulSumPair32(dnPass, std::span<const ring::RowIn>(key0.data(), c),
                         std::span<const ring::RowIn>(key1.data(), c), start0, start1, out0, out1, last, q,
                         s.MRedConstant);
    }
  }
  if (total == 0) {
    ring::ZeroVec(out0);
    ring::ZeroVec(out1);
  }
}

void Evaluator::externalProductInPlaceSinglePAndBitDecomp(const rlwe::Element<ring::Poly>& op0,
                                                          const Ciphertext& op1, accumulator& acc) const {
  const int levelQ = op1.LevelQ();
  const int levelP = op1.LevelP();
  const rlwe::Parameters& params = GetRLWEParameters();
  const ring::Ring ringQ = params.RingQ().AtLevel(levelQ);
  std::optional<ring::Ring> ringP;
  if (levelP >= 0) ringP = ringPAt(params, levelP);
  const auto& subQ = ringQ.SubRings();

  const int w = op1.Value[0].BaseTwoDecomposition;
  const uint64_t mask = ring::digitMask(w);
  const size_t R = op1.Value[0].Value.size();

  ring::UintBufferPool& rows = *rows_;
  scratchPoly t(rows, levelQ);
  scratchRow d(rows);
  scratchRow dn(rows);
  const std::span<uint64_t> D(d.row);
  const std::span<uint64_t> Dn(dn.row);

  bool first = true;
  for (int k = 0; k < 2; ++k) {
    ringQ.INTT(op0.Value[k], t.p);
    const rlwe::GadgetCiphertext& g = op1.Value[k];
    for (size_t i = 0; i < R; ++i) {
      for (size_t j = 0; j < g.Value[i].size(); ++j) {
        // The digit is below q_i; it is transformed and multiplied in every modulus.
        ring::MaskVec(t.p.Coeffs[i], ring::digitShift(w, j), mask, D);
        const rlwe::VectorQP& e = g.Value[i][j];
        for (int u = 0; u <= levelQ; ++u) {
          const ring::SubRing& s = *subQ[u];
          s.NTTLazy(D, Dn);
          if (first) {
            ring::MulCoeffsMontgomery(s, e[0].Q.Coeffs[u], Dn, acc.Q[0]->Coeffs[u]);
            ring::MulCoeffsMontgomery(s, e[1].Q.Coeffs[u], Dn, acc.Q[1]->Coeffs[u]);
          } else {
            ring::MulCoeffsMontgomeryThenAdd(s, e[0].Q.Coeffs[u], Dn, acc.Q[0]->Coeffs[u]);
            ring::MulCoeffsMontgomeryThenAdd(s, e[1].Q.Coeffs[u], Dn, acc.Q[1]->Coeffs[u]);
          }
        }
        if (ringP) {
          const auto& subP = ringP->SubRings();
          for (int u = 0; u <= levelP; ++u) {
            const ring::SubRing& s = *subP[u];
            s.NTTLazy(D, Dn);
            if (first) {
              ring::MulCoeffsMontgomery(s, e[0].P.Coeffs[u], Dn, acc.P[0]->Coeffs[u]);
              ring::MulCoeffsMontgomery(s, e[1].P.Coeffs[u], Dn, acc.P[1]->Coeffs[u]);
            } else {
              ring::MulCoeffsMontgomeryThenAdd(s, e[0].P.Coeffs[u], Dn, acc.P[0]->Coeffs[u]);
              ring::MulCoeffsMontgomeryThenAdd(s, e[1].P.Coeffs[u], Dn, acc.P[1]->Coeffs[u]);
            }
          }
        }
        first = false;
      }
    }
  }
}

void Evaluator::externalProductInPlaceMultipleP(const rlwe::Element<ring::Poly>& op0, const Ciphertext& op1,
                                                accumulator& acc) const {
  const int levelQ = op1.LevelQ();
  const int levelP = op1.LevelP();
  const rlwe::Parameters& params = GetRLWEParameters();
  const ring::Ring ringQ = params.RingQ().AtLevel(levelQ);
  const ring::Ring ringP = ringPAt(params, levelP);

  const int R = (levelQ + levelP + 1) / (levelP + 1);
  const int64_t mQ = params.QiOverflowMargin(levelQ) / 2;
  const int64_t mP = params.PiOverflowMargin(levelP) / 2;

  ring::UintBufferPool& rows = *rows_;
  scratchPoly cQ(rows, levelQ);
  scratchPoly cP(rows, levelP);
  scratchPoly t(rows, levelQ);
  // Without metadata the input is taken as the other kernels take it, in NTT form.
  const bool isNTT = !op0.MetaData || op0.MetaData->IsNTT;

  int64_t cnt = 0;
  for (int k = 0; k < 2; ++k) {
    const ring::Poly* nttIn = &op0.Value[k];
    const ring::Poly* coeffIn = &t.p;
    if (isNTT) {
      ringQ.INTT(op0.Value[k], t.p);
    } else {
      ringQ.NTT(op0.Value[k], t.p);
      nttIn = &t.p;
      coeffIn = &op0.Value[k];
    }
    const rlwe::GadgetCiphertext& g = op1.Value[k];
    for (int i = 0; i < R; ++i) {
      DecomposeSingleNTT(levelQ, levelP, levelP + 1, i, *nttIn, *coeffIn, cQ.p, cP.p);
      // One column per row: no base-2 decomposition with more than one P modulus.
      const rlwe::VectorQP& e = g.Value[static_cast<size_t>(i)][0];
      if (k == 0 && i == 0) {
        ringQ.MulCoeffsMontgomeryLazy(e[0].Q, cQ.p, *acc.Q[0]);
        ringP.MulCoeffsMontgomeryLazy(e[0].P, cP.p, *acc.P[0]);
        ringQ.MulCoeffsMontgomeryLazy(e[1].Q, cQ.p, *acc.Q[1]);
        ringP.MulCoeffsMontgomeryLazy(e[1].P, cP.p, *acc.P[1]);
      } else {
        ringQ.MulCoeffsMontgomeryLazyThenAddLazy(e[0].Q, cQ.p, *acc.Q[0]);
        ringP.MulCoeffsMontgomeryLazyThenAddLazy(e[0].P, cP.p, *acc.P[0]);
        ringQ.MulCoeffsMontgomeryLazyThenAddLazy(e[1].Q, cQ.p, *acc.Q[1]);
        ringP.MulCoeffsMontgomeryLazyThenAddLazy(e[1].P, cP.p, *acc.P[1]);
      }
      if (cnt % mQ == mQ - 1) {
        ringQ.Reduce(*acc.Q[0], *acc.Q[0]);
        ringQ.Reduce(*acc.Q[1], *acc.Q[1]);
      }
      if (cnt % mP == mP - 1) {
        ringP.Reduce(*acc.P[0], *acc.P[0]);
        ringP.Reduce(*acc.P[1], *acc.P[1]);
      }
      ++cnt;
    }
  }
  if (cnt % mQ != 0) {
    ringQ.Reduce(*acc.Q[0], *acc.Q[0]);
    ringQ.Reduce(*acc.Q[1], *acc.Q[1]);
  }
  if (cnt % mP != 0) {
    ringP.Reduce(*acc.P[0], *acc.P[0]);
    ringP.Reduce(*acc.P[1], *acc.P[1]);
  }
}

}  // namespace lattice::rgsw
