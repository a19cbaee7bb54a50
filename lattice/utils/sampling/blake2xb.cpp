/*
 * Builds the BLAKE2Xb stream on libb2's BLAKE2b. New hashes the key into a 64-byte root, and
 * computeBlock derives output block i as an unkeyed BLAKE2b of that root with node offset i. Read
 * copies bytes out of the cached block and computes a new one only when the position enters
 * another block. Seek only moves the position, so the next Read does the hashing.
 */
#include "lattice/utils/sampling/blake2xb.h"

#include <blake2.h>

#include <algorithm>
#include <cstring>

namespace lattice::sampling {

namespace {

// param fills this struct as the parameter block itself, so its layout must match the 64 bytes
// exactly.
static_assert(sizeof(blake2b_param) == 64, "BLAKE2b parameter block must be 64 bytes");

constexpr uint32_t kXofLengthUnknown = 0xFFFFFFFF;

// The parameter block is defined as little-endian bytes; libb2 keeps the 32-bit node
// offset and the 32-bit XOF length together in one 64-bit node_offset field.
void storeLE(void* field, uint64_t value, size_t bytes) {
  auto* p = static_cast<uint8_t*>(field);
  // Byte i receives bits 8i .. 8i+7, whatever the host's byte order; 0x0102 stored in 2 bytes
  // gives 02 then 01.
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

blake2b_param param(uint8_t keyLength, uint8_t fanout, uint8_t depth, uint32_t leafLength,
                    uint32_t nodeOffset, uint8_t innerLength) {
  blake2b_param p;
  // Zeroing first leaves salt, personalization and every field not set below at zero.
  std::memset(&p, 0, sizeof(p));
  p.digest_length = 64;
  p.key_length = keyLength;
  p.fanout = fanout;
  p.depth = depth;
  storeLE(&p.leaf_length, leafLength, 4);
  // The low 32 bits hold the node offset and the high 32 bits the XOF length; offset 1000 gives
  // 0xFFFFFFFF000003E8.
  storeLE(&p.node_offset, uint64_t(nodeOffset) | (uint64_t(kXofLengthUnknown) << 32), 8);
  p.node_depth = 0;
  p.inner_length = innerLength;
  return p;
}

}  // namespace

Result<Blake2xb> Blake2xb::New(std::span<const uint8_t> key) {
  // Checked before any hashing; a key of exactly 64 bytes is accepted.
  if (key.size() > kMaxKeySize) return Unexpected(Error("blake2b: invalid key size"));
  Blake2xb x;
  // Root: keyed, 64-byte digest, fanout 1, depth 1, over the empty message.
  blake2b_param p = param(static_cast<uint8_t>(key.size()), 1, 1, 0, 0, 0);
  blake2b_state s;
  if (blake2b_init_param(&s, &p) != 0) return Unexpected(Error("blake2b: cannot initialize"));
  if (!key.empty()) {
    uint8_t keyBlock[BLAKE2B_BLOCKBYTES] = {};
    // Keyed BLAKE2b takes the key as a first block, zero-padded to the full 128-byte block.
    std::memcpy(keyBlock, key.data(), key.size());
    blake2b_update(&s, keyBlock, sizeof(keyBlock));
  }
  blake2b_final(&s, x.root_.data(), x.root_.size());
  return x;
}

void Blake2xb::computeBlock(uint64_t index) {
  // Output blocks are unkeyed: key length 0 in their parameter block.
  blake2b_param p = param(0, 0, 0, 64, static_cast<uint32_t>(index), 64);
  blake2b_state s;
  blake2b_init_param(&s, &p);
  blake2b_update(&s, root_.data(), root_.size());
  blake2b_final(&s, block_.data(), block_.size());
  // Recording the index lets later Reads inside the same block skip the hash.
  blockIndex_ = index;
}

IOResult Blake2xb::Read(std::span<uint8_t> out) {
  if (pos_ >= kStreamLength) return {0, ErrEOF()};
  // n is clamped to the bytes left, so a read near the end returns fewer bytes instead of failing.
  size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), kStreamLength - pos_));
  size_t done = 0;
  while (done < n) {
    uint64_t index = pos_ / kBlockSize;
    // pos_ = 100 gives block 1 and offset 36, so at most 28 bytes come from that block before
    // block 2 is computed.
    size_t offset = static_cast<size_t>(pos_ % kBlockSize);
    if (index != blockIndex_) computeBlock(index);
    size_t take = std::min(kBlockSize - offset, n - done);
    std::memcpy(out.data() + done, block_.data() + offset, take);
    done += take;
    pos_ += take;
  }
  return {static_cast<int64_t>(n), Error()};
}

// Positions past the end clamp to 2^38, where Read answers EOF.
void Blake2xb::Seek(uint64_t pos) { pos_ = std::min(pos, kStreamLength); }

}  // namespace lattice::sampling
