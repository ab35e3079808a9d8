// Status codes of the automation layer (32-bit, negative = failure) and the exception that
// carries one through C++ code.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace automation {

using HRESULT = std::int32_t;
using SCODE = HRESULT;

constexpr HRESULT MakeHr(std::uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002u);
constexpr HRESULT E_POINTER = MakeHr(0x80004003u);
constexpr HRESULT E_ABORT = MakeHr(0x80004004u);
constexpr HRESULT E_FAIL = MakeHr(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057u);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHr(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHr(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHr(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHr(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHr(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHr(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHr(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = MakeHr(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = MakeHr(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = MakeHr(0x8002000Bu);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHr(0x8002000Eu);

// Creation and transport failures.
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154u);    // ProgID not in the registry
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHr(0x80080005u);  // server did not start
constexpr HRESULT RPC_E_DISCONNECTED = MakeHr(0x80010108u);     // object's server is gone
constexpr HRESULT RPC_E_SERVERFAULT = MakeHr(0x80010105u);      // server failed mid-call
constexpr HRESULT RPC_E_TIMEOUT = MakeHr(0x8001011Fu);          // no reply in time
constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = MakeHr(0x800706BAu);  // no bus, no such service
constexpr HRESULT RPC_S_CALL_FAILED = MakeHr(0x800706BEu);      // any other failed call

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// "0x80020005" for messages.
std::string HresultText(HRESULT hr);

// A failed status as a C++ exception (conversions, raw accessors, the server helper).
class ComError : public std::runtime_error {
public:
    explicit ComError(HRESULT hr);
    ComError(HRESULT hr, const std::string& what);
    HRESULT hr() const { return hr_; }

private:
    HRESULT hr_;
};

}  // namespace automation
