/*
 * Holds the process's one state object, built on first use.
 */
#include "app/base/appstate.h"

namespace qelso {

CQELSOAppState& AppState() {
  static CQELSOAppState state;
  return state;
}

}  // namespace qelso
