// Server processes across the session bus: quitting, crashing, vanished clients, and the
// process id that decides which process may be ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariantMap>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/automation/process.h"
#include "platform/automation/remote.h"
#include "platform/automation/zecom.h"
#include "tests/platform/automation/test_support.h"
#include "tests/platform/automation/testserver/testobjects.h"

// Starts real server and helper processes and checks when they end and which references and
// objects are left. Spawn and WaitGone start and watch processes, TestClient drives the layer's
// client base, and ServerPid finds the process behind a dispatch pointer. Effects that arrive on
// their own time are polled with a limit, mostly about five seconds. Later tests use Qt
// connections of their own or the gdbus tool to see what other clients and the bus daemon see.
extern char** environ;

using namespace automation;
using namespace std::chrono_literals;

namespace {

bool ProcessAlive(pid_t pid) {
  // A zombie child of ours counts as gone.
  int status = 0;
  // waitpid comes first because signal 0 still succeeds on a zombie. With WNOHANG it returns the
  // pid only when it has just reaped a finished child, and the exit status is then lost to later
  // callers. For a process that is not our child, or was reaped before, it fails and kill decides.
  if (waitpid(pid, &status, WNOHANG) == pid) return false;
  return kill(pid, 0) == 0;
}

// The steady clock keeps the limit independent of changes to the system time. The last check after
// the loop catches a process that ended during the final sleep, and gives a limit of zero one
// look.
bool WaitGone(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!ProcessAlive(pid)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return !ProcessAlive(pid);
}

// Taking the strings by value gives writable buffers that stay put until posix_spawn returns. The
// first entry must be a path, since posix_spawn does not search PATH.
pid_t Spawn(std::vector<std::string> argv) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(s.data());
  // The argument list has to end with a null pointer.
  a.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ), 0);
  return pid;
}

// A sibling client as the program's clients are: application dispatch plus project dispatch.
class TestClient : public CZeCOMWrapper {
 public:
  // The grace period goes to StopServerProcess. Tests whose server ignores Quit pass 200ms so that
  // they do not wait the full three seconds.
  explicit TestClient(std::chrono::milliseconds grace = 3000ms) : grace_(grace) {}
  BOOL Start() override {
    DispatchPtr root;
    std::string error;
    if (FAILED(CreateTestServer(root, &error))) return FALSE;
    m_app.AttachDispatch(root.Detach());
    return TRUE;
  }
  void SetVisible(BOOL) override {}
  BOOL IsVisible() override { return FALSE; }
  void Quit() override {
    // Stopping comes before releasing, while the application reference that leads to the server is
    // still held.
    StopServerProcess(grace_);
    ReleaseAll();
  }
  void Attach(IDispatch* app) {
    // AttachDispatch takes over a reference, so one is added and the caller keeps its own. Start
    // needs no AddRef because Detach gives its reference away.
    if (app) app->AddRef();
    m_app.AttachDispatch(app);
  }
  void OpenChildAsProject() {
    // Throws when no application is attached, so Start or Attach has to come first.
    CDispatch app = GetAppDispatch();
    CDispParams name(1);
    name.SetString(0, "project");
    m_project.AttachDispatch(app.CallDispatch("NewChild", &name));
  }
  bool HoldsNothing() const { return m_app.IsNull() && m_project.IsNull(); }

 private:
  std::chrono::milliseconds grace_;
};

// Asks the layer and not the server's own ProcessID property, which a server can set to any
// number.
pid_t ServerPid(IDispatch* app) {
  std::uint32_t pid = 0;
  EXPECT_EQ(RemoteServerProcessId(app, pid), S_OK);
  return static_cast<pid_t>(pid);
}

