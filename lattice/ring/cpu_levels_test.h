// The vector levels of this machine, for the tests that run each vector path of a kernel
// (under ScopedCPULevelCap) against its scalar loop.
#pragma once

#include <vector>

#include "lattice/ring/cpu_features.h"

namespace lattice::ring {

// AVX2 and AVX-512, as far as this machine has them: each caps the kernels to its own
// path (the IFMA level adds no path to the kernels that use this).
inline std::vector<CPULevel> vectorLevels() {
  std::vector<CPULevel> levels;
  for (CPULevel l : {CPULevel::AVX2, CPULevel::AVX512}) {
    if (l <= DetectedCPULevel()) levels.push_back(l);
  }
  return levels;
}

// The choices between two paths of one level (cpu_features.h): each path forced, then
// the timed choice, which must give the same words whichever path it takes.
inline constexpr PathChoice kPathChoices[] = {PathChoice::Integer, PathChoice::Float, PathChoice::Timed};

}  // namespace lattice::ring
