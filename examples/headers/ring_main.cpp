// A program over LatticeFHE::lattice alone: a polynomial through the NTT and back.
#include <cstdio>

#include "lattice/ring/ring.h"

int main() {
  auto r = lattice::ring::NewRingFromType(16, {134215681}, lattice::ring::Standard);
  if (!r) {
    std::fprintf(stderr, "ring: %s\n", r.error().Message().c_str());
    return 1;
  }
  lattice::ring::Poly p = r->NewPoly(), f = r->NewPoly(), back = r->NewPoly();
  for (int i = 0; i < 16; ++i) p.Coeffs[0][i] = static_cast<uint64_t>(i * i);
  r->NTT(p, f);
  r->INTT(f, back);
  const bool same = back.Equal(p);
  std::printf("NTT then INTT: %s\n", same ? "the polynomial back" : "another polynomial");
  return same ? 0 : 1;
}
