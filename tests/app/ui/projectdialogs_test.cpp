// The start dialog, the project settings dialog and the About box, offscreen, with a
// scripted application behind them; pictures of the three in both languages.
#include <gtest/gtest.h>

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "app/base/errors.h"
#include "app/base/uiservices.h"
#include "app/base/version.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "app/ui/controls.h"
#include "app/ui/dlgproject.h"
#include "app/ui/uitext.h"
#include "app/ui/zewinapp.h"
#include "gfx/warnbox.h"
#include "widget_helpers.h"

namespace qelso::ui {
namespace {

// The application as the dialogs see it. Recent entries named in failing do not open
// and leave the list, as the application's open-recent command does.
class ScriptedHost : public IProjectDialogHost {
 public:
  // A row's position here is the index the dialog hands back to OpenRecentFile, so the order
  // matters to the tests.
  std::vector<std::string> recent;
  std::vector<std::string> failing;
  // Set by a new project or a successful open, and never cleared; a test that needs a clean start
  // takes a fresh host.
  bool hasDocument = false;
  bool fileOpenResult = false;
  // ReadModelSymmetry: the model's option, no options object, or a file that does not open.
  enum class Model { Options, NoOptions, OpenFails } model = Model::Options;
  // Handed out only while model is Options; the other two cases leave the caller's variable
  // untouched.
  int symmetry = 0;
  // Actions are logged in call order so that tests can compare the whole list. The two plain
  // queries, GetRecentFileNames and HasCurrentDocument, are not logged and cannot disturb that
  // comparison.
  std::vector<std::string> calls;

  std::vector<std::string> GetRecentFileNames() override { return recent; }
  void FileNew() override {
    calls.push_back("new");
    hasDocument = true;
  }
  bool FileOpen(QWidget*) override {
    calls.push_back("open");
    if (fileOpenResult) hasDocument = true;
    return fileOpenResult;
  }
  // The attempt is logged before it is judged, so a failed open shows up in calls as well. An
  // index outside the list makes at() throw instead of reading past the end.
  void OpenRecentFile(int index) override {
    calls.push_back("recent " + std::to_string(index));
    const std::string path = recent.at(index);
    if (std::find(failing.begin(), failing.end(), path) != failing.end()) {
      // Later entries move up one place: after index 1 of Good, Gone, Other is dropped, Other
      // stands at index 1.
      recent.erase(recent.begin() + index);
    } else {
      hasDocument = true;
    }
  }
  bool HasCurrentDocument() override { return hasDocument; }
  void AppAbout(QWidget*) override { calls.push_back("about"); }
  void CheckLatestVersion() override { calls.push_back("check version"); }
  bool CheckTEMBRAVersion() override {
    calls.push_back("check TEMBRA");
    return true;
  }
  // Three outcomes: an exception after a message, false with out unchanged, or true with out
  // filled in.
  bool ReadModelSymmetry(const std::string& path, QWidget*, int& out) override {
    calls.push_back("model " + path);
    if (model == Model::OpenFails) {
      // The message comes before the throw because nothing after the throw runs; the settings test
      // counts this message.
      AfxMessageBox(res::IDP_MODEL_OPEN_FAILED, MB_OK, {path});
      AfxThrowUserException();
    }
    if (model == Model::NoOptions) return false;
    out = symmetry;
    return true;
  }
  void RunStandalonePostProcessor() override { calls.push_back("post-processor"); }
};

// Answers the utility library's warning box and keeps what it was asked.
class ScriptedWarning {
 public:
  // The handler captures this object, so the object must live as long as the handler is installed.
  // Nested instances have to go in reverse order for previous_ to be put back correctly.
  explicit ScriptedWarning(int answer) {
    previous_ = GfxSetWarningDialogHandler([this, answer](const GfxWarningRequest& r) {
      // The request is only a reference for the length of the call, so a copy is kept for the
      // checks made after the dialog has closed.
      requests.push_back(r);
      return answer;
    });
  }
  ~ScriptedWarning() { GfxSetWarningDialogHandler(previous_); }
  std::vector<GfxWarningRequest> requests;