TEST(ClientBase, WhatTheBaseDoesWithAndWithoutItsObjects) {
  TestClient client;
  // Takes any callable and checks both the numeric code and the exact text, so a change of wording
  // in the base class fails here.
  auto expectCode = [](auto&& call, WORD code, const char* text) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const COleDispatchException& e) {
      EXPECT_EQ(e.m_wCode, code);
      EXPECT_EQ(e.m_strDescription, text);
    }
  };
  expectCode([&] { client.GetAppDispatch(); }, 1, "ZE_COM:Application not available");
  expectCode([&] { client.GetProjectDispatch(); }, 2, "ZE_COM:Project not available");
  // Without a project these report failure by their return value, unlike the two dispatch getters,
  // which throw.
  EXPECT_EQ(client.Save(), FALSE);
  EXPECT_EQ(client.GetProjectFile(), nullptr);
  EXPECT_EQ(client.OpenProjectFile("x"), FALSE);
  EXPECT_EQ(client.GetFilePathName(), "");

  DispatchPtr app = MakeRef<testserver::TestApp>();
  client.Attach(app.get());
  IDispatch* file = client.GetProjectFile();  // the caller receives the reference
  ASSERT_NE(file, nullptr);
  // TRUE takes over the reference that GetProjectFile returned, so it is released when project
  // goes out of scope.
  CDispatch project(file, TRUE);
  EXPECT_EQ(project.GetString("Name"), "project file");
  client.OpenChildAsProject();
  EXPECT_EQ(client.Save(), TRUE);
  // A count of one on the project object shows that Save reached it, and exactly once.
  EXPECT_EQ(client.GetProjectDispatch().GetLong("Saves"), 1);
  client.CloseProjectFile();
  EXPECT_EQ(client.Save(), FALSE);
  // Closing the project must leave the application attached.
  EXPECT_NO_THROW(client.GetAppDispatch());
  // The qualified call bypasses TestClient's override, so the base version runs on its own.
  client.CZeCOMWrapper::Quit();  // the base: project, then application released
  EXPECT_TRUE(client.HoldsNothing());
}

TEST(ServerProcess, QuitEndsTheServerAndReleasesEveryReference) {
  TestClient client;
  ASSERT_TRUE(client.Start());
  client.OpenChildAsProject();
  // The id is read before Quit, since afterwards the client holds no reference to ask through.
  pid_t pid = ServerPid(client.GetAppDispatch().GetIDispatch());
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(StartedServerProcess(static_cast<std::uint32_t>(pid)));
  client.Quit();
  EXPECT_TRUE(client.HoldsNothing());
  EXPECT_TRUE(WaitGone(pid, 5000ms));
}

TEST(ServerProcess, ProcessIdIsTakenFromTheBusNotFromTheServer) {
  // The decoy stands for any other process of the user's.
  pid_t decoy = Spawn({"/bin/sleep", "30"});
  TestClient client;
  ASSERT_TRUE(client.Start());
  CDispatch app = client.GetAppDispatch();
  CDispParams claim(1);
  claim.SetLong(0, decoy);
  app.PutProperty("ClaimProcessID", &claim);
  // Confirms that the false claim is in place; without it the comparison with the real id would
  // prove nothing.
  ASSERT_EQ(app.GetLong("ProcessID"), decoy);
  pid_t server = ServerPid(app.GetIDispatch());
  EXPECT_NE(server, decoy);
  // This copy holds a reference of its own, so it is dropped before Quit and only the client's
  // references remain.
  app.ReleaseDispatch();

  client.Quit();
  EXPECT_TRUE(WaitGone(server, 5000ms));
  EXPECT_TRUE(ProcessAlive(decoy));
  // Killing and then reaping the decoy leaves no zombie in the test process.
  kill(decoy, SIGKILL);
  waitpid(decoy, nullptr, 0);
}

TEST(ServerProcess, ServerWeStartedIsEndedByForceWhenItIgnoresQuit) {
  TestClient client(200ms);
  ASSERT_TRUE(client.Start());
  CDispatch app = client.GetAppDispatch();
  CDispParams yes(1);
  yes.SetBool(0, TRUE);
  app.PutProperty("IgnoreQuit", &yes);
  pid_t pid = ServerPid(app.GetIDispatch());
  app.ReleaseDispatch();
  client.Quit();
  EXPECT_TRUE(WaitGone(pid, 5000ms));
}

