/*
 * Tests how the evaluator binds to an evaluation key set. It covers the errors raised with no key
 * set or with missing keys. It checks the automorphism index tables built at construction for
 * listed Galois keys and on first lookup for unlisted ones, and how copies and WithKey share or
 * separate that cache. One fixture, built on first use, generates Galois keys for four elements at
 * base-two width 7 and serves every key test. The concurrency test checks automorphisms run by
 * eight threads on copies of one evaluator against a reference evaluator that holds listed keys.
 * The last tests cover the metadata rules of InitOutputBinaryOp and InitOutputUnaryOp and the
 * centred basis extension.
 */
#include "lattice/core/rlwe/evaluator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lattice/core/rlwe/evaluator_test.h"
#include "lattice/ring/automorphism.h"

namespace lattice::rlwe {
namespace {

using testing::KeyContext;

// A key set that hands out the keys of another but lists none of them, so that every
// table has to be built on lookup.
class UnlistedKeySet final : public EvaluationKeySet {
 public:
  explicit UnlistedKeySet(std::shared_ptr<const EvaluationKeySet> inner) : inner_(std::move(inner)) {}
  Result<std::shared_ptr<const GaloisKey>> GetGaloisKey(uint64_t galEl) const override {
    return inner_->GetGaloisKey(galEl);
  }
  // An empty list leaves the evaluator nothing to precompute at construction, so a table can only
  // appear through a key lookup; three tests below rely on this.
  std::vector<uint64_t> GetGaloisKeysList() const override { return {}; }
  Result<std::shared_ptr<const RelinearizationKey>> GetRelinearizationKey() const override {
    return inner_->GetRelinearizationKey();
  }

 private:
  std::shared_ptr<const EvaluationKeySet> inner_;
};

struct GateKeys {
  // The base-two width below and these parameters are shared by every key test through gateKeys.
  KeyContext ctx{testing::gateParams(true)};
  std::vector<uint64_t> galEls;
  std::shared_ptr<MemEvaluationKeySet> keys;

  GateKeys() {
    // Four distinct Galois elements; GaloisElement(3), used as the missing key, is not among them.
    galEls = {ctx.params.GaloisElement(1), ctx.params.GaloisElement(2), ctx.params.GaloisElement(5),
              ctx.params.GaloisElementOrderTwoOrthogonalSubgroup()};
    EvaluationKeyParameters ep;
    ep.BaseTwoDecomposition = 7;
    auto gks = ctx.kgen->GenGaloisKeysNew(galEls, *ctx.sk, std::vector<EvaluationKeyParameters>{ep});
    // nullptr is passed beside the Galois keys, and MissingKeys expects the set's relinearization
    // lookup to fail.
    keys = std::make_shared<MemEvaluationKeySet>(NewMemEvaluationKeySet(nullptr, gks));
  }

  // The expected index table, recomputed directly from the ring, against which the evaluator's
  // cached tables are compared.
  std::vector<uint64_t> table(uint64_t galEl) const {
    return *ring::AutomorphismNTTIndex(ctx.params.N(), ctx.params.NthRoot(), galEl);
  }
  // Copies a span into a vector so that EXPECT_EQ compares contents rather than views.
  static std::vector<uint64_t> vec(std::span<const uint64_t> s) { return {s.begin(), s.end()}; }
};

// A function-local static: key generation runs once, on the first call, and C++ makes that
// initialization thread-safe.
const GateKeys& gateKeys() {
  static const GateKeys g;
  return g;
}

TEST(Evaluator, WithoutKeySet) {
  const Parameters& params = gateKeys().ctx.params;
  // The overload without a key set and an explicit null shared_ptr must behave alike.
  for (const Evaluator& eval : {NewEvaluator(params), NewEvaluator(params, std::shared_ptr<const EvaluationKeySet>())}) {
    EXPECT_EQ(eval.CheckAndGetGaloisKey(5).error().Message(), "evaluation key interface is nil");
    EXPECT_EQ(eval.CheckAndGetRelinearizationKey().error().Message(), "evaluation key interface is nil");
    EXPECT_TRUE(eval.AutomorphismIndex(5).empty());
    EXPECT_TRUE(eval.GetGaloisKeysList().empty());
    EXPECT_EQ(eval.BasisExtender(), nullptr);
  }
}

TEST(Evaluator, ListedKeysHaveTheirTablesFromConstruction) {
  const GateKeys& g = gateKeys();
  const Evaluator eval = NewEvaluator(g.ctx.params, g.keys);
  for (uint64_t galEl : g.galEls) {
    const std::span<const uint64_t> before = eval.AutomorphismIndex(galEl);
    EXPECT_EQ(GateKeys::vec(before), g.table(galEl));
    Result<std::shared_ptr<const GaloisKey>> key = eval.CheckAndGetGaloisKey(galEl);
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)->GaloisElement, galEl);
    // Equal data pointers show that the lookup reused the table built at construction instead of
    // rebuilding it.
    EXPECT_EQ(eval.AutomorphismIndex(galEl).data(), before.data());
  }
}

