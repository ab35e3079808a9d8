// The dialogs as a user meets them, offscreen and without servers: where they open, what the
// keyboard does in the start dialog, what the model prompt lists, how a selected input case
// reads, when the input sheet checks its numbers, and whose message boxes the export dialogs
// raise.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>
#include <functional>
#include <map>

#include "app/base/uiservices.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "app/ui/dlgexport.h"
#include "app/ui/dlginputsheet.h"
#include "app/ui/dlgpostprocessor.h"
#include "app/ui/dlgproject.h"
#include "app/ui/qtuiservices.h"
#include "app/ui/uitext.h"
#include "gfx/warnbox.h"
#include "widget_helpers.h"

namespace qelso::ui {
namespace {

// The application behind the start dialog: recent projects that all open.
class Host : public IProjectDialogHost {
 public:
  // Paths offered as recent projects, in order; the position in this vector is the index
  // OpenRecentFile receives, so "recent 1" means the second entry.
  std::vector<std::string> recent;
  // Log of what the dialog asked for, in order of arrival. Tests match these strings literally, so
  // changing a text here means changing the expectations too.
  std::vector<std::string> calls;
  bool hasDocument = false;
  std::vector<std::string> GetRecentFileNames() override { return recent; }
  void FileNew() override {
    calls.push_back("new");
    hasDocument = true;
  }
  // Logs the request but reports false and leaves hasDocument untouched, unlike FileNew and
  // OpenRecentFile, which both make HasCurrentDocument answer true.
  bool FileOpen(QWidget*) override {
    calls.push_back("open");
    return false;
  }
  void OpenRecentFile(int index) override {
    calls.push_back("recent " + std::to_string(index));
    hasDocument = true;
  }
  bool HasCurrentDocument() override { return hasDocument; }
  void AppAbout(QWidget*) override {}
  void CheckLatestVersion() override {}
  bool CheckTEMBRAVersion() override { return true; }
  bool ReadModelSymmetry(const std::string&, QWidget*, int&) override { return false; }
  void RunStandalonePostProcessor() override {}
};

// Carries out pending deleteLater calls. Ordinary event processing may leave them queued when
// control never returns to an outer event loop, so the event type is named explicitly.
void DeleteDeferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class DialogUse : public ::testing::Test {
 protected:
  // Runs before each test, so the language that the model prompt test leaves loaded does not reach
  // the next one.
  void SetUp() override { test::LoadModule("QELSO_eng.lang"); }
  // The export dialogs are reached through global functions and can outlive the test that made
  // them. They are destroyed first, then the deferred deletions are flushed, so the next test
  // starts without them.
  void TearDown() override {
    DestroyExportWYXDialog();
    DestroyExportTEMBRADialog();
    DeleteDeferred();
  }
  ScopedScriptedUi ui_;
};

// --- model prompt ----------------------------------------------------------------------------

TEST_F(DialogUse, ModelPromptListsTheSeaApplicationsAndTheStandInsModelsInBothLanguages) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Two names the first filter should match and two it should not; only the names matter, so the
  // files stay empty.
  for (const char* name : {"Sedan.brx", "Demo.json", "notes.txt", "Result.xlsx"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  for (const char* module : {"QELSO_eng.lang", "QELSO_jpn.lang"}) {
    SCOPED_TRACE(module);
    test::LoadModule(module);
    const QStringList filters = ConvertFilter(LoadStringId(res::IDS_FILTER_MODEL));
    ASSERT_FALSE(filters.isEmpty());
    // The first filter is the one the prompt opens with.
    const QString first = filters.front();
    // Searches from the end, so parentheses inside the label do no harm: "Models (all) (*.a *.b)"
    // yields the two patterns of the last pair.
    const int open = first.lastIndexOf('('), close = first.lastIndexOf(')');
    ASSERT_TRUE(open >= 0 && close > open) << first.toStdString();
    const QStringList patterns =
        first.mid(open + 1, close - open - 1).split(' ', Qt::SkipEmptyParts);
    // Applies the patterns to real files, sorted by name, so the expected list has a fixed order
    // whatever order the patterns come in.
    QStringList shown = QDir(dir.path()).entryList(patterns, QDir::Files, QDir::Name);
    EXPECT_EQ(shown, (QStringList{"Demo.json", "Sedan.brx"})) << filters.front().toStdString();
  }
}

// --- start dialog keys -----------------------------------------------------------------------

TEST_F(DialogUse, EnterOnASelectedRecentProjectOpensItAndStartsNoNewOne) {
  // Qt gives the main Return key and the keypad Enter key different codes, so both are tried, each
  // with a fresh host and dialog.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    Host host;
    host.recent = {"/p/Sedan.qel", "/p/Van.qel", "/p/Coupe.qel"};
    CDlgProjectFile d(nullptr, &host);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.activateWindow();
    auto* list = FindById<QTreeWidget>(&d, CDlgProjectFile::kRecentList);
    ASSERT_NE(list, nullptr);
    list->setFocus();
    // The second row is used so that opening the first entry regardless of the selection would
    // fail.
    list->setCurrentItem(list->topLevelItem(1));
    ASSERT_TRUE(list->topLevelItem(1)->isSelected());
    QTest::keyClick(list, key);
    // Exactly one call is required: a key press handled by both the list and a default button
    // would show up as a second entry or as "new".
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "recent 1"), 1);
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "new"), 0);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
}

