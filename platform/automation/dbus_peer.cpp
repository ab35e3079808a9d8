/*
 * Carries automation calls over private Unix sockets with libdbus, next to the session bus. One
 * part chooses and checks the socket's folder, a second turns values and requests into D-Bus
 * structures and back, and a third runs the listening side inside the Qt event loop. There,
 * notifiers and timers drive libdbus; a message that was read goes to Pump, which gives it to the
 * handler, and the reply is queued through Listener::Send. The live connections sit in one map,
 * and code that holds a raw connection pointer across a turn of the loop looks it up there first.
 * Readers expect the caller to have checked a message's signature before they run.
 */
#include "platform/automation/dbus_peer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>

namespace automation::peer {

using wire::ArraySignature;
using wire::BadType;

// Unset, empty and "0" mean no; any other text means yes, so "1" and "no" both force the bus.
bool ForcedBus() {
  const char* v = std::getenv("QELSO_AUTOMATION_BUS");
  return v && *v && std::strcmp(v, "0") != 0;
}

// The mode must be exactly 0700 and the owner this user, so 0750 fails. lstat looks at the entry
// itself, so a symbolic link fails even when it points to a fitting folder.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700;
}

namespace {

// One byte of sun_path is kept for the closing zero. On Linux the field has 108 bytes, so 107
// remain for the path.
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un{}.sun_path) - 1;
// With a seven-digit process id the name takes 2 + 7 + 1 + 16 = 26 characters, which fits in the
// 32 set aside.
constexpr std::size_t kSocketNameLength = 32;  // "/s<pid>-<16 hex digits>" and some room

// Made once per process and made again should it have gone.
std::string MadeTempFolder() {
  static std::string folder;
  // The first call finds an empty name, which never passes, and so goes on to make the folder.
  // Later calls return the same one while it still fits.
  if (IsPrivateFolder(folder)) return folder;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/qelso-automation-XXXXXX";
  // The pattern adds 24 characters to TMPDIR. With 107 allowed and 32 reserved, a TMPDIR of 51
  // characters still fits and one of 52 falls back to /tmp.
  if (pattern.size() + kSocketNameLength > kMaxSocketPath) pattern = "/tmp/qelso-automation-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp writes the final name into its argument, hence the writable copy with its own closing
  // zero. It creates the folder with mode 0700. On failure the name is left empty, which
  // SocketFolder then rejects.
  folder = ::mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
  return folder;
}

std::string RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative path would depend on the current directory, so it is treated like a missing
  // variable.
  if (!runtime || *runtime != '/') return std::string();
  const std::string folder = std::string(runtime) + "/qelso-automation";
  // For /run/user/1000 the folder name has 31 characters, and 31 + 32 is well within 107. A longer
  // base that leaves no room for the socket name gives an empty string.
  return folder.size() + kSocketNameLength <= kMaxSocketPath ? folder : std::string();
}

}  // namespace

std::string SocketFolder(std::string* error) {
  const std::string runtime = RuntimeFolder();
  // A folder that exists already is as good as a new one, since several servers of one user share
  // it. In both cases it must still pass the check, because mkdir says nothing about the owner or
  // mode of an old one.
  if (!runtime.empty() && (::mkdir(runtime.c_str(), 0700) == 0 || errno == EEXIST) &&
      IsPrivateFolder(runtime))
    return runtime;
  const std::string own = MadeTempFolder();
  // Checked again because the folder may not have been made at all; the empty name fails this test
  // as well.
  if (IsPrivateFolder(own)) return own;
  if (error) *error = "no private folder for the automation socket";
  return std::string();
}

std::string PrivateSocketPath(const std::string& address) {
  // The address comes from another process. It must parse, hold exactly one entry and name a plain
  // socket path. The result is that path, or an empty string for everything else.
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  DBusError err;
  dbus_error_init(&err);
  if (!dbus_parse_address(address.c_str(), &entries, &count, &err)) {
    dbus_error_free(&err);
    return std::string();
  }
  std::string path;
  // libdbus tries the entries of a list in turn, so a list such as "unix:path=/a/s;unix:path=/b/s"
  // could connect to a socket that was not checked. It is refused.
  if (count == 1 && std::strcmp(dbus_address_entry_get_method(entries[0]), "unix") == 0) {
    const char* p = dbus_address_entry_get_value(entries[0], "path");
    // Any other key would make libdbus connect somewhere else (abstract, dir, runtime, ...).
    static const char* const kOther[] = {"abstract", "dir", "tmpdir", "runtime", "bind", "host"};
    bool other = false;
    for (const char* k : kOther) other = other || dbus_address_entry_get_value(entries[0], k);
    if (p && *p == '/' && !other) path = p;
  }
  dbus_address_entries_free(entries);
  if (path.empty()) return path;
  const std::size_t slash = path.rfind('/');
  // For "/a/b/s1" the folder is "/a/b". For a socket directly in the root the slash is at 0, and
  // the folder must be "/" and not an empty string.
  const std::string folder = path.substr(0, slash == 0 ? 1 : slash);
  struct stat st {};
  // The folder and the entry are both checked: the folder so that other users cannot swap the
  // entry, and the entry for being a socket of this user and no link.
  if (!IsPrivateFolder(folder) || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
      st.st_uid != ::getuid())
    return std::string();
  return path;
}

bool PeerCredentials(int fd, pid_t& pid, uid_t& uid) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  // The kernel supplies these values, so the peer cannot choose them. The outputs are written only
  // after success; on false they keep what the caller had put there.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return false;
  pid = cred.pid;
  uid = cred.uid;
  return true;
}

