// Server side of the bus transport: exports objects, answers calls, counts client references.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

#include "platform/automation/dbus_wire.h"
#include "platform/automation/server.h"

namespace automation {
namespace {

// Locks taken by LockServer and not yet given back. While it is above zero, CheckUnused does not
// end the server, even with no object exported.
int g_locks = 0;
// Set by the constructor of ServerRunner and cleared by its destructor. The free functions below
// and the exit timer reach the runner through it and must allow for null.
ServerRunner::Impl* g_runner = nullptr;
// Set only around the Invoke of an object, not around name lookups or class factories.
QString g_currentClient;  // the caller of the member that runs now

using wire::kInvalidArgs;
using wire::kUnknownInterface;
using wire::kUnknownMethod;
using wire::kUnknownObject;
using wire::kUnknownProperty;
constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";
// Unlike the other two standard interfaces, which handleMessage leaves to QtDBus, this one is
// answered here, by HandleProperties.
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kPeer = "org.freedesktop.DBus.Peer";

// What tools see of the two interfaces; QtDBus adds the standard ones around it.
constexpr const char* kObjectXml =
    "  <interface name=\"org.qelso.Automation\">\n"
    "    <method name=\"GetIDsOfNames\">\n"
    "      <arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"id\" type=\"i\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"Invoke\">\n"
    "      <arg name=\"request\" type=\"(iqa(qv)aib)\" direction=\"in\"/>\n"
    "      <arg name=\"result\" type=\"(qv)\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"InvokeByName\">\n"
    "      <arg name=\"request\" type=\"(sqa(qv)aib)\" direction=\"in\"/>\n"
    "      <arg name=\"result\" type=\"(qv)\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"Release\">\n"
    "      <annotation name=\"org.freedesktop.DBus.Method.NoReply\" value=\"true\"/>\n"
    "    </method>\n"
    "  </interface>\n";
// Only a description: calls are dispatched by the comparisons in HandleFactory and HandleObject,
// so a new member or a changed signature has to be entered in both places.
constexpr const char* kFactoryXml =
    "  <interface name=\"org.qelso.Automation.Factory\">\n"
    "    <method name=\"CreateInstance\">\n"
    "      <arg name=\"progId\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"object\" type=\"o\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"LiveObjects\">\n"
    "      <arg name=\"count\" type=\"i\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n";

bool Is(const QString& s, const char* text) { return s == QLatin1String(text); }

}  // namespace

// Receives the bus's owner-changed signal; QtDBus delivers signals to slots only.
class DepartureWatch : public QObject {
  Q_OBJECT
 public:
  std::function<void(const QString&)> vanished;

 public slots:
  // Runs for every name on the bus. A new connection has an empty oldOwner, and a well-known name
  // does not start with a colon, so (":1.7", ":1.7", "") gets through while a service giving up
  // its name does not.
  void OwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    // A unique name that loses its owner is a connection that left; it never comes back.
    if (newOwner.isEmpty() && !oldOwner.isEmpty() && name.startsWith(QLatin1Char(':')) && vanished)
      vanished(name);
  }
};

// Holds the exported objects and the references of each client, and answers every message for
// them. The maps must agree: objects and paths mirror each other, and a path is in byClient[c]
// exactly when c is in the refs of that object. Export, ReleaseRef and ClientVanished keep this,
// and between calls no object stays in the maps without a reference.
struct ServerRunner::Impl : public QDBusVirtualObject {
  struct Exported {
    DispatchPtr object;
    std::map<QString, long> refs;  // client unique name -> references it holds
  };

  // Filled only when the process had no application object yet. Declared first, it is destroyed
  // last, after the objects in the maps below.
  std::unique_ptr<QCoreApplication> ownApp;
  std::map<std::string, ServerRunner::Factory> classes;
  std::map<QString, Exported> objects;            // path -> object
  // The raw pointer is a valid key only because objects holds a counted pointer to the same
  // object; entries of the two maps must come and go together.
  std::map<IDispatch*, QString> paths;            // object -> path
  std::map<QString, std::set<QString>> byClient;  // client -> paths it holds
  ServerLimits limits;
  // Numbers are not used twice, so a late call to the path of a dropped object cannot reach a
  // newer one.
  quint64 nextPath = 1;
  bool automation = false;
  // Stays true once set. It tells a server whose clients have left from one that still waits for
  // its first.
  bool served = false;  // some client has held an object
  int exitCode = 0;
  bool exiting = false;

