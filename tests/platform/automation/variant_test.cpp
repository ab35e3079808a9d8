#include "platform/automation/variant.h"

#include <gtest/gtest.h>

using namespace automation;

TEST(Variant, StringOfDigitsConvertsToLongAndNonNumberRaises) {
    EXPECT_EQ(Variant::Str("42").ToLong(), 42);
    EXPECT_EQ(Variant::Str(" -17 ").ToLong(), -17);
    try {
        (void)Variant::Str("abc").ToLong();
        FAIL() << "no exception";
    } catch (const ComError& e) {
        EXPECT_EQ(e.hr(), DISP_E_TYPEMISMATCH);
    }
}
