// Creation of automation objects by ProgID.
//
// One registry per process answers which object a ProgID names:
//   1. the user's file RegistryFilePath() (INI form), which wins, e.g.
//          [TEMBRA.Application]
//          Executable=/opt/tembra/bin/tembra
//          Arguments=--quiet --log=/tmp/t.log
//      A relative executable is taken from the program's folder; arguments are split on blanks
//      and passed as they stand (no shell is involved);
//   2. what the program registered in code: in-process factories (the spreadsheet application)
//      and local servers;
//   3. the built-in defaults: the stand-in servers in the program's folder
//      (TEMBRA.Application -> "tembra"; TOWYX/MAWYX/LIWYX.Application -> "towyx"/"mawyx"/"liwyx").
// A local server is reached across the session bus (remote.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"

namespace automation {

using InProcessFactory = std::function<DispatchPtr()>;

struct ClassEntry {
    enum Kind { None, InProcess, LocalServer } kind = None;
    InProcessFactory factory;           // InProcess
    std::string executable;             // LocalServer: absolute path
    std::vector<std::string> arguments; // LocalServer
};

void RegisterInProcessFactory(const std::string& progId, InProcessFactory factory);
void RegisterLocalServer(const std::string& progId, const std::string& executable,
                         std::vector<std::string> arguments = {});
void UnregisterClass(const std::string& progId);  // drops what code registered

ClassEntry LookupClass(const std::string& progId);

// $XDG_CONFIG_HOME/Dravenhall/automation.ini, or ~/.config/Dravenhall/automation.ini.
std::string RegistryFilePath();
// Folder of the running executable.
std::string ProgramFolder();

// Creates the object: S_OK with `out` holding its first reference; REGDB_E_CLASSNOTREG for an
// unknown ProgID; the server start or transport status otherwise. `error`, when given,
// receives a readable reason.
HRESULT CreateObject(const std::string& progId, DispatchPtr& out, std::string* error = nullptr);

}  // namespace automation
