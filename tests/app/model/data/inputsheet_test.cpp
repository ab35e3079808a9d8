// The INPUT sheet written and read through the spreadsheet application, its scanners and
// the model information's readers of it.
#include "app/model/data/inputsheet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "../tempdir.h"
#include "app/base/appstate.h"
#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/exchange/excelwrapper.h"
#include "app/exchange/servers.h"
#include "app/exchange/sheetwriters.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/res/resource.h"
#include "melmt/functable.h"

namespace qelso {
namespace {

// Three-band tests use this short list so row numbers stay small: a target block is a name row,
// two more rows and one row per band, so blocks starting at row 18 have their names at 18 and 24
// and their levels at 21 to 23 and 27 to 29.
const std::vector<double> kBands3 = {100, 125, 160};

// Converts the printed labels, so the values are the ones the sheet should show in its band
// column. The 21 entries fix the block height of 24 rows that the long layout test counts on.
std::vector<double> AllBands() {
  std::vector<double> f;
  for (const char* label :
       {"100",  "125",  "160",  "200",  "250",  "315",  "400",  "500",  "630",  "800",  "1000",
        "1250", "1600", "2000", "2500", "3150", "4000", "5000", "6300", "8000", "10000"})
    f.push_back(std::atof(label));
  return f;
}

// The program's workbook work all goes through the process-wide accessors; each test
// starts and ends without a spreadsheet application.
class InputSheet : public ::testing::Test {
 protected:
  // The strings are made current before any sheet is written or scanned, because the expected
  // headings are the English texts. The application is quit before the first workbook is made, so
  // nothing left open by an earlier test is picked up.
  void SetUp() override {
    StringTable strings;
    ASSERT_TRUE(strings.LoadFile(QELSO_ENG_LANG));
    SetCurrentStrings(strings);
    Servers().QuitExcel();
    // The order of adding fixes the target index used everywhere below: Cav1 is 0, Cav2 is 1 and
    // Cav3 is 2, both in the flag arrays and in the second index of the item values.
    for (const char* name : {"Cav1", "Cav2", "Cav3"}) targets.Add(name);
    book = dir / "Book.xlsx";
    NewWorkbook(book);
  }
  // Runs before the fixture's members are destroyed, so the target table the functions point to
  // still exists while they are deleted. The function and its item are separate allocations and
  // are freed one by one.
  void TearDown() override {
    Servers().QuitExcel();
    for (_TAG_TARGET_DATA* item : created) {
      delete item->pFunc;
      delete item;
    }
  }

  // Leaves a workbook on disk and no application running, so the next accessor call has to open
  // the file by its path. A failed ASSERT in here only ends this helper, and the calling test goes
  // on.
  static void NewWorkbook(const std::string& path) {
    CExcelWrapper& x = Servers().GetExcel(nullptr);
    ASSERT_TRUE(x.OpenWorkbook(nullptr));
    ASSERT_TRUE(x.SaveWorkbook(path.c_str(), 51));
    Servers().QuitExcel();
  }

  // The workbook opened again with its sheet "INPUT" current (added when it has none).
  CExcelWrapper& Open(const std::string& path) {
    // Quitting first forces a fresh load, so a test checks what reached the file and not the state
    // the previous command left in the application.
    Servers().QuitExcel();
    CExcelWrapper& x = Servers().GetExcel(path.c_str());
    // FindSheet answers below 1 for a missing sheet. The index is looked up again afterwards, so
    // the selection does not depend on where the new sheet was put.
    if (x.FindSheet("INPUT") < 1) x.AddSheet("INPUT", 1);
    x.SelectSheet(x.FindSheet("INPUT"));
    return x;
  }
  // Reads the current sheet of the running application, so Open must come first. Rows and columns
  // count from 1, which makes (11, 2) the cell B11.
  std::string Cell(long row, long col) { return Servers().m_Excel.GetCellText(row, col); }
  // Changes only the open workbook; a test that wants a later Read or Write to meet these cells
  // must call Save before it.
  void SetCells(const std::vector<std::tuple<long, long, const char*>>& cells) {
    for (const auto& [row, col, text] : cells) Servers().m_Excel.SetCellText(row, col, text);
  }
  void Save() { ASSERT_TRUE(Servers().m_Excel.SaveWorkbook(nullptr, 43)); }

  // An input case over the target table; values[b][t].
  _TAG_TARGET_DATA* Item(const std::string& file, const std::string& description, int type,
                         const std::vector<std::vector<double>>& values) {
    // The outer vector gives the band count, and each inner vector must not be longer than the
    // target table. The file name becomes the function's name, which Read compares with the
    // sheet's file name row.
    auto* f = new CZeVecFunc(file, &targets, static_cast<int>(values.size()), nullptr, -1);
    for (size_t b = 0; b < values.size(); ++b)
      for (size_t t = 0; t < values[b].size(); ++t) f->SetDataValue(int(b), int(t), values[b][t]);
    auto* item = new _TAG_TARGET_DATA{f, description, type};
    // The fixture keeps ownership. Handing the item to SetInputs of one or several sheets does not
    // change that, and no test may delete it.
    created.push_back(item);
    return item;
  }
  // The items a Read made belong to the caller.
  void Adopt(const CMkInputSheet& sheet) {
    // Items already listed are skipped, since a sheet can also hold items made by Item, and a
    // second entry would be deleted twice in TearDown.
    for (_TAG_TARGET_DATA* item : sheet.m_arrInputs)
      if (std::find(created.begin(), created.end(), item) == created.end()) created.push_back(item);
  }

