// Evaluator: the external product of an RLWE ciphertext by an RGSW ciphertext, the inner
// step of blind rotation. It is an RLWE evaluator (key switching, automorphisms, gadget
// decomposition, GetRLWEParameters and the rest are its own) with one more pair-ring
// pool for the product's scratch.
//
// ExternalProduct picks one of three kernels from the RGSW ciphertext's moduli:
//  - one Q modulus below ring::Modulus32BitBound and no P: products of 32-bit words
//    summed in 64-bit words and reduced once, together with the Montgomery factor of the
//    key, at the end; the key rows are read from the ciphertext, or from the packed
//    blocks of a PreparedCiphertext (half the bytes);
//  - several Q moduli and at most one P modulus: every base-2 digit of every residue row
//    transformed and multiplied in every modulus, fully reduced products;
//  - two or more P moduli: RNS digits by the RLWE gadget decomposition, lazy products
//    reduced at the overflow margins.
//
// An evaluator holds scratch state and serves one thread at a time; the RGSW
// ciphertexts, parameters and rings it reads are shared and read-only. Copies and WithKey
// evaluators share the pool (which is concurrency-safe). A moved-from evaluator is empty:
// each of its operations, the RLWE ones among them, stops the program with "cannot
// evaluate: the rgsw.Evaluator is empty (moved from): it has no parameters".
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "lattice/core/rgsw/ciphertext.h"
#include "lattice/core/rgsw/prepared_ciphertext.h"
#include "lattice/core/rlwe/buffer_pool.h"
#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/evaluation_key_set.h"
#include "lattice/core/rlwe/evaluator.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/ring/buffer_pool.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/subring.h"
#include "lattice/utils/type_name.h"

namespace lattice::rgsw {

class Evaluator;

namespace testing {
// Calls the kernels one by one, past the dispatch (tests only).
struct ExternalProductKernels;
}  // namespace testing

// An evaluator over rlwe::NewEvaluator (params, evk) with a new pool over the pair ring of
// the parameters. evk may be null. Argument lookup also finds rlwe::NewEvaluator for
// rlwe arguments: write rgsw::NewEvaluator.
Evaluator NewEvaluator(const rlwe::ParameterProvider& params, std::shared_ptr<const rlwe::EvaluationKeySet> evk = nullptr);

class Evaluator : public rlwe::Evaluator {
 public:
  Evaluator(rlwe::Evaluator eval, rlwe::BufferPool pool);

  // A new evaluator whose RLWE part is rlwe::Evaluator::WithKey (evk), sharing this one's
  // pool. This evaluator is unchanged.
  Evaluator WithKey(std::shared_ptr<const rlwe::EvaluationKeySet> evk) const;

  // opOut = op0 ⊡ op1: an RLWE ciphertext of m·m' under op1's key, m the message of op0
  // and m' that of op1, in NTT form. op0 must be in NTT form (with two or more P moduli
  // its IsNTT is read instead); opOut may be op0. Both are degree-one ciphertexts with at
  // least op1.LevelQ() + 1 rows; rows above it and opOut's metadata are not touched.
  // Levels outside the parameters' rings, or too few rows, stop the program with "level
  // cannot be negative" or "level cannot be larger than max level"; a gadget ciphertext
  // that does not fit the parameters (rlwe::checkGadgetCiphertext: rows, entries, the
  // columns of its width) stops it with "cannot ExternalProduct: ...", before anything is
  // written.
  void ExternalProduct(const rlwe::Element<ring::Poly>& op0, const Ciphertext& op1,
                       rlwe::Element<ring::Poly>& opOut) const;
  // The same product by the prepared form of a ciphertext: the same words as by the
  // ciphertext it was made from, as that ciphertext was then. A packed form made for
  // another ring degree, or folded for another modulus, or used with a modulus at or above
  // ring::Modulus32BitBound, or of other digit counts than its width gives, stops the
  // program. next, when given, is the key of the
  // product that follows (as in a blind rotation): its packed block is asked of memory
  // while this product transforms its digits, so that it is at hand when that one sums.
  void ExternalProduct(const rlwe::Element<ring::Poly>& op0, const PreparedCiphertext& op1,
                       rlwe::Element<ring::Poly>& opOut, const PreparedCiphertext* next = nullptr) const;

  // The product's pool, shared with every copy.
  const rlwe::BufferPool& RGSWPool() const {
    checkNotEmpty();
    return pool_;
  }

 private:
  friend struct testing::ExternalProductKernels;

  const char* emptyText() const override;

  // The two accumulators of a product by their parts; P parts are null without P.
  struct accumulator {
    ring::Poly* Q[2] = {nullptr, nullptr};
    ring::Poly* P[2] = {nullptr, nullptr};
  };

  // The keys of the 32-bit kernel: the rows of a ciphertext, or (rows null) packed blocks,
  // packed[0] running on into packed[1], or (folded) the one folded block in packed[0].
  struct keys32 {
    const Ciphertext* rows = nullptr;
    std::span<const uint64_t> packed[2];
    size_t digits[2] = {0, 0};
    int w = 0;
    bool folded = false;
    // The block of the next product's key, asked for over the digit transforms; empty for none.
    std::span<const uint64_t> next;
  };
  // One modulus q below ring::Modulus32BitBound, no P, level 0: the sums of digit times
  // key over both gadget ciphertexts in 64-bit words, then IMForm, into out0 and out1
  // (row 0 of the output's polynomials, which may be op0's: op0 is read in full before
  // any write).
  void externalProduct32Bit(const ring::SubRing& s, const rlwe::Element<ring::Poly>& op0, const keys32& keys,
                            std::span<uint64_t> out0, std::span<uint64_t> out1) const;
  // The same with folded keys: the digits but the top one of each polynomial, transformed,
  // and op0's rows themselves as the last terms, summed in one pass.
  void externalProduct32BitFolded(const ring::SubRing& s, const rlwe::Element<ring::Poly>& op0, const keys32& keys,
                                  std::span<uint64_t> out0, std::span<uint64_t> out1) const;
  // At most one P modulus: fully reduced sums over Q (and P) at op1's levels.
  void externalProductInPlaceSinglePAndBitDecomp(const rlwe::Element<ring::Poly>& op0, const Ciphertext& op1,
                                                 accumulator& acc) const;
  // Two or more P moduli: fully reduced sums over Q and P at op1's levels.
  void externalProductInPlaceMultipleP(const rlwe::Element<ring::Poly>& op0, const Ciphertext& op1,
                                       accumulator& acc) const;

  rlwe::BufferPool pool_;
  // The pool's N-word buffers, from which every scratch row of a product is borrowed.
  std::shared_ptr<ring::UintBufferPool> rows_;
};

}  // namespace lattice::rgsw

namespace lattice {
template <>
struct TypeNameOf<rgsw::Evaluator> {
  static constexpr std::string_view value = "rgsw.Evaluator";
};
}  // namespace lattice
