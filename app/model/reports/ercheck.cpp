/*
 * Fills check sheets in the Excel workbook, from two sources. The first check reads the INPUT
 * sheet once, then takes one input power file per case, multiplies its powers by measured energy
 * ratios, and sets the resulting levels beside the measured ones on sheets IE1, IE2 and so on. The
 * second takes the power functions of the open model and lists them on sheets NIPC1, NIPC2 and so
 * on, in four arrangements. Cell calls name no sheet, so the right sheet has to be current before
 * anything is read or written. On each sheet the add-in's plot macro runs last, when the cells are
 * filled.
 */
#include "app/model/reports/ercheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/model/data/inputsheet.h"
#include "app/model/data/seadatatext.h"
#include "app/model/project/helpers.h"
#include "app/res/resource.h"
#include "gfx/gfxutil.h"

namespace qelso {

namespace {

constexpr const char* kInputSheet = "INPUT";
constexpr double kNoValue = -3.4e38;
constexpr int kEmptyCellsEndingAScan = 10;
constexpr double kSpeedOfSound = 343.0;
// Single-precision constants of the level formula, as their exact doubles.
constexpr double kAirDensity = 1.2100000381469727;
// About 1 / 4e-10, which is the inverse square of a reference of 2e-5.
constexpr double kInverseSquaredReference = 2499999966.6214204;
// Powers of an input-power check sheet: block headers 30 rows apart.
constexpr long kIpBlockRows[] = {4, 33, 63, 93};
constexpr const char* kIpBlockTitles[] = {"Input Power", "Input Power(Sort)", "Input Power(+)",
                                          "Input Power(-)"};
// Element ids that CNgIPCheck::Run filters by: 60 among the children of the model project, 3 among
// the children of a set.
constexpr int kIdInputPowerSet = 60, kIdPowerFunc = 3;
// Sets whose name contains this text are left out of the power check.
constexpr const char* kUnitInputSet = "IE1J[";

CExcelWrapper& Excel() { return Servers().GetExcel(nullptr); }

// Writes to the current sheet; a caller must have selected or added the right one before.
void SetText(long row, long column, const std::string& text) {
  Excel().SetCellText(row, column, text.c_str());
}

// The format must take exactly two strings, the loaded text and then the sheet name. A line longer
// than 511 bytes is cut off.
std::string SheetLine(unsigned id, const char* format, const std::string& sheet) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, LoadStringId(id).c_str(), sheet.c_str());
  return buf;
}

bool SelectInputSheet() { return SelectSheetByName(kInputSheet); }

}  // namespace

// Removes the text wherever it stands, not only at the end: "a.txt.txt" becomes "a" and "a.txtb"
// becomes "ab". The match is case-sensitive, so ".TXT" stays.
std::string WithoutTxt(std::string name) {
  for (size_t p; (p = name.find(".txt")) != std::string::npos;) name.erase(p, 4);
  return name;
}

