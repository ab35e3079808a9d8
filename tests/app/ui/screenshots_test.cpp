// Writes pictures of the windows in both languages into <build>/screenshots,
// so that a person can look at them.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "app/res/resource.h"
#include "app/model/data/dbsupport.h"
#include "app/ui/controls.h"
#include "app/ui/dlgdatabase.h"
#include "app/ui/dlgpostprocessor.h"
#include "app/ui/dlgprogress.h"
#include "app/ui/qtuiservices.h"
#include "app/ui/uitext.h"
#include "app/ui/warningdlg.h"
#include "app/ui/zewinapp.h"
#include "widget_helpers.h"

namespace qelso::ui {
namespace {

// The picture has physical pixels, so its expected size is the logical size times the device pixel
// ratio: a 520 by 260 panel at ratio 2 gives 1040 by 520. A failed ASSERT leaves this function but
// not the calling test.
void Save(QWidget& w, const QString& name) {
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QCoreApplication::processEvents();
  const QString path = test::ScreenshotDir() + "/" + name + ".png";
  ASSERT_TRUE(w.grab().save(path)) << path.toStdString();
  QImage back(path);
  ASSERT_FALSE(back.isNull()) << path.toStdString();
  EXPECT_EQ(back.size(), w.size() * w.devicePixelRatio());
}

// Dark pixels inside a label: its text was drawn with real glyphs.
int InkPixels(QLabel* label) {
  // qGray runs from 0 for black to 255 for white. Only values below 100 count, so a light
  // background and the pale edges of smoothed glyphs do not.
  QImage img = label->grab().toImage();
  int ink = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ink += qGray(img.pixel(x, y)) < 100;
  return ink;
}

class Screenshots : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    lang_ = GetParam();
    test::LoadModule(lang_ == "jpn" ? "QELSO_jpn.lang" : "QELSO_eng.lang");
    ApplyToolkitLanguage(lang_ == "jpn" ? 17 : 9);
  }
  // Puts English back, because the language setting outlasts the test object.
  void TearDown() override {
    test::LoadModule("QELSO_eng.lang");
    ApplyToolkitLanguage(9);
  }
  // Adds the language, as in "controls_jpn", so the two runs do not overwrite each other's
  // pictures.
  QString Name(const char* what) const { return QString("%1_%2").arg(what, lang_); }
  // Pictures the next modal window, then lets close answer it.
  void SaveNextModal(const char* what, std::function<void(QWidget*)> close) {
    // Path and flag are members, and close is copied into the lambda, because the callback runs
    // after this function has returned. Call it before the blocking call, and let close end the
    // window, or that call never returns.
    modalPath_ = test::ScreenshotDir() + "/" + Name(what) + ".png";
    // Cleared so that an earlier picture in the same test cannot count for this one.
    modalSaved_ = false;
    test::OnNextModal([this, close](QWidget* w) {
      QCoreApplication::processEvents();
      modalSaved_ = w->grab().save(modalPath_);
      close(w);
    });
  }
  // Call it once the modal window has ended. The flag reveals a window that never appeared, which
  // an old file on disk would hide.
  void ExpectModalSaved() const {
    EXPECT_TRUE(modalSaved_) << modalPath_.toStdString();
    EXPECT_FALSE(QImage(modalPath_).isNull());
  }
  QString modalPath_;
  bool modalSaved_ = false;
  QString lang_;
};

TEST_P(Screenshots, WarningBox) {
  // Joins four filled-in messages, one per line, so the box is pictured with a long text of
  // several lines.
  std::string text = LoadStringId(res::IDP_TOO_MANY_CORRECTED_PAIRS);
  text = FormatMessageText(text, {"/home/user/project/AIP_ER_Mod.txt"});
  for (unsigned id : {res::IDP_NO_POSITIVE_DLF, res::IDP_RECEIVER_NO_ER, res::IDP_TARGET_NO_RHS})
    text += "\n" + FormatMessageText(LoadStringId(id), {"Cavity_Front"});
  CWarningDialog d(nullptr, text, "", true);
  Save(d, Name("warning_box"));
}

TEST_P(Screenshots, ProgressWindowBothLayouts) {
  for (bool single : {false, true}) {
    CDlgProgress p(nullptr, single);
    // The clock stands still at 0, so anything derived from elapsed time looks the same in each
    // run.
    p.SetClock([] { return 0LL; });
    p.SetRange(0, 18, false, 1);
    p.SetRange(0, 21, true, 1);
    for (int i = 0; i < 7; ++i) p.StepIt(true);
    p.SetText2(LoadStringId(res::IDS_PROG_RUN_ALL));
    p.SetText1(LoadStringId(res::IDS_PROG_RAD_CLFS));
    Save(p, Name(single ? "progress_single" : "progress_two_bars"));
    // A label without text, or one drawn too faintly, stays at or below 20 dark pixels.
    EXPECT_GT(InkPixels(FindById<QLabel>(&p, res::IDC_TEXT1)), 20);
  }
}

