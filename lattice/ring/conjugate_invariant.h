// Conversions between the standard ring of degree 2N and the conjugate-invariant ring
// of degree N over the same moduli. The Ring methods UnfoldConjugateInvariantToStandard,
// FoldStandardToConjugateInvariant and PadDefaultRingToConjugateInvariant are declared
// in rings.h; their size checks stop the program.
#pragma once

#include "lattice/ring/rings.h"