// Six significant digits at most: 1234567 becomes "1.23457e+06".
std::string FormatG(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Refuses NaN, the infinities and everything at or below kNoValue. Zero and ordinary negative
// numbers count as values.
bool HasValue(double v) { return std::isfinite(v) && v > kNoValue; }

bool SelectSheetByName(const std::string& name) {
  CExcelWrapper& x = Excel();
  const int i = x.FindSheet(name.c_str());
  return i > 0 && x.SelectSheet(i);
}

// A missing sheet is not an error, so the first run can call this as well as a repeated one.
void DeleteSheetByName(const std::string& name) {
  CExcelWrapper& x = Excel();
  const int i = x.FindSheet(name.c_str());
  if (i > 0) x.DeleteSheet(i);
}

// ---- CIExERCheck -----------------------------------------------------------------------

int CIExERCheck::FindFileNameRow(int startRow) {
  CExcelWrapper& x = Excel();
  int empty = 0;
  // Goes down the second column from row 1 at the earliest. A filled cell resets the counter, so
  // nine empty cells in a row are bridged and ten end the scan with 0.
  for (long row = startRow < 1 ? 1 : startRow; empty < kEmptyCellsEndingAScan; ++row) {
    const std::string t = x.GetCellText(row, 2);
    if (t.empty()) {
      ++empty;
      continue;
    }
    empty = 0;
    if (t == "File Name" || t == "ファイル名") return static_cast<int>(row);
  }
  return 0;
}

// Cases start in the third column and must be contiguous: the first empty cell, or one with the
// unit input prefix, ends the count. Row 0, the "not found" of FindFileNameRow, gives no cases.
int CIExERCheck::CountInputColumns(int row) {
  if (row < 1) return 0;
  CExcelWrapper& x = Excel();
  int k = 0;
  for (;; ++k) {
    const std::string t = x.GetCellText(row, 3 + k);
    if (t.empty() || t.find(inputsheet::kUnitInputPrefix) != std::string::npos) break;
  }
  return k;
}

BOOL CIExERCheck::ReadInputSheet(InputSheet& in) {
  if (!SelectInputSheet()) return FALSE;
  const int targets = CountTargetRows(), bands = CountSplRows();
  const int fileRow = FindFileNameRow(1);
  const int cases = CountInputColumns(fileRow);
  if (targets == 0 || bands == 0 || cases == 0) return FALSE;
  // The size is checked before the table of targets x bands x cases is allocated, since all three
  // counts come from the sheet.
  if (!InputSheetFits(bands, targets, cases)) return FALSE;
  in.spl.assign(targets, std::vector<std::vector<double>>(bands, std::vector<double>(cases, 0.0)));
  // The reads below depend on the current sheet, so INPUT is selected again after the counting
  // calls.
  SelectInputSheet();
  CExcelWrapper& x = Excel();
  for (int k = 0; k < cases; ++k) {
    // File and target names are appended, so the caller has to pass a fresh InputSheet.
    in.files.push_back(x.GetCellText(fileRow, 3 + k));
    // The target rows are walked again for each case, but their names are collected only in the
    // first pass. Values begin three rows below the target: a target in row 20 has its bands from
    // row 23, and the search for the next one starts there too.
    int row = FindTargetRow(fileRow + 1);
    for (int t = 0; row > 0 && t < targets; ++t) {
      if (k == 0) in.targets.push_back(x.GetCellText(row, 3));
      for (int b = 0; b < bands; ++b)
        in.spl[t][b][k] = CellNumber(x.GetCellText(row + 3 + b, 3 + k));
      row = FindTargetRow(row + 3);
    }
  }
  // When the walk meets fewer targets than were counted, the surplus tables go, so spl and targets
  // can be indexed together.
  in.spl.resize(in.targets.size());
  return TRUE;
}

// When it returns FALSE, out is left empty. The reason is filled in only for a file with too many
// bands, and Run uses a general message for the other failures.
BOOL CIExERCheck::ReadInputPowerFile(const std::string& path, InputPower& out, size_t modelBands,
                                     std::string* why) {
  out = {};
  LineList list;
  if (!ReadTextFile(path, list)) return FALSE;
  const int bands = InputPowerBandCount(list);
  // The band count comes from one data line and sizes a table of bands x items: a line
  // longer than the bands of the model and of the file's band range is a damaged file.
  LineList range;
  // The larger of the two counts is the limit: with 20 bands in the file's range and 24 in the
  // model, a line of 24 values passes and one of 25 is refused.
  const size_t allowed = std::max(static_cast<size_t>(AppendBandRange(range, list)), modelBands);
  if (static_cast<size_t>(bands) > allowed) {
    if (why)
      *why = FormatMessageText(
          LoadStringId(res::IDP_INPUT_POWER_TOO_MANY_VALUES),
          {FileNameOf(path, true), std::to_string(bands), std::to_string(allowed)});
    return FALSE;
  }
  LineList names;
  ListInputPowerNames(names, list, kInputPowerItemId);
  if (bands == 0 || names.empty()) return FALSE;
  // Column n of the power table belongs to names[n]; the loop below relies on this order.
  out.names.assign(names.begin(), names.end());
  out.power.assign(bands, std::vector<double>(names.size(), 0.0));
  // Stays -1 when the section is missing. The loop below then does not run, the powers remain 0,
  // and HasPowerInEveryBand turns the file down.
  int at = -1;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == kInputPowerSection) {
      at = static_cast<int>(i);
      break;
    }
  size_t n = 0;
  // Entries are pairs of lines, a head and its data, directly after the section line: with the
  // section at index 10, heads are at 11, 13 and so on. A last head without a data line is not
  // read.
  for (size_t t = static_cast<size_t>(at) + 1; at >= 0 && t + 1 < list.size(); t += 2) {
    if (TokenCount(list[t], '\t') < 2) break;
    // An entry with another id is skipped as a pair and uses up no column.
    if (std::strtol(GetToken(list[t], '\t', 1).c_str(), nullptr, 10) != kInputPowerItemId) continue;
    if (n >= out.names.size()) break;
    // The first field of a data line is not a value, hence the minus one here and the j + 1 when a
    // value is read.
    const int values = TokenCount(list[t + 1], '\t') - 1;
    // A data line longer than the band count has nowhere to go.
    for (int j = 0; j < values && j < bands; ++j)
      out.power[j][n] = CellNumber(GetToken(list[t + 1], '\t', j + 1));
    // Counts kept entries only, which keeps the columns in step with the names.
    ++n;
  }
  return TRUE;
}

