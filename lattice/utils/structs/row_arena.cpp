#include "lattice/utils/structs/row_arena.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <new>

namespace lattice::structs {

namespace detail {

// A block's header sits in its first 64 bytes. refs counts the rows in the block plus one
// while it is its arena's current block; the holder of the last reference unmaps it.
struct RowBlock {
  std::atomic<size_t> refs{1};
  char* next = nullptr;
  char* end = nullptr;
  int slot = -1;
};

}  // namespace detail

namespace {

using detail::RowBlock;

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kStep = 64;
static_assert(sizeof(RowBlock) <= kStep);
static_assert(RowArena::kBlockBytes % kHugePage == 0);

// The base addresses of the live blocks (every block is kBlockBytes long), 0 when free.
constexpr size_t kSlots = 256;
std::array<std::atomic<uintptr_t>, kSlots> gSlots{};
std::atomic<size_t> gLive{0};
std::atomic<size_t> gHigh{0};  // slots at or above this index have never been used

thread_local RowArena* tArena = nullptr;

// A new block on a huge-page boundary, filed in a free slot; null when none can be had.
RowBlock* mapBlock() {
  if (gLive.load(std::memory_order_acquire) >= kSlots) return nullptr;  // no slot: not worth a mapping
  const size_t span = RowArena::kBlockBytes + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t base = (at + kHugePage - 1) & ~(kHugePage - 1);
  if (base > at) munmap(raw, base - at);
  if (const uintptr_t tail = at + span - (base + RowArena::kBlockBytes); tail > 0)
    munmap(reinterpret_cast<void*>(base + RowArena::kBlockBytes), tail);
  void* mem = reinterpret_cast<void*>(base);
  madvise(mem, RowArena::kBlockBytes, MADV_HUGEPAGE);  // a hint; without it the block still works

  auto* block = new (mem) RowBlock;
  block->next = static_cast<char*>(mem) + kStep;
  block->end = static_cast<char*>(mem) + RowArena::kBlockBytes;
  for (size_t i = 0; i < kSlots; ++i) {
    uintptr_t expected = 0;
    if (gSlots[i].load(std::memory_order_relaxed) != 0) continue;
    block->slot = static_cast<int>(i);
    if (!gSlots[i].compare_exchange_strong(expected, base, std::memory_order_acq_rel)) continue;
    size_t high = gHigh.load(std::memory_order_relaxed);
    while (high < i + 1 && !gHigh.compare_exchange_weak(high, i + 1, std::memory_order_acq_rel)) {
    }
    gLive.fetch_add(1, std::memory_order_acq_rel);
    return block;
  }
  munmap(mem, RowArena::kBlockBytes);
  return nullptr;
}

void release(RowBlock* block) {
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  gSlots[static_cast<size_t>(block->slot)].store(0, std::memory_order_release);
  gLive.fetch_sub(1, std::memory_order_acq_rel);
  munmap(block, RowArena::kBlockBytes);
}

}  // namespace

namespace detail {

void* rowArenaTake(size_t bytes) {
  RowArena* arena = tArena;
  return arena == nullptr ? nullptr : arena->take(bytes);
}

bool rowArenaGive(void* p) noexcept {
  if (p == nullptr || gLive.load(std::memory_order_acquire) == 0) return false;
  const size_t high = gHigh.load(std::memory_order_acquire);
  for (size_t i = 0; i < high; ++i) {
    const uintptr_t start = gSlots[i].load(std::memory_order_acquire);
    if (start != 0 && reinterpret_cast<uintptr_t>(p) - start < RowArena::kBlockBytes) {
      release(reinterpret_cast<RowBlock*>(start));
      return true;
    }
  }
  return false;
}

}  // namespace detail

RowArena::~RowArena() {
  if (current_ != nullptr) release(current_);
}

void* RowArena::take(size_t bytes) {
  const size_t need = (bytes + kStep - 1) / kStep * kStep;
  if (bytes == 0 || need > kBlockBytes - kStep) return nullptr;
  if (current_ == nullptr || static_cast<size_t>(current_->end - current_->next) < need) {
    RowBlock* fresh = mapBlock();
    if (fresh == nullptr) return nullptr;
    if (current_ != nullptr) release(current_);
    current_ = fresh;
  }
  void* p = current_->next;
  current_->next += need;
  current_->refs.fetch_add(1, std::memory_order_relaxed);
  return p;
}

RowArena::Scope::Scope(RowArena& arena) : previous_(tArena) { tArena = &arena; }

RowArena::Scope::~Scope() { tArena = previous_; }

size_t RowArena::LiveBlocks() { return gLive.load(std::memory_order_acquire); }

}  // namespace lattice::structs
