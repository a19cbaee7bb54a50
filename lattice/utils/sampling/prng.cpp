#include "lattice/utils/sampling/prng.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace lattice::sampling {

IOResult ThreadSafePRNG::Read(std::span<uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      Panicf("sampling.ThreadSafePRNG: system random source failed: %s", std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {static_cast<int64_t>(done), Error()};
}

}  // namespace lattice::sampling
