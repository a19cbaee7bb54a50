// Default and moved-from objects of every public type of the gate library: each is
// empty, and every operation on it stops the program with a text that names what is
// missing, or returns an error where the operation returns one. None may crash.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fhe/fhe.h"
#include "fhe/fhe_test_fixture.h"

namespace fhe {
namespace {

using testing::gateKeys;

// Stops means the call throws lattice::Panic; Fails means it returns a non-empty lattice::Error.
enum Outcome { Stops, Fails };

struct Case {
  std::string name;
  Outcome want;
  std::string text;  // the Panic's text, or the error's; empty: any text
  // A call that should stop must throw before returning; an empty Error returned here is reported
  // as neither a stop nor an error.
  std::function<lattice::Error()> run;
};

// Each case runs under its own trace. An empty Error counts as a failure, a returned Error must be
// wanted as Fails, and a Panic must be wanted as Stops with a non-empty what(). Any other
// exception is not caught here.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const lattice::Error err = c.run();
      if (!err) {
        ADD_FAILURE() << "no error and no stop";
        continue;
      }
      EXPECT_EQ(c.want, Fails) << "an error, not a stop: " << err.Message();
      if (!c.text.empty()) {
        EXPECT_EQ(err.Message(), c.text);
      }
    } catch (const lattice::Panic& p) {
      EXPECT_EQ(c.want, Stops) << "a stop, not an error: " << p.what();
      EXPECT_NE(std::string(p.what()), "");
      if (!c.text.empty()) {
        EXPECT_EQ(std::string(p.what()), c.text);
      }
    }
  }
}

// A successful Result maps to an empty Error, so runCases reports a success as "no error and no
// stop".
template <class T>
lattice::Error errorOf(const lattice::Result<T>& r) {
  return r ? lattice::Error() : r.error();
}

// Moves out of a copy of v and hands back the source.
template <class T>
T movedFrom(T v) {
  // v is the function's own copy, so the caller's object stays intact and only v is left
  // moved-from.
  T taken(std::move(v));
  (void)taken;
  return v;  // NOLINT: the moved-from object is the subject
}

// Appended to the operation's name, e.g. "fhe.Parameters.N" + this suffix is the full expected
// text.
const std::string kEmptyParams = ": the parameters are empty (a default or moved-from value holds no rings)";

