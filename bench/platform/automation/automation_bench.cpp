// One call by name with two arguments and a double result: in-process, across the session bus,
// on the direct connection, and beside them bare QtDBus calls over the bus and a bare libdbus
// peer-to-peer round trip. Run under dbus-run-session. The layer's cost on the bus is
// BM_Bus_CallByName against BM_Bus_BareAdd; on the direct path BM_Direct_CallByName against
// BM_RawPeer_Add (the same two doubles in, one out, with libdbus alone on both sides). Best
// measured with --benchmark_enable_random_interleaving=true on a busy machine.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/automation/registry.h"
#include "platform/automation/remote.h"
#include "platform/automation/zecom.h"

// After zecom.h: libdbus defines TRUE and FALSE as macros.
#include <dbus/dbus.h>

#ifdef QELSO_HAVE_TEST_SERVER
#include "tests/platform/automation/testserver/testobjects.h"
#endif

using namespace automation;

namespace {

#ifdef QELSO_HAVE_TEST_SERVER

// A test server reached on the bus (QELSO_AUTOMATION_BUS set while it is made) or directly.
struct Server {
  CDispatch app;
  QString service;
  std::string error;
  explicit Server(bool bus) {
    const std::string name =
        "QELSO.BenchServer.p" + std::to_string(getpid()) + (bus ? ".bus" : ".direct");
    if (bus) setenv("QELSO_AUTOMATION_BUS", "1", 1);
    DispatchPtr root;
    if (SUCCEEDED(CreateRemoteObject(name, ProgramFolder() + "/automation_testserver",
                                     {"--name", name}, root, &error))) {
      service = QString::fromStdString(RemoteServerName(root.get()));
      if (RemoteIsDirect(root.get()) == bus)
        error = bus ? "the bus server answers directly" : "no direct connection";
      else
        app.AttachDispatch(root.Detach());
    }
    if (bus) unsetenv("QELSO_AUTOMATION_BUS");
  }
  ~Server() {
    if (!app.IsNull()) app.CallMethod("Quit");
  }
};

Server& TheServer() {
  static Server server(true);
  return server;
}

Server& DirectServer() {
  static Server server(false);
  return server;
}

// Beside the median, the best repetition: on a machine that others keep busy, the least
// disturbed measure of a round trip.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void CallByName(benchmark::State& state, CDispatch& app) {
  CDispParams args(2);
  args.SetDouble(0, 1.5);
  args.SetDouble(1, 2.25);
  double sum = 0;
  for (auto _ : state) sum += app.CallDouble("Add", &args);
  benchmark::DoNotOptimize(sum);
  if (sum != 3.75 * static_cast<double>(state.iterations())) state.SkipWithError("wrong result");
}

void BM_InProcess_CallByName(benchmark::State& state) {
  CDispatch app(MakeRef<testserver::TestApp>().Detach(), TRUE);
  CallByName(state, app);
}
BENCHMARK(BM_InProcess_CallByName);

void BM_Bus_CallByName(benchmark::State& state) {
  Server& s = TheServer();
  if (s.app.IsNull()) return state.SkipWithError(s.error.c_str());
  CallByName(state, s.app);
}
BENCHMARK(BM_Bus_CallByName)->UseRealTime()->ComputeStatistics("min", Min);

void BM_Direct_CallByName(benchmark::State& state) {
  Server& s = DirectServer();
  if (s.app.IsNull()) return state.SkipWithError(s.error.c_str());
  CallByName(state, s.app);
}
BENCHMARK(BM_Direct_CallByName)->UseRealTime()->ComputeStatistics("min", Min);

// The same call with the member id looked up once: one round trip instead of two.
void CallById(benchmark::State& state, Server& s) {
  if (s.app.IsNull()) return state.SkipWithError(s.error.c_str());
  DISPID id = s.app.GetIDOfName("Add");
  CDispParams args(2);
  args.SetDouble(0, 1.5);
  args.SetDouble(1, 2.25);
  double sum = 0;
  for (auto _ : state) sum += s.app.CallDouble(id, &args);
  benchmark::DoNotOptimize(sum);
}
void BM_Bus_CallById(benchmark::State& state) { CallById(state, TheServer()); }
BENCHMARK(BM_Bus_CallById)->UseRealTime()->ComputeStatistics("min", Min);
void BM_Direct_CallById(benchmark::State& state) { CallById(state, DirectServer()); }
BENCHMARK(BM_Direct_CallById)->UseRealTime()->ComputeStatistics("min", Min);

