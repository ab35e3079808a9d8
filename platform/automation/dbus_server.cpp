// Server side of the bus transport: exports objects, answers calls, counts client references.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QTimer>
#include <QVariantMap>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

#include "platform/automation/dbus_peer.h"
#include "platform/automation/dbus_wire.h"
#include "platform/automation/server.h"

namespace automation {
namespace {

// Outstanding LockServer calls. Above zero it keeps CheckUnused from ending a server whose clients
// hold nothing; RequestExit and the 60-second rule in Run do not look at it.
int g_locks = 0;
// The runner that the free functions and the posted exit act on. It is set by the constructor and
// reset by the destructor, so its users test it for null.
ServerRunner::Impl* g_runner = nullptr;
// Set only around the object's Invoke in InvokeMember, so it is empty when no member is running. A
// class factory or GetIDsOfNames does not set it.
QString g_currentClient;     // the caller of the member that runs now
// Stays 0 for a call from the bus; CurrentClientProcessId then asks the daemon instead.
pid_t g_currentPeerPid = 0;  // its process by the socket's credentials, on a direct connection

using wire::kInvalidArgs;
using wire::kUnknownInterface;
using wire::kUnknownMethod;
using wire::kUnknownObject;
using wire::kUnknownProperty;
constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// On the bus QtDBus answers this interface itself; on a direct connection HandlePeer answers its
// Ping.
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
// Lists what tools may call. PeerAddress and Attach, which belong to setting up a direct
// connection, are answered without being announced here.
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

// One method call, whichever way it came: the bus or a direct connection.
struct Incoming {
  // The interface is empty when the caller left it out, which D-Bus allows; Handle then chooses by
  // path and member.
  QString path, iface, member, signature;
  // Every reference is counted under this name. It is empty on a direct connection that has not
  // attached yet, and HandlePeer lets such a caller get no further than Ping and Attach.
  QString client;     // the caller's bus name
  pid_t peerPid = 0;  // direct connections: the caller's process by the socket's credentials
  virtual ~Incoming() = default;
  // A string argument; the signature has been checked.
  virtual QString Arg(int index) const = 0;
  // The request struct of Invoke (name null) or InvokeByName; throws ComError or DispatchError.
  virtual void ReadRequest(const wire::FromPath& fromPath, std::size_t maxElements,
                           std::int32_t* id, std::string* name, WORD& flags, DispParams& params,
                           bool& wantResult) const = 0;
};

// What a call is answered with, rendered by the transport it came on.
struct Answer {
  // The kind decides which of the fields below are meaningful. Both Render functions must know
  // each kind, or the two transports would answer the same call differently.
  enum Kind { kEmpty, kInt, kPath, kValue, kDict, kString, kError, kStatus, kException };
  Kind kind = kEmpty;
  qint32 number = 0;  // kInt; the status of kStatus
  QString text;       // the path, string, or error message
  // Set for kError and kStatus only; kException has its fixed error name in Render. It is a bare
  // pointer, so give it a constant that outlives the answer.
  const char* error = nullptr;
  ExcepInfo excep;
  wire::Value value;
};

Answer Reply() { return Answer{}; }
Answer ReplyInt(qint32 v) {
  Answer a;
  a.kind = Answer::kInt;
  a.number = v;
  return a;
}
Answer ReplyPath(const QString& path) {
  Answer a;
  a.kind = Answer::kPath;
  a.text = path;
  return a;
}
Answer ReplyString(const QString& s) {
  Answer a;
  a.kind = Answer::kString;
  a.text = s;
  return a;
}

struct BusIncoming final : Incoming {
  explicit BusIncoming(const QDBusMessage& m) : msg(m) {
    path = m.path();
    iface = m.interface();
    member = m.member();
    signature = m.signature();
    client = m.service();
  }
  // Indexes without a range check, so a handler must compare the signature first: Arg(1) is asked
  // for only after "ss" or "ssv" has matched.
  QString Arg(int index) const override { return msg.arguments()[index].toString(); }
  // The request has two layouts, told apart by `name`: non-null reads a string target and leaves
  // *id alone, null reads an integer target into *id.
  void ReadRequest(const wire::FromPath& fromPath, std::size_t maxElements, std::int32_t* id,
                   std::string* name, WORD& flags, DispParams& params,
                   bool& wantResult) const override {
    wire::Reader reader(fromPath, maxElements);
    // QtDBus hands over a struct argument still marshalled, as a QDBusArgument, which the reader
    // then takes apart.
    const QDBusArgument arg = msg.arguments()[0].value<QDBusArgument>();
    if (name) {
      QString target;
      reader.ReadRequest(arg, target, flags, params, wantResult);
      *name = wire::Utf8(target);
    } else {
      qint32 target = 0;
      reader.ReadRequest(arg, target, flags, params, wantResult);
      *id = target;
    }
  }
  // A reference, not a copy: this object must not outlive the message. In handleMessage it is a
  // temporary that ends with the call to Handle.
  const QDBusMessage& msg;
};

QDBusMessage Render(const QDBusMessage& msg, const Answer& a) {
  switch (a.kind) {
    case Answer::kEmpty: return msg.createReply();
    case Answer::kInt: return msg.createReply(a.number);
    // The wrapper type makes this an object path ("o") on the wire; a plain QString would go out
    // as a string ("s").
    case Answer::kPath: return msg.createReply(QVariant::fromValue(QDBusObjectPath(a.text)));
    case Answer::kValue: return msg.createReply(QVariant::fromValue(a.value));
    // An empty QVariantMap still carries its type, so the caller gets an empty a{sv} and not a
    // reply without arguments.
    case Answer::kDict: return msg.createReply(QVariant::fromValue(QVariantMap()));
    case Answer::kString: return msg.createReply(a.text);
    case Answer::kError: return msg.createErrorReply(QLatin1String(a.error), a.text);
    case Answer::kStatus: {
      QDBusMessage reply = msg.createErrorReply(QLatin1String(a.error), a.text);
      // The error text is the first argument already, so the body becomes "si": text, then status
      // number.
      reply << a.number;
      return reply;
    }
    case Answer::kException: {
      const ExcepInfo& e = a.excep;
      const QString description = wire::Utf8(e.description);
      QDBusMessage reply = msg.createErrorReply(QLatin1String(wire::kExceptionError), description);
      // The body is "sqsssui": the error text, then code, source, description, help file, help
      // context and scode. The description appears twice, as error text and as part of the record.
      // The casts fix the wire types, and the Render for direct connections must keep the same
      // order and widths.
      reply << QVariant::fromValue(static_cast<quint16>(e.code)) << wire::Utf8(e.source)
            << description << wire::Utf8(e.helpFile)
            << QVariant::fromValue(static_cast<quint32>(e.helpContext))
            << QVariant::fromValue(static_cast<qint32>(e.scode));
      return reply;
    }
  }
  // Not reached for any kind of the enum, since each case above returns.
  return msg.createReply();
}

struct PeerIncoming final : Incoming {
  PeerIncoming(DBusMessage* m, const peer::Listener::Peer& p) : msg(m) {
    // libdbus returns null for a header field the message lacks. That becomes an empty QString, so
    // the isEmpty tests in Handle work alike on both transports.
    auto text = [](const char* s) { return s ? QString::fromUtf8(s) : QString(); };
    path = text(dbus_message_get_path(m));
    iface = text(dbus_message_get_interface(m));
    member = text(dbus_message_get_member(m));
    signature = text(dbus_message_get_signature(m));
    client = p.client;
    peerPid = p.pid;
  }
  QString Arg(int index) const override {
    DBusMessageIter it;
    dbus_message_iter_init(msg, &it);
    // libdbus has no access by index, so the iterator walks: Arg(1) of "ss" takes one step and
    // stands on the second string.
    for (int k = 0; k < index; ++k) dbus_message_iter_next(&it);
    return wire::Utf8(peer::String(&it));
  }
  void ReadRequest(const wire::FromPath& fromPath, std::size_t maxElements, std::int32_t* id,
                   std::string* name, WORD& flags, DispParams& params,
                   bool& wantResult) const override {
    peer::Reader reader(fromPath, maxElements);
    DBusMessageIter it;
    dbus_message_iter_init(msg, &it);
    reader.ReadRequest(&it, id, name, flags, params, wantResult);
  }
  // Borrowed: no reference is taken, so the message must outlive this object, as it does within
  // HandlePeer.
  DBusMessage* msg;
};

void AppendText(DBusMessageIter* it, const std::string& s) {
  // Text may return a pointer into `holder`, so the holder has to live until the append has copied
  // the string.
  std::string holder;
  const char* p = peer::Text(s, holder);
  dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

// Null when memory runs out: the peer then sees no answer, as from a bus that lost it.
DBusMessage* Render(DBusMessage* call, const Answer& a) {
  // The caller owns the returned reference and must unref it, as HandlePeer does after sending.
  DBusMessage* reply = nullptr;
  if (a.kind == Answer::kError || a.kind == Answer::kStatus || a.kind == Answer::kException) {
    // The exception's text is a UTF-8 std::string already, the other kinds keep a QString; both
    // end up as bytes for libdbus.
    const std::string text =
        a.kind == Answer::kException ? a.excep.description : wire::Utf8(a.text);
    std::string holder;
    reply =
        dbus_message_new_error(call, a.kind == Answer::kException ? wire::kExceptionError : a.error,
                               peer::Text(text, holder));
    if (!reply) return nullptr;
    DBusMessageIter it;
    dbus_message_iter_init_append(reply, &it);
    // The text is the first string already; the records follow it.
    if (a.kind == Answer::kStatus) {
      // libdbus reads the value through a pointer to exactly its wire type, hence the local copies
      // of fixed width here and below.
      dbus_int32_t n = a.number;
      dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &n);
    } else if (a.kind == Answer::kException) {
      const ExcepInfo& e = a.excep;
      dbus_uint16_t code = static_cast<dbus_uint16_t>(e.code);
      dbus_uint32_t context = static_cast<dbus_uint32_t>(e.helpContext);
      dbus_int32_t scode = static_cast<dbus_int32_t>(e.scode);
      dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT16, &code);
      AppendText(&it, e.source);
      AppendText(&it, e.description);
      AppendText(&it, e.helpFile);
      dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &context);
      dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &scode);
    }
    return reply;
  }
  reply = dbus_message_new_method_return(call);
  if (!reply) return nullptr;
  DBusMessageIter it;
  dbus_message_iter_init_append(reply, &it);
  try {
    switch (a.kind) {
      case Answer::kInt: {
        dbus_int32_t n = a.number;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &n);
        break;
      }
      case Answer::kPath: {
        // Keeps the bytes alive while `s` points at them; a temporary would be gone before the
        // append.
        const QByteArray p = a.text.toUtf8();
        const char* s = p.constData();
        dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &s);
        break;
      }
      case Answer::kString: AppendText(&it, wire::Utf8(a.text)); break;
      case Answer::kValue: peer::AppendValue(&it, a.value); break;
      case Answer::kDict: {
        DBusMessageIter d;
        // Opened and closed with nothing between, this is the empty a{sv} that the bus path sends
        // for an empty QVariantMap.
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &d);
        dbus_message_iter_close_container(&it, &d);
        break;
      }
      // kEmpty needs no arguments, and the three error kinds have returned above.
      default: break;
    }
  } catch (const std::bad_alloc&) {
    // A reply that is only partly filled must not go out, so its reference is given back and the
    // caller sees null.
    dbus_message_unref(reply);
    return nullptr;
  }
  return reply;
}

}  // namespace

