// Small helpers the step sources share; included by the step .cpp files only, so that these
// short names stay out of the rest of the program.
#pragma once

#include <cassert>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "app/base/appstate.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"
#include "app/model/toolkit/linearsolver.h"
#include "app/model/toolkit/search.h"

namespace qelso {

// The project a step runs on: Calculate is started only with a current project.
inline CQELSOProject& CurrentProject() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  assert(doc && doc->m_pProject && "a step runs on the current project");
  return *doc->m_pProject;
}

// A count as a size; a negative count is 0.
inline size_t Size(int n) { return static_cast<size_t>(n > 0 ? n : 0); }

// The entries of v at the indices in unknown, from those rows of W v + Q x = 0 with the other
// entries of v known: known is v with 0 at the unknown ones. W is n x n, Q is n x m; with
// m = 0 there is no Q term and Q, x may be empty.
inline void SolveUnknownEnergies(const Matrix& W, const Vector& known, const Matrix& Q,
                                 const Vector& x, int n, int m, const std::vector<size_t>& unknown,
                                 CSolveReport& report, Vector& v) {
  Vector fromKnown(Size(n), 0.0), fromQ(Size(n), 0.0);
  MultiplyMatrixVector(W, known, n, n, fromKnown);
  if (m > 0) MultiplyMatrixVector(Q, x, n, m, fromQ);
  const size_t nU = unknown.size();
  Matrix M(nU, Vector(nU, 0.0));
  Vector r(nU, 0.0), vU(nU, 0.0);
  for (size_t j = 0; j < nU; ++j) {
    const size_t pj = unknown[j];
    for (size_t i = 0; i < nU; ++i) M[j][i] = W[pj][unknown[i]];
    r[j] = -fromKnown[pj] + -fromQ[pj];
  }
  SolveLinearSystem(M, r, static_cast<int>(nU), vU, report);
  for (size_t j = 0; j < nU; ++j) v[unknown[j]] = vU[j];
}

// The common factor on the CLFs into panel j (off the diagonal of row j of the loss matrix
// L) that balances j's power with the panels at energies e and the source feeding j through
// sourceClf. None when the incoming CLFs sum to 0 or only negative CLFs could balance it.
inline std::optional<double> PanelBalanceFactor(const Matrix& L, const Vector& e, double sourceClf,
                                                size_t j, int nP) {
  double den = 0.0;
  for (size_t i = 0; i < Size(nP); ++i)
    if (i != j) den += -L[j][i] * e[i];
  const double f = (e[j] * L[j][j] + sourceClf) / den;
  if (!std::isfinite(f) || f < 0.0) return std::nullopt;
  return f;
}

}  // namespace qelso
