// Row<T>: the storage of one matrix row, a std::vector<T> whose allocator can take its
// words from a RowArena when T is a number type. Outside an arena scope it allocates
// exactly as std::allocator does; a row made inside one lives in the arena's block, and
// freeing it (on any thread, at any later time) hands the space back to that block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "lattice/utils/structs/row_arena.h"

namespace lattice::structs {

namespace detail {
// Under the address sanitizer every row is its own heap allocation, so that a read past
// a row's end is caught rather than landing in the row next to it.
#if defined(__SANITIZE_ADDRESS__)
#define LATTICE_ROWS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LATTICE_ROWS_SANITIZED 1
#endif
#endif
#ifdef LATTICE_ROWS_SANITIZED
inline constexpr bool kRowArenas = false;
#else
inline constexpr bool kRowArenas = true;
#endif
}  // namespace detail

template <typename T>
struct RowAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  // Only rows of numbers live in arenas: nothing in an arena block points elsewhere, so
  // leak checkers, which do not scan the blocks, lose sight of nothing.
  static constexpr bool kArenaRows = detail::kRowArenas && std::is_arithmetic_v<T>;

  RowAllocator() = default;
  template <typename U>
  RowAllocator(const RowAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if constexpr (kArenaRows) {
      if (void* p = detail::rowArenaTake(n * sizeof(T))) return static_cast<T*>(p);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if constexpr (kArenaRows) {
      if (detail::rowArenaGive(p)) return;
    }
    std::allocator<T>().deallocate(p, n);
  }

  friend bool operator==(RowAllocator, RowAllocator) noexcept { return true; }
};

template <typename T>
using Row = std::vector<T, RowAllocator<T>>;

// A row equals a plain vector of the same elements (either way round).
template <typename T>
bool operator==(const Row<T>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace lattice::structs
