/*
 * Gives GaloisKey its deep copy, its byte encoding and decoding, and its constructor. WriteTo puts
 * the Galois element and the root order as two u64 ahead of the evaluation key's own form.
 * ReadFrom reads them back in the same order, checks them, then reads the key body into a
 * temporary that replaces *this only on success. newGaloisKey builds the evaluation key and sets
 * only the root order, so the element stays 0 until it is set.
 */
#include "lattice/core/rlwe/galois_key.h"

#include <utility>

#include "lattice/utils/buffer/codec.h"

namespace lattice::rlwe {

GaloisKey GaloisKey::CopyNew() const {
  GaloisKey out;
  // The base part is copied through a base reference, so the two Galois fields must be copied by
  // hand after it.
  static_cast<EvaluationKey&>(out) = EvaluationKey::CopyNew();
  out.GaloisElement = GaloisElement;
  out.NthRoot = NthRoot;
  return out;
}

IOResult GaloisKey::WriteTo(buffer::Writer& w) const {
  IOResult res = buffer::WriteUint64(w, GaloisElement);
  if (res.err) return res;
  // total keeps the bytes already written, so a failing write still reports how far it got.
  int64_t total = res.n;
  res = buffer::WriteUint64(w, NthRoot);
  total += res.n;
  if (res.err) return {total, res.err};
  res = EvaluationKey::WriteTo(w);
  return {total + res.n, res.err};
}

IOResult GaloisKey::ReadFrom(buffer::Reader& r) {
  GaloisKey tmp;
  // *this is replaced wholesale by tmp at the end, so the current seed is carried into the
  // temporary first.
  tmp.Seed = Seed;
  IOResult res = buffer::ReadUint64(r, &tmp.GaloisElement);
  if (res.err) return res;
  int64_t total = res.n;
  res = buffer::ReadUint64(r, &tmp.NthRoot);
  total += res.n;
  if (res.err) return {total, res.err};
  // The element of an automorphism of the ring: odd and below the root order (the element
  // read from bytes is the one the evaluator applies).
  if ((tmp.GaloisElement & 1) == 0 || tmp.NthRoot < 2 || (tmp.NthRoot & (tmp.NthRoot - 1)) != 0 ||
      tmp.GaloisElement >= tmp.NthRoot) {
    // For example, element 5 with root 16 passes, but element 16 with root 16 fails, and root 12
    // fails because 12 & 11 is 8.
    return {total, Errorf("invalid rlwe.GaloisKey: Galois element %llu is not an odd number below the root order %llu "
                          "(a power of two)",
                          static_cast<unsigned long long>(tmp.GaloisElement),
                          static_cast<unsigned long long>(tmp.NthRoot))};
  }
  res = tmp.readKey(r);
  total += res.n;
  if (res.err) return {total, res.err};
  *this = std::move(tmp);
  return {total, {}};
}

GaloisKey newGaloisKey(const ParameterProvider& params, int levelQ, int levelP, int BaseTwoDecomposition,
                       bool compressed) {
  GaloisKey gk;
  static_cast<EvaluationKey&>(gk) = newEvaluationKey(params, levelQ, levelP, BaseTwoDecomposition, compressed);
  // Every Q modulus is expected to share this root order, so the one from the first sub-ring
  // stands for all of them.
  gk.NthRoot = params.GetRLWEParameters().RingQ().SubRings()[0]->NthRoot();
  return gk;
}

}  // namespace lattice::rlwe
