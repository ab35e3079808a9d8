// The layer's client against a server that answers with replies of the wrong shape: every such
// reply is a failed call (the OLE exception), never the end of the client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/automation/remote.h"
#include "platform/automation/zecom.h"
#include "tests/platform/automation/rawbus.h"

using namespace automation;
using rawbus::Writer;

namespace {

using Body = std::function<void(Writer&)>;

constexpr const char* kException = "org.qelso.Automation.Error.Exception";
constexpr const char* kStatus = "org.qelso.Automation.Error.Status";
constexpr const char* kName = "org.qelso.Automation.Error.Name";

// An empty body gives a reply without arguments, which several cases use as a malformed answer.
DBusMessage* Ret(DBusMessage* call, const Body& body) {
  DBusMessage* m = dbus_message_new_method_return(call);
  Writer w(m);
  if (body) body(w);
  return m;
}

// The error text is already the first argument, so what `after` writes follows it, as the record
// of an exception or a status would.
DBusMessage* Err(DBusMessage* call, const char* name, const Body& after) {
  DBusMessage* m = dbus_message_new_error(call, name, "hostile");  // the text is the first s
  Writer w(m);
  if (after) after(w);
  return m;
}

// Returns a writer to be run later, so everything is captured by copy. The signature is copied
// only as a pointer and has to stay valid; the callers pass literals. Type code and signature are
// independent, which lets a case make them contradict each other.
Body Value(std::uint16_t vt, const char* signature, const Body& payload) {
  return [=](Writer& w) { w.Value(vt, signature, payload); };
}

// Answers the factory with one object and every other call as `invoke` (or `lookup` for
// GetIDsOfNames) says.
class HostileServer {
 public:
  // The process id in the name keeps test programs that run at the same time apart.
  HostileServer()
      : name_("QELSO.Hostile.p" + std::to_string(getpid())),
        server_(name_, [this](DBusMessage* call) { return Answer(call); }) {}

  const std::string& Name() const { return name_; }
  void OnInvoke(std::function<DBusMessage*(DBusMessage*)> f) {
    // The test replaces the handler while the server may be in the middle of an answer, so the
    // setters and Answer share one mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    invoke_ = std::move(f);
  }
  void OnLookup(std::function<DBusMessage*(DBusMessage*)> f) {
    std::lock_guard<std::mutex> lock(mutex_);
    lookup_ = std::move(f);
  }
  void OnCreate(std::function<DBusMessage*(DBusMessage*)> f) {
    std::lock_guard<std::mutex> lock(mutex_);
    create_ = std::move(f);
  }

 private:
  DBusMessage* Answer(DBusMessage* call) {
    // Held while the handler runs as well, so a handler must not call OnInvoke, OnLookup or
    // OnCreate; the mutex is not recursive and would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string member = dbus_message_get_member(call);
    if (member == "CreateInstance") {
      // Without a handler creation succeeds, which SetUp relies on to get its object.
      if (create_) return create_(call);
      return Ret(call, [](Writer& w) { w.o("/o/1"); });
    }
    // The direct path is served by the same answers.
    if (member == "PeerAddress")
      return Ret(call, [this](Writer& w) { w.s(server_.Address().c_str()); });
    // Accepts any caller, so that the direct path comes about and the wrong replies travel over it
    // too.
    if (member == "Attach") return Ret(call, {});
    // Handled ahead of invoke_, so letting go of an object does not run a case's hostile reply.
    if (member == "Release") return nullptr;
    if (member == "GetIDsOfNames") {
      if (lookup_) return lookup_(call);
      // Name lookups succeed by default, so a test of Invoke replies is not stopped before its
      // call.
      return Ret(call, [](Writer& w) { w.i(1); });
    }
    return invoke_ ? invoke_(call) : nullptr;
  }

  std::string name_;
  std::mutex mutex_;
  std::function<DBusMessage*(DBusMessage*)> invoke_, lookup_, create_;
  // Declared last, so it is built after the mutex and the handlers that Answer uses, and destroyed
  // before them.
  rawbus::ThreadServer server_;
};

class HostileReplies : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    DispatchPtr root;
    // No handlers are set yet, so creation gets well-formed answers and each test starts with a
    // working object.
    ASSERT_EQ(CreateRemoteObject(server_.Name(), "", {}, root, &error), S_OK) << error;
    // Makes sure that the cases run on the path the environment asks for and not on an unnoticed
    // fallback.
    ASSERT_EQ(RemoteIsDirect(root.get()), rawbus::DirectWanted());
    app_.AttachDispatch(root.Detach());
  }
  // Declared before app_, so the server is still there when app_ is destroyed.
  HostileServer server_;
  CDispatch app_;
};