  // Two cases over Cav1 and Cav3 (Cav2 has no block), three bands.
  void FillTwoCases(CMkInputSheet& s) {
    // Copies the path as it is now, so a test that wants another workbook must change book before
    // calling this.
    s.m_strWorkbookPath = book;
    s.m_strProjectPath = "/data/campaign/car.tem";
    s.m_fErrAllowDC = 2.5f;
    s.m_fErrAllowIDC = -1.25f;
    s.m_fMassLawClfRate = 20.0f;
    s.m_bErAdjustAC = FALSE;
    s.m_bTrClfByDirectErOnly = TRUE;
    s.m_arrFreq = kBands3;
    s.m_pTargetTable = &targets;
    s.m_arrTargetFlags = {1, 0, 1};
    // The 9s belong to Cav2, whose flag is 0, so they must never turn up in a sheet or in a read
    // result. The 0.0 entries exercise levels written as empty cells, and the two types, -1 and
    // -2, tell a TEMBRA item from a file item.
    s.SetInputs({Item("ip1.txt", "Engine", -1, {{80.5, 9, 70.25}, {0.0, 9, 71}, {82, 9, 0.0}}),
                 Item("ip2.txt", "Road", -2, {{60, 9, 61}, {62.125, 9, 63}, {64, 9, 65}})});
  }

  // Records the messages that the code under test shows, so tests can check their number, id and
  // arguments without a user present.
  ScopedScriptedUi ui;
  TempDir dir;
  std::string book;
  CZeSubsystemTable targets;
  std::vector<_TAG_TARGET_DATA*> created;
};

// A cell whose text reads as no finite number ("nan", "inf", beyond the double range) holds
// no level: it reads as 0, as an empty cell does, and never reaches a stored array.
TEST(CellNumber, TextWithoutAFiniteNumberReadsAsZero) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"72.5", 72.5}, {"-3e2", -300.0}, {"", 0.0},      {"abc", 0.0},
               {"nan", 0.0},   {"-inf", 0.0},    {"1e999", 0.0}, {"INFINITY", 0.0}};
  for (const auto& c : cases) EXPECT_EQ(CellNumber(c.text), c.value) << c.text;
}

// No frequencies, targets or items are set, so the option row shows the values a fresh object
// starts with, and the scanners have headings but no target block to find.
TEST_F(InputSheet, NewSheetHasHeadingsDefaultOptionsAndNothingFromRow18) {
  CMkInputSheet s;
  s.m_strWorkbookPath = book;
  ASSERT_TRUE(s.Write(FALSE));
  Open(book);
  const std::vector<std::tuple<long, long, std::string>> expect = {
      {2, 2, "QELSO Input file"},
      {4, 2, "1) Input Project Files"},
      {5, 2, "Sowtware"},
      {5, 3, "File Name"},
      {5, 6, "Path Name"},
      {7, 2, "TEMBRA"},
      {9, 2, "2) Options"},
      {10, 2, "Error Allowance (DC) [dB]"},
      {10, 6, "Tr CLF by direct Er only"},
      {11, 2, "-1"},
      {11, 3, "-1"},
      {11, 4, "15"},
      {11, 5, "TRUE"},
      {11, 6, "FALSE"},
      {13, 2, "3) Input Energy"},
      {15, 2, "Description"},
      {16, 2, "File Name"},
      {17, 2, "Item Type"},
      {14, 3, ""},
      {16, 3, ""}};
  for (const auto& [row, col, text] : expect) EXPECT_EQ(Cell(row, col), text) << row << "," << col;
  for (long row = 18; row < 60; ++row) EXPECT_EQ(Cell(row, 2), "") << row;
  EXPECT_EQ(CountTargetRows(), 0);
  EXPECT_EQ(FindTargetRow(1), -1);
  EXPECT_EQ(FindItemHeaderRow(1), 17);
}

// The first block has its name in row 18 and its bands in rows 21 to 41. The second starts at 42,
// has its bands from 45, and so ends at 45 + 20 = 65. Cav2 is flagged off and takes no rows, which
// puts Cav3 directly after Cav1.
TEST_F(InputSheet, TwoTargetsOf21BandsEndAtRow65AndTheScannersFindThem) {
  CMkInputSheet s;
  s.m_strWorkbookPath = book;
  s.m_arrFreq = AllBands();
  s.m_pTargetTable = &targets;
  s.m_arrTargetFlags = {1, 0, 1};
  std::vector<std::vector<double>> v(21, std::vector<double>(3, 0.0));
  v[0][0] = 90.5;   // Cav1, 100 Hz
  v[20][2] = 33.0;  // Cav3, 10 kHz
  v[5][2] = 0.0;
  s.SetInputs({Item("a.txt", "A", -2, v)});
  ASSERT_TRUE(s.Write(FALSE));
  Open(book);
  EXPECT_EQ(Cell(18, 2), "Target Name");
  EXPECT_EQ(Cell(18, 3), "Cav1");
  EXPECT_EQ(Cell(20, 2), "Exp. SPL(dB)");
  EXPECT_EQ(Cell(21, 2), "100");
  EXPECT_EQ(Cell(21, 3), "90.5");
  EXPECT_EQ(Cell(41, 2), "10000");
  EXPECT_EQ(Cell(42, 2), "Target Name");
  EXPECT_EQ(Cell(42, 3), "Cav3");
  EXPECT_EQ(Cell(45 + 5, 3), "");  // a level of 0.0 is an empty cell
  EXPECT_EQ(Cell(65, 2), "10000");
  EXPECT_EQ(Cell(65, 3), "33");
  EXPECT_EQ(Cell(66, 2), "");
  EXPECT_EQ(Cell(14, 3), "Case 1");
  EXPECT_EQ(Cell(17, 3), "Input energy file");

  EXPECT_EQ(CountSplRows(), 21);
  EXPECT_EQ(CountTargetRows(), 2);
  EXPECT_EQ(FindTargetRow(1), 18);
  // The start row is part of the search, so a caller walks the blocks by passing the last hit plus
  // one: 18 leads to 19 and gives 42, then 43 gives -1.
  EXPECT_EQ(FindTargetRow(19), 42);
  EXPECT_EQ(FindTargetRow(43), -1);
  EXPECT_EQ(FindItemHeaderRow(18), -1);
}

