// The byte form of one bit ciphertext as the vault stores it: every call that writes or
// reads a record's data goes through these two functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fhe/ciphertext.h"
#include "lattice/utils/errors.h"

namespace murello {

// Appends the byte form of ct to out.
lattice::Error appendBitForm(const fhe::Ciphertext& ct, std::vector<uint8_t>& out);

// Reads the bit ciphertext whose byte form starts at data[*pos] and moves *pos past it.
lattice::Result<fhe::Ciphertext> readBitForm(std::span<const uint8_t> data, size_t* pos);

}  // namespace murello
