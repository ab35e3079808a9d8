// Cell entry and display, and the engine's edits that move or format cells.
#include "platform/automation/variant.h"
#include "platform/spreadsheet/workbook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace spreadsheet;

// The whole text must form a finite number, otherwise it stays text as typed. A number or boolean
// leaves `text` empty, so the typed spelling is not kept, and TRUE also sets `number` to 1.
TEST(CellEntry, TextBecomesTheValueASpreadsheetWouldStore)
{
    struct Case {
        const char* typed;
        CellType type;
        double number;
        const char* text;
    } cases[] = {
        {"1.00E-20", CellType::Number, 1e-20, ""},
        {"-3.5", CellType::Number, -3.5, ""},
        {" 42 ", CellType::Number, 42, ""},
        {"+7e2", CellType::Number, 700, ""},
        {".5", CellType::Number, 0.5, ""},
        {"1e-400", CellType::Number, 0, ""},          // underflow reads as zero
        {"TRUE", CellType::Bool, 1, ""},
        {"false", CellType::Bool, 0, ""},
        {"'123", CellType::Text, 0, "123"},           // apostrophe keeps text
        {"'TRUE", CellType::Text, 0, "TRUE"},
        {"", CellType::Empty, 0, ""},
        {"1e999", CellType::Text, 0, "1e999"},        // no finite number
        {"inf", CellType::Text, 0, "inf"},
        {"nan", CellType::Text, 0, "nan"},
        {"0x10", CellType::Text, 0, "0x10"},
        {"1,5", CellType::Text, 0, "1,5"},            // no locale decimal comma
        {"12abc", CellType::Text, 0, "12abc"},
        {"1e", CellType::Text, 0, "1e"},
        {"-", CellType::Text, 0, "-"},
        {"100 Hz", CellType::Text, 0, "100 Hz"},
    };
    for (const Case& c : cases) {
        CCell cell;
        EnterText(cell, c.typed);
        EXPECT_EQ(cell.type, c.type) << c.typed;
        // Compared without tolerance: the value must be the very double that the literal in the
        // table stands for.
        EXPECT_EQ(cell.number, c.number) << c.typed;
        EXPECT_EQ(cell.text, c.text) << c.typed;
    }
}

TEST(CellEntry, DecimalNumbersReadToTheDoubleStrtodGives)
{
    // One to nineteen digits, a point anywhere or none, signs, leading zeros, exponents.
    unsigned long long bits = 0x2545F4914F6CDD1Dull;
    char text[64];
    for (int i = 0; i < 200000; ++i) {
        // A xorshift generator with a fixed seed, so a failure repeats on the next run. The state
        // must not be zero, because zero would stay zero.
        bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
        // Takes the first 1 to 19 digits. `bits >> 3` stays below 2^61, which has 19 digits, and
        // substr stops at the end if the number is shorter.
        std::string digits = std::to_string(bits >> 3).substr(0, 1 + bits % 19);
        if ((bits >> 30) % 4 == 0)
            digits.insert(0, std::string((bits >> 32) % 4, '0'));
        // Ranges one past the last insertion place, and that extra value means no point. For
        // "123", 0 gives ".123", 3 gives "123." and 4 leaves "123".
        size_t point = (bits >> 40) % (digits.size() + 2);
        if (point <= digits.size())
            digits.insert(point, ".");
        const char* sign = (bits >> 50) % 3 == 0 ? "-" : (bits >> 50) % 3 == 1 ? "+" : "";
        // One text in four gets an exponent from -20 to 19.
        if ((bits >> 52) % 4 == 0)
            std::snprintf(text, sizeof text, "%s%se%d", sign, digits.c_str(), static_cast<int>((bits >> 54) % 40) - 20);
        else
            std::snprintf(text, sizeof text, "%s%s", sign, digits.c_str());
        if (std::string(text).find_first_of("0123456789") == std::string::npos)
            continue; // a lone point is no number
        double got = -1;
        ASSERT_TRUE(ParseNumber(text, got)) << text;
        double expect = std::strtod(text, nullptr);
        // Compares bytes rather than values, so a result one bit off fails, and so does 0.0 in
        // place of -0.0, which == would let through.
        ASSERT_EQ(std::memcmp(&got, &expect, sizeof got), 0) << text << " " << got << " " << expect;
    }
}

// Entering empty text removes the value but not the format, unlike Clear, which drops both.
TEST(CellEntry, EmptyingACellKeepsItsFormat)
{
    CWorkbook wb;
    CWorksheet& s = wb.Sheet(1);
    s.SetText(2, 2, "5");
    s.SetNumberFormat(2, 2, 2, 2, "0.0");
    s.SetText(2, 2, "");
    EXPECT_EQ(s.GetText(2, 2), "");
    EXPECT_EQ(s.NumberFormatOf(2, 2), "0.0");
}