  QString introspect(const QString& path) const override {
    if (path == QLatin1String(wire::kFactoryPath)) return QLatin1String(kFactoryXml);
    if (path == QLatin1String(wire::kObjectRoot)) {
      QString xml;
      const QString prefix = QLatin1String(wire::kObjectRoot) + QLatin1Char('/');
      // Lists the live objects as children of the root: the path made with number 3 appears as
      // node "3".
      for (const auto& o : objects)
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(o.first.mid(prefix.size()));
      return xml;
    }
    return objects.count(path) ? QLatin1String(kObjectXml) : QString();
  }

  // Takes one reference for `client`. Refuses an object beyond the client's allowance.
  QString Export(const DispatchPtr& obj, const QString& client) {
    auto known = paths.find(obj.get());
    // Creates an empty set for a client not seen before; the refusal below has to remove it again.
    std::set<QString>& held = byClient[client];
    // The client has this object already: only its count grows. This comes before the limit, which
    // counts different objects and not references, so a client at its limit can still get the same
    // object again.
    if (known != paths.end() && held.count(known->second)) {
      objects[known->second].refs[client]++;
      return known->second;
    }
    if (held.size() >= limits.maxObjectsPerClient) {
      // The set can be empty here only if the limit is zero. Leaving it would break the rule that
      // byClient lists only clients that hold something.
      if (held.empty()) byClient.erase(client);
      ExcepInfo e;
      e.source = "automation";
      e.description =
          "this client already holds " + std::to_string(limits.maxObjectsPerClient) +
          " objects of the server, the most it may; release some before asking for more";
      e.scode = E_OUTOFMEMORY;
      throw DispatchError(e);
    }
    QString path;
    // Another client holds the object already: both use one path, each with its own count.
    if (known != paths.end()) {
      path = known->second;
    } else {
      path = QStringLiteral("%1/%2").arg(QLatin1String(wire::kObjectRoot)).arg(nextPath++);
      paths[obj.get()] = path;
      objects[path].object = obj;
    }
    objects[path].refs[client] = 1;
    held.insert(path);
    served = true;
    return path;
  }

  void Drop(std::map<QString, Exported>::iterator it) {
    // Must come first, since the key is read from the entry that the next line destroys.
    paths.erase(it->second.object.get());
    objects.erase(it);  // frees the object unless the server itself still holds it
  }

  void Forget(const QString& path, const QString& client) {
    auto c = byClient.find(client);
    if (c == byClient.end()) return;
    c->second.erase(path);
    // No empty set stays behind: ClientVanished takes a missing entry to mean that the client
    // holds nothing.
    if (c->second.empty()) byClient.erase(c);
  }

  void ReleaseRef(const QString& path, const QString& client) {
    auto it = objects.find(path);
    // An unknown path, or a client without a reference, changes nothing; one client cannot give
    // back what another holds.
    if (it == objects.end()) return;
    auto r = it->second.refs.find(client);
    if (r == it->second.refs.end()) return;
    // Example: a client that got an object twice has count 2. Its first release leaves 1 and the
    // object stays; the second removes the client, and the object is dropped if no other client
    // holds it.
    if (--r->second <= 0) {
      it->second.refs.erase(r);
      Forget(path, client);
    }
    if (it->second.refs.empty()) Drop(it);
    CheckUnused();
  }

  void ClientVanished(const QString& client) {
    auto c = byClient.find(client);
    if (c == byClient.end()) return;  // not one of ours
    // The set is moved out and its entry erased before the loop, which then walks a local copy
    // while the maps change.
    const std::set<QString> held = std::move(c->second);
    byClient.erase(c);
    for (const QString& path : held) {
      auto it = objects.find(path);
      if (it == objects.end()) continue;
      // Takes away all references of the client at once, whatever their count, since no more
      // releases can come from it.
      it->second.refs.erase(client);
      if (it->second.refs.empty()) Drop(it);
    }
    CheckUnused();
  }

  void CheckUnused() {
    // All four conditions are needed: a server started by hand stays, a new one waits for its
    // first client, and an exported object or a lock keeps it running.
    if (automation && served && objects.empty() && g_locks == 0) ScheduleExit(0);
  }

