// A hostile peer against a real server on the session bus: requests of every wrong shape, every
// type code with a payload of every D-Bus type, wrong array shapes, deep nesting and requests
// over the server's limits. Each is answered with the error it is, and the server stays up.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/automation/remote.h"
#include "platform/automation/zecom.h"
#include "tests/platform/automation/rawbus.h"
#include "tests/platform/automation/test_support.h"

using namespace automation;
using rawbus::Writer;

namespace {

// Builds D-Bus messages by hand, sends them to a test server and compares the error or type code
// that comes back with the expected one. The fixture starts the server, gets a root object for a
// raw connection from the factory, and keeps a layer client on the same process. Its tests send
// through Send or Invoke, and those about type codes reduce the reply with Outcome. ExpectAlive
// then proves the server still answers both clients. SetUp must resolve the member ids before
// Invoke can be used. The two limit tests skip the fixture and start servers with small limits of
// their own.
constexpr const char* kIface = "org.qelso.Automation";
// An error of this name carries its status code as the second argument, which Outcome reads.
// Errors of other names have no status to read.
constexpr const char* kStatus = "org.qelso.Automation.Error.Status";
constexpr const char* kException = "org.qelso.Automation.Error.Exception";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr const char* kUnknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";
constexpr const char* kUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
constexpr const char* kUnknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";

using Body = std::function<void(Writer&)>;

// The server under test, a raw client holding its own root object, and the layer's client.
class HostilePeer : public testing::Test {
 protected:
  // The name, process id and transport are read through root before Detach hands its reference to
  // app_; after that root is empty and could not be asked. A failed assertion leaves SetUp early,
  // so app_ may still be null when TearDown runs.
  void SetUp() override {
    std::string error;
    DispatchPtr root;
    ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
    service_ = RemoteServerName(root.get());
    ASSERT_EQ(RemoteServerProcessId(root.get(), pid_), S_OK);
    ASSERT_EQ(RemoteIsDirect(root.get()), rawbus::DirectWanted());
    app_.AttachDispatch(root.Detach());
    // The hostile peer takes the path that the layer's client takes.
    if (rawbus::DirectWanted()) ASSERT_TRUE(raw_.GoDirect(service_));

    // The raw connection is a client in its own right and needs an object given to it, so it asks
    // the factory for a root instead of using the path behind app_. Calls that name no path go to
    // this object.
    DBusMessage* m = rawbus::Connection::NewCall(service_, "/factory",
                                                 "org.qelso.Automation.Factory", "CreateInstance");
    Writer(m).s(TestServerName().c_str());
    rawbus::Reply r = raw_.Call(m);
    ASSERT_EQ(r.Signature(), "o") << r.error;
    path_ = r.String(0);
    // Ids are looked up once here through the raw connection, since path_ must be set before Id
    // can address the object.
    echo_ = Id("Echo");
    typeOf_ = Id("TypeOf");
  }
  void TearDown() override {
    // Null when SetUp stopped before attaching; calling Quit then would add a second, misleading
    // failure.
    if (!app_.IsNull()) app_.CallMethod("Quit");
  }

  // EXPECT is used because a fatal ASSERT can only stand in a function returning void. After a
  // failed lookup the test therefore goes on with whatever Int(0) gives.
  std::int32_t Id(const char* name) {
    DBusMessage* m = rawbus::Connection::NewCall(service_, path_, kIface, "GetIDsOfNames");
    Writer(m).s(name);
    rawbus::Reply r = raw_.Call(m);
    EXPECT_EQ(r.Signature(), "i") << r.error;
    return r.Int(0);
  }

  // An empty body sends no arguments, a null iface sends the call without an interface name, and
  // an empty path means this peer's own root object.
  rawbus::Reply Send(const char* member, const Body& body, const char* iface = kIface,
                     const std::string& path = {}) {
    DBusMessage* m =
        rawbus::Connection::NewCall(service_, path.empty() ? path_ : path, iface, member);
    Writer w(m);
    if (body) body(w);
    return raw_.Call(m);
  }

