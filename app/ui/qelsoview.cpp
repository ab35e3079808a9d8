/*
 * Builds a grid of command buttons whose colour and enabled state come from the current project's
 * progress code, and turns each press into a run of a panel manager. A press goes to OnCommand,
 * which marks the panel as running, picks the handler and reports exceptions; the handler asks
 * first, then makes a manager through the installed factory, runs it and shows a closing message.
 * The command table supplies ranges, runners and message ids, while run-all has its own step list.
 * The running flag is shared by every view, so one command at a time holds for the whole process.
 */
#include "app/ui/qelsoview.h"

#include <QGridLayout>
#include <QMainWindow>
#include <QStatusBar>
#include <exception>
#include <initializer_list>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/model/data/dbsupport.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "app/ui/uitext.h"
#include "app/ui/zewinapp.h"

namespace qelso::ui {

int g_nViewFormID = res::IDD_FORM_STANDARD;

namespace {

using R = PanelRunner;
constexpr int kStd = 101, kDet = 102;
bool g_running = false;

// Held in a function-local static, so it is constructed on first use and can be set or read even
// during the static initialisation of another file.
PanelManagerFactory& Factory() {
  static PanelManagerFactory f;
  return f;
}

// The manager of one command; a message and nullptr when none is bound.
std::unique_ptr<IPanelManager> MakeManager() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  // Needs a document, its project and an installed factory. Callers treat nullptr as a failed run.
  if (!doc || !doc->m_pProject || !Factory()) return nullptr;
  return Factory()(*doc);
}

// Without a document or project the code is 0, the same value a project without progress gives, so
// only the rows with lower 0 come out enabled.
unsigned ProgressCode() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  return doc && doc->m_pProject ? doc->m_pProject->GetProgressCode() : 0;
}

QWidget* MainWindowOf() { return TheApp() ? TheApp()->MainWindow() : nullptr; }

// The progress window closes on every way out of a command.
struct ProgressGuard {
  // Set only after the window was requested, so a guard that never reached Open destroys nothing.
  bool open = false;
  void Open(bool singleBar) {
    CreateProgressDialog(MainWindowOf(), singleBar);
    open = true;
  }
  ~ProgressGuard() {
    if (open) DestroyProgressDialog();
  }
};

}  // namespace

const PanelManagerFactory& ProjectManagerFactory() { return Factory(); }
void SetProjectManagerFactory(PanelManagerFactory factory) { Factory() = std::move(factory); }

// The rows from 1024 to 1022 form one chain when sorted by range: each lower equals the upper of
// the step before. Row order does not matter for that; 1013 (1070 to 1080) stands after 1023 yet
// falls between 1011 and 1015. A runner listed twice differs by mode and range, as RadClfs does in
// 1013 and 1026.
const std::vector<PanelCommand>& PanelCommands() {
  static const std::vector<PanelCommand> commands = {
      {1002, 0, 0, 1010, R::NewProject, 0, false, 5176, 5012, 5004, 32777},
      {1003, 0, 1010, 1012, R::MakeInputSheet, 0, false, 5106, 5108, 5107, 32778},
      {1006, 0, 1012, 1014, R::ERCheck, 0, false, 5100, 5101, 5102, 32779},
      {1000, kStd, 1012, 1020, R::BuildModelInfo, 0, true, 5080, 5048, 0, 32799},
      {1024, kDet, 1012, 1020, R::BuildModelInfo, 0, true, 5066, 5034, 5005, 32780},
      {1004, kDet, 1020, 1030, R::ExteriorModel, 0, true, 5067, 5035, 5020, 32781},
      {1025, kDet, 1030, 1040, R::ExteriorDClfTDlf, 0, true, 5068, 5036, 5021, 32782},
      {1007, kDet, 1040, 1050, R::ExteriorClfDip, 0, true, 5069, 5037, 5022, 32783},
      {1009, kDet, 1050, 1060, R::TrCLF2Targets, 0, true, 5070, 5038, 5023, 32784},
      {1011, kDet, 1060, 1070, R::PanelClfs, 0, true, 5071, 5039, 5024, 32785},
      {1015, kDet, 1080, 1090, R::Cavity2PanelClfs, 0, true, 5075, 5043, 5028, 32787},
      {1016, kDet, 1090, 1100, R::A2SNegativeClfFix, 0, true, 5117, 5118, 5119, 32788},
      {1012, kDet, 1100, 1110, R::Sip2PanelClfs, 0, true, 5072, 5040, 5025, 32789},
      {1019, kDet, 1110, 1120, R::SI2SNegativeClfFix, 0, true, 5121, 5122, 5123, 32790},
      {1021, kDet, 1130, 1140, R::Cavity2PanelClfs, 1, true, 5075, 5043, 5028, 32792},
      {1023, kDet, 1140, 1150, R::Sip2PanelClfs, 1, true, 5072, 5040, 5025, 32793},
      {1013, kDet, 1070, 1080, R::RadClfs, 0, true, 5073, 5041, 5026, 32786},
      {1014, kDet, 1150, 1160, R::RadClfDip, 0, true, 5074, 5042, 5027, 32794},
      {1017, kDet, 1160, 1170, R::ExteriorIDCGClf, 0, true, 5076, 5044, 5029, 32795},
      {1018, kDet, 1170, 1180, R::TrRadClf, 0, true, 5077, 5045, 5030, 32796},
      {1020, kDet, 1180, 1190, R::ExportModelData, 0, true, 5078, 5046, 5031, 32797},
      {1022, kDet, 1190, 1200, R::Results, 0, true, 5079, 5047, 5032, 32798},
      {1026, kDet, 1120, 1130, R::RadClfs, 1, true, 5073, 5041, 5026, 32791},
      {1008, 0, 1200, 1210, R::NgIPCheck, 0, false, 5103, 5104, 5105, 5110},
      {1005, 0, 1200, 1220, R::PostProcessor, 0, false, 5083, 5084, 5085, 32800},
  };
  return commands;
}

