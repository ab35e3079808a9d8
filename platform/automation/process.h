// Stopping a server process. The process id always comes from the bus daemon (the connection
// behind the object), never from the server's own answer, so a server cannot name another
// process to be ended.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/automation/dispatch.h"

namespace automation {

class ServerProcess {
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ServerProcess(ServerProcess&& o) noexcept;
    ServerProcess& operator=(ServerProcess&& o) noexcept;
    ~ServerProcess();

    // Opens the process behind a remote object. False when the object is not remote, the bus
    // cannot tell its process or the process is gone.
    bool Open(IDispatch* object);

    bool IsOpen() const { return fd_ >= 0; }
    std::uint32_t Pid() const { return pid_; }
    bool StartedByUs() const { return startedByUs_; }
    bool HasExited() const;

    // Waits up to `grace` for the process to end. A process that this program started and that
    // is still running then is ended by force; one the user had running is left alone.
    // True when the process is gone afterwards.
    bool End(std::chrono::milliseconds grace);

    void Close();

private:
    int fd_ = -1;  // pidfd: stays bound to this process even if its id is reused
    std::uint32_t pid_ = 0;
    bool startedByUs_ = false;
};

}  // namespace automation
