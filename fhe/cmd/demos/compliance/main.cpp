// compliance: checks a portfolio's limits while its positions stay encrypted. It takes
// no flags and ignores its arguments.
#include <exception>
#include <iostream>

#include "fhe/cmd/demos/compliance/compliance.h"

int main() {
  try {
    return fhe::demos::compliance::run(std::cout, std::cerr);
  } catch (const std::exception& e) {
    // A stop inside the libraries (a programming error): its message, status 1.
    std::cout.flush();
    std::cerr << e.what() << '\n';
    return 1;
  }
}
