// The double-precision AVX2 path of the standard transform for moduli below 2^27: the
// same words as the 32-bit integer path (ntt_avx2_32.h) for Forward, Backward and the
// digit transforms, computed with FMA on four doubles a vector. On processors whose vector
// integer multipliers are narrow the FMA units multiply several times as fast; which path
// a kernel takes is chosen per processor (cpu_features.h, ntt_kernels.h).
//
// It applies to moduli below 2^27 and degrees 32 to 4096, with Forward inputs below 2^32
// and Backward inputs below 2Q; outputs are reduced. ForwardLazy, whose lazy words are the
// integer kernels' own, stays with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lattice/ring/subring.h"

namespace lattice::ring {

class PrefetchStream;
struct nttAvx2f64Tables;

// Whether this machine runs these kernels (AVX2 and FMA).
bool nttAvx2f64Supported();

// The derived tables of a standard-kind sub-ring, or null when the kernels do not apply.
std::shared_ptr<const nttAvx2f64Tables> newNTTAvx2f64Tables(const NTTTable& table, int N, uint64_t q,
                                                            uint64_t mredconstant);

// Forward of p1 into p2 (p2 may be p1), reduced; false, with nothing written, when a word
// of p1 is 2^32 or more.
bool nttAvx2f64Forward(const nttAvx2f64Tables& k, const uint64_t* p1, uint64_t* p2);

// Backward of p1 into p2 (p2 may be p1), reduced; false, with nothing written, when a word
// of p1 is at or above 2Q.
bool nttAvx2f64Backward(const nttAvx2f64Tables& k, const uint64_t* p1, uint64_t* p2);

// The reduced forward transforms of digits firstDigit .. firstDigit + count - 1 of the row
// x (N words) into digits[0 .. count - 1] (N words each, none of them x), the words of
// decomposeRow followed by Forward of each digit row (digit_kernels.h); the digits are
// taken from x in the first stage. False, with nothing written, when mask is 2^32 or more.
// pf, when given, is asked for its lines in steps spread over the transforms.
bool nttAvx2f64ForwardDigits(const nttAvx2f64Tables& k, const uint64_t* x, int w, uint64_t mask,
                             size_t firstDigit, uint64_t* const* digits, size_t count,
                             PrefetchStream* pf = nullptr);

}  // namespace lattice::ring
