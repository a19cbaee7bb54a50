/*
 * Builds rings and carries out their operations. The constructors check the degree and the moduli
 * and make each SubRing with its NTT constants. newRingFromSubRings then adds the prefix products,
 * the rescale constants and the buffer pool into one shared state that every view and copy reads.
 * A view differs from its ring only by its level, and each operation checks its argument shapes,
 * then loops over rows 0..level through sub(i). Coefficients become big integers by CRT with GMP,
 * and the JSON description is read through subRingParametersLiteral, with its size caps checked
 * before any sub-ring is built.
 */
#include "lattice/ring/rings.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "lattice/ring/coeff_kernels.h"
#include "lattice/utils/bignum/float.h"

namespace lattice::ring {

namespace {

// A description may not ask for more root-table words than this in all (two tables of
// NthRoot / 2 words per sub-ring): a chain of 64 primes at N = 2^16 needs 2^23.
constexpr uint64_t kMaxDescriptionRootWords = uint64_t{1} << 24;
// Nor for more sub-rings than this: the prefix products and the rescale constants of K
// moduli take about K^2 / 2 words each, 8.4 million (64 MiB) each at this bound.
constexpr size_t kMaxDescriptionSubRings = 4096;

// Entry i is q_0 * ... * q_i. subRings must not be empty, because entry 0 is read without a guard.
// Moduli 17 and 97 give 17 and 1649.
std::vector<mpz_class> prefixProducts(const std::vector<std::shared_ptr<SubRing>>& subRings) {
  std::vector<mpz_class> out(subRings.size());
  out[0] = static_cast<unsigned long>(subRings[0]->Modulus);
  for (size_t i = 1; i < subRings.size(); ++i) {
    mpz_mul_ui(out[i].get_mpz_t(), out[i - 1].get_mpz_t(),
               static_cast<unsigned long>(subRings[i]->Modulus));
  }
  return out;
}

// Row j - 1 (j = 1..L), entry k < j: MForm(q_k - q_j^-1 mod q_k), the Montgomery form of
// -q_j^-1 modulo q_k. Column k takes the inverses of q_(k+1), ..., q_L modulo q_k from
// one exponentiation: running products, inverted once, then unwound, three Montgomery
// products per entry. A chain of K moduli so costs K^2 / 2 entries of a few products, not
// an exponentiation each. The moduli are distinct primes, so every product is a unit.
// Columns are made a block at a time and written row by row, a cache line per row.
std::vector<std::vector<uint64_t>> rescaleConstants(
    const std::vector<std::shared_ptr<SubRing>>& subRings) {
  // Eight columns are built in the scratch before they are scattered, so each output row takes its
  // writes for a block together.
  constexpr size_t kBlock = 8;
  // L is the index of the last modulus. A single modulus gives L = 0 and an empty table, since no
  // loop runs.
  const size_t L = subRings.size() - 1;
  std::vector<std::vector<uint64_t>> out(L);
  for (size_t j = 1; j <= L; ++j) out[j - 1].resize(j);
  std::vector<uint64_t> factor(L + 1), prefix(L + 1), column(kBlock * (L + 1));
  for (size_t k0 = 0; k0 < L; k0 += kBlock) {
    const size_t k1 = std::min(k0 + kBlock, L);
    for (size_t k = k0; k < k1; ++k) {
      const SubRing& s = *subRings[k];
      const uint64_t q = s.Modulus;
      const uint64_t mred = s.MRedConstant;
      uint64_t* col = column.data() + (k - k0) * (L + 1);
      // prefix[j] = q_(k+1) ... q_j modulo q, all in Montgomery form.
      uint64_t acc = ring::MForm(1, q, s.BRedConstant);
      for (size_t j = k + 1; j <= L; ++j) {
        factor[j] = ring::MForm(subRings[j]->Modulus, q, s.BRedConstant);
        prefix[j] = acc = MRed(acc, factor[j], q, mred);
      }
      // inv = (q_(k+1) ... q_j)^-1 as j goes down.
      uint64_t inv = ModexpMontgomery(acc, static_cast<int64_t>(q - 2), q, mred, s.BRedConstant);
      // The inverse above comes from Fermat, as q is prime: acc^(q-2) = acc^-1. Unwinding with k =
      // 0, L = 2: at j = 2, inv * prefix[1] = (q_1 q_2)^-1 * q_1 = q_2^-1, then inv * q_2 =
      // q_1^-1, which j = 1 takes as it is.
      for (size_t j = L; j > k; --j) {
        // prefix[k] is never set for this column, so the last step, j = k + 1, takes inv alone.
        const uint64_t invJ = j > k + 1 ? MRed(inv, prefix[j - 1], q, mred) : inv;
        col[j] = q - invJ;  // invJ is not 0: the negation stays in [1, q)
        inv = MRed(inv, factor[j], q, mred);
      }
    }
    // Row j - 1 takes the block's columns k < j; min(k1, j) stops short of the diagonal.
    for (size_t j = k0 + 1; j <= L; ++j) {
      for (size_t k = k0; k < std::min(k1, j); ++k) out[j - 1][k] = column[(k - k0) * (L + 1) + j];
    }
  }
  return out;
}

// The first and the second position of the first modulus that occurs twice.
std::optional<std::pair<size_t, size_t>> repeatedModulus(std::span<const uint64_t> moduli) {
  std::unordered_map<uint64_t, size_t> first;
  first.reserve(moduli.size());
  for (size_t i = 0; i < moduli.size(); ++i) {
    auto [it, fresh] = first.emplace(moduli[i], i);
    // emplace keeps the earlier entry, so {5, 7, 5} returns (0, 2).
    if (!fresh) return std::pair{it->second, i};
  }
  return std::nullopt;
}

uint64_t bigMod(const mpz_class& v, uint64_t q) {
  // mpz_fdiv_ui rounds the quotient down, so the remainder lies in [0, q) for a negative v too: -3
  // modulo 17 gives 14.
  return static_cast<uint64_t>(mpz_fdiv_ui(v.get_mpz_t(), static_cast<unsigned long>(q)));
}

std::string lower(std::string_view s) {
  std::string out(s);
  // Each char is cast to unsigned char first, because std::tolower accepts only values
  // representable there or EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void Ring::emptyRing() { Panicf("the ring is empty (default or moved from): it has no moduli"); }

void checkLevel(int level, int maxLevel) {
  if (level < 0) Panicf("level cannot be negative");
  if (level > maxLevel) Panicf("level cannot be larger than max level");
}

// Prefix products, rescale constants, a fresh pool and the maximum level around ready
// (or about to be readied) sub-rings.
Result<Ring> newRingFromSubRings(std::vector<std::shared_ptr<SubRing>> subRings) {
  // The state is filled through a non-const pointer. The ring holds it only as const, so it is
  // read-only once the ring is returned.
  auto shared = std::make_shared<Ring::Shared>();
  shared->modulusAtLevel = prefixProducts(subRings);
  shared->rescaleConstants = rescaleConstants(subRings);
  shared->subRings.assign(subRings.begin(), subRings.end());
  Ring r;
  // A fresh ring sits at its maximum level, one below the sub-ring count.
  r.level_ = static_cast<int>(shared->subRings.size()) - 1;
  r.shared_ = shared;
  // NewPool receives r after its level and state are set. The pool then goes into that same state
  // and is shared by every later copy.
  shared->pool = NewPool(r);
  return r;
}

Result<Ring> NewRingWithCustomNTT(int N, const std::vector<uint64_t>& ModuliChain,
                                  NumberTheoreticTransformerConstructor ntt, uint64_t NthRoot) {
  // N = 12 is not a power of two and N = 4 is below 8; both fail before any modulus is used.
  if (N < 8 || !std::has_single_bit(static_cast<unsigned>(N))) {
    return Unexpected(Errorf("invalid ring degree: must be a power of 2 greater than %d", 8));
  }
  if (ModuliChain.empty()) {
    return Unexpected(Error("invalid ModuliChain (must be a non-empty []uint64)"));
  }
  // Duplicates are refused before any sub-ring is made, so no transform tables are built for a
  // chain that fails.
  if (repeatedModulus(ModuliChain)) {
    return Unexpected(Error("invalid ModuliChain (moduli are not distinct)"));
  }
  std::vector<std::shared_ptr<SubRing>> subRings;
  subRings.reserve(ModuliChain.size());
  for (uint64_t q : ModuliChain) {
    auto s = NewSubRingWithCustomNTT(N, q, ntt, NthRoot);
    if (!s) return Unexpected(s.error());
    // NTT constants are made here, before the ring is assembled. The first modulus that fails ends
    // the call, and the sub-rings made so far are dropped.
    if (Error err = (*s)->generateNTTConstants()) return Unexpected(err);
    subRings.push_back(std::move(*s));
  }
  return newRingFromSubRings(std::move(subRings));
}

Result<Ring> NewRingFromType(int N, const std::vector<uint64_t>& Moduli, Type ringType) {
  // Value 0 takes NthRoot 2N with the standard transformer; value 1 takes 4N with the
  // conjugate-invariant one.
  switch (ringType.value) {
    case 0:
      return NewRingWithCustomNTT(N, Moduli, NewNumberTheoreticTransformerStandard,
                                  2 * static_cast<uint64_t>(N));
    case 1:
      return NewRingWithCustomNTT(N, Moduli, NewNumberTheoreticTransformerConjugateInvariant,
                                  4 * static_cast<uint64_t>(N));
    default:
      return Unexpected(Error("invalid ring type"));
  }
}

namespace {

// The ring of the other kind over the same moduli and NthRoot: sub-rings of degree N'
// made anew (their primitive roots and factors are searched again), every other part
// copied, a fresh pool.
Result<Ring> switchKind(const Ring& r, int newN, NumberTheoreticTransformerConstructor ntt) {
  std::vector<std::shared_ptr<SubRing>> subRings;
  subRings.reserve(r.SubRings().size());
  const uint64_t nthRoot = r.NthRoot();
  for (const auto& s : r.SubRings()) {
    auto ns = NewSubRingWithCustomNTT(newN, s->Modulus, ntt, nthRoot);
    if (!ns) return Unexpected(ns.error());
    if (Error err = (*ns)->generateNTTConstants()) return Unexpected(err);
    subRings.push_back(std::move(*ns));
  }
  auto out = newRingFromSubRings(std::move(subRings));
  if (!out) return out;
  // newRingFromSubRings returns the maximum level, so the result is brought back to the level of
  // r.
  return out->AtLevel(r.Level());
}

}  // namespace

Result<Ring> Ring::ConjugateInvariantRing() const {
  if (Type() == ConjugateInvariant) return *this;
  // The degree is halved under the same NthRoot. A standard ring with N = 16 and NthRoot 32
  // becomes N = 8, where 32 = 4N, the conjugate-invariant root order.
  return switchKind(*this, N() / 2, NewNumberTheoreticTransformerConjugateInvariant);
}

Result<Ring> Ring::StandardRing() const {
  if (Type() == Standard) return *this;
  return switchKind(*this, N() * 2, NewNumberTheoreticTransformerStandard);
}

ring::Type Ring::Type() const { return state().subRings[0]->Type(); }

int Ring::LogN() const { return std::bit_width(static_cast<unsigned>(N())) - 1; }

Ring Ring::AtLevel(int level) const {
  checkLevel(level, MaxLevel());
  Ring r = *this;
  r.level_ = level;
  return r;
}

std::vector<uint64_t> Ring::ModuliChain() const {
  std::vector<uint64_t> out;
  out.reserve(state().subRings.size());
  for (const auto& s : state().subRings) out.push_back(s->Modulus);
  return out;
}

std::vector<uint64_t> Ring::MRedConstants() const {
  std::vector<uint64_t> out;
  out.reserve(state().subRings.size());
  for (const auto& s : state().subRings) out.push_back(s->MRedConstant);
  return out;
}

std::vector<BarrettConstant> Ring::BRedConstants() const {
  std::vector<BarrettConstant> out;
  out.reserve(state().subRings.size());
  for (const auto& s : state().subRings) out.push_back(s->BRedConstant);
  return out;
}

double Ring::LogModuli() const {
  double sum = 0;
  for (const auto& s : state().subRings) sum += std::log2(static_cast<double>(s->Modulus));
  return sum;
}

// ---- polynomials ------------------------------------------------------------------------

Poly Ring::NewPoly() const { return ring::NewPoly(N(), level_); }

Poly Ring::NewMonomialXi(int64_t i) const {
  Poly p = NewPoly();
  const uint64_t n = static_cast<uint64_t>(N());
  // 2N is a power of two, so the mask takes i modulo 2N, also for a negative i in two's
  // complement: N = 8, i = -1 gives k = 15.
  const uint64_t k = static_cast<uint64_t>(i) & (2 * n - 1);
  for (int j = 0; j <= level_; ++j) {
    if (k < n) {
      p.Coeffs[j][k] = 1;
    } else {
      // k = 15 at N = 8 writes q - 1 at word 7, because X^-1 = -X^7 when X^8 = -1.
      p.Coeffs[j][k - n] = sub(j).Modulus - 1;  // X^(N + m) = -X^m
    }
  }
  return p;
}

void Ring::SetCoefficientsBigint(std::span<const mpz_class> coeffs, Poly& p1) const {
  checkLevels(p1);
  // Integers past the degree have no slot.
  const size_t n = std::min(coeffs.size(), static_cast<size_t>(N()));
  for (int k = 0; k <= level_; ++k) {
    const uint64_t q = sub(k).Modulus;
    auto& row = p1.Coeffs[k];
    for (size_t j = 0; j < n; ++j) row[j] = bigMod(coeffs[j], q);
  }
}

namespace {

// c_k = (Q/q_k) * ((Q/q_k)^-1 mod q_k) for k = 0..level.
std::vector<mpz_class> crtConstants(const Ring& r) {
  // Q is the modulus at the ring's level, so only primes 0..level take part.
  const mpz_class& Q = r.Modulus();
  std::vector<mpz_class> c(static_cast<size_t>(r.Level() + 1));
  for (int k = 0; k <= r.Level(); ++k) {
    mpz_class qk;
    mpz_set_ui(qk.get_mpz_t(), r.SubRings()[k]->Modulus);
    mpz_class qHat = Q / qk;
    mpz_class inv;
    // Q/q_k has no factor q_k, since the primes are distinct, so the inverse exists. With q = 3,
    // 5: c_0 = 5 * 2 = 10 and c_1 = 3 * 2 = 6.
    mpz_invert(inv.get_mpz_t(), qHat.get_mpz_t(), qk.get_mpz_t());
    c[k] = qHat * inv;
  }
  return c;
}

void reconstruct(const Ring& r, const Poly& p1, int gap, std::span<mpz_class> out, bool centered) {
  if (gap < 1) Panicf("cannot PolyToBigint: gap must be positive");
  // This is the ceiling of N / gap: N = 8 with gap = 3 reads words 0, 3 and 6 into three slots.
  const size_t slots = (static_cast<size_t>(r.N()) + gap - 1) / static_cast<size_t>(gap);
  if (out.size() < slots) {
    Panicf("cannot PolyToBigint: coeffsBigint holds %zu integers, %zu needed", out.size(), slots);
  }
  checkPolyShape(p1, r.Level() + 1, static_cast<size_t>(r.N()));
  const std::vector<mpz_class> c = crtConstants(r);
  const mpz_class& Q = r.Modulus();
  const mpz_class half = Q / 2;
  const int n = r.N();
  mpz_class acc, term;
  for (int j = 0, slot = 0; j < n; j += gap, ++slot) {
    acc = 0;
    for (int k = 0; k <= r.Level(); ++k) {
      // Sums c_k times the residue of row k. With q = 3, 5 and residues 1, 2: 10 + 12 = 22, which
      // reduces to 7 modulo 15.
      mpz_mul_ui(term.get_mpz_t(), c[k].get_mpz_t(), static_cast<unsigned long>(p1.Coeffs[k][j]));
      acc += term;
    }
    mpz_fdiv_r(acc.get_mpz_t(), acc.get_mpz_t(), Q.get_mpz_t());
    // half is floor(Q/2), so with Q = 15 the results lie in [-8, 6]: 7 becomes -8.
    if (centered && acc >= half) acc -= Q;
    out[slot] = acc;
  }
}

}  // namespace

void Ring::PolyToBigint(const Poly& p1, int gap, std::span<mpz_class> coeffsBigint) const {
  reconstruct(*this, p1, gap, coeffsBigint, false);
}

void Ring::PolyToBigintCentered(const Poly& p1, int gap, std::span<mpz_class> coeffsBigint) const {
  reconstruct(*this, p1, gap, coeffsBigint, true);
}

std::vector<std::string> Ring::PolyToString(const Poly& p1) const {
  std::vector<mpz_class> coeffs(static_cast<size_t>(N()));
  PolyToBigint(p1, 1, coeffs);
  std::vector<std::string> out;
  out.reserve(coeffs.size());
  for (const auto& c : coeffs) out.push_back(c.get_str(10));
  return out;
}

bool Ring::Equal(Poly& p1, Poly& p2) const {
  // A polynomial too short for the level answers false before anything is reduced.
  if (p1.Level() < level_ || p2.Level() < level_) return false;
  for (int i = 0; i <= level_; ++i) {
    if (p1.Coeffs[i].size() != p2.Coeffs[i].size()) return false;
  }
  // Both inputs are reduced in place, so values that differ by a multiple of q_i compare equal.
  // Rows above the level are compared as they stand.
  Reduce(p1, p1);
  Reduce(p2, p2);
  return p1.Coeffs.Equal(p2.Coeffs);
}

double Ring::Log2OfStandardDeviation(const Poly& poly) const {
  // Centred coefficients can be far wider than 64 bits, so the sums run in 128-bit-precision
  // floats.
  constexpr unsigned prec = 128;
  const int n = N();
  std::vector<mpz_class> coeffs(static_cast<size_t>(n));
  PolyToBigintCentered(poly, 1, coeffs);
  bignum::Float mean(prec), tmp(prec), sum(prec);
  for (const auto& c : coeffs) {
    tmp.SetInt(c);
    mean.Add(mean, tmp);
  }
  bignum::Float nf(prec);
  nf.SetInt64(n);
  mean.Quo(mean, nf);
  for (const auto& c : coeffs) {
    tmp.SetInt(c);
    tmp.Sub(tmp, mean);
    tmp.Mul(tmp, tmp);
    sum.Add(sum, tmp);
  }
  nf.SetInt64(n - 1);
  sum.Quo(sum, nf);
  sum.Sqrt(sum);
  return std::log2(sum.Float64());
}

// ---- ring description -----------------------------------------------------------------

Result<std::vector<uint8_t>> Ring::MarshalJSON() const {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& s : state().subRings) {
    const subRingParametersLiteral p = s->parametersLiteral();
    nlohmann::ordered_json o;
    o["Type"] = p.Type;
    o["LogN"] = p.LogN;
    o["NthRoot"] = p.NthRoot;
    o["Modulus"] = p.Modulus;
    o["Factors"] = p.Factors;
    o["PrimitiveRoot"] = p.PrimitiveRoot;
    arr.push_back(std::move(o));
  }
  std::string text = arr.dump();
  return std::vector<uint8_t>(text.begin(), text.end());
}

Result<std::vector<uint8_t>> Ring::MarshalBinary() const { return MarshalJSON(); }

namespace {

template <typename T>
Error readUnsigned(const nlohmann::ordered_json& v, const char* field, T& out) {
  if (v.is_null()) return Error();  // a JSON null leaves the zero value
  // Negative numbers, floats, strings and booleans all fail here, because nlohmann marks only
  // parsed non-negative integers as unsigned.
  if (!v.is_number_unsigned()) {
    return Errorf("json: cannot unmarshal %s into field %s of an unsigned integer type",
                  v.dump().c_str(), field);
  }
  const uint64_t x = v.get<uint64_t>();
  // A value that does not fit T fails instead of wrapping, for example 300 for an 8-bit T.
  if (x > std::numeric_limits<T>::max()) {
    return Errorf("json: cannot unmarshal number %llu into field %s of a %d-bit type",
                  static_cast<unsigned long long>(x), field, int(8 * sizeof(T)));
  }
  out = static_cast<T>(x);
  return Error();
}

Error readLiteral(const nlohmann::ordered_json& o, subRingParametersLiteral& p) {
  if (!o.is_object()) {
    return Errorf("json: cannot unmarshal %s into a sub-ring description", o.type_name());
  }
  for (auto it = o.begin(); it != o.end(); ++it) {
    // Keys match case-insensitively. Unknown keys are skipped, and a repeated key overwrites the
    // earlier value.
    const std::string key = lower(it.key());
    const auto& v = it.value();
    Error err;
    if (key == "type") {
      err = readUnsigned(v, "Type", p.Type);
    } else if (key == "logn") {
      err = readUnsigned(v, "LogN", p.LogN);
    } else if (key == "nthroot") {
      err = readUnsigned(v, "NthRoot", p.NthRoot);
    } else if (key == "modulus") {
      err = readUnsigned(v, "Modulus", p.Modulus);
    } else if (key == "primitiveroot") {
      err = readUnsigned(v, "PrimitiveRoot", p.PrimitiveRoot);
    } else if (key == "factors") {
      // The list is cleared first, so a repeated Factors key replaces it instead of extending it;
      // a null leaves it empty.
      p.Factors.clear();
      if (v.is_null()) continue;
      if (!v.is_array()) {
        return Errorf("json: cannot unmarshal %s into field Factors of type []uint64", v.type_name());
      }
      p.Factors.reserve(v.size());
      for (const auto& f : v) {
        uint64_t x = 0;
        if ((err = readUnsigned(f, "Factors", x))) return err;
        p.Factors.push_back(x);
      }
    }
    if (err) return err;
  }
  return Error();
}

}  // namespace

Error Ring::UnmarshalJSON(std::span<const uint8_t> data) {
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(data.begin(), data.end());
  } catch (const nlohmann::ordered_json::exception& e) {
    return Error(e.what());
  }
  if (!j.is_array()) {
    return Errorf("json: cannot unmarshal %s into a ring description (an array)", j.type_name());
  }
  if (j.empty()) return Error("invalid ring description: no sub-rings");
  if (j.size() > kMaxDescriptionSubRings) {
    return Errorf("invalid ring description: %zu sub-rings, more than %zu", j.size(),
                  kMaxDescriptionSubRings);
  }

