/*
 * Starts server programs as child processes and remembers their pids in one process-wide set until
 * they are reaped. A successful start adds the pid; it leaves the set once waitpid reports the
 * end, either in the sweep that precedes a later start or in a direct query for that pid. WNOHANG
 * keeps both paths from blocking on a running server.
 */
#include "platform/automation/spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>

extern char** environ;

namespace automation::detail {
namespace {

std::set<pid_t>& Children() {
    static std::set<pid_t> children;
    return children;
}

}  // namespace

HRESULT SpawnServer(const std::string& executable, const std::vector<std::string>& arguments,
                    pid_t& pid, std::string* error) {
    if (executable.empty() || executable[0] != '/') {
        if (error) *error = "server executable is not an absolute path: \"" + executable + "\"";
        return CO_E_SERVER_EXEC_FAILURE;
    }
    if (access(executable.c_str(), X_OK) != 0) {
        if (error) *error = "cannot run \"" + executable + "\": " + std::strerror(errno);
        return CO_E_SERVER_EXEC_FAILURE;
    }
    // Servers that ended on their own are reaped here, so that none lingers as a zombie.
    for (auto it = Children().begin(); it != Children().end();) {
        int status = 0;
        pid_t r = waitpid(*it, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so the pid is dropped too.
        it = (r == *it || (r < 0 && errno == ECHILD)) ? Children().erase(it) : std::next(it);
    }
    std::vector<std::string> argv_store;
    argv_store.push_back(executable);
    argv_store.insert(argv_store.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in argv_store, which must be complete before this loop
    // and outlive the spawn.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) {
        if (error) *error = "cannot start \"" + executable + "\": " + std::strerror(rc);
        return CO_E_SERVER_EXEC_FAILURE;
    }
    Children().insert(pid);
    return S_OK;
}

bool IsOurChild(pid_t pid) { return Children().count(pid) != 0; }

bool ReapIfExited(pid_t pid) {
    if (!IsOurChild(pid)) return false;
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) {
        Children().erase(pid);
        return true;
    }
    return false;
}

}  // namespace automation::detail
