/*
 * Converts RNS residue rows between the moduli Q and P. GenModUpConstants and genmodDownConstants
 * precompute, with Montgomery and Barrett arithmetic, the constants that NewBasisExtender stores
 * for every source prefix. modUpExactBlocks drives the block kernels over 8 coefficients at a
 * time. The mod-up methods wrap that exact extension in a shift by half the source product to get
 * a centred lift; the mod-down methods lift the part to be divided out, subtract it and multiply
 * by the inverse of its product. Scratch polynomials are borrowed from the extender's pools for
 * the length of one call.
 */
#include "lattice/ring/basis_extension.h"

#include <gmpxx.h>

#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lattice/ring/basis_extension_kernels.h"
#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/fp_env.h"

namespace lattice::ring {

namespace {

// Rows 0..level of a polynomial; missing rows stop the operation on the bad index.
template <typename P>
auto rowsUpTo(P& pol, int level, const char* op) {
  // A level past the end of Coeffs would make the span below run off the vector, so it stops here,
  // naming the operation passed in.
  if (static_cast<int>(pol.Coeffs.size()) <= level)
    Panicf("%s: row index %d out of range [0, %d)", op, level, static_cast<int>(pol.Coeffs.size()));
  using Row = std::conditional_t<std::is_const_v<P>, const structs::Row<uint64_t>, structs::Row<uint64_t>>;
  // The row type follows the constness of P, so callers pass std::as_const to get read-only rows.
  return std::span<Row>(pol.Coeffs.data(), static_cast<size_t>(level + 1));
}

// The exact extension over blocks of 8 coefficients; src(i) and tgt(j) give the modulus
// and Montgomery constant of source row i and target row j.
template <typename Src, typename Tgt>
void modUpExactBlocks(std::span<const structs::Row<uint64_t>> p1, std::span<structs::Row<uint64_t>> p2,
                      Src src, Tgt tgt, const ModUpConstants& MUC) {
  const size_t nSrc = p1.size();
  const size_t nTgt = p2.size();
  // Returns before p1[0] is read, which an empty span does not have.
  if (nSrc == 0 || nTgt == 0) return;
  // The work arrays of modUpBlock and the b and bInv arrays below hold modUpMaxSourceModuli rows,
  // so a larger basis is refused before any write.
  if (nSrc > static_cast<size_t>(modUpMaxSourceModuli))
    Panicf("cannot ModUpExact: source basis of %zu moduli exceeds %d", nSrc, modUpMaxSourceModuli);
  // The source count must match exactly, since qoverqiinvqi[i] belongs to source row i. The target
  // tables may be longer: the extender keeps constants for the whole other basis, and a lower
  // target level uses only their leading rows.
  if (MUC.qoverqiinvqi.size() != nSrc || MUC.qoverqimodp.size() < nTgt ||
      MUC.vtimesqmodp.size() < nTgt)
    Panicf("cannot ModUpExact: constants for %zu -> %zu moduli used on %zu -> %zu rows",
           MUC.qoverqiinvqi.size(), MUC.qoverqimodp.size(), nSrc, nTgt);
  // Row length comes from the first source row. Shorter rows in either list stop the call; longer
  // ones are read only up to N.
  const size_t N = p1[0].size();
  for (size_t i = 0; i < nSrc; ++i)
    if (p1[i].size() < N) Panicf("cannot ModUpExact: len(p1[%zu])=%zu < N=%zu", i, p1[i].size(), N);
  for (size_t j = 0; j < nTgt; ++j)
    if (p2[j].size() < N) Panicf("cannot ModUpExact: len(p2[%zu])=%zu < N=%zu", j, p2[j].size(), N);

  // Source moduli and Montgomery constants are fetched once per call, not once per block.
  std::array<uint64_t, modUpMaxSourceModuli> b, bInv;
  for (size_t i = 0; i < nSrc; ++i) std::tie(b[i], bInv[i]) = src(i);

  // The wrap counts are float sums truncated: round to nearest's, whatever the caller's mode.
  const fpenv::NearestScope nearest;
  modUpBlock blk;
  // Each block covers coefficients x to x + 7, so N is taken to be a multiple of 8.
  for (size_t x = 0; x < N; x += 8) {
    // The float sums restart per block; a stale sum would shift the wrap counts of the next 8
    // coefficients.
    for (double& s : blk.s) s = 0;
    // h is 0: inputs are extended as given, and any centring shift is applied to the polynomial
    // beforehand by centredModUp.
    for (size_t i = 0; i < nSrc; ++i)
      reconstructRow8(std::span<const uint64_t, 8>(p1[i].data() + x, 8), 0, MUC.qoverqiinvqi[i],
                      b[i], bInv[i], blk.y[i], blk.s);
    // All wrap counts are known before any target row is written, because every target row adds
    // the same table entry vtimes[v[k]].
    overflowCounts8(blk.s, blk.v);
    for (size_t j = 0; j < nTgt; ++j) {
      auto [t, tInv] = tgt(j);
      accumulateRow8(blk.y, nSrc, MUC.qoverqimodp[j].data(), MUC.vtimesqmodp[j].data(), blk.v, t,
                     tInv, std::span<uint64_t, 8>(p2[j].data() + x, 8));
    }
  }
}

// Accessor for ModUpExact: the modulus and Montgomery constant of the ring's i-th subring.
std::pair<uint64_t, uint64_t> subRingConstants(const Ring& r, size_t i) {
  const SubRing& s = *r.SubRings()[i];
  return {s.Modulus, s.MRedConstant};
}

}  // namespace

// Every Montgomery form here is taken with respect to 2^64; the tests check each entry against
// value * 2^64 mod m.
ModUpConstants GenModUpConstants(std::span<const uint64_t> Q, std::span<const uint64_t> P) {
  const size_t L = Q.size();
  const size_t K = P.size();
  ModUpConstants c;
  c.qoverqiinvqi.resize(L);
  c.qoverqimodp.assign(K, std::vector<uint64_t>(L));
  c.vtimesqmodp.assign(K, std::vector<uint64_t>(L + 1));

  std::vector<BarrettConstant> bredP(K);
  std::vector<uint64_t> mredP(K);
  // Barrett and Montgomery constants of each target modulus are computed once and reused for all L
  // source moduli.
  for (size_t k = 0; k < K; ++k) {
    bredP[k] = GenBRedConstant(P[k]);
    mredP[k] = GenMRedConstant(P[k]);
  }

  for (size_t i = 0; i < L; ++i) {
    const uint64_t qi = Q[i];
    const BarrettConstant bred = GenBRedConstant(qi);
    const uint64_t mred = GenMRedConstant(qi);
    // (B*/b_i) mod b_i, then its inverse, both in Montgomery form.
    uint64_t acc = MForm(1, qi, bred);
    for (size_t j = 0; j < L; ++j)
      if (j != i) acc = MRed(acc, MForm(Q[j], qi, bred), qi, mred);
    // Raising to q_i - 2 inverts by Fermat's little theorem, which holds for distinct prime
    // moduli.
    c.qoverqiinvqi[i] = ModexpMontgomery(acc, static_cast<int64_t>(qi - 2), qi, mred, bred);

    for (size_t k = 0; k < K; ++k) {
      const uint64_t pk = P[k];
      // The same product reduced mod each target p_k, in Montgomery form and without inversion:
      // the weight of y_i in accumulateRow8.
      uint64_t a = MForm(1, pk, bredP[k]);
      for (size_t j = 0; j < L; ++j)
        if (j != i) a = MRed(a, MForm(Q[j], pk, bredP[k]), pk, mredP[k]);
      c.qoverqimodp[k][i] = a;
    }
  }

  for (size_t k = 0; k < K; ++k) {
    const uint64_t pk = P[k];
    uint64_t qmod = 1;
    // Plain B* mod p_k, the running product of all source moduli by Barrett multiplication.
    for (size_t j = 0; j < L; ++j) qmod = BRed(qmod, Q[j], pk, bredP[k]);
    std::vector<uint64_t>& row = c.vtimesqmodp[k];
    row.resize(L + 2);
    // Both row[v - 1] and B* mod p_k are below p_k, so each sum lies in [1, 2 p_k) and CRed needs
    // one subtraction. For example, p_k = 7 and B* mod 7 = 3 give 0, 4, 1, 5 for v = 0 to 3.
    row[0] = 0;
    // Each entry subtracts B* mod p once more: (-v * B*) mod p.
    for (size_t v = 1; v < L + 2; ++v) row[v] = CRed(row[v - 1] + pk - qmod, pk);
  }
  return c;
}

// srcMRed and tgtMRed are read at the same indices as their moduli without a length check, so they
// must be at least as long.
void modUpExactRows(std::span<const structs::Row<uint64_t>> p1, std::span<structs::Row<uint64_t>> p2,
                    std::span<const uint64_t> srcModuli, std::span<const uint64_t> srcMRed,
                    std::span<const uint64_t> tgtModuli, std::span<const uint64_t> tgtMRed,
                    const ModUpConstants& MUC) {
  // Each row needs its modulus, so fewer moduli than rows stops the call; extra moduli are
  // ignored.
  if (srcModuli.size() < p1.size() || tgtModuli.size() < p2.size())
    Panicf("cannot ModUpExact: %zu -> %zu rows over %zu -> %zu moduli", p1.size(), p2.size(),
           srcModuli.size(), tgtModuli.size());
  modUpExactBlocks(
      p1, p2, [&](size_t i) { return std::pair{srcModuli[i], srcMRed[i]}; },
      [&](size_t j) { return std::pair{tgtModuli[j], tgtMRed[j]}; }, MUC);
}

void ModUpExact(std::span<const structs::Row<uint64_t>> p1, std::span<structs::Row<uint64_t>> p2,
                const Ring& ringQ, const Ring& ringP, const ModUpConstants& MUC) {
  if (ringQ.SubRings().size() < p1.size() || ringP.SubRings().size() < p2.size())
    Panicf("cannot ModUpExact: %zu -> %zu rows over %zu -> %zu moduli", p1.size(), p2.size(),
           ringQ.SubRings().size(), ringP.SubRings().size());
  modUpExactBlocks(
      p1, p2, [&](size_t i) { return subRingConstants(ringQ, i); },
      [&](size_t j) { return subRingConstants(ringP, j); }, MUC);
}

std::vector<std::vector<uint64_t>> genmodDownConstants(const Ring& ringQ, const Ring& ringP) {
  const auto& subQ = ringQ.SubRings();
  const auto& subP = ringP.SubRings();
  std::vector<std::vector<uint64_t>> c(subP.size(), std::vector<uint64_t>(subQ.size()));
  for (size_t j = 0; j < subP.size(); ++j) {
    const uint64_t pj = subP[j]->Modulus;
    for (size_t i = 0; i < subQ.size(); ++i) {
      const SubRing& s = *subQ[i];
      const uint64_t qi = s.Modulus;
      // Fermat inverse of p_j mod q_i, with q_i taken prime, converted to Montgomery form with the
      // subring's Barrett constant.
      const uint64_t inv = MForm(ModExp(pj, qi - 2, qi), qi, s.BRedConstant);
      // Row j multiplies row j - 1 by one more inverse; MRed of two Montgomery forms keeps the
      // product in Montgomery form.
      c[j][i] = j == 0 ? inv : MRed(c[j - 1][i], inv, qi, s.MRedConstant);
    }
  }
  return c;
}

// Moduli and Montgomery constants are kept as plain vectors for modUpExactRows. Constants for
// every source prefix are precomputed, so each level is a lookup.
BasisExtender NewBasisExtender(const Ring& ringQ, const Ring& ringP) {
  BasisExtender be;
  be.ringQ = ringQ;
  be.ringP = ringP;
  be.moduliQ = ringQ.ModuliChain();
  be.mredQ = ringQ.MRedConstants();
  be.moduliP = ringP.ModuliChain();
  be.mredP = ringP.MRedConstants();

  const std::span<const uint64_t> Q(be.moduliQ), P(be.moduliP);
  be.constantsQtoP.reserve(Q.size());
  // Entry l covers q_0 to q_l against all of P, so ModUpQtoP at levelQ reads
  // constantsQtoP[levelQ].
  for (size_t l = 0; l < Q.size(); ++l) be.constantsQtoP.push_back(GenModUpConstants(Q.first(l + 1), P));
  be.constantsPtoQ.reserve(P.size());
  for (size_t l = 0; l < P.size(); ++l) be.constantsPtoQ.push_back(GenModUpConstants(P.first(l + 1), Q));
  // The argument order sets the direction: genmodDownConstants(ringQ, ringP) inverts products of P
  // moduli modulo each Q modulus, as dividing by P into Q needs.
  be.modDownConstantsPtoQ = genmodDownConstants(ringQ, ringP);
  be.modDownConstantsQtoP = genmodDownConstants(ringP, ringQ);

  // When the degrees agree, both BufferPools share one uint64 pool of ring-degree buffers; a
  // different P degree gets its own pool of its size.
  auto shared = structs::NewSyncPoolUint64(static_cast<size_t>(ringQ.N()));
  be.poolQ = NewPool(ringQ, shared);
  be.poolP = ringP.N() == ringQ.N()
                 ? NewPool(ringP, shared)
                 : NewPool(ringP, structs::NewSyncPoolUint64(static_cast<size_t>(ringP.N())));
  return be;
}

namespace {

// The centred lift from one basis to the other: scratch = in + H over the source rows,
// exact extension, then out - H over the target rows (one reduction).
void centredModUp(const Ring& ringIn, int levelIn, const Ring& ringOut, int levelOut,
                  std::span<const uint64_t> moduliIn, std::span<const uint64_t> mredIn,
                  std::span<const uint64_t> moduliOut, std::span<const uint64_t> mredOut,
                  const ModUpConstants& MUC, BufferPool& poolIn, const Poly& in, Poly& out,
                  const char* op) {
  const Ring rIn = ringIn.AtLevel(levelIn);
  const Ring rOut = ringOut.AtLevel(levelOut);
  // Shifting by H makes the extension, which lifts into [0, M), yield the centred value. With M =
  // 11 and H = 5, x = 6 becomes 11 ≡ 0, extends to 0, and minus 5 gives -5 = 6 - 11. x = 5 becomes
  // 10 and gives 5 back.
  const mpz_class H = rIn.Modulus() >> 1;
  // The shift goes to scratch so the input stays untouched; scratch returns to poolIn at scope
  // end.
  BorrowedPoly scratch(*poolIn.UintPool(), levelIn);
  rIn.AddScalarBigint(in, H, scratch.get());
  // Only levelOut + 1 target rows are written, while MUC covers every target modulus;
  // modUpExactBlocks uses the leading rows of its tables.
  modUpExactRows(rowsUpTo(std::as_const(scratch.get()), levelIn, op), rowsUpTo(out, levelOut, op),
                 moduliIn, mredIn, moduliOut, mredOut, MUC);
  // One subtraction of H undoes the shift in the target basis, leaving rows reduced once only, as
  // ModUpQtoP promises.
  rOut.SubScalarBigint(out, H, out);
}

// p2[i] = (p1[i] - e[i]) * M^-1 mod m_i, with cInv[i] the Montgomery form of M^-1:
// MRed(e + 2 m - p1, m - cInv). e may be unreduced below 6 m; p1 reduced.
void divideRows(const Ring& r, int level, const Poly& e, const Poly& p1, std::span<const uint64_t> cInv,
                Poly& p2, const char* op) {
  auto rowsE = rowsUpTo(e, level, op);
  auto rows1 = rowsUpTo(p1, level, op);
  auto rows2 = rowsUpTo(p2, level, op);
  for (int i = 0; i <= level; ++i) {
    const SubRing& s = *r.SubRings()[i];
    // Passing m - cInv negates the constant, turning e - p1 into p1 - e. The reduction cancels the
    // constant's Montgomery factor, so rows2 comes out in plain form.
    subthenmulscalarmontgomeryTwoModulusvec(rowsE[i], rows1[i], s.Modulus - cInv[i], rows2[i],
                                            s.Modulus, s.MRedConstant);
  }
}

}  // namespace

void BasisExtender::ModUpQtoP(int levelQ, int levelP, const Poly& polQ, Poly& polP) const {
  // The level is checked before the unchecked index into constantsQtoP below.
  checkLevel(levelQ, ringQ.MaxLevel());
  centredModUp(ringQ, levelQ, ringP, levelP, moduliQ, mredQ, moduliP, mredP,
               constantsQtoP[levelQ], *poolQ, polQ, polP, "ModUpQtoP");
}

void BasisExtender::ModUpPtoQ(int levelP, int levelQ, const Poly& polP, Poly& polQ) const {
  checkLevel(levelP, ringP.MaxLevel());
  centredModUp(ringP, levelP, ringQ, levelQ, moduliP, mredP, moduliQ, mredQ,
               constantsPtoQ[levelP], *poolP, polP, polQ, "ModUpPtoQ");
}

void BasisExtender::ModDownQPtoQ(int levelQ, int levelP, const Poly& p1Q, const Poly& p1P,
                                 Poly& p2Q) const {
  checkLevel(levelQ, ringQ.MaxLevel());
  BorrowedPoly e(*poolQ->UintPool(), levelQ);
  // e is the centred lift of x mod P_levelP, so x - e is divisible by P_levelP and the quotient is
  // x / P_levelP rounded. For example, P = 5 and x = 13 give e = -2 and (13 + 2) / 5 = 3.
  // ModUpPtoQ checks levelP before modDownConstantsPtoQ is indexed.
  ModUpPtoQ(levelP, levelQ, p1P, e.get());
  divideRows(ringQ, levelQ, e.get(), p1Q, modDownConstantsPtoQ[levelP], p2Q, "ModDownQPtoQ");
}

void BasisExtender::ModDownQPtoQNTT(int levelQ, int levelP, const Poly& p1Q, const Poly& p1P,
                                    Poly& p2Q) const {
  const Ring rQ = ringQ.AtLevel(levelQ);
  const Ring rP = ringP.AtLevel(levelP);
  BorrowedPoly scratchP(*poolP->UintPool(), levelP);
  BorrowedPoly scratchQ(*poolQ->UintPool(), levelQ);
  // The lift is a per-coefficient integer map, so it must run in coefficient form. The P part
  // leaves NTT form, is lifted, and the lift returns to NTT form, where divideRows works per slot
  // because the division is linear.
  rP.INTTLazy(p1P, scratchP.get());
  ModUpPtoQ(levelP, levelQ, scratchP.get(), scratchQ.get());
  // Lazy transforms may leave words unreduced; divideRows accepts e below 6 m.
  rQ.NTTLazy(scratchQ.get(), scratchQ.get());
  divideRows(ringQ, levelQ, scratchQ.get(), p1Q, modDownConstantsPtoQ[levelP], p2Q, "ModDownQPtoQNTT");
}

void BasisExtender::ModDownQPtoP(int levelQ, int levelP, const Poly& p1Q, const Poly& p1P,
                                 Poly& p2P) const {
  checkLevel(levelP, ringP.MaxLevel());
  // The mirror of ModDownQPtoQ: the Q part is lifted into P and divided out with the inverse of
  // Q_levelQ from modDownConstantsQtoP[levelQ].
  BorrowedPoly e(*poolP->UintPool(), levelP);
  ModUpQtoP(levelQ, levelP, p1Q, e.get());
  divideRows(ringP, levelP, e.get(), p1P, modDownConstantsQtoP[levelQ], p2P, "ModDownQPtoP");
}

}  // namespace lattice::ring