  void ScheduleExit(int code) {
    // The first request wins; a later one does not change the exit code.
    if (exiting) return;
    exiting = true;
    exitCode = code;
    // New clients must not find a server on its way out: they start a fresh one.
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (const auto& c : classes) bus.unregisterService(wire::Utf8(c.first));
    // Leave the event loop after the reply being built now has been sent.
    QTimer::singleShot(0, [] { QCoreApplication::exit(g_runner ? g_runner->exitCode : 0); });
  }

  // A client reaches only the objects it was given.
  DispatchPtr Resolve(const QString& path, const QString& client) {
    // Used for objects inside a request, while HandleObject makes the same check for the called
    // object. The ComError becomes a status reply in ReadAndInvoke.
    auto it = objects.find(path);
    if (it == objects.end() || !it->second.refs.count(client))
      throw ComError(E_INVALIDARG, "no such object: " + wire::Utf8(path));
    return it->second.object;
  }

  static QDBusMessage Status(const QDBusMessage& msg, HRESULT hr,
                             const char* error = wire::kStatusError) {
    QDBusMessage reply = msg.createErrorReply(QLatin1String(error), wire::Utf8(HresultText(hr)));
    // Follows the text in the body, so the client finds the status at index 1. The error name in
    // `error` says whether a lookup failed or the call itself.
    reply << static_cast<qint32>(hr);
    return reply;
  }

  static QDBusMessage Exception(const QDBusMessage& msg, const ExcepInfo& e) {
    const QString description = wire::Utf8(e.description);
    QDBusMessage reply = msg.createErrorReply(QLatin1String(wire::kExceptionError), description);
    // The order and the exact widths are part of the protocol: the client compares the signature
    // before it reads by index. Without the casts a field could go out as another D-Bus type, and
    // the whole record would be refused as a failed call.
    reply << QVariant::fromValue(static_cast<quint16>(e.code)) << wire::Utf8(e.source)
          << description << wire::Utf8(e.helpFile)
          << QVariant::fromValue(static_cast<quint32>(e.helpContext))
          << QVariant::fromValue(static_cast<qint32>(e.scode));
    return reply;
  }

  static QDBusMessage Error(const QDBusMessage& msg, const char* name, const QString& text) {
    // These errors carry text but no status; the client derives one from the error name in
    // TransportStatus.
    return msg.createErrorReply(QLatin1String(name), text);
  }

  static QDBusMessage WrongSignature(const QDBusMessage& msg, const char* expected) {
    return Error(msg, kInvalidArgs,
                 QStringLiteral("%1 takes \"%2\", not \"%3\"")
                     .arg(msg.member(), QLatin1String(expected), msg.signature()));
  }

  QDBusMessage HandleFactory(const QDBusMessage& msg) {
    const QString member = msg.member();
    if (Is(member, "LiveObjects")) {
      if (!msg.signature().isEmpty()) return WrongSignature(msg, "");
      return msg.createReply(static_cast<qint32>(DispatchObject::LiveObjects()));
    }
    if (!Is(member, "CreateInstance"))
      return Error(msg, kUnknownMethod, QStringLiteral("no member ") + member);
    if (msg.signature() != QLatin1String("s")) return WrongSignature(msg, "s");
    // On its way out the server takes no new clients; they start a fresh server.
    if (exiting) return Status(msg, RPC_E_DISCONNECTED);
    auto it = classes.find(wire::Utf8(msg.arguments()[0].toString()));
    if (it == classes.end()) return Status(msg, REGDB_E_CLASSNOTREG);
    DispatchPtr obj;
    // An exception of a factory becomes an exception record for the client and does not pass into
    // QtDBus, which called the handler.
    try {
      obj = it->second();
    } catch (const std::exception& e) {
      ExcepInfo info;
      info.description = e.what();
      info.scode = E_FAIL;
      return Exception(msg, info);
    }
    if (!obj) return Status(msg, E_FAIL);
    try {
      // Export counts the first reference before the reply is built, so the object survives the
      // end of this function although obj goes away.
      return msg.createReply(QVariant::fromValue(QDBusObjectPath(Export(obj, msg.service()))));
    } catch (const DispatchError& e) {
      return Exception(msg, e.info);
    }
  }

