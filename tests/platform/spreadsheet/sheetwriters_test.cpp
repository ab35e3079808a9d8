// The table writers: layouts of each shape on the working workbook.
#include "app/exchange/sheetwriters.h"

#include <gtest/gtest.h>

#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/workbook.h"

namespace {

// The accessor lambda captures this, so it must not outlive the fixture: TearDown clears it before
// xl is destroyed. The writers reach the workbook only through that accessor, which is why the
// tests pass them no wrapper. A failed ASSERT in SetUp keeps the test body from running.
struct Writers : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(xl.Start(FALSE));
    ASSERT_TRUE(xl.OpenWorkbook(nullptr));
    xl.m_sheet.SetName("INPUT");
    SetSheetWorkbookAccess([this] { return &xl; });
  }
  void TearDown() override { SetSheetWorkbookAccess(nullptr); }
  // Reads the sheet selected at that moment. The writers leave their sheet selected, so a test
  // selects a sheet itself only to look at another one.
  std::string At(long r, long c) { return xl.GetCellText(r, c); }
  CExcelWrapper xl;
};

}  // namespace

TEST_F(Writers, GetOrCreateSheetAddsAfterTheFirstSheetOnceAndSelectsIt) {
  // The order is now INPUT, Last. "dump" goes in after sheet 1, so it takes index 2 and pushes
  // Last to 3.
  xl.AddSheet("Last", 1);
  CExcelWrapper* w = GetOrCreateSheet("dump");
  ASSERT_EQ(w, &xl);
  EXPECT_EQ(xl.FindSheet("dump"), 2);
  xl.SetCellText(1, 1, "mark");
  // Moving away first makes the later read of "mark" prove that the second call selected the
  // existing sheet again.
  xl.SelectSheet(1);
  GetOrCreateSheet("dump");
  EXPECT_EQ(xl.GetSheetCount(), 3);
  EXPECT_EQ(At(1, 1), "mark");
  // Found by exact name only, and a name that differs in case cannot be added beside it.
  EXPECT_THROW(GetOrCreateSheet("Dump"), automation::COleDispatchException);
}

TEST_F(Writers, EmptyListWritesOnlyItsTitle) {
  WriteDoubleListToSheet("L", {}, {});
  // The title sits in B1 with its newline kept in the cell; row 2 stays free and data starts in
  // row 3.
  EXPECT_EQ(At(1, 2), "L(0):\n");
  EXPECT_EQ(At(3, 1), "");
  EXPECT_EQ(At(3, 2), "");
}

TEST_F(Writers, ListsPutLabelsInAAndValuesInB) {
  WriteIntListToSheet("I", {7, -2}, {"a", "b"});
  WriteDoubleListToSheet("D", {0.1, 1e-20},
                         {"x"});  // a short label list is no reason to read past it
  xl.SelectSheet(xl.FindSheet("I"));
  EXPECT_EQ(At(1, 2), "I(2):\n");
  EXPECT_EQ(At(3, 1), "a");
  EXPECT_EQ(At(4, 2), "-2");
  xl.SelectSheet(xl.FindSheet("D"));
  EXPECT_EQ(At(3, 1), "x");
  EXPECT_EQ(At(3, 2), "0.1");
  EXPECT_EQ(At(4, 1), "");
  EXPECT_EQ(At(4, 2), "1E-20");
}

TEST_F(Writers, TableWithEmptyRowsWritesLabelsButNoValues) {
  WriteIntTableToSheet("T", {{}, {}}, {"r1", "r2"}, {"c1", "c2", "c3"});
  // The second size is 0 although three column labels are given: it comes from the values, not
  // from the labels.
  EXPECT_EQ(At(1, 2), "T(2 . 0):\n");
  EXPECT_EQ(At(3, 2), "c1");
  EXPECT_EQ(At(3, 4), "c3");
  EXPECT_EQ(At(4, 1), "r1");
  EXPECT_EQ(At(5, 1), "r2");
  EXPECT_EQ(At(4, 2), "");
}

TEST_F(Writers, RaggedTableRowsAreWrittenAsLongAsTheyAre) {
  WriteDoubleTableToSheet("R", {{1, 2, 3}, {4}}, {"a", "b"}, {"x", "y", "z"});
  EXPECT_EQ(At(1, 2), "R(2 . 3):\n");
  EXPECT_EQ(At(4, 4), "3");
  EXPECT_EQ(At(5, 2), "4");
  EXPECT_EQ(At(5, 3), "");
}

TEST_F(Writers, ThreeDimensionalArrayTakesRPlusTwoRowsPerBand) {
  std::vector<std::vector<std::vector<double>>> m(
      2, std::vector<std::vector<double>>(3, std::vector<double>(4)));
  // Gives the cells distinct values, such as m[1][2][3] = 123.5. Halves are exact in binary and
  // short enough for %g to print in full.
  for (int b = 0; b < 2; ++b)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) m[b][i][j] = b * 100 + i * 10 + j + 0.5;
  WriteMatrixToSheet("M", m, {"100", "125"}, {"s1", "s2", "s3"}, {"t1", "t2", "t3", "t4"});
  EXPECT_EQ(At(1, 2), "M(2 . 3 . 4):\n");
  for (int b = 0; b < 2; ++b) {
    // A band takes a label row, three value rows and an empty row, so the tops are rows 3 and 8.
    long top = 3 + b * 5;
    EXPECT_EQ(At(top, 1), b == 0 ? "100" : "125");
    EXPECT_EQ(At(top, 2), "t1");
    EXPECT_EQ(At(top, 5), "t4");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(At(top + 1 + i, 1), "s" + std::to_string(i + 1));
      for (int j = 0; j < 4; ++j) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", m[b][i][j]);
        EXPECT_EQ(At(top + 1 + i, 2 + j), buf);
      }
    }
    for (long c = 1; c <= 5; ++c)
      EXPECT_EQ(At(top + 4, c), "") << "row " << top + 4 << " stays empty";
  }
  // Row 13 is where a third band would start.
  EXPECT_EQ(At(13, 1), "");
}