// Receives the bus's owner-changed signal; QtDBus delivers signals to slots only.
class DepartureWatch : public QObject {
  Q_OBJECT
 public:
  // Run sets this before it connects the signal; an empty function is skipped.
  std::function<void(const QString&)> vanished;

 public slots:
  // The signal comes for every name on the bus. (":1.42", ":1.42", "") reports a departure; a new
  // connection has an empty old owner, and a well-known name changing hands does not start with a
  // colon, so both are passed over.
  void OwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    // A unique name that loses its owner is a connection that left; it never comes back.
    if (newOwner.isEmpty() && !oldOwner.isEmpty() && name.startsWith(QLatin1Char(':')) && vanished)
      vanished(name);
  }
};

// Holds all state of the server and is the one object QtDBus calls for every exported path. Three
// maps must change together: a path is in `objects` exactly when its object is in `paths`, and a
// client is in an entry's `refs` exactly when that path is in its `byClient` set. Between calls no
// entry has empty `refs` and no client an empty set.
struct ServerRunner::Impl : public QDBusVirtualObject {
  struct Exported {
    // Keeps the object alive for as long as some client holds a reference.
    DispatchPtr object;
    std::map<QString, long> refs;  // client unique name -> references it holds
  };

  // Null when the program made its own application object. As the first member it is destroyed
  // after the maps and the listener.
  std::unique_ptr<QCoreApplication> ownApp;
  std::map<std::string, ServerRunner::Factory> classes;
  std::map<QString, Exported> objects;            // path -> object
  // Lets an object handed out again keep its path. The raw key stays valid because the entry in
  // `objects` holds a reference to the same object.
  std::map<IDispatch*, QString> paths;            // object -> path
  std::map<QString, std::set<QString>> byClient;  // client -> paths it holds
  ServerLimits limits;
  // Only ever counts up, so a path is not given out twice and a stale path cannot come to mean a
  // newer object.
  quint64 nextPath = 1;
  bool automation = false;
  // Not reset once true. It separates "no client has come yet" from "all clients are gone";
  // without it a freshly started server would count as unused.
  bool served = false;  // some client has held an object
  int exitCode = 0;
  bool exiting = false;

