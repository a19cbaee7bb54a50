// The definitions each stream carries, checked in processes of their own: the type
// numbers depend on what the process described before, so each case re-runs this test
// program with one case selected and nothing else written first.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fhe/fhe.h"
#include "fhe/objstream/objstream.h"
#include "lattice/core/rgsw/ciphertext.h"
#include "lattice/core/rlwe/galois_key.h"
#include "lattice/core/rlwe/key_generator.h"

namespace fhe {
namespace {

using objstream::Decoder;
using objstream::DefKind;
using Bytes = std::vector<uint8_t>;

// The parent sets this variable to pick the case a child process runs. Its absence marks the
// parent.
constexpr const char* kCaseVariable = "FHE_STREAM_TABLES_CASE";

// One expected definition: its type number, kind, name and the number paired with the name,
// element type and length where the kind uses them, and record members as name and type-number
// pairs.
struct Row {
  int64_t number;
  DefKind kind;
  std::string name;
  int64_t common;
  int64_t elem = 0;
  int64_t length = 0;
  std::vector<std::pair<std::string, int64_t>> members = {};
};

struct Message {
  Bytes bytes;  // with its length prefix
  int64_t number = 0;
  objstream::Definition def;
  Decoder value;  // for the value message: after the type number
};

// Each message is one length-prefixed chunk. Its first integer is negative for a definition of
// type -n and non-negative for a value of type n.
std::vector<Message> split(const Bytes& stream) {
  std::vector<Message> out;
  Decoder d(stream);
  while (!d.Done()) {
    size_t start = d.Offset();
    auto content = d.LengthPrefixed().value();
    Message m;
    // The copy runs from before the length prefix to the decoder's new offset, so bytes includes
    // the prefix.
    m.bytes.assign(stream.begin() + static_cast<long>(start), stream.begin() + static_cast<long>(d.Offset()));
    Decoder c(content);
    int64_t n = c.Int().value();
    if (n < 0) {
      m.number = -n;
      m.def = objstream::DecodeDefinition(c).value();
    } else {
      m.number = n;
      // The decoder is left just past the type number, so callers read the value's own content
      // from there.
      m.value = c;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Checks every definition of the stream against rows; returns the value message.
Message checkDefinitions(const Bytes& stream, const std::vector<Row>& rows) {
  std::vector<Message> msgs = split(stream);
  // The stream must hold one definition per row plus a closing value message.
  EXPECT_EQ(msgs.size(), rows.size() + 1);
  for (size_t i = 0; i < rows.size() && i < msgs.size(); ++i) {
    const Row& r = rows[i];
    const objstream::Definition& d = msgs[i].def;
    SCOPED_TRACE(::testing::Message() << "message " << i + 1);
    EXPECT_EQ(msgs[i].number, r.number);
    EXPECT_EQ(d.kind, r.kind);
    EXPECT_EQ(d.common.name, r.name);
    EXPECT_EQ(d.common.number, r.common);
    EXPECT_EQ(d.elem, r.elem);
    EXPECT_EQ(d.length, r.length);
    EXPECT_EQ(d.members, r.members);
  }
  // An empty split yields a default Message, so callers fail on its number rather than indexing
  // past the end.
  return msgs.empty() ? Message{} : msgs.back();
}

const DefKind Bin = DefKind::Binary, Own = DefKind::OwnEncoder, Seq = DefKind::Sequence, Rec = DefKind::Record,
              Arr = DefKind::Array;

// For b = 64, the first row expects type 64 named with 65, and the Dimensions record expects 74
// with two members, both of type 2.
std::vector<Row> bitRows(int64_t b) {
  // b is 64 in a fresh process; the shared ring types keep their first numbers.
  return {{b, Bin, "", b + 1},
          {b + 2, Bin, "rlwe.Element[ring.Poly]", b + 2},
          {b + 3, Bin, "", b + 4},
          {b + 5, Bin, "PlaintextMetaData", b + 5},
          {b + 6, Bin, "Scale", b + 6},
          {b + 7, Own, "bignum.Float", b + 7},
          {b + 8, Own, "", b + 9},
          {b + 10, Rec, "Dimensions", b + 10, 0, 0, {{"Rows", 2}, {"Cols", 2}}},
          {b + 11, Bin, "CiphertextMetaData", b + 11},
          {b + 12, Bin, "structs.Vector[ring.Poly]", b + 12}};
}

// The ring rows come last in the stream but take numbers that do not follow the base: 77 to 79 in
// a fresh process, or 68 to 70 once the public key stream has numbered them.
std::vector<Row> withRing(std::vector<Row> rows, int64_t poly) {
  rows.push_back({poly, Bin, "Poly", poly});
  rows.push_back({poly + 1, Bin, "structs.Matrix[uint64]", poly + 1});
  rows.push_back({poly + 2, Seq, "", poly + 2, 3});
  return rows;
}

// The public key stream's own rows are numbered 64 to 67, and its ring rows are numbered 68 to 70.
const std::vector<Row> pkRows = withRing({{64, Bin, "", 65}, {66, Bin, "VectorQP", 66}, {67, Bin, "Poly", 67}}, 68);

Parameters params() { return NewParametersFromLiteral(PN10QP27).value(); }

// The value message must be type base, then a zero byte, then a length-prefixed copy of the plain
// rlwe ciphertext's own MarshalBinary, with nothing after it.
void checkBitStream(int64_t base, int64_t poly) {
  Parameters p = params();
  KeyGenerator kgen = NewKeyGenerator(p);
  SecretKey sk = kgen.GenSecretKey();
  Ciphertext ct = NewEncryptor(p, sk).Encrypt(true);
  Bytes stream = ct.MarshalBinary().value();
  Message v = checkDefinitions(stream, withRing(bitRows(base), poly));
  EXPECT_EQ(v.number, base);
  EXPECT_EQ(v.value.Byte().value(), 0);
  auto bytes = v.value.LengthPrefixed().value();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), static_cast<const lattice::rlwe::Ciphertext&>(ct).MarshalBinary().value());
  EXPECT_TRUE(v.value.Done());
  // Exact bytes are pinned only for a fresh process, where numbering starts at 64.
  if (base == 64) {
    std::vector<Message> msgs = split(stream);
    EXPECT_EQ(msgs[0].bytes, Bytes({0x09, 0x7F, 0x06, 0x01, 0x02, 0xFF, 0x82, 0x00, 0x00, 0x00}));
    Bytes dims = {0x2A, 0xFF, 0x93, 0x03, 0x01, 0x01, 0x0A, 'D', 'i', 'm', 'e', 'n', 's', 'i', 'o', 'n', 's',
                  0x01, 0xFF, 0x94, 0x00, 0x01, 0x02, 0x01, 0x04, 'R', 'o', 'w', 's', 0x01, 0x04, 0x00,
                  0x01, 0x04, 'C', 'o', 'l', 's', 0x01, 0x04, 0x00, 0x00, 0x00};
    // Index 7 is the Dimensions record, the eighth row of bitRows.
    EXPECT_EQ(msgs[7].bytes, dims);
  }
  // A second stream of this process repeats the same definitions.
  Bytes again = NewEncryptor(p, sk).Encrypt(false).MarshalBinary().value();
  std::vector<Message> a = split(stream), b = split(again);
  ASSERT_EQ(a.size(), b.size());
  // The stop at i + 1 skips the value message, which differs because this stream encrypts false.
  for (size_t i = 0; i + 1 < a.size(); ++i) EXPECT_EQ(a[i].bytes, b[i].bytes);
}

void checkPublicKeyStream() {
  Parameters p = params();
  KeyGenerator kgen = NewKeyGenerator(p);
  auto [sk, pk] = kgen.GenKeyPair();
  const Bytes stream = pk.MarshalBinary().value();  // the value message points into it
  Message v = checkDefinitions(stream, pkRows);
  EXPECT_EQ(v.number, 64);
  EXPECT_EQ(v.value.Byte().value(), 0);
  auto bytes = v.value.LengthPrefixed().value();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), pk.PKLWE->MarshalBinary().value());
}

void checkBootstrapKeyStream() {
  // The definitions do not depend on the keys' contents: one small key of each kind.
  Parameters p = params();
  lattice::rlwe::KeyGenerator kgen = lattice::rlwe::NewKeyGenerator(p.ParamsLWE());
  auto sk = kgen.GenSecretKeyNew();
  auto set = std::make_shared<lattice::blindrot::MemBlindRotationEvaluationKeySet>();
  set->BlindRotationKeys.push_back(std::make_shared<lattice::rgsw::Ciphertext>());
  const uint64_t galEl = 5;
  // One Galois key and one empty RGSW ciphertext are enough to make every definition appear once.
  set->AutomorphismKeys = kgen.GenGaloisKeysNew(std::span<const uint64_t>(&galEl, 1), *sk);
  BootstrapKey bsk;
  bsk.BRK = set;
  Bytes all = bsk.MarshalBinary().value();
  // The stream ends where the four polynomials (each 4 zero bytes here) begin.
  Bytes stream(all.begin(), all.end() - 16);
  EXPECT_EQ(Bytes(all.end() - 16, all.end()), Bytes(16, 0));
  // Rows follow stream order, not number order. The record names 66 and 68 as member types, but 68
  // is defined only after everything reached through 66, and 65 only after 66.
  const std::vector<Row> rows = {
      {64, Rec, "MemBlindRotationEvaluationKeySet", 64, 0, 0, {{"BlindRotationKeys", 66}, {"AutomorphismKeys", 68}}},
      {66, Seq, "[]*rgsw.Ciphertext", 66, 65},
      {65, Bin, "", 69},
      {71, Arr, "", 71, 70, 2},
      {70, Bin, "", 70},
      {72, Bin, "structs.Matrix[ringqp.VectorQP]", 72},
      {74, Seq, "", 74, 73},
      {73, Bin, "VectorQP", 73},
      {75, Bin, "Poly", 75},
      {76, Bin, "Poly", 76},
      {77, Bin, "structs.Matrix[uint64]", 77},
      {78, Seq, "", 78, 3},
      {68, Seq, "[]*rlwe.GaloisKey", 68, 67},
      {67, Bin, "", 79},
      {80, Bin, "EvaluationKey", 80},
      {81, Arr, "", 81, 3, 32},
  };
  Message v = checkDefinitions(stream, rows);
  EXPECT_EQ(v.number, 64);
  Bytes rgsw = set->BlindRotationKeys[0]->MarshalBinary().value();
  Bytes galois = set->AutomorphismKeys[0]->MarshalBinary().value();
  // The rest of the value must be exactly: 0x01 0x01, the RGSW ciphertext's bytes written by
  // PutBytes, 0x01 0x01 again, the Galois key's bytes, and a closing zero.
  Bytes want = {0x01, 0x01};
  objstream::PutBytes(want, rgsw);
  want.insert(want.end(), {0x01, 0x01});
  objstream::PutBytes(want, galois);
  want.push_back(0);
  // Taking all remaining bytes means any trailing extra byte fails the comparison.
  auto rest = v.value.Take(v.value.Remaining()).value();
  EXPECT_EQ(Bytes(rest.begin(), rest.end()), want);
}

// Runs only when the parent below selects a case.
TEST(StreamTablesChild, Case) {
  const char* c = std::getenv(kCaseVariable);
  // Without the variable this is an ordinary run of the program, which the parent test covers.
  if (!c) GTEST_SKIP() << "run by StreamTables in a process of its own";
  std::string which = c;
  if (which == "bit") {
    checkBitStream(64, 77);
  } else if (which == "publickey") {
    checkPublicKeyStream();
  } else if (which == "bootstrapkey") {
    checkBootstrapKeyStream();
  } else if (which == "publickey-then-bit") {
    checkPublicKeyStream();
    // The key stream has already used 64 to 70, so the bit types start at 71 while the ring types
    // keep 68 from the key stream.
    checkBitStream(71, 68);
  } else {
    FAIL() << "unknown case " << which;
  }
}

TEST(StreamTables, EachInAFreshProcess) {
  // A child process has the variable set, so it skips this test and cannot start children of its
  // own.
  if (std::getenv(kCaseVariable)) GTEST_SKIP();
  char path[4096];
  // readlink writes no terminating NUL, so the string is built from len. The -1 keeps one byte
  // spare.
  ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
  ASSERT_GT(len, 0);
  const std::string self(path, static_cast<size_t>(len));
  for (const char* c : {"bit", "publickey", "bootstrapkey", "publickey-then-bit"}) {
    // Quoting the path protects it from the shell, and 2>&1 captures the child's failure messages
    // so they appear in this test's output.
    std::string cmd = std::string(kCaseVariable) + "=" + c + " '" + self +
                      "' --gtest_filter=StreamTablesChild.Case --gtest_brief=1 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    int status = pclose(f);
    // pclose returns the child's wait status. Any failed expectation or an unknown case gives a
    // nonzero exit, and a crash fails WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c << ":\n" << out;
  }
}

}  // namespace
}  // namespace fhe
