// A plain driver for a fuzz target: runs every file named on the command line, and every
// file of every folder named, through LLVMFuzzerTestOneInput once. A crash or a
// sanitizer report ends it; otherwise it says how many inputs ran. A name that is
// neither a file nor a folder is an error (status 2), so a replay of a corpus that was
// never written does not pass as an empty run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void run(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    if (!std::filesystem::exists(p)) {
      std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
      return 2;
    }
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p)) {
        if (e.is_regular_file()) {
          run(e.path());
          ++count;
        }
      }
    } else {
      run(p);
      ++count;
    }
  }
  std::printf("%zu inputs ran\n", count);
  return 0;
}
