// The CPU features that the vector kernels of the lattice packages use: detected once per
// process, and capped at one level for every kernel at the same time. The vector kernels
// are x86-64 code; on other processors the level is always Scalar.
//
// Every kernel with a vector path asks CPUAtLeast(level) on entry and takes the scalar
// loop otherwise, so a cap gives the scalar words (or those of a slower vector path) of
// the whole library. The cap is the least of the detected level, the environment
// variable LATTICE_CPU_CAP (read once: "scalar", "avx2", "avx512" or "avx512ifma"; any
// other value leaves the detected level) and the last SetCPULevelCap. Tests and
// benchmarks cap through ScopedCPULevelCap.
//
// Thread-safe: the level is an atomic; a cap set while other threads run kernels applies
// to their next kernel call.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

namespace lattice::ring {

// The levels are ordered: each one has the instructions of those below it.
enum class CPULevel : int {
  Scalar = 0,
  AVX2 = 1,        // AVX2
  AVX512 = 2,      // AVX-512 F and DQ
  AVX512IFMA = 3,  // AVX-512 F, DQ and IFMA
};

// The level of this machine (detected on the first call).
CPULevel DetectedCPULevel();

// The level the kernels may use now: the least of the detected level, the environment
// cap and the cap set by SetCPULevelCap.
CPULevel CPULevelCap();

// Whether the kernels may use the instructions of level l.
bool CPUAtLeast(CPULevel l);

// Caps the level of every kernel at cap (a cap above the detected level uses the detected
// one) and returns the previous cap set by this function (initially AVX512IFMA, no cap).
CPULevel SetCPULevelCap(CPULevel cap);

// The level a name of LATTICE_CPU_CAP stands for, or none.
std::optional<CPULevel> ParseCPULevel(std::string_view name);

// The name of a level, as LATTICE_CPU_CAP takes it.
std::string_view CPULevelName(CPULevel l);

// Whether this machine has FMA (the double-precision kernels take it with AVX2).
bool CPUHasFMA();

// Some kernels have two paths at one level whose speeds depend on the processor more than
// on its level: the 32-bit integer transforms against the double-precision ones at AVX2
// (the integer path is bound by the vector integer multipliers, narrow on some cores; the
// other by the FMA units), and the 60-bit AVX2 transform against the scalar one. Such a
// kernel takes the path PathChoice says:
//  - Timed: the faster on this processor, timed once per derived table at the kernel's
//    first use (TimedChoice; both paths give the same words, so only speed depends on it);
//  - Integer: the integer vector path (for the 60-bit transform: the AVX2 kernel);
//  - Float: the double-precision path where the kernel has one, else as Integer.
// The choice is the last SetPathChoice, initially the environment variable
// LATTICE_PATH_CHOICE (read once: "timed", "integer" or "float"; any other value or none:
// Timed). The CPU level cap applies first: a path above it is never taken.
enum class PathChoice : int { Timed = 0, Integer = 1, Float = 2 };

PathChoice CurrentPathChoice();

// Sets the choice and returns the previous one.
PathChoice SetPathChoice(PathChoice choice);

std::optional<PathChoice> ParsePathChoice(std::string_view name);
std::string_view PathChoiceName(PathChoice c);

// The outcome of timing two paths of a kernel, made by the first call that asks (calls
// racing it may time too; each stores a valid outcome). The timing runs each path on the
// caller's scratch rows a few calls a round, rounds alternating, and takes the least time
// of each: about 2·7·4 calls, a few milliseconds at most for a row of 4096 words (the
// largest row any kernel times).
class TimedChoice {
 public:
  // Whether the second path is the faster; run(ctx, second) makes one call of a path.
  bool SecondFaster(void (*run)(void* ctx, bool second), void* ctx) const;
  // Whether the timing took the second path, once it has run.
  std::optional<bool> Outcome() const {
    const int known = state_.load(std::memory_order_relaxed);
    return known == 0 ? std::nullopt : std::optional<bool>(known == 2);
  }
  template <class Run>
  bool SecondFaster(Run& run) const {
    return SecondFaster([](void* ctx, bool second) { (*static_cast<Run*>(ctx))(second); }, &run);
  }

 private:
  mutable std::atomic<int> state_{0};  // 0 not timed, 1 the first path, 2 the second
};

// Sets the path choice for one scope and restores the previous one on leaving it.
class ScopedPathChoice {
 public:
  explicit ScopedPathChoice(PathChoice c) : previous_(SetPathChoice(c)) {}
  ~ScopedPathChoice() { SetPathChoice(previous_); }
  ScopedPathChoice(const ScopedPathChoice&) = delete;
  ScopedPathChoice& operator=(const ScopedPathChoice&) = delete;

 private:
  PathChoice previous_;
};

// Caps the level for one scope and restores the previous cap on leaving it.
class ScopedCPULevelCap {
 public:
  explicit ScopedCPULevelCap(CPULevel cap) : previous_(SetCPULevelCap(cap)) {}
  ~ScopedCPULevelCap() { SetCPULevelCap(previous_); }
  ScopedCPULevelCap(const ScopedCPULevelCap&) = delete;
  ScopedCPULevelCap& operator=(const ScopedCPULevelCap&) = delete;

 private:
  CPULevel previous_;
};

}  // namespace lattice::ring