TEST_F(Writers, ThreeDimensionalArrayWithEmptyFirstBandReadsNothingPastIt) {
  std::vector<std::vector<std::vector<double>>> m = {{}, {{1.5, 2.5}}};
  WriteMatrixToSheet("E", m, {"100", "125"}, {"s1"}, {"t1", "t2"});
  // The title takes its sizes from the first band, here empty, although the second band holds one
  // row of two values.
  EXPECT_EQ(At(1, 2), "E(2 . 0 . 0):\n");
  EXPECT_EQ(At(3, 1), "100");
  EXPECT_EQ(At(5, 1), "125");  // block 0: label row and empty row only
  // The rows written follow the band's own size, not the 0 in the title.
  EXPECT_EQ(At(6, 1), "s1");
  EXPECT_EQ(At(6, 3), "2.5");
}

TEST_F(Writers, LinesSplitAtTabIntoColumnsAndWholeWithoutDelimiter) {
  WriteLinesToSheet("TAB", {"a\tb\tc", "", "x\t\ty"}, '\t');
  // Unlike the lists and tables, lines have their title in column A.
  EXPECT_EQ(At(1, 1), "TAB(3):\n");
  EXPECT_EQ(At(3, 1), "a");
  EXPECT_EQ(At(3, 2), "b");
  EXPECT_EQ(At(3, 3), "c");
  EXPECT_EQ(At(4, 1), "");
  // Two tabs in a row make an empty field that still takes its column, so "y" lands in C.
  EXPECT_EQ(At(5, 2), "");
  EXPECT_EQ(At(5, 3), "y");
  WriteLinesToSheet("WHOLE", {"a\tb"}, 0);
  EXPECT_EQ(At(3, 1), "a\tb");
  EXPECT_EQ(At(3, 2), "");
}

TEST_F(Writers, WritingAnExistingSheetOverwritesCellsAndKeepsTheRest) {
  WriteDoubleListToSheet("K", {1, 2, 3}, {"a", "b", "c"});
  xl.SetCellText(20, 7, "mine");
  WriteDoubleListToSheet("K", {9}, {"z"});
  EXPECT_EQ(At(1, 2), "K(1):\n");
  EXPECT_EQ(At(3, 1), "z");
  EXPECT_EQ(At(3, 2), "9");
  EXPECT_EQ(At(4, 2), "2");  // left from the earlier run
  EXPECT_EQ(At(20, 7), "mine");
}

TEST(WritersSetup, WithoutAWorkbookAccessTheWritersRefuseClearly) {
  // This test runs without the fixture, so it sets the missing accessor itself instead of relying
  // on the tests before it.
  SetSheetWorkbookAccess(nullptr);
  EXPECT_THROW(GetOrCreateSheet("x"), std::logic_error);
}

namespace {

// A column's width as the spreadsheet reports it (Range.ColumnWidth).
double ColumnWidth(CExcelWrapper& xl, long column) {
  struct Probe : XlRange {
    double Width() const {
      return InvokeHelper(spreadsheet::dispid::ColumnWidth, automation::DISPATCH_PROPERTYGET,
                          automation::VT_R8, {})
          .ToDouble();
    }
  } range;
  // Width belongs to the whole column, so any row would do; row 3 is arbitrary.
  range.AttachDispatch(xl.GetRange(3, column, 3, column));
  return range.Width();
}

}  // namespace

// Labels show whole: the label columns are as wide as their longest label, the title in row 1
// runs on over the empty cells beside it and widens nothing.
TEST_F(Writers, LabelColumnsAreFittedToTheirLabels) {
  const std::string rowLabel = "A row label longer than a column", columnLabel = "Cavity-Rear-Left";
  WriteDoubleTableToSheet("T", {{1.5, 2.0}}, {rowLabel}, {columnLabel, "b"});
  // The long text is the second field, so here B must grow while A, holding "short" and the title,
  // must not.
  WriteLinesToSheet("L", {"short\t" + rowLabel + "\tx"}, '\t');
  xl.SelectSheet(xl.FindSheet("T"));
  EXPECT_GE(ColumnWidth(xl, 1), static_cast<double>(rowLabel.size()));
  EXPECT_GE(ColumnWidth(xl, 2), static_cast<double>(columnLabel.size()));
  // The column label has 16 characters and the row label 32. A width between them shows that B was
  // fitted to its own text and not to that of column A.
  EXPECT_LT(ColumnWidth(xl, 2), static_cast<double>(rowLabel.size()));
  // A column of short texts keeps the default width.
  EXPECT_DOUBLE_EQ(ColumnWidth(xl, 3), spreadsheet::kDefaultColumnWidth);
  xl.SelectSheet(xl.FindSheet("L"));
  EXPECT_DOUBLE_EQ(ColumnWidth(xl, 1), spreadsheet::kDefaultColumnWidth);
  EXPECT_GE(ColumnWidth(xl, 2), static_cast<double>(rowLabel.size()));
}
