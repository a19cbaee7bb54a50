// The rgsw package: RGSW ciphertexts with their byte form, their encryptor, and the
// evaluator of the external product.
#pragma once

#include "lattice/core/rgsw/ciphertext.h"
#include "lattice/core/rgsw/encryptor.h"
#include "lattice/core/rgsw/evaluator.h"
#include "lattice/core/rgsw/prepared_ciphertext.h"