  std::vector<subRingParametersLiteral> literals(j.size());
  uint64_t rootWords = 0;
  for (size_t i = 0; i < j.size(); ++i) {
    if (Error err = readLiteral(j[i], literals[i])) return err;
    const auto& p = literals[i];
    // Adds NthRoot * 2^LogN words, for example 512 for LogN 4 and NthRoot 32. A LogN of 64 or more
    // is left to the sub-ring checks, since that shift would be undefined.
    if (p.LogN < 64) rootWords += (uint64_t{p.NthRoot} << p.LogN);
    // The total is checked after each element, so an oversized description stops before its later
    // elements are read.
    if (rootWords > kMaxDescriptionRootWords) {
      return Errorf("invalid ring description: the root tables would exceed %llu words",
                    static_cast<unsigned long long>(kMaxDescriptionRootWords));
    }
  }

  std::vector<std::shared_ptr<SubRing>> subRings;
  subRings.reserve(literals.size());
  for (size_t i = 0; i < literals.size(); ++i) {
    auto [s, err] = newSubRingFromParametersLiteral(literals[i]);
    if (err) return err;
    // Each sub-ring is compared with the one before it, so all share the first one's N and
    // NthRoot.
    if (i > 0 && (s->N != subRings[i - 1]->N || s->NthRoot() != subRings[i - 1]->NthRoot())) {
      return Error("invalid SubRings: all SubRings must have the same ring degree and NthRoot");
    }
    subRings.push_back(std::move(s));
  }
  std::vector<uint64_t> moduli(literals.size());
  for (size_t i = 0; i < literals.size(); ++i) moduli[i] = literals[i].Modulus;
  // Distinctness is checked after the sub-rings are made, so the error names both positions and
  // the modulus.
  if (auto twice = repeatedModulus(moduli)) {
    return Errorf("invalid SubRings: sub-rings %zu and %zu have the same Modulus %llu (moduli are "
                  "not distinct)",
                  twice->first, twice->second, static_cast<unsigned long long>(moduli[twice->first]));
  }
  auto r = newRingFromSubRings(std::move(subRings));
  if (!r) return r.error();
  *this = std::move(*r);
  return Error();
}

Error Ring::UnmarshalBinary(std::span<const uint8_t> data) { return UnmarshalJSON(data); }

// ---- number-theoretic transform -----------------------------------------------------

void Ring::NTT(const Poly& p1, Poly& p2) const {
  // Both shapes are checked before the first row is written; each row then goes through its own
  // prime's transformer.
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) sub(i).ntt->Forward(p1.Coeffs[i], p2.Coeffs[i]);
}

void Ring::NTTLazy(const Poly& p1, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) sub(i).ntt->ForwardLazy(p1.Coeffs[i], p2.Coeffs[i]);
}

void Ring::INTT(const Poly& p1, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) sub(i).ntt->Backward(p1.Coeffs[i], p2.Coeffs[i]);
}

void Ring::INTTLazy(const Poly& p1, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) sub(i).ntt->BackwardLazy(p1.Coeffs[i], p2.Coeffs[i]);
}

}  // namespace lattice::ring