// One nonzero power of either sign is enough for a band. Run reports a file that fails this but
// still writes its sheet.
BOOL CIExERCheck::HasPowerInEveryBand(const InputPower& in) {
  if (in.power.empty()) return FALSE;
  for (const auto& row : in.power) {
    bool any = false;
    for (double v : row) any = any || v != 0.0;
    if (!any) return FALSE;
  }
  return TRUE;
}

// Mean square pressure from energy and volume, as a level over the squared reference. Energy 1 in
// volume 1 gives 343^2 * 1.21 * 2.5e9, about 3.56e14, or 145.5; ten times the energy adds 10. Zero
// energy gives minus infinity and a negative one NaN; both return false, though level has been
// written.
bool CIExERCheck::PredictedSpl(double energy, double volume, double& level) {
  level = 10.0 * std::log10(std::pow(kSpeedOfSound, 2.0) * energy * kAirDensity / volume *
                            kInverseSquaredReference);
  return std::isfinite(level);
}

// INPUT has to be there before the old sheet is deleted, so a workbook without it keeps its
// earlier result. Deleting first frees the name and leaves no cells of a previous run behind.
BOOL CIExERCheck::PrepareCheckSheet(const std::string& sheetName) {
  if (!SelectInputSheet()) return FALSE;
  DeleteSheetByName(sheetName);
  return Excel().AddSheet(sheetName.c_str(), 1);
}

void CIExERCheck::ReadExperimentalEr(CZeCOM_BRIXDaqData& exp, const InputSheet& in,
                                     const InputPower& ip, int bands,
                                     std::vector<std::vector<std::vector<double>>>& er) {
  // The table is indexed by target, band and power item, in the order of in.targets, the model's
  // bands and ip.names. Ratios are kept as they arrive; HasValue sorts out the unusable ones
  // later.
  const size_t s = ip.names.size();
  er.assign(in.targets.size(),
            std::vector<std::vector<double>>(bands, std::vector<double>(s, 0.0)));
  for (size_t t = 0; t < in.targets.size(); ++t)
    for (int b = 0; b < bands; ++b)
      for (size_t i = 0; i < s; ++i)
        er[t][b][i] = exp.GetEnergyRatio(ip.names[i], in.targets[t], b, TRUE, FALSE);
}

