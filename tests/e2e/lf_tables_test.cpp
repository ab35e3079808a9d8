// The program started with "/LF": the build and a step through the front panel write their
// tables into the project's working workbook, and an independent reader (openpyxl) finds
// there what the program holds in memory.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/base/appstate.h"
#include "app/base/settings.h"
#include "app/exchange/servers.h"
#include "app/exchange/sheetwriters.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/model/steps/exteriormodel.h"
#include "app/res/resource.h"
#include "app/ui/mainframe.h"
#include "app/ui/panelrunners.h"
#include "app/ui/qelsoapp.h"
#include "app/ui/qelsoview.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace qelso::ui {
namespace {

// A front-panel command confirmed with Yes, which must end with the message done.
void Confirmed(CQELSOView& view, ScriptedUiServices& ui, unsigned command, unsigned ask,
               unsigned done) {
  // Dropping earlier messages first means the checks below can only be met by something this
  // command showed, not by the "done" message of a previous one.
  ui.ClearShown();
  ui.QueueAnswer(ask, IDYES);
  view.OnCommand(command);
  ASSERT_FALSE(ui.shown().empty()) << command;
  // Only the last message counts, so a command may show others on its way. An ASSERT leaves just
  // this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test too.
  ASSERT_EQ(ui.shown().back().id, done) << ui.shown().back().id << " " << ui.shown().back().text;
}

using Labels = std::vector<std::string>;

// What one sheet must hold: its title cell and the cells below, as the reader should see
// them (numbers compared as numbers).
class SheetExpectation {
 public:
  explicit SheetExpectation(const std::string& name) : name_(name) {}

  // The title sits in A1 and the entries start at row 3 of column A. Two lines fill A3 and A4, and
  // A5 must then be empty, which catches a surplus row left in the sheet.
  void Lines(const Labels& lines) {
    Cell(1, 1, name_ + "(" + std::to_string(lines.size()) + "):\n");
    for (size_t i = 0; i < lines.size(); ++i) Cell(static_cast<int>(i) + 3, 1, lines[i]);
    Empty(static_cast<int>(lines.size()) + 3, 1);
  }
  // The values go in column B beside their labels in A, so the title moves to B1. labels is
  // indexed without a check and must hold at least as many entries as values.
  template <class T>
  void List(const std::vector<T>& values, const Labels& labels) {
    Cell(1, 2, name_ + "(" + std::to_string(values.size()) + "):\n");
    for (size_t i = 0; i < values.size(); ++i) {
      Cell(static_cast<int>(i) + 3, 1, labels[i]);
      Cell(static_cast<int>(i) + 3, 2, static_cast<double>(values[i]));
    }
    Empty(static_cast<int>(values.size()) + 3, 1);
  }
  // Row 3 carries the column labels from B on, and the data starts at row 4 with its label in A.
  // The element [1][2] is thus expected at row 5, column 4. Each row needs a label in rowLabels.
  template <class T>
  void Table(const std::vector<std::vector<T>>& rows, const Labels& rowLabels,
             const Labels& columnLabels) {
    // The width is taken from the first row; a table without rows is titled "0 . 0" instead of
    // reading a row that is not there.
    const size_t columns = rows.empty() ? 0 : rows[0].size();
    Cell(1, 2, name_ + "(" + Dims({rows.size(), columns}) + "):\n");
    for (size_t k = 0; k < columnLabels.size(); ++k)
      Cell(3, static_cast<int>(k) + 2, columnLabels[k]);
    for (size_t i = 0; i < rows.size(); ++i) {
      Cell(static_cast<int>(i) + 4, 1, rowLabels[i]);
      for (size_t j = 0; j < rows[i].size(); ++j)
        Cell(static_cast<int>(i) + 4, static_cast<int>(j) + 2, static_cast<double>(rows[i][j]));
    }
  }
  // One block per first index, stacked downwards: a header row with first[i] and the third labels,
  // the data rows, then a blank row. With four data rows, block 0 has its header at row 3, data at
  // 4 to 7 and the blank at 8, so block 1 starts at row 9.
  void Matrix(const Array3D& data, const Labels& first, const Labels& second, const Labels& third) {
    const size_t r = data.empty() ? 0 : data[0].size();
    const size_t c = r == 0 ? 0 : data[0][0].size();
    Cell(1, 2, name_ + "(" + Dims({data.size(), r, c}) + "):\n");
    int row = 3;
    for (size_t i = 0; i < data.size(); ++i) {
      Cell(row, 1, first[i]);
      for (size_t k = 0; k < third.size(); ++k) Cell(row, static_cast<int>(k) + 2, third[k]);
      ++row;
      for (size_t j = 0; j < data[i].size(); ++j, ++row) {
        Cell(row, 1, second[j]);
        for (size_t k = 0; k < data[i][j].size(); ++k)
          Cell(row, static_cast<int>(k) + 2, data[i][j][k]);
      }
      // The blank row is checked and also counted, so that the next header lands one row below it.
      Empty(row++, 1);
    }
  }

