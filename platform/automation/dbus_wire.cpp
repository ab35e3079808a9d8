#include "platform/automation/dbus_wire.h"

#include <QDBusObjectPath>
#include <QDBusVariant>

#include <cmath>
#include <limits>

namespace automation::wire {
namespace {

// The three array structs exist only as QVariant payloads: each gives QtDBus a distinct C++ type,
// and so a distinct signature, for one kind of element.
struct DoubleArray {
  QList<quint32> shape;
  QList<double> values;
};
struct StringArray {
  QList<quint32> shape;
  QStringList values;
};
struct ValueArray {
  QList<quint32> shape;
  QList<Value> values;
};

}  // namespace
}  // namespace automation::wire

// The macro must stand at global scope, which is why the namespaces are closed here, and before
// the first QVariant::fromValue on these types.
Q_DECLARE_METATYPE(automation::wire::DoubleArray)
Q_DECLARE_METATYPE(automation::wire::StringArray)
Q_DECLARE_METATYPE(automation::wire::ValueArray)

using automation::wire::DoubleArray;
using automation::wire::StringArray;
using automation::wire::Value;
using automation::wire::ValueArray;

namespace {

// Writes the struct (au shape, then elements) whose signature ArraySignature expects on the
// reading side; swapping the two fields would make every array unreadable.
template <class A>
QDBusArgument& WriteArray(QDBusArgument& arg, const A& a) {
  arg.beginStructure();
  arg << a.shape << a.values;
  arg.endStructure();
  return arg;
}

}  // namespace

// Only written: received arrays are unpacked by wire::Reader.
QDBusArgument& operator<<(QDBusArgument& arg, const DoubleArray& a) { return WriteArray(arg, a); }
const QDBusArgument& operator>>(const QDBusArgument& arg, DoubleArray&) { return arg; }
QDBusArgument& operator<<(QDBusArgument& arg, const StringArray& a) { return WriteArray(arg, a); }
const QDBusArgument& operator>>(const QDBusArgument& arg, StringArray&) { return arg; }
QDBusArgument& operator<<(QDBusArgument& arg, const ValueArray& a) { return WriteArray(arg, a); }
const QDBusArgument& operator>>(const QDBusArgument& arg, ValueArray&) { return arg; }

// Writes one value as (qv). For a general array the elements are Values themselves, so marshalling
// the ValueArray payload comes back to this operator for each element. The payload types chosen
// here must agree with PayloadType, or Reader refuses the message.
QDBusArgument& operator<<(QDBusArgument& arg, const Value& v) {
  using namespace automation;
  arg.beginStructure();
  arg << v.vt;
  // The flag is stripped only for choosing the payload; the code already written keeps it. A null
  // string has vt 0x8008, so base is 8 (VT_BSTR) and the empty v.s goes out as its payload.
  const VARTYPE base = static_cast<VARTYPE>(v.vt & ~wire::kNullStringFlag);
  QVariant q;
  if (base & VT_ARRAY) {
    const VARTYPE et = static_cast<VARTYPE>(base & ~VT_ARRAY);
    if (et == VT_R8)
      q = QVariant::fromValue(DoubleArray{v.shape, v.doubles});
    else if (et == VT_BSTR)
      q = QVariant::fromValue(StringArray{v.shape, v.strings});
    else
      q = QVariant::fromValue(ValueArray{v.shape, v.elements});
  } else {
    switch (base) {
      // D-Bus has no signed byte, so VT_I1 is widened to 16 bits; FromPayload checks the range
      // when it narrows the value again.
      case VT_I1:
      case VT_I2: q = QVariant::fromValue(static_cast<qint16>(v.i)); break;
      case VT_I4:
      case VT_INT:
      case VT_ERROR: q = QVariant::fromValue(static_cast<qint32>(v.i)); break;
      case VT_I8:
      case VT_CY: q = QVariant::fromValue(static_cast<qint64>(v.i)); break;
      // The value is held in a signed 64-bit field and the cast restores the unsigned reading: an
      // i of -1 goes out as 18446744073709551615.
      case VT_UI8: q = QVariant::fromValue(static_cast<quint64>(v.i)); break;
      case VT_UI1: q = QVariant::fromValue(static_cast<uchar>(v.i)); break;
      case VT_UI2: q = QVariant::fromValue(static_cast<quint16>(v.i)); break;
      case VT_UI4:
      case VT_UINT: q = QVariant::fromValue(static_cast<quint32>(v.i)); break;
      case VT_BOOL: q = QVariant::fromValue(v.i != 0); break;
      // D-Bus has no single-precision type either, so VT_R4 shares the double payload; every float
      // fits a double exactly.
      case VT_R4:
      case VT_R8:
      case VT_DATE:
      case VT_DECIMAL: q = QVariant::fromValue(v.d); break;
      case VT_BSTR: q = QVariant::fromValue(v.s); break;
      case VT_DISPATCH: q = QVariant::fromValue(QDBusObjectPath(v.s)); break;
      default: q = QVariant::fromValue(false); break;  // EMPTY, NULL: the type says it all
    }
  }
  // The QDBusVariant wrapper gives the second field the signature v whatever q holds, so the outer
  // struct stays (qv) for each type code.
  arg << QDBusVariant(q);
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Value&) { return arg; }

