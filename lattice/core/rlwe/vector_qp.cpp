/*
 * Builds VectorQP values and decodes them. NewVectorQP fills a vector with zero pair polynomials
 * from newPolyQP at one level pair; ReadFrom decodes into a temporary and swaps it in only after
 * every check passes.
 */
#include "lattice/core/rlwe/vector_qp.h"

#include <utility>

#include "lattice/core/rlwe/element.h"

namespace lattice::rlwe {

IOResult VectorQP::ReadFrom(buffer::Reader& r) {
  // An error from refuseImpossibleCount, given the least byte size of one pair polynomial, returns
  // before any polynomial is read, with zero bytes counted.
  if (Error e = detail::refuseImpossibleCount(r, detail::minPolyBytes<ringqp::Poly>(), TypeName<ringqp::Poly>())) {
    return {0, e};
  }
  Base tmp;
  IOResult res = tmp.ReadFrom(r);
  if (res.err) return res;
  if (!detail::uniformShape(std::span<const ringqp::Poly>(tmp))) return {res.n, detail::errInvalidShape()};
  Base::swap(tmp);
  return res;
}

namespace detail {

ringqp::Poly newPolyQP(const Parameters& params, int levelQ, int levelP) {
  ringqp::Poly p;
  if (levelQ >= 0) p.Q = params.RingQ().AtLevel(levelQ).NewPoly();
  if (levelP >= 0) {
    const ring::Ring* rp = params.RingP();
    if (!rp) Panicf("level cannot be larger than max level");
    p.P = rp->AtLevel(levelP).NewPoly();
  }
  return p;
}

}  // namespace detail

VectorQP NewVectorQP(const ParameterProvider& params, int size, int levelQ, int levelP) {
  const Parameters& p = params.GetRLWEParameters();
  VectorQP v;
  v.reserve(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) v.push_back(detail::newPolyQP(p, levelQ, levelP));
  return v;
}

}  // namespace lattice::rlwe