void CIExERCheck::ComputePredictedSpl(const InputSheet& in, const InputPower& ip,
                                      const std::vector<std::vector<std::vector<double>>>& er,
                                      std::vector<std::vector<std::vector<double>>>& energy,
                                      std::vector<std::vector<double>>& predicted,
                                      std::vector<std::vector<bool>>& hasLevel) {
  CBRIXSysWrapper& brix = Servers().GetBRIX(nullptr);
  const size_t targets = in.targets.size();
  // The first target stands for all, because ReadExperimentalEr gives each target the same number
  // of bands.
  const size_t bands = targets ? er[0].size() : 0, s = ip.names.size();
  energy.assign(targets, std::vector<std::vector<double>>(bands, std::vector<double>(s, 0.0)));
  predicted.assign(targets, std::vector<double>(bands, 0.0));
  hasLevel.assign(targets, std::vector<bool>(bands, false));
  for (size_t t = 0; t < targets; ++t) {
    std::vector<double> sum(bands, 0.0);
    for (size_t b = 0; b < bands; ++b)
      for (size_t i = 0; i < s; ++i) {
        // Bands beyond the file's have no input power.
        const double p = b < ip.power.size() ? ip.power[b][i] : 0.0;
        // An unusable ratio adds nothing and leaves its energy at 0. Ratios 0.2 and 0.5 with
        // powers 3 and 4 give 0.6 and 2.0, so the band sums to 2.6.
        if (HasValue(er[t][b][i])) {
          energy[t][b][i] = er[t][b][i] * p;
          sum[b] += energy[t][b][i];
        }
      }
    const double volume = brix.GetCavityVolume(in.targets[t]);
    for (size_t b = 0; b < bands; ++b) {
      double level = 0.0;
      hasLevel[t][b] = PredictedSpl(sum[b], volume, level);
      // The level is stored even when it is not finite, so a reader must look at hasLevel first.
      predicted[t][b] = level;
    }
  }
}

void CIExERCheck::WriteInputPowerTable(const std::vector<std::string>& bands,
                                       const InputPower& ip) {
  SetText(2, 15, "IE");
  for (size_t s = 0; s < ip.names.size(); ++s) SetText(3, 16 + static_cast<long>(s), ip.names[s]);
  for (size_t b = 0; b < bands.size(); ++b) {
    const long row = 4 + static_cast<long>(b);
    SetText(row, 15, bands[b]);
    // A band beyond the file's keeps its label and has empty power cells.
    if (b >= ip.power.size()) continue;
    for (size_t s = 0; s < ip.names.size(); ++s)
      SetText(row, 16 + static_cast<long>(s), FormatG(ip.power[b][s]));
  }
}

void CIExERCheck::WriteErBlocks(const std::vector<std::string>& bands, const InputSheet& in,
                                const InputPower& ip,
                                const std::vector<std::vector<std::vector<double>>>& er,
                                const std::vector<std::vector<std::vector<double>>>& energy) {
  const long n = static_cast<long>(bands.size()), s = static_cast<long>(ip.names.size());
  // The two tables stand side by side: ratios from column 15, energies from column s + 18, with
  // two free columns between them.
  SetText(n + 6, 15, "ER");
  SetText(n + 6, s + 18, "IEER");
  for (size_t t = 0; t < in.targets.size(); ++t) {
    // Each target takes n + 5 rows, and the first such stretch is left to the input power table.
    // With 20 bands the bases are 25 and 50, so the first target has its name in row 27, its
    // headings in row 28 and its bands in rows 29 to 48.
    const long base = (n + 5) * (static_cast<long>(t) + 1);
    SetText(base + 2, 15, in.targets[t]);
    SetText(base + 2, s + 18, in.targets[t]);
    for (long i = 0; i < s; ++i) {
      SetText(base + 3, 16 + i, ip.names[i]);
      SetText(base + 3, s + 19 + i, ip.names[i]);
    }
    for (long b = 0; b < n; ++b) {
      SetText(base + 4 + b, 15, bands[b]);
      SetText(base + 4 + b, s + 18, bands[b]);
      for (long i = 0; i < s; ++i) {
        // A missing ratio leaves both cells empty, so it cannot be taken for a measured zero.
        if (!HasValue(er[t][b][i])) continue;
        SetText(base + 4 + b, 16 + i, FormatG(er[t][b][i]));
        SetText(base + 4 + b, s + 19 + i, FormatG(energy[t][b][i]));
      }
    }
  }
}

