/*
 * Tests RLWE parameters and their literal. They cover construction from explicit or generated
 * moduli, every refusal with its message and the zero result, warnings, and the JSON and
 * length-prefixed byte forms, including chunked, truncated and corrupted input. They also cover
 * Galois element arithmetic, the level and decomposition helpers, equality and conversion to a
 * standard ring. Most tests start from gateLiteral and change one field. Error messages are
 * compared as text, so a change to a message breaks these tests.
 */
#include "lattice/core/rlwe/parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <sstream>
#include <string>

#include "lattice/utils/buffer/buffer.h"

namespace lattice::rlwe {
namespace {

// kGateQ is 1 mod 2N for N = 1024 but not 1 mod 4N, which is why the same literal with a
// conjugate-invariant ring is refused below; kOtherQ serves as a second, distinct prime.
constexpr uint64_t kGateQ = 134215681;  // 27 bits, 1 mod 2048
constexpr uint64_t kOtherQ = 134176769;  // 27 bits, 1 mod 4096

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string textOf(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Checks primality with GMP directly, with 40 rounds, rather than through the library's own moduli
// checks.
bool isPrime(uint64_t x) { return mpz_probab_prime_p(mpz_class(static_cast<unsigned long>(x)).get_mpz_t(), 40) != 0; }

// Distributions and the scale are left absent or zero, so the defaults are filled in; GateLiteral
// and gateJSON rely on those values.
ParametersLiteral gateLiteral() {
  ParametersLiteral lit;
  lit.LogN = 10;
  lit.Q = std::vector<uint64_t>{kGateQ};
  lit.NTTFlag = true;
  return lit;
}

// Uses EXPECT rather than ASSERT, so a failure is recorded and the zero parameters are still
// returned. A warning is a non-empty error, so it also counts as a failure here.
Parameters mustBuild(const ParametersLiteral& lit) {
  auto [params, err] = NewParametersFromLiteral(lit);
  EXPECT_FALSE(err) << err.Message();
  return params;
}

// Returns "<no panic>" when f returns normally, so comparing against an expected message fails
// visibly instead of passing.
template <typename F>
std::string panicMessage(F&& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

// The JSON form of the gate parameters, assembled by hand from the record layouts.
std::string gateJSON() {
  // Scale values are written as strings in exponent form with 39 digits after the point. Here the
  // value is 1 and Mod is 0.
  const std::string one = "1." + std::string(39, '0') + "e+00";
  const std::string zero = "0." + std::string(39, '0') + "e+00";
  // Keys follow the write order. P and RingType are missing because P is empty and the ring is
  // Standard. The Xe and Xs records are the default distributions.
  return "{\"LogN\":10,\"Q\":[134215681],"
         "\"Xe\":{\"Type\":\"DiscreteGaussian\",\"Sigma\":3.2,\"Bound\":19.2},"
         "\"Xs\":{\"Type\":\"Ternary\",\"P\":0.6666666666666666},"
         "\"DefaultScale\":{\"Value\":\"" + one + "\",\"Mod\":\"" + zero + "\"},"
         "\"NTTFlag\":true}";
}

// A source whose Read hands out at most `chunk` bytes and that does not know its size.
class ChunkReader final : public buffer::Reader {
 public:
  ChunkReader(std::vector<uint8_t> data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  // Discard and Peek take or show whatever is left and report EOF when fewer than k bytes remain.
  IOResult Discard(size_t k) override {
    size_t n = std::min(k, data_.size() - pos_);
    pos_ += n;
    return IOResult{static_cast<int64_t>(n), n < k ? ErrEOF() : Error()};
  }
  buffer::PeekResult Peek(size_t k) override {
    size_t n = std::min(k, data_.size() - pos_);
    return buffer::PeekResult{std::span<const uint8_t>(data_.data() + pos_, n), n < k ? ErrEOF() : Error()};
  }
  // Hands out at most chunk bytes per call, so ReadFrom must loop; EOF comes only once nothing is
  // left.
  IOResult Read(std::span<uint8_t> p) override {
    if (pos_ == data_.size()) return IOResult{0, ErrEOF()};
    size_t n = std::min({p.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, p.data());
    pos_ += n;
    return IOResult{static_cast<int64_t>(n), Error()};
  }
  // Reports a fixed 4096 whatever the data length.
  size_t Size() const override { return 4096; }

 private:
  std::vector<uint8_t> data_;
  size_t chunk_;
  size_t pos_ = 0;
};

TEST(Parameters, GateLiteral) {
  Parameters p = mustBuild(gateLiteral());
  EXPECT_EQ(p.N(), 1024);
  EXPECT_EQ(p.LogN(), 10);
  EXPECT_EQ(p.NthRoot(), 2048u);
  EXPECT_EQ(p.LogNthRoot(), 11);
  EXPECT_EQ(p.MaxLevel(), 0);
  EXPECT_EQ(p.MaxLevelP(), -1);
  EXPECT_EQ(p.QCount(), 1);
  EXPECT_EQ(p.PCount(), 0);
  EXPECT_EQ(p.RingP(), nullptr);
  EXPECT_TRUE(p.RingQ().Valid());
  EXPECT_EQ(p.RingQ().N(), 1024);
  EXPECT_EQ(p.Q(), (std::vector<uint64_t>{kGateQ}));
  EXPECT_TRUE(p.P().empty());
  EXPECT_TRUE(p.NTTFlag());
  EXPECT_EQ(p.RingType().value, ring::Standard.value);
  EXPECT_TRUE(p.DefaultScale().Equal(NewScale(1)));
  EXPECT_TRUE(p.Xs()->Equal(ring::Ternary(2.0 / 3.0, 0)));
  EXPECT_TRUE(p.Xe()->Equal(ring::DiscreteGaussian(3.2, 19.2)));
  EXPECT_EQ(p.XsHammingWeight(), 683);  // ceil(2/3 * 1024)
  EXPECT_EQ(p.NoiseFreshSK(), 3.2);
  EXPECT_EQ(p.NoiseBound(), 19.2);
  // The fresh public-key noise is sqrt((h + 1) * sigma^2) with h = 683, so sqrt(684 * 10.24) ≈
  // 83.69.
  EXPECT_DOUBLE_EQ(p.NoiseFreshPK(), std::sqrt(684 * 3.2 * 3.2));
  // floor(2^64 / 134215681). kGateQ is 2047 below 2^27, so the result lies slightly above 2^37 =
  // 137438953472.
  EXPECT_EQ(p.QiOverflowMargin(0), 137441049631);
  EXPECT_EQ(p.PiOverflowMargin(0), -1);
  EXPECT_EQ(p.LogQi(), (std::vector<int>{27}));
  // A 27-bit modulus in 7-bit digits takes ceil(27 / 7) = 4 digits; width 0 means no base-2 split,
  // so 1.
  EXPECT_EQ(p.BaseTwoDecompositionVectorSize(0, -1, 7), (std::vector<int>{4}));
  EXPECT_EQ(p.BaseTwoDecompositionVectorSize(0, -1, 0), (std::vector<int>{1}));
  EXPECT_EQ(p.MaxBit(0, -1), 27);
  EXPECT_EQ(p.QBigInt(), kGateQ);
  // The empty product is 1, so LogP below is 0.
  EXPECT_EQ(p.PBigInt(), 1);
  EXPECT_DOUBLE_EQ(p.LogQ(), std::log2(static_cast<double>(kGateQ)));
  EXPECT_EQ(p.LogP(), 0.0);
  EXPECT_EQ(&p.GetRLWEParameters(), &p);
  // Without P the pair ring has P level -1.
  ringqp::Ring qp = p.RingQP();
  EXPECT_EQ(qp.LevelQ(), 0);
  EXPECT_EQ(qp.LevelP(), -1);
  EXPECT_EQ(qp.N(), 1024);
}

// The JSON is 274 bytes, i.e. 0x0112, so the 4-byte little-endian prefix is 12 01 00 00 and the
// whole byte form is 278 bytes.
TEST(Parameters, KnownAnswerJSONAndBytes) {
  Parameters p = mustBuild(gateLiteral());
  auto js = p.MarshalJSON();
  ASSERT_TRUE(js.has_value());
  EXPECT_EQ(textOf(*js), gateJSON());
  EXPECT_EQ(js->size(), 274u);

  auto bin = p.MarshalBinary();
  ASSERT_TRUE(bin.has_value());
  ASSERT_EQ(bin->size(), 278u);
  EXPECT_EQ(p.BinarySize(), 278);
  EXPECT_EQ((std::vector<uint8_t>(bin->begin(), bin->begin() + 4)), (std::vector<uint8_t>{0x12, 0x01, 0x00, 0x00}));
  EXPECT_EQ(textOf(std::vector<uint8_t>(bin->begin() + 4, bin->end())), gateJSON());

  // Reading the bytes rebuilds the rings as well as the values Equal compares.
  Parameters back;
  ASSERT_FALSE(back.UnmarshalBinary(*bin));
  EXPECT_TRUE(back.Equal(p));
  EXPECT_EQ(back.RingQ().N(), 1024);
}

// A conjugate-invariant ring with generated Q and P, a Ternary secret with fixed weight 8, a
// narrower Gaussian and a 2^30 scale, so that every optional field is written.
TEST(Parameters, ByteFormRoundTrips) {
  ParametersLiteral ci;
  ci.LogN = 5;
  ci.LogQ = std::vector<int>{40, 45};
  ci.LogP = std::vector<int>{50};
  ci.RingType = ring::ConjugateInvariant;
  ci.Xs = std::make_shared<ring::Ternary>(0, 8);
  ci.Xe = std::make_shared<ring::DiscreteGaussian>(1.5, 9.0);
  ci.DefaultScale = NewScale(uint64_t{1} << 30);
  Parameters p = mustBuild(ci);
  ASSERT_EQ(p.PCount(), 1);
  ASSERT_NE(p.RingP(), nullptr);
  EXPECT_EQ(p.RingQP().LevelP(), 0);
  EXPECT_EQ(p.RingQP().LevelQ(), 1);

  // The conjugate-invariant type is written; LogQ / LogP are not (the moduli are).
  std::string js = textOf(*p.MarshalJSON());
  EXPECT_NE(js.find("\"RingType\":\"ConjugateInvariant\""), std::string::npos);
  EXPECT_EQ(js.find("LogQ"), std::string::npos);
  EXPECT_EQ(js.find("NTTFlag"), std::string::npos);

  // Reads one byte at a time, 7 bytes at a time (which does not divide the 4-byte prefix), and all
  // at once. n counts every byte, prefix included.
  for (size_t chunk : {1, 7, 4096}) {
    SCOPED_TRACE(chunk);
    ChunkReader slow(*p.MarshalBinary(), chunk);
    Parameters back;
    IOResult r = back.ReadFrom(slow);
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.n, p.BinarySize());
    EXPECT_TRUE(back.Equal(p));
    EXPECT_EQ(back.RingType().value, ring::ConjugateInvariant.value);
    // 4N with N = 32 for the conjugate-invariant ring.
    EXPECT_EQ(back.NthRoot(), 128u);
  }

  std::stringstream ss;
  IOResult w = p.WriteTo(ss);
  ASSERT_FALSE(w.err);
  EXPECT_EQ(w.n, p.BinarySize());
  Parameters back;
  ASSERT_FALSE(back.ReadFrom(ss).err);
  EXPECT_TRUE(back.Equal(p));

  // The JSON holds the generated moduli as Q and P, so rebuilding from it needs no generation and
  // gives equal parameters.
  Parameters fromJSON;
  ASSERT_FALSE(fromJSON.UnmarshalJSON(*p.MarshalJSON()));
  EXPECT_TRUE(fromJSON.Equal(p));
}

// Each case edits gateLiteral once and checks only a prefix of the message, so a case such as the
// 4N check can stop before the ring's own detail.
TEST(Parameters, ConstructionFailures) {
  struct Case {
    const char* name;
    std::function<void(ParametersLiteral&)> edit;
    std::string err;
  };
  const Case cases[] = {
      {"LogN 3", [](ParametersLiteral& l) { l.LogN = 3; }, "logN=3 is smaller than MinLogN=4"},
      {"LogN 21", [](ParametersLiteral& l) { l.LogN = 21; }, "logN=21 is larger than MaxLogN=20"},
      {"no Q", [](ParametersLiteral& l) { l.Q.reset(); },
       "rlwe.NewParametersFromLiteral: both Q and LogQ fields are empty"},
      {"Q and LogQ", [](ParametersLiteral& l) { l.LogQ = std::vector<int>{}; },
       "rlwe.NewParametersFromLiteral: both Q and LogQ fields are set"},
      {"P and LogP",
       [](ParametersLiteral& l) {
         l.P = std::vector<uint64_t>{};
         l.LogP = std::vector<int>{30};
       },
       "rlwe.NewParametersFromLiteral: both P and LogP fields are set"},
      {"LogQ 61",
       [](ParametersLiteral& l) {
         // Q is removed so that LogQ alone is given and the generator is reached; 61 is one above
         // the Q limit.
         l.Q.reset();
         l.LogQ = std::vector<int>{61};
       },
       "rlwe.NewParametersFromLiteral: unable to generate standard ring moduli: logQ[0]=61 is not in ]0, 60]"},
      {"LogP 62",
       [](ParametersLiteral& l) { l.LogP = std::vector<int>{30, 62}; },
       "rlwe.NewParametersFromLiteral: unable to generate standard ring moduli: logP[1]=62 is not in ]0,61]"},
      {"LogQ 0 conjugate invariant",
       [](ParametersLiteral& l) {
         // Zero bits is refused under the conjugate-invariant prefix too, showing that the
         // generator's message names the ring type.
         l.Q.reset();
         l.LogQ = std::vector<int>{0};
         l.RingType = ring::ConjugateInvariant;
       },
       "rlwe.NewParametersFromLiteral: unable to generate conjugate invariant ring moduli: logQ[0]=0 is not in ]0, "
       "60]"},
      {"Q of 2^62", [](ParametersLiteral& l) { l.Q = std::vector<uint64_t>{uint64_t{1} << 62}; },
       "a Qi bit-size (i=0) is larger than 60"},
      {"Q composite", [](ParametersLiteral& l) { l.Q = std::vector<uint64_t>{kGateQ, 134215683}; },
       "a Qi (i=1) is not a prime"},
      {"P zero", [](ParametersLiteral& l) { l.P = std::vector<uint64_t>{0}; }, "a Pi bit-size (i=0) is larger than 60"},
      {"Q not 1 mod 4N",
       [](ParametersLiteral& l) { l.RingType = ring::ConjugateInvariant; }, "cannot NewParameters: initRings/ringQ: "},
      {"Q repeated", [](ParametersLiteral& l) { l.Q = std::vector<uint64_t>{kGateQ, kGateQ}; },
       "cannot NewParameters: initRings/ringQ: invalid ModuliChain (moduli are not distinct)"},
      {"P repeated", [](ParametersLiteral& l) { l.P = std::vector<uint64_t>{kOtherQ, kOtherQ}; },
       "cannot NewParameters: initRings/ringP: invalid ModuliChain (moduli are not distinct)"},
      {"P repeats Q", [](ParametersLiteral& l) { l.P = std::vector<uint64_t>{kGateQ}; }, "a Pi (i=0) is also a Qi"},
      {"P repeats Q, also repeated",
       [](ParametersLiteral& l) { l.P = std::vector<uint64_t>{kGateQ, kGateQ}; }, "a Pi (i=0) is also a Qi"},
      {"empty LogQ", [](ParametersLiteral& l) {
         // A present but empty LogQ passes the check for both being empty, yields no moduli, and
         // is refused when the ring is built.
         l.Q.reset();
         l.LogQ = std::vector<int>{};
       },
       "cannot NewParameters: initRings/ringQ: invalid ModuliChain (must be a non-empty []uint64)"},
      {"ring type 5", [](ParametersLiteral& l) { l.RingType = ring::Type(5); },
       "cannot NewParameters: initRings/ringQ: invalid ring type"},
      {"uniform secret", [](ParametersLiteral& l) { l.Xs = std::make_shared<ring::Uniform>(); },
       "secret distribution type must be Ternary or DiscretGaussian but is ring.Uniform"},
      {"uniform error", [](ParametersLiteral& l) { l.Xe = std::make_shared<ring::Uniform>(); },
       "error distribution type must be Ternary or DiscretGaussian but is ring.Uniform"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParametersLiteral lit = gateLiteral();
    c.edit(lit);
    auto [params, err] = NewParametersFromLiteral(lit);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().substr(0, c.err.size()), c.err);
    // Every refusal leaves the zero parameters, with no ring and no moduli.
    EXPECT_FALSE(params.RingQ().Valid());
    EXPECT_EQ(params.QCount(), 0);
  }
}

// The extremes that must be accepted: LogN 4 with a 60-bit Q and a 61-bit P, and LogN 20 with one
// 50-bit Q and no P, for which LogPi is empty.
TEST(Parameters, AcceptedBounds) {
  struct Case {
    int logN;
    std::vector<int> logQ, logP;
  };
  const Case cases[] = {{4, {60}, {61}}, {20, {50}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logN);
    ParametersLiteral lit;
    lit.LogN = c.logN;
    lit.LogQ = c.logQ;
    // LogP stays absent rather than present and empty when the case has no P.
    if (!c.logP.empty()) lit.LogP = c.logP;
    Parameters p = mustBuild(lit);
    EXPECT_EQ(p.LogN(), c.logN);
    EXPECT_EQ(p.QCount(), 1);
    EXPECT_EQ(p.LogQi(), c.logQ);
    EXPECT_EQ(p.LogPi(), c.logP);
  }
}

// Warnings are errors that still come with usable parameters; two warnings are joined with "; ".
TEST(Parameters, Warnings) {
  ParametersLiteral lit = gateLiteral();
  // P 0 and H 0 give a ternary secret of Hamming weight 0.
  lit.Xs = std::make_shared<ring::Ternary>(0, 0);
  auto [p, err] = NewParametersFromLiteral(lit);
  EXPECT_EQ(err.Message(), "warning secret standard HammingWeight is 0");
  EXPECT_TRUE(p.RingQ().Valid());
  EXPECT_EQ(p.XsHammingWeight(), 0);

  lit.Xe = std::make_shared<ring::DiscreteGaussian>(0, 0);
  auto [p2, err2] = NewParametersFromLiteral(lit);
  EXPECT_EQ(err2.Message(), "warning secret standard HammingWeight is 0; warning error standard deviation 0");
  // Is finds the first warning inside the joined error.
  EXPECT_TRUE(err2.Is(Error("warning secret standard HammingWeight is 0")));
  EXPECT_EQ(p2.QCount(), 1);

  ParametersLiteral onlyXe = gateLiteral();
  onlyXe.Xe = std::make_shared<ring::DiscreteGaussian>(0, 0);
  auto [p3, err3] = NewParametersFromLiteral(onlyXe);
  EXPECT_EQ(err3.Message(), "warning error standard deviation 0");

  // The readers store the parameters and still return the warning (a ternary error
  // distribution with P = 1 has deviation 0 and, unlike the zero records above, a JSON form
  // that reads back).
  ParametersLiteral readable = gateLiteral();
  readable.Xe = std::make_shared<ring::Ternary>(1, 0);
  auto [p4, err4] = NewParametersFromLiteral(readable);
  EXPECT_EQ(err4.Message(), "warning error standard deviation 0");
  Parameters read;
  // UnmarshalBinary stores the built parameters and still returns the warning.
  EXPECT_EQ(read.UnmarshalBinary(*p4.MarshalBinary()).Message(), "warning error standard deviation 0");
  EXPECT_TRUE(read.Equal(p4));
  EXPECT_TRUE(read.RingQ().Valid());
}

TEST(Parameters, CheckModuli) {
  const uint64_t q62 = (uint64_t{1} << 62) - 57;  // the largest prime below 2^62
  const uint64_t p63 = (uint64_t{1} << 63) - 25;  // the largest prime below 2^63
  struct Case {
    const char* name;
    std::vector<uint64_t> q, p;
    std::string err;
  };
  // The order cases show that all sizes are checked before any primality, Q entirely before P, and
  // primality before repetition. For example, {15, 2^63} reports the size of entry 1 rather than
  // the composite 15.
  const Case cases[] = {
      {"62-bit Q and 63-bit P", {q62}, {p63}, ""},
      {"Q of 2^62", {kGateQ, uint64_t{1} << 62}, {}, "a Qi bit-size (i=1) is larger than 60"},
      {"Q zero", {0}, {}, "a Qi bit-size (i=0) is larger than 60"},
      {"size before primality", {15, uint64_t{1} << 63}, {}, "a Qi bit-size (i=1) is larger than 60"},
      {"Q composite", {15}, {}, "a Qi (i=0) is not a prime"},
      {"P of 2^63", {kGateQ}, {p63, uint64_t{1} << 63}, "a Pi bit-size (i=1) is larger than 60"},
      {"P composite", {kGateQ}, {p63, 21}, "a Pi (i=1) is not a prime"},
      {"Q before P", {21}, {0}, "a Qi (i=0) is not a prime"},
      {"P repeats Q", {kGateQ, kOtherQ}, {kGateQ}, "a Pi (i=0) is also a Qi"},
      {"P repeats the last Q", {kGateQ, kOtherQ}, {p63, kOtherQ}, "a Pi (i=1) is also a Qi"},
      {"primality before repetition", {kGateQ}, {kGateQ, 21}, "a Pi (i=1) is not a prime"},
      {"distinct Q and P", {kGateQ}, {kOtherQ}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing error has an empty message, so an empty expected text means accepted.
    EXPECT_EQ(CheckModuli(c.q, c.p).Message(), c.err);
  }
}

// Basis extension and the division by P need Q and P coprime: a P modulus that is also a
// Q modulus is refused by both constructors, with the zero parameters; distinct moduli,
// explicit or generated, are kept as given.
TEST(Parameters, QAndPModuliAreDistinct) {
  struct Case {
    const char* name;
    std::vector<uint64_t> q, p;
    std::string err;
  };
  const Case cases[] = {
      {"P = Q0", {kGateQ, kOtherQ}, {kGateQ}, "a Pi (i=0) is also a Qi"},
      {"P1 = Q1", {kGateQ, kOtherQ}, {134111233, kOtherQ}, "a Pi (i=1) is also a Qi"},
      {"P = Q, one each", {kOtherQ}, {kOtherQ}, "a Pi (i=0) is also a Qi"},
      {"distinct", {kGateQ, kOtherQ}, {134111233, 134072321}, ""},
      {"no P", {kGateQ, kOtherQ}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParametersLiteral lit = gateLiteral();
    lit.Q = c.q;
    if (!c.p.empty()) lit.P = c.p;
    auto [fromLiteral, errLiteral] = NewParametersFromLiteral(lit);
    // The direct constructor is given the same moduli, so both paths must refuse a shared modulus
    // with the same message.
    auto [direct, errDirect] = NewParameters(lit.LogN, c.q, c.p, DefaultXs(), DefaultXe(), ring::Standard,
                                             NewScale(1), true);
    EXPECT_EQ(errLiteral.Message(), c.err);
    EXPECT_EQ(errDirect.Message(), c.err);
    // Either the moduli are kept exactly as given, in order, or both results are the zero
    // parameters.
    for (const Parameters* p : {&fromLiteral, &direct}) {
      if (c.err.empty()) {
        EXPECT_EQ(p->Q(), c.q);
        EXPECT_EQ(p->P(), c.p);
        EXPECT_EQ(p->RingP() != nullptr, !c.p.empty());
      } else {
        EXPECT_FALSE(p->RingQ().Valid());
        EXPECT_EQ(p->QCount(), 0);
        EXPECT_EQ(p->PCount(), 0);
      }
    }
  }

  // Generated moduli of one size never repeat across Q and P.
  ParametersLiteral gen;
  gen.LogN = 10;
  gen.LogQ = std::vector<int>{27, 27, 27};
  gen.LogP = std::vector<int>{27, 27};
  Parameters p = mustBuild(gen);
  const std::vector<uint64_t> qp = p.QP();
  EXPECT_EQ(std::set<uint64_t>(qp.begin(), qp.end()).size(), 5u);
  EXPECT_EQ(p.PCount(), 2);
}

TEST(Parameters, GeneratedModuli) {
  ParametersLiteral lit;
  lit.LogN = 10;
  lit.LogQ = std::vector<int>{55, 55};
  lit.LogP = std::vector<int>{55};
  Parameters p = mustBuild(lit);
  std::vector<uint64_t> qp = p.QP();
  ASSERT_EQ(qp.size(), 3u);
  const uint64_t two55 = uint64_t{1} << 55;
  for (uint64_t m : qp) {
    EXPECT_TRUE(isPrime(m)) << m;
    // 2048 is 2N for N = 1024, the root order of a standard ring.
    EXPECT_EQ(m % 2048, 1u) << m;
    // Each modulus lies within 2^40 of 2^55.
    EXPECT_LT(m > two55 ? m - two55 : two55 - m, uint64_t{1} << 40) << m;
  }
  EXPECT_EQ(std::set<uint64_t>(qp.begin(), qp.end()).size(), 3u);
  // The interleaved scan (upward candidate first, then downward, in steps of 2N), replayed
  // with an independent primality test: Q takes the first two primes it meets, P the third.
  std::vector<uint64_t> scan;
  // Both starting points are 1 mod 2048, and the size check before the downward test stops the
  // scan at exactly three primes.
  for (uint64_t up = two55 + 1, down = two55 + 1 - 2048; scan.size() < 3; up += 2048, down -= 2048) {
    if (isPrime(up)) scan.push_back(up);
    if (scan.size() < 3 && isPrime(down)) scan.push_back(down);
  }
  EXPECT_EQ(qp, scan);
  // Generation is deterministic, so building again gives the same moduli.
  EXPECT_EQ(mustBuild(lit).QP(), qp);

  // A conjugate-invariant ring needs primes 1 mod 4N; LogNthRoot may ask for more.
  lit.RingType = ring::ConjugateInvariant;
  // 4096 is 4N for N = 1024.
  for (uint64_t m : mustBuild(lit).QP()) EXPECT_EQ(m % 4096, 1u);
  // LogNthRoot 16 asks for primes 1 mod 65536, a larger root order than the ring's own 4096.
  lit.LogNthRoot = 16;
  for (uint64_t m : mustBuild(lit).QP()) EXPECT_EQ(m % 65536, 1u);

  // 61-bit moduli come from below 2^61.
  auto g = GenModuli(11, std::vector<int>{30}, std::vector<int>{61, 61});
  ASSERT_TRUE(g.has_value());
  ASSERT_EQ(g->p.size(), 2u);
  // The second 61-bit P prime lies below the first.
  EXPECT_LT(g->p[1], g->p[0]);
  EXPECT_LT(g->p[0], uint64_t{1} << 61);
  EXPECT_TRUE(isPrime(g->p[0]) && isPrime(g->p[1]));

  // No sizes give empty lists and no error.
  auto none = GenModuli(11, {}, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->q.empty() && none->p.empty());

  // Too few primes of a size: the generator's failure is reported.
  auto fail = GenModuli(11, std::vector<int>{12}, {});
  ASSERT_FALSE(fail.has_value());
  // rfind from position 0 returns 0 only when the message starts with the text, so this is a
  // prefix test.
  EXPECT_EQ(fail.error().Message().rfind(
                "cannot GenModuli: failed to generate 1 primes of bit-size=12 for LogNthRoot=11: cannot NextAlternatingPrime",
                0),
            0u)
      << fail.error().Message();
}

TEST(Parameters, LiteralDefaults) {
  ParametersLiteral lit = gateLiteral();
  lit.DefaultScale = Scale();
  lit.DefaultScale.Mod = mpz_class(5);  // only the value is looked at
  Parameters p = mustBuild(lit);
  // A zero scale value becomes 1, and the Mod given with it is dropped.
  EXPECT_TRUE(p.DefaultScale().Equal(NewScale(1)));
  EXPECT_FALSE(p.DefaultScale().Mod.has_value());

  ParametersLiteral modular = gateLiteral();
  modular.DefaultScale = NewScale(3);
  modular.DefaultScale.Mod = mpz_class(17);
  Parameters pm = mustBuild(modular);
  // The parameters' NewScale copies the default scale's Mod 17 onto a new scale of value 2.5.
  Scale s = pm.NewScale(2.5);
  EXPECT_EQ(s.Float64(), 2.5);
  ASSERT_TRUE(s.Mod.has_value());
  EXPECT_EQ(*s.Mod, 17);

  // The literal read back holds the explicit moduli and the filled-in default distributions, not
  // the sizes or the root order.
  ParametersLiteral back = p.ParametersLiteral();
  EXPECT_EQ(back.LogN, 10);
  EXPECT_EQ(back.LogNthRoot, 0);
  EXPECT_FALSE(back.LogQ.has_value());
  EXPECT_FALSE(back.LogP.has_value());
  EXPECT_EQ(*back.Q, (std::vector<uint64_t>{kGateQ}));
  EXPECT_TRUE(back.Xs->Equal(*DefaultXs()));
  EXPECT_TRUE(back.NTTFlag);
}

TEST(Parameters, LiteralJSON) {
  ParametersLiteral lit;
  lit.LogN = 11;
  lit.LogNthRoot = 5;
  lit.LogQ = std::vector<int>{40, 41};
  lit.LogP = std::vector<int>{42};
  lit.Xs = std::make_shared<ring::Ternary>(0, 64);
  lit.RingType = ring::ConjugateInvariant;
  // LogNthRoot is written because it is non-zero. Xe is absent, so it is not written. The zero
  // scale is still written, as two zero strings.
  std::string js = textOf(*lit.MarshalJSON());
  const std::string zero = "0." + std::string(39, '0') + "e+00";
  EXPECT_EQ(js, "{\"LogN\":11,\"LogNthRoot\":5,\"LogQ\":[40,41],\"LogP\":[42],\"Xs\":{\"Type\":\"Ternary\",\"H\":64},"
                "\"RingType\":\"ConjugateInvariant\",\"DefaultScale\":{\"Value\":\"" + zero + "\",\"Mod\":\"" + zero +
                    "\"}}");

  ParametersLiteral back;
  ASSERT_FALSE(back.UnmarshalJSON(bytesOf(js)));
  // The reader has no case for LogNthRoot, so it keeps its default.
  EXPECT_EQ(back.LogNthRoot, 0);  // not read
  EXPECT_EQ(*back.LogQ, (std::vector<int>{40, 41}));
  EXPECT_EQ(*back.LogP, (std::vector<int>{42}));
  EXPECT_FALSE(back.Q.has_value());
  EXPECT_TRUE(back.Xs->Equal(ring::Ternary(0, 64)));
  EXPECT_EQ(back.Xe, nullptr);
  EXPECT_EQ(back.RingType.value, ring::ConjugateInvariant.value);

  // Keys without regard to case; unknown keys ignored; an empty array is given.
  ParametersLiteral loose;
  // The nested "other" object is skipped, and "Xe":null leaves Xe absent.
  ASSERT_FALSE(loose.UnmarshalJSON(bytesOf("{\"logn\":12,\"q\":[],\"ntTFLAG\":true,\"other\":{\"a\":[1]},\"Xe\":null}")));
  EXPECT_EQ(loose.LogN, 12);
  ASSERT_TRUE(loose.Q.has_value());
  EXPECT_TRUE(loose.Q->empty());
  EXPECT_TRUE(loose.NTTFlag);
  EXPECT_EQ(loose.Xe, nullptr);

  struct Case {
    const char* json;
    std::string err;
  };
  const Case bad[] = {
      {"{\"Xs\":{\"Type\":\"Ternary\",\"P\":0.5,\"H\":3}}", "exactly one of the fields P or H need to be set"},
      {"{\"Xe\":{\"Type\":\"DiscreteGaussian\",\"Sigma\":3.2}}", "map specifies no value for Bound"},
      // A bound this far below sigma would make key generation and encryption hang.
      {"{\"Xe\":{\"Type\":\"DiscreteGaussian\",\"Sigma\":6.7e8,\"Bound\":19.2}}",
       "invalid DiscreteGaussian: Bound = 19.2 is too far below Sigma = 6.7e+08: a coefficient would take 4.37e+07 "
       "draws on average, at most 1024 are allowed"},
      {"{\"Xs\":{}}", "map specifies no distribution type"},
      {"{\"RingType\":\"standard\"}", "invalid ring type: standard"},
      {"{\"LogN\":\"10\"}", "json: cannot unmarshal string into field ParametersLiteral.LogN of type int"},
      {"{\"LogN\":10.5}", "json: cannot unmarshal number into field ParametersLiteral.LogN of type int"},
      {"{\"Q\":[-1]}", "json: cannot unmarshal number into field ParametersLiteral.Q of type uint64"},
      {"{\"Xs\":3}", "json: cannot unmarshal number into field ParametersLiteral.Xs of type object"},
      {"{\"DefaultScale\":{\"Value\":\"1\"}}", "Scale: UnmarshalJSON: s.Mod != exact"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.json);
    // Each input starts from gateLiteral, so LogN 10 surviving a failure shows that nothing was
    // copied into the receiver.
    ParametersLiteral l = gateLiteral();
    EXPECT_EQ(l.UnmarshalJSON(bytesOf(c.json)).Message(), c.err);
    EXPECT_EQ(l.LogN, 10);  // left unchanged
  }
}

// Parameters made by hand with such a Gaussian are refused as well.
TEST(Parameters, GaussianBoundFarBelowSigmaRefused) {
  ParametersLiteral lit = gateLiteral();
  lit.Xe = std::make_shared<ring::DiscreteGaussian>(6.7e8, 19.2);
  auto [p, err] = NewParametersFromLiteral(lit);
  // The constructor refuses the same Gaussian, under its "cannot NewParameters: " prefix.
  EXPECT_EQ(err.Message(),
            "cannot NewParameters: invalid DiscreteGaussian: Bound = 19.2 is too far below Sigma = 6.7e+08: a "
            "coefficient would take 4.37e+07 draws on average, at most 1024 are allowed");
}

TEST(Parameters, UnmarshalJSONStoresConstructorOutcome) {
  Parameters p = mustBuild(gateLiteral());
  // A literal that does not parse leaves the receiver.
  EXPECT_TRUE(p.UnmarshalJSON(bytesOf("{\"LogN\":")));
  EXPECT_EQ(p.QCount(), 1);
  // A literal that parses but does not build leaves the zero parameters.
  EXPECT_EQ(p.UnmarshalJSON(bytesOf("{\"LogN\":3,\"Q\":[134215681]}")).Message(), "logN=3 is smaller than MinLogN=4");
  EXPECT_EQ(p.QCount(), 0);
  EXPECT_FALSE(p.RingQ().Valid());
}

TEST(Parameters, MalformedBytes) {
  std::vector<uint8_t> good = *mustBuild(gateLiteral()).MarshalBinary();
  // Cuts at every ninth byte, from the empty input up, must all give an EOF error.
  for (size_t cut = 0; cut < good.size(); cut += 9) {
    Parameters p;
    Error err = p.UnmarshalBinary(std::span<const uint8_t>(good).first(cut));
    EXPECT_TRUE(err) << cut;
    EXPECT_TRUE(err.Is(ErrEOF())) << cut << ": " << err.Message();
  }

  // A length the input cannot supply is refused at once, with nothing reserved.
  std::vector<uint8_t> huge = {0xff, 0xff, 0xff, 0xff, '{', '}'};
  Parameters p;
  buffer::Buffer b = buffer::NewReadOnlyBuffer(huge);
  IOResult r = p.ReadFrom(b);
  // The 4-byte prefix was consumed before the length 0xffffffff was refused, so n is 4.
  EXPECT_EQ(r.err.Message(), "io.Reader.Read: EOF");
  EXPECT_EQ(r.n, 4);
  // On a stream of unknown length the storage grows only with the bytes that arrive.
  std::stringstream ss(std::string(huge.begin(), huge.end()));
  EXPECT_TRUE(p.ReadFrom(ss).err.Is(ErrEOF()));

  std::vector<uint8_t> empty = {};
  // Even the empty input's error starts with the integer reader's name.
  EXPECT_EQ(p.UnmarshalBinary(empty).Message().substr(0, 24), "buffer.ReadAsUint64[int]");

  // Corrupted JSON inside a correct length.
  std::vector<uint8_t> corrupt = good;
  // Byte 20 of the JSON falls inside the digits of the Q modulus, so the text no longer parses.
  corrupt[4 + 20] = '#';
  EXPECT_TRUE(p.UnmarshalBinary(corrupt));
  // A correct length around valid JSON that is an array, not the object a literal needs.
  std::vector<uint8_t> wrongKind = {2, 0, 0, 0, '[', ']'};
  EXPECT_TRUE(p.UnmarshalBinary(wrongKind));

  // Every single-byte corruption gives parameters or an error value, never a stop.
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t v : {uint8_t{0x00}, uint8_t{'9'}, uint8_t{'"'}, uint8_t{'}'}, uint8_t{0xff}}) {
      std::vector<uint8_t> bad = good;
      bad[i] = v;
      Parameters q;
      // Any error must come back as a value; a thrown Panic fails the test.
      EXPECT_NO_THROW((void)q.UnmarshalBinary(bad)) << i << " " << int(v);
    }
  }
}

TEST(Parameters, GaloisElements) {
  Parameters p = mustBuild(gateLiteral());
  const uint64_t M = 2048;
  EXPECT_EQ(p.GaloisElement(0), 1u);
  EXPECT_EQ(p.GaloisElement(1), 5u);
  // 5 * 1229 = 6145 = 3 * 2048 + 1, so 1229 is the inverse of 5. -1 taken as 2047 gives 5^2047,
  // which is that inverse because the order of 5 divides 2048.
  EXPECT_EQ(p.GaloisElement(-1), 1229u);
  EXPECT_EQ(p.ModInvGaloisElement(5), 1229u);
  // 5 has order M/4 = 512 here, so its inverse is 5^511.
  EXPECT_EQ(p.SolveDiscreteLogGaloisElement(1229), 511u);
  uint64_t g513 = 1;
  // 513 = 512 + 1, so 5^513 = 5 and its logarithm is 1.
  for (int i = 0; i < 513; ++i) g513 = g513 * 5 % M;
  EXPECT_EQ(p.SolveDiscreteLogGaloisElement(g513), 1u);
  EXPECT_EQ(p.GaloisElementOrderTwoOrthogonalSubgroup(), 2047u);
  EXPECT_EQ(p.GaloisElements(std::vector<int64_t>{0, 1, 2, -1}), (std::vector<uint64_t>{1, 5, 25, 1229}));

  // Over the whole subgroup: 5^k computed directly, its inverse and its logarithm.
  auto gal = p.GaloisElementFunc();
  uint64_t pow5 = 1;
  // Checks all M/4 = 512 exponents of the subgroup generated by 5.
  for (uint64_t k = 0; k < M / 4; ++k) {
    ASSERT_EQ(p.GaloisElement(static_cast<int64_t>(k)), pow5) << k;
    ASSERT_EQ(gal(static_cast<int64_t>(k)), pow5) << k;
    ASSERT_EQ(pow5 * p.ModInvGaloisElement(pow5) % M, 1u) << k;
    ASSERT_EQ(p.SolveDiscreteLogGaloisElement(pow5), k) << k;
    pow5 = pow5 * 5 % M;
  }
}

TEST(Parameters, GaloisConjugateInvariant) {
  ParametersLiteral lit;
  lit.LogN = 4;
  lit.LogQ = std::vector<int>{30};
  lit.RingType = ring::ConjugateInvariant;
  Parameters p = mustBuild(lit);
  // For a conjugate-invariant ring, M = 4N = 64 with N = 16.
  EXPECT_EQ(p.NthRoot(), 64u);
  EXPECT_EQ(p.GaloisElement(-1), 13u);  // 5 * 13 = 65
  // 9 is below M/4 = 16, so the logarithm recovers it exactly.
  EXPECT_EQ(p.SolveDiscreteLogGaloisElement(p.GaloisElement(9)), 9u);
  EXPECT_EQ(panicMessage([&] { p.GaloisElementOrderTwoOrthogonalSubgroup(); }),
            "Cannot generate GaloisElementInverse if ringType is ConjugateInvariant");
  // The zero parameters have no Q modulus, so a Galois element stops the program.
  EXPECT_THROW(Parameters().GaloisElement(1), Panic);
}

TEST(Parameters, LevelsAndDecomposition) {
  ParametersLiteral lit;
  lit.LogN = 10;
  lit.LogQ = std::vector<int>{50, 40, 40};
  Parameters p = mustBuild(lit);
  // No arguments give the top Q level 2 and P level -1, since there is no P.
  EXPECT_EQ(p.UnpackLevelParams({}), (std::pair<int, int>{2, -1}));
  EXPECT_EQ(p.UnpackLevelParams(std::vector<int>{1}), (std::pair<int, int>{1, -1}));
  // Entries after the second are ignored.
  EXPECT_EQ(p.UnpackLevelParams(std::vector<int>{1, 0, 7}), (std::pair<int, int>{1, 0}));
  // ceil(6 / 2) = 3 and ceil(5 / 2) = 3; with no P the size is levelQ + 1 = 6. Levels beyond the
  // chain are not checked here.
  EXPECT_EQ(p.BaseRNSDecompositionVectorSize(5, 1), 3);
  EXPECT_EQ(p.BaseRNSDecompositionVectorSize(4, 1), 3);
  EXPECT_EQ(p.BaseRNSDecompositionVectorSize(5, -1), 6);
  // In 16-bit digits: ceil(50 / 16) = 4 and ceil(40 / 16) = 3. With levelP 1 every entry is 1.
  EXPECT_EQ(p.BaseTwoDecompositionVectorSize(0, -1, 16), (std::vector<int>{4, 3, 3}));
  EXPECT_EQ(p.BaseTwoDecompositionVectorSize(0, 1, 16), (std::vector<int>{1, 1, 1}));
  // LogQi rounds the first modulus to 50, yet its bit length is 51, so the generated prime lies
  // above 2^50.
  EXPECT_EQ(p.MaxBit(0, -1), 51);
  EXPECT_EQ(p.MaxBit(2, -1), 51);
  // Level 3 is outside the three-modulus chain and stops the program.
  EXPECT_THROW(p.MaxBit(3, -1), Panic);
  EXPECT_THROW(p.QiOverflowMargin(3), Panic);
  std::vector<uint64_t> q = p.Q();
  EXPECT_EQ(p.QiOverflowMargin(1), static_cast<int64_t>(std::exp2(64.0) / static_cast<double>(std::max(q[0], q[1]))));
  mpz_class prod = 1;
  for (uint64_t m : q) prod *= mpz_class(static_cast<unsigned long>(m));
  EXPECT_EQ(p.QBigInt(), prod);
  // With no P, QP's product is Q's.
  EXPECT_EQ(p.QPBigInt(), prod);
}

// A width outside [0, 63] stops as it stops the constructors: -1 gave negative counts and
// INT_MAX overflowed the rounding up. The edges of the range give their counts.
TEST(Parameters, BaseTwoDecompositionVectorSizeTakesWidths0To63) {
  ParametersLiteral lit;
  lit.LogN = 10;
  lit.LogQ = std::vector<int>{50, 40, 40};
  const Parameters p = mustBuild(lit);
  // Both sides of the range and the int extremes, each with its own message.
  for (int w : {-1, 64, INT_MIN, INT_MAX}) {
    const std::string range = "BaseTwoDecomposition " + std::to_string(w) + " is outside [0, 63]";
    EXPECT_EQ(panicMessage([&] { (void)p.BaseTwoDecompositionVectorSize(2, -1, w); }),
              "cannot BaseTwoDecompositionVectorSize: " + range);
  }
  struct Case {
    int w;
    std::vector<int> cols;
  };
  // Width 1 gives each modulus's rounded bit size; width 63 gives 1 digit each, since every
  // modulus here has fewer than 63 bits.
  const Case cases[] = {{0, {1, 1, 1}}, {1, {50, 40, 40}}, {63, {1, 1, 1}}};
  for (const Case& c : cases) EXPECT_EQ(p.BaseTwoDecompositionVectorSize(2, -1, c.w), c.cols) << "w = " << c.w;
}

TEST(Parameters, EqualAndStandardParameters) {
  Parameters a = mustBuild(gateLiteral());
  ParametersLiteral other = gateLiteral();
  other.NTTFlag = false;
  // NTTFlag and the secret distribution are each part of equality.
  EXPECT_FALSE(a.Equal(mustBuild(other)));
  other = gateLiteral();
  other.Xs = std::make_shared<ring::Ternary>(0.5, 0);
  EXPECT_FALSE(a.Equal(mustBuild(other)));
  other = gateLiteral();
  other.DefaultScale = NewScale(1);
  other.DefaultScale.Mod = mpz_class(9);  // Mod is not compared
  EXPECT_TRUE(a.Equal(mustBuild(other)));

  Result<Parameters> same = a.StandardParameters();
  ASSERT_TRUE(same.has_value());
  // A standard ring gives a copy.
  EXPECT_TRUE(same->Equal(a));

  ParametersLiteral ci;
  ci.LogN = 10;
  ci.Q = std::vector<uint64_t>{134176769};  // 1 mod 4096
  ci.RingType = ring::ConjugateInvariant;
  Parameters pci = mustBuild(ci);
  Result<Parameters> standard = pci.StandardParameters();
  ASSERT_TRUE(standard.has_value());
  // LogN rises by one to 11, while NthRoot stays 4096, the conjugate-invariant ring's 4N.
  EXPECT_EQ(standard->LogN(), 11);
  EXPECT_EQ(standard->RingType().value, ring::Standard.value);
  EXPECT_EQ(standard->NthRoot(), 4096u);
  EXPECT_EQ(standard->RingQ().N(), 2048);
  EXPECT_EQ(standard->Q(), pci.Q());
  EXPECT_EQ(standard->NoiseFreshSK(), pci.NoiseFreshSK());
}

}  // namespace
}  // namespace lattice::rlwe
