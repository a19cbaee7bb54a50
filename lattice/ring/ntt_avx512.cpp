#include "lattice/ring/ntt_avx512.h"

#include "lattice/ring/ntt_kernels.h"

namespace lattice::ring {

struct nttKernelTables {};

bool nttAvx512Supported() { return false; }

std::shared_ptr<const nttKernelTables> newNTTKernelTables(const NTTTable&, Type, int, uint64_t,
                                                          uint64_t) {
  return nullptr;
}

bool nttAvx512Forward(const nttKernelTables&, const uint64_t*, uint64_t*, bool) { return false; }

bool nttAvx512Backward(const nttKernelTables&, const uint64_t*, uint64_t*) { return false; }

}  // namespace lattice::ring
