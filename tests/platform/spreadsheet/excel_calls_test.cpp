// The calls the wrapper makes on the spreadsheet objects: member ids, call kinds and argument
// types, taken down by a recorder that sits between the wrapper and the real application and
// passes every call on to it.
#include "app/exchange/excelwrapper.h"
#include "platform/automation/registry.h"
#include "platform/spreadsheet/application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

using namespace automation;
namespace fs = std::filesystem;

namespace {

// Member names by id, as the client type library numbers them.
const std::map<DISPID, const char*> kMembers = {
    {259, "Run"},        {572, "Workbooks"},   {139, "Caption"},       {343, "DisplayAlerts"}, {302, "Quit"},
    {392, "Version"},    {558, "Visible"},     {6, "Value"},           {170, "Item"},          {181, "Add"},
    {118, "Count"},      {304, "Activate"},    {551, "Copy"},          {117, "Delete"},        {110, "Name"},
    {238, "Cells"},      {197, "Range"},       {307, "ActiveSheet"},   {277, "Close"},         {289, "FullName"},
    {283, "Save"},       {284, "SaveAs"},      {494, "Worksheets"},    {682, "Open"},          {111, "Clear"},
    {247, "EntireRow"},  {252, "Insert"},      {129, "Interior"},      {1097, "NumberFormatLocal"},
    {97, "ColorIndex"},  {95, "Pattern"},
};

// Short text for one argument, used in the recorded calls. 16-bit and 32-bit integers get
// different prefixes, so an argument sent in the wrong width fails the comparison even when its
// value is right.
std::string Describe(const Variant& v)
{
    switch (v.vt()) {
    case VT_EMPTY: return "empty";
    case VT_I2: return "I2:" + std::to_string(v.GetInteger());
    case VT_I4: return "I4:" + std::to_string(v.GetInteger());
    case VT_BOOL: return std::string("BOOL:") + (v.ToBool() ? "true" : "false");
    case VT_BSTR: return "BSTR:" + v.GetStr();
    case VT_DISPATCH: return "object";
    // Automation passes an omitted optional argument as an error value, so it needs telling apart
    // from other errors.
    case VT_ERROR: return v.IsMissing() ? "missing" : "error";
    default: return "vt" + std::to_string(v.vt());
    }
}

// One log is shared by the recorders of a test, so calls on the application, its workbooks, sheets
// and ranges end up in a single list in the order they were made.
struct Log {
    std::vector<std::string> calls;
    std::string version; // answered in place of the application's when set
};

// Passes every call on and notes it as "Member.kind(arg, ...)" with the arguments in the
// member's own order; object results come back wrapped, object arguments go on unwrapped.
class Recorder : public IDispatch {
public:
    Recorder(DispatchPtr inner, std::shared_ptr<Log> log) : m_inner(std::move(inner)), m_log(std::move(log)) {}