// The pointer leads into the static table and stays valid for the life of the program.
const PanelCommand* FindPanelCommand(unsigned id) {
  for (const auto& c : PanelCommands())
    if (c.id == id) return &c;
  return nullptr;
}

// Follows the ranges of the command table from 1020 up to 1200, not its row order. The build is
// absent because OnRunAll runs it first. Runner, mode and fail id repeat the table's values, so a
// changed step has to be changed in both places.
const std::vector<RunAllStep>& RunAllSteps() {
  static const std::vector<RunAllStep> steps = {
      {R::ExteriorModel, 0, 5020},    {R::ExteriorDClfTDlf, 0, 5021},
      {R::ExteriorClfDip, 0, 5022},   {R::TrCLF2Targets, 0, 5023},
      {R::PanelClfs, 0, 5024},        {R::RadClfs, 0, 5026},
      {R::Cavity2PanelClfs, 0, 5028}, {R::A2SNegativeClfFix, 0, 5119},
      {R::Sip2PanelClfs, 0, 5025},    {R::SI2SNegativeClfFix, 0, 5123},
      {R::RadClfs, 1, 5026},          {R::Cavity2PanelClfs, 1, 5028},
      {R::Sip2PanelClfs, 1, 5025},    {R::RadClfDip, 0, 5027},
      {R::ExteriorIDCGClf, 0, 5029},  {R::TrRadClf, 0, 5030},
      {R::ExportModelData, 0, 5031},  {R::Results, 0, 5032},
  };
  return steps;
}

bool CQELSOView::CommandRunning() { return g_running; }

// Any form id other than 102 gives the standard form.
CQELSOView::CQELSOView(int formId, QWidget* parent)
    : QWidget(parent), formId_(formId == kDet ? kDet : kStd) {
  SetResourceId(this, static_cast<unsigned>(formId_));
  // The shared head, the form's own buttons, the shared tail.
  const auto withEnds = [this](std::initializer_list<unsigned> detailed) {
    std::vector<unsigned> ids = {1002, 1003, 1006};
    if (formId_ == kStd)
      ids.push_back(1000);
    else
      ids.insert(ids.end(), detailed);
    ids.push_back(1008);
    ids.push_back(1005);
    return ids;
  };
  // Binding order of the form.
  const std::vector<unsigned> order =
      withEnds({1024u, 1004u, 1025u, 1007u, 1009u, 1011u, 1015u, 1016u, 1012u, 1019u, 1021u, 1023u,
                1013u, 1014u, 1017u, 1018u, 1020u, 1022u, 1026u});
  // Laid out in the order of the work: the detailed form's steps follow the run-all order.
  const std::vector<unsigned> shown =
      withEnds({1024u, 1004u, 1025u, 1007u, 1009u, 1011u, 1013u, 1015u, 1016u, 1012u, 1019u, 1026u,
                1021u, 1023u, 1014u, 1017u, 1018u, 1020u, 1022u});

  auto* grid = new QGridLayout(this);
  grid->setSpacing(6);
  const int columns = formId_ == kStd ? 1 : 3;
  // Creation order also sets Qt's default Tab order, so Tab follows the binding order and not the
  // layout. The view owns the buttons as their parent; the map only points to them.
  for (unsigned id : order) {
    auto* b = new CColorButton(QString(), this);
    SetResourceId(b, id);
    b->setMinimumSize(formId_ == kStd ? QSize(260, 40) : QSize(210, 36));
    buttons_[id] = b;
    connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
  }
  // Both lists must hold the same ids, since operator[] would insert a null button for an unknown
  // one. With three columns, index 9 (command 1013) lands in row 3, column 0.
  for (size_t i = 0; i < shown.size(); ++i)
    grid->addWidget(buttons_[shown[i]], static_cast<int>(i) / columns,
                    static_cast<int>(i) % columns);
  RefreshCaptions();
  UpdateDialogControls();
}