  // Returns only what goes inside the node element. QtDBus calls this for the bus, and HandlePeer
  // calls it and adds the enclosing element itself.
  QString introspect(const QString& path) const override {
    if (path == QLatin1String(wire::kFactoryPath)) return QLatin1String(kFactoryXml);
    if (path == QLatin1String(wire::kObjectRoot)) {
      QString xml;
      // With the slash included, cutting the prefix off a path leaves the bare child name: the
      // object ending in "/7" is listed as "7".
      const QString prefix = QLatin1String(wire::kObjectRoot) + QLatin1Char('/');
      for (const auto& o : objects)
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(o.first.mid(prefix.size()));
      return xml;
    }
    return objects.count(path) ? QLatin1String(kObjectXml) : QString();
  }

  // Takes one reference for `client`. Refuses an object beyond the client's allowance.
  QString Export(const DispatchPtr& obj, const QString& client) {
    auto known = paths.find(obj.get());
    // operator[] creates an empty set for a new client, which `refuse` has to remove again. The
    // reference stays valid while other entries are added, as std::map guarantees.
    std::set<QString>& held = byClient[client];
    // An object this client already holds only counts up, before any limit is looked at. Returned
    // twice, it has count 2: the first Release leaves 1, the second lets it go.
    if (known != paths.end() && held.count(known->second)) {
      objects[known->second].refs[client]++;
      return known->second;
    }
    // Does not return: it throws, so the code after a failed limit check is not run. The maps are
    // then as they were before the call.
    auto refuse = [&](const std::string& holder) {
      if (held.empty()) byClient.erase(client);
      ExcepInfo e;
      e.source = "automation";
      e.description = holder + ", the most it may; release some before asking for more";
      e.scode = E_OUTOFMEMORY;
      throw DispatchError(e);
    };
    // Counts different objects, not references. With a limit of 2 and two objects held, a third is
    // refused, yet the two can be returned again any number of times.
    if (held.size() >= limits.maxObjectsPerClient)
      refuse("this client already holds " + std::to_string(limits.maxObjectsPerClient) +
             " objects of the server");
    // Applies only to objects that have no path yet; sharing a known object with a further client
    // adds nothing to `objects`.
    if (known == paths.end() && objects.size() >= limits.maxObjectsPerServer)
      refuse("the server already holds " + std::to_string(limits.maxObjectsPerServer) +
             " objects for its clients");
    QString path;
    if (known != paths.end()) {
      path = known->second;
    } else {
      path = QStringLiteral("%1/%2").arg(QLatin1String(wire::kObjectRoot)).arg(nextPath++);
      paths[obj.get()] = path;
      objects[path].object = obj;
    }
    // The client did not hold this path, or the branch at the top would have returned, so the
    // count starts at 1.
    objects[path].refs[client] = 1;
    held.insert(path);
    served = true;
    return path;
  }

