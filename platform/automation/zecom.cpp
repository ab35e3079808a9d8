/*
 * Carries a typed member call from the caller to an automation object and back. The caller fills a
 * CDispParams, a CDispatch getter or caller sets its default and passes the address of that local
 * down to Invoke or InvokeName, Prepared settles which argument record is sent, and Finish raises
 * the failure or converts the answer into the local. A skipped call never reaches Finish, which is
 * how the default survives. The proxy and client base classes hold CDispatch members and hand out
 * copies that own a reference. The text of the last failed creation is one static string shared by
 * every holder.
 */
#include "platform/automation/zecom.h"

#include <limits>
#include <typeinfo>

#include "platform/automation/process.h"
#include "platform/automation/registry.h"

using namespace automation;

namespace {

// The string is built on first use and shared by all CDispatch objects. LastCreateError hands out
// a reference to it, so a later CreateDispatch changes the text a caller is still looking at.
std::string& LastCreateErrorText() {
    static std::string text;
    return text;
}

}  // namespace

// --- CDispParams -------------------------------------------------------------------------------

void CDispParams::SetCount(unsigned n) {
    // Zero resets the whole record: the memory goes back and the named arguments go too. Other
    // counts leave the named arguments as they are.
    if (n == 0) {
        args.clear();
        args.shrink_to_fit();
        named.clear();
        return;
    }
    args.resize(n);  // new slots empty; dropped slots free what they hold
}

Variant& CDispParams::ArgSlot(unsigned i) {
    // The slot depends on the count at this moment, so set the count before the arguments. With
    // three slots argument 0 lands in slot 2 and argument 2 in slot 0. An argument 0 set while the
    // count is 2 sits in slot 1, and growing to 3 turns it into argument 1.
    if (i >= args.size()) AfxThrowOleException(DISP_E_BADINDEX);
    return args[args.size() - 1 - i];
}

void CDispParams::SetArg(unsigned i, const Variant& value) { ArgSlot(i) = value; }
void CDispParams::SetShort(unsigned i, short v) { ArgSlot(i) = Variant::I2(v); }
void CDispParams::SetLong(unsigned i, long v) {
    // Where long has 64 bits, 3000000000 would be cut to a negative number by the cast below, so
    // it is refused. The value is tested before the index, so a call wrong in both reports the
    // overflow.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        AfxThrowOleException(DISP_E_OVERFLOW);
    ArgSlot(i) = Variant::I4(static_cast<std::int32_t>(v));
}
void CDispParams::SetDouble(unsigned i, double v) { ArgSlot(i) = Variant::R8(v); }
void CDispParams::SetDispatch(unsigned i, IDispatch* object) { ArgSlot(i) = Variant::Dispatch(object); }
void CDispParams::SetVariant(unsigned i, const Variant& v) { ArgSlot(i) = v; }
void CDispParams::SetBool(unsigned i, BOOL v) { ArgSlot(i) = Variant::Bool(v != 0); }
void CDispParams::SetBool(unsigned i, bool v) { ArgSlot(i) = Variant::Bool(v); }
void CDispParams::SetString(unsigned i, const char* text) {
    ArgSlot(i) = text ? Variant::Str(text) : Variant::NullStr();
}
void CDispParams::SetString(unsigned i, const std::string& text) { ArgSlot(i) = Variant::Str(text); }

// --- CDispatch ---------------------------------------------------------------------------------

CDispatch::CDispatch(IDispatch* p, BOOL autoRelease) { AttachDispatch(p, autoRelease); }

CDispatch::CDispatch(const CDispatch& other) {
    // The copy takes its own reference and will release it, even when the source was attached
    // without auto-release. The two flags are therefore not copied from one to the other.
    if (other.m_lpDispatch) other.m_lpDispatch->AddRef();
    m_lpDispatch = other.m_lpDispatch;
    m_bAutoRelease = TRUE;
}

CDispatch& CDispatch::operator=(const CDispatch& other) {
    if (this != &other) {
        // The new object is referenced before the old one is released. Both may be the same
        // object, and releasing first could destroy it before the new reference is taken.
        IDispatch* p = other.m_lpDispatch;
        if (p) p->AddRef();
        ReleaseDispatch();
        m_lpDispatch = p;
        m_bAutoRelease = TRUE;
    }
    return *this;
}

