// How the gate library's values describe themselves to the object stream: the one
// place that lists, for each type written to a stream, its external form and the public
// members (or element) the stream describes after it.
#pragma once

#include "fhe/objstream/type.h"

namespace fhe::streamtypes {

// The RLWE ciphertext of a bit, written by reference in external binary form.
const objstream::Type* BitCiphertextType();
// The RLWE public key, by reference, external binary.
const objstream::Type* PublicKeyType();
// The in-memory blind-rotation key set, a record of two sequences of references to
// RGSW ciphertexts and Galois keys, each external binary.
const objstream::Type* BlindRotationKeySetType();

// Member names of the key set as the stream carries them.
inline constexpr const char* BlindRotationKeysMember = "BlindRotationKeys";
inline constexpr const char* AutomorphismKeysMember = "AutomorphismKeys";

}  // namespace fhe::streamtypes
