// The rlwe package: RLWE parameters, scales and metadata; elements, ciphertexts and
// plaintexts; the RLWE buffer pool; secret, public, evaluation, relinearization and Galois
// keys with their key sets; gadget ciphertexts; key generation, encryption, decryption
// and the evaluator. One include for the package's public API.
#pragma once

#include "lattice/core/rlwe/buffer_pool.h"
#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/decryptor.h"
#include "lattice/core/rlwe/distribution.h"
#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/encryption_key.h"
#include "lattice/core/rlwe/encryptor.h"
#include "lattice/core/rlwe/evaluation_key.h"
#include "lattice/core/rlwe/evaluation_key_set.h"
#include "lattice/core/rlwe/evaluator.h"
#include "lattice/core/rlwe/gadget_ciphertext.h"
#include "lattice/core/rlwe/galois_key.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/core/rlwe/keys.h"
#include "lattice/core/rlwe/metadata.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/parameters_literal.h"
#include "lattice/core/rlwe/plaintext.h"
#include "lattice/core/rlwe/prepared_galois_key.h"
#include "lattice/core/rlwe/public_key.h"
#include "lattice/core/rlwe/scale.h"
#include "lattice/core/rlwe/secret_key.h"
#include "lattice/core/rlwe/vector_qp.h"