// Every case runs twice: once for a default Parameters and once for a moved-from copy of the real
// ones.
TEST(EmptyObjects, Parameters) {
  const testing::KeySet& k = gateKeys();
  // The bit, the wrapped integer and the evaluator come from the valid key set, so only p is empty
  // in each call below.
  const Ciphertext bit = NewEncryptor(k.params, k.sk).Encrypt(true);
  const BitCiphertext one = WrapBoolCiphertext(bit);
  Evaluator lent = NewEvaluator(k.params, k.bsk);
  const std::pair<const char*, Parameters> empties[] = {{"default", Parameters()}, {"moved-from", movedFrom(k.params)}};
  for (const auto& [kind, p] : empties) {
    SCOPED_TRACE(kind);
    // Wraps a void call. The expected text is the operation name plus kEmptyParams, and the Error
    // after f() is reached only if f did not stop.
    const auto stops = [&](const char* who, std::function<void()> f) {
      return Case{who, Stops, who + kEmptyParams, [f] { f(); return lattice::Error(); }};
    };
    // The validation cases return errors instead of stopping. For the integer, the text gains the
    // prefix "bit 0: ", and reading serialized bytes fails at the same check. NewBitwiseEvaluator
    // is expected to stop with the text of fhe.NewEvaluator.
    runCases({
        stops("fhe.Parameters.N", [&] { (void)p.N(); }),
        stops("fhe.Parameters.N", [&] {
          // A copy of an empty Parameters must be empty too.
          Parameters copy = p;
          (void)copy.N();
        }),
        stops("fhe.Parameters.N", [&] {
          Parameters copy = k.params;
          // Assigning an empty value over a full one must leave the target empty.
          copy = p;
          (void)copy.N();
        }),
        stops("fhe.Parameters.NBR", [&] { (void)p.NBR(); }),
        stops("fhe.Parameters.QLWE", [&] { (void)p.QLWE(); }),
        stops("fhe.Parameters.QBR", [&] { (void)p.QBR(); }),
        stops("fhe.NewKeyGenerator", [&] { (void)NewKeyGenerator(p); }),
        stops("fhe.NewEncryptor", [&] { (void)NewEncryptor(p, k.sk); }),
        stops("fhe.NewDecryptor", [&] { (void)NewDecryptor(p, k.sk); }),
        stops("fhe.NewBitwisePublicEncryptor", [&] { (void)NewBitwisePublicEncryptor(p, k.pk); }),
        stops("fhe.NewEvaluator", [&] { (void)NewEvaluator(p, k.bsk); }),
        stops("fhe.NewEvaluator", [&] { (void)NewBitwiseEvaluator(p, k.bsk); }),
        stops("fhe.BitwiseEvaluator", [&] { (void)BitwiseEvaluator(p, lent); }),
        {"ValidateCiphertext", Fails, "cannot validate" + kEmptyParams, [&] { return ValidateCiphertext(p, bit); }},
        {"Validate", Fails, "bit 0: cannot validate" + kEmptyParams, [&] { return one.Validate(p); }},
        {"ReadBitCiphertext", Fails, "bit 0: cannot validate" + kEmptyParams,
         [&] { return errorOf(ReadBitCiphertext(p, one.MarshalBinary().value())); }},
    });
  }
}

TEST(EmptyObjects, Keys) {
  const testing::KeySet& k = gateKeys();
  // The key generator is valid, so each stop below comes from the empty key alone.
  const KeyGenerator kgen = NewKeyGenerator(k.params);
  const std::pair<const char*, SecretKey> sks[] = {{"default", SecretKey()}, {"moved-from", movedFrom(k.sk)}};
  for (const auto& [kind, sk] : sks) {
    SCOPED_TRACE(kind);
    runCases({
        {"NewEncryptor", Stops, "fhe.NewEncryptor: the secret key is missing",
         [&] { (void)NewEncryptor(k.params, sk); return lattice::Error(); }},
        {"NewDecryptor", Stops, "fhe.NewDecryptor: the secret key is missing",
         [&] { (void)NewDecryptor(k.params, sk); return lattice::Error(); }},
        {"GenPublicKey", Stops, "fhe.KeyGenerator.GenPublicKey: the secret key is missing",
         [&] { (void)kgen.GenPublicKey(sk); return lattice::Error(); }},
        {"GenBootstrapKey", Stops, "fhe.KeyGenerator.GenBootstrapKey: the secret key is missing",
         [&] { (void)kgen.GenBootstrapKey(sk); return lattice::Error(); }},
    });
  }
  // One field only: the bootstrap key needs both secrets.
  runCases({{"GenBootstrapKey without SKBR", Stops, "fhe.KeyGenerator.GenBootstrapKey: the secret key is missing",
             [&] { (void)kgen.GenBootstrapKey(SecretKey{k.sk.SKLWE, nullptr}); return lattice::Error(); }}});

  // A default or moved-from public key stops the encryptor constructor, but its serialization
  // returns an error.
  const std::pair<const char*, PublicKey> pks[] = {{"default", PublicKey()}, {"moved-from", movedFrom(k.pk)}};
  for (const auto& [kind, pk] : pks) {
    SCOPED_TRACE(kind);
    runCases({
        {"NewBitwisePublicEncryptor", Stops, "fhe.NewBitwisePublicEncryptor: the public key is missing",
         [&] { (void)NewBitwisePublicEncryptor(k.params, pk); return lattice::Error(); }},
        {"MarshalBinary", Fails, "serialize PKLWE: no key", [&] { return errorOf(pk.MarshalBinary()); }},
    });
  }

  const Ciphertext bit = NewEncryptor(k.params, k.sk).Encrypt(true);
  // movedFrom takes its own copy of *k.bsk, so the shared bootstrap key of the fixture stays
  // usable.
  const std::pair<const char*, BootstrapKey> bsks[] = {{"default", BootstrapKey()}, {"moved-from", movedFrom(*k.bsk)}};
  for (const auto& [kind, bsk] : bsks) {
    SCOPED_TRACE(kind);
    // Building an evaluator on an empty bootstrap key does not stop. The gate reports the missing
    // blind-rotation keys as an error.
    Evaluator eval = NewEvaluator(k.params, std::make_shared<const BootstrapKey>(bsk));
    runCases({
        {"MarshalBinary", Fails, "serialize BRK: no key set", [&] { return errorOf(bsk.MarshalBinary()); }},
        {"a gate of its evaluator", Fails, "invalid bootstrap key: no blind-rotation keys",
         [&] { return errorOf(eval.AND(bit, bit)); }},
    });
  }
}

