// Encrypted integers end to end: public-key encryption, the circuits on ciphertexts,
// their bootstrap counts and the checks before any gate runs. Gates cost tens of
// milliseconds each, so operands are few and narrow.
#include "fhe/bitwise_evaluator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "fhe/bitwise_encryptor.h"
#include "fhe/uint_test_keys.h"

namespace fhe {
namespace {

// Fixture whose encryptor, decryptor and evaluator are built once for the whole suite from the
// shared test keys. Every test therefore shares one evaluator and its running bootstrap counter,
// and a test that sets its stop flag must detach it before it ends.
class BitwiseTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. NewBitwiseEvaluator gives the evaluator a gate
  // evaluator of its own over the shared bootstrap key.
  static void SetUpTestSuite() {
    const auto& k = testing::SharedKeys();
    enc_ = new BitwisePublicEncryptor(NewBitwisePublicEncryptor(k.params, k.pk));
    dec_ = new Decryptor(NewDecryptor(k.params, k.sk));
    eval_ = new BitwiseEvaluator(NewBitwiseEvaluator(k.params, k.bsk));
  }

  // Encrypts v as type t. The tests rely on this encryption succeeding.
  static BitCiphertext enc(uint64_t v, FheUintType t) { return enc_->EncryptUint64(v, t).value(); }
  // Reassembles the plaintext with bit i weighted 2^i, so bit 0 is the least significant. Only the
  // low 64 bits are read, so the upper bits of wider types are checked one by one. Example: bits
  // 1, 0, 1 decrypt to 1 + 4 = 5.
  static uint64_t dec(const BitCiphertext& c) {
    uint64_t v = 0;
    for (int i = 0; i < c.NumBits() && i < 64; ++i) v |= uint64_t{dec_->Decrypt(c.At(i))} << i;
    return v;
  }
  // The overload for a single encrypted bit, used for the Eq, Lt and adder results.
  static bool dec(const Ciphertext& c) { return dec_->Decrypt(c); }

  // Runs op and returns its bootstrap count.
  template <class F>
  static int64_t count(F op) {
    // Counts by the difference of the evaluator's running total, so bootstraps of an operation
    // that fails partway are counted too.
    int64_t before = eval_->Bootstraps();
    op();
    return eval_->Bootstraps() - before;
  }

