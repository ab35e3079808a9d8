/*
 * Lets the user pair the solved cases of one or two models row by row and hands the pairing to
 * CPostProcessor, which writes the result sheets. Each list row holds a case label, an editable
 * sheet name and one case name per model; these cells are the working state that both the reorder
 * dialog and the final run read. Model paths and options live in members, and the two check boxes
 * are copied into them by ReadControls before a run. The stand-alone flag has to be set before
 * DoModal, because it decides which controls are shown and which of the two run paths OK takes. A
 * run that fails or is declined leaves the dialog open with its rows intact. The last function
 * also starts the project settings and input-sheet dialogs for the manager.
 */
#include "app/ui/dlgpostprocessor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "app/base/errors.h"
#include "app/base/paths.h"
#include "app/base/uiservices.h"
#include "app/exchange/brix.h"
#include "app/exchange/excelwrapper.h"
#include "app/exchange/servers.h"
#include "app/model/manager/projectmanager.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/ui/controls.h"
#include "app/ui/dialoghelpers.h"
#include "app/ui/dlginputsheet.h"
#include "app/ui/dlgproject.h"
#include "app/ui/qtuiservices.h"
#include "app/ui/uitext.h"
#include "melmt/zecom_melement.h"
#include "platform/automation/dispatch.h"

namespace qelso::ui {

namespace {

constexpr unsigned kDlg = res::IDD_POSTPROCESSOR;
constexpr unsigned kMoveDlg = res::IDD_POSTPROCESSOR_CALC;
// File format number handed to SaveWorkbook; it has to agree with the "xlsx" extension used in
// RunStandAlone.
constexpr long kXlsxFormat = 51;
// Column positions shared by the header labels, the widths, the row filling, BuildPlotList and the
// move dialog. Changing the order here means changing the label and width lists in OnInitDialog
// too.
constexpr int kColLabel = 0, kColSheet = 1, kColCase1 = 2, kColCase2 = 3;

}  // namespace

// Order and duplicates are kept, so the position of a name in the output can serve as its row
// number. "Result A" becomes " A", "Result 1J" is dropped, and a child called just "Result" yields
// an empty name that still takes a row.
std::vector<std::string> ResultCaseNames(const std::vector<std::string>& childNames) {
  static const std::string kResult = "Result";
  std::vector<std::string> out;
  for (std::string name : childNames) {
    if (name.find(kResult) == std::string::npos || name.find("1J") != std::string::npos) continue;
    // The search restarts at the beginning after each erase, so a "Result" formed by joining the
    // two remaining halves goes as well. Each pass shortens the name, which ends the loop.
    for (size_t at; (at = name.find(kResult)) != std::string::npos;) name.erase(at, kResult.size());
    out.push_back(std::move(name));
  }
  return out;
}

CDlgPostProcessor::CDlgPostProcessor(QWidget* parent, CQELSOProject* project)
    : QDialog(parent), m_pProject(project) {
  SetResourceId(this, kDlg);
  setWindowTitle(DialogText(kDlg, 0));
  auto* grid = new QGridLayout;
  grid->addWidget(Label(this, kDlg, 1201), 0, 0);
  m_path1 = Make<QLineEdit>(this, kModelPath1);
  m_path1->setReadOnly(true);
  m_path1->setMinimumWidth(360);
  grid->addWidget(m_path1, 0, 1);
  m_btnModel1 = Make<CSXButton>(this, kModel1Button);
  grid->addWidget(m_btnModel1, 0, 2);
  grid->addWidget(Label(this, kDlg, 1202), 1, 0);
  m_path2 = Make<QLineEdit>(this, kModelPath2);
  m_path2->setReadOnly(true);
  grid->addWidget(m_path2, 1, 1);
  m_btnModel2 = Make<CSXButton>(this, kModel2Button);
  grid->addWidget(m_btnModel2, 1, 2);
  grid->addWidget(Label(this, kDlg, 1203), 2, 0);
  m_target = Make<QComboBox>(this, kTargetCombo);
  grid->addWidget(m_target, 2, 1);
  m_experiment = Make<QCheckBox>(this, kExperiment, DialogText(kDlg, kExperiment));
  m_summary = Make<QCheckBox>(this, kSummary, DialogText(kDlg, kSummary));
  m_list = Make<CEditListCtrl>(this, kResultList);
  m_list->setMinimumSize(600, 220);
  m_move = Make<QPushButton>(this, kMoveItems, DialogText(kDlg, kMoveItems));
  m_ok = Make<QPushButton>(this, 1, DialogText(kDlg, 1));
  m_ok->setDefault(true);
  auto* cancel = Make<QPushButton>(this, 2, DialogText(kDlg, 2));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_move);
  buttons->addStretch();
  buttons->addWidget(m_ok);
  buttons->addWidget(cancel);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addWidget(m_experiment);
  top->addWidget(m_summary);
  top->addWidget(m_list);
  top->addLayout(buttons);

