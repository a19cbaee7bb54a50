// TernarySampler: coefficients in {-1, 0, 1}, either each non-zero with probability P
// (P = 0.5 from plain bits, otherwise by a Knuth-Yao walk), or exactly H non-zero
// coefficients at uniformly chosen positions.
//
// The residues standing for 0, +1, -1 are precomputed per modulus (in Montgomery form if
// asked), so sampling does no modular arithmetic beyond adding into the output. Level
// views share the PRNG and the value table. The weight path lowers H to N on its first
// draw when H > N, which writes to the sampler: it then serves one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "lattice/ring/distribution.h"
#include "lattice/ring/sampler.h"

namespace lattice::ring {

class TernarySampler final : public Sampler {
 public:
  TernarySampler AtLevel(int level) const;
  void Read(Poly& pol) override;
  void ReadAndAdd(Poly& pol) override;
  Poly ReadNew() override;

  const Ring& BaseRing() const { return base_.baseRing; }
  // The Hamming weight of the weight path (0 on the probability path).
  int64_t HammingWeight() const { return hw_; }

  // 55 binary digits after the point of the probability of a zero (row 0) and of a
  // non-zero (row 1) coefficient; all zero unless the probability path has P != 0.5.
  using probabilityTable = std::array<std::array<uint8_t, 55>, 2>;
  const probabilityTable& matrixProba() const { return matrixProba_; }

 private:
  friend Result<TernarySampler> NewTernarySampler(std::shared_ptr<sampling::PRNG>, const Ring&, const Ternary&,
                                                  bool);
  enum class path { probability, weight };

  explicit TernarySampler(baseSampler base) : base_(std::move(base)) {}
  // The walk's first 8 columns for each value of its next 8 bits (least significant
  // first): the bits it takes and its outcome, or outcome -1 and the value d it carries
  // into column 8. A walk that ends within 7 bits also has its sign bit among the 8:
  // then index is the coefficient's value index and withSign the bits taken with it
  // (0 otherwise).
  struct walkPrefix {
    int64_t d;
    int8_t outcome;
    uint8_t used;
    uint8_t index;
    uint8_t withSign;
  };
  using walkPrefixTable = std::array<walkPrefix, 256>;
  static std::shared_ptr<const walkPrefixTable> walkPrefixes(const probabilityTable& P);
  // Whole walks in the next 12 bits (see walkRuns in the source).
  using walkRunTable = std::array<uint16_t, 4096>;
  static std::shared_ptr<const walkRunTable> walkRuns(const probabilityTable& P);
  std::unique_ptr<Sampler> atLevel(int level) const override;

  template <typename F>
  void read(Poly& pol);
  template <typename F>
  void sampleProbability(Poly& pol);
  template <typename F>
  void sampleHalf(Poly& pol);
  template <typename F>
  void sampleKnuthYao(Poly& pol);
  template <typename F>
  void sampleWeight(Poly& pol);
  // Writes value index (0, 1, 2 for 0, +1, -1) of every coefficient into rows 0..level.
  template <typename F>
  void writeIndices(Poly& pol, const uint8_t* indices);

  baseSampler base_;
  probabilityTable matrixProba_{};
  // Null unless the walk is used.
  std::shared_ptr<const walkPrefixTable> walkPrefix_;
  std::shared_ptr<const walkRunTable> walkRuns_;
  // {0, +1, -1} as residues, one triple per modulus of the whole chain.
  std::shared_ptr<const std::vector<std::array<uint64_t, 3>>> matrixValues_;
  double invDensity_ = 0;
  int64_t hw_ = 0;
  path sample_ = path::probability;
};

// A null prng stops the program first (checkRandomSource).
// Exactly one of P and H must be non-zero, else "invalid TernaryDistribution: at exactly
// one of (H, P) should be > 0". P must lie in (0, 1] (P = 1 is accepted and stops the
// program at the first draw) and H must be positive.
Result<TernarySampler> NewTernarySampler(std::shared_ptr<sampling::PRNG> prng, const Ring& baseRing,
                                         const Ternary& X, bool montgomery);

}  // namespace lattice::ring
