// Client side of the bus transport: proxies of server objects.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <chrono>
#include <thread>

#include "platform/automation/dbus_wire.h"
#include "platform/automation/remote.h"
#include "platform/automation/spawn.h"

namespace automation {
namespace {

// A solve in a server can take minutes; the UI waits for it.
constexpr int kCallTimeoutMs = 60 * 60 * 1000;
// Limits only the wait for a started server to take its bus name. The call to the factory that
// follows has kCallTimeoutMs.
constexpr auto kStartTimeout = std::chrono::seconds(30);

QDBusConnection Bus() { return QDBusConnection::sessionBus(); }

// Any failure that is not the server's own answer.
HRESULT TransportStatus(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  // Nobody is at the address any more. IsTransportStatus counts this status, so CreateRemoteObject
  // may start a new server after it.
  if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
      name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
    return RPC_S_SERVER_UNAVAILABLE;
  // Something answered, but it does not know the path, the member or the interface. For a proxy
  // that means its object is gone, as when the server no longer counts a reference for this
  // client.
  if (name == QLatin1String(wire::kUnknownObject) || name == QLatin1String(wire::kUnknownMethod) ||
      name == QLatin1String(wire::kUnknownInterface))
    return RPC_E_DISCONNECTED;
  // A timeout keeps its own status, which IsTransportStatus leaves out: a creation that ran out of
  // time is not tried again.
  if (name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
      name == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
    return RPC_E_TIMEOUT;
  return RPC_S_CALL_FAILED;
}

// Sends a call and waits. S_OK, DISP_E_EXCEPTION with the record, the server's status, or a
// transport status. *nameError tells that the status is that of a failed name lookup. An answer
// of another shape than the server's errors have is only a failed call: whoever answers is not
// trusted to be our server.
HRESULT Call(const QDBusMessage& msg, QDBusMessage& reply, ExcepInfo* excep,
             bool* nameError = nullptr) {
  if (nameError) *nameError = false;
  QDBusConnection bus = Bus();
  if (!bus.isConnected()) return RPC_S_SERVER_UNAVAILABLE;
  // Block waits without running an event loop, so this thread handles no events or incoming calls
  // until the answer, an error or the timeout arrives.
  reply = bus.call(msg, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage) return S_OK;
  if (reply.type() != QDBusMessage::ErrorMessage) return RPC_S_CALL_FAILED;
  const QList<QVariant> args = reply.arguments();
  const QString signature = reply.signature();
  if (reply.errorName() == QLatin1String(wire::kExceptionError)) {
    // This check makes the fixed indexes below valid. Index 0 is the error's text; the record
    // written by the server's Exception() takes indexes 1 to 6.
    if (signature != QLatin1String(wire::kExceptionSignature)) return RPC_S_CALL_FAILED;
    if (excep) {
      *excep = ExcepInfo{};
      excep->code = static_cast<WORD>(args[1].toUInt());
      excep->source = wire::Utf8(args[2].toString());
      excep->description = wire::Utf8(args[3].toString());
      excep->helpFile = wire::Utf8(args[4].toString());
      excep->helpContext = args[5].toUInt();
      excep->scode = static_cast<SCODE>(args[6].toInt());
    }
    return DISP_E_EXCEPTION;
  }
  // Both errors carry the same two values, text and status, and differ only in their name. That
  // name alone tells a failed lookup from a member that ran and returned the same status.
  const bool isNameError = reply.errorName() == QLatin1String(wire::kNameError);
  if (isNameError || reply.errorName() == QLatin1String(wire::kStatusError)) {
    if (signature != QLatin1String(wire::kStatusSignature)) return RPC_S_CALL_FAILED;
    if (nameError) *nameError = isNameError;
    HRESULT hr = static_cast<HRESULT>(args[1].toInt());
    // An exception comes with its record, never as a bare status.
    if (hr == DISP_E_EXCEPTION) return RPC_S_CALL_FAILED;
    // An error reply must never look like success to callers that test FAILED(hr): a status of 0
    // in it, for instance, becomes E_FAIL.
    return FAILED(hr) ? hr : E_FAIL;
  }
  return TransportStatus(reply);
}

// Stands for exactly one reference that the server counts for this client. Local holders share it
// through refs_, and only the last Release tells the server. When the server hands out an object
// twice, two proxies exist for one path, and each gives back its own reference.
class RemoteObject final : public IDispatch, public IDispatchByName {
 public:
  RemoteObject(QString service, QString path)
      : service_(std::move(service)), path_(std::move(path)) {}

  unsigned long AddRef() override { return ++refs_; }

  unsigned long Release() override {
    unsigned long n = --refs_;
    if (n == 0) {
      QDBusConnection bus = Bus();
      if (bus.isConnected()) {
        QDBusMessage msg = QDBusMessage::createMethodCall(service_, path_, wire::kInterface,
                                                          QStringLiteral("Release"));
        // A release must not make the bus start anything: if the server is gone, its references
        // are gone too.
        msg.setAutoStartService(false);
        // Sent without waiting for an answer, so dropping the last pointer does not block. The
        // message must be built before the delete, since it uses service_ and path_.
        bus.send(msg);
      }
      delete this;
    }
    return n;
  }

  HRESULT GetIDsOfNames(const std::string& name, DISPID& id, LCID) override {
    id = DISPID_UNKNOWN;
    QDBusMessage msg = QDBusMessage::createMethodCall(service_, path_, wire::kInterface,
                                                      QStringLiteral("GetIDsOfNames"));
    msg.setAutoStartService(false);
    msg << wire::Utf8(name);
    QDBusMessage reply;
    // There is no record to fill here: the server answers a failed lookup of this member with a
    // bare status.
    HRESULT hr = Call(msg, reply, nullptr);
    if (FAILED(hr)) return hr;
    if (reply.signature() != QLatin1String("i")) return RPC_S_CALL_FAILED;
    id = static_cast<DISPID>(reply.arguments()[0].toInt());
    return S_OK;
  }

  HRESULT Invoke(DISPID id, WORD flags, const DispParams& params, Variant* result, ExcepInfo* excep,
                 unsigned* argErr, LCID) override {
    wire::InvokeRequest request;
    request.target = static_cast<qint32>(id);
    // An id needs no lookup, so there is no lookupFailed to report.
    return Send(QStringLiteral("Invoke"), request, flags, params, result, excep, argErr, nullptr);
  }

  HRESULT InvokeByName(const std::string& name, WORD flags, const DispParams& params,
                       Variant* result, ExcepInfo* excep, unsigned* argErr,
                       bool* lookupFailed) override {
    wire::InvokeByNameRequest request;
    request.target = wire::Utf8(name);
    // Lookup and call share one round trip. The server resolves the name itself and marks a
    // failure of that step, which reaches the caller through lookupFailed.
    return Send(QStringLiteral("InvokeByName"), request, flags, params, result, excep, argErr,
                lookupFailed);
  }

  const QString& Service() const { return service_; }

 private:
  // Common path of both calls: turns the arguments into wire values, sends the request and builds
  // the result. T is the type of the target, a number for Invoke and a string for InvokeByName.
  template <class T>
  HRESULT Send(const QString& member, wire::Request<T>& request, WORD flags,
               const DispParams& params, Variant* result, ExcepInfo* excep, unsigned* argErr,
               bool* lookupFailed) {
    if (lookupFailed) *lookupFailed = false;
    wire::RegisterTypes();
    request.flags = static_cast<quint16>(flags);
    // With false the server passes no result pointer to the member and answers an empty value, so
    // it exports no object that nobody here would release.
    request.wantResult = result != nullptr;
    request.args.reserve(static_cast<qsizetype>(params.args.size()));
    // An object travels as its path, which means something only inside the server that exported
    // it. Hence a local object, or a proxy of another server connection, is refused before
    // anything is sent.
    const wire::ToPath toPath = [this](IDispatch* p) -> QString {
      auto* remote = dynamic_cast<RemoteObject*>(p);
      if (!remote || remote->service_ != service_)
        throw ComError(DISP_E_TYPEMISMATCH, "only objects of the same server can be passed to it");
      return remote->path_;
    };
    // The first argument that cannot be converted ends the call, and its position goes to argErr.
    // If the second of three arguments is a local object, argErr is 1 and no message leaves.
    for (std::size_t i = 0; i < params.args.size(); ++i) {
      try {
        request.args.append(wire::ToWire(params.args[i], toPath));
      } catch (const ComError& e) {
        if (argErr) *argErr = static_cast<unsigned>(i);
        return e.hr();
      }
    }
    request.named = QList<qint32>(params.named.begin(), params.named.end());
    QDBusMessage msg = QDBusMessage::createMethodCall(service_, path_, wire::kInterface, member);
    msg.setAutoStartService(false);
    msg << QVariant::fromValue(request);
    QDBusMessage reply;
    HRESULT hr = Call(msg, reply, excep, lookupFailed);
    if (FAILED(hr)) return hr;
    if (!result) return S_OK;
    if (reply.signature() != QLatin1String(wire::kValueSignature)) return RPC_S_CALL_FAILED;
    // The lambda holds its own copy of the name. Each path in the answer becomes a new proxy that
    // takes over the reference the server counted while it built the reply.
    const QString service = service_;
    wire::Reader reader(
        [service](const QString& path) { return DispatchPtr(new RemoteObject(service, path)); },
        wire::kDefaultMaxElements);
    // *result is assigned only after the whole value has been read, so an answer that cannot be
    // decoded leaves it as it was.
    try {
      *result = reader.ReadValue(reply.arguments()[0]);
    } catch (const DispatchError& e) {
      if (excep) *excep = e.info;
      return DISP_E_EXCEPTION;
    } catch (const ComError& e) {
      return e.hr();
    }
    return S_OK;
  }

  // Private, so that a proxy ends only through Release, which also tells the server.
  ~RemoteObject() override = default;

  unsigned long refs_ = 0;
  // Because this is the connection and not the program id, calls after the server's end fail
  // instead of reaching a successor that knows nothing of path_.
  QString service_;  // unique name of the server connection
  QString path_;
};

}  // namespace

namespace {

// One attempt: find or start the owner of the name, then ask it for the root object.
HRESULT TryCreate(const std::string& progId, const std::string& executable,
                  const std::vector<std::string>& arguments, DispatchPtr& out, std::string* error) {
  QDBusConnection bus = Bus();
  const QString name = wire::Utf8(progId);
  QDBusConnectionInterface* daemon = bus.interface();
  QDBusReply<QString> owner = daemon->serviceOwner(name);
  if (!owner.isValid() || owner.value().isEmpty()) {
    // Without an executable the function only connects to a server that already runs.
    if (executable.empty()) {
      if (error) *error = "no server owns the bus name " + progId;
      return RPC_S_SERVER_UNAVAILABLE;
    }
    std::vector<std::string> args = arguments;
    // ServerRunner's constructor looks for this argument; it lets the server end by itself once
    // its clients are gone.
    args.push_back("/Automation");
    pid_t pid = 0;
    HRESULT hr = detail::SpawnServer(executable, args, pid, error);
    if (FAILED(hr)) return hr;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
      // Whoever owns the name ends the wait, even if it is not the process just started. The name
      // is asked for before the child's exit is checked, so a child that ended does not matter if
      // another server took the name.
      owner = daemon->serviceOwner(name);
      if (owner.isValid() && !owner.value().isEmpty()) break;
      if (detail::ReapIfExited(pid)) {
        if (error) *error = "server " + executable + " ended before it took the bus name " + progId;
        return CO_E_SERVER_EXEC_FAILURE;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        if (error) *error = "server " + executable + " did not take the bus name " + progId;
        return CO_E_SERVER_EXEC_FAILURE;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // From here on the call goes to this one connection, even if the bus name changes hands
  // meanwhile.
  const QString service = owner.value();
  QDBusMessage msg = QDBusMessage::createMethodCall(
      service, wire::kFactoryPath, wire::kFactoryInterface, QStringLiteral("CreateInstance"));
  msg.setAutoStartService(false);
  msg << name;
  QDBusMessage reply;
  ExcepInfo info;
  HRESULT hr = Call(msg, reply, &info);
  if (FAILED(hr)) {
    if (error)
      *error = "cannot create " + progId + ": " +
               (info.description.empty() ? HresultText(hr) : info.description);
    return hr;
  }
  if (reply.signature() != QLatin1String("o")) {
    if (error)
      *error = "cannot create " + progId + ": the owner of its bus name answered no object";
    return RPC_S_CALL_FAILED;
  }
  const QString path = reply.arguments()[0].value<QDBusObjectPath>().path();
  if (path.isEmpty() || path == QLatin1String(wire::kNullPath)) {
    if (error) *error = "server gave no object for " + progId;
    return E_FAIL;
  }
  // The server counted a reference for this client when it answered; the proxy now owns it and
  // gives it back in its last Release.
  out = DispatchPtr(new RemoteObject(service, path));
  return S_OK;
}

bool IsTransportStatus(HRESULT hr) {
  return hr == RPC_S_SERVER_UNAVAILABLE || hr == RPC_E_DISCONNECTED || hr == RPC_S_CALL_FAILED;
}

}  // namespace

HRESULT CreateRemoteObject(const std::string& progId, const std::string& executable,
                           const std::vector<std::string>& arguments, DispatchPtr& out,
                           std::string* error) {
  out = nullptr;
  wire::RegisterTypes();
  QDBusConnection bus = Bus();
  if (!bus.isConnected()) {
    if (error) *error = "no session bus: " + wire::Utf8(bus.lastError().message());
    return RPC_S_SERVER_UNAVAILABLE;
  }
  // A server that is just ending still answers the name lookup but no longer the call: try
  // again, which finds the name free and starts a new server.
  HRESULT hr = E_FAIL;
  // Example: an ending server answers RPC_E_DISCONNECTED, the loop waits 20 ms, and the second
  // attempt finds the name free and starts a server. Other failures, such as
  // CO_E_SERVER_EXEC_FAILURE, end the loop at once, as does an empty executable, since nothing
  // could be started.
  for (int attempt = 0; attempt < 3; ++attempt) {
    hr = TryCreate(progId, executable, arguments, out, error);
    if (!IsTransportStatus(hr) || executable.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return hr;
}

bool IsRemoteObject(IDispatch* object) { return dynamic_cast<RemoteObject*>(object) != nullptr; }

// Gives the unique connection name, of the form ":1.42", not the program id; empty for an object
// that is no proxy.
std::string RemoteServerName(IDispatch* object) {
  auto* remote = dynamic_cast<RemoteObject*>(object);
  return remote ? wire::Utf8(remote->Service()) : std::string();
}

HRESULT RemoteServerProcessId(IDispatch* object, std::uint32_t& pid) {
  pid = 0;
  auto* remote = dynamic_cast<RemoteObject*>(object);
  if (!remote) return E_NOINTERFACE;
  QDBusConnection bus = Bus();
  if (!bus.isConnected()) return RPC_S_SERVER_UNAVAILABLE;
  // The bus daemon is asked, not the server, so this works while the server is busy in a long
  // call.
  QDBusReply<uint> reply = bus.interface()->servicePid(remote->Service());
  if (!reply.isValid()) return RPC_S_SERVER_UNAVAILABLE;
  pid = reply.value();
  return pid ? S_OK : E_FAIL;
}

bool StartedServerProcess(std::uint32_t pid) { return detail::IsOurChild(static_cast<pid_t>(pid)); }

}  // namespace automation
