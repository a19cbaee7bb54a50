#include "lattice/core/rgsw/evaluator.h"

#include <optional>
#include <utility>
#include <vector>

#include "lattice/core/rgsw/external_product_kernels.h"
#include "lattice/ring/basis_extension.h"
#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/rings.h"
#include "lattice/ring/subring_operations.h"
#include "lattice/utils/errors.h"

namespace lattice::rgsw {

namespace {

// The 32-bit kernel's guard: one modulus below 2^29 keeps a lazily transformed digit
// below 6q < 2^32 and every product below 6·2^58.
constexpr uint64_t kMaxModulus32Bit = uint64_t{1} << 29;

// One borrowed N-word row, returned on every way out.
class scratchRow {
 public:
  explicit scratchRow(ring::UintBufferPool& pool) : pool_(&pool), row(pool.Get()) {}
  ~scratchRow() { pool_->Put(std::move(row)); }
  scratchRow(const scratchRow&) = delete;
  scratchRow& operator=(const scratchRow&) = delete;

 private:
  ring::UintBufferPool* pool_;

 public:
  std::vector<uint64_t> row;
};

// level + 1 borrowed rows (none for level -1), returned on every way out.
class scratchPoly {
 public:
  scratchPoly(ring::UintBufferPool& pool, int level) : pool_(&pool), p(ring::NewPolyFromUintPool(pool, level)) {}
  ~scratchPoly() { ring::RecyclePolyInUintPool(*pool_, p); }
  scratchPoly(const scratchPoly&) = delete;
  scratchPoly& operator=(const scratchPoly&) = delete;

 private:
  ring::UintBufferPool* pool_;

 public:
  ring::Poly p;
};

// The digit mask of width w: all 64 bits for w = 0 (no base-2 decomposition: the whole
// residue is the digit) and for w >= 64.
uint64_t digitMask(int w) { return (w > 0 && w < 64) ? (uint64_t{1} << w) - 1 : ~uint64_t{0}; }

// The shift of digit j, clamped at 64 (MaskVec then gives zeros).
int digitShift(int w, size_t j) {
  const uint64_t s = static_cast<uint64_t>(w < 0 ? 0 : w) * j;
  return s >= 64 ? 64 : static_cast<int>(s);
}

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

Evaluator Evaluator::WithKey(std::shared_ptr<const rlwe::EvaluationKeySet> evk) const {
  return Evaluator(rlwe::Evaluator::WithKey(std::move(evk)), pool_);
}

void Evaluator::ExternalProduct(const rlwe::Element<ring::Poly>& op0, const Ciphertext& op1,
                                rlwe::Element<ring::Poly>& opOut) const {
  const int levelQ = op1.LevelQ();
  const int levelP = op1.LevelP();
  checkOperand(op0, levelQ);
  checkOperand(opOut, levelQ);
  const rlwe::Parameters& params = GetRLWEParameters();
  ring::UintBufferPool& rows = *rows_;
  // With op0 as output, op0 is read until the last digit, so the sums go to scratch.
  const bool inPlace = &op0 == &opOut;

  if (levelP < 1) {
    const auto& subRings = params.RingQ().SubRings();
    if (subRings.empty()) Panicf("level cannot be larger than max level");
    const ring::SubRing& s0 = *subRings[0];
    if (levelQ == 0 && levelP == -1 && s0.Modulus < kMaxModulus32Bit) {
      std::optional<scratchRow> b1, b2;
      std::span<uint64_t> c0 = opOut.Value[0].Coeffs[0];
      std::span<uint64_t> c1 = opOut.Value[1].Coeffs[0];
      if (inPlace) {
        c0 = b1.emplace(rows).row;
        c1 = b2.emplace(rows).row;
      }
      externalProduct32Bit(s0, op0, op1, c0, c1);
      // x·2^-64 mod q: reduces the sum and removes the key's Montgomery factor at once.
      ring::IMForm(s0, c0, opOut.Value[0].Coeffs[0]);
      ring::IMForm(s0, c1, opOut.Value[1].Coeffs[0]);
      return;
    }
  }

  // Q parts in opOut unless it is op0, P parts always in scratch.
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

void Evaluator::externalProduct32Bit(const ring::SubRing& s, const rlwe::Element<ring::Poly>& op0,
                                     const Ciphertext& op1, std::span<uint64_t> acc0,
                                     std::span<uint64_t> acc1) const {
  const int w = op1.Value[0].BaseTwoDecomposition;
  const uint64_t mask = digitMask(w);
  const uint64_t q = s.Modulus;
  // Terms that fit in a 64-bit sum on top of a reduced one: each product of a digit's
  // lazy transform (below 6q) and a key residue (at most q) is below 6q^2. The gate
  // shape (eight terms, q < 2^27) never reaches it; a long run of narrow digits of a
  // modulus near 2^29 would, and is reduced in between (which changes no result).
  const uint64_t margin = (~uint64_t{0} - q) / ((6 * q - 1) * q);

  ring::UintBufferPool& rows = *rows_;
  scratchRow t(rows);
  scratchRow d(rows);
  const std::span<uint64_t> T(t.row);
  const std::span<uint64_t> D(d.row);

  uint64_t terms = 0;
  for (int k = 0; k < 2; ++k) {
    s.INTT(op0.Value[k].Coeffs[0], T);
    const std::vector<rlwe::VectorQP>& row0 = op1.Value[k].Value[0];
    for (size_t j = 0; j < row0.size(); ++j) {
      ring::MaskVec(T, digitShift(w, j), mask, D);
      s.NTTLazy(D, D);
      const rlwe::VectorQP& e = row0[j];
      if (terms == 0) {
        mulCoeffsPair32(D, e[0].Q.Coeffs[0], e[1].Q.Coeffs[0], acc0, acc1);
      } else {
        if (terms % margin == 0) {
          ring::Reduce(s, acc0, acc0);
          ring::Reduce(s, acc1, acc1);
        }
        mulCoeffsThenAddPair32(D, e[0].Q.Coeffs[0], e[1].Q.Coeffs[0], acc0, acc1);
      }
      ++terms;
    }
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
  const uint64_t mask = digitMask(w);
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
        ring::MaskVec(t.p.Coeffs[i], digitShift(w, j), mask, D);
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