  connect(m_btnModel1, &QPushButton::clicked, this,
          [this] { Guarded([this] { OnBrowseModel1(); }); });
  connect(m_btnModel2, &QPushButton::clicked, this,
          [this] { Guarded([this] { OnBrowseModel2(); }); });
  connect(m_move, &QPushButton::clicked, this, [this] { Guarded([this] { OnMoveItems(); }); });
  connect(m_experiment, &QCheckBox::toggled, this, [this] { OnExperimentOption(); });
  connect(m_ok, &QPushButton::clicked, this, [this] { Guarded([this] { accept(); }); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // A row never stays selected.
  connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Clearing the selection would emit itemSelectionChanged again and re-enter this handler, so
    // the list is muted meanwhile.
    m_list->blockSignals(true);
    m_list->clearSelection();
    m_list->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    m_list->blockSignals(false);
  });
}

// Stand-alone, the controls unlock in sequence: the first model enables the second browse button,
// and the second model enables OK. In a project the first model is fixed, OK is available at once
// and the second model depends on the experiment option.
void CDlgPostProcessor::OnInitDialog() {
  m_list->setColumnCount(4);
  m_list->setHeaderLabels({UiText(res::IDS_COL_CASE_LABEL), UiText(res::IDS_COL_SHEET_NAME),
                           UiText(res::IDS_COL_CASE_MODEL1), UiText(res::IDS_COL_CASE_MODEL2)});
  const int widths[] = {80, 100, 200, 200};
  for (int c = 0; c < 4; ++c) m_list->setColumnWidth(c, widths[c]);
  m_list->setRootIsDecorated(false);
  m_list->SetEditLabels(true);
  // A typed sheet name needs no handler of its own, since BuildPlotList reads the cell text when
  // the run starts.
  m_list->AddEditableColumn(kColSheet);
  if (m_bStandAlone) {
    m_btnModel1->SetIcon(res::IDI_BROWSE, 16, 16);
    m_btnModel2->SetIcon(res::IDI_BROWSE, 16, 16);
    m_experiment->hide();
    m_summary->hide();
    m_ok->setEnabled(false);
    m_btnModel2->setEnabled(false);
  } else {
    m_btnModel1->hide();
    m_btnModel2->SetIcon(res::IDI_BROWSE, 16, 16);
    if (m_pProject) {
      // The path must be set before FillResultList1 below, which does nothing while it is empty.
      m_strModelPath1 = m_pProject->GetModelPath(true);
      FillTargetCombo(m_pProject->GetModelInfo()->TargetList);
    }
    FillResultList1();
    m_btnModel2->setEnabled(m_bExperiment);
  }
  // Comes last so that the path set above and any option preset by the caller reach the controls.
  WriteControls();
}

