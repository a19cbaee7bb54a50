#include "lattice/utils/buffer/buffered_writer.h"

#include <algorithm>
#include <cstring>

namespace lattice::buffer {

namespace {
const Error& errShortWrite() {
  static const Error e("short write");
  return e;
}
}  // namespace

size_t BufferedWriter::sinkWrite(std::span<const uint8_t> p) {
  std::streambuf* sb = os_->rdbuf();
  if (!*os_ || sb == nullptr) {
    err_ = errShortWrite();
    return 0;
  }
  std::streamsize k = sb->sputn(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  if (k < 0) k = 0;
  if (static_cast<size_t>(k) < p.size()) {
    os_->setstate(std::ios::badbit);
    err_ = errShortWrite();
  }
  return static_cast<size_t>(k);
}

Error BufferedWriter::Flush() {
  if (err_) return err_;
  if (n_ == 0) return {};
  size_t k = sinkWrite(std::span<const uint8_t>(buf_.data(), n_));
  if (err_) {
    // Keep what the stream refused, so the count of held bytes stays truthful.
    if (k > 0 && k < n_) std::memmove(buf_.data(), buf_.data() + k, n_ - k);
    n_ -= k;
    return err_;
  }
  n_ = 0;
  return {};
}

IOResult BufferedWriter::Write(std::span<const uint8_t> p) {
  int64_t total = 0;
  while (p.size() > Available() && !err_) {
    size_t k;
    if (n_ == 0) {
      // Nothing held: a large write goes straight to the stream, skipping the copy.
      k = sinkWrite(p);
    } else {
      k = Available();
      std::memmove(buf_.data() + n_, p.data(), k);
      n_ += k;
      (void)Flush();  // a failure stays in err_, which ends the loop
    }
    total += static_cast<int64_t>(k);
    p = p.subspan(k);
  }
  if (err_) return {total, err_};
  // Bytes the caller placed in AvailableBuffer are already where they belong.
  if (!p.empty() && p.data() != buf_.data() + n_) std::memmove(buf_.data() + n_, p.data(), p.size());
  n_ += p.size();
  total += static_cast<int64_t>(p.size());
  return {total, {}};
}

}  // namespace lattice::buffer
