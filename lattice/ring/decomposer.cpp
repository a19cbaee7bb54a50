/*
 * NewDecomposer copies the moduli and reduction constants of Q and of the optional P. It then
 * precomputes ModUp constants indexed by group size, digit and digit length. DecomposeAndSplit
 * takes digit d of p0Q: the g moduli of Q from g·d, fewer at the top level. It writes that digit's
 * value, reduced modulo each target modulus, into the other rows of p1Q and the rows of p1P. A
 * one-modulus digit is center-lifted row by row. A wider digit is reconstructed in blocks of eight
 * words, and then H is subtracted from every target row.
 */
#include "lattice/ring/decomposer.h"

#include <algorithm>
#include <span>

#include "lattice/ring/basis_extension_kernels.h"
#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/fp_env.h"

namespace lattice::ring {

Decomposer NewDecomposer(const Ring& ringQ, const std::optional<Ring>& ringP) {
  Decomposer dec;
  dec.ringQ = ringQ;
  dec.ringP = ringP;
  dec.moduliQ = ringQ.ModuliChain();
  dec.mredQ = ringQ.MRedConstants();
  dec.bredQ = ringQ.BRedConstants();
  if (!ringP) return dec;
  dec.moduliP = ringP->ModuliChain();
  dec.mredP = ringP->MRedConstants();
  dec.bredP = ringP->BRedConstants();

  std::vector<uint64_t> QP(dec.moduliQ);
  QP.insert(QP.end(), dec.moduliP.begin(), dec.moduliP.end());
  const std::span<const uint64_t> Q(dec.moduliQ);
  const size_t nQ = Q.size();
  const size_t nP = dec.moduliP.size();
  // The index is [g - 2][start / g][c - 2]. For example, nQ = 5 and nP = 3 give, for g = 2, starts
  // 0, 2 and 4 of sizes 2, 2 and 1, which hold constants for c = 2, c = 2 and none. The targets
  // are QP, so P's tables follow Q's.
  for (size_t g = 2; g <= nP; ++g) {
    auto& byGroup = dec.ModUpConstants.emplace_back();
    for (size_t start = 0; start < nQ; start += g) {
      auto& byCount = byGroup.emplace_back();
      const size_t size = std::min(g, nQ - start);
      for (size_t c = 2; c <= size; ++c) byCount.push_back(GenModUpConstants(Q.subspan(start, c), QP));
    }
  }
  return dec;
}

namespace {

// (M - 1) / 2 mod t for an odd M given as M mod t (M prime to t): the halving of the even
// or odd representative of M - 1.
uint64_t halfOfOddMinusOne(uint64_t mModT, uint64_t t) {
  // x is (M - 1) mod t. An even x halves directly; an odd x halves as (x + t) / 2, which needs an
  // odd t. For example, t = 7 and M mod t = 4 give x = 3 and 1 + 3 + 1 = 5, and 2·5 ≡ 3 (mod 7).
  const uint64_t x = mModT == 0 ? t - 1 : mModT - 1;
  return (x & 1) ? (x >> 1) + (t >> 1) + 1 : x >> 1;
}

// Stops unless p has rows 0..level, each at least N words long. Only the first N words of a row
// are used.
void checkRows(const Poly& p, int level, size_t N, const char* name) {
  if (static_cast<int>(p.Coeffs.size()) <= level)
    Panicf("cannot DecomposeAndSplit: %s row index %d out of range [0, %d)", name, level,
           static_cast<int>(p.Coeffs.size()));
  for (int i = 0; i <= level; ++i)
    if (p.Coeffs[i].size() < N)
      Panicf("cannot DecomposeAndSplit: len(%s[%d])=%zu < N=%zu", name, i, p.Coeffs[i].size(), N);
}

}  // namespace

void Decomposer::DecomposeAndSplit(int levelQ, int levelP, int nbPi, int BaseRNSDecompositionVectorSize,
                                   const Poly& p0Q, Poly& p1Q, Poly& p1P) const {
  const Ring rQ = ringQ.AtLevel(levelQ);
  // AtLevel only checks levelP here. Without P, levelP = -1 runs every P loop zero times.
  if (ringP) (void)ringP->AtLevel(levelP);
  else levelP = -1;

  const size_t N = static_cast<size_t>(rQ.N());
  const int d = BaseRNSDecompositionVectorSize;
  // An nbPi below 1 counts as 1. The digit covers the moduli start..end-1 of Q.
  const int g = std::max(nbPi, 1);
  const int start = g * d;
  const int end = start + g;
  if (d < 0 || start > levelQ)
    Panicf("cannot DecomposeAndSplit: digit %d of groups of %d starts above level %d", d, g, levelQ);
  // The last digit can be short. For example, with levelQ = 4 and g = 2, d = 1 gives start 2, end
  // 4 and c = 2, while d = 2 gives start 4 and c = 4 % 2 + 1 = 1.
  const int c = end - 1 < levelQ ? g : (levelQ % g) + 1;

  checkRows(p0Q, levelQ, N, "p0Q");
  checkRows(p1Q, levelQ, N, "p1Q");
  if (levelP >= 0) checkRows(p1P, levelP, N, "p1P");

  const std::span<const uint64_t> in(p0Q.Coeffs[start].data(), N);
  const uint64_t qs = moduliQ[start];

  // With one modulus, each other row of Q and each row of P gets the centered lift of the digit's
  // single row, using its Barrett constant.
  if (c == 1) {
    for (int i = 0; i <= levelQ; ++i) {
      if (i == start) continue;
      centerLiftSmallRow(in, qs, std::span<uint64_t>(p1Q.Coeffs[i].data(), N), moduliQ[i], bredQ[i][0]);
    }
    for (int k = 0; k <= levelP; ++k)
      centerLiftSmallRow(in, qs, std::span<uint64_t>(p1P.Coeffs[k].data(), N), moduliP[k], bredP[k][0]);
    // The copy is skipped when p1Q's row shares the buffer of p0Q's row.
    if (p1Q.Coeffs[start].data() != in.data()) std::copy(in.begin(), in.end(), p1Q.Coeffs[start].begin());
    return;
  }

  if (!ringP) Panicf("cannot DecomposeAndSplit: a digit of %d moduli needs the ring of P", c);
  if (static_cast<size_t>(g - 2) >= ModUpConstants.size())
    Panicf("cannot DecomposeAndSplit: no constants for groups of %d moduli", g);
  // The middle index d equals start / g, the digit's position in the table built by NewDecomposer.
  const ring::ModUpConstants& MUC = ModUpConstants[g - 2][d][c - 2];
  if (c > modUpMaxSourceModuli)
    Panicf("cannot DecomposeAndSplit: digit of %d moduli exceeds %d", c, modUpMaxSourceModuli);

  // H = floor(Q_d / 2) = (Q_d - 1) / 2 (the moduli are odd); modulo a digit modulus it is
  // (q_i - 1) / 2, modulo any other modulus it follows from Q_d mod that modulus.
  uint64_t h[modUpMaxSourceModuli];
  // The moduli are odd, so q >> 1 is (q - 1) / 2; for example, q = 7 gives 3.
  for (int i = 0; i < c; ++i) h[i] = moduliQ[start + i] >> 1;
  // Builds Q_d mod t as the product of the digit moduli through BRed, then halves it. For example,
  // digit moduli 3 and 5 with t = 7 give m = 1, x = 0 and 0, and indeed (15 - 1) / 2 = 7 ≡ 0.
  auto hMod = [&](uint64_t t, const BarrettConstant& bred) {
    uint64_t m = 1;
    for (int i = 0; i < c; ++i) m = BRed(m, moduliQ[start + i], t, bred);
    return halfOfOddMinusOne(m, t);
  };

  const size_t nQ = moduliQ.size();
  // The wrap counts are float sums truncated: round to nearest's, whatever the caller's mode.
  const fpenv::NearestScope nearest;
  modUpBlock blk;
  // Each block covers words x..x+7 of every row, so N is taken in steps of 8.
  for (size_t x = 0; x < N; x += 8) {
    // blk.s gathers, per word, the float sums of the digit's rows, so it starts at zero for each
    // block.
    for (double& s : blk.s) s = 0;
    for (int i = 0; i < c; ++i) {
      const int row = start + i;
      reconstructRow8(std::span<const uint64_t, 8>(p0Q.Coeffs[row].data() + x, 8), h[i],
                      MUC.qoverqiinvqi[i], moduliQ[row], mredQ[row], blk.y[i], blk.s);
    }
    overflowCounts8(blk.s, blk.v);
    // The digit's own rows start..end-1 are not written in this case.
    for (int j = 0; j <= levelQ; ++j) {
      if (j >= start && j < end) continue;
      accumulateRow8(blk.y, c, MUC.qoverqimodp[j].data(), MUC.vtimesqmodp[j].data(), blk.v,
                     moduliQ[j], mredQ[j], std::span<uint64_t, 8>(p1Q.Coeffs[j].data() + x, 8));
    }
    // The P tables sit after the nQ tables of Q in QP, hence the index nQ + k.
    for (int k = 0; k <= levelP; ++k) {
      accumulateRow8(blk.y, c, MUC.qoverqimodp[nQ + k].data(), MUC.vtimesqmodp[nQ + k].data(),
                     blk.v, moduliP[k], mredP[k], std::span<uint64_t, 8>(p1P.Coeffs[k].data() + x, 8));
    }
  }

  // Removes H, which reconstructRow8 received per digit modulus as h[i], from each target row
  // modulo that row's modulus. The digit's own rows are skipped here too.
  for (int j = 0; j <= levelQ; ++j) {
    if (j >= start && j < end) continue;
    std::span<uint64_t> row(p1Q.Coeffs[j].data(), N);
    subscalarvec(row, hMod(moduliQ[j], bredQ[j]), row, moduliQ[j]);
  }
  for (int k = 0; k <= levelP; ++k) {
    std::span<uint64_t> row(p1P.Coeffs[k].data(), N);
    subscalarvec(row, hMod(moduliP[k], bredP[k]), row, moduliP[k]);
  }
}

}  // namespace lattice::ring