// The reader starts with no items, so Read creates one per case column. Bands and target table
// have to be set beforehand, as they say how the blocks are to be understood.
TEST_F(InputSheet, ReadGivesBackWhatWriteWrote) {
  CMkInputSheet w;
  FillTwoCases(w);
  ASSERT_TRUE(w.Write(FALSE));

  CMkInputSheet r;
  r.m_strWorkbookPath = book;
  r.m_arrFreq = kBands3;
  r.m_pTargetTable = &targets;
  // Deliberately different from the written flags: Read replaces them by what it finds, and Cav2
  // goes to 0 because it has no block.
  r.m_arrTargetFlags = {1, 1, 1};
  ASSERT_TRUE(r.Read());
  Adopt(r);
  EXPECT_EQ(r.m_strProjectPath, "/data/campaign/car.tem");
  EXPECT_EQ(r.m_fErrAllowDC, 2.5f);
  EXPECT_EQ(r.m_fErrAllowIDC, -1.2f);  // "%.1f" keeps one decimal (-1.25 rounds to even)
  EXPECT_EQ(r.m_fMassLawClfRate, 20.0f);
  EXPECT_FALSE(r.m_bErAdjustAC);
  EXPECT_TRUE(r.m_bTrClfByDirectErOnly);
  EXPECT_EQ(r.m_arrTargetFlags, (std::vector<std::int32_t>{1, 0, 1}));
  ASSERT_EQ(r.m_arrInputs.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const _TAG_TARGET_DATA* in = w.m_arrInputs[k];
    const _TAG_TARGET_DATA* out = r.m_arrInputs[k];
    EXPECT_EQ(out->pFunc->GetName(), in->pFunc->GetName());
    EXPECT_EQ(out->strDescription, in->strDescription);
    EXPECT_EQ(out->nItemType, in->nItemType);
    ASSERT_EQ(out->pFunc->GetBandCount(), 3);
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(out->pFunc->GetDataIndex(b), kBands3[b]);
      EXPECT_EQ(out->pFunc->DataValue(b, 0), in->pFunc->DataValue(b, 0)) << k << b;
      EXPECT_EQ(out->pFunc->DataValue(b, 1), 0.0);  // Cav2 has no block
      EXPECT_EQ(out->pFunc->DataValue(b, 2), in->pFunc->DataValue(b, 2)) << k << b;
    }
  }
}

// Types -2 to 2 each have a text of their own. Type 3 has none and leaves its cell empty.
TEST_F(InputSheet, EveryItemTypeSurvivesTheTypeRowAndUnknownTextsAreFiles) {
  CMkInputSheet w;
  FillTwoCases(w);
  const std::vector<std::vector<double>> v = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  w.SetInputs({Item("m2.txt", "", -2, v), Item("m1.txt", "", -1, v), Item("p0.twy", "", 0, v),
               Item("p1.mwy", "", 1, v), Item("p2.lwy", "", 2, v), Item("p3.txt", "", 3, v)});
  ASSERT_TRUE(w.Write(FALSE));
  Open(book);
  EXPECT_EQ(Cell(17, 3), "Input energy file");
  EXPECT_EQ(Cell(17, 4), "TEMBRA");
  EXPECT_EQ(Cell(17, 5), "TOWYX");
  EXPECT_EQ(Cell(17, 6), "MAWYX");
  EXPECT_EQ(Cell(17, 7), "LIWYX");
  EXPECT_EQ(Cell(17, 8), "");
  // The lower-case spelling is not recognised as TOWYX, so the comparison is case-sensitive, and
  // the item falls back to -2, an input energy file, instead of 0.
  SetCells({{17, 8, "towyx"}});
  Save();

  CMkInputSheet r;
  r.m_strWorkbookPath = book;
  r.m_arrFreq = kBands3;
  r.m_pTargetTable = &targets;
  ASSERT_TRUE(r.Read());
  Adopt(r);
  std::vector<int> types;
  for (const _TAG_TARGET_DATA* item : r.m_arrInputs) types.push_back(item->nItemType);
  EXPECT_EQ(types, (std::vector<int>{-2, -1, 0, 1, 2, -2}));
}