  // Runs a member whose request has been read; a result's objects are exported for the client
  // only when the whole result could be.
  QDBusMessage InvokeMember(const QDBusMessage& msg, const DispatchPtr& obj, DISPID id, WORD flags,
                            const DispParams& params, bool wantResult) {
    const QString client = msg.service();
    // Stays empty when no result is wanted; the client still gets a reply, with an empty value.
    Variant result;
    ExcepInfo excep;
    unsigned argErr = 0;
    // A member may pump events and so answer a nested call: restore the outer caller.
    const QString outerClient = g_currentClient;
    g_currentClient = client;
    HRESULT hr = obj->Invoke(id, flags, params, wantResult ? &result : nullptr, &excep, &argErr);
    g_currentClient = outerClient;
    if (hr == DISP_E_EXCEPTION) {
      CompleteExcepInfo(excep);
      return Exception(msg, excep);
    }
    if (FAILED(hr)) return Status(msg, hr);
    // One entry for each reference taken, repeats included. If a result names the same object
    // twice, its path is here twice and undo releases it twice.
    std::vector<QString> taken;
    const wire::ToPath toPath = [this, &client, &taken](IDispatch* p) {
      QString path = Export(DispatchPtr(p), client);
      taken.push_back(path);
      return path;
    };
    auto undo = [&] {
      for (const QString& p : taken) ReleaseRef(p, client);
    };
    try {
      // Converting the result can fail halfway. If a result has three new objects and the client
      // may take only two more, the third Export throws and undo takes back the first two, since
      // the client never learns their paths.
      return msg.createReply(QVariant::fromValue(wire::ToWire(result, toPath)));
    } catch (const DispatchError& e) {
      undo();
      return Exception(msg, e.info);
    } catch (const ComError& e) {
      undo();
      return Status(msg, e.hr());
    }
  }

  template <class T>
  QDBusMessage ReadAndInvoke(const QDBusMessage& msg, const DispatchPtr& obj) {
    const QString client = msg.service();
    // Paths in the arguments go through Resolve with the caller's name, so a client can pass only
    // objects it holds. The limit bounds what one request may contain.
    wire::Reader reader([this, &client](const QString& p) { return Resolve(p, client); },
                        limits.maxElementsPerCall);
    T target{};
    WORD flags = 0;
    DispParams params;
    bool wantResult = false;
    try {
      // HandleObject has compared the signature already, so the first argument is a structure of
      // the expected form.
      reader.ReadRequest(msg.arguments()[0].value<QDBusArgument>(), target, flags, params,
                         wantResult);
    } catch (const DispatchError& e) {
      return Exception(msg, e.info);
    } catch (const ComError& e) {
      return Status(msg, e.hr());
    }
    DISPID id = DISPID_UNKNOWN;
    if constexpr (std::is_same_v<T, QString>) {
      HRESULT hr = obj->GetIDsOfNames(wire::Utf8(target), id);
      // The special error name tells the client that the name was not found and no member ran; a
      // failure of the member itself comes back as a plain status or an exception.
      if (FAILED(hr)) return Status(msg, hr, wire::kNameError);
    } else {
      id = static_cast<DISPID>(target);
    }
    return InvokeMember(msg, obj, id, flags, params, wantResult);
  }

  QDBusMessage HandleObject(const QDBusMessage& msg) {
    const QString member = msg.member();
    const bool invoke = Is(member, "Invoke"), byName = Is(member, "InvokeByName");
    // Checked before the path, so an unknown member gets the same answer whether or not the object
    // exists.
    if (!invoke && !byName && !Is(member, "GetIDsOfNames") && !Is(member, "Release"))
      return Error(msg, kUnknownMethod, QStringLiteral("no member ") + member);
    auto it = objects.find(msg.path());
    // An object of another client is answered just like a missing one. The proxy sees
    // RPC_E_DISCONNECTED in both cases.
    if (it == objects.end() || !it->second.refs.count(msg.service()))
      return Error(msg, kUnknownObject,
                   QStringLiteral("no object ") + msg.path() + QStringLiteral(" for this client"));
    DispatchPtr obj = it->second.object;  // stays alive through the call
    const QString signature = msg.signature();
    if (Is(member, "GetIDsOfNames")) {
      if (signature != QLatin1String("s")) return WrongSignature(msg, "s");
      DISPID id = DISPID_UNKNOWN;
      HRESULT hr = obj->GetIDsOfNames(wire::Utf8(msg.arguments()[0].toString()), id);
      if (FAILED(hr)) return Status(msg, hr);
      return msg.createReply(static_cast<qint32>(id));
    }
    if (Is(member, "Release")) {
      if (!signature.isEmpty()) return WrongSignature(msg, "");
      // May drop the object from the maps and make `it` invalid, so neither is used afterwards;
      // obj keeps the object alive until the function returns.
      ReleaseRef(msg.path(), msg.service());
      return msg.createReply();
    }
    if (byName) {
      if (signature != QLatin1String(wire::kInvokeByNameSignature))
        return WrongSignature(msg, wire::kInvokeByNameSignature);
      return ReadAndInvoke<QString>(msg, obj);
    }
    if (signature != QLatin1String(wire::kInvokeSignature))
      return WrongSignature(msg, wire::kInvokeSignature);
    return ReadAndInvoke<qint32>(msg, obj);
  }

