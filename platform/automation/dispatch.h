// The dispatch interface: objects reached by member name or member id, the argument record,
// the exception record, the exceptions that clients see, and DispatchObject, the helper that
// servers (in-process or behind the bus) build their objects on.
//
// Calling convention, the same for in-process objects and for proxies of remote ones:
//   1. GetIDsOfNames(name, id): S_OK, or DISP_E_UNKNOWNNAME when the object has no such member.
//      Any other failure (a vanished server, no bus) is a transport status (RPC_* codes).
//   2. Invoke(id, flags, params, result, excep, argErr):
//        flags  DISPATCH_METHOD 1, DISPATCH_PROPERTYGET 2, DISPATCH_PROPERTYPUT 4 (or 1|2).
//        params arguments last-first: args[0] is the member's LAST argument. For a property put
//               the new value is args[0] and `named` holds exactly DISPID_PROPERTYPUT (-3).
//               An omitted optional argument is Variant::Missing().
//        result null when the caller wants none.
//        On DISP_E_EXCEPTION the server's exception record is in *excep; on DISP_E_TYPEMISMATCH
//        and DISP_E_PARAMNOTFOUND *argErr holds the slot index of the offending argument.
//   3. AddRef/Release: every holder of a pointer holds one reference; the object frees itself
//      on its last Release. For a remote object the last Release of the client's proxy tells the
//      server, which frees its object when no client holds it any more.
// All of it is single-threaded: objects are used on the thread that made them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/hresult.h"
#include "platform/automation/refptr.h"
#include "platform/automation/variant.h"

namespace automation {

using DISPID = std::int32_t;
using WORD = std::uint16_t;
using LCID = std::uint32_t;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

constexpr LCID LOCALE_USER_DEFAULT = 0x400;

// The argument record of one call.
struct DispParams {
    std::vector<Variant> args;   // last argument first
    std::vector<DISPID> named;   // ids of the first named.size() slots of args
};
using DISPPARAMS = DispParams;

// What a server raises from a member. `code` is the server's own error code (wCode); `scode`
// a status; at least one of them is nonzero. `deferredFill`, when set, completes the record
// before it is read (the caller invokes it once and clears it).
struct ExcepInfo {
    WORD code = 0;
    std::string source;
    std::string description;
    std::string helpFile;
    std::uint32_t helpContext = 0;
    SCODE scode = 0;
    std::function<void(ExcepInfo&)> deferredFill;
};
using EXCEPINFO = ExcepInfo;

class IDispatch {
public:
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;
    virtual HRESULT GetIDsOfNames(const std::string& name, DISPID& id, LCID lcid = LOCALE_USER_DEFAULT) = 0;
    virtual HRESULT Invoke(DISPID id, WORD flags, const DispParams& params, Variant* result,
                           ExcepInfo* excep, unsigned* argErr, LCID lcid = LOCALE_USER_DEFAULT) = 0;

protected:
    virtual ~IDispatch() = default;
};

// Optional second interface of an object: resolve a name and invoke it in one step, with the
// outcome of GetIDsOfNames followed by Invoke. When the lookup fails, its status is returned
// and *lookupFailed is set; a failure of the member itself leaves it false (a member may fail
// with DISP_E_UNKNOWNNAME too, which is then no unknown member).
// Proxies of remote objects offer it, so that a call by name costs one round trip.
class IDispatchByName {
public:
    virtual HRESULT InvokeByName(const std::string& name, WORD flags, const DispParams& params,
                                 Variant* result, ExcepInfo* excep, unsigned* argErr,
                                 bool* lookupFailed) = 0;

protected:
    virtual ~IDispatchByName() = default;
};

// ---------------------------------------------------------------------------------------------
// Exceptions that reach callers of the client layer (the framework's two OLE exception types).

// A failed automation call that is not a server's exception: transport failure, unconvertible
// result, bad argument count. Carries the status.
class COleException : public std::runtime_error {
public:
    explicit COleException(SCODE sc);
    SCODE m_sc;
};

// A server's exception (every field of its record), or one the program raises itself with a
// code and a text (help id 0).
class COleDispatchException : public std::runtime_error {
public:
    COleDispatchException(const std::string& description, std::uint32_t helpId, WORD code);
    explicit COleDispatchException(const ExcepInfo& info);
    WORD m_wCode = 0;
    std::string m_strDescription;
    std::uint32_t m_dwHelpContext = 0;
    std::string m_strHelpFile;
    std::string m_strSource;
    SCODE m_scError = 0;
};

// After a call of IDispatch::Invoke: nothing on success; for DISP_E_EXCEPTION the record (its
// deferred part filled in first) as COleDispatchException; any other failure as COleException.
void ThrowIfInvokeFailed(HRESULT hr, ExcepInfo& excep);

// Runs and clears the record's deferred fill-in, when it has one.
void CompleteExcepInfo(ExcepInfo& excep);

[[noreturn]] void AfxThrowOleException(SCODE sc);
[[noreturn]] void AfxThrowOleDispatchException(WORD code, const std::string& description,
                                               std::uint32_t helpId = 0);

// ---------------------------------------------------------------------------------------------
// DispatchObject: the base of every server object.
//
//   class Calc : public DispatchObject {
//   public:
//       Calc() {
//           Method("Add", {VT_R8, VT_R8}, VT_R8,
//                  [](const Call& c) { return Variant::R8(c.Double(0) + c.Double(1)); });
//           Get("Name", {}, VT_BSTR, [this](const Call&) { return Variant::Str(name_); });
//           Put("Name", {}, VT_BSTR, [this](const Call& c) { name_ = c.Value().GetStr(); });
//           Method(0x12E, "Quit", {}, VT_EMPTY, [](const Call&) { return Variant(); });
//       }
//   };
//
// Names are matched without regard to case (ASCII). A member without a fixed id gets one from
// 0x10000 upwards. Declared argument types are applied before the handler runs: each argument
// given is converted to its declared type (VT_VARIANT: passed as it stands; an argument that
// does not convert gives DISP_E_TYPEMISMATCH with its slot in argErr). `required` arguments
// must be present (DISP_E_PARAMNOTFOUND otherwise); a declared optional argument that is omitted
// or Missing reads as Missing. More arguments than declared give DISP_E_BADPARAMCOUNT. The
// handler's result is converted to the declared result type (VT_VARIANT: as it stands; VT_EMPTY:
// no result). A property put takes its index arguments as declared and its value, converted to
// the declared value type, from Call::Value().
//
// Handlers raise a server exception by throwing DispatchError (becomes DISP_E_EXCEPTION with
// the record) and return a plain status by throwing ComError. Any other C++ exception becomes
// DISP_E_EXCEPTION with scode E_FAIL and the exception's text as description.
//
// Objects start with reference count 0; hold them in DispatchPtr (MakeRef<T>()).

class DispatchError : public std::runtime_error {
public:
    explicit DispatchError(ExcepInfo info);
    DispatchError(WORD code, const std::string& description, const std::string& source = {});
    ExcepInfo info;
};

class DispatchObject : public IDispatch {
public:
    // What a handler sees: the arguments in the member's own order, already converted.
    class Call {
    public:
        std::size_t Count() const { return args_.size(); }   // declared arguments
        bool Has(std::size_t i) const;                       // given and not Missing
        const Variant& Arg(std::size_t i) const;              // Missing when omitted
        std::int16_t Short(std::size_t i) const { return Arg(i).ToShort(); }
        std::int32_t Long(std::size_t i) const { return Arg(i).ToLong(); }
        double Double(std::size_t i) const { return Arg(i).ToDouble(); }
        std::string String(std::size_t i) const { return Arg(i).ToString(); }
        bool Bool(std::size_t i) const { return Arg(i).ToBool(); }
        DispatchPtr Object(std::size_t i) const { return Arg(i).GetDispatchPtr(); }
        const Variant& Value() const { return value_; }      // property put only
        WORD Flags() const { return flags_; }
        const DispParams& Raw() const { return *raw_; }       // the record as it arrived

