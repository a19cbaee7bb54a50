// Evaluator: the engine behind every RLWE operation that needs evaluation keys — gadget
// products (plain, lazy, hoisted), key switching and relinearization, automorphisms of
// ciphertexts and the traces built on them, and the operations of higher layers.
//
// Ownership and sharing: NewEvaluator makes the pool, the basis extender (only with P
// moduli) and the decomposer; copies and WithKey evaluators share them, and they live as
// long as the last evaluator that refers to them. The key set is held by shared reference
// and never written. The cache of NTT-domain automorphism index tables is shared by an
// evaluator and its copies; WithKey gives the new evaluator a cache of its own.
//
// Concurrency: parameters, rings, extender, decomposer and keys are read-only and the pool
// is concurrency-safe, so one evaluator may run operations from several threads at once.
// The cache is filled at construction for every Galois key the key set lists; a key
// outside that list gets its table on first lookup, under the cache's own lock.
//
// Scratch: every operation borrows its temporaries from the pool and gives them back on
// every way out, errors and stops included.
//
// A moved-from evaluator (and a copy of one) is empty: it holds no parameters, pool,
// decomposer or keys, and each of its operations stops the program with "cannot
// evaluate: the rlwe.Evaluator is empty (moved from): it has no parameters".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lattice/core/rlwe/buffer_pool.h"
#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/evaluation_key.h"
#include "lattice/core/rlwe/evaluation_key_set.h"
#include "lattice/core/rlwe/gadget_ciphertext.h"
#include "lattice/core/rlwe/galois_key.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/prepared_galois_key.h"
#include "lattice/ring/basis_extension.h"
#include "lattice/ring/buffer_pool.h"
#include "lattice/ring/decomposer.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/rings.h"
#include "lattice/ring/ringqp/poly.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class Evaluator;

// A new evaluator over params with the key set evk (null: no keys). Builds the index
// table of every Galois element evk lists; an element for which no table can be built
// stops the program with the table builder's error.
Evaluator NewEvaluator(const ParameterProvider& params, std::shared_ptr<const EvaluationKeySet> evk = nullptr);

// Lifts a small-norm polynomial from the first Q modulus into the moduli of rP: row 0 of
// polQ (NTT and Montgomery form over rQ's first modulus) is brought to coefficient form in
// row 0 of buff, its centred values (c > floor(q0/2) stands for c - q0) are written modulo
// every modulus of rP at its level into polP, which then goes to NTT and Montgomery form.
// polP may be polQ: row 0 is read before anything is written.
void ExtendBasisSmallNormAndCenterNTTMontgomery(const ring::Ring& rQ, const ring::Ring& rP, const ring::Poly& polQ,
                                                ring::Poly& buff, ring::Poly& polP);

namespace detail {

// Galois element -> NTT-domain index table. Tables are only added, never replaced or
// removed, and live in nodes whose addresses survive rehashing, so a span handed out
// stays valid for the cache's lifetime. Readers share the lock; an insertion takes it
// alone.
class automorphismIndexCache {
 public:
  // The stored table, or an empty span.
  std::span<const uint64_t> find(uint64_t galEl) const;
  // The table for galEl, built by AutomorphismNTTIndex (N, NthRoot, galEl) and stored when
  // missing; a failure to build stops the program with the builder's error.
  std::span<const uint64_t> findOrBuild(uint64_t galEl, int N, uint64_t NthRoot);
  size_t size() const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<uint64_t, std::vector<uint64_t>> tables_;
};

// An empty row list with room for some rows, from this thread's cache of lists that
// borrowed polynomials have given back (a new list when the cache is empty).
structs::Matrix<uint64_t> takeRowList();
// Empties rows and keeps it for this thread's next takeRowList (the cache is bounded).
void giveRowList(structs::Matrix<uint64_t>&& rows);

// Rows borrowed from a pool of N-word buffers for one scope, returned by the destructor
// (so also when an operation stops the program). Level -1 borrows nothing. The row list
// itself comes from the thread's cache, so that borrowing allocates nothing in steady use.
struct cachedRowsHome {
  ring::UintBufferPool* pool = nullptr;
};
inline void leaseReturn(cachedRowsHome home, ring::Poly& pol) {
  ring::RecyclePolyInUintPool(*home.pool, pol);
  giveRowList(std::move(pol.Coeffs));
}
inline ring::Poly polyWithCachedRowList(ring::UintBufferPool& pool, int level) {
  ring::Poly p;
  p.Coeffs = takeRowList();
  p.Coeffs.reserve(static_cast<size_t>(level + 1));
  for (int i = 0; i <= level; ++i) p.Coeffs.push_back(pool.Get());
  return p;
}

// A lease whose polynomial p stays where it is (operations hold references into it).
class borrowedPoly : structs::Lease<ring::Poly, cachedRowsHome> {
 public:
  borrowedPoly(ring::UintBufferPool& pool, int level)
      : structs::Lease<ring::Poly, cachedRowsHome>(cachedRowsHome{&pool}, polyWithCachedRowList(pool, level)),
        p(get()) {}
  borrowedPoly(borrowedPoly&&) = delete;

