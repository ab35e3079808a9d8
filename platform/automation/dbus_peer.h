// Direct connections between a client and a server that found each other on the bus: libdbus
// peer to peer over a Unix socket in a folder only the user can enter. The messages are those of
// the bus path (dbus_wire.h), read with the same checks. Internal to platform/automation.
//
// The client asks the server on the bus for its address (factory member "PeerAddress" -> s),
// connects (EXTERNAL authentication only, the same user only) and names its own bus connection
// ("Attach"(s unique name) on kFactoryPath). The server takes the name only when the bus daemon
// reports the same process for it as the socket's peer credentials do; the client's objects are
// then those of that bus name on both paths, and its departure from the bus ends the direct
// connection too.
#pragma once

#include <dbus/dbus.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "platform/automation/dbus_wire.h"
#include "platform/automation/dispatch.h"

namespace automation::peer {

inline constexpr const char* kAddressMember = "PeerAddress";
inline constexpr const char* kAttachMember = "Attach";
inline constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr const char* kDisconnected = "org.freedesktop.DBus.Error.Disconnected";
inline constexpr const char* kNoReply = "org.freedesktop.DBus.Error.NoReply";

// The setting that keeps every call on the bus: QELSO_AUTOMATION_BUS set to anything but "" or
// "0".
bool ForcedBus();

// A folder owned by this user, a real directory (no link), entered by nobody else (mode 0700).
bool IsPrivateFolder(const std::string& path);

// The folder for this process's sockets: $XDG_RUNTIME_DIR/qelso-automation, or a folder made
// for this process under the temporary folder. "" with *error when none can be had.
std::string SocketFolder(std::string* error);

// The socket path of a "unix:path=..." address (a guid may follow) whose socket lies in a
// private folder; "" for any other address.
std::string PrivateSocketPath(const std::string& address);

// The process and user at the other end of a connected Unix socket.
bool PeerCredentials(int fd, pid_t& pid, uid_t& uid);

// --- values ------------------------------------------------------------------------------

void AppendValue(DBusMessageIter* it, const wire::Value& v);

// The request struct of Invoke (name null) or InvokeByName.
void AppendRequest(DBusMessage* msg, std::int32_t id, const std::string* name, WORD flags,
                   const wire::ValueList& args, const std::vector<DISPID>& named, bool wantResult);

// Mirror of wire::Reader for libdbus iterators: the same checks, statuses and budget.
class Reader {
 public:
  Reader(wire::FromPath fromPath, std::size_t maxElements)
      : fromPath_(std::move(fromPath)), budget_(maxElements), maxElements_(maxElements) {}

  // The (qv) at `it`; the caller has checked that the message's signature puts one there.
  Variant ReadValue(DBusMessageIter* it);
  // The request struct at `it`; the message's signature has been checked. `name` is null for
  // Invoke (the target is a member id).
  void ReadRequest(DBusMessageIter* it, std::int32_t* id, std::string* name, WORD& flags,
                   DispParams& params, bool& wantResult);

 private:
  Variant ReadChecked(DBusMessageIter* it);
  Variant FromPayload(VARTYPE vt, DBusMessageIter* payload);
  Variant ReadArray(VARTYPE vt, DBusMessageIter* payload);
  void Take(std::size_t n = 1);

  wire::FromPath fromPath_;
  std::size_t budget_;
  std::size_t maxElements_;
};

std::string String(DBusMessageIter* it);  // the string at `it`, which has been checked

// `s` as libdbus takes a string: valid UTF-8, cut at a NUL. Bytes that are not UTF-8 become
// U+FFFD as on the bus path (there through QString); `holder` keeps such a copy.
const char* Text(const std::string& s, std::string& holder);

// Owns one reference of a message.
struct MessagePtr {
  DBusMessage* m = nullptr;
  MessagePtr() = default;
  explicit MessagePtr(DBusMessage* msg) : m(msg) {}
  MessagePtr(const MessagePtr&) = delete;
  MessagePtr& operator=(const MessagePtr&) = delete;
  MessagePtr(MessagePtr&& o) noexcept : m(o.m) { o.m = nullptr; }
  MessagePtr& operator=(MessagePtr&& o) noexcept {
    std::swap(m, o.m);
    return *this;
  }
  ~MessagePtr() {
    if (m) dbus_message_unref(m);
  }
  DBusMessage* get() const { return m; }
  explicit operator bool() const { return m != nullptr; }
};

// --- server side -------------------------------------------------------------------------

// Serves direct connections in the Qt event loop of the calling thread: sockets and timeouts of
// libdbus are watched by the loop; each connection's messages are handled one at a time, in
// turn with every other connection and the bus, so that one client never stalls another.
class Listener {
 public:
  struct Peer {
    DBusConnection* conn = nullptr;
    QString client;  // the bus name it attached as; empty until then
    pid_t pid = 0;   // from the socket's peer credentials
    bool attached() const { return !client.isEmpty(); }
  };
  using Handler = std::function<void(Peer&, DBusMessage*)>;

  explicit Listener(Handler handler);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool Listen(std::string* error);
  const std::string& Address() const { return address_; }
  // Sends `reply` to the peer; a peer that does not read what it is sent is dropped.
  void Send(Peer& peer, DBusMessage* reply);
  // Ends every connection attached as `client`.
  void DropClient(const QString& client);
  // Flushes and ends every connection, stops listening and removes the socket.
  void Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string address_;
};

}  // namespace automation::peer
