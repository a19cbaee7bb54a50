#include "lattice/ring/coeff_kernels.h"

#include "lattice/ring/coeff_kernels_avx2.h"
#include "lattice/ring/cpu_features.h"
#include "lattice/ring/digit_kernels.h"

namespace lattice::ring {

namespace detail {

void kernelRowTooShort(size_t need, size_t have) {
  Panicf("row too short for the kernel: %zu words needed, %zu given", need, have);
}

namespace {

// The AVX-512 loop for rows of eight words or more, else the AVX2 loop for rows of four or
// more where avx2 admits the operands; false when neither runs.
template <typename Avx512Loop, typename Avx2Loop>
bool onVectorPath(size_t n, bool avx2, Avx512Loop&& avx512Loop, Avx2Loop&& avx2Loop) {
  const CPULevel level = CPULevelCap();
  if (level >= CPULevel::AVX512 && n >= 8) {
    avx512Loop();
    return true;
  }
  if (level >= CPULevel::AVX2 && n >= 4 && avx2) {
    avx2Loop();
    return true;
  }
  return false;
}

}  // namespace

bool additiveVector(AddOp op, const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c, size_t n, uint64_t q) {
  return onVectorPath(
      n, true, [&] { additiveAVX512(op, a, b, s, c, n, q); }, [&] { additiveAVX2(op, a, b, s, c, n, q); });
}

bool montgomeryRowVector(MontOp op, const uint64_t* a, const uint64_t* b, uint64_t* c, size_t n, uint64_t q,
                         uint64_t mredconstant) {
  return onVectorPath(
      n, q < (uint64_t{1} << 32), [&] { montgomeryRowAVX512(op, a, b, c, n, q, mredconstant); },
      [&] { montgomeryRowAVX2(op, a, b, c, n, q, mredconstant); });
}

bool montgomeryScalarVector(MontOp op, const uint64_t* a, uint64_t s, uint64_t* c, size_t n, uint64_t q,
                            uint64_t mredconstant) {
  return onVectorPath(
      n, q < (uint64_t{1} << 32), [&] { montgomeryScalarAVX512(op, a, s, c, n, q, mredconstant); },
      [&] { montgomeryScalarAVX2(op, a, s, c, n, q, mredconstant); });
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
