// auction: a sealed-bid auction on encrypted amounts.
#include "fhe/cmd/demos/auction/auction.h"

int main() { return fhe::demos::RunMain(fhe::demos::auction::run); }
