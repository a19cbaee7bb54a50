/*
 * Implements Buffer over a raw pointer that targets either its own vector or the caller's bytes.
 * Writes advance n_ within size_; reads, Peek and Discard advance off_ up to size_, independently
 * of n_. Moves and TakeBytes must tell whether buf_ points into owned_ so it follows the storage.
 * The factories set fields directly as friends.
 */
#include "lattice/utils/buffer/buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lattice::buffer {

namespace {
const Error& errTooSmall() {
  // One shared Error instance for every refused write.
  static const Error e("buffer too small");
  return e;
}
}  // namespace

// Members start default-initialised, so the move assignment can fill them in.
Buffer::Buffer(Buffer&& other) noexcept { *this = std::move(other); }

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this == &other) return *this;
  // Decided before owned_ moves: an owned buffer re-points buf_ at the new owned_, while a view
  // keeps the caller's pointer.
  bool owned = other.buf_ != nullptr && other.buf_ == other.owned_.data();
  owned_ = std::move(other.owned_);
  buf_ = owned ? owned_.data() : other.buf_;
  size_ = other.size_;
  n_ = other.n_;
  off_ = other.off_;
  readOnly_ = other.readOnly_;
  // The source is left empty with zero sizes, so it has no room and nothing to read.
  other.owned_.clear();
  other.buf_ = nullptr;
  other.size_ = other.n_ = other.off_ = 0;
  return *this;
}

IOResult Buffer::Write(std::span<const uint8_t> p) {
  // All or nothing: with 2 bytes free, a 3-byte write copies none and returns 0.
  if (p.size() > size_ - n_) return {0, errTooSmall()};
  // Bytes placed through AvailableBuffer are already at n: only commit them.
  if (!p.empty() && p.data() != buf_ + n_) std::memmove(buf_ + n_, p.data(), p.size());
  n_ += p.size();
  return {static_cast<int64_t>(p.size()), {}};
}

IOResult Buffer::Read(std::span<uint8_t> p) {
  // Bounded by size_, not n_, so unwritten bytes (zeros in a NewBufferSize array) are read too.
  size_t k = std::min(size_ - off_, p.size());
  if (k) std::memcpy(p.data(), buf_ + off_, k);
  off_ += k;
  // A short read returns what it got with EOF: off 4 of 6 with 4 requested gives 2 and EOF.
  if (k < p.size()) return {static_cast<int64_t>(k), ErrEOF()};
  return {static_cast<int64_t>(k), {}};
}

PeekResult Buffer::Peek(size_t k) {
  // Peek leaves off_ alone; a short request returns the rest with EOF.
  if (k > size_ - off_) return {std::span<const uint8_t>(buf_ + off_, size_ - off_), ErrEOF()};
  return {std::span<const uint8_t>(buf_ + off_, k), {}};
}

IOResult Buffer::Discard(size_t k) {
  // Discarding past the end consumes the rest and reports how much.
  if (k > size_ - off_) {
    size_t left = size_ - off_;
    off_ = size_;
    return {static_cast<int64_t>(left), ErrEOF()};
  }
  off_ += k;
  return {static_cast<int64_t>(k), {}};
}

std::vector<uint8_t> Buffer::TakeBytes() && {
  std::vector<uint8_t> out;
  // An owned array moves out; a view is copied, all size_ bytes.
  if (buf_ != nullptr && buf_ == owned_.data()) {
    out = std::move(owned_);
  } else {
    out.assign(buf_, buf_ + size_);
  }
  owned_.clear();
  buf_ = nullptr;
  size_ = n_ = off_ = 0;
  return out;
}

void Buffer::Reset() {
  // A read-only buffer keeps n_ at the end so it still has no room after Reset.
  n_ = readOnly_ ? size_ : 0;
  off_ = 0;
}

Buffer NewBuffer(std::span<uint8_t> buff) {
  Buffer b;
  b.buf_ = buff.data();
  b.size_ = buff.size();
  return b;
}

Buffer NewReadOnlyBuffer(std::span<const uint8_t> buff) {
  Buffer b;
  // Never written through: the write offset stands at the end and Reset keeps it there.
  b.buf_ = const_cast<uint8_t*>(buff.data());
  b.size_ = buff.size();
  b.n_ = buff.size();
  b.readOnly_ = true;
  return b;
}

Buffer NewBufferSize(size_t size) {
  Buffer b;
  b.owned_.assign(size, 0);
  b.buf_ = b.owned_.data();
  b.size_ = size;
  return b;
}

}  // namespace lattice::buffer
