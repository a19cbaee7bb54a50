// auction: a sealed-bid auction on encrypted amounts.
#include <exception>
#include <iostream>

#include "fhe/cmd/demos/auction/auction.h"

int main() {
  try {
    return fhe::demos::auction::run(std::cout, std::cerr);
  } catch (const std::exception& e) {
    // A stop inside the libraries (a programming error): its message, status 1.
    std::cout.flush();
    std::cerr << e.what() << '\n';
    return 1;
  }
}
