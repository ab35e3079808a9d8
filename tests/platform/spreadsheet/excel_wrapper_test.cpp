// The program's spreadsheet wrapper on our own spreadsheet application.
#include "app/exchange/excelwrapper.h"
#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/workbook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace automation;
namespace fs = std::filesystem;

namespace {

// Owns one scratch directory: it exists from construction, and the destructor removes it with
// everything inside. A copy would name the same directory and remove it while the first object
// still uses it, so keep one object per directory.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array, not
        // a pointer to a literal. The string member copies the result before the array goes out of
        // scope.
        char tmpl[] = "/tmp/qelso-xl-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    // Only joins text and creates nothing; the name may itself contain a slash, as
    // "Dravenhall/automation.ini" does below.
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Gives each test a running application with a blank workbook. The ASSERTs in SetUp are fatal, so
// when one fails the test body is skipped. Members are destroyed in reverse order: dir and its
// files go first, while xl still exists.
struct Started : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(xl.Start(FALSE));
        // A null path asks for a new workbook. An empty string is not the same thing: it is looked
        // up as a file and raises an exception.
        ASSERT_TRUE(xl.OpenWorkbook(nullptr));
    }
    CExcelWrapper xl;
    TempDir dir;
};

} // namespace

TEST(ExcelWrapperNames, CellNameGivesA1StyleNamesUpToTwoLetters)
{
    // Column letters have no zero digit. 26 is Z, 27 = 1*26 + 1 gives AA, 53 = 2*26 + 1 gives BA,
    // and 702 = 26*26 + 26 gives ZZ, the last name with two letters.
    struct Case {
        long row, column;
        const char* name;
    } cases[] = {{1, 1, "A1"}, {5, 26, "Z5"}, {5, 27, "AA5"}, {3, 702, "ZZ3"}, {12, 53, "BA12"}};
    for (const Case& c : cases)
        EXPECT_EQ(CExcelWrapper::CellName(c.row, c.column), c.name);
}

TEST(ExcelWrapperSave, FormatFollowsVersionAndExtension)
{
    // Three rows expect a number other than the given one: a lower-case .xlsx ending at 16.0 gives
    // 61 whichever number came in, and .xls at 12.0 gives 56. The rest keep the given number:
    // 11.0, a version that is not a number, an upper-case extension, and ".xlsx" anywhere but at
    // the end of the path.
    struct Case {
        const char* version;
        const char* path;
        long given, used;
    } cases[] = {
        {"16.0", "/p/Result.xlsx", 51, 61}, {"16.0", "/p/Result.xlsx", 43, 61}, {"12.0", "/p/a.xls", 43, 56},
        {"11.0", "/p/a.xls", 43, 43},       {"16.0", "/p/R.XLSX", 51, 51},       {"abc", "/p/a.xls", 43, 43},
        {"16.0", "/p.xlsx/name", 51, 51},   {"16.0", "/p/a.xlsx.bak", 51, 51},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CExcelWrapper::SaveFormatFor(c.version, c.path, c.given), c.used) << c.version << " " << c.path;
}

TEST(ExcelWrapperPreconditions, AnswerWithoutCallingTheApplication)
{
    // Without an application each call answers with its own failure value and does not throw:
    // empty text, FALSE, -1, a null window or process id 0. Empty text is also what a blank cell
    // gives, so a caller cannot tell the two apart by GetCellText.
    CExcelWrapper xl; // nothing started
    EXPECT_EQ(xl.GetCellText(0, 1), "");
    EXPECT_EQ(xl.GetCellText(1, 1), "");
    EXPECT_FALSE(xl.SetCellText(1, 1, "x"));
    EXPECT_EQ(xl.GetSheetCount(), -1);
    EXPECT_EQ(xl.FindSheet("Sheet1"), -1);
    EXPECT_FALSE(xl.SelectSheet(1));
    EXPECT_FALSE(xl.OpenWorkbook(nullptr));
    EXPECT_FALSE(xl.SaveWorkbook(nullptr, 43));
    EXPECT_FALSE(xl.RunMacro("QELSO.xla", "GraphPlot"));
    EXPECT_FALSE(xl.Quit());
    EXPECT_FALSE(xl.Terminate());
    EXPECT_EQ(xl.FindExcelWindow(), nullptr);
    EXPECT_EQ(xl.GetExcelProcessId(), 0u);
}

