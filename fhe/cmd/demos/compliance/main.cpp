// compliance: checks a portfolio's limits while its positions stay encrypted. It takes
// no flags and ignores its arguments.
#include "fhe/cmd/demos/compliance/compliance.h"

int main() { return fhe::demos::RunMain(fhe::demos::compliance::run); }
