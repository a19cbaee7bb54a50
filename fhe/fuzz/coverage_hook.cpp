// Coverage for libFuzzer from GCC's instrumentation. GCC's -fsanitize-coverage=trace-pc
// calls __sanitizer_cov_trace_pc in every basic block; libFuzzer has no use for that
// hook (its own is a stub that exits, weakened in the copy of the runtime the build
// links), but it reads any counters placed in its extra-counters section. Each calling
// address is hashed into such a table, so a new block reached is a new feature.
#include <cstdint>

namespace {

constexpr unsigned kBits = 18;
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t counters[1u << kBits];

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  ++counters[(static_cast<uint64_t>(pc) * 0x9E3779B97F4A7C15ull) >> (64 - kBits)];
}

// GCC's trace-cmp also reports floating-point comparisons, which libFuzzer does not take.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