CDispatch::~CDispatch() { ReleaseDispatch(); }

void CDispatch::AttachDispatch(IDispatch* p, BOOL autoRelease) {
    // No AddRef happens here, so with auto-release set p must bring a reference of its own. That
    // holds even when p is the object already held, because the held reference is given up first.
    ReleaseDispatch();
    m_lpDispatch = p;
    m_bAutoRelease = autoRelease;
}

IDispatch* CDispatch::DetachDispatch() {
    // The auto-release flag is left as it was. It has no effect while the pointer is null, and the
    // next attach sets it.
    IDispatch* p = m_lpDispatch;
    m_lpDispatch = nullptr;
    return p;
}

void CDispatch::ReleaseDispatch() {
    IDispatch* p = m_lpDispatch;
    // The pointer is cleared before Release runs, so code reached from the object's teardown finds
    // an empty holder, and a second call does nothing.
    m_lpDispatch = nullptr;
    if (p && m_bAutoRelease) p->Release();
}

BOOL CDispatch::CreateDispatch(const std::string& progId) {
    // The old object goes before the new one is tried, so after FALSE the holder is empty.
    ReleaseDispatch();
    DispatchPtr obj;
    std::string error;
    HRESULT hr = CreateObject(progId, obj, &error);
    if (FAILED(hr)) {
        // The detailed message wins; the general text for the status is used when the creation
        // gave none.
        LastCreateErrorText() = error.empty() ? HresultText(hr) : error;
        return FALSE;
    }
    LastCreateErrorText().clear();
    // Detach passes the reference on from obj, so the count stays right without an AddRef.
    AttachDispatch(obj.Detach(), TRUE);
    return TRUE;
}

const std::string& CDispatch::LastCreateError() { return LastCreateErrorText(); }

DISPID CDispatch::GetIDOfName(const char* name) const {
    if (!m_lpDispatch || !name) return DISPID_UNKNOWN;
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = m_lpDispatch->GetIDsOfNames(name, id, LOCALE_USER_DEFAULT);
    if (hr == DISP_E_UNKNOWNNAME) return DISPID_UNKNOWN;
    // A gone server or bus must not pass for an unknown member.
    if (FAILED(hr)) AfxThrowOleException(hr);
    return id;
}

namespace {

// The record a member receives: a property put carries exactly the named argument -3.
const DispParams& Prepared(CDispParams* params, WORD flags, DispParams& local) {
    // The returned reference points at the caller's list, at this shared empty record or at local.
    // The caller must therefore keep local alive until the invocation is over.
    static const DispParams empty;
    const DispParams* p = params ? params : &empty;
    const bool isPut = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // The caller's list is copied rather than edited, so it can be used again for another kind of
    // call. On a put the named argument belongs to slot 0, which is the last argument: for
    // Item(row, column) = value the value is argument 2 of 3.
    if (isPut || !p->named.empty()) {
        local.args = p->args;
        local.named.clear();
        if (isPut) local.named.push_back(DISPID_PROPERTYPUT);
        return local;
    }
    return *p;
}

// Turns the outcome of one invocation into the caller's result or the exception.
void Finish(HRESULT hr, Variant& out, ExcepInfo& excep, VARTYPE vtResult, void* result) {
    // A failure leaves by exception here, before result has been touched.
    ThrowIfInvokeFailed(hr, excep);
    if (vtResult == VT_EMPTY || !result) return;
    // A variant is passed on as the server sent it. Other types are converted first, so the switch
    // below can read the value in the form that its case expects.
    if (vtResult != VT_VARIANT) {
        Variant conv;
        hr = out.ChangeTypeTo(vtResult, conv);
        if (FAILED(hr)) AfxThrowOleException(hr);
        out = std::move(conv);
    }
    switch (vtResult) {
    case VT_I2: *static_cast<short*>(result) = static_cast<short>(out.GetInteger()); break;
    case VT_I4: case VT_ERROR: *static_cast<long*>(result) = static_cast<long>(out.GetInteger()); break;
    case VT_R4: *static_cast<float*>(result) = static_cast<float>(out.GetReal()); break;
    case VT_R8: case VT_DATE: *static_cast<double*>(result) = out.GetReal(); break;
    case VT_CY: *static_cast<std::int64_t*>(result) = out.GetInteger(); break;
    case VT_BSTR: *static_cast<std::string*>(result) = out.GetStr(); break;
    // The reference moves out of the variant to the caller; otherwise it would be released when
    // out is destroyed.
    case VT_DISPATCH: *static_cast<IDispatch**>(result) = out.DetachDispatch().Detach(); break;
    case VT_BOOL: *static_cast<BOOL*>(result) = out.GetInteger() != 0 ? TRUE : FALSE; break;
    case VT_VARIANT: *static_cast<Variant*>(result) = std::move(out); break;
    case VT_UI1: *static_cast<std::uint8_t*>(result) = static_cast<std::uint8_t>(out.GetInteger()); break;
    default: break;
    }
}

}  // namespace

