// Conversion rules of automation values; expectations are the rules themselves (half-to-even
// rounding, -1/0 booleans, C-locale text), worked out by hand.
#include "platform/automation/variant.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

using namespace automation;

namespace {

// One row of the rule table: converting `from` to the type in `to` must return exactly `hr`.
// `expected` is looked at only when `hr` is a success code, so the failing rows carry an empty
// Variant there as filler.
struct ConvCase {
  const char* name;
  Variant from;
  VARTYPE to;
  HRESULT hr;
  Variant expected;
};

class Conversion : public testing::TestWithParam<ConvCase> {};

TEST_P(Conversion, FollowsTheAutomationRules) {
  const ConvCase& c = GetParam();
  Variant out;
  HRESULT hr = c.from.ChangeTypeTo(c.to, out);
  EXPECT_EQ(hr, c.hr) << HresultText(hr);
  // Branches on the expected code, not the returned one, so a conversion that fails where it
  // should succeed is also reported for its result. What a failed conversion leaves in `out` is
  // not checked.
  if (SUCCEEDED(c.hr)) {
    EXPECT_EQ(out.vt(), c.expected.vt()) << VarTypeName(out.vt());
    // GetStr raises on a value that is not a string, so the message reads the text only after
    // checking for VT_BSTR and otherwise names the type.
    EXPECT_TRUE(out == c.expected) << (out.vt() == VT_BSTR ? out.GetStr() : VarTypeName(out.vt()));
  }
}

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, while 2.5000001 is
// past the tie and gives 3. Range limits are exact: 32768 is one above the largest VT_I2, and 1e39
// exceeds the largest float, about 3.4e38. Currency counts ten-thousandths, so 12345 reads as
// 1.2345. A float gets fewer digits than a double: 0.1f written with fifteen would read
// 0.100000001490116. The lowest VT_I4 is spelled -2147483647 - 1 because 2147483648 does not fit
// an int.
const ConvCase kCases[] = {
    {"DigitsToLong", Variant::Str("12345"), VT_I4, S_OK, Variant::I4(12345)},
    {"BlanksAndSign", Variant::Str("  -7\t"), VT_I4, S_OK, Variant::I4(-7)},
    {"PlusSign", Variant::Str("+8"), VT_I2, S_OK, Variant::I2(8)},
    {"FractionRoundsHalfEvenDown", Variant::Str("2.5"), VT_I4, S_OK, Variant::I4(2)},
    {"FractionRoundsHalfEvenUp", Variant::Str("3.5"), VT_I4, S_OK, Variant::I4(4)},
    {"NegativeHalf", Variant::R8(-2.5), VT_I4, S_OK, Variant::I4(-2)},
    {"AboveHalf", Variant::R8(2.5000001), VT_I4, S_OK, Variant::I4(3)},
    {"ExponentText", Variant::Str("1.5E3"), VT_R8, S_OK, Variant::R8(1500)},
    {"WordDoesNotConvert", Variant::Str("abc"), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
    {"TrailingJunk", Variant::Str("12x"), VT_R8, DISP_E_TYPEMISMATCH, Variant()},
    {"CommaIsNoDecimalPoint", Variant::Str("1,5"), VT_R8, DISP_E_TYPEMISMATCH, Variant()},
    {"EmptyTextIsNoNumber", Variant::Str(""), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
    {"LoneDot", Variant::Str("."), VT_R8, DISP_E_TYPEMISMATCH, Variant()},
    {"HexIsNoNumber", Variant::Str("0x10"), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
    {"LongOverflow", Variant::Str("2147483648"), VT_I4, DISP_E_OVERFLOW, Variant()},
    {"LongLimit", Variant::Str("-2147483648"), VT_I4, S_OK, Variant::I4(-2147483647 - 1)},
    {"ShortOverflow", Variant::I4(32768), VT_I2, DISP_E_OVERFLOW, Variant()},
    {"ByteNegative", Variant::I2(-1), VT_UI1, DISP_E_OVERFLOW, Variant()},
    {"RealOverflowsFloat", Variant::R8(1e39), VT_R4, DISP_E_OVERFLOW, Variant()},
    {"NonZeroIsTrue", Variant::I4(5), VT_BOOL, S_OK, Variant::Bool(true)},
    {"FractionIsTrue", Variant::R8(0.25), VT_BOOL, S_OK, Variant::Bool(true)},
    {"ZeroIsFalse", Variant::R8(0.0), VT_BOOL, S_OK, Variant::Bool(false)},
    {"TrueIsMinusOne", Variant::Bool(true), VT_I4, S_OK, Variant::I4(-1)},
    {"TrueAsText", Variant::Bool(true), VT_BSTR, S_OK, Variant::Str("-1")},
    {"FalseAsText", Variant::Bool(false), VT_BSTR, S_OK, Variant::Str("0")},
    {"TrueWord", Variant::Str("tRuE"), VT_BOOL, S_OK, Variant::Bool(true)},
    {"FalseWord", Variant::Str("False"), VT_BOOL, S_OK, Variant::Bool(false)},
    {"NumberTextToBool", Variant::Str("-3"), VT_BOOL, S_OK, Variant::Bool(true)},
    {"OtherWordToBool", Variant::Str("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, Variant()},
    {"EmptyToLong", Variant(), VT_I4, S_OK, Variant::I4(0)},
    {"EmptyToText", Variant(), VT_BSTR, S_OK, Variant::Str("")},
    {"NullToLong", Variant::Null(), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
    {"MissingToLong", Variant::Missing(), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
    {"TenthAsText", Variant::R8(0.1), VT_BSTR, S_OK, Variant::Str("0.1")},
    {"FifteenDigits", Variant::R8(1.0 / 3.0), VT_BSTR, S_OK, Variant::Str("0.333333333333333")},
    {"LargeAsText", Variant::R8(1e20), VT_BSTR, S_OK, Variant::Str("1E+20")},
    {"SmallAsText", Variant::R8(-2.5e-7), VT_BSTR, S_OK, Variant::Str("-2.5E-07")},
    {"IntegralRealAsText", Variant::R8(100000), VT_BSTR, S_OK, Variant::Str("100000")},
    {"FloatAsText", Variant::R4(0.1f), VT_BSTR, S_OK, Variant::Str("0.1")},
    {"ShortAsText", Variant::I2(-32768), VT_BSTR, S_OK, Variant::Str("-32768")},
    {"ByteAsText", Variant::UI1(255), VT_BSTR, S_OK, Variant::Str("255")},
    {"CurrencyToReal", Variant::Cy(12345), VT_R8, S_OK, Variant::R8(1.2345)},
    {"ObjectIsNoNumber", Variant::Dispatch(nullptr), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
    {"ArrayIsNoNumber", Variant::DoubleArray({1}), VT_R8, DISP_E_TYPEMISMATCH, Variant()},
    {"ArrayOfTextToDoubles", Variant::StringArray({"1", "2.5"}), VT_ARRAY | VT_R8, S_OK,
     Variant::DoubleArray({1, 2.5})},
    {"ArrayOfWordsFails", Variant::StringArray({"1", "x"}), VT_ARRAY | VT_R8, DISP_E_TYPEMISMATCH,
     Variant()},
    {"ToVariantKeepsAll", Variant::I2(3), VT_VARIANT, S_OK, Variant::I2(3)},
};

INSTANTIATE_TEST_SUITE_P(Rules, Conversion, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ConvCase>& p) {
                           // The row name becomes the last part of the test name, so it must be
                           // unique in the table and hold nothing but letters, digits and
                           // underscores, as GoogleTest requires.
                           return std::string(p.param.name);
                         });

TEST(Variant, ConversionsIgnoreTheGlobalLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The pointer from setlocale may refer to storage that the next setlocale call overwrites, so
  // the name is copied before the locale is switched.
  std::string saved = old ? old : "C";
  // A failed setlocale returns null and changes nothing, so skipping here leaves no locale to
  // restore. The French locale is tried only if the German one is not installed.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_EQ(Variant::R8(2.5).ToString(), "2.5");
  EXPECT_EQ(Variant::Str("2.5").ToDouble(), 2.5);
  // Under a decimal-comma locale strtod would accept this text as 2.5; the conversion must still
  // refuse it.
  EXPECT_THROW((void)Variant::Str("2,5").ToDouble(), ComError);
  // The locale belongs to the whole process, so later tests would inherit the comma. The checks
  // above are EXPECT, not ASSERT, so a failed comparison still reaches this line.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Variant, TextRoundTripOfDoublesKeepsFifteenDigits) {
  for (double d : {3.141592653589793, 1e-20, -123456.789012345, 6.02214076e23}) {
    double back = Variant::Str(Variant::R8(d).ToString()).ToDouble();
    // Fifteen digits do not pin down a double, so equality would be too strict: 3.141592653589793
    // is written as 3.14159265358979 and comes back about 3e-15 lower. The tolerance is relative
    // to suit magnitudes from 1e-20 to 6e23, and fabs keeps it positive for the negative value.
    EXPECT_NEAR(back, d, std::fabs(d) * 1e-14) << d;
  }
}

// The Get accessors read what is stored and do not convert: "1" raises in GetInteger although
// changing its type to VT_I4 would succeed.
TEST(Variant, RawAccessOfTheWrongTypeRaises) {
  EXPECT_THROW((void)Variant::I4(1).GetStr(), ComError);
  EXPECT_THROW((void)Variant::Str("1").GetInteger(), ComError);
  EXPECT_THROW((void)Variant::R8(1).GetDispatch(), ComError);
  EXPECT_THROW((void)Variant::I4(1).GetElements(), ComError);
}

TEST(Variant, NullStringIsAStringButNotAnEmptyOne) {
  Variant n = Variant::NullStr();
  EXPECT_EQ(n.vt(), VT_BSTR);
  EXPECT_TRUE(n.IsNullStr());
  EXPECT_EQ(n.GetStr(), "");
  // Both read as "", so equality and IsNullStr are what tell a null string from an empty one.
  EXPECT_FALSE(n == Variant::Str(""));
  Variant copy = n;
  EXPECT_TRUE(copy.IsNullStr());
}

TEST(Variant, ArraysKeepTheirShape) {
  std::vector<Variant> cells;
  for (int i = 0; i < 6; ++i) cells.push_back(Variant::I4(i));
  Variant grid = Variant::Array(VT_VARIANT, cells, {2, 3});
  EXPECT_EQ(grid.vt(), VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(grid.GetShape(), (std::vector<std::uint32_t>{2, 3}));
  // The extents must multiply to the number of cells; 4 times 2 is 8, but there are 6.
  EXPECT_THROW(Variant::Array(VT_VARIANT, cells, {4, 2}), ComError);
  // Dimensions whose product wraps around to the element count (2^64 = 0 elements).
  EXPECT_THROW(Variant::Array(VT_R8, {}, {65536, 65536, 65536, 65536}), ComError);
  // A zero extent makes the array empty, which matches the empty list however large the other
  // extent is, and both extents are kept.
  EXPECT_EQ(Variant::Array(VT_R8, {}, {0, 4294967295u}).GetShape().size(), 2u);
  Variant typed = Variant::Array(VT_R8, {Variant::Str("1.5"), Variant::I2(2)});
  EXPECT_EQ(typed.ToDoubleArray(), (std::vector<double>{1.5, 2}));
}

// Double and string arrays hold plain values; every way of reading them gives the same elements.
TEST(Variant, PlainArraysReadAlikeEveryWay) {
  Variant d = Variant::DoubleArray({0.5, -1, 2, 3, 4, 5}, {3, 2});
  EXPECT_EQ(d.ElementCount(), 6u);
  EXPECT_EQ(d.GetShape(), (std::vector<std::uint32_t>{3, 2}));
  ASSERT_EQ(d.GetElements().size(), 6u);
  EXPECT_TRUE(d.GetElements()[1] == Variant::R8(-1));
  EXPECT_THROW(Variant::DoubleArray({1, 2}, {3}), ComError);
  EXPECT_THROW(d.GetStrings(), ComError);

  Variant copy = d;  // a copy compares equal and is read the same
  EXPECT_TRUE(copy == d);
  EXPECT_EQ(copy.GetDoubles(), d.GetDoubles());
  Variant asVariants = d.ChangeType(VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(asVariants.GetShape(), d.GetShape());
  // Going through variants and back must lose neither values nor shape.
  EXPECT_TRUE(asVariants.ChangeType(VT_ARRAY | VT_R8) == d);
  EXPECT_EQ(d.ChangeType(VT_ARRAY | VT_BSTR).GetStrings(),
            (std::vector<std::string>{"0.5", "-1", "2", "3", "4", "5"}));
  EXPECT_TRUE(Variant::Array(VT_R8, d.GetElements(), {3, 2}) == d);

  // Elements are converted to the array's type, so the number 7 becomes "7". The null string reads
  // as plain "" in GetStrings.
  Variant s = Variant::Array(VT_BSTR, {Variant::Str("a"), Variant::NullStr(), Variant::I4(7)});
  EXPECT_EQ(s.GetStrings(), (std::vector<std::string>{"a", "", "7"}));
  EXPECT_EQ(s.ToStringArray(), s.GetStrings());
  EXPECT_THROW(s.ToDoubleArray(), ComError);  // "a" is no number
}

}  // namespace
