// The external product at the gate shape (LogN 10, Q = [134215681], no P, base 2^7: four
// digits per gadget ciphertext), as blind rotation calls it (op0 == opOut) and into a
// distinct output, over one key and over many, with its split: the transforms (2
// inverse, 8 lazy forward, with digit extraction) and the products (8 digit rows times
// 16 key rows, or the packed block, summed in registers in one pass, ending in IMForm).
// Shapes with one and with two P moduli follow for comparison. Inputs are uniform
// residues; everything is made outside the timed loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "lattice/core/rgsw/rgsw.h"
#include "lattice/core/rlwe/rlwe.h"
#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/digit_fold.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/ring/subring_operations.h"

namespace {

using namespace lattice;

rlwe::Parameters params(int shape) {
  rlwe::ParametersLiteral lit;
  lit.LogN = 10;
  lit.NTTFlag = true;
  switch (shape) {
    case 0:
      lit.Q = std::vector<uint64_t>{134215681};
      break;
    case 1:
      lit.LogQ = std::vector<int>{45, 35, 35};
      lit.LogP = std::vector<int>{50};
      break;
    default:
      lit.LogQ = std::vector<int>{45, 35, 35};
      lit.LogP = std::vector<int>{40, 40};
  }
  auto [p, err] = rlwe::NewParametersFromLiteral(lit);
  if (err) std::abort();
  return p;
}

void fill(const ring::Ring& r, ring::Poly& p, std::mt19937_64& rng) {
  for (int i = 0; i <= p.Level(); ++i) {
    const uint64_t q = r.SubRings()[static_cast<size_t>(i)]->Modulus;
    for (uint64_t& c : p.Coeffs[static_cast<size_t>(i)]) c = rng() % q;
  }
}

struct Inputs {
  rlwe::Parameters params;
  rgsw::Ciphertext rgsw;
  rgsw::PreparedCiphertext prepared;
  // The same folded for the modulus, as key generation prepares it (at the gate shape).
  rgsw::PreparedCiphertext folded;
  rlwe::Ciphertext op0;
  rlwe::Ciphertext out;
};

Inputs inputs(int shape, int w) {
  Inputs in{params(shape), {}, {}, {}, {}, {}};
  const rlwe::Parameters& p = in.params;
  std::mt19937_64 rng(1);
  in.rgsw = rgsw::NewCiphertext(p, p.MaxLevelQ(), p.MaxLevelP(), w);
  for (auto& g : in.rgsw.Value) {
    for (auto& row : g.Value) {
      for (auto& e : row) {
        for (auto& qp : e) {
          fill(p.RingQ(), qp.Q, rng);
          if (qp.P.Level() >= 0) fill(*p.RingP(), qp.P, rng);
        }
      }
    }
  }
  // The prepared form, as blind rotation's key sets keep it (packed at the gate shape only).
  in.prepared = rgsw::PreparedCiphertext::From(in.rgsw);
  in.folded = rgsw::PreparedCiphertext::From(in.rgsw, p.RingQ().SubRings()[0]->Modulus);
  in.op0 = rlwe::NewCiphertext(p, 1);
  in.op0.MetaData->IsNTT = true;
  fill(p.RingQ(), in.op0.Value[0], rng);
  fill(p.RingQ(), in.op0.Value[1], rng);
  in.out = in.op0.CopyNew();
  return in;
}

void BM_ExternalProduct(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const bool inPlace = state.range(1) != 0;
  Inputs in = inputs(shape, shape == 0 ? 7 : 0);
  const rgsw::PreparedCiphertext& key = state.range(2) != 0 ? in.folded : in.prepared;
  rgsw::Evaluator ev = rgsw::NewEvaluator(in.params);
  for (auto _ : state) {
    if (inPlace) {
      ev.ExternalProduct(in.out, key, in.out);
    } else {
      ev.ExternalProduct(in.op0, key, in.out);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ExternalProduct)
    ->ArgNames({"shape", "inPlace", "folded"})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({1, 1, 0})
    ->Args({2, 1, 0});

// The gate-shape product in place over 1024 distinct keys taken in a scrambled order, as
// a blind rotation meets them: every key comes from memory (128 KiB of 64-bit entries, or
// the 64 KiB packed block of its prepared form). packed:0 multiplies by the ciphertexts,
// so the kernel reads the entries.
void BM_ExternalProductManyKeys(benchmark::State& state) {
  const bool packed = state.range(0) != 0;
  constexpr size_t kKeys = 1024;
  Inputs in = inputs(0, 7);
  const rlwe::Parameters& p = in.params;
  std::mt19937_64 rng(2);
  std::vector<rgsw::Ciphertext> keys;
  std::vector<rgsw::PreparedCiphertext> prepared;
  keys.reserve(kKeys);
  for (size_t i = 0; i < kKeys; ++i) {
    rgsw::Ciphertext ct = rgsw::NewCiphertext(p, 0, -1, 7);
    for (auto& g : ct.Value) {
      for (auto& e : g.Value[0]) {
        for (auto& qp : e) fill(p.RingQ(), qp.Q, rng);
      }
    }
    if (packed) prepared.push_back(rgsw::PreparedCiphertext::From(ct));
    keys.push_back(std::move(ct));
  }
  std::vector<size_t> order(kKeys);
  for (size_t i = 0; i < kKeys; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  rgsw::Evaluator ev = rgsw::NewEvaluator(p);
  size_t i = 0;
  for (auto _ : state) {
    if (packed) {
      ev.ExternalProduct(in.out, prepared[order[i]], in.out);
    } else {
      ev.ExternalProduct(in.out, keys[order[i]], in.out);
    }
    i = (i + 1) % kKeys;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ExternalProductManyKeys)->ArgNames({"packed"})->Arg(0)->Arg(1);

// The 32-bit kernel's transforms alone at the gate shape: per polynomial one inverse
// transform, the four digits in one pass, and a lazy forward transform of each in place.
void BM_GateTransforms(benchmark::State& state) {
  Inputs in = inputs(0, 7);
  const ring::SubRing& s = *in.params.RingQ().SubRings()[0];
  std::vector<uint64_t> t(1024);
  std::vector<std::vector<uint64_t>> d(4, std::vector<uint64_t>(1024));
  const std::vector<ring::RowOut> digits(d.begin(), d.end());
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      s.INTT(in.op0.Value[k].Coeffs[0], t);
      ring::decomposeRow(t, 7, 127, 0, digits);
      for (auto& row : d) s.NTTLazy(row, row);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GateTransforms);

// The 32-bit kernel's products alone: eight digit rows times sixteen key rows summed in
// registers in one pass that ends in IMForm (packed:0), or the packed blocks of the same
// keys in two passes of four digits, one per gadget ciphertext (packed:1), or the folded
// block of eight terms in one pass (packed:2).
void BM_GateProducts(benchmark::State& state) {
  const bool packed = state.range(0) != 0;
  Inputs in = inputs(0, 7);
  const ring::SubRing& s = *in.params.RingQ().SubRings()[0];
  std::vector<structs::Row<uint64_t>> d(8, in.op0.Value[0].Coeffs[0]);
  const std::vector<ring::RowIn> dn(d.begin(), d.end());
  std::vector<ring::RowIn> key0, key1;
  for (int k = 0; k < 2; ++k) {
    for (const auto& e : in.rgsw.Value[k].Value[0]) {
      key0.push_back(e[0].Q.Coeffs[0]);
      key1.push_back(e[1].Q.Coeffs[0]);
    }
  }
  const std::span<const uint64_t> words[2] = {in.prepared.Words(0), in.prepared.Words(1)};
  if (packed && words[0].empty()) state.SkipWithError("the gate-shape key has no packed form");
  const std::span<const ring::RowIn> dn0 = std::span<const ring::RowIn>(dn).first(4);
  const std::span<const ring::RowIn> dn1 = std::span<const ring::RowIn>(dn).subspan(4);
  std::span<uint64_t> out0 = in.out.Value[0].Coeffs[0], out1 = in.out.Value[1].Coeffs[0];
  const std::span<const uint64_t> folded = in.folded.Words();
  for (auto _ : state) {
    if (state.range(0) == 2) {
      ring::mulSumFolded32(dn, folded, out0, out1, s.Modulus);
    } else if (packed) {
      ring::mulSumPair32Packed(dn0, words[0], 4, 0, {}, {}, out0, out1, false, s.Modulus, s.MRedConstant);
      ring::mulSumPair32Packed(dn1, words[1], 4, 0, out0, out1, out0, out1, true, s.Modulus, s.MRedConstant);
    } else {
      ring::mulSumPair32(dn, key0, key1, {}, {}, out0, out1, true, s.Modulus, s.MRedConstant);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GateProducts)->ArgNames({"packed"})->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