// Texts a spreadsheet would take for numbers, booleans or a text marker.
TEST_F(InputSheet, TextsComeBackAsTheyWereWritten) {
  const char* const texts[] = {"007", "1e3", "'quoted", "TRUE", "-1", "''", " 12 "};
  for (const char* text : texts) {
    CMkInputSheet w;
    FillTwoCases(w);
    w.m_strProjectPath = std::string("/data/") + text + "/" + text;
    w.m_arrInputs[0]->strDescription = text;
    delete w.m_arrInputs[1]->pFunc;
    w.m_arrInputs[1]->pFunc = new CZeVecFunc(text, &targets, 3, nullptr, -1);
    ASSERT_TRUE(w.Write(FALSE));

    CMkInputSheet r;
    r.m_strWorkbookPath = book;
    r.m_arrFreq = kBands3;
    r.m_pTargetTable = &targets;
    ASSERT_TRUE(r.Read()) << text;
    Adopt(r);
    EXPECT_EQ(r.m_strProjectPath, w.m_strProjectPath);
    ASSERT_EQ(r.m_arrInputs.size(), 2u) << text;
    EXPECT_EQ(r.m_arrInputs[0]->strDescription, text);
    EXPECT_EQ(r.m_arrInputs[1]->pFunc->GetName(), text);
  }
}

// The Results step writes the imported element names into row 17, where the sheet had the
// types; the post-processor finds each case's results by those names.
TEST_F(InputSheet, ReadAndWriteAfterTheResultsStepKeepTypesAndImportedNames) {
  CMkInputSheet w;
  FillTwoCases(w);  // types -1 and -2
  ASSERT_TRUE(w.Write(FALSE));
  Open(book);
  SetCells({{17, 3, "ip1"}, {17, 4, "TEMBRA"}});  // an element may bear a type's name
  Save();

  auto read = [&](CMkInputSheet& r) {
    r.m_strWorkbookPath = book;
    r.m_arrFreq = kBands3;
    r.m_pTargetTable = &targets;
    ASSERT_TRUE(r.Read());
    Adopt(r);
  };
  CMkInputSheet r;
  read(r);
  ASSERT_EQ(r.m_arrInputs.size(), 2u);
  EXPECT_EQ(r.m_arrInputs[0]->nItemType, -1);
  EXPECT_EQ(r.m_arrInputs[0]->strItemName, "ip1");
  EXPECT_EQ(r.m_arrInputs[1]->nItemType, -2);
  EXPECT_EQ(r.m_arrInputs[1]->strItemName, "TEMBRA");

  // confirmed unchanged
  ASSERT_TRUE(r.Write(FALSE));
  Open(book);
  EXPECT_EQ(Cell(17, 3), "ip1");
  EXPECT_EQ(Cell(17, 4), "TEMBRA");
  EXPECT_EQ(FindItemHeaderRow(1), 17);
  CMkInputSheet again;
  read(again);
  EXPECT_EQ(again.m_arrInputs[0]->nItemType, -1);
  EXPECT_EQ(again.m_arrInputs[1]->nItemType, -2);
  EXPECT_EQ(again.m_arrInputs[1]->pFunc->DataValue(1, 0), 62.125);

  // The first case removed and a new one added: each name goes with its case, the new case
  // has its type until the next Results step.
  again.SetInputs(
      {again.m_arrInputs[1], Item("ip3.txt", "", 1, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}})});
  ASSERT_TRUE(again.Write(FALSE));
  Open(book);
  EXPECT_EQ(Cell(16, 3), "ip2.txt");
  EXPECT_EQ(Cell(17, 3), "TEMBRA");
  EXPECT_EQ(Cell(16, 4), "ip3.txt");
  EXPECT_EQ(Cell(17, 4), "MAWYX");
  CMkInputSheet last;
  read(last);
  EXPECT_EQ(last.m_arrInputs[0]->nItemType, -2);
  EXPECT_EQ(last.m_arrInputs[1]->nItemType, 1);
  EXPECT_EQ(last.m_arrInputs[1]->strItemName, "");
}

// Cases end at column ZZ and a target block must lie on the sheet: beyond, the sheet is
// refused with the cell named, and a write clears nothing.
TEST_F(InputSheet, CasesBeyondColumnZZOrBlocksBeyondTheLastRowAreRefused) {
  CMkInputSheet w;
  FillTwoCases(w);
  ASSERT_TRUE(w.Write(FALSE));
  Open(book);
  for (long col = 5; col <= 703; ++col) SetCells({{14, col, "Case"}, {16, col, "f.txt"}});
  Save();
  CMkInputSheet r;
  r.m_strWorkbookPath = book;
  r.m_arrFreq = kBands3;
  r.m_pTargetTable = &targets;
  EXPECT_FALSE(r.Read());
  Adopt(r);
  ASSERT_EQ(ui->shown().size(), 1u);
  EXPECT_EQ(ui->shown()[0].id, res::IDP_INPUT_SHEET_BEYOND_LIMIT);
  EXPECT_EQ(ui->shown()[0].args, MsgArgs{"AAA14"});
  EXPECT_EQ(r.m_arrInputs.size(), 700u);  // C to ZZ, for the caller to delete

  ASSERT_FALSE(w.Write(FALSE));
  ASSERT_EQ(ui->shown().size(), 2u);
  EXPECT_EQ(ui->shown()[1].args, MsgArgs{"AAA14"});
  Open(book);
  EXPECT_EQ(Cell(16, 703), "f.txt");
  EXPECT_EQ(Cell(21, 3), "80.5");

  // a block whose band rows would end below the last row of a sheet (more bands than rows)
  NewWorkbook(book);
  Open(book);
  SetCells({{2, 2, "QELSO Input file"}, {14, 3, "Case 1"}, {16, 3, "tall.txt"}, {18, 3, "Cav3"}});
  Save();
  CMkInputSheet r2;
  r2.m_strWorkbookPath = book;
  r2.m_arrFreq.assign(1048560, 100.0);
  r2.m_pTargetTable = &targets;
  EXPECT_FALSE(r2.Read());
  Adopt(r2);
  ASSERT_EQ(ui->shown().size(), 3u);
  EXPECT_EQ(ui->shown()[2].id, res::IDP_INPUT_SHEET_BEYOND_LIMIT);
  EXPECT_EQ(ui->shown()[2].args, MsgArgs{"C18"});
}

