/*
 * Bounds what leaves each column of a loss matrix, pairs names with their mirrors, and moves band
 * series and sums between matrices. The limiter works column by column: it sums the off-diagonal
 * entries, compares that sum with the column's limit and splits the entries between A and B. The
 * caller allocates the output matrices and vectors; only the pair index is created here.
 */
#include "app/model/toolkit/limiters.h"

#include <cassert>

#include "gfx/gfxutil.h"

namespace qelso {

// B is computed from M after A has been written, so A must not be the same matrix as M, or the
// cut-off part would vanish.
void LimitClfSums(const Matrix& M, const Matrix& C, const Vector& T, int rows, int columns,
                  int option, Matrix& A, Matrix& B) {
  assert(rows >= columns && "LimitClfSums: fewer rows than columns");
  const size_t nr = static_cast<size_t>(rows < 0 ? 0 : rows);
  const size_t nc = static_cast<size_t>(columns < 0 ? 0 : columns);
  const double share = static_cast<double>(kClfShare);
  for (size_t j = 0; j < nc; ++j) {
    double sum = 0.0;
    for (size_t k = 0; k < nr; ++k) sum += M[k][j];
    // Off-diagonal entries are negative CLFs, so s is their positive sum. With diagonal 1.0,
    // entries -0.8 and -0.4 and T = 1.0, s is 1.2; A gets about -0.66 and -0.33, and B gets -0.14
    // and -0.07 plus C.
    const double s = -sum + M[j][j];
    // A column with no CLF leaving it has nothing to scale (it would be scaled by x / 0).
    const bool scale = T[j] <= s && s != 0.0;
    for (size_t k = 0; k < nr; ++k) {
      if (k == j) continue;
      if (scale) {
        A[k][j] = T[j] * M[k][j] * share / s;
        B[k][j] = M[k][j] - A[k][j] + C[k][j];
      } else {
        A[k][j] = M[k][j];
        B[k][j] = C[k][j];
      }
    }
    A[j][j] = M[j][j];
  }
  // This also writes B's diagonal, which the loop above leaves as the caller passed it.
  if (option != 0)
    for (size_t i = 0; i < nr; ++i)
      for (size_t j = 0; j < nc; ++j) B[i][j] = 0.0;
}

void LimitClfSumsToTdlf(const Matrix& M, int rows, int columns, int option, Matrix& A, Matrix& B) {
  const size_t nr = static_cast<size_t>(rows < 0 ? 0 : rows);
  const size_t nc = static_cast<size_t>(columns < 0 ? 0 : columns);
  Vector T(nc);
  for (size_t j = 0; j < nc; ++j) T[j] = M[j][j];
  // With C at zero, B receives the cut-off part alone.
  const Matrix zero(nr, Vector(nc, 0.0));
  LimitClfSums(M, zero, T, rows, columns, option, A, B);
}

FlagVector BuildSymmetricPairIndex(const std::vector<std::string>& names, int n) {
  const size_t N = static_cast<size_t>(n < 0 ? 0 : n);
  assert(names.size() >= N && "BuildSymmetricPairIndex: fewer names than n");
  FlagVector index(N, -1);
  for (size_t k = 0; k < N; ++k) {
    std::string mirror = names[k];
    // The call turns the copy into the mirror name; the list itself stays unchanged.
    if (!CGfxUtil::GetSymmetricSubsystem(mirror)) continue;
    for (size_t i = 0; i < N; ++i)
      if (names[i] == mirror) {
        index[k] = static_cast<int32_t>(i);
        break;
      }
  }
  return index;
}

void GetBandSeries(const Array3D& array, int bands, int i, int j, Vector& out) {
  for (int b = 0; b < bands; ++b)
    out[static_cast<size_t>(b)] =
        array[static_cast<size_t>(b)][static_cast<size_t>(i)][static_cast<size_t>(j)];
}

void SetBandSeries(Array3D& array, const Vector& in, int bands, int i, int j) {
  for (int b = 0; b < bands; ++b)
    array[static_cast<size_t>(b)][static_cast<size_t>(i)][static_cast<size_t>(j)] =
        in[static_cast<size_t>(b)];
}

void AddMatrices(const Matrix& A, const Matrix& B, int rows, int columns, Matrix& C) {
  for (size_t i = 0; i < static_cast<size_t>(rows < 0 ? 0 : rows); ++i)
    for (size_t j = 0; j < static_cast<size_t>(columns < 0 ? 0 : columns); ++j)
      C[i][j] = A[i][j] + B[i][j];
}

}  // namespace qelso