// --- where dialogs open ----------------------------------------------------------------------

// Runs a dialog modal and tells where it was while it showed.
QRect ModalPlace(const std::function<void()>& run) {
  // Stays a null rectangle if no modal window appears, which callers detect with isValid.
  QRect place;
  // Must be registered before run, because run blocks until the dialog closes; the handler records
  // the frame and then rejects the dialog to end that wait.
  test::OnNextModal([&](QWidget* w) {
    place = w->frameGeometry();
    if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
  });
  run();
  return place;
}

// The middle of a window of that size centred on the area, kept inside the screen.
QPoint CentredIn(const QRect& area, QSize size) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  QRect r(QPoint(0, 0), size);
  r.moveCenter(area.center());
  // QRect::right is left + width - 1, hence the + 1: on an area from 0 to 799, a 300 wide window
  // may start at 500 at most. The outer max lets the left edge win when the window is wider than
  // the area.
  r.moveLeft(std::max(work.left(), std::min(r.left(), work.right() + 1 - r.width())));
  r.moveTop(std::max(work.top(), std::min(r.top(), work.bottom() + 1 - r.height())));
  return r.center();
}

TEST_F(DialogUse, DialogsOpenCentredOnAShownOwnerElseOnTheScreen) {
  Host host;
  host.recent = {"/p/Sedan.qel"};
  CQELSOProject project(true);
  project.SetModelPath("/p/Sedan.json");
  // Each dialog run modal over the given owner.
  const std::map<std::string, std::function<void(QWidget*)>> dialogs = {
      {"start",
       [&](QWidget* owner) {
         CDlgProjectFile d(owner, &host);
         d.DoModal();
       }},
      {"settings",
       [&](QWidget* owner) {
         CDlgProject d(&project, owner, &host);
         d.m_nEditMode = 1;
         d.DoModal();
       }},
      {"about",
       [&](QWidget* owner) {
         CAboutDlg d(owner);
         d.DoModal();
       }},
      {"new input case",
       [&](QWidget* owner) {
         CDlgMkNewModel d(owner);
         d.DoModal();
       }},
      {"post-processor", [&](QWidget* owner) { RunPostProcessorDialog(nullptr, true, owner); }},
  };
  // The main window before start-up ends is hidden, at the screen's corner.
  QWidget hidden;
  // Never shown. Its centre is near (149, 99), so a dialog centred on it by mistake would land
  // well away from the middle of a usual screen.
  hidden.setGeometry(0, 0, 300, 200);
  QWidget shown;
  shown.setGeometry(20, 30, 560, 440);
  shown.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
  // The shown owner's frame is read below only after the window is exposed, since the frame
  // margins may be unknown before that.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* name;
    QWidget* owner;
    QRect area;
  } owners[] = {{"hidden owner", &hidden, screen},
                {"no owner", nullptr, screen},
                {"shown owner", &shown, shown.frameGeometry()}};
  for (const auto& [name, run] : dialogs) {
    for (const auto& o : owners) {
      SCOPED_TRACE(name + std::string(", ") + o.name);
      const QRect place = ModalPlace([&] { run(o.owner); });
      ASSERT_TRUE(place.isValid());
      // Uses the size the dialog really had, so only its position is judged, not its layout.
      const QPoint expected = CentredIn(o.area, place.size());
      // The horizontal and vertical offsets are added: 2 and 2 pixels pass, 3 and 2 fail. This
      // absorbs rounding of centres and frames.
      EXPECT_LE((place.center() - expected).manhattanLength(), 4)
          << place.center().x() << "," << place.center().y() << " expected " << expected.x() << ","
          << expected.y();
    }
  }
}