TEST_F(HostileReplies, AWrongReplyIsAFailedCallNeverACrash) {
  const auto shaped = rawbus::ShapedDoubles;
  struct Case {
    const char* what;
    std::function<DBusMessage*(DBusMessage*)> reply;
    HRESULT status;  // of the OLE exception
  };
  auto ret = [](Body b) { return [b](DBusMessage* c) { return Ret(c, b); }; };
  auto err = [](const char* name, Body b) {
    return [name, b](DBusMessage* c) { return Err(c, name, b); };
  };
  // The cases follow one rule. A reply or error whose outer layout is wrong gives
  // RPC_S_CALL_FAILED. A value with the right layout but contents that do not fit gives the status
  // for that misfit, such as an overflow for 300 in a VT_I1. A shape of 4 with 3 elements gives
  // E_INVALIDARG.
  const Case cases[] = {
      {"no arguments", ret({}), RPC_S_CALL_FAILED},
      {"a bare int", ret([](Writer& w) { w.i(3); }), RPC_S_CALL_FAILED},
      {"(q)", ret([](Writer& w) { w.Struct([](Writer& s) { s.q(VT_R8); }); }), RPC_S_CALL_FAILED},
      {"(qvs)", ret([](Writer& w) {
         w.Struct([](Writer& s) { s.q(VT_R8).Variant("d", [](Writer& v) { v.d(1); }).s("x"); });
       }),
       RPC_S_CALL_FAILED},
      {"two values", ret([](Writer& w) {
         // Each of the two is well formed alone; the surplus argument is what makes the reply
         // wrong.
         Value(VT_R8, "d", [](Writer& v) { v.d(1); })(w);
         Value(VT_R8, "d", [](Writer& v) { v.d(1); })(w);
       }),
       RPC_S_CALL_FAILED},
      {"a variant", ret([](Writer& w) { w.Variant("d", [](Writer& v) { v.d(1); }); }),
       RPC_S_CALL_FAILED},
      {"(iv)", ret([](Writer& w) {
         // Differs from a good reply only in the width of the type code, 32 bits where the other
         // cases write 16.
         w.Struct([](Writer& s) { s.i(VT_R8).Variant("d", [](Writer& v) { v.d(1); }); });
       }),
       RPC_S_CALL_FAILED},
      {"VT_R8 holding a string", ret(Value(VT_R8, "s", [](Writer& v) { v.s("2.5"); })),
       DISP_E_TYPEMISMATCH},
      {"VT_I4 holding a 64-bit value", ret(Value(VT_I4, "x", [](Writer& v) { v.x(1); })),
       DISP_E_TYPEMISMATCH},
      {"VT_I1 beyond a byte", ret(Value(VT_I1, "n", [](Writer& v) { v.n(300); })), DISP_E_OVERFLOW},
      {"unknown type code", ret(Value(0x7777, "i", [](Writer& v) { v.i(1); })), DISP_E_BADVARTYPE},
      {"array of doubles without shape",
       ret(Value(VT_ARRAY | VT_R8, "ad",
                 [](Writer& v) { v.Array("d", [](Writer& a) { a.d(1); }); })),
       DISP_E_BADVARTYPE},
      {"array of variants without shape",
       ret(Value(VT_ARRAY | VT_VARIANT, "a(qv)", [](Writer& v) { v.Array("(qv)"); })),
       DISP_E_BADVARTYPE},
      {"array of doubles holding strings",
       ret(Value(VT_ARRAY | VT_R8, "(auas)",
                 [](Writer& v) { v.Struct([](Writer& s) { s.Array("u").Array("s"); }); })),
       DISP_E_BADVARTYPE},
      {"shape that does not match", ret(Value(VT_ARRAY | VT_R8, "(auad)", shaped({4}, 3))),
       E_INVALIDARG},
      {"exception without its record", err(kException, {}), RPC_S_CALL_FAILED},
      {"exception with a 32-bit code",
       err(kException, [](Writer& w) { w.i(1).s("src").s("d").s("h").u(0).i(E_FAIL); }),
       RPC_S_CALL_FAILED},
      {"status without its status", err(kStatus, {}), RPC_S_CALL_FAILED},
      {"status as a string", err(kStatus, [](Writer& w) { w.s("0x80004005"); }), RPC_S_CALL_FAILED},
      {"exception status without a record", err(kStatus, [](Writer& w) { w.i(DISP_E_EXCEPTION); }),
       RPC_S_CALL_FAILED},
      {"name error with a 64-bit status", err(kName, [](Writer& w) { w.x(DISP_E_UNKNOWNNAME); }),
       RPC_S_CALL_FAILED},
      {"a plain status", err(kStatus, [](Writer& w) { w.i(E_NOTIMPL); }), E_NOTIMPL},
  };
  // One argument list serves all the calls, as a failed call leaves it usable.
  CDispParams two(2);
  two.SetDouble(0, 1);
  two.SetDouble(1, 2);
  for (const Case& c : cases) {
    // Takes effect for the next call, so the object and connection stay the same over all the
    // cases.
    server_.OnInvoke(c.reply);
    try {
      app_.CallDouble("Add", &two);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const COleException& e) {
      EXPECT_EQ(e.m_sc, c.status) << c.what;
    } catch (const std::exception& e) {
      // Another kind of exception is noted as a failure of this case, and the loop goes on with
      // the rest.
      ADD_FAILURE() << c.what << ": " << e.what();
    }
  }
  // Well-formed answers still arrive as they are.
  server_.OnInvoke(ret(Value(VT_R8, "d", [](Writer& v) { v.d(2.5); })));
  // The same object still works after all the failed calls, so none of them left the client or its
  // connection unusable.
  EXPECT_EQ(app_.CallDouble("Add", &two), 2.5);
  server_.OnInvoke(
      err(kException, [](Writer& w) { w.q(7).s("src").s("well formed").s("h").u(3).i(E_FAIL); }));
  try {
    app_.CallDouble("Add", &two);
    ADD_FAILURE() << "no exception";
  } catch (const COleDispatchException& e) {
    EXPECT_EQ(e.m_wCode, 7);
    // The description comes from the record, not from the text "hostile" that Err puts first in
    // the message.
    EXPECT_EQ(e.m_strDescription, "well formed");
    EXPECT_EQ(e.m_dwHelpContext, 3u);
  }
}

