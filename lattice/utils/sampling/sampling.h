// Random byte sources: the system's cryptographic source and the keyed BLAKE2Xb stream.
#pragma once

#include "lattice/utils/sampling/keyed_prng.h"
#include "lattice/utils/sampling/prng.h"
#include "lattice/utils/sampling/rand_int.h"
