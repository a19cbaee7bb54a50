// Sums of a ciphertext over sets of its Galois automorphisms: the trace to a subring,
// partial trace sums with hoisted key switching, and the same binary scheme with a
// caller's combination.
//
// The binary scheme of PartialTracesSum and InnerFunction: after step i, C holds the
// 2^(i+1) terms t·offset, t < 2^(i+1); a set bit i of n below the highest adds to the
// accumulator the image of C (as it stood in that step) shifted by the terms of the
// higher bits, so n - 1 automorphisms become about log2(n) + popcount(n).
#include <gmpxx.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "lattice/core/rlwe/evaluator.h"

namespace lattice::rlwe {

namespace {

// Rows 0..level of the first two polynomials of `from` into `to`, unless they are one.
void copyTwoPolys(int level, const Element<ring::Poly>& from, Element<ring::Poly>& to) {
  if (&from == &to) return;
  to.Value[0].CopyLvl(level, from.Value[0]);
  to.Value[1].CopyLvl(level, from.Value[1]);
}

bool isPowerOfTwo(int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

// n with its bits 0..i cleared, times m.
int64_t highBitsTimes(int64_t n, int i, int64_t m) {
  const int64_t low = n & ((int64_t{2} << i) - 1);
  return m * (n - low);
}

}  // namespace

Error Evaluator::Trace(const Element<ring::Poly>& ctIn, int logN, Element<ring::Poly>& opOut) const {
  checkNotEmpty();
  if (ctIn.Degree() != 1 || opOut.Degree() != 1) return Error("ctIn.Degree() != 1 or opOut.Degree() != 1");
  const int L = params_.LogN();
  if (logN < 0 || logN >= L) return Errorf("cannot Trace: logN = %d is outside [0, %d)", logN, L);

  const int level = std::min(ctIn.Level(), opOut.Level());
  const MetaData md = detail::metaDataOf(ctIn, "Trace");
  opOut.Resize(1, level);
  detail::setMetaData(md, opOut);

  // Standard: the images under 5^(t·2^logN), t < 2^(L-1-logN) (and X -> X^-1 for logN
  // = 0), scaled by their count. Conjugate-invariant: 5 has order N modulo 4N, so the
  // group fixing the subring of degree 2^logN needs 5^(2^(L-1)) as well.
  const bool standard = params_.RingType() == ring::Standard;
  const int lastStep = standard ? L - 2 : L - 1;
  uint64_t gap = uint64_t{1} << (lastStep - logN + 1);
  if (logN == 0 && standard) gap <<= 1;
  if (gap <= 1) {
    copyTwoPolys(level, ctIn, opOut);
    return {};
  }

  const ring::Ring ringQ = params_.RingQ().AtLevel(level);
  mpz_class NInv(static_cast<unsigned long>(gap));
  mpz_invert(NInv.get_mpz_t(), NInv.get_mpz_t(), ringQ.ModulusAtLevel()[static_cast<size_t>(level)].get_mpz_t());

  for (int k = 0; k < 2; ++k) ringQ.MulScalarBigint(ctIn.Value[k], NInv, opOut.Value[k]);
  if (!md.IsNTT) {
    for (int k = 0; k < 2; ++k) ringQ.NTT(opOut.Value[k], opOut.Value[k]);
    opOut.MetaData->IsNTT = true;
  }

  BorrowedCt B(*pool_, 1, level);
  B->MetaData->IsNTT = true;
  auto addImage = [&](uint64_t galEl) -> Error {
    if (Error err = Automorphism(opOut, galEl, *B)) return err;
    for (int k = 0; k < 2; ++k) ringQ.Add(opOut.Value[k], B->Value[k], opOut.Value[k]);
    return {};
  };
  for (int i = logN; i <= lastStep; ++i) {
    if (Error err = addImage(params_.GaloisElement(int64_t{1} << i))) return err;
  }
  if (logN == 0 && standard) {
    if (Error err = addImage(ringQ.NthRoot() - 1)) return err;
  }

  if (!md.IsNTT) {
    for (int k = 0; k < 2; ++k) ringQ.INTT(opOut.Value[k], opOut.Value[k]);
    opOut.MetaData->IsNTT = false;
  }
  return {};
}

Error Evaluator::PartialTracesSum(const Element<ring::Poly>& ctIn, int64_t offset, int64_t n,
                                  Element<ring::Poly>& opOut) const {
  checkNotEmpty();
  if (n == 0 || offset == 0) return Error("partialtrace: invalid parameter (n = 0 or batchSize = 0)");
  if (n < 0) return Error("partialtrace: invalid parameter (n < 0)");
  if (ctIn.Degree() != 1 || opOut.Degree() != 1)
    return Error("partialtrace: input and output Ciphertext must be of degree 1");
  if (n > 1 && params_.PCount() == 0)
    return Error("partialtrace: the parameters have no P moduli, which hoisted key switching needs");

  const int levelQ = ctIn.Level();
  const int levelP = params_.PCount() - 1;
  const ringqp::Ring ringQP = params_.RingQP().AtLevel(levelQ, levelP);
  const ring::Ring& ringQ = *ringQP.RingQ;
  const MetaData md = detail::metaDataOf(ctIn, "PartialTracesSum");
  opOut.Resize(opOut.Degree(), levelQ);
  detail::setMetaData(md, opOut);

  if (n == 1) {
    copyTwoPolys(levelQ, ctIn, opOut);
    return {};
  }

  BorrowedCt C(*pool_, 1, levelQ);
  C->MetaData->IsNTT = true;
  for (int k = 0; k < 2; ++k) {
    if (md.IsNTT) {
      C->Value[k].CopyLvl(levelQ, ctIn.Value[k]);
    } else {
      ringQ.NTT(ctIn.Value[k], C->Value[k]);
    }
  }
  BorrowedCtQP A(*pool_, levelQ, levelP, C->MetaData);
  BorrowedCtQP T(*pool_, levelQ, levelP, C->MetaData);
  BorrowedCt TQ(*pool_, 1, levelQ);
  TQ->MetaData = C->MetaData;
  BorrowedDecompQP D(*pool_, params_, levelQ, levelP);

  bool first = true;
  bool done = false;
  for (int i = 0; (n >> i) > 0; ++i) {
    // The last step (n's highest bit alone) uses no automorphism of C.
    if ((n >> i) > 1) DecomposeNTT(levelQ, levelP, levelP + 1, C->Value[1], true, *D);
    if ((n >> i) & 1) {
      const int64_t k = highBitsTimes(n, i, offset);
      if (k != 0) {
        const uint64_t g = params_.GaloisElement(k);
        if (first) {
          if (Error err = AutomorphismHoistedLazy(levelQ, *C, *D, g, *A)) return err;
          first = false;
        } else {
          if (Error err = AutomorphismHoistedLazy(levelQ, *C, *D, g, *T)) return err;
          for (int e = 0; e < 2; ++e) ringQP.Add(A->Value[e], T->Value[e], A->Value[e]);
        }
      } else {
        // n's highest bit: C now holds the terms of that bit, A (times P) those below.
        done = true;
        if (!isPowerOfTwo(n)) {
          for (int e = 0; e < 2; ++e) {
            ModDownQPtoQNTT(levelQ, levelP, A->Value[e].Q, A->Value[e].P, opOut.Value[e]);
            ringQ.Add(opOut.Value[e], C->Value[e], opOut.Value[e]);
          }
        } else {
          copyTwoPolys(levelQ, *C, opOut);
        }
      }
    }
    if (!done) {
      const uint64_t g = params_.GaloisElement(offset << i);
      if (Error err = AutomorphismHoisted(levelQ, *C, *D, g, *TQ)) return err;
      for (int e = 0; e < 2; ++e) ringQ.Add(C->Value[e], TQ->Value[e], C->Value[e]);
    }
  }

  if (!md.IsNTT) {
    for (int e = 0; e < 2; ++e) ringQ.INTT(opOut.Value[e], opOut.Value[e]);
  }
  return {};
}

Error Evaluator::Replicate(const Element<ring::Poly>& ctIn, int64_t batchSize, int64_t n,
                           Element<ring::Poly>& opOut) const {
  checkNotEmpty();
  return PartialTracesSum(ctIn, -batchSize, n, opOut);
}

Error Evaluator::InnerFunction(const Element<ring::Poly>& ctIn, int64_t batchSize, int64_t n, const InnerFunc& f,
                               Element<ring::Poly>& opOut) const {
  checkNotEmpty();
  if (n < 1) return Error("innerfunction: invalid parameter (n < 1)");
  if (ctIn.Degree() != 1 || opOut.Degree() != 1)
    return Error("innerfunction: input and output Ciphertext must be of degree 1");

  const int levelQ = std::min(ctIn.Level(), opOut.Level());
  const ring::Ring ringQ = params_.RingQ().AtLevel(levelQ);
  const MetaData md = detail::metaDataOf(ctIn, "InnerFunction");
  opOut.Resize(opOut.Degree(), levelQ);
  detail::setMetaData(md, opOut);

  if (n == 1) {
    copyTwoPolys(levelQ, ctIn, opOut);
    return {};
  }

  Ciphertext C = NewCiphertext(params_, 1, levelQ);
  *C.MetaData = md;
  C.MetaData->IsNTT = true;
  for (int k = 0; k < 2; ++k) {
    if (md.IsNTT) {
      C.Value[k].CopyLvl(levelQ, ctIn.Value[k]);
    } else {
      ringQ.NTT(ctIn.Value[k], C.Value[k]);
    }
  }
  BorrowedCt A(*pool_, 1, levelQ);
  BorrowedCt T(*pool_, 1, levelQ);
  *A->MetaData = *C.MetaData;
  *T->MetaData = *C.MetaData;

  bool first = true;
  bool done = false;
  for (int i = 0; (n >> i) > 0; ++i) {
    if ((n >> i) & 1) {
      const int64_t k = highBitsTimes(n, i, batchSize);
      if (k != 0) {
        const uint64_t g = params_.GaloisElement(k);
        if (first) {
          if (Error err = Automorphism(C, g, *A)) return err;
          first = false;
        } else {
          if (Error err = Automorphism(C, g, *T)) return err;
          if (Error err = f(*A, *T, *A)) return err;
        }
      } else {
        done = true;
        if (!isPowerOfTwo(n)) {
          copyTwoPolys(levelQ, *A, opOut);
          if (Error err = f(opOut, C, opOut)) return err;
        } else {
          copyTwoPolys(levelQ, C, opOut);
        }
      }
    }
    if (!done) {
      const uint64_t g = params_.GaloisElement(batchSize << i);
      if (Error err = Automorphism(C, g, *T)) return err;
      if (Error err = f(C, *T, C)) return err;
    }
  }

  if (!md.IsNTT) {
    for (int e = 0; e < 2; ++e) ringQ.INTT(opOut.Value[e], opOut.Value[e]);
  }
  detail::setMetaData(md, opOut);
  return {};
}

}  // namespace lattice::rlwe
