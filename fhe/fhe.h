// The fhe package: gate-level fully homomorphic encryption of single bits. Parameters
// over two RLWE rings (PN10QP27 is the set every program uses), secret, public and
// bootstrap keys, the bit ciphertext, the secret-key bit codec and the gate evaluator,
// whose gates bootstrap every output by one blind rotation.
#pragma once

#include "fhe/bit_ciphertext.h"
#include "fhe/bitwise_encryptor.h"
#include "fhe/bitwise_evaluator.h"
#include "fhe/bootstrap_key.h"
#include "fhe/ciphertext.h"
#include "fhe/decryptor.h"
#include "fhe/encryptor.h"
#include "fhe/evaluator.h"
#include "fhe/key_generator.h"
#include "fhe/parameters.h"
#include "fhe/public_key.h"
#include "fhe/secret_key.h"
#include "fhe/uint_type.h"
