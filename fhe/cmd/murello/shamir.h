// Threshold splitting of the master secret over GF(2^8) (the AES field, x^8+x^4+x^3+x+1).
//
// Share i (from 0) is the byte i+1 followed by one byte per secret byte: byte j of the
// secret is the constant term of its own random polynomial of degree t-1, and the share
// holds that polynomial's value at x = i+1. Any t shares give the secret back; fewer
// give every secret with the same probability.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lattice/utils/errors.h"

namespace murello {

using Share = std::vector<uint8_t>;

// n shares of secret with threshold t (1 <= t <= n <= 255); coefficients come from the
// system's cryptographic source.
lattice::Result<std::vector<Share>> shamirSplit(std::span<const uint8_t> secret, int n, int t);

// The secret from shares with distinct x (byte 0, non-zero) and equal lengths. It is the
// secret only when at least t of the split's shares are given.
lattice::Result<std::vector<uint8_t>> shamirCombine(std::span<const Share> shares);

// Field arithmetic, without branches or tables indexed by secret values.
uint8_t gfMul(uint8_t a, uint8_t b);
uint8_t gfInv(uint8_t a);  // 0 for 0

}  // namespace murello