// A bit ciphertext without polynomials goes nowhere: the gates and the decryptor stop,
// the validation refuses it. (The gates' texts belong to their input checks.)
TEST(EmptyObjects, Ciphertext) {
  const testing::KeySet& k = gateKeys();
  Evaluator eval = NewEvaluator(k.params, k.bsk);
  const Decryptor dec = NewDecryptor(k.params, k.sk);
  const Ciphertext good = NewEncryptor(k.params, k.sk).Encrypt(true);
  // Moving from a copy of good keeps good intact as the valid first operand of AND.
  const std::pair<const char*, Ciphertext> cts[] = {{"default", Ciphertext()}, {"moved-from", movedFrom(good)}};
  for (const auto& [kind, ct] : cts) {
    SCOPED_TRACE(kind);
    // An empty expected text accepts any stop message, since the gates' texts come from their
    // input checks.
    const std::string noPolys;
    runCases({
        {"NOT", Stops, noPolys, [&] { (void)eval.NOT(ct); return lattice::Error(); }},
        {"AND", Stops, noPolys, [&] { return errorOf(eval.AND(good, ct)); }},
        {"Refresh", Stops, noPolys, [&] { return errorOf(eval.Refresh(ct)); }},
        {"Decrypt", Stops, "cannot read the first polynomial: element has no polynomial",
         [&] { (void)dec.Decrypt(ct); return lattice::Error(); }},
        {"ValidateCiphertext", Fails, "invalid bit ciphertext: no metadata", [&] { return ValidateCiphertext(k.params, ct); }},
    });
  }
}

