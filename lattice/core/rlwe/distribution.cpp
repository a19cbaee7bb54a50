/*
 * Builds a Distribution from distribution parameters, taking the standard deviation and the
 * magnitude bound from the Gaussian's fields or deriving them for a ternary.
 */
#include "lattice/core/rlwe/distribution.h"

#include <cmath>
#include <utility>

namespace lattice::rlwe {

Distribution NewDistribution(std::shared_ptr<const ring::DistributionParameters> params, int logN) {
  Distribution d;
  if (auto* g = dynamic_cast<const ring::DiscreteGaussian*>(params.get())) {
    d.Std = g->Sigma;
    d.AbsBound = g->Bound;
  } else if (auto* t = dynamic_cast<const ring::Ternary*>(params.get())) {
    if (t->P != 0) {
      d.Std = std::sqrt(1 - t->P);
    } else {
      // With P = 0 the deviation comes from the Hamming weight. For example, H = 15 at logN = 4
      // gives sqrt(15 / 15) = 1.
      d.Std = std::sqrt(static_cast<double>(t->H) / (std::ldexp(1.0, logN) - 1));
    }
    d.AbsBound = 1;
  } else {
    Panicf("invalid dist");
  }
  d.DistributionParameters = std::move(params);
  return d;
}

}  // namespace lattice::rlwe
