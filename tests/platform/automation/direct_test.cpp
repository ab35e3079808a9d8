// The direct connection between the layer's client and a server: the same answers as the bus, a
// socket that only this user reaches and that takes only this user's credentials, and the bus
// whenever the direct connection cannot be had or breaks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/remote.h"
#include "platform/automation/zecom.h"
#include "tests/platform/automation/rawbus.h"
#include "tests/platform/automation/test_support.h"

using namespace automation;
using namespace std::chrono_literals;
using rawbus::Writer;

namespace {

constexpr const char* kFactory = "org.qelso.Automation.Factory";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in a
// test body. In a helper it would end only the helper, and the test would run on.
#define SKIP_ON_THE_BUS() \
  if (!rawbus::DirectWanted()) GTEST_SKIP() << "QELSO_AUTOMATION_BUS keeps every call on the bus"

// Asks over the raw connection, not through the layer's client, so a test learns the address
// independently of the code it checks. A wrong signature is recorded as a failure, but the
// function still goes on to read the string.
std::string AddressOf(rawbus::Connection& raw, const std::string& service) {
  rawbus::Reply r =
      raw.Call(rawbus::Connection::NewCall(service, "/factory", kFactory, "PeerAddress"));
  EXPECT_EQ(r.Signature(), "s") << r.error;
  return r.String(0);
}

// The socket of a "unix:path=...,guid=..." address.
std::string SocketPath(const std::string& address) {
  // With "unix:path=/tmp/x/s,guid=ab" the key has 10 characters and the comma is at 18, so
  // substr(10, 8) gives "/tmp/x/s". Without a comma, find returns npos and the huge count is cut
  // off at the end of the string. An address of another kind gives "", which callers can test for.
  const std::string key = "unix:path=";
  if (address.rfind(key, 0) != 0) return "";
  return address.substr(key.size(), address.find(',') - key.size());
}

// The outcome of one call as text: result type and value, or the exception it raised.
std::string Outcome(const std::function<Variant()>& call) {
  // Turning results and exceptions alike into text lets the answers of two servers be compared
  // with a plain string comparison. Exception types other than the two caught here pass through to
  // the test.
  try {
    Variant v = call();
    // The type name comes first, so equal values of different types still differ. A 2 by 2 array
    // of the doubles 1 to 4 gives the type name, ":2x2x" and then " 1.000000 2.000000 3.000000
    // 4.000000".
    std::string text = VarTypeName(v.vt()) + ":";
    if (v.IsArray()) {
      for (auto d : v.GetShape()) text += std::to_string(d) + "x";
      // The array flag is masked off to leave the element type, which decides the accessor to read
      // with. Types other than doubles and strings are written element by element, each with its
      // own type name.
      if ((v.vt() & ~VT_ARRAY) == VT_R8)
        for (double d : v.GetDoubles()) text += " " + std::to_string(d);
      else if ((v.vt() & ~VT_ARRAY) == VT_BSTR)
        for (const auto& s : v.GetStrings()) text += " " + s;
      else
        for (const auto& e : v.GetElements())
          text += " " + VarTypeName(e.vt()) + "=" + e.ToString();
    } else if (v.vt() == VT_DISPATCH) {
      // Two servers hand out different objects, so only presence is written here; the IsSame call
      // in Answers covers identity.
      text += v.GetDispatch() ? "object" : "null";
    } else if (v.IsNullStr()) {
      // A null string gets its own text, because as plain text it could not be told from an empty
      // one.
      text += "(null string)";
    } else if (v.vt() != VT_EMPTY) {
      // An empty variant adds nothing, so its outcome is just the type name and the colon.
      text += v.ToString();
    }
    return text;
  } catch (const COleDispatchException& e) {
    // All six fields go into the text, so a path that loses or swaps one of them shows up as a
    // difference.
    return "exception " + std::to_string(e.m_wCode) + " " + e.m_strSource + " " +
           e.m_strDescription + " " + e.m_strHelpFile + " " + std::to_string(e.m_dwHelpContext) +
           " " + std::to_string(e.m_scError);
  } catch (const COleException& e) {
    return "ole " + std::to_string(e.m_sc);
  }
}

// Every kind of answer, asked of one server on each path.
std::vector<std::string> Answers(CDispatch& app) {
  // The arguments are set by their position in the call, from 0 on, and an empty vector makes an
  // argument list of size 0, as for NoSuchMember.
  auto call = [&app](const char* member, std::vector<Variant> args) {
    return Outcome([&] {
      CDispParams p(static_cast<int>(args.size()));
      for (std::size_t k = 0; k < args.size(); ++k) p.SetVariant(static_cast<int>(k), args[k]);
      return app.CallVariant(member, &p);
    });
  };
  DispatchPtr child;
  {
    // The child is created by the same server that is being asked, so passing it to IsSame tests
    // an object reference on its way back to its owner.
    CDispParams name(1);
    name.SetString(0, "kid");
    child = DispatchPtr::Adopt(app.CallDispatch("NewChild", &name));
  }
  // A braced list is evaluated from left to right, so both servers see the calls in the same
  // order. EveryAnswerIsTheSameAsOnTheBus picks out entries 0, 15, 16 and 21 by index, so a new
  // call belongs at the end, or those indices must move with it.
  return {
      call("Add", {Variant::R8(1.5), Variant::R8(2.25)}),
      call("Concat", {Variant::Str("a"), Variant::Str("\xc3\xa4\xe2\x82\xac"), Variant::Str("")}),
      call("Echo", {Variant::I2(-7)}),
      call("Echo", {Variant::I4(1 << 30)}),
      call("Echo", {Variant::R4(0.25f)}),
      call("Echo", {Variant::UI1(200)}),
      call("Echo", {Variant::Bool(true)}),
      call("Echo", {Variant::NullStr()}),
      call("Echo", {Variant()}),
      call("Echo", {Variant::DoubleArray({1, 2, 3, 4}, {2, 2})}),
      call("Echo", {Variant::DoubleArray({}, {0})}),
      call("Echo", {Variant::StringArray({"x", "", "z"}, {3})}),
      call("Echo", {Variant::Array(VT_VARIANT, {Variant::I4(1), Variant::Str("two")}, {2})}),
      call("TypeOf", {Variant::Cy(5)}),
      call("Doubles", {Variant::I4(3)}),
      call("Fail", {Variant::I2(3), Variant::Str("it failed"), Variant::Str("src"),
                    Variant::Str("help.chm"), Variant::I4(12), Variant::I4(E_FAIL)}),
      call("FailStatus", {Variant::I4(E_NOTIMPL)}),
      call("NoSuchMember", {}),
      call("Add", {Variant::Str("x"), Variant::R8(1)}),
      call("IsSame", {Variant::Dispatch(child), Variant::Dispatch(child)}),
      Outcome([&] { return Variant::Str(CDispatch(child.get(), FALSE).GetString("Name")); }),
      Outcome([&] { return Variant::I4(app.GetLong("CallerProcess")); }),
      // Bytes that are not UTF-8, from the server and to it.
      call("FailWithRawBytes", {}),
      call("Name\xff\xfe", {}),
      call("Concat", {Variant::Str("a\xff"), Variant::Str("\xc3"), Variant::Str("b")}),
  };
}

TEST(DirectPath, EveryAnswerIsTheSameAsOnTheBus) {
  SKIP_ON_THE_BUS();
  // Two servers run side by side, one reached on each path. The second is created under a name
  // with ".bus" added, to keep it apart from the first.
  DispatchPtr direct, bus;
  std::string error;
  ASSERT_EQ(CreateTestServer(direct, &error), S_OK) << error;
  ASSERT_TRUE(RemoteIsDirect(direct.get()));
  // The variable is set only while the second server is created. The result is kept in hr and
  // checked after unsetenv, because a failing ASSERT returns at once and would leave the variable
  // set for the tests that follow.
  setenv("QELSO_AUTOMATION_BUS", "1", 1);
  const HRESULT hr = CreateTestServer(bus, &error, TestServerName() + ".bus");
  unsetenv("QELSO_AUTOMATION_BUS");
  ASSERT_EQ(hr, S_OK) << error;
  ASSERT_FALSE(RemoteIsDirect(bus.get()));

  CDispatch d(direct.get(), FALSE), b(bus.get(), FALSE);
  const std::vector<std::string> onDirect = Answers(d), onBus = Answers(b);
  // The sizes must match before the loop, which indexes both vectors with the same k.
  ASSERT_EQ(onDirect.size(), onBus.size());
  for (std::size_t k = 0; k < onDirect.size(); ++k) EXPECT_EQ(onDirect[k], onBus[k]) << k;
  // Not the same wrong answer twice.
  EXPECT_EQ(onDirect[0], "VT_R8:3.75");
  // The call passes the description before the source, while Outcome writes the source first;
  // hence "src it failed" here.
  EXPECT_EQ(onDirect[15], "exception 3 src it failed help.chm 12 " + std::to_string(E_FAIL));
  EXPECT_EQ(onDirect[16], "ole " + std::to_string(E_NOTIMPL));
  // The caller is this test process on both paths, so the server has to report this process's id.
  EXPECT_EQ(onDirect[21], "VT_I4:" + std::to_string(getpid()));
  b.CallMethod("Quit");
  d.CallMethod("Quit");
}

TEST(DirectPath, AConnectionThatBreaksLeavesTheCallsOnTheBusWithTheSameObjects) {
  SKIP_ON_THE_BUS();
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
  ASSERT_TRUE(RemoteIsDirect(root.get()));
  CDispatch app(root.get(), FALSE);
  CDispParams name(1);
  name.SetString(0, "kept");
  DispatchPtr child = DispatchPtr::Adopt(app.CallDispatch("NewChild", &name));
  // Taken while the child is alive and both sides hold it; the two later counts are measured
  // against this one.
  const long live = app.GetLong("LiveObjects");

  // The result is asserted so that the test cannot go on with the connection still in place, when
  // the checks below would prove nothing about the bus.
  ASSERT_TRUE(detail::BreakDirectConnection(root.get()));
  CDispParams two(2);
  two.SetDouble(0, 1.5);
  two.SetDouble(1, 2);
  // The first call after the break must already succeed with 1.5 + 2 = 3.5; the caller sees no
  // failed call in between.
  EXPECT_EQ(app.CallDouble("Add", &two), 3.5);
  EXPECT_FALSE(RemoteIsDirect(root.get()));
  EXPECT_FALSE(RemoteIsDirect(child.get()));  // one connection per server
  EXPECT_EQ(CDispatch(child.get(), FALSE).GetString("Name"), "kept");
  // An unchanged count shows that moving to the bus neither dropped objects nor made second copies
  // of them.
  EXPECT_EQ(app.GetLong("LiveObjects"), live);
  CDispParams fail(6);
  // An exception with its record must also survive the change of path, not just plain results. The
  // arguments are the code, description, source, help file, help context and status.
  fail.SetShort(0, 9);
  fail.SetString(1, "after the break");
  fail.SetString(2, "src");
  fail.SetString(3, "");
  fail.SetLong(4, 0);
  fail.SetLong(5, E_FAIL);
  try {
    app.CallMethod("Fail", &fail);
    ADD_FAILURE() << "no exception";
  } catch (const COleDispatchException& e) {
    EXPECT_EQ(e.m_wCode, 9);
    EXPECT_EQ(e.m_strDescription, "after the break");
  }
  // The release goes by the bus too: once the server lets go of the child, it is gone.
  child = nullptr;
  // The child goes only when both the client's reference and the server's own are gone. If the
  // release were lost with the broken connection, the count would stay at live.
  app.CallMethod("ClearChildren");
  EXPECT_EQ(app.GetLong("LiveObjects"), live - 1);
  // False this time, as there is no direct connection left to break.
  EXPECT_FALSE(detail::BreakDirectConnection(root.get()));
}

// Reads the request of Invoke or InvokeByName and adds its double arguments.
double SumOfArguments(DBusMessage* call) {
  // One iterator for each level of nesting: the message, its struct, the argument array in it, the
  // struct of one argument, and the variant that holds its value.
  DBusMessageIter it, st, args, value, payload;
  dbus_message_iter_init(call, &it);
  dbus_message_iter_recurse(&it, &st);
  // Two steps pass the first two fields of the struct and land on the third, the argument array.
  dbus_message_iter_next(&st);
  dbus_message_iter_next(&st);
  dbus_message_iter_recurse(&st, &args);
  double sum = 0;
  // At the end of the array the type is no longer a struct, so the loop stops there, and an empty
  // array gives the sum 0.
  while (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRUCT) {
    dbus_message_iter_recurse(&args, &value);
    // Passes the field ahead of the variant in the argument's struct.
    dbus_message_iter_next(&value);
    dbus_message_iter_recurse(&value, &payload);
    double d = 0;
    // An argument of another type counts as 0, since reading it into a double would fill d with
    // foreign bytes. For 1.25 and 2.5 the sum is 3.75.
    if (dbus_message_iter_get_arg_type(&payload) == DBUS_TYPE_DOUBLE)
      dbus_message_iter_get_basic(&payload, &d);
    sum += d;
    dbus_message_iter_next(&args);
  }
  return sum;
}

TEST(DirectPath, AnAddressThatCannotBeTrustedLeavesTheCallsOnTheBus) {
  // mkdtemp writes the final name into this array and creates the folder for this user alone. In
  // the "no socket there" case the folder is thus in order, and only the socket is absent.
  char folder[] = "/tmp/qelso-direct-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  struct Case {
    const char* what;
    // Builds the reply to PeerAddress from the call and the server's real address, so a case can
    // return that address, alter it or ignore it.
    std::function<DBusMessage*(DBusMessage*, const std::string& own)> address;
    bool refuseAttach;
    // Whether the client should end up on the direct connection; true only for the last case,
    // which shows that the others fail for their own reason and not because of the setup.
    bool direct;
  };
  // The text is captured by value, as the returned function is called long after the argument has
  // gone.
  auto text = [](std::string a) {
    return [a](DBusMessage* c, const std::string&) {
      DBusMessage* m = dbus_message_new_method_return(c);
      Writer(m).s(a.c_str());
      return m;
    };
  };
  const std::string own = std::string(folder) + "/none";
  const Case cases[] = {
      {"an error",
       [](DBusMessage* c, const std::string&) {
         // The answer of a server that does not know PeerAddress at all.
         return dbus_message_new_error(c, "org.freedesktop.DBus.Error.UnknownMethod", "no");
       },
       false, false},
      {"not a string",
       [](DBusMessage* c, const std::string&) {
         DBusMessage* m = dbus_message_new_method_return(c);
         Writer(m).i(1);
         return m;
       },
       false, false},
      {"tcp", text("tcp:host=127.0.0.1,port=9"), false, false},
      {"abstract socket", text("unix:abstract=qelso-direct-test"), false, false},
      {"folder anybody enters", text("unix:path=/tmp/qelso-direct-test.sock"), false, false},
      {"no socket there", text("unix:path=" + own), false, false},
      {"two addresses",
       [](DBusMessage* c, const std::string& real) {
         // The semicolon separates addresses in a D-Bus address list. Either half alone is the
         // address that the last case accepts, so it is the list itself that is turned down.
         DBusMessage* m = dbus_message_new_method_return(c);
         Writer(m).s((real + ";" + real).c_str());
         return m;
       },
       false, false},
      {"attach refused",
       [](DBusMessage* c, const std::string& real) {
         // The address is good here, so the client gets as far as Attach and has to fall back from
         // there.
         DBusMessage* m = dbus_message_new_method_return(c);
         Writer(m).s(real.c_str());
         return m;
       },
       true, false},
      {"the server's own address",
       [](DBusMessage* c, const std::string& real) {
         DBusMessage* m = dbus_message_new_method_return(c);
         Writer(m).s(real.c_str());
         return m;
       },
       false, true},
  };
  int k = 0;
  for (const Case& c : cases) {
    // A new name for each case, so that nothing the client holds for one server can serve the
    // next.
    const std::string name = TestServerName() + ".fallback" + std::to_string(k++);
    std::string real;
    // The handler refers to c and real, which are declared before the server and so outlive it.
    rawbus::ThreadServer server(name, [&](DBusMessage* call) -> DBusMessage* {
      const std::string member = dbus_message_get_member(call);
      if (member == "PeerAddress") return c.address(call, real);
      if (member == "Attach")
        return c.refuseAttach ? dbus_message_new_error(call, kAccessDenied, "no")
                              : dbus_message_new_method_return(call);
      if (member == "CreateInstance") {
        DBusMessage* m = dbus_message_new_method_return(call);
        Writer(m).o("/o/1");
        return m;
      }
      if (member == "Invoke" || member == "InvokeByName") {
        DBusMessage* m = dbus_message_new_method_return(call);
        // The reply carries the computed sum, so the check on 3.75 also proves that the arguments
        // arrived intact.
        Writer(m).Value(VT_R8, "d", [&](Writer& v) { v.d(SumOfArguments(call)); });
        return m;
      }
      return nullptr;
    });
    // The address is known only once the server exists. It has to be filled in before
    // CreateRemoteObject, whose first calls make the handler read it.
    real = server.Address();
    DispatchPtr root;
    std::string error;
    ASSERT_EQ(CreateRemoteObject(name, "", {}, root, &error), S_OK) << c.what << ": " << error;
    // This test also runs when calls are kept on the bus; then even the last case must not be
    // direct.
    EXPECT_EQ(RemoteIsDirect(root.get()), c.direct && rawbus::DirectWanted()) << c.what;
    // Detach hands the reference to the wrapper, and ReleaseDispatch below drops it while this
    // case's server is still running.
    CDispatch app(root.Detach(), TRUE);
    CDispParams two(2);
    two.SetDouble(0, 1.25);
    two.SetDouble(1, 2.5);
    EXPECT_EQ(app.CallDouble("Add", &two), 3.75) << c.what;
    app.ReleaseDispatch();
  }
  // rmdir removes only an empty folder, which this one is, as nothing was created in it.
  rmdir(folder);
}

