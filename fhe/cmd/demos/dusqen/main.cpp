// dusqen: matches buy and sell limit orders on encrypted prices.
#include <exception>
#include <iostream>

#include "fhe/cmd/demos/dusqen/dusqen.h"

int main() {
  try {
    return fhe::demos::dusqen::run(std::cout, std::cerr);
  } catch (const std::exception& e) {
    // A stop inside the libraries (a programming error): its message, status 1.
    std::cout.flush();
    std::cerr << e.what() << '\n';
    return 1;
  }
}
