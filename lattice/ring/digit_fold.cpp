/*
 * Folds the top digit's key rows into the others and computes the folded 32-bit digit products.
 * Keys are prepared once: foldTopDigitKeys scales a gadget's rows by 2^-32 and the fold factors,
 * and packFoldedKeyPairs32 lays the folded rows of both key sets into one packed block. A product
 * then calls mulSumFolded32, which takes whole groups of eight coefficients on AVX-512 or AVX2
 * when the CPU has them and finishes with the scalar foldedStep; both end in one 32-bit Montgomery
 * reduction. foldTermsFit and inverseTransformIfTermFits check that the transformed terms stay
 * below 2q, the bound the sums rely on.
 */
#include "lattice/ring/digit_fold.h"

#include <bit>

#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/cpu_features.h"
#include "lattice/ring/digit_fold_avx2.h"
#include "lattice/ring/digit_fold_avx512.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/ring/digit_kernels_steps.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt_avx2_32.h"
#include "lattice/ring/ntt_avx512_32.h"
#include "lattice/ring/ntt_kernels.h"
#include "lattice/ring/subring.h"
#include "lattice/utils/errors.h"

namespace lattice::ring {

namespace {

using RowIn = std::span<const uint64_t>;

// Exact for any 64-bit a and b through a 128-bit product; here it only builds the per-key factors.
uint64_t mulMod(uint64_t a, uint64_t b, uint64_t q) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % q);
}

// -q^-1 mod 2^32 for odd q (Newton's iteration doubles the correct low bits).
uint32_t negInverse32(uint64_t q) {
  uint32_t x = static_cast<uint32_t>(q);
  // Starting from x = q is correct to 3 bits, since q·q ≡ 1 mod 8 for odd q; five steps give 6,
  // 12, 24 and 48 correct bits, more than the 32 needed.
  for (int i = 0; i < 5; ++i) x *= 2 - static_cast<uint32_t>(q) * x;
  return static_cast<uint32_t>(0) - x;
}

// x·2^-32 mod q for x below 2^32·q: (x + m·q) / 2^32 with m = lo32(x)·(-q^-1) mod 2^32,
// below 2q, then one correction.
inline uint64_t montgomery32(uint64_t x, uint64_t q, uint32_t qInvNeg) {
  const uint64_t m = static_cast<uint32_t>(static_cast<uint32_t>(x) * qInvNeg);
  // With q < 2^31 and x < 2^32·q, x + m·q < 2^33·q < 2^64, so the sum cannot overflow, and m makes
  // its low 32 bits zero.
  const uint64_t t = (x + m * q) >> 32;
  return t >= q ? t - q : t;
}

// Coefficient i of the sums, g the first line of coefficient i's group.
inline void foldedStep(const uint64_t* const* d, size_t c, const uint64_t* g, uint64_t* a0, uint64_t* a1, size_t i,
                       uint64_t q, uint32_t qInvNeg) {
  uint64_t x0 = 0, x1 = 0;
  for (size_t t = 0; t < c; ++t) {
    const uint64_t v = detail::lo32(d[t][i]);
    // For term t, the eight coefficients of a group sit at g[8t..8t+7]; each word holds the key0
    // factor in its low half and the key1 factor in its high half.
    const uint64_t k = g[8 * t + i % 8];
    x0 += v * detail::lo32(k);
    x1 += v * (k >> 32);
  }
  a0[i] = montgomery32(x0, q, qInvNeg);
  a1[i] = montgomery32(x1, q, qInvNeg);
}

}  // namespace

bool topDigitFolds(uint64_t q, int w, size_t D) {
  if (q < 3 || (q & 1) == 0 || w < 1 || w > 63 || D == 0) return false;
  // Example: w = 8, D = 2 gives bits = 16, so q up to 2^15 folds. Bit counts of 64 or more pass
  // without the comparison, which also keeps the shift below 64.
  const uint64_t bits = static_cast<uint64_t>(w) * D;
  // 2q <= 2^bits: q <= 2^(bits - 1).
  return bits >= 64 || q <= uint64_t{1} << (bits - 1);
}

bool foldedSumFits(uint64_t q, size_t terms) {
  // Each product is below 2q·q, so a sum of `terms` of them stays below 2·terms·q·q < 2^32·q, the
  // input range of montgomery32. Example: q = 2^28 + 1 allows at most 7 terms.
  return terms >= 1 && terms <= kFoldedTermsPerPass && q < (uint64_t{1} << 31) && 2 * terms * q < (uint64_t{1} << 32);
}

