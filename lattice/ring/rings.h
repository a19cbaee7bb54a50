// Ring: polynomials of degree below N modulo X^N + 1 (standard kind) or the
// conjugate-invariant variant, over Q = q_0 * ... * q_L in residue form, one SubRing
// per prime. A Ring is a small value viewed at a level l: every operation touches
// rows 0..l only. Views (AtLevel) and copies share the sub-rings, the big-integer
// moduli, the rescale constants and the buffer pool, all immutable after construction,
// so rings are shared freely between threads. Outputs are the last polynomial argument;
// coefficient-wise operations (EvalPolyScalar included: its output may be any of its
// terms), the transforms and the divisions may write in place, permutations may not.
// Every operation on rows 0..level checks its polynomial arguments before it writes a
// word: fewer rows than the level needs stop the program with "polynomial has %d rows,
// the ring level needs %d" (Equal answers false), a row shorter than N with "row too
// short for the kernel: %d words needed, %d given".
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lattice/ring/buffer_pool.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/ring_type.h"
#include "lattice/ring/subring.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::ring {

// One residue per prime of a level (level + 1 entries).
using RNSScalar = std::vector<uint64_t>;

// Guards every polynomial argument of the package before a word is touched: p needs at
// least `rows` rows, else the program stops with "polynomial has %d rows, the ring level
// needs %d".
[[noreturn]] void polyTooFewRows(int have, int need);
inline void checkPolyRows(const Poly& p, int rows) {
  if (static_cast<int>(p.Coeffs.size()) < rows) [[unlikely]]
    polyTooFewRows(static_cast<int>(p.Coeffs.size()), rows);
}

namespace detail {
// The kernels' row-length check (coeff_kernels.h).
[[noreturn]] void kernelRowTooShort(size_t need, size_t have);
}  // namespace detail

// checkPolyRows, and each of those rows holds at least n words: one compare per row.
inline void checkPolyShape(const Poly& p, int rows, size_t n) {
  checkPolyRows(p, rows);
  for (int i = 0; i < rows; ++i) {
    if (p.Coeffs[i].size() < n) [[unlikely]]
      detail::kernelRowTooShort(n, p.Coeffs[i].size());
  }
}

class Ring {
 public:
  // An empty ring: only a receiver for UnmarshalJSON / UnmarshalBinary. A moved-from
  // ring is empty alike. Every method but Valid, Level, the copies and the Unmarshal
  // methods stops the program on an empty ring with "the ring is empty (default or
  // moved from): it has no moduli".
  Ring() = default;
  Ring(const Ring&) = default;
  Ring& operator=(const Ring&) = default;
  Ring(Ring&& o) noexcept : shared_(std::move(o.shared_)), level_(std::exchange(o.level_, -1)) {}
  Ring& operator=(Ring&& o) noexcept {
    shared_ = std::move(o.shared_);
    level_ = std::exchange(o.level_, -1);
    return *this;
  }

  // ---- parts -------------------------------------------------------------------------
  const std::vector<std::shared_ptr<const SubRing>>& SubRings() const { return state().subRings; }
  // Entry i = q_0 * ... * q_i.
  const std::vector<mpz_class>& ModulusAtLevel() const { return state().modulusAtLevel; }
  // Row j - 1 (j = 1..L) holds, for k < j, the Montgomery form of -q_j^-1 mod q_k.
  const std::vector<std::vector<uint64_t>>& RescaleConstants() const {
    return state().rescaleConstants;
  }
  // The ring's pool of N-word buffers (at the maximum level), shared by every view.
  const std::shared_ptr<BufferPool>& Pool() const { return state().pool; }
  // False for an empty ring (default or moved from).
  bool Valid() const { return shared_ != nullptr; }

  // Kind of sub-ring 0's transformer.
  ring::Type Type() const;

  // ---- degree, levels, moduli --------------------------------------------------------
  int N() const { return state().subRings[0]->N; }
  int LogN() const;
  uint64_t NthRoot() const { return state().subRings[0]->NthRoot(); }
  int Level() const { return level_; }
  int MaxLevel() const { return static_cast<int>(state().subRings.size()) - 1; }
  int ModuliChainLength() const { return static_cast<int>(state().subRings.size()); }

  // A view at that level sharing everything else. A negative level stops the program
  // with "level cannot be negative", one above MaxLevel with "level cannot be larger
  // than max level".
  Ring AtLevel(int level) const;

  // New sequences over every sub-ring, whatever the level.
  std::vector<uint64_t> ModuliChain() const;
  std::vector<uint64_t> MRedConstants() const;
  std::vector<BarrettConstant> BRedConstants() const;
  // ModulusAtLevel()[Level()].
  const mpz_class& Modulus() const { return state().modulusAtLevel[level_]; }
  // Sum of log2(q_i) over every sub-ring.
  double LogModuli() const;

