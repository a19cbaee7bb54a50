// Parameters: the immutable RLWE parameter set — ring degree N = 2^LogN, the chain of
// ciphertext moduli Q, the optional special moduli P of key switching, the secret and
// error distributions, the ring type, a default scale and the NTT flag. Every object of
// the RLWE layer and above takes its rings, levels and constants from one of these,
// directly or through a ParameterProvider.
//
// Parameters are passed by value; copies share the two rings, which are read-only, so
// parameters are shared freely between threads. The zero value (no rings) is what a
// failed constructor returns and is not usable. Operations returning sequences return
// fresh copies.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lattice/core/rlwe/distribution.h"
#include "lattice/core/rlwe/parameters_literal.h"
#include "lattice/core/rlwe/scale.h"
#include "lattice/ring/distribution.h"
#include "lattice/ring/ring_type.h"
#include "lattice/ring/rings.h"
#include "lattice/ring/ringqp/rings.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

// Bounds of LogN.
inline constexpr int MinLogN = 4;
inline constexpr int MaxLogN = 20;
// Bit sizes of generated moduli: LogQ entries in 1..MaxModuliSize, LogP in
// 1..MaxModuliSize + 1. The modulus checks accept Q moduli below 2^62 and P moduli
// below 2^63, though their messages print MaxModuliSize as the limit.
inline constexpr int MaxModuliSize = 60;
// The generator of the Galois group used for rotations.
inline constexpr uint64_t GaloisGen = 5;

// DiscreteGaussian {Sigma 3.2, Bound 19.2}.
const std::shared_ptr<const ring::DistributionParameters>& DefaultXe();
// Ternary {P 2/3}.
const std::shared_ptr<const ring::DistributionParameters>& DefaultXs();

class Parameters;

// Anything bound to RLWE parameters: the parameters themselves, encryptors, key
// generators, evaluators and decryptors. Constructors throughout take one.
class ParameterProvider {
 public:
  virtual ~ParameterProvider() = default;
  virtual const Parameters& GetRLWEParameters() const = 0;
};

class Parameters final : public ParameterProvider {
 public:
  // The zero parameters: no rings, not usable; a receiver for the readers.
  Parameters() = default;

  const Parameters& GetRLWEParameters() const override { return *this; }

  // LogN, copies of Q and P, the distributions, RingType, DefaultScale, NTTFlag;
  // LogNthRoot 0, LogQ and LogP absent.
  ::lattice::rlwe::ParametersLiteral ParametersLiteral() const;

  // For a Standard ring a copy. For a ConjugateInvariant ring a copy with LogN + 1 and a
  // Standard ring over the same moduli (distributions, scale and flag carried over).
  Result<Parameters> StandardParameters() const;

  // A scale converted as NewScale does, with the Mod of the default scale.
  template <typename T>
  Scale NewScale(const T& scale) const {
    Scale s = ::lattice::rlwe::NewScale(scale);
    s.Mod = defaultScale_.Mod;
    return s;
  }

  // ---- degree, rings, distributions --------------------------------------------------
  int N() const { return 1 << logN_; }
  int LogN() const { return logN_; }
  // Root order of the first Q modulus: 2N standard, 4N conjugate-invariant; 0 without Q.
  uint64_t NthRoot() const;
  // log2 of NthRoot.
  int LogNthRoot() const;
  const Scale& DefaultScale() const { return defaultScale_; }
  // The ring over every Q modulus at its maximum level (invalid for zero parameters).
  const ring::Ring& RingQ() const { return ringQ_; }
  // The ring over every P modulus; nullptr without P.
  const ring::Ring* RingP() const { return ringP_.Valid() ? &ringP_ : nullptr; }
  // A new pair ring of RingQ and RingP.
  ringqp::Ring RingQP() const;
  bool NTTFlag() const { return nttFlag_; }
  const std::shared_ptr<const ring::DistributionParameters>& Xs() const { return xs_.DistributionParameters; }
  const std::shared_ptr<const ring::DistributionParameters>& Xe() const { return xe_.DistributionParameters; }
  // DiscreteGaussian secret: ceil(Sigma * N * sqrt(2/pi)); Ternary: H, else ceil(P * N).
  int XsHammingWeight() const;
  // AbsBound of the error distribution.
  double NoiseBound() const { return xe_.AbsBound; }
  // Std of the error distribution.
  double NoiseFreshSK() const { return xe_.Std; }
  double NoiseFreshPK() const;
  ring::Type RingType() const { return ringType_; }

