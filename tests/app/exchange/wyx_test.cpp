// The measurement-analysis client and its accessor against the three stand-in servers over
// the session bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/base/errors.h"
#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/exchange/wyx.h"
#include "app/res/resource.h"
#include "platform/automation/registry.h"
#include "platform/automation/remote.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that a spawned
// server inherits the current environment, including WYX_TRACE.
extern char** environ;

namespace fs = std::filesystem;

namespace qelso {
namespace {

// Stays 0 when the lookup fills in no process id.
std::uint32_t ServerPid(const CZeCOMWrapper& w) {
  std::uint32_t pid = 0;
  automation::RemoteServerProcessId(w.GetAppDispatch().GetIDispatch(), pid);
  return pid;
}

// Signal 0 delivers nothing and only tests whether the process exists. It is polled 500 times at
// 10 ms, so a server gets about five seconds to end before the answer is false.
bool Gone(std::uint32_t pid) {
  for (int i = 0; i < 500; ++i) {
    // A child of ours is reaped by the automation layer; anything else just ends.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Three projects, one of them an analysis project; bands 100 and 125 Hz.
const char* kSmallProject = R"({"format": "wyx-project", "version": 1, "bands": [100, 125],
  "projects": [
    {"class": "CDaqProject", "name": "Run", "rpm": [1000, 2000],
     "channels": {"Cabin": [[0.02, 0.2], [0.04, 0.4]]}},
    {"class": "CAnalysisProject", "name": "Run-up", "daqProject": "Run",
     "rpmOption": {"type": 0, "rpm": [1000, 2000], "width": 1000},
     "inputPowers": {"referenceRpm": 1000, "exponent": 2, "subsystems": {"Engine-": [1, 2]}}},
    {"class": "CReportProject", "name": "Notes"}]})";

// Gives each test its own folder and trace file, a scripted user interface and fresh accessors.
// The servers write the calls they receive to the trace, which Calls counts afterwards.
class WYXClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qelso_wyx_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    trace_ = (dir_ / "trace.txt").string();
    // Must be set before any server starts, because a process takes its environment at launch.
    setenv("WYX_TRACE", trace_.c_str(), 1);
  }
  void TearDown() override {
    // Our own server quits first, then those started by the test are ended and reaped, and only
    // then is the folder with the trace removed.
    servers_.QuitWYX();
    for (pid_t p : spawned_) {
      ::kill(p, SIGTERM);
      ::waitpid(p, nullptr, 0);
    }
    unsetenv("WYX_TRACE");
    fs::remove_all(dir_);
  }
  // The content is the same whatever the extension, so the file name alone decides which server is
  // used.
  std::string File(const std::string& name) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << kSmallProject;
    return path;
  }
  int Calls(const std::string& member) const {
    std::ifstream in(trace_);
    int n = 0;
    // The tab after the member name keeps "Close" from also counting "CloseProjectFile" lines. A
    // trace that does not exist yet counts as 0.
    for (std::string line; std::getline(in, line);) n += line.rfind(member + "\t", 0) == 0;
    return n;
  }
  // A server the user runs: not started by the program, serving until asked to quit.
  void RunServerOurselves(const char* exe, const char* progId) {
    const std::string path = automation::ProgramFolder() + "/" + exe;
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    // Recorded before the wait, so TearDown ends the process even if its name never appears on the
    // bus.
    spawned_.push_back(pid);
    // Wait for the name without asking for the application: a creation before the spawned
    // server owns the name would start a second one.
    bool owned = false;
    // The assignment inside the condition stops the loop at the first success and keeps the result
    // for the check below.
    for (int i = 0; i < 500 && !(owned = NameHasOwner(progId)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(owned) << progId;
  }
  static bool NameHasOwner(const char* name) {
    // The question goes to the bus daemon itself and not to the named service, so asking does not
    // start a server.
    const std::string cmd = std::string(
                                "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                                "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:") +
                            name + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out.find("boolean true") != std::string::npos;
  }
  fs::path dir_;
  std::string trace_;
  std::vector<pid_t> spawned_;
  // Declared before servers_, so it is destroyed after it and is still there while the accessors
  // go away.
  ScopedScriptedUi ui_;
  CServerAccessors servers_;
};

// Only the last extension counts, so run.mwy.twy is type 0 and run.mwy.bak is none. A dot in a
// folder name, as in /data.twy/run, gives no type either.
TEST(WYXTypeFromPath, ExactCaseSensitiveExtensionOfTheFileName) {
  const struct {
    const char* path;
    int type;
  } cases[] = {
      {"/data/run.twy", 0},  {"run.mwy", 1},     {"C:\\m\\run.lwy", 2}, {"/data/RUN.TWY", -1},
      {"run.mwy.twy", 0},    {"run.twy.mwy", 1}, {"run.mwy.bak", -1},   {"/data/run", -1},
      {"/data.twy/run", -1}, {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CWYXWrapper::TypeFromPath(c.path), c.type) << c.path;
}

// The valid types are 0 to 2, and the test tries the value on each side. Without an application
// the getters throw instead of returning a default.
TEST(WYXConnect, TypeOutsideTheTableCreatesNothing) {
  CWYXWrapper w;
  EXPECT_FALSE(w.Connect(3));
  EXPECT_FALSE(w.Connect(-1));
  EXPECT_FALSE(w.HasApplication());
  EXPECT_EQ(w.GetType(), -1);
  EXPECT_THROW(w.GetVersion(), COleDispatchException);
  EXPECT_THROW(w.GetProjectCount(), COleDispatchException);
}

TEST_F(WYXClient, EachExtensionPicksItsOwnServer) {
  const struct {
    const char* file;
    const char* name;
  } cases[] = {{"a.twy", "TOWYX"}, {"a.mwy", "MAWYX"}, {"a.lwy", "LIWYX"}};
  for (const auto& c : cases) {
    const std::string path = File(c.file);
    CWYXWrapper& w = servers_.GetWYX(path.c_str(), FALSE);
    EXPECT_EQ(w.GetAppDispatch().GetString("Name"), c.name);
    EXPECT_EQ(w.GetFilePathName(), path);
    EXPECT_EQ(w.GetVersion(), "3.8.4 build(3090)");
    EXPECT_FALSE(w.IsVisible());
    // The bus names the process behind the client; the server says the same of itself.
    EXPECT_EQ(static_cast<long>(ServerPid(w)), w.GetAppDispatch().CallLong("GetProcessID"));
    servers_.QuitWYX();
  }
  EXPECT_TRUE(ui_->shown().empty());
}

TEST_F(WYXClient, SameTypeIsReusedAnotherTypeStopsItAndStartsItsOwn) {
  const std::string a = File("a.twy"), b = File("b.twy"), c = File("c.mwy");
  CWYXWrapper& w = servers_.GetWYX(a.c_str(), TRUE);
  const std::uint32_t first = ServerPid(w);
  EXPECT_TRUE(w.IsVisible());

  EXPECT_EQ(&servers_.GetWYX(a.c_str(), TRUE), &w);
  EXPECT_EQ(Calls("OpenProjectFile"), 1);  // the open file is kept
  servers_.GetWYX(b.c_str(), TRUE);
  // A second file of the same type is opened in the running server, so the process id stays the
  // same.
  EXPECT_EQ(ServerPid(w), first);
  EXPECT_EQ(w.GetFilePathName(), b);

  servers_.GetWYX(c.c_str(), TRUE);
  EXPECT_EQ(w.GetType(), 1);
  EXPECT_EQ(w.GetFilePathName(), c);
  EXPECT_NE(ServerPid(w), first);
  EXPECT_TRUE(Gone(first));
  // The streamed text is evaluated only when the check fails, and then the list has a first
  // element for front().
  EXPECT_TRUE(ui_->shown().empty()) << "message " << ui_->shownIds().front();
}

TEST_F(WYXClient, AfterQuitTheSameTypeGetsANewServer) {
  CWYXWrapper w;
  ASSERT_TRUE(w.Connect(0));
  ASSERT_TRUE(w.Connect(0));  // reused
  // Read before Quit, since afterwards the wrapper has no application to ask.
  const std::uint32_t first = ServerPid(w);
  w.Quit();
  EXPECT_EQ(w.GetType(), -1);
  EXPECT_FALSE(w.HasApplication());
  EXPECT_TRUE(Gone(first));
  ASSERT_TRUE(w.Connect(0));
  EXPECT_NE(ServerPid(w), first);
  w.Quit();
}

TEST_F(WYXClient, ServerThatIsNotInstalledGivesItsMessageAndEndsTheCommand) {
  const std::string path = File("a.mwy");
  // Points the class at a program that does not exist, so the start must fail. The expectation
  // after it is non-fatal, so the registration is removed again even when nothing is thrown.
  automation::RegisterLocalServer("MAWYX.Application", (dir_ / "no-such-server").string());
  EXPECT_THROW(servers_.GetWYX(path.c_str(), FALSE), CUserException);
  automation::UnregisterClass("MAWYX.Application");
  EXPECT_EQ(ui_->shownIds(), std::vector<unsigned>{res::IDP_WYX_START_FAILED});
  EXPECT_EQ(servers_.m_WYX.GetType(), -1);
}

TEST_F(WYXClient, FileTheServerRefusesShowsItsPath) {
  const std::string bad = (dir_ / "bad.twy").string();
  // This is well-formed JSON with an empty band list and no projects, so the refusal comes from
  // the content and not from the parser.
  std::ofstream(bad) << R"({"format": "wyx-project", "version": 1, "bands": [], "projects": []})";
  EXPECT_THROW(servers_.GetWYX(bad.c_str(), FALSE), CUserException);
  ASSERT_EQ(ui_->shownIds(), std::vector<unsigned>{res::IDP_WYX_OPEN_FAILED});
  EXPECT_EQ(ui_->shown()[0].args, MsgArgs{bad});
  EXPECT_EQ(Ui().GetBusy(), nullptr);
}

TEST_F(WYXClient, StopEndsOnlyOurServerAndSendsQuitButNoClose) {
  RunServerOurselves("liwyx", "LIWYX.Application");
  const std::string path = File("a.twy");
  CWYXWrapper& w = servers_.GetWYX(path.c_str(), FALSE);
  const std::uint32_t ours = ServerPid(w);
  CWYXWrapper other;
  ASSERT_TRUE(other.Connect(2));
  const std::uint32_t theirs = ServerPid(other);
  // Shows that Connect attached to the running server and did not start a second one.
  EXPECT_EQ(static_cast<pid_t>(theirs), spawned_.front());

  servers_.QuitWYX();
  EXPECT_TRUE(Gone(ours));
  // Both servers inherit the same trace file, so a count of 1 also shows that the user's server
  // received no Quit.
  EXPECT_EQ(Calls("Quit"), 1);
  EXPECT_EQ(Calls("CloseProjectFile"), 0);
  EXPECT_EQ(::kill(static_cast<pid_t>(theirs), 0), 0);  // the user's server runs on
  EXPECT_EQ(other.GetVersion(), "3.8.4 build(3090)");
  // Let go here, before TearDown terminates the server behind it.
  other.ReleaseAll();
}

TEST_F(WYXClient, CloseProjectFileAsksTheServerAndKeepsTheApplication) {
  const std::string path = File("a.lwy");
  CWYXWrapper& w = servers_.GetWYX(path.c_str(), FALSE);
  w.CloseProjectFile();
  EXPECT_EQ(Calls("CloseProjectFile"), 1);
  EXPECT_TRUE(w.HasApplication());
  // With no file open, asking for the path is an error, while asking for the project file gives a
  // null object.
  EXPECT_THROW(w.GetFilePathName(), COleDispatchException);
  CDispatch file(w.GetProjectFile(), TRUE);
  EXPECT_TRUE(file.IsNull());
}

TEST_F(WYXClient, AnalysisProjectNamesAppendOnlyAnalysisProjectsAndCountAll) {
  const std::string path = File("a.twy");
  CWYXWrapper& w = servers_.GetWYX(path.c_str(), FALSE);
  std::vector<std::string> names{"kept"};
  // The return value counts the projects of every kind, here 3, although only one name is appended
  // behind the existing entry.
  EXPECT_EQ(w.GetAnalysisProjectNames(names), 3);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "Run-up"}));

  CWYXAnalysisProject analysis;
  ASSERT_TRUE(w.GetAnalysisProject("Run-up", analysis));
  EXPECT_FALSE(w.GetAnalysisProject("Notes", analysis));  // not an analysis project
  CWYXRPMOption option;
  ASSERT_TRUE(analysis.GetRPMOption(option));
  EXPECT_EQ(option.GetType(), 0);
  EXPECT_EQ(option.GetCount(), 2);
  // The index starts at 0, so 1 is the second speed.
  EXPECT_EQ(option.GetRPM(1), 2000.0);
  EXPECT_EQ(option.GetRPMWidth(), 1000.0);

  CWYXDaqProject daq;
  ASSERT_TRUE(analysis.GetDAQProject(daq));
  CWYXRpmFunc f;
  EXPECT_FALSE(daq.GetAveragedResultData("Trunk", f));
  ASSERT_TRUE(daq.GetAveragedResultData("Cabin", f));
  EXPECT_EQ(f.GetFreqDataCount(), 2);
  EXPECT_EQ(f.GetRpmIndex(2000.0), 1);
  // The rows are 1000 apart, so a speed matches a row up to 500 away. 4000 lies 2000 beyond the
  // last row.
  EXPECT_EQ(f.GetRpmIndex(4000.0), -1);
  EXPECT_DOUBLE_EQ(f.GetSMAValue(1, 1), 0.4);
  f.SetRpmSMA(1);
  EXPECT_EQ(f.GetRpmSMA(), 1);
  // With half-length 1 the window around row 1 is rows 0 to 2, and row 2 does not exist. The
  // result is the RMS of 0.02 and 0.04, about 0.0316.
  EXPECT_DOUBLE_EQ(f.GetSMAValue(1, 0), std::sqrt((0.02 * 0.02 + 0.04 * 0.04) / 2));
  EXPECT_THROW(f.SetRpmSMA(-1), COleDispatchException);

  const std::string out = (dir_ / "ie.txt").string();
  EXPECT_TRUE(analysis.ExportInputEnergy(out, 2000.0));
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // At 2000 rpm the powers scale by (2000 / 1000)^2 = 4, so 1 and 2 W become 4 and 8.
  EXPECT_NE(text.find("[Input powers]\r\n[Engine-]\t5\r\nEngine-\t4\t8\r\n"), std::string::npos)
      << text;
  // A speed of 0 is refused with a false result, not an exception.
  EXPECT_FALSE(analysis.ExportInputEnergy(out, 0.0));
}

}  // namespace
}  // namespace qelso