TEST(Evaluator, UnlistedKeyGetsItsTableOnFirstLookup) {
  const GateKeys& g = gateKeys();
  const Evaluator eval = NewEvaluator(g.ctx.params, std::make_shared<UnlistedKeySet>(g.keys));
  const Evaluator copy = eval;
  const uint64_t galEl = g.galEls[1];
  // Before any lookup the unlisted element has no table.
  EXPECT_TRUE(eval.AutomorphismIndex(galEl).empty());
  ASSERT_TRUE(copy.CheckAndGetGaloisKey(galEl));
  // Copies share the cache: the table built through the copy is the original's too.
  const std::span<const uint64_t> built = eval.AutomorphismIndex(galEl);
  EXPECT_EQ(GateKeys::vec(built), g.table(galEl));
  // A second lookup through the original must not replace the table the copy built.
  ASSERT_TRUE(eval.CheckAndGetGaloisKey(galEl));
  EXPECT_EQ(eval.AutomorphismIndex(galEl).data(), built.data());
  // Only the looked-up element gains a table; galEls[0] was never asked for.
  EXPECT_TRUE(eval.AutomorphismIndex(g.galEls[0]).empty());
}

TEST(Evaluator, MissingKeys) {
  const GateKeys& g = gateKeys();
  const Evaluator eval = NewEvaluator(g.ctx.params, g.keys);
  const uint64_t missing = g.ctx.params.GaloisElement(3);
  const std::string setError = g.keys->GetGaloisKey(missing).error().Message();
  EXPECT_EQ(eval.CheckAndGetGaloisKey(missing).error().Message(),
            setError + ": key for galEl " + std::to_string(missing) + " = 5^{3} key is missing");
  EXPECT_TRUE(eval.AutomorphismIndex(missing).empty());
  const Error relin = eval.CheckAndGetRelinearizationKey().error();
  EXPECT_EQ(relin.Message(), g.keys->GetRelinearizationKey().error().Message() + ": relineariztion key is missing");
  // Root is the innermost error, here the key set's message unchanged.
  EXPECT_EQ(relin.Root(), g.keys->GetRelinearizationKey().error().Message());
}

TEST(Evaluator, WithKeyHasItsOwnKeySetAndCache) {
  const GateKeys& g = gateKeys();
  const Evaluator base = NewEvaluator(g.ctx.params, std::make_shared<UnlistedKeySet>(g.keys));
  // WithKey keeps the pool and decomposer by identity but takes a new key set and a cache of its
  // own.
  const Evaluator rebound = base.WithKey(g.keys);
  EXPECT_EQ(&rebound.Pool(), &base.Pool());
  EXPECT_EQ(&rebound.Decomposer(), &base.Decomposer());
  EXPECT_EQ(base.EvaluationKeys().get() == g.keys.get(), false);
  EXPECT_EQ(rebound.EvaluationKeys().get(), g.keys.get());
  for (uint64_t galEl : g.galEls) {
    // g.keys lists every element, so the rebound evaluator has all tables from construction, while
    // base, behind the unlisted set, still has none.
    EXPECT_FALSE(rebound.AutomorphismIndex(galEl).empty());
    EXPECT_TRUE(base.AutomorphismIndex(galEl).empty());
  }
  // A lookup through the rebound evaluator's key set does not reach the source's cache.
  const Evaluator other = base.WithKey(std::make_shared<UnlistedKeySet>(g.keys));
  ASSERT_TRUE(other.CheckAndGetGaloisKey(g.galEls[0]));
  EXPECT_TRUE(base.AutomorphismIndex(g.galEls[0]).empty());

  // A null key set gives the same nil-interface error as an evaluator built without one.
  const Evaluator none = base.WithKey(nullptr);
  EXPECT_EQ(none.CheckAndGetGaloisKey(g.galEls[0]).error().Message(), "evaluation key interface is nil");
}

