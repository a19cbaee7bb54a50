/*
 * Builds RGSW encryptions out of RLWE ones. EncryptZero lends each gadget entry's polynomials to a
 * temporary RLWE element, encrypts zero into them in place, and hands them back when the helper
 * goes out of scope. Encrypt runs EncryptZero first, then brings the plaintext into NTT and
 * Montgomery form in a buffer from the RGSW pool. It adds that buffer times the gadget vector to
 * both gadget ciphertexts.
 */
#include "lattice/core/rgsw/encryptor.h"

#include <utility>
#include <vector>

#include "lattice/ring/rings.h"

namespace lattice::rgsw {

namespace {

// Lends the polynomials of one gadget entry to an element for the length of one
// encryption and gives them back on every way out (an error or a stop included).
class lentEntryQP {
 public:
  // Swapping the underlying vectors moves the entry's polynomials into el without copying and
  // leaves the entry empty until the destructor swaps them back.
  lentEntryQP(rlwe::VectorQP& entry, std::shared_ptr<rlwe::MetaData> md) : entry_(entry) {
    el.MetaData = std::move(md);
    std::swap(static_cast<std::vector<ringqp::Poly>&>(el.Value), static_cast<std::vector<ringqp::Poly>&>(entry_));
  }
  ~lentEntryQP() {
    std::swap(static_cast<std::vector<ringqp::Poly>&>(el.Value), static_cast<std::vector<ringqp::Poly>&>(entry_));
  }
  lentEntryQP(const lentEntryQP&) = delete;
  lentEntryQP& operator=(const lentEntryQP&) = delete;

  rlwe::Element<ringqp::Poly> el;

 private:
  rlwe::VectorQP& entry_;
};

// The same for the Q parts of the entry's two polynomials, as a degree-one RLWE element.
class lentEntryQ {
 public:
  // Only the Q parts move; the P parts stay in the entry. The destructor moves el.Value[0] and [1]
  // back, so both must still be there.
  lentEntryQ(rlwe::VectorQP& entry, std::shared_ptr<rlwe::MetaData> md) : entry_(entry) {
    el.MetaData = std::move(md);
    el.Value.reserve(2);
    el.Value.push_back(std::move(entry_[0].Q));
    el.Value.push_back(std::move(entry_[1].Q));
  }
  ~lentEntryQ() {
    entry_[0].Q = std::move(el.Value[0]);
    entry_[1].Q = std::move(el.Value[1]);
  }
  lentEntryQ(const lentEntryQ&) = delete;
  lentEntryQ& operator=(const lentEntryQ&) = delete;

  rlwe::Element<ring::Poly> el;

 private:
  rlwe::VectorQP& entry_;
};

}  // namespace

Encryptor NewEncryptor(const rlwe::ParameterProvider& params, std::shared_ptr<const rlwe::EncryptionKey> key) {
  rlwe::Encryptor enc = rlwe::NewEncryptor(params, std::move(key));
  return Encryptor(std::move(enc), rlwe::NewPool(params.GetRLWEParameters().RingQP()));
}

const char* Encryptor::emptyText() const {
  return "cannot encrypt: the rgsw.Encryptor is empty (moved from): it has no parameters";
}

Error Encryptor::EncryptZero(Ciphertext& ct) const {
  checkNotEmpty();
  // Row and digit counts come from Value[0] and serve both halves. For each [i][j], Value[0]'s
  // entry is encrypted just before Value[1]'s.
  const std::vector<int> digits = ct.Value[0].BaseTwoDecompositionVectorSize();
  // One metadata object serves every lent element, so that the RLWE encryptor writes each entry in
  // NTT and Montgomery form.
  auto md = std::make_shared<rlwe::MetaData>();
  md->IsNTT = true;
  md->IsMontgomery = true;
  const bool withP = ct.LevelP() >= 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    for (int j = 0; j < digits[i]; ++j) {
      for (rlwe::GadgetCiphertext& gct : ct.Value) {
        rlwe::VectorQP& entry = gct.Value[i][static_cast<size_t>(j)];
        Error err;
        if (withP) {
          lentEntryQP lent(entry, md);
          err = rlwe::Encryptor::EncryptZero(lent.el);
        } else {
          lentEntryQ lent(entry, md);
          err = rlwe::Encryptor::EncryptZero(lent.el);
        }
        // By now lent has gone out of scope, so the entry already has its polynomials back when
        // the error is returned.
        if (err) return err;
      }
    }
  }
  return Error();
}

Error Encryptor::Encrypt(const rlwe::Plaintext* pt, Ciphertext& ct) const {
  checkNotEmpty();
  // An error here comes back before the plaintext is looked at; a null plaintext stops just below
  // with the encryption of zero.
  if (Error e = EncryptZero(ct)) return e;
  const int levelQ = ct.LevelQ();
  const ring::Ring ringQ = GetRLWEParameters().RingQ().AtLevel(levelQ);
  if (!pt) return Error();

  ringqp::BorrowedPolyQ buff(rgswPool_, levelQ);
  const ring::Poly& m = pt->Value();
  rlwe::checkRingDegree("Encrypt", *pt, GetRLWEParameters().N());
  const bool isNTT = pt->MetaData && pt->MetaData->IsNTT;
  const bool isMontgomery = pt->MetaData && pt->MetaData->IsMontgomery;
  // NTT and Montgomery form: a plain copy. NTT alone: add the Montgomery factor. Coefficient form:
  // transform, then add the factor unless the metadata says it is already there.
  if (isNTT && isMontgomery) {
    buff.get().CopyLvl(levelQ, m);
  } else if (isNTT) {
    ringQ.MForm(m, buff.get());
  } else {
    ringQ.NTT(m, buff.get());
    if (!isMontgomery) ringQ.MForm(buff.get(), buff.get());
  }
  if (Error e = rlwe::AddPolyTimesGadgetVectorToGadgetCiphertext(buff.get(), {&ct.Value[0], &ct.Value[1]},
                                                                  GetRLWEParameters().RingQP(), buff.get())) {
    return e;
  }
  return Error();
}

}  // namespace lattice::rgsw
