// Evaluator: the engine behind every RLWE operation that needs evaluation keys — gadget
// products (plain, lazy, hoisted), automorphisms of ciphertexts, and the operations built
// on them in higher layers.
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
#pragma once

#include <cstdint>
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
class borrowedPoly {
 public:
  borrowedPoly(ring::UintBufferPool& pool, int level) : pool_(&pool) {
    p.Coeffs = takeRowList();
    p.Coeffs.reserve(static_cast<size_t>(level + 1));
    for (int i = 0; i <= level; ++i) p.Coeffs.push_back(pool.Get());
  }
  ~borrowedPoly() {
    ring::RecyclePolyInUintPool(*pool_, p);
    giveRowList(std::move(p.Coeffs));
  }
  borrowedPoly(const borrowedPoly&) = delete;
  borrowedPoly& operator=(const borrowedPoly&) = delete;

  ring::Poly p;

 private:
  ring::UintBufferPool* pool_;
};

// One borrowed N-word row.
class borrowedRow {
 public:
  explicit borrowedRow(ring::UintBufferPool& pool) : row(pool.Get()), pool_(&pool) {}
  ~borrowedRow() { pool_->Put(std::move(row)); }
  borrowedRow(const borrowedRow&) = delete;
  borrowedRow& operator=(const borrowedRow&) = delete;

  std::vector<uint64_t> row;

 private:
  ring::UintBufferPool* pool_;
};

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

  const Parameters& GetRLWEParameters() const override { return params_; }

  // ---- the key set, forwarded --------------------------------------------------------
  // Without a key set: the error "evaluation key interface is nil" (an empty list).
  Result<std::shared_ptr<const GaloisKey>> GetGaloisKey(uint64_t galEl) const override;
  std::vector<uint64_t> GetGaloisKeysList() const override;
  Result<std::shared_ptr<const RelinearizationKey>> GetRelinearizationKey() const override;
  // The key set itself (may be null).
  const std::shared_ptr<const EvaluationKeySet>& EvaluationKeys() const { return evk_; }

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
  // Digit number BaseRNSDecompositionVectorSize (the digit index i) of c2, in NTT form over
  // Q rows 0..levelQ (c2QiQ) and P rows 0..levelP (c2QiP). c2NTT and c2InvNTT are c2 in
  // NTT and coefficient form; the digit's own rows are copied from c2NTT. Needs P.
  void DecomposeSingleNTT(int levelQ, int levelP, int nbPi, int BaseRNSDecompositionVectorSize,
                          const ring::Poly& c2NTT, const ring::Poly& c2InvNTT, ring::Poly& c2QiQ,
                          ring::Poly& c2QiP) const;

  // ct = (c0, c1) with c0 + c1·s ≈ cx·s' over Q, s' the secret gadgetCt encrypts, at level
  // min(levelQ, gadgetCt.LevelQ()); rows above it are left alone. cx is in the domain ct's
  // IsNTT names, and so is the result. ct's own polynomials serve as the Q part of the
  // accumulator, so cx must not be one of them.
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
  // prepared for another modulus or ring degree stops the program.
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

  // ---- shared parts --------------------------------------------------------------------
  // Null without P moduli.
  const ring::BasisExtender* BasisExtender() const { return basisExtender_.get(); }
  const ring::Decomposer& Decomposer() const { return *decomposer_; }
  // The scratch pool (concurrency-safe), shared with every copy.
  BufferPool& Pool() const { return *pool_; }
  // Its N-word buffers, shared by the Q and P sides.
  ring::UintBufferPool& UintPool() const { return *pool_->PoolQ->UintPool(); }

 private:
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
  void modDown(int levelQ, int levelP, accumulator& acc, ring::Poly& c0, ring::Poly& c1, bool ctIsNTT) const;

  void gadgetProductHoisted(int levelQ, std::span<const ringqp::Poly> decomp, const GadgetCiphertext& gadgetCt,
                            ring::Poly& c0, ring::Poly& c1, bool isNTT) const;
  Error gadgetProductHoistedLazy(int levelQ, std::span<const ringqp::Poly> decomp,
                                 const GadgetCiphertext& gadgetCt, accumulator& acc) const;
  void gadgetProductMultiplePLazyHoisted(int levelQ, std::span<const ringqp::Poly> decomp,
                                         const GadgetCiphertext& gadgetCt, accumulator& acc) const;

  // Automorphism and AutomorphismHoisted after their checks and key lookup.
  void automorphismFinish(int level, const Element<ring::Poly>& ctIn, uint64_t galEl,
                          std::span<const uint64_t> index, ring::Poly& t0, ring::Poly& t1,
                          Element<ring::Poly>& opOut) const;

  Parameters params_;
  std::shared_ptr<const EvaluationKeySet> evk_;
  std::shared_ptr<detail::automorphismIndexCache> automorphismIndex_;
  std::shared_ptr<const ring::BasisExtender> basisExtender_;
  std::shared_ptr<const ring::Decomposer> decomposer_;
  std::shared_ptr<BufferPool> pool_;
};

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::Evaluator> {
  static constexpr std::string_view value = "rlwe.Evaluator";
};
}  // namespace lattice