void foldTopDigitKeys(std::span<const std::span<const uint64_t>> keys, uint64_t q, int w,
                      std::span<const std::span<uint64_t>> out) {
  const size_t D = keys.size();
  if (!topDigitFolds(q, w, D) || out.size() != D) {
    Panicf("cannot fold digit keys: %zu digits of width %d for modulus %llu, %zu output rows", D, w,
           static_cast<unsigned long long>(q), out.size());
  }
  // Reached only with D ≥ 1, because topDigitFolds rejects D = 0 before keys[D - 1] is read.
  const size_t n = keys[D - 1].size();
  for (size_t j = 0; j < D; ++j) {
    if (keys[j].size() != n || out[j].size() != n) Panicf("cannot fold digit keys: rows of different lengths");
  }
  // c = 2^(-w(D-1)) = ((q + 1) / 2)^(w(D-1)) mod q, f_j = 2^(wj)·c mod q, r = 2^-32 mod q:
  // out[j] = keys[j]·r - keys[D-1]·f_j·r and out[D-1] = keys[D-1]·c·r, as Montgomery
  // products (x·s·2^-64 mod q, any 64-bit x) by the factors times 2^64.
  const uint64_t half = (q + 1) / 2;
  // half is 2^-1 mod q, so negative powers of two are powers of half. Example: q = 7, w = 1, D = 3
  // gives half = 4, c = 16 mod 7 = 2, and 2^2·2 ≡ 1.
  const uint64_t c = ModExp(half, static_cast<uint64_t>(w) * (D - 1), q);
  const uint64_t r = ModExp(half, 32, q);
  const uint64_t two = ModExp(2, static_cast<uint64_t>(w), q);
  const uint64_t r64 = static_cast<uint64_t>((static_cast<unsigned __int128>(1) << 64) % q);
  const uint64_t mred = GenMRedConstant(q);
  // Multiplying a factor by 2^64 cancels the 2^-64 of the Montgomery vector routines, so each row
  // is scaled by the plain factor.
  const auto montgomery = [&](uint64_t x) { return mulMod(x, r64, q); };
  uint64_t f = c;
  for (size_t j = 0; j + 1 < D; ++j) {
    const uint64_t fr = mulMod(f, r, q);
    mulscalarmontgomeryvec(keys[j], montgomery(r), out[j], q, mred);
    // The subtraction is an addition of q - f·r, taken as 0 when f·r is 0 so the scalar stays
    // below q.
    mulscalarmontgomerythenaddvec(keys[D - 1], montgomery(fr == 0 ? 0 : q - fr), out[j], q, mred);
    // f runs through c, 2^w·c, 2^(2w)·c, …, the f_j of each row j.
    f = mulMod(f, two, q);
  }
  mulscalarmontgomeryvec(keys[D - 1], montgomery(mulMod(c, r, q)), out[D - 1], q, mred);
}

bool foldedBlockFits(uint64_t q, int w, std::span<const size_t> digits) {
  if (q == 0) return false;
  size_t terms = 0;
  for (const size_t D : digits) {
    if (!topDigitFolds(q, w, D)) return false;
    terms += D;
  }
  // An empty digit list sums to zero terms and so fails foldedSumFits.
  return foldedSumFits(q, terms);
}

void packFoldedKeyPairs32(std::span<const std::vector<RowIn>> key0, std::span<const std::vector<RowIn>> key1,
                          uint64_t q, int w, size_t n, std::span<uint64_t> words) {
  if (key0.size() != key1.size()) Panicf("cannot pack folded keys: %zu and %zu gadgets", key0.size(), key1.size());
  size_t terms = 0;
  for (const std::vector<RowIn>& g : key0) terms += g.size();
  // The folded rows, in a buffer that the keys of one thread share (a key set packs a
  // thousand keys in a row).
  thread_local std::vector<uint64_t> scratch;
  // Resized once, before any span into it is taken, so the spans kept in all0 and all1 stay valid
  // until packKeyPairs32 reads them.
  scratch.resize(2 * terms * n);
  std::vector<std::span<uint64_t>> folded;
  std::vector<RowIn> all0, all1;
  size_t at = 0;
  const auto fold = [&](const std::vector<RowIn>& rows, std::vector<RowIn>& all) {
    folded.clear();
    // Each call takes the next n-word slices of scratch, key0's rows then key1's for each gadget,
    // so `at` walks the buffer without overlap.
    for (size_t j = 0; j < rows.size(); ++j, at += n) folded.emplace_back(scratch.data() + at, n);
    foldTopDigitKeys(rows, q, w, folded);
    all.insert(all.end(), folded.begin(), folded.end());
  };
  for (size_t g = 0; g < key0.size(); ++g) {
    fold(key0[g], all0);
    fold(key1[g], all1);
  }
  // all0 and all1 list the folded rows in gadget order, which is the term order of the packed
  // block.
  packKeyPairs32(all0, all1, n, words);
}

