// The dense solver of the identification steps: Crout's LU decomposition with implicit
// partial pivoting and its back substitution.
#pragma once

#include <atomic>
#include <vector>

#include "app/model/toolkit/constants.h"

namespace qelso {

// The literal message of a singular system.
inline constexpr const char* kSingularMatrixText = "singular matrix in ludcmp";

// What the solver has to tell during one step run. A dead subsystem makes a singular
// system for every receiver and band; the user is told once per run, not once per solve.
// Solves may note from any thread; the message is shown by the thread that runs the step.
class CSolveReport {
 public:
  void NoteSingular() noexcept { singular_.store(true, std::memory_order_relaxed); }
  bool SingularSeen() const noexcept { return singular_.load(std::memory_order_relaxed); }
  // Shows "singular matrix in ludcmp" (OK button) when a singular system was seen in this
  // run and the message has not been shown yet.
  void ShowPending();
  // A new run: the message may be shown again.
  void Reset() noexcept;

 private:
  std::atomic<bool> singular_{false};
  bool shown_ = false;
};

enum class LuStatus {
  kOk,
  kZeroRow,   // a row of zeros (found before any elimination); faultIndex is the row
  kNanPivot,  // a pivot that is not a number; faultIndex is its column
};

// Decomposes the n x n top-left block of a in place (rows permuted; indx[j] is the row
// exchanged with row j; d the parity, +1 or -1). Pivot candidate of row i in column j:
// |a[i][j]| / (largest |entry| of row i), taken when >= the best so far, so the last of equal
// candidates wins. A zero pivot becomes 1e-20. Stops at the first fault and reports it.
LuStatus ludcmp(Matrix& a, int n, std::vector<int>& indx, double& d, int* faultIndex = nullptr);

// Solves with the decomposition of ludcmp; b (n) becomes the solution.
void LuBackSubstitute(const Matrix& a, int n, const std::vector<int>& indx, Vector& b);

// x := solution of A x = b for the n x n top-left block; A and b are left unchanged. Returns
// n (0 for n <= 0, when x is not touched). A system with a zero row, an entry that is not
// finite or a pivot that is not a number is solved with the affected unknowns at 1e-20 (a
// zero row or a bad row fixes its own unknown, a bad column its unknown) and the others
// solved from what is left, so a finite b gives a finite x; such a system is noted in report.
int SolveLinearSystem(const Matrix& A, const Vector& b, int n, Vector& x, CSolveReport& report);

}  // namespace qelso
