/*
 * Implements RLWE encryption under a secret or public key. The constructor sets up three things:
 * per-level error and secret samplers on private generators, a uniform sampler over Q·P on the
 * public generator, and a basis extender when P exists. setKey checks and installs a key, and
 * Encrypt, EncryptZero and WithKey first call checkNotEmpty. Encrypt copies the plaintext
 * metadata, trims the ciphertext to the lower level, runs EncryptZero and adds the plaintext to
 * c0. EncryptZero picks the secret-key path when one is installed; otherwise it picks a public-key
 * path over Q·P (divided back to Q when the operand is over Q) or the path for parameters without
 * P.
 */
#include "lattice/core/rlwe/encryptor.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

namespace lattice::rlwe {

namespace {

// The message is passed as the argument of "%s", so a percent sign inside it is printed as text
// and not read as a format directive.
[[noreturn]] void panicWith(const Error& e) { Panicf("%s", e.Message().c_str()); }

// The dynamic type of a key, for the messages that name an unexpected kind.
std::string dynamicTypeName(const EncryptionKey& key) {
  // typeid names are mangled, so __cxa_demangle is tried; it allocates the result, and when it
  // fails (status not 0) the mangled name is kept.
  const char* mangled = typeid(key).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  // The leading "*" makes the name read like the pointer types in the surrounding messages, e.g.
  // "*lattice::rlwe::...::otherKey".
  return "*" + name;
}

Error errNoKey() { return Errorf("cannot encrypt: Encryptor has no encryption key"); }

template <typename T>
Error errInvalidInput() {
  // TypeName fills %s, e.g. "rlwe.Element[ring.Poly]" for T = ring::Poly.
  return Errorf("invalid input: must be Element[ring.Poly] or Element[ringqp.Poly] but is %s",
                std::string(TypeName<Element<T>>()).c_str());
}

// Operands without metadata or polynomials cannot say where or in which domain the
// encryption goes.
template <typename T>
Error checkOperand(const Element<T>& ct) {
  if (!ct.MetaData) return Errorf("cannot EncryptZero: input ciphertext has no metadata");
  if (ct.Value.empty()) return Errorf("cannot EncryptZero: input ciphertext has no polynomial");
  return Error();
}

}  // namespace

// ---- construction -------------------------------------------------------------------

// Errors and ternary masks stay secret and come from the private generator; the uniform
// halves and the seeds of compressed keys are published and come from the public one.
Encryptor::Encryptor(const Parameters& params)
    : params_(params), prng_(std::make_shared<sampling::ThreadSafePRNG>(sampling::ThreadSafePRNG::Use::Public)) {
  const ring::Ring& ringQ = params_.RingQ();
  const ring::Ring* ringP = params_.RingP();
  // Only parameters with P get a basis extender; EncryptZero over Q sends P-less public-key
  // encryption to encryptZeroPkNoP, so the null extender is never used there.
  if (ringP) basisextender_ = std::make_shared<const ring::BasisExtender>(ring::NewBasisExtender(ringQ, *ringP));

  // Called once per distribution, so xe and xs each draw from their own private ThreadSafePRNG;
  // one base sampler is viewed at levels 0..MaxLevel, so the vector index equals the level.
  auto levels = [&](const std::shared_ptr<const ring::DistributionParameters>& X) {
    auto s = ring::NewSampler(std::make_shared<sampling::ThreadSafePRNG>(), ringQ, X.get(), false);
    if (!s) panicWith(s.error().Wrapf("newEncryptor: %w"));
    auto out = std::make_shared<samplerLevels>();
    for (int l = 0; l <= ringQ.MaxLevel(); ++l) out->push_back(std::shared_ptr<ring::Sampler>((*s)->AtLevel(l)));
    return out;
  };
  xeSampler_ = levels(params_.Xe());
  xsSampler_ = levels(params_.Xs());

  ringQP_ = params_.RingQP();
  // a and the keyed seeds are published, so the uniform sampler draws from prng_, the public
  // generator.
  uniformSampler_ = ringqp::NewUniformSampler(prng_, ringQP_);
  pool_ = rlwe::NewPool(ringQP_);
}

// emptyText is virtual, so an encryptor built on this one stops with its own text.
void Encryptor::stopEmpty() const { Panicf("%s", emptyText()); }

const char* Encryptor::emptyText() const {
  return "cannot encrypt: the rlwe.Encryptor is empty (moved from): it has no parameters";
}

Encryptor NewEncryptor(const ParameterProvider& params, std::shared_ptr<const EncryptionKey> key) {
  Encryptor enc(params.GetRLWEParameters());
  if (key) {
    // Runs after construction, so a key check can panic only once the samplers and pool are built.
    Encryptor::keyError ke = enc.setKey(std::move(key));
    if (ke.wrongKind) {
      // On a wrong kind, ke.err holds the dynamic type name, which lands after "but have".
      Panicf("key must be either *rlwe.PublicKey, *rlwe.SecretKey or nil but have %s", ke.err.Message().c_str());
    }
    if (ke.err) panicWith(ke.err.Wrapf("key is not correct: %w"));
  }
  return enc;
}

Encryptor Encryptor::WithKey(std::shared_ptr<const rlwe::EncryptionKey> key) const {
  checkNotEmpty();
  // The copy is made before setKey, so this encryptor keeps its key whatever setKey installs or
  // rejects.
  Encryptor enc(*this);
  if (!key) return enc;
  keyError ke = enc.setKey(std::move(key));
  if (ke.wrongKind) {
    Panicf("invalid key type, want *rlwe.SecretKey, *rlwe.PublicKey or nil but have %s", ke.err.Message().c_str());
  }
  if (ke.err) panicWith(ke.err.Wrapf("cannot WithKey: %w"));
  return enc;
}

Encryptor Encryptor::withKeyedUniformSampling(std::shared_ptr<sampling::PRNG> prng) const {
  Encryptor enc(*this);
  // Only the uniform sampler changes, so every a drawn by the copy follows prng while errors and
  // masks stay on the private generators.
  enc.uniformSampler_ = ringqp::NewUniformSampler(std::move(prng), ringQP_);
  return enc;
}

Error Encryptor::checkSk(const SecretKey& sk) const {
  // Only the Q part's degree is compared with N.
  if (sk.Value.Q.N() != params_.N()) return Errorf("sk ring degree does not match params ring degree");
  return Error();
}

Error Encryptor::checkPk(const PublicKey& pk) const {
  // The size test comes first, so Value[1] is read only when the key has at least two polynomials.
  if (pk.Value.size() < 2 || pk.Value[0].Q.N() != params_.N() || pk.Value[1].Q.N() != params_.N()) {
    return Errorf("pk ring degree does not match params ring degree");
  }
  return Error();
}

// On a wrong kind the error holds the key's type name.
Encryptor::keyError Encryptor::setKey(std::shared_ptr<const rlwe::EncryptionKey> key) {
  // The secret-key kind is tried first. encKey_ owns the object, so sk_ and pk_, which point into
  // it, stay valid as long as encKey_ holds it.
  if (const auto* sk = dynamic_cast<const SecretKey*>(key.get())) {
    // A failed check returns before any field changes, so the old key stays installed.
    if (Error e = checkSk(*sk)) return {e, false};
    encKey_ = std::move(key);
    sk_ = sk;
    // Clearing the other view leaves exactly one of sk_ and pk_ set after a successful install.
    pk_ = nullptr;
    return {};
  }
  if (const auto* pk = dynamic_cast<const PublicKey*>(key.get())) {
    if (Error e = checkPk(*pk)) return {e, false};
    encKey_ = std::move(key);
    sk_ = nullptr;
    pk_ = pk;
    return {};
  }
  // Both callers return before setKey on a null key, so *key is valid here.
  return {Error(dynamicTypeName(*key)), true};
}

ring::Sampler& Encryptor::sampler(const samplerLevels& s, int level) const {
  // s.size() - 1 is MaxLevel, since one view was made per level 0..MaxLevel.
  ring::checkLevel(level, static_cast<int>(s.size()) - 1);
  return *s[static_cast<size_t>(level)];
}

// ---- plaintext encryption -----------------------------------------------------------

Error Encryptor::Encrypt(const Plaintext* pt, Element<ring::Poly>& ct) const {
  checkNotEmpty();
  // A null plaintext skips the metadata copy and resize, so ct keeps its own metadata and level.
  if (!pt) return EncryptZero(ct);
  if (!pt->MetaData) return Errorf("cannot Encrypt: plaintext has no metadata");
  if (ct.Value.empty()) return Errorf("cannot Encrypt: input ciphertext has no polynomial");
  checkRingDegree("Encrypt", *pt, params_.N());

  // An existing metadata object is overwritten in place, so every holder of that shared object
  // sees pt's domain and scale.
  if (ct.MetaData) {
    *ct.MetaData = *pt->MetaData;
  } else {
    ct.MetaData = std::make_shared<MetaData>(*pt->MetaData);
  }
  // E.g. ct at level 2 and pt at level 0: ct is cut to level 0 and keeps its degree.
  const int level = std::min(ct.Level(), pt->Level());
  ct.Resize(ct.Degree(), level);

  if (Error e = EncryptZero(ct)) return e.Wrapf("cannot Encrypt: %w");

  // The encryption of zero was produced in pt's domain because the metadata was copied first, so
  // adding pt to c0 rows 0..level needs no conversion.
  params_.RingQ().AtLevel(level).Add(ct.Value[0], pt->Value(), ct.Value[0]);
  return Error();
}

Error Encryptor::Encrypt(const Plaintext* pt, Element<ringqp::Poly>& ct) const {
  checkNotEmpty();
  if (!pt) return EncryptZero(ct);
  return Errorf("cannot Encrypt: input ciphertext type %s is not supported",
                std::string(TypeName<Element<ringqp::Poly>>()).c_str());
}

// ---- encryption of zero -------------------------------------------------------------

Error Encryptor::EncryptZero(Element<ring::Poly>& ct) const {
  checkNotEmpty();
  // The missing-key error comes before the ring degree and operand checks.
  if (!encKey_) return errNoKey();
  checkRingDegree("EncryptZero", ct, params_.N());
  if (Error e = checkOperand(ct)) return e;
  if (sk_) return encryptZeroSk(ct);
  // With a public key and no P moduli, nothing can divide the noise, so the path without basis
  // extension is used.
  if (params_.PCount() == 0) return encryptZeroPkNoP(ct);
  return encryptZeroPk(ct);
}

Error Encryptor::EncryptZero(Element<ringqp::Poly>& ct) const {
  checkNotEmpty();
  if (!encKey_) return errNoKey();
  checkRingDegree("EncryptZero", ct, params_.N());
  if (Error e = checkOperand(ct)) return e;
  if (sk_) return encryptZeroSk(ct);
  // Over the pair ring, the public-key path needs no division, so there is no separate branch for
  // missing P.
  return encryptZeroPk(ct);
}

Error Encryptor::encryptZeroSk(Element<ring::Poly>& ct) const {
  const int level = ct.Level();
  const ring::Ring rQ = params_.RingQ().AtLevel(level);

  std::optional<ringqp::BorrowedPolyQ> tmp;
  ring::Poly* c1;
  // A degree-0 operand has no c1, and for degree 2 or more a goes into a temporary, so c1, c2 and
  // later polynomials are left as they were.
  if (ct.Degree() == 1) {
    c1 = &ct.Value[1];
  } else {
    // tmp lives until the method returns, so c1 stays valid through encryptZeroSkFromC1QP.
    tmp.emplace(pool_, level);
    c1 = &tmp->get();
  }

  ring::UniformSampler us = uniformSampler_.SamplerQ()->AtLevel(level);
  us.Read(*c1);
  // In coefficient form the sample must become a's coefficients after the final
  // inverse NTT, so it is taken to the NTT domain first.
  if (!ct.MetaData->IsNTT) rQ.NTT(*c1, *c1);

  ring::Poly noP;
  // levelP -1 leaves rP empty in the helper, so the empty noP is passed for both P slots and never
  // touched.
  encryptZeroSkFromC1QP(level, -1, *ct.MetaData, ct.Value[0], noP, *c1, noP);
  return Error();
}

Error Encryptor::encryptZeroSk(Element<ringqp::Poly>& ct) const {
  const int levelQ = ct.Value[0].Q.Level();
  const int levelP = ct.Value[0].P.Level();
  const ringqp::Ring rQP = ringQP_.AtLevel(levelQ, levelP);

  std::optional<ringqp::BorrowedPolyQP> tmp;
  ringqp::Poly* c1;
  // Only an element of exactly two polynomials receives a. Any other size gets a fresh a in a
  // temporary.
  if (ct.Value.size() == 2) {
    c1 = &ct.Value[1];
  } else {
    tmp.emplace(pool_, levelQ, levelP);
    c1 = &tmp->get();
  }

  ringqp::UniformSampler us = uniformSampler_.AtLevel(levelQ, levelP);
  us.Read(*c1);
  if (!ct.MetaData->IsNTT) rQP.NTT(*c1, *c1);

  encryptZeroSkFromC1QP(levelQ, levelP, *ct.MetaData, ct.Value[0].Q, ct.Value[0].P, c1->Q, c1->P);
  return Error();
}

void Encryptor::encryptZeroSkFromC1QP(int levelQ, int levelP, const MetaData& md, ring::Poly& c0Q, ring::Poly& c0P,
                                      ring::Poly& c1Q, ring::Poly& c1P) const {
  const ring::Ring rQ = params_.RingQ().AtLevel(levelQ);
  std::optional<ring::Ring> rP;
  if (levelP >= 0) rP = params_.RingP()->AtLevel(levelP);

  // The error is drawn in coefficient form over Q.
  sampler(*xeSampler_, levelQ).Read(c0Q);
  // The same small centred integers are written into the P rows, so e has one value over Q·P and
  // is not a fresh draw per part.
  if (rP) ringQP_.ExtendBasisSmallNormAndCenter(c0Q, levelP, c0Q, c0P);

  rQ.NTT(c0Q, c0Q);
  if (rP) rP->NTT(c0P, c0P);
  // c0 is brought into Montgomery form here only when the metadata asks for it.
  if (md.IsMontgomery) {
    rQ.MForm(c0Q, c0Q);
    if (rP) rP->MForm(c0P, c0P);
  }

  // The key is in Montgomery form, so the Montgomery product is the plain c1·s.
  rQ.MulCoeffsMontgomeryThenSub(c1Q, sk_->Value.Q, c0Q);
  if (rP) rP->MulCoeffsMontgomeryThenSub(c1P, sk_->Value.P, c0P);

  // In coefficient form, both c0 and the a in c1 (taken to NTT by the caller) go back; in NTT form
  // both are left as they are.
  if (!md.IsNTT) {
    rQ.INTT(c0Q, c0Q);
    rQ.INTT(c1Q, c1Q);
    if (rP) {
      rP->INTT(c0P, c0P);
      rP->INTT(c1P, c1P);
    }
  }
}

void Encryptor::encryptZeroPkQP(int levelQ, int levelP, ring::Poly& c0Q, ring::Poly& c0P, ring::Poly& c1Q,
                                ring::Poly& c1P) const {
  const ring::Ring rQ = params_.RingQ().AtLevel(levelQ);
  std::optional<ring::Ring> rP;
  if (levelP >= 0) rP = params_.RingP()->AtLevel(levelP);
  const ringqp::Poly& b = pk_->Value[0];
  // The public key is (b, a) = (-a·s + e, a); the result is (u·b + e0, u·a + e1).
  const ringqp::Poly& a = pk_->Value[1];

  ringqp::BorrowedPolyQP buf(pool_, levelQ, levelP);
  ringqp::Poly& u = buf.get();

  // Draws a small polynomial over Q into u and extends it into u's P part.
  auto drawSmall = [&](const samplerLevels& s) {
    sampler(s, levelQ).Read(u.Q);
    if (rP) ringQP_.ExtendBasisSmallNormAndCenter(u.Q, levelP, u.Q, u.P);
  };

  // u is the ternary mask from the secret distribution; both products with it are taken in the NTT
  // domain.
  drawSmall(*xsSampler_);
  rQ.NTT(u.Q, u.Q);
  if (rP) rP->NTT(u.P, u.P);

  rQ.MulCoeffsMontgomery(u.Q, b.Q, c0Q);
  rQ.MulCoeffsMontgomery(u.Q, a.Q, c1Q);
  // Both parts return to coefficient form before the errors are added, because the errors are
  // drawn in coefficient form.
  rQ.INTT(c0Q, c0Q);
  rQ.INTT(c1Q, c1Q);
  if (rP) {
    rP->MulCoeffsMontgomery(u.P, b.P, c0P);
    rP->MulCoeffsMontgomery(u.P, a.P, c1P);
    rP->INTT(c0P, c0P);
    rP->INTT(c1P, c1P);
  }

  // The errors reuse u's storage.
  drawSmall(*xeSampler_);
  // The products are already complete, so overwriting u with e0 loses nothing; e1 is a separate
  // draw.
  rQ.Add(c0Q, u.Q, c0Q);
  if (rP) rP->Add(c0P, u.P, c0P);

  drawSmall(*xeSampler_);
  rQ.Add(c1Q, u.Q, c1Q);
  if (rP) rP->Add(c1P, u.P, c1P);
}

Error Encryptor::encryptZeroPk(Element<ring::Poly>& ct) const {
  if (ct.Degree() < 1) return errInvalidInput<ring::Poly>();
  const int levelQ = ct.Level();
  // Only the first P modulus is needed to divide the noise: one scratch row per part.
  ringqp::BufferPool pool = pool_;
  ring::Poly c0P, c1P;
  c0P.Coeffs.push_back(pool.GetBuffUintArray());
  c1P.Coeffs.push_back(pool.GetBuffUintArray());

  ring::Poly& c0 = ct.Value[0];
  ring::Poly& c1 = ct.Value[1];
  encryptZeroPkQP(levelQ, 0, c0, c0P, c1, c1P);
  // ModDownQPtoQ divides by the first P modulus with rounding, so (u·b + e0, u·a + e1) shrinks
  // down to rounding noise in c0 and c1 over Q.
  basisextender_->ModDownQPtoQ(levelQ, 0, c0, c0P, c0);
  basisextender_->ModDownQPtoQ(levelQ, 0, c1, c1P, c1);

  // The rows go back only after both divisions have read them.
  pool.RecycleBuffUintArray(std::move(c0P.Coeffs[0]));
  pool.RecycleBuffUintArray(std::move(c1P.Coeffs[0]));

  const ring::Ring rQ = params_.RingQ().AtLevel(levelQ);
  // encryptZeroPkQP ends in coefficient form, so NTT and Montgomery form are applied here as the
  // metadata asks.
  if (ct.MetaData->IsNTT) {
    rQ.NTT(c0, c0);
    rQ.NTT(c1, c1);
  }
  if (ct.MetaData->IsMontgomery) {
    rQ.MForm(c0, c0);
    rQ.MForm(c1, c1);
  }
  return Error();
}

Error Encryptor::encryptZeroPk(Element<ringqp::Poly>& ct) const {
  if (ct.Value.size() < 2) return errInvalidInput<ringqp::Poly>();
  ringqp::Poly& c0 = ct.Value[0];
  ringqp::Poly& c1 = ct.Value[1];
  const int levelQ = c0.Q.Level();
  // An element over Q·P keeps its P part, so levels come from c0 and no division follows.
  const int levelP = c0.P.Level();
  encryptZeroPkQP(levelQ, levelP, c0.Q, c0.P, c1.Q, c1.P);

  const ringqp::Ring rQP = ringQP_.AtLevel(levelQ, levelP);
  if (ct.MetaData->IsNTT) {
    rQP.NTT(c0, c0);
    rQP.NTT(c1, c1);
  }
  if (ct.MetaData->IsMontgomery) {
    rQP.MForm(c0, c0);
    rQP.MForm(c1, c1);
  }
  return Error();
}

Error Encryptor::encryptZeroPkNoP(Element<ring::Poly>& ct) const {
  if (ct.Degree() < 1) return errInvalidInput<ring::Poly>();
  const int level = ct.Level();
  const ring::Ring rQ = params_.RingQ().AtLevel(level);
  const MetaData& md = *ct.MetaData;

  ringqp::BorrowedPolyQ buf(pool_, level);
  ring::Poly& u = buf.get();
  sampler(*xsSampler_, level).Read(u);
  rQ.NTT(u, u);

  ring::Poly& c0 = ct.Value[0];
  ring::Poly& c1 = ct.Value[1];
  // u·b and u·a stay in the NTT domain; the loop decides how each error joins them.
  rQ.MulCoeffsMontgomery(u, pk_->Value[0].Q, c0);
  rQ.MulCoeffsMontgomery(u, pk_->Value[1].Q, c1);

  ring::Sampler& xe = sampler(*xeSampler_, level);
  // In NTT form, the error buffer u is free because the products are done; it is taken to NTT and
  // added. In coefficient form, c goes back first and the error is added directly by ReadAndAdd.
  for (ring::Poly* c : {&c0, &c1}) {
    if (md.IsNTT) {
      xe.Read(u);
      rQ.NTT(u, u);
      rQ.Add(*c, u, *c);
    } else {
      rQ.INTT(*c, *c);
      xe.ReadAndAdd(*c);
    }
  }

  // Montgomery form comes last, after the errors, so both the product and the error are scaled.
  if (md.IsMontgomery) {
    rQ.MForm(c0, c0);
    rQ.MForm(c1, c1);
  }
  return Error();
}

}  // namespace lattice::rlwe