TEST_F(DialogUse, ExportDialogOpensCentredOnTheInputSheetAndStaysItsOwnedWindow) {
  CDlgMkInputSheet sheet(nullptr);
  sheet.resize(600, 420);
  sheet.move(30, 40);
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  // Registered before OnAddTEMBRAData because that call raises a modal choice, which this handler
  // answers by clicking child 1.
  test::OnNextModal([](QWidget* w) { test::ClickChild(w, "1"); });  // the export, not files
  sheet.OnAddTEMBRAData();
  CDlgExportTEMBRAData* t = GetExportTEMBRADialog();
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(t));
  EXPECT_LE((t->frameGeometry().center() - sheet.frameGeometry().center()).manhattanLength(), 4);
  ASSERT_NE(t->windowHandle(), nullptr);
  // The transient parent is what tells the window system to keep the export window with the sheet;
  // a centred position alone would not prove it.
  EXPECT_EQ(t->windowHandle()->transientParent(), sheet.windowHandle());
}

// --- the selected input case -----------------------------------------------------------------

// Pixels of the row that stand out from its own background: the text's ink.
struct RowLook {
  QRgb background = 0;
  int ink = 0;
};
// Takes the most frequent colour of the row as its background, then counts the pixels whose grey
// level differs from it by more than 90. On a white row (255), grey 164 counts as ink and 165 does
// not.
RowLook LookOfRow(QTreeWidget* list, QTreeWidgetItem* item) {
  const QImage img = list->viewport()->grab().toImage();
  // Trims one pixel at the top and two at the bottom to keep row edges out of the count; the
  // intersection keeps img.pixel within the image.
  const QRect row = list->visualItemRect(item).adjusted(0, 1, 0, -2) & img.rect();
  std::map<QRgb, int> counts;
  for (int y = row.top(); y <= row.bottom(); ++y)
    for (int x = row.left(); x <= row.right(); ++x) ++counts[img.pixel(x, y)];
  RowLook look;
  int most = 0;
  for (const auto& [c, n] : counts)
    if (n > most) most = n, look.background = c;
  for (int y = row.top(); y <= row.bottom(); ++y)
    for (int x = row.left(); x <= row.right(); ++x)
      look.ink += std::abs(qGray(img.pixel(x, y)) - qGray(look.background)) > 90;
  return look;
}

