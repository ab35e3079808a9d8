#include "tests/platform/automation/testserver/testobjects.h"

#include <signal.h>
#include <unistd.h>

#include "platform/automation/server.h"

using namespace automation;

namespace testserver {

TestApp::TestApp() {
    Method("Add", {VT_R8, VT_R8}, VT_R8, [](const Call& c) { return Variant::R8(c.Double(0) + c.Double(1)); });
    Method("Concat", {VT_BSTR, VT_BSTR, VT_BSTR}, VT_BSTR, [](const Call& c) {
        return Variant::Str(c.Arg(0).GetStr() + "|" + c.Arg(1).GetStr() + "|" + c.Arg(2).GetStr());
    });
    Method("Echo", {VT_VARIANT}, VT_VARIANT, [](const Call& c) { return c.Arg(0); });
    Method("TypeOf", {VT_VARIANT}, VT_I4, [](const Call& c) { return Variant::I4(c.Arg(0).vt()); });
    Method("IsNullString", {VT_VARIANT}, VT_BOOL, [](const Call& c) { return Variant::Bool(c.Arg(0).IsNullStr()); });
    auto record = [this](const Call& c) {
        last_ = c.Raw();
        lastFlags_ = c.Flags();
    };
    Method("Probe", {VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT}, VT_I4,
           [record](const Call& c) {
               record(c);
               return Variant::I4(static_cast<std::int32_t>(c.Raw().args.size()));
           },
           0);
    Get("Value", {}, VT_VARIANT, [this](const Call&) { return value_; });
    Put("Value", {}, VT_VARIANT, [this, record](const Call& c) {
        record(c);
        value_ = c.Value();
    });
    Get("LastSlotCount", {}, VT_I4, [this](const Call&) { return Variant::I4(static_cast<std::int32_t>(last_.args.size())); });
    Get("LastNamedCount", {}, VT_I4, [this](const Call&) { return Variant::I4(static_cast<std::int32_t>(last_.named.size())); });
    Get("LastFlags", {}, VT_I4, [this](const Call&) { return Variant::I4(lastFlags_); });
    Get("LastSlot", {VT_I4}, VT_VARIANT, [this](const Call& c) {
        auto i = static_cast<std::size_t>(c.Long(0));
        if (i >= last_.args.size()) throw ComError(DISP_E_BADINDEX);
        return last_.args[i];
    });
    Get("LastNamed", {VT_I4}, VT_I4, [this](const Call& c) {
        auto i = static_cast<std::size_t>(c.Long(0));
        if (i >= last_.named.size()) throw ComError(DISP_E_BADINDEX);
        return Variant::I4(last_.named[i]);
    });
    Method("Fail", {VT_I2, VT_BSTR, VT_BSTR, VT_BSTR, VT_I4, VT_I4}, VT_EMPTY, [](const Call& c) -> Variant {
        ExcepInfo e;
        e.code = static_cast<WORD>(c.Short(0));
        e.description = c.Arg(1).GetStr();
        e.source = c.Arg(2).GetStr();
        e.helpFile = c.Arg(3).GetStr();
        e.helpContext = static_cast<std::uint32_t>(c.Long(4));
        e.scode = c.Long(5);
        throw DispatchError(e);
    });
    Method("FailStatus", {VT_I4}, VT_EMPTY, [](const Call& c) -> Variant { throw ComError(c.Long(0)); });
    Method("NewChild", {VT_BSTR}, VT_DISPATCH, [this](const Call& c) {
        DispatchPtr child = MakeRef<TestChild>(c.Arg(0).GetStr());
        children_.push_back(child);
        return Variant::Dispatch(child);
    });
    Get("Children", {}, VT_DISPATCH, [this](const Call&) {
        return Variant::Dispatch(MakeRef<TestCollection>(children_));
    });
    Method("ClearChildren", {}, VT_EMPTY, [this](const Call&) {
        children_.clear();
        return Variant();
    });
    Get("NullObject", {}, VT_DISPATCH, [](const Call&) { return Variant::Dispatch(DispatchPtr()); });
    Method("IsSame", {VT_DISPATCH, VT_DISPATCH}, VT_BOOL, [](const Call& c) {
        return Variant::Bool(c.Arg(0).GetDispatch() == c.Arg(1).GetDispatch());
    });
    Method("Doubles", {VT_I4}, VT_VARIANT, [](const Call& c) {
        std::vector<double> v;
        for (int i = 0; i < c.Long(0); ++i) v.push_back(i * 0.5);
        return Variant::DoubleArray(v);
    });
    Method("SumArray", {VT_VARIANT}, VT_R8, [](const Call& c) {
        double s = 0;
        for (double d : c.Arg(0).ToDoubleArray()) s += d;
        return Variant::R8(s);
    });
    Get("ShortValue", {}, VT_I2, [](const Call&) { return Variant::I2(7); });
    Get("ByteValue", {}, VT_UI1, [](const Call&) { return Variant::UI1(200); });
    Get("FloatValue", {}, VT_R4, [](const Call&) { return Variant::R4(0.5f); });
    Get("ProcessID", {}, VT_I4, [this](const Call&) {
        return Variant::I4(static_cast<std::int32_t>(claimedPid_ ? claimedPid_ : getpid()));
    });
    Put("ClaimProcessID", {}, VT_I4, [this](const Call& c) { claimedPid_ = c.Value().ToLong(); });
    Get("LiveObjects", {}, VT_I4, [](const Call&) { return Variant::I4(static_cast<std::int32_t>(LiveObjects())); });
    Method("Crash", {}, VT_EMPTY, [](const Call&) -> Variant {
        kill(getpid(), SIGKILL);
        pause();
        return Variant();
    });
    Method("Quit", {}, VT_EMPTY, [this](const Call&) {
        ++quitCalls_;
        if (!ignoreQuit_) ServerRunner::RequestExit(0);
        return Variant();
    });
    Get("QuitCalls", {}, VT_I4, [this](const Call&) { return Variant::I4(quitCalls_); });
    Put("IgnoreQuit", {}, VT_BOOL, [this](const Call& c) { ignoreQuit_ = c.Value().ToBool(); });
}

TestChild::TestChild(std::string name) : name_(std::move(name)) {
    Get("Name", {}, VT_BSTR, [this](const Call&) { return Variant::Str(name_); });
    Put("Name", {}, VT_BSTR, [this](const Call& c) { name_ = c.Value().GetStr(); });
}

TestCollection::TestCollection(std::vector<DispatchPtr> items) : items_(std::move(items)) {
    Get("Count", {}, VT_I4, [this](const Call&) { return Variant::I4(static_cast<std::int32_t>(items_.size())); });
    Get("Item", {VT_I4}, VT_DISPATCH, [this](const Call& c) {
        auto i = c.Long(0);
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) return Variant::Dispatch(DispatchPtr());
        return Variant::Dispatch(items_[static_cast<std::size_t>(i)]);
    });
}

}  // namespace testserver