  ring::Poly& p;
};

// One borrowed N-word row, which stays where it is.
class borrowedRow : structs::Lease<structs::Row<uint64_t>> {
 public:
  explicit borrowedRow(ring::UintBufferPool& pool)
      : structs::Lease<structs::Row<uint64_t>>(&pool, pool.Get()), row(get()) {}
  borrowedRow(borrowedRow&&) = delete;

  structs::Row<uint64_t>& row;
};

// el's metadata record; an element without one stops the program ("cannot <op>: the
// ciphertext has no metadata").
inline const MetaData& metaDataOf(const Element<ring::Poly>& el, const char* op) {
  if (!el.MetaData) Panicf("cannot %s: the ciphertext has no metadata", op);
  return *el.MetaData;
}

// to's record = from (a new record when to has none); nothing when they are one record.
inline void setMetaData(const MetaData& from, Element<ring::Poly>& to) {
  if (!to.MetaData) {
    to.MetaData = std::make_shared<MetaData>(from);
  } else if (to.MetaData.get() != &from) {
    *to.MetaData = from;
  }
}

// Reaches the private kernels of the gadget product, so that tests can run two kernels on
// the same inputs.
struct gadgetProductPaths;

}  // namespace detail

// The degree and level that an output-preparation check settles.
struct OutputDegreeLevel {
  int Degree = 0;
  int Level = 0;
};

class Evaluator : public ParameterProvider, public EvaluationKeySet {
 public:
  Evaluator(const Evaluator&) = default;
  Evaluator& operator=(const Evaluator&) = default;
  Evaluator(Evaluator&&) noexcept = default;
  Evaluator& operator=(Evaluator&&) noexcept = default;

  const Parameters& GetRLWEParameters() const override {
    checkNotEmpty();
    return params_;
  }

  // ---- the key set, forwarded --------------------------------------------------------
  // Without a key set: the error "evaluation key interface is nil" (an empty list).
  Result<std::shared_ptr<const GaloisKey>> GetGaloisKey(uint64_t galEl) const override;
  std::vector<uint64_t> GetGaloisKeysList() const override;
  Result<std::shared_ptr<const RelinearizationKey>> GetRelinearizationKey() const override;
  // The key set itself (may be null).
  const std::shared_ptr<const EvaluationKeySet>& EvaluationKeys() const {
    checkNotEmpty();
    return evk_;
  }

  // A new evaluator sharing parameters, pool, extender and decomposer, bound to evk (null:
  // no keys) with a new cache filled from evk's list. This evaluator is unchanged.
  Evaluator WithKey(std::shared_ptr<const EvaluationKeySet> evk) const;

  // The Galois key for galEl. Errors: "evaluation key interface is nil"; the key set's
  // error e as "<e>: key for galEl <galEl> = 5^{<k>} key is missing". On success the index
  // table of galEl is in the cache (built now if the key set did not list the key).
  Result<std::shared_ptr<const GaloisKey>> CheckAndGetGaloisKey(uint64_t galEl) const;
  // Errors: "evaluation key interface is nil"; "<e>: relineariztion key is missing".
  Result<std::shared_ptr<const RelinearizationKey>> CheckAndGetRelinearizationKey() const;

  // The cached index table of galEl (the stored one, read-only), empty when none is cached.
  std::span<const uint64_t> AutomorphismIndex(uint64_t galEl) const;

