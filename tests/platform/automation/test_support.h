// The test server of this process: a bus name of its own, so that test processes running at
// the same time on one bus never share a server.
#pragma once

#include <unistd.h>

#include <string>

#include "platform/automation/registry.h"
#include "platform/automation/remote.h"

inline std::string TestServerName() { return "QELSO.TestServer.p" + std::to_string(getpid()); }
inline std::string TestServerExe() { return automation::ProgramFolder() + "/automation_testserver"; }

inline automation::HRESULT CreateTestServer(automation::DispatchPtr& root, std::string* error,
                                            const std::string& name = TestServerName()) {
    return automation::CreateRemoteObject(name, TestServerExe(), {"--name", name}, root, error);
}
