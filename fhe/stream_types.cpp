/*
 * Describes, once per process, how the gate library's bit ciphertext, public key and
 * blind-rotation key set are written to the object stream, and hands out references to those
 * descriptions. Types holds every description. Its field initializers create the sequences, the
 * externals and the still-empty records in declaration order. Its constructor then fills in each
 * record's members, so a record may name any other record declared in the struct. types() builds
 * the struct on its first call and never frees it, and each public function wraps one record in
 * PointerTo.
 */
#include "fhe/stream_types.h"

namespace fhe::streamtypes {

using objstream::ArrayOf;
using objstream::BoolType;
using objstream::External;
using objstream::IntType;
using objstream::NewExternal;
using objstream::NewRecord;
using objstream::PointerTo;
using objstream::SequenceOf;
using objstream::Type;
using objstream::UintType;

namespace {

// Every type once, built on first use. Member lists follow the lattice types' public
// fields in declaration order: the registry numbers a type's parts in that order, so
// changing a list changes the numbers later streams of a process carry.
struct Types {
  const Type* wordRow = SequenceOf(UintType(), "[]uint64");
  // Built from wordRow, so it must stay declared after it: default member initializers run in
  // declaration order. The same holds for vectorQP after qpPoly, polyVector after ringPoly, and
  // gadgetMatrix after vectorQPRow.
  const Type* wordMatrix = NewExternal("structs.Matrix[uint64]", External::Binary, SequenceOf(wordRow, "[][]uint64"));
  Type* ringPoly = NewRecord("Poly", External::Binary);

  // A second record also named "Poly", a separate object from ringPoly. rgswCiphertext and
  // ciphertext are likewise two distinct records both named "Ciphertext".
  Type* qpPoly = NewRecord("Poly", External::Binary);
  const Type* vectorQP = NewExternal("VectorQP", External::Binary, SequenceOf(qpPoly, "[]ringqp.Poly"));
  Type* publicKey = NewRecord("PublicKey", External::Binary);

  const Type* bigFloat = NewExternal("bignum.Float", External::OwnEncoder);
  const Type* bigInt = NewExternal("bignum.Int", External::OwnEncoder);
  Type* scale = NewRecord("Scale", External::Binary);
  Type* dimensions = NewRecord("Dimensions");
  Type* plaintextMeta = NewRecord("PlaintextMetaData", External::Binary);
  Type* ciphertextMeta = NewRecord("CiphertextMetaData", External::Binary);
  Type* metaData = NewRecord("MetaData", External::Binary);
  const Type* polyVector = NewExternal("structs.Vector[ring.Poly]", External::Binary, SequenceOf(ringPoly, "[]ring.Poly"));
  Type* element = NewRecord("rlwe.Element[ring.Poly]", External::Binary);
  Type* ciphertext = NewRecord("Ciphertext", External::Binary);

  const Type* vectorQPRow = SequenceOf(vectorQP, "[]ringqp.VectorQP");
  const Type* gadgetMatrix =
      NewExternal("structs.Matrix[ringqp.VectorQP]", External::Binary, SequenceOf(vectorQPRow, "[][]ringqp.VectorQP"));
  Type* gadget = NewRecord("GadgetCiphertext", External::Binary);
  Type* rgswCiphertext = NewRecord("Ciphertext", External::Binary);
  Type* evaluationKey = NewRecord("EvaluationKey", External::Binary);
  Type* galoisKey = NewRecord("GaloisKey", External::Binary);
  Type* keySet = NewRecord("MemBlindRotationEvaluationKeySet");

  // Members are assigned only here, after every record object exists, so a record can refer to one
  // declared later in the struct.
  Types() {
    ringPoly->members = {{"Coeffs", wordMatrix}};
    qpPoly->members = {{"Q", ringPoly}, {"P", ringPoly}};
    publicKey->members = {{"Value", vectorQP}};

    scale->members = {{"Value", bigFloat}, {"Mod", PointerTo(bigInt)}};
    dimensions->members = {{"Rows", IntType()}, {"Cols", IntType()}};
    plaintextMeta->members = {{"Scale", scale},
                              {"LogDimensions", dimensions},
                              {"IsBatched", BoolType()},
                              {"IsBitReversed", BoolType()}};
    ciphertextMeta->members = {{"IsNTT", BoolType()}, {"IsMontgomery", BoolType()}};
    metaData->members = {{"PlaintextMetaData", plaintextMeta}, {"CiphertextMetaData", ciphertextMeta}};
    element->members = {{"MetaData", PointerTo(metaData)}, {"Value", polyVector}};
    ciphertext->members = {{"Element", element}};

    gadget->members = {{"BaseTwoDecomposition", IntType()}, {"Value", gadgetMatrix}};
    rgswCiphertext->members = {{"Value", ArrayOf(gadget, 2, "[2]rlwe.GadgetCiphertext")}};
    evaluationKey->members = {{"GadgetCiphertext", gadget}, {"Seed", PointerTo(ArrayOf(UintType(), 32, "[32]uint8"))}};
    galoisKey->members = {{"GaloisElement", UintType()}, {"NthRoot", UintType()}, {"EvaluationKey", evaluationKey}};
    // The member names come from the header's constants, which any code looking up these two
    // members by name can share.
    keySet->members = {{BlindRotationKeysMember, SequenceOf(PointerTo(rgswCiphertext), "[]*rgsw.Ciphertext")},
                       {AutomorphismKeysMember, SequenceOf(PointerTo(galoisKey), "[]*rlwe.GaloisKey")}};
  }
};

// A function-local static is initialized on the first call, and C++ makes that initialization
// thread-safe, so concurrent first callers all get the same instance.
const Types& types() {
  static const Types* t = new Types();  // lives for the process, like the registry
  return *t;
}

}  // namespace

const Type* BitCiphertextType() { return PointerTo(types().ciphertext); }
const Type* PublicKeyType() { return PointerTo(types().publicKey); }
const Type* BlindRotationKeySetType() { return PointerTo(types().keySet); }

}  // namespace fhe::streamtypes