TEST(ExcelWrapperStart, AFailedCreationReturnsZeroAndLeavesNoApplication)
{
    // The user's class registry names a program that does not exist.
    TempDir config;
    // The directory has to exist first, because opening an output stream creates the file but not
    // its parents.
    fs::create_directories(config / "Dravenhall");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Start can look at it.
    std::ofstream(config / "Dravenhall/automation.ini") << "[Excel.Application]\nExecutable=" << (config / "no-such-program") << "\n";
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv may invalidate the pointer getenv returned. After that,
    // old only tells whether the variable was set at all, which decides between restoring and
    // unsetting it.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
    CExcelWrapper xl;
    // The results are kept in locals and checked after the environment has been put back, so the
    // changed variable covers only the calls that need it.
    BOOL started = xl.Start(TRUE);
    bool empty = xl.m_app.IsEmpty();
    BOOL opened = xl.OpenWorkbook(nullptr);
    fs::remove(config / "Dravenhall/automation.ini");
    // The same wrapper is started again with the variable still pointing at config, so a lookup
    // remembered from the failed start would make this one fail too.
    BOOL startedLater = xl.Start(FALSE);
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    EXPECT_FALSE(started);
    EXPECT_TRUE(empty);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(startedLater); // once the entry is gone, the built-in application starts
}

TEST_F(Started, RowOrColumnZeroReadsEmptyAndWritesNothing)
{
    EXPECT_EQ(xl.GetCellText(0, 1), "");
    EXPECT_EQ(xl.GetCellText(1, 0), "");
    EXPECT_FALSE(xl.SetCellText(0, 1, "x"));
    // Read after the refused write to row 0, so a write that was moved to row 1 instead would show
    // here.
    EXPECT_EQ(xl.GetCellText(1, 1), ""); // an empty cell
}

TEST_F(Started, CellTextIsParsedAndReadBackInGeneralForm)
{
    // A number loses its trailing zeros, a leading apostrophe forces text and is not read back,
    // and TRUE comes back as -1, the automation value for true. "%g" would change if the text were
    // ever used as a print format.
    struct Case {
        const char* written;
        const char* read;
    } cases[] = {{"1.00E-20", "1E-20"}, {"%g", "%g"}, {"0.000123", "0.000123"}, {"'12", "12"}, {"TRUE", "-1"},
                 {"", ""}, {"Hz 100", "Hz 100"}, {"2.50", "2.5"}};
    // Each case gets its own row, so no case reads what an earlier one left behind.
    long row = 1;
    for (const Case& c : cases) {
        ASSERT_TRUE(xl.SetCellText(row, 2, c.written));
        EXPECT_EQ(xl.GetCellText(row, 2), c.read) << c.written;
        ++row;
    }
}

TEST_F(Started, FindSheetComparesNamesByteForByte)
{
    // The second argument is the sheet to add after, so OUTPUT becomes sheet 2. The index from
    // FindSheet counts from 1, and -1 means not found, also for a null name.
    ASSERT_TRUE(xl.AddSheet("OUTPUT", 1));
    EXPECT_EQ(xl.FindSheet("OUTPUT"), 2);
    EXPECT_EQ(xl.FindSheet("Output"), -1);
    EXPECT_EQ(xl.FindSheet(nullptr), -1);
    EXPECT_FALSE(xl.ActivateSheetByName("output"));
    EXPECT_TRUE(xl.ActivateSheetByName("OUTPUT"));
}

TEST_F(Started, SelectSheetPastTheEndLeavesTheCurrentSheet)
{
    ASSERT_TRUE(xl.AddSheet("Two", 1));
    // AddSheet makes the new sheet current, so sheet 1 has to be selected before the marker text
    // is written.
    ASSERT_TRUE(xl.SelectSheet(1));
    xl.SetCellText(1, 1, "on one");
    int n = xl.GetSheetCount();
    // Valid indexes run from 1 to n. Both ends are tried, and the marker read afterwards shows
    // that a refused selection did not move the current sheet.
    EXPECT_FALSE(xl.SelectSheet(n + 1));
    EXPECT_FALSE(xl.SelectSheet(0));
    EXPECT_EQ(xl.GetCellText(1, 1), "on one");
    EXPECT_TRUE(xl.SelectSheet(2));
    EXPECT_EQ(xl.GetCellText(1, 1), "");
}

