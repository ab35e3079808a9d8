// Small helpers the step sources share; included by the step .cpp files only, so that these
// short names stay out of the rest of the program.
#pragma once

#include <cassert>
#include <cstddef>

#include "app/base/appstate.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"

namespace qelso {

// The project a step runs on: Calculate is started only with a current project.
inline CQELSOProject& CurrentProject() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  assert(doc && doc->m_pProject && "a step runs on the current project");
  return *doc->m_pProject;
}

// A count as a size; a negative count is 0.
inline size_t Size(int n) { return static_cast<size_t>(n > 0 ? n : 0); }

}  // namespace qelso
