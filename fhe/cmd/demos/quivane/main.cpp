// quivane: picks the best bid and ask among encrypted quotes. It takes
// no flags and ignores its arguments.
#include "fhe/cmd/demos/quivane/quivane.h"

int main() { return fhe::demos::RunMain(fhe::demos::quivane::run); }