TEST_F(Started, StartAgainOnlySetsVisible)
{
    // The text serves as a marker: a second application or a new workbook would read empty here.
    xl.SetCellText(1, 1, "kept");
    EXPECT_TRUE(xl.Start(TRUE));
    EXPECT_EQ(xl.GetCellText(1, 1), "kept"); // same application, same workbook
    EXPECT_EQ(xl.m_app.GetVersion(), spreadsheet::kApplicationVersion);
}

TEST_F(Started, AddCopyDeleteSheetsThroughTheWrapper)
{
    ASSERT_TRUE(xl.AddSheet("OUTPUT", 1));
    xl.SetCellText(2, 2, "x");
    // Sheet 2 is copied and the copy lands directly after it, as sheet 3. It carries the "x",
    // which was written to OUTPUT because AddSheet had made that sheet current.
    ASSERT_TRUE(xl.CopySheet("OUTPUT_1", 2, 2));
    EXPECT_EQ(xl.FindSheet("OUTPUT_1"), 3);
    ASSERT_TRUE(xl.SelectSheet(3));
    EXPECT_EQ(xl.GetCellText(2, 2), "x");
    ASSERT_TRUE(xl.DeleteSheet(2));
    EXPECT_EQ(xl.GetSheetCount(), 2);
    EXPECT_EQ(xl.FindSheet("OUTPUT"), -1);
    // The current sheet was deleted under the wrapper: using it is a clear error, not a crash.
    ASSERT_TRUE(xl.AddSheet("X", 1));
    // A second handle on X is kept here because adding Y below gives the wrapper a new current
    // sheet.
    XlWorksheet stale = xl.m_sheet;
    ASSERT_TRUE(xl.DeleteSheet(2));
    EXPECT_THROW(xl.SetCellText(1, 1, "gone"), COleDispatchException);
    // A new sheet, perhaps where the old one lived, is not reached through the old object.
    ASSERT_TRUE(xl.AddSheet("Y", 1));
    EXPECT_THROW(stale.SetName("Z"), COleDispatchException);
    // Y still has its name, so the call through the old handle changed nothing.
    EXPECT_EQ(xl.FindSheet("Y"), 2);
}

TEST_F(Started, RowInsertColoursAndFormatsReachTheFile)
{
    for (long r = 1; r <= 4; ++r)
        xl.SetCellText(r, 1, std::to_string(r).c_str());
    // The rows held 1, 2, 3, 4 and now hold 1, empty, 2, 3, 4. That is why "3" is expected in row
    // 4 of the saved file.
    ASSERT_TRUE(xl.InsertRowAt(2, 1));
    EXPECT_EQ(xl.GetCellText(2, 1), "");
    EXPECT_EQ(xl.GetCellText(3, 1), "2");
    ASSERT_TRUE(xl.SetRowColor(5, 1, 48));
    // Covers rows 1 to 2 and columns 2 to 3, so cell (2, 3) is its last corner and (3, 3) must
    // stay without a fill.
    ASSERT_TRUE(xl.SetRangeColorIndex(1, 2, 2, 3, 7));
    ASSERT_TRUE(xl.SetCellNumberFormat(1, 1, "0.0"));
    EXPECT_FALSE(xl.SetRangeColorIndex(0, 1, 1, 1, 7));
    std::string path = dir / "fmt.xlsx";
    ASSERT_TRUE(xl.SaveWorkbook(path.c_str(), 51));
    // The file is read with the workbook class and not through the wrapper, so the checks see what
    // was stored and not what the application still holds in memory.
    auto wb = spreadsheet::CWorkbook::Open(path);
    auto& s = wb->Sheet(1);
    EXPECT_EQ(s.FillColorIndexOf(5, 1), 48);
    EXPECT_EQ(s.FillColorIndexOf(5, 9), 48);
    EXPECT_EQ(s.FillColorIndexOf(2, 3), 7);
    EXPECT_EQ(s.FillColorIndexOf(3, 3), spreadsheet::kColorIndexNone);
    EXPECT_EQ(s.NumberFormatOf(1, 1), "0.0");
    EXPECT_EQ(s.GetText(4, 1), "3");
}

TEST_F(Started, CloseWithoutSavingIgnoresThePath)
{
    std::string path = dir / "never.xlsx";
    xl.SetCellText(1, 1, "x");
    ASSERT_TRUE(xl.CloseWorkbook(FALSE, path.c_str()));
    EXPECT_FALSE(fs::exists(path));
    // The first workbook is closed by now, so a new one is needed before the saving variant can be
    // tried.
    ASSERT_TRUE(xl.OpenWorkbook(nullptr));
    ASSERT_TRUE(xl.SetCellText(1, 1, "saved"));
    std::string saved = dir / "saved.xlsx";
    ASSERT_TRUE(xl.CloseWorkbook(TRUE, saved.c_str()));
    EXPECT_EQ(spreadsheet::CWorkbook::Open(saved)->Sheet(1).GetText(1, 1), "saved");
}

