// Bus form of automation values and errors, shared by the client and the server side of the
// transport. Internal to platform/automation (QtDBus).
//
// A value travels as the struct (q vt, v value); vt is the automation type code, so a BOOL stays
// a BOOL and a short a short. Values by type: integers at their own width (n, i, x, y, q, u, t),
// BOOL as b, reals as d (R4 too: widened exactly), strings as s (a null string pointer is marked
// by the bit 0x8000 in vt and an empty s), objects as o (the null object "/"), VT_ERROR as i,
// arrays as (au shape, ad | as | a(qv) elements).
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
//   CreateInstance() -> o          a new root object, one reference held by the caller
//   LiveObjects() -> i             objects the server process holds (for tests)
// Errors: kExceptionError (the member raised; message = description; the arguments after the
// message: q code, s source, s description, s help file, u help context, i scode) and
// kStatusError (a plain failure status; argument after the message: i status) and kNameError
// (InvokeByName's name lookup failed; the same argument).
#pragma once

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QString>
#include <QStringList>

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

// One value in bus form; objects are already reduced to paths.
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
// server its objects. A translator that cannot map an object throws ComError.
using ToPath = std::function<QString(IDispatch*)>;
using FromPath = std::function<DispatchPtr(const QString&)>;

Value ToWire(const Variant& v, const ToPath& toPath);
Variant FromWire(const Value& w, const FromPath& fromPath);

QString Utf8(const std::string& s);
std::string Utf8(const QString& s);

}  // namespace automation::wire

Q_DECLARE_METATYPE(automation::wire::Value)
Q_DECLARE_METATYPE(automation::wire::InvokeRequest)
Q_DECLARE_METATYPE(automation::wire::InvokeByNameRequest)

QDBusArgument& operator<<(QDBusArgument& arg, const automation::wire::Value& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, automation::wire::Value& v);

template <class T>
QDBusArgument& operator<<(QDBusArgument& arg, const automation::wire::Request<T>& r) {
    arg.beginStructure();
    arg << r.target << r.flags << r.args << r.named << r.wantResult;
    arg.endStructure();
    return arg;
}
template <class T>
const QDBusArgument& operator>>(const QDBusArgument& arg, automation::wire::Request<T>& r) {
    arg.beginStructure();
    arg >> r.target >> r.flags >> r.args >> r.named >> r.wantResult;
    arg.endStructure();
    return arg;
}