// --- values ------------------------------------------------------------------------------

namespace {

// For strings and object paths `v` is the address of a char pointer, for numbers the address of
// the value. libdbus reports lack of memory as FALSE, and the three helpers here turn that into an
// exception, so that the appending code needs no checks.
void Basic(DBusMessageIter* it, int type, const void* v) {
  if (!dbus_message_iter_append_basic(it, type, v)) throw std::bad_alloc();
}

// `sig` is null for a struct, whose members define it as they are added; arrays and variants must
// state their content beforehand.
void Open(DBusMessageIter* parent, int type, const char* sig, DBusMessageIter* sub) {
  if (!dbus_message_iter_open_container(parent, type, sig, sub)) throw std::bad_alloc();
}

// After an exception from any of these helpers, containers may still be open. The message is then
// unfit for sending and can only be released, as SendDirect does.
void Close(DBusMessageIter* parent, DBusMessageIter* sub) {
  if (!dbus_message_iter_close_container(parent, sub)) throw std::bad_alloc();
}

void AppendString(DBusMessageIter* it, const QString& s, int type = DBUS_TYPE_STRING) {
  // The bytes must stay alive until Basic has copied them into the message, so the conversion is
  // held in a named variable.
  const QByteArray utf8 = s.toUtf8();
  const char* p = utf8.constData();
  Basic(it, type, &p);
}

void AppendShape(DBusMessageIter* st, const QList<quint32>& shape) {
  DBusMessageIter a;
  Open(st, DBUS_TYPE_ARRAY, "u", &a);
  // A fixed array is appended as one block, and libdbus takes the address of the pointer to its
  // first element.
  const dbus_uint32_t* p = shape.constData();
  if (!dbus_message_iter_append_fixed_array(&a, DBUS_TYPE_UINT32, &p,
                                            static_cast<int>(shape.size())))
    throw std::bad_alloc();
  Close(st, &a);
}

}  // namespace

// Writes one value as the struct (qv): the type code, then a variant with the payload. An array of
// doubles with shape [2,3] becomes its code followed by a struct of the two shape numbers and six
// doubles. Reader::FromPayload undoes this, so both must agree on each type.
void AppendValue(DBusMessageIter* it, const wire::Value& v) {
  DBusMessageIter st, var;
  Open(it, DBUS_TYPE_STRUCT, nullptr, &st);
  dbus_uint16_t vt = v.vt;
  Basic(&st, DBUS_TYPE_UINT16, &vt);
  // The flag for a null string is part of the code that was just written, which is how the reader
  // tells a null string from an empty one. It is removed only for choosing the payload.
  const VARTYPE base = static_cast<VARTYPE>(v.vt & ~wire::kNullStringFlag);
  if (base & VT_ARRAY) {
    const VARTYPE et = static_cast<VARTYPE>(base & ~VT_ARRAY);
    DBusMessageIter arr, elems;
    Open(&st, DBUS_TYPE_VARIANT, ArraySignature(et), &var);
    Open(&var, DBUS_TYPE_STRUCT, nullptr, &arr);
    AppendShape(&arr, v.shape);
    // Doubles go as one block and strings as bare strings, which keeps large arrays small. Any
    // other element type is written as full (qv) values through recursion, with a type code each.
    if (et == VT_R8) {
      Open(&arr, DBUS_TYPE_ARRAY, "d", &elems);
      const double* p = v.doubles.constData();
      if (!dbus_message_iter_append_fixed_array(&elems, DBUS_TYPE_DOUBLE, &p,
                                                static_cast<int>(v.doubles.size())))
        throw std::bad_alloc();
    } else if (et == VT_BSTR) {
      Open(&arr, DBUS_TYPE_ARRAY, "s", &elems);
      for (const QString& s : v.strings) AppendString(&elems, s);
    } else {
      Open(&arr, DBUS_TYPE_ARRAY, "(qv)", &elems);
      for (const wire::Value& e : v.elements) AppendValue(&elems, e);
    }
    // Containers must be closed from the inside out, in the reverse order of opening.
    Close(&arr, &elems);
    Close(&var, &arr);
    Close(&st, &var);
    Close(it, &st);
    return;
  }
  // `sig` and `type` must name the same D-Bus type, and `p` must point to a variable of exactly
  // its size, since libdbus copies raw bytes.
  auto scalar = [&](int type, const char* sig, const void* p) {
    Open(&st, DBUS_TYPE_VARIANT, sig, &var);
    Basic(&var, type, p);
    Close(&st, &var);
  };
  switch (base) {
    // D-Bus has no signed byte, so VT_I1 travels as a 16-bit number. The reader checks its range
    // when it narrows it again.
    case VT_I1:
    case VT_I2: {
      dbus_int16_t x = static_cast<dbus_int16_t>(v.i);
      scalar(DBUS_TYPE_INT16, "n", &x);
      break;
    }
    case VT_I4:
    case VT_INT:
    case VT_ERROR: {
      dbus_int32_t x = static_cast<dbus_int32_t>(v.i);
      scalar(DBUS_TYPE_INT32, "i", &x);
      break;
    }
    case VT_I8:
    case VT_CY: {
      dbus_int64_t x = static_cast<dbus_int64_t>(v.i);
      scalar(DBUS_TYPE_INT64, "x", &x);
      break;
    }
    case VT_UI8: {
      dbus_uint64_t x = static_cast<dbus_uint64_t>(v.i);
      scalar(DBUS_TYPE_UINT64, "t", &x);
      break;
    }
    case VT_UI1: {
      unsigned char x = static_cast<unsigned char>(v.i);
      scalar(DBUS_TYPE_BYTE, "y", &x);
      break;
    }
    case VT_UI2: {
      dbus_uint16_t x = static_cast<dbus_uint16_t>(v.i);
      scalar(DBUS_TYPE_UINT16, "q", &x);
      break;
    }
    case VT_UI4:
    case VT_UINT: {
      dbus_uint32_t x = static_cast<dbus_uint32_t>(v.i);
      scalar(DBUS_TYPE_UINT32, "u", &x);
      break;
    }
    case VT_BOOL: {
      // libdbus accepts only 0 and 1 as a boolean, while automation may use -1 for true. The
      // comparison maps every nonzero number to 1.
      dbus_bool_t x = v.i != 0;
      scalar(DBUS_TYPE_BOOLEAN, "b", &x);
      break;
    }
    // All four travel as a double. The type code written before lets the reader rebuild the right
    // kind.
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_DECIMAL: scalar(DBUS_TYPE_DOUBLE, "d", &v.d); break;
    case VT_BSTR:
      Open(&st, DBUS_TYPE_VARIANT, "s", &var);
      AppendString(&var, v.s);
      Close(&st, &var);
      break;
    // An object is sent as its path, under the D-Bus type for paths, so that a reader cannot
    // confuse it with a string.
    case VT_DISPATCH:
      Open(&st, DBUS_TYPE_VARIANT, "o", &var);
      AppendString(&var, v.s, DBUS_TYPE_OBJECT_PATH);
      Close(&st, &var);
      break;
    default: {  // EMPTY, NULL: the type says it all
      dbus_bool_t x = FALSE;
      scalar(DBUS_TYPE_BOOLEAN, "b", &x);
      break;
    }
  }
  Close(it, &st);
}

