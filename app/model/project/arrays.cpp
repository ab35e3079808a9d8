/*
 * Each array shape is stored and loaded by one routine, and the archive's direction decides which
 * way the data moves. The 3D form hands its bands to the row-table code, which hands each row to
 * the single-row code, so the levels nest in the file as in memory. The flat lists take a separate
 * path because their count is written in the archive's own form.
 */
#include "app/model/project/arrays.h"

namespace qelso {

namespace {

// The check comes before the caller resizes, so a damaged count cannot cause a huge allocation:
// 1000 doubles need 8000 bytes left.
uint32_t ReadLevel(CArchive& ar, size_t minBytesEach) {
  uint32_t n;
  ar >> n;
  ar.CheckCount(n, minBytesEach);
  return n;
}

template <class T>
void SerializeRow(CArchive& ar, std::vector<T>& row) {
  if (ar.IsStoring()) {
    ar << static_cast<uint32_t>(row.size());
    for (T v : row) ar << v;
    return;
  }
  const uint32_t n = ReadLevel(ar, sizeof(T));
  row.resize(n);
  for (T& v : row) ar >> v;
}

template <class T>
void SerializeRows(CArchive& ar, std::vector<std::vector<T>>& t) {
  if (ar.IsStoring()) {
    ar << static_cast<uint32_t>(t.size());
  } else {
    t.resize(ReadLevel(ar, 4));  // each row takes at least its count word
  }
  // Runs in both directions; when loading, the resize above has already made the rows it fills.
  for (auto& row : t) SerializeRow(ar, row);
}

template <class T>
void SerializeFlat(CArchive& ar, std::vector<T>& v) {
  if (ar.IsStoring()) {
    ar.WriteCount(v.size());
    for (T x : v) ar << x;
    return;
  }
  const uint32_t n = ar.ReadCount();
  ar.CheckCount(n, sizeof(T));
  v.resize(n);
  for (T& x : v) ar >> x;
}

}  // namespace

void SerializeArray3D(CArchive& ar, Array3D& a) {
  if (ar.IsStoring()) {
    ar << static_cast<uint32_t>(a.size());
  } else {
    a.resize(ReadLevel(ar, 4));
  }
  for (auto& band : a) SerializeRows(ar, band);
}

void SerializeTable2D(CArchive& ar, Table2D& t) { SerializeRows(ar, t); }
void SerializeIntTable2D(CArchive& ar, IntTable2D& t) { SerializeRows(ar, t); }
void SerializeIntArray(CArchive& ar, std::vector<int32_t>& v) { SerializeFlat(ar, v); }
void SerializeDoubleArray(CArchive& ar, std::vector<double>& v) { SerializeFlat(ar, v); }

void SizeArray3D(Array3D& a, size_t bands, size_t rows, size_t columns) {
  a.assign(bands, Matrix(rows, std::vector<double>(columns, 0.0)));
}

// With bands 0 an empty array matches whatever rows and columns are asked for.
bool HasShape(const Array3D& a, size_t bands, size_t rows, size_t columns) {
  if (a.size() != bands) return false;
  for (const Matrix& m : a) {
    if (m.size() != rows) return false;
    for (const auto& row : m)
      if (row.size() != columns) return false;
  }
  return true;
}

}  // namespace qelso
