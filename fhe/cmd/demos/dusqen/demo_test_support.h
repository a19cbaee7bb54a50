// For the tests of the demonstration scenarios (dusqen, nav, auction): keys made once
// per test suite, an evaluator whose bootstrap key lacks its Galois keys (from the
// first gate or a later one on), and the reports with their timings masked. Header only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

#include "fhe/cmd/demos/harness/harness.h"
#include "fhe/cmd/demos/harness/run_program.h"

namespace fhe::demos::demotest {

// A compact duration as the reports write it: "1.874s", "312.5ms", "850µs", "2m3.5s".
inline const std::string kDuration = R"((?:\d+h)?(?:\d+m)?\d+(?:\.\d+)?(?:ns|µs|ms|s))";

// The report with every duration that closes a parenthesis or a line replaced by T.
inline std::string Masked(const std::string& report) {
  static const std::regex duration(kDuration + R"((?=\)|\n))");
  return std::regex_replace(report, duration, "T");
}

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

// The error of every gate of EvaluatorLackingKeys.
inline const std::string kGateError = "bootstrap: BlindRotateCore: no Galois keys";

// The set-up lines as they read once masked.
inline const std::string kSetupLines = "Initializing FHE... done (T)\n\n";

// The real key set for the first `rotations` blind rotations, then one without Galois
// keys: each gate is one rotation, and a gate without them fails before any product.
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

// Keys for the whole suite: every gate costs a bootstrap, key generation a few more.
class SharedKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = NewSetup();
    ASSERT_TRUE(s) << s.error().Message();
    setup_ = s->release();
  }
  static void TearDownTestSuite() {
    delete setup_;
    setup_ = nullptr;
  }
  static Context& S() { return *setup_; }

  // A gate evaluator over the suite's keys whose bootstrap key keeps its Galois keys
  // for `gates` gates and then lacks them: every later gate fails with kGateError.
  static Evaluator EvaluatorLackingKeys(int gates = 0) {
    auto bsk = std::make_shared<BootstrapKey>(*S().bsk);
    bsk->BRK = std::make_shared<RunsOutOfKeys>(S().bsk->BRK, gates);
    return NewEvaluator(S().params, bsk);
  }

  static inline Context* setup_ = nullptr;
};

}  // namespace fhe::demos::demotest
