// A session-bus connection of its own through libdbus, for messages of any shape: what a
// hostile peer can send, and a server that answers whatever a test wants. Both can also talk on
// a direct connection, as the layer does unless QELSO_AUTOMATION_BUS is set.
#pragma once

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rawbus {

// The path the layer's clients take in this run: direct unless the bus is asked for.
inline bool DirectWanted() {
  const char* v = std::getenv("QELSO_AUTOMATION_BUS");
  return !(v && *v && std::strcmp(v, "0") != 0);
}

// Appends values to a message; containers nest through the callbacks.
class Writer {
 public:
  explicit Writer(DBusMessage* m) { dbus_message_iter_init_append(m, &stack_.emplace_back()); }

  Writer& y(std::uint8_t v) { return Basic(DBUS_TYPE_BYTE, &v); }
  Writer& b(bool v) {
    dbus_bool_t x = v;
    return Basic(DBUS_TYPE_BOOLEAN, &x);
  }
  Writer& n(std::int16_t v) { return Basic(DBUS_TYPE_INT16, &v); }
  Writer& q(std::uint16_t v) { return Basic(DBUS_TYPE_UINT16, &v); }
  Writer& i(std::int32_t v) { return Basic(DBUS_TYPE_INT32, &v); }
  Writer& u(std::uint32_t v) { return Basic(DBUS_TYPE_UINT32, &v); }
  Writer& x(std::int64_t v) { return Basic(DBUS_TYPE_INT64, &v); }
  Writer& t(std::uint64_t v) { return Basic(DBUS_TYPE_UINT64, &v); }
  Writer& d(double v) { return Basic(DBUS_TYPE_DOUBLE, &v); }
  Writer& s(const char* v) { return Basic(DBUS_TYPE_STRING, &v); }
  Writer& o(const char* v) { return Basic(DBUS_TYPE_OBJECT_PATH, &v); }
  Writer& g(const char* v) { return Basic(DBUS_TYPE_SIGNATURE, &v); }

  Writer& Struct(const std::function<void(Writer&)>& body) {
    return Container(DBUS_TYPE_STRUCT, nullptr, body);
  }
  Writer& Array(const char* elementSignature, const std::function<void(Writer&)>& body = {}) {
    return Container(DBUS_TYPE_ARRAY, elementSignature, body);
  }
  Writer& Variant(const char* signature, const std::function<void(Writer&)>& body) {
    return Container(DBUS_TYPE_VARIANT, signature, body);
  }
  // One automation value (q vt, v payload).
  Writer& Value(std::uint16_t vt, const char* signature,
                const std::function<void(Writer&)>& payload) {
    return Struct([&](Writer& w) { w.q(vt).Variant(signature, payload); });
  }

 private:
  Writer& Basic(int type, const void* v) {
    EXPECT_TRUE(dbus_message_iter_append_basic(&stack_.back(), type, v));
    return *this;
  }
  Writer& Container(int type, const char* sig, const std::function<void(Writer&)>& body) {
    DBusMessageIter& parent = stack_.back();
    DBusMessageIter& sub = stack_.emplace_back();
    EXPECT_TRUE(dbus_message_iter_open_container(&parent, type, sig, &sub));
    if (body) body(*this);
    EXPECT_TRUE(dbus_message_iter_close_container(&parent, &sub));
    stack_.pop_back();
    return *this;
  }
  std::deque<DBusMessageIter> stack_;  // a deque: open iterators never move
};

// An array's wire struct: its shape ("au") and count doubles 0, 1, ... ("ad"), which need
// not agree, for peers that send arrays their type does not allow.
inline std::function<void(Writer&)> ShapedDoubles(std::vector<std::uint32_t> shape, int count) {
  return [shape, count](Writer& w) {
    w.Struct([&](Writer& s) {
      s.Array("u", [&](Writer& a) {
        for (auto d : shape) a.u(d);
      });
      s.Array("d", [&](Writer& a) {
        for (int k = 0; k < count; ++k) a.d(k);
      });
    });
  };
}

// An answer: a reply or an error (an error of the library's own, such as a timeout, included).
struct Reply {
  DBusMessage* msg = nullptr;
  std::string error;  // error name, empty for a reply
  Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  Reply(Reply&& o) noexcept : msg(o.msg), error(std::move(o.error)) { o.msg = nullptr; }
  ~Reply() {
    if (msg) dbus_message_unref(msg);
  }
  std::string Signature() const { return msg ? dbus_message_get_signature(msg) : ""; }
  // The first argument of a status error, or of a reply of signature "i".
  std::int32_t Int(int index) const {
    DBusMessageIter it;
    if (!msg || !dbus_message_iter_init(msg, &it)) return 0;
    for (int k = 0; k < index; ++k) dbus_message_iter_next(&it);
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_INT32) return 0;
    std::int32_t v = 0;
    dbus_message_iter_get_basic(&it, &v);
    return v;
  }
  std::string String(int index) const {
    DBusMessageIter it;
    if (!msg || !dbus_message_iter_init(msg, &it)) return "";
    for (int k = 0; k < index; ++k) dbus_message_iter_next(&it);
    const int type = dbus_message_iter_get_arg_type(&it);
    if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return "";
    const char* v = nullptr;
    dbus_message_iter_get_basic(&it, &v);
    return v;
  }
};