  // Checks op0, op1 and opOut before a binary operation (elements null when absent), sets
  // opOut's IsNTT, IsBatched and LogDimensions, and gives the largest degree and smallest
  // level of the three. Metadata written before an error stays written.
  Result<OutputDegreeLevel> InitOutputBinaryOp(const Element<ring::Poly>* op0, const Element<ring::Poly>* op1,
                                               int opInTotalMaxDegree, Element<ring::Poly>* opOut) const;
  // The same before a unary operation; copies op0's IsNTT, IsBatched and LogDimensions.
  Result<OutputDegreeLevel> InitOutputUnaryOp(const Element<ring::Poly>* op0, Element<ring::Poly>* opOut) const;

  // p2Q = p1 / P over Q, NTT form in and out (the basis extender's operation). Needs P.
  void ModDownQPtoQNTT(int levelQ, int levelP, const ring::Poly& p1Q, const ring::Poly& p1P, ring::Poly& p2Q) const;

  // ---- gadget decomposition and gadget product (gadget_product.cpp) -------------------
  // Every operation that multiplies by a gadget ciphertext (the products, key switching,
  // relinearization, automorphisms) first checks it against the parameters
  // (checkGadgetCiphertext, with op "GadgetProduct", "GadgetProductHoisted" or, for a packed
  // Galois key, "apply Automorphism"): a key of too few rows, of entries without two
  // polynomials or with other column counts than its width gives stops the program before
  // anything is written.

  // Digit number BaseRNSDecompositionVectorSize (the digit index i) of c2, in NTT form over
  // Q rows 0..levelQ (c2QiQ) and P rows 0..levelP (c2QiP). c2NTT and c2InvNTT are c2 in
  // NTT and coefficient form; the digit's own rows are copied from c2NTT. Needs P.
  void DecomposeSingleNTT(int levelQ, int levelP, int nbPi, int BaseRNSDecompositionVectorSize,
                          const ring::Poly& c2NTT, const ring::Poly& c2InvNTT, ring::Poly& c2QiQ,
                          ring::Poly& c2QiP) const;

  // ct = (c0, c1) with c0 + c1·s ≈ cx·s' over Q, s' the secret gadgetCt encrypts, at level
  // min(levelQ, gadgetCt.LevelQ()); rows above it are left alone. cx is in the domain ct's
  // IsNTT names, and so is the result. ct's own polynomials serve as the Q part of the
  // accumulator, so cx must not be one of them. A key without a P level and without
  // base-2 digits is decomposed into centred one-modulus digits with no P rows, whether
  // or not the parameters have P moduli (its noise grows with the moduli).
  void GadgetProduct(int levelQ, const ring::Poly& cx, const GadgetCiphertext& gadgetCt,
                     Element<ring::Poly>& ct) const;
  // The same without the division by P: ctQP receives the sum of digit times gadget row
  // over Q·P, fully reduced, in the domain ctQP's IsNTT names. Error
  // "ctQP.LevelP()=%d < gadgetCt.LevelP()=%d" before anything is written.
  Error GadgetProductLazy(int levelQ, const ring::Poly& cx, const GadgetCiphertext& gadgetCt,
                          Element<ringqp::Poly>& ctQP) const;
  // ct's polynomials 0 and 1 = ctQP's entries divided by P (levelP -1: copied), converted
  // from ctQP's domain to ct's. Changes no metadata; ctQP may come back in another form.
  void ModDown(int levelQ, int levelP, Element<ringqp::Poly>& ctQP, Element<ring::Poly>& ct) const;

  // ---- hoisted gadget products (hoisted_gadget_product.cpp) -------------------------
  // Writes digits 0..D-1 of c2 (in NTT form when c2IsNTT, else coefficient form) into
  // decompQP, each in NTT form over Q rows 0..levelQ and P rows 0..levelP. Needs P.
  void DecomposeNTT(int levelQ, int levelP, int nbPi, const ring::Poly& c2, bool c2IsNTT,
                    std::span<ringqp::Poly> decompQP) const;
  // The gadget product from a decomposition made by DecomposeNTT at (levelQ, the key's P
  // level); levelQ must not exceed the key's. A key with base-2 digits stops the program
  // with "GadgetProductHoistedLazy: %w".
  void GadgetProductHoisted(int levelQ, std::span<const ringqp::Poly> BuffQPDecompQP,
                            const GadgetCiphertext& gadgetCt, Element<ring::Poly>& ct) const;
  // The same without the division by P. Errors, before anything is written:
  // "method is unsupported for BaseTwoDecomposition != 0",
  // "ctQP.LevelP()=%d < gadgetCt.LevelP()=%d".
  Error GadgetProductHoistedLazy(int levelQ, std::span<const ringqp::Poly> BuffQPDecompQP,
                                 const GadgetCiphertext& gadgetCt, Element<ringqp::Poly>& ctQP) const;