TEST_F(DialogUse, SelectedInputCaseIsReadableWithAndWithoutTheFocus) {
  CDlgMkInputSheet sheet(nullptr);
  // The answer must be queued before AddExistingFiles, which asks for the files; the two paths
  // become the two rows asserted below.
  ui_->QueueMultiFileAnswer({"/data/Idle_InputEnergy.txt", "/data/Road60_InputEnergy.txt"});
  sheet.AddExistingFiles();
  sheet.resize(700, 420);
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  auto* list = FindById<QTreeWidget>(&sheet, 1019);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  list->setCurrentItem(list->topLevelItem(0));
  // Styles may paint a selection differently once the list loses focus, so both states are
  // measured against the unselected second row.
  for (bool focused : {true, false}) {
    SCOPED_TRACE(focused ? "list focused" : "focus elsewhere");
    if (focused)
      list->setFocus();
    else
      FindById<QLineEdit>(&sheet, 1005)->setFocus();
    // Lets the focus change and the repaints it causes take effect before the rows are grabbed.
    QCoreApplication::processEvents();
    const RowLook selected = LookOfRow(list, list->topLevelItem(0));
    const RowLook plain = LookOfRow(list, list->topLevelItem(1));
    EXPECT_GT(plain.ink, 40) << "an unselected row shows its text";
    EXPECT_NE(selected.background, plain.background) << "the selection is seen";
    EXPECT_GT(selected.ink, 40) << "the selected row's text stands out from its background";
  }
}

// --- numbers before the question -------------------------------------------------------------

TEST_F(DialogUse, InputSheetRefusesABadNumberBeforeItAsksToWrite) {
  int warnings = 0;
  // Counts each warning box instead of showing it. The lambda refers to the local counter, so the
  // previous handler is put back before the test ends.
  const GfxWarningDialogHandler previous =
      GfxSetWarningDialogHandler([&warnings](const GfxWarningRequest&) {
        ++warnings;
        return 2;
      });
  const struct {
    const char* name;
    std::function<void(CDlgMkInputSheet&)> write;
  } writes[] = {{"OK", [](CDlgMkInputSheet& d) { d.accept(); }},
                {"write and show", [](CDlgMkInputSheet& d) { d.OnWriteAndShow(); }}};
  for (const auto& w : writes) {
    // A fresh sheet per field, with only that field spoiled, shows that each number is checked on
    // its own.
    for (unsigned field : {1005u, 1006u, 1008u}) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(field));
      ui_->ClearShown();
      warnings = 0;
      CDlgMkInputSheet sheet(nullptr);
      FindById<QLineEdit>(&sheet, field)->setText("1,5");
      w.write(sheet);
      // Compares the whole list, so a missing message, a second one or a different one all fail.
      EXPECT_EQ(ui_->shownIds(), std::vector<unsigned>{res::IDP_PARSE_REAL});
      EXPECT_EQ(warnings, 0) << "no question before the numbers read";
      EXPECT_NE(sheet.result(), QDialog::Accepted);
    }
  }
  GfxSetWarningDialogHandler(previous);
}

// --- boxes of the export dialogs -------------------------------------------------------------

TEST_F(DialogUse, BoxesOfAnExportDialogBelongToItSoItStaysInFront) {
  // Real message boxes are needed here, since the scripted services of the fixture would give no
  // widget whose parent could be read.
  QtUiServices qt;
  QWidget main;
  main.setGeometry(10, 10, 700, 500);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  qt.SetMainWindow(&main);
  IUiServices* previous = SetUiServices(&qt);
  CDlgMkInputSheet sheet(&main);
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  CDlgExportTEMBRAData* t = CreateExportTEMBRADialog(&sheet);
  ASSERT_NE(t, nullptr);
  t->show();
  t->activateWindow();
  // The user works in the export dialog (its OK, its Next) while the input sheet is behind.
  QTRY_VERIFY(t->isActiveWindow());
  // Remains null if no box appears, so the final comparison with the dialog fails in that case
  // too.
  QWidget* owner = nullptr;
  // The parent is read inside the handler, while the box still exists; the click then closes it so
  // that OnNextSource can return.
  test::OnNextModal([&owner](QWidget* box) {
    owner = box->parentWidget();
    test::ClickChild(box, "1");
  });
  t->OnNextSource();  // no source listed: message 7035
  // Puts the fixture's services back before the local qt object is destroyed.
  SetUiServices(previous);
  EXPECT_EQ(owner, t);
}

}  // namespace
}  // namespace qelso::ui