// The general form matches printf's "%.15G" apart from negative zero, which printf writes as "-0"
// and which here must read "0". With fifteen digits the exponent form starts at 1e15 and below
// 0.0001, so 1e14 is still written out in full.
TEST(CellDisplay, NumbersReadBackInTheFixedGeneralForm)
{
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0.0, "0"}, {-0.0, "0"}, {1e-20, "1E-20"}, {-2.5e-7, "-2.5E-07"}, {0.1, "0.1"}, {100, "100"},
        {1.0 / 3.0, "0.333333333333333"}, {123456789012345678.0, "1.23456789012346E+17"}, {1e15, "1E+15"},
        {99999.5, "99999.5"}, {0.0001, "0.0001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatGeneral(c.v), c.text) << c.v;
    // Cells read as text must give what the automation runtime makes of the same double.
    unsigned long long bits = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
        double v;
        // Reading random bits as a double reaches the whole exponent range, denormals included;
        // infinities and NaNs are dropped by the next check.
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v))
            continue;
        // The second value covers everyday magnitudes: the top 53 bits scaled to a fraction from 0
        // up to 1, times a power of ten from -20 to 19.
        for (double x : {v, std::ldexp(static_cast<double>(bits >> 11), -53) * std::pow(10.0, static_cast<int>(bits % 40) - 20)})
            ASSERT_EQ(FormatGeneral(x), automation::Variant::R8(x).ToString()) << x;
    }
    char buf[64];
    // Values at the edges of the format: the smallest and largest doubles, both sides of the
    // switch to exponent form, and numbers such as 999999999999999.4 that must be rounded to
    // fifteen digits.
    for (double x : {1e-20, 0.1, 1.0 / 3.0, 6.02214076e23, -123.456, 1e14, 123456789012345.0, 1e-5, 0.00012, 5e-324,
                     1.7976931348623157e308, 9.99999999999999e14, 999999999999999.4, 0.000099999999999999})
    {
        std::snprintf(buf, sizeof buf, "%.15G", x);
        EXPECT_EQ(FormatGeneral(x), buf);
    }
    // Numbers as they are typed: one to seventeen digits at every magnitude, against printf.
    for (int i = 0; i < 200000; ++i) {
        bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
        int digits = 1 + static_cast<int>(bits % 17);
        int exponent = static_cast<int>((bits >> 8) % 80) - 40;
        // The precision in "%.*s" cuts the digit string to its first `digits` characters, giving
        // texts such as "-123e-7". Sixteen and seventeen digits are included so that rounding to
        // fifteen is exercised.
        std::snprintf(buf, sizeof buf, "%s%.*se%d", (bits >> 20) & 1 ? "-" : "", digits,
                      std::to_string(bits >> 4).c_str(), exponent);
        double x = std::strtod(buf, nullptr);
        std::snprintf(buf, sizeof buf, "%.15G", x);
        ASSERT_EQ(FormatGeneral(x), buf) << x;
        ASSERT_EQ(FormatGeneral(x), automation::Variant::R8(x).ToString()) << x;
    }
    CCell b;
    EnterText(b, "true");
    EXPECT_EQ(CellText(b), "TRUE");
}

// Column letters count in base 26 without a zero digit: Z is 26, AA is 27, and ZZ is 26*26 + 26 =
// 702. The last column is XFD, 24*676 + 6*26 + 4 = 16384.
TEST(CellNames, ColumnLettersAndReferencesRoundTrip)
{
    struct Case {
        int column;
        const char* letters;
    } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ColumnLetters(c.column), c.letters);
        int r = 0, col = 0;
        // Dollar signs mark absolute references and must not change the row or column that is
        // read.
        ASSERT_TRUE(ParseCellRef(std::string("$") + c.letters + "$7", r, col));
        EXPECT_EQ(r, 7);
        EXPECT_EQ(col, c.column);
    }
    int r, c;
    // Rows start at 1 and end at 1048576, and XFE is column 16385, one past the last. The others
    // lack a part or carry something extra.
    for (const char* bad : {"", "A", "7", "A0", "XFE1", "A1048577", "A1B", "ABCD1"})
        EXPECT_FALSE(ParseCellRef(bad, r, c)) << bad;
}

