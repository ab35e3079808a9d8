/*
 * Builds and runs the start dialog, the project settings dialog and the About box, and joins them
 * to the application object. BindProjectDialogs fills the application's hooks with lambdas, and
 * those for the start dialog and the About box create it on the stack and run it modally through
 * Exec. The start and settings dialogs turn button clicks into calls on a host fixed at
 * construction; when none is passed, the shared g_host pointer decides which one. The settings
 * dialog works on its own copies of model path and symmetry, and the project changes only in OnOK.
 * Its edit mode must be set before DoModal, which reads it while preparing the controls.
 */
#include "app/ui/dlgproject.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/base/uiservices.h"
#include "app/base/version.h"
#include "app/exchange/servers.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/ui/controls.h"
#include "app/ui/dialoghelpers.h"
#include "app/ui/dlgpostprocessor.h"
#include "app/ui/qelsoapp.h"
#include "app/ui/uitext.h"
#include "app/ui/versioncheck.h"
#include "app/ui/zewinapp.h"
#include "gfx/warnbox.h"

namespace qelso::ui {

namespace {

// Translates Qt's result into the IDOK/IDCANCEL pair that the DoModal methods return; anything but
// Accepted counts as IDCANCEL.
int Exec(QDialog* d) {
  CentreOnOwner(d);
  return d->exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Folder (with its last separator) and the file name without its extension; stored
// paths may use either separator.
void SplitRecentPath(const std::string& path, std::string& title, std::string& folder) {
  // With "C:\work\hall.v2.qel" the last separator is at 7, so folder becomes "C:\work\" and title
  // "hall.v2.qel", cut at its last dot to "hall.v2". A path without a separator gives an empty
  // folder.
  const size_t sep = path.find_last_of("/\\");
  folder = sep == std::string::npos ? "" : path.substr(0, sep + 1);
  title = sep == std::string::npos ? path : path.substr(sep + 1);
  const size_t dot = title.rfind('.');
  // A dot at position 0 is part of the name: ".qel" stays ".qel" instead of becoming an empty
  // title.
  if (dot != std::string::npos && dot > 0) title.resize(dot);
}

// Null means the application's own host. The pointer is not owned, so an installed host must
// outlive its use by the dialogs.
IProjectDialogHost* g_host = nullptr;

}  // namespace

// --- the host on the application base --------------------------------------------------------

std::vector<std::string> CAppProjectDialogHost::GetRecentFileNames() {
  std::vector<std::string> out;
  if (CQELSOApp* app = TheQELSOApp()) app->GetRecentFileNames(out);
  return out;
}

void CAppProjectDialogHost::FileNew() {
  if (CZeWinApp* app = TheApp()) app->OnFileNew();
}

// Returns true only when a document really came back, so a cancelled prompt or a failed open
// leaves the start dialog standing.
bool CAppProjectDialogHost::FileOpen(QWidget* owner) {
  CZeWinApp* app = TheApp();
  if (!app) return false;
  std::string filter;
  // The filter is a run of "text|pattern|" pairs closed by a second bar. A name "Projects" with
  // the extension ".qel" gives "Projects|*.qel|", followed by the all-files pair. The extension
  // must bring its own dot, and a template lacking either string adds no pair.
  if (CDocTemplate* t = app->FindTemplateByResource(res::IDR_MAINFRAME)) {
    const std::string name = t->DocString(3), ext = t->DocString(4);
    if (!name.empty() && !ext.empty()) filter += name + "|*" + ext + "|";
  }
  filter += LoadStringId(res::AFX_IDS_ALLFILTER) + "|*.*||";
  std::string path;
  if (!Ui().OpenFileDialog(path, filter, LoadStringId(res::AFX_IDS_OPENFILE), owner)) return false;
  return app->OpenOrNewDocument(path.c_str()) != nullptr;
}

void CAppProjectDialogHost::OpenRecentFile(int index) {
  if (CZeWinApp* app = TheApp()) app->OnOpenRecentFile(index);
}

bool CAppProjectDialogHost::HasCurrentDocument() { return AppState().m_pCurrentDoc != nullptr; }

void CAppProjectDialogHost::AppAbout(QWidget* parent) {
  CAboutDlg dlg(parent);
  dlg.DoModal();
}

void CAppProjectDialogHost::CheckLatestVersion() { OnCheckLatestVersion(); }

// Without an application object there is nothing to ask, and the answer is true.
bool CAppProjectDialogHost::CheckTEMBRAVersion() {
  CQELSOApp* app = TheQELSOApp();
  return app ? app->CheckTEMBRAVersion() != FALSE : true;
}

// Writes symmetry only when it returns true; on false the caller's value is untouched.
bool CAppProjectDialogHost::ReadModelSymmetry(const std::string& path, QWidget* busyParent,
                                              int& symmetry) {
  CBRIXSysWrapper& brix = Servers().GetBRIX(path.c_str(), busyParent);
  CZeCOM_BRIXOptions options;
  if (!brix.GetOptions(options)) return false;
  symmetry = static_cast<int>(options.GetProcessMethod(0));
  return true;
}

void CAppProjectDialogHost::RunStandalonePostProcessor() {
  Servers().QuitExcel();
  // The destructor does the closing work, so the servers are also quit when the dialog throws. The
  // object has to exist before the dialog starts.
  struct QuitAfter {
    ~QuitAfter() {
      Servers().QuitBRIX();
      Servers().QuitExcel();
    }
  } quit;
  // An empty std::function would throw when called, hence the test.
  if (runPostProcessorDialog) runPostProcessorDialog();
}

// Has to run before the application object starts using its hooks; main calls it before it
// constructs CQELSOApp.
void BindProjectDialogs() {
  CQELSOApp::Hooks& hooks = CQELSOApp::DialogHooks();
  // The start-up check runs on and deletes itself; the start dialog does not wait for it.
  hooks.autoCheckLatestVersion = [] { StartupLatestVersionCheck(); };
  hooks.checkLatestVersion = [] { OnCheckLatestVersion(); };
  hooks.showHistory = [] { OnShowHistory(); };
  hooks.startDialog = [](QWidget* owner) {
    CDlgProjectFile dlg(owner);
    return dlg.DoModal();
  };
  hooks.aboutDialog = [](QWidget* owner) {
    CAboutDlg dlg(owner);
    dlg.DoModal();
  };
  // Set on the application's host itself, not on ProjectDialogHost(), so a replacement host
  // installed earlier is not affected.
  ApplicationDialogHost().runPostProcessorDialog = [] {
    RunPostProcessorDialog(nullptr, true, nullptr);
  };
}

int RunProjectSettingsDialog(CQELSOProject* project, int editMode, QWidget* parent) {
  CDlgProject dlg(project, parent);
  dlg.m_nEditMode = editMode;
  return dlg.DoModal();
}

// Created at the first call and kept until the program ends, so references held by dialogs stay
// valid.
CAppProjectDialogHost& ApplicationDialogHost() {
  static CAppProjectDialogHost host;
  return host;
}

// Dialogs keep the reference they get here, so installing another host later does not redirect a
// dialog that already exists.
IProjectDialogHost& ProjectDialogHost() { return g_host ? *g_host : ApplicationDialogHost(); }

// Returns the earlier pointer, which may be null, so that a caller can put it back afterwards.
// Passing null returns to the application's host.
IProjectDialogHost* SetProjectDialogHost(IProjectDialogHost* host) {
  IProjectDialogHost* previous = g_host;
  g_host = host;
  return previous;
}

// --- start dialog ----------------------------------------------------------------------------

CDlgProjectFile::CDlgProjectFile(QWidget* parent, IProjectDialogHost* host)
    : QDialog(parent), host_(host ? *host : ProjectDialogHost()) {
  const unsigned d = res::IDD_PROJECT_FILE;
  SetResourceId(this, d);
  setWindowTitle(DialogText(d, 0));

  m_btnNew = Make<CSXButton>(this, res::ID_FILE_NEW, DialogText(d, res::ID_FILE_NEW));
  m_btnOpen = Make<CSXButton>(this, res::ID_FILE_OPEN, DialogText(d, res::ID_FILE_OPEN));
  m_btnOpenSelected = Make<CSXButton>(this, kOpenSelected, DialogText(d, kOpenSelected));
  auto* about = Make<QPushButton>(this, kAbout, DialogText(d, kAbout));
  auto* check = Make<QPushButton>(this, kCheckVersion, DialogText(d, kCheckVersion));
  auto* cancel = Make<QPushButton>(this, IDCANCEL, DialogText(d, IDCANCEL));
  for (QPushButton* b : {static_cast<QPushButton*>(m_btnNew), static_cast<QPushButton*>(m_btnOpen)})
    b->setMinimumSize(190, 36);
  m_btnOpenSelected->setMinimumSize(90, 26);

  m_btnNew->SetIcon(res::IDI_PROJECT, 24, 24);
  m_btnOpen->SetIcon(res::IDI_BROWSE, 24, 24);
  m_btnOpenSelected->SetIcon(res::IDI_BROWSE, 16, 16);
  m_btnOpenSelected->SetImageTextGap(-5);
  // Stays disabled until the list first receives the focus; eventFilter enables it.
  m_btnOpenSelected->setEnabled(false);

  m_list = Make<QTreeWidget>(this, kRecentList);
  m_list->setColumnCount(2);
  m_list->setHeaderLabels({UiText(res::IDS_COL_FILE_NAME), UiText(res::IDS_COL_FOLDER)});
  m_list->setColumnWidth(0, 100);
  m_list->setColumnWidth(1, 250);
  m_list->setRootIsDecorated(false);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setAllColumnsShowFocus(true);
  m_list->setMinimumSize(380, 140);
  // Lets eventFilter see the list's focus and key events before the list handles them.
  m_list->installEventFilter(this);

  connect(m_btnNew, &QPushButton::clicked, this, [this] { Guarded([this] { OnNew(); }); });
  connect(m_btnOpen, &QPushButton::clicked, this, [this] { Guarded([this] { OnOpen(); }); });
  connect(m_btnOpenSelected, &QPushButton::clicked, this,
          [this] { Guarded([this] { OnOpenSelected(); }); });
  connect(m_list, &QTreeWidget::itemDoubleClicked, this,
          [this] { Guarded([this] { OnOpenSelected(); }); });
  connect(about, &QPushButton::clicked, this,
          [this] { Guarded([this] { host_.AppAbout(this); }); });
  connect(check, &QPushButton::clicked, this,
          [this] { Guarded([this] { host_.CheckLatestVersion(); }); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  top->addWidget(m_btnNew);
  top->addWidget(m_btnOpen);
  top->addStretch();
  auto* recentHead = new QHBoxLayout;
  recentHead->addWidget(Label(this, d, 1201));
  recentHead->addStretch();
  recentHead->addWidget(m_btnOpenSelected);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(about);
  bottom->addWidget(check);
  bottom->addStretch();
  bottom->addWidget(cancel);
  auto* v = new QVBoxLayout(this);
  v->addLayout(top);
  v->addLayout(recentHead);
  v->addWidget(m_list);
  v->addLayout(bottom);

  FillRecentList();
}

int CDlgProjectFile::DoModal() { return Exec(this); }

// Rows keep the order of the host's list, because OnOpenSelected passes the row number on as the
// recent-file index. Sorting or skipping rows here would open the wrong project.
void CDlgProjectFile::FillRecentList() {
  m_list->clear();
  for (const std::string& path : host_.GetRecentFileNames()) {
    std::string title, folder;
    SplitRecentPath(path, title, folder);
    auto* item = new QTreeWidgetItem(m_list, {ToQ(title), ToQ(folder)});
    // The full path, including the extension that the title column drops.
    item->setToolTip(1, ToQ(path));
  }
}

// Closes the dialog without asking for a result; if FileNew throws, accept is not reached and the
// dialog stays open.
void CDlgProjectFile::OnNew() {
  host_.FileNew();
  accept();
}

void CDlgProjectFile::OnOpen() {
  if (host_.FileOpen(this)) accept();
}

// Takes the topmost selected row and does nothing when no row is selected, which can happen since
// the button is enabled by focus and not by selection.
void CDlgProjectFile::OnOpenSelected() {
  int first = -1;
  for (QTreeWidgetItem* item : m_list->selectedItems()) {
    const int i = m_list->indexOfTopLevelItem(item);
    if (i >= 0 && (first < 0 || i < first)) first = i;
  }
  if (first < 0) return;
  host_.OpenRecentFile(first);
  // OpenRecentFile returns nothing, so success is read from the current document. Without one the
  // dialog stays, and the list is read again because a failed entry may have been removed, which
  // shifts the row numbers.
  if (host_.HasCurrentDocument()) {
    accept();
  } else {
    FillRecentList();
  }
}

bool CDlgProjectFile::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list && event->type() == QEvent::FocusIn) m_btnOpenSelected->setEnabled(true);
  // Enter on a chosen recent project opens it; the list would pass the key on to the
  // dialog, whose default button starts a new project.
  if (watched == m_list && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !m_list->selectedItems().isEmpty()) {
      Guarded([this] { OnOpenSelected(); });
      // Returning true stops the key here; other keys, and Enter without a selection, take the
      // normal way.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CDlgProjectFile::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can be shown more than once; the flag keeps the check to the first time.
  if (checkedTEMBRA_) return;
  checkedTEMBRA_ = true;
  // Once the dialog is on the screen; its answer does not stop the dialog.
  QTimer::singleShot(0, this, [this] { Guarded([this] { host_.CheckTEMBRAVersion(); }); });
}

// --- project settings ------------------------------------------------------------------------

CDlgProject::CDlgProject(CQELSOProject* project, QWidget* parent, IProjectDialogHost* host)
    : QDialog(parent), host_(host ? *host : ProjectDialogHost()), m_pProject(project) {
  // Only builds the controls. Values and the edit mode are applied in InitDialog, because callers
  // set m_nEditMode after construction.
  const unsigned d = res::IDD_PROJECT;
  SetResourceId(this, d);
  setWindowTitle(DialogText(d, 0));
  m_editPath = Make<QLineEdit>(this, kModelPath);
  m_editPath->setReadOnly(true);
  m_editPath->setMinimumWidth(360);
  m_btnBrowse = Make<CSXButton>(this, kBrowse, DialogText(d, kBrowse));
  m_btnBrowse->SetIcon(res::IDI_BROWSE, 16, 16);
  m_btnBrowse->setMinimumWidth(110);
  m_editSymmetry = Make<QLineEdit>(this, kSymmetry);
  m_editSymmetry->setReadOnly(true);
  m_postProcessor = Make<QPushButton>(this, kPostProcessor, DialogText(d, kPostProcessor));
  m_ok = Make<QPushButton>(this, IDOK, DialogText(d, IDOK));
  m_cancel = Make<QPushButton>(this, IDCANCEL, DialogText(d, IDCANCEL));
  m_ok->setDefault(true);

  connect(m_btnBrowse, &QPushButton::clicked, this, [this] { Guarded([this] { OnBrowse(); }); });
  connect(m_postProcessor, &QPushButton::clicked, this,
          [this] { Guarded([this] { OnPostProcessor(); }); });
  connect(m_ok, &QPushButton::clicked, this, [this] { Guarded([this] { OnOK(); }); });
  // reject is virtual, so this connection reaches the override below and obeys the edit mode.
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* g = new QGridLayout;
  g->addWidget(Label(this, d, 1201), 0, 0);
  g->addWidget(m_editPath, 0, 1);
  g->addWidget(m_btnBrowse, 0, 2);
  g->addWidget(Label(this, d, 1202), 1, 0);
  g->addWidget(m_editSymmetry, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_postProcessor);
  buttons->addStretch();
  buttons->addWidget(m_ok);
  buttons->addWidget(m_cancel);
  auto* v = new QVBoxLayout(this);
  v->addLayout(g);
  v->addStretch();
  v->addLayout(buttons);
}

// Copies the project's values into the dialog. With a null project the path stays empty and the
// symmetry keeps its initial -1.
void CDlgProject::InitDialog() {
  if (m_pProject) {
    m_strModelPath = m_pProject->GetModelPath(false);
    m_nSymmetryType = m_pProject->m_nSymmetryType;
  }
  m_strSymmetry = SymmetryName(m_nSymmetryType);
  const bool edit = m_nEditMode == 1;
  m_btnBrowse->setEnabled(edit);
  m_cancel->setEnabled(edit);
  // Browse only: no close box, OK is the only way out.
  setWindowFlag(Qt::WindowCloseButtonHint, edit);
  setWindowFlag(Qt::WindowSystemMenuHint, edit);
  UpdateControls();
}

void CDlgProject::UpdateControls() {
  m_editPath->setText(ToQ(m_strModelPath));
  m_editSymmetry->setText(ToQ(m_strSymmetry));
  // OK needs a model path, so an editable project without one cannot be confirmed until Browse has
  // supplied it.
  m_ok->setEnabled(!m_strModelPath.empty());
}

int CDlgProject::DoModal() {
  // Must come before the dialog is shown: Qt hides a visible window when its flags change.
  InitDialog();
  return Exec(this);
}

// Escape, Cancel and the window's close request all arrive here. Outside edit mode the call is
// dropped and the dialog stays open.
void CDlgProject::reject() {
  if (m_nEditMode == 1) QDialog::reject();
}

// Changes the dialog's copies only; the project still has its old model until OnOK, so Cancel
// undoes a browse.
void CDlgProject::OnBrowse() {
  std::string path;
  if (!Ui().OpenFileDialog(path, LoadStringId(res::IDS_FILTER_MODEL),
                           LoadStringId(res::IDS_TITLE_OPEN_MODEL), this)) {
    return;
  }
  try {
    int symmetry = -1;
    if (host_.ReadModelSymmetry(path, this, symmetry)) {
      const std::string name = SymmetryName(symmetry);
      const std::string text =
          FormatMessageText(LoadStringId(res::IDP_CONFIRM_MODEL_CHANGE), {name});
      const std::string caption = LoadStringId(res::IDS_CAPTION_MODEL_CHANGED);
      // Only the answer 1 takes the new model. Path, name and number are replaced together, so the
      // symmetry shown always belongs to the path beside it.
      if (GfxWarningBox(text.c_str(), 1, caption.c_str()) == 1) {
        m_strModelPath = path;
        m_strSymmetry = name;
        m_nSymmetryType = symmetry;
      }
    }
  } catch (...) {
    // Brings the fields up to date before the exception travels on to the caller.
    UpdateControls();
    throw;
  }
  UpdateControls();
}

void CDlgProject::OnOK() {
  // In browse mode, or without a project, OK just closes the dialog and writes nothing.
  if (m_nEditMode == 1 && m_pProject) {
    m_pProject->SetModelPath(m_strModelPath);
    m_pProject->m_nSymmetryType = m_nSymmetryType;
  }
  accept();
}

void CDlgProject::OnPostProcessor() { host_.RunStandalonePostProcessor(); }

// --- About box -------------------------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  const unsigned d = res::IDD_ABOUTBOX;
  SetResourceId(this, d);
  setWindowTitle(DialogText(d, 0));
  m_description = Make<QLabel>(this, kDescription);
  m_copyright = Make<QLabel>(this, kCopyright);
  auto* ok = Make<QPushButton>(this, IDOK, DialogText(d, IDOK));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  CVerRes version;
  // The texts come from the version data of the program module itself, so nothing here needs
  // changing for a new version.
  version.Load(ProgramModulePath());
  // "%s\r\nVersion. %s"; a label breaks at the LF alone.
  m_description->setText(ToQ(FormatMessageText(
      "%s\nVersion. %s", {version.GetFileDescription(), version.GetVersionString()})));
  m_copyright->setText(ToQ(version.GetLegalCopyright()));
  // Plain text keeps Qt from guessing the format, so characters such as "<" in the version data
  // are shown as they are.
  m_description->setTextFormat(Qt::PlainText);
  m_copyright->setTextFormat(Qt::PlainText);

  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  auto* texts = new QVBoxLayout;
  texts->addWidget(m_description);
  texts->addWidget(m_copyright);
  auto* h = new QHBoxLayout;
  h->addWidget(icon, 0, Qt::AlignTop);
  h->addLayout(texts, 1);
  h->addWidget(ok, 0, Qt::AlignTop);
  auto* v = new QVBoxLayout(this);
  v->addLayout(h);
  setMinimumWidth(340);
}

int CAboutDlg::DoModal() { return Exec(this); }

}  // namespace qelso::ui
