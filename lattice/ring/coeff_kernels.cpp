#include "lattice/ring/coeff_kernels.h"

namespace lattice::ring {

namespace detail {

void kernelRowTooShort(size_t need, size_t have) {
  Panicf("row too short for the kernel: %zu words needed, %zu given", need, have);
}

}  // namespace detail

void MaskVec(RowIn p1, int w, uint64_t mask, RowOut p2) {
  if (w < 0) Panicf("runtime error: negative shift amount");
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  if (w >= 64) {
    for (size_t j = 0; j < n; ++j) c[j] = 0;
    return;
  }
  for (size_t j = 0; j < n; ++j) c[j] = (a[j] >> w) & mask;
}

}  // namespace lattice::ring
