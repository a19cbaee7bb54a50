/*
 * Builds evaluators and backs their key lookups, output checks and scratch handling. NewEvaluator
 * takes the parameters first, then creates the pool, the basis extender, the decomposers and an
 * index-table cache filled from the key set's Galois list. WithKey copies an evaluator and gives
 * the copy a fresh cache for its new keys. A Galois key lookup goes through checkAndGetGaloisKey,
 * which also builds or finds the key's index table in the shared cache, guarded by a reader-writer
 * lock. Row lists are recycled through a per-thread cache, so they need no lock.
 */
#include "lattice/core/rlwe/evaluator.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "lattice/ring/automorphism.h"
#include "lattice/utils/is_nil.h"

namespace lattice::rlwe {

namespace detail {

namespace {
// Lists kept per thread: more than any operation borrows at once.
constexpr size_t kRowListsPerThread = 16;
// Per thread, so takeRowList and giveRowList never contend; each thread keeps at most
// kRowListsPerThread lists.
thread_local std::vector<structs::Matrix<uint64_t>> rowLists;
}  // namespace

structs::Matrix<uint64_t> takeRowList() {
  // With nothing cached the caller gets a default list and its own reserve allocates.
  if (rowLists.empty()) return {};
  structs::Matrix<uint64_t> rows = std::move(rowLists.back());
  rowLists.pop_back();
  return rows;
}

void giveRowList(structs::Matrix<uint64_t>&& rows) {
  // Cleared first so that takeRowList hands back an empty list that still has capacity; a list
  // without capacity would save no allocation, so it is not kept.
  rows.clear();
  if (rows.capacity() == 0) return;
  // Reserved once, on the first give, so the push_back below never reallocates while under the
  // bound.
  if (rowLists.capacity() == 0) rowLists.reserve(kRowListsPerThread);
  // When the cache is full nothing is stored and rows keeps its cleared storage.
  if (rowLists.size() < kRowListsPerThread) rowLists.push_back(std::move(rows));
}

std::span<const uint64_t> automorphismIndexCache::find(uint64_t galEl) const {
  // Shared lock: lookups from many threads run together and wait only for an insertion.
  std::shared_lock lock(mu_);
  auto it = tables_.find(galEl);
  if (it == tables_.end()) return {};
  return it->second;
}

std::span<const uint64_t> automorphismIndexCache::findOrBuild(uint64_t galEl, int N, uint64_t NthRoot) {
  // Fast path under the shared lock alone; only a miss builds a table and takes the exclusive
  // lock.
  if (std::span<const uint64_t> t = find(galEl); !t.empty()) return t;
  // Built outside the lock so that readers are never held up by a table build; when two
  // threads race, the first insertion stays and the other table is dropped.
  Result<std::vector<uint64_t>> table = ring::AutomorphismNTTIndex(N, NthRoot, galEl);
  if (!table) Panicf("%s", table.error().Message().c_str());
  std::unique_lock lock(mu_);
  // try_emplace leaves an existing entry untouched, so a racing loser's table is discarded and
  // every caller gets the same stored table.
  auto [it, inserted] = tables_.try_emplace(galEl, std::move(*table));
  return it->second;
}

size_t automorphismIndexCache::size() const {
  std::shared_lock lock(mu_);
  return tables_.size();
}

}  // namespace detail

namespace {

Error errNilKeySet() { return Error("evaluation key interface is nil"); }

}  // namespace

void Evaluator::stopEmpty() const { Panicf("%s", emptyText()); }

const char* Evaluator::emptyText() const {
  return "cannot evaluate: the rlwe.Evaluator is empty (moved from): it has no parameters";
}

// params_ is set before anything that reads it; setting pool_ is what makes checkNotEmpty pass.
Evaluator NewEvaluator(const ParameterProvider& params, std::shared_ptr<const EvaluationKeySet> evk) {
  Evaluator eval;
  eval.params_ = params.GetRLWEParameters();
  const ring::Ring& ringQ = eval.params_.RingQ();
  const ring::Ring* ringP = eval.params_.RingP();
  eval.pool_ = std::make_shared<BufferPool>(rlwe::NewPool(eval.params_.RingQP()));
  // Without P moduli this stays null, and ModDownQPtoQNTT stops the program.
  if (ringP) eval.basisExtender_ = std::make_shared<const ring::BasisExtender>(ring::NewBasisExtender(ringQ, *ringP));
  eval.decomposer_ = std::make_shared<const ring::Decomposer>(
      ring::NewDecomposer(ringQ, ringP ? std::optional<ring::Ring>(*ringP) : std::nullopt));
  // A separate Q-only decomposer exists only with P moduli; otherwise both members point to one
  // object.
  eval.decomposerQ_ =
      ringP ? std::make_shared<const ring::Decomposer>(ring::NewDecomposer(ringQ, std::nullopt)) : eval.decomposer_;
  eval.evk_ = std::move(evk);
  // Last, because newCache reads params_ for N and the NthRoot.
  eval.automorphismIndex_ = eval.newCache(eval.evk_.get());
  return eval;
}

std::shared_ptr<detail::automorphismIndexCache> Evaluator::newCache(const EvaluationKeySet* evk) const {
  auto cache = std::make_shared<detail::automorphismIndexCache>();
  // A null key set gives an empty cache; tables are then built on demand by checkAndGetGaloisKey.
  if (utils::IsNil(evk)) return cache;
  const uint64_t nthRoot = params_.RingQ().NthRoot();
  // An element listed twice is built once: the second findOrBuild finds the first table.
  for (uint64_t galEl : evk->GetGaloisKeysList()) cache->findOrBuild(galEl, params_.N(), nthRoot);
  return cache;
}

Evaluator Evaluator::WithKey(std::shared_ptr<const EvaluationKeySet> evk) const {
  checkNotEmpty();
  // The copy shares the pool, extender, decomposers and, for now, the cache; the cache is replaced
  // below so this evaluator's cache is not filled with the new keys' tables.
  Evaluator eval(*this);
  eval.evk_ = std::move(evk);
  eval.automorphismIndex_ = eval.newCache(eval.evk_.get());
  return eval;
}

Result<std::shared_ptr<const GaloisKey>> Evaluator::GetGaloisKey(uint64_t galEl) const {
  checkNotEmpty();
  if (!evk_) return Unexpected(errNilKeySet());
  return evk_->GetGaloisKey(galEl);
}

std::vector<uint64_t> Evaluator::GetGaloisKeysList() const {
  checkNotEmpty();
  // Without a key set the list is empty rather than an error.
  if (!evk_) return {};
  return evk_->GetGaloisKeysList();
}

Result<std::shared_ptr<const RelinearizationKey>> Evaluator::GetRelinearizationKey() const {
  checkNotEmpty();
  if (!evk_) return Unexpected(errNilKeySet());
  return evk_->GetRelinearizationKey();
}

// index is written only on success; on any error it keeps what the caller passed in.
Result<std::shared_ptr<const GaloisKey>> Evaluator::checkAndGetGaloisKey(uint64_t galEl,
                                                                         std::span<const uint64_t>& index) const {
  if (!evk_) return Unexpected(errNilKeySet());
  Result<std::shared_ptr<const GaloisKey>> key = evk_->GetGaloisKey(galEl);
  if (!key) {
    return Unexpected(key.error().Wrapf("%w: key for galEl %llu = 5^{%llu} key is missing",
                                        static_cast<unsigned long long>(galEl),
                                        static_cast<unsigned long long>(params_.SolveDiscreteLogGaloisElement(galEl))));
  }
  // Builds the table when the key exists but the key set did not list it at construction.
  index = automorphismIndex_->findOrBuild(galEl, params_.N(), params_.RingQ().NthRoot());
  return key;
}

Result<std::shared_ptr<const GaloisKey>> Evaluator::CheckAndGetGaloisKey(uint64_t galEl) const {
  checkNotEmpty();
  std::span<const uint64_t> index;
  // The table is discarded; the call is made for the key and for the cache entry it leaves behind.
  return checkAndGetGaloisKey(galEl, index);
}

Result<std::shared_ptr<const RelinearizationKey>> Evaluator::CheckAndGetRelinearizationKey() const {
  checkNotEmpty();
  if (!evk_) return Unexpected(errNilKeySet());
  Result<std::shared_ptr<const RelinearizationKey>> key = evk_->GetRelinearizationKey();
  if (!key) return Unexpected(key.error().Wrapf("%w: relineariztion key is missing"));
  return key;
}

std::span<const uint64_t> Evaluator::AutomorphismIndex(uint64_t galEl) const {
  checkNotEmpty();
  // Looks up without building, so an element never fetched through a key check gives an empty
  // span.
  return automorphismIndex_->find(galEl);
}

Result<OutputDegreeLevel> Evaluator::InitOutputBinaryOp(const Element<ring::Poly>* op0, const Element<ring::Poly>* op1,
                                                        int opInTotalMaxDegree, Element<ring::Poly>* opOut) const {
  checkNotEmpty();
  if (!op0 || !op1 || !opOut) return Unexpected(Error("op0, op1 and opOut cannot be nil"));
  if (!op0->MetaData || !op1->MetaData || !opOut->MetaData)
    return Unexpected(Error("op0, op1 and opOut MetaData cannot be nil"));
  // The cast gives the initializer list one element type.
  for (const Element<ring::Poly>* op : {op0, op1, static_cast<const Element<ring::Poly>*>(opOut)})
    checkRingDegree("InitOutputBinaryOp", *op, params_.N());

  OutputDegreeLevel out;
  // Example: degrees 1, 2, 1 give Degree 2; levels 3, 5, 4 give Level 3.
  out.Degree = std::max({op0->Degree(), op1->Degree(), opOut->Degree()});
  out.Level = std::min({op0->Level(), op1->Level(), opOut->Level()});

  const int total = op0->Degree() + op1->Degree();
  // Degree 0 marks a plaintext, so a sum of 0 means neither operand is a ciphertext.
  if (total == 0) return Unexpected(Error("op0 and op1 cannot be both plaintexts"));
  // Example: with a maximum of 2, degrees 2 and 1 give total 3, which is refused.
  if (total > opInTotalMaxDegree)
    return Unexpected(Errorf("op0 and op1 total degree cannot exceed %d but is %d", opInTotalMaxDegree, total));

  const MetaData& md0 = *op0->MetaData;
  const MetaData& md1 = *op1->MetaData;
  MetaData& mdOut = *opOut->MetaData;
  // Both inputs must agree with each other and with the parameters' NTT flag.
  if (md0.IsNTT != md1.IsNTT || md0.IsNTT != params_.NTTFlag())
    return Unexpected(Errorf("op0.El().IsNTT or op1.El().IsNTT != %s", params_.NTTFlag() ? "true" : "false"));
  mdOut.IsNTT = md0.IsNTT;
  if (md0.IsBatched != md1.IsBatched) return Unexpected(Error("op1.El().IsBatched != opOut.El().IsBatched"));
  mdOut.IsBatched = md0.IsBatched;
  // Each axis takes the larger of the two inputs' log dimensions.
  mdOut.LogDimensions.Rows = std::max(md0.LogDimensions.Rows, md1.LogDimensions.Rows);
  mdOut.LogDimensions.Cols = std::max(md0.LogDimensions.Cols, md1.LogDimensions.Cols);
  return out;
}

Result<OutputDegreeLevel> Evaluator::InitOutputUnaryOp(const Element<ring::Poly>* op0,
                                                       Element<ring::Poly>* opOut) const {
  checkNotEmpty();
  if (!op0 || !opOut) return Unexpected(Error("op0 and opOut cannot be nil"));
  if (!op0->MetaData || !opOut->MetaData) return Unexpected(Error("op0 and opOut MetaData cannot be nil"));
  checkRingDegree("InitOutputUnaryOp", *op0, params_.N());
  checkRingDegree("InitOutputUnaryOp", *opOut, params_.N());
  const MetaData& md0 = *op0->MetaData;
  if (md0.IsNTT != params_.NTTFlag())
    return Unexpected(Errorf("op0.IsNTT() != %s", params_.NTTFlag() ? "true" : "false"));
  MetaData& mdOut = *opOut->MetaData;
  mdOut.IsNTT = md0.IsNTT;
  mdOut.IsBatched = md0.IsBatched;
  mdOut.LogDimensions = md0.LogDimensions;
  OutputDegreeLevel out;
  // Unlike the binary case, no total-degree limit applies.
  out.Degree = std::max(op0->Degree(), opOut->Degree());
  out.Level = std::min(op0->Level(), opOut->Level());
  return out;
}

void Evaluator::ModDownQPtoQNTT(int levelQ, int levelP, const ring::Poly& p1Q, const ring::Poly& p1P,
                                ring::Poly& p2Q) const {
  checkNotEmpty();
  if (!basisExtender_) Panicf("cannot ModDownQPtoQNTT: the parameters have no P moduli");
  checkRingDegree("ModDownQPtoQNTT", p1Q, params_.N());
  checkRingDegree("ModDownQPtoQNTT", p1P, params_.N());
  checkRingDegree("ModDownQPtoQNTT", p2Q, params_.N());
  basisExtender_->ModDownQPtoQNTT(levelQ, levelP, p1Q, p1P, p2Q);
}

void ExtendBasisSmallNormAndCenterNTTMontgomery(const ring::Ring& rQ, const ring::Ring& rP, const ring::Poly& polQ,
                                                ring::Poly& buff, ring::Poly& polP) {
  // Only the first Q modulus is used: the value is small enough to be read from that residue
  // alone.
  const ring::Ring rQ0 = rQ.AtLevel(0);
  // INTT followed by IMForm gives plain coefficients, out of the Montgomery domain.
  rQ0.INTT(polQ, buff);
  rQ0.IMForm(buff, buff);

  const uint64_t q0 = rQ0.SubRings()[0]->Modulus;
  const uint64_t half = q0 >> 1;
  const std::span<const uint64_t> src = buff.Row(0);
  const auto& subs = rP.SubRings();
  for (int i = 0; i <= rP.Level(); ++i) {
    const uint64_t pi = subs[static_cast<size_t>(i)]->Modulus;
    std::span<uint64_t> dst = polP.Row(i);
    for (size_t j = 0; j < src.size(); ++j) {
      const uint64_t c = src[j];
      // Above half the residue stands for the negative value c - q0.
      dst[j] = c > half ? pi - (q0 - c) : c;
    }
  }
  // Back to the NTT and Montgomery form that polQ had.
  rP.NTT(polP, polP);
  rP.MForm(polP, polP);
}

}  // namespace lattice::rlwe