  static BitwisePublicEncryptor* enc_;
  static Decryptor* dec_;
  static BitwiseEvaluator* eval_;
};

BitwisePublicEncryptor* BitwiseTest::enc_ = nullptr;
Decryptor* BitwiseTest::dec_ = nullptr;
BitwiseEvaluator* BitwiseTest::eval_ = nullptr;

// Codes 0 to 8 map to widths from 1 to 256 bits. Any other code, here 9 and 255, has width 0 and
// the name "unknown".
TEST(FheUintType, Table) {
  struct Case {
    uint8_t code;
    int bits;
    const char* name;
  };
  const Case cases[] = {{0, 1, "ebool"},     {1, 4, "euint4"},     {2, 8, "euint8"},   {3, 16, "euint16"},
                        {4, 32, "euint32"},  {5, 64, "euint64"},   {6, 128, "euint128"}, {7, 160, "euint160"},
                        {8, 256, "euint256"}, {9, 0, "unknown"},   {255, 0, "unknown"}};
  for (const Case& c : cases) {
    EXPECT_EQ(NumBits(FheUintType{c.code}), c.bits) << int(c.code);
    EXPECT_EQ(String(FheUintType{c.code}), c.name) << int(c.code);
  }
}

TEST_F(BitwiseTest, EncryptUint64) {
  // 0x1A5 is 421, and an 8-bit type keeps 421 mod 256 = 165 = 0xA5, so encryption reduces v to the
  // type's width.
  BitCiphertext c = enc(0x1A5, FheUint8);  // 421 mod 256 = 165
  EXPECT_EQ(c.NumBits(), 8);
  EXPECT_EQ(c.Type(), FheUint8);
  EXPECT_EQ(dec(c), 0xA5u);
  // 0xA5 is 10100101, so bits 0, 2, 5 and 7 must decrypt to true and the rest to false.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dec_->Decrypt(c.At(i)), ((0xA5 >> i) & 1) != 0) << i;

  BitCiphertext wide = enc(~uint64_t{0}, FheUint128);
  ASSERT_EQ(wide.NumBits(), 128);
  EXPECT_EQ(dec(wide), ~uint64_t{0});
  // A 64-bit input supplies nothing above bit 63, so bits 64 to 127 must all decrypt to false.
  for (int i = 64; i < 128; ++i) EXPECT_FALSE(dec_->Decrypt(wide.At(i))) << i;

  // An unknown type code yields no bits but keeps the code as its type. Such operands are what the
  // checks before any gate reject.
  BitCiphertext none = enc(5, FheUintType{42});
  EXPECT_EQ(none.NumBits(), 0);
  EXPECT_EQ(none.Type(), FheUintType{42});

  // A single encrypted bit, wrapped as a one-bit FheBool integer.
  BitCiphertext one = WrapBoolCiphertext(enc_->Encrypt(true).value());
  EXPECT_EQ(one.NumBits(), 1);
  EXPECT_EQ(one.Type(), FheBool);
  EXPECT_EQ(dec(one), 1u);
}

// A raised flag stops the encryption before its next bit; a clear one changes nothing.
TEST_F(BitwiseTest, EncryptUint64StopsOnItsFlag) {
  std::atomic<bool> stop{false};
  lattice::Result<BitCiphertext> clear = enc_->EncryptUint64(0xA5, FheUint8, &stop);
  ASSERT_TRUE(clear);
  EXPECT_EQ(dec(*clear), 0xA5u);
  stop = true;
  // The flag is already raised, so even a 256-bit encryption stops before bit 0, and the error
  // names that bit.
  lattice::Result<BitCiphertext> stopped = enc_->EncryptUint64(0xA5, FheUint256, &stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Message(), "bit 0: encryption stopped");
}

TEST_F(BitwiseTest, EightBitEdgesAndCounts) {
  BitCiphertext a255 = enc(255, FheUint8), one = enc(1, FheUint8), zero = enc(0, FheUint8);
  BitCiphertext sum, diff;
  // For n = 8, Add costs 5*8 - 3 = 37 bootstraps, and 255 + 1 wraps to 0 mod 256.
  EXPECT_EQ(count([&] { sum = eval_->Add(a255, one).value(); }), 37);
  EXPECT_EQ(dec(sum), 0u);
  EXPECT_EQ(sum.Type(), FheUint8);
  // Sub costs 7*8 - 5 = 51 bootstraps, and 0 - 1 wraps to 255.
  EXPECT_EQ(count([&] { diff = eval_->Sub(zero, one).value(); }), 51);
  EXPECT_EQ(dec(diff), 255u);

  BitCiphertext a = enc(0x6C, FheUint8);
  Ciphertext eq, lt;
  // Eq costs 2*8 - 1 = 15 and Lt 5*8 - 3 = 37. Per the header, these counts depend on the width
  // alone.
  EXPECT_EQ(count([&] { eq = eval_->Eq(a, a).value(); }), 15);
  EXPECT_TRUE(dec(eq));
  EXPECT_EQ(count([&] { lt = eval_->Lt(a, a).value(); }), 37);
  EXPECT_FALSE(dec(lt));
}

TEST_F(BitwiseTest, RandomOperandsEveryOperation) {
  // The fixed seed makes the operands repeatable, and SCOPED_TRACE prints them with any failure.
  std::mt19937_64 rng(13);
  struct Case {
    FheUintType t;
    int cases;
  };
  for (const Case& c : {Case{FheUint4, 2}, Case{FheUint8, 1}}) {
    // m masks to the type's width: 0xF for 4 bits, 0xFF for 8. Every expectation is reduced with
    // it; for x = 3 and y = 5 in 4 bits, x - y wraps to 2^64 - 2, and masking gives 14.
    const uint64_t m = (uint64_t{1} << NumBits(c.t)) - 1;
    for (int i = 0; i < c.cases; ++i) {
      const uint64_t x = rng() & m, y = rng() & m, k = rng() & m;
      SCOPED_TRACE(::testing::Message() << String(c.t) << " " << x << ", " << y << ", " << k);
      BitCiphertext a = enc(x, c.t), b = enc(y, c.t);
      EXPECT_EQ(dec(eval_->Add(a, b).value()), (x + y) & m);
      EXPECT_EQ(dec(eval_->Sub(a, b).value()), (x - y) & m);
      EXPECT_EQ(dec(eval_->ScalarAdd(a, k).value()), (x + k) & m);
      EXPECT_EQ(dec(eval_->Eq(a, b).value()), x == y);
      EXPECT_EQ(dec(eval_->Lt(a, b).value()), x < y);
      // Not runs no bootstrap and returns its result directly, not a Result.
      EXPECT_EQ(dec(eval_->Not(a)), ~x & m);
    }
  }
}

TEST_F(BitwiseTest, ScalarAddOfZeroKeepsBitZero) {
  BitCiphertext a = enc(9, FheUint4);
  BitCiphertext r = eval_->ScalarAdd(a, 0).value();
  // With c = 0, which is even, bit 0 of the result must be the very same object as a's bit 0,
  // compared by pointer.
  EXPECT_EQ(r.Bits()[0].get(), a.Bits()[0].get());
  EXPECT_EQ(dec(r), 9u);
}

TEST_F(BitwiseTest, AddersReturnSumAndCarry) {
  // 1 + 1 gives sum 0 and carry 1. The full adder's 1 + 0 + 1 gives the same pair.
  Ciphertext t = enc_->Encrypt(true).value(), f = enc_->Encrypt(false).value();
  auto [s, c] = eval_->HalfAdder(t, t).value();
  EXPECT_FALSE(dec(s));
  EXPECT_TRUE(dec(c));
  auto [s2, c2] = eval_->FullAdder(t, f, t).value();
  EXPECT_FALSE(dec(s2));
  EXPECT_TRUE(dec(c2));
}

// Every malformed case must fail with zero bootstraps and with exactly the listed message.
TEST_F(BitwiseTest, ChecksComeBeforeAnyGate) {
  BitCiphertext a8 = enc(1, FheUint8), a16 = enc(1, FheUint16), a4 = enc(1, FheUint4);
  // Four bits labelled as eight: equal widths, different types.
  BitCiphertext a4as8(std::vector<BitCiphertext::Bit>(a4.Bits().begin(), a4.Bits().end()), FheUint8);
  // Type code 200 is unknown, so both operands have no bits.
  BitCiphertext empty = enc(1, FheUintType{200}), empty2 = enc(1, FheUintType{200});
  struct Case {
    const char* what;
    std::function<lattice::Error()> op;
    const char* want;
  };
  // Turns a Result into its error, or into a default Error on success, so every case compares one
  // message.
  auto errOf = [](auto r) { return r ? lattice::Error() : r.error(); };
  const Case cases[] = {
      {"add types", [&] { return errOf(eval_->Add(a8, a16)); }, "type mismatch: euint8 vs euint16"},
      {"sub types", [&] { return errOf(eval_->Sub(a16, a8)); }, "type mismatch: euint16 vs euint8"},
      {"add widths", [&] { return errOf(eval_->Add(a4as8, a8)); }, "bit count mismatch: 4 vs 8"},
      {"sub widths", [&] { return errOf(eval_->Sub(a8, a4as8)); }, "bit count mismatch: 8 vs 4"},
      {"eq widths", [&] { return errOf(eval_->Eq(a8, a16)); }, "bit count mismatch"},
      {"lt widths", [&] { return errOf(eval_->Lt(a4, a8)); }, "bit count mismatch"},
      {"add empty", [&] { return errOf(eval_->Add(empty, empty2)); }, "operand of type unknown has no bits"},
      {"sub empty", [&] { return errOf(eval_->Sub(empty, empty2)); }, "operand of type unknown has no bits"},
      {"eq empty", [&] { return errOf(eval_->Eq(empty, empty2)); }, "operand of type unknown has no bits"},
      {"lt empty", [&] { return errOf(eval_->Lt(empty, empty2)); }, "operand of type unknown has no bits"},
      {"scalar empty", [&] { return errOf(eval_->ScalarAdd(empty, 3)); }, "operand of type unknown has no bits"},
  };
  for (const Case& c : cases) {
    lattice::Error err;
    EXPECT_EQ(count([&] { err = c.op(); }), 0) << c.what;
    EXPECT_EQ(err.Message(), c.want) << c.what;
  }
  // Eq and Lt compare widths only.
  EXPECT_TRUE(dec(eval_->Eq(a4as8, a4).value()));
  // a4as8 and a4 differ in type but not in width, so Eq and Lt run and return real results.
  EXPECT_FALSE(dec(eval_->Lt(a4, a4as8).value()));
}

// A raised stop flag ends an operation at its next gate; once it is lowered the same
// evaluator computes correctly again.
TEST_F(BitwiseTest, StopFlagEndsOperationsBetweenGates) {
  BitCiphertext a = enc(5, FheUint4), b = enc(3, FheUint4);
  // The flag is raised before any call, so each operation must stop at its first gate with no
  // bootstrap run.
  std::atomic<bool> stop{true};
  eval_->StopWhen(&stop);
  struct Case {
    const char* what;
    std::function<lattice::Error()> op;
  };
  auto errOf = [](auto r) { return r ? lattice::Error() : r.error(); };
  const Case cases[] = {
      {"add", [&] { return errOf(eval_->Add(a, b)); }},
      {"sub", [&] { return errOf(eval_->Sub(a, b)); }},
      {"scalar add", [&] { return errOf(eval_->ScalarAdd(a, 6)); }},
      {"eq", [&] { return errOf(eval_->Eq(a, b)); }},
      {"lt", [&] { return errOf(eval_->Lt(a, b)); }},
  };
  for (const Case& c : cases) {
    lattice::Error err;
    EXPECT_EQ(count([&] { err = c.op(); }), 0) << c.what;
    // Is finds ErrStopped beneath the wrapping that names the circuit step.
    EXPECT_TRUE(err.Is(ErrStopped())) << c.what << ": " << err.Message();
  }

  // Raised while a 32-bit addition (157 gates) runs: it ends long before its last gate.
  stop = false;
  // A 32-bit Add costs 5*32 - 3 = 157 bootstraps, enough to still be running when the flag goes
  // up.
  BitCiphertext x = enc(70000, FheUint32);
  int64_t before = eval_->Bootstraps();
  // The addition runs on another thread while this thread raises the flag after 100 ms. The
  // evaluator is touched only by that thread until get returns.
  auto running = std::async(std::launch::async, [&] { return errOf(eval_->Add(x, x)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  lattice::Error err = running.get();
  EXPECT_TRUE(err.Is(ErrStopped())) << err.Message();
  // Fewer than 157 bootstraps shows the addition ended before its last gate.
  EXPECT_LT(eval_->Bootstraps() - before, 157);

  stop = false;
  // With the flag lowered, 5 + 3 = 8 in 4 bits: the same evaluator computes correctly again.
  EXPECT_EQ(dec(eval_->Add(a, b).value()), 8u);
  // Detaches the local flag, which dies with this test, so later tests on the shared evaluator
  // never read it.
  eval_->StopWhen(nullptr);
}

}  // namespace
}  // namespace fhe