  // ---- automorphisms of ciphertexts (automorphism.cpp) --------------------------------
  // opOut = the image of ctIn under X -> X^galEl, re-encrypted under s by the Galois key:
  // the key switch comes first, the permutation last. opOut may be ctIn. galEl = 1 copies
  // without a key. Errors: "cannot apply Automorphism: input and output Ciphertext must be
  // of degree 1", "cannot apply Automorphism: %w" around the key lookup's error.
  Error Automorphism(const Element<ring::Poly>& ctIn, uint64_t galEl, Element<ring::Poly>& opOut) const;
  // The same by a prepared Galois key (made for these parameters) instead of the key set's
  // key of its element: the same ciphertext. The index table is that of the cache. A key
  // prepared for another modulus or ring degree, or packed with other digits than its
  // width gives, stops the program.
  Error Automorphism(const Element<ring::Poly>& ctIn, const PreparedGaloisKey& key, Element<ring::Poly>& opOut) const;
  // The same at `level` from c1DecompQP, the DecomposeNTT decomposition of ctIn's
  // polynomial 1 (errors begin "cannot apply AutomorphismHoisted: ").
  Error AutomorphismHoisted(int level, const Element<ring::Poly>& ctIn, std::span<const ringqp::Poly> c1DecompQP,
                            uint64_t galEl, Element<ring::Poly>& opOut) const;
  // ctQP = the image of (P·c0 + g0, g1) over Q·P, (g0, g1) the lazy hoisted product; ctIn
  // and ctQP in the same domain. Errors: "cannot apply AutomorphismHoistedLazy: %w",
  // "ctQP.LevelP()=%d < GaloisKey[%d].LevelP()=%d". ctQP's metadata is not changed.
  Error AutomorphismHoistedLazy(int levelQ, const Element<ring::Poly>& ctIn, std::span<const ringqp::Poly> c1DecompQP,
                                uint64_t galEl, Element<ringqp::Poly>& ctQP) const;

  // ---- key switching and relinearization (key_switching.cpp) -------------------------
  // opOut = ctIn re-encrypted by evk from its secret to evk's output secret, at the lower
  // of the two levels (opOut's rows above it are left alone); both of degree one. The ring
  // degrees may differ: one of them must be the parameters' degree N, the key switch runs
  // at N (before the mapping to a smaller ring, after the embedding into the larger one),
  // so evk switches between the secrets as seen in degree N. opOut may be ctIn; it takes
  // ctIn's metadata. Errors, opOut unchanged: "cannot ApplyEvaluationKey: input and output
  // Ciphertext must be of degree 1", "cannot ApplyEvaluationKey: opOut ring degree does
  // not match evaluator params ring degree", "cannot ApplyEvaluationKey: ctIn ring degree
  // does not match evaluator params ring degree".
  Error ApplyEvaluationKey(const Element<ring::Poly>& ctIn, const EvaluationKey& evk,
                           Element<ring::Poly>& opOut) const;
  // A degree-two ctIn (decrypting under 1, s, s^2) to a degree-one opOut under s, with the
  // key set's relinearization key, at the lower of the two levels; opOut (two or more
  // polynomials) is resized to degree one at that level and takes ctIn's metadata. opOut
  // may be ctIn. Errors, opOut unchanged: "cannot relinearize: ctIn.Degree() should be 2
  // but is %d", "cannot relinearize: %w" around the key lookup's error.
  Error Relinearize(const Element<ring::Poly>& ctIn, Element<ring::Poly>& opOut) const;

  // ---- traces (trace.cpp) ---------------------------------------------------------------
  // The combination InnerFunction uses in place of addition: c = f(a, b); a and c are
  // always the same ciphertext.
  using InnerFunc = std::function<Error(const Element<ring::Poly>& a, const Element<ring::Poly>& b,
                                        Element<ring::Poly>& c)>;