 private:
  GfxWarningDialogHandler previous_;
};

QTreeWidget* List(QWidget* d) { return FindById<QTreeWidget>(d, CDlgProjectFile::kRecentList); }
QPushButton* Button(QWidget* d, unsigned id) { return FindById<QPushButton>(d, id); }
// Uses the lookup's result without a null check, so it is only for line edits the dialog really
// has.
QString Text(QWidget* d, unsigned id) { return FindById<QLineEdit>(d, id)->text(); }

class ProjectDialogs : public ::testing::Test {
 protected:
  // Members are constructed before SetUp runs, so the scripted UI is already in place when the
  // strings are loaded.
  void SetUp() override { test::LoadModule("QELSO_eng.lang"); }
  ScopedScriptedUi ui_;
  ScriptedHost host_;
};

TEST_F(ProjectDialogs, StartDialogListsRecentProjectsByNameAndFolder) {
  // One path for each way of splitting: a plain name, backslashes with a second dot, no extension,
  // and a name that starts with a dot.
  host_.recent = {"/home/ana/cars/Sedan.qls", "C:\\work\\Van.v2.qls", "/tmp/plain", "/srv/.hidden"};
  // The dialog is never shown in this test, so the rows have to be there as soon as the
  // constructor returns.
  CDlgProjectFile d(nullptr, &host_);
  QTreeWidget* list = List(&d);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->headerItem()->text(0), UiText(res::IDS_COL_FILE_NAME));
  EXPECT_EQ(list->headerItem()->text(1), UiText(res::IDS_COL_FOLDER));
  EXPECT_EQ(list->columnWidth(0), 100);
  EXPECT_EQ(list->columnWidth(1), 250);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  // Only the last extension is cut, so Van.v2.qls gives Van.v2, while .hidden stays whole. The
  // folder keeps its closing separator in the style of the path.
  const std::vector<std::pair<QString, QString>> expected = {{"Sedan", "/home/ana/cars/"},
                                                             {"Van.v2", "C:\\work\\"},
                                                             {"plain", "/tmp/"},
                                                             {".hidden", "/srv/"}};
  // Fatal on a mismatch, because the loop below indexes expected by the row number.
  ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(expected.size()));
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    EXPECT_EQ(list->topLevelItem(i)->text(0), expected[i].first) << i;
    EXPECT_EQ(list->topLevelItem(i)->text(1), expected[i].second) << i;
  }
}

TEST_F(ProjectDialogs, OpenSelectedWaitsForTheListsFocusAndDoesNothingWithoutSelection) {
  CDlgProjectFile d(nullptr, &host_);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  QPushButton* openSelected = Button(&d, CDlgProjectFile::kOpenSelected);
  ASSERT_NE(openSelected, nullptr);
  EXPECT_EQ(List(&d)->topLevelItemCount(), 0);
  EXPECT_FALSE(openSelected->isEnabled());
  // Qt gives keyboard focus to a widget only in the active window, and the change arrives through
  // events; hence the activation first and the polling check after setFocus.
  d.activateWindow();
  List(&d)->setFocus();
  QTRY_VERIFY(openSelected->isEnabled());
  openSelected->click();
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "check TEMBRA"), 1);
  // Opening the dialog logs the version check by itself. With that entry taken out, an empty list
  // proves that the click opened nothing.
  host_.calls.erase(std::remove(host_.calls.begin(), host_.calls.end(), "check TEMBRA"),
                    host_.calls.end());
  EXPECT_TRUE(host_.calls.empty());
}