    unsigned long AddRef() override { return ++m_refs; }
    unsigned long Release() override
    {
        // The count is kept in a local because m_refs no longer exists once the object has deleted
        // itself.
        unsigned long n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }
    // Lookups by name are noted too. No expected list contains one, so the tests also require the
    // wrapper to use fixed member ids.
    HRESULT GetIDsOfNames(const std::string& name, DISPID& id, LCID lcid) override
    {
        m_log->calls.push_back("by name " + name);
        return m_inner->GetIDsOfNames(name, id, lcid);
    }
    HRESULT Invoke(DISPID id, WORD flags, const DispParams& params, Variant* result, ExcepInfo* excep, unsigned* argErr,
                   LCID lcid) override
    {
        auto member = kMembers.find(id);
        std::string text = member == kMembers.end() ? "id" + std::to_string(id) : member->second;
        // The flags are compared as a whole: a call marked as both method and property get is
        // noted as ".flags3(" and so matches none of the usual kinds.
        text += flags == DISPATCH_METHOD ? ".call(" : flags == DISPATCH_PROPERTYGET ? ".get(" : flags == DISPATCH_PROPERTYPUT ? ".put(" : ".flags" + std::to_string(flags) + "(";
        DispParams passed = params;
        // DispParams holds the arguments last to first, so walking from the back restores the
        // member's order: the stored "1.5", 3, 70000 is noted as 70000,3,"1.5". The condition
        // tests before it decrements, so an empty list ends at once although the index is
        // unsigned.
        for (size_t i = params.args.size(); i-- > 0;) {
            text += Describe(params.args[i]) + (i ? "," : "");
            // The application must get its own object back, not the recorder around it. An object
            // that is no recorder, or a null one, goes on as it is.
            if (params.args[i].vt() == VT_DISPATCH)
                if (auto* r = dynamic_cast<Recorder*>(params.args[i].GetDispatch()))
                    passed.args[i] = Variant::Dispatch(r->m_inner);
        }
        // A property put has to mark the new value with DISPID_PROPERTYPUT. If it does not, the
        // note gets extra words and no longer equals the expected one.
        if (flags == DISPATCH_PROPERTYPUT && params.named != std::vector<DISPID>{DISPID_PROPERTYPUT})
            text += " without the put id";
        m_log->calls.push_back(text + ")");
        // 392 is Version. Answering it here lets a test play several application versions, and the
        // call has already been noted.
        if (id == 392 && !m_log->version.empty()) {
            if (result)
                *result = Variant::Str(m_log->version);
            return S_OK;
        }
        HRESULT hr = m_inner->Invoke(id, flags, passed, result, excep, argErr, lcid);
        // Wrapping returned objects is what keeps the calls made on them in the log. Failed calls
        // and null objects are passed back unchanged.
        if (SUCCEEDED(hr) && result && result->vt() == VT_DISPATCH && result->GetDispatch())
            *result = Variant::Dispatch(MakeRef<Recorder>(result->GetDispatchPtr(), m_log));
        return hr;
    }

private:
    DispatchPtr m_inner;
    std::shared_ptr<Log> m_log;
    // Starts at zero, so the object counts as owned only after the first AddRef; the Release that
    // brings the count back to zero deletes it.
    unsigned long m_refs = 0;
};

// Each entry brings its own leading comma, so the result is appended straight after an earlier
// argument: Missing(2) is ",missing,missing".
std::string Missing(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += ",missing";
    return s;
}

// Gives each test a wrapper whose application is created behind a Recorder, a fresh log and an
// empty directory for saved files. Tests run an action through Made and compare the calls it
// returns with the expected list.
struct Recorded : ::testing::Test {
    void SetUp() override
    {
        log = std::make_shared<Log>();
        // A lambda cannot capture a member by itself, and the copied pointer also keeps the log
        // alive for as long as the factory is registered.
        auto l = log;
        RegisterInProcessFactory("Excel.Application",
                                 [l] { return DispatchPtr(MakeRef<Recorder>(spreadsheet::CreateSpreadsheetApplication(), l)); });
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/qelso-calls-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        xl.ReleaseAll();
        // The registration belongs to the process; putting the plain application back keeps later
        // tests from getting a recorder.
        spreadsheet::RegisterSpreadsheetApplication();
        fs::remove_all(dir);
    }
    // The calls that `f` makes, and only those.
    template <class F> std::vector<std::string> Made(F&& f)
    {
        // Calls made by the test's setup are dropped first. A failed ASSERT inside `f` leaves just
        // `f`, so the list is still returned and compared.
        log->calls.clear();
        f();
        return log->calls;
    }
    // Leaves the new workbook's first sheet selected and "Second" behind it as sheet 2.
    void StartWithTwoSheets()
    {
        ASSERT_TRUE(xl.Start(FALSE));
        ASSERT_TRUE(xl.OpenWorkbook(nullptr));
        ASSERT_TRUE(xl.AddSheet("Second", 1));
        ASSERT_TRUE(xl.SelectSheet(1));
    }
    std::shared_ptr<Log> log;
    std::string dir;
    CExcelWrapper xl;
};

using Calls = std::vector<std::string>;

} // namespace

