// Distribution: a distribution value of the parameters together with the two numbers the
// noise estimates need, its standard deviation and a bound on the magnitude of a sample.
#pragma once

#include <memory>
#include <string_view>

#include "lattice/ring/distribution.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

struct Distribution {
  // The kind and its fields; shared, immutable.
  std::shared_ptr<const ring::DistributionParameters> DistributionParameters;
  double Std = 0;
  double AbsBound = 0;
};

// DiscreteGaussian: Std = Sigma, AbsBound = Bound. Ternary: Std = sqrt(1 - P) when P is
// not 0, else sqrt(H / (2^logN - 1)); AbsBound = 1. Any other kind (or none) stops the
// program with "invalid dist".
Distribution NewDistribution(std::shared_ptr<const ring::DistributionParameters> params, int logN);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::Distribution> {
  static constexpr std::string_view value = "rlwe.Distribution";
};
}  // namespace lattice
