// What the demonstration programs share: the set-up of parameters and keys, the byte
// codec over encrypted bits, and comparator and adder circuits made of bootstrapped
// gates. Every gate but NOT is one bootstrap, so a circuit's cost is its gate count.
// The circuits return the first gate error as a value; they run on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string_view>

#include "fhe/fhe.h"
#include "lattice/utils/errors.h"

namespace fhe::demos {

// Element i encrypts bit i of the value, element 0 the least significant bit.
using EncryptedByte = std::array<Ciphertext, 8>;
// The vote counter: 7 bits, bit 0 first, counts 0 to 127.
using EncryptedCounter = std::array<Ciphertext, 7>;

// The objects of one run: built once by the set-up, alive until the program ends. The
// evaluator holds the bootstrap key by shared reference.
struct Context {
  Parameters params;
  KeyGenerator keyGen;
  SecretKey sk;
  std::shared_ptr<BootstrapKey> bsk;
  Encryptor encryptor;
  Decryptor decryptor;
  Evaluator evaluator;
};

// PN10QP27 parameters, a key pair (its public key unused), the bootstrap key, the
// secret-key encryptor and decryptor and the gate evaluator. The parameters' error is
// returned unchanged; key generation failures stop the program.
lattice::Result<std::unique_ptr<Context>> NewSetup();

// The programs' set-up lines around NewSetup: writes label (no line break) to out and
// flushes it, builds, then writes "done (<time>)" and an empty line. On error writes
// "error: <text>" to err and returns null; the program then ends with status 1.
std::unique_ptr<Context> RunSetup(std::string_view label, std::ostream& out, std::ostream& err);

// The set-up line of every program but voting.
inline constexpr std::string_view kSetupLabel = "Initializing FHE... ";

// The run of a program without flags: its title and subtitle lines, each followed by a
// line break and the subtitle by an empty line, flushed; the set-up lines (RunSetup
// with kSetupLabel); then scenario(context), whose status is the program's. A failed
// set-up gives status 1.
int RunScenario(std::string_view title, std::string_view subtitle, std::ostream& out, std::ostream& err,
                const std::function<int(Context&)>& scenario);

// A program's main over run(std::cout, std::cerr): run's status, or after a stop inside
// the libraries (an exception: a programming error) standard output flushed, the
// exception's message and a line break on standard error, and status 1.
int RunMain(const std::function<int(std::ostream& out, std::ostream& err)>& run);

// Byte codec: eight fresh encryptions, and the value of eight decrypted bits.
EncryptedByte encryptByte(const Encryptor& encryptor, uint8_t value);
uint8_t decryptByte(const Decryptor& decryptor, const EncryptedByte& b);

// Encrypted comparisons, most significant bit first: 2 + 7*5 = 37 bootstraps each.
// ltEncrypted: a < b; leEncrypted: NOT(b < a); gtEncrypted: b < a. Gate errors come
// back unchanged.
lattice::Result<Ciphertext> ltEncrypted(Evaluator& eval, const EncryptedByte& a, const EncryptedByte& b);
lattice::Result<Ciphertext> leEncrypted(Evaluator& eval, const EncryptedByte& a, const EncryptedByte& b);
lattice::Result<Ciphertext> gtEncrypted(Evaluator& eval, const EncryptedByte& a, const EncryptedByte& b);
// a >= b, as NOT(a < b) over the same chain; an error of bit i's ANDNY comes back as
// "bit i ANDNY: <text>", one of its XOR as "bit i XOR: <text>", the rest unchanged.
lattice::Result<Ciphertext> geEncrypted(Evaluator& eval, const EncryptedByte& a, const EncryptedByte& b);

// a + b modulo 256 by ripple carry (the carry in is a fresh encryption of false, the
// carry out of bit 7 is dropped): 24 bootstraps. The first gate error unchanged.
lattice::Result<EncryptedByte> addBytes(Evaluator& eval, const Encryptor& encryptor, const EncryptedByte& a,
                                        const EncryptedByte& b);

// counter + bit modulo 128 by a half-adder chain: 14 bootstraps. Errors come back as
// "bit i XOR: <text>" and "bit i AND: <text>".
lattice::Result<EncryptedCounter> addBit(Evaluator& eval, const EncryptedCounter& counter, const Ciphertext& bit);

}  // namespace fhe::demos