  // No object has properties; the interface is there because QtDBus announces it.
  QDBusMessage HandleProperties(const QDBusMessage& msg) {
    const QString member = msg.member();
    const QString signature = msg.signature();
    if (Is(member, "GetAll")) {
      if (signature != QLatin1String("s")) return WrongSignature(msg, "s");
      // An empty map is a proper answer, so tools that read all properties see none instead of an
      // error.
      return msg.createReply(QVariant::fromValue(QVariantMap()));
    }
    if (Is(member, "Get")) {
      if (signature != QLatin1String("ss")) return WrongSignature(msg, "ss");
      return Error(msg, kUnknownProperty,
                   QStringLiteral("no property ") + msg.arguments()[1].toString());
    }
    if (Is(member, "Set")) {
      if (signature != QLatin1String("ssv")) return WrongSignature(msg, "ssv");
      return Error(msg, kUnknownProperty,
                   QStringLiteral("no property ") + msg.arguments()[1].toString());
    }
    return Error(msg, kUnknownMethod, QStringLiteral("no member ") + member);
  }

  bool handleMessage(const QDBusMessage& msg, const QDBusConnection& connection) override {
    // Returning false leaves a message to QtDBus; true means that it has been dealt with here,
    // even if the answer is an error.
    if (msg.type() != QDBusMessage::MethodCallMessage) return false;
    const QString iface = msg.interface();
    const QString member = msg.member();
    // Introspection and the peer interface are QtDBus's own.
    if (Is(iface, kIntrospectable) || Is(iface, kPeer) ||
        (iface.isEmpty() && Is(member, "Introspect")))
      return false;
    // A call may leave out its interface. The path then decides: the factory path leads to
    // HandleFactory, any other to HandleObject, and the member names of the properties interface
    // are taken out first.
    const bool factory = msg.path() == QLatin1String(wire::kFactoryPath);
    QDBusMessage reply;
    if (Is(iface, kProperties) ||
        (iface.isEmpty() && (Is(member, "Get") || Is(member, "Set") || Is(member, "GetAll")))) {
      reply = HandleProperties(msg);
    } else if (factory && (iface.isEmpty() || Is(iface, wire::kFactoryInterface))) {
      reply = HandleFactory(msg);
    } else if (!factory && (iface.isEmpty() || Is(iface, wire::kInterface))) {
      reply = HandleObject(msg);
    } else {
      reply = Error(msg, kUnknownInterface, QStringLiteral("no interface ") + iface);
    }
    // The handlers build a reply in every case, and this is the one place that sends it. A caller
    // that asked for none gets none, though the call has been carried out.
    if (msg.isReplyRequired()) connection.send(reply);
    return true;
  }
};

ServerRunner::ServerRunner(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
  // A program that already has an application object keeps it, and Run then uses that object's
  // event loop.
  if (!QCoreApplication::instance()) impl_->ownApp = std::make_unique<QCoreApplication>(argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "/Automation") == 0 || std::strcmp(argv[i], "-Automation") == 0)
      impl_->automation = true;
  g_runner = impl_.get();
}

ServerRunner::~ServerRunner() {
  // Frees the exported objects while g_runner is still set, so code that runs in their destructors
  // can still call UnlockServer or RequestExit.
  impl_->objects.clear();
  impl_->paths.clear();
  impl_->byClient.clear();
  if (g_runner == impl_.get()) g_runner = nullptr;
}

