// The one-word steps of the vector paths of the coefficient kernels (coeff_kernels_avx2,
// coeff_kernels_avx512): the scalar formulas of each operation, for the words a vector
// block does not cover, and the switch from an operation to its compiled loop.
#pragma once

#include <cstdint>
#include <type_traits>

#include "lattice/ring/coeff_kernels_avx512.h"
#include "lattice/ring/modular_reduction.h"

namespace lattice::ring::detail {

// Each case is the scalar formula its enumerator's comment gives, with x and y as the operands and
// c as the current output word. Because op is a template parameter, only one case survives in each
// instantiation. The forms Mul, MulLazy and LazyThenNeg ignore c.
template <MontOp op>
inline uint64_t montStep(uint64_t x, uint64_t y, uint64_t c, uint64_t q, uint64_t mred) {
  switch (op) {
    case MontOp::Mul: return MRed(x, y, q, mred);
    case MontOp::MulLazy: return MRedLazy(x, y, q, mred);
    case MontOp::ThenAdd: return CRed(c + MRed(x, y, q, mred), q);
    case MontOp::ThenAddLazy: return c + MRed(x, y, q, mred);
    case MontOp::LazyThenAddLazy: return c + MRedLazy(x, y, q, mred);
    case MontOp::ThenSub: return CRed(c + q - MRed(x, y, q, mred), q);
    case MontOp::ThenSubLazy: return c + q - MRed(x, y, q, mred);
    case MontOp::LazyThenSubLazy: return c + 2 * q - MRedLazy(x, y, q, mred);
    case MontOp::LazyThenNeg: return 2 * q - MRedLazy(x, y, q, mred);
  }
  // Reached only for a value outside the enumerators.
  return 0;
}

// The lazy operations, whose product is MRedLazy rather than MRed.
constexpr bool montLazy(MontOp op) {
  return op == MontOp::MulLazy || op == MontOp::LazyThenAddLazy || op == MontOp::LazyThenSubLazy ||
         op == MontOp::LazyThenNeg;
}

// Each case is the scalar formula of its enumerator. y is read only by the row forms and s only by
// the scalar forms. For Sub, adding q before subtracting keeps the unsigned result from wrapping
// when y > x and y ≤ q. For example, x = 2, y = 5 and q = 7 give 2 + 7 - 5 = 4.
template <AddOp op>
inline uint64_t addStep(uint64_t x, uint64_t y, uint64_t s, uint64_t q) {
  switch (op) {
    case AddOp::Add: return CRed(x + y, q);
    case AddOp::AddLazy: return x + y;
    case AddOp::Sub: return CRed(x + q - y, q);
    case AddOp::SubLazy: return x + q - y;
    case AddOp::AddScalar: return CRed(x + s, q);
    case AddOp::SubScalar: return CRed(x + (q - s), q);
    // For x = 0 this gives q, not 0.
    case AddOp::Neg: return q - x;
  }
  return 0;
}

// Turns a value into a type, so that a generic lambda receives op as a compile-time constant and
// can instantiate montStep<op> or addStep<op> from it.
template <auto v>
using opConstant = std::integral_constant<decltype(v), v>;

// f(opConstant<op>{}): the loop compiled for op.
template <typename F>
inline void withMontOp(MontOp op, F&& f) {
  // Turns the run-time op into exactly one call of f, so each operation runs its own loop compiled
  // for that op. A value outside the enumerators calls nothing.
  switch (op) {
    case MontOp::Mul: return f(opConstant<MontOp::Mul>{});
    case MontOp::MulLazy: return f(opConstant<MontOp::MulLazy>{});
    case MontOp::ThenAdd: return f(opConstant<MontOp::ThenAdd>{});
    case MontOp::ThenAddLazy: return f(opConstant<MontOp::ThenAddLazy>{});
    case MontOp::LazyThenAddLazy: return f(opConstant<MontOp::LazyThenAddLazy>{});
    case MontOp::ThenSub: return f(opConstant<MontOp::ThenSub>{});
    case MontOp::ThenSubLazy: return f(opConstant<MontOp::ThenSubLazy>{});
    case MontOp::LazyThenSubLazy: return f(opConstant<MontOp::LazyThenSubLazy>{});
    case MontOp::LazyThenNeg: return f(opConstant<MontOp::LazyThenNeg>{});
  }
}

template <typename F>
inline void withAddOp(AddOp op, F&& f) {
  // Works like withMontOp, but over the seven AddOp forms.
  switch (op) {
    case AddOp::Add: return f(opConstant<AddOp::Add>{});
    case AddOp::AddLazy: return f(opConstant<AddOp::AddLazy>{});
    case AddOp::Sub: return f(opConstant<AddOp::Sub>{});
    case AddOp::SubLazy: return f(opConstant<AddOp::SubLazy>{});
    case AddOp::AddScalar: return f(opConstant<AddOp::AddScalar>{});
    case AddOp::SubScalar: return f(opConstant<AddOp::SubScalar>{});
    case AddOp::Neg: return f(opConstant<AddOp::Neg>{});
  }
}

}  // namespace lattice::ring::detail
