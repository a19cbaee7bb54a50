#include "lattice/utils/sampling/prng.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace lattice::sampling {

namespace {

using Use = ThreadSafePRNG::Use;

// Fills bytes straight from the process generator of use.
void generate(Use use, uint8_t* bytes, size_t n) {
  // The generator takes an int count; larger reads go in pieces.
  constexpr size_t kMaxPiece = size_t{1} << 30;
  for (size_t done = 0; done < n;) {
    const size_t piece = std::min(n - done, kMaxPiece);
    const int ok = use == Use::Secret ? RAND_priv_bytes(bytes + done, static_cast<int>(piece))
                                      : RAND_bytes(bytes + done, static_cast<int>(piece));
    if (ok != 1) {
      char reason[256];
      ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
      Panicf("sampling.ThreadSafePRNG: random source failed: %s", reason);
    }
    done += piece;
  }
}

// Every call into the generator costs a few microseconds whatever its length (a fork
// check and parameter lookups), as much as 16 KiB of its output; samplers read 1 KiB at
// a time. So each thread keeps a reserve of each generator's output and serves reads
// from it. The reserve lives in pages the kernel wipes in a forked child
// (MADV_WIPEONFORK), whose count of unread bytes is therefore 0 there: a child never
// replays what its parent will hand out. Bytes handed out are erased from the reserve.
// Where the kernel cannot wipe on fork, every read goes to the generator.
class Reserve {
 public:
  static constexpr size_t kBytes = size_t{64} << 10;

  explicit Reserve(Use use) : use_(use) {
    void* p = mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    if (madvise(p, kMapped, MADV_WIPEONFORK) != 0) {
      munmap(p, kMapped);
      return;
    }
    block_ = static_cast<Block*>(p);  // zero pages: nothing unread yet
  }
  Reserve(const Reserve&) = delete;
  Reserve& operator=(const Reserve&) = delete;
  ~Reserve() {
    if (!block_) return;
    OPENSSL_cleanse(block_, kMapped);
    munmap(block_, kMapped);
  }

  void Read(uint8_t* out, size_t n) {
    if (!block_ || n >= kBytes / 4) {
      generate(use_, out, n);
      return;
    }
    while (n > 0) {
      if (block_->unread == 0) {
        generate(use_, block_->bytes, kBytes);
        block_->unread = kBytes;
      }
      const size_t take = std::min(n, block_->unread);
      uint8_t* from = block_->bytes + (kBytes - block_->unread);
      std::memcpy(out, from, take);
      explicit_bzero(from, take);
      block_->unread -= take;
      out += take;
      n -= take;
    }
  }

 private:
  struct Block {
    size_t unread;  // the last `unread` bytes of bytes are still to be handed out
    uint8_t bytes[kBytes];
  };
  static constexpr size_t kPage = 4096;
  static constexpr size_t kMapped = (sizeof(Block) + kPage - 1) / kPage * kPage;

  Use use_;
  Block* block_ = nullptr;
};

Reserve& reserve(Use use) {
  thread_local Reserve secret(Use::Secret);
  thread_local Reserve published(Use::Public);
  return use == Use::Secret ? secret : published;
}

}  // namespace

IOResult ThreadSafePRNG::Read(std::span<uint8_t> bytes) {
  reserve(use_).Read(bytes.data(), bytes.size());
  return {static_cast<int64_t>(bytes.size()), Error()};
}

}  // namespace lattice::sampling
