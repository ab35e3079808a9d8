/*
 * Implements late-bound objects and the exceptions around calls to them. Method, Get and Put
 * record handlers in a member table keyed by id, with a second map from lower-case name to id.
 * GetIDsOfNames looks names up there, and Invoke picks the handler, converts arguments and result
 * to the declared types and turns standard exceptions into status codes. On the calling side
 * ThrowIfInvokeFailed turns such a status back into an exception. Objects are reference counted,
 * and a global atomic counts those alive.
 */
#include "platform/automation/dispatch.h"

#include <algorithm>

namespace automation {

namespace {

std::atomic<long> g_liveObjects{0};

// Folds ASCII letters only, independent of the locale, so the same name gives the same key
// everywhere; bytes of UTF-8 sequences stay as they are.
std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string DispatchText(const ExcepInfo& e) {
    if (!e.description.empty()) return e.description;
    return "automation exception, code " + std::to_string(e.code) + ", status " + HresultText(e.scode);
}

}  // namespace

// --- exceptions --------------------------------------------------------------------------------

COleException::COleException(SCODE sc)
    : std::runtime_error("OLE error " + HresultText(sc)), m_sc(sc) {}

COleDispatchException::COleDispatchException(const std::string& description, std::uint32_t helpId,
                                             WORD code)
    : std::runtime_error(description),
      m_wCode(code),
      m_strDescription(description),
      m_dwHelpContext(helpId) {}

// what() falls back to a text built from the codes when the description is empty, while
// m_strDescription keeps the empty original.
COleDispatchException::COleDispatchException(const ExcepInfo& info)
    : std::runtime_error(DispatchText(info)),
      m_wCode(info.code),
      m_strDescription(info.description),
      m_dwHelpContext(info.helpContext),
      m_strHelpFile(info.helpFile),
      m_strSource(info.source),
      m_scError(info.scode) {}

void CompleteExcepInfo(ExcepInfo& excep) {
    if (excep.deferredFill) {
        // The callback is moved out and the field cleared before the call, so it runs at most
        // once, even if it throws or leads back here. The explicit nullptr is needed because a
        // moved-from function object is not guaranteed to be empty.
        auto fill = std::move(excep.deferredFill);
        excep.deferredFill = nullptr;
        fill(excep);
    }
}

// Deferred details must be filled in before the exception copies them. Other failures carry only
// the status, and success codes, S_FALSE included, return normally.
void ThrowIfInvokeFailed(HRESULT hr, ExcepInfo& excep) {
    if (hr == DISP_E_EXCEPTION) {
        CompleteExcepInfo(excep);
        throw COleDispatchException(excep);
    }
    if (FAILED(hr)) throw COleException(hr);
}

void AfxThrowOleException(SCODE sc) { throw COleException(sc); }

void AfxThrowOleDispatchException(WORD code, const std::string& description, std::uint32_t helpId) {
    throw COleDispatchException(description, helpId, code);
}

// The base class is initialised before the member, so the text is taken from i before i is moved
// away.
DispatchError::DispatchError(ExcepInfo i) : std::runtime_error(DispatchText(i)), info(std::move(i)) {}

DispatchError::DispatchError(WORD code, const std::string& description, const std::string& source)
    : std::runtime_error(description) {
    info.code = code;
    info.description = description;
    info.source = source;
}

// --- DispatchObject ----------------------------------------------------------------------------

bool DispatchObject::Call::Has(std::size_t i) const { return i < args_.size() && !args_[i].IsMissing(); }

const Variant& DispatchObject::Call::Arg(std::size_t i) const {
    // One shared missing value lets Arg return a reference for any index, so handlers can ask for
    // optional arguments without checking the count.
    static const Variant missing = Variant::Missing();
    return i < args_.size() ? args_[i] : missing;
}

DispatchObject::DispatchObject() { ++g_liveObjects; }
DispatchObject::~DispatchObject() { --g_liveObjects; }

long DispatchObject::LiveObjects() { return g_liveObjects.load(); }

unsigned long DispatchObject::AddRef() { return ++refs_; }

// The new count is kept in a local because refs_ is gone after the delete. The object must have
// been created with new, and the caller must not touch it once 0 is returned.
unsigned long DispatchObject::Release() {
    unsigned long n = --refs_;
    if (n == 0) delete this;
    return n;
}

// Steps over ids that were declared explicitly: if nextId_ is 5 and 5 is taken, the result is 6
// and the next search starts at 7.
DISPID DispatchObject::NextId() {
    while (members_.count(nextId_)) ++nextId_;
    return nextId_++;
}

std::string DispatchObject::MemberName(DISPID id) const {
    auto it = members_.find(id);
    return it == members_.end() ? std::string() : it->second.name;
}

// Finds or creates the member for a name. Getter, setter and method of one name, in any letter
// case, share one id and one Member, which keeps the first spelling. Leaving out the id for a
// known name reuses its id; giving a different one throws.
DispatchObject::Member& DispatchObject::Declare(DISPID id, const std::string& name) {
    std::string key = Lower(name);
    auto known = ids_.find(key);
    if (known != ids_.end()) {
        if (id != DISPID_UNKNOWN && id != known->second)
            throw std::logic_error("member " + name + " declared with two ids");
        return members_[known->second];
    }
    if (id == DISPID_UNKNOWN) id = NextId();
    ids_[key] = id;
    Member& m = members_[id];
    m.name = name;
    return m;
}

void DispatchObject::Define(Entry& e, std::vector<VARTYPE> args, VARTYPE type, Handler get, PutHandler put,
                            std::size_t required) {
    // Has to come before args is moved from, as it needs the size. A required count above the
    // number of arguments is cut down to it, making all of them mandatory.
    e.required = std::min(required, args.size());
    e.args = std::move(args);
    e.result = type;
    e.get = std::move(get);
    e.put = std::move(put);
    e.present = true;
}

void DispatchObject::Method(const std::string& name, std::vector<VARTYPE> args, VARTYPE result,
                            Handler h, std::size_t required) {
    Method(DISPID_UNKNOWN, name, std::move(args), result, std::move(h), required);
}

void DispatchObject::Method(DISPID id, const std::string& name, std::vector<VARTYPE> args,
                            VARTYPE result, Handler h, std::size_t required) {
    Define(Declare(id, name).method, std::move(args), result, std::move(h), nullptr, required);
}

void DispatchObject::Get(const std::string& name, std::vector<VARTYPE> args, VARTYPE result,
                         Handler h, std::size_t required) {
    Get(DISPID_UNKNOWN, name, std::move(args), result, std::move(h), required);
}

void DispatchObject::Get(DISPID id, const std::string& name, std::vector<VARTYPE> args,
                         VARTYPE result, Handler h, std::size_t required) {
    Define(Declare(id, name).get, std::move(args), result, std::move(h), nullptr, required);
}

void DispatchObject::Put(const std::string& name, std::vector<VARTYPE> args, VARTYPE value,
                         PutHandler h, std::size_t required) {
    Put(DISPID_UNKNOWN, name, std::move(args), value, std::move(h), required);
}

// For a setter, args describes the index arguments only; the type of the assigned value is stored
// in Entry::result, where Invoke finds it.
void DispatchObject::Put(DISPID id, const std::string& name, std::vector<VARTYPE> args,
                         VARTYPE value, PutHandler h, std::size_t required) {
    Define(Declare(id, name).put, std::move(args), value, nullptr, std::move(h), required);
}

HRESULT DispatchObject::GetIDsOfNames(const std::string& name, DISPID& id, LCID) {
    auto it = ids_.find(Lower(name));
    if (it == ids_.end()) {
        id = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    id = it->second;
    return S_OK;
}

// Arguments arrive last-first and are handed to the handler first-first, converted and padded to
// the declared count. No handler runs until all conversions have succeeded, so a bad argument has
// no side effects.
HRESULT DispatchObject::Invoke(DISPID id, WORD flags, const DispParams& params, Variant* result,
                               ExcepInfo* excep, unsigned* argErr, LCID) {
    auto it = members_.find(id);
    if (it == members_.end()) return DISP_E_MEMBERNOTFOUND;
    Member& m = it->second;

    const bool isPut = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const Entry* e = nullptr;
    if (isPut) {
        if (m.put.present) e = &m.put;
    } else {
        // Callers read a method's result as a property and call properties as methods (flags
        // 1, 2 or 3): the flag only decides when a member has both.
        const bool wantsGet = (flags & DISPATCH_PROPERTYGET) && !(flags & DISPATCH_METHOD);
        if (wantsGet && m.get.present) e = &m.get;
        else if (m.method.present) e = &m.method;
        else if (m.get.present) e = &m.get;
    }
    if (!e) return DISP_E_MEMBERNOTFOUND;

    const std::size_t total = params.args.size();
    std::size_t positional = total;
    if (isPut) {
        // A property put marks its new value with the single named id DISPID_PROPERTYPUT. Named
        // arguments come first in the list, so the value is args[0] and the remaining ones are
        // index arguments.
        if (params.named.size() != 1 || params.named[0] != DISPID_PROPERTYPUT || total == 0)
            return DISP_E_PARAMNOTFOUND;
        positional = total - 1;
    } else if (!params.named.empty()) {
        return DISP_E_NONAMEDARGS;
    }
    if (positional > e->args.size()) return DISP_E_BADPARAMCOUNT;

    Call call;
    call.flags_ = flags;
    call.raw_ = &params;
    call.args_.reserve(e->args.size());
    for (std::size_t i = 0; i < e->args.size(); ++i) {
        // With three arguments, i = 0 maps to slot 2 and i = 2 to slot 0. In a put with one index,
        // total is 2 and the index sits in slot 1. For i past the arguments supplied the
        // subtraction may wrap, but slot is then not used, because i >= positional is tested
        // first.
        const unsigned slot = static_cast<unsigned>(total - 1 - i);
        if (i >= positional || params.args[slot].IsMissing()) {
            if (i < e->required) {
                // argErr is set only if the caller passed an explicit missing value; an argument
                // left off the end has no slot to report.
                if (argErr && i < positional) *argErr = slot;
                return DISP_E_PARAMNOTFOUND;
            }
            // Optional arguments keep their position as missing values, so a handler sees the same
            // index for each argument however many were passed.
            call.args_.push_back(Variant::Missing());
            continue;
        }
        Variant converted;
        HRESULT hr = params.args[slot].ChangeTypeTo(e->args[i], converted);
        if (FAILED(hr)) {
            if (argErr) *argErr = slot;
            return hr;
        }
        call.args_.push_back(std::move(converted));
    }
    if (isPut) {
        HRESULT hr = params.args[0].ChangeTypeTo(e->result, call.value_);
        if (FAILED(hr)) {
            if (argErr) *argErr = 0;
            return hr;
        }
    }

    try {
        if (isPut) {
            e->put(call);
            if (result) result->Clear();
            return S_OK;
        }
        // The handler runs even when the caller wants no result.
        Variant r = e->get(call);
        if (result) {
            if (e->result == VT_EMPTY) {
                result->Clear();
            } else {
                Variant conv;
                // The conversion goes to a temporary, so on failure *result is unchanged; the
                // effects of the handler remain.
                HRESULT hr = r.ChangeTypeTo(e->result, conv);
                if (FAILED(hr)) return hr;
                *result = std::move(conv);
            }
        }
        return S_OK;
    } catch (const DispatchError& err) {
        if (excep) *excep = err.info;
        return DISP_E_EXCEPTION;
    } catch (const ComError& err) {
        // Only the status survives here: excep is left alone and the message of the ComError is
        // dropped.
        return err.hr();
    } catch (const std::exception& err) {
        // Comes last because DispatchError is itself a std::exception and would otherwise lose its
        // details here. Exceptions not derived from std::exception are not caught and leave
        // Invoke.
        if (excep) {
            *excep = ExcepInfo{};
            excep->description = err.what();
            excep->scode = E_FAIL;
        }
        return DISP_E_EXCEPTION;
    }
}

}  // namespace automation
