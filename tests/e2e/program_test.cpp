// The whole program in one process under the offscreen platform: the application object,
// its frame and front panel on the bundled demo project, against the stand-in servers on
// the test's bus. Messages are answered by the scripted UI services.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenuBar>
#include <QPainter>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/appstate.h"
#include "app/base/settings.h"
#include "app/base/uiservices.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "app/ui/dlgpostprocessor.h"
#include "app/ui/dlgproject.h"
#include "app/ui/mainframe.h"
#include "app/ui/panelrunners.h"
#include "app/ui/qelsoapp.h"
#include "app/ui/qelsoview.h"
#include "app/ui/qtuiservices.h"
#include "app/ui/uitext.h"
#include "platform/archive/archive.h"

namespace fs = std::filesystem;

namespace qelso::ui {
namespace {

std::string BinDir() { return QCoreApplication::applicationDirPath().toStdString(); }

// A fresh copy of the demo project; the path of its project file.
std::string CopyDemo(const std::string& name) {
  const fs::path to = fs::path(BinDir()) / ".." / "e2e_runs" / name;
  fs::remove_all(to);
  fs::create_directories(to);
  fs::copy(fs::path(DEMO_DIR), to, fs::copy_options::recursive);
  return (to / "Demo.qel").lexically_normal().string();
}

unsigned StoredProgressCode(const std::string& path) {
  return LoadProjectFile(ReadFileBytes(path))->GetProgressCode();
}

void Shot(QWidget* w, const std::string& name) {
  const QString dir = QCoreApplication::applicationDirPath() + "/../screenshots";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + QString::fromStdString(name) + ".png");
}

// Every shown message id, for a failure's report.
std::string Ids(const ScriptedUiServices& ui) {
  std::string s;
  for (const auto& m : ui.shown()) s += std::to_string(m.id) + (m.id ? " " : " (" + m.text + ") ");
  return s;
}

TEST(Program, RunAllOnTheDemoProjectColoursEveryStepDoneAndSavesWhatAStartAgainFinds) {
  const std::string path = CopyDemo("run_all");
  const unsigned before = StoredProgressCode(path);
  ASSERT_EQ(before, 1012u);
  MemorySettingsStore store;
  ISettingsStore* previous = SetSettingsStore(&store);
  BindProjectManager();
  unsigned after = 0;
  {
    ScopedScriptedUi ui;
    ui->QueueAnswer(res::IDP_ASK_RUN_ALL, IDYES);
    CQELSOApp app({path});
    ASSERT_TRUE(app.InitInstance()) << Ids(*ui);
    CQELSOView* view = app.Frame()->View();
    ASSERT_EQ(view->FormId(), 101);
    ASSERT_NE(view->Button(1000), nullptr);
    EXPECT_EQ(view->Button(1000)->FaceColor(), FromColorRef(kColorNext));
    EXPECT_TRUE(view->Button(1000)->isEnabled());
    Shot(app.Frame(), "program_demo_before_run_all");

    ui->ClearShown();
    view->OnCommand(1000);
    ASSERT_FALSE(ui->shownIds().empty());
    EXPECT_EQ(ui->shownIds().back(), res::IDP_RUN_ALL_DONE) << Ids(*ui);
    EXPECT_EQ(ui->CountShown(res::IDP_RUN_ALL_DONE), 1) << Ids(*ui);
    // The progress window is gone and the run had one with two bars over the 18 stages.
    EXPECT_EQ(GetProgressDialog(), nullptr);
    ASSERT_FALSE(ui->progressLogs().empty());
    EXPECT_EQ(ui->progressLogs().front().subUpper, 18);
    EXPECT_EQ(ui->progressLogs().front().subPos, 18);

    after = AppState().m_pCurrentDoc->m_pProject->GetProgressCode();
    EXPECT_GE(after, 1200u);
    EXPECT_EQ(view->Button(1000)->FaceColor(), FromColorRef(kColorDone));
    EXPECT_EQ(view->Button(1008)->FaceColor(), FromColorRef(kColorNext));
    Shot(app.Frame(), "program_demo_after_run_all");
    // The runners saved: nothing is left to save and the file holds the new state.
    EXPECT_FALSE(app.Template()->IsModified());
    EXPECT_EQ(StoredProgressCode(path), after);

    const fs::path folder = fs::path(path).parent_path();
    const std::string check = std::string("/usr/bin/python3 ") + SOURCE_DIR +
                              "/check_demo_workbook.py '" + (folder / "[QELSO]Book.xlsx").string() +
                              "' 3";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;

    // After the run the input-power check and the post-processor are next; each reaches
    // its operation, raises its code and saves it.
    ui->ClearShown();
    ui->QueueAnswer(res::IDP_ASK_IP_CHECK, IDYES);
    view->OnCommand(1008);
    EXPECT_EQ(ui->shownIds(),
              (std::vector<unsigned>{res::IDP_ASK_IP_CHECK, res::IDP_IP_CHECK_DONE}))
        << Ids(*ui);
    EXPECT_EQ(StoredProgressCode(path), 1210u);
    EXPECT_EQ(view->Button(1008)->FaceColor(), FromColorRef(kColorDone));
    ui->ClearShown();
    ui->QueueAnswer(res::IDP_ASK_POSTPROCESSOR, IDYES);
    ui->QueueManagerDialogAnswer(ManagerDialog::PostProcessor, [](const ManagerDialogRequest& r) {
      return r.project == AppState().m_pCurrentDoc->m_pProject.get() && !r.standAlone ? IDOK
                                                                                      : IDCANCEL;
    });
    view->OnCommand(1005);
    EXPECT_EQ(ui->shownIds(),
              (std::vector<unsigned>{res::IDP_ASK_POSTPROCESSOR, res::IDP_POSTPROCESSOR_DONE}))
        << Ids(*ui);
    after = AppState().m_pCurrentDoc->m_pProject->GetProgressCode();
    EXPECT_EQ(after, 1220u);
    EXPECT_EQ(StoredProgressCode(path), 1220u);
    EXPECT_EQ(view->Button(1005)->FaceColor(), FromColorRef(kColorDone));
    app.Frame()->close();
    EXPECT_FALSE(app.Frame()->isVisible());
  }
  {
    // Started again on the saved project, detailed form: every step is done.
    ScopedScriptedUi ui;
    CQELSOApp app({"/D", path});
    ASSERT_TRUE(app.InitInstance()) << Ids(*ui);
    CQELSOView* view = app.Frame()->View();
    ASSERT_EQ(view->FormId(), 102);
    EXPECT_EQ(view->Button(1000), nullptr);
    EXPECT_EQ(AppState().m_pCurrentDoc->m_pProject->GetProgressCode(), after);
    size_t checked = 0;
    for (const PanelCommand& c : PanelCommands()) {
      CColorButton* b = view->Button(c.id);
      if (!b || c.upper > 1200) continue;
      ++checked;
      EXPECT_EQ(b->FaceColor(), FromColorRef(kColorDone)) << "button " << c.id;
      EXPECT_TRUE(b->isEnabled()) << "button " << c.id;
    }
    EXPECT_GT(checked, 0u);  // a form without these buttons would pass the loop unseen
    Shot(app.Frame(), "program_demo_detailed_done");
    app.Frame()->close();
  }
  SetSettingsStore(previous);
}

// The panel's run-all over a manager that records the runners it is asked for and fails,
// throws or checks the frame as a case says; the demo project is the document.
class RecordingManager : public IPanelManager {
 public:
  struct Script {
    std::vector<std::string> calls;
    int failAt = -1;               // runner call (0 the build) that fails
    int throwAt = -1;              // runner call that throws
    int pollAt = -1;               // runner call that polls Cancel as a step does, failing on it
    std::function<void()> during;  // runs inside every runner
  };
  explicit RecordingManager(Script& s) : s_(s) {}
  int Run(PanelRunner r, int mode) override {
    const int n = static_cast<int>(s_.calls.size());
    s_.calls.push_back(std::to_string(static_cast<int>(r)) + "/" + std::to_string(mode));
    if (s_.during) s_.during();
    if (n == s_.throwAt) throw std::runtime_error("step broke");
    if (n == s_.pollAt && GetProgressDialog() && GetProgressDialog()->CheckCancel()) return 0;
    return n == s_.failAt ? 0 : 1;
  }
  bool RetryWithDatabase() const override { return false; }
  bool RunProjectDialog(int) override { return false; }