void AppendRequest(DBusMessage* msg, std::int32_t id, const std::string* name, WORD flags,
                   const wire::ValueList& args, const std::vector<DISPID>& named, bool wantResult) {
  // The layout is one struct: member id or name, flags, an array of (qv) arguments, an array of
  // named ids and the wish for a result. ReadRequest walks the same order, so a change here needs
  // one there.
  DBusMessageIter it, st, a;
  dbus_message_iter_init_append(msg, &it);
  Open(&it, DBUS_TYPE_STRUCT, nullptr, &st);
  if (name) {
    // Lives until Basic has copied the text, since `p` may point into it.
    std::string holder;
    const char* p = Text(*name, holder);
    Basic(&st, DBUS_TYPE_STRING, &p);
  } else {
    dbus_int32_t x = id;
    Basic(&st, DBUS_TYPE_INT32, &x);
  }
  dbus_uint16_t f = flags;
  Basic(&st, DBUS_TYPE_UINT16, &f);
  Open(&st, DBUS_TYPE_ARRAY, "(qv)", &a);
  for (const wire::Value& v : args) AppendValue(&a, v);
  Close(&st, &a);
  Open(&st, DBUS_TYPE_ARRAY, "i", &a);
  // The ids are appended as one block of 32-bit numbers straight from the vector, which is valid
  // only while both types have the same size.
  static_assert(sizeof(DISPID) == sizeof(dbus_int32_t));
  const dbus_int32_t* p = reinterpret_cast<const dbus_int32_t*>(named.data());
  if (!dbus_message_iter_append_fixed_array(&a, DBUS_TYPE_INT32, &p,
                                            static_cast<int>(named.size())))
    throw std::bad_alloc();
  Close(&st, &a);
  dbus_bool_t w = wantResult;
  Basic(&st, DBUS_TYPE_BOOLEAN, &w);
  Close(&it, &st);
}

// --- reading -----------------------------------------------------------------------------

namespace {

// The D-Bus type of a scalar by automation type code; 0 for codes that do not travel.
int PayloadType(VARTYPE vt) {
  // This table must match what AppendValue writes for each code, because FromPayload compares the
  // arriving type with it before it reads. VT_VARIANT gives 0: it is allowed as an array's element
  // type but not as a value of its own.
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_BOOL: return DBUS_TYPE_BOOLEAN;
    case VT_I1:
    case VT_I2: return DBUS_TYPE_INT16;
    case VT_I4:
    case VT_INT:
    case VT_ERROR: return DBUS_TYPE_INT32;
    case VT_I8:
    case VT_CY: return DBUS_TYPE_INT64;
    case VT_UI1: return DBUS_TYPE_BYTE;
    case VT_UI2: return DBUS_TYPE_UINT16;
    case VT_UI4:
    case VT_UINT: return DBUS_TYPE_UINT32;
    case VT_UI8: return DBUS_TYPE_UINT64;
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_DECIMAL: return DBUS_TYPE_DOUBLE;
    case VT_BSTR: return DBUS_TYPE_STRING;
    case VT_DISPATCH: return DBUS_TYPE_OBJECT_PATH;
    default: return 0;
  }
}

bool IsElementType(VARTYPE et) { return et == VT_VARIANT || PayloadType(et) != 0; }

bool SignatureIs(DBusMessageIter* it, const char* want) {
  // libdbus allocates this text and the caller must free it. It is null when memory runs out,
  // which counts as no match.
  char* sig = dbus_message_iter_get_signature(it);
  const bool same = sig && std::strcmp(sig, want) == 0;
  dbus_free(sig);
  return same;
}

