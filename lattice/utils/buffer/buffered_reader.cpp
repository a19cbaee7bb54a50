/*
 * Keeps a window buf_[r_, w_) of bytes taken from the stream's streambuf: r_ is the next
 * unconsumed byte and w_ the end of what was read. Peek and Discard widen the window through fill,
 * which slides the held bytes to the front before one more read. Read hands out held bytes or,
 * when none are held, makes a single stream read. The first end or failure stays in err_; after
 * that, held bytes are still served but the stream is not read again.
 */
#include "lattice/utils/buffer/buffered_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace lattice::buffer {

size_t BufferedReader::sourceRead(uint8_t* dst, size_t n) {
  std::streambuf* sb = is_->rdbuf();
  if (sb == nullptr || is_->bad()) {
    err_ = Error("read error");
    return 0;
  }
  char* out = reinterpret_cast<char*>(dst);
  std::streamsize avail = sb->in_avail();
  if (avail <= 0) {
    // Nothing held by the stream: wait for at least one byte, then take what came.
    if (std::char_traits<char>::eq_int_type(sb->sgetc(), std::char_traits<char>::eof())) {
      is_->setstate(std::ios::eofbit);
      err_ = ErrEOF();
      return 0;
    }
    avail = std::max<std::streamsize>(sb->in_avail(), 1);
  }
  // The read is capped at what the stream already holds, so a source that delivers in pieces is
  // never asked to wait for more. For example, with 3 bytes held and n = 4096, sgetn takes 3.
  std::streamsize k = sb->sgetn(out, std::min<std::streamsize>(avail, static_cast<std::streamsize>(n)));
  if (k <= 0) {
    is_->setstate(std::ios::eofbit);
    err_ = ErrEOF();
    return 0;
  }
  return static_cast<size_t>(k);
}

void BufferedReader::fill() {
  if (r_ > 0) {
    std::memmove(buf_.data(), buf_.data() + r_, w_ - r_);
    w_ -= r_;
    r_ = 0;
  }
  if (w_ < kSize) w_ += sourceRead(buf_.data() + w_, kSize - w_);
}

PeekResult BufferedReader::Peek(size_t k) {
  if (k > kSize) {
    // No request above kSize can ever be met, so the held bytes come back with "buffer full".
    return {std::span<const uint8_t>(buf_.data() + r_, w_ - r_), Error("buffer full")};
  }
  while (w_ - r_ < k && !err_) fill();
  if (w_ - r_ >= k) return {std::span<const uint8_t>(buf_.data() + r_, k), {}};
  return {std::span<const uint8_t>(buf_.data() + r_, w_ - r_), err_};
}

IOResult BufferedReader::Discard(size_t k) {
  size_t remain = k;
  while (true) {
    size_t skip = std::min(w_ - r_, remain);
    r_ += skip;
    remain -= skip;
    if (remain == 0) return {static_cast<int64_t>(k), {}};
    if (err_) return {static_cast<int64_t>(k - remain), err_};
    fill();
  }
}

IOResult BufferedReader::Read(std::span<uint8_t> p) {
  if (p.empty()) return {0, {}};
  if (r_ == w_) {
    if (err_) return {0, err_};
    if (p.size() >= kSize) {
      // A large read goes straight into the caller's bytes.
      size_t k = sourceRead(p.data(), p.size());
      return {static_cast<int64_t>(k), k == 0 ? err_ : Error()};
    }
    r_ = w_ = 0;
    w_ = sourceRead(buf_.data(), kSize);
    if (w_ == 0) return {0, err_};
  }
  size_t k = std::min(p.size(), w_ - r_);
  std::memcpy(p.data(), buf_.data() + r_, k);
  r_ += k;
  return {static_cast<int64_t>(k), {}};
}

}  // namespace lattice::buffer
