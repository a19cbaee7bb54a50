// The integer circuits, written once over any gate backend: the gate evaluator on bit
// ciphertexts in the library, clear bits in tests (which count every bootstrap of a
// circuit at any width in no time). Operands are least significant bit first and have
// been checked for type and width by the caller; every error ends the circuit.
//
// A backend G has a bit type G::Bit and
//   Result<Bit> AND(a, b), OR(a, b), XOR(a, b), XNOR(a, b)  // one bootstrap each
//   Bit NOT(a)                                               // free
//   Bit Trivial(bool)                                        // free, noiseless
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "lattice/utils/errors.h"

namespace fhe::circuits {

using lattice::Result;
using lattice::Unexpected;

template <class G>
using Bits = std::vector<typename G::Bit>;

template <class G>
Result<std::pair<typename G::Bit, typename G::Bit>> HalfAdder(G& g, const typename G::Bit& a, const typename G::Bit& b) {
  auto sum = g.XOR(a, b);
  if (!sum) return Unexpected(sum.error());
  auto carry = g.AND(a, b);
  if (!carry) return Unexpected(carry.error());
  return std::pair{std::move(*sum), std::move(*carry)};
}

template <class G>
Result<std::pair<typename G::Bit, typename G::Bit>> FullAdder(G& g, const typename G::Bit& a, const typename G::Bit& b,
                                                              const typename G::Bit& cin) {
  auto t = g.XOR(a, b);
  if (!t) return Unexpected(t.error().Wrapf("xor(a,b): %w"));
  auto sum = g.XOR(*t, cin);
  if (!sum) return Unexpected(sum.error().Wrapf("xor(axorb,cin): %w"));
  auto u = g.AND(a, b);
  if (!u) return Unexpected(u.error().Wrapf("and(a,b): %w"));
  auto v = g.AND(cin, *t);
  if (!v) return Unexpected(v.error().Wrapf("and(cin,axorb): %w"));
  auto carry = g.OR(*u, *v);
  if (!carry) return Unexpected(carry.error().Wrapf("or: %w"));
  return std::pair{std::move(*sum), std::move(*carry)};
}

// a + b mod 2^n, a and b of n >= 1 bits: 5n - 3 bootstraps.
template <class G>
Result<Bits<G>> Add(G& g, std::span<const typename G::Bit> a, std::span<const typename G::Bit> b) {
  const size_t n = a.size();
  Bits<G> out;
  out.reserve(n);
  auto first = HalfAdder(g, a[0], b[0]);
  if (!first) return Unexpected(first.error().Wrapf("bit 0: %w"));
  out.push_back(std::move(first->first));
  typename G::Bit carry = std::move(first->second);
  for (size_t i = 1; i < n; ++i) {
    auto r = FullAdder(g, a[i], b[i], carry);
    if (!r) return Unexpected(r.error().Wrapf("bit %d: %w", static_cast<int>(i)));
    out.push_back(std::move(r->first));
    carry = std::move(r->second);
  }
  return out;  // the last carry is dropped
}

// a + c mod 2^n for a clear c: 3 bootstraps per set bit of c above bit 0, 2 per clear one.
template <class G>
Result<Bits<G>> ScalarAdd(G& g, std::span<const typename G::Bit> a, uint64_t c) {
  const size_t n = a.size();
  Bits<G> out;
  out.reserve(n);
  typename G::Bit carry;
  if (c & 1) {
    out.push_back(g.NOT(a[0]));
    carry = a[0];
  } else {
    out.push_back(a[0]);  // the same bit object
    carry = g.Trivial(false);
  }
  for (size_t i = 1; i < n; ++i) {
    const int bit = static_cast<int>(i);
    if (i < 64 && ((c >> i) & 1)) {
      // a_i + 1 + carry: sum = NOT(a_i) XOR carry, carry' = a_i OR (carry AND NOT a_i).
      typename G::Bit na = g.NOT(a[i]);
      auto sum = g.XOR(na, carry);
      if (!sum) return Unexpected(sum.error().Wrapf("bit %d xor: %w", bit));
      auto w = g.AND(carry, na);
      if (!w) return Unexpected(w.error().Wrapf("bit %d and: %w", bit));
      auto next = g.OR(a[i], *w);
      if (!next) return Unexpected(next.error().Wrapf("bit %d or: %w", bit));
      out.push_back(std::move(*sum));
      carry = std::move(*next);
    } else {
      auto r = HalfAdder(g, a[i], carry);
      if (!r) return Unexpected(r.error().Wrapf("bit %d: %w", bit));
      out.push_back(std::move(r->first));
      carry = std::move(r->second);
    }
  }
  return out;
}

template <class G>
Bits<G> Not(G& g, std::span<const typename G::Bit> a) {
  Bits<G> out;
  out.reserve(a.size());
  for (const auto& x : a) out.push_back(g.NOT(x));
  return out;
}

// a == b, n >= 1 bits: 2n - 1 bootstraps.
template <class G>
Result<typename G::Bit> Eq(G& g, std::span<const typename G::Bit> a, std::span<const typename G::Bit> b) {
  auto r = g.XNOR(a[0], b[0]);
  if (!r) return r;
  for (size_t i = 1; i < a.size(); ++i) {
    auto x = g.XNOR(a[i], b[i]);
    if (!x) return x;
    r = g.AND(*r, *x);
    if (!r) return r;
  }
  return r;
}

// a < b as unsigned integers, n >= 1 bits, from the top bit down: 5n - 3 bootstraps.
template <class G>
Result<typename G::Bit> Lt(G& g, std::span<const typename G::Bit> a, std::span<const typename G::Bit> b) {
  const size_t n = a.size();
  typename G::Bit isLess, isEqual;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = n - 1 - k;
    auto less = g.AND(g.NOT(a[i]), b[i]);
    if (!less) return less;
    auto eq = g.XNOR(a[i], b[i]);
    if (!eq) return eq;
    if (k == 0) {
      isLess = std::move(*less);
      isEqual = std::move(*eq);
      continue;
    }
    auto t = g.AND(isEqual, *less);
    if (!t) return t;
    auto l = g.OR(isLess, *t);
    if (!l) return l;
    auto e = g.AND(isEqual, *eq);
    if (!e) return e;
    isLess = std::move(*l);
    isEqual = std::move(*e);
  }
  return isLess;
}

}  // namespace fhe::circuits