// The dialog (through Read) and the build take the switches by one rule: E11 is on unless
// it says FALSE, F11 only when it says TRUE; a boolean cell (what a spreadsheet program
// stores for a typed TRUE) counts by its value.
TEST_F(InputSheet, SwitchCellsReadOneWayByReadAndByTheModelInformation) {
  CQELSODoc doc;
  doc.m_pProject = std::make_unique<CQELSOProject>(true);
  doc.m_pProject->SetProjectFilePath(dir / "job.qel");
  doc.m_pProject->SetWorkbookPath("D:\\jobs\\Book.xlsx");
  const std::string working = dir / "[QELSO]Book.xlsx";
  NewWorkbook(working);
  CQELSOModelInfo* mi = doc.m_pProject->GetModelInfo();

  struct Case {
    const char* cell;  // as typed into the sheet
    int ac, tr;        // E11 and F11 holding it
  };
  const Case cases[] = {
      {"'TRUE", 1, 1}, {"'FALSE", 0, 0}, {"", 1, 0},       {"TRUE", 1, 1},  // a boolean cell
      {"FALSE", 0, 0},                                                      // a boolean cell
      {"'true", 1, 0}, {"'yes", 1, 0},   {"'TRUE ", 1, 0}, {"1", 1, 0},
      {"-1", 1, 0},    {"'-1", 1, 0},    {"0", 1, 0}};
  for (const Case& c : cases) {
    CMkInputSheet w;
    w.m_strWorkbookPath = working;
    ASSERT_TRUE(w.Write(FALSE));
    Open(working);
    SetCells({{11, 5, c.cell}, {11, 6, c.cell}});
    Save();
    CMkInputSheet r;
    r.m_strWorkbookPath = working;
    ASSERT_TRUE(r.Read());
    EXPECT_EQ(r.m_bErAdjustAC, c.ac) << c.cell;
    EXPECT_EQ(r.m_bTrClfByDirectErOnly, c.tr) << c.cell;
    EXPECT_EQ(mi->IsAcousticErAdjustment(), c.ac) << c.cell;
    EXPECT_EQ(mi->IsTrClfByDirectErOnly(), c.tr) << c.cell;
  }
}

TEST_F(InputSheet, ModelInformationReadsTheOptionsAndTheTargetLevels) {
  CQELSODoc doc;
  doc.m_pProject = std::make_unique<CQELSOProject>(true);
  doc.m_pProject->SetProjectFilePath(dir / "job.qel");
  doc.m_pProject->SetWorkbookPath("/elsewhere/Book.xlsx");
  // The book path is changed before FillTwoCases so that the sheet is written to the working copy
  // the model information opens.
  book = dir / "[QELSO]Book.xlsx";
  NewWorkbook(book);
  CMkInputSheet w;
  FillTwoCases(w);
  ASSERT_TRUE(w.Write(FALSE));
  // a 1 J column as the build appends it
  Open(book);
  // Columns 3 and 4 hold the two cases, so the appended column is 5. Row 21 is Cav1 at 100 Hz, and
  // row 29 is Cav3 at 160 Hz, two rows below the first band of its block in row 27.
  SetCells(
      {{14, 5, "1J case 1"}, {16, 5, "IE1J[P1].txt"}, {21, 5, "101.2500"}, {29, 5, "99.5000"}});
  Save();

  CQELSOModelInfo* mi = doc.m_pProject->GetModelInfo();
  EXPECT_EQ(mi->GetDcAllowance(), 2.5);
  EXPECT_EQ(mi->GetIdcAllowance(), -1.2);
  // The sheet holds a percentage and the getter returns a fraction. The expected value is written
  // as the same product, because the comparison of doubles is exact.
  EXPECT_EQ(mi->GetMassLawClfRate(), 20.0 * 0.01);
  // The three lists set the dimensions of the array as band, target and case. TargetList leaves
  // Cav2 out, so Cav3 has index 1 here, unlike in the target table.
  mi->FreqList = {"  100", "  125", "  160"};
  mi->TargetList = {"Cav1", "Cav3"};
  mi->IPFileList = {"ip1.txt", "ip2.txt", "IE1J[P1].txt"};
  mi->ReadTargetSpl();
  // [band][target][case]: Cav1 block from row 21, Cav3 from row 27
  const Array3D expect = {{{80.5, 60, 101.25}, {70.25, 61, 0}},
                          {{0, 62.125, 0}, {71, 63, 0}},
                          {{82, 64, 0}, {0, 65, 99.5}}};
  EXPECT_EQ(mi->TargetSpl, expect);

  // "/LF": the array also goes to the sheet "TargetSpl", band by band
  AppState().m_bLogToExcel = true;
  // The log goes through the installed accessor, which is given the same workbook here. The flag
  // and the accessor are process-wide, so both are reset right after the call to keep them out of
  // later tests.
  InstallSheetWorkbookAccess([this] { return book; });
  mi->ReadTargetSpl();
  AppState().m_bLogToExcel = false;
  SetSheetWorkbookAccess(nullptr);
  CExcelWrapper& x = Servers().m_Excel;
  ASSERT_GT(x.FindSheet("TargetSpl"), 0);
  x.SelectSheet(x.FindSheet("TargetSpl"));
  EXPECT_EQ(x.GetCellText(3, 4), "IE1J[P1].txt");
  EXPECT_EQ(x.GetCellText(4, 1), "Cav1");
  EXPECT_EQ(x.GetCellText(4, 4), "101.25");
  // Each band takes four rows from row 4 on, so the third band starts at 12 and its second target
  // is in row 13. Cases start in column 2, so the second case is in column 3.
  EXPECT_EQ(x.GetCellText(13, 3), "65");  // 160 Hz, Cav3, second case
  EXPECT_EQ(mi->TargetSpl, expect);

  // an empty option cell reads 0.0, the mass-law rate 15 % as 0.15
  Open(book);
  SetCells({{11, 2, ""}, {11, 4, "15.0"}});
  Save();
  EXPECT_EQ(mi->GetDcAllowance(), 0.0);
  EXPECT_EQ(mi->GetMassLawClfRate(), 15.0 * 0.01);
}