TEST_F(Started, PlainSaveWritesBackToTheOpenedFile)
{
    std::string path = dir / "book.xlsx";
    xl.SetCellText(1, 1, "first");
    ASSERT_TRUE(xl.SaveWorkbook(path.c_str(), 51));
    // Opened by a relative name, the workbook still knows its full name.
    fs::path cwd = fs::current_path();
    fs::current_path(dir.path);
    bool opened = xl.OpenWorkbook("./book.xlsx");
    // The old working directory comes back before the ASSERT. A fatal failure returns at once, and
    // the process would otherwise be left inside a directory that TempDir removes.
    fs::current_path(cwd);
    ASSERT_TRUE(opened);
    EXPECT_EQ(xl.GetWorkbookFullName(), path);
    xl.SetCellText(1, 1, "second");
    // With a null path the workbook is saved in place, so the text ends up in book.xlsx although
    // 43 is passed.
    ASSERT_TRUE(xl.SaveWorkbook(nullptr, 43));
    EXPECT_EQ(spreadsheet::CWorkbook::Open(path)->Sheet(1).GetText(1, 1), "second");
}

TEST_F(Started, ABookMadeFromATemplateHasNoFileOfItsOwn)
{
    std::string path = dir / "template.xlsx";
    xl.SetCellText(1, 1, "from the template");
    ASSERT_TRUE(xl.SaveWorkbook(path.c_str(), 51));
    XlWorkbooks books;
    books.AttachDispatch(xl.m_app.GetWorkbooks());
    XlWorkbook made;
    // Add with a path uses that file only as a template. The new book gets a name of its own and
    // no file to save to.
    made.AttachDispatch(books.Add(Variant::Str(path)));
    // rfind with position 0 can match only at the start, which makes this a test for the prefix
    // "Book".
    EXPECT_EQ(made.GetFullName().rfind("Book", 0), 0u) << made.GetFullName();
    try {
        made.Save();
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot hide it.
        FAIL() << "a book without a file cannot be saved in place";
    } catch (const COleDispatchException& e) {
        EXPECT_NE(e.m_strDescription.find("no file name yet"), std::string::npos) << e.m_strDescription;
    }
    // Nor is it what an empty name opens.
    EXPECT_THROW(books.Open(""), COleDispatchException);
    EXPECT_EQ(spreadsheet::CWorkbook::Open(path)->Sheet(1).GetText(1, 1), "from the template");
}

TEST_F(Started, UnwritableFormatsAndMissingFilesRaiseDispatchExceptions)
{
    std::string xls = dir / "old.xls";
    try {
        xl.SaveWorkbook(xls.c_str(), 43);
        FAIL() << "an .xls save cannot succeed";
    } catch (const COleDispatchException& e) {
        // The message names 56 and not 43, because the format was exchanged for the .xls path
        // before the save was tried.
        EXPECT_NE(e.m_strDescription.find("56"), std::string::npos) << e.m_strDescription;
    }
    EXPECT_FALSE(fs::exists(xls));
    EXPECT_THROW(xl.OpenWorkbook((dir / "absent.xlsx").c_str()), COleDispatchException);
    // An empty name, while a saved book is open, is a missing file like any other.
    ASSERT_TRUE(xl.SaveWorkbook((dir / "saved.xlsx").c_str(), 51));
    try {
        xl.OpenWorkbook("");
        FAIL() << "an empty name cannot be opened";
    } catch (const COleDispatchException& e) {
        EXPECT_NE(e.m_strDescription.find("cannot be found"), std::string::npos) << e.m_strDescription;
    }
    // Text the file could not carry is refused before it gets there.
    EXPECT_THROW(xl.SetCellNumberFormat(1, 1, "0.0\x01"), COleDispatchException);
    EXPECT_THROW(xl.AddSheet("tab\there", 1), COleDispatchException);
}

