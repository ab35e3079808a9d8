// Bus form of automation values and errors, shared by the client and the server side of the
// transport. Internal to platform/automation (QtDBus).
//
// A value travels as the struct (q vt, v value); vt is the automation type code, so a BOOL stays
// a BOOL and a short a short. The D-Bus type inside the variant is fixed by vt:
//   VT_EMPTY, VT_NULL       b (false; the type says it all)
//   VT_I1, VT_I2            n (VT_I1 within -128..127)
//   VT_I4, VT_INT, VT_ERROR i            VT_I8, VT_CY   x
//   VT_UI1 y   VT_UI2 q   VT_UI4, VT_UINT u   VT_UI8 t   VT_BOOL b
//   VT_R4, VT_R8, VT_DATE, VT_DECIMAL d (VT_R4 within the range of a float: widened exactly)
//   VT_BSTR s; a null string pointer is vt | 0x8000 (kNullStringFlag) with an empty s
//   VT_DISPATCH o, the null object "/"
//   VT_ARRAY | VT_R8 (au shape, ad elements), VT_ARRAY | VT_BSTR (au shape, as elements), any
//   other array (au shape, a(qv) elements, each of the array's element type unless that is
//   VT_VARIANT); the shape lists the length of each dimension, first index fastest.
// A reader checks every signature before it unpacks anything: an unknown type code or an array
// payload of the wrong shape is DISP_E_BADVARTYPE, a scalar payload of another D-Bus type or an
// array element of another type DISP_E_TYPEMISMATCH, a value outside its type's range
// DISP_E_OVERFLOW, a shape that does not match the element count E_INVALIDARG.
//
// Interface "org.qelso.Automation" on every object path:
//   GetIDsOfNames(s name) -> i id
//   Invoke((i id, q flags, a(qv) args last-first, ai named, b wantResult)) -> (qv) result
//   InvokeByName((s name, q flags, a(qv) args, ai named, b wantResult)) -> (qv) result
//                                  GetIDsOfNames and Invoke in one call
//   The request of both is one struct: the bus library rewrites the message header for every
//   top-level argument, which costs more than the whole rest of a small call.
//   Release()                      (no reply expected)
// Interface "org.qelso.Automation.Factory" on kFactoryPath:
//   CreateInstance(s progId) -> o  a new root object, one reference held by the caller
//   LiveObjects() -> i             objects the server process holds (for tests)
// A call without an interface name is dispatched by its member name.
//
// Errors: kExceptionError (the member raised; signature "sqsssui": the message (= description),
// then q code, s source, s description, s help file, u help context, i scode); kStatusError (a
// plain failure status; "si": the message, then i status); kNameError (InvokeByName's name
// lookup failed; "si" as kStatusError). A request of the wrong signature is answered with
// org.freedesktop.DBus.Error.InvalidArgs, an unknown member with UnknownMethod, an unknown
// interface with UnknownInterface, an object the caller does not hold with UnknownObject.
// A request holding more elements than the server allows (arguments, named ids, shape entries
// and array elements, nested ones included), or a result that would give a client more objects
// than it may hold, raises an exception with scode E_OUTOFMEMORY that says so.
#pragma once

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/automation/dispatch.h"

