#include "lattice/core/rgsw/evaluator.h"

#include <algorithm>
#include <array>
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

// Digit rows that one pass of the 32-bit kernel holds at once.
constexpr size_t kDigitRows = 16;

// Up to kDigitRows borrowed rows, returned on every way out.
class scratchRows {
 public:
  scratchRows(ring::UintBufferPool& pool, size_t n) : pool_(&pool), n_(n) {
    if (n_ > kDigitRows) Panicf("cannot borrow %zu digit rows: at most %zu", n_, kDigitRows);
    for (size_t i = 0; i < n_; ++i) rows_[i] = pool.Get();
  }
  ~scratchRows() {
    for (size_t i = 0; i < n_; ++i) pool_->Put(std::move(rows_[i]));
  }
  scratchRows(const scratchRows&) = delete;
  scratchRows& operator=(const scratchRows&) = delete;

  std::span<uint64_t> row(size_t i) { return rows_[i]; }

 private:
  ring::UintBufferPool* pool_;
  size_t n_;
  std::array<std::vector<uint64_t>, kDigitRows> rows_;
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

// The key rows that the 32-bit kernel reads, key0 and key1 of every digit of row 0 of
// both gadget ciphertexts, reached one pointer level per step: each step reads the level
// that the step before asked the cache for and asks for the next one, so that a step run
// before each transform turns the chain of dependent misses from the ciphertext down to
// its rows into loads that hit. The last step asks for the probed group of eight
// coefficients of every row. Complete when every level is read and the shape is the
// kernel's (two polynomials of one Q row each, no P) with at most kDigitRows terms.
class keyRowWalk {
 public:
  keyRowWalk(const Ciphertext& ct, size_t probeGroup) : ct_(ct), probeGroup_(probeGroup) {
    for (int k = 0; k < 2; ++k) {
      if (ct.Value[k].Value.empty()) ok_ = false;
    }
    if (ok_) {
      for (int k = 0; k < 2; ++k) __builtin_prefetch(ct.Value[k].Value.data());
    }
  }

  void Step() {
    if (!ok_ || level_ == kLevels) return;
    switch (level_++) {
      case 0:
        for (int k = 0; k < 2; ++k) {
          const std::vector<rlwe::VectorQP>& r = ct_.Value[k].Value[0];
          entries_[k] = r.data();
          count_[k] = r.size();
          prefetchRange(r.data(), r.size() * sizeof(rlwe::VectorQP));
        }
        terms_ = count_[0] + count_[1];
        if (terms_ > kDigitRows) ok_ = false;
        break;
      case 1:
        forEachTerm([&](size_t t, const rlwe::VectorQP& e) {
          if (e.size() != 2) ok_ = false;
          polys_[t] = e.data();
          prefetchRange(e.data(), e.size() * sizeof(ringqp::Poly));
        });
        break;
      case 2:
        for (size_t t = 0; ok_ && t < terms_; ++t) {
          for (int p = 0; p < 2; ++p) {
            const ringqp::Poly& poly = polys_[t][p];
            if (poly.Q.Coeffs.size() != 1 || !poly.P.Coeffs.empty()) ok_ = false;
            rows_[p][t] = &poly.Q.Coeffs;
            __builtin_prefetch(poly.Q.Coeffs.data());
          }
        }
        break;
      default:
        for (size_t t = 0; ok_ && t < terms_; ++t) {
          for (int p = 0; p < 2; ++p) {
            const std::vector<uint64_t>& row = (*rows_[p][t])[0];
            keys_[p][t] = row;
            if (8 * probeGroup_ < row.size()) __builtin_prefetch(row.data() + 8 * probeGroup_);
          }
        }
    }
  }
  void Finish() {
    while (ok_ && level_ < kLevels) Step();
  }
  bool Complete() const { return ok_ && level_ == kLevels; }
  std::span<const ring::RowIn> Key0() const { return {keys_[0].data(), terms_}; }
  std::span<const ring::RowIn> Key1() const { return {keys_[1].data(), terms_}; }

 private:
  static constexpr int kLevels = 4;

  static void prefetchRange(const void* p, size_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(c + at);
  }
  template <typename F>
  void forEachTerm(F f) {
    size_t t = 0;
    for (int k = 0; k < 2; ++k) {
      for (size_t j = 0; j < count_[k]; ++j) f(t++, entries_[k][j]);
    }
  }

