/*
 * Exercises the warning dialog in three ways: the layout it takes for empty, long and wide-worded
 * text, the answer Run gives for clicks and keys, and, when QELSO_HAVE_GFX is defined, the route
 * from the library's box calls to the dialog. That route goes through a replaceable handler, so
 * two tests put in a recorder and restore the previous handler at the end. Tests that open a modal
 * box schedule the answer first, because the call then blocks until the box closes.
 */
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "app/base/settings.h"
#include "app/res/resource.h"
#include "app/ui/uitext.h"
#include "app/ui/warningdlg.h"
#include "widget_helpers.h"
#ifdef QELSO_HAVE_GFX
#include "gfx/gfxutil.h"
#include "gfx/warnbox.h"
#endif

namespace qelso::ui {
namespace {

class WarningBox : public ::testing::Test {
 protected:
  void SetUp() override { test::LoadModule("QELSO_eng.lang"); }
};

// y() is relative to the button's parent, so it compares with the text field's geometry only while
// both share that parent.
int ButtonTop(CWarningDialog& d, unsigned id) { return FindById<QPushButton>(&d, id)->y(); }

TEST_F(WarningBox, EmptyTextKeepsTheTemplateSize) {
  CWarningDialog d(nullptr, "", "", false);
  d.show();
  EXPECT_EQ(d.size(), QSize(CWarningDialog::kTemplateWidth, CWarningDialog::kTemplateHeight));
  EXPECT_EQ(ButtonTop(d, res::IDOK_CTRL), 85);
  EXPECT_FALSE(FindById<QPushButton>(&d, res::IDCANCEL_CTRL)->isVisible());
  EXPECT_EQ(d.windowTitle().toStdString(),
            ApplicationName().empty() ? LoadStringId(res::IDS_APP_TITLE) : ApplicationName());
  // Without this, the comparison above would also pass with both sides empty, as when no strings
  // were loaded.
  EXPECT_FALSE(d.windowTitle().isEmpty());
}

TEST_F(WarningBox, LongTextGrowsTheDialogSoNothingScrolls) {
  std::string text;
  for (int i = 1; i <= 40; ++i)
    text += "Line " + std::to_string(i) + ": the measured energy ratio of this pair is missing.\r\n";
  text += std::string(600, 'w');  // one word longer than the field is wide
  CWarningDialog d(nullptr, text, "Caption", true);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  auto* field = FindById<QPlainTextEdit>(&d, res::IDC_WARNING_TEXT);
  // A deliberately loose bound of half a line height per numbered line: with a 16 pixel font the
  // dialog must grow by more than 40 * 16 / 2 = 320 pixels.
  EXPECT_GT(d.height(), CWarningDialog::kTemplateHeight + 40 * field->fontMetrics().height() / 2);
  EXPECT_EQ(field->verticalScrollBar()->maximum(), 0) << "text must show without scrolling";
  // QRect::bottom() is top + height - 1, so the 1 gives the first row below the field: top 10 and
  // height 50 give 59, then 60.
  const int fieldBottom = field->geometry().bottom() + 1;
  EXPECT_EQ(ButtonTop(d, res::IDOK_CTRL), fieldBottom + CWarningDialog::kButtonGap);
  EXPECT_EQ(ButtonTop(d, res::IDCANCEL_CTRL), fieldBottom + CWarningDialog::kButtonGap);
  EXPECT_TRUE(FindById<QPushButton>(&d, res::IDCANCEL_CTRL)->isVisible());
  EXPECT_EQ(d.windowTitle(), "Caption");
  // The CR of each CR LF pair is not shown as a character.
  EXPECT_FALSE(field->toPlainText().contains('\r'));
}

// Words a little wider than half the field: word wrapping puts one word on
// each line where breaking anywhere would pack almost two.
TEST_F(WarningBox, TextOfLongWordsWrapsAsTheFieldWrapsIt) {
  // Supplies the font and field width, which are needed to build the text before the dialog under
  // test exists.
  CWarningDialog probe(nullptr, "x", "", false);
  auto* probeField = FindById<QPlainTextEdit>(&probe, res::IDC_WARNING_TEXT);
  const int charWidth = probeField->fontMetrics().horizontalAdvance('m');
  const int perLine = (probeField->width() - 2 * probeField->frameWidth()) / charWidth;
  std::string text;
  for (int p = 0; p < 4; ++p) {
    // If 50 letters fit, each word has 30. Two words and a space need 61, so eight words take
    // eight lines, while their 248 characters broken anywhere would fit in five.
    for (int w = 0; w < 8; ++w) text += std::string(perLine * 6 / 10, 'm') + " ";
    text += "\r\n";
  }
  CWarningDialog d(nullptr, text, "", false);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  auto* field = FindById<QPlainTextEdit>(&d, res::IDC_WARNING_TEXT);
  EXPECT_EQ(field->verticalScrollBar()->maximum(), 0) << "text must show without scrolling";
  EXPECT_EQ(ButtonTop(d, res::IDOK_CTRL), field->geometry().bottom() + 1 + CWarningDialog::kButtonGap);
}

struct ButtonCase {
  const char* name;
  bool showCancel;
  int key;              // 0: click the button below
  // Object name of the button, the control id as text. ClickChild does nothing if no button
  // matches.
  const char* button;
  int expected;
};

class WarningBoxAnswer : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(WarningBoxAnswer, Returns) {
  // This fixture does not derive from WarningBox, so its SetUp does not load the strings here.
  test::LoadModule("QELSO_eng.lang");
  const ButtonCase& c = GetParam();
  CWarningDialog d(nullptr, "Go on?", "", c.showCancel);
  test::OnNextModal([&c](QWidget* w) {
    if (c.key)
      QTest::keyClick(w, static_cast<Qt::Key>(c.key));
    else
      test::ClickChild(w, c.button);
  });
  EXPECT_EQ(d.Run(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WarningBoxAnswer,
    ::testing::Values(ButtonCase{"ok", true, 0, "1", 1},
                      ButtonCase{"cancel", true, 0, "2", 2},
                      ButtonCase{"escape_without_cancel", false, Qt::Key_Escape, "", 2},
                      ButtonCase{"escape_with_cancel", true, Qt::Key_Escape, "", 2},
                      ButtonCase{"return_is_ok", false, Qt::Key_Return, "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef QELSO_HAVE_GFX
TEST_F(WarningBox, LibraryBoxReachesTheHostDialogWithCarriageReturnsAdded) {
  GfxWarningRequest seen;
  auto previous = GfxSetWarningDialogHandler([&seen](const GfxWarningRequest& r) {
    seen = r;
    return 2;
  });
  EXPECT_EQ(GfxWarningBox("a\nb\r\nc", 1, nullptr), 2);
  // Each LF gains a CR even where one already precedes it, so "\r\n" becomes "\r\r\n".
  EXPECT_EQ(seen.text, "a\r\nb\r\r\nc");
  EXPECT_TRUE(seen.showCancel);
  EXPECT_EQ(seen.caption, "");
  GfxSetWarningDialogHandler(previous);
}

TEST_F(WarningBox, IdFormGivesMinusOneForAMissingTextAndUsesTheCaptionId) {
  ASSERT_TRUE(InstallWarningBoxHost());
  std::vector<GfxWarningRequest> seen;
  auto previous = GfxSetWarningDialogHandler([&seen](const GfxWarningRequest& r) {
    seen.push_back(r);
    return 1;
  });
  // The program reaches the box through CGfxUtil's members.
  EXPECT_EQ(CGfxUtil::WarningBox(4242u, 0, 0u), -1);
  // A missing text ends the call before the handler is reached, whereas a missing caption below
  // still shows the box, with an empty caption.
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(CGfxUtil::WarningBox(res::IDP_ASK_WRITE_AND_SHOW, 1, res::IDS_CAPTION_MODEL_CHANGED), 1);
  EXPECT_EQ(CGfxUtil::WarningBox(res::IDP_ASK_WRITE_AND_SHOW, 0, 4242u), 1);  // caption without a string
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, LoadStringId(res::IDP_ASK_WRITE_AND_SHOW));
  EXPECT_EQ(seen[0].caption, LoadStringId(res::IDS_CAPTION_MODEL_CHANGED));
  EXPECT_EQ(seen[1].caption, "");
  GfxSetWarningDialogHandler(previous);
}

TEST_F(WarningBox, HostDialogAnswersTheLibrary) {
  ASSERT_TRUE(InstallWarningBoxHost());
  test::OnNextModal([](QWidget* w) {
    EXPECT_EQ(w->objectName(), QString::number(res::IDD_WARNING));
    QTest::keyClick(w, Qt::Key_Escape);
  });
  // Escape gives 2 even though no Cancel button was asked for, the same answer as from Run
  // directly.
  EXPECT_EQ(CGfxUtil::WarningBox("A notice without Cancel.", 0, nullptr), 2);
}
#endif

}  // namespace
}  // namespace qelso::ui