template <class T>
T Get(DBusMessageIter* it) {
  // T must have the size of the D-Bus value under the iterator, as nothing is converted. A boolean
  // is therefore read as dbus_bool_t, which has 32 bits, and not as bool.
  T v{};
  dbus_message_iter_get_basic(it, &v);
  return v;
}

}  // namespace

const char* Text(const std::string& s, std::string& holder) {
  // libdbus accepts only valid UTF-8. Valid text is returned without a copy; otherwise `holder`
  // takes a version in which the bad bytes became replacement characters. The result stays valid
  // only while both `s` and `holder` live unchanged, and text after an embedded zero byte is cut
  // off.
  if (dbus_validate_utf8(s.c_str(), nullptr)) return s.c_str();
  holder = QString::fromUtf8(s.c_str()).toUtf8().toStdString();
  return holder.c_str();
}

std::string String(DBusMessageIter* it) {
  // The pointer that libdbus gives belongs to the message, so the text is copied before the
  // message can go.
  const char* s = nullptr;
  dbus_message_iter_get_basic(it, &s);
  return s ? std::string(s) : std::string();
}

// Charges `n` elements to what this reader may still produce. The comparison comes before the
// subtraction because the numbers are unsigned: with 10 left, taking 3 leaves 7, and asking for 8
// then throws instead of wrapping round.
void Reader::Take(std::size_t n) {
  if (n <= budget_) {
    budget_ -= n;
    return;
  }
  wire::ThrowOverElementBudget(maxElements_);
}

// The caller must have checked that the iterator stands on a (qv) struct, as the steps below go in
// without looking.
Variant Reader::ReadValue(DBusMessageIter* it) { return ReadChecked(it); }

Variant Reader::ReadChecked(DBusMessageIter* it) {
  // Each value costs one, before anything is built. An array of doubles with shape [2,3] costs 1
  // for itself, 2 for the shape and 6 for the elements, 9 in all.
  Take();
  DBusMessageIter st, payload;
  dbus_message_iter_recurse(it, &st);
  const VARTYPE vt = Get<dbus_uint16_t>(&st);
  dbus_message_iter_next(&st);
  dbus_message_iter_recurse(&st, &payload);
  return FromPayload(vt, &payload);
}

Variant Reader::FromPayload(VARTYPE vt, DBusMessageIter* q) {
  // The type code and the payload come from the peer and may contradict each other. The real D-Bus
  // type is therefore compared with the code before any raw read.
  const int type = dbus_message_iter_get_arg_type(q);
  // Only the flag combined with VT_BSTR is known; with any other code it leads to the refusals
  // below.
  if (vt == (VT_BSTR | wire::kNullStringFlag)) {
    if (type != DBUS_TYPE_STRING) throw ComError(DISP_E_TYPEMISMATCH, "a null string travels as s");
    return Variant::NullStr();
  }
  if (vt & VT_ARRAY) {
    const VARTYPE et = static_cast<VARTYPE>(vt & ~VT_ARRAY);
    if (!IsElementType(et)) BadType(vt, "no such array type");
    // The whole signature of the struct is compared, so ReadArray can step through it without
    // further type checks.
    if (type != DBUS_TYPE_STRUCT || !SignatureIs(q, ArraySignature(et)))
      BadType(vt, "array payload of the wrong shape");
    return ReadArray(vt, q);
  }
  const int want = PayloadType(vt);
  if (want == 0) BadType(vt, "no such value type on the bus");
  if (type != want)
    throw ComError(DISP_E_TYPEMISMATCH, VarTypeName(vt) + " travels as another D-Bus type");
  switch (vt) {
    case VT_EMPTY: return Variant();
    case VT_NULL: return Variant::Null();
    case VT_I1: {
      const dbus_int16_t v = Get<dbus_int16_t>(q);
      // The 16-bit carrier can hold more than the type allows: 200 is refused here and does not
      // turn into -56.
      if (v < -128 || v > 127) throw ComError(DISP_E_OVERFLOW, "VT_I1 out of range");
      return Variant::I1(static_cast<std::int8_t>(v));
    }
    case VT_I2: return Variant::I2(Get<dbus_int16_t>(q));
    case VT_I4: return Variant::I4(Get<dbus_int32_t>(q));
    case VT_INT: return Variant::Int(Get<dbus_int32_t>(q));
    case VT_ERROR: return Variant::Error(Get<dbus_int32_t>(q));
    case VT_I8: return Variant::I8(Get<dbus_int64_t>(q));
    case VT_CY: return Variant::Cy(Get<dbus_int64_t>(q));
    case VT_UI1: return Variant::UI1(Get<unsigned char>(q));
    case VT_UI2: return Variant::UI2(Get<dbus_uint16_t>(q));
    case VT_UI4: return Variant::UI4(Get<dbus_uint32_t>(q));
    case VT_UINT: return Variant::UInt(Get<dbus_uint32_t>(q));
    case VT_UI8: return Variant::UI8(Get<dbus_uint64_t>(q));
    case VT_BOOL: return Variant::Bool(Get<dbus_bool_t>(q) != 0);
    case VT_R4: {
      const double d = Get<double>(q);
      // A finite number beyond the range of float, such as 1e39, is an overflow, since converting
      // it would be undefined. Infinities and NaN pass, because float has them too.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        throw ComError(DISP_E_OVERFLOW, "VT_R4 out of range");
      return Variant::R4(static_cast<float>(d));
    }
    case VT_R8: return Variant::R8(Get<double>(q));
    case VT_DATE: return Variant::Date(Get<double>(q));
    case VT_DECIMAL: return Variant::Decimal(Get<double>(q));
    case VT_BSTR: return Variant::Str(String(q));
    case VT_DISPATCH: {
      const std::string path = String(q);
      // An empty path or the null path stands for no object, and no proxy is made for it.
      if (path.empty() || path == wire::kNullPath) return Variant::Dispatch(DispatchPtr());
      return Variant::Dispatch(fromPath_(wire::Utf8(path)));
    }
    default: BadType(vt, "no such value type on the bus");
  }
}

