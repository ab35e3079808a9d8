// The input-sheet dialog and the export dialogs offscreen: their buttons, validation and
// single instances, against the stand-in servers; pictures in both languages.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/ui/dlgexport.h"
#include "app/ui/dlginputsheet.h"
#include "app/ui/uitext.h"
#include "melmt/functable.h"
#include "platform/automation/remote.h"
#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"
#include "widget_helpers.h"

namespace fs = std::filesystem;

namespace qelso::ui {
namespace {

// Sends the deletions that deleteLater() has only posted. A test body does not return to an event
// loop by itself, so without this call objects given up earlier would still be alive when
// LiveCount() is compared.
void DeleteDeferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Shares one temporary folder between the tests of a suite: a generated campaign file and two
// project files made from it. Dialogs, scripted answers and the started applications belong to a
// single test and are cleared away after it.
class Dialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp() replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qelso_dialogs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    campaign_ = (dir_ / "Campaign.json").string();
    // Has to come before the loop, since the generator reads this campaign file to make the
    // projects.
    sea::writeMeasuredProject(sea::smallTruthModel(), {}, campaign_);
    // Gives Run.twy and Run.mwy, the two project types between which the project-switching test
    // changes.
    for (const char* ext : {".twy", ".mwy"}) {
      const std::string out = (dir_ / (std::string("Run") + ext)).string();
      const std::string cmd =
          test::BinDir() + "/wyx-generate --campaign '" + campaign_ + "' --project '" + out + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override { test::LoadModule("QELSO_eng.lang"); }
  // The dialogs go first and their posted deletions are carried out before the servers quit, so no
  // dialog outlives the application it used. The Destroy calls also run after tests that opened no
  // export dialog, and must accept that.
  void TearDown() override {
    DestroyExportWYXDialog();
    DestroyExportTEMBRADialog();
    DeleteDeferred();
    Servers().QuitWYX();
    Servers().QuitBRIX();
    Servers().QuitExcel();
  }
  // Prepares the dialog without a modal loop. Both paths have to be set before OnInitDialog(),
  // which fills the targets and frequencies and reads back what an earlier run stored in the
  // workbook. Several tests pass a workbook name for which they create no file.
  std::unique_ptr<CDlgMkInputSheet> Sheet(const std::string& workbook) {
    auto d = std::make_unique<CDlgMkInputSheet>(nullptr);
    d->m_strModelPath = campaign_;
    d->m_strWorkbookPath = workbook;
    d->OnInitDialog();
    return d;
  }
  template <class W>
  static W* Find(QWidget* w, unsigned id) {
    // The ASSERT macros need a function returning void, so a missing control is recorded here as a
    // failure with its id, and null is returned to the caller.
    W* c = FindById<W>(w, id);
    EXPECT_NE(c, nullptr) << id;
    return c;
  }
  static bool Enabled(QWidget* w, unsigned id) { return Find<QWidget>(w, id)->isEnabled(); }
  // Reads one column of the case list from top to bottom: 0 is the case number, 1 the type text
  // and 2 the file name without its folder.
  static QStringList Rows(QWidget* w, int column) {
    QStringList out;
    auto* list = Find<QTreeWidget>(w, 1019);
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
    return out;
  }
  static fs::path dir_;
  static std::string campaign_;
  // A member of the fixture object, which gtest builds anew for each test, so queued answers and
  // recorded messages do not carry over.
  ScopedScriptedUi ui_;
};
fs::path Dialogs::dir_;
std::string Dialogs::campaign_;

TEST_F(Dialogs, InputSheetButtonsFollowTheChecksAndTheCases) {
  auto d = Sheet((dir_ / "Buttons.xlsx").string());
  ASSERT_EQ(d->Table().GetCount(), 2);  // the model's targets
  EXPECT_EQ(d->Frequencies().size(), 21u);
  // The buttons that add cases depend on the checked subsystems alone: they are live while the
  // list is still empty, whereas 1 and 1009 also need a case.
  const unsigned adders[] = {1021, 1027, 1023};
  for (unsigned id : adders) EXPECT_TRUE(Enabled(d.get(), id)) << id;
  EXPECT_FALSE(Enabled(d.get(), 1)) << "no case yet";
  EXPECT_FALSE(Enabled(d.get(), 1009));
  EXPECT_EQ(Find<QLineEdit>(d.get(), 1005)->text(), "-1");
  EXPECT_EQ(Find<QLineEdit>(d.get(), 1008)->text(), "15");

  ui_->QueueMultiFileAnswer({"/data/a.txt", "/data/b.txt", "/data/c.txt"});
  d->AddExistingFiles();
  EXPECT_EQ(Rows(d.get(), 0), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(Rows(d.get(), 1), (QStringList(3, "Input energy file")));
  EXPECT_EQ(Rows(d.get(), 2), (QStringList{"a.txt", "b.txt", "c.txt"}));
  EXPECT_TRUE(Enabled(d.get(), 1));

  // click() emits clicked as a user's press does, which setChecked() would not. The box starts
  // checked, so the first click clears the subsystems and the second sets them again.
  Find<QCheckBox>(d.get(), 1014)->click();  // clears every subsystem
  for (unsigned id : {1021u, 1027u, 1023u, 1u, 1009u}) EXPECT_FALSE(Enabled(d.get(), id)) << id;
  Find<QCheckBox>(d.get(), 1014)->click();
  for (unsigned id : {1021u, 1027u, 1023u, 1u, 1009u}) EXPECT_TRUE(Enabled(d.get(), id)) << id;
  Find<QListWidget>(d.get(), 1016)->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_TRUE(Enabled(d.get(), 1)) << "one target is enough";
}

TEST_F(Dialogs, RemovingCaseTwoOfThreeRenumbersTheRest) {
  auto d = Sheet((dir_ / "Remove.xlsx").string());
  ui_->QueueMultiFileAnswer({"/data/a.txt", "/data/b.txt", "/data/c.txt"});
  d->AddExistingFiles();
  auto* list = Find<QTreeWidget>(d.get(), 1019);
  list->setCurrentItem(list->topLevelItem(1));
  // Answering No first shows that the question comes before the removal: the list must still have
  // three rows.
  ui_->QueueAnswer(res::IDP_ASK_REMOVE_CASE, IDNO);
  d->OnRemoveTarget();
  EXPECT_EQ(Rows(d.get(), 2).size(), 3);
  ui_->QueueAnswer(res::IDP_ASK_REMOVE_CASE, IDYES);
  list->setCurrentItem(list->topLevelItem(1));
  d->OnRemoveTarget();
  // The numbers are positions and not fixed labels: c.txt was case 3 and becomes case 2.
  EXPECT_EQ(Rows(d.get(), 0), (QStringList{"1", "2"}));
  EXPECT_EQ(Rows(d.get(), 2), (QStringList{"a.txt", "c.txt"}));
  ASSERT_EQ(ui_->CountShown(res::IDP_ASK_REMOVE_CASE), 2);
  // The question names the case as it stood before the removal, by its number and its file name.
  EXPECT_EQ(ui_->shown().back().args, (MsgArgs{"2", "b.txt"}));
}

TEST_F(Dialogs, WritingRefusesABadNumberThenAsksAndReadsBack) {
  const std::string book = (dir_ / "Write.xlsx").string();
  // Makes a real workbook with the sheet Sheet1, so that its modification time can show whether
  // the dialog has written to it.
  const std::string make =
      "/usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.Workbook(); "
      "wb.active.title='Sheet1'; wb.save(sys.argv[1])\" '" +
      book + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const auto untouched = fs::last_write_time(book);
  {
    auto d = Sheet(book);
    ui_->QueueMultiFileAnswer({"/data/a.txt"});
    d->AddExistingFiles();
    ui_->QueueAnswer(res::IDP_ASK_WRITE_INPUT_SHEET, IDCANCEL);
    d->accept();
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_EQ(fs::last_write_time(book), untouched) << "Cancel writes nothing";

    // A comma is not taken as a decimal point: "1,5" must be refused as a whole and not read as 1.
    Find<QLineEdit>(d.get(), 1005)->setText("1,5");
    // Forgets the question already shown for the cancelled attempt, so the list compared below
    // holds just the messages of this one.
    ui_->ClearShown();
    d->accept();
    // The number is refused before the question is put.
    EXPECT_EQ(ui_->shownIds(), std::vector<unsigned>{res::IDP_PARSE_REAL});
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_EQ(fs::last_write_time(book), untouched);

    // Blanks around the number are accepted, and the field reads back as "1.5". The value is exact
    // in binary, so it can later be compared with 1.5f without a tolerance.
    Find<QLineEdit>(d.get(), 1005)->setText(" 1.5 ");
    Find<QCheckBox>(d.get(), 1011)->setChecked(true);
    Find<QListWidget>(d.get(), 1016)->item(1)->setCheckState(Qt::Unchecked);
    ui_->QueueAnswer(res::IDP_ASK_WRITE_INPUT_SHEET, IDOK);
    d->accept();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_NE(fs::last_write_time(book), untouched);
  }
  // The first dialog ended with the block above, so the values checked from here on can come only
  // from the workbook.
  auto again = Sheet(book);
  EXPECT_EQ(again->m_fErrAllowDC, 1.5f);
  EXPECT_TRUE(again->m_bTrClfByDirectErOnly);
  EXPECT_EQ(Find<QLineEdit>(again.get(), 1005)->text(), "1.5");
  EXPECT_EQ(Rows(again.get(), 2), QStringList{"a.txt"});
  EXPECT_EQ(again->TargetFlags(), (std::vector<int>{1, 0}));
  EXPECT_EQ(Find<QListWidget>(again.get(), 1016)->item(1)->checkState(), Qt::Unchecked);
}

TEST_F(Dialogs, NewCaseDialogCaptionsByModeAndClearedBoxMeansFiles) {
  // With the box left checked the mode comes back unchanged, 0 or -1; clearing it turns mode 0
  // into -2.
  const struct {
    int mode;
    unsigned text;
    bool clear;
    int result;
  } cases[] = {{0, res::IDS_SOURCE_WYX, false, 0},
               {-1, res::IDS_SOURCE_TEMBRA, false, -1},
               {0, res::IDS_SOURCE_WYX, true, -2}};
  for (const auto& c : cases) {
    CDlgMkNewModel dlg(nullptr);
    dlg.m_nMode = c.mode;
    // Has to be set up before DoModal(), which does not return until the handler has pressed
    // button 1.
    test::OnNextModal([&](QWidget* w) {
      auto* box = FindById<QCheckBox>(w, 1007);
      EXPECT_EQ(box->text(), UiText(c.text));
      EXPECT_TRUE(box->isChecked());
      if (c.clear) box->setChecked(false);
      test::ClickChild(w, "1");
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_nMode, c.result);
  }
}

TEST_F(Dialogs, ExportDialogsAreSingleAndDeletedOnce) {
  // The count is compared with its starting value, so the test does not rely on it being zero.
  const int before = CDlgExportBase::LiveCount();
  CDlgExportWYXData* w = CreateExportWYXDialog(nullptr);
  EXPECT_EQ(CreateExportWYXDialog(nullptr), w);
  CDlgExportTEMBRAData* t = CreateExportTEMBRADialog(nullptr);
  ASSERT_NE(t, nullptr);
  // The two creators differ on a second call: the WYX one returns the open dialog, the TEMBRA one
  // returns null and leaves the first in place.
  EXPECT_EQ(CreateExportTEMBRADialog(nullptr), nullptr);
  EXPECT_EQ(GetExportTEMBRADialog(), t);
  EXPECT_EQ(CDlgExportBase::LiveCount(), before + 2);

  // Cancel ends each dialog through its own end, which comes back to Destroy.
  w->show();
  QTest::keyClick(w, Qt::Key_Escape);
  t->close();
  // The pointers are cleared as soon as the dialogs end, while the objects themselves go only with
  // DeleteDeferred() below.
  EXPECT_EQ(GetExportWYXDialog(), nullptr);
  EXPECT_EQ(GetExportTEMBRADialog(), nullptr);
  DestroyExportWYXDialog();  // nothing left: no second delete
  DeleteDeferred();
  EXPECT_EQ(CDlgExportBase::LiveCount(), before);

  // Ended with their owner.
  {
    // The sheet is the parent of both dialogs, so leaving this block must end them and clear their
    // pointers too.
    auto sheet = Sheet((dir_ / "Owner.xlsx").string());
    CreateExportWYXDialog(sheet.get());
    CreateExportTEMBRADialog(sheet.get());
  }
  EXPECT_EQ(GetExportWYXDialog(), nullptr);
  EXPECT_EQ(GetExportTEMBRADialog(), nullptr);
  DeleteDeferred();
  EXPECT_EQ(CDlgExportBase::LiveCount(), before);
}

TEST_F(Dialogs, NextSourceNamesTheFileInItsFolderAndRefusesNamesThatLeaveIt) {
  CDlgExportTEMBRAData* t = CreateExportTEMBRADialog(nullptr);
  auto* sources = Find<QComboBox>(t, 1004);
  sources->addItems({"Cabin", "Trunk", "../Evil", "a\\b"});
  sources->setCurrentIndex(0);
  // Sets the folder and the ".txt" that the next source name takes over: /proj/Cabin.txt becomes
  // /proj/Trunk.txt.
  Find<QLineEdit>(t, 1018)->setText("/proj/Cabin.txt");
  t->OnNextSource();
  EXPECT_EQ(t->OutputPath(), "/proj/Trunk.txt");
  // Two steps onto refused names. The path stays as it was, but the selection moves on, which is
  // why the two messages name different sources.
  t->OnNextSource();
  t->OnNextSource();
  EXPECT_EQ(t->OutputPath(), "/proj/Trunk.txt");
  ASSERT_EQ(ui_->CountShown(res::IDP_FILE_NAME_OUTSIDE_PROJECT), 2);
  EXPECT_EQ(ui_->shown()[0].args, MsgArgs{"../Evil"});
  EXPECT_EQ(ui_->shown()[1].args, MsgArgs{"a\\b"});
  // The last entry is already selected, so this step finds no further source and says so.
  t->OnNextSource();
  EXPECT_EQ(ui_->shownIds().back(), res::IDP_NO_MORE_SOURCES);
}

TEST_F(Dialogs, AnotherProjectTypeQuitsTheFirstApplicationAndTheOptionTypeSetsTheRange) {
  auto sheet = Sheet((dir_ / "Wyx.xlsx").string());
  CDlgExportWYXData* w = CreateExportWYXDialog(sheet.get());
  w->SetTargets(&sheet->Table(), static_cast<int>(sheet->Frequencies().size()),
                sheet->Frequencies());
  ui_->QueueFileAnswer((dir_ / "Run.twy").string());
  w->OnBrowseProject();
  // The process id has to be read before the second project is opened, because m_WYX then stands
  // for the other application.
  std::uint32_t first = 0;
  automation::RemoteServerProcessId(Servers().m_WYX.GetAppDispatch().GetIDispatch(), first);
  ui_->QueueFileAnswer((dir_ / "Run.mwy").string());
  w->OnBrowseProject();
  EXPECT_EQ(Servers().m_WYX.GetType(), 1);
  bool gone = false;
  // Signal 0 delivers nothing and only asks whether the process exists. Quitting takes time, so
  // this looks up to 300 times at 10 ms intervals, about 3 s in all.
  for (int i = 0; i < 300 && !gone; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    gone = ::kill(static_cast<pid_t>(first), 0) != 0;
  EXPECT_TRUE(gone);
  auto* analysis = Find<QComboBox>(w, 1015);
  ASSERT_EQ(analysis->count(), 2);
  EXPECT_TRUE(analysis->isEnabled());

  // A project with fixed speeds has no range: it offers its three speeds, its step is 0 and the
  // averaging box 1006 stays disabled.
  analysis->setCurrentIndex(analysis->findText("Idle fixed speeds"));
  w->OnSelectAnalysisProject();
  EXPECT_EQ(Find<QComboBox>(w, 1016)->count(), 3);
  EXPECT_EQ(w->RpmStep(), 0.0);
  EXPECT_FALSE(Enabled(w, 1006));
  // A run-up has a range with a step, here 1000 to 6000 by 50, and this enables the averaging box
  // 1006 and its half width 3137.
  analysis->setCurrentIndex(analysis->findText("Idle run-up"));
  w->OnSelectAnalysisProject();
  EXPECT_EQ(w->RpmMinimum(), 1000.0);
  EXPECT_EQ(w->RpmMaximum(), 6000.0);
  EXPECT_EQ(w->RpmStep(), 50.0);
  EXPECT_TRUE(Enabled(w, 1006));
  EXPECT_TRUE(Enabled(w, 3137));
  EXPECT_FALSE(Enabled(w, 1019)) << "no speed chosen yet";
  EXPECT_TRUE(ui_->shown().empty());
}

// The input-energy files go where the later steps read them: the project folder, which
// holds the working copy of the workbook. The default file, the save prompt, a bare name
// typed in and the name of a chosen source all lie there.
TEST_F(Dialogs, ExportOutputFilesStartInTheProjectFolder) {
  const fs::path project = dir_ / "project";
  fs::create_directories(project);
  auto sheet = Sheet((project / "[QELSO]Book.xlsx").string());
  const std::string folder = project.string() + "/";
  for (int mode : {0, -1}) {
    SCOPED_TRACE(mode == 0 ? "WYX" : "TEMBRA");
    // Accepts the source dialog that the Add call opens, with its box still checked, so that the
    // sheet goes on to open the export dialog.
    test::OnNextModal([](QWidget* w) { test::ClickChild(w, "1"); });
    if (mode == 0)
      sheet->OnAddWYXData();
    else
      sheet->OnAddTEMBRAData();
    // Both branches of the conditional need a common type; casting one to the base lets the other
    // convert to it.
    CDlgExportBase* d =
        mode == 0 ? static_cast<CDlgExportBase*>(GetExportWYXDialog()) : GetExportTEMBRADialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->OutputPath(), folder + "InputEnergy.txt");
    // Cancelling is enough here, because only the path at which the prompt starts is of interest.
    ui_->QueueFileCancel();
    if (mode == 0)
      static_cast<CDlgExportWYXData*>(d)->OnBrowseOutput();
    else
      static_cast<CDlgExportTEMBRAData*>(d)->OnBrowseOutput();
    ASSERT_FALSE(ui_->filePrompts().empty());
    EXPECT_EQ(ui_->filePrompts().back().startPath, folder + "InputEnergy.txt");
    Find<QLineEdit>(d, 1018)->setText("Idle.txt");
    EXPECT_EQ(d->OutputPath(), folder + "Idle.txt");
    Find<QLineEdit>(d, 1018)->setText("/elsewhere/Idle.txt");
    EXPECT_EQ(d->OutputPath(), "/elsewhere/Idle.txt") << "a chosen folder stays";
    // Takes the path back from /elsewhere to the project folder, from which the source step after
    // the loop starts.
    Find<QLineEdit>(d, 1018)->setText("InputEnergy.txt");
  }
  // The dialog opened by the second pass of the loop is still open and is used further here.
  CDlgExportTEMBRAData* t = GetExportTEMBRADialog();
  ui_->QueueFileAnswer(campaign_);
  t->OnBrowseProject();
  auto* sources = Find<QComboBox>(t, 1004);
  ASSERT_GT(sources->count(), 0);
  sources->setCurrentIndex(0);
  t->OnSelectSource();
  EXPECT_EQ(t->OutputPath(), folder + FromQ(sources->itemText(0)));
}

// Being a suite of its own, it runs SetUpTestSuite() again and gets a fresh folder and campaign;
// the static members are then set anew.
class DialogPictures : public Dialogs, public ::testing::WithParamInterface<const char*> {};

TEST_P(DialogPictures, AreWrittenInBothLanguages) {
  const std::string lang = GetParam();
  // Replaces the English texts loaded by SetUp(), and has to come before the dialogs take their
  // captions.
  test::LoadModule(lang == "jpn" ? "QELSO_jpn.lang" : "QELSO_eng.lang");
  // An ASSERT in this lambda leaves only the lambda, so after one failed picture the test goes on
  // to the next.
  auto save = [&](QWidget& w, const char* what) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    const QString path =
        test::ScreenshotDir() + "/" + what + "_" + QString::fromStdString(lang) + ".png";
    ASSERT_TRUE(w.grab().save(path)) << path.toStdString();
    EXPECT_FALSE(QImage(path).isNull());
  };
  auto sheet = Sheet((dir_ / "Pictures.xlsx").string());
  ui_->QueueMultiFileAnswer({"/data/Idle_InputEnergy.txt", "/data/Road60_InputEnergy.txt",
                             "/data/Road100_InputEnergy.txt"});
  sheet->AddExistingFiles();
  EXPECT_EQ(sheet->windowTitle(), DialogText(res::IDD_MK_INPUT_SHEET, 0));
  save(*sheet, "input_sheet");
  // A selected case, as the user sees it before removing it.
  auto* cases = Find<QTreeWidget>(sheet.get(), 1019);
  // Focus is given first so that the picture shows the row as selected in an active list.
  cases->setFocus();
  cases->setCurrentItem(cases->topLevelItem(1));
  save(*sheet, "input_sheet_selected");
  CDlgMkNewModel source(nullptr);
  source.OnInitDialog();
  save(source, "new_input_case");
  CDlgExportWYXData* w = CreateExportWYXDialog(sheet.get());
  EXPECT_EQ(w->windowTitle(), DialogText(res::IDD_INPUT_ENERGY_WYX, 0));
  save(*w, "export_wyx");
  CDlgExportTEMBRAData* t = CreateExportTEMBRADialog(sheet.get());
  save(*t, "export_tembra");
  test::LoadModule("QELSO_eng.lang");
}

INSTANTIATE_TEST_SUITE_P(Languages, DialogPictures, ::testing::Values("eng", "jpn"));

// The save dialog's answer becomes the output path; only the WYX export supplies a missing
// ".txt", and a cancelled dialog leaves the path and the OK button as they were.
TEST_F(Dialogs, BrowseOutputTakesTheChosenPathAndOnlyWyxAddsTxt) {
  struct Case {
    bool wyx;
    const char* answer;
    const char* expected;
  };
  // ".txt" is added only where the name has no extension at all: Energy becomes Energy.txt for
  // WYX, while Energy.dat stays as it is.
  for (const Case& c :
       {Case{true, "/out/Energy", "/out/Energy.txt"},
        Case{true, "/out/Energy.dat", "/out/Energy.dat"}, Case{false, "/out/Energy", "/out/Energy"},
        Case{false, "/out/Energy.dat", "/out/Energy.dat"}}) {
    SCOPED_TRACE(std::string(c.wyx ? "WYX " : "TEMBRA ") + c.answer);
    CDlgExportBase* d = c.wyx ? static_cast<CDlgExportBase*>(CreateExportWYXDialog(nullptr))
                              : CreateExportTEMBRADialog(nullptr);
    ASSERT_NE(d, nullptr);
    auto* ok = Find<QPushButton>(d, 1);
    EXPECT_FALSE(ok->isEnabled());
    ui_->QueueFileAnswer(c.answer);
    const auto browse = [&] {
      if (c.wyx)
        static_cast<CDlgExportWYXData*>(d)->OnBrowseOutput();
      else
        static_cast<CDlgExportTEMBRAData*>(d)->OnBrowseOutput();
    };
    browse();
    EXPECT_EQ(d->OutputPath(), c.expected);
    EXPECT_TRUE(ok->isEnabled());
    // The second browse is cancelled and must change neither the path nor the button that the
    // first one enabled.
    ui_->QueueFileCancel();
    browse();
    EXPECT_EQ(d->OutputPath(), c.expected);
    EXPECT_TRUE(ok->isEnabled());
    // Each pass needs a new dialog: a second TEMBRA creation would return null while the first is
    // open, and button 1 must start out disabled.
    DestroyExportWYXDialog();
    DestroyExportTEMBRADialog();
    DeleteDeferred();
  }
}

}  // namespace
}  // namespace qelso::ui
