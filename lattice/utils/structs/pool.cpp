#include "lattice/utils/structs/pool.h"

namespace lattice::structs {

std::shared_ptr<SyncPool<std::vector<uint64_t>>> NewSyncPoolUint64(size_t n) {
  return NewSyncPool<std::vector<uint64_t>>([n] { return std::vector<uint64_t>(n); });
}

}  // namespace lattice::structs
