// The server-object helper: argument checks, fixed member ids, exceptions and lifetime.
#include <gtest/gtest.h>

#include "platform/automation/dispatch.h"

using namespace automation;

namespace {

// A spreadsheet-like object: members by fixed id, optional arguments, an indexed put.
class Sheet : public DispatchObject {
public:
    Sheet() {
        Get(0x6E, "Name", {}, VT_BSTR, [this](const Call&) { return Variant::Str(name_); });
        Put(0x6E, "Name", {}, VT_BSTR, [this](const Call& c) { name_ = c.Value().GetStr(); });
        // Handler index 0 is the first argument although it sits in the last slot, so both
        // accessors key cells_ by {row, column}. operator[] inserts a default Variant for a cell
        // that was never written, so the handler has a value to return there too.
        Get(0xAA, "Item", {VT_I4, VT_I4}, VT_VARIANT,
            [this](const Call& c) { return cells_[{c.Long(0), c.Long(1)}]; });
        Put(0xAA, "Item", {VT_I4, VT_I4}, VT_VARIANT,
            [this](const Call& c) { cells_[{c.Long(0), c.Long(1)}] = c.Value(); });
        Method(0xB5, "Add", {VT_VARIANT, VT_VARIANT, VT_I4}, VT_BSTR,
               [](const Call& c) {
                   // Has tells a passed argument from a missing one, so Long(2) is read only when
                   // it is there. Slots {1, "s", Missing} are the arguments Missing, "s", 1 and
                   // give "after 1".
                   std::string r = c.Has(0) ? "before " : "";
                   r += c.Has(1) ? "after " : "";
                   r += c.Has(2) ? std::to_string(c.Long(2)) : "-";
                   return Variant::Str(r);
               },
               0);
        // Registered without an id, so callers have to look it up by name. The explicit return
        // type is needed because a body that only throws would deduce void.
        Method("Throw", {}, VT_EMPTY, [](const Call&) -> Variant { throw std::runtime_error("inner failure"); });
    }

private:
    std::string name_ = "Sheet1";
    std::map<std::pair<long, long>, Variant> cells_;
};

// Arguments come in slot order, the last one first, and named holds the ids for the leading slots.
// argErr precedes excep here but follows it in Invoke.
HRESULT Call(IDispatch& o, DISPID id, WORD flags, std::vector<Variant> lastFirst, std::vector<DISPID> named,
             Variant* result, unsigned* argErr = nullptr, ExcepInfo* excep = nullptr) {
    DispParams p{std::move(lastFirst), std::move(named)};
    return o.Invoke(id, flags, p, result, excep, argErr);
}

TEST(DispatchObject, FixedIdsAnswerByNameAndById) {
    DispatchPtr s = MakeRef<Sheet>();
    DISPID id = 0;
    EXPECT_EQ(s->GetIDsOfNames("NAME", id), S_OK);
    EXPECT_EQ(id, 0x6E);
    EXPECT_EQ(s->GetIDsOfNames("Nmae", id), DISP_E_UNKNOWNNAME);
    Variant r;
    EXPECT_EQ(Call(*s, 0x6E, DISPATCH_PROPERTYGET, {}, {}, &r), S_OK);
    EXPECT_EQ(r.GetStr(), "Sheet1");
    EXPECT_EQ(Call(*s, 0x12345, DISPATCH_METHOD, {}, {}, &r), DISP_E_MEMBERNOTFOUND);
}

TEST(DispatchObject, IndexedPutTakesTheValueFromTheNamedSlot) {
    DispatchPtr s = MakeRef<Sheet>();
    // Item(2, 3) := "x": slots value, column, row.
    EXPECT_EQ(Call(*s, 0xAA, DISPATCH_PROPERTYPUT, {Variant::Str("x"), Variant::I2(3), Variant::I2(2)},
                   {DISPID_PROPERTYPUT}, nullptr),
              S_OK);
    Variant r;
    // The put sent VT_I2 indexes and this get sends VT_I4; both reach the same cell because the
    // handlers read them through Long, giving the key {2, 3}.
    EXPECT_EQ(Call(*s, 0xAA, DISPATCH_PROPERTYGET, {Variant::I4(3), Variant::I4(2)}, {}, &r), S_OK);
    EXPECT_EQ(r.GetStr(), "x");
    // A put without the named argument is refused.
    EXPECT_EQ(Call(*s, 0x6E, DISPATCH_PROPERTYPUT, {Variant::Str("y")}, {}, nullptr), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(Call(*s, 0x6E, DISPATCH_PROPERTYGET, {}, {7}, &r), DISP_E_NONAMEDARGS);
}

TEST(DispatchObject, ArgumentChecksNameTheOffendingSlot) {
    DispatchPtr s = MakeRef<Sheet>();
    Variant r;
    // A start value that differs from the expected slot, so the later 1 proves that Invoke wrote
    // it.
    unsigned argErr = 99;
    // Item(row "x", column 1): the row is slot 1.
    EXPECT_EQ(Call(*s, 0xAA, DISPATCH_PROPERTYGET, {Variant::I4(1), Variant::Str("x")}, {}, &r, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);
    EXPECT_EQ(Call(*s, 0xAA, DISPATCH_PROPERTYGET, {Variant::I4(1)}, {}, &r), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(Call(*s, 0xAA, DISPATCH_PROPERTYGET, {Variant::I4(1), Variant::I4(1), Variant::I4(1)}, {}, &r),
              DISP_E_BADPARAMCOUNT);
}

TEST(DispatchObject, OptionalArgumentsMayBeMissingOrOmitted) {
    DispatchPtr s = MakeRef<Sheet>();
    struct Case { std::vector<Variant> lastFirst; const char* expected; };
    // The last row passes 0 as the first argument: it still counts as present, since Has looks at
    // presence and not at the value.
    const Case cases[] = {
        {{}, "-"},
        {{Variant::Missing(), Variant::Missing(), Variant::Missing()}, "-"},
        {{Variant::I4(1), Variant::Str("s"), Variant::Missing()}, "after 1"},
        {{Variant::Missing(), Variant::Missing(), Variant::I2(0)}, "before -"},
    };
    for (const auto& c : cases) {
        Variant r;
        ASSERT_EQ(Call(*s, 0xB5, DISPATCH_METHOD, c.lastFirst, {}, &r), S_OK);
        EXPECT_EQ(r.GetStr(), c.expected);
    }
}

TEST(DispatchObject, OtherFailuresInAHandlerBecomeAnExceptionRecord) {
    DispatchPtr s = MakeRef<Sheet>();
    DISPID id = 0;
    ASSERT_EQ(s->GetIDsOfNames("Throw", id), S_OK);
    ExcepInfo e;
    // The handler's std::runtime_error must not leave Invoke: its what() text becomes the
    // description and the code is E_FAIL.
    EXPECT_EQ(Call(*s, id, DISPATCH_METHOD, {}, {}, nullptr, nullptr, &e), DISP_E_EXCEPTION);
    EXPECT_EQ(e.description, "inner failure");
    EXPECT_EQ(e.scode, E_FAIL);
}

TEST(DispatchObject, LastReleaseFreesTheObject) {
    const long start = DispatchObject::LiveObjects();
    IDispatch* raw = nullptr;
    {
        DispatchPtr s = MakeRef<Sheet>();
        raw = s.get();
        // A second reference that outlives s; after the block it alone keeps the sheet alive, so
        // the Release below returns 0 and raw must not be used afterwards.
        raw->AddRef();
        EXPECT_EQ(DispatchObject::LiveObjects(), start + 1);
    }
    EXPECT_EQ(DispatchObject::LiveObjects(), start + 1);
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(DispatchObject::LiveObjects(), start);
}

}  // namespace
