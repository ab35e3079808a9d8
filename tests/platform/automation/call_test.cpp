// The call layer (CDispParams, CDispatch, CZeCOMObject) against the test objects, once
// in-process and once across the session bus through the test server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/automation/registry.h"
#include "platform/automation/remote.h"
#include "platform/automation/zecom.h"
#include "tests/platform/automation/test_support.h"
#include "tests/platform/automation/testserver/testobjects.h"

using namespace automation;

namespace {

// Chooses the side of the process boundary on which the test object lives. The expectations below
// don't depend on it, so a test that passes for one value and fails for the other points at the
// transport, not at the call layer's own rules.
enum class Where { InProcess, Bus };

// Supplies the suffix of each test's name, as in Both/CallLayer.MemberNamesIgnoreCase/Bus.
// GoogleTest accepts only letters, digits and underscores here, and the names must differ, so a
// new value of Where needs its own branch.
std::string WhereName(const testing::TestParamInfo<Where>& p) {
    return p.param == Where::InProcess ? "InProcess" : "Bus";
}

// Gives each test a root object of its own kind in app_, reached only through CDispatch, so the
// test bodies needn't know where the object runs.
class CallLayer : public testing::TestWithParam<Where> {
protected:
    void SetUp() override {
        if (GetParam() == Where::InProcess) {
            // Detach gives up the smart pointer's reference as the raw pointer is attached, so
            // there is one reference to drop and TearDown drops it through app_. The bus branch
            // hands over its root the same way.
            app_.AttachDispatch(MakeRef<testserver::TestApp>().Detach());
        } else {
            DispatchPtr root;
            std::string error;
            // A failure here leaves SetUp at once and GoogleTest skips the test body, but TearDown
            // still runs, with app_ never attached.
            ASSERT_EQ(CreateTestServer(root, &error), S_OK) << error;
            app_.AttachDispatch(root.Detach());
        }
        // Taken as a baseline because the count needn't start at zero; ObjectsAndCollections
        // compares against it to find leaked objects.
        startObjects_ = app_.GetLong("LiveObjects");
    }
    void TearDown() override { app_.ReleaseDispatch(); }

    CDispatch app_;
    long startObjects_ = 0;
};

// A name the object doesn't know is no error: each typed call returns its type's empty value (0,
// "", null, FALSE, an empty variant), and a method call or property put does nothing. Arguments
// passed along don't change that.
TEST_P(CallLayer, UnknownMemberIsSkippedWithTheDefaultResult) {
    CDispParams args(1);
    args.SetLong(0, 5);
    EXPECT_EQ(app_.GetLong("NoSuchMember", &args), 0);
    EXPECT_EQ(app_.GetDouble("NoSuchMember"), 0.0);
    EXPECT_EQ(app_.GetString("NoSuchMember"), "");
    EXPECT_EQ(app_.GetDispatch("NoSuchMember"), nullptr);
    EXPECT_EQ(app_.GetBool("NoSuchMember"), FALSE);
    EXPECT_TRUE(app_.CallVariant("NoSuchMember").IsEmpty());
    EXPECT_NO_THROW(app_.CallMethod("NoSuchMember"));
    EXPECT_NO_THROW(app_.PutProperty("NoSuchMember", &args));
    EXPECT_EQ(app_.GetIDOfName("NoSuchMember"), DISPID_UNKNOWN);
    // A known member still answers afterwards.
    CDispParams two(2);
    two.SetDouble(0, 1.25);
    two.SetDouble(1, 2.5);
    EXPECT_DOUBLE_EQ(app_.CallDouble("Add", &two), 3.75);
}

TEST_P(CallLayer, MemberNamesIgnoreCase) {
    CDispParams two(2);
    two.SetDouble(0, 1);
    two.SetDouble(1, 2);
    EXPECT_EQ(app_.CallDouble("aDD", &two), 3.0);
}

// Any nonzero BOOL is normalised to -1, the automation form of true, so 5 and -7 both come back as
// -1 and not as themselves.
TEST_P(CallLayer, BoolArgumentArrivesAsMinusOneOrZero) {
    struct Case { BOOL given; long expected; };
    for (Case c : {Case{5, -1}, Case{1, -1}, Case{-7, -1}, Case{0, 0}}) {
        CDispParams args(1);
        args.SetBool(0, c.given);
        Variant v = app_.CallVariant("Echo", &args);
        ASSERT_EQ(v.vt(), VT_BOOL) << c.given;
        EXPECT_EQ(v.GetInteger(), c.expected) << c.given;
        CDispParams typed(1);
        typed.SetBool(0, c.given);
        EXPECT_EQ(app_.CallLong("TypeOf", &typed), VT_BOOL);
    }
    CDispParams b(1);
    // The same holds for a C++ bool, which would otherwise arrive as 1.
    b.SetBool(0, true);
    EXPECT_EQ(app_.CallVariant("Echo", &b).GetInteger(), -1);
}

TEST_P(CallLayer, ArgumentsKeepTheirTypes) {
    struct Case { Variant value; VARTYPE vt; };
    // Several values fit only their own type: 70000 needs more than 16 bits, 4000000000 exceeds a
    // signed 32-bit integer, 1 << 63 exceeds a signed 64-bit one, and 1e-300 would become 0 if it
    // passed through a float.
    const Case cases[] = {
        {Variant::I2(-12), VT_I2},        {Variant::I4(70000), VT_I4},
        {Variant::R4(0.25f), VT_R4},      {Variant::R8(1e-300), VT_R8},
        {Variant::Str("grüße"), VT_BSTR}, {Variant::UI1(250), VT_UI1},
        {Variant::Error(DISP_E_TYPEMISMATCH), VT_ERROR},
        {Variant::Decimal(12.5), VT_DECIMAL}, {Variant(), VT_EMPTY},
        {Variant::Null(), VT_NULL},           {Variant::I1(-100), VT_I1},
        {Variant::UI2(65535), VT_UI2},        {Variant::UI4(4000000000u), VT_UI4},
        {Variant::I8(-(std::int64_t(1) << 40)), VT_I8},
        {Variant::UI8(std::uint64_t(1) << 63), VT_UI8},
        {Variant::Int(-5), VT_INT},           {Variant::UInt(7), VT_UINT},
        {Variant::Cy(-123456789), VT_CY},     {Variant::Date(45000.25), VT_DATE},
        {Variant::NullStr(), VT_BSTR},
        {Variant::DoubleArray({1.5, -2, 3e10}), static_cast<VARTYPE>(VT_ARRAY | VT_R8)},
        {Variant::StringArray({"a", "", "c d"}), static_cast<VARTYPE>(VT_ARRAY | VT_BSTR)},
        {Variant::VariantArray({Variant::I2(1), Variant::Str("x"), Variant::Bool(true)}),
         static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT)},
    };
    for (const auto& c : cases) {
        CDispParams args(1);
        args.SetVariant(0, c.value);
        // TypeOf reports the type as the member saw it. Echo alone could hide a type that is
        // changed on the way in and changed back on the way out.
        EXPECT_EQ(app_.CallLong("TypeOf", &args), c.vt) << VarTypeName(c.vt);
        Variant back = app_.CallVariant("Echo", &args);
        EXPECT_TRUE(back == c.value) << VarTypeName(c.vt);
    }
}