  // Invoke of `id` with the given argument values (written by `args` inside the a(qv)).
  rawbus::Reply Invoke(std::int32_t id, const Body& args, const char* iface = kIface) {
    // Writes the request as (iqa(qv)aib). The args callback runs inside the open a(qv), so it must
    // write (qv) elements with Value and nothing else; an empty callback would have to be left
    // out.
    return Send(
        "Invoke",
        [&](Writer& w) {
          w.Struct([&](Writer& s) {
            s.i(id).q(DISPATCH_METHOD).Array("(qv)", args).Array("i").b(true);
          });
        },
        iface);
  }

  // The server answers a well-formed call, to this peer and to the layer's client.
  void ExpectAlive(const std::string& what) {
    // Signal 0 delivers nothing and only tests that the process exists. A fatal failure here
    // leaves just this function, so a caller's loop still goes on to its next case.
    ASSERT_EQ(kill(static_cast<pid_t>(pid_), 0), 0) << "server gone after " << what;
    rawbus::Reply r =
        Invoke(typeOf_, [](Writer& w) { w.Value(VT_I4, "i", [](Writer& v) { v.i(5); }); });
    EXPECT_EQ(r.Signature(), "(qv)") << what << ": " << r.error;
    CDispParams two(2);
    // 1.5, 2 and their sum 3.5 are exact in binary, so comparing doubles for equality is sound
    // here.
    two.SetDouble(0, 1.5);
    two.SetDouble(1, 2);
    EXPECT_EQ(app_.CallDouble("Add", &two), 3.5) << what;
  }