TEST(ServerProcess, ServerTheUserHadRunningIsAskedToQuitAndOtherwiseLeftAlone) {
  // Started outside the layer, as a user starts the application.
  const std::string name = TestServerName() + ".user";
  // The server comes up in its own time, so connecting is retried up to 500 times with 10 ms
  // between tries. The empty executable path keeps the layer from starting a server itself, which
  // would defeat the test.
  pid_t pid = Spawn({TestServerExe(), "--name", name});
  DispatchPtr root;
  std::string error;
  HRESULT hr = E_FAIL;
  for (int i = 0; i < 500 && FAILED(hr); ++i) {
    hr = CreateRemoteObject(name, "", {}, root, &error);
    if (FAILED(hr)) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(hr, S_OK) << error;
  // The layer must not count this process as one it started; that is what decides between ending
  // it by force and leaving it alone.
  EXPECT_FALSE(StartedServerProcess(static_cast<std::uint32_t>(pid)));
  {
    // FALSE borrows the pointer without releasing it, so root stays valid after the block.
    CDispatch app(root.get(), FALSE);
    CDispParams yes(1);
    yes.SetBool(0, TRUE);
    app.PutProperty("IgnoreQuit", &yes);
  }
  TestClient client(200ms);
  client.Attach(root.get());
  client.Quit();
  EXPECT_TRUE(client.HoldsNothing());
  // Gives a wrongly forced end time to show before the process is checked.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(ProcessAlive(pid));
  {
    CDispatch app(root.get(), FALSE);
    EXPECT_EQ(app.GetLong("QuitCalls"), 1);  // it was asked
    CDispParams no(1);
    // Quit works again from here, so the test can end the server it spawned.
    no.SetBool(0, FALSE);
    app.PutProperty("IgnoreQuit", &no);
    app.CallMethod("Quit");
  }
  root = nullptr;
  EXPECT_TRUE(WaitGone(pid, 5000ms));
}

TEST(ServerProcess, ServerWithoutProcessGetsNoQuitAndReferencesAreReleased) {
  // In-process: there is no server process to open.
  const long start = DispatchObject::LiveObjects();
  {
    // The object lives in this process. Were it treated as a server, Quit would be aimed at the
    // test itself.
    DispatchPtr app = MakeRef<testserver::TestApp>();
    TestClient client;
    client.Attach(app.get());
    client.OpenChildAsProject();
    client.Quit();
    EXPECT_TRUE(client.HoldsNothing());
    CDispatch check(app.get(), FALSE);
    EXPECT_EQ(check.GetLong("QuitCalls"), 0);
  }
  // The block has closed, so its references are gone and the count must be back at its starting
  // value. A higher count means that a reference was leaked.
  EXPECT_EQ(DispatchObject::LiveObjects(), start);

  // Across the bus: the server is already gone.
  TestClient client;
  ASSERT_TRUE(client.Start());
  CDispatch app = client.GetAppDispatch();
  pid_t pid = ServerPid(app.GetIDispatch());
  EXPECT_THROW(app.CallMethod("Crash"), COleException);
  app.ReleaseDispatch();
  // Quit is called only once the process has ended, so it surely meets a dead server and not one
  // still going down.
  ASSERT_TRUE(WaitGone(pid, 5000ms));
  EXPECT_NO_THROW(client.Quit());
  EXPECT_TRUE(client.HoldsNothing());
}

TEST(ServerProcess, CrashMidCallGivesOleExceptionAndLookupsRaise) {
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
  CDispatch app(root.Detach(), TRUE);
  try {
    app.CallMethod("Crash");
    FAIL() << "no exception";
  } catch (const COleException& e) {
    EXPECT_TRUE(FAILED(e.m_sc));
  }
  // The server is gone: a name lookup is no silent skip.
  EXPECT_THROW(app.GetIDOfName("Add"), COleException);
  EXPECT_THROW(app.GetLong("LiveObjects"), COleException);
  // The server never had this name, but with nobody left to say so the call must report the
  // failure and not an unknown member.
  EXPECT_THROW(app.CallMethod("NoSuchMember"), COleException);
}

TEST(ServerProcess, ObjectsOfAClientThatExitsAreFreed) {
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
  CDispatch app(root.get(), FALSE);
  // The count before the helper runs is the level that must be reached again after it has gone.
  const long start = app.GetLong("LiveObjects");

  pid_t leaker = Spawn({TestServerExe(), "--leak-client", TestServerName()});
  int status = 0;
  ASSERT_EQ(waitpid(leaker, &status, 0), leaker);
  ASSERT_TRUE(WIFEXITED(status));
  // The helper's exit status serves as an object count here. An exit status keeps only eight bits,
  // so the count has to stay below 256.
  ASSERT_GT(WEXITSTATUS(status), start);  // it did leave objects behind

  long now = -1;
  // The server learns of the departure at its own pace, so the count is polled for about five
  // seconds. If it never returns to start, the last value read goes into the failure message.
  for (int i = 0; i < 500; ++i) {
    now = app.GetLong("LiveObjects");
    if (now == start) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(now, start);
}

TEST(ServerProcess, AutomationStartedServerEndsAfterTheLastRelease) {
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
  pid_t pid = ServerPid(root.get());
  CDispatch app(root.get(), FALSE);
  CDispParams name(1);
  name.SetString(0, "kept");
  DispatchPtr child = DispatchPtr::Adopt(app.CallDispatch("NewChild", &name));
  root = nullptr;  // the child still holds the server
  // Leaves time for a server that wrongly ends with its root to do so before it is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(ProcessAlive(pid));
  CDispatch c(child.get(), FALSE);
  // The child has to answer, not merely keep the process running.
  EXPECT_EQ(c.GetString("Name"), "kept");
  child = nullptr;
  EXPECT_TRUE(WaitGone(pid, 5000ms));
}

TEST(ServerProcess, UnknownServiceIsAnOleFailureNotASkip) {
  DispatchPtr none;
  std::string error;
  // The process id in the name keeps it from matching a service of another test run. An empty
  // executable path means there is nothing to start, so the result is that the server is
  // unavailable.
  EXPECT_EQ(
      CreateRemoteObject("QELSO.NobodyHere.p" + std::to_string(getpid()), "", {}, none, &error),
      RPC_S_SERVER_UNAVAILABLE);
  // With a path that does not exist the layer does try to start a server, and the failure to
  // execute it has a code of its own.
  EXPECT_EQ(CreateRemoteObject("QELSO.NobodyHere.p" + std::to_string(getpid()),
                               "/nonexistent/server", {}, none, &error),
            CO_E_SERVER_EXEC_FAILURE);
  EXPECT_FALSE(error.empty());
}

}  // namespace

namespace {

TEST(ServerObjects, AnotherClientCannotReachObjectsItWasNotGiven) {
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
  const QString service = QString::fromStdString(RemoteServerName(root.get()));
  // A fresh server gives its first object the first path.
  const QString path = QStringLiteral("/o/1");
  // The connection is a parameter so that the same request can be sent under two identities;
  // nothing else differs between the calls.
  auto lookup = [&](QDBusConnection bus) {
    QDBusMessage msg = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.qelso.Automation"), QStringLiteral("GetIDsOfNames"));
    msg << QStringLiteral("Add");
    return bus.call(msg, QDBus::Block, 5000);
  };
  QDBusMessage mine = lookup(QDBusConnection::sessionBus());
  // The control: unless the owner's lookup succeeds on this path, the refusal of the other
  // connection would say nothing about ownership.
  ASSERT_EQ(mine.type(), QDBusMessage::ReplyMessage) << mine.errorMessage().toStdString();

  // A second connection from the same process gets its own unique name on the bus, so the server
  // sees it as a different client.
  QDBusConnection other =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("intruder"));
  ASSERT_TRUE(other.isConnected());
  QDBusMessage theirs = lookup(other);
  EXPECT_EQ(theirs.type(), QDBusMessage::ErrorMessage);
  QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
  // The rightful client still works.
  CDispatch app(root.get(), FALSE);
  EXPECT_EQ(app.GetIDOfName("Add") != DISPID_UNKNOWN, true);
  app.CallMethod("Quit");
}

}  // namespace