Variant Reader::ReadArray(VARTYPE vt, DBusMessageIter* q) {
  const VARTYPE et = static_cast<VARTYPE>(vt & ~VT_ARRAY);
  std::vector<std::uint32_t> shape;
  std::vector<double> reals;
  std::vector<std::string> strings;
  std::vector<Variant> values;
  DBusMessageIter st, a;
  dbus_message_iter_recurse(q, &st);
  {
    dbus_message_iter_recurse(&st, &a);
    const dbus_uint32_t* p = nullptr;
    int n = 0;
    dbus_message_iter_get_fixed_array(&a, &p, &n);
    // The count is charged before the copy, so an oversized array fails before memory is spent on
    // it. The block belongs to the message, hence the copy.
    Take(static_cast<std::size_t>(n));
    shape.assign(p, p + n);
  }
  dbus_message_iter_next(&st);
  dbus_message_iter_recurse(&st, &a);
  // Just one of the three vectors is filled, the one that matches the element type, in the same
  // three-way choice that AppendValue makes.
  if (et == VT_R8) {
    const double* p = nullptr;
    int n = 0;
    dbus_message_iter_get_fixed_array(&a, &p, &n);
    Take(static_cast<std::size_t>(n));
    reals.assign(p, p + n);
  } else if (et == VT_BSTR) {
    // The iterator reports an invalid type at the end of the array, which ends the loop; an empty
    // array never enters it.
    while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRING) {
      Take();
      strings.push_back(String(&a));
      dbus_message_iter_next(&a);
    }
  } else {
    while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
      Variant e = ReadChecked(&a);  // the array's signature says (qv)
      // In a typed array each element still brings its own code and must agree with the array. An
      // array of VT_VARIANT takes elements of mixed types.
      if (et != VT_VARIANT && e.vt() != et)
        throw ComError(DISP_E_TYPEMISMATCH,
                       "element " + VarTypeName(e.vt()) + " in " + VarTypeName(vt));
      values.push_back(std::move(e));
      dbus_message_iter_next(&a);
    }
  }
  if (et == VT_R8) return Variant::DoubleArray(std::move(reals), std::move(shape));
  if (et == VT_BSTR) return Variant::StringArray(std::move(strings), std::move(shape));
  return Variant::Array(et, std::move(values), std::move(shape));
}

void Reader::ReadRequest(DBusMessageIter* it, std::int32_t* id, std::string* name, WORD& flags,
                         DispParams& params, bool& wantResult) {
  // `name` decides the form: when it is set the first member is read as a string, otherwise `id`
  // must not be null. The caller has checked the signature for that form. Arguments are appended,
  // so `params` should come in empty.
  DBusMessageIter st, a;
  dbus_message_iter_recurse(it, &st);
  if (name)
    *name = String(&st);
  else
    *id = Get<dbus_int32_t>(&st);
  dbus_message_iter_next(&st);
  const dbus_uint16_t f = Get<dbus_uint16_t>(&st);
  dbus_message_iter_next(&st);
  dbus_message_iter_recurse(&st, &a);
  while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
    // All arguments draw on the one budget of this reader, so many small arrays cost as much as
    // one large array.
    params.args.push_back(ReadChecked(&a));
    dbus_message_iter_next(&a);
  }
  dbus_message_iter_next(&st);
  dbus_message_iter_recurse(&st, &a);
  {
    const dbus_int32_t* p = nullptr;
    int n = 0;
    dbus_message_iter_get_fixed_array(&a, &p, &n);
    // The named ids are charged as well, before they are copied.
    Take(static_cast<std::size_t>(n));
    params.named.assign(p, p + n);
  }
  dbus_message_iter_next(&st);
  wantResult = Get<dbus_bool_t>(&st) != 0;
  flags = f;
}

// --- server side -------------------------------------------------------------------------

namespace {

// Limits of what a direct client may cost the server beyond its calls.
constexpr std::size_t kMaxPeers = 256;
// 256 shifted by 20 bits is 268,435,456 bytes. Listener::Send drops a peer whose unsent replies
// exceed it.
constexpr long kMaxOutgoingBytes = 256L << 20;  // a peer that reads nothing of its replies
constexpr int kAttachTimeoutMs = 30000;

// libdbus asks this once a peer has authenticated; any user other than the server's own is turned
// away.
dbus_bool_t SameUser(DBusConnection*, unsigned long uid, void*) { return uid == ::getuid(); }

// A QSocketNotifier watches one direction only, so a libdbus watch may need two. The struct hangs
// on the watch as its data, and RemoveWatch deletes it.
struct Watch {
  QSocketNotifier* read = nullptr;
  QSocketNotifier* write = nullptr;
};

}  // namespace

