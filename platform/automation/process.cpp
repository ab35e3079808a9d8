/*
 * Follows a server process through a pidfd and waits for it to end, with force kept for a process
 * this program started. Open sets the descriptor, the id and the ownership flag together, and
 * Close clears them together. HasExited and End poll the descriptor; without an open one both
 * report the process as gone.
 */
#include "platform/automation/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/automation/remote.h"
#include "platform/automation/spawn.h"

namespace automation {
namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int fd, int sig) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

// Readable pidfd = the process has ended.
bool WaitExited(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

}  // namespace

ServerProcess::ServerProcess(ServerProcess&& o) noexcept
    : fd_(o.fd_), pid_(o.pid_), startedByUs_(o.startedByUs_) {
    // Without this reset the source's destructor would close the descriptor that now belongs to
    // this object.
    o.fd_ = -1;
    o.pid_ = 0;
    o.startedByUs_ = false;
}

ServerProcess& ServerProcess::operator=(ServerProcess&& o) noexcept {
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        pid_ = o.pid_;
        startedByUs_ = o.startedByUs_;
        o.fd_ = -1;
        o.pid_ = 0;
        o.startedByUs_ = false;
    }
    return *this;
}

ServerProcess::~ServerProcess() { Close(); }

void ServerProcess::Close() {
    if (fd_ >= 0) close(fd_);
    // Needs pid_ and startedByUs_, so it has to run before the resets below.
    if (startedByUs_) detail::ReapIfExited(static_cast<pid_t>(pid_));
    fd_ = -1;
    pid_ = 0;
    startedByUs_ = false;
}

bool ServerProcess::Open(IDispatch* object) {
    Close();
    std::uint32_t pid = 0;
    if (!object || FAILED(RemoteServerProcessId(object, pid)) || pid == 0) return false;
    // Our own process is never a server to be ended.
    if (static_cast<pid_t>(pid) == getpid()) return false;
    int fd = PidfdOpen(static_cast<pid_t>(pid));
    if (fd < 0) return false;
    fd_ = fd;
    pid_ = pid;
    startedByUs_ = StartedServerProcess(pid);
    return true;
}

bool ServerProcess::HasExited() const { return fd_ < 0 || WaitExited(fd_, 0); }

bool ServerProcess::End(std::chrono::milliseconds grace) {
    if (fd_ < 0) return true;
    // A grace of 0 only checks the current state; a negative one makes poll wait without limit.
    bool gone = WaitExited(fd_, static_cast<int>(grace.count()));
    if (!gone && startedByUs_) {
        PidfdSendSignal(fd_, SIGKILL);
        // SIGKILL does not end the process synchronously, so wait up to 5 seconds for the pidfd to
        // report it.
        gone = WaitExited(fd_, 5000);
    }
    if (gone && startedByUs_) detail::ReapIfExited(static_cast<pid_t>(pid_));
    return gone;
}

}  // namespace automation
