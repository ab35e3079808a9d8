// The experimental-database dialogs on a small project of their own: the entry dialogs'
// main paths and refusals, the settings dialog's browse, mode changes and OK.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <filesystem>
#include <fstream>

#include "app/base/uiservices.h"
#include "app/model/data/dbsupport.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "app/ui/dlgdatabase.h"
#include "app/ui/uitext.h"
#include "widget_helpers.h"

namespace fs = std::filesystem;

namespace qelso::ui {
namespace {

// Runs the database dialogs against two small text databases, which SetUp writes into a fresh
// temporary folder for each test. A dialog gets a CDbSupportProcessor and changes its line lists
// in memory, so results are read from the ends of m_erLines and m_tdlfLines; copies appear in the
// project folder once the settings dialog is confirmed. Dialogs run either through direct calls to
// OnInitDialog and accept or through DoModal. A modal dialog or file picker waits for its answer,
// so the handler or queued answer must be in place before the step that opens it.
const LineList kEr = {"#@test",
                      "#",
                      "#",
                      "#Energy Ratio Data",
                      "[ER]",
                      "THIRD_OCTAVE_FREQUENCY_DOMAIN",
                      "100",
                      "160",
                      "A",
                      "B",
                      "C",
                      "",
                      "",
                      "[Energy Ratio]",
                      "[Energy Ratio [B]/[A]]\t57",
                      "A\tB\t0.1\t0.2\t0.3",
                      "[Energy Ratio [C]/[A]]\t57",
                      "A\tC\t0.01\t0.02\t0.03"};
// Two sources, so the copy dialog offers two entries; index 1 is B-F with 0.04, 0.05 and 0.06.
const LineList kTdlf = {"#@test",
                        "#",
                        "#",
                        "#Total DLFs Data",
                        "[TDLF]",
                        "THIRD_OCTAVE_FREQUENCY_DOMAIN",
                        "100",
                        "160",
                        "A-F",
                        "B-F",
                        "",
                        "",
                        "[Total DLFs]",
                        "[Total DLF [A-F]]\t42",
                        "A-F\t0.01\t0.02\t0.03",
                        "[Total DLF [B-F]]\t42",
                        "B-F\t0.04\t0.05\t0.06"};

// A project in a folder of its own, its databases in a folder beside it.
class DbDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadModule("QELSO_eng.lang");
    char tmpl[] = "/tmp/qelso_dbdlg_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root_ = tmpl;
    fs::create_directories(root_ + "/project");
    fs::create_directories(root_ + "/install");
    er_ = root_ + "/install/EXP_ER.txt";
    tdlf_ = root_ + "/install/BRIX_TDLF.txt";
    ASSERT_TRUE(WriteTextFile(er_, kEr));
    ASSERT_TRUE(WriteTextFile(tdlf_, kTdlf));
    doc_ = std::make_unique<CQELSODoc>();
    doc_->m_pProject = std::make_unique<CQELSOProject>(true);
    // Sets the path without creating p.qel; the checks for an empty ProjectFiles() rely on that.
    doc_->m_pProject->SetProjectFilePath(Project("p.qel"));
  }
  void TearDown() override {
    // Released by hand, since members are destroyed after TearDown, when the folder would already
    // be gone.
    doc_.reset();
    fs::remove_all(root_);
  }
  std::string Project(const std::string& name) const { return root_ + "/project/" + name; }
  // directory_iterator gives no fixed order, so sort the result before comparing it with a list of
  // names.
  std::vector<std::string> ProjectFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ + "/project"))
      out.push_back(e.path().filename().string());
    return out;
  }
  // Row 0 holds the headers and row 1 the values. item() returns null for a cell that was never
  // filled, so call this after OnInitDialog.
  static void Type(QTableWidget* grid, int column, const QString& text) {
    grid->item(1, column)->setText(text);
  }

  ScopedScriptedUi ui_;
  std::string root_, er_, tdlf_;
  // Not passed to any dialog, yet the settings dialog's copies and path properties end up in its
  // project, so it has to exist before that dialog is confirmed.
  std::unique_ptr<CQELSODoc> doc_;
};