TEST_F(ProjectDialogs, RecentProjectThatFailsIsDroppedAndTheDialogStays) {
  host_.recent = {"/p/Good.qls", "/p/Gone.qls", "/p/Other.qls"};
  host_.failing = {"/p/Gone.qls"};
  CDlgProjectFile d(nullptr, &host_);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  QTreeWidget* list = List(&d);
  list->setCurrentItem(list->topLevelItem(1));
  // click() has no effect on a disabled button. Enabling it by hand spares this test the focus
  // handling that the test above covers.
  Button(&d, CDlgProjectFile::kOpenSelected)->setEnabled(true);
  Button(&d, CDlgProjectFile::kOpenSelected)->click();
  EXPECT_TRUE(d.isVisible());
  // Gone has left both the host's list and the widget, so Other is now row 1 instead of row 2.
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(1)->text(0), "Other");
  // A double click opens the row it hits.
  list->setCurrentItem(list->topLevelItem(1));
  emit list->itemDoubleClicked(list->topLevelItem(1), 0);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  std::vector<std::string> opens;
  // rfind with position 0 matches only at the start of the string, which keeps the "recent N"
  // entries and skips the version check.
  for (const auto& c : host_.calls)
    if (c.rfind("recent", 0) == 0) opens.push_back(c);
  // The same index twice, but two different projects: first Gone, then Other, which had moved into
  // its place.
  EXPECT_EQ(opens, (std::vector<std::string>{"recent 1", "recent 1"}));
}

TEST_F(ProjectDialogs, StartDialogButtonsEndOrStayAsTheApplicationAnswers) {
  // A null call means that the button asks nothing of the application, so only the version check
  // is expected in the log.
  struct Case {
    unsigned button;
    bool fileOpens;
    bool ends;
    QDialog::DialogCode result;
    const char* call;
  } cases[] = {
      {res::ID_FILE_NEW, false, true, QDialog::Accepted, "new"},
      {res::ID_FILE_OPEN, false, false, QDialog::Rejected, "open"},
      {res::ID_FILE_OPEN, true, true, QDialog::Accepted, "open"},
      {CDlgProjectFile::kAbout, false, false, QDialog::Rejected, "about"},
      {CDlgProjectFile::kCheckVersion, false, false, QDialog::Rejected, "check version"},
      {IDCANCEL, false, true, QDialog::Rejected, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // A new host for each row, since an open document or logged calls from one row would spoil the
    // next.
    ScriptedHost host;
    host.fileOpenResult = c.fileOpens;
    CDlgProjectFile d(nullptr, &host);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QCoreApplication::processEvents();
    ASSERT_NE(Button(&d, c.button), nullptr);
    Button(&d, c.button)->click();
    EXPECT_EQ(d.isVisible(), !c.ends);
    // Rejected is 0, which is also the result of a dialog that has not ended. The visibility check
    // above is what tells Cancel from a dialog that stays open.
    EXPECT_EQ(d.result(), c.result);
    std::vector<std::string> expected = {"check TEMBRA"};
    if (c.call) expected.push_back(c.call);
    EXPECT_EQ(host.calls, expected);
  }
}

TEST_F(ProjectDialogs, StartDialogRunsModalUntilNew) {
  CDlgProjectFile d(nullptr, &host_);
  // Must be set up before DoModal, which blocks until the dialog ends; the timer fires inside the
  // dialog's own event loop. The button is found by its id written as a decimal object name.
  test::OnNextModal([](QWidget* w) { test::ClickChild(w, QString::number(res::ID_FILE_NEW)); });
  EXPECT_EQ(d.DoModal(), IDOK);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"check TEMBRA", "new"}));
}

// --- project settings ------------------------------------------------------------------------

class ProjectSettings : public ProjectDialogs {
 protected:
  // The base step loads the strings first. The old path and symmetry 1 are the known state that
  // later checks compare against.
  void SetUp() override {
    ProjectDialogs::SetUp();
    project_.SetModelPath("/models/old.brx");
    project_.m_nSymmetryType = 1;
  }
  CQELSOProject project_{true};
};

