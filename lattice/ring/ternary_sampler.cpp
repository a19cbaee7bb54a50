#include "lattice/ring/ternary_sampler.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

#include "lattice/ring/modular_reduction.h"
#include "lattice/utils/fp_env.h"

namespace lattice::ring {

namespace {

// Bits of one byte buffer, least significant first, taken 64 at a time (the buffer is a
// multiple of 8 bytes long, and little-endian words keep the bit order); the whole buffer
// is drawn again when a bit is wanted past its end.
class bitStream {
 public:
  bitStream(sampling::PRNG& prng, std::span<uint8_t> buffer) : prng_(prng), buffer_(buffer) {
    readRandom(prng_, buffer_);
  }
  uint32_t next() {
    if (left_ == 0) [[unlikely]] load();
    const uint32_t b = static_cast<uint32_t>(cache_ & 1);
    cache_ >>= 1;
    --left_;
    return b;
  }
  // The next kBits bits without taking them; false when fewer are at hand.
  template <unsigned kBits>
  bool peek(uint32_t& v) const {
    if (left_ < kBits) return false;
    v = static_cast<uint32_t>(cache_ & ((uint64_t{1} << kBits) - 1));
    return true;
  }
  // Takes k bits after a successful peek of at least k.
  void skip(unsigned k) {
    cache_ >>= k;
    left_ -= k;
  }

 private:
  void load() {
    if (byte_ == buffer_.size()) {
      readRandom(prng_, buffer_);
      byte_ = 0;
    }
    std::memcpy(&cache_, buffer_.data() + byte_, 8);
    if constexpr (std::endian::native == std::endian::big) cache_ = __builtin_bswap64(cache_);
    byte_ += 8;
    left_ = 64;
  }