    private:
        friend class DispatchObject;
        std::vector<Variant> args_;
        Variant value_;
        WORD flags_ = 0;
        const DispParams* raw_ = nullptr;
    };
    using Handler = std::function<Variant(const Call&)>;
    using PutHandler = std::function<void(const Call&)>;
    static constexpr std::size_t kAllRequired = static_cast<std::size_t>(-1);

    DispatchObject();
    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;

    unsigned long AddRef() override;
    unsigned long Release() override;
    HRESULT GetIDsOfNames(const std::string& name, DISPID& id, LCID lcid = LOCALE_USER_DEFAULT) override;
    HRESULT Invoke(DISPID id, WORD flags, const DispParams& params, Variant* result,
                   ExcepInfo* excep, unsigned* argErr, LCID lcid = LOCALE_USER_DEFAULT) override;

    // Objects of this kind alive in the process (tests check that nothing leaks).
    static long LiveObjects();

protected:
    ~DispatchObject() override;

    // Method and property get both answer every call that is not a put (flags 1, 2 or 1|2);
    // when a name has both, flags 2 picks the property get.
    void Method(const std::string& name, std::vector<VARTYPE> args, VARTYPE result, Handler h,
                std::size_t required = kAllRequired);
    void Method(DISPID id, const std::string& name, std::vector<VARTYPE> args, VARTYPE result,
                Handler h, std::size_t required = kAllRequired);
    // Property get, with optional index arguments.
    void Get(const std::string& name, std::vector<VARTYPE> args, VARTYPE result, Handler h,
             std::size_t required = kAllRequired);
    void Get(DISPID id, const std::string& name, std::vector<VARTYPE> args, VARTYPE result,
             Handler h, std::size_t required = kAllRequired);
    // Property put: index arguments `args`, then the value of type `value`.
    void Put(const std::string& name, std::vector<VARTYPE> args, VARTYPE value, PutHandler h,
             std::size_t required = kAllRequired);
    void Put(DISPID id, const std::string& name, std::vector<VARTYPE> args, VARTYPE value,
             PutHandler h, std::size_t required = kAllRequired);

    // The declared name of a member id; empty for an unknown id.
    std::string MemberName(DISPID id) const;

private:
    struct Entry {
        std::vector<VARTYPE> args;
        VARTYPE result = VT_EMPTY;
        std::size_t required = 0;
        Handler get;
        PutHandler put;
        bool present = false;
    };
    struct Member {
        std::string name;
        Entry method, get, put;
    };
    Member& Declare(DISPID id, const std::string& name);
    static void Define(Entry& e, std::vector<VARTYPE> args, VARTYPE type, Handler get, PutHandler put,
                       std::size_t required);
    DISPID NextId();

    std::atomic<unsigned long> refs_{0};
    std::map<DISPID, Member> members_;
    std::map<std::string, DISPID> ids_;  // lower-case name -> id
    DISPID nextId_ = 0x10000;
};

}  // namespace automation
