/*
 * Repairs CLF vectors entry by entry: a clamp against two limits, and one fill routine that the
 * other two fills call with their own substitute value.
 */
#include "app/model/toolkit/clampfill.h"

#include <cassert>

namespace qelso {

int ClampToLimits(const Vector& x, const Vector& u1, const Vector& u2, int n, Vector& y) {
  if (n <= 0) return 0;
  const size_t N = static_cast<size_t>(n);
  assert(x.size() >= N && u1.size() >= N && u2.size() >= N && y.size() >= N &&
         "ClampToLimits: vector smaller than n");
  for (size_t i = 0; i < N; ++i) {
    double v = x[i];
    if (v > u1[i]) v = u1[i];
    // With x = 5, u1 = 3 and u2 = 2, v drops to 3 and then to about 1.98, so the tighter limit
    // wins.
    const double t = u2[i] * static_cast<double>(kClfShare);
    if (t < v) v = t;
    y[i] = v;
  }
  return n;
}

int FillNonPositive(const Vector& x, double m, const FlagVector& flags, int n, Vector& y) {
  if (n <= 0) return 0;
  const size_t N = static_cast<size_t>(n);
  assert(x.size() >= N && flags.size() >= N && y.size() >= N &&
         "FillNonPositive: vector smaller than n");
  for (size_t i = 0; i < N; ++i) {
    if (flags[i] == 1)
      y[i] = x[i] > 0.0 ? x[i] : m;
    else
      y[i] = kTinyClf;
  }
  return n;
}

int FillNonPositiveTiny(const Vector& x, const FlagVector& flags, int n, Vector& y) {
  return FillNonPositive(x, kTinyClf, flags, n, y);
}

int FillNonPositiveByMin(const Vector& x, const FlagVector& flags, int n, Vector& y) {
  if (n <= 0) return 0;
  // The scan ends before the fill writes, so y may be x. For x = {0, 0.5, 0.02} with flags of 1, m
  // becomes 0.02 and y = {0.02, 0.5, 0.02}.
  double m = kFillCap;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i)
    if (x[i] > kPresentClf && x[i] < m) m = x[i];
  return FillNonPositive(x, m, flags, n, y);
}

void FillMatrix(double value, int rows, int columns, Matrix& matrix) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j)
      matrix[static_cast<size_t>(i)][static_cast<size_t>(j)] = value;
}

}  // namespace qelso
