// The project workbook's worksheet "INPUT": the sibling project file, five options, one
// column per input case from column C and, per target, a block of measured levels.
// CMkInputSheet writes and reads the whole sheet; the scanners find its blocks in the
// workbook the application's spreadsheet holds open.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/zecom.h"  // BOOL

class CExcelWrapper;
class CZeSubsystemTable;
class CZeVecFunc;

namespace qelso {

// Layout of the sheet (rows and columns from 1).
namespace inputsheet {
inline constexpr const char* kSheetName = "INPUT";
inline constexpr const char* kSignature = "QELSO Input file";
inline constexpr const char* kTargetHeader = "Target Name";
inline constexpr const char* kLevelHeader = "Exp. SPL(dB)";
inline constexpr long kHeaderRow = 14, kDescriptionRow = 15, kFileRow = 16, kTypeRow = 17;
// The Results step writes the imported element names over the type row; the type stays
// here, above the case header.
inline constexpr long kKeptTypeRow = 13;
inline constexpr long kOptionsRow = 11;
inline constexpr long kFirstBlockRow = 18;
inline constexpr long kFirstInputColumn = 3;
// The build's 1 J columns carry this prefix in their header row.
inline constexpr const char* kUnitInputPrefix = "1J";
// The last column the program addresses (ZZ): cases and 1 J columns end there; the last
// row of a sheet.
inline constexpr long kLastColumn = 702;
inline constexpr long kLastRow = 1048576;
}  // namespace inputsheet

// One input case: levels per band and target (the function's element name is the
// input-power file name), a description and the item-type code -2 .. 2.
struct _TAG_TARGET_DATA {
  _TAG_TARGET_DATA() = default;
  _TAG_TARGET_DATA(CZeVecFunc* func, std::string description, int type, std::string item = {})
      : pFunc(func),
        strDescription(std::move(description)),
        nItemType(type),
        strItemName(std::move(item)) {}

  CZeVecFunc* pFunc = nullptr;
  std::string strDescription;
  int nItemType = -2;
  // The element the Results step imported for the case (row 17 after that step); empty
  // before. The post-processor finds the case's results by it.
  std::string strItemName;
};

class CMkInputSheet {
 public:
  CMkInputSheet() = default;
  virtual ~CMkInputSheet() = default;

  // Empties m_arrInputs and appends the given items in order.
  void SetInputs(const std::vector<_TAG_TARGET_DATA*>& inputs);
  // 1 on success, 0 when the sheet cannot be activated. show: Excel left visible and
  // alerting, else hidden and silent.
  BOOL Write(BOOL show);
  // 1 on success; 0 when the sheet cannot be activated or B2 is not the signature, and
  // then no member changes; 0 also after a message when the cases or blocks go on beyond
  // what the program reads. With no inputs given, the items and their functions are
  // created here and belong to the caller, also when Read gives 0.
  BOOL Read();

  std::string m_strWorkbookPath;
  std::string m_strProjectPath;
  float m_fErrAllowDC = -1.0f;
  float m_fErrAllowIDC = -1.0f;
  float m_fMassLawClfRate = 15.0f;
  BOOL m_bErAdjustAC = TRUE;
  std::vector<double> m_arrFreq;
  const CZeSubsystemTable* m_pTargetTable = nullptr;  // not owned
  std::vector<_TAG_TARGET_DATA*> m_arrInputs;         // not owned
  CExcelWrapper* m_pExcel = nullptr;                  // not owned
  std::vector<std::int32_t> m_arrTargetFlags;
  BOOL m_bTrClfByDirectErOnly = FALSE;

 protected:
  BOOL OpenInputSheet();
  BOOL PrepareSheet(BOOL show);
  void WriteProjectBlock();
  void WriteOptionsBlock();
  void WriteInputEnergyBlock();
  void WriteTargetBlocks();
  void WriteInputValues(int k, const CZeVecFunc* function);
  void ReadProjectPath();
  void ReadOptions();
  BOOL ReadInputEnergies();
  BOOL ReadInputValues(int k, CZeVecFunc* function, bool mark);

 private:
  // A 1 J column of the build, kept while the sheet is rewritten: its header rows and its
  // levels by target name and band frequency.
  struct UnitColumn {
    std::string rows[4];  // rows 14 to 17
    std::map<std::pair<std::string, double>, std::string> levels;
  };
  BOOL KeepUnitColumns();
  void WriteUnitColumns();
  int BandCount() const { return static_cast<int>(m_arrFreq.size()); }
  std::vector<UnitColumn> m_unitColumns;
};

// Scanners of column B of the sheet "INPUT" in the open workbook; they never fail (an
// absent sheet gives 0 or -1). Each scan ends after ten consecutive empty cells.
// The band rows below the first level header.
int CountSplRows();
// The target headers whose column C holds a name, up to the first that holds none.
int CountTargetRows();
// The first item header row from startRow on; -1 when there is none.
int FindItemHeaderRow(int startRow);
// The first target header row from startRow on; -1 when there is none or its C is empty.
int FindTargetRow(int startRow);

// A cell's text as a decimal number; 0.0 when it is empty or holds no number.
double CellNumber(const std::string& text);
// Says that the sheet goes on beyond what the program reads, naming the cell; 0.
BOOL BeyondTheLimit(long row, long column);
// Whether target blocks of that many band rows fit on a sheet and the levels of that many
// cases in a table the program can hold; otherwise says so (bands, targets, cases) and 0.
// Counted down the sheet, so a damaged one is refused before its table is made.
BOOL InputSheetFits(int bands, int targets, int cases);

// A switch cell of the options row: a boolean cell counts by its value (a spreadsheet
// program stores a typed TRUE as one), a text by the exact words TRUE and FALSE; anything
// else, also an empty cell, is neither.
enum class SwitchCell { kTrue, kFalse, kOther };
SwitchCell ReadSwitchCell(CExcelWrapper& excel, long row, long column);
// E11 is on unless it says FALSE; F11 only when it says TRUE.
inline bool AcousticErAdjustmentOn(SwitchCell cell) { return cell != SwitchCell::kFalse; }
inline bool TrClfByDirectErOnlyOn(SwitchCell cell) { return cell == SwitchCell::kTrue; }

// Enters the text as a text, never parsed as a number or a boolean ("007", "1e3", "TRUE"
// and a leading apostrophe stay as they are); an empty text empties the cell.
BOOL SetCellString(CExcelWrapper& excel, long row, long column, const std::string& text);
// The leading "1J" of the build's unit-input columns.
bool IsUnitInputHeader(const std::string& header);

}  // namespace qelso