TEST_F(DbDialogs, NewValuesGridRefusesAnEmptyCellThenAppendsTheTypedLine) {
  CDbSupportProcessor db;
  CDlgNewEr d;
  d.SetPair("B", "C");
  d.SetModel(&db, er_);
  ASSERT_TRUE(d.OnInitDialog());
  QTableWidget* grid = FindById<QTableWidget>(&d, 1010);
  ASSERT_EQ(grid, d.Grid());
  // One label column plus the third-octave bands 100, 125 and 160 Hz between the database's
  // limits.
  ASSERT_EQ(grid->columnCount(), 4);
  EXPECT_EQ(grid->item(0, 0)->text(), "Freq[Hz]");
  EXPECT_EQ(grid->item(1, 0)->text(), "B->C");
  EXPECT_EQ(grid->item(0, 3)->text(), "160");
  Type(grid, 1, "0.5");
  Type(grid, 3, "2e-3");
  // Column 2 is still empty, so the entry is refused as a whole: one message, and the 18 loaded
  // lines stay 18.
  d.accept();
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(ui_->CountShown(res::IDP_PARSE_REAL), 1);
  EXPECT_EQ(db.m_erLines.size(), kEr.size());
  Type(grid, 2, " 7 ");
  d.accept();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // A title line lands at index 18 and the values at 19. The title names the pair in reverse,
  // [C]/[B] for B to C, and the values are rewritten with two decimals, " 7 " becoming 7.00e+00.
  ASSERT_EQ(db.m_erLines.size(), kEr.size() + 2);
  EXPECT_EQ(db.m_erLines[kEr.size()], "[Energy Ratio [C]/[B]]");
  EXPECT_EQ(db.m_erLines.back(), "B\tC\t5.00e-01\t7.00e+00\t2.00e-03");
  EXPECT_EQ(db.m_strLastErLine, db.m_erLines.back());
}

TEST_F(DbDialogs, EditErStaysOpenAfterACancelledEntryAndClosesOnAConfirmedOne) {
  CDbSupportProcessor db;
  // Loaded first, because SetModel gets no path here.
  ASSERT_TRUE(db.EnsureLoaded(true, er_));
  CDlgEditEr d;
  d.SetPair("C", "A");
  d.SetModel(&db);
  EXPECT_EQ(FindById<QLineEdit>(&d, 1010)->text(), "C");
  EXPECT_EQ(FindById<QLineEdit>(&d, 1011)->text(), "A");
  bool stayed = false;
  // Two levels of modal dialogs: the outer handler runs inside DoModal, and an inner one must be
  // registered before each click on 1002, which opens the entry dialog and waits for it.
  test::OnNextModal([&](QWidget* edit) {
    test::OnNextModal([](QWidget* inner) { static_cast<QDialog*>(inner)->reject(); });
    test::ClickChild(edit, "1002");
    stayed = edit->isVisible();
    test::OnNextModal([](QWidget* inner) {
      auto* grid = inner->findChild<QTableWidget*>("1010");
      for (int c = 1; c < grid->columnCount(); ++c) grid->item(1, c)->setText("0.25");
      static_cast<QDialog*>(inner)->accept();
    });
    test::ClickChild(edit, "1002");
  });
  // The edit dialog's own OK is not pressed; the accepted inner entry ends it with IDOK.
  EXPECT_EQ(d.DoModal(), IDOK);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(db.m_erLines.back(), "C\tA\t2.50e-01\t2.50e-01\t2.50e-01");
}

TEST_F(DbDialogs, EditErDefaultAddsPlaceholdersAndCopyTdlfCopiesTheChosenSource) {
  CDbSupportProcessor db;
  ASSERT_TRUE(db.EnsureLoaded(true, er_));
  CDlgEditEr edit;
  edit.SetPair("B", "A");
  edit.SetModel(&db);
  test::OnNextModal([](QWidget* w) { test::ClickChild(w, "1004"); });
  EXPECT_EQ(edit.DoModal(), IDOK);
  // One placeholder per band, with a capital E, unlike typed values such as 2.50e-01.
  EXPECT_EQ(db.m_erLines.back(), "B\tA\t1.00E-20\t1.00E-20\t1.00E-20");

  CDlgCopyTdlf copy;
  copy.SetSubsystem("C-");
  copy.SetModel(&db, tdlf_);
  ASSERT_TRUE(copy.OnInitDialog());
  QComboBox* box = FindById<QComboBox>(&copy, 1012);
  ASSERT_EQ(box->count(), 2);
  box->setCurrentIndex(1);
  copy.accept();
  EXPECT_EQ(copy.result(), QDialog::Accepted);
  // The values of B-F are taken over as text, 0.04 and not 4.00e-02; just the name changes.
  EXPECT_EQ(db.m_tdlfLines.back(), "C-\t0.04\t0.05\t0.06");
  EXPECT_EQ(db.m_tdlfLines[db.m_tdlfLines.size() - 2], "[Total DLF [C-]]");
}