  // ---- moduli ------------------------------------------------------------------------
  int MaxLevel() const { return MaxLevelQ(); }
  int MaxLevelQ() const { return QCount() - 1; }
  // -1 without P.
  int MaxLevelP() const { return PCount() - 1; }
  std::vector<uint64_t> Q() const { return qi_; }
  std::vector<uint64_t> P() const { return pi_; }
  // The Q moduli, then the P moduli.
  std::vector<uint64_t> QP() const;
  int QCount() const { return static_cast<int>(qi_.size()); }
  int PCount() const { return static_cast<int>(pi_.size()); }
  int QPCount() const { return QCount() + PCount(); }
  // Products of the moduli (1 for none).
  mpz_class QBigInt() const;
  mpz_class PBigInt() const;
  mpz_class QPBigInt() const;
  // log2 of the products.
  double LogQ() const;
  double LogP() const;
  double LogQP() const { return LogQ() + LogP(); }
  // Per modulus, log2 rounded to the nearest integer (halves away from zero).
  std::vector<int> LogQi() const;
  std::vector<int> LogPi() const;
  // The largest bit length among q_0..q_levelQ and, with P, p_0..p_levelP.
  int MaxBit(int levelQ, int levelP) const;
  // ceil((levelQ + 1) / (levelP + 1)); levelQ + 1 when levelP = -1.
  int BaseRNSDecompositionVectorSize(int levelQ, int levelP) const;
  // One entry per Q modulus: 1 when Base2Decomposition is 0 or levelP > 0, else
  // ceil(LogQi[i] / Base2Decomposition). A width outside [0, 63] stops the program
  // (checkBaseTwoDecomposition).
  std::vector<int> BaseTwoDecompositionVectorSize(int levelQ, int levelP, int Base2Decomposition) const;
  // floor(2^64 / max(q_0..q_level)) in doubles; -1 without Q moduli.
  int64_t QiOverflowMargin(int level) const;
  int64_t PiOverflowMargin(int level) const;

  // ---- Galois elements (modulo M = NthRoot) -------------------------------------------
  // 5^(k mod M) mod M, k mod M taken on the two's-complement bits.
  uint64_t GaloisElement(int64_t k) const;
  std::vector<uint64_t> GaloisElements(std::span<const int64_t> k) const;
  // GaloisElement bound to these parameters (captures only M).
  std::function<uint64_t(int64_t)> GaloisElementFunc() const;
  // galEl^(M - 1) mod M: the inverse of an odd element.
  uint64_t ModInvGaloisElement(uint64_t galEl) const;
  // M - 1, the automorphism X -> X^-1; stops the program for a conjugate-invariant ring.
  uint64_t GaloisElementOrderTwoOrthogonalSubgroup() const;
  // k in [0, M/4) with 5^k = galEl mod M, for elements of the subgroup generated by 5.
  uint64_t SolveDiscreteLogGaloisElement(uint64_t galEl) const;

  // LogN, distribution values, moduli, ring type, default scale value and NTT flag.
  bool Equal(const Parameters& other) const;

  // No entry: (MaxLevelQ, MaxLevelP); one: (args[0], MaxLevelP); more: (args[0], args[1]).
  std::pair<int, int> UnpackLevelParams(std::span<const int> args) const;

  // ---- JSON and byte forms ----------------------------------------------------------
  // The JSON of ParametersLiteral().
  Result<std::vector<uint8_t>> MarshalJSON() const;
  // Reads a literal (a failure leaves the receiver unchanged), then stores what
  // NewParametersFromLiteral gives whatever its outcome and returns its error value
  // (a warning included).
  Error UnmarshalJSON(std::span<const uint8_t> data);

