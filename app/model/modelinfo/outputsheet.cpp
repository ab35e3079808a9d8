// The worksheet "OUTPUT": a copy of "INPUT" (stage 11) with the ER corrections of stage 12
// reported at its top.
#include <cmath>
#include <cstdio>

#include "app/exchange/excelwrapper.h"
#include "app/model/modelinfo/buildsupport.h"
#include "app/model/modelinfo/modelinfo.h"

namespace qelso {

namespace {

constexpr int kMarkerColorIndex = 48;
// Pairs start directly below the heading on row 7, and bands start right of the source and
// receiver in columns 2 and 3.
constexpr long kFirstPairRow = 8, kFirstBandColumn = 4;

std::string Fixed4(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

}  // namespace

int CQELSOModelInfo::MakeOutputSheet() {
  CExcelWrapper& excel = BuildExcel();
  if (const int old = excel.FindSheet("OUTPUT"); old >= 1) excel.DeleteSheet(old);
  // Looked up after the deletion, because removing a sheet can shift the numbers of the sheets
  // behind it.
  const int input = excel.FindSheet("INPUT");
  if (!excel.SelectSheet(input)) return 0;
  excel.CopySheet("OUTPUT", input, input);
  if (!excel.SelectSheet(excel.FindSheet("OUTPUT"))) return 0;
  excel.SetCellText(2, 2, "QELSO Output file");
  return 1;
}

void CQELSOModelInfo::WriteErModificationReport(double rate) {
  CExcelWrapper& excel = BuildExcel();
  if (!excel.SelectSheet(excel.FindSheet("OUTPUT"))) return;
  // Each insertion shifts what is below it down.
  excel.InsertRowAt(4, 1);
  excel.SetCellText(4, 2, "Modified ER Rate(%):");
  excel.SetCellNumberFormat(4, 3, "0.0");
  // Without acoustic input subsystems the rate is 0 / 0: nothing was corrected.
  excel.SetCellText(4, 3, Fixed4(std::isnan(rate) ? 0.0 : rate * 100.0).c_str());
  for (int i = 0; i < 3; ++i) excel.InsertRowAt(5, 1);
  excel.InsertRowAt(7, 1);
  excel.SetCellText(7, 2, "ERの補正倍率");
  for (size_t k = 0; k < FreqList.size(); ++k)
    excel.SetCellText(7, static_cast<long>(k) + kFirstBandColumn, FreqList[k].c_str());
  long row = kFirstPairRow;
  for (const tagERPairType& p : ModifiedErPairs) {
    excel.InsertRowAt(row, 1);
    excel.SetCellText(row, 2, p.strSource.c_str());
    excel.SetCellText(row, 3, p.strReceiver.c_str());
    for (size_t k = 0; k < p.values.size(); ++k) {
      const long col = static_cast<long>(k) + kFirstBandColumn;
      excel.SetCellNumberFormat(row, col, "0.0");
      excel.SetCellText(row, col, Fixed4(p.values[k]).c_str());
    }
    ++row;
  }
  for (int i = 0; i < 3; ++i) excel.InsertRowAt(row, 1);
  excel.SetRowColor(row, 1, kMarkerColorIndex);
  // The pairs' names whole, over the whole sheet: the labels the INPUT copy brought stay so.
  excel.AutoFitColumns(4, 2, 1048576, 3);
}

}  // namespace qelso