// One line of the authentication dialogue.
std::string Line(int fd, const std::string& send) {
  // With an empty text nothing is sent and only the answer is read.
  if (!send.empty() && write(fd, send.data(), send.size()) != static_cast<ssize_t>(send.size()))
    return "(write failed)";
  std::string line;
  char ch = 0;
  // Reading single bytes takes nothing beyond the line's end, so the next call starts at the next
  // line. If the peer closes, the loop ends and the part received so far is returned, possibly "".
  while (read(fd, &ch, 1) == 1) {
    line += ch;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) break;
  }
  return line;
}

// The dialogue carries identities as hex of their text: the user id "1000" is sent as "31303030".
// The loop variable is unsigned because a negative char would be widened and print as more than
// two digits.
std::string Hex(const std::string& s) {
  std::string out;
  char buf[3];
  for (unsigned char ch : s) {
    std::snprintf(buf, sizeof buf, "%02x", ch);
    out += buf;
  }
  return out;
}

// Returns a connected descriptor that the caller has to close, or -1 with nothing left open.
int ConnectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(DirectPath, TheSocketIsPrivateAndTakesOnlyThisUsersCredentials) {
  SKIP_ON_THE_BUS();
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
  rawbus::Connection raw;
  const std::string path = SocketPath(AddressOf(raw, RemoteServerName(root.get())));
  ASSERT_FALSE(path.empty());
  struct stat st {};
  const std::string folder = path.substr(0, path.rfind('/'));
  // lstat does not follow links, so a symbolic link in place of the folder would fail the
  // directory check.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // EXTERNAL only, and only for the uid that the socket's credentials show.
  const int fd = ConnectTo(path);
  ASSERT_GE(fd, 0);
  // The D-Bus protocol has a client send one zero byte before the first line of the dialogue.
  ASSERT_EQ(write(fd, "", 1), 1);
  // AUTH without a mechanism makes the server list those it offers, so comparing the whole line
  // proves that EXTERNAL is the only one.
  const std::string offered = Line(fd, "AUTH\r\n");
  EXPECT_EQ(offered, "REJECTED EXTERNAL\r\n");
  // rfind with position 0 looks only at the start of the line, so 0 means that the line begins
  // with the text.
  EXPECT_EQ(Line(fd, "AUTH ANONYMOUS\r\n").rfind("REJECTED", 0), 0u);
  EXPECT_EQ(Line(fd, "AUTH DBUS_COOKIE_SHA1 " + Hex("root") + "\r\n").rfind("REJECTED", 0), 0u);
  EXPECT_EQ(
      Line(fd, "AUTH EXTERNAL " + Hex(std::to_string(getuid() + 1)) + "\r\n").rfind("REJECTED", 0),
      0u);
  // The same connection is accepted after four rejections, so those were about the claims made and
  // not about the socket.
  EXPECT_EQ(Line(fd, "AUTH EXTERNAL " + Hex(std::to_string(getuid())) + "\r\n").rfind("OK ", 0),
            0u);
  close(fd);

  if (getuid() != 0) return;  // another user is only at hand for root
  // Another user does not get in: not through the folder, and not past it either (the socket
  // made writable for all, reached through a descriptor opened before the switch).
  ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  // The descriptor is inherited over fork, and its entry under /proc/self/fd leads straight to the
  // socket, so the child need not pass through the closed folder.
  const int link = open(path.c_str(), O_PATH);
  ASSERT_GE(link, 0);
  // The child leaves only through _exit, so it does not run the cleanup of the test program it was
  // copied from. Its exit code is how it reports to the parent.
  const pid_t child = fork();
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    if (ConnectTo(path) >= 0) _exit(1);
    const int past = ConnectTo("/proc/self/fd/" + std::to_string(link));
    if (past < 0) _exit(11);
    if (write(past, "", 1) != 1) _exit(12);
    // The mechanism accepts what the credentials show; the server then refuses the user.
    Line(past, "AUTH EXTERNAL " + Hex("65534") + "\r\n");
    // BEGIN has no answer line, so this returns once the server closes the connection.
    Line(past, "BEGIN\r\n");
    char ch = 0;
    // A read of 0 bytes means that the server closed the connection, which is the wanted result.
    _exit(read(past, &ch, 1) == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(link);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: entered the folder, 2: served another user, 1x: setup";
  // The server goes on for its own user.
  CDispatch app(root.get(), FALSE);
  EXPECT_EQ(app.GetLong("CallerProcess"), getpid());
}

TEST(DirectPath, AConnectionSpeaksOnlyForABusConnectionOfItsOwnProcess) {
  SKIP_ON_THE_BUS();
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
  const std::string service = RemoteServerName(root.get());
  rawbus::Connection raw;
  DBusError err;
  dbus_error_init(&err);
  // A private connection is not shared with other code in the process; its owner has to close it
  // before the last unref, as the end of this test does.
  DBusConnection* direct = dbus_connection_open_private(AddressOf(raw, service).c_str(), &err);
  ASSERT_TRUE(direct) << (err.message ? err.message : "");
  // With this flag on, libdbus ends the process when the connection drops, and this test waits for
  // just that.
  dbus_connection_set_exit_on_disconnect(direct, FALSE);
  auto call = [&](const char* member, const char* arg) {
    DBusMessage* m = rawbus::Connection::NewCall(service, "/factory", kFactory, member);
    if (arg) dbus_message_append_args(m, DBUS_TYPE_STRING, &arg, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(direct, m, 10000, &err);
    dbus_message_unref(m);
    // Success is given as the reply's signature and failure as the error's name: "" is a reply
    // without values, "o" one object path.
    std::string outcome = reply ? dbus_message_get_signature(reply) : err.name ? err.name : "?";
    if (reply) dbus_message_unref(reply);
    // The error must be cleared before the next call can use it again.
    dbus_error_free(&err);
    return outcome;
  };
  const std::string testName = TestServerName();
  // The last call of this group repeats this one after Attach and succeeds, so the refusal here is
  // due to the missing Attach alone.
  EXPECT_EQ(call("CreateInstance", testName.c_str()), kAccessDenied);  // before it says who
  EXPECT_EQ(call("Attach", service.c_str()), kAccessDenied);           // the server's own name
  EXPECT_EQ(call("Attach", ":1.999999"), kAccessDenied);
  EXPECT_EQ(call("Attach", "QELSO.Application"), kAccessDenied);
  // raw was opened by this very process, so its unique name is one that the direct connection may
  // speak for.
  EXPECT_EQ(call("Attach", raw.UniqueName().c_str()), "");
  EXPECT_EQ(call("Attach", raw.UniqueName().c_str()), kAccessDenied);  // once only
  EXPECT_EQ(call("CreateInstance", testName.c_str()), "o");

  // Its objects are those of that bus connection: they go when it leaves the bus, and the
  // direct connection goes with it.
  CDispatch app(root.get(), FALSE);
  // Counted through the layer's own client, which does not depend on raw and so stays usable after
  // raw has left the bus.
  const long held = app.GetLong("LiveObjects");
  raw.CloseBus();
  long now = held;
  // The server learns of the departure in its own time, so the test polls for up to about five
  // seconds and stops at the first change.
  for (int i = 0; i < 500 && now == held; ++i) {
    std::this_thread::sleep_for(10ms);
    now = app.GetLong("LiveObjects");
  }
  // Exactly one less: the object from CreateInstance is gone, and the client's root is untouched.
  EXPECT_EQ(now, held - 1);
  // The disconnect is noticed only while the connection is being read, and queued messages are
  // popped and dropped on the way.
  for (int i = 0; i < 500 && dbus_connection_get_is_connected(direct); ++i) {
    dbus_connection_read_write(direct, 10);
    while (DBusMessage* m = dbus_connection_pop_message(direct)) dbus_message_unref(m);
  }
  EXPECT_FALSE(dbus_connection_get_is_connected(direct));
  dbus_connection_close(direct);
  dbus_connection_unref(direct);
}

TEST(DirectPath, APeerThatStallsHoldsUpNoOtherClient) {
  SKIP_ON_THE_BUS();
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
  const std::string service = RemoteServerName(root.get());
  rawbus::Connection raw;
  const std::string path = SocketPath(AddressOf(raw, service));
  // One peer stops in the middle of a message, one never reads its answers, one never
  // authenticates.
  const int half = ConnectTo(path);
  // The half and mute connections use plain sockets, since libdbus would finish the dialogue and
  // the message by itself.
  ASSERT_GE(half, 0);
  ASSERT_EQ(write(half, "", 1), 1);
  ASSERT_EQ(Line(half, "AUTH EXTERNAL " + Hex(std::to_string(getuid())) + "\r\n").rfind("OK ", 0),
            0u);
  // Seven bytes for the BEGIN line and eight of a message header, which is longer than that, so
  // the server is left waiting for the rest.
  ASSERT_EQ(write(half, "BEGIN\r\nl\1\0\1\x40\0\0\0", 15), 15);
  const int mute = ConnectTo(path);
  ASSERT_GE(mute, 0);
  rawbus::Connection deaf;
  ASSERT_TRUE(deaf.GoDirect(service));
  // No reply is asked for from libdbus and none is read here, so the answers to 2000 calls pile up
  // on this connection.
  for (int k = 0; k < 2000; ++k) {
    DBusMessage* m = rawbus::Connection::NewCall(service, "/factory", kFactory, "LiveObjects");
    dbus_connection_send(deaf.Direct(), m, nullptr);
    dbus_message_unref(m);
  }
  dbus_connection_flush(deaf.Direct());

  CDispatch app(root.get(), FALSE);
  CDispParams two(2);
  two.SetDouble(0, 1);
  two.SetDouble(1, 2);
  // Each call has to be answered while the three stalled peers are still connected; a server that
  // waited for one of them would hang here.
  for (int k = 0; k < 50; ++k) ASSERT_EQ(app.CallDouble("Add", &two), 3.0) << k;
  // The calls must not have got through by falling back to the bus.
  EXPECT_TRUE(RemoteIsDirect(root.get()));
  close(half);
  close(mute);
}

// Runs on whichever path is in use, because the rule holds for both.
TEST(DirectPath, TheCallersProcessComesFromTheTransportNotFromTheCaller) {
  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
  CDispatch app(root.get(), FALSE);
  CDispParams claim(1);
  claim.SetLong(0, 1);
  // Claims to be process 1; the next check shows that the server goes by what the transport
  // reports instead.
  app.PutProperty("ClaimProcessID", &claim);
  EXPECT_EQ(app.GetLong("CallerProcess"), getpid());
  // Even on a direct connection the caller is known by the unique name of its session bus
  // connection.
  EXPECT_EQ(app.GetString("CallerName"), QDBusConnection::sessionBus().baseService().toStdString());
}

}  // namespace
