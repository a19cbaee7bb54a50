// The coverage hooks as no-ops, for the instrumented programs that run without libFuzzer
// (the replay drivers and the seed writer).
#include <cstdint>

#define HOOK extern "C" __attribute__((no_sanitize_coverage)) void

HOOK __sanitizer_cov_trace_pc() {}
HOOK __sanitizer_cov_trace_cmp1(uint8_t, uint8_t) {}
HOOK __sanitizer_cov_trace_cmp2(uint16_t, uint16_t) {}
HOOK __sanitizer_cov_trace_cmp4(uint32_t, uint32_t) {}
HOOK __sanitizer_cov_trace_cmp8(uint64_t, uint64_t) {}
HOOK __sanitizer_cov_trace_const_cmp1(uint8_t, uint8_t) {}
HOOK __sanitizer_cov_trace_const_cmp2(uint16_t, uint16_t) {}
HOOK __sanitizer_cov_trace_const_cmp4(uint32_t, uint32_t) {}
HOOK __sanitizer_cov_trace_const_cmp8(uint64_t, uint64_t) {}
HOOK __sanitizer_cov_trace_cmpf(float, float) {}
HOOK __sanitizer_cov_trace_cmpd(double, double) {}
HOOK __sanitizer_cov_trace_switch(uint64_t, uint64_t*) {}