  // opOut = the sum of the images of ctIn under the automorphisms that Trace composes,
  // divided by their count, so that what they fix comes out unscaled; 0 <= logN < LogN.
  // Keys: GaloisElement(2^i) for logN <= i <= LogN - 2, and NthRoot - 1 when logN = 0,
  // on a standard ring; GaloisElement(2^i) for logN <= i <= LogN - 1 on a
  // conjugate-invariant ring (whose group of order N needs that last element too). Errors: "ctIn.Degree() != 1 or opOut.Degree() != 1",
  // "cannot Trace: logN = %d is outside [0, %d)", automorphism errors unchanged (opOut
  // then holds a partial sum).
  Error Trace(const Element<ring::Poly>& ctIn, int logN, Element<ring::Poly>& opOut) const;
  // opOut = the sum over t = 0..n-1 of the images of ctIn under GaloisElement(t·offset),
  // with hoisted key switching and one division by P per group of terms (n >= 2 needs P
  // moduli). Keys: GaloisElement(offset·2^i) below n's highest set bit, and
  // GaloisElement(offset·(n with bits 0..i cleared)) for each lower set bit i. Errors:
  // "partialtrace: invalid parameter (n = 0 or batchSize = 0)",
  // "partialtrace: invalid parameter (n < 0)", "partialtrace: input and output Ciphertext
  // must be of degree 1", "partialtrace: the parameters have no P moduli, which hoisted
  // key switching needs"; automorphism errors unchanged.
  Error PartialTracesSum(const Element<ring::Poly>& ctIn, int64_t offset, int64_t n, Element<ring::Poly>& opOut) const;
  // PartialTracesSum(ctIn, -batchSize, n, opOut).
  Error Replicate(const Element<ring::Poly>& ctIn, int64_t batchSize, int64_t n, Element<ring::Poly>& opOut) const;
  // The scheme of PartialTracesSum with plain automorphisms and f in place of addition, at
  // the lower of the two levels; the keys of PartialTracesSum with offset batchSize.
  // Errors of Automorphism and of f are returned unchanged at once. Before anything is
  // written: "innerfunction: invalid parameter (n < 1)", "innerfunction: input and output
  // Ciphertext must be of degree 1".
  Error InnerFunction(const Element<ring::Poly>& ctIn, int64_t batchSize, int64_t n, const InnerFunc& f,
                      Element<ring::Poly>& opOut) const;

  // ---- shared parts --------------------------------------------------------------------
  // Null without P moduli.
  const ring::BasisExtender* BasisExtender() const {
    checkNotEmpty();
    return basisExtender_.get();
  }
  const ring::Decomposer& Decomposer() const {
    checkNotEmpty();
    return *decomposer_;
  }
  // The scratch pool (concurrency-safe), shared with every copy.
  BufferPool& Pool() const {
    checkNotEmpty();
    return *pool_;
  }
  // Its N-word buffers, shared by the Q and P sides.
  ring::UintBufferPool& UintPool() const {
    checkNotEmpty();
    return *pool_->PoolQ->UintPool();
  }

 protected:
  // The entry check of every public operation: an empty evaluator stops the program with
  // emptyText().
  void checkNotEmpty() const {
    if (!pool_) [[unlikely]]
      stopEmpty();
  }

 private:
  [[noreturn]] void stopEmpty() const;
  // The text of that stop, which names the object: each evaluator built on this one gives
  // its own.
  virtual const char* emptyText() const;

  friend Evaluator NewEvaluator(const ParameterProvider& params, std::shared_ptr<const EvaluationKeySet> evk);
  friend struct detail::gadgetProductPaths;

  Evaluator() = default;

  // A new cache holding the table of every element evk lists (empty for a null evk).
  std::shared_ptr<detail::automorphismIndexCache> newCache(const EvaluationKeySet* evk) const;
  // CheckAndGetGaloisKey that also hands back the index table.
  Result<std::shared_ptr<const GaloisKey>> checkAndGetGaloisKey(uint64_t galEl,
                                                                std::span<const uint64_t>& index) const;

