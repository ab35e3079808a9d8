// Objects of the test server: members of every argument and result type, exceptions on
// request, objects and collections, and a crash on request. The same classes serve in-process
// tests and, behind the bus, the test server executable.
#pragma once

#include <string>
#include <vector>

#include "platform/automation/dispatch.h"

namespace testserver {

class TestElement;

// Root object. Members:
//   "Add"(R8 a, R8 b) -> R8             "Concat"(BSTR a, BSTR b, BSTR c) -> BSTR
//   "Echo"(VARIANT v) -> VARIANT        "TypeOf"(VARIANT v) -> I4 type code as it arrived
//   "IsNullString"(VARIANT v) -> BOOL   "Probe"(up to 6 VARIANTs) -> I4 count, records the call
//   "Value" get/put VARIANT (records the put)
//   "LastSlotCount", "LastNamedCount" get I4; "LastSlot"(I4 i) -> VARIANT; "LastNamed"(I4 i) -> I4
//   "LastFlags" get I4
//   "Fail"(I2 code, BSTR description, BSTR source, BSTR helpFile, I4 helpContext, I4 scode)
//   "FailDeferred"(BSTR text): an exception whose description is filled in late
//   "FailStatus"(I4 status): the call fails with that status
//   "ProjectFile" get -> one child object for the application's lifetime
//   "NewChild"(BSTR name) -> object (children: "Name" get/put, "Save" -> TRUE, "Saves" get I4)     "Children" get -> collection ("Count", "Item"(I4))
//   "NullObject" get -> null object     "IsSame"(DISPATCH a, DISPATCH b) -> BOOL
//   "Doubles"(I4 n) -> R8 array 0..n-1  "SumArray"(VARIANT array) -> R8
//   "ShortValue" get I2 = 7; "ByteValue" get UI1 = 200; "FloatValue" get R4 = 0.5
//   "ProcessID" get I4: the process id, or the one set by "ClaimProcessID" put I4
//   "LiveObjects" get I4                "Crash": the process dies mid-call
//   "LockApp", "UnlockApp": the application lock of the model-element library
//   "Tree" get -> the MakeTree model (21 bands), "TreeList" get -> list of its children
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
    automation::DispatchPtr project_;
    long claimedPid_ = 0;
    int quitCalls_ = 0;
    automation::RefPtr<TestElement> tree_;
    bool ignoreQuit_ = false;
};

// Model elements as a sibling application serves them (the members of melmt/zecom_*.h).
class TestElement : public automation::DispatchObject {
public:
    TestElement(std::string name, long id, std::string className = "CMElement");
    ~TestElement() override;
    // Takes a reference to the child and becomes its parent.
    void Add(const automation::RefPtr<TestElement>& child);
    TestElement* FindByName(const std::string& name, bool recursive);

protected:
    std::string name_;
    long id_;
    std::string className_;
    TestElement* parent_ = nullptr;  // cleared when the parent goes
    std::vector<automation::RefPtr<TestElement>> children_;
};

// Function tables: values[band][row][column]; a band function has one row and column, a CLF
// function one row and two columns (the two directions).
class TestFunction : public TestElement {
public:
    TestFunction(std::string name, long id, std::string className, std::vector<std::string> rows,
                 std::vector<std::string> columns, int bands);

private:
    double& At(long band, long row, long column);
    std::vector<std::string> rows_, columns_;
    std::vector<double> values_;
    int bands_;
};

class TestList : public automation::DispatchObject {
public:
    explicit TestList(std::vector<automation::DispatchPtr> items);

private:
    std::vector<automation::DispatchPtr> items_;
};

// A small model tree: "Project" (1) with "Data" (60: power functions "P1" of "Cav1" and "P2"
// of "Plate", id 3) and "Result" (7: the matrix function "EtaMatrix" over Cav1, Plate and the
// CLF function "CLF Cav1-Plate"). Value of band b, row r, column c: b + 10 r + 100 c + 0.5.
automation::RefPtr<TestElement> MakeTree(int bands);

class TestChild : public automation::DispatchObject {
public:
    explicit TestChild(std::string name);

private:
    std::string name_;
    int saves_ = 0;
};

class TestCollection : public automation::DispatchObject {
public:
    explicit TestCollection(std::vector<automation::DispatchPtr> items);

private:
    std::vector<automation::DispatchPtr> items_;
};

}  // namespace testserver