CColorButton* CQELSOView::Button(unsigned id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

// Upper is tested first because a code past it also passes lower. At code 1012, command 1003 (1010
// to 1012) is done, 1006 (1012 to 1014) is next and 1004 (1020 to 1030) stays grey and disabled. A
// finished step remains enabled and can be run again.
void CQELSOView::UpdateStepButton(unsigned lower, unsigned upper, CColorButton* button) {
  if (!button) return;
  const unsigned code = ProgressCode();
  uint32_t face = kColorNotYet;
  bool enabled = false;
  if (code >= upper) {
    face = kColorDone;
    enabled = true;
  } else if (code >= lower) {
    face = kColorNext;
    enabled = true;
  }
  button->setEnabled(enabled && !g_running);
  button->SetColors(FromColorRef(0), FromColorRef(face));
}

// Walks the whole table; rows the form does not bind yield a null button and are skipped.
void CQELSOView::UpdateDialogControls() {
  for (const auto& c : PanelCommands()) UpdateStepButton(c.lower, c.upper, Button(c.id));
}

void CQELSOView::RefreshCaptions() {
  for (const auto& c : PanelCommands())
    if (CColorButton* b = Button(c.id)) b->setText(UiText(c.caption));
}

bool CQELSOView::event(QEvent* e) {
  if (e->type() == LanguageChangedEvent::kType) RefreshCaptions();
  return QWidget::event(e);
}

void CQELSOView::SetRunning(bool running) {
  // Must be set before the controls are updated, because UpdateStepButton reads it to disable or
  // release the buttons.
  g_running = running;
  if (onRunning) onRunning(running);
  UpdateDialogControls();
  // The reason a close was refused holds no longer.
  if (!running)
    if (auto* frame = qobject_cast<QMainWindow*>(window()))
      if (frame->statusBar()->currentMessage() == UiText(res::IDS_CLOSE_WHILE_RUNNING))
        frame->statusBar()->clearMessage();
}

void CQELSOView::TellCloseRefused() {
  if (auto* frame = qobject_cast<QMainWindow*>(window()))
    frame->statusBar()->showMessage(UiText(res::IDS_CLOSE_WHILE_RUNNING));
  // A cross-cast from the interface to the widget behind it; with no progress window it yields
  // null and the block is skipped.
  if (auto* progress = dynamic_cast<QWidget*>(GetProgressDialog())) {
    progress->raise();
    progress->activateWindow();
  }
}

void CQELSOView::OnCommand(unsigned id) {
  const PanelCommand* c = FindPanelCommand(id);
  // A second command while one runs would re-enter the pipeline through the event pump.
  if (!c || g_running || !Button(id)) return;
  // No exception leaves a slot: a runner's user exception ends the command silently, any
  // other one is told.
  struct Running {
    CQELSOView* v;
    explicit Running(CQELSOView* view) : v(view) { v->SetRunning(true); }
    ~Running() { v->SetRunning(false); }
  } running(this);
  try {
    // These two ids are tested before the progress flag. Row 1000 has that flag set and would
    // otherwise run BuildModelInfo alone.
    if (id == 1000)
      OnRunAll();
    else if (id == 1002)
      OnProject();
    else if (c->progress)
      RunStepCommand(*c);
    else
      RunPlainCommand(*c);
  } catch (const CUserException&) {
  } catch (const std::exception& e) {
    // Takes down any progress window still open, so that it does not stand beside the error box.
    DestroyProgressDialog();
    AfxMessageBox(std::string(e.what()), MB_OK | MB_ICONHAND);
  }
}

void CQELSOView::RunStepCommand(const PanelCommand& c) {
  if (AfxMessageBox(c.ask, MB_YESNO) != IDYES) return;
  unsigned message = c.ok;
  {
    // The block ends before the closing message: the manager goes first, then the progress window,
    // and only then does the box appear.
    ProgressGuard progress;
    progress.Open(true);
    auto manager = MakeManager();
    if (manager && manager->Run(c.runner, c.mode)) {
      // Recolours at once, but the buttons stay disabled until the command ends.
      UpdateDialogControls();
    } else {
      // For BuildModelInfo a successful RetryWithDatabase only changes the message; the build is
      // not repeated here, unlike in OnRunAll.
      message = c.fail;
      if (c.runner == R::BuildModelInfo && manager && manager->RetryWithDatabase())
        message = res::IDP_BUILD_AFTER_DB_FAILED;
    }
  }
  AfxMessageBox(message, MB_OK);
}

void CQELSOView::RunPlainCommand(const PanelCommand& c) {
  if (AfxMessageBox(c.ask, MB_YESNO) != IDYES) return;
  unsigned message = c.ok;
  auto manager = MakeManager();
  if (manager && manager->Run(c.runner, c.mode))
    UpdateDialogControls();
  else
    message = c.fail;
  AfxMessageBox(message, MB_OK);
}

void CQELSOView::OnProject() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  if (!doc || !doc->m_pProject) return;
  CQELSOProject& project = *doc->m_pProject;
  // Code 0 means nothing has been run yet, so the project is created without the reset question.
  // Any other code takes the path below: dialog, confirmation, reset.
  if (project.GetProgressCode() == 0) {
    if (AfxMessageBox(res::IDP_ASK_NEW_PROJECT, MB_YESNO) != IDYES) return;
    auto manager = MakeManager();
    if (manager && manager->Run(R::NewProject, 0)) {
      UpdateDialogControls();
      AfxMessageBox(res::IDP_PROJECT_READY, MB_OK);
    } else {
      AfxMessageBox(res::IDP_PROJECT_FAILED, MB_OK);
    }
    return;
  }
  // Copied before the dialog opens, so that a No to the reset question can put the three values
  // back.
  const std::string modelPath = project.GetModelPath(false);
  const int symmetry = project.m_nSymmetryType;
  const std::string workbookPath = project.GetWorkbookPath(false);
  auto manager = MakeManager();
  if (!manager) {
    AfxMessageBox(res::IDP_PROJECT_FAILED, MB_OK);
    return;
  }
  if (!manager->RunProjectDialog(1)) return;
  if (AfxMessageBox(res::IDP_ASK_RESET_PROJECT, MB_YESNO) != IDYES) {
    project.SetModelPath(modelPath);
    project.m_nSymmetryType = symmetry;
    project.SetWorkbookPath(workbookPath);
    return;
  }
  // The manager that showed the dialog also runs the reset.
  if (manager->Run(R::ResetProject, 0)) {
    UpdateDialogControls();
    AfxMessageBox(res::IDP_PROJECT_READY, MB_OK);
  } else {
    AfxMessageBox(res::IDP_PROJECT_FAILED, MB_OK);
  }
}