  void Drop(std::map<QString, Exported>::iterator it) {
    // Must come first: the key is read from the entry that the next line destroys.
    paths.erase(it->second.object.get());
    objects.erase(it);  // frees the object unless the server itself still holds it
  }

  // Updates only the `byClient` side; the caller has already removed the client from the entry's
  // `refs`. An emptied set goes too, so that `byClient` names just the clients that hold
  // something.
  void Forget(const QString& path, const QString& client) {
    auto c = byClient.find(client);
    if (c == byClient.end()) return;
    c->second.erase(path);
    if (c->second.empty()) byClient.erase(c);
  }

  // Gives back one reference. A path that is unknown or not held by this client is ignored, so one
  // client cannot release what another holds.
  void ReleaseRef(const QString& path, const QString& client) {
    auto it = objects.find(path);
    if (it == objects.end()) return;
    auto r = it->second.refs.find(client);
    if (r == it->second.refs.end()) return;
    if (--r->second <= 0) {
      it->second.refs.erase(r);
      Forget(path, client);
    }
    // Other clients may still hold the object; only the last one's departure from `refs` removes
    // it.
    if (it->second.refs.empty()) Drop(it);
    CheckUnused();
  }

  // The direct connections are dropped before the lookup below, because a client may be attached
  // while holding no object and the lookup then returns early.
  void ClientVanished(const QString& client) {
    // Its direct connections speak for it no longer.
    if (listener) listener->DropClient(client);
    auto c = byClient.find(client);
    if (c == byClient.end()) return;  // not one of ours
    // Taken out of the map before the loop, so that the walk does not depend on `byClient` while
    // objects are being dropped.
    const std::set<QString> held = std::move(c->second);
    byClient.erase(c);
    for (const QString& path : held) {
      auto it = objects.find(path);
      if (it == objects.end()) continue;
      // All references go at once, whatever the count: a client that left cannot send its
      // remaining Release calls.
      it->second.refs.erase(client);
      if (it->second.refs.empty()) Drop(it);
    }
    CheckUnused();
  }

  // Must run after each change that may leave the server idle: a release, a departure or the last
  // unlock. A server not started for automation is left running even when nobody uses it.
  void CheckUnused() {
    if (automation && served && objects.empty() && g_locks == 0) ScheduleExit(0);
  }

  // The first call decides: later ones return at once and their code is ignored. After
  // ScheduleExit(0), a RequestExit(3) still ends with 0.
  void ScheduleExit(int code) {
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
    // An unknown path and an object held only by others give the same error, so a client learns
    // nothing about objects that were not given to it.
    auto it = objects.find(path);
    if (it == objects.end() || !it->second.refs.count(client))
      throw ComError(E_INVALIDARG, "no such object: " + wire::Utf8(path));
    return it->second.object;
  }

