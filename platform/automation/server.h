// Server side of the bus transport: a stand-in server executable is a few lines.
//
//   int main(int argc, char** argv) {
//       automation::ServerRunner runner(argc, argv);
//       runner.AddClass("TEMBRA.Application", [] { return automation::MakeRef<App>(); });
//       return runner.Run();
//   }
//
// Each ProgID becomes a well-known bus name of the process. A client's root object comes from
// the class's factory; every object a member returns is exported under its own path for that
// client. An object is freed when its last client reference is released or the client's bus
// connection vanishes (even before its first answer). A server started by automation (argument
// "/Automation") ends when no client holds any of its objects and nothing locks it; any server
// ends on RequestExit (the "Quit" member) after its reply has left, or when the bus goes away.
// Clients of this library call the same objects over a direct connection served in the same
// event loop (dbus_peer.h); outside clients use the bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/automation/dispatch.h"

namespace automation {

// What one client may ask of a server; beyond it a call raises an exception that says so.
struct ServerLimits {
  // Values in one request: arguments, named ids and array elements, nested ones included.
  std::size_t maxElementsPerCall = std::size_t(1) << 22;
  // Objects a client holds at once (each pins the server's object until released).
  std::size_t maxObjectsPerClient = 20000;
  // Objects of all clients together, so that many clients cannot take more than one machine
  // holds; beyond it a call raises the same exception as beyond a client's own allowance.
  std::size_t maxObjectsPerServer = 100000;
};

class ServerRunner {
 public:
  using Factory = std::function<DispatchPtr()>;

  // Creates the Qt core application when none exists yet.
  ServerRunner(int& argc, char** argv);
  ~ServerRunner();
  ServerRunner(const ServerRunner&) = delete;
  ServerRunner& operator=(const ServerRunner&) = delete;

  void AddClass(const std::string& progId, Factory factory);
  void SetLimits(const ServerLimits& limits);

  // Connects to the session bus, takes every bus name and serves. Returns the exit code:
  // 0 after RequestExit(0), 1 when the bus or a name could not be had.
  int Run();

  bool StartedByAutomation() const;

  // Ends Run after the reply of the current call has been sent.
  static void RequestExit(int code = 0);

  struct Impl;  // transport internals

 private:
  std::unique_ptr<Impl> impl_;
};

// Unique bus name of the client whose call is being answered; "" outside a call. A member that
// must know who asks (a peer it will notify) reads it here.
std::string CurrentClient();

// Process of that client: on a direct connection from the socket's credentials, on the bus from
// the bus daemon; never what the client says. 0 outside a call or when unknown.
std::uint32_t CurrentClientProcessId();

// Keep a server alive while something other than a client reference needs it.
void LockServer();
void UnlockServer();

}  // namespace automation
