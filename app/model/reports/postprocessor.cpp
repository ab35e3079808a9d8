/*
 * Reads computed results from the model server and writes them as numbered blocks into worksheets
 * of the open workbook, where add-in macros plot them. Both entry points check the sheet names,
 * set the target, model path and record list in the members, and then call Run, which reads them
 * from there. Measured levels are gathered beforehand, because the list of the first pass may have
 * its sheets deleted and a second workbook may be opened for the other. Cell writes go through one
 * shared spreadsheet wrapper to whichever sheet is current in it, so a sheet has to be selected or
 * added before its cells are written.
 */
#include "app/model/reports/postprocessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>

#include "app/base/strings.h"
#include "app/exchange/servers.h"
#include "app/model/data/inputsheet.h"
#include "app/model/project/helpers.h"
#include "app/model/reports/ercheck.h"
#include "app/res/resource.h"
#include "gfx/gfxutil.h"
#include "platform/spreadsheet/reportlayout.h"

namespace qelso {

namespace {

constexpr const char* kInputSheet = "INPUT";
constexpr const char* kOutputSheet = "OUTPUT";
constexpr const char* kResultPrefix = "Result";
// Contributions below this are noise of the solve: written as 0.
constexpr double kContributionFloor = 1e-6;
// Compared with the absolute mean difference: a mean of 3.2 or -3.2 is coloured, one of exactly
// 3.0 is not.
constexpr double kSummaryLimitDb = 3.0;
constexpr int kSummaryColour = 7;
// Kind argument of GetValue: the first for input contributions, the second for power
// contributions.
constexpr short kLevelKind = 1, kPowerLevelKind = 2;
// The spreadsheet's file format number for .xlsx without macros.
constexpr long kXlsxFormat = 51;
// Column ZZ: the last a cell name reaches.
constexpr long kLastFittedColumn = 702;

CExcelWrapper& Excel() { return Servers().GetExcel(nullptr); }

// Row comes before column, both counted from 1, so (2, 1) is A2. The sheet is not named here: the
// text lands on the one current in the wrapper.
void SetText(long row, long column, const std::string& text) {
  Excel().SetCellText(row, column, text.c_str());
}

// NaN fails any comparison, so it is tested by itself. Negative values fall below the floor as
// well: -12.5 and 5e-7 both become "0", while 1e-6 itself is kept.
std::string Contribution(double v) {
  return FormatG(std::isnan(v) || v < kContributionFloor ? 0.0 : v);
}

// Builds the name under which a result may already hold the data: "SPL" and target "CAB" give "SPL
// [CAB-]".
std::string Bracketed(const char* what, const std::string& target) {
  return std::string(what) + " [" + target + "-]";
}

// Takes the list by value because the names are moved out of it. The two groups are sorted apart
// and then joined, so sorting cannot mix structures with the rest.
std::vector<std::string> StructuresFirst(CBRIXSysWrapper& brix, std::vector<std::string> names) {
  std::vector<std::string> structures, others;
  for (auto& n : names) (brix.IsStructure(n) ? structures : others).push_back(std::move(n));
  SortStringList(structures);
  SortStringList(others);
  structures.insert(structures.end(), others.begin(), others.end());
  return structures;
}

}  // namespace

// The pattern has to match the whole name: "IE12" and "NIPC3" are reserved, "IE" and "IE1b" are
// free. The summary names come from string resources and are therefore compared at run time.
bool CPostProcessor::IsReservedSheetName(const std::string& name) {
  static const std::regex checkSheet("(IE|NIPC)[0-9]+");
  return name == kInputSheet || name == kOutputSheet || std::regex_match(name, checkSheet) ||
         name == LoadStringId(res::IDS_SHEET_SUMMARY_A) ||
         name == LoadStringId(res::IDS_SHEET_SUMMARY_B);
}

// Stops at the first reserved name, so one message appears however many records are wrong.
BOOL CPostProcessor::CheckSheetNames(const std::vector<tagPlotData>& records) {
  for (const tagPlotData& r : records)
    if (IsReservedSheetName(r.strSheet)) {
      MessageBoxFmt(res::IDP_RESULT_SHEET_RESERVED, MB_OK, r.strSheet);
      return FALSE;
    }
  return TRUE;
}

void CPostProcessor::DeleteListSheets(const std::vector<tagPlotData>& records) {
  for (const tagPlotData& r : records)
    if (!r.strSheet.empty()) DeleteSheetByName(r.strSheet);
}

BOOL CPostProcessor::SaveAll() { return Excel().SaveWorkbook(nullptr, kXlsxFormat); }

// The first list takes its measured levels from the workbook that is open, the second from a
// workbook the user may choose. The accuracy summary belongs to the first pass; the second is run
// with 0.
BOOL CPostProcessor::RunWithExperiment(const PostProcessorChoices& dialog) {
  m_pDialog = dialog.owner;
  const bool withExperiment = dialog.experiment && !dialog.modelPath2.empty();
  m_strTarget = dialog.target;
  // Before anything is deleted: a list naming one of the project's own sheets is refused.
  if (!CheckSheetNames(dialog.list1) || (withExperiment && !CheckSheetNames(dialog.list2)))
    return FALSE;
  // If the user declines the question or the chosen workbook is refused, the second pair stays
  // empty. The pass still runs then, with 0 as each measured level.
  std::vector<std::string> targets1, targets2;
  ExpLevels levels1, levels2;
  if (withExperiment &&
      AfxMessageBox(res::IDP_ASK_EXPERIMENT_WORKBOOK, MB_YESNO | MB_ICONQUESTION) == IDYES)
    ChooseExperimentWorkbook(dialog.list2, targets2, levels2);
  // With its sheets gone, the first list starts again at block 1. The sheets of the second list
  // are not deleted, so its blocks are appended to sheets that already exist.
  DeleteListSheets(dialog.list1);
  ReadExperimentalSpl(dialog.list1, targets1, levels1);
  // Run takes its model and records from these members, so they are set anew before each pass.
  m_strResultProjectPath = dialog.modelPath1;
  m_arrPlotData = dialog.list1;
  if (!Run(dialog.summary, targets1, levels1)) return FALSE;
  if (withExperiment) {
    m_strResultProjectPath = dialog.modelPath2;
    m_arrPlotData = dialog.list2;
    if (!Run(0, targets2, levels2)) return FALSE;
  }
  return TRUE;
}

// No sheets are deleted here, so both passes add blocks to what they find. Both lists are checked
// up front, and a bad name in the second stops the run before the first has written anything.
BOOL CPostProcessor::RunCalcOnly(const PostProcessorChoices& dialog) {
  m_pDialog = dialog.owner;
  m_strTarget = dialog.target;
  if (!CheckSheetNames(dialog.list1) || !CheckSheetNames(dialog.list2)) return FALSE;
  const std::vector<std::string> noTargets;
  const ExpLevels noLevels;
  m_strResultProjectPath = dialog.modelPath1;
  m_arrPlotData = dialog.list1;
  if (!Run(0, noTargets, noLevels)) return FALSE;
  // An empty second path would ask the server to open no file.
  if (!dialog.modelPath2.empty()) {
    m_strResultProjectPath = dialog.modelPath2;
    m_arrPlotData = dialog.list2;
    if (!Run(0, noTargets, noLevels)) return FALSE;
  }
  // A workbook must keep at least one sheet, hence the count test before "Sheet1" goes. The passes
  // have already saved, so the deletion needs a save of its own.
  CExcelWrapper& x = Excel();
  const int sheet1 = x.FindSheet("Sheet1");
  if (x.GetSheetCount() > 1 && sheet1 > 0) {
    x.DeleteSheet(sheet1);
    return SaveAll();
  }
  return TRUE;
}

// Cancelling the file dialog counts as success and reads the levels from the open workbook
// instead. After a failure the two output arguments are as the caller passed them.
BOOL CPostProcessor::ChooseExperimentWorkbook(const std::vector<tagPlotData>& records,
                                              std::vector<std::string>& targets,
                                              ExpLevels& levels) {
  std::string path;
  if (!OpenFileDialog(path, LoadStringId(res::IDS_FILTER_WORKBOOK),
                      LoadStringId(res::IDS_TITLE_RESULT_WORKBOOK), m_pDialog)) {
    ReadExperimentalSpl(records, targets, levels);
    return TRUE;
  }
  // The engineer's experiment workbook is only read: it is opened beside the project
  // workbook, closed unsaved, and the results go to the project workbook.
  CExcelWrapper& x = Excel();
  // Opening another file redirects the wrapper, so its three handles are kept here and put back on
  // each way out after the open.
  const XlWorkbook keepBook = x.m_workbook;
  const XlWorksheet keepSheet = x.m_sheet;
  const XlRange keepCells = x.m_cells;
  // The full name tells restore whether another workbook is current. If the user picked the
  // project workbook itself the names are equal, and it must not be closed.
  const std::string keepName = x.GetWorkbookFullName();
  auto restore = [&] {
    if (x.GetWorkbookFullName() != keepName) x.CloseWorkbook(FALSE, nullptr);
    x.m_workbook = keepBook;
    x.m_sheet = keepSheet;
    x.m_cells = keepCells;
  };
  try {
    x.OpenWorkbook(path.c_str());
  } catch (const COleDispatchException&) {
    // Only the handles are put back here: the open failed, so there is no second workbook to
    // close.
    x.m_workbook = keepBook;
    x.m_sheet = keepSheet;
    x.m_cells = keepCells;
    MessageBoxFmt(res::IDP_WORKBOOK_OPEN_FAILED, MB_OK, path);
    return FALSE;
  }
  // The workbook must have an INPUT sheet with the expected signature in B2; otherwise its cells
  // could be read as levels although laid out differently.
  if (!SelectSheetByName(kInputSheet) || x.GetCellText(2, 2) != inputsheet::kSignature) {
    restore();
    MessageBoxFmt(res::IDP_NOT_INPUT_WORKBOOK, MB_OK, path);
    return FALSE;
  }
  // Must come before restore, which points the wrapper back at the project workbook.
  ReadExperimentalSpl(records, targets, levels);
  restore();
  return TRUE;
}

// Expects `targets` to be empty, since its size serves as the target index into `levels`. The
// sheet is read as a grid: result names run along one header row, and each target has its own
// group of band rows.
void CPostProcessor::ReadExperimentalSpl(const std::vector<tagPlotData>& records,
                                         std::vector<std::string>& targets, ExpLevels& levels) {
  if (!SelectSheetByName(kInputSheet)) return;
  const int bands = CountSplRows(), count = CountTargetRows();
  const int r = static_cast<int>(records.size());
  if (bands == 0 || count == 0 || r == 0) return;
  // Checked before the allocation below, whose size is the product of the three counts taken from
  // the sheet and the list.
  if (!InputSheetFits(bands, count, r)) return;
  // Zero is the default, so a record without a matching column later shows a measured level of 0.
  levels.assign(bands, std::vector<std::vector<double>>(count, std::vector<double>(r, 0.0)));
  const int h = FindItemHeaderRow(1);
  if (h < 0) return;
  CExcelWrapper& x = Excel();
  // A target found in row 20 has its name in C20 and its first band in row 23. The search for the
  // next one resumes at row 23, past the heading rows.
  for (int row = FindTargetRow(h + 1); row > 0; row = FindTargetRow(row + 3)) {
    const size_t t = targets.size();
    targets.push_back(x.GetCellText(row, 3));
    // A target beyond the counted ones keeps its name in the list but has no room in `levels`;
    // readers of `levels` therefore check the index.
    if (t >= static_cast<size_t>(count)) continue;
    // The first empty header cell ends the columns, so anything to the right of a gap is not read.
    for (long c = 3;; ++c) {
      const std::string name = x.GetCellText(h, c);
      if (name.empty()) break;
      // Whole names: "IE1" is not "IE10".
      int j = -1;
      for (int i = 0; i < r && j < 0; ++i)
        if (records[i].strResult == name) j = i;
      if (j < 0) continue;
      for (int b = 0; b < bands; ++b) levels[b][t][j] = CellNumber(x.GetCellText(row + 3 + b, c));
    }
  }
}

// The suffix is part of the name by which the contribution data is searched later, and is stripped
// only for display. The target itself is left out.
std::vector<std::string> CPostProcessor::BuildPowerContributionList() {
  CBRIXSysWrapper& brix = Servers().GetBRIX(nullptr);
  CStringVector all;
  brix.GetSubsystems(all);
  std::vector<std::string> structures, others;
  for (const std::string& s : all) {
    if (s == m_strTarget || !brix.IsConnected(s, m_strTarget)) continue;
    if (brix.IsStructure(s))
      structures.push_back(s + "-F");
    else
      others.push_back(s + "-");
  }
  SortStringList(structures);
  SortStringList(others);
  structures.insert(structures.end(), others.begin(), others.end());
  return structures;
}

// Looks through the direct children of the project and takes the first whose name fits: case "IE1"
// is the element "ResultIE1". `result` is touched only on success.
BOOL CPostProcessor::FindResultElement(const std::string& name, CZeCOM_BRIXResultData& result) {
  CZeCOM_MElement project;
  project.SetDispatch(Servers().GetBRIX(nullptr).GetModelProject());
  const std::string element = kResultPrefix + name;
  const long n = project.GetChildCount();
  for (long i = 0; i < n; ++i) {
    CZeCOM_MElement child;
    if (project.GetChild(i, child) && child.GetName() == element) {
      result.SetDispatch(child.GetDispatch());
      return TRUE;
    }
  }
  return FALSE;
}

// Returns the block number k, which fixes the rows and columns used by the three block writers. A
// new sheet gives 1; a sheet whose A2 holds 2 gives 3, with the element name in N8 (column 6 * 3 -
// 4 = 14) and in A300.
int CPostProcessor::PrepareResultSheet(const std::string& sheet, const std::string& element) {
  CExcelWrapper& x = Excel();
  int k = 1;
  if (x.FindSheet(sheet.c_str()) < 1) {
    x.AddSheet(sheet.c_str(), 1);
    SetText(2, 1, "1");
    SetText(3, 1, "0");
  } else {
    SelectSheetByName(sheet);
    // The count comes from the sheet, which anyone may have edited: a record block must stay
    // on the sheet (row 100 k, column 6 k - 4).
    constexpr long long kMaxRecords = (16384 + 4) / 6;
    // Text that is no number reads as 0 and a negative count is raised to 0, so both give block 1.
    // The upper limit gives k = 2731 and column 16382, still inside the 16384 columns; at that
    // limit the last block is written over.
    const long long count = std::strtoll(x.GetCellText(2, 1).c_str(), nullptr, 10);
    k = static_cast<int>(std::clamp<long long>(count, 0, kMaxRecords - 1) + 1);
    SetText(2, 1, std::to_string(k));
  }
  SetText(2, 2, "*");
  SetText(3, 2, "");
  SetText(8, 6 * k - 4, element);
  SetText(100 * k, 1, element);
  return k;
}

// `measured` must have as many entries as `bands`. From row top + 4 there is room for 23 bands
// before the input contributions begin at top + 27.
void CPostProcessor::WriteSplBlock(int k, CZeCOM_BRIXResultData& result,
                                   const std::vector<double>& measured,
                                   const std::vector<std::string>& bands) {
  const long top = 100L * k;
  SetText(top + 3, 2, "Exp");
  SetText(top + 3, 3, "Calc");
  SetText(top + 3, 7, "Exp");
  SetText(top + 3, 8, "Diff");
  SetText(top + 2, 1, m_strTarget);
  CZeCOM_Func f;
  // A level already stored in the result is preferred; it is computed only when none is found. If
  // neither works, the block keeps its headers without values.
  if (!result.FindOneName(Bracketed("SPL", m_strTarget).c_str(), 1, TRUE, f) &&
      !result.CalcSPL(m_strTarget, f))
    return;
  // The function may hold fewer or more points than the model has bands; the shorter length keeps
  // both reads in range.
  const long n = std::min<long>(f.GetDataCount(), static_cast<long>(bands.size()));
  for (long b = 0; b < n; ++b) {
    const long row = top + 4 + b;
    const double calc = f.GetValue(b);
    SetText(row, 1, bands[b]);
    SetText(row, 6, bands[b]);
    SetText(row, 2, FormatG(measured[b]));
    SetText(row, 3, FormatG(calc));
    // Positive when the computation is too high: 92.5 computed against 90 measured gives 2.5.
    SetText(row, 8, FormatG(calc - measured[b]));
  }
}

void CPostProcessor::WriteInputContributionBlock(int k, CZeCOM_BRIXResultData& result,
                                                 const std::vector<std::string>& bands) {
  CZeCOM_BRIXIinputContributoin c;
  if (!result.FindOneName(Bracketed("Input Contribution", m_strTarget).c_str(), 1, TRUE, c) &&
      !result.CalcInputContribution(m_strTarget, c))
    return;
  std::vector<std::string> names;
  const long count = c.GetSubsystemCount();
  for (long i = 0; i < count; ++i) {
    std::string s = c.GetSubsystem(i);
    // The "O.A." entry is not a subsystem and gets no column.
    if (s != "O.A.") names.push_back(std::move(s));
  }
  names = StructuresFirst(Servers().GetBRIX(nullptr), std::move(names));
  const long top = 100L * k;
  std::vector<long> index;
  // The index is looked up by the full name and the sign removed from a copy, since the lookup
  // needs the name as the data gave it. Keeping the indices spares a lookup per band.
  for (size_t j = 0; j < names.size(); ++j) {
    std::string plain = names[j];
    CGfxUtil::RemoveWaveSign(plain);
    SetText(top + 27, static_cast<long>(j) + 2, plain);
    index.push_back(c.GetSubsystemIndex(names[j]));
  }
  for (size_t b = 0; b < bands.size(); ++b) {
    const long row = top + 28 + static_cast<long>(b);
    SetText(row, 1, bands[b]);
    for (size_t j = 0; j < names.size(); ++j)
      SetText(row, static_cast<long>(j) + 2,
              Contribution(c.GetValue(static_cast<long>(b), index[j], kLevelKind)));
  }
}

// `names` is built once per pass, and a subsystem this result does not know is skipped. The column
// moves on only after a written one, so no gaps arise.
void CPostProcessor::WritePowerContributionBlock(int k, CZeCOM_BRIXResultData& result,
                                                 const std::vector<std::string>& names,
                                                 const std::vector<std::string>& bands) {
  CZeCOM_BRIXPowerContribution p;
  if (!result.FindOneName(Bracketed("Power contribution", m_strTarget).c_str(), 1, TRUE, p) &&
      !result.CalcPowerContribution(m_strTarget, p))
    return;
  const long top = 100L * k;
  long c = 2;
  for (const std::string& name : names) {
    const long index = p.GetSubsystemIndex(name);
    if (index < 0) continue;
    std::string plain = name;
    CGfxUtil::RemoveWaveSign(plain);
    SetText(top + 52, c, plain);
    for (size_t b = 0; b < bands.size(); ++b) {
      const long row = top + 53 + static_cast<long>(b);
      // The band labels are written along with the first column that is really filled; without
      // one, the block stays empty.
      if (c == 2) SetText(row, 1, bands[b]);
      SetText(row, c, Contribution(p.GetValue(static_cast<long>(b), index, kPowerLevelKind)));
    }
    ++c;
  }
}

BOOL CPostProcessor::WriteAccuracySummary(const std::vector<std::string>& bands,
                                          const std::vector<std::string>& targets,
                                          const ExpLevels& levels) {
  CExcelWrapper& x = Excel();
  const std::string sheetA = LoadStringId(res::IDS_SHEET_SUMMARY_A);
  const std::string sheetB = LoadStringId(res::IDS_SHEET_SUMMARY_B);
  // Deleting and adding again clears what an earlier run left in cells beyond the new data.
  for (const std::string& s : {sheetA, sheetB}) {
    DeleteSheetByName(s);
    x.AddSheet(s.c_str(), 1);
  }
  namespace layout = spreadsheet::accuracy;
  // The number of records marked for the summary is needed in advance, because the position of the
  // level columns on sheet A depends on it.
  int n = 0;
  for (const tagPlotData& r : m_arrPlotData) n += r.nSummary != 0;
  const long bandCount = static_cast<long>(bands.size());
  int written = 0;
  long s = 3;
  bool first = true;
  for (size_t i = 0; i < m_arrPlotData.size(); ++i) {
    const tagPlotData& rec = m_arrPlotData[i];
    CZeCOM_BRIXResultData result;
    // A record without a result element takes no column: `written` and `s` advance only at the end
    // of a completed round.
    if (rec.nSummary == 0 || !FindResultElement(rec.strResult, result)) continue;
    const std::string element = kResultPrefix + rec.strResult;
    const long a = layout::ChartColumn(written), c = layout::LevelColumn(n, written);
    SelectSheetByName(sheetA);
    SetText(layout::kLevelNameRow, c - 2, element);
    SetText(layout::kNameRow, a, element);
    SelectSheetByName(sheetB);
    SetText(8, s, element);
    for (size_t t = 0; t < targets.size(); ++t) {
      std::vector<double> computed;
      // A target without a computed level leaves its place blank; the rows follow the index t, so
      // the other targets do not move.
      if (!result.GetSoundPressureLevel(targets[t], computed) || computed.empty()) continue;
      const long r = layout::TargetRow(static_cast<int>(bandCount), static_cast<int>(t));
      SelectSheetByName(sheetA);
      SetText(r - 2, c - 2, targets[t]);
      SetText(r - 1, c - 1, "Exp");
      SetText(r - 1, c, "Calc");
      double sum = 0.0;
      long used = 0;
      for (long b = 0; b < bandCount && static_cast<size_t>(b) < computed.size(); ++b) {
        // The levels may be empty or shorter than the model's lists, so each index is checked and
        // 0 stands in for what is absent.
        const double measured = static_cast<size_t>(b) < levels.size() && t < levels[b].size() &&
                                        i < levels[b][t].size()
                                    ? levels[b][t][i]
                                    : 0.0;
        SetText(r + b, c - 2, bands[b]);
        SetText(r + b, c - 1, FormatG(measured));
        SetText(r + b, c, FormatG(computed[b]));
        sum += computed[b] - measured;
        ++used;
      }
      // The differences keep their sign, so +6 and -6 average to 0. The divisor is the number of
      // bands actually compared.
      const double mean = used ? sum / static_cast<double>(used) : 0.0;
      SelectSheetByName(sheetB);
      const long row = 9 + static_cast<long>(t);
      if (first) SetText(row, 2, targets[t]);
      SetText(row, s, FormatG(mean));
      // The format rounds only the display, and the colour follows the stored mean: 3.4 shows as 3
      // and is still coloured.
      x.SetCellNumberFormat(row, s, "0");
      if (std::abs(mean) > kSummaryLimitDb) x.SetRangeColorIndex(row, s, row, s, kSummaryColour);
    }
    first = false;
    ++written;
    ++s;
  }
  // Sheet B: target names and the records' names over their columns, whole.
  if (SelectSheetByName(sheetB) && s > 3)
    x.AutoFitColumns(8, 2, 8 + static_cast<long>(targets.size()), s - 1);
  // The macro is given no sheet name, so sheet A is made active before it starts.
  if (!x.ActivateSheetByName(sheetA.c_str())) return FALSE;
  return x.RunMacro(kAddInBook, "AccuracyGraphPlot");
}

// The order matters: the add-in must be open before its macros run, and the model must be loaded
// before bands and coupled subsystems are asked for. A record without a sheet or result element is
// passed over without failing the pass.
BOOL CPostProcessor::Run(int summary, const std::vector<std::string>& targets,
                         const ExpLevels& levels) {
  if (!CheckSheetNames(m_arrPlotData)) return FALSE;
  CExcelWrapper& x = Excel();
  if (!x.OpenFileQuietly((GetProgramFolder() + kAddInBook).c_str())) return FALSE;
  CBRIXSysWrapper& brix = Servers().GetBRIX(m_strResultProjectPath.c_str(), m_pDialog);
  // Position of the target among those of the INPUT sheet; a negative value means not found and
  // leaves the measured levels at 0.
  const int t = FindInStringList(targets, m_strTarget);
  std::vector<std::string> bands;
  brix.GetFreqList(bands);
  const std::vector<std::string> powerNames = BuildPowerContributionList();

  ProgressScope progress(nullptr, true);
  SetText1(progress.get(), LoadStringId(res::IDS_PROG_WRITING_SHEETS));
  if (progress.get()) progress->SetRange(0, static_cast<int>(m_arrPlotData.size()), true, 1);
  std::map<std::string, int> newestBlock;  // sheet -> its newest block, fitted after the loop
  for (size_t i = 0; i < m_arrPlotData.size(); ++i) {
    const tagPlotData& rec = m_arrPlotData[i];
    char line[512];
    std::snprintf(line, sizeof line, "%s ( Sheet: %s )",
                  LoadStringId(res::IDS_PROG_WRITING_SHEETS).c_str(), rec.strSheet.c_str());
    SetText1(progress.get(), line);
    CZeCOM_BRIXResultData result;
    if (!rec.strSheet.empty() && FindResultElement(rec.strResult, result)) {
      const int k = PrepareResultSheet(rec.strSheet, kResultPrefix + rec.strResult);
      std::vector<double> measured(bands.size(), 0.0);
      for (size_t b = 0; b < bands.size(); ++b)
        if (t >= 0 && b < levels.size() && static_cast<size_t>(t) < levels[b].size() &&
            i < levels[b][t].size())
          measured[b] = levels[b][t][i];
      WriteSplBlock(k, result, measured, bands);
      WriteInputContributionBlock(k, result, bands);
      WritePowerContributionBlock(k, result, powerNames, bands);
      int& newest = newestBlock[rec.strSheet];
      // Several records may share a sheet; the highest block number sets how far down the columns
      // are fitted.
      newest = std::max(newest, k);
      x.ActivateSheetByName(rec.strSheet.c_str());
      x.RunMacro(kAddInBook, "GraphPlot");
    }
    if (progress.get()) {
      progress->StepIt(true);
      // Cancel is looked at after a record is finished, so no block is left half written.
      // Returning here skips the save, but blocks already written stay in the open workbook.
      if (progress->CheckCancel()) return FALSE;
    }
  }
  // Once per sheet over all its blocks, so that a later block never narrows an earlier one's.
  for (const auto& [sheet, k] : newestBlock)
    if (SelectSheetByName(sheet)) x.AutoFitColumns(100, 1, 100L * k + 99, kLastFittedColumn);
  // Closed before the summary, which may end in a message box.
  DestroyProgressDialog();
  if (summary) {
    // The result sheets stand without the summary: its failure is told and the pass goes on.
    std::string reason;
    // A plain FALSE and an exception are reported alike, the former with an empty reason.
    bool done = false;
    try {
      done = WriteAccuracySummary(bands, targets, levels);
    } catch (const COleDispatchException& e) {
      reason = e.m_strDescription;
    } catch (const COleException& e) {
      reason = e.what();
    }
    if (!done) MessageBoxFmt(res::IDP_SUMMARY_FAILED, MB_OK, reason);
  }
  // Each pass is saved as it ends: a later pass that fails or is cancelled loses only itself.
  return SaveAll();
}

}  // namespace qelso