// Copies of one evaluator share a cache that threads fill concurrently through lookups of
// unlisted keys, while other threads read it for automorphisms.
TEST(Evaluator, SharedCacheUnderConcurrentUse) {
  const GateKeys& g = gateKeys();
  const Evaluator eval = NewEvaluator(g.ctx.params, std::make_shared<UnlistedKeySet>(g.keys));
  ring::Poly msg;
  const Ciphertext ct = g.ctx.encryptUniform(0, true, 21, msg);

  std::vector<Ciphertext> want;
  {
    // A reference evaluator over listed keys computes the expected outputs before any thread
    // starts.
    const Evaluator reference = NewEvaluator(g.ctx.params, g.keys);
    for (uint64_t galEl : g.galEls) {
      Ciphertext out = NewCiphertext(g.ctx.params, 1, 0);
      ASSERT_FALSE(reference.Automorphism(ct, galEl, out));
      want.push_back(std::move(out));
    }
  }

  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread makes its own copy, so copying a shared evaluator is also exercised
      // concurrently.
      const Evaluator mine = eval;  // a copy: same cache, same pool
      Ciphertext out = NewCiphertext(g.ctx.params, 1, 0);
      for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < g.galEls.size(); ++k) {
          // The offset by t gives each starting element two of the eight threads, so first lookups
          // of one element race from several threads. For example, threads 1 and 5 both start at
          // galEls[1].
          const size_t i = (k + static_cast<size_t>(t)) % g.galEls.size();
          // Failures are counted in an atomic instead of using EXPECT inside threads. A truthy
          // error return or a wrong ciphertext each count once.
          if (mine.Automorphism(ct, g.galEls[i], out) || !out.Equal(want[i])) failures.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // After the threads join, every table in the shared cache must be complete and equal to the
  // direct computation.
  for (uint64_t galEl : g.galEls) EXPECT_EQ(GateKeys::vec(eval.AutomorphismIndex(galEl)), g.table(galEl));
}

TEST(Evaluator, InitOutputBinaryOp) {
  // These parameters have the NTT flag off, which the two NTT cases below violate.
  const Parameters params = testing::gateParams(false);
  const Evaluator eval = NewEvaluator(params);
  struct Case {
    const char* name;
    int deg0, deg1, degOut, maxDegree;
    bool ntt0, ntt1, batched1;
    std::string err;
  };
  const Case cases[] = {
      {"two plaintexts", 0, 0, 1, 0, false, false, false, "op0 and op1 cannot be both plaintexts"},
      {"total degree", 1, 2, 1, 2, false, false, false, "op0 and op1 total degree cannot exceed 2 but is 3"},
      {"both NTT, flag false", 1, 1, 1, 2, true, true, false, "op0.El().IsNTT or op1.El().IsNTT != false"},
      {"NTT differs", 1, 1, 1, 2, false, true, false, "op0.El().IsNTT or op1.El().IsNTT != false"},
      {"batching differs", 1, 0, 1, 2, false, false, true, "op1.El().IsBatched != opOut.El().IsBatched"},
      {"ok", 1, 0, 2, 2, false, false, false, ""},
  };
  for (const Case& c : cases) {
    Ciphertext op0 = NewCiphertext(params, c.deg0, 0);
    Ciphertext op1 = NewCiphertext(params, c.deg1, 0);
    Ciphertext out = NewCiphertext(params, c.degOut, 0);
    op0.MetaData->IsNTT = c.ntt0;
    op1.MetaData->IsNTT = c.ntt1;
    op1.MetaData->IsBatched = c.batched1;
    // The dimensions differ on purpose. The ok case expects {3, 4}, the component-wise maximum of
    // {3, 1} and {1, 4}.
    op0.MetaData->LogDimensions = {3, 1};
    op1.MetaData->LogDimensions = {1, 4};
    // The output starts in NTT form so that the ok case can show it being reset to the parameters'
    // flag (false).
    out.MetaData->IsNTT = true;
    const MetaData outBefore = *out.MetaData;
    Result<OutputDegreeLevel> r = eval.InitOutputBinaryOp(&op0, &op1, c.maxDegree, &out);
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.err) << c.name;
      // Only for the case where op0 is in NTT form does the test check that the failing call left
      // the output's metadata as it was.
      if (c.ntt0) {
        EXPECT_TRUE(out.MetaData->Equal(outBefore)) << c.name;
      }
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->Degree, 2);
    EXPECT_EQ(r->Level, 0);
    EXPECT_FALSE(out.MetaData->IsNTT);
    EXPECT_EQ(out.MetaData->LogDimensions, (ring::Dimensions{3, 4}));
  }

  Ciphertext a = NewCiphertext(params, 1, 0);
  Ciphertext b = NewCiphertext(params, 1, 0);
  // A null operand is rejected with the nil message.
  EXPECT_EQ(eval.InitOutputBinaryOp(&a, nullptr, 2, &b).error().Message(), "op0, op1 and opOut cannot be nil");
  Ciphertext bare = NewCiphertext(params, 1, 0);
  bare.MetaData.reset();
  // A present operand without MetaData gets its own message.
  EXPECT_EQ(eval.InitOutputBinaryOp(&a, &b, 2, &bare).error().Message(), "op0, op1 and opOut MetaData cannot be nil");
}