// Creating the application is no call on an object, so even the first Start shows just the Visible
// put.
TEST_F(Recorded, StartCreatesOnceAndThenOnlySetsVisible)
{
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.Start(TRUE)); }), Calls({"Visible.put(BOOL:true)"}));
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.Start(FALSE)); }), Calls({"Visible.put(BOOL:false)"}));
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.SetDisplayAlerts(FALSE)); }), Calls({"DisplayAlerts.put(BOOL:false)"}));
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.SetVisible(TRUE)); }), Calls({"Visible.put(BOOL:true)"}));
}

TEST_F(Recorded, OpeningPassesTheFileNameThenTwelveMissingOptions)
{
    ASSERT_TRUE(xl.Start(FALSE));
    // Without a file name a new workbook is added. In both cases the active sheet and its cells
    // are fetched at once, which is why later cell calls start directly at Item.
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.OpenWorkbook(nullptr)); }),
              Calls({"Workbooks.get()", "Add.call(missing)", "ActiveSheet.get()", "Cells.get()"}));
    std::string path = dir + "/b.xlsx";
    ASSERT_TRUE(xl.SaveWorkbook(path.c_str(), 51));
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.OpenWorkbook(path.c_str())); }),
              Calls({"Workbooks.get()", "Open.call(BSTR:" + path + Missing(12) + ")", "ActiveSheet.get()", "Cells.get()"}));
    EXPECT_EQ(Made([&] { EXPECT_EQ(xl.GetWorkbookFullName(), path); }), Calls({"FullName.get()"}));
    // The add-in: opened the same way, and the current workbook, sheet and cells stay.
    xl.SetCellText(1, 1, "current");
    std::string addIn = dir + "/missing.xla";
    // The open fails, and no ActiveSheet or Cells call follows it; the read below shows that the
    // wrapper still works on the earlier sheet.
    EXPECT_EQ(Made([&] { EXPECT_FALSE(xl.OpenFileQuietly(addIn.c_str())); }),
              Calls({"Workbooks.get()", "Open.call(BSTR:" + addIn + Missing(12) + ")"}));
    EXPECT_EQ(xl.GetCellText(1, 1), "current");
}

TEST_F(Recorded, CellsAreReachedByItemWithLongRowAndColumn)
{
    StartWithTwoSheets();
    // 70000 is beyond the 16-bit limit of 32767, so rows must travel as I4. Writing takes one call
    // with the value last; reading takes two, Item for the cell and then Value.
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.SetCellText(70000, 3, "1.5")); }), Calls({"Item.put(I4:70000,I4:3,BSTR:1.5)"}));
    EXPECT_EQ(Made([&] { EXPECT_EQ(xl.GetCellText(70000, 3), "1.5"); }), Calls({"Item.get(I4:70000,I4:3)", "Value.get()"}));
    // Out-of-range rows and columns are answered here, without a call.
    EXPECT_EQ(Made([&] {
                  EXPECT_EQ(xl.GetCellText(0, 1), "");
                  EXPECT_EQ(xl.GetCellText(1, 0), "");
                  EXPECT_EQ(xl.GetCellText(-3, 2), "");
                  EXPECT_FALSE(xl.SetCellText(0, 1, "x"));
                  EXPECT_FALSE(xl.SetCellText(1, -1, "x"));
                  // The third argument is the second corner's row. This method refuses 0 there,
                  // whereas GetRange falls back to the first corner.
                  EXPECT_FALSE(xl.SetRangeColorIndex(1, 1, 0, 1, 3));
                  EXPECT_FALSE(xl.InsertRowAt(0, 1));
                  EXPECT_FALSE(xl.SetCellNumberFormat(1, 0, "0"));
                  EXPECT_FALSE(xl.SetRowColor(0, 0, 3));
              }),
              Calls());
}

