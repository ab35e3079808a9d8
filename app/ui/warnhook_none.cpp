// Built when the utility library is not part of the build.
#include "app/ui/warningdlg.h"

namespace qelso::ui {
bool InstallWarningBoxHost() { return false; }
}  // namespace qelso::ui
