// The ringqp package: pair rings and pair polynomials over the extended basis QP, their
// buffer pool and uniform sampler. One include for its whole public API.
#pragma once

#include "lattice/ring/ringqp/buffer_pool.h"
#include "lattice/ring/ringqp/poly.h"
#include "lattice/ring/ringqp/rings.h"
#include "lattice/ring/ringqp/uniform_sampler.h"