TEST_F(InputSheet, ReadersOfAWorkbookWithoutTheSheetSayItAndReadNoOtherSheet) {
  CQELSODoc doc;
  doc.m_pProject = std::make_unique<CQELSOProject>(true);
  doc.m_pProject->SetProjectFilePath(dir / "job.qel");
  doc.m_pProject->SetWorkbookPath("Book.xlsx");
  const std::string working = dir / "[QELSO]Book.xlsx";
  NewWorkbook(working);
  Servers().QuitExcel();
  CExcelWrapper& x = Servers().GetExcel(working.c_str());
  x.SetCellText(11, 2, "7.5");  // the first sheet's B11 is no option
  x.SetCellText(11, 5, "'TRUE");
  x.SetCellText(21, 3, "80");
  x.SaveWorkbook(nullptr, 43);

  CQELSOModelInfo* mi = doc.m_pProject->GetModelInfo();
  mi->FreqList = {"  100"};
  mi->TargetList = {"Cav1"};
  mi->IPFileList = {"a.txt"};
  EXPECT_EQ(mi->GetDcAllowance(), 0.0);
  EXPECT_EQ(mi->IsAcousticErAdjustment(), 1);  // read as an empty E11
  mi->ReadTargetSpl();
  EXPECT_EQ(mi->TargetSpl, (Array3D{{{0.0}}}));
  ASSERT_EQ(ui->shown().size(), 3u);
  for (const auto& shown : ui->shown()) {
    EXPECT_EQ(shown.id, res::IDP_SHEET_ACTIVATE_FAILED);
    EXPECT_EQ(shown.args, MsgArgs{"INPUT"});
  }
}

// Read accepts a sheet only when B2 holds exactly the heading Write puts there. It has to check
// this before touching a member, so that a refused sheet leaves options, flags and items as they
// were.
TEST_F(InputSheet, ReadOfASheetWithoutTheSignatureChangesNothing) {
  struct Case {
    const char* name;
    std::vector<std::tuple<long, long, const char*>> cells;
  };
  const Case cases[] = {
      {"empty sheet", {}},
      {"other signature",
       {{2, 2, "QELSO Output file"}, {11, 2, "3"}, {14, 3, "Case 1"}, {16, 3, "x.txt"}}},
      {"signature in the wrong cell", {{2, 3, "QELSO Input file"}}},
      {"signature with a blank", {{2, 2, "QELSO Input file "}}},
  };
  for (const Case& c : cases) {
    NewWorkbook(book);
    Open(book);
    SetCells(c.cells);
    Save();
    CMkInputSheet r;
    r.m_strWorkbookPath = book;
    r.m_strProjectPath = "kept";
    r.m_fErrAllowDC = 9.0f;
    r.m_bErAdjustAC = TRUE;
    r.m_pTargetTable = &targets;
    r.m_arrTargetFlags = {1, 1, 0};
    EXPECT_FALSE(r.Read()) << c.name;
    EXPECT_EQ(r.m_strProjectPath, "kept");
    EXPECT_EQ(r.m_fErrAllowDC, 9.0f);
    EXPECT_TRUE(r.m_bErAdjustAC);
    EXPECT_TRUE(r.m_arrInputs.empty());
    EXPECT_EQ(r.m_arrTargetFlags, (std::vector<std::int32_t>{1, 1, 0}));
  }
  // a workbook that cannot be opened ends the command with the accessor's exception
  CMkInputSheet r;
  r.m_strWorkbookPath = dir / "missing.xlsx";
  r.m_strProjectPath = "kept";
  // The exception also has to come before any member is changed, as the kept project path shows.
  EXPECT_ANY_THROW(r.Read());
  EXPECT_EQ(r.m_strProjectPath, "kept");
}

// When items are already set, Read fills them instead of making new ones, matching column by
// column with the file name. Column 3 matches and is taken over; column 4 now says other.txt, so
// the second item keeps its 5s even though its cell holds 22. Read still reports success.
TEST_F(InputSheet, ReadWithKnownItemsStopsAtAFileNameThatDiffers) {
  CMkInputSheet w;
  FillTwoCases(w);
  ASSERT_TRUE(w.Write(FALSE));
  Open(book);
  SetCells({{21, 3, "11"}, {21, 4, "22"}, {16, 4, "other.txt"}});
  Save();

  const std::vector<std::vector<double>> v = {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}};
  CMkInputSheet r;
  r.m_strWorkbookPath = book;
  r.m_arrFreq = kBands3;
  r.m_pTargetTable = &targets;
  r.m_arrTargetFlags = {1, 0, 1};
  r.SetInputs({Item("ip1.txt", "", -2, v), Item("ip2.txt", "", -2, v)});
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.m_arrInputs.size(), 2u);
  const CZeVecFunc* first = r.m_arrInputs[0]->pFunc;
  EXPECT_EQ(first->DataValue(0, 0), 11.0);
  // The initial 5 is overwritten: inside an existing block an empty cell means 0.0, while a target
  // without a block is left alone.
  EXPECT_EQ(first->DataValue(1, 0), 0.0);  // an empty cell
  EXPECT_EQ(first->DataValue(2, 2), 0.0);
  EXPECT_EQ(first->DataValue(0, 1), 5.0);  // no block: untouched
  EXPECT_EQ(r.m_arrInputs[1]->pFunc->DataValue(0, 0), 5.0);
}

