// Database workbooks converted to text: the layouts of each kind, and sheets that are no
// database or hold a ragged block, which must fail by name and write nothing.
#include "app/model/data/excel2text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "../tempdir.h"
#include "app/base/errors.h"
#include "app/base/paths.h"
#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/model/data/seadatatext.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/res/resource.h"
#include "platform/automation/dispatch.h"

namespace qelso {
namespace {

using Cells = std::vector<std::tuple<long, long, const char*>>;

// The binary mode keeps CR and LF as they stand in the file, so a comparison also covers the line
// ends. A file that can't be opened gives an empty string, which then differs from the expected
// text instead of raising an error.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The last line gets its CR LF too, so a text built this way ends with a line break, and a
// converted file without one would not match it.
std::string Crlf(const LineList& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// GoogleTest builds a new object for each test, so no test sees the messages or files of another
// one. Book makes the workbook in dir, Convert runs the converter on it, and the test then
// compares the text file and the messages held by ui.
class Excel2Text : public ::testing::Test {
 protected:
  // The refusal test compares message texts as well as ids, so the string table must be loaded
  // first. When the load fails, the fatal assertion here keeps the test body from running.
  void SetUp() override {
    StringTable strings;
    ASSERT_TRUE(strings.LoadFile(QELSO_ENG_LANG));
    SetCurrentStrings(strings);
  }

  // A workbook whose first sheet, named sheetName, holds the cells.
  std::string Book(const std::string& name, const Cells& cells,
                   const std::string& sheetName = "Data") {
    // The helpers use EXPECT where they return a value, because the ASSERT macros only compile in
    // functions returning void. A failed step is therefore reported while the helper goes on.
    CExcelWrapper x;
    EXPECT_TRUE(x.Start(FALSE));
    EXPECT_TRUE(x.OpenWorkbook(nullptr));
    x.m_sheet.SetName(sheetName);
    // Numbers are handed over as strings too, and the tests expect the same spelling back, such as
    // 1E-20. Cells are written in list order, so a later entry for the same cell replaces an
    // earlier one.
    for (const auto& [row, col, text] : cells) x.SetCellText(row, col, text);
    const std::string path = dir / name;
    EXPECT_TRUE(x.SaveWorkbook(path.c_str(), 51));
    return path;
  }

  // Converts sheet 1; true when the conversion went through.
  bool Convert(const std::string& book, const std::string& text) {
    // Only CUserException, the refusal of a sheet, becomes false. An exception of another type
    // passes through and fails the test, which is why the missing workbook is tested without this
    // helper.
    try {
      ZeExcel2Text converter(FALSE);
      converter.Convert(book, text, 1);
      EXPECT_EQ(converter.GetTextPath(), text);
      return true;
    } catch (const CUserException&) {
      return false;
    }
  }

  // Builds the rows the layouts share: row 4 selects the kind, row 5 holds the data name and row 6
  // the bands 100 and 125. The cells in more follow, and in these tests their item blocks start at
  // row 10. Rows 7 and 8 stay empty unless a test wants user-defined bands.
  static Cells Head(const char* tag, Cells more) {
    Cells c = {{1, 1, "#@made by hand"}, {2, 1, "# second"}, {3, 1, "#"},  {4, 1, tag},
               {5, 1, "DLF1"},           {6, 1, "100"},      {6, 2, "125"}};
    c.insert(c.end(), more.begin(), more.end());
    return c;
  }

  // Collects the messages shown, so a test can check that a conversion was silent or which message
  // it gave. The list grows until ClearShown, which matters where one test converts several
  // sheets.
  ScopedScriptedUi ui;
  TempDir dir;
};

// In this kind an item has one header row with its values below it. Row 13 is empty and closes the
// first block, so row 14 is read as headers again and not as more values.
TEST_F(Excel2Text, TotalDlfSheetAsTheLayoutGivesIt) {
  const std::string book =
      Book("BRIX_TDLF.xlsx",
           Head("#Total DLFs Data", {
                                        {10, 2, "Panel1"},
                                        {11, 2, "0.01"},
                                        {12, 2, "0.02"},
                                        {10, 3, "Cav2"},
                                        {11, 3, "0.5"},
                                        {12, 3, "1E-20"},
                                        {10, 4, "Roof-E"},
                                        {11, 4, "3"},
                                        {12, 4, "4"},
                                        // second block: a name seen before is listed once
                                        {14, 2, "Panel1"},
                                        {15, 2, "7"},
                                        {16, 2, "8"},
                                        {14, 3, "Floor"},
                                        {15, 3, "9"},
                                        {16, 3, "10"},
                                    }));
  ASSERT_TRUE(Convert(book, dir / "BRIX_TDLF.txt"));
  EXPECT_TRUE(ui->shown().empty());
  // Blocks are written in turn, and the columns of a block from left to right. Panel1 becomes
  // Panel1-F and Cav2 becomes Cav2-, while Roof-E already has its suffix and stays. The titles
  // keep the name as the sheet has it. Panel1 stands once in the name block but has two items, one
  // for each of its columns.
  EXPECT_EQ(Bytes(dir / "BRIX_TDLF.txt"), Crlf({"#@made by hand",
                                                "# second",
                                                "#",
                                                "#Total DLFs Data",
                                                "[DLF1]",
                                                "THIRD_OCTAVE_FREQUENCY_DOMAIN",
                                                "100",
                                                "125",
                                                "Panel1-F",
                                                "Cav2-",
                                                "Roof-E",
                                                "Floor-F",
                                                "",
                                                "",
                                                "[Total DLFs]",
                                                "[Total DLF [Panel1]]\t42",
                                                "Panel1-F\t0.01\t0.02",
                                                "[Total DLF [Cav2]]\t42",
                                                "Cav2-\t0.5\t1E-20",
                                                "[Total DLF [Roof-E]]\t42",
                                                "Roof-E\t3\t4",
                                                "[Total DLF [Panel1]]\t42",
                                                "Panel1-F\t7\t8",
                                                "[Total DLF [Floor]]\t42",
                                                "Floor-F\t9\t10"}));
  // And the database readers understand it.
  LineList l;
  ASSERT_TRUE(ReadTextFile(dir / "BRIX_TDLF.txt", l));
  // The result is the zero-based index of the value line. Eight head lines, four names, two empty
  // lines and the section title fill 0 to 14, the Panel1 item takes 15 and 16, and the Cav2 title
  // is 17. The same name at index 9, in the name block, must not be taken for the item.
  EXPECT_EQ(FindTdlf("Cav2-", l), 18);
  LineList bands;
  EXPECT_EQ(AppendBandRange(bands, l), 2);
}

// An energy ratio has two header rows, so its values start one row lower than those of a total
// DLF. The title turns the two names round: row 10 Cav1-E and row 11 Panel1-F give the title
// [Panel1]/[Cav1], but the value line starts with Cav1 and then Panel1.
TEST_F(Excel2Text, EnergyRatioSheetNamesTheReceiverFirstInTitles) {
  const std::string book = Book("EXP_ER.xlsx", Head("#Energy Ratio Data", {
                                                                              {10, 2, "Cav1-E"},
                                                                              {11, 2, "Panel1-F"},
                                                                              {12, 2, "0.5"},
                                                                              {13, 2, "0.25"},
                                                                              {10, 3, "Cav1-"},
                                                                              {11, 3, "Roof-L"},
                                                                              {12, 3, "2"},
                                                                              {13, 3, "3"},
                                                                              {15, 2, "Panel1"},
                                                                              {16, 2, "Cav1"},
                                                                              {17, 2, "4"},
                                                                              {18, 2, "5"},
                                                                          }));
  ASSERT_TRUE(Convert(book, dir / "EXP_ER.txt"));
  // The endings -E, -F and a bare hyphen are dropped from the names, but -L stays, as Roof-L
  // shows. Panel1 also appears twice in the name block, once from Panel1-F in the first block and
  // once from Panel1 in the second.
  EXPECT_EQ(Bytes(dir / "EXP_ER.txt"),
            Crlf({"#@made by hand", "# second", "#", "#Energy Ratio Data", "[DLF1]",
                  "THIRD_OCTAVE_FREQUENCY_DOMAIN", "100", "125",
                  // distinct as written, per block row 10 then row 11, suffixes removed
                  // afterwards: the spellings Cav1-E, Cav1- and Cav1 give three lines
                  "Cav1", "Cav1", "Panel1", "Roof-L", "Panel1", "Cav1", "", "", "[Energy Ratio]",
                  "[Energy Ratio [Panel1]/[Cav1]]\t57", "Cav1\tPanel1\t0.5\t0.25",
                  "[Energy Ratio [Roof-L]/[Cav1]]\t57", "Cav1\tRoof-L\t2\t3",
                  "[Energy Ratio [Cav1]/[Panel1]]\t57", "Panel1\tCav1\t4\t5"}));
}

TEST_F(Excel2Text, KindsWithoutItemsAndTheUserDefinedDomain) {
  // Filled cells in rows 7 and 8 switch the domain to the user-defined one. A band line then holds
  // its whole column, so column A gives 100, a and b. Column C adds 160 as a third band, and the
  // bands are listed one by one.
  const std::string clf = Book("CLF.xlsx", Head("#CLFs Data", {
                                                                  {7, 1, "a"},
                                                                  {8, 1, "b"},
                                                                  {7, 2, "c"},
                                                                  {8, 2, "d"},
                                                                  {6, 3, "160"},
                                                                  {7, 3, "e"},
                                                                  {8, 3, "f"},
                                                                  {10, 2, "A-F"},
                                                                  {11, 2, "Cav9"},
                                                                  {12, 2, "1"},
                                                                  {14, 2, "B"},
                                                                  {15, 2, "A-F"},
                                                                  {16, 2, "2"},
                                                              }));
  ASSERT_TRUE(Convert(clf, dir / "CLF.txt"));
  // The text stops at the section title, so the values 1 and 2 are not carried over. Names come
  // from both header rows: A-F and Cav9 from the first block, then B from the second, whose A-F is
  // already listed. Unlike in the energy ratio list, missing suffixes are added here.
  EXPECT_EQ(Bytes(dir / "CLF.txt"), Crlf({"#@made by hand", "# second", "#", "#CLFs Data", "[DLF1]",
                                          "USER_DEFINED_FREQUENCY_DOMAIN", "100\ta\tb", "125\tc\td",
                                          "160\te\tf", "A-F", "Cav9-", "B-F", "", "", "[CLFs]"}));
  // Both rounds use the same workbook and text names, so the second conversion also has to replace
  // the text left by the first.
  for (const char* tag : {"#Intrinsic DLFs Data", "#Input Power Data"}) {
    const std::string book = Book("k.xlsx", Head(tag, {{10, 2, "Cav9"}, {11, 2, "1"}}));
    ASSERT_TRUE(Convert(book, dir / "k.txt"));
    LineList l;
    ASSERT_TRUE(ReadTextFile(dir / "k.txt", l));
    // Four head lines, the data name, the domain, two bands, one name, two empty lines and the
    // section title make 12. A value line for the item would raise the count.
    EXPECT_EQ(l.size(), 12u) << tag;
    EXPECT_EQ(l[8], "Cav9-");
    EXPECT_EQ(l.back(),
              std::string(tag) == "#Input Power Data" ? "[Input powers]" : "[Intrindic DLFs]");
  }
}

// Every sheet the converter refuses shows one message naming the sheet, throws, and
// leaves an existing text file as it was.
TEST_F(Excel2Text, RefusedSheetsWriteNothing) {
  // For a ragged block the expected cell is the header of the item at fault, while for a TAB or
  // line break it is the offending cell itself. In the first ragged case B12 is empty but C12
  // holds 3, and row 13 already has the next header, so no empty row parts the two blocks.
  struct Case {
    const char* what;
    Cells cells;
    unsigned id;        // 0: a literal message
    const char* where;  // the header cell named, if any
  } cases[] = {
      {"A1 without #@",
       {{1, 1, "# plain"}, {4, 1, "#Total DLFs Data"}, {5, 1, "x"}},
       res::IDP_SHEET_NOT_DATABASE,
       nullptr},
      {"unknown kind", Head("#Total DLF Data", {{10, 2, "A"}, {11, 2, "1"}}),
       res::IDP_SHEET_NOT_DATABASE, nullptr},
      {"empty sheet", {}, res::IDP_SHEET_NOT_DATABASE, nullptr},
      {"column C longer than B: its value would be read as the next header",
       Head("#Total DLFs Data", {{10, 2, "A"},
                                 {11, 2, "1"},
                                 {10, 3, "B"},
                                 {11, 3, "2"},
                                 {12, 3, "3"},
                                 {13, 2, "C"},
                                 {14, 2, "4"}}),
       res::IDP_SHEET_RAGGED_BLOCK, "C10"},
      {"column C longer than B beside a value of B in the second block",
       Head("#Total DLFs Data", {{10, 2, "A"},
                                 {11, 2, "1"},
                                 {13, 2, "B"},
                                 {14, 2, "2"},
                                 {13, 3, "C"},
                                 {14, 3, "3"},
                                 {15, 3, "4"},
                                 {16, 3, "5"},
                                 {16, 2, "D"}}),
       res::IDP_SHEET_RAGGED_BLOCK, "C13"},
      {"a second name missing",
       Head("#Energy Ratio Data", {{10, 2, "A"}, {11, 2, "B"}, {12, 2, "1"}, {10, 3, "C"}}),
       res::IDP_SHEET_RAGGED_BLOCK, "C10"},
      {"values under an empty header",
       Head("#Energy Ratio Data",
            {{10, 2, "A"}, {11, 2, "B"}, {12, 2, "1"}, {11, 3, "D"}, {12, 3, "2"}}),
       res::IDP_SHEET_RAGGED_BLOCK, "C10"},
      // A TAB, CR or LF in a cell would become other fields or lines of the text.
      {"TAB in a name",
       Head("#Total DLFs Data", {{10, 2, "A"}, {11, 2, "1"}, {10, 3, "Pa\tnel"}, {11, 3, "2"}}),
       res::IDP_SHEET_CELL_LINE_BREAK, "C10"},
      {"line feed in a value",
       Head("#Energy Ratio Data", {{10, 2, "A"}, {11, 2, "B"}, {12, 2, "1"}, {13, 2, "2\n3"}}),
       res::IDP_SHEET_CELL_LINE_BREAK, "B13"},
      {"CR in the data name",
       {{1, 1, "#@"}, {4, 1, "#Total DLFs Data"}, {5, 1, "DLF\r1"}, {6, 1, "100"}, {6, 2, "125"}},
       res::IDP_SHEET_CELL_LINE_BREAK,
       "A5"},
      {"line break in a head line",
       {{1, 1, "#@"}, {2, 1, "# one\r\n# two"}, {4, 1, "#Total DLFs Data"}, {5, 1, "x"}},
       res::IDP_SHEET_CELL_LINE_BREAK,
       "A2"},
      {"TAB in a user-defined band",
       Head("#Total DLFs Data", {{7, 1, "a"}, {8, 1, "b"}, {7, 2, "c\td"}, {8, 2, "e"}}),
       res::IDP_SHEET_CELL_LINE_BREAK, "B7"},
      {"one band alone",
       {{1, 1, "#@"}, {4, 1, "#Total DLFs Data"}, {5, 1, "x"}, {6, 1, "100"}},
       res::IDP_SHEET_NO_BAND_RANGE,
       nullptr},
      {"no data name",
       {{1, 1, "#@"}, {4, 1, "#Total DLFs Data"}, {6, 1, "100"}, {6, 2, "125"}},
       0,
       nullptr},
  };
  // The assertions marked ASSERT end the whole test, not just the current round, so after such a
  // failure the remaining cases are not tried.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The letter outside ASCII checks that the sheet name reaches both the message argument and
    // the finished message text unharmed.
    const std::string book = Book("bad.xlsx", c.cells, "Sheet Ä");
    const std::string text = dir / "bad.txt";
    // The temporary stream is destroyed at the end of this statement, so the old text is written
    // and closed before the converter gets the path.
    std::ofstream(text, std::ios::binary) << "older database";
    // ui lives through all the cases, so without this the count of one message would fail from the
    // second case on.
    ui->ClearShown();
    EXPECT_FALSE(Convert(book, text));
    // Must stay fatal, because the next statement takes the first element and would read past the
    // end of an empty list.
    ASSERT_EQ(ui->shown().size(), 1u);
    const auto& shown = ui->shown()[0];
    if (c.id) {
      EXPECT_EQ(shown.id, c.id);
      ASSERT_FALSE(shown.args.empty());
      EXPECT_EQ(shown.args[0], "Sheet Ä");
      EXPECT_NE(shown.text.find("Sheet Ä"), std::string::npos) << shown.text;
      if (c.where) {
        // at() throws when the message carries only the sheet name, so a missing cell argument
        // shows up as a test failure and not as undefined behaviour.
        EXPECT_EQ(shown.args.at(1), c.where);
      }
    } else {
      EXPECT_EQ(shown.text, "ZeExcel2Text: Empty data name.");
    }
    // The refusal must come before the target is touched: an existing database survives byte for
    // byte, and no file with .part added to its name stays behind.
    EXPECT_EQ(Bytes(text), "older database");
    EXPECT_FALSE(std::filesystem::exists(text + ".part"));
  }
}

// Items measured over fewer bands: each column is an item of its own length, the block
// ends after its longest column, and the readers of the text take every item.
TEST_F(Excel2Text, BlocksWithColumnsOfDifferentLengthsConvertItemByItem) {
  // Column C is shorter than B in the first block and longer in the second. Both are accepted
  // because rows 13 and 17 are empty across the sheet. The longer column D ends at row 16, so E at
  // row 18 is clearly a new header.
  const std::string tdlf = Book("tdlf.xlsx", Head("#Total DLFs Data", {{10, 2, "A"},
                                                                       {11, 2, "1"},
                                                                       {12, 2, "2"},
                                                                       {10, 3, "Cav2"},
                                                                       {11, 3, "3"},
                                                                       {14, 2, "C"},
                                                                       {15, 2, "4"},
                                                                       {14, 3, "D"},
                                                                       {15, 3, "5"},
                                                                       {16, 3, "6"},
                                                                       {18, 2, "E"},
                                                                       {19, 2, "7"}}));
  ASSERT_TRUE(Convert(tdlf, dir / "tdlf.txt"));
  LineList l;
  ASSERT_TRUE(ReadTextFile(dir / "tdlf.txt", l));
  // Five items with a title and a value line each make up the last ten lines.
  const LineList tail(l.end() - 10, l.end());
  EXPECT_EQ(tail, (LineList{"[Total DLF [A]]\t42", "A-F\t1\t2", "[Total DLF [Cav2]]\t42",
                            "Cav2-\t3", "[Total DLF [C]]\t42", "C-F\t4", "[Total DLF [D]]\t42",
                            "D-F\t5\t6", "[Total DLF [E]]\t42", "E-F\t7"}));
  LineList names;
  EXPECT_EQ(ListTdlfNames(names, l), 5);
  EXPECT_EQ(names, (LineList{"A-F", "Cav2-", "C-F", "D-F", "E-F"}));
  // E is the last item, so its value line is the last line of the text, one below the size as a
  // zero-based index.
  EXPECT_EQ(FindTdlf("E-F", l), static_cast<int>(l.size()) - 1);
  // Token 0 is the name, so token 2 is the second value. Finding 6 there shows that D was not cut
  // to the single value of its neighbour C.
  EXPECT_EQ(GetToken(l[FindTdlf("D-F", l)], '\t', 2), "6");
  // the name block in the order of the header rows
  EXPECT_EQ(LineList(l.begin() + 8, l.begin() + 13),
            (LineList{"A-F", "Cav2-", "C-F", "D-F", "E-F"}));

  // Both columns have A as first name, so the pairs differ only in the second name, and a lookup
  // by the first name alone would mix them up.
  const std::string er = Book("er.xlsx", Head("#Energy Ratio Data", {{10, 2, "A"},
                                                                     {11, 2, "B"},
                                                                     {12, 2, "1"},
                                                                     {13, 2, "2"},
                                                                     {10, 3, "A"},
                                                                     {11, 3, "C"},
                                                                     {12, 3, "3"}}));
  ASSERT_TRUE(Convert(er, dir / "er.txt"));
  // The list still holds the total DLF text, which must not mix with the lines checked below.
  l.clear();
  ASSERT_TRUE(ReadTextFile(dir / "er.txt", l));
  LineList pairs;
  EXPECT_EQ(ListErPairs(pairs, l), 2);
  // The names are passed in the order of the value line, not in the reversed order of the title.
  EXPECT_EQ(l[FindErPair("A", "B", l)], "A\tB\t1\t2");
  EXPECT_EQ(l[FindErPair("A", "C", l)], "A\tC\t3");
  // A/C has a single value, yet the count for the list is 2, as in A/B.
  EXPECT_EQ(ErBandCount(l), 2);
  EXPECT_TRUE(ui->shown().empty());
}

TEST_F(Excel2Text, SheetNumberAboveTheCountAndMissingWorkbooks) {
  const std::string book = Book("one.xlsx", Head("#Total DLFs Data", {}));
  {
    // A sheet number past the last one is no error: the call returns without an exception, a
    // message or a text file. The inner block destroys the converter before the checks, so they
    // also cover what happens on its destruction.
    ZeExcel2Text converter(FALSE);
    converter.Convert(book, dir / "none.txt", 2);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "none.txt"));
  EXPECT_TRUE(ui->shown().empty());
  // The spreadsheet's own error passes to the caller.
  ZeExcel2Text converter(FALSE);
  // This type is not caught by the Convert helper of the fixture, so the converter is called
  // directly.
  EXPECT_THROW(converter.Convert(dir / "missing.xlsx", dir / "m.txt", 1), COleDispatchException);
}

// A database path names a workbook whatever the case of its extension; the text lands in
// the project folder under the workbook's name.
TEST_F(Excel2Text, DatabaseReaderConvertsWorkbooksOfEitherCase) {
  // ReadDatabaseFile is given no project. The folder it writes to follows from the project path
  // set here, so the texts are expected in dir although the workbooks lie in dir/db. The project
  // file itself is never created.
  CQELSODoc doc;
  doc.m_pProject = std::make_unique<CQELSOProject>(true);
  doc.m_pProject->SetProjectFilePath(dir / "job.qel");
  // Book saves straight into this folder, so it has to exist before the first workbook is made.
  std::filesystem::create_directories(dir / "db");
  const Cells cells =
      Head("#Total DLFs Data", {{10, 2, "Panel1"}, {11, 2, "0.01"}, {12, 2, "0.02"}});
  // The first workbook is named EXP_ER but holds total DLFs, and it still converts as such: the
  // kind comes from cell A4, not from the file name.
  for (const char* name : {"db/EXP_ER.xlsx", "db/UPPER.XLSX", "db/Mixed.XlSx"}) {
    SCOPED_TRACE(name);
    const std::string book = Book(name, cells);
    LineList l;
    ASSERT_TRUE(ReadDatabaseFile(book, l));
    // Eight head lines, one name, two empty lines, the section title, the item title and its value
    // line make 14.
    ASSERT_EQ(l.size(), 14u);
    EXPECT_EQ(l[0], "#@made by hand");
    EXPECT_EQ(l.back(), "Panel1-F\t0.01\t0.02");
    EXPECT_TRUE(std::filesystem::exists(dir / (FileNameOf(name, false) + ".txt")));
  }
  // A depth of zero means that the wait cursor was ended as often as it was begun. The lower bound
  // on the begins shows that it was really used, at least once per workbook on average.
  EXPECT_EQ(ui->waitCursorDepth(), 0);
  EXPECT_GE(ui->waitCursorBegins(), 3);

  // A refused sheet: FALSE after the message, the list unchanged.
  const std::string bad = Book("db/BAD.xlsx", {{1, 1, "no database"}});
  LineList l = {"kept"};
  ui->ClearShown();
  // Here the refusal comes back as a return value. The caller needs no handler for it, and the
  // list it passed in keeps its old content.
  EXPECT_FALSE(ReadDatabaseFile(bad, l));
  EXPECT_EQ(l, LineList{"kept"});
  EXPECT_EQ(ui->CountShown(res::IDP_SHEET_NOT_DATABASE), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "BAD.txt"));
  // The wait cursor must be released on the failing path as well.
  EXPECT_EQ(ui->waitCursorDepth(), 0);

  // Any other extension is text.
  std::ofstream(dir / "db/plain.xls", std::ios::binary) << "a\r\nb";
  // Removes the entry kept from the refused sheet, so that the comparison below sees only the
  // lines of the text file.
  l.clear();
  ASSERT_TRUE(ReadDatabaseFile(dir / "db/plain.xls", l));
  EXPECT_EQ(l, (LineList{"a", "b"}));
}

}  // namespace
}  // namespace qelso
