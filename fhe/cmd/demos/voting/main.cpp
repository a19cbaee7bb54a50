// voting: tallies a shareholder vote over encrypted ballots.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "fhe/cmd/demos/voting/voting.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return fhe::demos::voting::run(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    // A stop inside the libraries (a programming error): its message, status 1.
    std::cout.flush();
    std::cerr << e.what() << '\n';
    return 1;
  }
}
