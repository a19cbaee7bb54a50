/*
 * Tests the stream format from both ends. They check the exact bytes a Writer emits and that
 * decoding reads each definition back unchanged. They trace the order in which a fresh Registry
 * hands out numbers. They check that ReadExternal takes concatenated streams one at a time and
 * refuses malformed input with exact error messages, and that Reader::Skip walks a record body by
 * its definitions and fails on every truncation.
 */
#include <gtest/gtest.h>

#include "fhe/objstream/objstream.h"

namespace fhe::objstream {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Frames content the way Writer::message does: its length as an unsigned varint, then the content.
Bytes message(const Bytes& content) {
  Bytes out;
  PutUint(out, content.size());
  return concat({out, content});
}

// A fresh registry gives the unnamed external x the number 64 and the pointer type its own 65.
// Values still carry 64, the pointee's number.
TEST(Definition, ExternalBinaryThroughPointer) {
  Registry reg;
  const Type* x = NewExternal("", External::Binary);
  Writer w(reg);
  w.Describe(PointerTo(x));
  EXPECT_EQ(w.Bytes(), Bytes({0x09, 0x7F, 0x06, 0x01, 0x02, 0xFF, 0x82, 0x00, 0x00, 0x00}));
  // The value uses the pointee's number.
  EXPECT_EQ(w.NumberOf(PointerTo(x)), 64);
}

TEST(Definition, RecordBytes) {
  Definition def;
  def.kind = DefKind::Record;
  def.common = {"Dimensions", 74};
  def.members = {{"Rows", 2}, {"Cols", 2}};
  Bytes want = concat({{0x2A, 0xFF, 0x93, 0x03, 0x01, 0x01, 0x0A}, text("Dimensions"),
                       {0x01, 0xFF, 0x94, 0x00, 0x01, 0x02, 0x01, 0x04}, text("Rows"), {0x01, 0x04, 0x00, 0x01, 0x04},
                       text("Cols"), {0x01, 0x04, 0x00, 0x00, 0x00}});
  EXPECT_EQ(message(EncodeDefinition(74, def)), want);
  // The decoder starts past the message length and the type number that precede the definition
  // body.
  Decoder d(std::span<const uint8_t>(want).subspan(3));
  EXPECT_EQ(DecodeDefinition(d).value(), def);
  EXPECT_TRUE(d.Done());
}

TEST(Definition, EveryKindReadsBack) {
  std::vector<Definition> defs(5);
  defs[0] = {DefKind::Array, {"", 71}, 70, 0, 2, {}};
  defs[1] = {DefKind::Sequence, {"seq", 66}, 65, 0, 0, {}};
  defs[2] = {DefKind::Map, {"", 90}, 6, 3, 0, {}};
  defs[3] = {DefKind::OwnEncoder, {"Float", 71}, 0, 0, 0, {}};
  defs[4] = {DefKind::TextForm, {"", 99}, 0, 0, 0, {}};
  for (const auto& def : defs) {
    Bytes b = EncodeDefinition(def.common.number, def);
    Decoder d(b);
    // Each encoded definition begins with its type number negated, which the loop reads before
    // decoding the rest.
    EXPECT_EQ(d.Int().value(), -def.common.number);
    EXPECT_EQ(DecodeDefinition(d).value(), def);
  }
}

// A small model of the orders in which types are numbered: records before their
// members, sequences and arrays after their elements, external pointers twice.
struct Model {
  Type* leaf = NewExternal("Leaf", External::Binary);
  Type* inner = NewRecord("Inner", External::Binary);
  const Type* seqOfPtr = nullptr;
  Type* top = NewRecord("Top");
  Model() {
    inner->members = {{"L", leaf}};
    seqOfPtr = SequenceOf(PointerTo(inner), "[]*Inner");
    top->members = {{"Items", seqOfPtr}, {"Pair", ArrayOf(leaf, 2, "[2]Leaf")}, {"N", IntType()}};
  }
};

// Tracing Describe through the fresh registry: Top gets 64 before its members. Inner, reached as
// the sequence's element, gets 65, and the sequence gets 66. Leaf gets 67 as the array's element
// and the array gets 68, while Int keeps its fixed number. Describing the pointer to Inner later
// gives that pointer its own entry, 69.
TEST(Registry, NumberingOrder) {
  Registry reg;
  Model m;
  Writer w(reg);
  w.Describe(PointerTo(m.top));
  w.Value(PointerTo(m.top), Bytes{0});
  Reader r(w.Bytes());
  auto v = r.NextValue();
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  EXPECT_EQ(v->number, 64);
  EXPECT_EQ(v->def->members, (std::vector<std::pair<std::string, int64_t>>{{"Items", 66}, {"Pair", 68}, {"N", 2}}));
  const Definition* seq = r.Find(66);
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->elem, 65);
  EXPECT_EQ(seq->common.name, "[]*Inner");
  const Definition* inner = r.Find(65);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->kind, DefKind::Binary);
  EXPECT_EQ(inner->common.number, 69);  // the pointer's own number, given when described
  EXPECT_EQ(r.Find(68)->elem, 67);
  EXPECT_EQ(r.Find(68)->length, 2);
  // Leaf was numbered as the array's element and is described once.
  EXPECT_EQ(r.Find(67)->common, (CommonPart{"", 67}));

  // A second stream repeats every definition with the same numbers.
  Writer w2(reg);
  w2.Describe(PointerTo(m.top));
  w2.Value(PointerTo(m.top), Bytes{0});
  // The registry keeps its numbers across writers, so a second stream of the same value is byte
  // for byte the same.
  EXPECT_EQ(w2.Bytes(), w.Bytes());
}

