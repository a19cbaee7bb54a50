// The text of the Panic a call stops with, for tests that check a stop's words.
#pragma once

#include <functional>
#include <string>

#include "lattice/utils/errors.h"

namespace lattice {

// "no panic" when the call returns.
inline std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "no panic";
}

}  // namespace lattice
