// The small shared helpers: the error model, type names for messages, sequence
// rotation and aliasing, bit reversal, integer helpers, null tests and map keys.
#pragma once

#include "lattice/utils/bits.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/integers.h"
#include "lattice/utils/is_nil.h"
#include "lattice/utils/maps.h"
#include "lattice/utils/slices.h"
#include "lattice/utils/type_name.h"