  // A 32-bit little-endian length L, then the L bytes of the JSON form.
  int64_t BinarySize() const;
  IOResult WriteTo(buffer::Writer& w) const;
  IOResult WriteTo(std::ostream& w) const;
  // Replaces the receiver (as UnmarshalJSON does once the bytes are in).
  IOResult ReadFrom(buffer::Reader& r);
  IOResult ReadFrom(std::istream& r);
  Result<std::vector<uint8_t>> MarshalBinary() const;
  Error UnmarshalBinary(std::span<const uint8_t> data);

 private:
  friend std::pair<Parameters, Error> NewParameters(int logn, const std::vector<uint64_t>& q,
                                                    const std::vector<uint64_t>& p,
                                                    std::shared_ptr<const ring::DistributionParameters> xs,
                                                    std::shared_ptr<const ring::DistributionParameters> xe,
                                                    ring::Type ringType, const Scale& defaultScale, bool NTTFlag);

  uint64_t galoisModulus() const;

  // Entry i of BaseTwoDecompositionVectorSize (which levelQ does not change) without
  // building it, for the shape check of every gadget product; its callers have checked
  // the width. i outside the Q chain stops the program as a level outside it does.
  int baseTwoDecompositionRowSize(int levelP, int Base2Decomposition, int i) const;
  friend void checkGadgetColumns(const Parameters& params, int row, int levelP, int w, size_t cols, const char* op);

  int logN_ = 0;
  std::vector<uint64_t> qi_;
  std::vector<uint64_t> pi_;
  // LogQi, kept so that the shape check of every gadget product reads it without doubles.
  std::vector<int> logQi_;
  Distribution xe_;
  Distribution xs_;
  ring::Ring ringQ_;
  ring::Ring ringP_;  // invalid without P
  ring::Type ringType_ = ring::Standard;
  Scale defaultScale_;
  bool nttFlag_ = false;
};

// Stops the program unless 0 <= w <= 63, the widths whose digit base 2^w is a 64-bit word,
// with "cannot <op>: BaseTwoDecomposition <w> is outside [0, 63]" (the byte reader's range).
// Every constructor that takes a width asks it first, before anything is allocated.
void checkBaseTwoDecomposition(const char* op, int64_t w);

// Builds parameters from a literal: defaults for absent distributions and a zero scale,
// moduli generated from LogQ / LogP, then NewParameters. On failure the zero parameters
// and the error; on success with a warning usable parameters and the warning.
std::pair<Parameters, Error> NewParametersFromLiteral(const ParametersLiteral& paramDef);

// Checks, in order: LogN range, CheckModuli, the rings, the distribution kinds; then the
// warnings for a zero secret Hamming weight and a zero error deviation.
std::pair<Parameters, Error> NewParameters(int logn, const std::vector<uint64_t>& q, const std::vector<uint64_t>& p,
                                           std::shared_ptr<const ring::DistributionParameters> xs,
                                           std::shared_ptr<const ring::DistributionParameters> xe,
                                           ring::Type ringType, const Scale& defaultScale, bool NTTFlag);

// NTT-friendly primes (1 mod 2^LogNthRoot) of the given bit sizes: the Q moduli take the
// first primes of each size in generation order, the P moduli the ones after them.
struct GeneratedModuli {
  std::vector<uint64_t> q;
  std::vector<uint64_t> p;
};
Result<GeneratedModuli> GenModuli(int LogNthRoot, std::span<const int> logQ, std::span<const int> logP);

// Sizes (Q below 2^62, P below 2^63, both non-zero) and primality, Q before P; then that
// no P modulus is also a Q modulus.
Error CheckModuli(std::span<const uint64_t> q, std::span<const uint64_t> p);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::Parameters> {
  static constexpr std::string_view value = "rlwe.Parameters";
};
}  // namespace lattice