TEST_F(Started, RunMacroFindsBuiltInMacrosAndTheAddInOpensQuietly)
{
    int runs = 0;
    // The macro holds a reference to runs and is registered outside the fixture, so it must be
    // unregistered before this test ends.
    spreadsheet::RegisterMacro("QELSO.xla", "CountCells", [&](spreadsheet::CMacroContext& ctx, const std::vector<Variant>&) {
        ++runs;
        // A3 is the only filled cell at this point, so MaxRow is 3 and "3" is written to E1.
        ctx.sheet.SetText(1, 5, std::to_string(ctx.sheet.MaxRow()));
        return Variant();
    });
    xl.SetCellText(3, 1, "a");
    // The test creates no such file, so success has to come from the add-in's name.
    EXPECT_TRUE(xl.OpenFileQuietly("/nowhere/QELSO.xla"));
    EXPECT_FALSE(xl.OpenFileQuietly((dir / "missing.xlsx").c_str())); // swallowed
    ASSERT_TRUE(xl.RunMacro("QELSO.xla", "CountCells"));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(xl.GetCellText(1, 5), "3");
    // RunMacro answers FALSE only when no application runs; an unknown macro raises an exception.
    EXPECT_THROW(xl.RunMacro("QELSO.xla", "NoSuchMacro"), COleDispatchException);
    spreadsheet::UnregisterMacros("QELSO.xla");
    EXPECT_THROW(xl.RunMacro("QELSO.xla", "CountCells"), COleDispatchException);
}

TEST(ExcelWrapperEnd, QuitAndTerminateReleaseEverythingAndAllowANewStart)
{
    // Both ways of ending must leave the wrapper in the same state: all four objects empty, a
    // second Quit refused, and a new Start possible on the same wrapper.
    for (bool terminate : {false, true}) {
        CExcelWrapper xl;
        ASSERT_TRUE(xl.Start(FALSE));
        ASSERT_TRUE(xl.OpenWorkbook(nullptr));
        xl.SetCellText(1, 1, "unsaved");
        ASSERT_TRUE(terminate ? xl.Terminate() : xl.Quit());
        EXPECT_TRUE(xl.m_app.IsEmpty());
        EXPECT_TRUE(xl.m_workbook.IsEmpty());
        EXPECT_TRUE(xl.m_sheet.IsEmpty());
        EXPECT_TRUE(xl.m_cells.IsEmpty());
        EXPECT_EQ(xl.GetCellText(1, 1), "");
        EXPECT_FALSE(xl.Quit());
        ASSERT_TRUE(xl.Start(FALSE));
        ASSERT_TRUE(xl.OpenWorkbook(nullptr));
        EXPECT_EQ(xl.GetCellText(1, 1), ""); // a fresh application
    }
}

TEST(ExcelWrapperObjects, NothingLeaksAfterTheWrapperIsGone)
{
    // The count before is the baseline, so objects left alive elsewhere do not matter. The inner
    // block destroys the wrapper before the count is taken again.
    long before = DispatchObject::LiveObjects();
    {
        CExcelWrapper xl;
        ASSERT_TRUE(xl.Start(FALSE));
        ASSERT_TRUE(xl.OpenWorkbook(nullptr));
        xl.AddSheet("A", 1);
        xl.SetCellText(1, 1, "x");
        xl.GetCellText(1, 1);
        xl.SetRowColor(1, 1, 6);
    }
    EXPECT_EQ(DispatchObject::LiveObjects(), before);
}

TEST(ExcelWrapperObjects, MissingArgumentsArriveAsParamNotFound)
{
    // Works one level below the wrapper, calling Invoke directly, to check how the dispatch
    // objects themselves treat arguments.
    DispatchPtr app = spreadsheet::CreateSpreadsheetApplication();
    DispParams p;
    Variant books;
    ExcepInfo e;
    unsigned argErr = 0;
    ASSERT_EQ(app->Invoke(spreadsheet::dispid::Workbooks, DISPATCH_PROPERTYGET, p, &books, &e, &argErr), S_OK);
    // A missing argument still fills its slot, but Add must treat it as not given and create a
    // blank workbook.
    p.args = {Variant::Missing()};
    Variant book;
    ASSERT_EQ(books.GetDispatch()->Invoke(spreadsheet::dispid::Add, DISPATCH_METHOD, p, &book, &e, &argErr), S_OK);
    ASSERT_EQ(book.vt(), VT_DISPATCH);
    // Workbooks.Open without a file name is refused with the argument's slot.
    p.args.clear();
    Variant r;
    EXPECT_EQ(books.GetDispatch()->Invoke(spreadsheet::dispid::Open, DISPATCH_METHOD, p, &r, &e, &argErr),
              DISP_E_PARAMNOTFOUND);
}
