// proof: proves a portfolio compliant while its data stays encrypted. It takes
// no flags and ignores its arguments.
#include <exception>
#include <iostream>

#include "fhe/cmd/demos/proof/proof.h"

int main() {
  try {
    return fhe::demos::proof::run(std::cout, std::cerr);
  } catch (const std::exception& e) {
    // A stop inside the libraries (a programming error): its message, status 1.
    std::cout.flush();
    std::cerr << e.what() << '\n';
    return 1;
  }
}