  sampling::PRNG& prng_;
  std::span<uint8_t> buffer_;
  size_t byte_ = 0;
  uint64_t cache_ = 0;
  unsigned left_ = 0;
};

// Bits 55 down to 1 of floor(2^56 * x), x in [0, 1].
std::array<uint8_t, 55> binaryDigits(double x) {
  const uint64_t a = static_cast<uint64_t>(72057594037927936.0 * x);  // 2^56
  std::array<uint8_t, 55> digits{};
  for (int c = 0; c < 55; ++c) digits[c] = static_cast<uint8_t>((a >> (55 - c)) & 1);
  return digits;
}

}  // namespace

// The walk of sampleKnuthYao over its first 8 columns, for every 8 bits it may read.
std::shared_ptr<const TernarySampler::walkPrefixTable> TernarySampler::walkPrefixes(const probabilityTable& P) {
  auto table = std::make_shared<walkPrefixTable>();
  for (uint32_t v = 0; v < 256; ++v) {
    int64_t d = 0;
    int outcome = -1;
    int used = 0;
    for (int c = 0; c < 8 && outcome < 0; ++c) {
      d = 2 * d + 1 - static_cast<int64_t>((v >> c) & 1);
      ++used;
      for (int row = 1; row >= 0; --row) {
        d -= P[row][c];
        if (d == -1) {
          outcome = row;
          break;
        }
      }
    }
    walkPrefix& w = (*table)[v];
    w = {d, static_cast<int8_t>(outcome), static_cast<uint8_t>(used), 0, 0};
    if (outcome >= 0 && used < 8) {
      const uint32_t sign = (v >> used) & 1;
      w.index = static_cast<uint8_t>(outcome == 0 ? 0 : 1 + sign);
      w.withSign = static_cast<uint8_t>(used + 1);
    }
  }
  return table;
}

// Whole walks with their sign bits in 12 bits: count | bits taken << 3 | value indices
// (2 bits each, first walk lowest) << 7, for up to four walks that end with their sign
// within the 12 bits (count 0 when not even the first does).
std::shared_ptr<const TernarySampler::walkRunTable> TernarySampler::walkRuns(const probabilityTable& P) {
  auto table = std::make_shared<walkRunTable>();
  for (uint32_t v = 0; v < 4096; ++v) {
    uint32_t count = 0, taken = 0, packed = 0;
    while (count < 4) {
      uint32_t p = taken;
      int64_t d = 0;
      int outcome = -1;
      for (int c = 0; c < 55 && outcome < 0 && p < 12; ++c) {
        d = 2 * d + 1 - static_cast<int64_t>((v >> p++) & 1);
        for (int row = 1; row >= 0; --row) {
          d -= P[row][c];
          if (d == -1) {
            outcome = row;
            break;
          }
        }
      }
      if (outcome < 0 || p >= 12) break;
      const uint32_t sign = (v >> p++) & 1;
      packed |= static_cast<uint32_t>(outcome == 0 ? 0 : 1 + sign) << (2 * count);
      ++count;
      taken = p;
    }
    (*table)[v] = static_cast<uint16_t>(count | taken << 3 | packed << 7);
  }
  return table;
}

Result<TernarySampler> NewTernarySampler(std::shared_ptr<sampling::PRNG> prng, const Ring& baseRing,
                                         const Ternary& X, bool montgomery) {
  // 1 - P and its binary digits as round to nearest gives them.
  const fpenv::NearestScope nearest;
  TernarySampler s(baseSampler{std::move(prng), baseRing});

  auto values = std::make_shared<std::vector<std::array<uint64_t, 3>>>();
  for (const auto& sub : baseRing.SubRings()) {
    const uint64_t q = sub->Modulus;
    if (montgomery) {
      values->push_back({0, MForm(1, q, sub->BRedConstant), MForm(q - 1, q, sub->BRedConstant)});
    } else {
      values->push_back({0, 1, q - 1});
    }
  }
  s.matrixValues_ = std::move(values);

  if (X.P != 0 && X.H == 0) {
    // Outside (0, 1], or so small that 1 - P rounds to 1, the walk could never end.
    if (!(X.P > 0 && X.P <= 1)) {
      return Unexpected(Errorf("invalid TernaryDistribution: P must be in (0, 1] but is %g", X.P));
    }
    s.invDensity_ = 1 - X.P;
    if (s.invDensity_ == 1) {
      return Unexpected(Errorf("invalid TernaryDistribution: P = %g is too small to sample", X.P));
    }
    s.sample_ = TernarySampler::path::probability;
    if (s.invDensity_ != 0.5) {
      s.matrixProba_[0] = binaryDigits(s.invDensity_);
      s.matrixProba_[1] = binaryDigits(1 - s.invDensity_);
      s.walkPrefix_ = TernarySampler::walkPrefixes(s.matrixProba_);
      s.walkRuns_ = TernarySampler::walkRuns(s.matrixProba_);
    }
  } else if (X.P == 0 && X.H != 0) {
    if (X.H < 0) {
      return Unexpected(Errorf("invalid TernaryDistribution: H must be positive but is %lld",
                               static_cast<long long>(X.H)));
    }
    s.hw_ = X.H;
    s.sample_ = TernarySampler::path::weight;
  } else {
    return Unexpected(Errorf("invalid TernaryDistribution: at exactly one of (H, P) should be > 0"));
  }
  return s;
}

TernarySampler TernarySampler::AtLevel(int level) const {
  TernarySampler view = *this;
  view.base_ = base_.AtLevel(level);
  return view;
}

std::unique_ptr<Sampler> TernarySampler::atLevel(int level) const {
  return std::make_unique<TernarySampler>(AtLevel(level));
}

void TernarySampler::Read(Poly& pol) { read<overwriteCoefficient>(pol); }

void TernarySampler::ReadAndAdd(Poly& pol) { read<addCoefficient>(pol); }

Poly TernarySampler::ReadNew() {
  Poly pol = base_.baseRing.NewPoly();
  Read(pol);
  return pol;
}

template <typename F>
void TernarySampler::read(Poly& pol) {
  checkSampleShape(pol, base_.baseRing.Level(), base_.baseRing.N());
  if (sample_ == path::weight) {
    sampleWeight<F>(pol);
  } else {
    sampleProbability<F>(pol);
  }
}

template <typename F>
void TernarySampler::writeIndices(Poly& pol, const uint8_t* indices) {
  const Ring& r = base_.baseRing;
  const int level = r.Level();
  const int N = r.N();
  for (int j = 0; j <= level; ++j) {
    const uint64_t q = r.SubRings()[j]->Modulus;
    const std::array<uint64_t, 3>& v = (*matrixValues_)[j];
    uint64_t* row = pol.Coeffs[j].data();
    for (int k = 0; k < N; ++k) row[k] = F::apply(row[k], v[indices[k]], q);
  }
}

template <typename F>
void TernarySampler::sampleProbability(Poly& pol) {
  if (invDensity_ == 0) Panicf("cannot sample -> p = 0");
  if (invDensity_ == 0.5) {
    sampleHalf<F>(pol);
  } else {
    sampleKnuthYao<F>(pol);
  }
}

template <typename F>
void TernarySampler::sampleHalf(Poly& pol) {
  const size_t N = static_cast<size_t>(base_.baseRing.N());
  // Coefficient bits, sign bits, then the value index of each coefficient.
  std::vector<uint8_t> scratch(N / 8 + N / 8 + N);
  std::span<uint8_t> coeffBits(scratch.data(), N / 8);
  std::span<uint8_t> signBits(scratch.data() + N / 8, N / 8);
  uint8_t* indices = scratch.data() + 2 * (N / 8);
  readRandom(*base_.prng, coeffBits);
  readRandom(*base_.prng, signBits);
  for (size_t i = 0; i < N; ++i) {
    const uint8_t c = (coeffBits[i / 8] >> (i % 8)) & 1;
    const uint8_t s = (signBits[i / 8] >> (i % 8)) & 1;
    indices[i] = static_cast<uint8_t>(c * (1 + s));
  }
  writeIndices<F>(pol, indices);
}

template <typename F>
void TernarySampler::sampleKnuthYao(Poly& pol) {
  const size_t N = static_cast<size_t>(base_.baseRing.N());
  // Random bytes, then the value index of each coefficient: both written whole.
  const std::unique_ptr<uint8_t[]> scratch(new uint8_t[2 * N]);
  uint8_t* indices = scratch.get() + N;
  bitStream bits(*base_.prng, std::span<uint8_t>(scratch.get(), N));
  for (size_t i = 0; i < N; ++i) {
    // Several whole walks at once when 12 bits are at hand and the row has room for them.
    uint32_t run;
    if (walkRuns_ && bits.peek<12>(run)) {
      const uint32_t e = (*walkRuns_)[run];
      const size_t count = e & 7;
      if (count != 0 && i + count <= N) [[likely]] {
        bits.skip((e >> 3) & 15);
        for (size_t c = 0; c < count; ++c) indices[i + c] = static_cast<uint8_t>((e >> (7 + 2 * c)) & 3);
        i += count - 1;
        continue;
      }
    }
    int outcome = -1;
    int64_t d = 0;
    int first = 0;
    // The first 8 columns from the table when 8 bits are at hand: the same bits taken and
    // the same outcome or carried d as the walk below.
    uint32_t prefix;
    if (walkPrefix_ && bits.peek<8>(prefix)) {
      const walkPrefix& w = (*walkPrefix_)[prefix];
      if (w.withSign != 0) [[likely]] {
        bits.skip(w.withSign);
        indices[i] = w.index;
        continue;
      }
      bits.skip(w.used);
      outcome = w.outcome;
      d = w.d;
      first = 8;
    }
    while (outcome < 0) {
      // One walk down the distribution tree, rows tried from 1 to 0 at each column. A walk
      // that leaves the 55 columns (probability about 2^-55) starts again with the next bit.
      for (int c = first; c < 55 && outcome < 0; ++c) {
        d = 2 * d + 1 - static_cast<int64_t>(bits.next());
        for (int row = 1; row >= 0; --row) {
          d -= matrixProba_[row][c];
          if (d == -1) {
            outcome = row;
            break;
          }
        }
      }
      d = 0;
      first = 0;
    }
    const uint32_t sign = bits.next();
    indices[i] = static_cast<uint8_t>(outcome == 0 ? 0 : 1 + sign);
  }
  writeIndices<F>(pol, indices);
}

template <typename F>
void TernarySampler::sampleWeight(Poly& pol) {
  const Ring& r = base_.baseRing;
  const int level = r.Level();
  const int N = r.N();
  if (hw_ > N) hw_ = N;
  const int hw = static_cast<int>(hw_);

  std::vector<uint32_t> list(N);
  std::iota(list.begin(), list.end(), 0u);
  std::vector<uint8_t> signs((hw + 7) / 8);
  readRandom(*base_.prng, signs);

  for (int i = 0; i < hw; ++i) {
    const uint32_t n = static_cast<uint32_t>(N - i);
    const uint32_t mask = static_cast<uint32_t>((uint64_t{1} << std::bit_width(n)) - 1);
    uint32_t candidate;
    do {
      candidate = randInt32(*base_.prng, mask);
    } while (candidate >= n);
    const uint32_t pos = list[candidate];
    const int index = 1 + ((signs[i / 8] >> (i % 8)) & 1);
    for (int j = 0; j <= level; ++j) {
      const uint64_t q = r.SubRings()[j]->Modulus;
      uint64_t& c = pol.Coeffs[j][pos];
      c = F::apply(c, (*matrixValues_)[j][index], q);
    }
    list[candidate] = list[n - 1];
  }
  // The positions left over take the value 0.
  for (int t = 0; t < N - hw; ++t) {
    for (int j = 0; j <= level; ++j) {
      const uint64_t q = r.SubRings()[j]->Modulus;
      uint64_t& c = pol.Coeffs[j][list[t]];
      c = F::apply(c, 0, q);
    }
  }
}

}  // namespace lattice::ring
