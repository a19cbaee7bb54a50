// PrefetchStream: a block that a long computation asks memory for while it runs, a few
// lines at a time (the key of the next product while this one transforms its digits).
// Spread over the computation, the requests keep memory busy without the burst that a
// whole block asked for at once would be: the processor waits once the misses it can
// keep in flight are taken.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace lattice::ring {

class PrefetchStream {
 public:
  static constexpr size_t kLine = 64;

  PrefetchStream() = default;
  // The lines of the bytes [begin, begin + bytes).
  PrefetchStream(const void* begin, size_t bytes)
      : next_(static_cast<const char*>(begin)), end_(static_cast<const char*>(begin) + bytes) {}

  size_t Lines() const { return static_cast<size_t>(end_ - next_ + kLine - 1) / kLine; }

  // The first `lines` lines as a stream of their own; this one keeps the rest.
  PrefetchStream Front(size_t lines) {
    PrefetchStream front = *this;
    front.end_ = next_ + std::min(lines * kLine, static_cast<size_t>(end_ - next_));
    next_ = front.end_;
    return front;
  }

  // Asks for the lines in equal parts over `steps` calls of Step.
  void Pace(size_t steps) { perStep_ = steps == 0 ? Lines() : (Lines() + steps - 1) / steps; }

  // Asks for the next part, into the second-level cache.
  void Step() {
    for (size_t l = 0; l < perStep_ && next_ < end_; ++l, next_ += kLine) __builtin_prefetch(next_, 0, 2);
  }

 private:
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  size_t perStep_ = 0;
};

}  // namespace lattice::ring