  // app_ and raw_ are separate clients of one server. A case that upsets only the sender's
  // connection and one that upsets the whole server therefore show up differently in ExpectAlive.
  CDispatch app_;
  rawbus::Connection raw_;
  std::string service_, path_;
  std::uint32_t pid_ = 0;
  std::int32_t echo_ = 0, typeOf_ = 0;
};

// The type code a TypeOf call reports, or the status of a failed one.
std::int64_t Outcome(const rawbus::Reply& r) {
  // Failure codes are negative as 32-bit values and type codes are not, so one number can hold
  // either. DISP_E_TYPEMISMATCH, 0x80020005, comes out as -2147352571, while VT_I4 comes out as 3.
  // An error without a status gives -1, which no table expects.
  if (r.error == kStatus) return r.Int(1);
  if (!r.error.empty()) return -1;
  DBusMessageIter it, st, var;
  dbus_message_iter_init(r.msg, &it);
  dbus_message_iter_recurse(&it, &st);
  // Steps over the q type code, so that the next recurse enters the variant of the (qv) result.
  dbus_message_iter_next(&st);
  dbus_message_iter_recurse(&st, &var);
  // Stays -2 when the value is not a 32-bit integer, which keeps a reply of the wrong type apart
  // from an error.
  std::int32_t v = -2;
  if (dbus_message_iter_get_arg_type(&var) == DBUS_TYPE_INT32)
    dbus_message_iter_get_basic(&var, &v);
  return v;
}

TEST_F(HostilePeer, RequestsOfTheWrongShapeAreRefusedWithTheErrorTheyAre) {
  // A local copy lets the lambdas capture the id by value instead of reaching through the fixture.
  const std::int32_t id = echo_;
  auto request = [id](const char* shape) -> Body {
    // As a std::string the shape is compared by its characters rather than by address, and the
    // returned Body owns its copy after request has returned.
    const std::string s = shape;
    return [id, s](Writer& w) {
      // The conditions are tried one after another and at most one matches. A shape that matches
      // none writes nothing, so a new name in the table needs its own line here; without it the
      // case would send an empty message and could pass for the wrong reason.
      if (s == "(i)") w.Struct([&](Writer& x) { x.i(id); });
      if (s == "(iq)") w.Struct([&](Writer& x) { x.i(id).q(1); });
      if (s == "(iqa(qv))") w.Struct([&](Writer& x) { x.i(id).q(1).Array("(qv)"); });
      if (s == "(iqa(qv)ai)") w.Struct([&](Writer& x) { x.i(id).q(1).Array("(qv)").Array("i"); });
      if (s == "(iqa(qv)aibs)")
        w.Struct([&](Writer& x) { x.i(id).q(1).Array("(qv)").Array("i").b(true).s("x"); });
      if (s == "(iqasaib)")
        w.Struct([&](Writer& x) {
          x.i(id).q(1).Array("s", [](Writer& a) { a.s("1"); }).Array("i").b(true);
        });
      // The fourth field is filled with a structure where plain integers belong, so both the
      // signature and the data differ from ai.
      if (s == "(iqa(qv)a(i)b)")
        w.Struct([&](Writer& x) {
          x.i(id)
              .q(1)
              .Array("(qv)")
              .Array("(i)", [](Writer& a) { a.Struct([](Writer& e) { e.i(-3); }); })
              .b(true);
        });
      // The well-formed requests carry Echo's one argument.
      auto one = [](Writer& a) { a.Value(VT_I4, "i", [](Writer& v) { v.i(1); }); };
      if (s == "(iqa(qv)aib)")
        w.Struct([&](Writer& x) { x.i(id).q(1).Array("(qv)", one).Array("i").b(true); });
      if (s == "(sqa(qv)aib)")
        w.Struct([&](Writer& x) { x.s("Echo").q(1).Array("(qv)", one).Array("i").b(true); });
      // The same fields in the same order, but as five separate arguments without the enclosing
      // structure.
      if (s == "iqa(qv)aib") w.i(id).q(1).Array("(qv)").Array("i").b(true);
      if (s == "twice") {
        // Two complete structures: the first argument alone would be acceptable, so only the
        // surplus one is wrong.
        for (int k = 0; k < 2; ++k)
          w.Struct([&](Writer& x) { x.i(id).q(1).Array("(qv)").Array("i").b(true); });
      }
      // The right structure one level too deep, inside a variant.
      if (s == "v")
        w.Variant("(iqa(qv)aib)", [&](Writer& v) {
          v.Struct([&](Writer& x) { x.i(id).q(1).Array("(qv)").Array("i").b(true); });
        });
      if (s == "i") w.i(id);
      if (s == "s") w.s("Echo");
      if (s == "ss") w.s("Echo").s("Echo");
    };
  };
  struct Case {
    const char* member;
    const char* shape;  // "" sends no arguments
    const char* error;  // "" is a reply
    // Null sends no interface name at all, which D-Bus allows; the server then has to find the
    // member by its name alone.
    const char* iface = kIface;
    // Null addresses this peer's root object.
    const char* path = nullptr;
  };
  // Cases about addressing use a well-formed request, so that only the interface or the path can
  // be at fault. "/o" is the parent of the object paths and not an object itself, hence the same
  // error as for a number nobody was given. Get with two strings has correct arguments and fails
  // only on the property. (iqa(qv)aib) is right for Invoke but wrong for InvokeByName, which wants
  // a string first; (sqa(qv)aib) is the reverse.
  const Case cases[] = {
      {"Invoke", "", kInvalidArgs},
      {"Invoke", "(i)", kInvalidArgs},
      {"Invoke", "(iq)", kInvalidArgs},
      {"Invoke", "(iqa(qv))", kInvalidArgs},
      {"Invoke", "(iqa(qv)ai)", kInvalidArgs},
      {"Invoke", "(iqa(qv)aibs)", kInvalidArgs},
      {"Invoke", "(iqasaib)", kInvalidArgs},
      {"Invoke", "(iqa(qv)a(i)b)", kInvalidArgs},
      {"Invoke", "(sqa(qv)aib)", kInvalidArgs},
      {"Invoke", "iqa(qv)aib", kInvalidArgs},
      {"Invoke", "twice", kInvalidArgs},
      {"Invoke", "v", kInvalidArgs},
      {"InvokeByName", "(iqa(qv)aib)", kInvalidArgs},
      {"InvokeByName", "s", kInvalidArgs},
      {"GetIDsOfNames", "", kInvalidArgs},
      {"GetIDsOfNames", "i", kInvalidArgs},
      {"GetIDsOfNames", "ss", kInvalidArgs},
      {"Release", "i", kInvalidArgs},
      {"CreateInstance", "", kInvalidArgs, "org.qelso.Automation.Factory", "/factory"},
      {"CreateInstance", "i", kInvalidArgs, "org.qelso.Automation.Factory", "/factory"},
      {"LiveObjects", "s", kInvalidArgs, "org.qelso.Automation.Factory", "/factory"},
      {"Frobnicate", "", kUnknownMethod},
      {"Frobnicate", "", kUnknownMethod, nullptr},
      {"Frobnicate", "", kUnknownMethod, "org.qelso.Automation.Factory", "/factory"},
      {"Invoke", "(iqa(qv)aib)", kUnknownInterface, "org.example.Other"},
      {"Invoke", "(iqa(qv)aib)", kUnknownObject, kIface, "/o/99999"},
      {"Invoke", "(iqa(qv)aib)", kUnknownObject, kIface, "/o"},
      {"Get", "ss", kUnknownProperty, "org.freedesktop.DBus.Properties"},
      {"GetAll", "i", kInvalidArgs, "org.freedesktop.DBus.Properties"},
      // The well-formed requests, with and without an interface name.
      {"Invoke", "(iqa(qv)aib)", ""},
      {"Invoke", "(iqa(qv)aib)", "", nullptr},
      {"InvokeByName", "(sqa(qv)aib)", "", nullptr},
      {"GetIDsOfNames", "s", "", nullptr},
      {"GetAll", "s", "", "org.freedesktop.DBus.Properties"},
      {"GetAll", "s", "", nullptr},
  };
  for (const Case& c : cases) {
    const std::string what =
        std::string(c.member) + " " + c.shape + " on " + (c.iface ? c.iface : "(none)");
    // The null tests matter: a std::string cannot be built from a null pointer. An empty shape
    // becomes an empty Body, which Send takes as no arguments.
    rawbus::Reply r =
        Send(c.member, *c.shape ? request(c.shape) : Body(), c.iface, c.path ? c.path : "");
    // The error name is empty for a normal reply, so the same comparison covers both refused and
    // accepted requests.
    EXPECT_EQ(r.error, c.error) << what;
    ExpectAlive(what);
  }
}

TEST_F(HostilePeer, EveryTypeCodeTakesOnlyItsOwnDBusType) {
  // The signature must describe exactly what write emits, because Value declares it for the
  // variant before write fills it.
  struct Payload {
    const char* signature;
    Body write;
  };
  // The values are chosen to fit the codes that accept their type, so a matching pair cannot fail
  // on range: 1 fits VT_I1 when sent as n, and 1.0 fits VT_R4 when sent as d. The element in
  // (aua(qv)) is a VT_I4, which suits both an array of VT_I4 and an array of variants.
  const std::vector<Payload> payloads = {
      {"y", [](Writer& w) { w.y(1); }},
      {"b", [](Writer& w) { w.b(false); }},
      {"n", [](Writer& w) { w.n(1); }},
      {"q", [](Writer& w) { w.q(1); }},
      {"i", [](Writer& w) { w.i(1); }},
      {"u", [](Writer& w) { w.u(1); }},
      {"x", [](Writer& w) { w.x(1); }},
      {"t", [](Writer& w) { w.t(1); }},
      {"d", [](Writer& w) { w.d(1); }},
      {"s", [](Writer& w) { w.s("1"); }},
      {"o", [](Writer& w) { w.o("/"); }},
      {"g", [](Writer& w) { w.g("i"); }},
      {"v", [](Writer& w) { w.Variant("i", [](Writer& v) { v.i(1); }); }},
      {"ay", [](Writer& w) { w.Array("y", [](Writer& a) { a.y(1); }); }},
      {"as", [](Writer& w) { w.Array("s", [](Writer& a) { a.s("1"); }); }},
      {"ad", [](Writer& w) { w.Array("d", [](Writer& a) { a.d(1); }); }},
      {"a(qv)", [](Writer& w) { w.Array("(qv)"); }},
      {"a{sv}", [](Writer& w) { w.Array("{sv}"); }},
      {"(auad)",
       [](Writer& w) {
         w.Struct([](Writer& s) {
           s.Array("u", [](Writer& a) { a.u(1); }).Array("d", [](Writer& a) { a.d(1); });
         });
       }},
      {"(auas)",
       [](Writer& w) {
         w.Struct([](Writer& s) {
           s.Array("u", [](Writer& a) { a.u(1); }).Array("s", [](Writer& a) { a.s("1"); });
         });
       }},
      {"(aua(qv))",
       [](Writer& w) {
         w.Struct([](Writer& s) {
           s.Array("u", [](Writer& a) { a.u(1); }).Array("(qv)", [](Writer& a) {
             a.Value(VT_I4, "i", [](Writer& v) { v.i(1); });
           });
         });
       }},
      {"(au)", [](Writer& w) { w.Struct([](Writer& s) { s.Array("u"); }); }},
      {"(qv)", [](Writer& w) { w.Value(VT_I4, "i", [](Writer& v) { v.i(1); }); }},
  };
  struct Code {
    VARTYPE vt;
    const char* travelsAs;
  };
  // Several codes share a D-Bus type. VT_I1 travels as n because the D-Bus byte is unsigned, and
  // VT_R4 as d because there is no single-precision type. The receiver has to rely on the type
  // code to tell such values apart.
  const Code codes[] = {
      {VT_EMPTY, "b"},
      {VT_NULL, "b"},
      {VT_I2, "n"},
      {VT_I4, "i"},
      {VT_R4, "d"},
      {VT_R8, "d"},
      {VT_CY, "x"},
      {VT_DATE, "d"},
      {VT_BSTR, "s"},
      {VT_DISPATCH, "o"},
      {VT_ERROR, "i"},
      {VT_BOOL, "b"},
      {VT_DECIMAL, "d"},
      {VT_I1, "n"},
      {VT_UI1, "y"},
      {VT_UI2, "q"},
      {VT_UI4, "u"},
      {VT_I8, "x"},
      {VT_UI8, "t"},
      {VT_INT, "i"},
      {VT_UINT, "u"},
      {VT_ARRAY | VT_R8, "(auad)"},
      {VT_ARRAY | VT_BSTR, "(auas)"},
      {VT_ARRAY | VT_I4, "(aua(qv))"},
      {VT_ARRAY | VT_VARIANT, "(aua(qv))"},
  };
  for (const Code& c : codes) {
    for (const Payload& p : payloads) {
      const std::string what = VarTypeName(c.vt) + " with " + p.signature;
      rawbus::Reply r = Invoke(typeOf_, [&](Writer& w) { w.Value(c.vt, p.signature, p.write); });
      const bool own = std::string(p.signature) == c.travelsAs;
      // A scalar code with a foreign payload is a type mismatch: VT_I2 with i. An array code with
      // anything but its shaped structure is a bad type: VT_ARRAY | VT_R8 with a bare ad.
      const HRESULT wrong = (c.vt & VT_ARRAY) ? DISP_E_BADVARTYPE : DISP_E_TYPEMISMATCH;
      EXPECT_EQ(Outcome(r), own ? c.vt : wrong) << what << " " << r.error;
    }
    // 25 codes times 23 payloads make 575 calls, so only the process is checked after each code
    // and the full check comes once at the end. The assertion ends the test, since later calls to
    // a dead server would add nothing but noise.
    ASSERT_EQ(kill(static_cast<pid_t>(pid_), 0), 0) << VarTypeName(c.vt);
  }
  ExpectAlive("the type matrix");
}

TEST_F(HostilePeer, ValuesThatDoNotFitTheirTypeCodeAreRefused) {
  // Called with the dimensions and the number of doubles to write, so the two can be made to
  // disagree.
  const auto shaped = rawbus::ShapedDoubles;
  struct Case {
    const char* what;
    VARTYPE vt;
    const char* signature;
    Body payload;
    HRESULT expected;  // a type code: the call went through
  };
  // Type is judged before range: 70000 as i under VT_I2 is a mismatch, while 200 as n under VT_I1
  // is an overflow because a signed byte ends at 127. The 0x8000 mark is accepted on VT_BSTR only
  // and is gone from the reported code. The shape 65536 x 65536 x 2 has 8589934592 elements, which
  // is 0 in 32 bits and would then seem to match the empty data.
  const Case cases[] = {
      {"VT_I1 beyond a byte", VT_I1, "n", [](Writer& w) { w.n(200); }, DISP_E_OVERFLOW},
      {"VT_I1 within a byte", VT_I1, "n", [](Writer& w) { w.n(-128); }, VT_I1},
      {"VT_R4 beyond a float", VT_R4, "d", [](Writer& w) { w.d(1e300); }, DISP_E_OVERFLOW},
      {"VT_I2 as a 32-bit 70000", VT_I2, "i", [](Writer& w) { w.i(70000); }, DISP_E_TYPEMISMATCH},
      {"VT_I4 as a 64-bit value", VT_I4, "x", [](Writer& w) { w.x(std::int64_t(1) << 40); },
       DISP_E_TYPEMISMATCH},
      {"VT_R8 as a string", VT_R8, "s", [](Writer& w) { w.s("abc"); }, DISP_E_TYPEMISMATCH},
      {"VT_UI1 as -1", VT_UI1, "i", [](Writer& w) { w.i(-1); }, DISP_E_TYPEMISMATCH},
      {"unknown type code", 99, "i", [](Writer& w) { w.i(1); }, DISP_E_BADVARTYPE},
      {"null-string mark on VT_I4", 0x8000 | VT_I4, "i", [](Writer& w) { w.i(1); },
       DISP_E_BADVARTYPE},
      {"null string", 0x8000 | VT_BSTR, "s", [](Writer& w) { w.s(""); }, VT_BSTR},
      {"by-reference code", VT_BYREF | VT_I4, "i", [](Writer& w) { w.i(1); }, DISP_E_BADVARTYPE},
      {"array of arrays", VT_ARRAY | VT_ARRAY | VT_BYREF | VT_R8, "(auad)", shaped({1}, 1),
       DISP_E_BADVARTYPE},
      {"array code, plain double", VT_ARRAY | VT_R8, "d", [](Writer& w) { w.d(1); },
       DISP_E_BADVARTYPE},
      {"array of doubles without shape", VT_ARRAY | VT_R8, "ad",
       [](Writer& w) { w.Array("d", [](Writer& a) { a.d(1); }); }, DISP_E_BADVARTYPE},
      {"array of variants without shape", VT_ARRAY | VT_VARIANT, "a(qv)",
       [](Writer& w) { w.Array("(qv)"); }, DISP_E_BADVARTYPE},
      {"shape larger than the elements", VT_ARRAY | VT_R8, "(auad)", shaped({3}, 2), E_INVALIDARG},
      {"shape whose product wraps", VT_ARRAY | VT_R8, "(auad)", shaped({65536, 65536, 2}, 0),
       E_INVALIDARG},
      {"two-dimensional shape", VT_ARRAY | VT_R8, "(auad)", shaped({2, 3}, 6), VT_ARRAY | VT_R8},
      {"element of another type", VT_ARRAY | VT_I4, "(aua(qv))",
       [](Writer& w) {
         // One dimension of 1 and one element agree, so the refusal can only come from the
         // element's code, VT_BSTR, differing from the array's VT_I4.
         w.Struct([](Writer& s) {
           s.Array("u", [](Writer& a) { a.u(1); }).Array("(qv)", [](Writer& a) {
             a.Value(VT_BSTR, "s", [](Writer& v) { v.s("x"); });
           });
         });
       },
       DISP_E_TYPEMISMATCH},
      {"element with a wrong payload", VT_ARRAY | VT_VARIANT, "(aua(qv))",
       [](Writer& w) {
         // Here the outer array is correct and the inner value pairs an array code with a string.
         // The inner error becomes the result of the whole call.
         w.Struct([](Writer& s) {
           s.Array("u", [](Writer& a) { a.u(1); }).Array("(qv)", [](Writer& a) {
             a.Value(VT_ARRAY | VT_R8, "s", [](Writer& v) { v.s("x"); });
           });
         });
       },
       DISP_E_BADVARTYPE},
      {"object this client was not given", VT_DISPATCH, "o", [](Writer& w) { w.o("/o/424242"); },
       E_INVALIDARG},
      {"null object", VT_DISPATCH, "o", [](Writer& w) { w.o("/"); }, VT_DISPATCH},
  };
  for (const Case& c : cases) {
    rawbus::Reply r = Invoke(typeOf_, [&](Writer& w) { w.Value(c.vt, c.signature, c.payload); });
    EXPECT_EQ(Outcome(r), c.expected) << c.what << " " << r.error;
    ExpectAlive(c.what);
  }
}

// Each level opens four containers: a (qv), its variant, the shaped structure and its array. The
// innermost value adds two and the request two more, so depth 10 makes 44 and depth 15 makes 64.
TEST_F(HostilePeer, DeeplyNestedArraysOfVariantsAreReadOrRefusedNeverFatal) {
  // Each level is an array of one variant holding the next level.
  std::function<void(Writer&, int)> nest = [&](Writer& w, int depth) {
    if (depth == 0) {
      w.Value(VT_I4, "i", [](Writer& v) { v.i(7); });
      return;
    }
    w.Value(VT_ARRAY | VT_VARIANT, "(aua(qv))", [&](Writer& v) {
      v.Struct([&](Writer& s) {
        // A shape of one entry with value 1 matches the single element below; otherwise the shape
        // check would refuse the value before its nesting was tried.
        s.Array("u", [](Writer& a) { a.u(1); });
        s.Array("(qv)", [&](Writer& a) { nest(a, depth - 1); });
      });
    });
  };
  // Well within the bus's nesting limit the value must be read; near it the bus may refuse.
  const struct {
    int depth;
    bool mustRead;
  } cases[] = {{1, true}, {5, true}, {10, true}, {14, false}, {15, false}};
  for (const auto& c : cases) {
    rawbus::Reply r = Invoke(typeOf_, [&](Writer& w) { nest(w, c.depth); });
    // At the depths that may be refused an error is accepted, but a reply still has to report the
    // right code.
    if (c.mustRead || r.error.empty())
      EXPECT_EQ(Outcome(r), VT_ARRAY | VT_VARIANT) << c.depth << " " << r.error;
    ExpectAlive("nesting " + std::to_string(c.depth));
  }
  // The layer's own client reads a nested value back.
  Variant inner = Variant::VariantArray({Variant::VariantArray({Variant::I4(3)})});
  CDispParams args(1);
  args.SetVariant(0, inner);
  EXPECT_TRUE(app_.CallVariant("Echo", &args) == inner);
}

// A server with small limits: the request over them raises an exception that says why.
TEST(ServerLimits, OverTheLimitsACallRaisesAClearExceptionAndTheServerGoesOn) {
  // A name of its own gives this test a separate server, so the small limits do not reach the one
  // other tests talk to.
  const std::string name = TestServerName() + ".limits";
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateRemoteObject(name, TestServerExe(),
                               {"--name", name, "--max-elements", "1000", "--max-objects", "5"},
                               root, &error),
            S_OK)
      << error;
  // TRUE makes app release the reference that Detach hands over.
  CDispatch app(root.Detach(), TRUE);
  auto sum = [&](std::size_t n) {
    CDispParams args(1);
    args.SetVariant(0, Variant::DoubleArray(std::vector<double>(n, 1.0)));
    return app.CallDouble("SumArray", &args);
  };
  EXPECT_EQ(sum(990), 990.0);  // 990 elements, one shape entry, one argument
  try {
    // 1000 elements, one shape entry and one argument make 1002, over the limit of 1000.
    sum(1000);
    ADD_FAILURE() << "no exception";
  } catch (const COleDispatchException& e) {
    EXPECT_EQ(e.m_scError, E_OUTOFMEMORY);
    EXPECT_NE(e.m_strDescription.find("1000"), std::string::npos) << e.m_strDescription;
  }
  // Shows that the count starts again with each request: 992 from the first call and 12 from this
  // one would pass 1000 if they were added up.
  EXPECT_EQ(sum(10), 10.0);