void CIExERCheck::WriteSplComparison(const std::vector<std::string>& bands, const InputSheet& in,
                                     int k, const std::vector<std::vector<double>>& predicted,
                                     const std::vector<std::vector<bool>>& hasLevel) {
  const long n = static_cast<long>(bands.size());
  for (size_t t = 0; t < in.targets.size(); ++t) {
    // The same spacing of n + 5 rows as the ratio blocks, but starting at the top of the sheet:
    // with 20 bands the headings of the first two targets are in rows 3 and 28, each with the
    // target's name one row above.
    const long r = 3 + static_cast<long>(t) * (n + 5);
    SetText(r - 1, 10, in.targets[t]);
    SetText(r, 11, "Exp");
    SetText(r, 12, "Calc");
    for (long b = 0; b < n; ++b) {
      SetText(r + 1 + b, 10, bands[b]);
      // The INPUT sheet may hold fewer band rows than the model has bands.
      if (static_cast<size_t>(b) < in.spl[t].size())
        SetText(r + 1 + b, 11, FormatG(in.spl[t][b][k]));
      // No energy gives no level: the cell stays empty rather than "-inf".
      if (hasLevel[t][b]) SetText(r + 1 + b, 12, FormatG(predicted[t][b]));
    }
  }
}

void CIExERCheck::FinishCheckSheet(const std::string& sheetName, const std::string& fileName,
                                   const char* macro) {
  CExcelWrapper& x = Excel();
  // Activation comes first because the name is written to the current sheet and the macro is not
  // told which sheet to use.
  x.ActivateSheetByName(sheetName.c_str());
  SetText(2, 2, WithoutTxt(fileName));
  x.RunMacro(kAddInBook, macro);
}

BOOL CIExERCheck::Run() {
  CBRIXSysWrapper& brix = Servers().GetBRIX(nullptr);
  std::vector<std::string> bands;
  brix.GetFreqList(bands);
  CZeCOM_BRIXDaqData exp;
  if (!brix.GetExpSEAData(exp)) {
    AfxMessageBox(res::IDP_NO_MEASURED_DATA, MB_OK);
    return FALSE;
  }
  InputSheet in;
  // An unusable INPUT sheet ends the run here, before any check sheet has been touched.
  if (!ReadInputSheet(in)) return FALSE;
  const int cases = static_cast<int>(in.files.size());

  ProgressScope progress(nullptr, true);
  SetText1(progress.get(), LoadStringId(res::IDS_PROG_WRITING_SHEETS));
  if (progress.get()) progress->SetRange(0, cases, true, 1);
  std::string errors;
  for (int k = 0; k < cases; ++k) {
    const std::string sheet = "IE" + std::to_string(k + 1);
    SetText1(progress.get(), SheetLine(res::IDS_PROG_IE_CHECK, "%s ( Sheet: %s )", sheet));
    InputPower ip;
    std::string why;
    const bool readable =
        ReadInputPowerFile(GetProjectFolder() + in.files[k], ip, bands.size(), &why);
    // A file can be readable and still have a band without power. It is then reported, and its
    // sheet is written all the same, with no calculated level in that band.
    if (!readable || !HasPowerInEveryBand(ip)) {
      if (!errors.empty()) errors += "\n";
      errors += !why.empty() ? why
                             : FormatMessageText(LoadStringId(res::IDP_INPUT_POWER_UNREADABLE),
                                                 {in.files[k]});
    }
    if (readable) {
      std::vector<std::vector<std::vector<double>>> er, energy;
      std::vector<std::vector<double>> predicted;
      std::vector<std::vector<bool>> hasLevel;
      ReadExperimentalEr(exp, in, ip, static_cast<int>(bands.size()), er);
      ComputePredictedSpl(in, ip, er, energy, predicted, hasLevel);
      // When the sheet cannot be prepared nothing is written, since the cells would land on
      // another sheet.
      if (PrepareCheckSheet(sheet)) {
        WriteInputPowerTable(bands, ip);
        WriteErBlocks(bands, in, ip, er, energy);
        WriteSplComparison(bands, in, k, predicted, hasLevel);
        // Labels and names whole: from the level columns to the last energy column.
        const long n = static_cast<long>(bands.size()), s = static_cast<long>(ip.names.size());
        // The last energy column is s + 19 + (s - 1), which is 2 * s + 18: column 24 with three
        // items.
        Excel().AutoFitColumns(2, 10, (n + 5) * (static_cast<long>(in.targets.size()) + 1) + n + 3,
                               2 * s + 18);
        FinishCheckSheet(sheet, in.files[k], "IEGraphPlot");
      }
    } else {
      // A file that cannot be read has no check: an earlier run's sheet would show data
      // that no longer stands.
      DeleteSheetByName(sheet);
    }
    if (progress.get()) {
      progress->StepIt(true);
      // Cancelling takes effect between cases. Sheets already written stay in the workbook, and
      // the messages collected so far are not shown.
      if (progress->CheckCancel()) return FALSE;
    }
  }
  // The progress window is closed before the message box opens.
  DestroyProgressDialog();
  if (!errors.empty()) {
    AfxMessageBox(errors, MB_OK);
    // FALSE means that at least one file was reported; sheets of the other cases have been
    // written.
    return FALSE;
  }
  return TRUE;
}

