// IsNil: whether a handle holds nothing. Defined for the nullable kinds only (pointers,
// smart pointers, functions, optional and any values, views); asking it of a number or
// a record is refused at build time.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace lattice::utils {

constexpr bool IsNil(std::nullptr_t) { return true; }
template <typename T>
constexpr bool IsNil(T* p) {
  return p == nullptr;
}
template <typename T>
bool IsNil(const std::shared_ptr<T>& p) {
  return p == nullptr;
}
template <typename T, typename D>
bool IsNil(const std::unique_ptr<T, D>& p) {
  return p == nullptr;
}
template <typename F>
bool IsNil(const std::function<F>& f) {
  return !f;
}
template <typename T>
bool IsNil(const std::optional<T>& v) {
  return !v.has_value();
}
inline bool IsNil(const std::any& v) { return !v.has_value(); }
template <typename T, size_t E>
bool IsNil(std::span<T, E> s) {
  return s.data() == nullptr;
}
template <typename T>
bool IsNil(const T&) = delete;

}  // namespace lattice::utils
