// quivane: picks the best bid and ask among encrypted quotes. It takes
// no flags and ignores its arguments.
#include <exception>
#include <iostream>

#include "fhe/cmd/demos/quivane/quivane.h"

int main() {
  try {
    return fhe::demos::quivane::run(std::cout, std::cerr);
  } catch (const std::exception& e) {
    // A stop inside the libraries (a programming error): its message, status 1.
    std::cout.flush();
    std::cerr << e.what() << '\n';
    return 1;
  }
}