TEST_F(ProjectSettings, ChosenModelIsTakenOnlyWhenTheChangeIsConfirmed) {
  // taken says whether the new path and symmetry reach the project, warned whether the question is
  // asked at all. The last three rows end before the question, so their warningAnswer is never
  // used.
  struct Case {
    const char* name;
    bool fileChosen;
    ScriptedHost::Model model;
    int warningAnswer;
    bool taken;
    bool warned;
  } cases[] = {
      {"confirmed", true, ScriptedHost::Model::Options, 1, true, true},
      {"cancelled at the question", true, ScriptedHost::Model::Options, 2, false, true},
      {"prompt cancelled", false, ScriptedHost::Model::Options, 1, false, false},
      {"model without options", true, ScriptedHost::Model::NoOptions, 1, false, false},
      {"model does not open", true, ScriptedHost::Model::OpenFails, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Used in place of the fixture's ui_, so that queued answers, prompts and shown messages start
    // from nothing in each row.
    ScopedScriptedUi ui;
    ScriptedWarning warning(c.warningAnswer);
    ScriptedHost host;
    host.model = c.model;
    // Differs from the project's 1, so a value taken over from the model can be told from one left
    // alone.
    host.symmetry = 2;
    if (c.fileChosen)
      ui->QueueFileAnswer("/models/new.brx");
    else
      ui->QueueFileCancel();
    CQELSOProject project(true);
    project.SetModelPath("/models/old.brx");
    project.m_nSymmetryType = 1;
    CDlgProject d(&project, nullptr, &host);
    // 1 lets the user change the model and 0 only shows it; set before DoModal here.
    d.m_nEditMode = 1;
    bool ran = false;
    test::OnNextModal([&](QWidget*) {
      ran = true;
      EXPECT_EQ(Text(&d, CDlgProject::kModelPath), "/models/old.brx");
      EXPECT_EQ(Text(&d, CDlgProject::kSymmetry), ToQ(SymmetryName(1)));
      // The click returns only after the prompt, the reading of the model and any question are
      // done, so the fields can be checked right away. In the OpenFails row the host throws, and
      // the dialog must still be usable afterwards.
      Button(&d, CDlgProject::kBrowse)->click();
      EXPECT_EQ(Text(&d, CDlgProject::kModelPath), c.taken ? "/models/new.brx" : "/models/old.brx");
      EXPECT_EQ(Text(&d, CDlgProject::kSymmetry), ToQ(SymmetryName(c.taken ? 2 : 1)));
      EXPECT_TRUE(Button(&d, IDOK)->isEnabled());
      Button(&d, IDOK)->click();
    });
    // OK ends the dialog in each row, even when the new model was refused; the old values then
    // remain in the project.
    EXPECT_EQ(d.DoModal(), IDOK);
    // The checks inside the callback count for nothing if it never ran.
    EXPECT_TRUE(ran);
    ASSERT_EQ(ui->filePrompts().size(), 1u);
    EXPECT_EQ(ui->filePrompts()[0].title, LoadStringId(res::IDS_TITLE_OPEN_MODEL));
    EXPECT_EQ(ui->filePrompts()[0].filter, LoadStringId(res::IDS_FILTER_MODEL));
    // The prompt gets no start folder, although the project already has a model path.
    EXPECT_EQ(ui->filePrompts()[0].startPath, "");
    ASSERT_EQ(warning.requests.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(warning.requests[0].caption, LoadStringId(res::IDS_CAPTION_MODEL_CHANGED));
      // The question has to name the symmetry of the new model, not the one the project holds.
      EXPECT_NE(warning.requests[0].text.find(SymmetryName(2)), std::string::npos);
      EXPECT_TRUE(warning.requests[0].showCancel);
    }
    EXPECT_EQ(ui->CountShown(res::IDP_MODEL_OPEN_FAILED),
              c.model == ScriptedHost::Model::OpenFails ? 1 : 0);
    // Traced for "confirmed": the host reports 2, the answer is 1, and the project ends with
    // new.brx and 2. With answer 2 it keeps old.brx and 1.
    EXPECT_EQ(project.m_strModelPath, c.taken ? "/models/new.brx" : "/models/old.brx");
    EXPECT_EQ(project.m_nSymmetryType, c.taken ? 2 : 1);
  }
}

TEST_F(ProjectSettings, EmptyModelPathKeepsOkDisabledUntilAModelIsChosen) {
  ScriptedWarning warning(1);
  host_.symmetry = 3;
  ui_->QueueFileAnswer("/models/first.brx");
  // A project of its own, because the fixture's project_ already has a model path and OK would be
  // enabled from the start.
  CQELSOProject project(true);
  CDlgProject d(&project, nullptr, &host_);
  d.m_nEditMode = 1;
  test::OnNextModal([&](QWidget*) {
    EXPECT_FALSE(Button(&d, IDOK)->isEnabled());
    EXPECT_TRUE(Button(&d, IDCANCEL)->isEnabled());
    Button(&d, CDlgProject::kBrowse)->click();
    EXPECT_TRUE(Button(&d, IDOK)->isEnabled());
    Button(&d, IDOK)->click();
  });
  EXPECT_EQ(d.DoModal(), IDOK);
  EXPECT_EQ(project.m_strModelPath, "/models/first.brx");
  EXPECT_EQ(project.m_nSymmetryType, 3);
}

TEST_F(ProjectSettings, CancelInEditModeWritesNothing) {
  // The change is confirmed, so the dialog itself holds the new model when Cancel is pressed. The
  // project must stay as it was because only OK writes back.
  ScriptedWarning warning(1);
  ui_->QueueFileAnswer("/models/new.brx");
  CDlgProject d(&project_, nullptr, &host_);
  d.m_nEditMode = 1;
  test::OnNextModal([&](QWidget*) {
    Button(&d, CDlgProject::kBrowse)->click();
    Button(&d, IDCANCEL)->click();
  });
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  EXPECT_EQ(project_.m_strModelPath, "/models/old.brx");
  EXPECT_EQ(project_.m_nSymmetryType, 1);
}

TEST_F(ProjectSettings, BrowseModeLeavesOnlyByOkAndWritesNothing) {
  CDlgProject d(&project_, nullptr, &host_);
  // Browse mode: OK is the one way out, so the callback has to end with it.
  d.m_nEditMode = 0;
  test::OnNextModal([&](QWidget*) {
    EXPECT_FALSE(Button(&d, CDlgProject::kBrowse)->isEnabled());
    EXPECT_FALSE(Button(&d, IDCANCEL)->isEnabled());
    EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
    // Escape and the close request are refused.
    QTest::keyClick(&d, Qt::Key_Escape);
    d.close();
    EXPECT_TRUE(d.isVisible());
    // What the dialog shows is not written back: a change made meanwhile stays.
    project_.SetModelPath("/models/changed.brx");
    project_.m_nSymmetryType = 0;
    Button(&d, IDOK)->click();
  });
  EXPECT_EQ(d.DoModal(), IDOK);
  EXPECT_EQ(project_.m_strModelPath, "/models/changed.brx");
  EXPECT_EQ(project_.m_nSymmetryType, 0);
  // Browse mode never gets as far as asking for a file.
  EXPECT_TRUE(ui_->filePrompts().empty());
}

TEST_F(ProjectSettings, PostProcessorButtonRunsTheStandAlonePostProcessor) {
  CDlgProject d(&project_, nullptr, &host_);
  // Browse mode on purpose: the button works even where the project cannot be changed. The dialog
  // stays open after it, which the following OK shows.
  d.m_nEditMode = 0;
  test::OnNextModal([&](QWidget*) {
    Button(&d, CDlgProject::kPostProcessor)->click();
    Button(&d, IDOK)->click();
  });
  EXPECT_EQ(d.DoModal(), IDOK);
  EXPECT_EQ(host_.calls, std::vector<std::string>{"post-processor"});
}

TEST_F(ProjectDialogs, AboutBoxShowsTheProgramsVersionBlock) {
  CVerRes v;
  ASSERT_TRUE(v.Load(ProgramModulePath()));
  // Without this, an empty version on both sides would let the comparison below pass.
  ASSERT_FALSE(v.GetVersionString().empty());
  CAboutDlg d;
  EXPECT_EQ(FindById<QLabel>(&d, CAboutDlg::kDescription)->text(),
            ToQ(v.GetFileDescription() + "\nVersion. " + v.GetVersionString()));
  EXPECT_EQ(FindById<QLabel>(&d, CAboutDlg::kCopyright)->text(), ToQ(v.GetLegalCopyright()));
  EXPECT_FALSE(v.GetLegalCopyright().empty());
}

// --- pictures --------------------------------------------------------------------------------

class ProjectDialogShots : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    lang_ = GetParam();
    test::LoadModule(lang_ == "jpn" ? "QELSO_jpn.lang" : "QELSO_eng.lang");
    // The toolkit's language number goes with the module: 17 for jpn, 9 for eng.
    ApplyToolkitLanguage(lang_ == "jpn" ? 17 : 9);
  }
  // The loaded strings outlive the test, so English is put back for whichever test runs next.
  void TearDown() override {
    test::LoadModule("QELSO_eng.lang");
    ApplyToolkitLanguage(9);
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on with its next picture.
  void Save(QWidget& w, const char* what) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    const QString path = test::ScreenshotDir() + QString("/%1_%2.png").arg(what, lang_);
    ASSERT_TRUE(w.grab().save(path)) << path.toStdString();
    // Reading the file back shows that a usable image was written, not merely that save reported
    // success.
    EXPECT_FALSE(QImage(path).isNull());
  }
  QString lang_;
  ScopedScriptedUi ui_;
};

