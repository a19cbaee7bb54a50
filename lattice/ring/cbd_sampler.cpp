/*
 * Turns one PRNG read per sample into centered binomial coefficients and writes them into every
 * row of a polynomial. read sizes the byte buffer with cbdByteCount, then decodes it with the
 * eta-2 word decoder, the eta-3 window decoder or the generic bit walk. It then maps each signed
 * value to its residue modulo each row's prime and either overwrites or adds through F. Level
 * views reuse base_.AtLevel with the same eta and flag.
 */
#include "lattice/ring/cbd_sampler.h"

#include <bit>
#include <climits>
#include <cstring>
#include <vector>

namespace lattice::ring {

namespace {

// The bit walk from coefficient `first` on: eta bits for a, then eta bits for b.
void cbdGenericFrom(std::span<const uint8_t> bytes, int64_t eta, size_t first, std::span<int32_t> out) {
  // Each coefficient owns 2·eta bits, so the walk starts mid-stream: eta 2 with first 16 starts at
  // bit 64, which is byte 8.
  uint64_t bit = 2 * static_cast<uint64_t>(eta) * first;
  auto next = [&]() -> int32_t {
    // Bit k of the stream is bit k & 7 of byte k >> 3.
    const int32_t b = (bytes[bit >> 3] >> (bit & 7)) & 1;
    ++bit;
    return b;
  };
  for (size_t i = first; i < out.size(); ++i) {
    int32_t a = 0;
    int32_t b = 0;
    for (int64_t k = 0; k < eta; ++k) a += next();
    for (int64_t k = 0; k < eta; ++k) b += next();
    out[i] = a - b;
  }
}

}  // namespace

Error checkCBDEta(int64_t eta) {
  if (eta < 0 || eta > INT32_MAX) {
    return Errorf("invalid CenteredBinomial: Eta must be in [0, %d] but is %lld", INT32_MAX, static_cast<long long>(eta));
  }
  return {};
}

size_t cbdByteCount(int64_t eta, int N) {
  const uint64_t bits = 2 * static_cast<uint64_t>(eta) * static_cast<uint64_t>(N);
  return static_cast<size_t>((bits + 7) / 8);
}

void cbdEta2(std::span<const uint8_t> bytes, std::span<int32_t> out) {
  // Bytes 8m..8m+7 hold coefficients 16m..16m+15, four bits each: a from the low two.
  const size_t blocks = out.size() / 16;
  for (size_t m = 0; m < blocks; ++m) {
    uint64_t w;
    std::memcpy(&w, bytes.data() + 8 * m, 8);
    // On a big-endian host the bytes are swapped so that bit 0 of the word is bit 0 of byte 8m,
    // matching the bit walk.
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    int32_t* o = out.data() + 16 * m;
    for (int k = 0; k < 16; ++k) {
      const uint32_t nib = static_cast<uint32_t>(w >> (4 * k)) & 0xF;
      // The low two bits of a nibble count for a and the high two for b: 0x3 gives 2, 0xC gives
      // -2, 0xF gives 0.
      o[k] = static_cast<int32_t>((nib & 1) + ((nib >> 1) & 1)) -
             static_cast<int32_t>(((nib >> 2) & 1) + ((nib >> 3) & 1));
    }
  }
  // Degree 8 has half a word: its coefficients take the generic walk over the same bits.
  cbdGenericFrom(bytes, 2, 16 * blocks, out);
}

void cbdEta3(std::span<const uint8_t> bytes, std::span<int32_t> out) {
  const size_t n = bytes.size();
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t start = 6 * i;
    const size_t at = start >> 3;
    uint32_t v = bytes[at];
    // The guards keep the window inside bytes for the last coefficients, whose six bits lie in the
    // final byte or two.
    if (at + 1 < n) v |= uint32_t{bytes[at + 1]} << 8;
    if (at + 2 < n) v |= uint32_t{bytes[at + 2]} << 16;
    // start & 7 is one of 0, 6, 4 or 2, so the shifted window still holds all six bits: for i 3,
    // start 18 reads bytes 2 and 3 shifted by 2.
    v >>= start & 7;
    const int32_t a = std::popcount(v & 7u);
    const int32_t b = std::popcount((v >> 3) & 7u);
    out[i] = a - b;
  }
}

void cbdGeneric(std::span<const uint8_t> bytes, int64_t eta, std::span<int32_t> out) {
  cbdGenericFrom(bytes, eta, 0, out);
}

CBDSampler NewCBDSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& baseRing, const CenteredBinomial& X,
                         bool montgomery) {
  baseSampler base{std::move(prng), baseRing};  // the random source first
  if (Error err = checkCBDEta(X.Eta)) Panicf("%s", err.Message().c_str());
  return CBDSampler(std::move(base), X.Eta, montgomery);
}

CBDSampler CBDSampler::AtLevel(int level) const { return CBDSampler(base_.AtLevel(level), eta_, montgomery_); }

std::unique_ptr<Sampler> CBDSampler::atLevel(int level) const { return std::make_unique<CBDSampler>(AtLevel(level)); }

void CBDSampler::Read(Poly& pol) { read<overwriteCoefficient>(pol); }

void CBDSampler::ReadAndAdd(Poly& pol) { read<addCoefficient>(pol); }

Poly CBDSampler::ReadNew() {
  Poly pol = base_.baseRing.NewPoly();
  Read(pol);
  return pol;
}

template <typename F>
void CBDSampler::read(Poly& pol) {
  const Ring& r = base_.baseRing;
  const int level = r.Level();
  const int N = r.N();
  checkSampleShape(pol, level, N);

  // Eta 0 gives an empty buffer and all-zero values.
  std::vector<uint8_t> bytes(cbdByteCount(eta_, N));
  readRandom(*base_.prng, bytes);
  std::vector<int32_t> values(static_cast<size_t>(N));
  if (eta_ == 2) {
    cbdEta2(bytes, values);
  } else if (eta_ == 3) {
    cbdEta3(bytes, values);
  } else {
    cbdGeneric(bytes, eta_, values);
  }

  for (int j = 0; j <= level; ++j) {
    const uint64_t q = r.SubRings()[static_cast<size_t>(j)]->Modulus;
    uint64_t* row = pol.Coeffs[static_cast<size_t>(j)].data();
    for (int i = 0; i < N; ++i) {
      const int32_t v = values[static_cast<size_t>(i)];
      // Negation goes through int64 so the magnitude is taken without signed overflow.
      uint64_t mag = v >= 0 ? static_cast<uint64_t>(v) : static_cast<uint64_t>(-static_cast<int64_t>(v));
      if (mag >= q) [[unlikely]] mag %= q;  // only for an eta as large as a modulus
      // A negative value v becomes q - |v| (for example -2 gives q - 2); a magnitude reduced to 0
      // stays 0 rather than becoming q.
      const uint64_t residue = v >= 0 || mag == 0 ? mag : q - mag;
      row[i] = F::apply(row[i], residue, q);
    }
  }
  // This runs after F, so for ReadAndAdd the whole sum is converted.
  if (montgomery_) r.MForm(pol, pol);
}

}  // namespace lattice::ring