// Joins libdbus to the Qt loop and owns the connections. A message is answered in Pump, either
// right after the notifier has read it or in a queued turn, one message per turn.
struct Listener::Impl {
  // Owned through shared_ptr by the map, and for a while by Pump and Drop, so it can outlive its
  // place in the map while its handler still runs.
  struct Conn : Peer {
    Impl* owner = nullptr;
    bool pumping = false;   // a turn of this connection is queued
    bool handling = false;  // one of its messages is being answered
    // Set when the connection has left the map. Code that still holds the object must then neither
    // answer nor send.
    bool dropped = false;
    QTimer* attachDeadline = nullptr;
    ~Conn() {
      delete attachDeadline;
      if (conn) {
        // The callback is removed first, because closing can report a new dispatch status and
        // would call back into an object that is being destroyed.
        dbus_connection_set_dispatch_status_function(conn, nullptr, nullptr, nullptr);
        dbus_connection_close(conn);  // removes its watches and timeouts
        dbus_connection_unref(conn);
      }
    }
  };

  Handler handler;
  QObject context;                    // queued turns end with the listener
  // While it is set, DispatchStatus queues no turn for that connection, because whoever set it
  // takes care of what was read.
  DBusConnection* reading = nullptr;  // whose socket libdbus reads now
  DBusServer* server = nullptr;
  // Queued turns keep only the raw pointer and find out here whether the connection still exists.
  std::map<DBusConnection*, std::shared_ptr<Conn>> conns;
  std::string socketPath;
  std::string ownFolder;  // a folder made for this process, removed when empty

  // --- watches and timeouts in the Qt loop; what a connection's socket brings is answered
  // right after libdbus has read it.
  static dbus_bool_t AddWatch(DBusWatch* w, void* data) {
    auto* c = static_cast<Conn*>(data);  // null for the listening socket
    Impl* owner = c ? c->owner : nullptr;
    // Taken from the Conn now and captured by value, so NewConnection must fill in `owner` and
    // `conn` before it installs these callbacks.
    DBusConnection* conn = c ? c->conn : nullptr;
    auto* watch = new Watch;
    const int fd = dbus_watch_get_unix_fd(w);
    const unsigned flags = dbus_watch_get_flags(w);
    auto make = [&](QSocketNotifier::Type type, unsigned cond) {
      auto* n = new QSocketNotifier(fd, type);
      QObject::connect(n, &QSocketNotifier::activated, n, [w, cond, owner, conn] {
        if (!owner) {
          // The listening socket has no Conn and no messages to pump; handling its watch makes
          // libdbus accept the client and call NewConnection.
          dbus_watch_handle(w, cond);
          return;
        }
        // What this reads is answered right after; no turn of the loop needs queueing for it.
        owner->reading = conn;
        dbus_watch_handle(w, cond);
        owner->reading = nullptr;
        // Pump looks the connection up again, as handling the watch may have changed its state.
        owner->Pump(conn);
      });
      // libdbus often creates a watch switched off, above all the one for writing. A notifier left
      // on would fire all the time on a writable socket.
      n->setEnabled(dbus_watch_get_enabled(w));
      return n;
    };
    if (flags & DBUS_WATCH_READABLE) watch->read = make(QSocketNotifier::Read, DBUS_WATCH_READABLE);
    if (flags & DBUS_WATCH_WRITABLE)
      watch->write = make(QSocketNotifier::Write, DBUS_WATCH_WRITABLE);
    dbus_watch_set_data(w, watch, nullptr);
    return TRUE;
  }
  static void Retire(QSocketNotifier* n) {
    if (!n) return;
    // Disabled at once, since deletion comes only with a later turn and the watch it refers to is
    // about to go.
    n->setEnabled(false);
    n->deleteLater();  // it may be the one whose signal runs now
  }
  static void RemoveWatch(DBusWatch* w, void*) {
    auto* watch = static_cast<Watch*>(dbus_watch_get_data(w));
    // Nothing is attached when the watch has been removed already.
    if (!watch) return;
    Retire(watch->read);
    Retire(watch->write);
    delete watch;
    dbus_watch_set_data(w, nullptr, nullptr);
  }
  static void ToggleWatch(DBusWatch* w, void*) {
    auto* watch = static_cast<Watch*>(dbus_watch_get_data(w));
    if (!watch) return;
    const bool on = dbus_watch_get_enabled(w);
    if (watch->read) watch->read->setEnabled(on);
    if (watch->write) watch->write->setEnabled(on);
  }
  static dbus_bool_t AddTimeout(DBusTimeout* t, void*) {
    auto* timer = new QTimer;
    timer->setInterval(dbus_timeout_get_interval(t));
    // The timer repeats, as libdbus expects, until the timeout is disabled or removed.
    QObject::connect(timer, &QTimer::timeout, timer, [t] { dbus_timeout_handle(t); });
    if (dbus_timeout_get_enabled(t)) timer->start();
    dbus_timeout_set_data(t, timer, nullptr);
    return TRUE;
  }
  static void RemoveTimeout(DBusTimeout* t, void*) {
    auto* timer = static_cast<QTimer*>(dbus_timeout_get_data(t));
    if (!timer) return;
    timer->stop();
    timer->deleteLater();
    dbus_timeout_set_data(t, nullptr, nullptr);
  }
  static void ToggleTimeout(DBusTimeout* t, void*) {
    auto* timer = static_cast<QTimer*>(dbus_timeout_get_data(t));
    if (!timer) return;
    // libdbus may change the interval together with the state, so it is read anew each time.
    timer->setInterval(dbus_timeout_get_interval(t));
    if (dbus_timeout_get_enabled(t))
      timer->start();
    else
      timer->stop();
  }
  static void DispatchStatus(DBusConnection* conn, DBusDispatchStatus status, void* data) {
    if (status != DBUS_DISPATCH_DATA_REMAINS) return;
    Impl* owner = static_cast<Conn*>(data)->owner;
    // libdbus does not allow messages to be dispatched from within this callback, so the work is
    // only queued here.
    if (owner->reading != conn) owner->Schedule(conn);
  }

