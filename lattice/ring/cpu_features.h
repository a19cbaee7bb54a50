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
