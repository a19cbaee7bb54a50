// proof: proves a portfolio compliant while its data stays encrypted. It takes
// no flags and ignores its arguments.
#include "fhe/cmd/demos/proof/proof.h"

int main() { return fhe::demos::RunMain(fhe::demos::proof::run); }
