// nav: the net asset value of a fund from encrypted prices.
#include "fhe/cmd/demos/nav/nav.h"

int main() { return fhe::demos::RunMain(fhe::demos::nav::run); }