// Writing hidden takes the sheet's values over into the file items before the sheet is
// emptied; the items of other sources keep their own.
TEST_F(InputSheet, HiddenWriteKeepsTheSheetValuesOfFileItems) {
  CMkInputSheet w;
  FillTwoCases(w);
  ASSERT_TRUE(w.Write(FALSE));
  Open(book);
  SetCells({{21, 3, "11"}, {21, 4, "22"}});
  Save();
  // FALSE is the hidden write. Both edited cells are in the file, but only the second item has
  // type -2, so 22 is taken over while the first column is written again from the item's 80.5.
  ASSERT_TRUE(w.Write(FALSE));
  EXPECT_EQ(w.m_arrInputs[0]->pFunc->DataValue(0, 0), 80.5);  // TEMBRA item
  EXPECT_EQ(w.m_arrInputs[1]->pFunc->DataValue(0, 0), 22.0);  // file item
  Open(book);
  EXPECT_EQ(Cell(21, 3), "80.5");
  EXPECT_EQ(Cell(21, 4), "22");

  // shown: the sheet is simply replaced
  Open(book);
  SetCells({{21, 4, "33"}});
  Save();
  // TRUE is the shown write. The 33 typed into the sheet is lost, and the item's 22, taken over by
  // the hidden write before, is written again.
  ASSERT_TRUE(w.Write(TRUE));
  EXPECT_EQ(w.m_arrInputs[1]->pFunc->DataValue(0, 0), 22.0);
  Open(book);
  EXPECT_EQ(Cell(21, 4), "22");
}

// A plain Read without items would create one for each old case column. The hidden write must not
// do so, otherwise cases the caller has removed would come back from the old sheet.
TEST_F(InputSheet, HiddenWriteWithoutItemsWritesNoCasesOfTheOldSheet) {
  CMkInputSheet w;
  FillTwoCases(w);
  ASSERT_TRUE(w.Write(FALSE));
  CMkInputSheet empty;
  empty.m_strWorkbookPath = book;
  empty.m_arrFreq = kBands3;
  empty.m_pTargetTable = &targets;
  empty.m_arrTargetFlags = {0, 0, 0};
  ASSERT_TRUE(empty.Write(FALSE));
  EXPECT_TRUE(empty.m_arrInputs.empty());
  Open(book);
  EXPECT_EQ(Cell(2, 2), "QELSO Input file");
  EXPECT_EQ(Cell(14, 3), "");
  EXPECT_EQ(Cell(18, 3), "");
}

// Write has to move the single application from the other workbook to its own. The edit made here
// is never saved by the test, so finding it after quitting and reopening shows that Write saved
// it.
TEST_F(InputSheet, HiddenWriteSavesTheOpenWorkbookFirst) {
  const std::string other = dir / "Other.xlsx";
  NewWorkbook(other);
  CExcelWrapper& x = Servers().GetExcel(other.c_str());
  x.SetCellText(1, 1, "unsaved");
  CMkInputSheet w;
  FillTwoCases(w);
  ASSERT_TRUE(w.Write(FALSE));
  Servers().QuitExcel();
  Servers().GetExcel(other.c_str());
  EXPECT_EQ(Servers().m_Excel.GetCellText(1, 1), "unsaved");
}

