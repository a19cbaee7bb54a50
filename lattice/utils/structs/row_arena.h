// RowArena: one home for many rows made together, such as the rows of a key set.
//
// While a RowArena::Scope lives on a thread, the rows (Row<T>, the rows of every Matrix)
// that the thread allocates take their storage from the arena: blocks of 32 MiB on
// huge-page boundaries, with the huge-page hint, filled front to back in 64-byte steps.
// Sixteen thousand key rows then cost a few dozen page faults and no allocator
// bookkeeping, where one heap allocation each costs two faults and a free-list walk.
//
// Rows keep no tie to the arena: they move, swap, grow and are freed like any other
// vector, on any thread, before or after the arena itself is gone. A block goes back to
// the system once the arena has moved past it (or is destroyed) and the last row in it
// is freed. A row too large for a block, or made when no block can be had (mapping
// refused, too many blocks alive), comes from the heap as if no scope were active.
//
// An arena is used by one thread at a time; the scopes of one thread nest.
#pragma once

#include <cstddef>

namespace lattice::structs {

namespace detail {
struct RowBlock;
// Storage for a row of bytes from the arena of this thread's innermost scope; null when
// there is none or it cannot serve the request.
void* rowArenaTake(size_t bytes);
// Hands p back to its arena block and returns true when p lies in one; false otherwise
// (the caller then frees it as heap storage).
bool rowArenaGive(void* p) noexcept;
}  // namespace detail

class RowArena {
 public:
  // The size of one block, and the most a single row can take from an arena.
  static constexpr size_t kBlockBytes = size_t{32} << 20;

  RowArena() = default;
  // Makes no further rows; the blocks stay until their rows are freed.
  ~RowArena();
  RowArena(const RowArena&) = delete;
  RowArena& operator=(const RowArena&) = delete;

  // Routes the rows this thread allocates to arena while the scope lives.
  class Scope {
   public:
    explicit Scope(RowArena& arena);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RowArena* previous_;
  };

  // Blocks mapped in the process now, of all arenas (for tests and diagnostics).
  static size_t LiveBlocks();

 private:
  friend void* detail::rowArenaTake(size_t);
  void* take(size_t bytes);

  detail::RowBlock* current_ = nullptr;
};

}  // namespace lattice::structs
