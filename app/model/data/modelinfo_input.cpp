// The model information's readers of the INPUT sheet: the options row and the target
// blocks, from the working copy of the project workbook.
#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/exchange/excelwrapper.h"
#include "app/exchange/servers.h"
#include "app/exchange/sheetwriters.h"
#include "app/model/data/inputsheet.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"

namespace qelso {

using namespace inputsheet;

namespace {

// The sheet made current in the working copy of the model information's project; null
// (after message 7024) when the workbook has no such sheet. A sheet of another name must
// not be read in its place.
CExcelWrapper* SelectProjectInputSheet(const CQELSOModelInfo& mi) {
  const CQELSOProject* project = dynamic_cast<const CQELSOProject*>(mi.GetParent());
  if (!project && AppState().m_pCurrentDoc) project = AppState().m_pCurrentDoc->m_pProject.get();
  if (!project) return nullptr;
  const std::string path = project->GetWorkbookPath(true);
  CExcelWrapper& excel = Servers().GetExcel(path.c_str(), nullptr);
  const int index = excel.FindSheet(kSheetName);
  if (index < 1 || !excel.SelectSheet(index)) {
    MessageBoxFmt(res::IDP_SHEET_ACTIVATE_FAILED, MB_OK, kSheetName);
    return nullptr;
  }
  return &excel;
}

std::string OptionText(const CQELSOModelInfo& mi, long column) {
  CExcelWrapper* excel = SelectProjectInputSheet(mi);
  return excel ? excel->GetCellText(kOptionsRow, column) : std::string();
}

SwitchCell OptionSwitch(const CQELSOModelInfo& mi, long column) {
  CExcelWrapper* excel = SelectProjectInputSheet(mi);
  return excel ? ReadSwitchCell(*excel, kOptionsRow, column) : SwitchCell::kOther;
}

}  // namespace

double CQELSOModelInfo::GetDcAllowance() { return CellNumber(OptionText(*this, 2)); }

double CQELSOModelInfo::GetIdcAllowance() { return CellNumber(OptionText(*this, 3)); }

double CQELSOModelInfo::GetMassLawClfRate() { return CellNumber(OptionText(*this, 4)) * 0.01; }

int CQELSOModelInfo::IsAcousticErAdjustment() {
  return AcousticErAdjustmentOn(OptionSwitch(*this, 5)) ? 1 : 0;
}

int CQELSOModelInfo::IsTrClfByDirectErOnly() {
  return TrClfByDirectErOnlyOn(OptionSwitch(*this, 6)) ? 1 : 0;
}

void CQELSOModelInfo::ReadTargetSpl() {
  const size_t nBand = FreqList.size(), nTarget = TargetList.size(), nCase = IPFileList.size();
  // Read aside: without the sheet, levels read before for these lists stay (not zeros that a
  // save would keep); levels of other lists give way to zeros of the lists' shape.
  Array3D levels;
  SizeArray3D(levels, nBand, nTarget, nCase);
  if (CExcelWrapper* excel = SelectProjectInputSheet(*this)) {
    const long blockRows = static_cast<long>(nBand) + 3;
    for (size_t t = 0; t < nTarget; ++t)
      for (size_t c = 0; c < nCase; ++c)
        for (size_t b = 0; b < nBand; ++b) {
          const long row =
              kFirstBlockRow + 3 + static_cast<long>(t) * blockRows + static_cast<long>(b);
          levels[b][t][c] =
              CellNumber(excel->GetCellText(row, kFirstInputColumn + static_cast<long>(c)));
        }
    TargetSpl.swap(levels);
  } else if (!HasShape(TargetSpl, nBand, nTarget, nCase)) {
    TargetSpl.swap(levels);
  }
  if (AppState().m_bLogToExcel)
    WriteMatrixToSheet("TargetSpl", TargetSpl, FreqList, TargetList, IPFileList);
}

}  // namespace qelso
