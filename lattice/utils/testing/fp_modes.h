// Floating-point environments a caller may leave, for the tests: the directed rounding
// modes and flush-to-zero with denormals-are-zero. The test main enters the one named by
// LATTICE_TEST_FP_MODE; the tests of the libraries' hand-back enter each in turn.
#pragma once

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace lattice::fpenv::testing {

struct Mode {
  const char* name;
  int round;
  bool ftzDaz;
};

inline constexpr Mode kNearest{"nearest", FE_TONEAREST, false};
inline constexpr Mode kCallerModes[] = {
    {"upward", FE_UPWARD, false},
    {"downward", FE_DOWNWARD, false},
    {"towardzero", FE_TOWARDZERO, false},
    {"ftz-daz", FE_TONEAREST, true},
};

// The mode a name gives ("" and "nearest" for round to nearest), or none.
inline std::optional<Mode> ModeNamed(std::string_view name) {
  if (name.empty() || name == kNearest.name) return kNearest;
  for (const Mode& m : kCallerModes)
    if (name == m.name) return m;
  return std::nullopt;
}

// Flush-to-zero and denormals-are-zero (FZ on 64-bit ARM) on or off.
inline void SetFlushToZero(bool on) {
#if defined(__x86_64__)
  const uint32_t bits = 0x8040;
  _mm_setcsr(on ? _mm_getcsr() | bits : _mm_getcsr() & ~bits);
#elif defined(__aarch64__)
  uint64_t fpcr;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr)::"memory");
  fpcr = on ? fpcr | (uint64_t{1} << 24) : fpcr & ~(uint64_t{1} << 24);
  asm volatile("msr fpcr, %0" ::"r"(fpcr) : "memory");
#else
  (void)on;
#endif
}

inline void Enter(const Mode& m) {
  std::fesetround(m.round);
  SetFlushToZero(m.ftzDaz);
}

// What a library may not change for its caller: the rounding modes (the C library's and
// the vector unit's), flush-to-zero and the trap mask; the flags are checked apart.
struct Control {
  int round = 0;
  int traps = 0;
  uint64_t unit = 0;
  bool operator==(const Control&) const = default;
};

inline Control CurrentControl() {
  Control c;
  c.round = std::fegetround();
#if defined(__GLIBC__)
  c.traps = fegetexcept();
#endif
#if defined(__x86_64__)
  c.unit = _mm_getcsr() & ~uint32_t{0x3F};
#elif defined(__aarch64__)
  asm volatile("mrs %0, fpcr" : "=r"(c.unit)::"memory");
#endif
  return c;
}

// Enters a mode for its lifetime, with only the flags of `raised` set, and gives back the
// whole environment it found.
class CallerMode {
 public:
  explicit CallerMode(const Mode& m, int raised = 0) {
    std::fegetenv(&saved_);
    std::feclearexcept(FE_ALL_EXCEPT);
    if (raised != 0) std::feraiseexcept(raised);
    Enter(m);
  }
  ~CallerMode() { std::fesetenv(&saved_); }
  CallerMode(const CallerMode&) = delete;
  CallerMode& operator=(const CallerMode&) = delete;

 private:
  std::fenv_t saved_;
};

// run() under round to nearest, then under each caller mode with FE_DIVBYZERO raised
// beforehand (a flag of the caller's own): the same value in every mode, the control as
// it was, and after the call no flag but FE_DIVBYZERO (none of the library's stays
// raised, the caller's does).
template <class Run>
void ExpectModeIndependent(const std::string& what, Run run) {
  decltype(run()) want;
  {
    CallerMode nearest(kNearest);
    want = run();
  }
  const Mode modes[] = {kNearest, kCallerModes[0], kCallerModes[1], kCallerModes[2], kCallerModes[3]};
  for (const Mode& m : modes) {
    CallerMode caller(m, FE_DIVBYZERO);
    const Control before = CurrentControl();
    const auto got = run();
    const Control after = CurrentControl();
    const int flags = std::fetestexcept(FE_ALL_EXCEPT);
    EXPECT_TRUE(got == want) << what << ": other words under " << m.name;
    EXPECT_TRUE(after == before) << what << ": control changed under " << m.name;
    EXPECT_EQ(flags, FE_DIVBYZERO) << what << ": flags left under " << m.name << " (FE_INEXACT "
                                   << FE_INEXACT << ", FE_INVALID " << FE_INVALID << ")";
  }
}

// Whether this machine lets a program unmask the floating-point traps.
inline bool TrapsAvailable() {
#if defined(__GLIBC__)
  std::fenv_t env;
  std::fegetenv(&env);
  const bool ok = feenableexcept(FE_ALL_EXCEPT) != -1 && fegetexcept() == FE_ALL_EXCEPT;
  std::fesetenv(&env);
  return ok;
#else
  return false;
#endif
}

// run() in a child process with every trap unmasked: it must return, not stop on SIGFPE.
template <class Run>
void ExpectNoTrap(Run run) {
#if defined(__GLIBC__)
  EXPECT_EXIT(
      {
        std::feclearexcept(FE_ALL_EXCEPT);
        feenableexcept(FE_ALL_EXCEPT);
        run();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace lattice::fpenv::testing