namespace automation::wire {

inline constexpr const char* kInterface = "org.qelso.Automation";
inline constexpr const char* kFactoryInterface = "org.qelso.Automation.Factory";
inline constexpr const char* kFactoryPath = "/factory";
inline constexpr const char* kObjectRoot = "/o";
inline constexpr const char* kNullPath = "/";
inline constexpr const char* kExceptionError = "org.qelso.Automation.Error.Exception";
inline constexpr const char* kStatusError = "org.qelso.Automation.Error.Status";
inline constexpr const char* kNameError = "org.qelso.Automation.Error.Name";
inline constexpr VARTYPE kNullStringFlag = 0x8000;

// The bus's own error names that the server answers with and the client tells apart.
inline constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr const char* kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr const char* kUnknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";
inline constexpr const char* kUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
inline constexpr const char* kUnknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";

inline constexpr const char* kValueSignature = "(qv)";
inline constexpr const char* kInvokeSignature = "(iqa(qv)aib)";
inline constexpr const char* kInvokeByNameSignature = "(sqa(qv)aib)";
inline constexpr const char* kExceptionSignature = "sqsssui";
inline constexpr const char* kStatusSignature = "si";

// Elements one message may carry when nobody says otherwise: far above the largest arrays the
// program exchanges (a band matrix of a few hundred subsystems), far below what exhausts memory.
inline constexpr std::size_t kDefaultMaxElements = std::size_t(1) << 22;

// One value in bus form, for sending; objects are already reduced to paths.
struct Value {
  quint16 vt = VT_EMPTY;
  qint64 i = 0;
  double d = 0;
  QString s;  // strings and object paths
  QList<quint32> shape;
  QList<double> doubles;
  QStringList strings;
  QList<Value> elements;
};
using ValueList = QList<Value>;

// The request of Invoke (T = qint32, a member id) and of InvokeByName (T = QString, a name).
template <class T>
struct Request {
  T target{};
  quint16 flags = 0;
  ValueList args;
  QList<qint32> named;
  bool wantResult = false;
};
using InvokeRequest = Request<qint32>;
using InvokeByNameRequest = Request<QString>;

void RegisterTypes();

// Object <-> path translation is the caller's: the client maps its proxies to their paths, the
// server its objects. A translator that cannot map an object throws ComError (or DispatchError).
using ToPath = std::function<QString(IDispatch*)>;
using FromPath = std::function<DispatchPtr(const QString&)>;

Value ToWire(const Variant& v, const ToPath& toPath);

// Reads values from received messages, checking each signature before it unpacks, and counts
// the elements against a budget for the whole message. Throws ComError with the statuses above,
// or DispatchError when the budget is exceeded.
class Reader {
 public:
  Reader(FromPath fromPath, std::size_t maxElements)
      : fromPath_(std::move(fromPath)), budget_(maxElements) {}

  // The (qv) at the argument's position.
  Variant ReadValue(const QDBusArgument& arg);
  // A value that arrived as a top-level argument or inside a variant.
  Variant ReadValue(const QVariant& arg);
  // The request struct of Invoke or InvokeByName; the message's signature has been checked.
  template <class T>
  void ReadRequest(const QDBusArgument& arg, T& target, WORD& flags, DispParams& params,
                   bool& wantResult);

 private:
  Variant ReadChecked(const QDBusArgument& arg);
  Variant FromPayload(VARTYPE vt, const QVariant& q);
  Variant ReadArray(VARTYPE vt, const QDBusArgument& a);
  void Take(std::size_t n = 1);

  FromPath fromPath_;
  std::size_t budget_;
  std::size_t maxElements_ = budget_;
};

QString Utf8(const std::string& s);
std::string Utf8(const QString& s);

// The D-Bus signature of an array payload of element type et: (auad), (auas) or (aua(qv)).
const char* ArraySignature(VARTYPE et);
// The ComError (DISP_E_BADVARTYPE) of a value whose payload does not fit its type code.
[[noreturn]] void BadType(VARTYPE vt, const char* why);

// The DispatchError of a message with more than maxElements values; both transports' readers
// raise it.
[[noreturn]] void ThrowOverElementBudget(std::size_t maxElements);

}  // namespace automation::wire

Q_DECLARE_METATYPE(automation::wire::Value)
Q_DECLARE_METATYPE(automation::wire::InvokeRequest)
Q_DECLARE_METATYPE(automation::wire::InvokeByNameRequest)

QDBusArgument& operator<<(QDBusArgument& arg, const automation::wire::Value& v);
// Demarshalling of these types is not used: Reader unpacks received messages. QtDBus wants the
// operator for the type registration only.
const QDBusArgument& operator>>(const QDBusArgument& arg, automation::wire::Value& v);

template <class T>
QDBusArgument& operator<<(QDBusArgument& arg, const automation::wire::Request<T>& r) {
  arg.beginStructure();
  arg << r.target << r.flags << r.args << r.named << r.wantResult;
  arg.endStructure();
  return arg;
}
template <class T>
const QDBusArgument& operator>>(const QDBusArgument& arg, automation::wire::Request<T>&) {
  return arg;
}
