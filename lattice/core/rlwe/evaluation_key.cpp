/*
 * Resolves the settings for generating an evaluation key, and gives EvaluationKey its copy, size,
 * write and read steps on top of the gadget ciphertext. Whether a key is compressed is read off
 * its entries alone. So the writer appends the seed, and the reader expects one, exactly when
 * entry (0, 0) holds a single polynomial. Reading goes through readKey on a temporary that
 * ReadFrom moves in only on success.
 */
#include "lattice/core/rlwe/evaluation_key.h"

#include <utility>

#include "lattice/utils/buffer/codec.h"

namespace lattice::rlwe {

ResolvedEvaluationKeyParameters ResolveEvaluationKeyParameters(const Parameters& params,
                                                               std::span<const EvaluationKeyParameters> evkParams) {
  ResolvedEvaluationKeyParameters out{params.MaxLevelQ(), params.MaxLevelP(), 0, false};
  if (evkParams.empty()) return out;
  const EvaluationKeyParameters& p = evkParams.front();
  if (p.LevelQ) out.LevelQ = *p.LevelQ;
  if (p.LevelP) out.LevelP = *p.LevelP;
  if (p.BaseTwoDecomposition) out.BaseTwoDecomposition = *p.BaseTwoDecomposition;
  out.Compressed = p.Compressed;
  return out;
}

bool EvaluationKey::IsCompressed() const { return !Value.empty() && !Value[0].empty() && Value[0][0].size() == 1; }

EvaluationKey EvaluationKey::CopyNew() const {
  EvaluationKey out;
  // Assigning through the base reference replaces only the gadget ciphertext part of out; the seed
  // is copied on its own just below.
  static_cast<GadgetCiphertext&>(out) = GadgetCiphertext::CopyNew();
  out.Seed = Seed;
  return out;
}

int64_t EvaluationKey::BinarySize() const {
  return GadgetCiphertext::BinarySize() + (IsCompressed() ? static_cast<int64_t>(EvaluationKeySeedSize) : 0);
}

IOResult EvaluationKey::WriteTo(buffer::Writer& w) const {
  IOResult res = GadgetCiphertext::WriteTo(w);
  if (res.err) return res;
  if (IsCompressed()) {
    // By this point the gadget ciphertext has already been written, so res.n counts its bytes and
    // w holds them unflushed.
    if (!Seed) return {res.n, Error("writing compressed evaluation key: the seed is nil")};
    IOResult s = buffer::Write(w, *Seed);
    res.n += s.n;
    if (s.err) return {res.n, s.err};
  }
  return {res.n, w.Flush()};
}

IOResult EvaluationKey::readKey(buffer::Reader& r) {
  IOResult res = readRaw(r);
  if (res.err) return res;
  // Validation has to come before the seed read: IsCompressed decides whether 32 more bytes
  // follow, and it depends on the entries just read.
  if (Error e = validate(*this)) return {res.n, e};
  if (IsCompressed()) {
    SeedBytes seed;
    IOResult s = buffer::Read(r, seed);
    res.n += s.n;
    if (s.err) return {res.n, s.err};
    Seed = seed;
  }
  return res;
}

IOResult EvaluationKey::ReadFrom(buffer::Reader& r) {
  EvaluationKey tmp;
  // Carrying the current seed over lets a full form, which reads no seed, keep it after the move.
  tmp.Seed = Seed;
  IOResult res = tmp.readKey(r);
  if (res.err) return res;
  *this = std::move(tmp);
  return res;
}

EvaluationKey newEvaluationKey(const ParameterProvider& params, int levelQ, int levelP, int BaseTwoDecomposition,
                               bool compressed) {
  EvaluationKey evk;
  static_cast<GadgetCiphertext&>(evk) =
      NewGadgetCiphertext(params, compressed ? 0 : 1, levelQ, levelP, BaseTwoDecomposition);
  return evk;
}

}  // namespace lattice::rlwe