TEST_P(CallLayer, NullTextArrivesAsStringWithNullPointer) {
    CDispParams args(1);
    // The cast gives the null a pointer type. A null text must stay distinct from "": both are
    // strings, but only the first has no pointer behind it.
    args.SetString(0, static_cast<const char*>(nullptr));
    EXPECT_EQ(app_.CallLong("TypeOf", &args), VT_BSTR);
    EXPECT_EQ(app_.CallBool("IsNullString", &args), TRUE);
    CDispParams empty(1);
    empty.SetString(0, "");
    EXPECT_EQ(app_.CallBool("IsNullString", &empty), FALSE);
}

// Arguments are set in reading order but stored in reverse: index i of n goes to slot n - 1 - i,
// so with three arguments "a" lands in slot 2 and "c" in slot 0.
TEST_P(CallLayer, ThreeArgumentsFillSlotsTwoOneZero) {
    CDispParams args(3);
    args.SetString(0, "a");
    args.SetString(1, "b");
    args.SetString(2, "c");
    EXPECT_EQ(args.Slot(2).GetStr(), "a");
    EXPECT_EQ(args.Slot(0).GetStr(), "c");
    // Probe records the slots it was called with and returns their count. The LastSlot and
    // LastNamedCount queries that follow read this record without replacing it.
    EXPECT_EQ(app_.CallLong("Probe", &args), 3);
    for (long slot = 0; slot < 3; ++slot) {
        CDispParams i(1);
        i.SetLong(0, slot);
        // Counts back from 'c': slot 0 expects "c", slot 1 "b" and slot 2 "a".
        EXPECT_EQ(app_.GetString("LastSlot", &i), std::string(1, static_cast<char>('c' - slot)));
    }
    EXPECT_EQ(app_.GetLong("LastNamedCount"), 0);
    // The member sees them in its own order.
    EXPECT_EQ(app_.GetString("Concat", &args), "a|b|c");
}

