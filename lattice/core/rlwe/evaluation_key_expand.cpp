/*
 * Expands a compressed evaluation key by regenerating the uniform half of every gadget entry from
 * its seed and appending it after the stored b. A keyed PRNG over the seed drives one Q-and-P
 * uniform sampler at the key's levels. The draws land in a buffer, which is either the caller's,
 * checked against the key's shape and levels, or one built here. Each drawn polynomial is then
 * moved into the key. Every check returns before the first draw, so a failed call leaves the key
 * unchanged.
 */
#include "lattice/core/rlwe/evaluation_key.h"

#include <memory>
#include <string>
#include <utility>

#include "lattice/ring/ringqp/rings.h"
#include "lattice/ring/ringqp/uniform_sampler.h"
#include "lattice/utils/sampling/keyed_prng.h"

namespace lattice::rlwe {

namespace {

// Renders decomposition sizes as space-separated values in brackets; for example {3, 2} gives "[3
// 2]".
std::string formatInts(const std::vector<int>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ' ';
    s += std::to_string(v[i]);
  }
  return s + "]";
}

}  // namespace

Error EvaluationKey::Expand(const ParameterProvider& params, GadgetCiphertext* buffer) {
  if (!IsCompressed()) return Error("evaluation key is not compressed");
  if (!Seed) return Error("seed is missing");
  const Parameters& p = params.GetRLWEParameters();

  Result<std::unique_ptr<sampling::KeyedPRNG>> keyed = sampling::NewKeyedPRNG(*Seed);
  // A seed that cannot key the PRNG stops the program instead of returning an error.
  if (!keyed) Panicf("sampling.NewKeyedPRNG: %s", keyed.error().Message().c_str());
  std::shared_ptr<sampling::PRNG> prng(std::move(*keyed));

  const int levelQ = LevelQ();
  const int levelP = LevelP();
  // The drawn halves are of the parameters' degree; b must be too.
  if (const int n = Value[0][0][0].Q.N(); n != p.N()) {
    return Errorf("evaluation key ring degree %d does not match the parameters' ring degree %d", n, p.N());
  }
  // One stream feeds both the Q and the P sampler, Q rows first: the order of key
  // generation.
  ringqp::UniformSampler sampler = ringqp::NewUniformSampler(prng, p.RingQP()).AtLevel(levelQ, levelP);

  const std::vector<int> dims = BaseTwoDecompositionVectorSize();

  GadgetCiphertext own;
  if (!buffer) {
    // The key's own shape, so that a key whose shape is not the parameters' default for
    // its levels is still expanded entry for entry.
    own.BaseTwoDecomposition = BaseTwoDecomposition;
    own.Value.resize(Value.size());
    for (size_t i = 0; i < Value.size(); ++i) {
      own.Value[i].reserve(Value[i].size());
      for (size_t j = 0; j < Value[i].size(); ++j) own.Value[i].push_back(NewVectorQP(params, 1, levelQ, levelP));
    }
    buffer = &own;
  } else {
    // An empty buffer yields degree -1, so it fails the same degree check as a buffer holding two
    // polynomials.
    const int degree = buffer->Value.empty() || buffer->Value[0].empty()
                           ? -1
                           : static_cast<int>(buffer->Value[0][0].size()) - 1;
    if (degree != 0) return Errorf("invalid buffer, degree should be 0 but is %d", degree);
    if (buffer->Value.size() != Value.size()) {
      return Errorf("invalid buffer BaseRNSDecompositionVectorSize, should be %d but is %d",
                    static_cast<int>(buffer->Value.size()), static_cast<int>(Value.size()));
    }
    const std::vector<int> bufDims = buffer->BaseTwoDecompositionVectorSize();
    if (bufDims != dims) {
      return Errorf("invalid buffer BaseTwoDecompositionVectorSize, should be %s but is %s",
                    formatInts(bufDims).c_str(), formatInts(dims).c_str());
    }
    // Only entry (0, 0) was checked above; every other entry must also hold exactly one polynomial
    // to be drawn into and moved out.
    for (const auto& row : buffer->Value) {
      for (const VectorQP& e : row) {
        if (e.size() != 1) return Errorf("invalid buffer, degree should be 0 but is %d", static_cast<int>(e.size()) - 1);
      }
    }
    if (buffer->LevelQ() != levelQ) {
      return Errorf("invalid buffer levelQ, should be %d but is %d", levelQ, buffer->LevelQ());
    }
    if (buffer->LevelP() != levelP) {
      return Errorf("invalid buffer levelP, should be %d but is %d", levelP, buffer->LevelP());
    }
  }

  // Each draw advances the shared stream, so the rows and columns must be visited in the same
  // order as in compressed key generation; another order would give different a values.
  for (size_t i = 0; i < Value.size(); ++i) {
    for (size_t j = 0; j < Value[i].size(); ++j) {
      ringqp::Poly& a = buffer->Value[i][j][0];
      sampler.Read(a);
      // resize(1) keeps b, so the entry becomes (b, a) with a taken from the buffer.
      Value[i][j].resize(1);
      Value[i][j].push_back(std::move(a));
    }
  }
  return Error();
}

}  // namespace lattice::rlwe