TEST_F(DbDialogs, CopyErListsEveryNameOnceAndCopiesTheChosenPair) {
  CDbSupportProcessor db;
  CDlgCopyEr d;
  d.SetPair("C", "B");
  d.SetModel(&db, er_);
  ASSERT_TRUE(d.OnInitDialog());
  ASSERT_EQ(d.FirstBox()->count(), 1);  // "A" twice in the database, once here
  ASSERT_EQ(d.SecondBox()->count(), 2);
  d.SecondBox()->setCurrentText("C");
  d.FirstBox()->setCurrentText("A");
  d.accept();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(db.m_erLines.back(), "C\tB\t0.01\t0.02\t0.03");
}

TEST_F(DbDialogs, SettingsBrowseReadsWithoutWritingAndCancelLeavesTheProjectAlone) {
  CDbSupportProcessor db;
  DbSettings s = db.InitialSettings();
  CDlgErTdlfDbPram d(nullptr, db, s);
  ui_->QueueFileAnswer(er_);
  test::ClickChild(&d, "1019");
  EXPECT_EQ(FindById<QLineEdit>(&d, 1010)->text().toStdString(), er_);
  // Browsing loads the chosen database into the processor at once, before any OK.
  EXPECT_EQ(db.m_erLines, kEr);
  ui_->QueueFileCancel();
  const QString before = FindById<QLineEdit>(&d, 1011)->text();
  test::ClickChild(&d, "1020");
  EXPECT_EQ(FindById<QLineEdit>(&d, 1011)->text(), before);
  d.reject();
  EXPECT_TRUE(ProjectFiles().empty());
  EXPECT_EQ(GetDataString(doc_->m_pProject.get(), PropErDatabasePath), "");
}

TEST_F(DbDialogs, SettingsTemplateModeReturnsWhenCancelledAndOkWritesTheCopies) {
  CDbSupportProcessor db;
  DbSettings s;
  s.erPath = er_;
  s.tdlfPath = tdlf_;
  CDlgErTdlfDbPram d(nullptr, db, s);
  auto* asked = FindById<QRadioButton>(&d, 1007);
  auto* typed = FindById<QRadioButton>(&d, 1008);
  EXPECT_TRUE(asked->isChecked());
  EXPECT_TRUE(FindById<QCheckBox>(&d, 1015)->isChecked());
  // Cancelled new-values dialog: back to the mode before.
  test::OnNextModal([](QWidget* inner) { static_cast<QDialog*>(inner)->reject(); });
  typed->click();
  EXPECT_TRUE(asked->isChecked());
  // A template mode that was never confirmed is refused on OK, nothing written.
  typed->setChecked(true);
  // setChecked does not emit clicked, so no entry dialog opened as it did after click(), and
  // accept meets the template mode without a template line.
  d.accept();
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(ui_->CountShown(res::IDP_NO_ER_TEMPLATE), 1);
  EXPECT_TRUE(ProjectFiles().empty());
  // Confirmed: the template named "*" is the entry's line; OK writes both copies.
  test::OnNextModal([](QWidget* inner) {
    auto* grid = inner->findChild<QTableWidget*>("1010");
    for (int c = 1; c < grid->columnCount(); ++c) grid->item(1, c)->setText("3e-2");
    static_cast<QDialog*>(inner)->accept();
  });
  // typed is still checked from the refused OK; going back to asked first makes the next click a
  // real change of mode. The waiting handler is meant for that second click.
  asked->click();
  typed->click();
  EXPECT_TRUE(typed->isChecked());
  d.accept();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.Settings().erFillMode, 1);
  EXPECT_EQ(d.Settings().erTemplateLine, "*\t*\t3.00e-02\t3.00e-02\t3.00e-02");
  LineList copy;
  ASSERT_TRUE(ReadTextFile(Project("EXP_ER.txt"), copy));
  EXPECT_EQ(copy, kEr);  // the "*" item was the dialog's, not the database's
  // The assignment yields copy itself, emptied, so the comparison holds whether ReadTextFile
  // appends or replaces.
  ASSERT_TRUE(ReadTextFile(Project("BRIX_TDLF.txt"), copy = {}));
  EXPECT_EQ(copy, kTdlf);
  EXPECT_EQ(GetDataString(doc_->m_pProject.get(), PropErDatabasePath), Project("EXP_ER.txt"));
  EXPECT_EQ(GetDataString(doc_->m_pProject.get(), PropTdlfDatabasePath), Project("BRIX_TDLF.txt"));
  // The installation's files are as they were.
  LineList install;
  ASSERT_TRUE(ReadTextFile(er_, install));
  EXPECT_EQ(install, kEr);
}

}  // namespace
}  // namespace qelso::ui
