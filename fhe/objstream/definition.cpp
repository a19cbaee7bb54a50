/*
 * Encodes and decodes type definitions with delta-indexed records. RecordEncoder writes each
 * present member as its index's delta from the previous member and closes the record with a zero
 * byte. RecordDecoder reads those deltas and rejects any that would pass the member count.
 * EncodeDefinition writes −number, then a top record whose single member index is the kind; that
 * member holds a body record whose member 0 is the common part. DecodeDefinition reads the top
 * record, hands the body to readBody by kind, and requires the top record to end straight after
 * it.
 */
#include "fhe/objstream/definition.h"

namespace fhe::objstream {

using lattice::Errorf;
using lattice::Unexpected;

std::vector<uint8_t>& RecordEncoder::Member(int index) {
  // last_ starts at −1, so the first delta is index + 1 and never 0; zero is kept for End. For
  // example, members 0 and 2 give deltas 1 and 2, then 0.
  PutUint(out_, static_cast<uint64_t>(index - last_));
  last_ = index;
  return out_;
}

Result<int> RecordDecoder::Next() {
  auto d = in_.Uint();
  if (!d) return Unexpected(d.error());
  if (*d == 0) return -1;
  // The largest accepted delta brings last_ to count_ − 1. With count 2 and last −1, deltas 1 and
  // 2 pass and 3 fails. The check runs before the int cast, so huge deltas are refused.
  if (*d > static_cast<uint64_t>(count_ - 1 - last_)) {
    return Unexpected(Errorf("member delta %llu past the record's %d members", static_cast<unsigned long long>(*d), count_));
  }
  last_ += static_cast<int>(*d);
  return last_;
}

namespace {

void putCommon(std::vector<uint8_t>& out, const CommonPart& c) {
  RecordEncoder r(out);
  // An empty name and a zero number are left out. The reader keeps its defaults for them, so they
  // still round-trip.
  if (!c.name.empty()) PutText(r.Member(0), c.name);
  if (c.number != 0) PutInt(r.Member(1), c.number);
  r.End();
}

Result<CommonPart> readCommon(Decoder& in) {
  CommonPart c;
  // Indices strictly increase, so each of the two members can appear at most once.
  RecordDecoder r(in, 2);
  for (;;) {
    auto m = r.Next();
    if (!m) return Unexpected(m.error());
    if (*m < 0) return c;
    if (*m == 0) {
      auto t = in.Text();
      if (!t) return Unexpected(t.error());
      c.name = std::move(*t);
    } else {
      auto n = in.Int();
      if (!n) return Unexpected(n.error());
      c.number = *n;
    }
  }
}

Result<int64_t> readNumber(Decoder& in) {
  auto n = in.Int();
  if (!n) return n;
  // Zero means an absent type elsewhere, and negative numbers mark definitions, so only positive
  // numbers are accepted here.
  if (*n <= 0) return Unexpected(Errorf("type number %lld is not positive", static_cast<long long>(*n)));
  return n;
}

// The members of each kind of definition record, after the common part.
int memberCount(DefKind k) {
  // Bounds the body's RecordDecoder, so a member index past the kind's list is rejected. External
  // kinds allow only the common part.
  switch (k) {
    case DefKind::Array: return 3;     // common, element, length
    case DefKind::Sequence: return 2;  // common, element
    case DefKind::Record: return 2;    // common, member list
    case DefKind::Map: return 3;       // common, key, element
    default: return 1;                 // common
  }
}

Result<Definition> readBody(Decoder& in, DefKind kind) {
  Definition def;
  def.kind = kind;
  RecordDecoder r(in, memberCount(kind));
  for (;;) {
    auto m = r.Next();
    if (!m) return Unexpected(m.error());
    if (*m < 0) break;
    if (*m == 0) {
      auto c = readCommon(in);
      if (!c) return Unexpected(c.error());
      def.common = std::move(*c);
      continue;
    }
    if (kind == DefKind::Record) {
      // A member entry takes at least its closing byte.
      auto count = in.Count(1);
      if (!count) return Unexpected(count.error());
      for (uint64_t i = 0; i < *count; ++i) {
        std::pair<std::string, int64_t> member;
        RecordDecoder f(in, 2);
        for (;;) {
          auto fm = f.Next();
          if (!fm) return Unexpected(fm.error());
          if (*fm < 0) break;
          if (*fm == 0) {
            auto t = in.Text();
            if (!t) return Unexpected(t.error());
            member.first = std::move(*t);
          } else {
            auto n = readNumber(in);
            if (!n) return Unexpected(n.error());
            member.second = *n;
          }
        }
        // The name may be absent. A member whose type member is absent keeps 0 and is refused.
        if (member.second == 0) return Unexpected(Errorf("record member %llu has no type", static_cast<unsigned long long>(i)));
        def.members.push_back(std::move(member));
      }
      continue;
    }
    // The array's member 2 is its length: a signed value that must be at least 0, not a type
    // number.
    if (kind == DefKind::Array && *m == 2) {
      auto n = in.Int();
      if (!n) return Unexpected(n.error());
      if (*n < 0) return Unexpected(Errorf("negative array length %lld", static_cast<long long>(*n)));
      def.length = *n;
      continue;
    }
    // The remaining members are type numbers: the element for arrays and sequences, or a map's key
    // (member 1) and element (member 2).
    auto n = readNumber(in);
    if (!n) return Unexpected(n.error());
    if (kind == DefKind::Map && *m == 1) def.key = *n;
    else def.elem = *n;
  }
  if (def.common.number < 0) return Unexpected(Errorf("negative common-part number"));
  // Containers must name an element type, and a map must also name a key type.
  if ((kind == DefKind::Array || kind == DefKind::Sequence || kind == DefKind::Map) && def.elem == 0) {
    return Unexpected(Errorf("definition without element type"));
  }
  if (kind == DefKind::Map && def.key == 0) return Unexpected(Errorf("map definition without key type"));
  return def;
}

}  // namespace

std::vector<uint8_t> EncodeDefinition(int64_t number, const Definition& def) {
  std::vector<uint8_t> out;
  // The negative number is what marks this message as a definition for the reader.
  PutInt(out, -number);
  RecordEncoder top(out);
  // The top record's member index is the kind number, so exactly one of the seven members is
  // present. Both encoders write into the same vector, so the body's bytes sit inside the top
  // record, and the closing bytes come out in nested order.
  std::vector<uint8_t>& body = top.Member(static_cast<int>(def.kind));
  RecordEncoder r(body);
  // The common part is always written as member 0, even when its own record holds only its closing
  // byte.
  putCommon(r.Member(0), def.common);
  switch (def.kind) {
    case DefKind::Array:
      PutInt(r.Member(1), def.elem);
      // A zero length is left out, and the reader defaults it to 0.
      if (def.length != 0) PutInt(r.Member(2), def.length);
      break;
    case DefKind::Sequence:
      PutInt(r.Member(1), def.elem);
      break;
    case DefKind::Map:
      PutInt(r.Member(1), def.key);
      PutInt(r.Member(2), def.elem);
      break;
    case DefKind::Record:
      // An empty member list is left out entirely, and the reader then yields no members.
      if (!def.members.empty()) {
        std::vector<uint8_t>& list = r.Member(1);
        PutUint(list, def.members.size());
        for (const auto& [name, num] : def.members) {
          RecordEncoder f(list);
          if (!name.empty()) PutText(f.Member(0), name);
          PutInt(f.Member(1), num);
          f.End();
        }
      }
      break;
    default:
      break;
  }
  r.End();
  top.End();
  return out;
}

Result<Definition> DecodeDefinition(Decoder& in) {
  // 7 is the number of kinds, so any member index read here is a valid DefKind.
  RecordDecoder top(in, 7);
  auto m = top.Next();
  if (!m) return Unexpected(m.error());
  if (*m < 0) return Unexpected(Errorf("empty definition"));
  auto def = readBody(in, static_cast<DefKind>(*m));
  if (!def) return def;
  auto end = top.Next();
  if (!end) return Unexpected(end.error());
  // A second member in the top record would mean two kinds.
  if (*end >= 0) return Unexpected(Errorf("definition with more than one kind"));
  return def;
}

}  // namespace fhe::objstream