  // The status travels as a number beside its text. The error name tells the cases apart:
  // ReadAndInvoke passes kNameError when the name lookup failed rather than the member.
  static Answer Status(HRESULT hr, const char* error = wire::kStatusError) {
    Answer a;
    a.kind = Answer::kStatus;
    a.error = error;
    a.text = wire::Utf8(HresultText(hr));
    a.number = static_cast<qint32>(hr);
    return a;
  }

  static Answer Exception(const ExcepInfo& e) {
    Answer a;
    a.kind = Answer::kException;
    a.excep = e;
    return a;
  }

  static Answer Error(const char* name, const QString& text) {
    Answer a;
    a.kind = Answer::kError;
    a.error = name;
    a.text = text;
    return a;
  }

  // Every handler checks the signature before it reads an argument, because neither Arg nor
  // ReadRequest checks it again. A Release sent with a string is told: Release takes "", not "s".
  static Answer WrongSignature(const Incoming& in, const char* expected) {
    return Error(kInvalidArgs, QStringLiteral("%1 takes \"%2\", not \"%3\"")
                                   .arg(in.member, QLatin1String(expected), in.signature));
  }

  Answer HandleFactory(const Incoming& in) {
    const QString& member = in.member;
    if (Is(member, "LiveObjects")) {
      if (!in.signature.isEmpty()) return WrongSignature(in, "");
      return ReplyInt(static_cast<qint32>(DispatchObject::LiveObjects()));
    }
    if (Is(member, peer::kAddressMember)) {
      if (!in.signature.isEmpty()) return WrongSignature(in, "");
      // There is no address to give when the bus is forced, when Listen failed and Run discarded
      // the listener, or when the server is about to leave.
      if (exiting || !listener || listener->Address().empty()) return Status(E_NOTIMPL);
      return ReplyString(wire::Utf8(listener->Address()));
    }
    if (!Is(member, "CreateInstance"))
      return Error(kUnknownMethod, QStringLiteral("no member ") + member);
    if (in.signature != QLatin1String("s")) return WrongSignature(in, "s");
    // On its way out the server takes no new clients; they start a fresh server.
    if (exiting) return Status(RPC_E_DISCONNECTED);
    // The program id is also the bus name the server registers, so both lookups use the same key.
    auto it = classes.find(wire::Utf8(in.Arg(0)));
    if (it == classes.end()) return Status(REGDB_E_CLASSNOTREG);
    DispatchPtr obj;
    try {
      obj = it->second();
    } catch (const std::exception& e) {
      // An exception from the factory becomes an answer here and does not unwind into the code
      // that delivered the message.
      ExcepInfo info;
      info.description = e.what();
      info.scode = E_FAIL;
      return Exception(info);
    }
    if (!obj) return Status(E_FAIL);
    try {
      // The first reference belongs to the caller. If Export refuses, the object is in no map and
      // goes with `obj` unless the server holds it elsewhere.
      return ReplyPath(Export(obj, in.client));
    } catch (const DispatchError& e) {
      return Exception(e.info);
    }
  }

