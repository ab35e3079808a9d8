// One call by name with two arguments and a double result: in-process, across the session bus,
// and beside it bare QtDBus calls to the same server process. Run under dbus-run-session; the
// layer's cost is BM_Bus_CallByName against BM_Bus_BareAdd (the same call without the layer),
// best measured with --benchmark_enable_random_interleaving=true on a busy machine.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/automation/registry.h"
#include "platform/automation/remote.h"
#include "platform/automation/zecom.h"

#ifdef QELSO_HAVE_TEST_SERVER
#include "tests/platform/automation/testserver/testobjects.h"
#endif

using namespace automation;

namespace {

#ifdef QELSO_HAVE_TEST_SERVER

struct Server {
  CDispatch app;
  QString service;
  std::string error;
  Server() {
    const std::string name = "QELSO.BenchServer.p" + std::to_string(getpid());
    DispatchPtr root;
    if (SUCCEEDED(CreateRemoteObject(name, ProgramFolder() + "/automation_testserver",
                                     {"--name", name}, root, &error))) {
      service = QString::fromStdString(RemoteServerName(root.get()));
      app.AttachDispatch(root.Detach());
    }
  }
  ~Server() {
    if (!app.IsNull()) app.CallMethod("Quit");
  }
};

Server& TheServer() {
  static Server server;
  return server;
}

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
BENCHMARK(BM_Bus_CallByName)->UseRealTime();

// The same call with the member id looked up once: one round trip instead of two.
void BM_Bus_CallById(benchmark::State& state) {
  Server& s = TheServer();
  if (s.app.IsNull()) return state.SkipWithError(s.error.c_str());
  DISPID id = s.app.GetIDOfName("Add");
  CDispParams args(2);
  args.SetDouble(0, 1.5);
  args.SetDouble(1, 2.25);
  double sum = 0;
  for (auto _ : state) sum += s.app.CallDouble(id, &args);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Bus_CallById)->UseRealTime();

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
void BM_Bus_LargeDoubleArray(benchmark::State& state) {
  Server& s = TheServer();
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
BENCHMARK(BM_Bus_LargeDoubleArray)->UseRealTime()->Iterations(3);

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
BENCHMARK(BM_Bus_BareAdd)->UseRealTime();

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
  // Ends the server before the application object goes.
  TheServer().app.CallMethod("Quit");
  TheServer().app.ReleaseDispatch();
#endif
  benchmark::Shutdown();
  return 0;
}
