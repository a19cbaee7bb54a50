// Names of the probability distributions over ring coefficients, and their JSON form.
//
// A distribution is a small immutable value record of one of the kinds below, handled
// through the abstract DistributionParameters (usually as a shared_ptr<const ...>, the
// way parameters hold their secret and error distributions). The set of kinds is meant
// to be closed: the samplers and the JSON reader know exactly these kinds, and a value
// of any other type derived from DistributionParameters is refused where it is used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::ring {

class DistributionParameters {
 public:
  virtual ~DistributionParameters() = default;

  // The kind's name: "DiscreteGaussian", "Ternary", "Uniform", "CenteredBinomial".
  virtual std::string Type() const = 0;

  // One compact JSON object whose first key is "Type"; zero fields are left out.
  // Fails only for a field that JSON cannot carry (an infinite or NaN float).
  virtual Result<std::vector<uint8_t>> MarshalJSON() const = 0;

  // Same kind and equal fields.
  virtual bool Equal(const DistributionParameters& other) const = 0;

 protected:
  DistributionParameters() = default;
  DistributionParameters(const DistributionParameters&) = default;
  DistributionParameters& operator=(const DistributionParameters&) = default;

 private:
  // Marker: only the kinds of this package implement it.
  virtual void mustBeDist() const = 0;
};

// Rounded normal distribution: standard deviation Sigma, samples of magnitude at most Bound.
struct DiscreteGaussian final : DistributionParameters {
  double Sigma = 0;
  double Bound = 0;

  DiscreteGaussian() = default;
  DiscreteGaussian(double sigma, double bound) : Sigma(sigma), Bound(bound) {}

  std::string Type() const override { return "DiscreteGaussian"; }
  Result<std::vector<uint8_t>> MarshalJSON() const override;
  bool Equal(const DistributionParameters& other) const override;
  friend bool operator==(const DiscreteGaussian& a, const DiscreteGaussian& b) {
    return a.Sigma == b.Sigma && a.Bound == b.Bound;
  }

 private:
  void mustBeDist() const override {}
};

// Coefficients in {-1, 0, 1}: non-zero with probability P, or exactly H non-zero
// coefficients. Exactly one of P and H is used; the other is zero.
struct Ternary final : DistributionParameters {
  double P = 0;
  int64_t H = 0;

  Ternary() = default;
  Ternary(double p, int64_t h) : P(p), H(h) {}

  std::string Type() const override { return "Ternary"; }
  Result<std::vector<uint8_t>> MarshalJSON() const override;
  bool Equal(const DistributionParameters& other) const override;
  friend bool operator==(const Ternary& a, const Ternary& b) { return a.P == b.P && a.H == b.H; }

 private:
  void mustBeDist() const override {}
};

// Uniform residues modulo every modulus.
struct Uniform final : DistributionParameters {
  std::string Type() const override { return "Uniform"; }
  Result<std::vector<uint8_t>> MarshalJSON() const override;
  bool Equal(const DistributionParameters& other) const override;
  friend bool operator==(const Uniform&, const Uniform&) { return true; }

 private:
  void mustBeDist() const override {}
};

// Differences of two sums of Eta random bits, in [-Eta, Eta].
struct CenteredBinomial final : DistributionParameters {
  int64_t Eta = 0;

  CenteredBinomial() = default;
  explicit CenteredBinomial(int64_t eta) : Eta(eta) {}

  std::string Type() const override { return "CenteredBinomial"; }
  // {"Type":"CenteredBinomial","Eta":n}: Eta is written even when it is zero.
  Result<std::vector<uint8_t>> MarshalJSON() const override;
  bool Equal(const DistributionParameters& other) const override;
  friend bool operator==(const CenteredBinomial& a, const CenteredBinomial& b) { return a.Eta == b.Eta; }

 private:
  void mustBeDist() const override {}
};

// The name "%T" prints for a distribution value: "ring.Ternary" and so on, "<nil>" for an
// absent value, the C++ type name for a foreign kind.
std::string DistributionTypeName(const DistributionParameters* X);

// A decoded JSON object (every number read as a 64-bit float) to a distribution value.
// Keys are matched exactly, "Type" names the kind; unknown keys are ignored. A
// CenteredBinomial needs "Eta" in [1, 16].
Result<std::shared_ptr<const DistributionParameters>> ParametersFromMap(const nlohmann::json& distDef);
Result<std::shared_ptr<const DistributionParameters>> ParametersFromMap(const nlohmann::ordered_json& distDef);

// JSON text to a distribution value: parses it and calls ParametersFromMap.
Result<std::shared_ptr<const DistributionParameters>> ParametersFromJSON(std::string_view text);

// The number under key as a 64-bit float.
template <typename Json>
Result<double> getFloatFromMap(const Json& m, const std::string& key);
// The number under key truncated toward zero to a signed 64-bit integer.
template <typename Json>
Result<int64_t> getIntFromMap(const Json& m, const std::string& key);

// Shortest decimal text that reads back to the same double; fails for infinities and NaN.
Result<std::string> formatJSONFloat(double v);

}  // namespace lattice::ring

namespace lattice {
template <> struct TypeNameOf<ring::DiscreteGaussian> { static constexpr std::string_view value = "ring.DiscreteGaussian"; };
template <> struct TypeNameOf<ring::Ternary> { static constexpr std::string_view value = "ring.Ternary"; };
template <> struct TypeNameOf<ring::Uniform> { static constexpr std::string_view value = "ring.Uniform"; };
template <> struct TypeNameOf<ring::CenteredBinomial> { static constexpr std::string_view value = "ring.CenteredBinomial"; };
}  // namespace lattice