  static void NewConnection(DBusServer*, DBusConnection* conn, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (self->conns.size() >= kMaxPeers) return;  // not referenced: libdbus closes it
    auto c = std::make_shared<Conn>();
    c->owner = self;
    // libdbus closes a new connection that nobody has referenced when this function returns. The
    // reference taken here keeps it, and the destructor of Conn gives it back.
    c->conn = dbus_connection_ref(conn);
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    dbus_connection_set_unix_user_function(conn, SameUser, nullptr, nullptr);
    dbus_connection_set_allow_anonymous(conn, FALSE);
    // Installing the functions calls AddWatch at once for watches that exist already, which is why
    // `c` is complete by now.
    if (!dbus_connection_set_watch_functions(conn, AddWatch, RemoveWatch, ToggleWatch, c.get(),
                                             nullptr) ||
        !dbus_connection_set_timeout_functions(conn, AddTimeout, RemoveTimeout, ToggleTimeout,
                                               c.get(), nullptr))
      return;  // `c` closes it
    dbus_connection_set_dispatch_status_function(conn, DispatchStatus, c.get(), nullptr);
    // A connection that never says who it is does not hold its place for long.
    c->attachDeadline = new QTimer;
    c->attachDeadline->setSingleShot(true);
    QObject::connect(c->attachDeadline, &QTimer::timeout, c->attachDeadline, [self, conn] {
      // Dropped after this signal: the timer goes with the connection.
      QTimer::singleShot(0, &self->context, [self, conn] {
        auto it = self->conns.find(conn);
        // Looked up anew, because the connection may have attached or gone since the deadline
        // passed.
        if (it != self->conns.end() && !it->second->attached()) self->Drop(conn);
      });
    });
    c->attachDeadline->start(kAttachTimeoutMs);
    // Entered last, so every earlier return leaves the map untouched and `c` cleans up on its own.
    self->conns[conn] = std::move(c);
  }

  void Schedule(DBusConnection* conn) {
    auto it = conns.find(conn);
    // One queued turn per connection is enough: Pump queues the next one itself while messages
    // remain.
    if (it == conns.end() || it->second->pumping) return;
    it->second->pumping = true;
    QTimer::singleShot(0, &context, [this, conn] {
      auto it2 = conns.find(conn);
      if (it2 == conns.end()) return;
      // Cleared before Pump runs, or the Schedule at its end would take this turn for one still
      // waiting and the remaining messages would be stuck.
      it2->second->pumping = false;
      Pump(conn);
    });
  }

  // Answers one message of the connection, then lets the loop turn before the next, so that
  // every connection and the bus take turns.
  void Pump(DBusConnection* conn) {
    auto it = conns.find(conn);
    if (it == conns.end()) return;
    std::shared_ptr<Conn> c = it->second;  // alive through the handler
    // A member that pumps events while it runs: this connection's next message waits for
    // its reply (a client sends its next call only then anyway); the turn after it looks.
    if (c->handling) return;
    bool answered = false;
    if (dbus_connection_get_dispatch_status(conn) == DBUS_DISPATCH_DATA_REMAINS) {
      DBusMessage* raw = dbus_connection_pop_message(conn);
      if (raw) {
        MessagePtr msg(raw);
        // libdbus itself puts this signal at the end of the queue when the socket closes, so
        // requests read earlier have been answered by then.
        if (dbus_message_is_signal(raw, DBUS_INTERFACE_LOCAL, "Disconnected")) {
          Drop(conn);
          return;
        }
        if (c->pid == 0) {
          unsigned long pid = 0;
          if (dbus_connection_get_unix_process_id(conn, &pid)) c->pid = static_cast<pid_t>(pid);
        }
        // Messages of any other type are taken off the queue and ignored, so they cannot block the
        // calls behind them.
        if (dbus_message_get_type(raw) == DBUS_MESSAGE_TYPE_METHOD_CALL && !c->dropped) {
          c->handling = true;
          handler(*c, raw);
          c->handling = false;
          answered = true;
        }
      }
    }
    // The handler may have dropped this very connection, through Send or DropClient. `c` keeps the
    // object alive until here, but nothing more may be done with it.
    if (c->dropped) return;
    if (!dbus_connection_get_is_connected(conn)) {
      Drop(conn);
      return;
    }
    // Waits only after an answer, since only then is a next call likely to follow at once.
    if (answered) AwaitNext(conn);
    if (dbus_connection_get_dispatch_status(conn) == DBUS_DISPATCH_DATA_REMAINS) Schedule(conn);
  }

  // A client that makes one call per value sends its next call right after our reply: waiting
  // a moment for it costs less than the wake-up of a loop that went to sleep (a wake on a busy
  // machine takes tens of microseconds). What arrives is read and answered in a turn of its own.
  void AwaitNext(DBusConnection* conn) {
    constexpr auto kSpin = std::chrono::microseconds(50);
    int fd = -1;
    // When a message is already waiting there is nothing to wait for, and Pump queues its turn
    // right after.
    if (dbus_connection_get_dispatch_status(conn) == DBUS_DISPATCH_DATA_REMAINS ||
        !dbus_connection_get_unix_fd(conn, &fd) || fd < 0)
      return;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    // `revents` starts at zero, so a failing poll, which ends the loop with -1, falls through to
    // the return below just like an event without input.
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 0) == 0)
      if (std::chrono::steady_clock::now() >= until) return;
    if (!(p.revents & POLLIN)) return;
    // Marked as being read so that no turn is queued from the callback; the last line of Pump
    // queues it.
    reading = conn;
    dbus_connection_read_write(conn, 0);
    reading = nullptr;
  }

  void Drop(DBusConnection* conn) {
    auto it = conns.find(conn);
    if (it == conns.end()) return;
    // Moved out before the erase, so the destructor runs after the map is consistent again, or
    // later still if Pump holds a reference. A second call for the same connection finds nothing
    // and returns.
    std::shared_ptr<Conn> c = std::move(it->second);
    conns.erase(it);
    c->dropped = true;
    // Closed once nothing on the stack uses it any more.
  }
};