void ServerRunner::AddClass(const std::string& progId, Factory factory) {
  // A second factory for the same program id replaces the first. Classes belong here before Run,
  // which takes the bus names once, at its start.
  impl_->classes[progId] = std::move(factory);
}

void ServerRunner::SetLimits(const ServerLimits& limits) { impl_->limits = limits; }

bool ServerRunner::StartedByAutomation() const { return impl_->automation; }

int ServerRunner::Run() {
  wire::RegisterTypes();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no session bus: %s\n", wire::Utf8(bus.lastError().message()).c_str());
    return 1;
  }
  Impl& d = *impl_;
  // One subscription for every departure, taken before any client can know this server: a
  // client that leaves before its first answer is seen leaving all the same.
  DepartureWatch watch;
  // The lambda refers to Impl, and the watch is a local of Run, so the subscription is taken back
  // before Run returns from its normal end.
  watch.vanished = [&d](const QString& client) { d.ClientVanished(client); };
  if (!bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                   &watch, SLOT(OwnerChanged(QString, QString, QString)))) {
    std::fprintf(stderr, "cannot watch the bus for departing clients\n");
    return 1;
  }
  // Without a bus there is nobody left to serve; a server started for a client that never
  // came is not needed either.
  QTimer health;
  // Checked once a second. With the automation argument and no client served, the exit is
  // scheduled at the first tick after 60 seconds; after that first client, CheckUnused decides.
  QObject::connect(&health, &QTimer::timeout, [&d, started = std::chrono::steady_clock::now()] {
    if (!QDBusConnection::sessionBus().isConnected()) QCoreApplication::exit(1);
    if (d.automation && !d.served &&
        std::chrono::steady_clock::now() - started > std::chrono::seconds(60))
      d.ScheduleExit(0);
  });
  health.start(1000);
  // The factory is one node, while SubPath covers everything below the object root. Objects
  // exported later therefore need no registration of their own.
  if (!bus.registerVirtualObject(QLatin1String(wire::kFactoryPath), &d,
                                 QDBusConnection::SingleNode) ||
      !bus.registerVirtualObject(QLatin1String(wire::kObjectRoot), &d, QDBusConnection::SubPath)) {
    std::fprintf(stderr, "cannot register the object paths\n");
    return 1;
  }
  for (const auto& c : d.classes) {
    // The names come last: a waiting client calls as soon as it sees an owner, and by then the
    // paths and the departure watch must be in place.
    if (!bus.registerService(wire::Utf8(c.first))) {
      std::fprintf(stderr, "cannot take the bus name %s: %s\n", c.first.c_str(),
                   wire::Utf8(bus.lastError().message()).c_str());
      return 1;
    }
  }
  int code = QCoreApplication::exec();
  // A round trip to the daemon: our earlier replies have left once it answers.
  bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
  // ScheduleExit has given the names up already, but the loop can also end without it, as when the
  // health timer finds no bus.
  for (const auto& c : d.classes) bus.unregisterService(wire::Utf8(c.first));
  bus.unregisterObject(QLatin1String(wire::kObjectRoot), QDBusConnection::UnregisterTree);
  bus.unregisterObject(QLatin1String(wire::kFactoryPath));
  bus.disconnect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), &watch,
                 SLOT(OwnerChanged(QString, QString, QString)));
  // Objects that clients still hold are freed here, while the application object exists, and not
  // only when the runner is destroyed.
  d.objects.clear();
  d.paths.clear();
  d.byClient.clear();
  return code;
}

void ServerRunner::RequestExit(int code) {
  if (g_runner)
    g_runner->ScheduleExit(code);
  else
    QCoreApplication::exit(code);
}

// The unique bus name of the client whose member is running; empty when the server's own code asks
// outside such a call.
std::string CurrentClient() { return wire::Utf8(g_currentClient); }

void LockServer() { ++g_locks; }

void UnlockServer() {
  // An unlock without a lock is ignored, so the count cannot go below zero and cancel a later
  // lock.
  if (g_locks > 0) --g_locks;
  // The last client may have left while the lock was held, and no other event would then end the
  // server, so the check is repeated here.
  if (g_locks == 0 && g_runner) g_runner->CheckUnused();
}

}  // namespace automation

#include "dbus_server.moc"