TEST_F(Recorded, SheetSearchWalksItemsBySixteenBitIndexAndComparesNames)
{
    StartWithTwoSheets();
    EXPECT_EQ(Made([&] { EXPECT_EQ(xl.FindSheet("Second"), 2); }),
              Calls({"Worksheets.get()", "Count.get()", "Item.get(I2:1)", "Name.get()", "Item.get(I2:2)", "Name.get()"}));
    // Case matters in this search, and a miss has looked at both names before returning -1.
    EXPECT_EQ(Made([&] { EXPECT_EQ(xl.FindSheet("second"), -1); }),
              Calls({"Worksheets.get()", "Count.get()", "Item.get(I2:1)", "Name.get()", "Item.get(I2:2)", "Name.get()"}));
    EXPECT_EQ(Made([&] { EXPECT_EQ(xl.GetSheetCount(), 2); }), Calls({"Worksheets.get()", "Count.get()"}));
    // The sheet object found by the search is activated directly, with no second fetch by index.
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.ActivateSheetByName("Second")); }),
              Calls({"Worksheets.get()", "Count.get()", "Item.get(I2:1)", "Name.get()", "Item.get(I2:2)", "Name.get()",
                     "Activate.call()", "Cells.get()"}));
}

TEST_F(Recorded, SelectingFetchesTheSheetWithoutActivatingAndRefusesPastTheEnd)
{
    StartWithTwoSheets();
    xl.SetCellText(1, 1, "on the first");
    // Worksheets is fetched twice, once for the count that checks the index and once for the
    // sheet. An index past the end stops after the count, leaving the selected sheet as it was.
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.SelectSheet(2)); }),
              Calls({"Worksheets.get()", "Count.get()", "Worksheets.get()", "Item.get(I2:2)", "Cells.get()"}));
    EXPECT_EQ(Made([&] { EXPECT_FALSE(xl.SelectSheet(3)); }), Calls({"Worksheets.get()", "Count.get()"}));
    EXPECT_EQ(xl.GetCellText(1, 1), ""); // still the second sheet
    // The same calls as selecting, followed by Activate on the sheet just fetched.
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.ActivateSheet(1)); }),
              Calls({"Worksheets.get()", "Count.get()", "Worksheets.get()", "Item.get(I2:1)", "Cells.get()", "Activate.call()"}));
    EXPECT_EQ(xl.GetCellText(1, 1), "on the first");
}

TEST_F(Recorded, AddCopyAndDeleteSheetsPassTheirIndexesAndSilenceAlertsAroundDelete)
{
    StartWithTwoSheets();
    // Sheet 2 is passed as the second argument, the one to insert after, while the first, the one
    // to insert before, stays missing.
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.AddSheet("New", 2)); }),
              Calls({"Worksheets.get()", "Item.get(I4:2)", "Add.call(missing,object,I4:1,missing)", "Name.put(BSTR:New)",
                     "Cells.get()"}));
    // Copies sheet 1 behind sheet 3. The copy is then fetched by its position, 3 + 1 = 4, to be
    // named.
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.CopySheet("Copy", 1, 3)); }),
              Calls({"Worksheets.get()", "Item.get(I4:1)", "Item.get(I4:3)", "Copy.call(missing,object)", "Item.get(I4:4)",
                     "Name.put(BSTR:Copy)"}));
    EXPECT_EQ(xl.FindSheet("Copy"), 4);
    // Excel asks for confirmation before it deletes a sheet, so alerts must be off before Delete
    // and on again after it.
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.DeleteSheet(4)); }),
              Calls({"Worksheets.get()", "DisplayAlerts.put(BOOL:false)", "Item.get(I2:4)", "Delete.call()",
                     "DisplayAlerts.put(BOOL:true)"}));
    EXPECT_EQ(xl.GetSheetCount(), 3);
}

