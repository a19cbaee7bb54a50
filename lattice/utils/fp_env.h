// Scoped floating-point environments for code that computes integer words with doubles.
//
// A library shares the floating-point environment of the program that calls it: the
// caller may have set a directed rounding mode (fesetround), flush-to-zero and
// denormals-are-zero (code built with -ffast-math sets them at start-up), or unmasked
// traps (feenableexcept). The exactness arguments of the double-precision kernels, the
// float estimates of quotients and the samplers' roundings hold under round to nearest
// with gradual underflow only, and none of their own inexact or invalid operations may
// trap or stay visible to the caller.
//
// NearestScope: round to nearest, all exceptions masked, FTZ/DAZ (FZ on 64-bit ARM)
// cleared, for the vector and scalar arithmetic of a routine (SSE/AVX or the ARM FP
// unit). On leaving it puts back the caller's control and status words as they were,
// so the routine's own flags vanish and the caller's stay. It reads the control word
// once and writes it only when the caller's differs; the exit writes only when a flag
// or the control changed. Placed at the entry of a whole transform, extension or draw,
// never per butterfly.
//
// TextScope: the same, and also the rounding of the C library's text conversions
// (strtod, printf, std::from_chars, which read the x87 control word on x86-64), for the
// parsing and formatting of numbers. Costs an fenv save and restore: cold paths only.
#pragma once

#include <cfenv>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define LATTICE_FP_ENV_MXCSR 1
#elif defined(__aarch64__)
#define LATTICE_FP_ENV_FPCR 1
#endif

namespace lattice::fpenv {

namespace detail {
// The whole C environment held (flags cleared, traps masked) at round to nearest.
class heldEnvironment {
 public:
  heldEnvironment() noexcept {
    std::feholdexcept(&saved_);
    std::fesetround(FE_TONEAREST);
  }
  ~heldEnvironment() { std::fesetenv(&saved_); }
  heldEnvironment(const heldEnvironment&) = delete;
  heldEnvironment& operator=(const heldEnvironment&) = delete;

 private:
  std::fenv_t saved_;
};
}  // namespace detail

#if defined(LATTICE_FP_ENV_MXCSR)

// MXCSR: flags in bits 0-5, DAZ bit 6, masks 7-12, rounding 13-14, FTZ bit 15.
inline constexpr uint32_t kStatusBits = 0x003F;
inline constexpr uint32_t kNearestMasked = 0x1F80;

class NearestScope {
 public:
  NearestScope() noexcept : saved_(_mm_getcsr()) {
    if ((saved_ & ~kStatusBits) != kNearestMasked) _mm_setcsr(kNearestMasked | (saved_ & kStatusBits));
  }
  ~NearestScope() {
    if (_mm_getcsr() != saved_) _mm_setcsr(saved_);
  }
  NearestScope(const NearestScope&) = delete;
  NearestScope& operator=(const NearestScope&) = delete;

 private:
  uint32_t saved_;
};

#elif defined(LATTICE_FP_ENV_FPCR)

// FPCR: trap enables IOE..IXE bits 8-12 and IDE bit 15, FZ16 bit 19, RMode bits 22-23,
// FZ bit 24. FPSR holds the cumulative flags.
inline constexpr uint64_t kFpcrCleared = 0x9F00 | (1u << 19) | (3u << 22) | (1u << 24);

class NearestScope {
 public:
  NearestScope() noexcept {
    asm volatile("mrs %0, fpcr" : "=r"(fpcr_)::"memory");
    asm volatile("mrs %0, fpsr" : "=r"(fpsr_)::"memory");
    if ((fpcr_ & kFpcrCleared) != 0) asm volatile("msr fpcr, %0" ::"r"(fpcr_ & ~kFpcrCleared) : "memory");
  }
  ~NearestScope() {
    uint64_t fpsr;
    asm volatile("mrs %0, fpsr" : "=r"(fpsr)::"memory");
    if (fpsr != fpsr_) asm volatile("msr fpsr, %0" ::"r"(fpsr_) : "memory");
    if ((fpcr_ & kFpcrCleared) != 0) asm volatile("msr fpcr, %0" ::"r"(fpcr_) : "memory");
  }
  NearestScope(const NearestScope&) = delete;
  NearestScope& operator=(const NearestScope&) = delete;

 private:
  uint64_t fpcr_;
  uint64_t fpsr_;
};

#else

// Any other processor: the C library's environment (no flush-to-zero control).
using NearestScope = detail::heldEnvironment;

#endif

class TextScope {
 private:
  // Declared in this order: the C environment is held first and given back last.
  detail::heldEnvironment env_;
  NearestScope unit_;
};

}  // namespace lattice::fpenv