namespace {

// Match rules the daemon holds for a connection; -1 when the daemon keeps no statistics.
long MatchRules(const QString& service) {
  QDBusMessage msg = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetConnectionStats"));
  msg << service;
  QDBusMessage reply = QDBusConnection::sessionBus().call(msg, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
  // The dictionary arrives still marshalled in a QDBusArgument, and qdbus_cast unpacks it into a
  // map.
  const QVariantMap stats = qdbus_cast<QVariantMap>(reply.arguments()[0]);
  return stats.contains(QStringLiteral("MatchRules"))
             ? static_cast<long>(stats[QStringLiteral("MatchRules")].toUInt())
             : -1;
}

void RunVanishingClients(int count) {
  for (int k = 0; k < count; ++k) {
    pid_t client = Spawn({TestServerExe(), "--vanish-client", TestServerName()});
    int status = 0;
    // Waiting makes the clients come and go one at a time. A fatal failure returns from this
    // helper only; the calling test goes on.
    ASSERT_EQ(waitpid(client, &status, 0), client);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << k;
  }
}

TEST(ServerProcess, ClientsThatLeaveBeforeTheirFirstAnswerLeaveNothingBehind) {
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
  pid_t pid = ServerPid(root.get());
  CDispatch app(root.get(), FALSE);
  const long start = app.GetLong("LiveObjects");

  // A hundred rounds make even a small leak per client plain in the final count.
  RunVanishingClients(100);
  long now = -1;
  for (int i = 0; i < 500; ++i) {
    now = app.GetLong("LiveObjects");
    if (now == start) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(now, start);
  // The test is the last real client: once it lets go, the server started for it ends.
  EXPECT_TRUE(ProcessAlive(pid));
  // app only borrows the pointer, so clearing it releases nothing; the next line drops the last
  // reference.
  app.ReleaseDispatch();
  root = nullptr;
  EXPECT_TRUE(WaitGone(pid, 5000ms));
}

TEST(ServerProcess, OneDepartureWatchServesAnyNumberOfClients) {
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
  const QString service = QString::fromStdString(RemoteServerName(root.get()));
  // Taken while the test's own client is already known to the server, so its rules are part of the
  // baseline.
  const long before = MatchRules(service);
  if (before < 0) GTEST_SKIP() << "the bus daemon keeps no connection statistics";
  // Clients on connections of their own, each given a root object, and clients that vanish.
  std::vector<QString> names;
  // Qt keeps a named connection open until disconnectFromBus is called, so these clients stay on
  // the bus after c goes out of scope. Their names are kept for that later call.
  for (int k = 0; k < 20; ++k) {
    const QString name = QStringLiteral("client%1").arg(k);
    QDBusConnection c = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    QDBusMessage msg = QDBusMessage::createMethodCall(
        service, QStringLiteral("/factory"), QStringLiteral("org.qelso.Automation.Factory"),
        QStringLiteral("CreateInstance"));
    msg << QString::fromStdString(TestServerName());
    EXPECT_EQ(c.call(msg, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
    names.push_back(name);
  }
  RunVanishingClients(20);
  // Twenty clients are still connected here, so one match rule per client would raise the number
  // by at least 20.
  EXPECT_EQ(MatchRules(service), before);
  CDispatch app(root.get(), FALSE);
  // The server hears of the vanished clients on the bus, while this test's calls may take
  // the direct connection: wait until their objects are gone before counting.
  auto settle = [&app](long want) {
    // Stops as soon as the count is no longer above want, and returns the last value either way. A
    // count that falls too low or never falls is then caught by the caller's comparison.
    long now = app.GetLong("LiveObjects");
    for (int i = 0; i < 500 && now > want; ++i) {
      std::this_thread::sleep_for(10ms);
      now = app.GetLong("LiveObjects");
    }
    return now;
  };
  const long held = settle(1 + 20);  // this test's root and one root per named client
  EXPECT_EQ(held, 21);
  // Closing the twenty connections should take the count from 21 to 1, the test's own root.
  for (const QString& n : names) QDBusConnection::disconnectFromBus(n);
  EXPECT_EQ(settle(held - 20), held - 20);  // each departed client's root was freed
  app.CallMethod("Quit");
}

// What a bus tool sees of a running server.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // An empty string stands for a command that could not be started, so the searches in it fail
  // with empty text. The exit status is not looked at; callers add 2>&1 so that a tool's error
  // message is part of the result.
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(ServerIntrospection, ToolsSeeTheInterfacesTheirSignaturesAndTheObjects) {
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
  const std::string service = RemoteServerName(root.get());
  // Ends with the option name and a space, so each use only appends an object path.
  const std::string gdbus = "gdbus introspect --session --dest " + service + " --object-path ";
  const std::string object = Output(gdbus + "/o/1 2>&1");
  // The fragments follow gdbus's own layout, including the two spaces after "in". It puts
  // arguments on separate lines, which is why one method is matched in several pieces.
  for (const char* expected :
       {"interface org.qelso.Automation {", "GetIDsOfNames(in  s name,", "out i id);",
        "Invoke(in  (iqa(qv)aib) request,", "InvokeByName(in  (sqa(qv)aib) request,",
        "out (qv) result);", "Release();", "interface org.freedesktop.DBus.Properties {"})
    EXPECT_NE(object.find(expected), std::string::npos) << expected << " in\n" << object;
  const std::string factory = Output(gdbus + "/factory 2>&1");
  for (const char* expected :
       {"interface org.qelso.Automation.Factory {", "CreateInstance(in  s progId,",
        "out o object);", "LiveObjects(out i count);"})
    EXPECT_NE(factory.find(expected), std::string::npos) << expected << " in\n" << factory;
  const std::string tree = Output(gdbus + "/o 2>&1");
  // The parent path has to list the root object as its child, or a tool could not browse down to
  // it.
  EXPECT_NE(tree.find("node 1"), std::string::npos) << tree;
  // A path without an object must not show the interface.
  EXPECT_EQ(Output(gdbus + "/o/424242 2>&1").find("org.qelso.Automation"), std::string::npos);

  // The properties interface is announced, so it answers: there are none.
  const std::string all =
      Output("gdbus call --session --dest " + service +
             " --object-path /o/1 --method org.freedesktop.DBus.Properties.GetAll "
             "org.qelso.Automation 2>&1");
  // This is how gdbus prints an empty dictionary with its type, so an error reply cannot match it.
  EXPECT_NE(all.find("@a{sv} {}"), std::string::npos) << all;
  CDispatch app(root.get(), FALSE);
  app.CallMethod("Quit");
}

}  // namespace