 private:
  Script& s_;
};

struct RunAllCase {
  const char* name;
  int cancelAtPoll;  // the run's own poll before stage n (1-based); 0 none
  int failAt, throwAt;
  unsigned finalMessage;
  size_t runnersCalled;  // the build included
  int pollAt = -1;
  std::vector<unsigned> shown = {};  // every message, in order, when the case says
};

class PanelRunAll : public ::testing::TestWithParam<RunAllCase> {};

TEST_P(PanelRunAll, EndsWithTheRightMessageAndClosesTheProgressWindow) {
  const RunAllCase& c = GetParam();
  const std::string path = CopyDemo(std::string("panel_") + c.name);
  ScopedScriptedUi ui;
  ui->QueueAnswer(res::IDP_ASK_RUN_ALL, IDYES);
  if (c.cancelAtPoll) ui->CancelAtPoll(c.cancelAtPoll);
  CQELSODoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(path));
  RecordingManager::Script script;
  script.failAt = c.failAt;
  script.throwAt = c.throwAt;
  script.pollAt = c.pollAt;
  CMainFrame* frameSeen = nullptr;
  SetProjectManagerFactory([&script](CQELSODoc&) -> std::unique_ptr<IPanelManager> {
    return std::make_unique<RecordingManager>(script);
  });
  CQELSOView view(101);
  // While a stage runs the panel takes no second command: it would re-enter the pipeline.
  size_t nested = 0;
  script.during = [&] {
    EXPECT_TRUE(CQELSOView::CommandRunning());
    EXPECT_FALSE(view.Button(1000)->isEnabled());
    const size_t before = script.calls.size();
    view.OnCommand(1000);
    nested += script.calls.size() - before;
  };
  view.OnCommand(1000);
  (void)frameSeen;
  EXPECT_EQ(nested, 0u);
  EXPECT_FALSE(CQELSOView::CommandRunning());
  EXPECT_EQ(GetProgressDialog(), nullptr);
  EXPECT_EQ(script.calls.size(), c.runnersCalled);
  ASSERT_FALSE(ui->shownIds().empty());
  EXPECT_EQ(ui->shownIds().back(), c.finalMessage) << Ids(*ui);
  if (!c.shown.empty()) EXPECT_EQ(ui->shownIds(), c.shown) << Ids(*ui);
  SetProjectManagerFactory(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelRunAll,
    ::testing::Values(
        RunAllCase{"all_steps", 0, -1, -1, res::IDP_RUN_ALL_DONE, 19},
        // Polls before stages 1..3 pass, the fourth takes the Cancel: three steps ran. The
        // Cancel is told once, by the progress window, and the run ends as a run does.
        RunAllCase{"cancel_between_steps",
                   4,
                   -1,
                   -1,
                   res::IDP_RUN_ALL_DONE,
                   4,
                   -1,
                   {res::IDP_ASK_RUN_ALL, res::IDP_CANCELLED, res::IDP_RUN_ALL_DONE}},
        // The fourth step's own poll (the fifth of the window) takes it: that step fails.
        RunAllCase{"cancel_in_fourth_step",
                   5,
                   -1,
                   -1,
                   res::IDP_TR_CLF_TARGETS_FAILED,
                   5,
                   4,
                   {res::IDP_ASK_RUN_ALL, res::IDP_CANCELLED, res::IDP_TR_CLF_TARGETS_FAILED}},
        RunAllCase{"fourth_step_fails", 0, 4, -1, res::IDP_TR_CLF_TARGETS_FAILED, 5},
        RunAllCase{"build_fails", 0, 0, -1, res::IDP_BUILD_MODEL_INFO_FAILED, 1},
        // An exception in a step: the window closes and the reason is told.
        RunAllCase{"step_throws", 0, -1, 2, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelRunAll, NoAtTheQuestionRunsNothingAndShowsNothingMore) {
  const std::string path = CopyDemo("panel_no");
  ScopedScriptedUi ui;
  ui->QueueAnswer(res::IDP_ASK_RUN_ALL, IDNO);
  CQELSODoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(path));
  RecordingManager::Script script;
  SetProjectManagerFactory([&script](CQELSODoc&) -> std::unique_ptr<IPanelManager> {
    return std::make_unique<RecordingManager>(script);
  });
  CQELSOView view(101);
  view.OnCommand(1000);
  EXPECT_TRUE(script.calls.empty());
  EXPECT_EQ(ui->shownIds(), std::vector<unsigned>{res::IDP_ASK_RUN_ALL});
  EXPECT_TRUE(ui->progressLogs().empty());
  SetProjectManagerFactory(nullptr);
}

// The project commands of the panel through the program's project manager on a copy of
// the demo project, answered by script: each reaches its operation (its dialog, its sheets
// in the workbook), shows its messages and leaves the progress code where it should.
struct ProjectCommandCase {
  const char* name;
  unsigned id;
  unsigned codeBefore;
  std::function<void(ScriptedUiServices&, const std::string& folder)> script;
  std::vector<unsigned> shown;                         // every message, in order
  std::vector<std::pair<ManagerDialog, int>> dialogs;  // kind and edit mode asked for
  unsigned codeAfter;                                  // in memory
  unsigned codeSaved;                                  // in the project file
  std::vector<std::string> files = {};                 // made in the run's folder
};

class PanelProjectCommand : public ::testing::TestWithParam<ProjectCommandCase> {};

TEST_P(PanelProjectCommand, ReachesItsOperationAndLeavesTheCodeAsTheCommandSays) {
  const ProjectCommandCase& c = GetParam();
  const std::string path = CopyDemo(std::string("command_") + c.name);
  const std::string folder = fs::path(path).parent_path().string() + "/";
  // No installation of the SEA system: preparing a project stops at its databases. The
  // result workbook of a new project goes into the run's own folder.
  MemorySettingsStore store;
  ISettingsStore* previousStore = SetSettingsStore(&store);
  setenv("XDG_DATA_HOME", (folder + "data").c_str(), 1);
  BindProjectManager();
  AppState().m_bInteractive = false;
  {
    ScopedScriptedUi ui;
    CQELSODoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    doc.m_pProject->SetProgressCode(c.codeBefore);
    ASSERT_TRUE(doc.OnSaveDocument(path));
    const std::string model = doc.m_pProject->GetModelPath(false);
    const std::string workbook = doc.m_pProject->GetWorkbookPath(false);
    const int symmetry = doc.m_pProject->m_nSymmetryType;
    c.script(*ui, folder);
    CQELSOView view(101);
    view.OnCommand(c.id);
    EXPECT_EQ(ui->shownIds(), c.shown) << Ids(*ui);
    std::vector<std::pair<ManagerDialog, int>> dialogs;
    for (const ManagerDialogRequest& r : ui->managerDialogRequests())
      dialogs.emplace_back(r.kind, r.kind == ManagerDialog::Project ? r.editMode : 0);
    EXPECT_EQ(dialogs, c.dialogs);
    ASSERT_TRUE(doc.m_pProject);
    EXPECT_EQ(doc.m_pProject->GetProgressCode(), c.codeAfter);
    EXPECT_EQ(StoredProgressCode(doc.GetPathName().empty() ? path : doc.GetPathName()),
              c.codeSaved);
    EXPECT_EQ(GetProgressDialog(), nullptr);
    for (const std::string& f : c.files) EXPECT_TRUE(fs::exists(folder + f)) << f;
    if (c.id == 1002 && c.shown.size() < 2) {
      // Without a reset the paths and symmetry survive whatever the dialog did.
      EXPECT_EQ(doc.m_pProject->GetModelPath(false), model);
      EXPECT_EQ(doc.m_pProject->GetWorkbookPath(false), workbook);
      EXPECT_EQ(doc.m_pProject->m_nSymmetryType, symmetry);
    }
    if (c.id == 1006 && c.codeAfter == 1014u) {
      // The check's sheets are in the saved working copy of the workbook.
      const std::string check = std::string(
                                    "/usr/bin/python3 -c \"import openpyxl,sys; "
                                    "wb=openpyxl.load_workbook(sys.argv[1]); "
                                    "sys.exit(0 if any(n.startswith('IE') for n in "
                                    "wb.sheetnames) else 1)\" '") +
                                doc.m_pProject->GetWorkbookPath(true) + "'";
      EXPECT_EQ(std::system(check.c_str()), 0) << check;
    }
  }
  unsetenv("XDG_DATA_HOME");
  SetProjectManagerFactory(nullptr);
  SetSettingsStore(previousStore);
}

// The project dialog's stand-in edits as OK would: another model and symmetry.
int EditProject(const ManagerDialogRequest& r) {
  r.project->SetModelPath("/elsewhere/other.json");
  r.project->m_nSymmetryType = 3;
  return IDOK;
}

using MD = ManagerDialog;
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelProjectCommand,
    ::testing::Values(
        ProjectCommandCase{"input_sheet",
                           1003,
                           1014,
                           [](ScriptedUiServices& ui, const std::string&) {
                             ui.QueueAnswer(res::IDP_ASK_INPUT_SHEET, IDYES);
                             ui.QueueManagerDialogAnswer(MD::InputSheet, IDOK);
                           },
                           {res::IDP_ASK_INPUT_SHEET, res::IDP_INPUT_SHEET_DONE},
                           {{MD::InputSheet, 0}},
                           1012,
                           1012},
        ProjectCommandCase{"input_sheet_cancelled",
                           1003,
                           1014,
                           [](ScriptedUiServices& ui, const std::string&) {
                             ui.QueueAnswer(res::IDP_ASK_INPUT_SHEET, IDYES);
                             ui.QueueManagerDialogAnswer(MD::InputSheet, IDCANCEL);
                           },
                           {res::IDP_ASK_INPUT_SHEET, res::IDP_INPUT_SHEET_FAILED},
                           {{MD::InputSheet, 0}},
                           1014,
                           1014},
        ProjectCommandCase{"er_check",
                           1006,
                           1012,
                           [](ScriptedUiServices& ui, const std::string&) {
                             ui.QueueAnswer(res::IDP_ASK_ER_CHECK, IDYES);
                           },
                           {res::IDP_ASK_ER_CHECK, res::IDP_ER_CHECK_DONE},
                           {},
                           1014,
                           1014},
        ProjectCommandCase{"er_check_no",
                           1006,
                           1012,
                           [](ScriptedUiServices& ui, const std::string&) {
                             ui.QueueAnswer(res::IDP_ASK_ER_CHECK, IDNO);
                           },
                           {res::IDP_ASK_ER_CHECK},
                           {},
                           1012,
                           1012},
        ProjectCommandCase{"post_processor_cancelled",
                           1005,
                           1210,
                           [](ScriptedUiServices& ui, const std::string&) {
                             ui.QueueAnswer(res::IDP_ASK_POSTPROCESSOR, IDYES);
                             ui.QueueManagerDialogAnswer(MD::PostProcessor, IDCANCEL);
                           },
                           {res::IDP_ASK_POSTPROCESSOR, res::IDP_POSTPROCESSOR_FAILED},
                           {{MD::PostProcessor, 0}},
                           1210,
                           1210},
        ProjectCommandCase{"project_dialog_cancelled",
                           1002,
                           1012,
                           [](ScriptedUiServices& ui, const std::string&) {
                             ui.QueueManagerDialogAnswer(MD::Project, IDCANCEL);
                           },
                           {},
                           {{MD::Project, 1}},
                           1012,
                           1012},
        ProjectCommandCase{"project_edited_not_reset",
                           1002,
                           1012,
                           [](ScriptedUiServices& ui, const std::string&) {
                             ui.QueueManagerDialogAnswer(MD::Project, EditProject);
                             ui.QueueAnswer(res::IDP_ASK_RESET_PROJECT, IDNO);
                           },
                           {res::IDP_ASK_RESET_PROJECT},
                           {{MD::Project, 1}},
                           1012,
                           1012},
        // The reset makes the project anew (code 0) and prepares it: its result workbook and
        // the working copies of the demo's stored model, then the databases, which need the
        // SEA installation this machine lacks.
        ProjectCommandCase{"project_reset_without_installation",
                           1002,
                           1012,
                           [](ScriptedUiServices& ui, const std::string&) {
                             ui.QueueManagerDialogAnswer(MD::Project, IDOK);
                             ui.QueueAnswer(res::IDP_ASK_RESET_PROJECT, IDYES);
                           },
                           {res::IDP_ASK_RESET_PROJECT, res::IDP_NO_BRIX_INSTALL_DIR,
                            res::IDP_PROJECT_FAILED},
                           {{MD::Project, 1}},
                           0,
                           1012,
                           {"data/QELSO/Result.xlsx"}},
        // A new project on the demo's model, saved to its file: result workbook and working
        // copies made, then no installation of the SEA system to convert its databases from.
        ProjectCommandCase{
            "new_project_without_installation",
            1002,
            0,
            [](ScriptedUiServices& ui, const std::string& folder) {
              ui.QueueAnswer(res::IDP_ASK_NEW_PROJECT, IDYES);
              ui.QueueManagerDialogAnswer(MD::Project, [folder](const ManagerDialogRequest& r) {
                r.project->SetModelPath(folder + "[QELSO]campaign.json");
                return IDOK;
              });
            },
            {res::IDP_ASK_NEW_PROJECT, res::IDP_NO_BRIX_INSTALL_DIR, res::IDP_PROJECT_FAILED},
            {{MD::Project, 1}},
            0,
            0,
            {"data/QELSO/Result.xlsx", "[QELSO]Result.xlsx", "[QELSO][QELSO]campaign.json"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The start dialog's New and Open are the framework's new and open, and so reach the
// manager: New the new-project sequence (project dialog in edit mode), Open the project
// dialog in browse mode.
TEST(Program, StartDialogNewAndOpenReachTheProjectManager) {
  const std::string path = CopyDemo("start_dialog");
  MemorySettingsStore store;
  ISettingsStore* previous = SetSettingsStore(&store);
  BindProjectManager();
  {
    ScopedScriptedUi ui;
    CQELSOApp app({path});
    ASSERT_TRUE(app.InitInstance()) << Ids(*ui);
    ASSERT_EQ(ui->managerDialogRequests().size(), 1u);
    EXPECT_EQ(ui->managerDialogRequests()[0].editMode, 0);  // opened: browse only
    {
      ui->ClearShown();
      ui->QueueManagerDialogAnswer(ManagerDialog::Project, IDCANCEL);
      CDlgProjectFile dlg(app.Frame());
      dlg.OnNew();
      ASSERT_EQ(ui->managerDialogRequests().size(), 2u);
      const ManagerDialogRequest& r = ui->managerDialogRequests()[1];
      EXPECT_EQ(r.kind, ManagerDialog::Project);
      EXPECT_EQ(r.editMode, 1);
      EXPECT_EQ(r.project, AppState().m_pCurrentDoc->m_pProject.get());
      // A cancelled new project is a failed one.
      EXPECT_EQ(ui->shownIds(), std::vector<unsigned>{res::IDP_PROJECT_FAILED}) << Ids(*ui);
    }
    {
      ui->QueueFileAnswer(path);
      ui->QueueManagerDialogAnswer(ManagerDialog::Project, IDOK);
      CDlgProjectFile dlg(app.Frame());
      dlg.OnOpen();
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      ASSERT_EQ(ui->managerDialogRequests().size(), 3u);
      EXPECT_EQ(ui->managerDialogRequests()[2].editMode, 0);
      EXPECT_EQ(AppState().m_pCurrentDoc->GetPathName(), path);
      EXPECT_EQ(AppState().m_pCurrentDoc->m_pProject->GetProgressCode(), 1012u);
    }
    app.Frame()->close();
  }
  SetProjectManagerFactory(nullptr);
  SetSettingsStore(previous);
}

// The project dialog's post-processor button runs the dialog stand-alone, without parent.
TEST(Program, StandAlonePostProcessorRunsTheDialogOutsideAProject) {
  const CQELSOApp::Hooks hooks = CQELSOApp::DialogHooks();
  const auto before = ApplicationDialogHost().runPostProcessorDialog;
  BindProjectDialogs();
  bool seen = false, standAlone = false, parentless = false;
  QTimer::singleShot(0, [&] {
    if (auto* d = qobject_cast<CDlgPostProcessor*>(QApplication::activeModalWidget())) {
      seen = true;
      standAlone = d->m_bStandAlone;
      parentless = d->parentWidget() == nullptr;
      d->reject();
    }
  });
  {
    ScopedScriptedUi ui;
    ApplicationDialogHost().RunStandalonePostProcessor();
  }
  CQELSOApp::DialogHooks() = hooks;
  ApplicationDialogHost().runPostProcessorDialog = before;
  EXPECT_TRUE(seen);
  EXPECT_TRUE(standAlone);
  EXPECT_TRUE(parentless);
}

struct SwitchCase {
  std::vector<std::string> args;
  bool lf, se, am, d, automation;
  const char* file;
};

// A switch is a whole argument: "/D" inside a path written with slashes switches nothing.
TEST(CommandLine, SwitchesAreWholeArgumentsAndTheFirstOtherArgumentIsTheFile) {
  const SwitchCase cases[] = {
      {{"/D"}, false, false, false, true, false, ""},
      {{"/d"}, false, false, false, false, false, "/d"},
      {{"/home/u/Data/D/p.qel"}, false, false, false, false, false, "/home/u/Data/D/p.qel"},
      {{"/tmp/SE/LF/AM/x.qel", "/LF"}, true, false, false, false, false, "/tmp/SE/LF/AM/x.qel"},
      {{"/SE", "/AM", "a.qel", "b.qel"}, false, true, true, false, false, "a.qel"},
      {{"/Automation"}, false, false, false, false, true, ""},
      {{"-Embedding", "/D"}, false, false, false, true, true, ""},
  };
  for (const SwitchCase& c : cases) {
    const CommandLineInfo i = ParseCommandLine(c.args);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(i.logToExcel, c.lf);
    EXPECT_EQ(i.showExcel, c.se);
    EXPECT_EQ(i.acousticOnly, c.am);
    EXPECT_EQ(i.detailed, c.d);
    EXPECT_EQ(i.automation, c.automation);
    EXPECT_EQ(i.file, c.file);
  }
}

struct ColourCase {
  unsigned code;
  unsigned id;
  uint32_t face;  // kColorNotYet: disabled
};

TEST(Panel, ButtonsFollowTheProgressCode) {
  const ColourCase cases[] = {
      {1010, 1003, kColorNext},   {1010, 1006, kColorNotYet}, {1010, 1000, kColorNotYet},
      {1010, 1024, kColorNotYet}, {1010, 1002, kColorDone},   {1200, 1008, kColorNext},
      {1200, 1005, kColorNext},   {1200, 1022, kColorDone},   {1200, 1000, kColorDone},
      {1215, 1008, kColorDone},   {1215, 1005, kColorNext},   {1220, 1005, kColorDone},
      {1125, 1026, kColorNext},   {1125, 1021, kColorNotYet}, {1125, 1019, kColorDone},
  };
  ScopedScriptedUi ui;
  CQELSODoc doc;
  doc.m_pProject = std::make_unique<CQELSOProject>(true);
  CQELSOView standard(101), detailed(102);
  EXPECT_EQ(standard.Button(1004), nullptr);
  EXPECT_EQ(detailed.Button(1000), nullptr);
  for (const ColourCase& c : cases) {
    doc.m_pProject->SetProgressCode(c.code);
    int forms = 0;  // a case whose button is on neither form checks nothing
    for (CQELSOView* v : {&standard, &detailed}) {
      v->UpdateDialogControls();
      CColorButton* b = v->Button(c.id);
      if (!b) continue;
      ++forms;
      SCOPED_TRACE(std::to_string(c.code) + " button " + std::to_string(c.id));
      EXPECT_EQ(b->FaceColor(), FromColorRef(c.face));
      EXPECT_EQ(b->isEnabled(), c.face != kColorNotYet);
      EXPECT_EQ(b->TextColor(), FromColorRef(0));
    }
    EXPECT_GT(forms, 0) << "button " << c.id;
  }
}

// One message lists every sibling that cannot be started, and start-up ends.
TEST(Program, AMissingSiblingIsListedInOneMessageAndStartUpEnds) {
  const std::string ini =
      std::string(std::getenv("XDG_CONFIG_HOME")) + "/Dravenhall/automation.ini";
  fs::create_directories(fs::path(ini).parent_path());
  {
    std::FILE* f = std::fopen(ini.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "[TEMBRA.Application]\nExecutable=/nonexistent/tembra\n"
        "[MAWYX.Application]\nExecutable=/nonexistent/mawyx\n",
        f);
    std::fclose(f);
  }
  MemorySettingsStore store;
  ISettingsStore* previous = SetSettingsStore(&store);
  bool started = true;
  std::vector<ScriptedUiServices::Shown> shown;
  {
    ScopedScriptedUi ui;
    CQELSOApp app({"/D", CopyDemo("missing")});
    started = app.InitInstance();
    shown = ui->shown();
  }
  fs::remove(ini);
  SetSettingsStore(previous);
  EXPECT_FALSE(started);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].text.find("TEMBRA"), std::string::npos) << shown[0].text;
  EXPECT_NE(shown[0].text.find("MAWYX"), std::string::npos) << shown[0].text;
  EXPECT_EQ(shown[0].text.find("TOWYX"), std::string::npos) << shown[0].text;
}

// The language switches at run time: menu and panel captions come from the new module;
// pictures of both forms in both languages.
TEST(Program, LanguageSwitchAtRunTimeReloadsMenuAndCaptions) {
  MemorySettingsStore store;
  ISettingsStore* previous = SetSettingsStore(&store);
  for (const char* form : {"standard", "detailed"}) {
    ScopedScriptedUi ui;
    std::vector<std::string> args = {CopyDemo(std::string("lang_") + form)};
    if (std::string(form) == "detailed") args.insert(args.begin(), "/D");
    CQELSOApp app(args);
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.Frame();
    for (int language : {17, 9}) {
      ASSERT_TRUE(app.SetLanguage(language));
      QCoreApplication::processEvents();
      const char* tag = language == 17 ? "jpn" : "eng";
      EXPECT_EQ(frame->View()->Button(1002)->text(), UiText(res::IDS_BTN_PROJECT));
      ASSERT_FALSE(frame->menuBar()->actions().isEmpty());
      QString file = MenuText(res::IDR_MAINFRAME, 1);
      EXPECT_EQ(frame->menuBar()->actions().front()->text(), file) << tag;
      auto* english = frame->findChild<QAction*>("32775");
      auto* japanese = frame->findChild<QAction*>("32776");
      ASSERT_TRUE(english && japanese);
      EXPECT_EQ(english->isChecked(), language == 9);
      EXPECT_EQ(japanese->isChecked(), language == 17);
      Shot(frame, std::string("main_window_") + form + "_" + tag);
    }
    frame->close();
  }
  SetSettingsStore(previous);
}

// Pictures of run-all's progress window over the main frame in both languages: the
// program's own window, with the texts and bars as run-all sets them at its fifth stage.
TEST(Program, PicturesOfRunAllProgressOverTheMainFrame) {
  MemorySettingsStore store;
  ISettingsStore* previous = SetSettingsStore(&store);
  QtUiServices qt;
  IUiServices* previousUi = SetUiServices(&qt);
  {
    ScopedScriptedUi scripted;  // the start itself answers no question
    CQELSOApp app({CopyDemo("progress_pictures")});
    ASSERT_TRUE(app.InitInstance()) << Ids(*scripted);
    SetUiServices(&qt);
    qt.SetMainWindow(app.Frame());
    for (int language : {9, 17}) {
      ASSERT_TRUE(app.SetLanguage(language));
      QCoreApplication::processEvents();
      CreateProgressDialog(app.Frame(), false);
      IProgressWindow* w = GetProgressDialog();
      ASSERT_NE(w, nullptr);
      auto* window = dynamic_cast<QWidget*>(w);
      ASSERT_NE(window, nullptr);
      w->SetText2(LoadStringId(res::IDS_PROG_RUN_ALL));
      w->SetRange(0, 18, false, 1);
      for (int i = 0; i < 5; ++i) w->StepIt(false);
      w->SetText1(LoadStringId(res::IDS_PROG_PANEL_CLFS));
      w->SetRange(0, 21, true, 1);
      for (int i = 0; i < 12; ++i) w->StepIt(true);
      QCoreApplication::processEvents();
      EXPECT_TRUE(window->isVisible());
      EXPECT_EQ(w->GetPos(false), 5);
      const QPixmap frame = app.Frame()->grab();
      const QPixmap progress = window->grab();
      // Centred over the frame, as it opens; the picture grows to hold both.
      const QPoint at = frame.rect().center() - progress.rect().center();
      const QRect both = frame.rect().united(QRect(at, progress.size()));
      QPixmap picture(both.size());
      picture.fill(Qt::darkGray);
      QPainter painter(&picture);
      painter.drawPixmap(-both.topLeft(), frame);
      painter.drawPixmap(at - both.topLeft(), progress);
      painter.end();
      const QString dir = QCoreApplication::applicationDirPath() + "/../screenshots";
      QDir().mkpath(dir);
      const QString file =
          dir + (language == 17 ? "/run_all_progress_jpn.png" : "/run_all_progress_eng.png");
      EXPECT_TRUE(picture.save(file));
      DestroyProgressDialog();
      EXPECT_EQ(GetProgressDialog(), nullptr);
    }
    app.Frame()->close();
  }
  SetUiServices(previousUi);
  SetSettingsStore(previous);
}

// Closing with unsaved changes and Cancel at the save question keeps the program running.
TEST(Program, CancelAtTheSaveQuestionKeepsTheWindowOpen) {
  MemorySettingsStore store;
  ISettingsStore* previous = SetSettingsStore(&store);
  {
    ScopedScriptedUi ui;
    CQELSOApp app({CopyDemo("close")});
    ASSERT_TRUE(app.InitInstance());
    AppState().m_pCurrentDoc->m_pProject->SetProgressCode(1014);
    ASSERT_TRUE(app.Template()->IsModified());
    ui->QueueAnswer(res::AFX_IDP_ASK_TO_SAVE, IDCANCEL);
    EXPECT_FALSE(app.Frame()->close());
    EXPECT_TRUE(app.Frame()->isVisible());
    // The close that saves first writes the work before the window goes.
    app.Frame()->OnCloseApplication(true);
    EXPECT_FALSE(app.Frame()->isVisible());
    EXPECT_EQ(StoredProgressCode(AppState().m_pCurrentDoc->GetPathName()), 1014u);
  }
  SetSettingsStore(previous);
}

}  // namespace
}  // namespace qelso::ui