// The build's 1 J columns are no input cases: Read leaves them out and Write puts them
// back, marker and levels, after the cases.
TEST_F(InputSheet, UnitInputColumnsSurviveReadAndWrite) {
  CMkInputSheet w;
  FillTwoCases(w);
  ASSERT_TRUE(w.Write(FALSE));
  Open(book);
  // Two marker columns follow the two cases. Their levels are spread over both blocks: rows 21 and
  // 23 belong to Cav1, rows 27 and 29 to Cav3.
  SetCells({{14, 5, "1J case 1"},
            {15, 5, "P1"},
            {16, 5, "IE1J[P1].txt"},
            {14, 6, "1J case 2"},
            {15, 6, "P2"},
            {16, 6, "IE1J[P2].txt"},
            {21, 5, "101.2500"},
            {23, 5, "100.0001"},
            {27, 5, "88.0000"},
            {29, 6, "77.5000"}});
  Save();

  // Uses a sheet object without items, so the cases are created from the file, and adopts them so
  // that TearDown frees them.
  auto readBack = [&](CMkInputSheet& r) {
    r.m_strWorkbookPath = book;
    r.m_arrFreq = kBands3;
    r.m_pTargetTable = &targets;
    ASSERT_TRUE(r.Read());
    Adopt(r);
  };
  CMkInputSheet r1;
  readBack(r1);
  ASSERT_EQ(r1.m_arrInputs.size(), 2u);
  EXPECT_EQ(r1.m_arrInputs[1]->pFunc->GetName(), "ip2.txt");
  ASSERT_TRUE(r1.Write(FALSE));

  Open(book);
  // Levels return as numbers, so 101.2500 shows as 101.25 and 88.0000 as 88. A cell that was empty
  // stays empty, and no third marker column appears in column 7.
  const std::vector<std::tuple<long, long, std::string>> kept = {
      {14, 5, "1J case 1"}, {15, 5, "P1"},     {16, 5, "IE1J[P1].txt"},
      {14, 6, "1J case 2"}, {21, 5, "101.25"}, {23, 5, "100.0001"},
      {27, 5, "88"},        {29, 6, "77.5"},   {14, 3, "Case 1"},
      {14, 4, "Case 2"},    {14, 7, ""},       {22, 5, ""}};
  for (const auto& [row, col, text] : kept) EXPECT_EQ(Cell(row, col), text) << row << "," << col;

  CMkInputSheet r2;
  readBack(r2);
  ASSERT_EQ(r2.m_arrInputs.size(), 2u);
  for (size_t k = 0; k < 2; ++k)
    for (int b = 0; b < 3; ++b)
      for (int t = 0; t < 3; ++t)
        EXPECT_EQ(r2.m_arrInputs[k]->pFunc->DataValue(b, t),
                  r1.m_arrInputs[k]->pFunc->DataValue(b, t));

  // One case fewer and Cav1 without a block: the 1 J columns move left, their levels stay
  // with their target and band.
  r2.SetInputs({r2.m_arrInputs[1]});
  r2.m_arrTargetFlags = {0, 0, 1};
  ASSERT_TRUE(r2.Write(FALSE));
  Open(book);
  EXPECT_EQ(Cell(14, 4), "1J case 1");
  EXPECT_EQ(Cell(14, 5), "1J case 2");
  EXPECT_EQ(Cell(18, 3), "Cav3");
  EXPECT_EQ(Cell(21, 4), "88");
  EXPECT_EQ(Cell(23, 5), "77.5");
  EXPECT_EQ(Cell(14, 6), "");
  EXPECT_EQ(Cell(24, 2), "");
}

TEST_F(InputSheet, ScannersStopAtAnEmptyTargetNameAndKnowBothLanguages) {
  Open(book);
  // Row 26 has a target heading without a name, and the band column is broken by a 0 in row 23, so
  // each scanner meets its stop condition while matching rows still follow below.
  SetCells({{10, 2, "Item Name (TEMBRA)"},
            {18, 2, "ﾀｰｹﾞｯﾄｻﾌﾞｼｽﾃﾑ名"},
            {18, 3, "Cav1"},
            {20, 2, "実験SPL(dB)"},
            {21, 2, "100"},
            {22, 2, "125"},
            {23, 2, "0"},
            {24, 2, "200"},
            {26, 2, "Target Name"},
            {34, 2, "Target Name"},
            {34, 3, "Cav2"}});
  Save();
  EXPECT_EQ(CountSplRows(), 2);  // counting ends at the 0
  EXPECT_EQ(CountTargetRows(), 1);
  EXPECT_EQ(FindTargetRow(19), -1);  // its C cell is empty
  // Starting below the nameless heading, the scan crosses seven empty cells, rows 27 to 33, which
  // is under the limit of ten.
  EXPECT_EQ(FindTargetRow(27), 34);
  EXPECT_EQ(FindItemHeaderRow(1), 10);
  EXPECT_EQ(FindItemHeaderRow(11), -1);

  // ten empty cells end a scan
  SetCells({{10, 2, ""}, {21, 2, "TEMBRA内ｱｲﾃﾑ名"}, {45, 2, "Target Name"}, {45, 3, "Cav9"}});
  EXPECT_EQ(FindItemHeaderRow(1), -1);  // rows 1 to 10 are empty
  EXPECT_EQ(FindItemHeaderRow(11), 21);
  // Rows 35 to 44 are exactly ten empty cells, so the heading in row 45 is not reached. The x put
  // into row 40 below starts the count again, leaving runs of five and four.
  EXPECT_EQ(FindTargetRow(35), -1);
  SetCells({{40, 2, "x"}});
  EXPECT_EQ(FindTargetRow(35), 45);

  // no level header: counting starts after the tenth empty cell
  NewWorkbook(book);
  Open(book);
  // Rows 2 to 11 are the ten empty cells, so counting begins at row 12 and finds two bands.
  SetCells({{1, 2, "x"}, {12, 2, "100"}, {13, 2, "125"}});
  EXPECT_EQ(CountSplRows(), 2);
}

TEST_F(InputSheet, ScannersOfAWorkbookWithoutTheSheetOrWithoutAWorkbook) {
  Servers().QuitExcel();
  EXPECT_EQ(CountSplRows(), 0);
  EXPECT_EQ(CountTargetRows(), 0);
  EXPECT_EQ(FindItemHeaderRow(1), -1);
  EXPECT_EQ(FindTargetRow(1), -1);
  Servers().QuitExcel();
  // The target heading is put on the workbook's first sheet, since there is no INPUT sheet; a
  // scanner reading whichever sheet is current would find it.
  Servers().GetExcel(book.c_str()).SetCellText(18, 2, "Target Name");
  Servers().m_Excel.SetCellText(18, 3, "Cav1");
  EXPECT_EQ(CountTargetRows(), 0);
  EXPECT_EQ(FindTargetRow(1), -1);
  // Unlike the model information's readers, the scanners report a missing sheet only through their
  // result, 0 or -1, and show no message.
  EXPECT_TRUE(ui->shown().empty());
}

}  // namespace
}  // namespace qelso
