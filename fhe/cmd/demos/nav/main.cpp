// nav: the net asset value of a fund from encrypted prices.
#include <exception>
#include <iostream>

#include "fhe/cmd/demos/nav/nav.h"

int main() {
  try {
    return fhe::demos::nav::run(std::cout, std::cerr);
  } catch (const std::exception& e) {
    // A stop inside the libraries (a programming error): its message, status 1.
    std::cout.flush();
    std::cerr << e.what() << '\n';
    return 1;
  }
}