TEST_P(CallLayer, PropertyPutSendsExactlyTheNamedArgumentMinusThree) {
    CDispParams args(1);
    args.SetLong(0, 99);
    // The put adds the named argument DISPID_PROPERTYPUT (-3) that marks the new value; the caller
    // sets only the value. If that mark stayed in args, reusing the list for an ordinary call
    // would send it again.
    app_.PutProperty("Value", &args);
    EXPECT_EQ(app_.GetLong("LastNamedCount"), 1);
    CDispParams zero(1);
    zero.SetLong(0, 0);
    EXPECT_EQ(app_.GetLong("LastNamed", &zero), DISPID_PROPERTYPUT);
    EXPECT_EQ(app_.GetLong("LastSlotCount"), 1);
    EXPECT_EQ(app_.GetLong("LastFlags"), DISPATCH_PROPERTYPUT);
    EXPECT_EQ(app_.GetLong("Value"), 99);
    // The caller's list is left as it was.
    EXPECT_TRUE(args.named.empty());
}

TEST_P(CallLayer, ServerExceptionArrivesWithEveryField) {
    // Quotes, backslashes, a line break and a non-ASCII letter would each show up an escaping or
    // encoding slip on the way back.
    const std::string description = "Model file \"C:\\a b\\m.json\" is damaged\nline 2: ü";
    CDispParams args(6);
    args.SetShort(0, 1234);
    args.SetString(1, description);
    args.SetString(2, "TEMBRA.Project");
    args.SetString(3, "help.chm");
    args.SetLong(4, 4711);
    args.SetLong(5, static_cast<long>(E_INVALIDARG));
    try {
        app_.CallMethod("Fail", &args);
        FAIL() << "no exception";
    } catch (const COleDispatchException& e) {
        EXPECT_EQ(e.m_wCode, 1234);
        EXPECT_EQ(e.m_strDescription, description);
        EXPECT_EQ(e.m_strSource, "TEMBRA.Project");
        EXPECT_EQ(e.m_strHelpFile, "help.chm");
        EXPECT_EQ(e.m_dwHelpContext, 4711u);
        EXPECT_EQ(e.m_scError, E_INVALIDARG);
    }
}

// The member leaves its description to be completed later. The "filled: " prefix shows that the
// completion ran before the exception reached the caller.
TEST_P(CallLayer, DeferredExceptionTextIsFilledInBeforeItArrives) {
    CDispParams args(1);
    args.SetString(0, "late");
    try {
        app_.CallMethod("FailDeferred", &args);
        FAIL() << "no exception";
    } catch (const COleDispatchException& e) {
        EXPECT_EQ(e.m_wCode, 77);
        EXPECT_EQ(e.m_strDescription, "filled: late");
    }
}

TEST_P(CallLayer, FailedCallGivesOleExceptionWithStatus) {
    // A member that fails with the status of an unknown name is a known member that failed:
    // only the name lookup's answer is skipped.
    CDispParams args(1);
    for (HRESULT status : {E_OUTOFMEMORY, DISP_E_UNKNOWNNAME}) {
        args.SetLong(0, static_cast<long>(status));
        try {
            app_.CallMethod("FailStatus", &args);
            // Records the failure without leaving the test, so the next status is still tried.
            ADD_FAILURE() << "no exception for " << HresultText(status);
        } catch (const COleException& e) {
            EXPECT_EQ(e.m_sc, status);
        }
    }
    // Wrong argument count, and a property put on a method.
    EXPECT_THROW(app_.CallDouble("Add"), COleException);
    // Add is a known name, so this put raises, whereas the put on NoSuchMember is silently
    // skipped.
    EXPECT_THROW(app_.PutProperty("Add", &args), COleException);
}

TEST_P(CallLayer, StringResultConvertsToLongOrRaises) {
    struct Case { const char* text; bool converts; long value; };
    // Surrounding blanks are ignored and a fraction is rounded, so "2.5" gives 2 (half to even).
    // Trailing letters and empty text are refused, and 99999999999 is beyond 32 bits. No failing
    // text may quietly yield 0.
    for (Case c : {Case{"12345", true, 12345}, Case{" -42 ", true, -42}, Case{"2.5", true, 2},
                   Case{"abc", false, 0}, Case{"12abc", false, 0}, Case{"", false, 0},
                   Case{"99999999999", false, 0}}) {
        CDispParams args(1);
        args.SetString(0, c.text);
        if (c.converts) {
            EXPECT_EQ(app_.CallLong("Echo", &args), c.value) << c.text;
        } else {
            try {
                app_.CallLong("Echo", &args);
                ADD_FAILURE() << "no exception for \"" << c.text << "\"";
            } catch (const COleException& e) {
                EXPECT_TRUE(e.m_sc == DISP_E_TYPEMISMATCH || e.m_sc == DISP_E_OVERFLOW) << c.text;
            }
        }
    }
}

