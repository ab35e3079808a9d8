// Client side of the transport: objects of local servers as proxies. Servers are found and
// started on the bus; calls then go over a direct connection to the server where one can be had.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"

namespace automation {

// Connects to the server that owns the bus name `progId`. When nobody owns it and `executable`
// is not empty, starts it (arguments as given, then "/Automation") and waits for the name.
// Then creates the server's root object for `progId`.
HRESULT CreateRemoteObject(const std::string& progId, const std::string& executable,
                           const std::vector<std::string>& arguments, DispatchPtr& out,
                           std::string* error = nullptr);

// True for a proxy of an object behind the bus.
bool IsRemoteObject(IDispatch* object);

// True when calls through the proxy go over a direct connection to its server (the bus is
// used otherwise: when QELSO_AUTOMATION_BUS is set, or no direct connection could be had or it
// broke).
bool RemoteIsDirect(IDispatch* object);

// Process id of the server connection behind a proxy, as the bus daemon knows it.
HRESULT RemoteServerProcessId(IDispatch* object, std::uint32_t& pid);

// Bus name the proxy's server connection is bound to (its unique name), "" for other objects.
std::string RemoteServerName(IDispatch* object);

// True when this process started `pid` as a server and has not reaped it yet.
bool StartedServerProcess(std::uint32_t pid);

namespace detail {
// Tests: shuts the socket of the proxy's direct connection down, as a failing peer would.
// False when the proxy has none.
bool BreakDirectConnection(IDispatch* object);
}  // namespace detail

}  // namespace automation
