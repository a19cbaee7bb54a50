// Matrix<T>: a sequence of rows, each a contiguous Row<T> (a std::vector<T> whose
// storage can come from a RowArena); rows may differ in length. Its byte form is a u64 row count, then each row in the Vector form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lattice/utils/structs/row.h"
#include "lattice/utils/structs/vector.h"

namespace lattice::structs {

// A std::vector<Row<T>> with the library's byte form. Rows are vectors so that kernels can take std::span rows and pooled buffers can be
// moved in and out of them. The matrix owns its rows. Reading keeps the row storage
// (and each row's storage) that is large enough, so reading into a matrix of the
// same shape allocates nothing.
template <typename T>
class Matrix : public std::vector<Row<T>>, public Serializable<Matrix<T>> {
 public:
  using Rows = std::vector<Row<T>>;
  using Rows::Rows;
  Matrix() = default;
  Matrix(Rows rows) : Rows(std::move(rows)) {}

  using Serializable<Matrix<T>>::WriteTo;
  using Serializable<Matrix<T>>::ReadFrom;

  // 8 plus the Vector size of every row.
  int64_t BinarySize() const
    requires SizedElement<T>
  {
    int64_t size = 8;
    for (const auto& row : *this) size += detail::vectorBinarySize(std::span<const T>(row));
    return size;
  }

  // A deep copy: one new row per row, each of exactly the row's length.
  Matrix CopyNew() const
    requires CopyableElement<T>
  {
    Matrix out;
    out.reserve(this->size());
    for (const auto& row : *this) out.push_back(detail::copyVector<T, RowAllocator<T>>(std::span<const T>(row)));
    return out;
  }

  // Same row count and equal rows, compared in order.
  bool Equal(const Matrix& other) const
    requires EquatableElement<T>
  {
    if (this->size() != other.size()) return false;
    if constexpr (buffer::Word<T>) {
      if (!this->empty() && this->data() + this->size() == other.data() + other.size()) return true;
    }
    for (size_t i = 0; i < this->size(); ++i)
      if (!detail::equalVector(std::span<const T>((*this)[i]), std::span<const T>(other[i]))) return false;
    return true;
  }

  // Writes the byte form. Every row ends with a flush, and the matrix once more.
  IOResult WriteTo(buffer::Writer& w) const
    requires WritableElement<T>
  {
    IOResult res = buffer::WriteAsUint64(w, static_cast<int64_t>(this->size()));
    if (res.err) return {res.n, res.err.Wrapf("buffer.WriteAsUint64[int]: %w")};
    int64_t total = res.n;
    for (const auto& row : *this) {
      res = detail::writeVector(w, std::span<const T>(row));
      total += res.n;
      if (res.err) return {total, res.err.Wrapf("structs.Vector[%s].WriteTo: %w", detail::typeName<T>().c_str())};
    }
    return {total, w.Flush()};
  }

  // Reads a byte form into the matrix. After a failure the rows read before it stay;
  // a row count that a Buffer's remaining bytes cannot hold (8 per row) is refused
  // before the rows are touched.
  IOResult ReadFrom(buffer::Reader& r)
    requires ReadableElement<T>
  {
    uint64_t n = 0;
    IOResult res = buffer::ReadAsUint64(r, &n);
    if (res.err) return {res.n, res.err.Wrapf("buffer.ReadAsUint64[int]: %w")};
    int64_t total = res.n;
    const std::string name = detail::typeName<T>();
    if (std::optional<size_t> left = r.Remaining(); left && n > *left / 8) {
      Error e = ErrEOF().Wrapf("buffer.ReadAsUint64[int]: %w").Wrapf("structs.Vector[%s].ReadFrom: %w", name.c_str());
      return {total, e};
    }
    res = detail::readElements(static_cast<Rows&>(*this), n, [&](Row<T>& row) -> IOResult {
      IOResult got = detail::readVector(r, row);
      if (got.err) return {got.n, got.err.Wrapf("structs.Vector[%s].ReadFrom: %w", name.c_str())};
      return got;
    });
    return {total + res.n, res.err};
  }
};

}  // namespace lattice::structs

namespace lattice {
template <typename T>
struct TypeNameOf<structs::Matrix<T>> {
  static constexpr std::string_view prefix = "structs.Matrix[";
  static constexpr std::string_view suffix = "]";
  static constexpr std::string_view value = structs::detail::JoinNames<prefix, TypeNameOf<T>::value, suffix>::value;
};
}  // namespace lattice
