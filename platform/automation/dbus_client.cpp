// Client side of the bus transport: proxies of server objects.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>

#include "platform/automation/dbus_peer.h"
#include "platform/automation/dbus_wire.h"
#include "platform/automation/remote.h"
#include "platform/automation/spawn.h"

namespace automation {
namespace {

// A solve in a server can take minutes; the UI waits for it.
constexpr int kCallTimeoutMs = 60 * 60 * 1000;
// This bounds the wait for a newly spawned server to own its bus name. Running out of it gives
// CO_E_SERVER_EXEC_FAILURE, which is not a transport status, so CreateRemoteObject does not repeat
// the long wait.
constexpr auto kStartTimeout = std::chrono::seconds(30);

// QDBusConnection is a light handle on one shared session connection, so asking for it again in
// each function opens nothing new.
QDBusConnection Bus() { return QDBusConnection::sessionBus(); }

// Any failure that is not the server's own answer.
HRESULT TransportStatus(const QString& name) {
  // These three names mean that nobody is behind the bus name, or that the bus itself is gone.
  // IsTransportStatus accepts the resulting status, so creation may try again with a new server.
  if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
      name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
    return RPC_S_SERVER_UNAVAILABLE;
  // Here a process did answer, but it does not know the object, interface or method. The proxy's
  // target is gone although its server may still run.
  if (name == QLatin1String(wire::kUnknownObject) || name == QLatin1String(wire::kUnknownMethod) ||
      name == QLatin1String(wire::kUnknownInterface))
    return RPC_E_DISCONNECTED;
  // A timeout has a status of its own that IsTransportStatus leaves out, so a creation that timed
  // out is not attempted again.
  if (name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
      name == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
    return RPC_E_TIMEOUT;
  // Any other error name ends here, so an unfamiliar error still reaches the caller as a failure.
  return RPC_S_CALL_FAILED;
}

// Sends a call and waits. S_OK, DISP_E_EXCEPTION with the record, the server's status, or a
// transport status. *nameError tells that the status is that of a failed name lookup. An answer
// of another shape than the server's errors have is only a failed call: whoever answers is not
// trusted to be our server.
HRESULT Call(const QDBusMessage& msg, QDBusMessage& reply, ExcepInfo* excep,
             bool* nameError = nullptr) {
  // Cleared before the first return, so a caller that reads it after a transport failure sees
  // false and not an old value.
  if (nameError) *nameError = false;
  QDBusConnection bus = Bus();
  if (!bus.isConnected()) return RPC_S_SERVER_UNAVAILABLE;
  // This blocks the calling thread until an answer, an error or the timeout of 3,600,000 ms, which
  // is one hour.
  reply = bus.call(msg, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage) return S_OK;
  if (reply.type() != QDBusMessage::ErrorMessage) return RPC_S_CALL_FAILED;
  const QList<QVariant> args = reply.arguments();
  const QString signature = reply.signature();
  // The signature is compared before any argument is read, because the indices and conversions
  // below hold for that one layout only. Argument 0 is skipped here and in the status branch.
  if (reply.errorName() == QLatin1String(wire::kExceptionError)) {
    if (signature != QLatin1String(wire::kExceptionSignature)) return RPC_S_CALL_FAILED;
    // A caller without a place for the record still gets DISP_E_EXCEPTION; only the details are
    // dropped.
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
  // A failed name lookup and a plain status share one layout and differ only by error name, so
  // both are read by the same lines and the flag keeps them apart.
  const bool isNameError = reply.errorName() == QLatin1String(wire::kNameError);
  if (isNameError || reply.errorName() == QLatin1String(wire::kStatusError)) {
    if (signature != QLatin1String(wire::kStatusSignature)) return RPC_S_CALL_FAILED;
    if (nameError) *nameError = isNameError;
    HRESULT hr = static_cast<HRESULT>(args[1].toInt());
    // An exception comes with its record, never as a bare status.
    if (hr == DISP_E_EXCEPTION) return RPC_S_CALL_FAILED;
    // An error reply must never turn into success. A server status of 0 or 1 passes no FAILED test
    // and becomes E_FAIL, while a negative HRESULT is handed on unchanged.
    return FAILED(hr) ? hr : E_FAIL;
  }
  return TransportStatus(reply.errorName());
}

// The same reading of an answer that came on a direct connection.
HRESULT Interpret(DBusMessage* reply, ExcepInfo* excep, bool* nameError) {
  // The results must stay equal to those of Call for the same error, since a proxy may switch from
  // the direct connection to the bus between two calls. A change in one function needs the same
  // change in the other.
  if (nameError) *nameError = false;
  const int type = dbus_message_get_type(reply);
  if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN) return S_OK;
  if (type != DBUS_MESSAGE_TYPE_ERROR) return RPC_S_CALL_FAILED;
  const char* name = dbus_message_get_error_name(reply);
  const char* signature = dbus_message_get_signature(reply);
  DBusMessageIter it;
  // The iterator starts on argument 0. Both error branches step over it with their first
  // dbus_message_iter_next and read from argument 1 on.
  dbus_message_iter_init(reply, &it);
  if (std::strcmp(name, wire::kExceptionError) == 0) {
    // libdbus copies raw values into the given variables without converting them, so each variable
    // below must have exactly the D-Bus type at its position. The signature check guarantees that
    // before the first read.
    if (std::strcmp(signature, wire::kExceptionSignature) != 0) return RPC_S_CALL_FAILED;
    if (excep) {
      *excep = ExcepInfo{};
      // The values are read into libdbus types first and converted to the fields afterwards, so
      // the width of a field never decides how many bytes are written.
      dbus_uint16_t code = 0;
      dbus_uint32_t context = 0;
      dbus_int32_t scode = 0;
      dbus_message_iter_next(&it);
      dbus_message_iter_get_basic(&it, &code);
      dbus_message_iter_next(&it);
      excep->source = peer::String(&it);
      dbus_message_iter_next(&it);
      excep->description = peer::String(&it);
      dbus_message_iter_next(&it);
      excep->helpFile = peer::String(&it);
      dbus_message_iter_next(&it);
      dbus_message_iter_get_basic(&it, &context);
      dbus_message_iter_next(&it);
      dbus_message_iter_get_basic(&it, &scode);
      excep->code = static_cast<WORD>(code);
      excep->helpContext = context;
      excep->scode = static_cast<SCODE>(scode);
    }
    return DISP_E_EXCEPTION;
  }
  const bool isNameError = std::strcmp(name, wire::kNameError) == 0;
  if (isNameError || std::strcmp(name, wire::kStatusError) == 0) {
    if (std::strcmp(signature, wire::kStatusSignature) != 0) return RPC_S_CALL_FAILED;
    if (nameError) *nameError = isNameError;
    dbus_int32_t status = 0;
    dbus_message_iter_next(&it);
    dbus_message_iter_get_basic(&it, &status);
    const HRESULT hr = static_cast<HRESULT>(status);
    // As in Call, a bare DISP_E_EXCEPTION is refused, because the caller would then look for a
    // record that was not filled in.
    if (hr == DISP_E_EXCEPTION) return RPC_S_CALL_FAILED;
    return FAILED(hr) ? hr : E_FAIL;
  }
  return TransportStatus(QString::fromUtf8(name));
}

// How a client reaches one server process (its unique bus name): a direct connection while it
// lasts, the bus otherwise. Shared by every proxy of that server.
class Channel {
 public:
  explicit Channel(QString service) : service_(std::move(service)) {}
  ~Channel() { Close(); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The channel of a server, made on first use: direct when the server offers a connection
  // that this client can trust, unless the bus is asked for.
  static std::shared_ptr<Channel> For(const QString& service) {
    // The entries are weak: proxies own the channel and the map only finds it again. When the last
    // proxy of a server goes, its channel is destroyed and the connection closes. Expired entries
    // are swept on each call, so servers that ended do not pile up.
    static std::map<QString, std::weak_ptr<Channel>> channels;
    for (auto it = channels.begin(); it != channels.end();)
      it = it->second.expired() ? channels.erase(it) : std::next(it);
    // Indexing adds an empty entry for a new server, whose lock() gives null. Two lookups of one
    // live server return the same Channel, and Send relies on this when it compares channel
    // pointers.
    if (auto known = channels[service].lock()) return known;
    auto c = std::make_shared<Channel>(service);
    // Connect reports no failure; it just leaves conn_ null. The channel is stored either way, so
    // the proxies that share it use the bus and setup is not tried again while it lives.
    if (!peer::ForcedBus()) c->Connect();
    channels[service] = c;
    return c;
  }

  // This is the unique name of one connection, not the well-known name, so a channel cannot drift
  // to another process that takes over the well-known name later.
  const QString& Service() const { return service_; }
  bool Direct() const { return conn_ != nullptr; }

  // Sends `msg` on the direct connection and waits for the answer. Null when the connection
  // failed before an answer came: it is then closed, and the caller goes by the bus.
  peer::MessagePtr Call(DBusMessage* msg) {
    // Callers test Direct() first, since this uses conn_ without a check of its own. The message
    // stays theirs to release, whatever the outcome.
    DBusPendingCall* pending = nullptr;
    // libdbus can report success and still give no pending call when the connection is already
    // closed, so both results are tested.
    if (!dbus_connection_send_with_reply(conn_, msg, &pending, kCallTimeoutMs) || !pending) {
      Close();
      return peer::MessagePtr();
    }
    dbus_pending_call_block(pending);
    // A timeout on a connection that still lives also arrives here as an error message. It is kept
    // as the answer, so a call that is merely slow is not sent a second time over the bus.
    peer::MessagePtr reply(dbus_pending_call_steal_reply(pending));
    dbus_pending_call_unref(pending);
    // An answer that the library made up because the connection went is no answer.
    if (!reply || (!dbus_connection_get_is_connected(conn_) &&
                   (dbus_message_is_error(reply.get(), peer::kNoReply) ||
                    dbus_message_is_error(reply.get(), peer::kDisconnected)))) {
      Close();
      return peer::MessagePtr();
    }
    // Whatever else the peer sent is nobody's: it must not pile up.
    while (DBusMessage* other = dbus_connection_pop_message(conn_)) dbus_message_unref(other);
    return reply;
  }

  // Sends without waiting; false when the connection is gone (then closed).
  bool Post(DBusMessage* msg) {
    // The flag tells the server that no answer is expected, so none comes back to be mistaken for
    // unread input.
    dbus_message_set_no_reply(msg, TRUE);
    if (!dbus_connection_get_is_connected(conn_) || !dbus_connection_send(conn_, msg, nullptr)) {
      Close();
      return false;
    }
    // Writes what the socket takes now; a server that reads nothing must not hold us here,
    // and the next call sends the rest.
    dbus_connection_read_write(conn_, 0);
    return true;
  }

  // Null when memory runs out.
  static DBusMessage* NewCall(const char* path, const char* interface, const char* member) {
    return dbus_message_new_method_call(nullptr, path, interface, member);
  }

  // The socket, for tests that break the connection as a failing peer would.
  int Socket() const {
    // Stays -1 when there is no direct connection or libdbus cannot name its socket.
    int fd = -1;
    return conn_ && dbus_connection_get_socket(conn_, &fd) ? fd : -1;
  }

 private:
  void Connect() {
    // The steps go from cheap to costly: ask for the address over the bus, check the path, learn
    // the server's process id, open the socket, compare credentials, then attach. A failure at any
    // step leaves conn_ null, and the channel then works over the bus.
    QDBusConnection bus = Bus();
    if (!bus.isConnected()) return;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        service_, wire::kFactoryPath, wire::kFactoryInterface, QLatin1String(peer::kAddressMember));
    // service_ is the name of a running connection. If that process has ended, the question must
    // fail and not start anything.
    ask.setAutoStartService(false);
    QDBusMessage answer = bus.call(ask, QDBus::Block, kSetupTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.signature() != QLatin1String("s"))
      return;
    const std::string address = wire::Utf8(answer.arguments()[0].toString());
    // Only a socket of this user in a folder closed to others passes; PrivateSocketPath gives an
    // empty string for anything else.
    if (peer::PrivateSocketPath(address).empty()) return;
    // The process behind the socket must be the one behind the bus name.
    QDBusReply<uint> serverPid = bus.interface()->servicePid(service_);
    if (!serverPid.isValid() || serverPid.value() == 0) return;
    DBusError err;
    dbus_error_init(&err);
    // A private connection is not shared with other users of libdbus in this process, so this
    // class alone must close and release it.
    DBusConnection* conn = dbus_connection_open_private(address.c_str(), &err);
    dbus_error_free(&err);
    if (!conn) return;
    // Losing a server must not end the client process; the loss is noticed on the next call
    // instead.
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    // Stored before the checks that follow, so each of them can give up through Close() and
    // nothing leaks.
    conn_ = conn;
    int fd = -1;
    pid_t pid = 0;
    uid_t uid = 0;
    // The kernel reports who listens on the socket, and the bus reports who owns the name. Both
    // must give the same process id, and the user must be this one, before anything is sent.
    if (!dbus_connection_get_socket(conn, &fd) || !peer::PeerCredentials(fd, pid, uid) ||
        uid != ::getuid() || static_cast<uint>(pid) != serverPid.value()) {
      Close();
      return;
    }
    // Say which bus connection this is: the server holds our objects for it on both paths.
    const QByteArray self = bus.baseService().toUtf8();
    DBusMessage* attach = NewCall(wire::kFactoryPath, wire::kFactoryInterface, peer::kAttachMember);
    if (!attach) {
      Close();
      return;
    }
    // libdbus wants the address of a char pointer for a string, and the bytes in `self` must stay
    // alive until the append has copied them.
    const char* name = self.constData();
    dbus_message_append_args(attach, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusPendingCall* pending = nullptr;
    const bool sent =
        dbus_connection_send_with_reply(conn, attach, &pending, kSetupTimeoutMs) && pending;
    dbus_message_unref(attach);
    if (!sent) {
      Close();
      return;
    }
    dbus_pending_call_block(pending);
    peer::MessagePtr reply(dbus_pending_call_steal_reply(pending));
    dbus_pending_call_unref(pending);
    // A refusal or a timeout comes as an error message, not as null, so the type is tested too.
    // Only a method return on a connection that is still up leaves the channel direct.
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_connection_get_is_connected(conn)) {
      Close();
      return;
    }
  }

  void Close() {
    // May be called again after a failure has already closed the connection; the destructor does
    // just that.
    if (!conn_) return;
    dbus_connection_read_write(conn_, 0);  // what can go without waiting on the server
    // libdbus requires a private connection to be closed before its last reference is dropped.
    dbus_connection_close(conn_);
    dbus_connection_unref(conn_);
    conn_ = nullptr;
  }

  // Setup blocks the caller, so each of its two exchanges gets 10 seconds instead of the hour
  // allowed for ordinary calls.
  static constexpr int kSetupTimeoutMs = 10000;

  QString service_;  // unique name of the server connection
  // Null means that calls go by the bus. It is set only in Connect and cleared only in Close, so
  // once a direct connection is lost this channel never gets another.
  DBusConnection* conn_ = nullptr;
};

class RemoteObject final : public IDispatch, public IDispatchByName {
 public:
  RemoteObject(std::shared_ptr<Channel> channel, QString path)
      : channel_(std::move(channel)), path_(std::move(path)), pathUtf8_(path_.toUtf8()) {}

  // Sends nothing: the server sees one holder per proxy, however many local references there are.
  // Two proxies made for the same path count apart, and each sends its own Release.
  unsigned long AddRef() override { return ++refs_; }

  unsigned long Release() override {
    unsigned long n = --refs_;
    if (n == 0) {
      // Stays false when the channel is not direct, when no message could be made or when the
      // connection is gone. The bus then carries the message, so the server learns of the release
      // by one of the two ways.
      bool sent = false;
      if (channel_->Direct()) {
        if (DBusMessage* msg =
                Channel::NewCall(pathUtf8_.constData(), wire::kInterface, "Release")) {
          sent = channel_->Post(msg);
          dbus_message_unref(msg);
        }
      }
      QDBusConnection bus = Bus();
      if (!sent && bus.isConnected()) {
        QDBusMessage msg = QDBusMessage::createMethodCall(Service(), path_, wire::kInterface,
                                                          QStringLiteral("Release"));
        msg.setAutoStartService(false);
        // Sent without waiting, as on the direct connection: a slow or ended server must not delay
        // the code that drops its last reference.
        bus.send(msg);
      }
      delete this;
    }
    return n;
  }

  HRESULT GetIDsOfNames(const std::string& name, DISPID& id, LCID) override {
    // Set first, so that every failure below leaves a defined id and not the caller's old value.
    id = DISPID_UNKNOWN;
    if (channel_->Direct()) {
      DBusMessage* msg = Channel::NewCall(pathUtf8_.constData(), wire::kInterface, "GetIDsOfNames");
      if (!msg) return E_OUTOFMEMORY;
      // `holder` owns the repaired copy when `name` is not valid UTF-8, so it must outlive the
      // append that reads through `p`.
      std::string holder;
      const char* p = peer::Text(name, holder);
      dbus_message_append_args(msg, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
      peer::MessagePtr reply = channel_->Call(msg);
      dbus_message_unref(msg);
      // Any answer settles the call, even an error. Only a null reply, after which the channel is
      // already closed, goes on to the bus below.
      if (reply) {
        HRESULT hr = Interpret(reply.get(), nullptr, nullptr);
        if (FAILED(hr)) return hr;
        if (std::strcmp(dbus_message_get_signature(reply.get()), "i") != 0)
          return RPC_S_CALL_FAILED;
        dbus_int32_t v = 0;
        DBusMessageIter it;
        dbus_message_iter_init(reply.get(), &it);
        dbus_message_iter_get_basic(&it, &v);
        id = static_cast<DISPID>(v);
        return S_OK;
      }
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(Service(), path_, wire::kInterface,
                                                      QStringLiteral("GetIDsOfNames"));
    msg.setAutoStartService(false);
    msg << wire::Utf8(name);
    QDBusMessage reply;
    HRESULT hr = Call(msg, reply, nullptr);
    if (FAILED(hr)) return hr;
    if (reply.signature() != QLatin1String("i")) return RPC_S_CALL_FAILED;
    id = static_cast<DISPID>(reply.arguments()[0].toInt());
    return S_OK;
  }

  HRESULT Invoke(DISPID id, WORD flags, const DispParams& params, Variant* result, ExcepInfo* excep,
                 unsigned* argErr, LCID) override {
    // The target is the numeric member id. A null name passed to Send marks this form, and no
    // lookup flag is needed because no name is looked up.
    wire::InvokeRequest request;
    request.target = static_cast<qint32>(id);
    return Send(QStringLiteral("Invoke"), request, nullptr, flags, params, result, excep, argErr,
                nullptr);
  }

  HRESULT InvokeByName(const std::string& name, WORD flags, const DispParams& params,
                       Variant* result, ExcepInfo* excep, unsigned* argErr,
                       bool* lookupFailed) override {
    // The name is kept in two forms: the QString in the request is what the bus sends, and the
    // original string is what the direct connection appends.
    wire::InvokeByNameRequest request;
    request.target = wire::Utf8(name);
    return Send(QStringLiteral("InvokeByName"), request, &name, flags, params, result, excep,
                argErr, lookupFailed);
  }

  const QString& Service() const { return channel_->Service(); }
  Channel& GetChannel() const { return *channel_; }

 private:
  template <class T>
  HRESULT Send(const QString& member, wire::Request<T>& request, const std::string* name,
               WORD flags, const DispParams& params, Variant* result, ExcepInfo* excep,
               unsigned* argErr, bool* lookupFailed) {
    if (lookupFailed) *lookupFailed = false;
    // The request travels inside a QVariant on the bus path, so its types must be known to Qt
    // before the message is built.
    wire::RegisterTypes();
    request.flags = static_cast<quint16>(flags);
    // A null `result` tells the server that no value is wanted, and the reply is then not read for
    // one either.
    request.wantResult = result != nullptr;
    request.args.reserve(static_cast<qsizetype>(params.args.size()));
    // Runs for an object among the arguments. A path means something only within its own server,
    // so a local object or a proxy on another channel is refused with a type mismatch.
    const wire::ToPath toPath = [this](IDispatch* p) -> QString {
      auto* remote = dynamic_cast<RemoteObject*>(p);
      if (!remote || remote->channel_ != channel_)
        throw ComError(DISP_E_TYPEMISMATCH, "only objects of the same server can be passed to it");
      return remote->path_;
    };
    for (std::size_t i = 0; i < params.args.size(); ++i) {
      try {
        request.args.append(wire::ToWire(params.args[i], toPath));
      } catch (const ComError& e) {
        // The index counts positions in params.args. If the third argument cannot be converted,
        // *argErr is 2 and nothing has been sent.
        if (argErr) *argErr = static_cast<unsigned>(i);
        return e.hr();
      }
    }
    // The lambda holds its own reference to the channel and not `this`, so objects found in the
    // result share this connection and do not depend on the proxy that fetched them.
    const std::shared_ptr<Channel> channel = channel_;
    const wire::FromPath fromPath = [channel](const QString& path) {
      return DispatchPtr(new RemoteObject(channel, path));
    };
    if (channel_->Direct()) {
      HRESULT hr = S_OK;
      // True means that `hr` is final, whether success or failure. False means that no answer
      // came, and the same request is built again for the bus.
      if (SendDirect(name, request, params, result, excep, lookupFailed, fromPath, hr)) return hr;
    }
    // Filled only for the bus; the direct path takes params.named as it stands and is spared the
    // copy.
    request.named = QList<qint32>(params.named.begin(), params.named.end());
    QDBusMessage msg = QDBusMessage::createMethodCall(Service(), path_, wire::kInterface, member);
    msg.setAutoStartService(false);
    msg << QVariant::fromValue(request);
    QDBusMessage reply;
    HRESULT hr = Call(msg, reply, excep, lookupFailed);
    if (FAILED(hr)) return hr;
    if (!result) return S_OK;
    // The reader trusts the layout it is given, so the signature must match before any argument is
    // touched.
    if (reply.signature() != QLatin1String(wire::kValueSignature)) return RPC_S_CALL_FAILED;
    wire::Reader reader(fromPath, wire::kDefaultMaxElements);
    try {
      *result = reader.ReadValue(reply.arguments()[0]);
    } catch (const DispatchError& e) {
      // A value that cannot be read back can carry its own record. It is reported just like an
      // exception raised by the server.
      if (excep) *excep = e.info;
      return DISP_E_EXCEPTION;
    } catch (const ComError& e) {
      return e.hr();
    }
    return S_OK;
  }

  // The call on the direct connection; false when that connection failed before an answer
  // came, and the call goes by the bus instead.
  // `name`: InvokeByName of that member; null: Invoke of the request's member id.
  template <class T>
  bool SendDirect(const std::string* name, const wire::Request<T>& request,
                  const DispParams& params, Variant* result, ExcepInfo* excep, bool* lookupFailed,
                  const wire::FromPath& fromPath, HRESULT& hr) {
    peer::MessagePtr msg(Channel::NewCall(pathUtf8_.constData(), wire::kInterface,
                                          name ? "InvokeByName" : "Invoke"));
    try {
      // A failed message and a failed append both end in the handler below. That returns true with
      // E_OUTOFMEMORY, because sending by the bus would need memory as well.
      if (!msg) throw std::bad_alloc();
      std::int32_t id = 0;
      // For a request by name the target is a QString and `id` stays 0; AppendRequest ignores it
      // once `name` is set.
      if constexpr (!std::is_same_v<T, QString>) id = request.target;
      peer::AppendRequest(msg.get(), id, name, request.flags, request.args, params.named,
                          request.wantResult);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
      return true;
    }
    peer::MessagePtr reply = channel_->Call(msg.get());
    if (!reply) return false;
    hr = Interpret(reply.get(), excep, lookupFailed);
    // An error, or a caller that wants no value, ends here before the signature test, so the shape
    // of an unwanted value does not matter.
    if (FAILED(hr) || !result) return true;
    if (std::strcmp(dbus_message_get_signature(reply.get()), wire::kValueSignature) != 0) {
      hr = RPC_S_CALL_FAILED;
      return true;
    }
    peer::Reader reader(fromPath, wire::kDefaultMaxElements);
    DBusMessageIter it;
    dbus_message_iter_init(reply.get(), &it);
    try {
      *result = reader.ReadValue(&it);
    } catch (const DispatchError& e) {
      if (excep) *excep = e.info;
      hr = DISP_E_EXCEPTION;
    } catch (const ComError& e) {
      hr = e.hr();
    }
    return true;
  }

  // Private, so a proxy ends only through Release and cannot be deleted or put on the stack from
  // outside.
  ~RemoteObject() override = default;

  // Starts at zero: whoever creates the proxy must take the first reference, and the Release that
  // brings the count back to zero deletes it.
  unsigned long refs_ = 0;
  std::shared_ptr<Channel> channel_;
  QString path_;
  // Kept beside path_ because libdbus takes a char pointer on each direct call; the conversion is
  // done once.
  QByteArray pathUtf8_;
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
    // With no program to start, a missing owner is final, and CreateRemoteObject does not try
    // again either.
    if (executable.empty()) {
      if (error) *error = "no server owns the bus name " + progId;
      return RPC_S_SERVER_UNAVAILABLE;
    }
    std::vector<std::string> args = arguments;
    args.push_back("/Automation");
    pid_t pid = 0;
    HRESULT hr = detail::SpawnServer(executable, args, pid, error);
    if (FAILED(hr)) return hr;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
      owner = daemon->serviceOwner(name);
      if (owner.isValid() && !owner.value().isEmpty()) break;
      // The name is looked up first in each round, so a server that has just taken it counts as
      // started. Noticing an early exit here saves the rest of the 30 seconds.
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
  // From here on the unique name is used, so the channel and its objects stay with this process
  // even if the well-known name changes hands.
  const QString service = owner.value();
  std::shared_ptr<Channel> channel = Channel::For(service);
  QString path;
  HRESULT hr = S_OK;
  ExcepInfo info;
  // Tells an error from the server, which is final, from no answer at all, after which the bus is
  // tried. `hr` alone could not, since it still holds S_OK in the second case.
  bool answered = false;
  if (channel->Direct()) {
    peer::MessagePtr reply;
    if (DBusMessage* msg =
            Channel::NewCall(wire::kFactoryPath, wire::kFactoryInterface, "CreateInstance")) {
      std::string holder;
      const char* p = peer::Text(progId, holder);
      dbus_message_append_args(msg, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
      reply = channel->Call(msg);
      dbus_message_unref(msg);
    }
    if (reply) {
      answered = true;
      hr = Interpret(reply.get(), &info, nullptr);
      if (SUCCEEDED(hr)) {
        if (std::strcmp(dbus_message_get_signature(reply.get()), "o") != 0) {
          hr = RPC_S_CALL_FAILED;
          if (error)
            *error = "cannot create " + progId + ": the owner of its bus name answered no object";
          return hr;
        }
        DBusMessageIter it;
        dbus_message_iter_init(reply.get(), &it);
        path = wire::Utf8(peer::String(&it));
      }
    }
  }
  if (!answered) {
    QDBusMessage msg = QDBusMessage::createMethodCall(
        service, wire::kFactoryPath, wire::kFactoryInterface, QStringLiteral("CreateInstance"));
    msg.setAutoStartService(false);
    msg << name;
    QDBusMessage reply;
    hr = Call(msg, reply, &info);
    if (SUCCEEDED(hr)) {
      if (reply.signature() != QLatin1String("o")) {
        if (error)
          *error = "cannot create " + progId + ": the owner of its bus name answered no object";
        return RPC_S_CALL_FAILED;
      }
      path = reply.arguments()[0].value<QDBusObjectPath>().path();
    }
  }
  if (FAILED(hr)) {
    if (error)
      *error = "cannot create " + progId + ": " +
               (info.description.empty() ? HresultText(hr) : info.description);
    return hr;
  }
  // A well-formed reply can still name no object. That is a plain failure and not a transport
  // status, so it is not tried again.
  if (path.isEmpty() || path == QLatin1String(wire::kNullPath)) {
    if (error) *error = "server gave no object for " + progId;
    return E_FAIL;
  }
  // `out` is set only here, so it stays null, as CreateRemoteObject left it, on every failure.
  out = DispatchPtr(new RemoteObject(std::move(channel), path));
  return S_OK;
}

// Decides whether another attempt makes sense. RPC_S_CALL_FAILED also covers answers of the wrong
// shape, so these are tried again as well.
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
  // At most three attempts, each followed by a pause of 20 ms when it is to be repeated. Success,
  // any status outside the transport group, or the lack of a program to start ends the loop at
  // once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    hr = TryCreate(progId, executable, arguments, out, error);
    if (!IsTransportStatus(hr) || executable.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return hr;
}

// The cast gives null for a null pointer and for objects of any other class, so both count as not
// remote.
bool IsRemoteObject(IDispatch* object) { return dynamic_cast<RemoteObject*>(object) != nullptr; }

bool RemoteIsDirect(IDispatch* object) {
  auto* remote = dynamic_cast<RemoteObject*>(object);
  // Tells the state at this moment; a later call may find the connection broken and turn the
  // answer to false.
  return remote && remote->GetChannel().Direct();
}

namespace detail {
bool BreakDirectConnection(IDispatch* object) {
  auto* remote = dynamic_cast<RemoteObject*>(object);
  const int fd = remote ? remote->GetChannel().Socket() : -1;
  // The socket is shut down but the descriptor stays open and belongs to libdbus. The channel
  // notices the loss on its next use.
  return fd >= 0 && ::shutdown(fd, SHUT_RDWR) == 0;
}
}  // namespace detail

std::string RemoteServerName(IDispatch* object) {
  auto* remote = dynamic_cast<RemoteObject*>(object);
  return remote ? wire::Utf8(remote->Service()) : std::string();
}

HRESULT RemoteServerProcessId(IDispatch* object, std::uint32_t& pid) {
  // Zeroed before the checks, so a caller never sees an old id next to a failure.
  pid = 0;
  auto* remote = dynamic_cast<RemoteObject*>(object);
  if (!remote) return E_NOINTERFACE;
  QDBusConnection bus = Bus();
  if (!bus.isConnected()) return RPC_S_SERVER_UNAVAILABLE;
  // Asks the bus about the unique name, so once that process has gone the lookup fails and gives
  // RPC_S_SERVER_UNAVAILABLE.
  QDBusReply<uint> reply = bus.interface()->servicePid(remote->Service());
  if (!reply.isValid()) return RPC_S_SERVER_UNAVAILABLE;
  pid = reply.value();
  return pid ? S_OK : E_FAIL;
}

bool StartedServerProcess(std::uint32_t pid) { return detail::IsOurChild(static_cast<pid_t>(pid)); }

}  // namespace automation