namespace automation::wire {

// The length is passed explicitly, so text with embedded NUL characters is not cut short; the
// overload below does the same in the other direction.
QString Utf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string Utf8(const QString& s) {
  QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// The static initialiser runs once, even when several threads call this at the same time, so
// callers may repeat the call freely.
void RegisterTypes() {
  static const bool done = [] {
    qDBusRegisterMetaType<Value>();
    qDBusRegisterMetaType<ValueList>();
    qDBusRegisterMetaType<DoubleArray>();
    qDBusRegisterMetaType<StringArray>();
    qDBusRegisterMetaType<ValueArray>();
    qDBusRegisterMetaType<InvokeRequest>();
    qDBusRegisterMetaType<InvokeByNameRequest>();
    return true;
  }();
  (void)done;
}

// Copies a Variant into bus form. Only the fields that belong to the type code are filled; the
// rest keep their defaults. An exception from toPath passes through to the caller.
Value ToWire(const Variant& v, const ToPath& toPath) {
  Value w;
  w.vt = v.vt();
  if (v.IsArray()) {
    for (auto d : v.GetShape()) w.shape.append(d);
    const VARTYPE et = static_cast<VARTYPE>(v.vt() & ~VT_ARRAY);
    if (et == VT_R8) {
      const auto& d = v.GetDoubles();
      w.doubles = QList<double>(d.begin(), d.end());
    } else if (et == VT_BSTR) {
      const auto& s = v.GetStrings();
      w.strings.reserve(static_cast<qsizetype>(s.size()));
      for (const auto& e : s) w.strings.append(Utf8(e));
    } else {
      // toPath goes down with the recursion, so objects inside nested arrays are reduced to paths
      // as well.
      for (const auto& e : v.GetElements()) w.elements.append(ToWire(e, toPath));
    }
    return w;
  }
  switch (v.vt()) {
    case VT_EMPTY:
    case VT_NULL: break;
    case VT_BSTR:
      // Only the flag tells a null string from an empty one, since both leave w.s empty.
      if (v.IsNullStr())
        w.vt |= kNullStringFlag;
      else
        w.s = Utf8(v.GetStr());
      break;
    case VT_DISPATCH: w.s = v.GetDispatch() ? toPath(v.GetDispatch()) : QString(kNullPath); break;
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_DECIMAL: w.d = v.GetReal(); break;
    default:
      // Whatever the cases above did not take is treated as an integer, so by-reference codes have
      // to be refused before GetInteger is asked for a value.
      if (v.vt() & VT_BYREF) throw ComError(DISP_E_BADVARTYPE, "by-reference values cannot travel");
      w.i = v.GetInteger();
      break;
  }
  return w;
}

// --- reading -------------------------------------------------------------------------------

namespace {

// The Qt type that QtDBus gives a basic D-Bus type inside a variant, by automation type code;
// UnknownType for codes that do not travel.
int PayloadType(VARTYPE vt) {
  // Must mirror the switch in operator<< for Value. A new type code needs a matching case here, in
  // that operator and in FromPayload, and also in ToWire unless it is an integer.
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_BOOL: return QMetaType::Bool;
    case VT_I1:
    case VT_I2: return QMetaType::Short;
    case VT_I4:
    case VT_INT:
    case VT_ERROR: return QMetaType::Int;
    case VT_I8:
    case VT_CY: return QMetaType::LongLong;
    case VT_UI1: return QMetaType::UChar;
    case VT_UI2: return QMetaType::UShort;
    case VT_UI4:
    case VT_UINT: return QMetaType::UInt;
    case VT_UI8: return QMetaType::ULongLong;
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_DECIMAL: return QMetaType::Double;
    case VT_BSTR: return QMetaType::QString;
    case VT_DISPATCH: return qMetaTypeId<QDBusObjectPath>();
    default: return QMetaType::UnknownType;
  }
}

// VT_VARIANT is named separately because it is valid only as an element type: PayloadType does not
// know it, so a single value with that code is refused.
bool IsElementType(VARTYPE et) {
  return et == VT_VARIANT || PayloadType(et) != QMetaType::UnknownType;
}

// An open struct or array of a received message, closed again however its scope is left: an
// argument left open would keep the whole message alive.
class Open {
 public:
  // Objects of this class must be nested like the containers they open. C++ destroys locals in
  // reverse order, so an inner array is closed before its enclosing struct, also when an exception
  // unwinds the scope.
  enum Kind { kStruct, kArray };
  Open(const QDBusArgument& a, Kind kind) : a_(a), kind_(kind) {
    if (kind_ == kStruct)
      a_.beginStructure();
    else
      a_.beginArray();
  }
  ~Open() {
    if (kind_ == kStruct)
      a_.endStructure();
    else
      a_.endArray();
  }
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;

 private:
  // The const reference matters: QDBusArgument overloads the begin and end calls on constness, and
  // the const ones read while the others write.
  const QDBusArgument& a_;
  Kind kind_;
};

}  // namespace

// Only doubles and strings have a compact form; every other element type, VT_VARIANT included,
// travels as a list of full (qv) structs.
const char* ArraySignature(VARTYPE et) {
  if (et == VT_R8) return "(auad)";
  if (et == VT_BSTR) return "(auas)";
  return "(aua(qv))";
}

// Being noreturn lets the default case of FromPayload end without returning a Variant.
[[noreturn]] void BadType(VARTYPE vt, const char* why) {
  throw ComError(DISP_E_BADVARTYPE, std::string(why) + ": " + VarTypeName(vt));
}

void Reader::Take(std::size_t n) {
  if (n <= budget_) {
    budget_ -= n;
    return;
  }
  ThrowOverElementBudget(maxElements_);
}

void ThrowOverElementBudget(std::size_t maxElements) {
  ExcepInfo e;
  e.source = "automation";
  e.description = "the message holds more than " + std::to_string(maxElements) +
                  " values (arguments and array elements), more than the receiver accepts";
  e.scode = E_OUTOFMEMORY;
  throw DispatchError(e);
}

Variant Reader::ReadValue(const QVariant& arg) {
  // QtDBus hands over a struct it has not demarshalled as a QDBusArgument; any other type here
  // cannot be a (qv).
  if (arg.userType() != qMetaTypeId<QDBusArgument>())
    throw ComError(DISP_E_BADVARTYPE, "a value is a (qv) struct");
  const QDBusArgument a = arg.value<QDBusArgument>();
  return ReadValue(a);
}

Variant Reader::ReadValue(const QDBusArgument& arg) {
  if (arg.currentSignature() != QLatin1String(kValueSignature))
    throw ComError(DISP_E_BADVARTYPE,
                   "a value is a (qv) struct, not " + Utf8(arg.currentSignature()));
  return ReadChecked(arg);
}

// Expects the caller to have established that a (qv) comes next, either by its own signature check
// or from the signature of the enclosing array or request.
Variant Reader::ReadChecked(const QDBusArgument& arg) {
  Take();
  quint16 vt = 0;
  QDBusVariant dv;
  {
    // The inner scope closes the struct before the payload is interpreted. An array payload has
    // its own QDBusArgument inside dv, so it can be read afterwards.
    Open st(arg, Open::kStruct);
    arg >> vt;
    arg >> dv;  // any payload: QtDBus unpacks a variant by what it holds
  }
  return FromPayload(vt, dv.variant());
}

Variant Reader::FromPayload(VARTYPE vt, const QVariant& q) {
  // The whole code is compared, so the flag is accepted on a plain string only. A code such as
  // 0x8003 falls through to PayloadType, which does not know it, and ends in BadType.
  if (vt == (VT_BSTR | kNullStringFlag)) {
    if (q.userType() != QMetaType::QString)
      throw ComError(DISP_E_TYPEMISMATCH, "a null string travels as s");
    return Variant::NullStr();
  }
  if (vt & VT_ARRAY) {
    const VARTYPE et = static_cast<VARTYPE>(vt & ~VT_ARRAY);
    if (!IsElementType(et)) BadType(vt, "no such array type");
    if (q.userType() != qMetaTypeId<QDBusArgument>())
      BadType(vt, "array payload of the wrong shape");
    const QDBusArgument a = q.value<QDBusArgument>();
    // ReadArray extracts without further signature checks, so the exact match here is its
    // precondition.
    if (a.currentSignature() != QLatin1String(ArraySignature(et)))
      BadType(vt, "array payload of the wrong shape");
    return ReadArray(vt, a);
  }
  const int want = PayloadType(vt);
  if (want == QMetaType::UnknownType) BadType(vt, "no such value type on the bus");
  // QVariant::value would quietly convert between types, for example an int to a string; the exact
  // comparison keeps the extractions below free of conversions.
  if (q.userType() != want)
    throw ComError(DISP_E_TYPEMISMATCH, VarTypeName(vt) + " travels as another D-Bus type");
  switch (vt) {
    case VT_EMPTY: return Variant();
    case VT_NULL: return Variant::Null();
    case VT_I1: {
      const qint16 v = q.value<qint16>();
      // Without this test the cast would wrap, turning 200 into -56.
      if (v < -128 || v > 127) throw ComError(DISP_E_OVERFLOW, "VT_I1 out of range");
      return Variant::I1(static_cast<std::int8_t>(v));
    }
    case VT_I2: return Variant::I2(q.value<qint16>());
    case VT_I4: return Variant::I4(q.value<qint32>());
    case VT_INT: return Variant::Int(q.value<qint32>());
    case VT_ERROR: return Variant::Error(q.value<qint32>());
    case VT_I8: return Variant::I8(q.value<qint64>());
    case VT_CY: return Variant::Cy(q.value<qint64>());
    case VT_UI1: return Variant::UI1(q.value<uchar>());
    case VT_UI2: return Variant::UI2(q.value<quint16>());
    case VT_UI4: return Variant::UI4(q.value<quint32>());
    case VT_UINT: return Variant::UInt(q.value<quint32>());
    case VT_UI8: return Variant::UI8(q.value<quint64>());
    case VT_BOOL: return Variant::Bool(q.value<bool>());
    case VT_R4: {
      const double d = q.value<double>();
      // Infinities and NaN exist in float too and pass; a finite 1e39 is refused because no float
      // can hold it.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        throw ComError(DISP_E_OVERFLOW, "VT_R4 out of range");
      return Variant::R4(static_cast<float>(d));
    }
    case VT_R8: return Variant::R8(q.value<double>());
    case VT_DATE: return Variant::Date(q.value<double>());
    case VT_DECIMAL: return Variant::Decimal(q.value<double>());
    case VT_BSTR: return Variant::Str(Utf8(q.value<QString>()));
    case VT_DISPATCH: {
      const QString path = q.value<QDBusObjectPath>().path();
      // The null object never reaches fromPath_, so the translator only sees paths that stand for
      // an object.
      if (path.isEmpty() || path == QLatin1String(kNullPath))
        return Variant::Dispatch(DispatchPtr());
      return Variant::Dispatch(fromPath_(path));
    }
    default: BadType(vt, "no such value type on the bus");
  }
}

// Shape entries and elements are both charged to the budget. A 2 by 3 array of doubles costs 2 + 6
// here, plus 1 that ReadChecked took for the array value itself, 9 in all. The shape is not
// compared with the element count here; both go to the Variant factory.
Variant Reader::ReadArray(VARTYPE vt, const QDBusArgument& a) {
  const VARTYPE et = static_cast<VARTYPE>(vt & ~VT_ARRAY);
  std::vector<std::uint32_t> shape;
  std::vector<double> reals;
  std::vector<std::string> strings;
  std::vector<Variant> values;
  {
    Open st(a, Open::kStruct);
    {
      Open arr(a, Open::kArray);
      while (!a.atEnd()) {
        Take();
        quint32 d = 0;
        a >> d;
        shape.push_back(d);
      }
    }
    // Elements are unpacked one by one into their plain form, within the budget.
    Open arr(a, Open::kArray);
    while (!a.atEnd()) {
      if (et == VT_R8) {
        Take();
        double d = 0;
        a >> d;
        reals.push_back(d);
      } else if (et == VT_BSTR) {
        Take();
        QString s;
        a >> s;
        strings.push_back(Utf8(s));
      } else {
        Variant e = ReadChecked(a);  // the array's signature says (qv)
        // Types must be equal, with no conversion: a VT_I2 element in a VT_I4 array is refused.
        // Nested arrays are therefore possible only where the element type is VT_VARIANT.
        if (et != VT_VARIANT && e.vt() != et)
          throw ComError(DISP_E_TYPEMISMATCH,
                         "element " + VarTypeName(e.vt()) + " in " + VarTypeName(vt));
        values.push_back(std::move(e));
      }
    }
  }
  if (et == VT_R8) return Variant::DoubleArray(std::move(reals), std::move(shape));
  if (et == VT_BSTR) return Variant::StringArray(std::move(strings), std::move(shape));
  return Variant::Array(et, std::move(values), std::move(shape));
}

// Reads the fields in the order of kInvokeSignature and kInvokeByNameSignature, which differ only
// in the type of target. Arguments and named ids are appended to params, so it should arrive
// empty. If a read throws, target and params may be partly filled.
template <class T>
void Reader::ReadRequest(const QDBusArgument& arg, T& target, WORD& flags, DispParams& params,
                         bool& wantResult) {
  quint16 f = 0;
  Open st(arg, Open::kStruct);
  arg >> target >> f;
  {
    Open args(arg, Open::kArray);
    while (!arg.atEnd()) params.args.push_back(ReadChecked(arg));
  }
  {
    Open named(arg, Open::kArray);
    while (!arg.atEnd()) {
      // Named ids count against the same budget as the arguments, which ReadChecked charges
      // itself.
      Take();
      qint32 id = 0;
      arg >> id;
      params.named.push_back(id);
    }
  }
  arg >> wantResult;
  flags = f;
}

// The template body is in this source file, so other files can link only against these two
// instantiations; another target type needs its own line here.
template void Reader::ReadRequest<qint32>(const QDBusArgument&, qint32&, WORD&, DispParams&, bool&);
template void Reader::ReadRequest<QString>(const QDBusArgument&, QString&, WORD&, DispParams&,
                                           bool&);

}  // namespace automation::wire