  // Runs a member whose request has been read; a result's objects are exported for the client
  // only when the whole result could be.
  Answer InvokeMember(const Incoming& in, const DispatchPtr& obj, DISPID id, WORD flags,
                      const DispParams& params, bool wantResult) {
    const QString& client = in.client;
    Variant result;
    ExcepInfo excep;
    unsigned argErr = 0;
    // A member may pump events and so answer a nested call: restore the outer caller.
    const QString outerClient = g_currentClient;
    // If client A's member pumps events and a call from B is answered meanwhile, B's values are
    // set and then A's come back, so CurrentClient is right for the rest of A's member.
    const pid_t outerPid = g_currentPeerPid;
    g_currentClient = client;
    g_currentPeerPid = in.peerPid;
    // A caller that wants no result makes the member see a null pointer; `result` then stays empty
    // and is still sent as the value of the reply.
    HRESULT hr = obj->Invoke(id, flags, params, wantResult ? &result : nullptr, &excep, &argErr);
    g_currentClient = outerClient;
    g_currentPeerPid = outerPid;
    // Tested before FAILED, because this code is itself a failure and would otherwise go out as a
    // bare status without the exception's details.
    if (hr == DISP_E_EXCEPTION) {
      CompleteExcepInfo(excep);
      return Exception(excep);
    }
    if (FAILED(hr)) return Status(hr);
    // One entry for each reference taken, repeats included, so that undoing gives back exactly
    // that many. If a result holds three objects and the third is refused, the first two are
    // released; one the client held before goes from 2 back to 1.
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
      Answer a;
      a.kind = Answer::kValue;
      // Calls `toPath` for the objects in the result. `result` still holds them at this point, so
      // each is alive until Export has taken its own reference.
      a.value = wire::ToWire(result, toPath);
      return a;
    } catch (const DispatchError& e) {
      undo();
      return Exception(e.info);
    } catch (const ComError& e) {
      undo();
      return Status(e.hr());
    }
  }

  Answer ReadAndInvoke(const Incoming& in, const DispatchPtr& obj, bool byName) {
    const QString& client = in.client;
    // Objects passed as arguments arrive as paths and go through Resolve, so a client can pass
    // only objects it holds itself.
    const wire::FromPath fromPath = [this, &client](const QString& p) {
      return Resolve(p, client);
    };
    std::int32_t target = 0;
    std::string name;
    WORD flags = 0;
    DispParams params;
    bool wantResult = false;
    try {
      // May throw for a malformed value, an object not held, or a request above the element limit;
      // all of these are answered before the member runs.
      in.ReadRequest(fromPath, limits.maxElementsPerCall, &target, byName ? &name : nullptr, flags,
                     params, wantResult);
    } catch (const DispatchError& e) {
      return Exception(e.info);
    } catch (const ComError& e) {
      return Status(e.hr());
    }
    DISPID id = DISPID_UNKNOWN;
    if (byName) {
      // One round trip does lookup and call. A failed lookup returns here, and the member is not
      // invoked.
      HRESULT hr = obj->GetIDsOfNames(name, id);
      if (FAILED(hr)) return Status(hr, wire::kNameError);
    } else {
      id = static_cast<DISPID>(target);
    }
    return InvokeMember(in, obj, id, flags, params, wantResult);
  }

  // The member is checked first, then the object, then the signature, so a call with several
  // mistakes is answered for the first of these.
  Answer HandleObject(const Incoming& in) {
    const QString& member = in.member;
    const bool invoke = Is(member, "Invoke"), byName = Is(member, "InvokeByName");
    if (!invoke && !byName && !Is(member, "GetIDsOfNames") && !Is(member, "Release"))
      return Error(kUnknownMethod, QStringLiteral("no member ") + member);
    auto it = objects.find(in.path);
    if (it == objects.end() || !it->second.refs.count(in.client))
      return Error(kUnknownObject,
                   QStringLiteral("no object ") + in.path + QStringLiteral(" for this client"));
    DispatchPtr obj = it->second.object;  // stays alive through the call
    const QString& signature = in.signature;
    if (Is(member, "GetIDsOfNames")) {
      if (signature != QLatin1String("s")) return WrongSignature(in, "s");
      DISPID id = DISPID_UNKNOWN;
      HRESULT hr = obj->GetIDsOfNames(wire::Utf8(in.Arg(0)), id);
      if (FAILED(hr)) return Status(hr);
      return ReplyInt(static_cast<qint32>(id));
    }
    if (Is(member, "Release")) {
      if (!signature.isEmpty()) return WrongSignature(in, "");
      // This may erase the entry behind `it`, which must not be used afterwards; `obj` keeps the
      // object itself alive until the return.
      ReleaseRef(in.path, in.client);
      return Reply();
    }
    if (byName) {
      if (signature != QLatin1String(wire::kInvokeByNameSignature))
        return WrongSignature(in, wire::kInvokeByNameSignature);
      return ReadAndInvoke(in, obj, true);
    }
    if (signature != QLatin1String(wire::kInvokeSignature))
      return WrongSignature(in, wire::kInvokeSignature);
    return ReadAndInvoke(in, obj, false);
  }

  // No object has properties; the interface is there because QtDBus announces it.
  Answer HandleProperties(const Incoming& in) {
    const QString& member = in.member;
    const QString& signature = in.signature;
    if (Is(member, "GetAll")) {
      // GetAll gets an empty dictionary whatever interface it names.
      if (signature != QLatin1String("s")) return WrongSignature(in, "s");
      Answer a;
      a.kind = Answer::kDict;
      return a;
    }
    if (Is(member, "Get")) {
      if (signature != QLatin1String("ss")) return WrongSignature(in, "ss");
      // The first string is the interface; the property's name is the second, hence index 1.
      return Error(kUnknownProperty, QStringLiteral("no property ") + in.Arg(1));
    }
    if (Is(member, "Set")) {
      if (signature != QLatin1String("ssv")) return WrongSignature(in, "ssv");
      return Error(kUnknownProperty, QStringLiteral("no property ") + in.Arg(1));
    }
    return Error(kUnknownMethod, QStringLiteral("no member ") + member);
  }

  // Everything but introspection and the peer interface, on either transport.
  Answer Handle(const Incoming& in) {
    const QString& iface = in.iface;
    const QString& member = in.member;
    // The path picks the handler, and a given interface has to fit it: the factory's interface on
    // an object's path ends as an unknown interface. With no interface, Get, Set and GetAll count
    // as property calls on any path.
    const bool factory = in.path == QLatin1String(wire::kFactoryPath);
    if (Is(iface, kProperties) ||
        (iface.isEmpty() && (Is(member, "Get") || Is(member, "Set") || Is(member, "GetAll"))))
      return HandleProperties(in);
    if (factory && (iface.isEmpty() || Is(iface, wire::kFactoryInterface)))
      return HandleFactory(in);
    if (!factory && (iface.isEmpty() || Is(iface, wire::kInterface))) return HandleObject(in);
    return Error(kUnknownInterface, QStringLiteral("no interface ") + iface);
  }

  bool handleMessage(const QDBusMessage& msg, const QDBusConnection& connection) override {
    // Returning false leaves a message to QtDBus; returning true means it has been dealt with
    // here.
    if (msg.type() != QDBusMessage::MethodCallMessage) return false;
    const QString iface = msg.interface();
    // Introspection and the peer interface are QtDBus's own.
    if (Is(iface, kIntrospectable) || Is(iface, kPeer) ||
        (iface.isEmpty() && Is(msg.member(), "Introspect")))
      return false;
    const Answer answer = Handle(BusIncoming(msg));
    // The call takes effect either way; only the answer is left out when the caller asked for
    // none, as Release is announced to do.
    if (msg.isReplyRequired()) connection.send(Render(msg, answer));
    return true;
  }

  // --- direct connections ------------------------------------------------------------------

  std::unique_ptr<peer::Listener> listener;

  // A direct connection speaks for the bus connection it names, once the bus daemon reports the
  // same process for that name as the socket's credentials do.
  Answer Attach(const Incoming& in, peer::Listener::Peer& p) {
    if (in.signature != QLatin1String("s")) return WrongSignature(in, "s");
    // A connection gets its name once. Its references are counted under that name, so it must not
    // change while the connection lasts.
    if (p.attached()) return Error(peer::kAccessDenied, QStringLiteral("already attached"));
    const QString name = in.Arg(0);
    QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
    // Only unique names, which start with a colon, are accepted: a well-known name can pass to
    // another process later. Without a process id from the socket there is nothing to compare.
    if (!name.startsWith(QLatin1Char(':')) || p.pid <= 0 || !daemon)
      return Error(peer::kAccessDenied, QStringLiteral("not a bus connection of this peer"));
    // Waits for the daemon's answer; an invalid reply, such as for a name that has already left,
    // is refused below.
    QDBusReply<uint> pid = daemon->servicePid(name);
    if (!pid.isValid() || static_cast<pid_t>(pid.value()) != p.pid)
      return Error(peer::kAccessDenied,
                   QStringLiteral("%1 is not a bus connection of this peer").arg(name));
    // From here `attached()` is true, HandlePeer lets the other calls through, and DropClient can
    // find the connection by this name.
    p.client = name;
    return Reply();
  }

  // The counterpart of handleMessage for direct connections. The order of the tests matters: Ping
  // and Attach come before the check for a name, since a new connection has none, and all else
  // comes after it.
  void HandlePeer(peer::Listener::Peer& p, DBusMessage* msg) {
    PeerIncoming in(msg, p);
    Answer answer;
    if (Is(in.iface, kPeer) && Is(in.member, "Ping") && in.signature.isEmpty()) {
      answer = Reply();
    } else if (in.path == QLatin1String(wire::kFactoryPath) && Is(in.member, peer::kAttachMember) &&
               (in.iface.isEmpty() || Is(in.iface, wire::kFactoryInterface))) {
      answer = Attach(in, p);
    } else if (!p.attached()) {
      answer = Error(peer::kAccessDenied,
                     QStringLiteral("name the bus connection of this client first"));
    } else if (Is(in.iface, kIntrospectable) ||
               (in.iface.isEmpty() && Is(in.member, "Introspect"))) {
      // No QtDBus stands on this path to answer introspection, so the enclosing node element is
      // added here.
      answer = ReplyString(QStringLiteral("<node>\n") + introspect(in.path) +
                           QStringLiteral("</node>\n"));
    } else {
      answer = Handle(in);
    }
    if (dbus_message_get_no_reply(msg)) return;
    DBusMessage* reply = Render(msg, answer);
    if (!reply) return;
    // Sending may drop a peer that does not read, so `p` is not touched afterwards.
    listener->Send(p, reply);
    // Gives back the reference that Render returned.
    dbus_message_unref(reply);
  }
};

