// EvaluationKey: a key-switching key from s_in to s_out held as a gadget ciphertext whose
// entry (i, j) is (b, a) with b = -a*s_out + e + P*2^(w*j)*s_in on the moduli of RNS
// digit i, in NTT and Montgomery form. Compressed, every entry holds b alone and the
// 32-byte Seed regenerates the uniform halves a (Expand).
//
// RelinearizationKey: an EvaluationKey from s^2 to s.
//
// Keys are plain values: filled once by key generation or a reader, then only read, by
// any number of threads at once. Expand and the readers write into their key and must
// not run while other threads use it.
//
// Byte form: the gadget ciphertext form, then, only when the key is compressed (entry
// (0, 0) holds one polynomial), the 32 seed bytes. Nothing flags the seed: the reader
// decides by the entries it has just read.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "lattice/core/rlwe/gadget_ciphertext.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

// The optional settings of an evaluation key to be generated.
struct EvaluationKeyParameters {
  std::optional<int> LevelQ;                // default: the parameters' maximum Q level
  std::optional<int> LevelP;                // default: the maximum P level (-1 without P)
  std::optional<int> BaseTwoDecomposition;  // default: 0, no base-2 decomposition
  bool Compressed = false;
};

// The settings with every default filled in.
struct ResolvedEvaluationKeyParameters {
  int LevelQ = 0;
  int LevelP = -1;
  int BaseTwoDecomposition = 0;
  bool Compressed = false;
};

// An empty sequence gives (maximum Q level, maximum P level, 0, false); otherwise only
// the first element counts, each unset field taking its default.
ResolvedEvaluationKeyParameters ResolveEvaluationKeyParameters(const Parameters& params,
                                                               std::span<const EvaluationKeyParameters> evkParams);

// The size of a seed, and of the key of the stream it starts.
inline constexpr size_t EvaluationKeySeedSize = 32;

class EvaluationKey : public GadgetCiphertext {
 public:
  using SeedBytes = std::array<uint8_t, EvaluationKeySeedSize>;

  // Present in a compressed key; a full key that keeps one behaves as one without.
  std::optional<SeedBytes> Seed;

  // Whether entry (0, 0) holds exactly one polynomial (false without entry).
  bool IsCompressed() const;

  // A deep copy of the gadget ciphertext and of the seed.
  EvaluationKey CopyNew() const;

  // The gadget ciphertext size, plus 32 when compressed.
  int64_t BinarySize() const;
  // The gadget ciphertext, then the seed when compressed; a compressed key without seed
  // fails with "writing compressed evaluation key: the seed is nil" after the gadget
  // ciphertext. Flushes w on success.
  IOResult WriteTo(buffer::Writer& w) const;
  IOResult WriteTo(std::ostream& os) const { return structs::WriteToStream(*this, os); }
  // Reads into a temporary taken over only when complete and well formed: the gadget
  // ciphertext, then, when its entries hold one polynomial each, exactly 32 seed bytes.
  // A full form leaves the seed as it was. On error the key is left as it was.
  IOResult ReadFrom(buffer::Reader& r);
  IOResult ReadFrom(std::istream& is) { return structs::ReadFromStream(*this, is); }
  Result<std::vector<uint8_t>> MarshalBinary() const { return structs::MarshalBinaryOf(*this); }
  Error UnmarshalBinary(std::span<const uint8_t> data) { return structs::UnmarshalBinaryInto(*this, data); }

  // Turns a compressed key into its full form in place: the uniform half of entry (i, j)
  // is the (i, j)-th draw, row by row and column by column, of the pair ring's uniform
  // sampler over the KeyedPRNG keyed by the seed, exactly as compressed key generation
  // drew it. The draws are made into buffer's entries (a new gadget ciphertext of the
  // key's shape without buffer), whose polynomials are then moved into the key: a given
  // buffer is left without them and must not serve another expansion. Errors:
  // "evaluation key is not compressed", "seed is missing", and the buffer checks
  // "invalid buffer, degree should be 0 but is %d",
  // "invalid buffer BaseRNSDecompositionVectorSize, should be %d but is %d",
  // "invalid buffer BaseTwoDecompositionVectorSize, should be %v but is %v",
  // "invalid buffer levelQ, should be %d but is %d", "invalid buffer levelP, should be %d
  // but is %d"; nothing changes before the draws. Levels beyond the parameters' rings
  // stop the program.
  Error Expand(const ParameterProvider& params, GadgetCiphertext* buffer = nullptr);

 protected:
  // Reads the gadget ciphertext (checked) and the seed into *this, a fresh temporary.
  IOResult readKey(buffer::Reader& r);
};

class RelinearizationKey : public EvaluationKey {
 public:
  RelinearizationKey() = default;
  explicit RelinearizationKey(EvaluationKey evk) : EvaluationKey(std::move(evk)) {}

  RelinearizationKey CopyNew() const { return RelinearizationKey(EvaluationKey::CopyNew()); }
};

// An evaluation key whose gadget ciphertext is NewGadgetCiphertext (params, 0 when
// compressed else 1, levelQ, levelP, BaseTwoDecomposition); no seed.
EvaluationKey newEvaluationKey(const ParameterProvider& params, int levelQ, int levelP, int BaseTwoDecomposition,
                               bool compressed);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::EvaluationKey> {
  static constexpr std::string_view value = "rlwe.EvaluationKey";
};
template <>
struct TypeNameOf<rlwe::RelinearizationKey> {
  static constexpr std::string_view value = "rlwe.RelinearizationKey";
};
}  // namespace lattice
