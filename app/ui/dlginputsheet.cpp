/*
 * Runs the dialog that edits the input sheet of a model: which subsystems take part, the limits
 * and switches, and the list of input-energy cases. Opening it reads subsystem names and band
 * frequencies from the model and then the stored settings and cases from the workbook; writing
 * goes the other way, from controls to members to a CMkInputSheet. New cases come from files
 * picked directly or from a modeless export dialog, which calls back through AddWYXTarget or
 * AddTEMBRATarget. The cases in m_inputs are raw pointers owned here, and their functions are
 * built over the shared m_table, so the table must outlive them.
 */
#include "app/ui/dlginputsheet.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cfloat>
#include <cstdio>
#include <cstdlib>

#include "app/base/errors.h"
#include "app/base/paths.h"
#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/exchange/wyx.h"
#include "app/model/data/seadatatext.h"
#include "app/model/project/helpers.h"
#include "app/ui/dialoghelpers.h"
#include "app/ui/uitext.h"
#include "gfx/warnbox.h"
#include "melmt/functable.h"

namespace qelso::ui {

namespace {

constexpr unsigned kDlg = res::IDD_MK_INPUT_SHEET;

// A float as the dialog shows it: the shortest "%g" form of single precision.
QString FloatText(float v) {
  // FLT_DIG is 6, so the noise digits of the widening to double stay hidden: 0.1f shows as 0.1,
  // not 0.100000001490116.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.*g", FLT_DIG, static_cast<double>(v));
  return buf;
}

// The whole text as a number (blanks around it allowed).
bool ParseFloat(const QString& text, float& out) {
  const std::string s = FromQ(text.trimmed());
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // v == v is false for NaN alone; the two range tests also turn away the infinities that strtod
  // accepts as words or returns on overflow.
  if (*end != '\0' || !(v == v) || v > FLT_MAX || v < -FLT_MAX) return false;
  out = static_cast<float>(v);
  return true;
}

}  // namespace

// --- source of a new case ---------------------------------------------------------------------

CDlgMkNewModel::CDlgMkNewModel(QWidget* parent) : QDialog(parent) {
  const unsigned d = res::IDD_MK_NEW_MODEL;
  SetResourceId(this, d);
  setWindowTitle(DialogText(d, 0));
  m_check = Make<QCheckBox>(this, 1007);
  auto* ok = Make<QPushButton>(this, 1, DialogText(d, 1));
  auto* cancel = Make<QPushButton>(this, 2, DialogText(d, 2));
  ok->setDefault(true);
  auto* v = new QVBoxLayout(this);
  v->addWidget(m_check);
  v->addLayout(ButtonRow({ok, cancel}));
  connect(ok, &QPushButton::clicked, this, &CDlgMkNewModel::accept);
  connect(cancel, &QPushButton::clicked, this, &CDlgMkNewModel::reject);
}

// The label depends on m_nMode, so the caller sets the mode before DoModal: 0 offers the
// measurement source, any other value the TEMBRA one.
void CDlgMkNewModel::OnInitDialog() {
  m_check->setText(UiText(m_nMode != 0 ? res::IDS_SOURCE_TEMBRA : res::IDS_SOURCE_WYX));
  m_check->setChecked(true);
}

int CDlgMkNewModel::DoModal() {
  OnInitDialog();
  CentreOnOwner(this);
  return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// An unticked box turns the proposed mode into -2, which AddData takes as a request for existing
// files. With the box ticked the mode goes back as it was proposed.
void CDlgMkNewModel::accept() {
  if (!m_check->isChecked()) m_nMode = -2;
  QDialog::accept();
}

// --- input sheet -------------------------------------------------------------------------------

CDlgMkInputSheet::CDlgMkInputSheet(QWidget* parent)
    : QDialog(parent), m_table(std::make_unique<CZeSubsystemTable>()) {
  SetResourceId(this, kDlg);
  setWindowTitle(DialogText(kDlg, 0));
  m_subsystems = Make<QListWidget>(this, 1016);
  m_all = Make<QCheckBox>(this, 1014, DialogText(kDlg, 1014));
  m_dc = Make<QLineEdit>(this, 1005);
  m_idc = Make<QLineEdit>(this, 1006);
  m_massLaw = Make<QLineEdit>(this, 1008);
  m_erAdjust = Make<QCheckBox>(this, 1010, DialogText(kDlg, 1010));
  m_direct = Make<QCheckBox>(this, 1011, DialogText(kDlg, 1011));
  m_targets = Make<QTreeWidget>(this, 1019);
  m_addWYX = Make<QPushButton>(this, 1021, DialogText(kDlg, 1021));
  m_addTEMBRA = Make<QPushButton>(this, 1027, DialogText(kDlg, 1027));
  m_remove = Make<QPushButton>(this, 1023, DialogText(kDlg, 1023));
  m_writeShow = Make<QPushButton>(this, 1009, DialogText(kDlg, 1009));
  m_ok = Make<QPushButton>(this, 1, DialogText(kDlg, 1));
  auto* cancel = Make<QPushButton>(this, 2, DialogText(kDlg, 2));
  m_ok->setDefault(true);

  // Column titles are the program's own literals.
  m_targets->setHeaderLabels({"No.", "Type", "File", "Description"});
  m_targets->headerItem()->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
  const int widths[] = {50, 90, 150, 300};
  for (int c = 0; c < 4; ++c) m_targets->setColumnWidth(c, widths[c]);
  m_targets->setRootIsDecorated(false);
  m_targets->setAllColumnsShowFocus(true);
  m_targets->setSelectionMode(QAbstractItemView::SingleSelection);
  m_targets->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Grid lines; a style sheet on the items also takes their selection colours, which
  // must then be named, or the selected row is drawn in the highlight text colour alone.
  m_targets->setStyleSheet(
      "QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"
      "QTreeView::item:selected { background: palette(highlight); color: "
      "palette(highlighted-text); }");

  auto* g = new QGridLayout(this);
  auto* left = new QVBoxLayout;
  left->addWidget(Label(this, kDlg, 1201));
  left->addWidget(m_subsystems, 1);
  left->addWidget(m_all);
  g->addLayout(left, 0, 0, 2, 1);
  auto* options = new QGridLayout;
  options->addWidget(Label(this, kDlg, 1203), 0, 0);
  options->addWidget(m_dc, 0, 1);
  options->addWidget(Label(this, kDlg, 1204), 1, 0);
  options->addWidget(m_idc, 1, 1);
  options->addWidget(Label(this, kDlg, 1205), 2, 0);
  options->addWidget(m_massLaw, 2, 1);
  options->addWidget(m_erAdjust, 3, 0, 1, 2);
  options->addWidget(m_direct, 4, 0, 1, 2);
  options->setRowStretch(5, 1);
  g->addLayout(options, 0, 1);
  auto* cases = new QVBoxLayout;
  cases->addWidget(Label(this, kDlg, 1202));
  cases->addWidget(m_targets, 1);
  auto* caseButtons = new QHBoxLayout;
  caseButtons->addWidget(m_addWYX);
  caseButtons->addWidget(m_addTEMBRA);
  caseButtons->addWidget(m_remove);
  caseButtons->addStretch();
  cases->addLayout(caseButtons);
  g->addLayout(cases, 1, 1);
  g->addLayout(ButtonRow({m_writeShow, m_ok, cancel}), 2, 0, 1, 2);
  g->setColumnStretch(1, 1);
  resize(860, 520);

  connect(m_addWYX, &QPushButton::clicked, this, [this] { Guarded([this] { OnAddWYXData(); }); });
  connect(m_addTEMBRA, &QPushButton::clicked, this,
          [this] { Guarded([this] { OnAddTEMBRAData(); }); });
  connect(m_remove, &QPushButton::clicked, this, [this] { Guarded([this] { OnRemoveTarget(); }); });
  connect(m_writeShow, &QPushButton::clicked, this,
          [this] { Guarded([this] { OnWriteAndShow(); }); });
  connect(m_ok, &QPushButton::clicked, this, &CDlgMkInputSheet::accept);
  connect(cancel, &QPushButton::clicked, this, &CDlgMkInputSheet::reject);
  // clicked comes from the user alone, not from setChecked. OnInitDialog can therefore tick this
  // box without OnCheckAll overwriting the check marks just taken from the sheet.
  connect(m_all, &QCheckBox::clicked, this, [this] { OnCheckAll(); });
  connect(m_subsystems, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  // A changed check mark arrives as itemChanged, so code that sets many marks blocks the list's
  // signals and calls UpdateButtons once itself.
  connect(m_subsystems, &QListWidget::itemChanged, this, [this] { UpdateButtons(); });
  WriteControls();
  UpdateButtons();
}

// Qt deletes child widgets in the base destructor, after m_table has gone. An export dialog may
// still hold a function over that table, so it has to end here in the body. The parent test leaves
// alone a dialog that another window created.
CDlgMkInputSheet::~CDlgMkInputSheet() {
  // The export dialogs end with this one, each with its application.
  if (CDlgExportWYXData* d = GetExportWYXDialog(); d && d->parentWidget() == this) d->Finish();
  if (CDlgExportTEMBRAData* d = GetExportTEMBRADialog(); d && d->parentWidget() == this)
    d->Finish();
  ClearInputs();
}

// Deletes each case with its function. Deleting a null pFunc does nothing, so cases without a
// function need no test.
void CDlgMkInputSheet::ClearInputs() {
  for (_TAG_TARGET_DATA* item : m_inputs) {
    delete item->pFunc;
    delete item;
  }
  m_inputs.clear();
}

// The model comes first because ReadSheet needs the subsystem table and frequencies it supplies.
// Without a model the sheet is not read, and the dialog still opens, with no cases and with its
// settings as they were.
bool CDlgMkInputSheet::OnInitDialog() {
  const bool model = ReadModel();
  if (model) ReadSheet();
  m_subsystems->blockSignals(true);
  m_subsystems->clear();
  for (int i = 0; i < m_table->GetCount(); ++i) {
    auto* item = new QListWidgetItem(ToQ(m_table->GetName(i)), m_subsystems);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // The flags may have been replaced by those of the sheet, whose count need not match the
    // table. With 3 flags for 5 subsystems the last two start unticked.
    item->setCheckState(i < static_cast<int>(m_flags.size()) && m_flags[i] ? Qt::Checked
                                                                           : Qt::Unchecked);
  }
  m_subsystems->blockSignals(false);
  m_all->setChecked(true);
  FillTargetList(false);
  WriteControls();
  UpdateButtons();
  return true;
}

int CDlgMkInputSheet::DoModal() {
  OnInitDialog();
  CentreOnOwner(this);
  return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Drops the old table, frequencies, cases and flags before asking the server, so a failed read
// cannot mix two models. What was read before the failure stays: if the names arrive but the
// frequencies do not, m_arrFreq is empty or incomplete. When it is empty, UpdateButtons keeps the
// add buttons disabled.
bool CDlgMkInputSheet::ReadModel() {
  m_table->Clear();
  m_arrFreq.clear();
  ClearInputs();
  m_flags.clear();
  try {
    CBRIXSysWrapper& brix = Servers().GetBRIX(m_strModelPath.c_str(), nullptr);
    CStringVector names, freqs;
    brix.GetTargetSubsystemList(names);
    for (const std::string& n : names) {
      m_table->Add(n);
      // Each subsystem starts as selected; a sheet that reads successfully replaces these flags.
      m_flags.push_back(1);
    }
    brix.GetFreqList(freqs);
    for (const std::string& f : freqs) m_arrFreq.push_back(std::strtod(f.c_str(), nullptr));
  } catch (const CUserException&) {
    return false;
  } catch (const COleException&) {
    return false;
  } catch (const COleDispatchException&) {
    return false;
  }
  return true;
}

// Hands the model's table, frequencies and flags to the sheet reader and copies the results back
// only on success. After a failure the limits, switches and flags keep their values.
void CDlgMkInputSheet::ReadSheet() {
  WaitCursor wait;
  CMkInputSheet sheet;
  sheet.m_strWorkbookPath = m_strWorkbookPath;
  sheet.m_arrFreq = m_arrFreq;
  sheet.m_pTargetTable = m_table.get();
  sheet.m_arrTargetFlags.assign(m_flags.begin(), m_flags.end());
  BOOL ok = FALSE;
  try {
    ok = sheet.Read();
  } catch (const std::exception&) {
    ok = FALSE;
  }
  if (!ok) {
    // Cases made before the failure have not been passed to m_inputs, so they are freed here.
    for (_TAG_TARGET_DATA* item : sheet.m_arrInputs) {
      delete item->pFunc;
      delete item;
    }
    return;
  }
  m_fErrAllowDC = sheet.m_fErrAllowDC;
  m_fErrAllowIDC = sheet.m_fErrAllowIDC;
  m_fMassLawClfRate = sheet.m_fMassLawClfRate;
  m_bErAdjustAC = sheet.m_bErAdjustAC;
  m_bTrClfByDirectErOnly = sheet.m_bTrClfByDirectErOnly;
  // From here the dialog owns these cases and ClearInputs frees them. ReadModel has just emptied
  // m_inputs, so the list holds the sheet's cases alone.
  m_inputs.insert(m_inputs.end(), sheet.m_arrInputs.begin(), sheet.m_arrInputs.end());
  m_flags.assign(sheet.m_arrTargetFlags.begin(), sheet.m_arrTargetFlags.end());
}

// Rebuilds every row from m_inputs. It has to run after each change to that vector, because the
// rows store positions in it.
void CDlgMkInputSheet::FillTargetList(bool scrollToLast) {
  m_targets->clear();
  QTreeWidgetItem* last = nullptr;
  for (size_t k = 0; k < m_inputs.size(); ++k) {
    const _TAG_TARGET_DATA* c = m_inputs[k];
    auto* item = new QTreeWidgetItem(m_targets);
    item->setText(0, QString::number(static_cast<int>(k) + 1));
    item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(1, ToQ(ItemTypeName(c->nItemType)));
    item->setText(2, c->pFunc ? ToQ(c->pFunc->GetName()) : QString());
    item->setText(3, ToQ(c->strDescription));
    // The zero-based position, which OnRemoveTarget uses to find the case; the number shown in
    // column 0 is one higher.
    item->setData(0, Qt::UserRole, static_cast<int>(k));
    last = item;
  }
  if (scrollToLast && last) m_targets->scrollToItem(last);
}

void CDlgMkInputSheet::WriteControls() {
  m_dc->setText(FloatText(m_fErrAllowDC));
  m_idc->setText(FloatText(m_fErrAllowIDC));
  m_massLaw->setText(FloatText(m_fMassLawClfRate));
  m_erAdjust->setChecked(m_bErAdjustAC);
  m_direct->setChecked(m_bTrClfByDirectErOnly);
}

// Stops at the first field that does not parse, puts the focus there and selects its text. Fields
// before it are already stored by then: with a bad second number the first member is new, while
// the third and both switches are unchanged.
bool CDlgMkInputSheet::ReadControls() {
  QLineEdit* const edits[] = {m_dc, m_idc, m_massLaw};
  float* const values[] = {&m_fErrAllowDC, &m_fErrAllowIDC, &m_fMassLawClfRate};
  for (int i = 0; i < 3; ++i) {
    float v = 0;
    if (!ParseFloat(edits[i]->text(), v)) {
      AfxMessageBox(res::IDP_PARSE_REAL, MB_OK | MB_ICONEXCLAMATION);
      edits[i]->setFocus();
      edits[i]->selectAll();
      return false;
    }
    *values[i] = v;
  }
  m_bErAdjustAC = m_erAdjust->isChecked();
  m_bTrClfByDirectErOnly = m_direct->isChecked();
  return true;
}

// Adding needs a model, at least one ticked subsystem and the band frequencies a function is built
// on. Writing also needs a workbook path and at least one case, but does not test the frequencies.
void CDlgMkInputSheet::UpdateButtons() {
  bool anyChecked = false;
  for (int i = 0; i < m_subsystems->count(); ++i)
    anyChecked = anyChecked || m_subsystems->item(i)->checkState() == Qt::Checked;
  const bool canAdd = !m_strModelPath.empty() && anyChecked && !m_arrFreq.empty();
  m_addWYX->setEnabled(canAdd);
  m_addTEMBRA->setEnabled(canAdd);
  m_remove->setEnabled(canAdd);
  const bool canWrite =
      !m_strModelPath.empty() && !m_strWorkbookPath.empty() && anyChecked && !m_inputs.empty();
  m_ok->setEnabled(canWrite);
  m_writeShow->setEnabled(canWrite);
}

// Takes the limits and switches from the members, not the controls, so ReadControls must have
// succeeded first. The flags are rebuilt from the check marks; the list was filled in table order,
// so flag i belongs to subsystem i.
bool CDlgMkInputSheet::WriteSheet(bool show) {
  WaitCursor wait;
  m_flags.clear();
  for (int i = 0; i < m_subsystems->count(); ++i)
    m_flags.push_back(m_subsystems->item(i)->checkState() == Qt::Checked ? 1 : 0);
  CMkInputSheet sheet;
  sheet.m_strWorkbookPath = m_strWorkbookPath;
  sheet.m_strProjectPath = m_strModelPath;
  sheet.m_fErrAllowDC = m_fErrAllowDC;
  sheet.m_fErrAllowIDC = m_fErrAllowIDC;
  sheet.m_fMassLawClfRate = m_fMassLawClfRate;
  sheet.m_bErAdjustAC = m_bErAdjustAC ? TRUE : FALSE;
  sheet.m_arrFreq = m_arrFreq;
  sheet.m_pTargetTable = m_table.get();
  // The sheet gets the same case pointers, and the dialog goes on owning and freeing them.
  sheet.SetInputs(m_inputs);
  sheet.m_bTrClfByDirectErOnly = m_bTrClfByDirectErOnly ? TRUE : FALSE;
  sheet.m_arrTargetFlags.assign(m_flags.begin(), m_flags.end());
  return sheet.Write(show ? TRUE : FALSE) != FALSE;
}

// Closes the dialog only after a successful write. A bad number, a declined question or a failed
// write leaves it open with the cases intact.
void CDlgMkInputSheet::accept() {
  Guarded([this] {
    // A number that does not read is told before the question, not after the yes.
    if (!ReadControls()) return;
    if (AfxMessageBox(res::IDP_ASK_WRITE_INPUT_SHEET, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
      return;
    if (WriteSheet(false)) {
      QDialog::accept();
      return;
    }
    AfxMessageBox(res::IDP_SHEET_WRITE_FAILED, MB_OK | MB_ICONEXCLAMATION);
  });
}

// Unlike accept, it leaves the dialog open after a successful write too.
void CDlgMkInputSheet::OnWriteAndShow() {
  if (!ReadControls()) return;
  if (GfxWarningBoxId(res::IDP_ASK_WRITE_AND_SHOW, 1, 0) != 1) return;
  if (!WriteSheet(true)) AfxMessageBox(res::IDP_SHEET_WRITE_FAILED, MB_OK | MB_ICONEXCLAMATION);
}

void CDlgMkInputSheet::OnCheckAll() {
  const Qt::CheckState state = m_all->isChecked() ? Qt::Checked : Qt::Unchecked;
  // Otherwise every changed item would run UpdateButtons, which walks the whole list: up to 100 x
  // 100 checks for 100 subsystems.
  m_subsystems->blockSignals(true);
  for (int i = 0; i < m_subsystems->count(); ++i) m_subsystems->item(i)->setCheckState(state);
  m_subsystems->blockSignals(false);
  UpdateButtons();
}

void CDlgMkInputSheet::OnAddWYXData() { AddData(0); }

void CDlgMkInputSheet::OnAddTEMBRAData() { AddData(-1); }

// The mode chosen in the small dialog decides the path: -2 picks files at once, -1 opens the
// TEMBRA export and any other value the WYX export.
void CDlgMkInputSheet::AddData(int proposedMode) {
  CDlgMkNewModel dlg(this);
  dlg.m_nMode = proposedMode;
  if (dlg.DoModal() != IDOK) return;
  m_nLastAddMode = dlg.m_nMode;
  if (m_nLastAddMode == -2)
    AddExistingFiles();
  else
    OpenExportDialog(m_nLastAddMode);
}

// Returns as soon as the dialog is shown. The finished case arrives later through AddTEMBRATarget
// or AddWYXTarget, so nothing may be expected in m_inputs when this ends.
void CDlgMkInputSheet::OpenExportDialog(int mode) {
  const int bands = static_cast<int>(m_arrFreq.size());
  if (mode == -1) {
    // With one already open, the create function would return nullptr and the calls below would go
    // through it.
    if (GetExportTEMBRADialog()) return;
    CDlgExportTEMBRAData* d = CreateExportTEMBRADialog(this);
    d->SetTargets(m_table.get(), bands, m_arrFreq);
    d->SetProjectFolder(ProjectFolder());
    CentreOnOwner(d);
    d->show();
  } else {
    // Here the create function would return the existing dialog, and SetTargets would change its
    // table and bands while it is in use.
    if (GetExportWYXDialog()) return;
    CDlgExportWYXData* d = CreateExportWYXDialog(this);
    d->SetTargets(m_table.get(), bands, m_arrFreq);
    d->SetProjectFolder(ProjectFolder());
    CentreOnOwner(d);
    d->show();
  }
}

std::string CDlgMkInputSheet::ProjectFolder() const {
  // The working copy of the workbook lies in the project folder, where the later steps
  // look for the input-energy files.
  const std::string folder = FolderOf(m_strWorkbookPath);
  // A workbook path without a folder part falls back to the general project folder.
  return folder.empty() ? GetProjectFolder() : folder;
}

// Makes one case for each chosen path, without opening the files: only the name is kept, the index
// values are the band frequencies and the values are left empty. Choosing the same file again adds
// another case. Cancelling the prompt changes nothing.
void CDlgMkInputSheet::AddExistingFiles() {
  std::vector<std::string> paths;
  if (!Ui().MultiFileDialog(paths, LoadStringId(res::IDS_FILTER_INPUT_ENERGY),
                            LoadStringId(res::IDS_TITLE_OPEN_INPUT_ENERGY), this))
    return;
  const int bands = static_cast<int>(m_arrFreq.size());
  for (const std::string& path : paths) {
    auto* f = new CZeVecFunc(FileNameOf(path, true), m_table.get(), bands, nullptr, -1);
    for (int b = 0; b < bands; ++b) f->DataIndex(b) = m_arrFreq[b];
    f->Empty();
    // Type -2 marks a case made from an existing file; its description stays empty.
    m_inputs.push_back(new _TAG_TARGET_DATA{f, std::string(), -2});
  }
  FillTargetList(false);
  UpdateButtons();
}

// Takes ownership of func; the caller must not delete it afterwards.
void CDlgMkInputSheet::AppendCase(CZeVecFunc* func, const std::string& description, int type,
                                  bool scrollToLast) {
  m_inputs.push_back(new _TAG_TARGET_DATA{func, description, type});
  FillTargetList(scrollToLast);
  UpdateButtons();
}

// Does nothing when the export has built no function. TakeFunction releases the dialog's pointer,
// so the function has one owner at a time and a second call without a new export adds no
// duplicate.
void CDlgMkInputSheet::AddWYXTarget(CDlgExportWYXData& dlg) {
  if (!dlg.Function()) return;
  const std::string description = dlg.Description();
  AppendCase(dlg.TakeFunction(), description, CWYXWrapper::TypeFromPath(dlg.ProjectPath()), false);
}

// Same handover as for WYX, but the type is fixed at -1 and the list scrolls to the new row.
void CDlgMkInputSheet::AddTEMBRATarget(CDlgExportTEMBRAData& dlg) {
  if (!dlg.Function()) return;
  const std::string description = dlg.Description();
  AppendCase(dlg.TakeFunction(), description, -1, true);
}

void CDlgMkInputSheet::OnRemoveTarget() {
  const QList<QTreeWidgetItem*> selected = m_targets->selectedItems();
  if (selected.isEmpty()) return;
  const int i = selected.front()->data(0, Qt::UserRole).toInt();
  // A row whose stored position no longer fits the vector is ignored rather than used as an index.
  if (i < 0 || i >= static_cast<int>(m_inputs.size())) return;
  _TAG_TARGET_DATA* item = m_inputs[i];
  const std::string name = item->pFunc ? item->pFunc->GetName() : std::string();
  if (MessageBoxFmt(res::IDP_ASK_REMOVE_CASE, MB_YESNO | MB_ICONQUESTION, i + 1, name) != IDYES)
    return;
  // The case owns its function: both go.
  delete item->pFunc;
  delete item;
  m_inputs.erase(m_inputs.begin() + i);
  // Erasing shifts the later cases down, so their stored positions must be renewed: after removing
  // case 2 of 4, the old 3 and 4 become 2 and 3.
  FillTargetList(false);
  UpdateButtons();
}

}  // namespace qelso::ui
