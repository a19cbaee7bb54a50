// The key material of the RLWE layer in one include: secret and public keys, the pair
// polynomial vector they are built on, evaluation, relinearization and Galois keys, and
// the evaluation-key sets through which evaluators look keys up.
#pragma once

#include "lattice/core/rlwe/encryption_key.h"
#include "lattice/core/rlwe/evaluation_key.h"
#include "lattice/core/rlwe/evaluation_key_set.h"
#include "lattice/core/rlwe/galois_key.h"
#include "lattice/core/rlwe/public_key.h"
#include "lattice/core/rlwe/secret_key.h"
#include "lattice/core/rlwe/vector_qp.h"