TEST_P(Screenshots, Controls) {
  QWidget panel;
  panel.resize(520, 260);
  struct Step {
    unsigned caption;
    uint32_t face;
    bool enabled;
  };
  const Step steps[] = {{res::IDS_BTN_PROJECT, 0xEEA09E, true},
                        {res::IDS_BTN_INPUT_SHEET, 0xEEA09E, true},
                        {res::IDS_BTN_ER_CHECK, 0xFF99CC, true},
                        {res::IDS_BTN_RUN_ALL, 0xC8C8C8, false},
                        {res::IDS_IP_CHECK, 0xC8C8C8, false}};
  // The five buttons start at 10, 54, 98, 142 and 186. The last one ends at 222, inside the
  // panel's height of 260, so a further button would not fit without enlarging the panel.
  int y = 10;
  for (const Step& s : steps) {
    // The panel is the parent of the controls and deletes them, so nothing is freed here.
    auto* b = new CColorButton(UiText(s.caption), &panel);
    b->setGeometry(10, y, 180, 36);
    b->SetColors(Qt::black, FromColorRef(s.face));
    b->setEnabled(s.enabled);
    y += 44;
  }
  auto* browse = new CSXButton(UiText(res::IDS_TITLE_OPEN_MODEL), &panel);
  browse->setGeometry(200, 10, 310, 30);
  browse->SetIcon(res::IDI_BROWSE, 16, 16);
  auto* list = new CEditListCtrl(&panel);
  list->setGeometry(200, 50, 310, 200);
  list->setColumnCount(4);
  list->setHeaderLabels({UiText(res::IDS_COL_CASE_LABEL), UiText(res::IDS_COL_SHEET_NAME),
                         UiText(res::IDS_COL_CASE_MODEL1), UiText(res::IDS_COL_CASE_MODEL2)});
  for (int r = 0; r < 3; ++r)
    list->addTopLevelItem(new QTreeWidgetItem(
        {QString::number(r + 1), UiText(res::IDS_SHEET_SUMMARY_A) + QString::number(r), "Result1", "Result2"}));
  list->AddEditableColumn(1);
  Save(panel, Name("controls"));
  // Column 1 was made editable above; the second picture shows the list with the cell being
  // edited.
  list->EditSubLabel(1, 1);
  Save(panel, Name("controls_editing"));
}

TEST_P(Screenshots, MessageBox) {
  QtUiServices ui;
  // Child windows are found by their command number as text, and 7 is IDNO, the answer expected
  // below.
  SaveNextModal("message_box", [](QWidget* box) { test::ClickChild(box, "7"); });
  EXPECT_EQ(ui.MessageBoxId(res::IDP_ASK_RUN_ALL, MB_YESNO | MB_ICONQUESTION, {}), IDNO);
  ExpectModalSaved();
}

TEST_P(Screenshots, OpenFilePrompt) {
  QtUiServices ui;
  // The cast is unchecked, so the prompt has to be a QDialog. Rejecting it makes OpenFileDialog
  // return false.
  SaveNextModal("open_prompt", [](QWidget* prompt) { static_cast<QDialog*>(prompt)->reject(); });
  std::string file = test::BinDir();
  EXPECT_FALSE(ui.OpenFileDialog(file, LoadStringId(res::IDS_FILTER_MODEL), LoadStringId(res::IDS_TITLE_OPEN_MODEL),
                                 nullptr));
  ExpectModalSaved();
}

TEST_P(Screenshots, DatabaseDialogs) {
  CDlgEditEr pair;
  pair.SetPair("Dash", "Cabin");
  Save(pair, Name("db_missing_pair"));
  CDlgEditTdlf subsystem;
  subsystem.SetSubsystem("Roof-F");
  Save(subsystem, Name("db_missing_subsystem"));
  CDbSupportProcessor db;
  // The lines are set directly, so the dialog gets its data without any database file being read.
  db.m_erLines = {"#@", "#", "#", "#Energy Ratio Data", "[ER]", "THIRD_OCTAVE_FREQUENCY_DOMAIN",
                  "100", "10000", "Dash", "Cabin", "", "", "[Energy Ratio]"};
  CDlgNewEr values;
  values.SetPair("Dash", "Cabin");
  values.SetModel(&db, "");
  // Called by hand because Save merely shows the dialog and no DoModal runs that would initialize
  // it.
  ASSERT_TRUE(values.OnInitDialog());
  Save(values, Name("db_new_values"));
  DbSettings s;
  s.erPath = "/opt/brix/Database/EXP_ER.xlsx";
  s.tdlfPath = "/opt/brix/Database/BRIX_TDLF.xlsx";
  CDlgErTdlfDbPram settings(nullptr, db, s);
  Save(settings, Name("db_settings"));
}

TEST_P(Screenshots, PostProcessorDialogs) {
  for (bool standAlone : {false, true}) {
    CDlgPostProcessor d(nullptr, nullptr);
    // Set before OnInitDialog, so the initialization already sees the mode.
    d.m_bStandAlone = standAlone;
    d.OnInitDialog();
    d.m_strModelPath1 = "/home/user/vehicle/[QELSO]vehicle.json";
    d.FillTargetCombo({"Cabin", "Trunk"});
    d.SetCaseNames1({"Idle", "Road 60", "Road 100"});
    d.SetCaseNames2({"Idle", "Road 60"});
    Save(d, Name(standAlone ? "postprocessor_standalone" : "postprocessor"));
    // The order dialog is pictured once per language, from the first pass, with d still alive as
    // its parent.
    if (standAlone) continue;
    CDlgMoveItem move(&d);
    Save(move, Name("postprocessor_order"));
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, Screenshots, ::testing::Values("eng", "jpn"));

// Without such a font the pictures would still be written and read back, so the missing font gets
// a test of its own.
TEST(Fonts, AJapaneseFontIsInstalled) {
  EXPECT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty())
      << "install fonts-noto-cjk so Japanese text renders";
}

}  // namespace
}  // namespace qelso::ui