// ---- CNgIPCheck ------------------------------------------------------------------------

std::vector<size_t> CNgIPCheck::FlexuralFirstOrder(const std::vector<std::string>& names) {
  // Two passes keep the original order within each group: wave types F, L, F give the order 0, 2,
  // 1.
  std::vector<size_t> order;
  for (size_t i = 0; i < names.size(); ++i)
    if (CGfxUtil::GetWaveType(names[i], 1) == CGfxUtil::WAVE_F) order.push_back(i);
  for (size_t i = 0; i < names.size(); ++i)
    if (CGfxUtil::GetWaveType(names[i], 1) != CGfxUtil::WAVE_F) order.push_back(i);
  return order;
}

// Returns names only. Run works with the order itself, because it has to move the value columns
// along with the names.
std::vector<std::string> CNgIPCheck::SortFlexuralFirst(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (size_t i : FlexuralFirstOrder(names)) out.push_back(names[i]);
  return out;
}

BOOL CNgIPCheck::Run() {
  CBRIXSysWrapper& brix = Servers().GetBRIX(nullptr);
  CZeCOM_MElement project;
  project.SetDispatch(brix.GetModelProject());
  std::vector<std::string> sets;
  // Taken once and used again below, where each set is looked up by name.
  const long children = project.GetChildCount();
  for (long i = 0; i < children; ++i) {
    CZeCOM_MElement child;
    if (!project.GetChild(i, child) || child.GetID() != kIdInputPowerSet) continue;
    const std::string name = child.GetName();
    if (name.find(kUnitInputSet) == std::string::npos) sets.push_back(name);
  }
  std::vector<std::string> bands;
  brix.GetFreqList(bands);
  const long n = static_cast<long>(bands.size());

  ProgressScope progress(nullptr, true);
  SetText1(progress.get(), LoadStringId(res::IDS_PROG_WRITING_SHEETS));
  if (progress.get()) progress->SetRange(0, static_cast<int>(sets.size()), true, 1);
  CIExERCheck sheets;
  for (size_t i = 0; i < sets.size(); ++i) {
    const std::string sheet = "NIPC" + std::to_string(i + 1);
    SetText1(progress.get(), SheetLine(res::IDS_IP_CHECK, "%s (  Sheet: %s )", sheet));
    // The data set by name, first of that name; its power functions in child order.
    CZeCOM_MElement set;
    for (long c = 0; c < children; ++c) {
      CZeCOM_MElement child;
      if (project.GetChild(c, child) && child.GetName() == sets[i]) {
        set = child;
        break;
      }
    }
    std::vector<std::string> names;
    std::vector<CZeCOM_PowerFunc> funcs;
    // A set that was not found counts as empty and ends in the message below.
    const long items = set.IsNull() ? 0 : set.GetChildCount();
    for (long c = 0; c < items; ++c) {
      CZeCOM_MElement child;
      if (!set.GetChild(c, child) || child.GetID() != kIdPowerFunc) continue;
      CZeCOM_PowerFunc f;
      f.SetDispatch(child.GetDispatch());
      names.push_back(f.GetSubsystem());
      funcs.push_back(f);
    }
    // A set without power functions ends the whole run: sheets of earlier sets remain, and later
    // sets get none.
    if (names.empty()) {
      DestroyProgressDialog();
      MessageBoxFmt(res::IDP_NO_POWER_FUNCTION, MB_OK, sets[i]);
      return FALSE;
    }
    const size_t s = names.size();
    std::vector<std::vector<double>> power(n, std::vector<double>(s, 0.0));
    // The values are fetched once into a table of bands x functions, from which all four blocks
    // are written.
    for (size_t k = 0; k < s; ++k)
      for (long b = 0; b < n; ++b) power[b][k] = funcs[k].GetValue(b);
    // Each function keeps its own column: a subsystem may carry more than one function, so
    // a sorted column is found by position, never by name.
    const std::vector<size_t> order = FlexuralFirstOrder(names);
    std::vector<std::string> sorted;
    std::vector<std::vector<double>> sortedPower(n, std::vector<double>(s, 0.0));
    for (size_t j = 0; j < s; ++j) {
      sorted.push_back(names[order[j]]);
      // With the order 0, 2, 1 the second sorted column takes its values from original column 2,
      // the same index that gave its heading.
      for (long b = 0; b < n; ++b) sortedPower[b][j] = power[b][order[j]];
    }
    if (sheets.PrepareCheckSheet(sheet)) {
      for (int block = 0; block < 4; ++block) {
        // The title is in this row, the headings are one below, and the bands start two below. The
        // block at row 4 has its bands from row 6, which leaves room for 27 before the next title
        // in row 33.
        const long top = kIpBlockRows[block];
        // Only the first block keeps the model's order; the other three share the sorted one.
        const auto& heads = block == 0 ? names : sorted;
        const auto& values = block == 0 ? power : sortedPower;
        SetText(top, 15, kIpBlockTitles[block]);
        for (size_t j = 0; j < s; ++j) SetText(top + 1, 16 + static_cast<long>(j), heads[j]);
        for (long b = 0; b < n; ++b) {
          SetText(top + 2 + b, 15, bands[b]);
          for (size_t j = 0; j < s; ++j) {
            const double v = values[b][j];
            const long col = 16 + static_cast<long>(j);
            // The first two blocks show each value. The last two split them by sign: -0.5 appears
            // as 0.5 in the fourth block and leaves an empty cell in the third, while zero goes to
            // the third.
            if (block < 2)
              SetText(top + 2 + b, col, FormatG(v));
            else if (block == 2 && v >= 0.0)
              SetText(top + 2 + b, col, FormatG(v));
            else if (block == 3 && v < 0.0)
              SetText(top + 2 + b, col, FormatG(v * -1.0));
          }
        }
      }
      CExcelWrapper& x = Excel();
      // The range ends at the last band row of the fourth block, 93 + 1 + n, and at the last
      // function's column, 15 + s.
      x.AutoFitColumns(kIpBlockRows[0], 15, kIpBlockRows[3] + 1 + n, 15 + static_cast<long>(s));
      x.ActivateSheetByName(sheet.c_str());
      SetText(2, 2, WithoutTxt(sets[i]));
      x.RunMacro(kAddInBook, "NIPGraphPlot");
    }
    if (progress.get()) {
      progress->StepIt(true);
      // Cancelling keeps the sheets already written.
      if (progress->CheckCancel()) return FALSE;
    }
  }
  return TRUE;
}

}  // namespace qelso