TEST_P(CallLayer, TypedResultsOfEveryKind) {
    EXPECT_EQ(app_.GetLong("ShortValue"), 7);
    EXPECT_EQ(app_.GetDouble("FloatValue"), 0.5);
    // An unsigned byte turns into decimal text, not into the character with that code.
    EXPECT_EQ(app_.GetString("ByteValue"), "200");
    EXPECT_EQ(app_.GetLong("FloatValue"), 0);  // 0.5 rounds half to even
    CDispParams n(1);
    n.SetLong(0, 4);
    Variant a = app_.CallVariant("Doubles", &n);
    // Element i is i * 0.5, so a count of 4 ends at 1.5.
    EXPECT_EQ(a.ToDoubleArray(), (std::vector<double>{0, 0.5, 1.0, 1.5}));
    CDispParams sum(1);
    sum.SetVariant(0, Variant::DoubleArray({0.25, 0.5, 4}));
    EXPECT_EQ(app_.CallDouble("SumArray", &sum), 4.75);
    // An object does not convert to a number.
    CDispParams name(1);
    name.SetString(0, "x");
    EXPECT_THROW(app_.CallLong("NewChild", &name), COleException);
}

TEST_P(CallLayer, ObjectsAndCollections) {
    {
        CDispParams name(1);
        name.SetString(0, "first");
        IDispatch* raw = app_.CallDispatch("NewChild", &name);
        ASSERT_NE(raw, nullptr);
        // TRUE makes the wrapper release the returned pointer when it goes out of scope. The live
        // count at the end of the test relies on this.
        CDispatch child(raw, TRUE);
        EXPECT_EQ(child.GetString("Name"), "first");
        CDispParams put(1);
        put.SetString(0, "renamed");
        child.PutProperty("Name", &put);
        EXPECT_EQ(child.GetString("Name"), "renamed");

        name.SetString(0, "second");
        CDispatch second(app_.CallDispatch("NewChild", &name), TRUE);
        CDispatch children(app_.GetDispatch("Children"), TRUE);
        EXPECT_EQ(children.GetLong("Count"), 2);
        CDispParams i(1);
        i.SetLong(0, 1);
        CDispatch item(children.GetDispatch("Item", &i), TRUE);
        // Item counts from zero: index 1 is the second child. Index 5 is out of range and yields
        // null, not an exception.
        EXPECT_EQ(item.GetString("Name"), "second");
        i.SetLong(0, 5);
        EXPECT_EQ(children.GetDispatch("Item", &i), nullptr);
        EXPECT_EQ(app_.GetDispatch("NullObject"), nullptr);

        // An object handed back to its server is the same object there.
        CDispParams same(2);
        // item and second came from separate calls but stand for one child, so the server must map
        // both back to the same object. Swapping in the first child then shows that IsSame can
        // also answer FALSE.
        same.SetDispatch(0, item.GetIDispatch());
        same.SetDispatch(1, second.GetIDispatch());
        EXPECT_EQ(app_.CallBool("IsSame", &same), TRUE);
        same.SetDispatch(1, child.GetIDispatch());
        EXPECT_EQ(app_.CallBool("IsSame", &same), FALSE);
        // Drops the application's own hold on its children; the wrappers let go at the end of this
        // block. Both must happen before the count below can return to its starting value.
        app_.CallMethod("ClearChildren");
    }
    EXPECT_EQ(app_.GetLong("LiveObjects"), startObjects_);
}

// A CZeCOMObject with nothing attached raises on GetDispatch, unlike an empty CDispatch, which
// skips its calls.
TEST_P(CallLayer, NeverAttachedProxyRaisesNullDispatch) {
    CZeCOMObject proxy;
    try {
        proxy.GetDispatch();
        FAIL() << "no exception";
    } catch (const COleDispatchException& e) {
        EXPECT_EQ(e.m_wCode, 2);
        EXPECT_EQ(e.m_strDescription, "ZE_COM:Null Dispatch");
    }
    CZeCOMObject attached;
    attached.SetDispatch(app_);
    CDispatch copy = attached.GetDispatch();
    CDispParams two(2);
    two.SetDouble(0, 2);
    two.SetDouble(1, 3);
    EXPECT_EQ(copy.CallDouble("Add", &two), 5.0);
}

TEST_P(CallLayer, HeldDispatchWithoutObjectSkipsEverything) {
    CDispatch none;
    EXPECT_EQ(none.GetIDOfName("Add"), DISPID_UNKNOWN);
    // With an object attached, Add without arguments raises; here no call is made, so the default
    // 0.0 comes back.
    EXPECT_EQ(none.CallDouble("Add"), 0.0);
    EXPECT_EQ(none.GetString("Name"), "");
}

// Runs each CallLayer test twice, once per value; a new TEST_P is covered on both sides without
// further registration.
INSTANTIATE_TEST_SUITE_P(Both, CallLayer, testing::Values(Where::InProcess, Where::Bus), WhereName);

}  // namespace