// The moved-from integer is the default one: no bits, width 0, FheBool. The circuits
// refuse it before any gate.
TEST(EmptyObjects, BitCiphertext) {
  const testing::KeySet& k = gateKeys();
  const BitwisePublicEncryptor enc = NewBitwisePublicEncryptor(k.params, k.pk);
  // The value 5 as an 8-bit integer; it serves as a non-empty operand and as the moved-from
  // source.
  const BitCiphertext eight = enc.EncryptUint64(5, FheUint8).value();
  BitwiseEvaluator eval = NewBitwiseEvaluator(k.params, k.bsk);

  // assigned is copied from eight and then move-assigned into target, so assigned becomes the
  // moved-assigned-from subject and target must keep all 8 bits.
  BitCiphertext assigned = eight;
  BitCiphertext target;
  target = std::move(assigned);
  const std::pair<const char*, BitCiphertext> empties[] = {
      {"default", BitCiphertext()}, {"moved-from", movedFrom(eight)}, {"moved-assigned-from", assigned}};
  // Every empty value must serialize to exactly the bytes of a default one.
  const std::vector<uint8_t> defaultBytes = BitCiphertext().MarshalBinary().value();
  for (const auto& [kind, e] : empties) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(e.NumBits(), 0);
    EXPECT_TRUE(e.Bits().empty());
    EXPECT_EQ(e.Type(), FheBool);
    EXPECT_EQ(e.MarshalBinary().value(), defaultBytes);
    // Validation returns an empty Error for an integer with no bits, since there is no bit to
    // refuse.
    EXPECT_FALSE(e.Validate(k.params));
    // Not of an empty integer returns another empty integer instead of stopping.
    EXPECT_EQ(eval.Not(e).NumBits(), 0);
    const std::string noBits = "operand of type ebool has no bits";
    runCases({
        {"At", Stops, "fhe.BitCiphertext.At: bit 0 is missing, the value holds 0",
         [&] { (void)e.At(0); return lattice::Error(); }},
        {"Add", Fails, noBits, [&] { return errorOf(eval.Add(e, e)); }},
        {"Add beside 8 bits", Fails, "type mismatch: euint8 vs ebool", [&] { return errorOf(eval.Add(eight, e)); }},
        {"Sub", Fails, noBits, [&] { return errorOf(eval.Sub(e, e)); }},
        {"ScalarAdd", Fails, noBits, [&] { return errorOf(eval.ScalarAdd(e, 1)); }},
        {"Eq", Fails, noBits, [&] { return errorOf(eval.Eq(e, e)); }},
        {"Eq beside 8 bits", Fails, "bit count mismatch", [&] { return errorOf(eval.Eq(e, eight)); }},
        {"Lt", Fails, noBits, [&] { return errorOf(eval.Lt(e, e)); }},
    });
  }
  EXPECT_EQ(target.NumBits(), 8);
  // The value moved to still validates against the parameters.
  EXPECT_FALSE(target.Validate(k.params));
  // None of the refused circuits reached a gate, so the evaluator's bootstrap count is still 0.
  EXPECT_EQ(eval.Bootstraps(), 0);
}

