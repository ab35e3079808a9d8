#include "platform/automation/dbus_wire.h"

#include <QDBusObjectPath>
#include <QDBusVariant>

namespace automation::wire {
namespace {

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

Q_DECLARE_METATYPE(automation::wire::DoubleArray)
Q_DECLARE_METATYPE(automation::wire::StringArray)
Q_DECLARE_METATYPE(automation::wire::ValueArray)

using automation::wire::DoubleArray;
using automation::wire::StringArray;
using automation::wire::Value;
using automation::wire::ValueArray;

namespace {

template <class A>
QDBusArgument& WriteArray(QDBusArgument& arg, const A& a) {
    arg.beginStructure();
    arg << a.shape << a.values;
    arg.endStructure();
    return arg;
}
template <class A>
const QDBusArgument& ReadArray(const QDBusArgument& arg, A& a) {
    arg.beginStructure();
    arg >> a.shape >> a.values;
    arg.endStructure();
    return arg;
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& arg, const DoubleArray& a) { return WriteArray(arg, a); }
const QDBusArgument& operator>>(const QDBusArgument& arg, DoubleArray& a) { return ReadArray(arg, a); }
QDBusArgument& operator<<(QDBusArgument& arg, const StringArray& a) { return WriteArray(arg, a); }
const QDBusArgument& operator>>(const QDBusArgument& arg, StringArray& a) { return ReadArray(arg, a); }
QDBusArgument& operator<<(QDBusArgument& arg, const ValueArray& a) { return WriteArray(arg, a); }
const QDBusArgument& operator>>(const QDBusArgument& arg, ValueArray& a) { return ReadArray(arg, a); }

QDBusArgument& operator<<(QDBusArgument& arg, const Value& v) {
    using namespace automation;
    arg.beginStructure();
    arg << v.vt;
    const VARTYPE base = static_cast<VARTYPE>(v.vt & ~wire::kNullStringFlag);
    QVariant q;
    if (base & VT_ARRAY) {
        const VARTYPE et = static_cast<VARTYPE>(base & ~VT_ARRAY);
        if (et == VT_R8) q = QVariant::fromValue(DoubleArray{v.shape, v.doubles});
        else if (et == VT_BSTR) q = QVariant::fromValue(StringArray{v.shape, v.strings});
        else q = QVariant::fromValue(ValueArray{v.shape, v.elements});
    } else {
        switch (base) {
        case VT_I1: case VT_I2: q = QVariant::fromValue(static_cast<qint16>(v.i)); break;
        case VT_I4: case VT_INT: case VT_ERROR: q = QVariant::fromValue(static_cast<qint32>(v.i)); break;
        case VT_I8: case VT_CY: case VT_UI8: q = QVariant::fromValue(static_cast<qint64>(v.i)); break;
        case VT_UI1: q = QVariant::fromValue(static_cast<uchar>(v.i)); break;
        case VT_UI2: q = QVariant::fromValue(static_cast<quint16>(v.i)); break;
        case VT_UI4: case VT_UINT: q = QVariant::fromValue(static_cast<quint32>(v.i)); break;
        case VT_BOOL: q = QVariant::fromValue(v.i != 0); break;
        case VT_R4: case VT_R8: case VT_DATE: case VT_DECIMAL: q = QVariant::fromValue(v.d); break;
        case VT_BSTR: q = QVariant::fromValue(v.s); break;
        case VT_DISPATCH: q = QVariant::fromValue(QDBusObjectPath(v.s)); break;
        default: q = QVariant::fromValue(false); break;  // EMPTY, NULL: the type says it all
        }
    }
    arg << QDBusVariant(q);
    arg.endStructure();
    return arg;
}

namespace {

template <class T>
void Extract(const QVariant& q, T& out) {
    if (q.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument inner = q.value<QDBusArgument>();
        inner >> out;
    } else {
        out = q.value<T>();
    }
}

}  // namespace

const QDBusArgument& operator>>(const QDBusArgument& arg, Value& v) {
    using namespace automation;
    arg.beginStructure();
    arg >> v.vt;
    QDBusVariant dv;
    arg >> dv;
    arg.endStructure();
    const QVariant q = dv.variant();
    const VARTYPE base = static_cast<VARTYPE>(v.vt & ~wire::kNullStringFlag);
    if (base & VT_ARRAY) {
        const VARTYPE et = static_cast<VARTYPE>(base & ~VT_ARRAY);
        if (et == VT_R8) {
            DoubleArray a;
            Extract(q, a);
            v.shape = a.shape;
            v.doubles = a.values;
        } else if (et == VT_BSTR) {
            StringArray a;
            Extract(q, a);
            v.shape = a.shape;
            v.strings = a.values;
        } else {
            ValueArray a;
            Extract(q, a);
            v.shape = a.shape;
            v.elements = a.values;
        }
        return arg;
    }
    switch (base) {
    case VT_BSTR: v.s = q.toString(); break;
    case VT_DISPATCH: v.s = q.value<QDBusObjectPath>().path(); break;
    case VT_R4: case VT_R8: case VT_DATE: case VT_DECIMAL: v.d = q.toDouble(); break;
    case VT_BOOL: v.i = q.toBool() ? 1 : 0; break;
    case VT_UI8: v.i = static_cast<qint64>(q.toULongLong()); break;
    default: v.i = q.toLongLong(); break;
    }
    return arg;
}

namespace automation::wire {

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string Utf8(const QString& s) {
    QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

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

Value ToWire(const Variant& v, const ToPath& toPath) {
    Value w;
    w.vt = v.vt();
    if (v.IsArray()) {
        for (auto d : v.GetShape()) w.shape.append(d);
        const VARTYPE et = static_cast<VARTYPE>(v.vt() & ~VT_ARRAY);
        for (const auto& e : v.GetElements()) {
            if (et == VT_R8) w.doubles.append(e.GetReal());
            else if (et == VT_BSTR) w.strings.append(Utf8(e.GetStr()));
            else w.elements.append(ToWire(e, toPath));
        }
        return w;
    }
    switch (v.vt()) {
    case VT_EMPTY: case VT_NULL: break;
    case VT_BSTR:
        if (v.IsNullStr()) w.vt |= kNullStringFlag;
        else w.s = Utf8(v.GetStr());
        break;
    case VT_DISPATCH:
        w.s = v.GetDispatch() ? toPath(v.GetDispatch()) : QString(kNullPath);
        break;
    case VT_R4: case VT_R8: case VT_DATE: case VT_DECIMAL: w.d = v.GetReal(); break;
    default:
        if (v.vt() & VT_BYREF) throw ComError(DISP_E_BADVARTYPE, "by-reference values cannot travel");
        w.i = v.GetInteger();
        break;
    }
    return w;
}

Variant FromWire(const Value& w, const FromPath& fromPath) {
    const VARTYPE vt = static_cast<VARTYPE>(w.vt & ~kNullStringFlag);
    if (vt & VT_ARRAY) {
        const VARTYPE et = static_cast<VARTYPE>(vt & ~VT_ARRAY);
        std::vector<Variant> elements;
        if (et == VT_R8) {
            for (double d : w.doubles) elements.push_back(Variant::R8(d));
        } else if (et == VT_BSTR) {
            for (const auto& s : w.strings) elements.push_back(Variant::Str(Utf8(s)));
        } else {
            for (const auto& e : w.elements) elements.push_back(FromWire(e, fromPath));
        }
        std::vector<std::uint32_t> shape(w.shape.begin(), w.shape.end());
        return Variant::Array(et, std::move(elements), std::move(shape));
    }
    switch (vt) {
    case VT_EMPTY: return Variant();
    case VT_NULL: return Variant::Null();
    case VT_I1: return Variant::I1(static_cast<std::int8_t>(w.i));
    case VT_I2: return Variant::I2(static_cast<std::int16_t>(w.i));
    case VT_I4: return Variant::I4(static_cast<std::int32_t>(w.i));
    case VT_INT: return Variant::Int(static_cast<std::int32_t>(w.i));
    case VT_I8: return Variant::I8(w.i);
    case VT_UI1: return Variant::UI1(static_cast<std::uint8_t>(w.i));
    case VT_UI2: return Variant::UI2(static_cast<std::uint16_t>(w.i));
    case VT_UI4: return Variant::UI4(static_cast<std::uint32_t>(w.i));
    case VT_UINT: return Variant::UInt(static_cast<std::uint32_t>(w.i));
    case VT_UI8: return Variant::UI8(static_cast<std::uint64_t>(w.i));
    case VT_CY: return Variant::Cy(w.i);
    case VT_ERROR: return Variant::Error(static_cast<HRESULT>(w.i));
    case VT_BOOL: return Variant::Bool(w.i != 0);
    case VT_R4: return Variant::R4(static_cast<float>(w.d));
    case VT_R8: return Variant::R8(w.d);
    case VT_DATE: return Variant::Date(w.d);
    case VT_DECIMAL: return Variant::Decimal(w.d);
    case VT_BSTR: return (w.vt & kNullStringFlag) ? Variant::NullStr() : Variant::Str(Utf8(w.s));
    case VT_DISPATCH:
        if (w.s.isEmpty() || w.s == QLatin1String(kNullPath)) return Variant::Dispatch(DispatchPtr());
        return Variant::Dispatch(fromPath(w.s));
    default:
        throw ComError(DISP_E_BADVARTYPE, "unknown value type on the bus: " + std::to_string(vt));
    }
}

}  // namespace automation::wire
