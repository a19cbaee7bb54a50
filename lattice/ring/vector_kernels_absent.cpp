// The entry points of the vector kernels on processors the build compiles no vector
// kernels for (the AVX2 and AVX-512 files are x86-64 code). There the CPU level is scalar
// and no transform tables of a vector path are made, so the dispatchers never reach a
// kernel: the probes say "not supported", the table makers make none, and a kernel called
// all the same stops the program.
#include "lattice/ring/coeff_kernels_avx2.h"
#include "lattice/ring/coeff_kernels_avx512.h"
#include "lattice/ring/digit_fold_avx2.h"
#include "lattice/ring/digit_fold_avx512.h"
#include "lattice/ring/digit_kernels_avx2.h"
#include "lattice/ring/digit_kernels_avx512.h"
#include "lattice/ring/gaussian_sampler_avx512.h"
#include "lattice/ring/ntt_avx2.h"
#include "lattice/ring/ntt_avx2_32.h"
#include "lattice/ring/ntt_avx2_64.h"
#include "lattice/ring/ntt_avx2_f64.h"
#include "lattice/ring/ntt_avx512.h"
#include "lattice/ring/ntt_avx512_32.h"
#include "lattice/ring/ntt_avx512_64.h"
#include "lattice/utils/errors.h"

namespace lattice::ring {

namespace {

// Marked noreturn, so the stubs below that return bool or size_t end in this call and need no
// return statement; the message names the kernel that was reached.
[[noreturn]] void absent(const char* kernel) {
  Panicf("vector kernel %s called, but this build has no vector kernels for its processor", kernel);
}

}  // namespace

// For one table type, defines a table maker that returns null, so no vector tables are made, and a
// backward transform that stops the program. For example, LATTICE_NTT_ABSENT(Avx2, nttAvx2Tables)
// defines newNTTAvx2Tables and nttAvx2Backward.
#define LATTICE_NTT_ABSENT(Name, T)                                                                       \
  std::shared_ptr<const T> newNTT##Name##Tables(const NTTTable&, int, uint64_t, uint64_t) { return nullptr; } \
  bool ntt##Name##Backward(const T&, const uint64_t*, uint64_t*) { absent("ntt" #Name "Backward"); }

// Seven table types, each with a maker and a backward stub. The forward stubs are written out
// below because their parameter lists differ: the Avx2x64 and Avx2f64 forms take no trailing bool,
// while the others do.
LATTICE_NTT_ABSENT(Avx2, nttAvx2Tables)
LATTICE_NTT_ABSENT(Avx2x32, nttAvx2x32Tables)
LATTICE_NTT_ABSENT(Avx2x64, nttAvx2x64Tables)
LATTICE_NTT_ABSENT(Avx512, nttAvx512Tables)
LATTICE_NTT_ABSENT(Avx512x32, nttAvx512x32Tables)
LATTICE_NTT_ABSENT(Avx512x64, nttAvx512x64Tables)
LATTICE_NTT_ABSENT(Avx2f64, nttAvx2f64Tables)

#undef LATTICE_NTT_ABSENT

bool nttAvx2Forward(const nttAvx2Tables&, const uint64_t*, uint64_t*, bool) { absent("nttAvx2Forward"); }
// Each signature must match its header declaration exactly so that callers link to these
// definitions.
bool nttAvx2x32Forward(const nttAvx2x32Tables&, const uint64_t*, uint64_t*, bool) { absent("nttAvx2x32Forward"); }
bool nttAvx2x64Forward(const nttAvx2x64Tables&, const uint64_t*, uint64_t*) { absent("nttAvx2x64Forward"); }
bool nttAvx512Forward(const nttAvx512Tables&, const uint64_t*, uint64_t*, bool) { absent("nttAvx512Forward"); }
bool nttAvx512x32Forward(const nttAvx512x32Tables&, const uint64_t*, uint64_t*, bool) {
  absent("nttAvx512x32Forward");
}
bool nttAvx512x64Forward(const nttAvx512x64Tables&, const uint64_t*, uint64_t*, bool) {
  absent("nttAvx512x64Forward");
}
bool nttAvx2f64Forward(const nttAvx2f64Tables&, const uint64_t*, uint64_t*) { absent("nttAvx2f64Forward"); }
// Digit-forward entry points exist only for the f64 and two 32-bit table kinds, and only the
// Avx2x32 form takes a trailing bool.
bool nttAvx2f64ForwardDigits(const nttAvx2f64Tables&, const uint64_t*, int, uint64_t, size_t, uint64_t* const*, size_t,
                             PrefetchStream*) {
  absent("nttAvx2f64ForwardDigits");
}
bool nttAvx2x32ForwardDigits(const nttAvx2x32Tables&, const uint64_t*, int, uint64_t, size_t, uint64_t* const*,
                             size_t, PrefetchStream*, bool) {
  absent("nttAvx2x32ForwardDigits");
}
bool nttAvx512x32ForwardDigits(const nttAvx512x32Tables&, const uint64_t*, int, uint64_t, size_t, uint64_t* const*,
                               size_t, PrefetchStream*) {
  absent("nttAvx512x32ForwardDigits");
}

}  // namespace lattice::ring

