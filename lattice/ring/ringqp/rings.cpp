/*
 * Implements pair-ring operations over QP. Each polynomial operation first checks both parts of
 * every argument against the present rings. It then runs the ring::Ring operation on the Q part
 * with RingQ and on the P part with RingP, skipping an absent side. RNS scalars are flat vectors
 * with the Q entries first and the P entries at |Q| + j, where |Q| is the full Q chain length
 * whatever Q's level. forUsedEntries and checkScalars share that layout. Operations that need Q
 * stop the program through ringQ when RingQ is absent.
 */
#include "lattice/ring/ringqp/rings.h"

#include <cmath>
#include <cstring>

#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/utils/bignum/float.h"
#include "lattice/utils/errors.h"

namespace lattice::ringqp {

namespace {

// Both parts of every polynomial argument against the level and degree of the present
// rings, before either ring touches a word.
template <typename... P>
void checkParts(const Ring& r, const P&... ps) {
  // The fold expressions check each argument in turn. Both sides use one N, taken from RingQ, else
  // RingP.
  const size_t n = static_cast<size_t>(r.N());
  if (r.RingQ) (ring::checkPolyShape(ps.Q, r.RingQ->Level() + 1, n), ...);
  if (r.RingP) (ring::checkPolyShape(ps.P, r.RingP->Level() + 1, n), ...);
}

}  // namespace

const ring::Ring& Ring::ringQ(const char* op) const {
  if (!RingQ) Panicf("cannot %s: RingQ is absent", op);
  return *RingQ;
}

int Ring::N() const {
  if (RingQ) return RingQ->N();
  if (RingP) return RingP->N();
  // With neither ring present the degree is 0.
  return 0;
}

Ring Ring::AtLevel(int levelQ, int levelP) const {
  Ring r;
  // A negative level drops that side, so AtLevel(1, -1) gives a ring with Q only; a side already
  // absent stays absent.
  if (RingQ && levelQ >= 0) r.RingQ = RingQ->AtLevel(levelQ);
  if (RingP && levelP >= 0) r.RingP = RingP->AtLevel(levelP);
  return r;
}

Poly Ring::NewPoly() const {
  Poly p;
  if (RingQ) p.Q = RingQ->NewPoly();
  if (RingP) p.P = RingP->NewPoly();
  return p;
}

// The part-by-part forwarding of the binary and unary operations.
#define RINGQP_BINARY(Name)                                           \
  void Ring::Name(const Poly& p1, const Poly& p2, Poly& p3) const {   \
    checkParts(*this, p1, p2, p3);                                    \
    if (RingQ) RingQ->Name(p1.Q, p2.Q, p3.Q);                         \
    if (RingP) RingP->Name(p1.P, p2.P, p3.P);                         \
  }
#define RINGQP_UNARY(Name)                              \
  void Ring::Name(const Poly& p1, Poly& p2) const {     \
    checkParts(*this, p1, p2);                          \
    if (RingQ) RingQ->Name(p1.Q, p2.Q);                 \
    if (RingP) RingP->Name(p1.P, p2.P);                 \
  }

// Each expansion defines the pair method of that name. All parts are checked before either ring
// writes, so a misshaped P part cannot leave Q updated alone.
RINGQP_BINARY(Add)
RINGQP_BINARY(AddLazy)
RINGQP_BINARY(Sub)
RINGQP_BINARY(MulCoeffsMontgomery)
RINGQP_BINARY(MulCoeffsMontgomeryLazy)
RINGQP_BINARY(MulCoeffsMontgomeryLazyThenAddLazy)
RINGQP_BINARY(MulCoeffsMontgomeryThenSub)
RINGQP_BINARY(MulCoeffsMontgomeryLazyThenSubLazy)
RINGQP_BINARY(MulCoeffsMontgomeryThenAdd)
RINGQP_UNARY(Neg)
RINGQP_UNARY(NTT)
RINGQP_UNARY(INTT)
RINGQP_UNARY(NTTLazy)
RINGQP_UNARY(INTTLazy)
RINGQP_UNARY(MForm)
RINGQP_UNARY(IMForm)
RINGQP_UNARY(Reduce)

#undef RINGQP_BINARY
#undef RINGQP_UNARY

void Ring::MulScalar(const Poly& p1, uint64_t scalar, Poly& p2) const {
  checkParts(*this, p1, p2);
  if (RingQ) RingQ->MulScalar(p1.Q, scalar, p2.Q);
  if (RingP) RingP->MulScalar(p1.P, scalar, p2.P);
}

void Ring::Automorphism(const Poly& p1, uint64_t galEl, Poly& p2) const {
  checkParts(*this, p1, p2);
  if (RingQ) RingQ->Automorphism(p1.Q, galEl, p2.Q);
  if (RingP) RingP->Automorphism(p1.P, galEl, p2.P);
}

void Ring::AutomorphismNTT(const Poly& p1, uint64_t galEl, Poly& p2) const {
  checkParts(*this, p1, p2);
  if (RingQ) RingQ->AutomorphismNTT(p1.Q, galEl, p2.Q);
  if (RingP) RingP->AutomorphismNTT(p1.P, galEl, p2.P);
}

void Ring::AutomorphismNTTWithIndex(const Poly& p1, std::span<const uint64_t> index, Poly& p2) const {
  checkParts(*this, p1, p2);
  if (RingQ) RingQ->AutomorphismNTTWithIndex(p1.Q, index, p2.Q);
  if (RingP) RingP->AutomorphismNTTWithIndex(p1.P, index, p2.P);
}

void Ring::AutomorphismNTTWithIndexThenAddLazy(const Poly& p1, std::span<const uint64_t> index,
                                               Poly& p2) const {
  checkParts(*this, p1, p2);
  if (RingQ) RingQ->AutomorphismNTTWithIndexThenAddLazy(p1.Q, index, p2.Q);
  if (RingP) RingP->AutomorphismNTTWithIndexThenAddLazy(p1.P, index, p2.P);
}

bool Ring::Equal(Poly& p1, Poly& p2) const {
  // An absent side is not compared, so P parts that differ are ignored when RingP is absent.
  if (RingQ && !RingQ->Equal(p1.Q, p2.Q)) return false;
  if (RingP && !RingP->Equal(p1.P, p2.P)) return false;
  return true;
}

void Ring::EvalPolyScalar(std::span<const Poly> pol, uint64_t pt, Poly& p3) const {
  const ring::Ring& rq = ringQ("EvalPolyScalar");
  // Horner needs a leading term, so an empty sequence has nothing to start from.
  if (pol.empty()) Panicf("cannot EvalPolyScalar: the sequence of polynomials is empty");
  for (const Poly& p : pol) checkParts(*this, p);
  // p3 may be one of the terms: Horner overwrites p3 first, so that term is read from a
  // copy taken before.
  Poly saved;
  // The last term is read only once, before any write to p3, so only earlier terms that alias p3
  // need the saved copy.
  for (size_t i = 0; i + 1 < pol.size(); ++i) {
    if (&pol[i] == &p3) saved = p3.CopyNew();
  }
  auto term = [&](size_t i) -> const Poly& { return &pol[i] == &p3 ? saved : pol[i]; };
  // Horner per part, as the ring operation does it, without splitting the sequence.
  auto horner = [&](const ring::Ring& r, ring::Poly Poly::*part) {
    ring::Poly& out = p3.*part;
    out.Copy(pol.back().*part);
    // Example with pol = {a0, a1, a2}: out starts as a2, then becomes a2·pt + a1, then (a2·pt +
    // a1)·pt + a0.
    for (size_t i = pol.size() - 1; i > 0; --i) {
      r.MulScalar(out, pt, out);
      r.Add(out, term(i - 1).*part, out);
    }
  };
  horner(rq, &Poly::Q);
  // Without RingP, p3.P is left untouched.
  if (RingP) horner(*RingP, &Poly::P);
}

RNSScalar Ring::NewRNSScalar() const {
  const ring::Ring& rq = ringQ("NewRNSScalar");
  const size_t nP = RingP ? RingP->ModuliChainLength() : 0;
  // The length is the two full chain lengths summed, all entries 0, so the P block starts at the
  // same index at any Q level.
  return RNSScalar(rq.ModuliChainLength() + nP, 0);
}

namespace {

size_t moduliCount(const std::optional<ring::Ring>& r) {
  return r ? static_cast<size_t>(r->ModuliChainLength()) : 0;
}

// f(entry, sub-ring) over the used entries of both sides: Q entries 0..levelQ, then P
// entries |Q|..|Q| + levelP.
template <typename F>
void forUsedEntries(const std::optional<ring::Ring>& rq, const std::optional<ring::Ring>& rp, F f) {
  if (rq)
    for (int i = 0; i <= rq->Level(); ++i) f(static_cast<size_t>(i), *rq->SubRings()[i]);
  if (rp) {
    // P is offset by Q's chain length, not by levelQ + 1. With a Q chain of 3 at level 1, Q uses
    // entries 0 and 1 and P starts at 3.
    const size_t off = moduliCount(rq);
    for (int j = 0; j <= rp->Level(); ++j) f(off + j, *rp->SubRings()[j]);
  }
}

// Every scalar holds the used entries of both sides (through |Q| + levelP with a P side,
// through levelQ without), checked as the ring checks its scalars, before any entry is
// written.
template <typename... S>
void checkScalars(const std::optional<ring::Ring>& rq, const std::optional<ring::Ring>& rp, const S&... scalars) {
  // With a P side the scalar must reach past the whole Q chain: a Q chain of 3 and P level 1 need
  // 5 entries. Without P, Q level 1 needs 2.
  const size_t entries = rp ? moduliCount(rq) + static_cast<size_t>(rp->Level() + 1)
                            : static_cast<size_t>(rq ? rq->Level() + 1 : 0);
  (ring::detail::checkRows(entries, scalars.size()), ...);
}

}  // namespace

RNSScalar Ring::NewRNSScalarFromUInt64(uint64_t v) const {
  RNSScalar s(moduliCount(RingQ) + moduliCount(RingP), 0);
  forUsedEntries(RingQ, RingP, [&](size_t e, const ring::SubRing& sr) {
    // Each used entry gets v through BRedAdd with that modulus and its Barrett constant; unused
    // entries stay 0.
    s[e] = ring::BRedAdd(v, sr.Modulus, sr.BRedConstant);
  });
  return s;
}

void Ring::SubRNSScalar(const RNSScalar& s1, const RNSScalar& s2, RNSScalar& sout) const {
  checkScalars(RingQ, RingP, s1, s2, sout);
  forUsedEntries(RingQ, RingP, [&](size_t e, const ring::SubRing& sr) {
    // This avoids unsigned underflow: with modulus 17, 3 - 5 becomes 3 + 17 - 5 = 15.
    sout[e] = s1[e] >= s2[e] ? s1[e] - s2[e] : s1[e] + sr.Modulus - s2[e];
  });
}

void Ring::MulRNSScalar(const RNSScalar& s1, const RNSScalar& s2, RNSScalar& sout) const {
  checkScalars(RingQ, RingP, s1, s2, sout);
  forUsedEntries(RingQ, RingP, [&](size_t e, const ring::SubRing& sr) {
    // Each entry is the MRedLazy product with that modulus's Montgomery constant; unused entries
    // of sout are not written.
    sout[e] = ring::MRedLazy(s1[e], s2[e], sr.Modulus, sr.MRedConstant);
  });
}

void Ring::MulRNSScalarMontgomery(const Poly& p, const RNSScalar& scalar, Poly& pOut) const {
  const ring::Ring& rq = ringQ("MulRNSScalarMontgomery");
  checkParts(*this, p, pOut);
  checkScalars(RingQ, RingP, scalar);
  // Row by row with the kernel of the ring operation, so the scalar need not be split
  // into new sequences.
  auto apply = [&](const ring::Ring& r, const ring::Poly& in, ring::Poly& out, size_t off) {
    for (int i = 0; i <= r.Level(); ++i) {
      const ring::SubRing& sr = *r.SubRings()[i];
      ring::mulscalarmontgomeryvec(in.Coeffs[i], scalar[off + i], out.Coeffs[i], sr.Modulus,
                                   sr.MRedConstant);
    }
  };
  apply(rq, p.Q, pOut.Q, 0);
  if (RingP) apply(*RingP, p.P, pOut.P, moduliCount(RingQ));
}

void Ring::Inverse(RNSScalar& scalar) const {
  (void)ringQ("Inverse");
  checkScalars(RingQ, RingP, scalar);
  forUsedEntries(RingQ, RingP, [&](size_t e, const ring::SubRing& sr) {
    // For a prime modulus q, raising to q - 2 gives the inverse by Fermat's little theorem; an
    // entry of 0 stays 0.
    scalar[e] = ring::ModexpMontgomery(scalar[e], static_cast<int64_t>(sr.Modulus - 2), sr.Modulus,
                                       sr.MRedConstant, sr.BRedConstant);
  });
}

void Ring::ExtendBasisSmallNormAndCenter(const ring::Poly& polyInQ, int levelP, ring::Poly& polyOutQ,
                                         ring::Poly& polyOutP) const {
  const ring::Ring& rq = ringQ("ExtendBasisSmallNormAndCenter");
  if (!RingP) Panicf("cannot ExtendBasisSmallNormAndCenter: RingP is absent");
  const size_t N = static_cast<size_t>(rq.N());
  // A levelP of -1 asks for no P rows, so the level check is skipped and the loop below never
  // runs.
  if (levelP >= 0) ring::checkLevel(levelP, RingP->MaxLevel());
  ring::checkPolyShape(polyInQ, 1, N);
  ring::checkPolyShape(polyOutP, levelP + 1, N);
  // The Q output is copied from the input unless the two already hold equal coefficients.
  if (!polyInQ.Equal(polyOutQ)) polyOutQ.Copy(polyInQ);
  const uint64_t q0 = rq.SubRings()[0]->Modulus;
  const uint64_t half = q0 >> 1;
  const auto& row = polyInQ.Coeffs[0];
  for (int j = 0; j <= levelP; ++j) {
    const uint64_t pj = RingP->SubRings()[j]->Modulus;
    auto& out = polyOutP.Coeffs[j];
    for (size_t k = 0; k < N; ++k) {
      const uint64_t c = row[k];
      // Values above q0/2 are read as negative and lifted into pj. With q0 = 17 and half 8, a c of
      // 15 stands for -2 and becomes pj - 2.
      out[k] = c > half ? pj - (q0 - c) : c;
    }
  }
}

void Ring::PolyToBigintCentered(const Poly& p1, int gap, std::span<mpz_class> coeffsBigint) const {
  if (gap < 1) Panicf("cannot PolyToBigintCentered: gap must be positive");
  checkParts(*this, p1);
  const size_t N = static_cast<size_t>(this->N());
  // One slot per gap-th coefficient, rounded up: N = 16 with gap 3 needs 6 slots, for j = 0, 3, 6,
  // 9, 12, 15.
  const size_t slots = (N + static_cast<size_t>(gap) - 1) / static_cast<size_t>(gap);
  if (coeffsBigint.size() < slots) {
    Panicf("cannot PolyToBigintCentered: coeffsBigint holds %zu integers, %zu needed", coeffsBigint.size(),
           slots);
  }
  // The rows and moduli of both used sides, then the CRT basis modulo their product.
  std::vector<const structs::Row<uint64_t>*> rows;
  std::vector<uint64_t> moduli;
  auto collect = [&](const std::optional<ring::Ring>& r, const ring::Poly& part) {
    if (!r) return;
    for (int i = 0; i <= r->Level(); ++i) {
      rows.push_back(&part.Coeffs[i]);
      moduli.push_back(r->SubRings()[i]->Modulus);
    }
  };
  collect(RingQ, p1.Q);
  collect(RingP, p1.P);
  mpz_class M = 1;
  for (uint64_t m : moduli) M *= static_cast<unsigned long>(m);
  std::vector<mpz_class> basis(moduli.size());
  for (size_t k = 0; k < moduli.size(); ++k) {
    const mpz_class mk(static_cast<unsigned long>(moduli[k]));
    const mpz_class rest = M / mk;
    mpz_class inv;
    mpz_invert(inv.get_mpz_t(), mpz_class(rest % mk).get_mpz_t(), mk.get_mpz_t());
    // basis[k] is 1 modulo m_k and 0 modulo the other moduli. With moduli 3 and 5, M = 15 and the
    // basis is 10 and 6. Residues (2, 3) give 20 + 18 = 38, which is 8 mod 15.
    basis[k] = rest * inv;
  }
  const mpz_class half = M >> 1;
  mpz_class acc;
  // i counts output slots while j steps through coefficients by gap.
  for (size_t i = 0, j = 0; j < N; ++i, j += static_cast<size_t>(gap)) {
    acc = 0;
    for (size_t k = 0; k < moduli.size(); ++k) acc += basis[k] * static_cast<unsigned long>((*rows[k])[j]);
    mpz_fdiv_r(acc.get_mpz_t(), acc.get_mpz_t(), M.get_mpz_t());
    // The value is centred around 0: with M = 15, half is 7, so 8 becomes -7.
    if (acc >= half) acc -= M;
    coeffsBigint[i] = acc;
  }
}

double Ring::Log2OfStandardDeviation(const Poly& poly) const {
  // Sums of squared big integers can exceed a double's precision, so the sums use 128-bit floats.
  constexpr unsigned prec = 128;
  const int n = N();
  std::vector<mpz_class> coeffs(static_cast<size_t>(n));
  // A gap of 1 reconstructs every coefficient, centred across all used moduli of both sides.
  PolyToBigintCentered(poly, 1, coeffs);
  bignum::Float mean(prec), tmp(prec), sum(prec), nf(prec);
  for (const auto& c : coeffs) {
    tmp.SetInt(c);
    mean.Add(mean, tmp);
  }
  nf.SetInt64(n);
  mean.Quo(mean, nf);
  for (const auto& c : coeffs) {
    tmp.SetInt(c);
    tmp.Sub(tmp, mean);
    tmp.Mul(tmp, tmp);
    sum.Add(sum, tmp);
  }
  // The divisor is n - 1, giving the sample variance; its square root is the deviation whose log2
  // is returned.
  nf.SetInt64(n - 1);
  sum.Quo(sum, nf);
  sum.Sqrt(sum);
  return std::log2(sum.Float64());
}

}  // namespace lattice::ringqp