  // The same moduli in the other kind (the same value when already of that kind).
  Result<Ring> ConjugateInvariantRing() const;
  Result<Ring> StandardRing() const;

  // ---- polynomials -------------------------------------------------------------------
  // Zero polynomial of Level() + 1 rows of N words.
  Poly NewPoly() const;
  // X^i at the ring level, i taken modulo 2N (negative i count backwards); plain values.
  Poly NewMonomialXi(int64_t i) const;
  // p1[k][j] = coeffs[j] mod q_k (non-negative) for rows 0..level and j < coeffs.size().
  void SetCoefficientsBigint(std::span<const mpz_class> coeffs, Poly& p1) const;
  // CRT reconstruction in [0, Q) of coefficients 0, gap, 2 gap, ... into slots 0, 1, 2, ...
  // of coeffsBigint (which must hold N / gap entries).
  void PolyToBigint(const Poly& p1, int gap, std::span<mpz_class> coeffsBigint) const;
  // The same, centred: values >= floor(Q/2) lose Q.
  void PolyToBigintCentered(const Poly& p1, int gap, std::span<mpz_class> coeffsBigint) const;
  // N decimal texts of the reconstructed coefficients.
  std::vector<std::string> PolyToString(const Poly& p1) const;
  // Reduces both polynomials in place (rows 0..level), then compares their whole
  // matrices; false when a row 0..level differs in length.
  bool Equal(Poly& p1, Poly& p2) const;
  // log2 of the sample standard deviation of the centred coefficients.
  double Log2OfStandardDeviation(const Poly& poly) const;

  // ---- ring description --------------------------------------------------------------
  // A compact JSON array, one object per sub-ring (all of them, whatever the level):
  // {"Type","LogN","NthRoot","Modulus","Factors","PrimitiveRoot"}. MarshalBinary gives
  // the same bytes.
  Result<std::vector<uint8_t>> MarshalJSON() const;
  Result<std::vector<uint8_t>> MarshalBinary() const;
  // Reads such an array into a fresh ring at its maximum level; on error the receiver
  // is left as it was. A description is read only when its ring works: each sub-ring
  // passes the checks of the constructors' tables (a prime modulus below 2^61, NthRoot
  // the kind's, a generator that is a unit), the moduli are distinct, and the degree is
  // one the transform handles (any power of two for the standard kind, from 2 for the
  // conjugate-invariant kind). At most 4096 sub-rings.
  Error UnmarshalJSON(std::span<const uint8_t> data);
  Error UnmarshalBinary(std::span<const uint8_t> data);

  // ---- number-theoretic transform, rows 0..level --------------------------------------
  void NTT(const Poly& p1, Poly& p2) const;
  void NTTLazy(const Poly& p1, Poly& p2) const;
  void INTT(const Poly& p1, Poly& p2) const;
  void INTTLazy(const Poly& p1, Poly& p2) const;

  // ---- coefficient-wise operations, rows 0..level (ranges: coeff_kernels.h) -----------
  void Add(const Poly& p1, const Poly& p2, Poly& p3) const;
  void AddLazy(const Poly& p1, const Poly& p2, Poly& p3) const;
  void Sub(const Poly& p1, const Poly& p2, Poly& p3) const;
  void SubLazy(const Poly& p1, const Poly& p2, Poly& p3) const;
  void Neg(const Poly& p1, Poly& p2) const;
  void Reduce(const Poly& p1, Poly& p2) const;
  void ReduceLazy(const Poly& p1, Poly& p2) const;

