// Test server: serves the test objects under the bus name given by "--name <name>", within the
// limits "--max-elements <n>" and "--max-objects <n>" when given.
// With "--leak-client <name>" it is instead a client that takes objects of that server and
// ends without releasing them; its exit status is the server's live-object count then.
// With "--vanish-client <name>" it is a client that asks that server for an object and ends
// before the answer can arrive.
// With "--raw-peer <socket>" it is no automation server at all: libdbus alone answers "Add"(d, d)
// on one peer-to-peer connection at that socket (its address on stdout), the yardstick of the
// direct path in the benchmark.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <poll.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/automation/remote.h"
#include "platform/automation/server.h"
#include "platform/automation/zecom.h"
#include "tests/platform/automation/testserver/testobjects.h"

// After zecom.h: libdbus defines TRUE and FALSE as macros.
#include <dbus/dbus.h>

namespace {

// "Add"(d, d) -> d on the path "/bare", answered by QtDBus alone: the yardstick of the
// layer's own cost in the benchmark.
class BareAdd : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return QString(); }
  bool handleMessage(const QDBusMessage& msg, const QDBusConnection& connection) override {
    const QList<QVariant> args = msg.arguments();
    if (msg.member() != QLatin1String("Add") || args.size() != 2) return false;
    connection.send(msg.createReply(args[0].toDouble() + args[1].toDouble()));
    return true;
  }
};

int LeakClient(int argc, char** argv, const std::string& name) {
  QCoreApplication app(argc, argv);
  automation::DispatchPtr root;
  std::string error;
  if (automation::FAILED(automation::CreateRemoteObject(name, "", {}, root, &error))) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // On the path the test asked for, or the test's count check fails (exit 0).
  const bool direct = automation::RemoteIsDirect(root.get());
  const char* bus = std::getenv("QELSO_AUTOMATION_BUS");
  if (direct == (bus && *bus && std::strcmp(bus, "0") != 0)) _exit(0);
  CDispatch app_(root.Detach(), TRUE);
  for (const char* child : {"a", "b", "c"}) {
    CDispParams args(1);
    args.SetString(0, child);
    app_.CallDispatch("NewChild", &args);  // the reference is never released
  }
  app_.GetDispatch("Children");
  // The exit status tells the test how many objects the server held at the end.
  long live = app_.GetLong("LiveObjects");
  std::fflush(nullptr);
  _exit(live > 100 ? 100 : static_cast<int>(live));
}

int VanishClient(int argc, char** argv, const std::string& name) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString service = QString::fromStdString(name);
  QDBusMessage msg = QDBusMessage::createMethodCall(service, QStringLiteral("/factory"),
                                                    QStringLiteral("org.qelso.Automation.Factory"),
                                                    QStringLiteral("CreateInstance"));
  msg << service;
  msg.setAutoStartService(false);
  if (!bus.send(msg)) return 2;
  // The daemon answers in order: once it has, the request has been passed on.
  bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
  std::fflush(nullptr);
  _exit(0);
}

int RawPeer(const std::string& socket) {
  DBusError err;
  dbus_error_init(&err);
  DBusServer* server = dbus_server_listen(("unix:path=" + socket).c_str(), &err);
  if (!server) {
    std::fprintf(stderr, "%s\n", err.message ? err.message : "cannot listen");
    return 2;
  }
  static DBusConnection* peer = nullptr;
  static DBusWatch* accept = nullptr;
  dbus_server_set_new_connection_function(
      server, [](DBusServer*, DBusConnection* c, void*) { peer = dbus_connection_ref(c); }, nullptr,
      nullptr);
  dbus_server_set_watch_functions(
      server, [](DBusWatch* w, void*) -> dbus_bool_t { return (accept = w), TRUE; },
      [](DBusWatch*, void*) { accept = nullptr; }, nullptr, nullptr, nullptr);
  char* address = dbus_server_get_address(server);
  std::printf("%s\n", address);
  std::fflush(stdout);
  dbus_free(address);
  while (!peer && accept) {
    pollfd p{dbus_watch_get_unix_fd(accept), POLLIN, 0};
    if (::poll(&p, 1, -1) > 0) dbus_watch_handle(accept, DBUS_WATCH_READABLE);
  }
  while (peer && dbus_connection_read_write(peer, -1)) {
    while (DBusMessage* m = dbus_connection_pop_message(peer)) {
      double a = 0, b = 0;
      if (dbus_message_is_method_call(m, "org.qelso.Bare", "Add") &&
          dbus_message_get_args(m, nullptr, DBUS_TYPE_DOUBLE, &a, DBUS_TYPE_DOUBLE, &b,
                                DBUS_TYPE_INVALID)) {
        DBusMessage* reply = dbus_message_new_method_return(m);
        const double sum = a + b;
        dbus_message_append_args(reply, DBUS_TYPE_DOUBLE, &sum, DBUS_TYPE_INVALID);
        dbus_connection_send(peer, reply, nullptr);
        dbus_message_unref(reply);
      }
      dbus_message_unref(m);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = "QELSO.TestServer";
  automation::ServerLimits limits;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--name") == 0) name = argv[i + 1];
    if (std::strcmp(argv[i], "--max-elements") == 0)
      limits.maxElementsPerCall = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--max-objects") == 0)
      limits.maxObjectsPerClient = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--max-server-objects") == 0)
      limits.maxObjectsPerServer = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--leak-client") == 0) return LeakClient(argc, argv, argv[i + 1]);
    if (std::strcmp(argv[i], "--vanish-client") == 0) return VanishClient(argc, argv, argv[i + 1]);
    if (std::strcmp(argv[i], "--raw-peer") == 0) return RawPeer(argv[i + 1]);
  }
  automation::ServerRunner runner(argc, argv);
  runner.SetLimits(limits);
  runner.AddClass(name, [] { return automation::MakeRef<testserver::TestApp>(); });
  BareAdd bare;
  QDBusConnection::sessionBus().registerVirtualObject(QStringLiteral("/bare"), &bare);
  return runner.Run();
}
