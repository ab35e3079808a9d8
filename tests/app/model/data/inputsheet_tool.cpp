// Writes and reads INPUT sheets for the openpyxl check:
//   inputsheet_tool write <book>      a new workbook with the fixed sheet below
//   inputsheet_tool read <book>       Read, printed as JSON; exit 1 when Read gives 0
//   inputsheet_tool roundtrip <book>  Read, then a hidden Write
// Targets Cav1 .. Cav4, bands 100, 125, 160 Hz.
#include <cstdio>
#include <string>

#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/exchange/excelwrapper.h"
#include "app/exchange/servers.h"
#include "app/model/data/inputsheet.h"
#include "melmt/functable.h"
#include "tests/platform/spreadsheet/json_text.h"

using namespace qelso;

namespace {

using spreadsheet_test::Json;

// Seventeen significant digits let any finite double be parsed back to the same value. Floats are
// widened first, so an allowance of -1.2f prints as -1.2000000476837158 and not as -1.2.
std::string Num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Each separator is printed before an element, and only when its index is not 0, so empty lists
// still come out as valid JSON. Names and descriptions pass through Json, because quotes in them
// would otherwise end the string early.
void Print(const CMkInputSheet& s) {
  std::printf("{\"project\": %s, \"dc\": %s, \"idc\": %s, \"rate\": %s, \"ac\": %d, \"tr\": %d,\n",
              Json(s.m_strProjectPath).c_str(), Num(s.m_fErrAllowDC).c_str(),
              Num(s.m_fErrAllowIDC).c_str(), Num(s.m_fMassLawClfRate).c_str(),
              s.m_bErAdjustAC ? 1 : 0, s.m_bTrClfByDirectErOnly ? 1 : 0);
  std::printf(" \"flags\": [");
  for (size_t t = 0; t < s.m_arrTargetFlags.size(); ++t)
    std::printf("%s%d", t ? ", " : "", s.m_arrTargetFlags[t]);
  std::printf("],\n \"items\": [");
  for (size_t k = 0; k < s.m_arrInputs.size(); ++k) {
    const _TAG_TARGET_DATA* item = s.m_arrInputs[k];
    std::printf(
        "%s\n  {\"file\": %s, \"description\": %s, \"type\": %d, \"item\": %s, \"values\": [",
        k ? "," : "", Json(item->pFunc->GetName()).c_str(), Json(item->strDescription).c_str(),
        item->nItemType, Json(item->strItemName).c_str());
    // The outer list runs over bands, the inner one over the whole target table, so a target
    // without a block on the sheet still has its place.
    for (int b = 0; b < item->pFunc->GetBandCount(); ++b) {
      std::printf("%s[", b ? ", " : "");
      for (int t = 0; t < item->pFunc->GetSubsystemCount(); ++t)
        std::printf("%s%s", t ? ", " : "", Num(item->pFunc->DataValue(b, t)).c_str());
      std::printf("]");
    }
    std::printf("]}");
  }
  std::printf("]}\n");
}

}  // namespace

// The exit code is 2 for a wrong argument count, an unreadable language file or an unknown
// command, 1 when Read or Write gives 0 or throws, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s write|read|roundtrip <book>\n", argv[0]);
    return 2;
  }
  const std::string command = argv[1], book = argv[2];
  StringTable strings;
  if (!strings.LoadFile(QELSO_ENG_LANG)) return 2;
  SetCurrentStrings(strings);
  ScopedScriptedUi ui;

  CZeSubsystemTable targets;
  for (const char* name : {"Cav1", "Cav2", "Cav3", "Cav4"}) targets.Add(name);
  CMkInputSheet sheet;
  sheet.m_strWorkbookPath = book;
  sheet.m_arrFreq = {100, 125, 160};
  sheet.m_pTargetTable = &targets;
  int rc = 0;
  try {
    if (command == "write") {
      CExcelWrapper& x = Servers().GetExcel(nullptr);
      x.OpenWorkbook(nullptr);
      x.SaveWorkbook(book.c_str(), 51);
      sheet.m_strProjectPath = "/data/007/1e3";
      sheet.m_fErrAllowDC = 2.5f;
      sheet.m_fErrAllowIDC = -1.5f;
      sheet.m_fMassLawClfRate = 20.0f;
      sheet.m_bErAdjustAC = FALSE;
      sheet.m_bTrClfByDirectErOnly = TRUE;
      // The 0 leaves Cav2 without a block, so the 1s in the second column of the values below do
      // not reach the sheet.
      sheet.m_arrTargetFlags = {1, 0, 1, 1};
      // values[case][band][target]
      const double values[2][3][4] = {
          {{80.5, 1, 70.25, 0.0}, {0.0, 1, 71, 60.125}, {82, 1, 0.0, 61}},
          {{55, 1, 56, 57}, {58, 1, 59, 60}, {61.5, 1, 62.5, 63.5}}};
      // texts a spreadsheet would take for a number or a text marker
      const char* files[] = {"ip1.txt", "1e3"};
      const char* descriptions[] = {"007", "'Road \"rough\""};
      // On the sheet, -1 becomes the type text TEMBRA and -2 "Input energy file".
      const int types[] = {-1, -2};
      CZeVecFunc f0(files[0], &targets, 3, nullptr, -1), f1(files[1], &targets, 3, nullptr, -1);
      CZeVecFunc* funcs[] = {&f0, &f1};
      _TAG_TARGET_DATA items[2];
      for (int k = 0; k < 2; ++k) {
        for (int b = 0; b < 3; ++b)
          for (int t = 0; t < 4; ++t) funcs[k]->SetDataValue(b, t, values[k][b][t]);
        items[k] = {funcs[k], descriptions[k], types[k]};
      }
      sheet.SetInputs({&items[0], &items[1]});
      rc = sheet.Write(FALSE) ? 0 : 1;
      // The items and their functions are locals of this block while the sheet outlives it, so its
      // pointers to them are dropped here.
      sheet.m_arrInputs.clear();
    } else if (command == "read" || command == "roundtrip") {
      if (!sheet.Read()) {
        std::fprintf(stderr, "Read gave 0\n");
        rc = 1;
      } else {
        // Printed before the write, since a hidden Write can change the values of file items.
        Print(sheet);
        if (command == "roundtrip" && !sheet.Write(FALSE)) rc = 1;
      }
      // Items made by Read belong to the caller. This also runs after a failed Read, which can
      // leave the items it had made before it stopped.
      for (_TAG_TARGET_DATA* item : sheet.m_arrInputs) {
        delete item->pFunc;
        delete item;
      }
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    rc = 1;
  }
  // Messages go to stderr, which keeps stdout pure JSON, and they are printed after a caught
  // exception too.
  for (const auto& shown : ui->shown())
    std::fprintf(stderr, "message %u %s\n", shown.id, shown.text.c_str());
  Servers().QuitExcel();
  return rc;
}
