#include "fhe/cmd/demos/harness/harness.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/scenario_test.h"

namespace fhe::demos {
namespace {

using demotest::kGateError;

// Keys are made once for the suite; every gate costs a bootstrap, so each case below is
// chosen for what it can catch, not for coverage by volume.
class Harness : public demotest::SharedKeys {
 protected:
  static bool dec(const Ciphertext& ct) { return Ctx().decryptor.Decrypt(ct); }
  static EncryptedCounter counter(unsigned v) {
    EncryptedCounter c;
    for (int i = 0; i < 7; ++i) c[i] = Ctx().encryptor.Encrypt(((v >> i) & 1) != 0);
    return c;
  }
  static unsigned value(const EncryptedCounter& c) {
    unsigned v = 0;
    for (int i = 0; i < 7; ++i) v |= dec(c[i]) ? 1u << i : 0u;
    return v;
  }
};

TEST_F(Harness, ByteCodecRoundTripsEveryValue) {
  for (int v = 0; v < 256; ++v) {
    EncryptedByte b = encryptByte(Ctx().encryptor, static_cast<uint8_t>(v));
    ASSERT_EQ(decryptByte(Ctx().decryptor, b), v);
    // Bit 0 first: the least significant bit sits in element 0.
    ASSERT_EQ(dec(b[0]), (v & 1) != 0);
    ASSERT_EQ(dec(b[7]), v >= 128);
  }
}

TEST_F(Harness, Comparisons) {
  using Fn = lattice::Result<Ciphertext> (*)(Evaluator&, const EncryptedByte&, const EncryptedByte&);
  struct Op {
    const char* name;
    Fn fn;
    bool (*want)(int, int);
  };
  const Op lt{"lt", ltEncrypted, [](int a, int b) { return a < b; }};
  const Op le{"le", leEncrypted, [](int a, int b) { return a <= b; }};
  const Op gt{"gt", gtEncrypted, [](int a, int b) { return a > b; }};
  const Op ge{"ge", geEncrypted, [](int a, int b) { return a >= b; }};
  struct Case {
    uint8_t a, b;
    std::vector<Op> ops;
  };
  // Equal values run the whole equality chain; 0 and 255 differ at the top bit; 200
  // and 201 only at bit 0, so the answer rests on every step of the chain.
  const Case cases[] = {
      {165, 165, {lt, le, gt, ge}}, {0, 255, {lt, le, gt, ge}}, {255, 0, {lt, le, gt, ge}}, {200, 201, {lt}}};
  for (const auto& c : cases) {
    EncryptedByte a = encryptByte(Ctx().encryptor, c.a);
    EncryptedByte b = encryptByte(Ctx().encryptor, c.b);
    for (const auto& op : c.ops) {
      auto r = op.fn(Ctx().evaluator, a, b);
      ASSERT_TRUE(r) << op.name << ": " << r.error().Message();
      EXPECT_EQ(dec(*r), op.want(c.a, c.b)) << op.name << "(" << int(c.a) << ", " << int(c.b) << ")";
    }
  }
}

TEST_F(Harness, AddBytesDropsTheCarryOut) {
  auto r = addBytes(Ctx().evaluator, Ctx().encryptor, encryptByte(Ctx().encryptor, 200), encryptByte(Ctx().encryptor, 100));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(decryptByte(Ctx().decryptor, *r), 44);
}

TEST_F(Harness, AddBit) {
  struct Case {
    unsigned counter;
    bool bit;
    unsigned want;
  };
  // 127 + 1 wraps to 0; 43 + 1 carries through the low two bits; a false bit adds 0.
  const Case cases[] = {{127, true, 0}, {43, true, 44}, {43, false, 43}};
  for (const auto& c : cases) {
    auto r = addBit(Ctx().evaluator, counter(c.counter), Ctx().encryptor.Encrypt(c.bit));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(value(*r), c.want) << c.counter << " + " << c.bit;
  }
}

TEST_F(Harness, GateErrorsOfTheComparisons) {
  EncryptedByte a = encryptByte(Ctx().encryptor, 9), b = encryptByte(Ctx().encryptor, 12);
  struct Case {
    int rotations;  // gates that succeed before the key set runs dry
    std::string geText;
  };
  // Gate order: bit 7 ANDNY, XOR; bit 6 ANDNY, XOR, AND, OR, AND; ...
  const Case cases[] = {
      {0, "bit 7 ANDNY: " + kGateError}, {1, "bit 7 XOR: " + kGateError},
      {2, "bit 6 ANDNY: " + kGateError}, {3, "bit 6 XOR: " + kGateError},
      {4, kGateError},                   {5, kGateError},
      {6, kGateError},                   {7, "bit 5 ANDNY: " + kGateError},
  };
  for (const auto& c : cases) {
    Evaluator eval = EvaluatorLackingKeys(c.rotations);
    auto r = geEncrypted(eval, a, b);
    ASSERT_FALSE(r) << c.rotations;
    EXPECT_EQ(r.error().Message(), c.geText) << c.rotations;
  }
  // The other comparisons hand the gate's error back as it is.
  for (auto fn : {ltEncrypted, leEncrypted, gtEncrypted}) {
    Evaluator eval = EvaluatorLackingKeys(1);
    auto r = fn(eval, a, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), kGateError);
  }
}

TEST_F(Harness, GateErrorsOfTheAdders) {
  const std::pair<int, std::string> addBitCases[] = {
      {0, "bit 0 XOR: " + kGateError}, {1, "bit 0 AND: " + kGateError}, {2, "bit 1 XOR: " + kGateError}};
  for (const auto& [rotations, text] : addBitCases) {
    Evaluator eval = EvaluatorLackingKeys(rotations);
    auto r = addBit(eval, counter(5), Ctx().encryptor.Encrypt(true));
    ASSERT_FALSE(r) << rotations;
    EXPECT_EQ(r.error().Message(), text);
  }
  for (int rotations : {0, 1, 2}) {
    Evaluator eval = EvaluatorLackingKeys(rotations);
    auto r = addBytes(eval, Ctx().encryptor, encryptByte(Ctx().encryptor, 1), encryptByte(Ctx().encryptor, 2));
    ASSERT_FALSE(r) << rotations;
    EXPECT_EQ(r.error().Message(), kGateError);
  }
}

TEST(RunSetup, PrintsTheSetupLines) {
  std::ostringstream out, err;
  auto s = RunSetup("Initializing FHE parameters... ", out, err);
  ASSERT_TRUE(s);
  EXPECT_EQ(err.str(), "");
  const std::string text = out.str();
  const std::string head = "Initializing FHE parameters... done (";
  ASSERT_TRUE(text.starts_with(head)) << text;
  ASSERT_TRUE(text.ends_with("s)\n\n")) << text;
  // The fresh keys work: a gate over them decrypts right.
  auto r = s->evaluator.AND(s->encryptor.Encrypt(true), s->encryptor.Encrypt(true));
  ASSERT_TRUE(r);
  EXPECT_TRUE(s->decryptor.Decrypt(*r));
}

TEST(RunMain, AStopInsideTheLibrariesEndsWithItsMessageAndStatusOne) {
  // Standard output and error into strings for the scope of the case.
  struct Redirect {
    explicit Redirect(std::ostream& s) : stream(s), saved(s.rdbuf(text.rdbuf())) {}
    ~Redirect() { stream.rdbuf(saved); }
    std::ostream& stream;
    std::ostringstream text;
    std::streambuf* saved;
  } out(std::cout), err(std::cerr);
  EXPECT_EQ(RunMain([](std::ostream& o, std::ostream& e) {
              o << "out ";
              e << "err ";
              return 3;
            }),
            3);
  EXPECT_EQ(RunMain([](std::ostream& o, std::ostream&) -> int {
              o << "partial";
              throw std::runtime_error("stopped");
            }),
            1);
  EXPECT_EQ(out.text.str(), "out partial");
  EXPECT_EQ(err.text.str(), "err stopped\n");
}

}  // namespace
}  // namespace fhe::demos