// Corners come back as top left and bottom right whichever way they were written: "A4:C1" names
// bottom left and top right and still gives 1, 1, 4, 3. A single cell is both of its corners.
TEST(CellNames, AreasGiveTheirCornersInOrder)
{
    struct Case {
        const char* ref;
        int r1, c1, r2, c2;
    } cases[] = {{"B3", 3, 2, 3, 2}, {"A1:C4", 1, 1, 4, 3}, {"C4:A1", 1, 1, 4, 3}, {"A4:C1", 1, 1, 4, 3}, {"$B$2:$B$9", 2, 2, 9, 2}};
    for (const Case& c : cases) {
        int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
        ASSERT_TRUE(ParseAreaRef(c.ref, r1, c1, r2, c2)) << c.ref;
        EXPECT_EQ(r1, c.r1) << c.ref;
        EXPECT_EQ(c1, c.c1) << c.ref;
        EXPECT_EQ(r2, c.r2) << c.ref;
        EXPECT_EQ(c2, c.c2) << c.ref;
    }
    int r1, c1, r2, c2;
    for (const char* bad : {"", ":", "A1:", ":B2", "A1:B2:C3", "A1;B2"})
        EXPECT_FALSE(ParseAreaRef(bad, r1, c1, r2, c2)) << bad;
}

TEST(SheetEdits, InsertingRowsMovesEverythingBelowAndKeepsWhatIsAbove)
{
    CWorkbook wb;
    CWorksheet& s = wb.Sheet(1);
    for (int r = 1; r <= 5; ++r)
        s.SetText(r, 1, std::to_string(r * 10));
    s.SetFillColorIndex(4, 1, 4, 1, 6);
    ASSERT_EQ(s.GetText(5, 1), "50"); // read just before: the row read last must not answer for its old number
    // Two rows go in before row 3, so row r from 3 down becomes r + 2: "30" moves to row 5 and the
    // fill of row 4 to row 6.
    s.InsertRows(3, 2);
    EXPECT_EQ(s.GetText(5, 1), "30");
    const char* expect[] = {"10", "20", "", "", "30", "40", "50"};
    for (int r = 1; r <= 7; ++r)
        EXPECT_EQ(s.GetText(r, 1), expect[r - 1]) << "row " << r;
    EXPECT_EQ(s.FillColorIndexOf(6, 1), 6); // the format moved with its cell
    EXPECT_EQ(s.FillColorIndexOf(4, 1), kColorIndexNone);
}

// Inserting one row would move the last row to kMaxRows + 1. The insert must throw before anything
// has moved, so the text is still in its place afterwards.
TEST(SheetEdits, InsertRefusesToPushCellsOffTheSheet)
{
    CWorkbook wb;
    CWorksheet& s = wb.Sheet(1);
    s.SetText(kMaxRows, 1, "last");
    EXPECT_THROW(s.InsertRows(1, 1), CSpreadsheetError);
    EXPECT_EQ(s.GetText(kMaxRows, 1), "last");
}

TEST(SheetEdits, WholeRowColourReachesExistingCellsAndNewOnes)
{
    CWorkbook wb;
    CWorksheet& s = wb.Sheet(1);
    s.SetText(8, 3, "x");
    s.SetRowFillPattern(8, 8, kPatternSolid);
    s.SetRowFillColorIndex(8, 8, 48);
    EXPECT_EQ(s.FillColorIndexOf(8, 3), 48);
    EXPECT_EQ(s.FillColorIndexOf(8, 200), 48); // no cell yet: the row's format
    // A cell created after the row was coloured must start from the row's format, not from the
    // default one.
    s.SetText(8, 5, "later");
    EXPECT_EQ(s.FillColorIndexOf(8, 5), 48);
    EXPECT_EQ(s.FillColorIndexOf(9, 3), kColorIndexNone);
}

TEST(SheetEdits, ClearRemovesValuesAndFormatsOnlyInsideTheRange)
{
    CWorkbook wb;
    CWorksheet& s = wb.Sheet(1);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) {
            s.SetText(r, c, "v");
            s.SetNumberFormat(r, c, r, c, "0.0");
        }
    s.Clear(2, 2, 3, 3);
    EXPECT_EQ(s.GetText(1, 1), "v");
    EXPECT_EQ(s.GetText(3, 1), "v");
    EXPECT_EQ(s.GetText(2, 2), "");
    EXPECT_EQ(s.NumberFormatOf(2, 2), "General");
    EXPECT_EQ(s.NumberFormatOf(2, 1), "0.0");
    // A row cleared to nothing is gone, even right after a read of it.
    s.SetText(5, 2, "w");
    ASSERT_EQ(s.GetText(5, 2), "w");
    // Row 5 held just this one cell. With it gone, the highest row in use falls back to 3, where
    // column 1 was outside the earlier Clear.
    s.Clear(5, 1, 5, 4);
    EXPECT_EQ(s.GetText(5, 2), "");
    EXPECT_EQ(s.MaxRow(), 3);
}

