/*
 * Builds shared pools of n-word Row buffers; the maker's Row(n) yields zero-filled words.
 */
#include "lattice/utils/structs/pool.h"

namespace lattice::structs {

std::shared_ptr<SyncPool<Row<uint64_t>>> NewSyncPoolUint64(size_t n) {
  return NewSyncPool<Row<uint64_t>>([n] { return Row<uint64_t>(n); });
}

}  // namespace lattice::structs