TEST_F(Recorded, RangesAreNamedByTheirCornersAndColouredByShortIndexes)
{
    StartWithTwoSheets();
    // The arguments are row, column, row, column, colour: row 2, column 2 is B2, and row 3, column
    // 28 is AB3.
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.SetRangeColorIndex(2, 2, 3, 28, 7)); }),
              Calls({"Range.get(BSTR:B2,BSTR:AB3)", "Interior.get()", "ColorIndex.put(I2:7)"}));
    // The range is the single cell C5, row 5 and column 3, and EntireRow widens it. The pattern is
    // put before the colour.
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.SetRowColor(5, 3, 48)); }),
              Calls({"Range.get(BSTR:C5,BSTR:C5)", "EntireRow.get()", "Interior.get()", "Pattern.put(I4:1)",
                     "ColorIndex.put(I2:48)"}));
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.InsertRowAt(4, 2)); }),
              Calls({"Range.get(BSTR:B4,BSTR:B4)", "EntireRow.get()", "Insert.call(I4:-4121)"}));
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.SetCellNumberFormat(1, 702, "0.0")); }),
              Calls({"Range.get(BSTR:ZZ1,BSTR:ZZ1)", "NumberFormatLocal.put(BSTR:0.0)"}));
    // A second corner below 1 is the first.
    EXPECT_EQ(Made([&] { xl.GetRange(3, 4, 0, 9); }), Calls({"Range.get(BSTR:D3,BSTR:D3)"}));
}

TEST_F(Recorded, SaveAsTakesTheFormatByVersionAndExtensionWithAccessModeOne)
{
    StartWithTwoSheets();
    struct Case {
        const char* version;
        const char* name;
        // `given` is the format the caller asks for and `used` the one that must reach SaveAs.
        // Version 11.0 passes 43 through for .xls while 12.0 turns it into 56, and the upper-case
        // extension keeps 51 where the lower-case one gets 61.
        long given, used;
    } cases[] = {{"16.0", "r.xlsx", 51, 61}, {"12.0", "r.xls", 43, 56}, {"11.0", "r.xls", 43, 43}, {"16.0", "R.XLSX", 51, 51}};
    for (const Case& c : cases) {
        log->version = c.version;
        std::string path = dir + "/" + c.name;
        std::string saveAs = "SaveAs.call(BSTR:" + path + ",I4:" + std::to_string(c.used) + Missing(4) + ",I4:1" + Missing(4) + ")";
        EXPECT_EQ(Made([&] {
                      // An exception leaving the lambda would end the test before the recorded
                      // call could be compared.
                      try {
                          xl.SaveWorkbook(path.c_str(), c.given);
                      } catch (const COleDispatchException&) {
                          // .xls formats are refused by the application; the call is what counts here
                      }
                  }),
                  Calls({"Version.get()", saveAs}))
            << c.version << " " << c.name;
    }
    EXPECT_TRUE(fs::exists(dir + "/r.xlsx"));
    EXPECT_TRUE(fs::exists(dir + "/R.XLSX"));
    EXPECT_FALSE(fs::exists(dir + "/r.xls"));
    // A plain save uses no format at all.
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.SaveWorkbook(nullptr, 43)); }), Calls({"Save.call()"}));
}

TEST_F(Recorded, CloseSendsTheFlagAsBoolAndTheNameOnlyWhenSaving)
{
    std::string path = dir + "/closed.xlsx";
    // The round without saving has to come first: both use the same path, and a file left by the
    // saving round would break the check that none exists.
    for (BOOL save : {FALSE, TRUE}) {
        ASSERT_TRUE(xl.Start(FALSE));
        ASSERT_TRUE(xl.OpenWorkbook(nullptr));
        std::string expect = save ? "Close.call(BOOL:true,BSTR:" + path + ",missing)" : "Close.call(BOOL:false,missing,missing)";
        EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.CloseWorkbook(save, path.c_str())); }), Calls({expect}));
        EXPECT_EQ(fs::exists(path), save == TRUE);
        EXPECT_FALSE(xl.m_workbook.IsEmpty()) << "the drivers stay until the next open";
    }
    // Saving without a name: no name is sent, and a book that never had one cannot be saved.
    ASSERT_TRUE(xl.OpenWorkbook(nullptr));
    // The exception is caught inside the lambda, so the call that caused it can still be compared.
    EXPECT_EQ(Made([&] { EXPECT_THROW(xl.CloseWorkbook(TRUE, nullptr), COleDispatchException); }),
              Calls({"Close.call(BOOL:true,missing,missing)"}));
}

