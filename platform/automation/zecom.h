// The automation call layer of the program: an argument list, a dispatch holder that calls
// members by name with typed results, the base of every proxy of a sibling object and the base
// of the sibling application clients.
//
// How failures surface:
//   - a member name the object does not know, or no object held: the call is skipped and the
//     default result stays (0, 0.0, "", null, FALSE, empty variant);
//   - the server raised an exception in the member: COleDispatchException with every field of
//     its record;
//   - any other failure (the server or the bus is gone, a result that does not convert to the
//     requested type): COleException with the status. A name lookup that fails for any reason
//     other than "unknown name" is such a failure too, never a silent skip.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/automation/dispatch.h"
#include "platform/automation/variant.h"

#ifndef QELSO_BOOL_DEFINED
#define QELSO_BOOL_DEFINED
using BOOL = int;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
#endif

using automation::DISPID;
using automation::IDispatch;
using automation::VARTYPE;
using automation::WORD;
using automation::COleDispatchException;
using automation::COleException;

// Argument list of one call. Argument i (in the member's own order, from 0) sits in slot
// count - 1 - i. Slots are values: a slot frees what it holds when it is overwritten, dropped
// by a lower count, or the list is destroyed; an object argument holds its own reference for
// as long as it sits in the list.
class CDispParams : public automation::DispParams {
public:
    CDispParams() = default;
    explicit CDispParams(unsigned n) { SetCount(n); }
    virtual ~CDispParams() { SetCount(0); }

    unsigned Count() const { return static_cast<unsigned>(args.size()); }
    // Growing keeps the current slots at the front, new slots are empty; lowering drops the last
    // slots (and frees what they hold).
    void SetCount(unsigned n);

    // Each raises COleException(DISP_E_BADINDEX) for an argument outside 0..count-1.
    void SetArg(unsigned i, const automation::Variant& value);
    void SetShort(unsigned i, short v);
    void SetLong(unsigned i, long v);  // VT_I4: the value must fit in 32 bits
    void SetDouble(unsigned i, double v);
    void SetDispatch(unsigned i, IDispatch* object);
    void SetVariant(unsigned i, const automation::Variant& v);  // the whole value, as it stands
    void SetBool(unsigned i, BOOL v);  // -1 for nonzero, 0 for zero
    void SetBool(unsigned i, bool v);
    void SetString(unsigned i, const char* text);  // null text: a string with a null pointer
    void SetString(unsigned i, const std::string& text);

    const automation::Variant& Slot(unsigned slot) const { return args.at(slot); }

private:
    automation::Variant& ArgSlot(unsigned i);
};

// Holds one object reference (with an auto-release flag, as the framework's dispatch driver).
// Every by-name call resolves the name anew and then calls by id.
class CDispatch {
public:
    CDispatch() = default;
    // Takes over the reference that `p` carries when autoRelease is set.
    explicit CDispatch(IDispatch* p, BOOL autoRelease = TRUE);
    CDispatch(const CDispatch& other);             // shares the object, takes a reference
    CDispatch& operator=(const CDispatch& other);  // likewise; releases the old object
    virtual ~CDispatch();

    void AttachDispatch(IDispatch* p, BOOL autoRelease = TRUE);
    IDispatch* DetachDispatch();  // the caller gets the held reference
    void ReleaseDispatch();
    // Creates the object by ProgID; FALSE when it cannot be created (LastCreateError says why).
    BOOL CreateDispatch(const std::string& progId);
    static const std::string& LastCreateError();

    IDispatch* GetIDispatch() const { return m_lpDispatch; }  // no reference taken
    bool IsNull() const { return m_lpDispatch == nullptr; }

    // -1 when no object is held or the object does not know the name; COleException for any
    // other failure of the lookup.
    DISPID GetIDOfName(const char* name) const;
    DISPID GetIDOfName(const std::string& name) const { return GetIDOfName(name.c_str()); }

    // `result` by type: VT_I2 short*, VT_I4 and VT_ERROR long*, VT_R4 float*, VT_R8 and VT_DATE
    // double*, VT_CY std::int64_t*, VT_BSTR std::string*, VT_DISPATCH IDispatch** (the caller
    // gets the reference), VT_BOOL BOOL* (1 for true), VT_VARIANT Variant*, VT_UI1
    // std::uint8_t*; VT_EMPTY: no result wanted.
    virtual void Invoke(DISPID id, WORD flags, CDispParams* params, VARTYPE vtResult, void* result);
    // The same by name: the name is resolved anew, then invoked (for a remote object in one
    // round trip). An unknown name leaves `result` as the caller set it.
    void InvokeName(const char* name, WORD flags, CDispParams* params, VARTYPE vtResult, void* result);

