// For the tests of the harness and of the demonstration programs: keys made once per
// test suite, evaluators whose bootstrap key runs out of keys after a number of gates,
// the reports with their timings masked, a runner of scenario steps over string
// streams and the check that a program's progress lines came as it ran. Header only,
// for test executables.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "fhe/cmd/demos/harness/harness.h"
#include "fhe/cmd/demos/harness/run_program.h"

namespace fhe::demos::demotest {

// A compact duration as the reports write it: "1.874s", "312.5ms", "850µs", "2m3.5s".
inline const std::string kDuration = R"((?:\d+h)?(?:\d+m)?\d+(?:\.\d+)?(?:ns|µs|ms|s))";

// The report with every duration that closes a parenthesis or a line replaced by T, so
// whole reports compare as text while their timings must still have the compact form.
inline std::string Masked(const std::string& report) {
  static const std::regex duration(kDuration + R"((?=\)|\n))");
  return std::regex_replace(report, duration, "T");
}

// The set-up lines of every program but voting, as they read once masked.
inline const std::string kSetupLines = "Initializing FHE... done (T)\n\n";

// A run of the built program whose live marker is its first progress line: that line
// reached standard output while the program ran, and before the line `later`.
inline void ExpectProgressLive(const ProgramRun& r, const std::string& later) {
  EXPECT_TRUE(r.markerSeenLive) << "the progress lines waited for the end of the run";
  ASSERT_NE(r.outAtMarker, std::string::npos);
  EXPECT_EQ(r.out.substr(0, r.outAtMarker).find(later), std::string::npos)
      << "the first progress line came together with " << later;
}

// What a scenario step wrote and the status it returned.
struct Played {
  int status = -1;
  std::string out, err;
};

// Runs fn(out, err) over string streams.
template <typename Fn>
Played Play(Fn&& fn) {
  std::ostringstream out, err;
  const int status = fn(static_cast<std::ostream&>(out), static_cast<std::ostream&>(err));
  return {status, out.str(), err.str()};
}

// What every gate of an evaluator whose key set has run out fails with.
inline const std::string kGateError = "bootstrap: BlindRotateCore: no Galois keys";

// The real key set for the first `rotations` blind rotations, then one whose Galois
// keys are missing: each gate is one rotation, and every later gate fails at once,
// before any external product.
class RunsOutOfKeys final : public lattice::blindrot::BlindRotationEvaluationKeySet {
 public:
  RunsOutOfKeys(std::shared_ptr<const BlindRotationEvaluationKeySet> real, int rotations)
      : real_(std::move(real)), left_(rotations) {}
  lattice::Result<std::shared_ptr<const lattice::rgsw::Ciphertext>> GetBlindRotationKey(int i) const override {
    return real_->GetBlindRotationKey(i);
  }
  lattice::Result<std::shared_ptr<const lattice::rlwe::EvaluationKeySet>> GetEvaluationKeySet() const override {
    if (left_.fetch_sub(1) <= 0) return lattice::Unexpected(lattice::Errorf("no Galois keys"));
    return real_->GetEvaluationKeySet();
  }

 private:
  std::shared_ptr<const BlindRotationEvaluationKeySet> real_;
  mutable std::atomic<int> left_;
};

// Keys made once for the suite: every gate costs a bootstrap, so the cases stay small.
class SharedKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = NewSetup();
    ASSERT_TRUE(s) << s.error().Message();
    ctx_ = s->release();
  }
  static void TearDownTestSuite() {
    delete ctx_;
    ctx_ = nullptr;
  }
  static Context& Ctx() { return *ctx_; }
  static EncryptedByte enc(uint8_t v) { return encryptByte(ctx_->encryptor, v); }

  // A gate evaluator over the suite's keys whose bootstrap key keeps its Galois keys
  // for `gates` gates and then lacks them: every later gate fails with kGateError.
  static Evaluator EvaluatorLackingKeys(int gates = 0) {
    auto bsk = std::make_shared<BootstrapKey>(*Ctx().bsk);
    bsk->BRK = std::make_shared<RunsOutOfKeys>(Ctx().bsk->BRK, gates);
    return NewEvaluator(Ctx().params, bsk);
  }

  // For the steps that take the whole context: while alive, the suite's evaluator is
  // one of EvaluatorLackingKeys(gates); the working one comes back at the end of the scope.
  class FailingAfter {
   public:
    explicit FailingAfter(int gates) : saved_(std::exchange(Ctx().evaluator, EvaluatorLackingKeys(gates))) {}
    ~FailingAfter() { Ctx().evaluator = std::move(saved_); }
    FailingAfter(const FailingAfter&) = delete;
    FailingAfter& operator=(const FailingAfter&) = delete;

   private:
    Evaluator saved_;
  };

 private:
  static inline Context* ctx_ = nullptr;
};

}  // namespace fhe::demos::demotest