// Moved-from encryptors, decryptors, key generators and evaluators; the object moved to
// keeps working, and the empty one stays empty once it is gone.
TEST(EmptyObjects, MovedFromWorkers) {
  const testing::KeySet& k = gateKeys();
  const Ciphertext bit = NewEncryptor(k.params, k.sk).Encrypt(true);
  const BitCiphertext one = WrapBoolCiphertext(bit);
  const Decryptor dec = NewDecryptor(k.params, k.sk);

  // The temporary is moved out of inside movedFrom, so moved is the empty source.
  const Encryptor moved = movedFrom(NewEncryptor(k.params, k.sk));
  const Encryptor enc = moved;  // a copy of an empty object is empty
  const Decryptor decE = movedFrom(NewDecryptor(k.params, k.sk));
  const BitwisePublicEncryptor penc = movedFrom(NewBitwisePublicEncryptor(k.params, k.pk));
  const KeyGenerator kgen = movedFrom(NewKeyGenerator(k.params));
  Evaluator eval = NewEvaluator(k.params, k.bsk);
  // After the move, eval is the empty one and evalE holds the parameters and bootstrap key.
  // evalCopy checks that copying an empty evaluator stays empty.
  Evaluator evalE = std::move(eval);  // eval is the empty one
  Evaluator evalCopy = eval;
  // Owned and borrowed gate evaluators; the owner moved to is destroyed at once.
  BitwiseEvaluator owned = NewBitwiseEvaluator(k.params, k.bsk);
  { BitwiseEvaluator taken(std::move(owned)); }
  // borrowed lends evalE rather than owning a gate evaluator.
  BitwiseEvaluator borrowed(k.params, evalE);
  BitwiseEvaluator borrowedTo = NewBitwiseEvaluator(k.params, k.bsk);
  // The move assignment leaves borrowed empty while borrowedTo now works through evalE.
  borrowedTo = std::move(borrowed);

  // Turns a void call into a case body; the Error after f() is reached only when f did not stop.
  auto stop = [](std::function<void()> f) { return [f] { f(); return lattice::Error(); }; };
  const std::string encText = "cannot encrypt: the Encryptor is empty (moved from): it has no parameters and no secret key";
  const std::string pencText =
      "cannot encrypt: the BitwisePublicEncryptor is empty (moved from): it has no parameters and no public key";
  const std::string kgenText = "cannot generate keys: the KeyGenerator is empty (moved from): it has no parameters";
  const std::string evalText =
      "cannot evaluate: the Evaluator is empty (moved from): it has no parameters and no bootstrap key";
  // Encrypt stops, while EncryptSafe returns its error and EncryptByte stops, both with the prefix
  // "fhe encrypt: ". The public encryptor returns errors, and an unknown integer type is refused
  // for the emptiness first.
  std::vector<Case> cases = {
      {"Encryptor.Encrypt", Stops, encText, stop([&] { (void)enc.Encrypt(true); })},
      {"Encryptor.EncryptSafe", Fails, "fhe encrypt: " + encText, [&] { return errorOf(enc.EncryptSafe(true)); }},
      {"Encryptor.EncryptByte", Stops, "fhe encrypt: " + encText, stop([&] { (void)enc.EncryptByte(1); })},
      {"Decryptor.Decrypt", Stops,
       "cannot decrypt: the Decryptor is empty (moved from): it has no parameters and no secret key",
       stop([&] { (void)decE.Decrypt(bit); })},
      {"BitwisePublicEncryptor.Encrypt", Fails, pencText, [&] { return errorOf(penc.Encrypt(true)); }},
      {"BitwisePublicEncryptor.EncryptUint64", Fails, pencText, [&] { return errorOf(penc.EncryptUint64(1, FheUint8)); }},
      {"BitwisePublicEncryptor.EncryptUint64 unknown type", Fails, pencText,
       [&] { return errorOf(penc.EncryptUint64(1, static_cast<FheUintType>(99))); }},
      {"KeyGenerator.GenSecretKey", Stops, kgenText, stop([&] { (void)kgen.GenSecretKey(); })},
      {"KeyGenerator.GenPublicKey", Stops, kgenText, stop([&] { (void)kgen.GenPublicKey(k.sk); })},
      {"KeyGenerator.GenBootstrapKey", Stops, kgenText, stop([&] { (void)kgen.GenBootstrapKey(k.sk); })},
      {"KeyGenerator.GenKeyPair", Stops, kgenText, stop([&] { (void)kgen.GenKeyPair(); })},
      {"KeyGenerator.ScaleBR", Stops, kgenText, stop([&] { (void)kgen.ScaleBR(); })},
      {"Evaluator.NOT", Stops, evalText, stop([&] { (void)eval.NOT(bit); })},
  };
  using Gate2 = lattice::Result<Ciphertext> (Evaluator::*)(const Ciphertext&, const Ciphertext&);
  // Every two-input gate is called through a member pointer on the empty evaluator, and each must
  // return the same error.
  const std::pair<const char*, Gate2> gates2[] = {
      {"AND", &Evaluator::AND},     {"OR", &Evaluator::OR},       {"XOR", &Evaluator::XOR},
      {"NAND", &Evaluator::NAND},   {"NOR", &Evaluator::NOR},     {"XNOR", &Evaluator::XNOR},
      {"ANDNY", &Evaluator::ANDNY}, {"ANDYN", &Evaluator::ANDYN}, {"ORNY", &Evaluator::ORNY},
      {"ORYN", &Evaluator::ORYN},
  };
  for (const auto& [name, gate] : gates2) {
    // gate is copied into each lambda so each case keeps its own gate; eval is taken by reference
    // and is still alive when runCases runs.
    cases.push_back({std::string("Evaluator.") + name, Fails, evalText, [&, gate] { return errorOf((eval.*gate)(bit, bit)); }});
  }
  using Gate3 = lattice::Result<Ciphertext> (Evaluator::*)(const Ciphertext&, const Ciphertext&, const Ciphertext&);
  const std::pair<const char*, Gate3> gates3[] = {
      {"MUX", &Evaluator::MUX},   {"AND3", &Evaluator::AND3},   {"OR3", &Evaluator::OR3},
      {"NAND3", &Evaluator::NAND3}, {"NOR3", &Evaluator::NOR3}, {"MAJORITY", &Evaluator::MAJORITY},
  };
  for (const auto& [name, gate] : gates3) {
    cases.push_back(
        {std::string("Evaluator.") + name, Fails, evalText, [&, gate] { return errorOf((eval.*gate)(bit, bit, bit)); }});
  }
  // Refresh and a gate on the copy of the empty evaluator fail with the same text.
  cases.push_back({"Evaluator.Refresh", Fails, evalText, [&] { return errorOf(eval.Refresh(bit)); }});
  cases.push_back({"Evaluator.AND of a copy", Fails, evalText, [&] { return errorOf(evalCopy.AND(bit, bit)); }});

  const std::string bwText = "cannot evaluate: the BitwiseEvaluator is empty (moved from): it has no gate evaluator";
  // Both BitwiseEvaluators are empty: owned because it was moved out, borrowed because it was
  // moved-assigned from. e is copied into each lambda because the loop variable is gone by the
  // time runCases calls them.
  for (auto [kind, e] : {std::pair{"owned", &owned}, std::pair{"borrowed", &borrowed}}) {
    const std::string p = std::string("BitwiseEvaluator (") + kind + ").";
    const std::vector<Case> more = {
        {p + "Add", Fails, bwText, [&, e] { return errorOf(e->Add(one, one)); }},
        {p + "Sub", Fails, bwText, [&, e] { return errorOf(e->Sub(one, one)); }},
        {p + "ScalarAdd", Fails, bwText, [&, e] { return errorOf(e->ScalarAdd(one, 1)); }},
        {p + "Eq", Fails, bwText, [&, e] { return errorOf(e->Eq(one, one)); }},
        {p + "Lt", Fails, bwText, [&, e] { return errorOf(e->Lt(one, one)); }},
        {p + "HalfAdder", Fails, bwText, [&, e] { return errorOf(e->HalfAdder(bit, bit)); }},
        {p + "FullAdder", Fails, bwText, [&, e] { return errorOf(e->FullAdder(bit, bit, bit)); }},
        {p + "Not", Stops, bwText, stop([&, e] { (void)e->Not(one); })},
    };
    // The per-kind cases are added to the shared list so that a single runCases call covers every
    // worker.
    cases.insert(cases.end(), more.begin(), more.end());
  }
  runCases(cases);

  // Copy needs nothing of the evaluator.
  EXPECT_TRUE(dec.Decrypt(eval.Copy(bit)));
  // The objects moved to work: the evaluator lent by the moved-from BitwiseEvaluator too.
  lattice::Result<Ciphertext> r = evalE.AND(bit, bit);
  // ASSERT ends the test on an error, so *r is never read from a failed Result.
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(dec.Decrypt(*r));
  // evalE lent through borrowedTo still evaluates, even though the BitwiseEvaluator it came from
  // is empty.
  lattice::Result<BitCiphertext> sum = borrowedTo.Add(one, one);
  ASSERT_TRUE(sum) << sum.error().Message();
  // one holds the true bit, so 1 + 1 = 2 = binary 10, and bit 0 of the sum decrypts to false.
  EXPECT_FALSE(dec.Decrypt(sum->At(0)));
  // The count is held by borrowedTo, and the test expects two bootstraps for this single one-bit
  // addition.
  EXPECT_EQ(borrowedTo.Bootstraps(), 2);
}

}  // namespace
}  // namespace fhe