TEST(Evaluator, InitOutputUnaryOp) {
  const Parameters params = testing::chainParams(0, true);
  const Evaluator eval = NewEvaluator(params);
  Ciphertext op0 = NewCiphertext(params, 2, 2);
  Ciphertext out = NewCiphertext(params, 1, 1);
  op0.MetaData->IsBatched = true;
  op0.MetaData->LogDimensions = {2, 5};
  // op0 is at degree 2, level 2 and out at degree 1, level 1; the expected result is degree 2 and
  // level 1, with op0's batching and dimensions carried over.
  Result<OutputDegreeLevel> r = eval.InitOutputUnaryOp(&op0, &out);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Degree, 2);
  EXPECT_EQ(r->Level, 1);
  EXPECT_TRUE(out.MetaData->IsBatched && out.MetaData->IsNTT);
  EXPECT_EQ(out.MetaData->LogDimensions, (ring::Dimensions{2, 5}));

  // These parameters require NTT form, so an op0 in coefficient form is rejected.
  op0.MetaData->IsNTT = false;
  EXPECT_EQ(eval.InitOutputUnaryOp(&op0, &out).error().Message(), "op0.IsNTT() != true");
  EXPECT_EQ(eval.InitOutputUnaryOp(nullptr, &out).error().Message(), "op0 and opOut cannot be nil");
  out.MetaData.reset();
  EXPECT_EQ(eval.InitOutputUnaryOp(&op0, &out).error().Message(), "op0 and opOut MetaData cannot be nil");
}

// Small centred values of the first Q row reach every target modulus: q0 - 1 stands for -1,
// floor(q0/2) for itself. Also with the target ring being Q itself and polP = polQ, as key
// generation calls it.
TEST(Evaluator, ExtendBasisSmallNormAndCenterNTTMontgomery) {
  const Parameters params = testing::chainParams(1, true);
  const ring::Ring& rQ = params.RingQ();
  const uint64_t q0 = params.Q()[0];
  const int64_t half = static_cast<int64_t>(q0 / 2);
  // The centred values: -1, floor(q0/2), 0, 1, -5 and then a pattern in [-3, 3].
  std::vector<int64_t> centred(static_cast<size_t>(params.N()));
  // The fill pattern for j = 5, 6, 7 gives 2, 3 and -3 before the first five entries are
  // overwritten.
  for (size_t j = 0; j < centred.size(); ++j) centred[j] = static_cast<int64_t>(j % 7) - 3;
  centred[0] = -1;
  centred[1] = half;
  centred[2] = 0;
  centred[3] = 1;
  centred[4] = -5;

  auto input = [&](int rows) {
    ring::Poly polQ = ring::NewPoly(params.N(), rows - 1);
    for (size_t j = 0; j < centred.size(); ++j)
      polQ.Coeffs[0][j] = centred[j] < 0 ? q0 - static_cast<uint64_t>(-centred[j]) : static_cast<uint64_t>(centred[j]);
    // Only row 0 holds the input, put into NTT and Montgomery form at level 0 because the function
    // takes its input in that form.
    const ring::Ring r0 = rQ.AtLevel(0);
    r0.NTT(polQ, polQ);
    r0.MForm(polQ, polQ);
    return polQ;
  };
  // Undoes Montgomery and NTT on every row of the result and compares each row with the centred
  // value reduced modulo that row's modulus.
  auto check = [&](const ring::Ring& rP, ring::Poly polP, const char* name) {
    rP.IMForm(polP, polP);
    rP.INTT(polP, polP);
    for (int i = 0; i <= rP.Level(); ++i) {
      const uint64_t p = rP.SubRings()[static_cast<size_t>(i)]->Modulus;
      for (size_t j = 0; j < centred.size(); ++j) {
        const int64_t c = centred[j];
        const uint64_t want =
            c < 0 ? p - static_cast<uint64_t>(-c) : static_cast<uint64_t>(c) % p;
        ASSERT_EQ(polP.Coeffs[static_cast<size_t>(i)][j], want) << name << " row " << i << " coefficient " << j;
      }
    }
  };

  ring::Poly buff = ring::NewPoly(params.N(), 0);
  {
    const ring::Poly polQ = input(1);
    ring::Poly polP = ring::NewPoly(params.N(), params.MaxLevelP());
    // Extends from the first Q row into every P modulus.
    ExtendBasisSmallNormAndCenterNTTMontgomery(rQ, *params.RingP(), polQ, buff, polP);
    check(*params.RingP(), polP, "into P");
  }
  {
    ring::Poly pol = input(rQ.Level() + 1);
    // The same polynomial is input and output, with all Q rows allocated for the result.
    ExtendBasisSmallNormAndCenterNTTMontgomery(rQ, rQ, pol, buff, pol);
    check(rQ, pol, "into Q, in place");
  }
}

}  // namespace
}  // namespace lattice::rlwe
