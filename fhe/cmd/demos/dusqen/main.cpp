// dusqen: matches buy and sell limit orders on encrypted prices.
#include "fhe/cmd/demos/dusqen/dusqen.h"

int main() { return fhe::demos::RunMain(fhe::demos::dusqen::run); }
