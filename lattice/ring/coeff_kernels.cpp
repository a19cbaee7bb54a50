#include "lattice/ring/coeff_kernels.h"

#include "lattice/ring/digit_kernels.h"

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
  // Digit 1 of width w is the shift by w.
  const RowOut out = p2.first(n);
  decomposeRow(p1, w, mask, 1, std::span<const RowOut>(&out, 1));
}

}  // namespace lattice::ring
