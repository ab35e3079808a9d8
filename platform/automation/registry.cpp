/*
 * Turns a ProgID into a live object, either by calling a factory in this process or by having a
 * server executable supply it. CreateObject asks LookupClass for the entry and acts on its kind.
 * The lookup tries the user's ini file first, then the entries registered from code, then the
 * built-in defaults, and the first match wins. The file is read again on each lookup, so an edit
 * takes effect without a restart.
 */
#include "platform/automation/registry.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/automation/remote.h"

namespace automation {
namespace {


// The map is built on first use, so a registration made during static initialization of another
// source file still finds it ready.
std::map<std::string, ClassEntry>& CodeRegistry() {
    static std::map<std::string, ClassEntry> registry;
    return registry;
}

// The stand-ins of this repository, beside the program.
const std::map<std::string, std::string>& Defaults() {
    static const std::map<std::string, std::string> defaults = {
        {"TEMBRA.Application", "tembra"},
        {"TOWYX.Application", "towyx"},
        {"MAWYX.Application", "mawyx"},
        {"LIWYX.Application", "liwyx"},
    };
    return defaults;
}

std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// A relative path is taken from the program's folder, not from the working directory. An empty one
// stays empty, so it is not mistaken for the folder itself.
std::string Absolute(const std::string& exe) {
    if (exe.empty() || exe[0] == '/') return exe;
    return ProgramFolder() + "/" + exe;
}

// The user's entry for one ProgID, when the file has one with an executable.
bool ReadUserEntry(const std::string& progId, ClassEntry& out) {
    std::ifstream in(RegistryFilePath());
    if (!in) return false;
    std::string line, section, exe, args;
    bool found = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            continue;
        }
        // The comparison is exact, including case. Lines before the first section header have an
        // empty section name and are skipped for a nonempty ProgID.
        if (section != progId) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (key == "Executable") {
            // Reading goes on to the end of the file, so a repeated key or section overrides the
            // earlier value.
            exe = value;
            found = true;
        } else if (key == "Arguments") {
            args = value;
        }
    }
    if (!found || exe.empty()) return false;
    out = ClassEntry{};
    out.kind = ClassEntry::LocalServer;
    out.executable = Absolute(exe);
    // Arguments are split at whitespace only; quotes have no special meaning, so "a b" in quotes
    // becomes two arguments.
    std::istringstream words(args);
    for (std::string w; words >> w;) out.arguments.push_back(w);
    return true;
}

}  // namespace

std::string ProgramFolder() {
    char buf[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    // For /opt/app/main the last slash is at 8, giving /opt/app. For /main it is at 0, and one
    // character is kept so that the result is / and not empty.
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string RegistryFilePath() {
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require, and HOME is
    // tried next.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.config";
    else base = ".config";
    return base + "/Dravenhall/automation.ini";
}

void RegisterInProcessFactory(const std::string& progId, InProcessFactory factory) {
    ClassEntry e;
    e.kind = ClassEntry::InProcess;
    e.factory = std::move(factory);
    CodeRegistry()[progId] = std::move(e);
}

void RegisterLocalServer(const std::string& progId, const std::string& executable,
                         std::vector<std::string> arguments) {
    ClassEntry e;
    e.kind = ClassEntry::LocalServer;
    e.executable = Absolute(executable);
    e.arguments = std::move(arguments);
    CodeRegistry()[progId] = std::move(e);
}

void UnregisterClass(const std::string& progId) { CodeRegistry().erase(progId); }

ClassEntry LookupClass(const std::string& progId) {
    ClassEntry e;
    if (ReadUserEntry(progId, e)) return e;
    auto it = CodeRegistry().find(progId);
    if (it != CodeRegistry().end()) return it->second;
    auto d = Defaults().find(progId);
    if (d != Defaults().end()) {
        e.kind = ClassEntry::LocalServer;
        e.executable = Absolute(d->second);
    }
    return e;
}

HRESULT CreateObject(const std::string& progId, DispatchPtr& out, std::string* error) {
    // Cleared first, so a caller's old object is released and does not survive a failed lookup.
    out = nullptr;
    ClassEntry e = LookupClass(progId);
    switch (e.kind) {
    case ClassEntry::InProcess:
        try {
            out = e.factory();
        } catch (const std::exception& ex) {
            if (error) *error = ex.what();
            return E_FAIL;
        }
        if (!out) {
            if (error) *error = "the factory of " + progId + " gave no object";
            return E_FAIL;
        }
        return S_OK;
    case ClassEntry::LocalServer:
        return CreateRemoteObject(progId, e.executable, e.arguments, out, error);
    case ClassEntry::None:
        break;
    }
    if (error) *error = progId + " is not registered";
    return REGDB_E_CLASSNOTREG;
}

}  // namespace automation