  // Two pair polynomials by their parts: the accumulator of a gadget product. The Q parts
  // may be a ciphertext's own polynomials; P parts are absent (null) without P.
  struct accumulator {
    ring::Poly* Q[2] = {nullptr, nullptr};
    ring::Poly* P[2] = {nullptr, nullptr};
    bool IsNTT = false;
  };
  static accumulator accumulatorOf(Element<ringqp::Poly>& ctQP);

  // The core of GadgetProduct into c0, c1 (domain isNTT), cx distinct from both.
  void gadgetProduct(int levelQ, const ring::Poly& cx, const GadgetCiphertext& gadgetCt, ring::Poly& c0,
                     ring::Poly& c1, bool isNTT) const;
  void gadgetProductLazy(int levelQ, const ring::Poly& cx, const GadgetCiphertext& gadgetCt, accumulator& acc) const;
  void gadgetProductMultiplePLazy(int levelQ, const ring::Poly& cx, const GadgetCiphertext& gadgetCt,
                                  accumulator& acc) const;
  void gadgetProductSinglePAndBitDecompLazy(int levelQ, const ring::Poly& cx, const GadgetCiphertext& gadgetCt,
                                            accumulator& acc) const;
  // Level 0, no P, one modulus below 2^29, base-2 digits, and few enough digits that their
  // products with the key sum in 64 bits: the shape of blind rotation.
  bool gadgetProduct32BitApplies(int levelQ, const GadgetCiphertext& gadgetCt) const;
  // The single-P kernel's result at that shape, row 0 of the Q parts: plain 64-bit sums of
  // digit times key residue, reduced once at the end by IMForm.
  void gadgetProduct32BitLazy(const ring::Poly& cx, const GadgetCiphertext& gadgetCt, accumulator& acc) const;
  // The same with the key's D digits of width w from the rows of row 0 of rows, or (rows
  // null) from a packed block of D terms.
  void gadgetProduct32BitLazy(const ring::Poly& cx, int w, size_t D, const GadgetCiphertext* rows,
                              std::span<const uint64_t> packed, accumulator& acc) const;
  // The same from a folded block of D terms (ring/digit_fold.h): D - 1 digits transformed,
  // and cx in NTT form as the last term.
  void gadgetProduct32BitFolded(const ring::Poly& cx, int w, size_t D, std::span<const uint64_t> packed,
                                accumulator& acc) const;
  void modDown(int levelQ, int levelP, accumulator& acc, ring::Poly& c0, ring::Poly& c1, bool ctIsNTT) const;

  void gadgetProductHoisted(int levelQ, std::span<const ringqp::Poly> decomp, const GadgetCiphertext& gadgetCt,
                            ring::Poly& c0, ring::Poly& c1, bool isNTT) const;
  Error gadgetProductHoistedLazy(int levelQ, std::span<const ringqp::Poly> decomp,
                                 const GadgetCiphertext& gadgetCt, accumulator& acc) const;
  void gadgetProductMultiplePLazyHoisted(int levelQ, std::span<const ringqp::Poly> decomp,
                                         const GadgetCiphertext& gadgetCt, accumulator& acc) const;

  // The key switch of ApplyEvaluationKey at the parameters' ring degree.
  void applyEvaluationKey(int level, const Element<ring::Poly>& ctIn, const EvaluationKey& evk,
                          Element<ring::Poly>& opOut) const;

  // Automorphism and AutomorphismHoisted after their checks and key lookup.
  void automorphismFinish(int level, const Element<ring::Poly>& ctIn, uint64_t galEl,
                          std::span<const uint64_t> index, ring::Poly& t0, ring::Poly& t1,
                          Element<ring::Poly>& opOut) const;

  Parameters params_;
  std::shared_ptr<const EvaluationKeySet> evk_;
  std::shared_ptr<detail::automorphismIndexCache> automorphismIndex_;
  std::shared_ptr<const ring::BasisExtender> basisExtender_;
  std::shared_ptr<const ring::Decomposer> decomposer_;
  // Over Q alone: the one-modulus digits of keys without a P level and without base-2
  // digits, which the decomposer over Q and P would view at P level -1. It is decomposer_
  // itself when the parameters have no P moduli.
  std::shared_ptr<const ring::Decomposer> decomposerQ_;
  std::shared_ptr<BufferPool> pool_;
};

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::Evaluator> {
  static constexpr std::string_view value = "rlwe.Evaluator";
};
}  // namespace lattice