// Qt allows one application object, so one is made only if none exists. QCoreApplication keeps
// using argc and argv, so both must outlive the runner when it makes its own.
ServerRunner::ServerRunner(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
  if (!QCoreApplication::instance()) impl_->ownApp = std::make_unique<QCoreApplication>(argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "/Automation") == 0 || std::strcmp(argv[i], "-Automation") == 0)
      impl_->automation = true;
  g_runner = impl_.get();
}

ServerRunner::~ServerRunner() {
  // The listener goes first: its handler refers to the Impl whose maps are cleared next.
  impl_->listener.reset();
  impl_->objects.clear();
  impl_->paths.clear();
  impl_->byClient.clear();
  if (g_runner == impl_.get()) g_runner = nullptr;
}

// Call this before Run, which registers a bus name for each class once. The program id must
// therefore be a valid bus name; adding the same id again replaces the factory.
void ServerRunner::AddClass(const std::string& progId, Factory factory) {
  impl_->classes[progId] = std::move(factory);
}

// The limits are read at each use, so a change applies to later exports and calls and takes away
// nothing already held.
void ServerRunner::SetLimits(const ServerLimits& limits) { impl_->limits = limits; }

bool ServerRunner::StartedByAutomation() const { return impl_->automation; }

// Returns 1 when the start fails, otherwise the exit code of the event loop. The bus names are
// taken last, because they are what lets clients find a server that must by then be ready.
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
  // Both `watch` and this reference live only as long as Run, so the signal is disconnected again
  // before the return.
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
  // Checks once a second. A lost bus exits directly with 1, as there are no names left to give up.
  // The 60 seconds run on a steady clock from this line, so setting the system time does not
  // shorten or stretch them.
  QObject::connect(&health, &QTimer::timeout, [&d, started = std::chrono::steady_clock::now()] {
    if (!QDBusConnection::sessionBus().isConnected()) QCoreApplication::exit(1);
    if (d.automation && !d.served &&
        std::chrono::steady_clock::now() - started > std::chrono::seconds(60))
      d.ScheduleExit(0);
  });
  health.start(1000);
  // One handler serves the factory's single path and everything below the object root, so Export
  // need not register each new object with QtDBus.
  if (!bus.registerVirtualObject(QLatin1String(wire::kFactoryPath), &d,
                                 QDBusConnection::SingleNode) ||
      !bus.registerVirtualObject(QLatin1String(wire::kObjectRoot), &d, QDBusConnection::SubPath)) {
    std::fprintf(stderr, "cannot register the object paths\n");
    return 1;
  }
  // Direct connections are offered before any client can find the server.
  if (!peer::ForcedBus()) {
    d.listener = std::make_unique<peer::Listener>(
        [&d](peer::Listener::Peer& p, DBusMessage* msg) { d.HandlePeer(p, msg); });
    std::string error;
    if (!d.listener->Listen(&error)) {
      std::fprintf(stderr, "no direct connections, the bus only: %s\n", error.c_str());
      // Not fatal: without a listener PeerAddress answers with a status, and calls over the bus
      // work as before.
      d.listener.reset();
    }
  }
  for (const auto& c : d.classes) {
    if (!bus.registerService(wire::Utf8(c.first))) {
      std::fprintf(stderr, "cannot take the bus name %s: %s\n", c.first.c_str(),
                   wire::Utf8(bus.lastError().message()).c_str());
      return 1;
    }
  }
  int code = QCoreApplication::exec();
  // A round trip to the daemon: our earlier replies have left once it answers.
  bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
  // Still needs the handler's `d` and the open sockets, so it precedes both the reset and the
  // clearing of the maps.
  if (d.listener) d.listener->Close();  // flushes what the direct connections have not sent
  d.listener.reset();
  // ScheduleExit has given the names up already, but a loop ended in another way, as by the health
  // check, has not.
  for (const auto& c : d.classes) bus.unregisterService(wire::Utf8(c.first));
  bus.unregisterObject(QLatin1String(wire::kObjectRoot), QDBusConnection::UnregisterTree);
  bus.unregisterObject(QLatin1String(wire::kFactoryPath));
  bus.disconnect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), &watch,
                 SLOT(OwnerChanged(QString, QString, QString)));
  // Drops the clients' references while the application object still exists, so objects held by
  // nobody else are destroyed before Run returns.
  d.objects.clear();
  d.paths.clear();
  d.byClient.clear();
  return code;
}

