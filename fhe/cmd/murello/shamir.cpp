/*
 * Splits a byte string into shares by Shamir's scheme over GF(2^8) and joins shares back. Each
 * secret byte gets its own random polynomial, which shamirSplit evaluates at x = 1..n.
 * shamirCombine interpolates at x = 0 with Lagrange weights taken from the shares' x bytes. Both
 * use gfMul and gfInv for the field arithmetic.
 */
#include "fhe/cmd/murello/shamir.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace murello {

using lattice::Errorf;
using lattice::Unexpected;

uint8_t gfMul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  for (int i = 0; i < 8; ++i) {
    // -(b & 1) is all ones only when b's low bit is set, so a is xored in without a branch.
    p ^= static_cast<uint8_t>(-(b & 1) & a);
    // carry is 0xff when a's top bit is set; the shift then drops x^8, which is reduced by xoring
    // 0x1b.
    uint8_t carry = static_cast<uint8_t>(-(a >> 7));
    a = static_cast<uint8_t>((a << 1) ^ (carry & 0x1b));
    b >>= 1;
  }
  return p;
}

uint8_t gfInv(uint8_t a) {
  // a^254 = a^-1 in GF(2^8), by square and multiply over the fixed exponent.
  uint8_t result = 1;
  uint8_t power = a;
  for (int bit = 0; bit < 8; ++bit) {
    if ((254 >> bit) & 1) result = gfMul(result, power);
    power = gfMul(power, power);
  }
  return result;
}

lattice::Result<std::vector<Share>> shamirSplit(std::span<const uint8_t> secret, int n, int t) {
  if (n < 1 || n > 255) return Unexpected(Errorf("shamir: share count %d not in 1..255", n));
  if (t < 1 || t > n) return Unexpected(Errorf("shamir: threshold %d not in 1..%d", t, n));
  // Each share is one x byte plus one byte per secret byte, so an empty secret gives one-byte
  // shares.
  std::vector<Share> shares(size_t(n), Share(secret.size() + 1));
  for (int i = 0; i < n; ++i) shares[size_t(i)][0] = static_cast<uint8_t>(i + 1);

  std::vector<uint8_t> coeffs(static_cast<size_t>(t));  // coeffs[0] is the secret byte
  for (size_t j = 0; j < secret.size(); ++j) {
    coeffs[0] = secret[j];
    // Fresh coefficients for each byte; with t = 1 there are none, and every share byte equals the
    // secret byte.
    if (t > 1 && RAND_bytes(coeffs.data() + 1, t - 1) != 1) {
      OPENSSL_cleanse(coeffs.data(), coeffs.size());
      return Unexpected(Errorf("shamir: no random bytes"));
    }
    for (int i = 0; i < n; ++i) {
      uint8_t x = static_cast<uint8_t>(i + 1);
      uint8_t y = 0;
      // For t = 2: k = 1 gives y = c1, then k = 0 gives y = c1·x ^ c0.
      for (int k = t - 1; k >= 0; --k) y = static_cast<uint8_t>(gfMul(y, x) ^ coeffs[size_t(k)]);  // Horner
      shares[size_t(i)][j + 1] = y;
    }
  }
  OPENSSL_cleanse(coeffs.data(), coeffs.size());
  return shares;
}

lattice::Result<std::vector<uint8_t>> shamirCombine(std::span<const Share> shares) {
  if (shares.empty()) return Unexpected(Errorf("shamir: no shares"));
  size_t len = shares[0].size();
  for (size_t a = 0; a < shares.size(); ++a) {
    if (shares[a].size() != len || len == 0 || shares[a][0] == 0) return Unexpected(Errorf("shamir: malformed share"));
    for (size_t b = 0; b < a; ++b) {
      // Distinct x values keep every den non-zero, so gfInv never meets 0.
      if (shares[a][0] == shares[b][0]) return Unexpected(Errorf("shamir: repeated share"));
    }
  }
  // Lagrange weights at x = 0: w_a = prod_{b != a} x_b / (x_b - x_a); minus is xor.
  std::vector<uint8_t> weights(shares.size());
  for (size_t a = 0; a < shares.size(); ++a) {
    uint8_t num = 1, den = 1;
    for (size_t b = 0; b < shares.size(); ++b) {
      if (a == b) continue;
      num = gfMul(num, shares[b][0]);
      den = gfMul(den, static_cast<uint8_t>(shares[b][0] ^ shares[a][0]));
    }
    weights[a] = gfMul(num, gfInv(den));
  }
  std::vector<uint8_t> secret(len - 1);
  // The weights depend only on x, so one set serves every data column.
  for (size_t j = 0; j + 1 < len; ++j) {
    uint8_t s = 0;
    for (size_t a = 0; a < shares.size(); ++a) s ^= gfMul(weights[a], shares[a][j + 1]);
    secret[j] = s;
  }
  return secret;
}

}  // namespace murello