TEST_P(ProjectDialogShots, StartSettingsAndAbout) {
  ScriptedHost host;
  host.recent = {"/home/ana/cars/Sedan.qls", "/home/ana/cars/Van.qls", "/srv/projects/Coupe.qls"};
  {
    CDlgProjectFile d(nullptr, &host);
    Save(d, "project_file");
    // A recent project chosen, ready for Enter.
    QTreeWidget* list = List(&d);
    // Focus goes to the list before the row is chosen, so the second picture shows the selection
    // in a focused list.
    list->setFocus();
    list->setCurrentItem(list->topLevelItem(1));
    Save(d, "project_file_selected");
    // The dialog's own texts are in the module's language.
    EXPECT_EQ(Button(&d, res::ID_FILE_NEW)->text(),
              DialogText(res::IDD_PROJECT_FILE, res::ID_FILE_NEW));
    // Two empty texts would also compare equal, so the text must be shown to exist.
    EXPECT_FALSE(Button(&d, res::ID_FILE_NEW)->text().isEmpty());
  }
  {
    CQELSOProject project(true);
    project.SetModelPath("/home/ana/cars/Sedan.brx");
    project.m_nSymmetryType = 0;
    CDlgProject d(&project, nullptr, &host);
    d.m_nEditMode = 1;
    // A picture left by an earlier run must not stand in for this one.
    const QString shot = test::ScreenshotDir() + QString("/project_settings_%1.png").arg(lang_);
    QFile::remove(shot);
    bool saved = false;
    // Save is no use here because DoModal blocks; the picture is taken from inside the dialog's
    // loop, and OK then lets DoModal return.
    test::OnNextModal([&](QWidget* w) {
      QCoreApplication::processEvents();
      saved = w->grab().save(shot);
      EXPECT_TRUE(saved);
      Button(&d, IDOK)->click();
    });
    d.DoModal();
    // Stays false if the callback never ran, which the check inside it could not report.
    EXPECT_TRUE(saved);
    EXPECT_FALSE(QImage(shot).isNull());
  }
  {
    CAboutDlg d;
    Save(d, "about");
  }
}

// The parameter also ends each file name, as in about_eng.png and about_jpn.png, so the two runs
// do not overwrite each other's pictures.
INSTANTIATE_TEST_SUITE_P(Languages, ProjectDialogShots, ::testing::Values("eng", "jpn"));

}  // namespace
}  // namespace qelso::ui