Listener::Listener(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
}

Listener::~Listener() { Close(); }

bool Listener::Listen(std::string* error) {
  // Calling it again while listening changes nothing and counts as success.
  if (impl_->server) return true;
  const std::string folder = SocketFolder(error);
  if (folder.empty()) return false;
  std::random_device rd;
  char name[64];
  // Process id and 16 random hex digits, as in "/s4242-0a1b2c3d4e5f6071", keep servers that share
  // one folder apart.
  std::snprintf(name, sizeof name, "/s%ld-%08x%08x", static_cast<long>(::getpid()), rd(), rd());
  const std::string path = folder + name;
  // Characters such as a comma or semicolon have a meaning in a D-Bus address and must be escaped,
  // or a folder name could break it apart.
  char* escaped = dbus_address_escape_value(path.c_str());
  if (!escaped) {
    if (error) *error = "out of memory";
    return false;
  }
  const std::string listen = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  DBusError err;
  dbus_error_init(&err);
  DBusServer* server = dbus_server_listen(listen.c_str(), &err);
  if (!server) {
    if (error)
      *error = std::string("cannot listen on ") + path + ": " + (err.message ? err.message : "");
    dbus_error_free(&err);
    return false;
  }
  // The socket is only ever reached by this user (the folder), and only this user's
  // credentials are taken (EXTERNAL, SameUser).
  const char* mechanisms[] = {"EXTERNAL", nullptr};
  if (!dbus_server_set_auth_mechanisms(server, mechanisms) ||
      !dbus_server_set_watch_functions(server, Impl::AddWatch, Impl::RemoveWatch, Impl::ToggleWatch,
                                       nullptr, nullptr) ||
      !dbus_server_set_timeout_functions(server, Impl::AddTimeout, Impl::RemoveTimeout,
                                         Impl::ToggleTimeout, nullptr, nullptr)) {
    // libdbus requires a server to be disconnected before its last reference goes. impl_->server
    // is still unset here, so Close would not do it.
    dbus_server_disconnect(server);
    dbus_server_unref(server);
    if (error) *error = "out of memory";
    return false;
  }
  // No client can get in before this is set, because connections are accepted only when the Qt
  // loop runs the notifier.
  dbus_server_set_new_connection_function(server, Impl::NewConnection, impl_.get(), nullptr);
  char* address = dbus_server_get_address(server);
  // This address, as libdbus formats it, is what clients need; the text is copied since libdbus
  // allocated it.
  address_ = address ? address : "";
  dbus_free(address);
  impl_->server = server;
  impl_->socketPath = path;
  // The folder under XDG_RUNTIME_DIR is shared with other servers and stays. Only a folder made
  // for this process is remembered for removal.
  if (folder != RuntimeFolder()) impl_->ownFolder = folder;
  return true;
}

void Listener::Send(Peer& peer, DBusMessage* reply) {
  // The cast holds only for a Peer that this listener created, such as the one given to the
  // handler.
  auto& c = static_cast<Impl::Conn&>(peer);
  if (c.dropped || !c.conn) return;
  // Sending only queues the reply; the write notifier carries it out as the socket takes it. The
  // size is therefore tested after queuing, and a peer over the limit is dropped together with its
  // unread replies.
  if (!dbus_connection_send(c.conn, reply, nullptr) ||
      dbus_connection_get_outgoing_size(c.conn) > kMaxOutgoingBytes)
    impl_->Drop(c.conn);
}

void Listener::DropClient(const QString& client) {
  // Collected first, because Drop erases from the map that the loop walks. One client may have
  // several connections, and all of them go.
  std::vector<DBusConnection*> gone;
  for (const auto& c : impl_->conns)
    if (c.second->client == client) gone.push_back(c.first);
  for (DBusConnection* conn : gone) impl_->Drop(conn);
}

void Listener::Close() {
  // What the peers were answered leaves before the end, but a peer that reads nothing does
  // not hold the server up for long.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (auto& c : impl_->conns)
    while (dbus_connection_get_is_connected(c.first) &&
           dbus_connection_has_messages_to_send(c.first) &&
           std::chrono::steady_clock::now() < deadline)
      dbus_connection_read_write(c.first, 50);
  // Destroying each Conn closes its connection and removes its notifiers and timers.
  impl_->conns.clear();
  if (impl_->server) {
    dbus_server_disconnect(impl_->server);  // removes the socket file
    dbus_server_unref(impl_->server);
    impl_->server = nullptr;
  }
  // rmdir removes only an empty folder, so it has to come after the server has taken its socket
  // file away.
  if (!impl_->ownFolder.empty()) ::rmdir(impl_->ownFolder.c_str());
  impl_->ownFolder.clear();
  // Everything is back in its initial state, so a second Close, as from the destructor, does
  // nothing and Listen can start afresh.
  address_.clear();
}

}  // namespace automation::peer