// A bare libdbus peer-to-peer round trip to another process (the test server's --raw-peer
// mode): a new call of two doubles each time, answered with their sum by a loop that does
// nothing else. The yardstick of the direct path.
struct RawPeer {
  pid_t pid = 0;
  DBusConnection* conn = nullptr;
  std::string error;
  RawPeer() {
    char folder[] = "/tmp/qelso-bench-XXXXXX";
    if (!mkdtemp(folder)) {
      error = "no folder";
      return;
    }
    socket = std::string(folder) + "/raw";
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string exe = ProgramFolder() + "/automation_testserver";
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      execl(exe.c_str(), exe.c_str(), "--raw-peer", socket.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char line[512] = {};
    FILE* out = fdopen(fds[0], "r");
    if (!out || !std::fgets(line, sizeof line, out)) {
      error = "the raw peer did not start";
      if (out) std::fclose(out);
      return;
    }
    std::fclose(out);
    line[std::strcspn(line, "\n")] = '\0';
    DBusError err;
    dbus_error_init(&err);
    conn = dbus_connection_open_private(line, &err);
    if (!conn) error = err.message ? err.message : "cannot connect";
    dbus_error_free(&err);
  }
  ~RawPeer() {
    if (conn) {
      dbus_connection_close(conn);
      dbus_connection_unref(conn);
    }
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    unlink(socket.c_str());
    rmdir(socket.substr(0, socket.rfind('/')).c_str());
  }
  std::string socket;
};

RawPeer& TheRawPeer() {
  static RawPeer peer;
  return peer;
}

void BM_RawPeer_Add(benchmark::State& state) {
  RawPeer& p = TheRawPeer();
  if (!p.conn) return state.SkipWithError(p.error.c_str());
  double sum = 0;
  for (auto _ : state) {
    DBusMessage* msg = dbus_message_new_method_call(nullptr, "/bare", "org.qelso.Bare", "Add");
    double a = 1.5, b = 2.25;
    dbus_message_append_args(msg, DBUS_TYPE_DOUBLE, &a, DBUS_TYPE_DOUBLE, &b, DBUS_TYPE_INVALID);
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(p.conn, msg, 10000, &err);
    dbus_message_unref(msg);
    if (!reply) {
      dbus_error_free(&err);
      return state.SkipWithError("call failed");
    }
    double r = 0;
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_DOUBLE, &r, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
    sum += r;
  }
  benchmark::DoNotOptimize(sum);
  if (sum != 3.75 * static_cast<double>(state.iterations())) state.SkipWithError("wrong result");
}
BENCHMARK(BM_RawPeer_Add)->UseRealTime()->ComputeStatistics("min", Min);

// Peak resident memory of a process in MB (VmHWM), 0 when unknown.
double PeakMegabytes(std::uint32_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
  std::fclose(f);
  return kb / 1024;
}

// One array argument of 4,000,000 doubles (32 MB on the bus, just under the element limit): the
// time of the call and how far it raised the server's peak memory.
void LargeDoubleArray(benchmark::State& state, Server& s) {
  if (s.app.IsNull()) return state.SkipWithError(s.error.c_str());
  std::uint32_t pid = 0;
  RemoteServerProcessId(s.app.GetIDispatch(), pid);
  const std::size_t n = 4000000;
  CDispParams args(1);
  args.SetVariant(0, Variant::DoubleArray(std::vector<double>(n, 0.5)));
  const double before = PeakMegabytes(pid);
  for (auto _ : state) benchmark::DoNotOptimize(s.app.CallDouble("SumArray", &args));
  state.counters["server_peak_rise_MB"] = PeakMegabytes(pid) - before;
  state.counters["array_MB"] = static_cast<double>(n * sizeof(double)) / (1024 * 1024);
}
void BM_Bus_LargeDoubleArray(benchmark::State& state) { LargeDoubleArray(state, TheServer()); }
BENCHMARK(BM_Bus_LargeDoubleArray)->UseRealTime()->Iterations(3);
void BM_Direct_LargeDoubleArray(benchmark::State& state) {
  LargeDoubleArray(state, DirectServer());
}
BENCHMARK(BM_Direct_LargeDoubleArray)->UseRealTime()->Iterations(3);

// Bare QtDBus calls to the server process, without automation.
void BareCall(benchmark::State& state, const char* path, const char* interface, const char* member,
              const QList<QVariant>& args = {}) {
  Server& s = TheServer();
  if (s.app.IsNull()) return state.SkipWithError(s.error.c_str());
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusMessage msg = QDBusMessage::createMethodCall(
      s.service, QLatin1String(path), QLatin1String(interface), QLatin1String(member));
  msg.setArguments(args);
  for (auto _ : state) {
    QDBusMessage reply = bus.call(msg, QDBus::Block);
    if (reply.type() != QDBusMessage::ReplyMessage) return state.SkipWithError("call failed");
    benchmark::DoNotOptimize(reply.arguments());
  }
}

// The yardstick of the goal: the same call (two doubles in, a double out) to an empty method
// that QtDBus alone answers in the server process.
void BM_Bus_BareAdd(benchmark::State& state) {
  BareCall(state, "/bare", "org.qelso.Bare", "Add", {QVariant(1.5), QVariant(2.25)});
}
BENCHMARK(BM_Bus_BareAdd)->UseRealTime()->ComputeStatistics("min", Min);

// An empty method answered by the server's bus connection itself.
void BM_Bus_BarePing(benchmark::State& state) {
  BareCall(state, "/", "org.freedesktop.DBus.Peer", "Ping");
}
BENCHMARK(BM_Bus_BarePing)->UseRealTime();

// A call that the server's event loop answers, as every automation call is answered (the
// factory's object count: no automation object is involved).
void BM_Bus_BareServerCall(benchmark::State& state) {
  BareCall(state, "/factory", "org.qelso.Automation.Factory", "LiveObjects");
}
BENCHMARK(BM_Bus_BareServerCall)->UseRealTime();

#endif

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
#ifdef QELSO_HAVE_TEST_SERVER
  // Ends the servers before the application object goes.
  for (Server* s : {&TheServer(), &DirectServer()}) {
    if (s->app.IsNull()) continue;
    s->app.CallMethod("Quit");
    s->app.ReleaseDispatch();
  }
#endif
  benchmark::Shutdown();
  return 0;
}
