/*
 * Writes the worksheet "INPUT" (project path, options and one column of levels per load case) and
 * reads it back, through the shared spreadsheet application. Writing first takes from the present
 * sheet what must survive, namely levels of known cases and the build's 1 J columns, then clears
 * the cells and fills them anew. Reading checks a signature and either refreshes the known cases
 * or makes new ones from the columns. Writers and readers share one block layout and one array of
 * target flags, so a change of the row steps must be made in all of them. The free functions at
 * the end search column B of the workbook already open.
 */
#include "app/model/data/inputsheet.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/exchange/excelwrapper.h"
#include "app/exchange/servers.h"
#include "app/model/data/seadatatext.h"
#include "app/res/resource.h"
#include "melmt/functable.h"
#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/cell.h"

namespace qelso {

using namespace inputsheet;

namespace {

// Both forms of each header: the sheets of the Japanese version carry the second.
const char* const kTargetHeaders[] = {kTargetHeader, "ﾀｰｹﾞｯﾄｻﾌﾞｼｽﾃﾑ名"};
const char* const kLevelHeaders[] = {kLevelHeader, "実験SPL(dB)"};
const char* const kItemHeaders[] = {"Item Name (TEMBRA)", "TEMBRA内ｱｲﾃﾑ名", "Item Type"};
constexpr int kEmptyCellsEndingAScan = 10;
// The scans and the block checks use kLastRow as the end of the sheet, so it has to be the
// spreadsheet's own limit.
static_assert(kLastRow == spreadsheet::kMaxRows);

// The value of a cell with its type, which its text loses (a boolean reads as "-1").
class CellValueDriver : public XlRange {
 public:
  automation::Variant Value() const {
    return InvokeHelper(spreadsheet::dispid::Value, automation::DISPATCH_PROPERTYGET,
                        automation::VT_VARIANT, {});
  }
};

template <size_t N>
bool IsOneOf(const std::string& text, const char* const (&forms)[N]) {
  for (const char* f : forms)
    if (text == f) return true;
  return false;
}

bool IsTargetHeader(const std::string& text) { return IsOneOf(text, kTargetHeaders); }

// An empty text is refused before the comparison, so a blank cell is no type name whatever
// ItemTypeName gives for a code.
bool IsItemTypeName(const std::string& text) {
  for (int code = -2; code <= 2; ++code)
    if (!text.empty() && ItemTypeName(code) == text) return true;
  return false;
}

// The case's type from the row above its header, else (a sheet written without that row)
// from row 17. A row-17 text that is no type name is the element the Results step
// imported for the case.
void ReadItemType(const std::string& kept, const std::string& row17, _TAG_TARGET_DATA& item) {
  if (IsItemTypeName(kept)) {
    item.nItemType = ItemTypeCode(kept);
  } else if (IsItemTypeName(row17)) {
    item.nItemType = ItemTypeCode(row17);
    // Row 17 held the type itself here, so there is no element name to take and strItemName stays
    // as the caller set it.
    return;
  } else {
    item.nItemType = -2;
  }
  // With a known type, a row 17 that merely repeats its name gives no element; a different text is
  // kept as the element, and an empty one leaves the name empty.
  if (row17 != ItemTypeName(item.nItemType)) item.strItemName = row17;
}

// Six significant digits, so a band of 1234.567 stands on the sheet as "1234.57". WriteUnitColumns
// passes its search key through the same rounding.
std::string FormatG(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string Format1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Walks column B from startRow; visit(row, text) is called for every cell that is not
// empty and returns true to stop there. Returns that row, or 0 when ten consecutive empty
// cells end the scan; end is then the row after the tenth.
template <class Visit>
long ScanColumnB(CExcelWrapper& excel, long startRow, Visit visit, long* end = nullptr) {
  int empty = 0;
  long row = startRow < 1 ? 1 : startRow;
  for (; empty < kEmptyCellsEndingAScan && row <= kLastRow; ++row) {
    const std::string text = excel.GetCellText(row, 2);
    if (text.empty()) {
      ++empty;
    } else {
      empty = 0;
      if (visit(row, text)) return row;
    }
  }
  // Set only when nothing was found. With cells 1 to 10 empty it is 11; a scan that reaches the
  // last row gives kLastRow + 1.
  if (end) *end = row;
  return 0;
}

int CountSplRowsOn(CExcelWrapper& excel) {
  long end = 0;
  const long header = ScanColumnB(
      excel, 1, [](long, const std::string& t) { return IsOneOf(t, kLevelHeaders); }, &end);
  const long row = header > 0 ? header + 1 : end;
  int count = 0;
  // A band row is one whose text starts with a non-zero whole number: "31.5" counts as 31, while
  // an empty cell or the next block's header text gives 0 and ends the count.
  while (row + count <= kLastRow && std::atoi(excel.GetCellText(row + count, 2).c_str()) != 0)
    ++count;
  return count;
}

// The worksheet "INPUT" of the open workbook made current; null when it has none.
CExcelWrapper* SelectOpenInputSheet() {
  CExcelWrapper& excel = Servers().GetExcel(nullptr);
  const int index = excel.FindSheet(kSheetName);
  if (index < 1 || !excel.SelectSheet(index)) return nullptr;
  return &excel;
}

}  // namespace

// Takes the number at the start of the text: "12.5 dB" gives 12.5, an empty or non-numeric cell
// gives 0. A blank level therefore reads as zero, which is what WriteInputValues relies on when it
// leaves zeros blank.
double CellNumber(const std::string& text) {
  // "nan", "inf" and numbers beyond the double range hold no level a model can use.
  const double v = std::strtod(text.c_str(), nullptr);
  return std::isfinite(v) ? v : 0.0;
}

BOOL InputSheetFits(int bands, int targets, int cases) {
  constexpr long long kMaxLevels = 1 << 24;
  // Each target takes its bands plus three rows: 20 targets of 21 bands need 480 rows, and with 10
  // cases hold 4200 levels. The leading 1LL makes the products 64-bit, since int could overflow
  // before the comparison.
  if (1LL * targets * (bands + 3) <= inputsheet::kLastRow &&
      1LL * targets * bands * cases <= kMaxLevels)
    return TRUE;
  MessageBoxFmt(res::IDP_INPUT_SHEET_TOO_LARGE, MB_OK, bands, targets, cases);
  return FALSE;
}

// The result is FALSE in every case, so that a reader can show the message and give up in one
// return statement.
BOOL BeyondTheLimit(long row, long column) {
  MessageBoxFmt(res::IDP_INPUT_SHEET_BEYOND_LIMIT, MB_OK,
                spreadsheet::CellRef(static_cast<int>(row), static_cast<int>(column)));
  return FALSE;
}

// Accepts a real boolean or exactly the text "TRUE" or "FALSE", the form WriteOptionsBlock writes.
// A number, an empty cell, "true" in small letters or a position off the sheet gives kOther, and
// the caller's rule decides what that means.
SwitchCell ReadSwitchCell(CExcelWrapper& excel, long row, long column) {
  if (row < 1 || column < 1 || excel.m_cells.IsEmpty()) return SwitchCell::kOther;
  CellValueDriver cell;
  cell.AttachDispatch(excel.m_cells.GetItem(automation::Variant::I4(static_cast<int32_t>(row)),
                                            automation::Variant::I4(static_cast<int32_t>(column))));
  const automation::Variant v = cell.Value();
  if (v.vt() == automation::VT_BOOL) return v.ToBool() ? SwitchCell::kTrue : SwitchCell::kFalse;
  if (v.vt() == automation::VT_BSTR) {
    if (v.GetStr() == "TRUE") return SwitchCell::kTrue;
    if (v.GetStr() == "FALSE") return SwitchCell::kFalse;
  }
  return SwitchCell::kOther;
}

// Without the mark a name such as "001" or "=A1" would become a number or a formula. An empty text
// goes without it, so that the cell is left empty.
BOOL SetCellString(CExcelWrapper& excel, long row, long column, const std::string& text) {
  // The apostrophe marks what follows as text, as when typed.
  return excel.SetCellText(row, column, text.empty() ? "" : ("'" + text).c_str());
}

bool IsUnitInputHeader(const std::string& header) {
  // Compares the first two characters of the header with the whole prefix, so kUnitInputPrefix
  // must stay two characters long. A shorter header simply does not match.
  return header.compare(0, 2, kUnitInputPrefix) == 0;
}

// ---------------------------------------------------------------------------------------

void CMkInputSheet::SetInputs(const std::vector<_TAG_TARGET_DATA*>& inputs) {
  // Copies the pointers, not the items. The items must outlive their use here, and reading the
  // sheet changes the levels in their functions.
  m_arrInputs.assign(inputs.begin(), inputs.end());
}

// Sets m_pExcel, which the other methods use without a check, so it has to run before them. A
// missing sheet is added, also when called from Read, which then stops at the signature.
BOOL CMkInputSheet::OpenInputSheet() {
  Servers().QuitExcel();
  m_pExcel = &Servers().GetExcel(m_strWorkbookPath.c_str(), nullptr);
  if (m_pExcel->FindSheet(kSheetName) < 1) m_pExcel->AddSheet(kSheetName, 1);
  if (!m_pExcel->ActivateSheetByName(kSheetName)) {
    MessageBoxFmt(res::IDP_SHEET_ACTIVATE_FAILED, MB_OK, kSheetName);
    return FALSE;
  }
  return TRUE;
}

BOOL CMkInputSheet::Write(BOOL show) {
  if (!show) {
    CExcelWrapper& excel = Servers().GetExcel(nullptr);
    XlWorkbooks books;
    books.AttachDispatch(excel.m_app.GetWorkbooks());
    // A workbook still open is saved first, because OpenInputSheet quits the application and opens
    // the workbook again from its path; the levels taken over must be the current ones.
    if (books.GetCount() != 0) excel.SaveWorkbook(nullptr, 43);
  }
  if (!PrepareSheet(show)) return FALSE;
  m_pExcel->SetCellText(2, 2, kSignature);
  WriteProjectBlock();
  WriteOptionsBlock();
  WriteInputEnergyBlock();
  WriteUnitColumns();
  // Labels, descriptions and file names whole, from the options down to the sheet's last
  // row (the path in row 7 runs on into the empty cells beside it), up to column ZZ.
  constexpr long kLastSheetRow = 1048576, kLastLabelColumn = 702;
  m_pExcel->AutoFitColumns(kOptionsRow - 1, 2, kLastSheetRow, kLastLabelColumn);
  m_pExcel->SaveWorkbook(nullptr, 43);
  m_pExcel->SetVisible(show);
  m_pExcel->SetDisplayAlerts(show);
  return TRUE;
}

// The order matters: both readers need the old cells, so the clearing comes last. When show is
// set, the levels on the sheet are not taken over and the items' own values replace them; the 1 J
// columns are kept in both cases.
BOOL CMkInputSheet::PrepareSheet(BOOL show) {
  if (!OpenInputSheet()) return FALSE;
  // Only known items take their values over: with none, reading would make new items
  // that nobody owns and write the old cases back.
  if (!show && !m_arrInputs.empty()) ReadInputEnergies();
  // Nothing is cleared when the 1 J columns cannot all be kept.
  if (!KeepUnitColumns()) return FALSE;
  m_pExcel->m_cells.Clear();
  return TRUE;
}

void CMkInputSheet::WriteProjectBlock() {
  CExcelWrapper& x = *m_pExcel;
  x.SetCellText(4, 2, "1) Input Project Files");
  x.SetCellText(5, 2, "Sowtware");
  x.SetCellText(5, 3, "File Name");
  x.SetCellText(5, 6, "Path Name");
  x.SetCellText(7, 2, "TEMBRA");
  // Split at the last separator of either kind, which stays with the folder as it stands.
  const size_t sep = m_strProjectPath.find_last_of("\\/");
  // "C:\work\a.dat" gives the name "a.dat" and the folder "C:\work\"; a path without separator is
  // all name with an empty folder. As the folder keeps its separator, ReadProjectPath only has to
  // join the two cells.
  const size_t nameAt = sep == std::string::npos ? 0 : sep + 1;
  SetCellString(x, 7, 3, m_strProjectPath.substr(nameAt));
  SetCellString(x, 7, 6, m_strProjectPath.substr(0, nameAt));
}

void CMkInputSheet::WriteOptionsBlock() {
  CExcelWrapper& x = *m_pExcel;
  x.SetCellText(9, 2, "2) Options");
  const char* labels[] = {"Error Allowance (DC) [dB]", "Error Allowance (IDC) [dB]",
                          "Mass Law CLF Rate [%]", "ER Adjustment (AC)",
                          "Tr CLF by direct Er only"};
  // The labels run over columns 2 to 6 in the order of the values below them. ReadOptions goes by
  // column number and not by label, so a new or moved option must change there too.
  for (int i = 0; i < 5; ++i) x.SetCellText(kOptionsRow - 1, 2 + i, labels[i]);
  x.SetCellText(kOptionsRow, 2, Format1(m_fErrAllowDC).c_str());
  x.SetCellText(kOptionsRow, 3, Format1(m_fErrAllowIDC).c_str());
  x.SetCellText(kOptionsRow, 4, Format1(m_fMassLawClfRate).c_str());
  // The apostrophe keeps the word as text.
  x.SetCellText(kOptionsRow, 5, m_bErAdjustAC ? "'TRUE" : "'FALSE");
  x.SetCellText(kOptionsRow, 6, m_bTrClfByDirectErOnly ? "'TRUE" : "'FALSE");
}

void CMkInputSheet::WriteInputEnergyBlock() {
  CExcelWrapper& x = *m_pExcel;
  x.SetCellText(13, 2, "3) Input Energy");
  x.SetCellText(kDescriptionRow, 2, "Description");
  x.SetCellText(kFileRow, 2, "File Name");
  x.SetCellText(kTypeRow, 2, "Item Type");
  WriteTargetBlocks();
  const std::string header = LoadStringId(res::IDS_CASE_HEADER);
  for (size_t k = 0; k < m_arrInputs.size(); ++k) {
    const _TAG_TARGET_DATA* item = m_arrInputs[k];
    const long col = kFirstInputColumn + static_cast<long>(k);
    const std::string type = ItemTypeName(item->nItemType);
    // The type is kept in a row of its own because kTypeRow shows the element's name instead when
    // there is one. ReadItemType looks at this row first.
    SetCellString(x, kKeptTypeRow, col, type);
    SetCellString(x, kHeaderRow, col, FormatMessageText(header, {std::to_string(k + 1)}));
    SetCellString(x, kDescriptionRow, col, item->strDescription);
    // A case without a function gets an empty file name, and such a cell ends the walk over the
    // columns when new items are read.
    SetCellString(x, kFileRow, col, item->pFunc ? item->pFunc->GetName() : std::string());
    SetCellString(x, kTypeRow, col, item->strItemName.empty() ? type : item->strItemName);
    WriteInputValues(static_cast<int>(k), item->pFunc);
  }
}

// A block is the target header, a row left free in column B, the level header and one row per
// band. With 5 bands a block at row r has its levels in r + 3 to r + 7, and the next begins at r +
// 8. Targets without a flag take no rows, so the blocks close up.
void CMkInputSheet::WriteTargetBlocks() {
  if (!m_pTargetTable) return;
  long r = kFirstBlockRow;
  for (int t = 0; t < m_pTargetTable->GetCount(); ++t) {
    if (static_cast<size_t>(t) >= m_arrTargetFlags.size() || !m_arrTargetFlags[t]) continue;
    m_pExcel->SetCellText(r, 2, kTargetHeader);
    m_pExcel->SetCellText(r + 2, 2, kLevelHeader);
    r += 3;
    for (double f : m_arrFreq) m_pExcel->SetCellText(r++, 2, FormatG(f).c_str());
  }
}

void CMkInputSheet::WriteInputValues(int k, const CZeVecFunc* function) {
  if (!function) return;
  const long col = kFirstInputColumn + k;
  long r = kFirstBlockRow;
  for (int s = 0; s < function->GetSubsystemCount(); ++s) {
    // Skips by the same flags as WriteTargetBlocks. The levels land beside their frequencies only
    // while the function's subsystems follow the order of the target table and its band count
    // equals the number of frequencies.
    if (static_cast<size_t>(s) >= m_arrTargetFlags.size() || !m_arrTargetFlags[s]) continue;
    SetCellString(*m_pExcel, r, col, function->GetSubsystemName(s));
    r += 3;
    for (int b = 0; b < function->GetBandCount(); ++b) {
      const double v = function->DataValue(b, s);
      m_pExcel->SetCellText(r++, col, v == 0.0 ? "" : FormatG(v).c_str());
    }
  }
}

BOOL CMkInputSheet::Read() {
  if (!OpenInputSheet()) return FALSE;
  // A sheet without the signature, such as one just added, is refused without a message and before
  // any member is read from it.
  if (m_pExcel->GetCellText(2, 2) != kSignature) return FALSE;
  ReadProjectPath();
  ReadOptions();
  return ReadInputEnergies();
}

void CMkInputSheet::ReadProjectPath() {
  m_strProjectPath = m_pExcel->GetCellText(7, 6) + m_pExcel->GetCellText(7, 3);
}

void CMkInputSheet::ReadOptions() {
  CExcelWrapper& x = *m_pExcel;
  m_fErrAllowDC = static_cast<float>(CellNumber(x.GetCellText(kOptionsRow, 2)));
  m_fErrAllowIDC = static_cast<float>(CellNumber(x.GetCellText(kOptionsRow, 3)));
  m_fMassLawClfRate = static_cast<float>(CellNumber(x.GetCellText(kOptionsRow, 4)));
  // The build's own rules, so that the dialog shows what the build applies.
  m_bErAdjustAC = AcousticErAdjustmentOn(ReadSwitchCell(x, kOptionsRow, 5));
  m_bTrClfByDirectErOnly = TrClfByDirectErOnlyOn(ReadSwitchCell(x, kOptionsRow, 6));
}

// Works in two ways. With known items it updates their levels and leaves the target flags alone;
// with an empty list it makes an item per column and sets the flags from the blocks found.
BOOL CMkInputSheet::ReadInputEnergies() {
  CExcelWrapper& x = *m_pExcel;
  if (!m_arrInputs.empty()) {
    for (size_t k = 0; k < m_arrInputs.size(); ++k) {
      _TAG_TARGET_DATA* item = m_arrInputs[k];
      const long col = kFirstInputColumn + static_cast<long>(k);
      if (!item->pFunc || x.GetCellText(kHeaderRow, col).empty() ||
          x.GetCellText(kFileRow, col) != item->pFunc->GetName())
        break;
      // Only items of type -2 take their levels from the sheet; the others keep what their
      // function holds. The first column that does not match its item by file name ends the loop,
      // and the remaining items stay unchanged, still with TRUE.
      if (item->nItemType == -2 && !ReadInputValues(static_cast<int>(k), item->pFunc, false))
        return FALSE;
    }
    return TRUE;
  }
  const int nTargets = m_pTargetTable ? m_pTargetTable->GetCount() : 0;
  m_arrTargetFlags.assign(static_cast<size_t>(nTargets), 0);
  for (long col = kFirstInputColumn;; ++col) {
    const std::string header = x.GetCellText(kHeaderRow, col);
    const std::string file = x.GetCellText(kFileRow, col);
    // The build's 1 J columns follow the cases; they are no case of the sheet.
    if (header.empty() || file.empty() || IsUnitInputHeader(header)) break;
    if (col > kLastColumn) return BeyondTheLimit(kHeaderRow, col);
    auto* function = new CZeVecFunc(file, m_pTargetTable, BandCount(), nullptr, -1);
    for (int b = 0; b < BandCount(); ++b) function->DataIndex(b) = m_arrFreq[b];
    function->Empty();
    auto* item = new _TAG_TARGET_DATA{function, x.GetCellText(kDescriptionRow, col), -2, {}};
    ReadItemType(x.GetCellText(kKeptTypeRow, col), x.GetCellText(kTypeRow, col), *item);
    // Added before its levels are read, so that after a failure the new item and its function can
    // still be reached through m_arrInputs.
    m_arrInputs.push_back(item);
    if (!ReadInputValues(static_cast<int>(col - kFirstInputColumn), function, true)) return FALSE;
  }
  return TRUE;
}

BOOL CMkInputSheet::ReadInputValues(int k, CZeVecFunc* function, bool mark) {
  CExcelWrapper& x = *m_pExcel;
  const long col = kFirstInputColumn + k;
  long r = kFirstBlockRow;
  for (std::string name; r <= kLastRow && !(name = x.GetCellText(r, col)).empty();) {
    // The whole block must lie on the sheet.
    if (r + 2 + function->GetBandCount() > kLastRow) return BeyondTheLimit(r, col);
    // An unknown name gives a negative index. Its rows are still stepped over below, without
    // storing, so that the next block is found at the right row.
    const int s = function->GetIndex(name);
    if (mark && s >= 0 && static_cast<size_t>(s) < m_arrTargetFlags.size()) m_arrTargetFlags[s] = 1;
    r += 3;
    for (int b = 0; b < function->GetBandCount(); ++b, ++r) {
      const double v = CellNumber(x.GetCellText(r, col));
      if (s >= 0) function->SetDataValue(b, s, v);
    }
  }
  return TRUE;
}

// Copies the 1 J columns into memory before the sheet is cleared. Levels are stored by target name
// and frequency instead of by row, so they find their place again when targets or bands have
// moved.
BOOL CMkInputSheet::KeepUnitColumns() {
  CExcelWrapper& x = *m_pExcel;
  m_unitColumns.clear();
  std::vector<long> columns;
  for (long col = kFirstInputColumn;; ++col) {
    const std::string header = x.GetCellText(kHeaderRow, col);
    if (header.empty()) break;
    if (col > kLastColumn) return BeyondTheLimit(kHeaderRow, col);
    // Columns of ordinary cases are passed over, since they are written again from m_arrInputs;
    // the walk goes on to the first empty header.
    if (!IsUnitInputHeader(header)) continue;
    columns.push_back(col);
    UnitColumn unit;
    for (long row = kHeaderRow; row <= kTypeRow; ++row)
      unit.rows[row - kHeaderRow] = x.GetCellText(row, col);
    m_unitColumns.push_back(unit);
  }
  if (columns.empty()) return TRUE;
  // The levels by the blocks of the sheet as it stands: its own band count, the target's
  // name in column C (the readers of the model information take it from there).
  const int nBands = CountSplRowsOn(x);
  for (long r = kFirstBlockRow;
       nBands > 0 && r + 2 + nBands <= kLastRow && IsTargetHeader(x.GetCellText(r, 2));
       r += nBands + 3) {
    const std::string target = x.GetCellText(r, kFirstInputColumn);
    if (target.empty()) continue;
    for (int b = 0; b < nBands; ++b) {
      const long row = r + 3 + b;
      const double f = CellNumber(x.GetCellText(row, 2));
      for (size_t j = 0; j < columns.size(); ++j) {
        const std::string level = x.GetCellText(row, columns[j]);
        // Entry j of columns and of m_unitColumns belong to the same column, as both were appended
        // together. Empty cells get no entry and so stay blank when written back.
        if (!level.empty()) m_unitColumns[j].levels[{target, f}] = level;
      }
    }
  }
  return TRUE;
}

void CMkInputSheet::WriteUnitColumns() {
  CExcelWrapper& x = *m_pExcel;
  for (size_t j = 0; j < m_unitColumns.size(); ++j) {
    const UnitColumn& unit = m_unitColumns[j];
    // The kept columns follow directly after the cases: with three cases in C, D and E the first
    // one goes to F, wherever it stood before.
    const long col = kFirstInputColumn + static_cast<long>(m_arrInputs.size() + j);
    for (long row = kHeaderRow; row <= kTypeRow; ++row)
      SetCellString(x, row, col, unit.rows[row - kHeaderRow]);
    if (!m_pTargetTable) continue;
    long r = kFirstBlockRow;
    for (int t = 0; t < m_pTargetTable->GetCount(); ++t) {
      if (static_cast<size_t>(t) >= m_arrTargetFlags.size() || !m_arrTargetFlags[t]) continue;
      r += 3;
      for (double f : m_arrFreq) {
        // Keyed as the sheet gives the band back.
        const auto it = unit.levels.find({m_pTargetTable->GetName(t), CellNumber(FormatG(f))});
        // A target or band that the old sheet did not have finds no entry and its cell stays
        // empty; the row still advances, so later levels keep their places.
        if (it != unit.levels.end()) x.SetCellText(r, col, it->second.c_str());
        ++r;
      }
    }
  }
  m_unitColumns.clear();
}

// ---------------------------------------------------------------------------------------

int CountSplRows() {
  // Works on the workbook already open and does not load one. A 0 can mean that there is no sheet
  // "INPUT" or that it has no band rows.
  CExcelWrapper* excel = SelectOpenInputSheet();
  return excel ? CountSplRowsOn(*excel) : 0;
}

int CountTargetRows() {
  CExcelWrapper* excel = SelectOpenInputSheet();
  if (!excel) return 0;
  int count = 0;
  ScanColumnB(*excel, 1, [&](long row, const std::string& text) {
    if (!IsTargetHeader(text)) return false;
    // The first target header without a name in column C ends the count, even if named ones
    // follow: two named blocks, an unnamed one and another named one give 2.
    if (excel->GetCellText(row, 3).empty()) return true;
    ++count;
    return false;
  });
  return count;
}

int FindItemHeaderRow(int startRow) {
  CExcelWrapper* excel = SelectOpenInputSheet();
  if (!excel) return -1;
  const long row = ScanColumnB(*excel, startRow,
                               [](long, const std::string& t) { return IsOneOf(t, kItemHeaders); });
  // The scan reports "not found" as 0, which becomes -1 here. The start row itself is searched
  // too, so a caller who wants the next hit must start one row below the last.
  return row > 0 ? static_cast<int>(row) : -1;
}

int FindTargetRow(int startRow) {
  CExcelWrapper* excel = SelectOpenInputSheet();
  if (!excel) return -1;
  const long row =
      ScanColumnB(*excel, startRow, [](long, const std::string& t) { return IsTargetHeader(t); });
  // Only the first target header from startRow on is judged. If it has no name in column C the
  // result is -1, and later headers are not tried.
  if (row == 0 || excel->GetCellText(row, 3).empty()) return -1;
  return static_cast<int>(row);
}

}  // namespace qelso