// With a runner the exit goes through ScheduleExit, which gives up the bus names first; without
// one only the event loop is told to end.
void ServerRunner::RequestExit(int code) {
  if (g_runner)
    g_runner->ScheduleExit(code);
  else
    QCoreApplication::exit(code);
}

std::string CurrentClient() { return wire::Utf8(g_currentClient); }

// Returns 0 when no member is running or the process cannot be learned. The socket's process id is
// preferred, as it spares a blocking question to the daemon.
std::uint32_t CurrentClientProcessId() {
  if (g_currentClient.isEmpty()) return 0;
  if (g_currentPeerPid > 0) return static_cast<std::uint32_t>(g_currentPeerPid);
  QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
  if (!daemon) return 0;
  QDBusReply<uint> reply = daemon->servicePid(g_currentClient);
  return reply.isValid() ? reply.value() : 0;
}

void LockServer() { ++g_locks; }

void UnlockServer() {
  // An unlock without a lock leaves the count at zero, so it cannot cancel out a later LockServer.
  if (g_locks > 0) --g_locks;
  // The last client may have gone while the lock was held, when CheckUnused did nothing; asking
  // again here lets the server end now.
  if (g_locks == 0 && g_runner) g_runner->CheckUnused();
}

}  // namespace automation

#include "dbus_server.moc"