  void Cell(int row, int column, const std::string& text) {
    cells_.append(QJsonArray{row, column, QString::fromStdString(text)});
  }
  const std::string& Name() const { return name_; }
  QJsonArray Cells() const { return cells_; }

 private:
  // Joins the sizes with " . " as the titles show them: {2, 3, 4} gives "2 . 3 . 4".
  static std::string Dims(std::initializer_list<size_t> sizes) {
    std::string s;
    for (size_t n : sizes) s += (s.empty() ? "" : " . ") + std::to_string(n);
    return s;
  }
  void Cell(int row, int column, double value) { cells_.append(QJsonArray{row, column, value}); }
  // A JSON null stands for a cell without content, which keeps it distinct from an expected text
  // or a zero.
  void Empty(int row, int column) { cells_.append(QJsonArray{row, column, QJsonValue::Null}); }

  std::string name_;
  // Triples of row, column and expected value, with rows and columns counted from 1.
  QJsonArray cells_;
};

// Every table the build dumps, from the model information the program holds.
std::vector<SheetExpectation> BuildSheets(const CQELSOModelInfo& mi) {
  std::vector<SheetExpectation> sheets;
  // The returned reference points into the vector and the next emplace_back may move the elements,
  // so each one is used up within its own statement.
  auto add = [&sheets](const char* name) -> SheetExpectation& { return sheets.emplace_back(name); };
  add("SSList").Lines(mi.SSList);
  add("STList").Lines(mi.STList);
  add("SIPList").Lines(mi.SIPList);
  add("ACList").Lines(mi.ACList);
  add("AIPList").Lines(mi.AIPList);
  add("FreqList").Lines(mi.FreqList);
  add("TargetList").Lines(mi.TargetList);
  add("PanelList").Lines(mi.PanelList);
  add("IPFileList").Lines(mi.IPFileList);
  add("MassList").List(mi.MassList, mi.STList);
  add("VolumeList").List(mi.VolumeList, mi.ACList);
  add("Conection").Table(mi.Conection, mi.SSList, mi.SSList);
  add("LRIndexList").List(mi.LRIndexList, mi.SSList);
  // The label lists must follow the order of the array's dimensions: here frequency first, then
  // the two subsystem indices.
  add("er_data").Matrix(mi.er_data, mi.FreqList, mi.SSList, mi.SSList);
  add("er_type").Table(mi.er_type, mi.SSList, mi.SSList);
  add("tdlf_type").List(mi.tdlf_type, mi.SSList);
  add("tdlf_data").Table(mi.tdlf_data, mi.FreqList, mi.SSList);
  add("max_clf").Matrix(mi.max_clf, mi.FreqList, mi.SSList, mi.SSList);
  add("ie_ac").Matrix(mi.ie_ac, mi.FreqList, mi.AIPList, mi.IPFileList);
  add("ie_st").Matrix(mi.ie_st, mi.FreqList, mi.SIPList, mi.IPFileList);
  return sheets;
}

// The reader's verdict on the workbook: "" when every sheet holds what it should.
std::string ReadBack(const std::string& workbook, const std::vector<SheetExpectation>& sheets,
                     const std::string& expectationFile) {
  // The object is keyed by sheet name, so names must differ within one call; a second expectation
  // of the same name would replace the first.
  QJsonObject all;
  for (const SheetExpectation& s : sheets) all[QString::fromStdString(s.Name())] = s.Cells();
  {
    // The inner scope closes the stream, so the whole JSON is written out before the script opens
    // it.
    std::ofstream out(expectationFile, std::ios::binary);
    out << QJsonDocument(all).toJson().toStdString();
  }
  // The quotes keep a path with spaces as one argument, and 2>&1 brings the script's error output
  // into the text reported on failure.
  const std::string command = std::string("/usr/bin/python3 ") + SOURCE_DIR +
                              "/check_lf_sheets.py '" + workbook + "' '" + expectationFile +
                              "' 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "the reader did not start";
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // This is the raw wait status, not the exit code: on Linux a script that exits with 1 is
  // reported as 256. Zero alone means success.
  const int status = pclose(pipe);
  return status == 0 ? std::string() : "reader exit " + std::to_string(status) + ":\n" + output;
}

// Compares two views of the same results after the build and one step: the arrays in the program's
// memory and the cells read from the workbook on disk. The build's sheets are checked after the
// step, so they must also survive its writing.
TEST(ProgramLogToExcel, BuildAndAStepWriteTheirTablesIntoTheWorkingWorkbook) {
  PipelineFixture p("small");
  const std::string workbook = p.WorkbookPath();
  const std::string projectFile = p.ProjectFilePath();
  // The program starts afresh on the saved project: no servers held, no writers' workbook
  // set up by anyone but the program.
  Servers().QuitBRIX();
  Servers().QuitExcel();
  SetSheetWorkbookAccess(nullptr);
  MemorySettingsStore store;
  ISettingsStore* previous = SetSettingsStore(&store);
  BindProjectManager();
  ScriptedUiServices& ui = p.Ui();
  {
    // The application lives in this inner scope, so it is destroyed before the previous settings
    // store is put back and while the in-memory one still exists.
    CQELSOApp app({"/LF", "/D", projectFile});
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(AppState().m_bLogToExcel);
    CQELSOView* view = app.Frame()->View();
    ASSERT_NE(view->Button(1024), nullptr);

    ASSERT_NO_FATAL_FAILURE(
        Confirmed(*view, ui, 1024, res::IDP_ASK_BUILD_MODEL_INFO, res::IDP_BUILD_MODEL_INFO_DONE));

    ASSERT_NO_FATAL_FAILURE(
        Confirmed(*view, ui, 1004, res::IDP_ASK_EXTERIOR_MODEL, res::IDP_EXTERIOR_MODEL_DONE));

    CQELSOProject& project = *AppState().m_pCurrentDoc->m_pProject;
    const CQELSOModelInfo& mi = *project.GetModelInfo();
    // With empty lists the expectations would shrink to little more than titles, and the
    // comparison could pass without proving anything.
    ASSERT_FALSE(mi.SSList.empty());
    ASSERT_FALSE(mi.AIPList.empty());
    std::vector<SheetExpectation> sheets = BuildSheets(mi);
    const CQELSOExteriorModel& step = *project.GetExteriorModel();
    for (const auto& [name, array] : {std::pair<const char*, const Array3D*>{"etad0", &step.etad0},
                                      {"etag0", &step.etag0},
                                      {"eta0", &step.eta0}}) {
      // Matrix takes one frequency label per block without a bounds check, so the sizes must agree
      // before it is called.
      ASSERT_EQ(array->size(), mi.FreqList.size()) << name;
      sheets.emplace_back(name).Matrix(*array, mi.FreqList, mi.AIPList, mi.AIPList);
    }
    // The program saved the workbook itself; nothing is saved here.
    EXPECT_EQ(ReadBack(workbook, sheets, p.Folder() + "lf_expected.json"), "");
    app.Frame()->close();
  }
  SetSettingsStore(previous);
}

// The lines of a text database as the completion dumps them: one row per line, its TAB
// fields from column A on.
void DatabaseLines(SheetExpectation& sheet, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The file is read in binary, so the carriage return of a CRLF line end is still there and
    // would otherwise become part of the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The count is taken after blank lines at the end are dropped; blank lines in between stay,
  // count, and take up a row.
  sheet.Cell(1, 1, sheet.Name() + "(" + std::to_string(lines.size()) + "):\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    // An empty field between two TABs still uses a column: "a", TAB, TAB, "b" gives "a" in A, an
    // empty text in B and "b" in C.
    size_t column = 1, from = 0;
    for (size_t tab; (tab = lines[i].find('\t', from)) != std::string::npos; from = tab + 1)
      sheet.Cell(static_cast<int>(i) + 3, static_cast<int>(column++),
                 lines[i].substr(from, tab - from));
    // After a TAB at the end of the line, or on an empty line, nothing is left and no cell is
    // expected.
    if (from < lines[i].size())
      sheet.Cell(static_cast<int>(i) + 3, static_cast<int>(column), lines[i].substr(from));
  }
}

// The run of all steps on a campaign with a measured pair left out: the build stops for it,
// the completion fills the databases and dumps them, the next round builds, every step runs
// and dumps, and the run ends as a run does.
TEST(ProgramLogToExcel, RunAllThroughTheDatabaseCompletionDumpsEveryStage) {
  const sea::Model truth = FixtureModel("small");
  PipelineOptions o;
  std::pair<std::string, std::string> pair;
  // Picks the first acoustic subsystem with an input that is connected to a non-acoustic one. The
  // test on pair.first in both conditions ends both loops at the first match.
  for (int a = 0; a < truth.size() && pair.first.empty(); ++a)
    for (int b = 0; b < truth.size() && pair.first.empty(); ++b)
      if (truth.subsystems[a].input && truth.subsystems[a].isAcoustic() &&
          !truth.subsystems[b].isAcoustic() && truth.isConnected(a, b))
        pair = {truth.subsystems[a].name, truth.subsystems[b].name};
  ASSERT_FALSE(pair.first.empty());
  // The options must be complete before the fixture is constructed, since it receives them there.
  o.generator.missingPairs = {pair};
  PipelineFixture p("small", o);
  // The completion fills what is missing with placeholders from the project's databases.
  CQELSOProject& stored = p.Project();
  // These settings have to be in place before the save below, because the application is started
  // on the project file and not on this document.
  SetDataString(p.Folder() + "EXP_ER.txt", &stored, PropErDatabasePath);
  SetDataString(p.Folder() + "BRIX_TDLF.txt", &stored, PropTdlfDatabasePath);
  SetDataInt(3, &stored, PropErFillMode);
  SetDataInt(1, &stored, PropTdlfFillMode);
  ASSERT_TRUE(p.Doc().OnSaveDocument(p.ProjectFilePath()));
  Servers().QuitBRIX();
  Servers().QuitExcel();
  SetSheetWorkbookAccess(nullptr);
  MemorySettingsStore store;
  ISettingsStore* previous = SetSettingsStore(&store);
  BindProjectManager();
  ScriptedUiServices& ui = p.Ui();
  {
    CQELSOApp app({"/LF", p.ProjectFilePath()});
    ASSERT_TRUE(app.InitInstance());
    CQELSOView* view = app.Frame()->View();
    ASSERT_NE(view->Button(1000), nullptr);
    ASSERT_NO_FATAL_FAILURE(
        Confirmed(*view, ui, 1000, res::IDP_ASK_RUN_ALL, res::IDP_RUN_ALL_DONE));
    // The completion added the pair to the database the build then read.
    std::ifstream er(p.Folder() + "EXP_ER.txt", std::ios::binary);
    const std::string erText((std::istreambuf_iterator<char>(er)),
                             std::istreambuf_iterator<char>());
    // The closing TAB makes the second name match as a whole: a search for "B1" does not accept a
    // row for "B12".
    ASSERT_NE(erText.find(pair.first + "\t" + pair.second + "\t"), std::string::npos);

    CQELSOProject& project = *AppState().m_pCurrentDoc->m_pProject;
    EXPECT_GE(project.GetProgressCode(), 1200u);
    const CQELSOModelInfo& mi = *project.GetModelInfo();
    std::vector<SheetExpectation> sheets = BuildSheets(mi);
    // The expected rows are read from the database files after the run, so they include what the
    // completion added.
    DatabaseLines(sheets.emplace_back("ER Database"), p.Folder() + "EXP_ER.txt");
    DatabaseLines(sheets.emplace_back("TDLF Database"), p.Folder() + "BRIX_TDLF.txt");
    const CQELSOExteriorModel& step = *project.GetExteriorModel();
    sheets.emplace_back("eta0").Matrix(step.eta0, mi.FreqList, mi.AIPList, mi.AIPList);
    EXPECT_EQ(ReadBack(p.WorkbookPath(), sheets, p.Folder() + "lf_expected.json"), "");
    app.Frame()->close();
  }
  SetSettingsStore(previous);
}

}  // namespace
}  // namespace qelso::ui
