// voting: tallies a shareholder vote over encrypted ballots.
#include <ostream>
#include <string>
#include <vector>

#include "fhe/cmd/demos/voting/voting.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return fhe::demos::RunMain(
      [&args](std::ostream& out, std::ostream& err) { return fhe::demos::voting::run(args, out, err); });
}