class Connection {
 public:
  Connection() {
    DBusError err;
    dbus_error_init(&err);
    conn_ = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    if (!conn_) {
      ADD_FAILURE() << "no session bus: " << (err.message ? err.message : "");
      dbus_error_free(&err);
      return;
    }
    dbus_connection_set_exit_on_disconnect(conn_, FALSE);
  }
  ~Connection() {
    for (DBusConnection* c : {direct_, conn_}) {
      if (c) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
      }
    }
  }

  // From now on calls go over a direct connection to the server behind `service`, opened as the
  // layer's client opens it: the address from the server, then the name of this bus
  // connection.
  bool GoDirect(const std::string& service) {
    Reply address =
        Call(NewCall(service, "/factory", "org.qelso.Automation.Factory", "PeerAddress"));
    if (address.Signature() != "s") {
      ADD_FAILURE() << "no address: " << address.error;
      return false;
    }
    DBusError err;
    dbus_error_init(&err);
    direct_ = dbus_connection_open_private(address.String(0).c_str(), &err);
    if (!direct_) {
      ADD_FAILURE() << "no direct connection: " << (err.message ? err.message : "");
      dbus_error_free(&err);
      return false;
    }
    dbus_connection_set_exit_on_disconnect(direct_, FALSE);
    DBusMessage* attach = NewCall(service, "/factory", "org.qelso.Automation.Factory", "Attach");
    const std::string self = UniqueName();
    const char* p = self.c_str();
    dbus_message_append_args(attach, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
    Reply r = Call(attach);
    EXPECT_EQ(r.error, "") << "attach";
    return r.error.empty();
  }
  DBusConnection* Direct() const { return direct_; }
  // Leaves the bus; a direct connection stays open.
  void CloseBus() {
    if (!conn_) return;
    dbus_connection_close(conn_);
    dbus_connection_unref(conn_);
    conn_ = nullptr;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  DBusConnection* get() const { return conn_; }
  std::string UniqueName() const { return dbus_bus_get_unique_name(conn_); }

  // A method call; `interface` may be null (the call names only its member).
  static DBusMessage* NewCall(const std::string& dest, const std::string& path,
                              const char* interface, const char* member) {
    return dbus_message_new_method_call(dest.c_str(), path.c_str(), interface, member);
  }

  // Sends `msg` (taking it over) and waits for the answer.
  Reply Call(DBusMessage* msg, int timeoutMs = 10000) const {
    Reply r;
    DBusPendingCall* pending = nullptr;
    DBusConnection* via = direct_ ? direct_ : conn_;
    if (!dbus_connection_send_with_reply(via, msg, &pending, timeoutMs) || !pending) {
      dbus_message_unref(msg);
      r.error = "send failed";
      return r;
    }
    dbus_message_unref(msg);
    dbus_pending_call_block(pending);
    r.msg = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(pending);
    if (!r.msg) {
      r.error = "no reply";
    } else if (dbus_message_get_type(r.msg) == DBUS_MESSAGE_TYPE_ERROR) {
      r.error = dbus_message_get_error_name(r.msg);
    }
    return r;
  }

 private:
  DBusConnection* conn_ = nullptr;
  DBusConnection* direct_ = nullptr;
};

// A server on a connection of its own, in a thread of its own: `answer` builds the reply of
// every method call (null: no reply). Owns the bus name `name`.
class ThreadServer {
 public:
  using Answer = std::function<DBusMessage*(DBusMessage* call)>;

  ThreadServer(const std::string& name, Answer answer) : answer_(std::move(answer)) {
    DBusError err;
    dbus_error_init(&err);
    EXPECT_EQ(dbus_bus_request_name(conn_.get(), name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &err),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
    dbus_error_free(&err);
    Listen();
    thread_ = std::thread([this] { Serve(); });
  }
  ~ThreadServer() {
    stop_ = true;
    thread_.join();
    for (DBusConnection* c : peers_) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
    }
    if (server_) {
      dbus_server_disconnect(server_);
      dbus_server_unref(server_);
      ::rmdir(folder_.c_str());
    }
  }
  // Where direct connections reach the same answers ("" when none could be had).
  const std::string& Address() const { return address_; }
  void SetAnswer(Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }

 private:
  // A peer-to-peer server in a folder of its own (0700); its socket is polled by Serve.
  void Listen() {
    char folder[] = "/tmp/rawbus-XXXXXX";
    if (!::mkdtemp(folder)) return;
    folder_ = folder;
    DBusError err;
    dbus_error_init(&err);
    server_ = dbus_server_listen(("unix:path=" + folder_ + "/s").c_str(), &err);
    dbus_error_free(&err);
    if (!server_) return;
    dbus_server_set_watch_functions(
        server_,
        [](DBusWatch* w, void* self) -> dbus_bool_t {
          static_cast<ThreadServer*>(self)->watches_.push_back(w);
          return TRUE;
        },
        [](DBusWatch* w, void* self) { std::erase(static_cast<ThreadServer*>(self)->watches_, w); },
        nullptr, this, nullptr);
    dbus_server_set_new_connection_function(
        server_,
        [](DBusServer*, DBusConnection* c, void* self) {
          dbus_connection_set_exit_on_disconnect(c, FALSE);
          static_cast<ThreadServer*>(self)->peers_.push_back(dbus_connection_ref(c));
        },
        this, nullptr);
    char* address = dbus_server_get_address(server_);
    address_ = address;
    dbus_free(address);
  }

  void Answer1(DBusConnection* c) {
    while (DBusMessage* m = dbus_connection_pop_message(c)) {
      if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        DBusMessage* reply = nullptr;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          reply = answer_(m);
        }
        if (reply) {
          dbus_connection_send(c, reply, nullptr);
          dbus_message_unref(reply);
        }
      }
      dbus_message_unref(m);
    }
    dbus_connection_flush(c);
  }

  void Serve() {
    while (!stop_) {
      dbus_connection_read_write(conn_.get(), peers_.empty() && watches_.empty() ? 20 : 1);
      Answer1(conn_.get());
      for (DBusWatch* w : std::vector<DBusWatch*>(watches_)) {
        pollfd p{dbus_watch_get_unix_fd(w), POLLIN, 0};
        if (dbus_watch_get_enabled(w) && ::poll(&p, 1, 0) > 0)
          dbus_watch_handle(w, DBUS_WATCH_READABLE);
      }
      for (DBusConnection* c : peers_) {
        dbus_connection_read_write(c, 0);
        Answer1(c);
      }
    }
  }

  Connection conn_;
  DBusServer* server_ = nullptr;
  std::string folder_, address_;
  std::vector<DBusWatch*> watches_;
  std::vector<DBusConnection*> peers_;
  std::mutex mutex_;
  Answer answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace rawbus
