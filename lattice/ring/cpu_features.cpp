/*
 * Detects once the processor's vector level and whether it has FMA. It combines the level with the
 * LATTICE_CPU_CAP environment cap into machineLevel. The level the kernels read is an atomic that
 * SetCPULevelCap rewrites as the least of machineLevel and the set cap. A second atomic holds the
 * path choice, seeded from LATTICE_PATH_CHOICE. TimedChoice::SecondFaster times two paths once and
 * keeps the outcome in its own state word. The parsers try each enumerator's name and return none
 * when no name matches exactly.
 */
#include "lattice/ring/cpu_features.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

namespace lattice::ring {

namespace {

// The build says whether it has vector kernels for this processor (the x86-64 ones);
// without them every kernel takes its scalar loop.
CPULevel detect() {
#if LATTICE_RING_VECTOR_KERNELS
  // Required because detect can run during static initialization: effective is initialized from
  // machineLevel, which calls detect.
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return CPULevel::Scalar;
  // The levels are tested from the lowest up. AVX-512 counts only with both F and DQ; lacking
  // either leaves AVX2.
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq")) return CPULevel::AVX2;
  if (!__builtin_cpu_supports("avx512ifma")) return CPULevel::AVX512;
  return CPULevel::AVX512IFMA;
#else
  return CPULevel::Scalar;
#endif
}

// The detected level under the environment cap.
CPULevel machineLevel() {
  // A function-local static, so detection and the environment read run once. Later changes to the
  // variable have no effect. The cap can only lower the level: a name the parser rejects leaves
  // the detected level.
  static const CPULevel level = [] {
    CPULevel l = detect();
    if (const char* env = std::getenv("LATTICE_CPU_CAP")) {
      if (auto cap = ParseCPULevel(env)) l = std::min(l, *cap);
    }
    return l;
  }();
  return level;
}

// AVX512IFMA is the top level, so the initial value caps nothing. SetCPULevelCap returns this
// value, not the effective level.
std::atomic<CPULevel> setCap{CPULevel::AVX512IFMA};
// min(machineLevel(), setCap), kept beside the cap so that a kernel's check is one load.
std::atomic<CPULevel> effective{machineLevel()};

PathChoice environmentChoice() {
  if (const char* env = std::getenv("LATTICE_PATH_CHOICE")) {
    if (auto c = ParsePathChoice(env)) return *c;
  }
  return PathChoice::Timed;
}

// Read during static initialization. A missing or unknown name gives Timed.
std::atomic<PathChoice> pathChoice{environmentChoice()};

}  // namespace

bool CPUHasFMA() {
#if LATTICE_RING_VECTOR_KERNELS
  // Detected once, like the level, and false in builds without vector kernels.
  static const bool fma = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
  }();
  return fma;
#else
  return false;
#endif
}

PathChoice CurrentPathChoice() { return pathChoice.load(std::memory_order_relaxed); }

// Returns the previous choice, which ScopedPathChoice restores on leaving its scope.
PathChoice SetPathChoice(PathChoice choice) { return pathChoice.exchange(choice, std::memory_order_relaxed); }

std::optional<PathChoice> ParsePathChoice(std::string_view name) {
  for (PathChoice c : {PathChoice::Timed, PathChoice::Integer, PathChoice::Float}) {
    if (name == PathChoiceName(c)) return c;
  }
  return std::nullopt;
}

std::string_view PathChoiceName(PathChoice c) {
  switch (c) {
    case PathChoice::Timed: return "timed";
    case PathChoice::Integer: return "integer";
    case PathChoice::Float: return "float";
  }
  return "timed";
}

bool TimedChoice::SecondFaster(void (*run)(void* ctx, bool second), void* ctx) const {
  // A nonzero state means an earlier call finished timing, so neither path runs again.
  const int known = state_.load(std::memory_order_relaxed);
  if (known != 0) return known == 2;
  constexpr int kRounds = 7, kCalls = 4;
  using clock = std::chrono::steady_clock;
  clock::duration best[2] = {clock::duration::max(), clock::duration::max()};
  // One untimed call of each path comes first, so first-call costs stay out of the times.
  run(ctx, false);
  run(ctx, true);
  // The rounds alternate the two paths, and each path keeps its fastest batch of four calls. That
  // is 2 + 2·7·4 = 58 calls in all.
  for (int round = 0; round < kRounds; ++round) {
    for (int path = 0; path < 2; ++path) {
      const auto start = clock::now();
      for (int c = 0; c < kCalls; ++c) run(ctx, path == 1);
      best[path] = std::min(best[path], clock::now() - start);
    }
  }
  // A tie keeps the first path.
  const bool second = best[1] < best[0];
  state_.store(second ? 2 : 1, std::memory_order_relaxed);
  return second;
}

// The detected level alone: unlike machineLevel, it ignores LATTICE_CPU_CAP.
CPULevel DetectedCPULevel() {
  static const CPULevel level = detect();
  return level;
}

CPULevel CPULevelCap() { return effective.load(std::memory_order_relaxed); }

bool CPUAtLeast(CPULevel l) { return effective.load(std::memory_order_relaxed) >= l; }

CPULevel SetCPULevelCap(CPULevel cap) {
  const CPULevel previous = setCap.exchange(cap, std::memory_order_relaxed);
  // For example, on an AVX2 machine a cap of AVX512IFMA gives AVX2, and a cap of Scalar gives
  // Scalar.
  effective.store(std::min(machineLevel(), cap), std::memory_order_relaxed);
  return previous;
}

std::optional<CPULevel> ParseCPULevel(std::string_view name) {
  // The match is exact and case-sensitive, so "avx512IFMA" and "" give none.
  for (CPULevel l : {CPULevel::Scalar, CPULevel::AVX2, CPULevel::AVX512, CPULevel::AVX512IFMA}) {
    if (name == CPULevelName(l)) return l;
  }
  return std::nullopt;
}

std::string_view CPULevelName(CPULevel l) {
  switch (l) {
    case CPULevel::Scalar: return "scalar";
    case CPULevel::AVX2: return "avx2";
    case CPULevel::AVX512: return "avx512";
    case CPULevel::AVX512IFMA: return "avx512ifma";
  }
  return "scalar";
}

}  // namespace lattice::ring
