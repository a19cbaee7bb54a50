// Writes a starting corpus for each fuzz target into <dir>/<target>/: valid bytes of
// every form (the gate parameters' bit ciphertexts and public key, a bootstrap key over
// small rings, streams and polynomials made by hand), from which the fuzzer mutates.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fhe/fhe.h"
#include "fhe/fuzz/fuzz_common.h"
#include "fhe/objstream/objstream.h"
#include "fhe/poly_form.h"
#include "lattice/core/rgsw/blindrot/keys.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/core/rlwe/parameters_literal.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Creates <dir>/<target> if needed and writes the bytes to a file there. The stream is a
// temporary, so it is closed at the end of its statement, before the size is printed.
void put(const fs::path& dir, const std::string& target, const std::string& name, const Bytes& b) {
  fs::create_directories(dir / target);
  std::ofstream(dir / target / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                             static_cast<std::streamsize>(b.size()));
  std::printf("%s/%s: %zu bytes\n", target.c_str(), name.c_str(), b.size());
}

// A ring of degree 2^logN over one modulus, in NTT form. It aborts through Panicf if the literal
// is refused.
lattice::rlwe::Parameters small(int logN) {
  lattice::rlwe::ParametersLiteral lit;
  lit.LogN = logN;
  lit.Q = std::vector<uint64_t>{134215681};
  lit.NTTFlag = true;
  auto [p, err] = lattice::rlwe::NewParametersFromLiteral(lit);
  if (err) lattice::Panicf("parameters: %s", err.Message().c_str());
  return p;
}

// A bootstrap key over rings of degree 32 (rotation) and 16 (LWE), cut to one key of
// each kind (the whole set is some 100 kB, too long for quick runs).
void bootstrapKeys(const fs::path& dir) {
  using namespace lattice;
  // Degree 2^5 = 32 for the rotation ring and 2^4 = 16 for the LWE ring.
  rlwe::Parameters br = small(5), lwe = small(4);
  auto skBR = rlwe::NewKeyGenerator(br).GenSecretKeyNew();
  auto skLWE = rlwe::NewKeyGenerator(lwe).GenSecretKeyNew();
  rlwe::EvaluationKeyParameters evk;
  evk.BaseTwoDecomposition = 7;
  auto set = std::make_shared<blindrot::MemBlindRotationEvaluationKeySet>(
      blindrot::GenEvaluationKeyNew(br, *skBR, lwe, *skLWE, std::span<const rlwe::EvaluationKeyParameters>(&evk, 1)));
  fhe::BootstrapKey key;
  // Only the four polynomials that the key's byte form stores get rows, each one row of 32 ones.
  // XOR, XNOR, ID and MAJORITY are left empty, as the key generator's table marks them not stored.
  for (ring::Poly* p : {&key.TestPolyAND, &key.TestPolyOR, &key.TestPolyNAND, &key.TestPolyNOR}) {
    p->Coeffs.assign(1, structs::Row<uint64_t>(32, 1));
  }
  // The full set is copied, so resizing changes the copy. resize(1) keeps only the first key of
  // each kind.
  auto cut = std::make_shared<blindrot::MemBlindRotationEvaluationKeySet>(*set);
  cut->BlindRotationKeys.resize(1);
  cut->AutomorphismKeys.resize(1);
  key.BRK = cut;
  put(dir, "bootstrap_key", "one_of_each", key.MarshalBinary().value());
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is required; otherwise the program exits with status 2, as the replay
  // driver does.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  const fhe::Parameters& params = fhe::fuzz::Params();
  fhe::KeyGenerator kgen = fhe::NewKeyGenerator(params);
  auto [sk, pk] = kgen.GenKeyPair();
  fhe::BitwisePublicEncryptor enc = fhe::NewBitwisePublicEncryptor(params, pk);

  // These bytes serve as both the bit_ciphertext seed and the objstream seed, since a bit
  // ciphertext is written as one object stream.
  const Bytes bit = enc.Encrypt(true).value().MarshalBinary().value();
  put(dir, "bit_ciphertext", "true", bit);
  put(dir, "public_key", "key", pk.MarshalBinary().value());
  // Three framings of BitCiphertext: a wrapped bool, a four-bit value (9 = 1001 in binary), and a
  // default one with no bits.
  put(dir, "uint_ciphertext", "ebool", fhe::WrapBoolCiphertext(enc.Encrypt(false).value()).MarshalBinary().value());
  put(dir, "uint_ciphertext", "euint4", enc.EncryptUint64(9, fhe::FheUint4).value().MarshalBinary().value());
  put(dir, "uint_ciphertext", "empty", fhe::BitCiphertext().MarshalBinary().value());

  // Streams: the bit's, and a record value whose members the reader passes over.
  put(dir, "objstream", "bit", bit);
  {
    using namespace fhe::objstream;
    Registry reg;
    Type* inner = NewRecord("In");
    inner->members = {{"X", IntType()}, {"M", MapOf(TextType(), UintType(), "map[string]uint64")}};
    Type* rec = NewRecord("Rec");
    // The record covers text, a sequence of external bytes, a nested record holding a map, and a
    // fixed array, so the reader's Skip has every kind of member to pass over.
    rec->members = {{"T", TextType()}, {"S", SequenceOf(NewExternal("E", External::Binary), "[]E")}, {"I", inner},
                    {"A", ArrayOf(IntType(), 2, "[2]int")}};
    Writer w(reg);
    w.Describe(rec);
    Bytes body;
    RecordEncoder r(body);
    PutText(r.Member(0), "hi");
    // The sequence gets a count of 1, then its single element, {1, 2}, appended to the shared
    // body. The map below and the array of length 2 follow the same pattern: count first, then the
    // items.
    PutUint(r.Member(1), 1);
    PutBytes(body, Bytes{1, 2});
    RecordEncoder in(r.Member(2));
    PutInt(in.Member(0), -5);
    PutUint(in.Member(1), 1);
    PutText(body, "k");
    PutUint(body, 7);
    in.End();
    PutUint(r.Member(3), 2);
    PutInt(body, 1);
    PutInt(body, 2);
    r.End();
    // The value can be written only after Describe has given rec a definition in the stream.
    w.Value(rec, body);
    put(dir, "objstream", "record", w.Bytes());
  }

  {
    lattice::ring::Poly p;
    // The rows cover a short row, an empty row, and the largest 64-bit coefficient.
    p.Coeffs = {{1, 2, 3}, {}, {~uint64_t{0}}};
    Bytes b;
    (void)fhe::detail::serializePoly(b, p);
    (void)fhe::detail::serializePoly(b, p);
    put(dir, "poly_form", "two", b);
  }
  bootstrapKeys(dir);
  return 0;
}
