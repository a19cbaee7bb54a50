/*
 * Implements the in-memory evaluation key set: lookups by Galois element, the list of elements,
 * the relinearization key, and the flag-prefixed byte form. BinarySize, WriteTo and ReadFrom
 * follow the same order: the relinearization flag and key, the map flag, a u32 count, then the
 * element and key of each entry. Galois keys are held in a std::map, so writing and listing go in
 * ascending element order. ReadFrom builds the new keys and a merged map aside and stores them
 * only after the whole form has been read.
 */
#include "lattice/core/rlwe/evaluation_key_set.h"

#include <utility>

#include "lattice/utils/buffer/codec.h"

namespace lattice::rlwe {

namespace {

// A present map entry holding a null pointer cannot be sized or written, so it stops the program.
const GaloisKey& valueOf(uint64_t galEl, const std::shared_ptr<GaloisKey>& gk) {
  if (!gk) Panicf("MemEvaluationKeySet: nil Galois key under %llu", static_cast<unsigned long long>(galEl));
  return *gk;
}

// The smallest Galois key form the reader accepts: element, root order, w, a row count
// and one row of one entry of one pair polynomial without rows.
constexpr size_t kMinMapEntryBytes = 8 + 16 + 8 + 8 + 8 + 8 + 16;

}  // namespace

Result<std::shared_ptr<const GaloisKey>> MemEvaluationKeySet::GetGaloisKey(uint64_t galEl) const {
  if (GaloisKeys) {
    // A null pointer filed under galEl counts as missing.
    if (auto it = GaloisKeys->find(galEl); it != GaloisKeys->end() && it->second) return it->second;
  }
  return Unexpected(Errorf("GaloisKey[%llu] is nil", static_cast<unsigned long long>(galEl)));
}

std::vector<uint64_t> MemEvaluationKeySet::GetGaloisKeysList() const {
  std::vector<uint64_t> out;
  if (!GaloisKeys) return out;
  out.reserve(GaloisKeys->size());
  for (const auto& [galEl, gk] : *GaloisKeys) out.push_back(galEl);
  return out;
}

Result<std::shared_ptr<const RelinearizationKey>> MemEvaluationKeySet::GetRelinearizationKey() const {
  if (!RelinearizationKey) return Unexpected(Error("RelinearizationKey is nil"));
  return RelinearizationKey;
}

int64_t MemEvaluationKeySet::BinarySize() const {
  // Starting at 1 and adding 1 later counts the two flag bytes, which are written even when their
  // parts are absent. An empty set is therefore 2 bytes, and a present empty map adds 4 for its
  // count.
  int64_t size = 1;
  if (RelinearizationKey) size += RelinearizationKey->BinarySize();
  size += 1;
  if (GaloisKeys) {
    size += 4;
    for (const auto& [galEl, gk] : *GaloisKeys) size += 8 + valueOf(galEl, gk).BinarySize();
  }
  return size;
}

IOResult MemEvaluationKeySet::WriteTo(buffer::Writer& w) const {
  int64_t total = 0;
  IOResult res = buffer::WriteUint8(w, RelinearizationKey ? 1 : 0);
  total += res.n;
  if (res.err) return {total, res.err};
  if (RelinearizationKey) {
    res = RelinearizationKey->WriteTo(w);
    total += res.n;
    if (res.err) return {total, res.err};
  }
  res = buffer::WriteUint8(w, GaloisKeys ? 1 : 0);
  total += res.n;
  if (res.err) return {total, res.err};
  if (GaloisKeys) {
    // The count is written as a u32, so a larger map would be truncated without this check.
    if (GaloisKeys->size() > UINT32_MAX) return {total, Error("MemEvaluationKeySet: too many Galois keys")};
    res = buffer::WriteUint32(w, static_cast<uint32_t>(GaloisKeys->size()));
    total += res.n;
    if (res.err) return {total, res.err};
    for (const auto& [galEl, gk] : *GaloisKeys) {
      const GaloisKey& key = valueOf(galEl, gk);
      res = buffer::WriteUint64(w, galEl);
      total += res.n;
      if (res.err) return {total, res.err};
      res = key.WriteTo(w);
      total += res.n;
      if (res.err) return {total, res.err};
    }
  }
  return {total, w.Flush()};
}

IOResult MemEvaluationKeySet::ReadFrom(buffer::Reader& r) {
  int64_t total = 0;
  uint8_t flag = 0;
  IOResult res = buffer::ReadUint8(r, &flag);
  total += res.n;
  if (res.err) return {total, res.err};
  std::shared_ptr<rlwe::RelinearizationKey> rlk;
  if (flag == 1) {
    rlk = std::make_shared<rlwe::RelinearizationKey>();
    res = rlk->ReadFrom(r);
    total += res.n;
    if (res.err) return {total, res.err};
  }

  res = buffer::ReadUint8(r, &flag);
  total += res.n;
  if (res.err) return {total, res.err};
  std::optional<GaloisKeyMap> keys;
  if (flag == 1) {
    uint32_t count = 0;
    res = buffer::ReadUint32(r, &count);
    total += res.n;
    if (res.err) return {total, res.err};
    // When the remainder is known, 720 bytes left allow at most 720/72 = 10 entries, and a count
    // of 11 fails with EOF before any key is allocated. An unknown remainder skips this bound.
    if (std::optional<size_t> left = r.Remaining(); left && count > *left / kMinMapEntryBytes) {
      return {total, ErrEOF()};
    }
    // Merging into a copy leaves the set's own map untouched until every entry has been read.
    keys = GaloisKeys ? *GaloisKeys : GaloisKeyMap{};
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t galEl = 0;
      res = buffer::ReadUint64(r, &galEl);
      total += res.n;
      if (res.err) return {total, res.err};
      auto gk = std::make_shared<GaloisKey>();
      res = gk->ReadFrom(r);
      total += res.n;
      if (res.err) return {total, res.err};
      keys->insert_or_assign(galEl, std::move(gk));
    }
  }

  if (rlk) RelinearizationKey = std::move(rlk);
  if (keys) GaloisKeys = std::move(keys);
  return {total, {}};
}

MemEvaluationKeySet NewMemEvaluationKeySet(std::shared_ptr<RelinearizationKey> relinKey,
                                           std::span<const std::shared_ptr<GaloisKey>> galoisKeys) {
  MemEvaluationKeySet set;
  set.RelinearizationKey = std::move(relinKey);
  // The map is created even when no Galois keys are given, so such a set writes a present empty
  // map rather than an absent one.
  set.GaloisKeys.emplace();
  for (const auto& gk : galoisKeys) {
    if (!gk) Panicf("NewMemEvaluationKeySet: nil Galois key");
    set.GaloisKeys->insert_or_assign(gk->GaloisElement, gk);
  }
  return set;
}

MemEvaluationKeySet NewMemEvaluationKeySet(std::shared_ptr<RelinearizationKey> relinKey,
                                           std::initializer_list<std::shared_ptr<GaloisKey>> galoisKeys) {
  // The list's elements live until the call returns, so a span over them stays valid for the
  // delegated overload.
  return NewMemEvaluationKeySet(std::move(relinKey),
                                std::span<const std::shared_ptr<GaloisKey>>(galoisKeys.begin(), galoisKeys.size()));
}

}  // namespace lattice::rlwe
