// Test support for the demonstration programs' scenarios: keys made once per suite,
// an evaluator whose bootstrap key runs out of keys after a number of gates, and the
// report with its timings masked. Header only, for test executables.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <utility>

#include "fhe/cmd/demos/harness/harness.h"

namespace fhe::demos::testing {

// The real key set for the first `rotations` blind rotations, then one whose Galois
// keys are missing: every later gate fails at once.
class RunsOutOfKeys final : public lattice::blindrot::BlindRotationEvaluationKeySet {
 public:
  RunsOutOfKeys(std::shared_ptr<const lattice::blindrot::BlindRotationEvaluationKeySet> real, int rotations)
      : real_(std::move(real)), left_(rotations) {}
  lattice::Result<std::shared_ptr<const lattice::rgsw::Ciphertext>> GetBlindRotationKey(int i) const override {
    return real_->GetBlindRotationKey(i);
  }
  lattice::Result<std::shared_ptr<const lattice::rlwe::EvaluationKeySet>> GetEvaluationKeySet() const override {
    if (left_.fetch_sub(1) <= 0) return lattice::Unexpected(lattice::Errorf("no Galois keys"));
    return real_->GetEvaluationKeySet();
  }

 private:
  std::shared_ptr<const lattice::blindrot::BlindRotationEvaluationKeySet> real_;
  mutable std::atomic<int> left_;
};

// What a gate of such an evaluator fails with.
inline const std::string kGateError = "bootstrap: BlindRotateCore: no Galois keys";

// Keys made once for the suite (every gate is a bootstrap: the cases stay small).
class Scenario : public ::testing::Test {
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

  // While alive, the suite's evaluator works for `rotations` gates and then lacks its
  // keys; the working one comes back at the end of the scope.
  class FailingAfter {
   public:
    explicit FailingAfter(int rotations) : saved_(Ctx().evaluator) {
      auto bsk = std::make_shared<BootstrapKey>(*Ctx().bsk);
      bsk->BRK = std::make_shared<RunsOutOfKeys>(Ctx().bsk->BRK, rotations);
      Ctx().evaluator = NewEvaluator(Ctx().params, bsk);
    }
    ~FailingAfter() { Ctx().evaluator = std::move(saved_); }
    FailingAfter(const FailingAfter&) = delete;
    FailingAfter& operator=(const FailingAfter&) = delete;

   private:
    Evaluator saved_;
  };

 private:
  static inline Context* ctx_ = nullptr;
};

// A report with every "(<duration>)" written as "(T)", so whole reports compare as
// text while their timings must still have the compact duration form.
inline std::string masked(const std::string& report) {
  static const std::regex duration(R"(\((\d+h)?(\d+m)?\d+(\.\d+)?(ns|µs|ms|s)\))");
  return std::regex_replace(report, duration, "(T)");
}

}  // namespace fhe::demos::testing
