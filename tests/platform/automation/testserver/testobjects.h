// Objects of the test server: members of every argument and result type, exceptions on
// request, objects and collections, and a crash on request. The same classes serve in-process
// tests and, behind the bus, the test server executable.
#pragma once

#include <string>
#include <vector>

#include "platform/automation/dispatch.h"

namespace testserver {

// Root object. Members:
//   "Add"(R8 a, R8 b) -> R8             "Concat"(BSTR a, BSTR b, BSTR c) -> BSTR
//   "Echo"(VARIANT v) -> VARIANT        "TypeOf"(VARIANT v) -> I4 type code as it arrived
//   "IsNullString"(VARIANT v) -> BOOL   "Probe"(up to 6 VARIANTs) -> I4 count, records the call
//   "Value" get/put VARIANT (records the put)
//   "LastSlotCount", "LastNamedCount" get I4; "LastSlot"(I4 i) -> VARIANT; "LastNamed"(I4 i) -> I4
//   "LastFlags" get I4
//   "Fail"(I2 code, BSTR description, BSTR source, BSTR helpFile, I4 helpContext, I4 scode)
//   "FailStatus"(I4 status): the call fails with that status
//   "NewChild"(BSTR name) -> object     "Children" get -> collection ("Count", "Item"(I4))
//   "NullObject" get -> null object     "IsSame"(DISPATCH a, DISPATCH b) -> BOOL
//   "Doubles"(I4 n) -> R8 array 0..n-1  "SumArray"(VARIANT array) -> R8
//   "ShortValue" get I2 = 7; "ByteValue" get UI1 = 200; "FloatValue" get R4 = 0.5
//   "ProcessID" get I4: the process id, or the one set by "ClaimProcessID" put I4
//   "LiveObjects" get I4                "Crash": the process dies mid-call
//   "Quit": the server ends after the reply, unless "IgnoreQuit" put BOOL was set;
//   "QuitCalls" get I4 counts the calls
class TestApp : public automation::DispatchObject {
public:
    TestApp();

private:
    automation::DispParams last_;
    automation::WORD lastFlags_ = 0;
    automation::Variant value_;
    std::vector<automation::DispatchPtr> children_;
    long claimedPid_ = 0;
    int quitCalls_ = 0;
    bool ignoreQuit_ = false;
};

class TestChild : public automation::DispatchObject {
public:
    explicit TestChild(std::string name);

private:
    std::string name_;
};

class TestCollection : public automation::DispatchObject {
public:
    explicit TestCollection(std::vector<automation::DispatchPtr> items);

private:
    std::vector<automation::DispatchPtr> items_;
};

}  // namespace testserver
