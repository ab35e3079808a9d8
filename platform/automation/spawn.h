// Starting server executables and keeping track of the ones this process started.
// Internal to platform/automation.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/automation/hresult.h"

namespace automation::detail {

// Starts `executable` with `arguments` (no shell, no search path). The child is remembered
// until it has been reaped.
HRESULT SpawnServer(const std::string& executable, const std::vector<std::string>& arguments,
                    pid_t& pid, std::string* error);

bool IsOurChild(pid_t pid);

// Reaps the child when it has ended; true when it has (it is then forgotten).
bool ReapIfExited(pid_t pid);

}  // namespace automation::detail