void CDispatch::Invoke(DISPID id, WORD flags, CDispParams* params, VARTYPE vtResult, void* result) {
    // Returning without a write is what keeps the caller's default. The unknown id arrives here
    // from GetIDOfName when the name was not found, was null or no object is held.
    if (!m_lpDispatch || id == DISPID_UNKNOWN) return;
    DispParams local;
    const DispParams& p = Prepared(params, flags, local);
    Variant out;
    ExcepInfo excep;
    unsigned argErr = static_cast<unsigned>(-1);
    HRESULT hr = m_lpDispatch->Invoke(id, flags, p, vtResult != VT_EMPTY ? &out : nullptr, &excep, &argErr,
                                      LOCALE_USER_DEFAULT);
    Finish(hr, out, excep, vtResult, result);
}

void CDispatch::InvokeName(const char* name, WORD flags, CDispParams* params, VARTYPE vtResult, void* result) {
    // A remote object resolves and invokes in one round trip. A derived class may have its own
    // Invoke, which must then see every call.
    auto* byName = dynamic_cast<IDispatchByName*>(m_lpDispatch);
    if (!byName || !name || typeid(*this) != typeid(CDispatch)) {
        Invoke(GetIDOfName(name), flags, params, vtResult, result);
        return;
    }
    DispParams local;
    const DispParams& p = Prepared(params, flags, local);
    Variant out;
    ExcepInfo excep;
    unsigned argErr = static_cast<unsigned>(-1);
    // Tells an unknown name in the lookup from the same status returned by the member itself. The
    // first is skipped, the second is raised by Finish.
    bool lookupFailed = false;
    HRESULT hr = byName->InvokeByName(name, flags, p, vtResult != VT_EMPTY ? &out : nullptr, &excep, &argErr,
                                      &lookupFailed);
    if (lookupFailed && hr == DISP_E_UNKNOWNNAME) return;  // skipped, the default stays
    Finish(hr, out, excep, vtResult, result);
}

// Defines the overload by id and the overload by name for one result type. Vt and Ret must fit
// together, because Finish writes through an untyped pointer: VT_I4 writes a whole long, VT_BOOL a
// whole BOOL.
#define QELSO_BY_NAME(Ret, Name, Flags, Vt, Default)              \
    Ret CDispatch::Name(DISPID id, CDispParams* params) {          \
        Ret r = Default;                                           \
        Invoke(id, Flags, params, Vt, &r);                         \
        return r;                                                  \
    }                                                              \
    Ret CDispatch::Name(const char* name, CDispParams* params) {  \
        Ret r = Default;                                           \
        InvokeName(name, Flags, params, Vt, &r);                   \
        return r;                                                  \
    }
QELSO_BY_NAME(long, GetLong, DISPATCH_PROPERTYGET, VT_I4, 0)
QELSO_BY_NAME(double, GetDouble, DISPATCH_PROPERTYGET, VT_R8, 0.0)
QELSO_BY_NAME(std::string, GetString, DISPATCH_PROPERTYGET, VT_BSTR, std::string())
QELSO_BY_NAME(IDispatch*, GetDispatch, DISPATCH_PROPERTYGET, VT_DISPATCH, nullptr)
QELSO_BY_NAME(BOOL, GetBool, DISPATCH_PROPERTYGET, VT_BOOL, FALSE)
QELSO_BY_NAME(long, CallLong, DISPATCH_METHOD, VT_I4, 0)
QELSO_BY_NAME(double, CallDouble, DISPATCH_METHOD, VT_R8, 0.0)
QELSO_BY_NAME(IDispatch*, CallDispatch, DISPATCH_METHOD, VT_DISPATCH, nullptr)
QELSO_BY_NAME(BOOL, CallBool, DISPATCH_METHOD, VT_BOOL, FALSE)
QELSO_BY_NAME(Variant, CallVariant, DISPATCH_METHOD, VT_VARIANT, Variant())
#undef QELSO_BY_NAME