// Builds one complete stream for an external value: the definition, whose common part carries
// number + 1 as a pointer's own number would, then the value with a zero delta and the
// length-prefixed payload.
Bytes externalStream(int64_t number, const Bytes& payload) {
  Definition def{DefKind::Binary, {"", number + 1}, 0, 0, 0, {}};
  Bytes value;
  PutInt(value, number);
  value.push_back(0);
  PutBytes(value, payload);
  return concat({message(EncodeDefinition(number, def)), message(value)});
}

TEST(Reader, ForeignNumbersAndConcatenatedStreams) {
  Bytes a = externalStream(200, {1, 2, 3});
  Bytes b = externalStream(64, {9});
  Bytes both = concat({a, b});
  size_t used = 0;
  // The numbers 200 and 64 come from each stream's own definitions, not from any registry.
  // ReadExternal reports through used how far the first stream ends, so the second call starts
  // there and overwrites used with its own length.
  auto first = ReadExternal(both, &used);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(Bytes(first->begin(), first->end()), Bytes({1, 2, 3}));
  EXPECT_EQ(used, a.size());
  auto second = ReadExternal(std::span(both).subspan(used), &used);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(Bytes(second->begin(), second->end()), Bytes({9}));
  EXPECT_EQ(used, b.size());
}

TEST(Reader, RefusesMalformedStreams) {
  Definition ext{DefKind::Binary, {"", 65}, 0, 0, 0, {}};
  Definition rec;
  rec.common = {"R", 64};
  rec.members = {{"A", 2}};
  Bytes defExt = message(EncodeDefinition(64, ext));
  Bytes defRec = message(EncodeDefinition(64, rec));
  // Frames a value message from a type number followed by a body the case supplies, so each case
  // can break the body in its own way.
  auto value = [](int64_t n, Bytes body) {
    Bytes v;
    PutInt(v, n);
    return message(concat({v, body}));
  };
  struct Case {
    const char* what;
    Bytes in;
    const char* wantError;
  };
  const Case cases[] = {
      {"defined twice", concat({defExt, defExt, value(64, {0, 1, 7})}), "objstream: type 64 defined twice"},
      {"undefined value", concat({defExt, value(70, {0, 1, 7})}), "objstream: value of undefined type 70"},
      {"not external", concat({defRec, value(64, {0})}), "objstream: value of type 64 is not an external value"},
      {"reserved number", concat({message(EncodeDefinition(8, ext)), value(8, {0, 0})}), "objstream: type number 8 is reserved"},
      {"no definition kind", concat({message({0x7F, 0x00}), value(64, {0, 0})}), "objstream: malformed definition of type 64: empty definition"},
      {"two kinds", concat({message({0x7F, 0x06, 0x01, 0x02, 0xFF, 0x82, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}), value(64, {0, 0})}),
       "objstream: malformed definition of type 64: definition with more than one kind"},
      {"delta past members", concat({message({0x7F, 0x08, 0x00}), value(64, {0, 0})}), "objstream: malformed definition of type 64: member delta 8 past the record's 7 members"},
      {"external delta", concat({defExt, value(64, {1, 1, 7})}), "objstream: malformed external value: delta 1"},
      {"external length", concat({defExt, value(64, {0, 5, 7})}), "objstream: malformed external value: length 5 exceeds the 1 bytes left"},
      {"trailing", concat({defExt, value(64, {0, 1, 7, 7})}), "objstream: malformed external value: trailing bytes"},
      {"empty message", concat({defExt, Bytes{0}}), "objstream: empty message"},
      {"huge message", Bytes{0xF8, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
       "objstream: message length 9223372036854775807 exceeds the 1 bytes left: EOF"},
      {"empty input", Bytes{}, "EOF"},
      {"no value", defExt, "EOF"},
  };
  // Every case must fail, and its error text must match exactly, so a change to the wording of an
  // error breaks this test.
  for (const auto& c : cases) {
    auto got = ReadExternal(c.in);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().Message(), c.wantError) << c.what;
  }
}

TEST(Reader, SkipsMembersByDefinition) {
  // A record value with a text member, a sequence of externals and a nested record.
  Registry reg;
  Type* ext = NewExternal("E", External::Binary);
  Type* inner = NewRecord("In");
  inner->members = {{"X", IntType()}};
  Type* rec = NewRecord("Rec");
  rec->members = {{"T", TextType()}, {"S", SequenceOf(ext, "[]E")}, {"I", inner}};
  Writer w(reg);
  w.Describe(rec);
  Bytes body;
  // The body is built by hand: the text member, a count of 2 followed by two byte strings for the
  // sequence, then the nested record.
  RecordEncoder r(body);
  PutText(r.Member(0), "hi");
  PutUint(r.Member(1), 2);
  PutBytes(body, Bytes{1});
  PutBytes(body, Bytes{2, 3});
  RecordEncoder in(r.Member(2));
  PutInt(in.Member(0), -5);
  in.End();
  r.End();
  w.Value(rec, body);
  Reader rd(w.Bytes());
  auto v = rd.NextValue();
  ASSERT_TRUE(v.has_value());
  // Skip returns an empty Error on success and must consume the whole body.
  EXPECT_FALSE(rd.Skip(v->body, v->number));
  EXPECT_TRUE(v->body.Done());
  // The same body cut short is an error at every length.
  for (size_t n = 0; n < body.size(); ++n) {
    Decoder cut(std::span<const uint8_t>(body).first(n));
    EXPECT_TRUE(rd.Skip(cut, v->number)) << n;
  }
}

}  // namespace
}  // namespace fhe::objstream