bool foldTermsFit(std::span<const uint64_t> a, std::span<const uint64_t> b, uint64_t q) {
  uint64_t any = 0;
  for (const RowIn row : {a, b}) {
    // The AVX2 helper ORs whole blocks of sixteen words and returns how many it did; the scalar
    // loop takes the rest.
    size_t i = CPUAtLeast(CPULevel::AVX2) ? detail::orWordsAVX2(row.data(), row.size(), any) : 0;
    for (; i < row.size(); ++i) any |= row[i];
  }
  // The OR is below 2^b, b = bit_width(q), exactly when every word is, and 2^(b-1) ≤ q gives 2^b ≤
  // 2q. Example: q = 13, b = 4: words up to 15 pass, 16 fails.
  return (any >> std::bit_width(q)) == 0;
}

void mulSumFolded32(std::span<const RowIn> terms, RowIn words, std::span<uint64_t> acc0, std::span<uint64_t> acc1,
                    uint64_t q) {
  const size_t n = acc0.size();
  const size_t c = terms.size();
  bool ok = c >= 1 && c <= kFoldedTermsPerPass && acc1.size() >= n && words.size() >= packedKeyWords32(n, c) &&
            q < (uint64_t{1} << 31) && (q & 1) == 1;
  for (size_t t = 0; ok && t < c; ++t) ok = terms[t].size() >= n;
  if (!ok) [[unlikely]]
    Panicf("cannot sum folded digit products: rows, row counts, the packed keys or the modulus do not match");
  const uint64_t* d[kFoldedTermsPerPass];
  for (size_t t = 0; t < c; ++t) d[t] = terms[t].data();
  const uint32_t qInvNeg = negInverse32(q);
  size_t i = 0;
  // The vector paths return a multiple of eight; the scalar tail starts its group at (i / 8)·8·c
  // words into the block.
  if (CPUAtLeast(CPULevel::AVX512)) {
    i = detail::foldedAVX512(d, c, words.data(), words.size(), acc0.data(), acc1.data(), n, q, qInvNeg);
  } else if (CPUAtLeast(CPULevel::AVX2)) {
    i = detail::foldedAVX2(d, c, words.data(), words.size(), acc0.data(), acc1.data(), n, q, qInvNeg);
  }
  for (; i < n; ++i) foldedStep(d, c, words.data() + (i / 8) * 8 * c, acc0.data(), acc1.data(), i, q, qInvNeg);
}

bool inverseTransformIfTermFits(const SubRing& s, RowIn x, std::span<uint64_t> out) {
  const size_t n = static_cast<size_t>(s.N);
  if (x.size() < n || out.size() < n) Panicf("cannot transform a folded term: rows of %zu and %zu words, %zu needed",
                                             x.size(), out.size(), n);
  // The 32-bit kernels take their inputs below 2q and write nothing otherwise.
  const nttKernelTables* k = s.Table ? s.Table->kernels.get() : nullptr;
  // When a 32-bit vector kernel returns false, the switch falls through to the generic check
  // below.
  switch (nttPathFor(k)) {
    case nttPath::kAvx512x32:
      if (nttAvx512x32Backward(*k->avx512x32, x.data(), out.data())) return true;
      break;
    case nttPath::kAvx2x32:
      if (nttAvx2SmallBackward(*k, x.data(), out.data())) return true;
      break;
    default: break;
  }
  // nttBackwardBelow2Q takes no output row, so returning false here leaves out unwritten.
  if (!nttBackwardBelow2Q(x.data(), s.N, s.Modulus)) return false;
  s.INTT(x.first(n), out.first(n));
  return true;
}

}  // namespace lattice::ring