void CDispatch::PutProperty(DISPID id, CDispParams* params) {
    Invoke(id, DISPATCH_PROPERTYPUT, params, VT_EMPTY, nullptr);
}
// The new value must be the last argument of params, since Prepared names slot 0 as the value.
void CDispatch::PutProperty(const char* name, CDispParams* params) {
    InvokeName(name, DISPATCH_PROPERTYPUT, params, VT_EMPTY, nullptr);
}
void CDispatch::CallMethod(DISPID id, CDispParams* params) {
    Invoke(id, DISPATCH_METHOD, params, VT_EMPTY, nullptr);
}
void CDispatch::CallMethod(const char* name, CDispParams* params) {
    InvokeName(name, DISPATCH_METHOD, params, VT_EMPTY, nullptr);
}

// --- CZeCOMObject ------------------------------------------------------------------------------

void CZeCOMObject::SetDispatch(CDispatch dispatch) { m_dispatch = dispatch; }

CDispatch CZeCOMObject::GetDispatch() const {
    if (m_dispatch.IsNull()) AfxThrowOleDispatchException(2, "ZE_COM:Null Dispatch");
    return m_dispatch;
}

BOOL CZeCOMObject::AttachResult(CZeCOMObject& proxy, IDispatch* result) {
    if (!result) return FALSE;
    // The temporary takes over the reference of result, SetDispatch adds one for the proxy and the
    // temporary gives its own back. The proxy ends up with exactly one.
    proxy.SetDispatch(CDispatch(result, TRUE));
    return TRUE;
}

// --- CZeCOMWrapper -----------------------------------------------------------------------------

CZeCOMWrapper::~CZeCOMWrapper() {
    m_project.ReleaseDispatch();
    m_app.ReleaseDispatch();
}

BOOL CZeCOMWrapper::OpenProjectFile(const char*) { return FALSE; }

BOOL CZeCOMWrapper::Save() {
    if (m_project.IsNull()) return FALSE;
    // The local copy holds a reference of its own, so the project outlives the call even if
    // m_project is released while the call runs.
    CDispatch project = m_project;
    return project.CallBool("Save");
}

IDispatch* CZeCOMWrapper::GetProjectFile() {
    if (m_app.IsNull()) return nullptr;
    CDispatch app = m_app;
    return app.GetDispatch("ProjectFile");
}

std::string CZeCOMWrapper::GetFilePathName() { return std::string(); }

// Drops the references, project first; no "Quit" is sent to the server from here. That is the part
// of StopServerProcess.
void CZeCOMWrapper::Quit() {
    CloseProjectFile();
    m_app.ReleaseDispatch();
}

void CZeCOMWrapper::CloseProjectFile() { m_project.ReleaseDispatch(); }

void CZeCOMWrapper::ReleaseAll() {
    m_project.ReleaseDispatch();
    m_app.ReleaseDispatch();
}

CDispatch CZeCOMWrapper::GetAppDispatch() const {
    if (m_app.IsNull()) AfxThrowOleDispatchException(1, "ZE_COM:Application not available");
    return m_app;
}

CDispatch CZeCOMWrapper::GetProjectDispatch() const {
    if (m_project.IsNull()) AfxThrowOleDispatchException(2, "ZE_COM:Project not available");
    return m_project;
}

void CZeCOMWrapper::StopServerProcess(std::chrono::milliseconds grace) {
    if (m_app.IsNull()) return;
    ServerProcess process;
    // The process has to be found while the server still answers, so this comes before "Quit".
    // StopServerProcess needs m_app still held, so call it before Quit or ReleaseAll.
    if (!process.Open(m_app.GetIDispatch())) return;
    CDispatch app = GetAppDispatch();
    app.CallMethod("Quit");
    // The local copy is given up before the wait, so that it does not add to what keeps the server
    // busy; m_app still holds its own reference.
    app.ReleaseDispatch();
    process.End(process.StartedByUs() ? grace : std::chrono::milliseconds(0));
}
