// Argument lists own exactly what their slots hold: nothing of the caller's is freed, and
// what a dropped slot held is freed with it. Run under AddressSanitizer in CI.
#include <gtest/gtest.h>

#include "platform/automation/zecom.h"
#include "tests/platform/automation/testserver/testobjects.h"

using namespace automation;

namespace {

TEST(CDispParams, WholeStringVariantStaysTheCallersAfterTheListIsGone) {
    Variant mine = Variant::Str("owned by the caller");
    {
        CDispParams args(2);
        args.SetVariant(0, mine);
        args.SetVariant(1, mine);
        args.SetVariant(0, mine);  // overwriting a slot frees only the slot's own copy
        EXPECT_EQ(args.Slot(1).GetStr(), "owned by the caller");
    }
    EXPECT_EQ(mine.GetStr(), "owned by the caller");
    mine = Variant::Str("changed");
    EXPECT_EQ(mine.GetStr(), "changed");
}

TEST(CDispParams, LoweringTheCountFreesWhatTheDroppedSlotsHeld) {
    const long start = DispatchObject::LiveObjects();
    DispatchPtr object = MakeRef<testserver::TestChild>("arg");
    IDispatch* raw = object.get();
    CDispParams args(3);
    args.SetDispatch(2, raw);  // slot 0
    args.SetString(0, "text");  // slot 2
    object = nullptr;           // only the list holds it now
    EXPECT_EQ(DispatchObject::LiveObjects(), start + 1);
    args.SetCount(2);  // slot 2 dropped
    EXPECT_EQ(DispatchObject::LiveObjects(), start + 1);
    args.SetCount(0);  // every slot dropped: the object goes
    EXPECT_EQ(DispatchObject::LiveObjects(), start);
    EXPECT_EQ(args.Count(), 0u);
}

TEST(CDispParams, GrowingKeepsTheSlotsAtTheFront) {
    CDispParams args(2);
    args.SetLong(0, 10);  // slot 1
    args.SetLong(1, 20);  // slot 0
    args.SetCount(4);
    ASSERT_EQ(args.Count(), 4u);
    EXPECT_EQ(args.Slot(0).GetInteger(), 20);
    EXPECT_EQ(args.Slot(1).GetInteger(), 10);
    EXPECT_TRUE(args.Slot(2).IsEmpty());
    EXPECT_TRUE(args.Slot(3).IsEmpty());
}

TEST(CDispParams, SettersStoreTheirTypes) {
    CDispParams args(7);
    args.SetShort(0, -3);
    args.SetLong(1, 123456);
    args.SetDouble(2, 0.5);
    args.SetBool(3, 5);
    args.SetBool(4, false);
    args.SetString(5, "x");
    args.SetString(6, static_cast<const char*>(nullptr));
    struct Expect { unsigned arg; VARTYPE vt; };
    for (Expect e : {Expect{0, VT_I2}, Expect{1, VT_I4}, Expect{2, VT_R8}, Expect{3, VT_BOOL},
                     Expect{4, VT_BOOL}, Expect{5, VT_BSTR}, Expect{6, VT_BSTR}})
        EXPECT_EQ(args.Slot(6 - e.arg).vt(), e.vt) << e.arg;
    EXPECT_EQ(args.Slot(3).GetInteger(), -1);
    EXPECT_EQ(args.Slot(2).GetInteger(), 0);
    EXPECT_TRUE(args.Slot(0).IsNullStr());
}

TEST(CDispParams, ArgumentOutsideTheListRaisesInsteadOfWritingPastIt) {
    CDispParams args(1);
    EXPECT_THROW(args.SetLong(1, 1), COleException);
    CDispParams none;
    EXPECT_THROW(none.SetDouble(0, 1), COleException);
    EXPECT_THROW(args.SetLong(0, 1L << 40), COleException);
}

}  // namespace