bool CQELSOView::RunErTdlfDbParamDialog() { return RunDatabaseSettings(this) == IDOK; }

// Returns false only when a progress window exists and reports a cancel; without a window the run
// goes on.
bool CQELSOView::StepProgress() {
  UpdateDialogControls();
  IProgressWindow* w = GetProgressDialog();
  if (!w) return true;
  w->StepIt(false);
  return !w->CheckCancel();
}

void CQELSOView::OnRunAll() {
  if (AfxMessageBox(res::IDP_ASK_RUN_ALL, MB_YESNO) != IDYES) return;
  // Settled before the progress window opens; anything but OK ends the command with no closing
  // message.
  if (!RunErTdlfDbParamDialog()) return;
  unsigned message = res::IDP_RUN_ALL_DONE;
  {
    ProgressGuard progress;
    progress.Open(false);
    IProgressWindow* w = GetProgressDialog();
    if (w) {
      w->SetText2(LoadStringId(res::IDS_PROG_RUN_ALL));
      w->SetRange(0, static_cast<int>(RunAllSteps().size()), false, 1);
    }
    auto manager = MakeManager();
    bool built = false;
    // Ends when the build succeeds, when RetryWithDatabase declines, or when no new manager can be
    // made; the last two leave built false.
    while (manager) {
      if (manager->Run(R::BuildModelInfo, 0)) {
        built = true;
        break;
      }
      if (!manager->RetryWithDatabase()) break;
      // Each round follows a completion of the databases; a fresh manager builds again.
      manager.reset();
      manager = MakeManager();
    }
    if (!built) {
      message = res::IDP_BUILD_MODEL_INFO_FAILED;
    } else {
      bool ended = false;
      for (const RunAllStep& step : RunAllSteps()) {
        // The run's own poll took the Cancel: the progress window has told it already, so
        // the run ends with its closing message, not a second word of the Cancel.
        if (!StepProgress()) {
          ended = true;
          break;
        }
        // The first failure stops the run and its fail text replaces the closing message.
        if (!manager->Run(step.runner, step.mode)) {
          message = step.fail;
          ended = true;
          break;
        }
      }
      // The poll comes before each step, so the last one needs this extra call to recolour the
      // buttons and advance the bar. Its result is ignored because no work is left to cancel.
      if (!ended) StepProgress();
    }
  }
  AfxMessageBox(message, MB_OK);
}

}  // namespace qelso::ui
