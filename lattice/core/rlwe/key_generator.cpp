#include "lattice/core/rlwe/key_generator.h"

#include <array>
#include <utility>

#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/metadata.h"
#include "lattice/ring/automorphism.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/sampling/keyed_prng.h"
#include "lattice/utils/sampling/prng.h"

namespace lattice::rlwe {

namespace {

[[noreturn]] void panicWith(const Error& e) { Panicf("%s", e.Message().c_str()); }

// Lifts the small-norm polynomial held by row 0 of polQ (NTT and Montgomery form over
// q_0) into every row of rP: row 0 goes back to plain coefficients in buff, each
// centred value is written modulo p_i, and polP is put into NTT and Montgomery form.
// polP may be polQ: row 0 is read into buff before anything is written.
void extendBasisSmallNormAndCenterNTTMontgomery(const ring::Ring& rQ, const ring::Ring& rP, const ring::Poly& polQ,
                                                ring::Poly& buff, ring::Poly& polP) {
  const ring::Ring rQ0 = rQ.AtLevel(0);
  rQ0.INTT(polQ, buff);
  rQ0.IMForm(buff, buff);

  const uint64_t q0 = rQ.SubRings()[0]->Modulus;
  const uint64_t half = q0 >> 1;
  const auto& in = buff.Coeffs[0];
  const size_t N = static_cast<size_t>(rQ.N());
  for (int i = 0; i <= rP.Level(); ++i) {
    const uint64_t pi = rP.SubRings()[static_cast<size_t>(i)]->Modulus;
    auto& out = polP.Coeffs[static_cast<size_t>(i)];
    for (size_t j = 0; j < N; ++j) {
      const uint64_t c = in[j];
      out[j] = c > half ? pi - (q0 - c) : c;
    }
  }
  rP.NTT(polP, polP);
  rP.MForm(polP, polP);
}

// The repetition of NTT slots maps a key of degree n <= N into the parameters' ring only.
void checkMappable(const SecretKey& sk, int N, const char* which) {
  if (sk.Value.Q.N() > N) {
    Panicf("cannot GenEvaluationKey: %s ring degree %d is larger than the parameters ring degree %d", which,
           sk.Value.Q.N(), N);
  }
}

// A key that does not own its storage, for the temporary encryptors bound to a caller's
// key for the length of one call.
std::shared_ptr<const EncryptionKey> borrowKey(const SecretKey& sk) {
  return std::shared_ptr<const EncryptionKey>(std::shared_ptr<const void>(), &sk);
}

std::shared_ptr<MetaData> keyMetaData() {
  auto md = std::make_shared<MetaData>();
  md->IsNTT = true;
  md->IsMontgomery = true;
  return md;
}

// Lends the polynomials of a vector to an element over the pair ring for one
// encryption of zero, and takes them back whatever the outcome.
Error encryptZeroInto(const Encryptor& enc, const std::shared_ptr<MetaData>& md, structs::Vector<ringqp::Poly>& v) {
  Element<ringqp::Poly> el(md, std::move(v));
  Error err = enc.EncryptZero(el);
  v = std::move(el.Value);
  return err;
}

}  // namespace

KeyGenerator::KeyGenerator(const Parameters& params) : Encryptor(params), keyPool_(rlwe::NewPool(ringQP_)) {}

KeyGenerator NewKeyGenerator(const ParameterProvider& params) { return KeyGenerator(params.GetRLWEParameters()); }

const char* KeyGenerator::emptyText() const {
  return "cannot generate keys: the rlwe.KeyGenerator is empty (moved from): it has no parameters";
}

// ---- secret and public keys ---------------------------------------------------------

std::shared_ptr<SecretKey> KeyGenerator::GenSecretKeyNew() const {
  checkNotEmpty();
  auto sk = std::make_shared<SecretKey>(NewSecretKey(params_));
  GenSecretKey(*sk);
  return sk;
}

void KeyGenerator::GenSecretKey(SecretKey& sk) const {
  checkNotEmpty();
  checkKeyRows("GenSecretKey", "key", sk);
  genSecretKeyFromSampler(sampler(*xsSampler_, static_cast<int>(xsSampler_->size()) - 1), sk);
}

void KeyGenerator::genSecretKeyFromSampler(ring::Sampler& sampler, SecretKey& sk) const {
  const int levelQ = sk.LevelQ();
  const int levelP = sk.LevelP();
  const ringqp::Ring rQP = ringQP_.AtLevel(levelQ, levelP);

  sampler.AtLevel(levelQ)->Read(sk.Value.Q);
  if (levelP > -1) ringQP_.ExtendBasisSmallNormAndCenter(sk.Value.Q, levelP, sk.Value.Q, sk.Value.P);

  rQP.NTT(sk.Value, sk.Value);
  rQP.MForm(sk.Value, sk.Value);
}

std::shared_ptr<PublicKey> KeyGenerator::GenPublicKeyNew(const SecretKey& sk) const {
  checkNotEmpty();
  auto pk = std::make_shared<PublicKey>(NewPublicKey(params_));
  GenPublicKey(sk, *pk);
  return pk;
}

void KeyGenerator::GenPublicKey(const SecretKey& sk, PublicKey& pk) const {
  checkNotEmpty();
  checkKeyRows("GenPublicKey", "key", sk);
  const Encryptor enc = WithKey(borrowKey(sk));
  if (Error e = encryptZeroInto(enc, keyMetaData(), pk.Value)) panicWith(e);
}

// ---- evaluation keys ----------------------------------------------------------------

std::shared_ptr<EvaluationKey> KeyGenerator::GenEvaluationKeyNew(
    const SecretKey& skInput, const SecretKey& skOutput, std::span<const EvaluationKeyParameters> evkParams) const {
  checkNotEmpty();
  const ResolvedEvaluationKeyParameters r = ResolveEvaluationKeyParameters(params_, evkParams);
  auto evk = std::make_shared<EvaluationKey>(
      newEvaluationKey(params_, r.LevelQ, r.LevelP, r.BaseTwoDecomposition, r.Compressed));
  GenEvaluationKey(skInput, skOutput, *evk);
  return evk;
}

void KeyGenerator::GenEvaluationKey(const SecretKey& skInput, const SecretKey& skOutput, EvaluationKey& evk) const {
  checkNotEmpty();
  checkKeyRows("GenEvaluationKey", "input key", skInput);
  checkKeyRows("GenEvaluationKey", "output key", skOutput);
  const int N = params_.N();
  checkMappable(skInput, N, "input key");
  checkMappable(skOutput, N, "output key");

  const ring::Ring& ringQ = params_.RingQ();
  ringqp::BufferPool pool = keyPool_;
  ringqp::BorrowedPolyQP skOutBuf(pool, params_.MaxLevelQ(), params_.MaxLevelP());
  ringqp::BorrowedPolyQ buffSkInBuf(pool, params_.MaxLevelQ());
  ringqp::BorrowedPolyQ buffQBuf(pool, 0);
  ringqp::Poly& skOut = skOutBuf.get();
  ring::Poly& buffSkIn = buffSkInBuf.get();
  ring::Poly& buffQ = buffQBuf.get();

  // The encryptions read rows 0..LevelQ of the output key: fewer stop the program here.
  ringQ.AtLevel(evk.LevelQ()).MapSmallDimensionToLargerDimensionNTT(skOutput.Value.Q, skOut.Q);

  if (const int levelP = evk.LevelP(); levelP >= 0) {
    if (!params_.RingP()) Panicf("level cannot be larger than max level");
    extendBasisSmallNormAndCenterNTTMontgomery(ringQ, params_.RingP()->AtLevel(levelP), skOut.Q, buffQ, skOut.P);
  }

  // A key of a smaller degree repeats its slots, which is right for row 0 only; every
  // row is rebuilt from the small coefficients of row 0.
  ringQ.AtLevel(0).MapSmallDimensionToLargerDimensionNTT(skInput.Value.Q, buffSkIn);
  extendBasisSmallNormAndCenterNTTMontgomery(ringQ, ringQ.AtLevel(skOutput.LevelQ()), buffSkIn, buffQ, buffSkIn);

  genEvaluationKey(buffSkIn, skOut, evk);
}

std::shared_ptr<RelinearizationKey> KeyGenerator::GenRelinearizationKeyNew(
    const SecretKey& sk, std::span<const EvaluationKeyParameters> evkParams) const {
  checkNotEmpty();
  const ResolvedEvaluationKeyParameters r = ResolveEvaluationKeyParameters(params_, evkParams);
  auto rlk = std::make_shared<RelinearizationKey>(
      newEvaluationKey(params_, r.LevelQ, r.LevelP, r.BaseTwoDecomposition, r.Compressed));
  GenRelinearizationKey(sk, *rlk);
  return rlk;
}

void KeyGenerator::GenRelinearizationKey(const SecretKey& sk, RelinearizationKey& rlk) const {
  checkNotEmpty();
  checkKeyRows("GenRelinearizationKey", "key", sk);
  ringqp::BufferPool pool = keyPool_;
  ringqp::BorrowedPolyQP skOutBuf(pool, sk.LevelQ(), sk.LevelP());
  ringqp::BorrowedPolyQ skSquaredBuf(pool, sk.LevelQ());
  ringqp::Poly& skOut = skOutBuf.get();
  ring::Poly& skSquared = skSquaredBuf.get();

  // Both factors in Montgomery form: the product is s^2 in Montgomery form.
  params_.RingQ().AtLevel(sk.LevelQ()).MulCoeffsMontgomery(sk.Value.Q, sk.Value.Q, skSquared);
  skOut.CopyLvl(sk.LevelQ(), sk.LevelP(), sk.Value);
  genEvaluationKey(skSquared, skOut, rlk);
}

std::vector<std::shared_ptr<GaloisKey>> KeyGenerator::GenGaloisKeysNew(
    std::span<const uint64_t> galEls, const SecretKey& sk, std::span<const EvaluationKeyParameters> evkParams) const {
  checkNotEmpty();
  checkKeyRows("GenGaloisKeysNew", "key", sk);
  const ResolvedEvaluationKeyParameters r = ResolveEvaluationKeyParameters(params_, evkParams);
  std::vector<std::shared_ptr<GaloisKey>> gks;
  gks.reserve(galEls.size());
  for (uint64_t galEl : galEls) {
    auto gk = std::make_shared<GaloisKey>(
        newGaloisKey(params_, r.LevelQ, r.LevelP, r.BaseTwoDecomposition, r.Compressed));
    GenGaloisKey(galEl, sk, *gk);
    gks.push_back(std::move(gk));
  }
  return gks;
}

void KeyGenerator::GenGaloisKey(uint64_t galEl, const SecretKey& sk, GaloisKey& gk) const {
  checkNotEmpty();
  checkKeyRows("GenGaloisKey", "key", sk);
  const int levelQ = gk.LevelQ();
  const int levelP = gk.LevelP();
  const ringqp::Ring rQP = ringQP_.AtLevel(levelQ, levelP);

  ringqp::BufferPool pool = keyPool_;
  ringqp::BorrowedPolyQP skOutBuf(pool, levelQ, levelP);
  ringqp::Poly& skOut = skOutBuf.get();

  const uint64_t galElInv = params_.ModInvGaloisElement(galEl);
  const uint64_t nthRoot = params_.RingQ().NthRoot();
  Result<std::vector<uint64_t>> index = ring::AutomorphismNTTIndex(params_.N(), nthRoot, galElInv);
  if (!index) panicWith(index.error());

  rQP.RingQ->AutomorphismNTTWithIndex(sk.Value.Q, *index, skOut.Q);
  if (rQP.RingP) rQP.RingP->AutomorphismNTTWithIndex(sk.Value.P, *index, skOut.P);

  genEvaluationKey(sk.Value.Q, skOut, gk);

  gk.GaloisElement = galEl;
  gk.NthRoot = nthRoot;
}

void KeyGenerator::genEvaluationKey(const ring::Poly& skIn, ringqp::Poly& skOut, EvaluationKey& evk) const {
  // skOut is moved into a key for the temporary encryptor and moved back on every way out.
  SecretKey out;
  out.Value = std::move(skOut);
  struct giveBack {
    SecretKey& key;
    ringqp::Poly& to;
    ~giveBack() { to = std::move(key.Value); }
  } restore{out, skOut};

  Encryptor enc = WithKey(borrowKey(out));

  if (evk.IsCompressed()) {
    EvaluationKey::SeedBytes seed{};
    IOResult got = enc.PRNG()->Read(seed);
    if (got.err || got.n != static_cast<int64_t>(seed.size())) Panicf("unable to sample evaluation key seed");
    evk.Seed = seed;
    auto keyed = sampling::NewKeyedPRNG(seed);
    if (!keyed) panicWith(keyed.error().Wrapf("sampling.NewKeyedPRNG: %w"));
    enc = enc.withKeyedUniformSampling(std::move(*keyed));
  }

  // One uniform pair draw per entry, row by row and column by column: the order in which
  // Expand regenerates the a halves from the seed.
  const std::shared_ptr<MetaData> md = keyMetaData();
  for (auto& row : evk.Value) {
    for (VectorQP& entry : row) {
      if (Error e = encryptZeroInto(enc, md, entry)) panicWith(e);
    }
  }

  ringqp::BufferPool pool = keyPool_;
  ringqp::BorrowedPolyQ buffQ(pool, evk.LevelQ());
  GadgetCiphertext* cts[] = {&evk};
  if (Error e = AddPolyTimesGadgetVectorToGadgetCiphertext(skIn, std::span<GadgetCiphertext* const>(cts), ringQP_,
                                                             buffQ.get())) {
    panicWith(e);
  }
}

}  // namespace lattice::rlwe
