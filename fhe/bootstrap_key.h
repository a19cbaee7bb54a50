// BootstrapKey: what a gate evaluator needs besides the parameters: the blind-rotation
// keys and the test polynomials of the gates.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>
#include <string_view>

#include "lattice/core/rgsw/blindrot/keys.h"
#include "lattice/ring/poly.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace fhe {

// The blind-rotation key set BRK (an in-memory set: one RGSW encryption of X^(s_i) per
// LWE secret coefficient and the Galois keys of the rotation) and the eight gate test
// polynomials, each over the blind-rotation ring in NTT form. Generated once and only
// read afterwards: any number of gate evaluators, on any number of threads, share one
// bootstrap key. Evaluators hold it by shared reference and point into its polynomials,
// so it must not be changed while they live. A default or moved-from key holds no key
// set: MarshalBinary returns "serialize BRK: no key set" and NewEvaluator refuses it.
struct BootstrapKey {
  std::shared_ptr<const lattice::blindrot::BlindRotationEvaluationKeySet> BRK;

  lattice::ring::Poly TestPolyAND;       // 1 for x >= 0.25
  lattice::ring::Poly TestPolyOR;        // 1 for x > -0.25
  lattice::ring::Poly TestPolyXOR;       // 1 for -1 < x < 1
  lattice::ring::Poly TestPolyNAND;      // -1 for x >= 0.25
  lattice::ring::Poly TestPolyNOR;       // -1 for x > -0.25
  lattice::ring::Poly TestPolyXNOR;      // -1 for -1 < x < 1
  lattice::ring::Poly TestPolyID;        // 1 for x >= 0
  lattice::ring::Poly TestPolyMAJORITY;  // 1 for x > 0

  // The key set's object stream, then TestPolyAND, TestPolyOR, TestPolyNAND and
  // TestPolyNOR; neither the other four nor the parameters (fhe/codec.cpp). A key read
  // back leaves those four without rows: NewEvaluator builds them from the parameters.
  lattice::Result<std::vector<uint8_t>> MarshalBinary() const;
  lattice::Error UnmarshalBinary(std::span<const uint8_t> data);
};

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::BootstrapKey> {
  static constexpr std::string_view value = "fhe.BootstrapKey";
};
}  // namespace lattice
