// Small helpers the step sources share; included by the step .cpp files only, so that these
// short names stay out of the rest of the program.
#pragma once

#include <cassert>
#include <cstddef>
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
// entries of v known: known is v with 0 at the unknown ones. W is n x n, Q is n x m.
inline void SolveUnknownEnergies(const Matrix& W, const Vector& known, const Matrix& Q,
                                 const Vector& x, int n, int m, const std::vector<size_t>& unknown,
                                 CSolveReport& report, Vector& v) {
  Vector fromKnown(Size(n), 0.0), fromQ(Size(n), 0.0);
  MultiplyMatrixVector(W, known, n, n, fromKnown);
  MultiplyMatrixVector(Q, x, n, m, fromQ);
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

}  // namespace qelso
