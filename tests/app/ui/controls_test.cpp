/*
 * Drives the Qt widgets and file prompts with real events, then reads back text, geometry, signals
 * and pixels. The list tests share a visible fixture with one editable column and follow an edit
 * from the click to its commit or cancel. The button tests paint through grab() and then compare
 * pixels or positions. A modal prompt blocks its caller, so a callback is registered with
 * test::OnNextModal before the call and closes the dialog from inside. Loading a language module
 * affects later prompts, so the language test restores English before its checks.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "app/res/resource.h"
#include "app/ui/controls.h"
#include "app/ui/dialoghelpers.h"
#include "app/ui/qtuiservices.h"
#include "app/ui/uitext.h"
#include "widget_helpers.h"

namespace qelso::ui {
namespace {

// --- list with in-place editing ----------------------------------------------

class EditList : public ::testing::Test {
 protected:
  // Three rows and four columns of 90 pixels fit the 400-pixel list without scrolling sideways.
  // Column 1 is the one made editable. The list must be exposed first, since the clicks and cell
  // rectangles used by the tests depend on a finished layout.
  void SetUp() override {
    list_.setColumnCount(4);
    list_.setHeaderLabels({"Case", "Sheet", "Model 1", "Model 2"});
    for (int c = 0; c < 4; ++c) list_.setColumnWidth(c, 90);
    for (int r = 0; r < 3; ++r)
      list_.addTopLevelItem(new QTreeWidgetItem(
          QStringList{QString("case %1").arg(r), QString("Sheet%1").arg(r), "m1", "m2"}));
    list_.AddEditableColumn(1);
    list_.resize(400, 200);
    list_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_));
  }
  // Centre of a cell in viewport coordinates, which is why the tests send their clicks to the
  // viewport and not to the list itself.
  QPoint Cell(int row, int column) {
    return list_.visualRect(list_.model()->index(row, column)).center();
  }
  CEditListCtrl list_;
};

TEST_F(EditList, HitTestFindsRowAndColumn) {
  int column = -1;
  EXPECT_EQ(list_.HitTestEx(Cell(2, 3), &column), 2);
  EXPECT_EQ(column, 3);
  // The three rows end well above y = 190, so the point lies in the viewport but on no item. The
  // column is not checked for a miss.
  EXPECT_EQ(list_.HitTestEx(QPoint(5, 190), &column), -1);  // below the last row
}

// The click has to keep its normal effect when the column is not editable: the row becomes
// selected and no editor opens.
TEST_F(EditList, ClickOnAFixedColumnSelectsTheRowWithoutEditing) {
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, Cell(1, 0));
  EXPECT_EQ(list_.ActiveEditor(), nullptr);
  EXPECT_TRUE(list_.topLevelItem(1)->isSelected());
}

TEST_F(EditList, EscapeKeepsTheTextAndReturnCommitsIt) {
  // The spy watches both edits of this test. It must read 0 after Escape and 1 after Return, so a
  // cancelled edit may not emit the signal.
  QSignalSpy edited(&list_, &CEditListCtrl::labelEdited);
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, Cell(1, 1));
  CInPlaceEdit* editor = list_.ActiveEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->objectName(), QString::number(res::IDC_INPLACE_EDIT));
  EXPECT_EQ(editor->text(), "Sheet1");
  EXPECT_EQ(editor->selectedText(), "Sheet1");  // all text selected for overtyping
  QTest::keyClicks(editor, "Summary");
  QTest::keyClick(editor, Qt::Key_Escape);
  // Pending events run before the checks, so the result does not depend on whether the editor
  // closes at once or through the event loop.
  QCoreApplication::processEvents();
  EXPECT_EQ(list_.ActiveEditor(), nullptr);
  EXPECT_EQ(list_.topLevelItem(1)->text(1), "Sheet1");
  EXPECT_EQ(edited.count(), 0);

  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, Cell(1, 1));
  // The editor is fetched again because the pointer from the cancelled edit must not be used any
  // more.
  editor = list_.ActiveEditor();
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "Result A");
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(list_.topLevelItem(1)->text(1), "Result A");
  // The neighbouring cell is checked as well, so a commit written to the wrong column shows.
  EXPECT_EQ(list_.topLevelItem(1)->text(0), "case 1");
  // The list's owner hears of the new text once, with its cell.
  ASSERT_EQ(edited.count(), 1);
  // The signal carries row, column and new text, in that order.
  EXPECT_EQ(edited[0][0].toInt(), 1);
  EXPECT_EQ(edited[0][1].toInt(), 1);
  EXPECT_EQ(edited[0][2].toString(), "Result A");
}

TEST_F(EditList, WithoutTheEditLabelsStyleNothingIsEdited) {
  // The style outranks the column setting: column 1 is still registered as editable, yet a click
  // on it opens nothing.
  list_.SetEditLabels(false);
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, Cell(0, 1));
  EXPECT_EQ(list_.ActiveEditor(), nullptr);
}

TEST_F(EditList, EditorWidensWithTheTextUpToTheListEdge) {
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, Cell(0, 1));
  CInPlaceEdit* editor = list_.ActiveEditor();
  ASSERT_NE(editor, nullptr);
  // It starts 4 pixels inside the cell's left edge and ends 3 before its right edge.
  const QRect cell = list_.visualRect(list_.model()->index(0, 1));
  // QRect's right edge is inclusive. A cell 90 pixels wide runs from x to x + 89, so the editor
  // runs from x + 4 to x + 86 and is 83 pixels wide.
  EXPECT_EQ(editor->geometry().left(), cell.left() + 4);
  EXPECT_EQ(editor->geometry().right(), cell.right() - 3);
  EXPECT_EQ(editor->geometry().top(), cell.top());
  EXPECT_EQ(editor->height(), cell.height());
  const int before = editor->width();
  // Sixty wide letters need far more room than the cell has, so the editor must both grow and stop
  // at the viewport's edge.
  QTest::keyClicks(editor, QString(60, 'W'));
  EXPECT_GT(editor->width(), before);
  EXPECT_LE(editor->geometry().right(), list_.viewport()->width());
  QTest::keyClick(editor, Qt::Key_Return);
}

TEST_F(EditList, ScrollingEndsTheEditAndKeepsTheTypedText) {
  // Forty rows exceed the 200-pixel height, which gives the scroll bar a range. Without it
  // setValue would change nothing and the edit would stay open.
  for (int r = 3; r < 40; ++r)
    list_.addTopLevelItem(
        new QTreeWidgetItem(QStringList{QString("case %1").arg(r), "S", "m1", "m2"}));
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, Cell(0, 1));
  ASSERT_NE(list_.ActiveEditor(), nullptr);
  QTest::keyClicks(list_.ActiveEditor(), "Typed");
  // Scrolling moves the cell away from under the editor, so the edit has to end. It ends as a
  // commit, unlike Escape: the typed text reaches row 0.
  list_.verticalScrollBar()->setValue(list_.verticalScrollBar()->value() + 3);
  QCoreApplication::processEvents();
  EXPECT_EQ(list_.ActiveEditor(), nullptr);
  EXPECT_EQ(list_.topLevelItem(0)->text(1), "Typed");
}

TEST(EditListCtrl, NarrowOrMissingColumnGivesNoEditor) {
  CEditListCtrl list;
  list.setColumnCount(2);
  list.addTopLevelItem(new QTreeWidgetItem(QStringList{"a", "b"}));
  // The editor's insets take 4 + 3 = 7 pixels, more than the 4 this column has. Column 2 and row 5
  // do not exist. Each of these requests returns null, so callers of EditSubLabel must test the
  // result.
  list.setColumnWidth(1, 4);
  EXPECT_EQ(list.EditSubLabel(0, 1), nullptr);
  EXPECT_EQ(list.EditSubLabel(0, 2), nullptr);
  EXPECT_EQ(list.EditSubLabel(5, 0), nullptr);
}

// --- buttons ---------------------------------------------------------------

QColor FaceAt(QWidget& w) { return w.grab().toImage().pixelColor(4, w.height() / 2); }

TEST(ColorButton, DisabledShowsTheSystemFaceUntilEnabled) {
  // A COLORREF holds blue in the high byte and red in the low one: 0xFF99CC gives red 0xCC = 204,
  // green 0x99 = 153 and blue 0xFF = 255.
  const QColor violet = FromColorRef(0xFF99CC);
  EXPECT_EQ(violet, QColor(204, 153, 255));
  CColorButton b("Step");
  b.resize(120, 40);
  b.setEnabled(false);
  // The colours are set while the button is disabled. They must be kept but not shown, and appear
  // once it is enabled without another call.
  b.SetColors(Qt::black, violet);
  EXPECT_EQ(FaceAt(b), QApplication::palette().color(QPalette::Button));
  b.setEnabled(true);
  EXPECT_EQ(FaceAt(b), violet);
}

// Samples the two pixel rings of the frame at opposite corners. On a 60 by 30 button the outer
// ring ends at (59, 29) and the inner one at (58, 28).
TEST(ColorButton, FrameIsRaisedPushedOrOutlined) {
  const QPalette& pal = QApplication::palette();
  CColorButton b("");
  b.resize(60, 30);
  QImage raised = b.grab().toImage();
  EXPECT_EQ(raised.pixel(0, 0), pal.color(QPalette::Light).rgb());     // highlight
  EXPECT_EQ(raised.pixel(59, 29), pal.color(QPalette::Shadow).rgb());  // dark shadow
  EXPECT_EQ(raised.pixel(1, 1), pal.color(QPalette::Midlight).rgb());  // light
  EXPECT_EQ(raised.pixel(58, 28), pal.color(QPalette::Mid).rgb());     // shadow
  // Pressing turns the light around: the top left corner takes the two dark colours that the
  // bottom right had.
  b.setDown(true);
  QImage pushed = b.grab().toImage();
  EXPECT_EQ(pushed.pixel(0, 0), pal.color(QPalette::Shadow).rgb());
  EXPECT_EQ(pushed.pixel(1, 1), pal.color(QPalette::Mid).rgb());
  b.setDown(false);
  // A default button gets a black outline on the outermost ring, and the raised frame moves in by
  // one pixel, so the highlight is now found at (1, 1).
  b.setDefault(true);
  QImage outlined = b.grab().toImage();
  EXPECT_EQ(outlined.pixel(0, 0), QColor(Qt::black).rgb());
  EXPECT_EQ(outlined.pixel(1, 1), pal.color(QPalette::Light).rgb());
}

TEST(ColorButton, DisabledCaptionIsEmbossedInWhiteAndGrey) {
  CColorButton b("MMMMMMMM");
  // Unsmoothed glyphs, so that caption pixels are exactly the pen colours.
  QFont font = b.font();
  font.setStyleStrategy(QFont::NoAntialias);
  b.setFont(font);
  b.resize(160, 40);
  b.setEnabled(false);
  QImage img = b.grab().toImage();
  // Inside the frame only (its highlight is white too). The grey copy is drawn last, one
  // pixel further left, so white shows just right of the grey strokes.
  const QColor white(255, 255, 255), grey(128, 128, 128);
  int greys = 0, embossed = 0;
  // The limits keep the scan off the frame and leave room for the look-ahead to x + 1 and y + 1,
  // which stays inside the image.
  for (int y = 3; y < img.height() - 4; ++y)
    for (int x = 5; x < img.width() - 6; ++x) {
      if (img.pixelColor(x, y) != grey) continue;
      ++greys;
      // Adds one for a grey pixel with white directly to its right or diagonally below it. Inside
      // a thick stroke the neighbours are grey too, so just some of the grey pixels count and the
      // test asks for more than zero.
      embossed += img.pixelColor(x + 1, y) == white || img.pixelColor(x + 1, y + 1) == white;
    }
  EXPECT_GT(greys, 0);
  EXPECT_GT(embossed, 0) << "of " << greys << " grey pixels";
}

// Rows of the image that hold dark caption pixels, grouped into bands; each band
// with the leftmost and rightmost dark column.
struct TextBand {
  // Columns of the outermost dark pixels in one band, both inclusive.
  int left, right;
};
// Finds the text lines of a painted widget by joining neighbouring rows that hold ink. It needs a
// dark caption on a light face, and each line needs letters tall enough to leave no blank row
// within it, or one line would count as two bands.
std::vector<TextBand> TextBands(QWidget& w) {
  QImage img = w.grab().toImage();
  std::vector<TextBand> bands;
  bool inBand = false;
  for (int y = 3; y < img.height() - 3; ++y) {
    // -1 marks a row without ink. The scan skips the outer pixels, so the dark parts of the frame
    // are not taken for text.
    int left = -1, right = -1;
    for (int x = 5; x < img.width() - 5; ++x)
      if (qGray(img.pixel(x, y)) < 80) {
        if (left < 0) left = x;
        right = x;
      }
    const bool ink = left >= 0;
    // A band opens at the first row with ink after a blank one. The following rows can just widen
    // it, so its edges are those of the widest extent of the whole line.
    if (ink && !inBand) bands.push_back({left, right});
    if (ink) {
      bands.back().left = std::min(bands.back().left, left);
      bands.back().right = std::max(bands.back().right, right);
    }
    inBand = ink;
  }
  return bands;
}

// A caption style with the number of text bands it must produce and how they are aligned.
struct CaptionCase {
  const char* name;
  unsigned style;
  int bands;
  bool left;  // lines start at the left margin; else each is centred on its own
};
void PrintTo(const CaptionCase& c, std::ostream* os) { *os << c.name; }
class ColorButtonCaption : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(ColorButtonCaption, LinesFollowTheMultiLineStyle) {
  // The two lines differ in width, so centring each line gives another picture than centring the
  // pair as a block with a common left edge.
  CColorButton b("Radiation\nCLFs");
  b.resize(160, 60);
  b.SetColors(Qt::black, Qt::white);
  b.SetCaptionStyle(GetParam().style);
  const std::vector<TextBand> bands = TextBands(b);
  ASSERT_EQ(static_cast<int>(bands.size()), GetParam().bands);
  for (const TextBand& band : bands) {
    if (GetParam().left) {
      EXPECT_LE(band.left, 10) << band.left;
    } else {
      // Lines of different widths, each centred: the ink is balanced about the middle.
      EXPECT_GT(band.left, 10);
      // Ink centred in 160 pixels has left + right = 159, for example 50 and 109. A difference of
      // 6 in the sum allows the centre to be off by 3 pixels, which leaves room for the uneven
      // side bearings of the letters.
      EXPECT_LE(std::abs(band.left + band.right - (b.width() - 1)), 6)
          << band.left << ".." << band.right;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Styles, ColorButtonCaption,
    ::testing::Values(
        CaptionCase{"multi_centre", CColorButton::MultiLine | CColorButton::Center, 2, false},
        CaptionCase{"multi_left", CColorButton::MultiLine | CColorButton::Left, 2, true},
        // No horizontal style: each line centred on its own.
        CaptionCase{"multi_only", CColorButton::MultiLine, 2, false},
        // One line: the newline is not a break.
        CaptionCase{"centre_only", CColorButton::Center, 1, false},
        CaptionCase{"none", 0, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The icon is centred vertically, (30 - 16) / 2 = 7, at a margin of 4. The caption is centred in
// what remains beside it. With a text 40 pixels wide, 120 - 28 - 40 = 52 are free, so it starts at
// 26 + 28 = 54. A gap of 12 moves it to 24 + 32 = 56.
TEST(SXButton, ImageSitsAtTheMarginAndCaptionAfterTheGap) {
  CSXButton b("Browse");
  b.resize(120, 30);
  // Every icon the dialogs put on their buttons; an unknown id loads nothing.
  for (unsigned icon : {res::IDI_PROJECT, res::IDI_SAVE, res::IDI_BROWSE})
    EXPECT_TRUE(b.SetIcon(icon, 16, 16)) << icon;
  EXPECT_FALSE(b.SetIcon(4242, 16, 16));
  b.grab();
  EXPECT_EQ(b.ImagePos(), QPoint(4, 7));
  const int textWidth = b.fontMetrics().horizontalAdvance("Browse");
  EXPECT_EQ(b.CaptionPos().x(), std::max(0, 120 - 8 - 16 - 4 - textWidth) / 2 + 8 + 16 + 4);
  // The setter returns the gap it replaces, which pins the default at 8.
  EXPECT_EQ(b.SetImageTextGap(12), 8);
  // Another paint is forced before the caption position is read with the new gap.
  b.grab();
  EXPECT_EQ(b.CaptionPos().x(), std::max(0, 120 - 12 - 16 - 4 - textWidth) / 2 + 12 + 16 + 4);
}

// --- file prompts -------------------------------------------------------------

struct PathCase {
  const char* in;
  const char* out;
};
// A doubled backslash right after the drive becomes a single one. Paths under five characters are
// left alone, so the four characters of a bare drive with two backslashes stay. Single separators
// and paths without a drive are unchanged.
class DriveRoot : public ::testing::TestWithParam<PathCase> {};
TEST_P(DriveRoot, Collapses) { EXPECT_EQ(CollapseDriveRoot(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, DriveRoot,
                         ::testing::Values(PathCase{"C:\\\\a.txt", "C:\\a.txt"},
                                           PathCase{"C:\\\\b", "C:\\b"},
                                           PathCase{"C:\\\\", "C:\\\\"},  // shorter than 5
                                           PathCase{"C:\\d\\a.txt", "C:\\d\\a.txt"},
                                           PathCase{"/home/u/a.txt", "/home/u/a.txt"}));

struct FilterCase {
  const char* in;
  QStringList out;
};
// The input holds label and pattern pairs split by bars. Qt reads the patterns from the
// parentheses, separated by spaces, so semicolons are replaced and a label without parentheses
// gets its pattern added. The pattern *.* becomes *, since in Qt it would miss names without a
// dot. An empty filter still yields one entry that matches everything.
class Filter : public ::testing::TestWithParam<FilterCase> {};
TEST_P(Filter, BecomesQtNameFilters) { EXPECT_EQ(ConvertFilter(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(
    Cases, Filter,
    ::testing::Values(FilterCase{"Text (*.txt)|*.txt|All files (*.*)|*.*||",
                                 {"Text (*.txt)", "All files (*)"}},
                      FilterCase{"Data (*.txt;*.xlsx)|*.txt;*.xlsx||", {"Data (*.txt *.xlsx)"}},
                      FilterCase{"Models|*.brx||", {"Models (*.brx)"}}, FilterCase{"", {"* (*)"}}));

TEST(MultiFileDialog, ReturnsEveryChosenPathInOrder) {
  QTemporaryDir dir;
  for (const char* n : {"a.txt", "b.txt"}) {
    QFile f(dir.filePath(n));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QtUiServices ui;
  // Must be registered before the prompt is opened, because that call does not return until the
  // dialog has been closed.
  test::OnNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->fileMode(), QFileDialog::ExistingFiles);
    // The names typed below are relative, so the dialog has to stand in the temporary folder to
    // find them.
    dlg->setDirectory(dir.path());
    auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    // Quotes around each name are how the dialog takes several files in one field.
    name->setText("\"a.txt\" \"b.txt\"");
    // QFileDialog::accept is protected, while the same slot is public in QDialog. The cast allows
    // the call, and virtual dispatch still runs the file dialog's own checks.
    static_cast<QDialog*>(dlg)->accept();
  });
  std::vector<std::string> paths;
  ASSERT_TRUE(ui.MultiFileDialog(paths, "Input energy (*.txt)|*.txt||", "Select", nullptr));
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], dir.filePath("a.txt").toStdString());
  EXPECT_EQ(paths[1], dir.filePath("b.txt").toStdString());
  test::OnNextModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  // Starts with two paths, so a prompt that cleared its output on cancel would be noticed.
  std::vector<std::string> kept = paths;
  EXPECT_FALSE(ui.MultiFileDialog(kept, "", "Select", nullptr));
  EXPECT_EQ(kept, paths);
}

TEST(FilePrompts, OpenStartsAtThePathAndCancelLeavesIt) {
  QTemporaryDir dir;
  QFile f(dir.filePath("model.brx"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  QtUiServices ui;
  // A full path to an existing file: the dialog must open in that file's folder.
  std::string path = dir.filePath("model.brx").toStdString();
  test::OnNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "Pick a model");
    EXPECT_EQ(dlg->directory().absolutePath(), QDir(dir.path()).absolutePath());
    dlg->reject();
  });
  EXPECT_FALSE(ui.OpenFileDialog(path, "Models (*.brx)|*.brx||", "Pick a model", nullptr));
  EXPECT_EQ(path, dir.filePath("model.brx").toStdString());
  test::OnNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    dlg->setDirectory(dir.path());
    auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("result");
    static_cast<QDialog*>(dlg)->accept();
  });
  std::string out;
  // The extension is given with its dot here, and the result must still be result.xlsx with a
  // single dot.
  ASSERT_TRUE(ui.SaveFileDialog(out, ".xlsx", "Workbooks (*.xlsx)|*.xlsx||", "Save", nullptr));
  EXPECT_EQ(out, dir.filePath("result.xlsx").toStdString());  // default extension added
}

TEST(FilePrompts, LabelsAndButtonsSpeakTheLoadedLanguage) {
  test::LoadModule("QELSO_jpn.lang");
  StringTable jpn;
  ASSERT_TRUE(jpn.LoadFile(test::BinDir() + "/QELSO_jpn.lang"));
  // Expected texts come from a separate table, not from the loaded module, so they stay Japanese
  // after English has been restored below.
  auto text = [&](unsigned id) {
    return QString::fromStdString(jpn.Dialog(res::IDD_FILE_DIALOG, id));
  };
  QtUiServices ui;
  struct Seen {
    QString accept, reject, name, type;
  };
  // Arms a one-time handler that copies the four labels and then rejects the dialog. It handles
  // just the next prompt, so it is called again before each one, and the Seen object must outlive
  // that prompt.
  auto capture = [](Seen& seen) {
    test::OnNextModal([&seen](QWidget* w) {
      auto* dlg = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dlg, nullptr);
      seen = {dlg->labelText(QFileDialog::Accept), dlg->labelText(QFileDialog::Reject),
              dlg->labelText(QFileDialog::FileName), dlg->labelText(QFileDialog::FileType)};
      dlg->reject();
    });
  };
  Seen open, save, multi;
  std::string path;
  std::vector<std::string> paths;
  capture(open);
  EXPECT_FALSE(ui.OpenFileDialog(path, "", "t", nullptr));
  capture(save);
  EXPECT_FALSE(ui.SaveFileDialog(path, "txt", "", "t", nullptr));
  capture(multi);
  EXPECT_FALSE(ui.MultiFileDialog(paths, "", "t", nullptr));
  // English returns before the comparisons, so a failed check cannot leave Japanese loaded for the
  // tests that follow.
  test::LoadModule("QELSO_eng.lang");
  EXPECT_EQ(open.accept, text(res::IDC_FILE_OPEN));
  EXPECT_EQ(save.accept, text(res::IDC_FILE_SAVE));
  EXPECT_EQ(multi.accept, text(res::IDC_FILE_OPEN));
  for (const Seen* s : {&open, &save, &multi}) {
    EXPECT_EQ(s->reject, text(res::IDC_FILE_CANCEL));
    EXPECT_EQ(s->name, text(res::IDC_FILE_NAME));
    EXPECT_EQ(s->type, text(res::IDC_FILE_TYPE));
  }
  // If the module lacked these texts, the comparisons could pass with both sides empty. This check
  // rules that out for the open button.
  EXPECT_FALSE(text(res::IDC_FILE_OPEN).isEmpty());
}

// --- shared dialog helpers -----------------------------------------------------------------

TEST(DialogHelpers, WidgetsCarryTheirIdAndText) {
  test::LoadModule("QELSO_eng.lang");
  QWidget parent;
  auto* button = Make<QPushButton>(&parent, 1, "Go");
  auto* icon = Make<CSXButton>(&parent, 1019);  // constructed text first
  auto* edit = Make<QLineEdit>(&parent, 1010);
  auto* label = Label(&parent, res::IDD_EDIT_ER, 1201);
  EXPECT_EQ(FindById<QPushButton>(&parent, 1), button);
  EXPECT_EQ(button->text(), "Go");
  EXPECT_EQ(FindById<CSXButton>(&parent, 1019), icon);
  EXPECT_TRUE(icon->text().isEmpty());
  EXPECT_EQ(edit->parentWidget(), &parent);
  // The id is also kept as a dynamic property, so code that has just a QWidget can read it back.
  EXPECT_EQ(edit->property("resourceId").toUInt(), 1010u);
  EXPECT_EQ(FindById<QLabel>(&parent, 1201), label);
  EXPECT_FALSE(label->text().isEmpty());
  // The label must take its text from the same dialog and id. The check for non-empty text comes
  // first because two missing texts would compare equal.
  EXPECT_EQ(label->text(), DialogText(res::IDD_EDIT_ER, 1201));
}

TEST(DialogHelpers, ButtonRowPutsTheButtonsInOrderAtTheRight) {
  QWidget parent;
  // Declared after the parent, so the buttons are destroyed first and detach from it. The parent
  // then has no child left that it would try to delete from the stack.
  QPushButton a(&parent), b(&parent), c(&parent);
  // The row is not installed in a widget, so the test owns the layout and has to delete it.
  std::unique_ptr<QHBoxLayout> row(ButtonRow({&a, &b, &c}));
  ASSERT_EQ(row->count(), 4);
  // The stretch in front takes the spare width and pushes the buttons to the right, which makes
  // four items for three buttons.
  EXPECT_NE(row->itemAt(0)->spacerItem(), nullptr);
  EXPECT_EQ(row->itemAt(1)->widget(), &a);
  EXPECT_EQ(row->itemAt(2)->widget(), &b);
  EXPECT_EQ(row->itemAt(3)->widget(), &c);
}

// What a slot's failure shows: nothing after a reported failure, the server's description,
// else the exception's text; never an exception into the event loop.
TEST(DialogHelpers, GuardedShowsEachFailureOnce) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* shown;  // nullptr: nothing
  };
  automation::ExcepInfo info;
  info.code = 7;  // no description: the exception's own text differs from it
  // A null expectation means that no box may appear, while an empty string means one box with
  // empty text. The case without a description must show the empty description and not fall back
  // to what().
  const Case cases[] = {
      {"reported", [] { AfxThrowUserException(); }, nullptr},
      {"server", [] { throw COleDispatchException("server said no", 0, 3); }, "server said no"},
      {"server without text", [info] { throw COleDispatchException(info); }, ""},
      {"other", [] { throw std::runtime_error("disk full"); }, "disk full"},
      {"none", [] {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scripted UI for each case starts with an empty record, so a box from one case is not
    // counted in the next.
    ScopedScriptedUi ui;
    EXPECT_NO_THROW(Guarded(c.fail));
    if (!c.shown) {
      EXPECT_TRUE(ui->shown().empty());
      continue;
    }
    ASSERT_EQ(ui->shown().size(), 1u);
    // The failures are shown as plain text and not through a string id, hence id 0.
    EXPECT_EQ(ui->shown()[0].id, 0u);
    EXPECT_EQ(ui->shown()[0].text, c.shown);
    EXPECT_EQ(ui->shown()[0].type, unsigned(MB_OK | MB_ICONEXCLAMATION));
  }
}

}  // namespace
}  // namespace qelso::ui