TEST_F(Recorded, MacrosRunByQuotedBookNameWithThirtyMissingArguments)
{
    int runs = 0;
    spreadsheet::RegisterMacro("Add In.xla", "Plot", [&](spreadsheet::CMacroContext&, const std::vector<Variant>& args) {
        // Adds one for the run and one for each argument, so a total of 1 shows that the macro ran
        // once and received none of the thirty missing arguments.
        runs += 1 + static_cast<int>(args.size());
        return Variant();
    });
    StartWithTwoSheets();
    EXPECT_EQ(Made([&] { ASSERT_TRUE(xl.RunMacro("Add In.xla", "Plot")); }),
              Calls({"Run.call(BSTR:'Add In.xla'!Plot" + Missing(30) + ")"}));
    EXPECT_EQ(runs, 1);
    // The registered macro refers to the local `runs`, so it must be removed before this function
    // returns.
    spreadsheet::UnregisterMacros("Add In.xla");
}

TEST_F(Recorded, QuitAndTerminateCallQuitOnceAndTheDestructorQuits)
{
    // Quit and Terminate must behave alike: one Quit call, after which a further Quit returns
    // false and makes no call. The second round also shows that the wrapper can be started again.
    for (bool terminate : {false, true}) {
        ASSERT_TRUE(xl.Start(FALSE));
        ASSERT_TRUE(xl.OpenWorkbook(nullptr));
        EXPECT_EQ(Made([&] { ASSERT_TRUE(terminate ? xl.Terminate() : xl.Quit()); }), Calls({"Quit.call()"}));
        EXPECT_EQ(Made([&] { EXPECT_FALSE(xl.Quit()); }), Calls());
    }
    EXPECT_EQ(Made([&] {
                  // This wrapper is destroyed at the end of the lambda, so the Quit from its
                  // destructor is still part of the recorded calls.
                  CExcelWrapper other;
                  ASSERT_TRUE(other.Start(FALSE));
              }),
              Calls({"Visible.put(BOOL:false)", "Quit.call()"}));
    // No window to find: no caption is touched.
    ASSERT_TRUE(xl.Start(FALSE));
    // With no window found, the process id is 0 and no call is made, not even one to read or set
    // the caption.
    EXPECT_EQ(Made([&] {
                  EXPECT_EQ(xl.FindExcelWindow(), nullptr);
                  EXPECT_EQ(xl.GetExcelProcessId(), 0u);
              }),
              Calls());
}

TEST_F(Recorded, DriverMembersTheWrapperDoesNotUseKeepTheirIds)
{
    StartWithTwoSheets();
    xl.SetCellText(2, 2, "gone");
    EXPECT_EQ(Made([&] {
                  XlWorkbooks books;
                  // Attaches a separate driver object to the workbooks collection in order to
                  // check the id of its Count member.
                  books.AttachDispatch(xl.m_app.GetWorkbooks());
                  EXPECT_EQ(books.GetCount(), 1);
              }),
              Calls({"Workbooks.get()", "Count.get()"}));
    EXPECT_EQ(Made([&] {
                  xl.m_app.SetCaption("QELSO");
                  EXPECT_EQ(xl.m_app.GetCaption(), "QELSO");
              }),
              Calls({"Caption.put(BSTR:QELSO)", "Caption.get()"}));
    EXPECT_EQ(Made([&] {
                  XlRange range;
                  range.AttachDispatch(xl.GetRange(1, 1, 3, 3));
                  range.Clear();
              }),
              Calls({"Range.get(BSTR:A1,BSTR:C3)", "Clear.call()"}));
    // B2 lies inside A1:C3, so the empty text shows that Clear also reached the real sheet through
    // the recorder.
    EXPECT_EQ(xl.GetCellText(2, 2), "");
}
