#include "lattice/core/rgsw/blindrot/test_polynomial.h"

#include <gmpxx.h>

#include <cmath>

#include "lattice/utils/errors.h"
#include "lattice/utils/fp_env.h"

namespace lattice::blindrot {

double normalizeInv(double x, double a, double b) { return 0.5 * (std::fma(b - a, x, b) + a); }

uint64_t scaleUp(double value, double scale, uint64_t Q) {
  const fpenv::NearestScope nearest;
  const double y = scale * value;
  if (std::isnan(y)) Panicf("NewFloat(NaN)");
  if (std::isinf(y)) Panicf("scaleUp: infinite value");
  // |y| + 0.5 rounded to 53 bits, nearest-even, is exactly the double sum, so the
  // truncation equals that of the sum at 53-bit precision for every finite y.
  const double t = std::trunc(std::fabs(y) + 0.5);
  uint64_t r;
  if (t < 18446744073709551616.0) {
    r = static_cast<uint64_t>(t) % Q;
  } else {
    const mpz_class big(t);  // t is integral, so the conversion is exact
    const mpz_class m = big % mpz_class(static_cast<unsigned long>(Q));
    r = m.get_ui();
  }
  if (value < 0 && r != 0) return Q - r;
  return r;
}

ring::Poly InitTestPolynomial(const std::function<double(double)>& g, const rlwe::Scale& scale,
                              const ring::Ring& ring, double a, double b) {
  // The sample points, g's values and their scaling as round to nearest gives them.
  const fpenv::NearestScope nearest;
  const int N = ring.N();
  const double s = scale.Float64();
  const double step = 2.0 / static_cast<double>(N);
  ring::Poly F = ring.NewPoly();
  const std::vector<uint64_t> moduli = ring.ModuliChain();
  for (int k = 0; k <= ring.Level(); ++k) {
    const uint64_t q = moduli[static_cast<size_t>(k)];
    auto& row = F.Coeffs[k];
    for (int j = 0; j <= N / 2; ++j) {
      row[j] = scaleUp(g(normalizeInv(-(step * j), a, b)), s, q);
    }
    for (int j = N / 2 + 1; j < N; ++j) {
      row[j] = scaleUp(-g(normalizeInv(step * (N - j), a, b)), s, q);
    }
  }
  ring.NTT(F, F);
  return F;
}

}  // namespace lattice::blindrot