namespace lattice::ring::detail {

// Coefficient-arithmetic stubs: Montgomery operations on a row pair and on a row with a scalar,
// plus additive operations, for each vector width.
void montgomeryRowAVX2(MontOp, const uint64_t*, const uint64_t*, uint64_t*, size_t, uint64_t, uint64_t) {
  absent("montgomeryRowAVX2");
}
void montgomeryScalarAVX2(MontOp, const uint64_t*, uint64_t, uint64_t*, size_t, uint64_t, uint64_t) {
  absent("montgomeryScalarAVX2");
}
void additiveAVX2(AddOp, const uint64_t*, const uint64_t*, uint64_t, uint64_t*, size_t, uint64_t) {
  absent("additiveAVX2");
}
void montgomeryRowAVX512(MontOp, const uint64_t*, const uint64_t*, uint64_t*, size_t, uint64_t, uint64_t) {
  absent("montgomeryRowAVX512");
}
void montgomeryScalarAVX512(MontOp, const uint64_t*, uint64_t, uint64_t*, size_t, uint64_t, uint64_t) {
  absent("montgomeryScalarAVX512");
}
void additiveAVX512(AddOp, const uint64_t*, const uint64_t*, uint64_t, uint64_t*, size_t, uint64_t) {
  absent("additiveAVX512");
}

// Decomposition and summation stubs. The size_t results of the decompose functions are never
// produced, because absent stops first.
size_t decomposeAVX2(const uint64_t*, const int*, uint64_t* const*, size_t, uint64_t, size_t) {
  absent("decomposeAVX2");
}
void sumAVX2(const uint64_t* const*, const uint64_t* const*, const uint64_t* const*, size_t, const uint64_t*,
             const uint64_t*, uint64_t*, uint64_t*, size_t, bool, uint64_t, uint64_t) {
  absent("sumAVX2");
}
void sumPackedAVX2(const uint64_t* const*, size_t, const uint64_t*, size_t, size_t, size_t, const uint64_t*,
                   const uint64_t*, uint64_t*, uint64_t*, size_t, bool, uint64_t, uint64_t) {
  absent("sumPackedAVX2");
}
size_t decomposeAVX512(const uint64_t*, const int*, uint64_t* const*, size_t, uint64_t, size_t) {
  absent("decomposeAVX512");
}
void sumAVX512(const uint64_t* const*, const uint64_t* const*, const uint64_t* const*, size_t, const uint64_t*,
               const uint64_t*, uint64_t*, uint64_t*, size_t, bool, uint64_t, uint64_t) {
  absent("sumAVX512");
}
void sumPackedAVX512(const uint64_t* const*, size_t, const uint64_t*, size_t, size_t, size_t, const uint64_t*,
                     const uint64_t*, uint64_t*, uint64_t*, size_t, bool, uint64_t, uint64_t) {
  absent("sumPackedAVX512");
}
// Packing has only an AVX-512 entry point.
void packAVX512(std::span<const std::span<const uint64_t>>, std::span<const std::span<const uint64_t>>, size_t,
                uint64_t*) {
  absent("packAVX512");
}

// Digit-folding stubs. orWordsAVX2 has no AVX-512 counterpart here.
size_t foldedAVX2(const uint64_t* const*, size_t, const uint64_t*, size_t, uint64_t*, uint64_t*, size_t, uint64_t,
                  uint32_t) {
  absent("foldedAVX2");
}
size_t orWordsAVX2(const uint64_t*, size_t, uint64_t&) { absent("orWordsAVX2"); }
size_t foldedAVX512(const uint64_t* const*, size_t, const uint64_t*, size_t, uint64_t*, uint64_t*, size_t, uint64_t,
                    uint32_t) {
  absent("foldedAVX512");
}

// The block kernel of the ziggurat Gaussian sampler; like the others, it stops the program if
// reached.
int zigguratBlock8(const uint8_t*, const zigguratTables&, double, double, uint64_t*, uint32_t*) {
  absent("zigguratBlock8");
}

}  // namespace lattice::ring::detail
