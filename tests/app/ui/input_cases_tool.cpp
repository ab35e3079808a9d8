// Drives the input-sheet dialog and both export dialogs offscreen through a generated
// campaign: two measurement-analysis cases (at the reference speed, and averaged at the lowest
// speed), then every input-power element of the SEA model project through the TEMBRA export;
// the cases are written to the INPUT sheet. input_cases_check.py checks the workbook.
//
//   input_cases_tool LANG_FILE CAMPAIGN.json PROJECT.twy WORKBOOK.xlsx OUT_FOLDER
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <cstdio>
#include <string>

#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/ui/dlgexport.h"
#include "app/ui/dlginputsheet.h"
#include "app/ui/uitext.h"
#include "melmt/functable.h"

using namespace qelso;
using namespace qelso::ui;

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "input_cases_tool: %s\n", what);
  return 1;
}

bool Select(QWidget* dlg, unsigned id, const QString& text) {
  auto* c = FindById<QComboBox>(dlg, id);
  const int i = c ? c->findText(text) : -1;
  if (i < 0) return false;
  c->setCurrentIndex(i);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return Fail("usage: LANG CAMPAIGN PROJECT WORKBOOK OUT_FOLDER");
  QApplication app(argc, argv);
  StringTable strings;
  if (!strings.LoadFile(argv[1])) return Fail("no language module");
  SetCurrentStrings(strings);
  const std::string campaign = argv[2], project = argv[3], workbook = argv[4], out = argv[5];
  ScopedScriptedUi ui;

  // The SEA model project holds the campaign's load cases as input-power elements; the
  // second is named after its source.
  {
    CBRIXSysWrapper& brix = Servers().GetBRIX(campaign.c_str());
    brix.ImportData(out + "/IP_Road.txt", "Road");
    brix.ImportData(out + "/IP_Idle.txt", "Idle [WheelHouse-R]");
    if (!brix.Save()) return Fail("the campaign could not be saved");
    Servers().QuitBRIX();
  }

  auto* sheet = new CDlgMkInputSheet(nullptr);
  sheet->m_strModelPath = campaign;
  sheet->m_strWorkbookPath = workbook;
  sheet->OnInitDialog();
  if (sheet->Table().GetCount() == 0) return Fail("the model gave no targets");

  // Measurement analysis.
  CDlgExportWYXData* wyx = CreateExportWYXDialog(sheet);
  wyx->SetTargets(&sheet->Table(), static_cast<int>(sheet->Frequencies().size()),
                  sheet->Frequencies());
  ui->QueueFileAnswer(project);
  wyx->OnBrowseProject();
  const struct {
    const char* rpm;
    bool averaging;
    const char* halfWidth;
    const char* file;
  } runs[] = {{"3000", false, "", "IE_3000.txt"}, {"1000", true, "100", "IE_1000.txt"}};
  for (const auto& r : runs) {
    if (!Select(wyx, 1015, "Idle run-up")) return Fail("no analysis project");
    wyx->OnSelectAnalysisProject();
    if (!Select(wyx, 1016, r.rpm)) return Fail("no such speed");
    wyx->OnSelectRpm();
    FindById<QCheckBox>(wyx, 1006)->setChecked(r.averaging);
    FindById<QLineEdit>(wyx, 3137)->setText(r.halfWidth);
    ui->QueueFileAnswer(out + "/" + r.file);
    wyx->OnBrowseOutput();
    FindById<QLineEdit>(wyx, 1020)->setText(QString("Idle at ") + r.rpm + " rpm");
    wyx->OnOK();
  }
  wyx->Finish();

  // TEMBRA: the first source and item, then the walk through every item.
  CDlgExportTEMBRAData* tembra = CreateExportTEMBRADialog(sheet);
  tembra->SetTargets(&sheet->Table(), static_cast<int>(sheet->Frequencies().size()),
                     sheet->Frequencies());
  ui->QueueFileAnswer(campaign);
  tembra->OnBrowseProject();
  FindById<QComboBox>(tembra, 1004)->setCurrentIndex(0);
  tembra->OnSelectSource();
  FindById<QComboBox>(tembra, 1005)->setCurrentIndex(0);
  tembra->OnSelectItem();
  ui->QueueFileAnswer(out + "/" + FromQ(FindById<QComboBox>(tembra, 1004)->currentText()) + ".txt");
  tembra->OnBrowseOutput();
  for (int guard = 0; guard < 10 && ui->CountShown(res::IDP_NO_MORE_ITEMS) == 0; ++guard) {
    FindById<QLineEdit>(tembra, 1020)
        ->setText("TEMBRA " + FindById<QComboBox>(tembra, 1005)->currentText());
    tembra->OnOK();
  }
  if (ui->CountShown(res::IDP_NO_MORE_ITEMS) != 1)
    return Fail("the walk did not end at the last item");

  ui->QueueAnswer(res::IDP_ASK_WRITE_INPUT_SHEET, IDOK);
  sheet->accept();
  if (sheet->result() != QDialog::Accepted) return Fail("the INPUT sheet was not written");

  // What the dialogs made, for the check.
  std::printf("{\"cases\": [");
  for (size_t k = 0; k < sheet->Inputs().size(); ++k) {
    const _TAG_TARGET_DATA* c = sheet->Inputs()[k];
    std::printf("%s{\"file\": \"%s\", \"description\": \"%s\", \"type\": %d}", k ? ", " : "",
                c->pFunc->GetName().c_str(), c->strDescription.c_str(), c->nItemType);
  }
  std::printf("], \"messages\": [");
  for (size_t i = 0; i < ui->shown().size(); ++i)
    std::printf("%s%u", i ? ", " : "", ui->shown()[i].id);
  std::printf("]}\n");
  delete sheet;
  Servers().QuitBRIX();
  Servers().QuitWYX();
  Servers().QuitExcel();
  return 0;
}
