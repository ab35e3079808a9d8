#include "app/model/toolkit/linearsolver.h"

#include <cassert>
#include <cmath>

#include "app/base/uiservices.h"

namespace qelso {

void CSolveReport::ShowPending() {
  if (shown_ || !SingularSeen()) return;
  shown_ = true;
  AfxMessageBox(std::string(kSingularMatrixText), MB_OK);
}

void CSolveReport::Reset() noexcept {
  singular_.store(false, std::memory_order_relaxed);
  shown_ = false;
}

LuStatus ludcmp(Matrix& a, int n, std::vector<int>& indx, double& d, int* faultIndex) {
  assert(n >= 0 && static_cast<size_t>(n) <= a.size() && "ludcmp: matrix smaller than n");
  const size_t N = static_cast<size_t>(n);
  if (indx.size() < N) indx.resize(N);
  // One scale per row, sized from n (no fixed bound on the unknowns).
  std::vector<double> scale(N);
  d = 1.0;
  for (size_t i = 0; i < N; ++i) {
    double big = 0.0;
    for (size_t j = 0; j < N; ++j) {
      const double temp = std::fabs(a[i][j]);
      if (temp > big) big = temp;
    }
    if (big == 0.0) {
      if (faultIndex) *faultIndex = static_cast<int>(i);
      return LuStatus::kZeroRow;
    }
    scale[i] = 1.0 / big;
  }
  for (size_t j = 0; j < N; ++j) {
    for (size_t i = 0; i < j; ++i) {
      double sum = a[i][j];
      for (size_t k = 0; k < i; ++k) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
    }
    double big = 0.0;
    // Set before the search: candidates that are not numbers are never taken.
    size_t imax = j;
    for (size_t i = j; i < N; ++i) {
      double sum = a[i][j];
      for (size_t k = 0; k < j; ++k) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
      const double dum = scale[i] * std::fabs(sum);
      if (dum >= big) {
        big = dum;
        imax = i;
      }
    }
    if (j != imax) {
      std::swap(a[imax], a[j]);
      d = -d;
      scale[imax] = scale[j];
    }
    indx[j] = static_cast<int>(imax);
    if (std::isnan(a[j][j])) {
      if (faultIndex) *faultIndex = static_cast<int>(j);
      return LuStatus::kNanPivot;
    }
    if (a[j][j] == 0.0) a[j][j] = kTinyClf;
    if (j + 1 != N) {
      const double dum = 1.0 / a[j][j];
      for (size_t i = j + 1; i < N; ++i) a[i][j] *= dum;
    }
  }
  return LuStatus::kOk;
}

void LuBackSubstitute(const Matrix& a, int n, const std::vector<int>& indx, Vector& b) {
  const size_t N = static_cast<size_t>(n);
  // ii: one past the first index whose right-hand side is not 0.0 (0: none yet).
  size_t ii = 0;
  for (size_t i = 0; i < N; ++i) {
    const size_t ip = static_cast<size_t>(indx[i]);
    double sum = b[ip];
    b[ip] = b[i];
    if (ii)
      for (size_t j = ii - 1; j < i; ++j) sum -= a[i][j] * b[j];
    else if (sum != 0.0)
      ii = i + 1;
    b[i] = sum;
  }
  for (size_t i = N; i-- > 0;) {
    double sum = b[i];
    for (size_t j = i + 1; j < N; ++j) sum -= a[i][j] * b[j];
    b[i] = sum / a[i][i];
  }
}

namespace {

// The top-left n x n block of A and the first n values of b.
void CopySystem(const Matrix& A, const Vector& b, size_t n, Matrix& work, Vector& rhs) {
  work.resize(n);
  for (size_t i = 0; i < n; ++i) work[i].assign(A[i].begin(), A[i].begin() + n);
  rhs.assign(b.begin(), b.begin() + n);
}

// Solves with the unknowns marked in fixed held at 1e-20, widening fixed until the system
// has no zero row, no non-finite entry and no pivot that is not a number.
void SolveWithFixedUnknowns(const Matrix& A, const Vector& b, size_t n, std::vector<bool>& fixed,
                            Vector& x) {
  Matrix work;
  Vector rhs;
  std::vector<int> indx(n);
  // Fixing unknown i replaces row and column i, so every entry that is not finite goes with
  // one fixed unknown. The unknown whose row and column hold most of them goes first (on a
  // tie the one with more in its column), so a bad row or column costs one unknown only.
  for (;;) {
    size_t pick = n, pickCount = 0, pickColumn = 0;
    for (size_t i = 0; i < n; ++i) {
      if (fixed[i]) continue;
      size_t inRow = 0, inColumn = 0;
      for (size_t j = 0; j < n; ++j) {
        if (fixed[j]) continue;
        inRow += !std::isfinite(A[i][j]);
        inColumn += !std::isfinite(A[j][i]);
      }
      const size_t count = inRow + inColumn - !std::isfinite(A[i][i]);
      if (count > pickCount || (count > 0 && count == pickCount && inColumn > pickColumn)) {
        pick = i;
        pickCount = count;
        pickColumn = inColumn;
      }
    }
    if (pick == n) break;
    fixed[pick] = true;
  }
  for (;;) {
    // A row whose only non-zero entries lie in fixed columns says nothing of the others.
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t i = 0; i < n; ++i) {
        if (fixed[i]) continue;
        bool empty = true;
        for (size_t j = 0; j < n && empty; ++j) empty = fixed[j] || A[i][j] == 0.0;
        if (empty) fixed[i] = grew = true;
      }
    }
    CopySystem(A, b, n, work, rhs);
    for (size_t k = 0; k < n; ++k) {
      if (!fixed[k]) continue;
      for (size_t i = 0; i < n; ++i) work[k][i] = work[i][k] = kTinyClf;
      rhs[k] = kTinyClf;
      work[k][k] = 1.0;
    }
    double d = 1.0;
    int fault = -1;
    const LuStatus status = ludcmp(work, static_cast<int>(n), indx, d, &fault);
    if (status == LuStatus::kOk) break;
    const size_t f = static_cast<size_t>(fault);
    if (!fixed[f]) {
      fixed[f] = true;
    } else {
      // Only an overflow inside the elimination gets here: give up on every unknown.
      fixed.assign(n, true);
    }
  }
  LuBackSubstitute(work, static_cast<int>(n), indx, rhs);
  for (size_t i = 0; i < n; ++i) x[i] = fixed[i] ? kTinyClf : rhs[i];
}

}  // namespace

int SolveLinearSystem(const Matrix& A, const Vector& b, int n, Vector& x, CSolveReport& report) {
  if (n <= 0) return 0;
  const size_t N = static_cast<size_t>(n);
  assert(A.size() >= N && b.size() >= N && x.size() >= N &&
         "SolveLinearSystem: matrix or vectors smaller than n");
  Matrix work;
  Vector rhs;
  CopySystem(A, b, N, work, rhs);
  std::vector<int> indx(N);
  double d = 1.0;
  bool finite = true;
  for (size_t i = 0; i < N && finite; ++i)
    for (size_t j = 0; j < N && finite; ++j) finite = std::isfinite(work[i][j]);
  if (finite && ludcmp(work, n, indx, d) == LuStatus::kOk) {
    LuBackSubstitute(work, n, indx, rhs);
    for (size_t i = 0; i < N; ++i) x[i] = rhs[i];
    return n;
  }
  report.NoteSingular();
  std::vector<bool> fixed(N, false);
  SolveWithFixedUnknowns(A, b, N, fixed, x);
  return n;
}

}  // namespace qelso