    long GetLong(const char* name, CDispParams* params = nullptr);
    double GetDouble(const char* name, CDispParams* params = nullptr);
    std::string GetString(const char* name, CDispParams* params = nullptr);
    IDispatch* GetDispatch(const char* name, CDispParams* params = nullptr);  // caller owns the reference
    BOOL GetBool(const char* name, CDispParams* params = nullptr);
    void PutProperty(const char* name, CDispParams* params = nullptr);
    void CallMethod(const char* name, CDispParams* params = nullptr);
    long CallLong(const char* name, CDispParams* params = nullptr);
    double CallDouble(const char* name, CDispParams* params = nullptr);
    IDispatch* CallDispatch(const char* name, CDispParams* params = nullptr);  // caller owns the reference
    BOOL CallBool(const char* name, CDispParams* params = nullptr);
    automation::Variant CallVariant(const char* name, CDispParams* params = nullptr);

    // The same by member id.
    long GetLong(DISPID id, CDispParams* params = nullptr);
    double GetDouble(DISPID id, CDispParams* params = nullptr);
    std::string GetString(DISPID id, CDispParams* params = nullptr);
    IDispatch* GetDispatch(DISPID id, CDispParams* params = nullptr);
    BOOL GetBool(DISPID id, CDispParams* params = nullptr);
    void PutProperty(DISPID id, CDispParams* params = nullptr);
    void CallMethod(DISPID id, CDispParams* params = nullptr);
    long CallLong(DISPID id, CDispParams* params = nullptr);
    double CallDouble(DISPID id, CDispParams* params = nullptr);
    IDispatch* CallDispatch(DISPID id, CDispParams* params = nullptr);
    BOOL CallBool(DISPID id, CDispParams* params = nullptr);
    automation::Variant CallVariant(DISPID id, CDispParams* params = nullptr);

    IDispatch* m_lpDispatch = nullptr;
    BOOL m_bAutoRelease = TRUE;
};

// Base of every proxy of a sibling object: holds the object it stands for.
class CZeCOMObject {
public:
    CZeCOMObject() = default;
    CZeCOMObject(const CZeCOMObject&) = default;
    CZeCOMObject& operator=(const CZeCOMObject&) = default;
    virtual ~CZeCOMObject() { m_dispatch.ReleaseDispatch(); }

    // Holds the given object (a reference of its own; the old one is released).
    void SetDispatch(CDispatch dispatch);
    // A copy with its own reference; nothing held: COleDispatchException code 2
    // "ZE_COM:Null Dispatch".
    CDispatch GetDispatch() const;
    void Release() { m_dispatch.ReleaseDispatch(); }
    bool IsNull() const { return m_dispatch.IsNull(); }

    // Attaches an object result of a call (its reference is taken over) to `proxy`; FALSE
    // and nothing attached for a null result.
    static BOOL AttachResult(CZeCOMObject& proxy, IDispatch* result);

protected:
    CDispatch m_dispatch;
};

// Base of the two sibling application clients.
class CZeCOMWrapper {
public:
    CZeCOMWrapper() = default;
    CZeCOMWrapper(const CZeCOMWrapper&) = delete;
    CZeCOMWrapper& operator=(const CZeCOMWrapper&) = delete;
    virtual ~CZeCOMWrapper();

    virtual BOOL Start() = 0;
    virtual void SetVisible(BOOL visible) = 0;
    virtual BOOL IsVisible() = 0;
    virtual BOOL OpenProjectFile(const char* path);
    virtual BOOL Save();
    virtual IDispatch* GetProjectFile();  // caller owns the reference; null without application
    virtual std::string GetFilePathName();
    virtual void Quit();
    virtual void CloseProjectFile();
    virtual void ReleaseAll();

    // Copies; none held: code 1 "ZE_COM:Application not available" / code 2
    // "ZE_COM:Project not available".
    CDispatch GetAppDispatch() const;
    CDispatch GetProjectDispatch() const;

protected:
    // Asks the application's server to quit and ends its process: the process is looked up by
    // the bus (never by the server's own answer); when it cannot be found or opened the server
    // gets no "Quit". A server this program started is ended by force when it has not gone
    // after the grace time; one the user had running is left alone. Releases nothing.
    void StopServerProcess(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

    CDispatch m_app;
    CDispatch m_project;
};