int CDlgPostProcessor::DoModal() {
  Guarded([this] { OnInitDialog(); });
  CentreOnOwner(this);
  return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Only the check boxes are read, as the path fields are read-only displays of the members. The
// browse handlers call this first because WriteControls sets the boxes from the members and would
// otherwise undo a tick made since.
void CDlgPostProcessor::ReadControls() {
  m_bExperiment = m_experiment->isChecked();
  m_bSummary = m_summary->isChecked();
}

void CDlgPostProcessor::WriteControls() {
  m_path1->setText(ToQ(m_strModelPath1));
  m_path2->setText(ToQ(m_strModelPath2));
  // A toggled signal here would run OnExperimentOption, whose ReadControls would overwrite
  // m_bSummary with the old state of the summary box before the line below has shown the new one.
  m_experiment->blockSignals(true);
  m_experiment->setChecked(m_bExperiment);
  m_experiment->blockSignals(false);
  m_summary->setChecked(m_bSummary);
}

// Adds the names not yet listed, compared with case, and selects the first name given. Existing
// entries stay, and an empty list leaves the selection alone.
void CDlgPostProcessor::FillTargetCombo(const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (m_target->findText(ToQ(n), Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
      m_target->addItem(ToQ(n));
  if (!names.empty())
    m_target->setCurrentIndex(
        m_target->findText(ToQ(names.front()), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Collects the names of the project's direct children through automation and filters them with
// ResultCaseNames. The three exception types caught turn into false, and names is assigned only
// after the whole walk, so the caller's vector is then unchanged. A child that cannot be fetched
// is skipped.
bool CDlgPostProcessor::ListResults(const std::string& path, std::vector<std::string>& names) {
  try {
    CBRIXSysWrapper& brix = Servers().GetBRIX(path.c_str(), this);
    CZeCOM_MElement project;
    project.SetDispatch(brix.GetModelProject());
    std::vector<std::string> children;
    const long n = project.GetChildCount();
    for (long i = 0; i < n; ++i) {
      CZeCOM_MElement child;
      if (project.GetChild(i, child)) children.push_back(child.GetName());
    }
    names = ResultCaseNames(children);
    return true;
  } catch (const CUserException&) {
  } catch (const COleDispatchException&) {
  } catch (const COleException&) {
  }
  return false;
}

// Rebuilds all rows, which also discards edited sheet names and the second model's column. Sheet
// names start as the row number: three cases give sheets "1", "2" and "3".
void CDlgPostProcessor::SetCaseNames1(const std::vector<std::string>& names) {
  m_caseNames1 = names;
  m_list->clear();
  for (size_t i = 0; i < names.size(); ++i) {
    auto* item = new QTreeWidgetItem(m_list);
    item->setText(kColLabel, ToQ(FormatMessageText(LoadStringId(res::IDS_CASE_HEADER),
                                                   {std::to_string(i + 1)})));
    item->setText(kColSheet, QString::number(i + 1));
    item->setText(kColCase1, ToQ(names[i]));
  }
}

// Pairs by position with the rows that SetCaseNames1 made, so that one has to run first. With
// three rows, two names leave the third cell blank, while five names lose the last two.
void CDlgPostProcessor::SetCaseNames2(const std::vector<std::string>& names) {
  m_caseNames2 = names;
  // Blanking the column first keeps names of a previously chosen model from surviving below a
  // shorter list.
  for (int r = 0; r < m_list->topLevelItemCount(); ++r)
    m_list->topLevelItem(r)->setText(kColCase2, "");
  for (size_t i = 0; i < names.size() && static_cast<int>(i) < m_list->topLevelItemCount(); ++i)
    m_list->topLevelItem(static_cast<int>(i))->setText(kColCase2, ToQ(names[i]));
}

bool CDlgPostProcessor::FillResultList1() {
  if (m_strModelPath1.empty()) return false;
  std::vector<std::string> names;
  if (!ListResults(m_strModelPath1, names)) return false;
  SetCaseNames1(names);
  return true;
}

bool CDlgPostProcessor::FillResultList2() {
  if (m_strModelPath2.empty()) return false;
  std::vector<std::string> names;
  if (!ListResults(m_strModelPath2, names)) return false;
  SetCaseNames2(names);
  return true;
}

void CDlgPostProcessor::OnBrowseModel1() {
  ReadControls();
  std::string path = m_strModelPath1;
  if (!OpenFileDialog(path, LoadStringId(res::IDS_FILTER_MODEL),
                      LoadStringId(res::IDS_TITLE_OPEN_MODEL), this))
    return;
  // The model is opened before any member changes, so an exception here leaves the former path and
  // rows in place.
  CBRIXSysWrapper& brix = Servers().GetBRIX(path.c_str(), this);
  m_strModelPath1 = path;
  // The second model was paired with the rows of the former first model, so it has to be chosen
  // again.
  m_strModelPath2.clear();
  m_btnModel2->setEnabled(true);
  CStringVector targets;
  brix.GetTargetSubsystemList(targets);
  FillTargetCombo(targets);
  WriteControls();
  FillResultList1();
}

void CDlgPostProcessor::OnBrowseModel2() {
  ReadControls();
  std::string path = m_strModelPath2;
  if (!OpenFileDialog(path, LoadStringId(res::IDS_FILTER_MODEL),
                      LoadStringId(res::IDS_TITLE_OPEN_MODEL), this))
    return;
  // Opened before the path is accepted, for the same reason as in OnBrowseModel1; FillResultList2
  // asks for the wrapper again by path.
  Servers().GetBRIX(path.c_str(), this);
  m_strModelPath2 = path;
  m_ok->setEnabled(true);
  WriteControls();
  FillResultList2();
}

void CDlgPostProcessor::OnExperimentOption() {
  ReadControls();
  m_btnModel2->setEnabled(m_bExperiment);
}

void CDlgPostProcessor::OnMoveItems() {
  // The move dialog changes the rows itself through ResultList, so no order has to be copied back
  // here.
  CDlgMoveItem move(this);
  if (move.DoModal() == IDOK) WriteControls();
}

// Yields one entry per row, in row order, from the cells as they stand, so edited sheet names and
// reordered cases are included. The first and second lists therefore have equal length and match
// by index; a row without a second case gets an empty strResult. The summary flag comes from the
// member, so ReadControls must have run.
std::vector<tagPlotData> CDlgPostProcessor::BuildPlotList(bool second) {
  std::vector<tagPlotData> out;
  for (int r = 0; r < m_list->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* item = m_list->topLevelItem(r);
    tagPlotData d;
    d.nSummary = m_bSummary ? 1 : 0;
    d.strLabel = FromQ(item->text(kColLabel));
    d.strSheet = FromQ(item->text(kColSheet));
    d.strResult = FromQ(item->text(second ? kColCase2 : kColCase1));
    out.push_back(std::move(d));
  }
  return out;
}

// Without withSecond, list2 stays empty although modelPath2 is still passed on. The owner pointer
// refers to this dialog and holds only while it exists.
PostProcessorChoices CDlgPostProcessor::Choices(bool withSecond) {
  PostProcessorChoices c;
  c.target = FromQ(m_target->currentText());
  c.modelPath1 = m_strModelPath1;
  c.modelPath2 = m_strModelPath2;
  c.experiment = m_bExperiment;
  c.summary = m_bSummary ? 1 : 0;
  c.list1 = BuildPlotList(false);
  if (withSecond) c.list2 = BuildPlotList(true);
  c.owner = this;
  return c;
}

// Returning false, also when the user declines the question, keeps the dialog open.
bool CDlgPostProcessor::RunInProject() {
  if (!m_pProject) return false;
  const std::string w = m_pProject->GetWorkbookPath(true);
  if (MessageBoxFmt(res::IDP_ASK_WRITE_RESULTS, MB_OKCANCEL | MB_ICONQUESTION, w) != IDOK)
    return false;
  CExcelWrapper& x = Servers().GetExcel(w.c_str());
  ReadControls();
  BOOL ok;
  {
    WaitCursor wait;
    // The second list is built only if the experiment option is ticked and a second model was
    // chosen; otherwise the project's cases go alone.
    ok = CPostProcessor().RunWithExperiment(Choices(m_bExperiment && !m_strModelPath2.empty()));
  }
  if (!ok) {
    AfxMessageBox(res::IDP_SHEET_WRITE_FAILED);
    return false;
  }
  x.SetVisible(TRUE);
  return true;
}

bool CDlgPostProcessor::RunStandAlone() {
  std::string folder = FolderOf(m_strModelPath1);
  // Never the program's folder: a model without a folder proposes the user's data folder.
  if (folder.empty()) folder = CQELSOProjectManager::ResultWorkbookFolder();
  // No separator is added, so the folder string has to end in one.
  std::string path = folder + "Result.xlsx";
  if (!SaveFileDialog(path, "xlsx", LoadStringId(res::IDS_FILTER_WORKBOOK),
                      LoadStringId(res::IDS_TITLE_RESULT_WORKBOOK), nullptr))
    return false;
  CExcelWrapper& x = Servers().GetExcel(nullptr);
  if (!x.OpenWorkbook(nullptr)) return false;
  // With alerts off, Excel does not stop the save below with a question of its own, such as
  // whether to replace an existing file.
  x.SetDisplayAlerts(FALSE);
  // A workbook that cannot be saved there would take the results nowhere.
  if (!x.SaveWorkbook(path.c_str(), kXlsxFormat)) {
    AfxMessageBox(res::IDP_SHEET_WRITE_FAILED);
    return false;
  }
  ReadControls();
  BOOL ok;
  {
    WaitCursor wait;
    ok = CPostProcessor().RunCalcOnly(Choices(true));
  }
  if (!ok) {
    AfxMessageBox(res::IDP_SHEET_WRITE_FAILED);
    return false;
  }
  x.SetVisible(TRUE);
  AfxMessageBox(res::IDP_POSTPROCESSOR_DONE);
  return true;
}

// The base accept, which ends exec with Accepted, is reached only after a successful run.
void CDlgPostProcessor::accept() {
  if (m_bStandAlone ? RunStandAlone() : RunInProject()) QDialog::accept();
}

CDlgMoveItem::CDlgMoveItem(CDlgPostProcessor* owner) : QDialog(owner), m_owner(owner) {
  SetResourceId(this, kMoveDlg);
  setWindowTitle(DialogText(kMoveDlg, 0));
  m_list = Make<QListWidget>(this, kList);
  auto* up = Make<QPushButton>(this, kUp, DialogText(kMoveDlg, kUp));
  auto* down = Make<QPushButton>(this, kDown, DialogText(kMoveDlg, kDown));
  auto* ok = Make<QPushButton>(this, 1, DialogText(kMoveDlg, 1));
  auto* cancel = Make<QPushButton>(this, 2, DialogText(kMoveDlg, 2));
  ok->setDefault(true);
  auto* side = new QVBoxLayout;
  side->addWidget(up);
  side->addWidget(down);
  side->addStretch();
  side->addWidget(ok);
  side->addWidget(cancel);
  auto* top = new QHBoxLayout(this);
  top->addWidget(m_list);
  top->addLayout(side);
  connect(up, &QPushButton::clicked, this, &CDlgMoveItem::OnUp);
  connect(down, &QPushButton::clicked, this, &CDlgMoveItem::OnDown);
  connect(ok, &QPushButton::clicked, this, &CDlgMoveItem::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  CEditListCtrl* rows = m_owner->ResultList();
  // Blank cells are copied too, so the list has one entry per row and a case can be moved into a
  // gap. With cases A, B and a blank, moving B down gives A, blank, B, which pairs B with the
  // third row.
  for (int r = 0; r < rows->topLevelItemCount(); ++r)
    m_list->addItem(rows->topLevelItem(r)->text(kColCase2));
}

// Does nothing for the top entry, or when there is no current or selected one (currentRow is then
// -1).
void CDlgMoveItem::OnUp() {
  const int p = m_list->currentRow();
  if (p < 1 || !m_list->currentItem() || !m_list->currentItem()->isSelected()) return;
  // takeItem hands ownership to the caller until insertItem gives it back to the list.
  QListWidgetItem* item = m_list->takeItem(p);
  m_list->insertItem(p - 1, item);
  // Making the moved entry current again lets repeated clicks carry the same case further.
  m_list->setCurrentRow(p - 1);
}

void CDlgMoveItem::OnDown() {
  const int p = m_list->currentRow();
  if (p < 0 || p >= m_list->count() - 1 || !m_list->currentItem()->isSelected()) return;
  QListWidgetItem* item = m_list->takeItem(p);
  m_list->insertItem(p + 1, item);
  m_list->setCurrentRow(p + 1);
}

// Writes the new order into the second model's column only; labels, sheet names and first-model
// cases stay where they are. Until this point the owner's rows are untouched, so Cancel needs no
// undo.
void CDlgMoveItem::accept() {
  CEditListCtrl* rows = m_owner->ResultList();
  for (int i = 0; i < m_list->count() && i < rows->topLevelItemCount(); ++i)
    rows->topLevelItem(i)->setText(kColCase2, m_list->item(i)->text());
  QDialog::accept();
}

int CDlgMoveItem::DoModal() {
  CentreOnOwner(this);
  return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

int RunPostProcessorDialog(CQELSOProject* project, bool standAlone, QWidget* parent) {
  CDlgPostProcessor d(parent, project);
  // Has to precede DoModal, whose OnInitDialog arranges the controls by this flag.
  d.m_bStandAlone = standAlone;
  return d.DoModal();
}

// Runs the requested dialog modally and passes its result back; -1 is returned for a kind that
// matches no case.
int QtUiServices::RunManagerDialog(const ManagerDialogRequest& request, WindowHandle owner) {
  QWidget* parent = Owner(owner);
  switch (request.kind) {
    case ManagerDialog::Project:
      return RunProjectSettingsDialog(request.project, request.editMode, parent);
    case ManagerDialog::InputSheet: {
      CDlgMkInputSheet d(parent);
      // Both paths are set before DoModal, as the dialog reads the model and the sheet while it
      // initialises.
      d.m_strModelPath = request.modelPath;
      d.m_strWorkbookPath = request.workbookPath;
      return d.DoModal();
    }
    case ManagerDialog::PostProcessor:
      return RunPostProcessorDialog(request.project, request.standAlone, parent);
  }
  return -1;
}

}  // namespace qelso::ui