  // The root is one object; four children fit, the fifth does not until one is released.
  std::vector<DispatchPtr> kids;
  CDispParams nameArg(1);
  nameArg.SetString(0, "kid");
  // The vector keeps the children referenced, and so counted: the root and four children make the
  // five allowed.
  for (int k = 0; k < 4; ++k)
    kids.push_back(DispatchPtr::Adopt(app.CallDispatch("NewChild", &nameArg)));
  try {
    app.CallDispatch("NewChild", &nameArg);
    ADD_FAILURE() << "no exception";
  } catch (const COleDispatchException& e) {
    EXPECT_EQ(e.m_scError, E_OUTOFMEMORY);
    EXPECT_NE(e.m_strDescription.find("release"), std::string::npos) << e.m_strDescription;
  }
  kids.pop_back();  // the release travels before the next call
  // Adopt takes over the reference CallDispatch returns without adding another, so dropping the
  // vector entry is enough to free the slot.
  EXPECT_NO_THROW(kids.push_back(DispatchPtr::Adopt(app.CallDispatch("NewChild", &nameArg))));
}

// The server's own bound on the objects of all its clients answers as a client's allowance
// does, and frees up as objects are released.
TEST(ServerLimits, TheServersObjectBoundRefusesWithTheSameErrorAsAClientsAllowance) {
  const std::string name = TestServerName() + ".serverlimit";
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateRemoteObject(name, TestServerExe(),
                               {"--name", name, "--max-objects", "50", "--max-server-objects", "3"},
                               root, &error),
            S_OK)
      << error;
  CDispatch app(root.Detach(), TRUE);
  CDispParams nameArg(1);
  nameArg.SetString(0, "kid");
  std::vector<DispatchPtr> kids;
  // The root and two children fill the three places.
  for (int k = 0; k < 2; ++k)
    kids.push_back(DispatchPtr::Adopt(app.CallDispatch("NewChild", &nameArg)));
  try {
    app.CallDispatch("NewChild", &nameArg);
    ADD_FAILURE() << "no exception";
  } catch (const COleDispatchException& e) {
    EXPECT_EQ(e.m_scError, E_OUTOFMEMORY);
    // Both limits raise E_OUTOFMEMORY, so the text is what shows that the server's bound was the
    // one met.
    EXPECT_NE(e.m_strDescription.find("the server already holds 3 objects"), std::string::npos)
        << e.m_strDescription;
  }
  kids.pop_back();
  EXPECT_NO_THROW(kids.push_back(DispatchPtr::Adopt(app.CallDispatch("NewChild", &nameArg))));
}

}  // namespace