// Names are compared without regard to case, may not contain a slash and may have up to 31
// characters. The refused calls must add nothing: the final count is Sheet1, INPUT and the
// 31-character name.
TEST(WorkbookSheets, NamesAreCheckedTheWaySpreadsheetsCheckThem)
{
    CWorkbook wb;
    wb.AddAfter(1, "INPUT");
    EXPECT_THROW(wb.AddAfter(1, "input"), CSpreadsheetError);      // same name but for case
    EXPECT_THROW(wb.AddAfter(1, "a/b"), CSpreadsheetError);
    EXPECT_THROW(wb.AddAfter(1, std::string(32, 'x')), CSpreadsheetError);
    EXPECT_NO_THROW(wb.AddAfter(1, std::string(31, 'x')));
    EXPECT_THROW(wb.Delete(9), CSpreadsheetError);
    EXPECT_EQ(wb.Count(), 3);
}

TEST(WorkbookSheets, AddCopyDeleteKeepTabOrder)
{
    CWorkbook wb; // Sheet1
    wb.AddAfter(1, "B");
    wb.AddAfter(0, "A");          // in front
    wb.Sheet(2).SetText(1, 1, "one");
    // Copies the second sheet and puts the copy behind the third, so it becomes the fourth tab.
    // Its name is the source's with a number added.
    CWorksheet& copy = wb.CopyAfter(2, 3);
    EXPECT_EQ(copy.Name(), "Sheet1 (2)");
    EXPECT_EQ(copy.GetText(1, 1), "one");
    std::vector<std::string> names;
    for (int i = 1; i <= wb.Count(); ++i)
        names.push_back(wb.Sheet(i).Name());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "Sheet1", "B", "Sheet1 (2)"}));
    copy.SetText(1, 1, "changed");
    EXPECT_EQ(wb.Sheet(2).GetText(1, 1), "one"); // a copy, not a view
    wb.Delete(1);
    EXPECT_EQ(wb.Sheet(1).Name(), "Sheet1");
    while (wb.Count() > 1)
        wb.Delete(1);
    EXPECT_THROW(wb.Delete(1), CSpreadsheetError); // the last sheet stays
}

#include "platform/spreadsheet/refshift.h"

// Inserts two rows at row 2 of Data, so rows from 2 down gain 2 and row 1 stays. `own` says
// whether the formula stands on Data itself, which decides if an unqualified reference means Data.
// A1048576 would land on row 1048578, past the last row, and so becomes #REF!.
TEST(RowInsertReferences, FormulasFollowTheCellsTheyPointAt)
{
    struct Case {
        const char* formula;
        bool own;
        const char* shifted;
    } cases[] = {
        {"A1+A2+A3", true, "A1+A4+A5"},                      // insert 2 rows at row 2
        {"SUM($B$2:$B$9)*2", true, "SUM($B$4:$B$11)*2"},
        {"SUM(A1:A9)", true, "SUM(A1:A11)"},                 // an area around the insertion grows
        {"LOG10(C5)", true, "LOG10(C7)"},                    // a function name is no reference
        {"\"A5\"&A5", true, "\"A5\"&A7"},                    // text constants stay
        {"Data!A5+A5", false, "Data!A7+A5"},                 // on another sheet only qualified ones
        {"'Data'!A5:B6", false, "'Data'!A7:B8"},
        {"Other!A5+'It''s'!A5", true, "Other!A5+'It''s'!A5"}, // other sheets are not moved
        {"A1048576", true, "#REF!"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShiftFormulaRows(c.formula, 2, 2, "Data", c.own), c.shifted) << c.formula;
    EXPECT_EQ(ShiftRefListRows("A1 B2:C9 D1:D1", 2, 2), "A1 B4:C11 D1:D1");
}

TEST(RowInsertReferences, InsertingOnASheetMovesFormulasOnEverySheetThatPointThere)
{
    CWorkbook wb;
    CWorksheet& data = wb.Sheet(1);
    data.SetName("Data");
    data.SetText(5, 1, "7");
    CCell& own = data.At(1, 2);
    own.hasFormula = true;
    own.formula = "A5*2";
    CWorksheet& other = wb.AddAfter(1, "Other");
    CCell& far = other.At(1, 1);
    far.hasFormula = true;
    // Only the qualified reference points at Data; the bare A5 means a cell of Other and must
    // stay.
    far.formula = "Data!A5+A5";
    data.InsertRows(3, 1);
    // The formula's own cell is in row 1, above the insertion, so it stays in place while the row
    // it refers to moves from 5 to 6, where the value now is.
    EXPECT_EQ(data.Find(1, 2)->formula, "A6*2");
    EXPECT_EQ(other.Find(1, 1)->formula, "Data!A6+A5");
    EXPECT_EQ(data.GetText(6, 1), "7");
}