  const Ciphertext& ct_;
  size_t probeGroup_;
  bool ok_ = true;
  int level_ = 0;
  const rlwe::VectorQP* entries_[2] = {nullptr, nullptr};
  size_t count_[2] = {0, 0};
  size_t terms_ = 0;
  std::array<const ringqp::Poly*, kDigitRows> polys_{};
  std::array<const structs::Matrix<uint64_t>*, kDigitRows> rows_[2]{};
  std::array<ring::RowIn, kDigitRows> keys_[2]{};
};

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
  if (levelP < 1) {
    const auto& subRings = params.RingQ().SubRings();
    if (subRings.empty()) Panicf("level cannot be larger than max level");
    const ring::SubRing& s0 = *subRings[0];
    if (levelQ == 0 && levelP == -1 && s0.Modulus < kMaxModulus32Bit) {
      externalProduct32Bit(s0, op0, op1, opOut.Value[0].Coeffs[0], opOut.Value[1].Coeffs[0]);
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

void Evaluator::externalProduct32Bit(const ring::SubRing& s, const rlwe::Element<ring::Poly>& op0,
                                     const Ciphertext& op1, std::span<uint64_t> out0,
                                     std::span<uint64_t> out1) const {
  const int w = op1.Value[0].BaseTwoDecomposition;
  const uint64_t mask = digitMask(w);
  const uint64_t q = s.Modulus;
  // Products summed on top of a reduced value before the sums must be reduced: 170 for a
  // 27-bit q, so the gate shape (eight terms) never reduces in between; a long run of
  // narrow digits of a modulus near 2^29 does (which changes no result).
  const uint64_t margin = sumTermsMargin32(q);
  const size_t perPass = static_cast<size_t>(margin < kDigitRows ? margin : kDigitRows);
  const size_t n = out0.size();
  const size_t digits[2] = {op1.Value[0].Value[0].size(), op1.Value[1].Value[0].size()};
  const size_t total = digits[0] + digits[1];

  // A key comes from memory in a rotation, and its rows lie at the end of a chain of
  // pointers, which is walked one level ahead of each transform. The packed words are
  // used when they were packed from these very rows. One group of eight coefficients,
  // picked by the input, is compared with every row in every product, so that a change
  // of whole rows in place after packing is reported, not multiplied in.
  // The block of Value[0] runs on into that of Value[1], so that the sums over the first
  // ask for the start of the second.
  std::span<const uint64_t> packed[2] = {op1.packedWords(), op1.packedWords(1)};
  const bool packedFits = packed[0].size() >= packedKeyWords32(n, digits[0]) &&
                          packed[1].size() >= packedKeyWords32(n, digits[1]) && !op1.packedWords().empty();
  const size_t groups = (n + 7) / 8;
  const uint64_t pick = n == 0 ? 0 : op0.Value[0].Coeffs[0][0];
  const size_t probeGroup = groups == 0 ? 0 : pick % groups;
  keyRowWalk walk(op1, probeGroup);
  bool usePacked = false;

  ring::UintBufferPool& rows = *rows_;
  // Both inputs are taken out of the NTT domain first: from then on op0 is not read, and
  // the sums go straight into the output even when it is op0.
  scratchRow t0(rows);
  scratchRow t1(rows);
  walk.Step();
  s.INTT(op0.Value[0].Coeffs[0], t0.row);
  walk.Step();
  s.INTT(op0.Value[1].Coeffs[0], t1.row);
  const std::span<const uint64_t> T[2] = {t0.row, t1.row};

  // The terms in order, (k, j) for every digit j of row 0 of gadget ciphertext k, summed
  // in passes of at most perPass digits of one gadget ciphertext, whose digit rows are
  // held at once; a pass reads its gadget ciphertext's packed block.
  scratchRows digitRows(rows, std::min(std::max(digits[0], digits[1]), perPass));
  std::array<ring::RowOut, kDigitRows> d;
  std::array<ring::RowIn, kDigitRows> dn, key0, key1;
  uint64_t sinceReduce = 0;
  size_t done = 0;
  for (int k = 0; k < 2; ++k) {
    for (size_t j0 = 0; j0 < digits[k]; j0 += perPass) {
      const size_t c = std::min(perPass, digits[k] - j0);
      for (size_t u = 0; u < c; ++u) {
        d[u] = digitRows.row(u);
        dn[u] = d[u];
      }
      decomposeRow(T[k], w, mask, j0, std::span<const ring::RowOut>(d.data(), c));
      // Lazy forward transforms: below 6q, which the margin counts on.
      for (size_t u = 0; u < c; ++u) {
        walk.Step();
        s.NTTLazy(d[u], d[u]);
      }
      const bool started = done > 0;
      if (started && sinceReduce + c > margin) {
        ring::Reduce(s, out0, out0);
        ring::Reduce(s, out1, out1);
        sinceReduce = 0;
      }

      // The key rows: from the walk when it holds every term, else directly.
      walk.Finish();
      auto keyRow = [&](int p, int kk, size_t j, size_t term) -> ring::RowIn {
        if (walk.Complete()) return (p == 0 ? walk.Key0() : walk.Key1())[term];
        return op1.Value[kk].Value[0][j][p].Q.Coeffs[0];
      };
      if (!started) {
        usePacked = packedFits && (walk.Complete() ? op1.packedFrom(walk.Key0(), walk.Key1()) : op1.IsPacked());
        // Every probe before the first write: a stop leaves the output as it was.
        for (size_t t = 0; usePacked && n > 0 && t < total; ++t) {
          const int kk = t < digits[0] ? 0 : 1;
          const size_t j = kk == 0 ? t : t - digits[0];
          const ring::RowIn r0 = keyRow(0, kk, j, t), r1 = keyRow(1, kk, j, t);
          if (!packedKeyGroupMatches32({&r0, 1}, {&r1, 1}, n, packed[kk], digits[kk], j, probeGroup)) {
            Panicf("rgsw.Ciphertext: the packed key rows differ from the entries (Repack after changing them)");
          }
        }
      }
      for (size_t u = 0; u < c; ++u) {
        key0[u] = keyRow(0, k, j0 + u, done + u);
        key1[u] = keyRow(1, k, j0 + u, done + u);
      }
      const std::span<const ring::RowIn> dnPass(dn.data(), c), key0Pass(key0.data(), c), key1Pass(key1.data(), c);
      const ring::RowIn start0 = started ? ring::RowIn(out0) : ring::RowIn();
      const ring::RowIn start1 = started ? ring::RowIn(out1) : ring::RowIn();
      done += c;
      sinceReduce += c;
      // IMForm maps each sum x to x·2^-64 mod q: it reduces the sum and removes the keys'
      // Montgomery factor in one step.
      const bool last = done == total;
      if (!usePacked) {
        mulSumPair32(dnPass, key0Pass, key1Pass, start0, start1, out0, out1, last, q, s.MRedConstant);
        continue;
      }
      mulSumPair32Packed(dnPass, packed[k], digits[k], j0, start0, start1, out0, out1, last, q, s.MRedConstant);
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
