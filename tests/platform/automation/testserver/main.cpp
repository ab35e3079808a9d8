// Test server: serves the test objects under the bus name given by "--name <name>", within the
// limits "--max-elements <n>" and "--max-objects <n>" when given.
// With "--leak-client <name>" it is instead a client that takes objects of that server and
// ends without releasing them; its exit status is the server's live-object count then.
// With "--vanish-client <name>" it is a client that asks that server for an object and ends
// before the answer can arrive.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/automation/remote.h"
#include "platform/automation/server.h"
#include "platform/automation/zecom.h"
#include "tests/platform/automation/testserver/testobjects.h"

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
    if (std::strcmp(argv[i], "--leak-client") == 0) return LeakClient(argc, argv, argv[i + 1]);
    if (std::strcmp(argv[i], "--vanish-client") == 0) return VanishClient(argc, argv, argv[i + 1]);
  }
  automation::ServerRunner runner(argc, argv);
  runner.SetLimits(limits);
  runner.AddClass(name, [] { return automation::MakeRef<testserver::TestApp>(); });
  BareAdd bare;
  QDBusConnection::sessionBus().registerVirtualObject(QStringLiteral("/bare"), &bare);
  return runner.Run();
}
