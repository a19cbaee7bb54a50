/*
 * Tests the keyed stream against known answers, and under split reads, resets, key copies, the
 * key-size limit, the end of the stream and concurrent readers. It then tests ThreadSafePRNG for
 * both of its uses: full fills, distinct output across threads, and a forked child that draws
 * other bytes. Last, it checks RandInt for range and coverage. Expected bytes are written in hex
 * and compared byte for byte.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lattice/utils/sampling/sampling.h"

namespace lattice::sampling {
namespace {

// Every two hex characters become one byte through stoi in base 16; halving the size drops an odd
// final character.
std::vector<uint8_t> FromHex(std::string_view h) {
  std::vector<uint8_t> out(h.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(std::string(h.substr(2 * i, 2)), nullptr, 16));
  return out;
}

// From testdata/blake2xb_vectors.py: a BLAKE2b written from its definition, checked
// against hashlib. Key, the first 320 bytes, block 1000, and block 2^32 - 1 (the last).
struct Vector {
  // Hex key; the empty string is a zero-length key, which New hashes without a key block.
  const char* key;
  // The first 320 bytes, five whole blocks.
  const char* first;
  // Bytes 64000 .. 64063, block 1000 in full.
  const char* block1000;
  // Bytes 2^38 - 64 .. 2^38 - 1, block index 2^32 - 1, whose node offset fills all 32 bits.
  const char* blockLast;
};
// Keys of 0, 1, 32, 64 and 12 bytes; 64 is the largest that New accepts.
const Vector kVectors[] = {
    {"",
      "bc2cc15201a9ffc24e7d4a7c18543125b5ffec88826ec25b0083ab69ba9680c8362b9226cbc7e799d8274f220ed85a04"
      "c68db8c918fe7581b19eec57668b57688cea87d8cd19baa8cc508f07edf6f46ce1830b92bb80294de9075eddeb9cbb97"
      "1d22b012b7fdf117e966ab6879d00ab7eab7768c02bfe8d1e7a526ef87523c8cb9ff1f9c2adb51596bcd83726a62b2b0"
      "e5a2fb878fe1e3c851f0178d6ef994a1a570d072233925ba825ec2c5143ea1fe82d2f28e8f9d9909d47cb53a9b82f81e"
      "db8961279b8ea815caf0379f190289db246912416bf9b38179bf3ac43bfb2672f6eaf841d02cc7560707e8005c7cfd9f"
      "87f60321f3e4b507f8ab7ef184f9362fc2a76738ee9ca1cd1eef5d56dd4c643d9a0e55a399b4a43ac34a7240b2b8333b"
      "90da9cdc4f1b1a81fb751b0daccc6c7b9e1abb2207b2f22f3fc5bb680a306335",
      "d5b13c6f7c80ae8a6e51ccc29a4c881385c08ff61b9b61a3c6c1a728c0147d27dd57e204184c36845c36349b78c74f54"
      "cda0e4f48b517b2041671ece3367e0ef",
      "12cb0b71116883a2c69601f21119cff5010ae6482e728ff34e556247ed0fa8f7745ae6413bfa2c1d145043aff352df24"
      "0841e0b286968d4d0f3da23e2e9c94db"},
    {"00",
      "b15b87ded41197b3096cebe1ac5a41136c4672b62a8794462c2cfcd7f1106c70b6cde9fb6b95aca026a0e0b9dda21314"
      "62635f5089e90443fb32185a5f8dd3748ad9350670585bdb5ef24c4820f445e50f280db11f170a6f6a0e3e65fc8a912e"
      "a63f86997727a6cfef04ffd2a21f7ddcde54cd0fe2643c16085272f102c93346ecc7480da3e1a43cd293cc40978fdaab"
      "234eb79236a952b618eaea4528024efc3a7b6322ae4d88bdf6a766c3d18fe32bedce53e84059af00a1c4a5308a159578"
      "f066a67944f2c4fe4f69bd48955b8c18ca19550d57e41d0bb2ebd04ce9f16e89030334e2fa72dc87ad59a7b5dcc3a3cf"
      "0ca55c22ced1647428c970dd1b5a687c65ae2304ea4fbc9c78b2c5761d44dc79f1cb5d87879d4f7eab7c84a904b86ec2"
      "bda84d611dc2be342c198ea11fd2a4e33e1ffce2a351bb3748175a5c1cd044b1",
      "e8ff28ba2bbc9d79eb9c251101682295a3dcbb8cd2dd65464f37fd8a5a7eb2a1ce345c0aeaf75bcabf71173b809ccb73"
      "010625a7625a449d5b53bb0711e954fd",
      "67eed59d2a30b4c5d558b45aa56bd0b8749b4c87dd3380c6d6beaa06ad7b299f7efe6490b97f9a32578277dbccb49872"
      "4727ce063a76ccce631fb160d3933432"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
      "81774c0b7d0ced259644243682535a5f118748f61ea4ebac47afcad2efdd2c109e0fac79583a09169fa9e7fc88e567d7"
      "e1c9c2cca79e129bf58cb38d105ada8523f32bd5d751b521810fe9fd5f5237d2415d84fe244f1911bc4c4b9e9e4266b2"
      "b639263ad4ee5550ed373d43e5bab97a7a6856e4bfbebf021a62d8075a2833fac9f560fdeb7e2fc1aeba3dda433cb4c0"
      "f9118a87a5555f29ae846850b2bdec2e7aad08a5a47fa922d08ed1d3084dc4dbb4ce6c4e9d3a7587d2c84eb269d89399"
      "d2e12ddc8702bb582cf67ab0736f1232f678c1326a8d208ddcdd20b2eb44d5859ff5e21f045c43d88aa4ecd7aad8b08d"
      "5a145951baec08a01d86deb5122718e85701fd78f98627bfbbc2ef7266ed3949a69f7adaf861deafae72eae9baefe2b9"
      "e64e4e316aaf99a12645dcb922afe680dacf6aecd8dfdf6aae40ab850c024a98",
      "0eab5be3734288e74b098e513050b8ff0201b9024ebcf4fd15b8ada53010648440891b35d5821e5c941078476767522f"
      "26dcfdbdc4011842715f4fa9db537f15",
      "a97b5fa0bcac5f651b10ec3018ffb9929f819ba67669b682d7c1a3cd88d3d3b8840df780f4d48634c873dfd6dbae6557"
      "452fa57a4a649d32ecb4671ea7d3ab6f"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
      "303132333435363738393a3b3c3d3e3f",
      "1cfcb94834af6bddb5b7f2bc8b8f17e00fbc1e5fad74daf4f4a59c7c9623aa48afe460b9ae2d2d274db709063efe3ce0"
      "1493a395c068c831ff1531d05bbc796f6d6665953c75cd59f9b3cc8f9eeeeb3fa6b1ddbe5a502c2b9f67f3a9432c980d"
      "52e9fa95db5c0d8c14e778e42718a7e1f1b94fa80f7b70281ce380bc6107b099fbad54832591acfdb63419062df56189"
      "9b83955cd08645eb5c0bde3cab89928b6c30a7c4dbf59bfbd101e193bc06970493d413e26d9bc1d842717bca38e1989f"
      "25bb696b3e1a13b6bbb515d0214fd3a64eee7b68bf4ac2a16ba486a63c01734f85a03c46fc91d539f31d28fe93cb5c17"
      "4f2703d3b2eb5c1cb7e4a5890b304b9d4c54b1cd6c34332c48b4031434f451e6a635916784049dc830e6fe570ca256ad"
      "03d3ba0732d04a181954af834740b7fc5851c3aac84e503f9410e2471c7a8415",
      "295f783a5e775c6c3900fb23a5864a4c6f2a52f1a9b879d68b665547dd40ff7871bb79d67f20da6656dd4c693afd4c7a"
      "30d0927bbd6ac573b8ac03f88403a94a",
      "26640e3c82f6207f1dc41f30a0f0dae2dedcf16a9a6d09000e56af4bafb74d77c4231159fe318340c0016b57c313ffc2"
      "3802e7b032b2a134c5e939d4621cbbcb"},
    {"6c6174746963652073656564",
      "c406032ae655992204e9982d71c107fe65c08fde07ed6229399797920afff3bea800b066ab4088413bb45cdf9f7cc904"
      "8ecfc4bd900c4fe27d79e0592e1575e5573844c28423db1b9242646fec2f52ebd44b0397fb40b37a0f50532503547b84"
      "934a8bd3421ce7e932c9dbe75520d09c2592dfac0fb5b15fd48b84bb7488c307fd0d02748fbea8ca31d1f493cf2094f0"
      "7ec914c8877fe9a127d72227446cf505e04f1adb10b529e462bde2818c6b93c9270636697354a8d4c324b3f873c2e8c4"
      "e61a84fd0b07e035e1bba750e6c19d2a5e9df5fda080e9f7d2f023549985bd7f80ee86548527a812f8a8129995435ebb"
      "0e5ab6d400b805c3d90b4e44c3257116aeb0e05fd1a05ea16ebca72244cbac2a1ea13e9a7c73bf828c658384a2c56728"
      "1211acdb0e96bf770ce996926c13548e88414378ecdc76e308e13f3eef177a1b",
      "12d845e7eab3f0b218e4ee9d6ea1be4703afe58d570b11ccdee37998d34a1b994ac1e8b8aa86e14a04c6e509ce570674"
      "faef92ee873fe2b857b89c6ba065662b",
      "da7decbb2c37e67fc474ee1e237b2f4e64df44a318cfe31a8a4772bdfbf531acaf87f2789be09dcba028bfdabf448d3a"
      "5fb278c0086e7512603dfd0d126d606a"},
};

// A failed construction is recorded together with its error message instead of stopping the test
// at once.
std::unique_ptr<KeyedPRNG> MustNew(const std::vector<uint8_t>& key) {
  auto prng = NewKeyedPRNG(key);
  EXPECT_TRUE(prng.has_value()) << prng.error().Message();
  return std::move(*prng);
}

// Checks the full count and an empty error, so a short read fails at the call that made it.
std::vector<uint8_t> ReadN(PRNG& prng, size_t n) {
  std::vector<uint8_t> out(n);
  IOResult r = prng.Read(out);
  EXPECT_EQ(r.n, static_cast<int64_t>(n));
  EXPECT_TRUE(r.err.ok()) << r.err.Message();
  return out;
}

// The 320-byte read goes through KeyedPRNG; the seeks use a bare Blake2xb, which reaches the far
// blocks without reading up to them.
TEST(KeyedPRNG, KnownAnswers) {
  for (const auto& v : kVectors) {
    auto prng = MustNew(FromHex(v.key));
    EXPECT_EQ(ReadN(*prng, 320), FromHex(v.first)) << "key " << v.key;

    auto x = Blake2xb::New(FromHex(v.key));
    ASSERT_TRUE(x.has_value());
    std::vector<uint8_t> block(64);
    // 64 * 1000 lands on offset 0 of block 1000.
    x->Seek(64 * 1000);
    ASSERT_TRUE(x->Read(block).err.ok());
    EXPECT_EQ(block, FromHex(v.block1000)) << "key " << v.key;
    // The last whole block, index 2^32 - 1.
    x->Seek(Blake2xb::kStreamLength - 64);
    ASSERT_TRUE(x->Read(block).err.ok());
    EXPECT_EQ(block, FromHex(v.blockLast)) << "key " << v.key;
  }
}

TEST(KeyedPRNG, ReadSplitsGiveOneStream) {
  const auto key = FromHex(kVectors[2].key);  // 32 bytes, as the system's seeds
  const std::vector<uint8_t> want = FromHex(kVectors[2].first);
  struct Split {
    const char* name;
    std::vector<size_t> sizes;
  };
  // Every split adds up to 320 bytes. The 63 and 65 splits make reads cross block boundaries in
  // the middle of a call, and the empty reads must not move the position.
  const Split splits[] = {
      {"one read", {320}},
      {"single bytes", std::vector<size_t>(320, 1)},
      {"63 then 65", {63, 65, 63, 65, 64}},
      {"65 then 63", {65, 63, 65, 63, 64}},
      {"with empty reads", {0, 100, 0, 100, 120}},
      {"ten of 32", std::vector<size_t>(10, 32)},
  };
  for (const auto& s : splits) {
    auto prng = MustNew(key);
    std::vector<uint8_t> got;
    for (size_t n : s.sizes) {
      auto part = ReadN(*prng, n);
      got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, want) << s.name;
  }
  // Two streams from the same key agree well past the vectors.
  auto a = MustNew(key), b = MustNew(key);
  // 1000 is not a multiple of 64, so the single read ends inside block 15, while the 100-byte
  // pieces cross block boundaries at other points.
  std::vector<uint8_t> whole = ReadN(*a, 1000), pieces;
  for (int i = 0; i < 10; ++i) {
    auto part = ReadN(*b, 100);
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(whole, pieces);
}

TEST(KeyedPRNG, ResetRestarts) {
  auto prng = MustNew(FromHex(kVectors[4].key));
  auto first = ReadN(*prng, 100);
  // Leaves pos at 1100, inside block 17, so the reset below must recompute block 0 rather than
  // reuse the cached block.
  ReadN(*prng, 1000);
  prng->Reset();
  EXPECT_EQ(ReadN(*prng, 100), first);
  ReadN(*prng, 5);  // mid-block
  // This reset comes with block 1 cached, at offset 41.
  prng->Reset();
  EXPECT_EQ(ReadN(*prng, 320), FromHex(kVectors[4].first));
}

TEST(KeyedPRNG, KeyIsACopy) {
  const auto key = FromHex(kVectors[2].key);
  auto prng = MustNew(key);
  auto k = prng->Key();
  EXPECT_EQ(k, key);
  // Changing the returned copy must leave the stored key and the stream untouched.
  k[0] ^= 0xFF;
  EXPECT_EQ(prng->Key(), key);
  EXPECT_EQ(ReadN(*prng, 320), FromHex(kVectors[2].first));
}

TEST(KeyedPRNG, KeySizeLimit) {
  // 64 bytes is the limit itself and must be accepted.
  EXPECT_TRUE(NewKeyedPRNG(std::vector<uint8_t>(64, 7)).has_value());
  auto r = NewKeyedPRNG(std::vector<uint8_t>(65, 7));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "blake2b: invalid key size");
}

TEST(Blake2xb, EndOfStream) {
  auto x = Blake2xb::New(FromHex(kVectors[0].key));
  ASSERT_TRUE(x.has_value());
  const std::vector<uint8_t> last = FromHex(kVectors[0].blockLast);
  // 2^38 - 10 is offset 54 of the last block, so only 10 bytes remain.
  x->Seek(Blake2xb::kStreamLength - 10);
  // 0xEE marks the bytes that Read must not write.
  std::vector<uint8_t> buf(64, 0xEE);
  IOResult r = x->Read(buf);  // crosses the end: only the 10 bytes left
  EXPECT_EQ(r.n, 10);
  EXPECT_TRUE(r.err.ok());
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 10),
            std::vector<uint8_t>(last.end() - 10, last.end()));
  EXPECT_EQ(buf[10], 0xEE);
  r = x->Read(buf);
  EXPECT_EQ(r.n, 0);
  EXPECT_TRUE(r.err.Is(ErrEOF()));
  x->Reset();
  // After Reset the first 64 bytes can be read again.
  EXPECT_EQ(x->Read(buf).n, 64);
}

TEST(KeyedPRNG, ConcurrentReadersGetDisjointPieces) {
  const auto key = FromHex(kVectors[2].key);
  auto shared = MustNew(key);
  // 4 x 200 reads of 64 bytes cover 51200 bytes, blocks 0 .. 799.
  constexpr int kThreads = 4, kReads = 200;
  std::vector<std::vector<std::vector<uint8_t>>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kReads; ++i) {
        std::vector<uint8_t> block(64);
        // Each Read runs whole under the mutex and every read has the same size, so each one
        // starts on a block boundary.
        EXPECT_TRUE(shared->Read(block).err.ok());
        got[t].push_back(block);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Every 64-byte read is one whole block of the stream, each block exactly once.
  auto ref = MustNew(key);
  // Bytes turned into a string so that blocks can be ordered in the multiset.
  auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
  // Multisets compare contents with their counts, so a block read twice or skipped fails the
  // check, whichever thread read it.
  std::multiset<std::string> want, have;
  for (int i = 0; i < kThreads * kReads; ++i) want.insert(text(ReadN(*ref, 64)));
  for (auto& g : got)
    for (auto& b : g) have.insert(text(b));
  EXPECT_EQ(have, want);
}

// Runs each test below once for each Use value.
class ThreadSafePRNGUse : public ::testing::TestWithParam<ThreadSafePRNG::Use> {};

TEST_P(ThreadSafePRNGUse, FillsEveryByte) {
  ThreadSafePRNG prng(GetParam());
  // A run of zeros at the end would show a partly filled buffer.
  for (size_t n : {1u, 64u, 4096u, 100000u}) {
    // Zero-filled, so any byte that Read leaves unwritten stays zero.
    std::vector<uint8_t> buf(n, 0);
    IOResult r = prng.Read(buf);
    EXPECT_EQ(r.n, static_cast<int64_t>(n));
    EXPECT_TRUE(r.err.ok());
    if (n >= 64) {
      // For uniform bytes, 32 zeros in a row have chance 2^-256, so a properly filled buffer does
      // not trip this check.
      EXPECT_TRUE(std::any_of(buf.end() - 32, buf.end(), [](uint8_t b) { return b != 0; }));
    }
  }
}

// One source for every thread: concurrent readers never see the same block twice.
TEST_P(ThreadSafePRNGUse, ThreadsDrawDistinctBytes) {
  constexpr int kThreads = 4, kReads = 200;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread builds its own ThreadSafePRNG of the same Use.
      ThreadSafePRNG prng(GetParam());
      for (int i = 0; i < kReads; ++i) {
        std::string block(32, '\0');
        EXPECT_TRUE(prng.Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(block.data()), block.size())).err.ok());
        got[t].push_back(block);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (auto& g : got) all.insert(g.begin(), g.end());
  // 800 draws of 32 bytes; the set keeps one copy of any repeat, so its size is 800 only if no two
  // draws are equal.
  EXPECT_EQ(all.size(), size_t{kThreads * kReads});
}

// A forked child must not replay the parent's stream.
TEST_P(ThreadSafePRNGUse, ForkedChildDrawsOtherBytes) {
  // qemu-user takes the advice to wipe the reserve's pages on fork and does not wipe them.
  if (const char* emulator = std::getenv("LATTICE_EMULATED")) {
    GTEST_SKIP() << "under the emulator " << emulator << " a forked child keeps its parent's pages";
  }
  ThreadSafePRNG prng(GetParam());
  std::array<uint8_t, 32> warm{}, parent{}, child{};
  // The parent draws once before forking, so the child starts from a process whose source has
  // already been used.
  ASSERT_TRUE(prng.Read(warm).err.ok());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child reads 32 bytes from a new ThreadSafePRNG of the same Use and sends them through
    // the pipe.
    const bool read = ThreadSafePRNG(GetParam()).Read(child).err.ok();
    const bool sent = read && write(fds[1], child.data(), child.size()) == static_cast<ssize_t>(child.size());
    // _exit ends the child without running exit handlers or flushing stdio; status 1 reports a
    // failed draw or a failed write.
    _exit(sent ? 0 : 1);
  }
  // Once the parent closes its write end, a child that exits without writing makes read return
  // short instead of blocking.
  close(fds[1]);
  ASSERT_TRUE(prng.Read(parent).err.ok());
  ASSERT_EQ(read(fds[0], child.data(), child.size()), static_cast<ssize_t>(child.size()));
  close(fds[0]);
  int status = 0;
  // Reaps the child before the comparison.
  waitpid(pid, &status, 0);
  // The parent's next 32 bytes and the child's first 32 bytes must differ.
  EXPECT_NE(parent, child);
}

INSTANTIATE_TEST_SUITE_P(Uses, ThreadSafePRNGUse,
                         ::testing::Values(ThreadSafePRNG::Use::Secret, ThreadSafePRNG::Use::Public),
                         [](const auto& info) {
                           // Names the two instances Secret and Public in the test output.
                           return std::string(info.param == ThreadSafePRNG::Use::Secret ? "Secret" : "Public");
                         });

TEST(RandInt, InRangeAndCoversIt) {
  const mpz_class bound = 10;
  std::vector<int> seen(10, 0);
  for (int i = 0; i < 2000; ++i) {
    mpz_class r = RandInt(bound);
    // Every draw must lie in [0, 10) before it indexes seen.
    ASSERT_TRUE(r >= 0 && r < bound);
    ++seen[r.get_ui()];
  }
  for (int c : seen) EXPECT_GT(c, 100);  // about 200 each
  // A bound just above 2^200 spans several GMP limbs, so the upper bound is checked beyond a
  // single machine word.
  const mpz_class big = (mpz_class(1) << 200) + 12345;
  for (int i = 0; i < 50; ++i) EXPECT_LT(RandInt(big), big);
}

}  // namespace
}  // namespace lattice::sampling
