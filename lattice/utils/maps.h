// The keys of a map.
#pragma once

#include <algorithm>
#include <vector>

namespace lattice::utils {

// The keys of m, in no particular order.
template <typename M>
std::vector<typename M::key_type> GetKeys(const M& m) {
  std::vector<typename M::key_type> keys;
  keys.reserve(m.size());
  for (const auto& kv : m) keys.push_back(kv.first);
  return keys;
}

// The keys of m in ascending order, one entry per key.
template <typename M>
std::vector<typename M::key_type> GetSortedKeys(const M& m) {
  std::vector<typename M::key_type> keys = GetKeys(m);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace lattice::utils