TEST_F(HostileReplies, AReplyOverTheElementLimitIsRefusedWithAClearException) {
  // 4194304 + 1 elements, one over the limit. At 8 bytes each that is about 32 MiB, still under
  // the 64 MiB that D-Bus allows for an array, so the message arrives and it is the client that
  // refuses it.
  const std::size_t n = (std::size_t(1) << 22) + 1;
  server_.OnInvoke([n](DBusMessage* c) {
    return Ret(c, Value(VT_ARRAY | VT_R8, "(auad)", [n](Writer& v) {
                 v.Struct([n](Writer& s) {
                   // The shape names the same n as the number of elements written, so the size is
                   // the only thing wrong with the reply.
                   s.Array("u", [n](Writer& a) { a.u(static_cast<std::uint32_t>(n)); });
                   s.Array("d", [n](Writer& a) {
                     for (std::size_t k = 0; k < n; ++k) a.d(1);
                   });
                 });
               }));
  });
  try {
    app_.CallVariant("Doubles");
    ADD_FAILURE() << "no exception";
  } catch (const COleDispatchException& e) {
    // Unlike the malformed replies above, this one must raise the exception that carries a
    // description, so the user can be told the reason.
    EXPECT_EQ(e.m_scError, E_OUTOFMEMORY);
    EXPECT_FALSE(e.m_strDescription.empty());
  }
}

TEST_F(HostileReplies, AWrongAnswerToANameLookupRaisesAndToCreationFails) {
  // A string where the lookup's id, a 32-bit integer, belongs; the second handler leaves the id
  // out altogether.
  server_.OnLookup([](DBusMessage* c) { return Ret(c, [](Writer& w) { w.s("1"); }); });
  EXPECT_THROW(app_.GetIDOfName("Add"), COleException);
  server_.OnLookup([](DBusMessage* c) { return Ret(c, {}); });
  EXPECT_THROW(app_.GetIDOfName("Add"), COleException);

  // In turn: no object path, a path sent as a plain string, two paths, and an exception whose
  // record stops after its first field.
  const std::vector<std::function<DBusMessage*(DBusMessage*)>> creations = {
      [](DBusMessage* c) { return Ret(c, {}); },
      [](DBusMessage* c) { return Ret(c, [](Writer& w) { w.s("/o/1"); }); },
      [](DBusMessage* c) { return Ret(c, [](Writer& w) { w.o("/o/1").o("/o/2"); }); },
      [](DBusMessage* c) { return Err(c, kException, [](Writer& w) { w.s("short"); }); },
  };
  for (std::size_t k = 0; k < creations.size(); ++k) {
    server_.OnCreate(creations[k]);
    DispatchPtr obj;
    std::string error;
    // Creation reports failure through its result instead of raising, and obj must stay null so
    // that no half-made object reaches the caller.
    EXPECT_TRUE(FAILED(CreateRemoteObject(server_.Name(), "", {}, obj, &error))) << k;
    EXPECT_EQ(obj.get(), nullptr) << k;
  }
}

}  // namespace
