// Key switching between secrets (and between ring degrees) and relinearization: one
// gadget product on one polynomial of the ciphertext, added to the rest.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "lattice/core/rlwe/evaluator.h"

namespace lattice::rlwe {

namespace {

// The rows of el's polynomials above level, set aside for one scope so that the ring
// degree switches (which walk every row of their output) touch rows 0..level only.
class rowsAboveLevel {
 public:
  rowsAboveLevel(Element<ring::Poly>& el, int level) : el_(el) {
    const size_t keep = static_cast<size_t>(level + 1);
    for (ring::Poly& p : el_.Value) {
      std::vector<structs::Row<uint64_t>> rows;
      for (size_t j = keep; j < p.Coeffs.size(); ++j) rows.push_back(std::move(p.Coeffs[j]));
      if (p.Coeffs.size() > keep) p.Coeffs.resize(keep);
      aside_.push_back(std::move(rows));
    }
  }
  ~rowsAboveLevel() {
    for (size_t i = 0; i < aside_.size() && i < el_.Value.size(); ++i) {
      for (structs::Row<uint64_t>& row : aside_[i]) el_.Value[i].Coeffs.push_back(std::move(row));
    }
  }
  rowsAboveLevel(const rowsAboveLevel&) = delete;
  rowsAboveLevel& operator=(const rowsAboveLevel&) = delete;

 private:
  Element<ring::Poly>& el_;
  std::vector<std::vector<structs::Row<uint64_t>>> aside_;
};

}  // namespace

void Evaluator::applyEvaluationKey(int level, const Element<ring::Poly>& ctIn, const EvaluationKey& evk,
                                   Element<ring::Poly>& opOut) const {
  const ring::Ring ringQ = params_.RingQ().AtLevel(level);
  BorrowedCt buf(*pool_, 1, level);
  buf->MetaData = ctIn.MetaData;
  // ctIn's polynomial 1 is read whole before opOut is written: opOut may be ctIn.
  GadgetProduct(level, ctIn.Value[1], evk, *buf);
  ringQ.Add(ctIn.Value[0], buf->Value[0], opOut.Value[0]);
  opOut.Value[1].CopyLvl(level, buf->Value[1]);
}

Error Evaluator::ApplyEvaluationKey(const Element<ring::Poly>& ctIn, const EvaluationKey& evk,
                                    Element<ring::Poly>& opOut) const {
  checkNotEmpty();
  if (ctIn.Degree() != 1 || opOut.Degree() != 1)
    return Error("cannot ApplyEvaluationKey: input and output Ciphertext must be of degree 1");
  const int level = std::min(ctIn.Level(), opOut.Level());
  const ring::Ring ringQ = params_.RingQ().AtLevel(level);
  const int NIn = ctIn.N();
  const int NOut = opOut.N();
  const int N = params_.N();
  const MetaData md = detail::metaDataOf(ctIn, "ApplyEvaluationKey");

  if (NIn < NOut) {
    if (NOut != N) return Error("cannot ApplyEvaluationKey: opOut ring degree does not match evaluator params ring degree");
    // The embedding goes to scratch, so that opOut is first written after the key's checks.
    BorrowedCt up(*pool_, 1, level);
    if (md.IsNTT) {
      SwitchCiphertextRingDegreeNTT(ctIn, nullptr, *up);
    } else {
      // The embedding writes every gap-th coefficient only: the others must be zero.
      for (ring::Poly& p : up->Value) p.Zero();
      SwitchCiphertextRingDegree(ctIn, *up);
    }
    applyEvaluationKey(level, *up, evk, opOut);
  } else if (NIn > NOut) {
    if (NIn != N) return Error("cannot ApplyEvaluationKey: ctIn ring degree does not match evaluator params ring degree");
    BorrowedCt buf(*pool_, 1, level);
    buf->MetaData = ctIn.MetaData;
    applyEvaluationKey(level, ctIn, evk, *buf);
    rowsAboveLevel aside(opOut, level);
    if (md.IsNTT) {
      SwitchCiphertextRingDegreeNTT(*buf, &ringQ, opOut);
    } else {
      SwitchCiphertextRingDegree(*buf, opOut);
    }
  } else {
    // A key switch at another degree than the key's would mix rows of different lengths.
    if (NIn != N) return Error("cannot ApplyEvaluationKey: ctIn ring degree does not match evaluator params ring degree");
    applyEvaluationKey(level, ctIn, evk, opOut);
  }
  detail::setMetaData(md, opOut);
  return {};
}

Error Evaluator::Relinearize(const Element<ring::Poly>& ctIn, Element<ring::Poly>& opOut) const {
  checkNotEmpty();
  if (ctIn.Degree() != 2) return Errorf("cannot relinearize: ctIn.Degree() should be 2 but is %d", ctIn.Degree());
  Result<std::shared_ptr<const RelinearizationKey>> rlk = CheckAndGetRelinearizationKey();
  if (!rlk) return rlk.error().Wrapf("cannot relinearize: %w");
  if (opOut.Value.size() < 2) Panicf("cannot relinearize: opOut must hold at least two polynomials");

  const int level = std::min(ctIn.Level(), opOut.Level());
  const ring::Ring ringQ = params_.RingQ().AtLevel(level);
  const MetaData md = detail::metaDataOf(ctIn, "relinearize");
  BorrowedCt buf(*pool_, 1, level);
  buf->MetaData = ctIn.MetaData;
  GadgetProduct(level, ctIn.Value[2], **rlk, *buf);
  ringQ.Add(ctIn.Value[0], buf->Value[0], opOut.Value[0]);
  ringQ.Add(ctIn.Value[1], buf->Value[1], opOut.Value[1]);
  opOut.Resize(1, level);
  detail::setMetaData(md, opOut);
  return {};
}

}  // namespace lattice::rlwe