  void MulCoeffsBarrett(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsBarrettLazy(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsBarrettThenAdd(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsBarrettThenAddLazy(const Poly& p1, const Poly& p2, Poly& p3) const;

  void MulCoeffsMontgomery(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryLazy(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryThenAdd(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryThenAddLazy(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryLazyThenAddLazy(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryThenSub(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryThenSubLazy(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryLazyThenSubLazy(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryLazyThenNeg(const Poly& p1, const Poly& p2, Poly& p3) const;

  // Scalars below every q_i.
  void AddScalar(const Poly& p1, uint64_t scalar, Poly& p2) const;
  void SubScalar(const Poly& p1, uint64_t scalar, Poly& p2) const;
  // Any 64-bit scalar.
  void MulScalar(const Poly& p1, uint64_t scalar, Poly& p2) const;
  void MulScalarThenAdd(const Poly& p1, uint64_t scalar, Poly& p2) const;
  // p2 = p2 - p1 * scalar.
  void MulScalarThenSub(const Poly& p1, uint64_t scalar, Poly& p2) const;
  // scalar[i] in Montgomery form.
  void MulRNSScalarMontgomery(const Poly& p1, const RNSScalar& scalar, Poly& p2) const;

  void AddScalarBigint(const Poly& p1, const mpz_class& scalar, Poly& p2) const;
  void SubScalarBigint(const Poly& p1, const mpz_class& scalar, Poly& p2) const;
  void MulScalarBigint(const Poly& p1, const mpz_class& scalar, Poly& p2) const;
  void MulScalarBigintThenAdd(const Poly& p1, const mpz_class& scalar, Poly& p2) const;

  // scalar0 on words 0..N/2 - 1 of each row, scalar1 on words N/2..N - 1.
  void AddDoubleRNSScalar(const Poly& p1, const RNSScalar& scalar0, const RNSScalar& scalar1,
                          Poly& p2) const;
  void SubDoubleRNSScalar(const Poly& p1, const RNSScalar& scalar0, const RNSScalar& scalar1,
                          Poly& p2) const;
  void MulDoubleRNSScalar(const Poly& p1, const RNSScalar& scalar0, const RNSScalar& scalar1,
                          Poly& p2) const;
  void MulDoubleRNSScalarThenAdd(const Poly& p1, const RNSScalar& scalar0,
                                 const RNSScalar& scalar1, Poly& p2) const;

  void MForm(const Poly& p1, Poly& p2) const;
  void MFormLazy(const Poly& p1, Poly& p2) const;
  void IMForm(const Poly& p1, Poly& p2) const;

  // The same N-word vector (Montgomery form) for every modulus.
  void MulByVectorMontgomery(const Poly& p1, std::span<const uint64_t> vector, Poly& p2) const;
  void MulByVectorMontgomeryThenAddLazy(const Poly& p1, std::span<const uint64_t> vector,
                                        Poly& p2) const;

  // p2 = p1 * X^k in the negacyclic ring. Allocates its temporary rows.
  void MultByMonomial(const Poly& p1, int64_t k, Poly& p2) const;
  // p2 = sum of p1[i] * scalar^i (Horner); p2 may be one of the p1[i]. An empty sequence
  // stops the program.
  void EvalPolyScalar(std::span<const Poly> p1, uint64_t scalar, Poly& p2) const;
  // Every row of p1 (all rows) rotated left by k into the same row of p2.
  void Shift(const Poly& p1, int k, Poly& p2) const;
  // Each NTT slot of polSmall (degree n, the length of its row 0) repeated N / n times in
  // polLarge, rows 0..level. An n that does not divide N stops the program with "cannot
  // MapSmallDimensionToLargerDimensionNTT: input ring degree %d does not divide the ring
  // degree %d".
  void MapSmallDimensionToLargerDimensionNTT(const Poly& polSmall, Poly& polLarge) const;

  // ---- RNS scalars, entries 0..level ------------------------------------------------
  RNSScalar NewRNSScalar() const;
  RNSScalar NewRNSScalarFromUInt64(uint64_t v) const;
  RNSScalar NewRNSScalarFromBigint(const mpz_class& v) const;
  void MFormRNSScalar(const RNSScalar& s1, RNSScalar& s2) const;
  void NegRNSScalar(const RNSScalar& s1, RNSScalar& s2) const;
  void SubRNSScalar(const RNSScalar& s1, const RNSScalar& s2, RNSScalar& sOut) const;
  // sOut[i] = MRedLazy(s1[i], s2[i]) in [1, 2q_i - 1].
  void MulRNSScalar(const RNSScalar& s1, const RNSScalar& s2, RNSScalar& sOut) const;
  // In place: the inverse of a Montgomery-form value, in Montgomery form (0 stays 0).
  void Inverse(RNSScalar& a) const;

  // ---- division by the last modulus (div_by_last_modulus.cpp) -------------------------
  // At level L, p0 (rows 0..L, the integer x in [0, Q_L) they hold) gives p1 rows 0..L-1
  // = floor(x / q_L) or x / q_L rounded to nearest (q_L is odd: no ties); the rest of p1
  // is left alone. The NTT forms take and give NTT-domain rows. At level 0 nothing is
  // written. p1 may be p0. Scratch rows come from the ring's pool.
  void DivFloorByLastModulus(const Poly& p0, Poly& p1) const;
  void DivFloorByLastModulusNTT(const Poly& p0, Poly& p1) const;
  void DivRoundByLastModulus(const Poly& p0, Poly& p1) const;
  void DivRoundByLastModulusNTT(const Poly& p0, Poly& p1) const;
  // nbRescales divisions by q_L, q_(L-1), ... into rows 0..L-nbRescales of p1 (0: p1 gets
  // a copy of rows 0..L of p0). The coefficient forms divide p0 into buff (level L - 1 or
  // more, caller's scratch) and continue there; the NTT forms go through the coefficient
  // domain once (buff is not used). nbRescales above L stops the program with "level
  // cannot be negative".
  void DivFloorByLastModulusMany(int nbRescales, const Poly& p0, Poly& buff, Poly& p1) const;
  void DivFloorByLastModulusManyNTT(int nbRescales, const Poly& p0, Poly& p1) const;
  void DivRoundByLastModulusMany(int nbRescales, const Poly& p0, Poly& buff, Poly& p1) const;
  void DivRoundByLastModulusManyNTT(int nbRescales, const Poly& p0, Poly& buff, Poly& p1) const;

  // ---- automorphisms (automorphism.cpp) ------------------------------------------------
  // polIn(X) -> polIn(X^gen) in the NTT domain; builds the index table on every call.
  void AutomorphismNTT(const Poly& polIn, uint64_t gen, Poly& polOut) const;
  // polOut[j][i] = polIn[j][index[i]].
  void AutomorphismNTTWithIndex(const Poly& polIn, std::span<const uint64_t> index,
                                Poly& polOut) const;
  // polOut[j][i] += polIn[j][index[i]], unreduced.
  void AutomorphismNTTWithIndexThenAddLazy(const Poly& polIn, std::span<const uint64_t> index,
                                           Poly& polOut) const;
  // polIn(X) -> polIn(X^gen) in the coefficient domain, by the ring's kind.
  void Automorphism(const Poly& polIn, uint64_t gen, Poly& polOut) const;

  // ---- conversions between the kinds (conjugate_invariant.cpp) -----------------------
  // Receiver: the conjugate-invariant ring of degree N; polyStandard rows are 2N long.
  void UnfoldConjugateInvariantToStandard(const Poly& polyConjugateInvariant,
                                          Poly& polyStandard) const;
  void FoldStandardToConjugateInvariant(const Poly& polyStandard,
                                        std::span<const uint64_t> permuteNTTIndexInv,
                                        Poly& polyConjugateInvariant) const;
  void PadDefaultRingToConjugateInvariant(const Poly& polyStandard, bool IsNTT,
                                          Poly& polyConjugateInvariant) const;

 private:
  struct Shared {
    // Ready (their NTT constants made) before the ring is made, and read-only from then on.
    std::vector<std::shared_ptr<const SubRing>> subRings;
    std::vector<mpz_class> modulusAtLevel;
    std::vector<std::vector<uint64_t>> rescaleConstants;
    std::shared_ptr<BufferPool> pool;
  };

  friend Result<Ring> NewRingWithCustomNTT(int N, const std::vector<uint64_t>& ModuliChain,
                                           NumberTheoreticTransformerConstructor ntt,
                                           uint64_t NthRoot);
  friend Result<Ring> newRingFromSubRings(std::vector<std::shared_ptr<SubRing>> subRings);

  // Every path to the moduli: an empty ring stops here.
  const Shared& state() const {
    if (!shared_) [[unlikely]]
      emptyRing();
    return *shared_;
  }
  [[noreturn]] static void emptyRing();
  const SubRing& sub(int i) const { return *state().subRings[i]; }
  // The rows of the level, level + 1, for operations that need nothing else of the ring;
  // an empty ring stops here too.
  int rows() const {
    (void)state();
    return level_ + 1;
  }
  // Rows 0..level of p exist and hold N words each: one compare per row, so that no
  // operation writes part of its output before it finds a short argument.
  void checkLevels(const Poly& p) const { checkPolyShape(p, level_ + 1, static_cast<size_t>(N())); }

  std::shared_ptr<const Shared> shared_;
  int level_ = -1;
};

// A ring of the given kind: Standard with NthRoot = 2N, ConjugateInvariant with 4N;
// any other kind fails with "invalid ring type".
Result<Ring> NewRingFromType(int N, const std::vector<uint64_t>& Moduli, Type ringType);

// A ring of degree N (a power of two, at least 8) over distinct moduli, each with its
// transformer made by ntt and roots of order NthRoot (2N for the standard kind, 4N for
// the conjugate-invariant kind); at its maximum level.
Result<Ring> NewRingWithCustomNTT(int N, const std::vector<uint64_t>& ModuliChain,
                                  NumberTheoreticTransformerConstructor ntt, uint64_t NthRoot);

// Guards every level argument of the package.
void checkLevel(int level, int maxLevel);

}  // namespace lattice::ring

namespace lattice {
template <>
struct TypeNameOf<ring::Ring> {
  static constexpr std::string_view value = "ring.Ring";
};
}  // namespace lattice
