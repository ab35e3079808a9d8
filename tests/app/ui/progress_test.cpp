#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <stdexcept>

#include "app/res/resource.h"
#include "app/ui/dlgprogress.h"
#include "app/ui/qtuiservices.h"
#include "app/ui/uitext.h"
#include "widget_helpers.h"

namespace qelso::ui {
namespace {

using test::OnNextModal;

struct TimeCase {
  int lower, upper, pos;
  long long elapsed;
  bool shown;
  int fields[4];
};

// Remaining R = (upper - pos) * (E / (pos - lower)), all truncated; minutes of
// R mod 3600 rounded; then elapsed hours mod 24 and minutes mod 60.
class RemainingTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(RemainingTime, FieldsFollowIntegerArithmetic) {
  const TimeCase& c = GetParam();
  int f[4] = {-1, -1, -1, -1};
  ASSERT_EQ(CDlgProgress::RemainingTimeFields(c.lower, c.upper, c.pos, c.elapsed, f), c.shown);
  if (!c.shown) return;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f[i], c.fields[i]) << "field " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemainingTime,
    ::testing::Values(
        // 10 s at position 3 of 0..10: (10 - 3) * 3 = 21 s.
        TimeCase{0, 10, 3, 10, true, {0, 0, 0, 0}},
        // The time per unit is truncated before it is multiplied: 97 * 33 = 3201 s is
        // 53.35 -> 53 min, where 97 * 100 / 3 = 3233 s would give 54.
        TimeCase{0, 100, 3, 100, true, {0, 53, 0, 1}},
        // 4000 s for one of ten: 36000 s left = 10 h; elapsed 1 h 6 min.
        TimeCase{0, 10, 1, 4000, true, {10, 0, 1, 6}},
        // 3599 s left rounds to 60 minutes, not to the next hour.
        TimeCase{0, 2, 1, 3599, true, {0, 60, 0, 59}},
        // 90 s per unit from a non-zero lower bound: 5 * 90 = 450 s = 7.5 -> 8 min.
        TimeCase{5, 12, 7, 180, true, {0, 8, 0, 3}},
        // A day and more: hours of elapsed time wrap at 24.
        TimeCase{0, 1, 1, 90000, true, {0, 0, 1, 0}}, TimeCase{4, 10, 4, 100, false, {}}));

class ProgressWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadModule("QELSO_eng.lang");
    previous_ = SetUiServices(&ui_);
  }
  void TearDown() override {
    ui_.DestroyProgress();
    SetUiServices(previous_);
  }
  CDlgProgress* Create(bool single) {
    auto* p = static_cast<CDlgProgress*>(CreateProgressDialog(nullptr, single));
    p->SetClock([this] { return now_; });
    return p;
  }
  QtUiServices ui_;
  IUiServices* previous_ = nullptr;
  long long now_ = 1000;
};

TEST_F(ProgressWindow, CaptionShowsTheEstimateOnlyAfterTheFirstStep) {
  CDlgProgress* p = Create(true);
  const QString before = p->windowTitle();
  p->SetRange(0, 10, true, 1);
  p->UpdateTimeCaption();
  EXPECT_EQ(p->windowTitle(), before);  // position equals the lower bound
  now_ += 10;
  for (int i = 0; i < 3; ++i) p->StepIt(true);
  EXPECT_EQ(p->GetPos(true), 3);
  EXPECT_EQ(p->windowTitle(), "Remaining about 0 h 0 min (elapsed 0 h 0 min)");
}

TEST_F(ProgressWindow, TwoBarWindowTimesTheSubBarOnly) {
  CDlgProgress* p = Create(false);
  p->SetRange(0, 18, false, 1);  // starts the clock
  now_ += 3600;
  p->SetRange(0, 21, true, 1);  // the main bar of a two-bar window keeps it
  p->StepIt(true);
  const QString afterMain = p->windowTitle();
  p->StepIt(false);
  // 3600 s for 1 of 18 steps: 17 h left; elapsed 1 h 0 min.
  EXPECT_EQ(p->windowTitle(), "Remaining about 17 h 0 min (elapsed 1 h 0 min)");
  EXPECT_NE(afterMain, p->windowTitle());
}

// The window manager draws the caption beside an icon and up to three buttons (some 30
// pixels each) in a font of its own, commonly the application's in bold; a window narrower
// than that has its caption cut ("Remaining about 0 ... 0 h 0 min)").
int TitleBarWidthFor(const QString& caption) {
  QFont font = QApplication::font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(caption) + 4 * 30;
}

struct CaptionCase {
  const char* module;
  bool singleBar;
};

class ProgressCaption : public ProgressWindow, public ::testing::WithParamInterface<CaptionCase> {
 protected:
  void SetUp() override {
    ProgressWindow::SetUp();
    test::LoadModule(GetParam().module);
  }
};

TEST_P(ProgressCaption, WindowIsWideEnoughForEveryCaptionItShows) {
  CDlgProgress* p = Create(GetParam().singleBar);
  const bool single = GetParam().singleBar;
  auto fits = [p](const char* when) {
    EXPECT_FALSE(p->windowTitle().isEmpty()) << when;
    EXPECT_GE(p->width(), TitleBarWidthFor(p->windowTitle()))
        << when << ": \"" << p->windowTitle().toStdString() << "\"";
    // Lines and bars follow the width, Cancel stays in the middle.
    EXPECT_EQ(FindById<QProgressBar>(p, res::IDC_MAIN_BAR)->width(), p->width() - 24) << when;
    const QPushButton* cancel = FindById<QPushButton>(p, res::IDCANCEL_CTRL);
    EXPECT_LE(std::abs(cancel->geometry().center().x() - p->width() / 2), 1) << when;
  };
  fits("created");
  const int created = p->width();
  p->SetRange(0, 100, single, 1);
  now_ += 1;
  p->StepIt(single);  // 99 s left: the estimate of the first step
  fits("first estimate");
  // Two-digit hours are foreseen: the window does not jump while a run goes on.
  now_ += 2938;  // 2939 s for two of a hundred: 98 * 1469 s = 39 h 59 min left
  p->StepIt(single);
  fits("two-digit hours");
  EXPECT_EQ(p->width(), created);
  // A run of a hundred hours and more widens it.
  now_ += 400 * 3600;
  p->StepIt(single);
  fits("three-digit hours");
  p->OnCancel();
  fits("cancel pending");
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ProgressCaption,
    ::testing::Values(CaptionCase{"QELSO_eng.lang", true}, CaptionCase{"QELSO_eng.lang", false},
                      CaptionCase{"QELSO_jpn.lang", true}, CaptionCase{"QELSO_jpn.lang", false}),
    [](const auto& info) {
      return std::string(info.param.module[6] == 'e' ? "English" : "Japanese") +
             (info.param.singleBar ? "OneBar" : "TwoBars");
    });

TEST_F(ProgressWindow, SingleBarLayoutHidesTheUpperBlockAndShrinksBy50) {
  CDlgProgress* two = Create(false);
  const QRect t1 = FindById<QLabel>(two, res::IDC_TEXT1)->geometry();
  const QRect bar = FindById<QProgressBar>(two, res::IDC_MAIN_BAR)->geometry();
  const QRect cancel = FindById<QPushButton>(two, res::IDCANCEL_CTRL)->geometry();
  const int height = two->height();
  EXPECT_TRUE(FindById<QProgressBar>(two, res::IDC_SUB_BAR)->isVisible());
  DestroyProgressDialog();

  CDlgProgress* one = Create(true);
  EXPECT_FALSE(FindById<QLabel>(one, res::IDC_TEXT2)->isVisible());
  EXPECT_FALSE(FindById<QProgressBar>(one, res::IDC_SUB_BAR)->isVisible());
  EXPECT_TRUE(FindById<QPushButton>(one, res::IDCANCEL_CTRL)->isVisible());
  EXPECT_EQ(FindById<QLabel>(one, res::IDC_TEXT1)->geometry(), t1.translated(0, -50));
  EXPECT_EQ(FindById<QProgressBar>(one, res::IDC_MAIN_BAR)->geometry(), bar.translated(0, -50));
  EXPECT_EQ(FindById<QPushButton>(one, res::IDCANCEL_CTRL)->geometry(), cancel.translated(0, -50));
  EXPECT_EQ(one->height(), height - 50);
}

TEST_F(ProgressWindow, NestedCreateKeepsTheModeAndNestedDestroyClosesIt) {
  IProgressWindow* outer = Create(false);
  IProgressWindow* inner = CreateProgressDialog(nullptr, true);
  EXPECT_EQ(inner, outer);
  EXPECT_FALSE(inner->IsSingleBar());
  DestroyProgressDialog();
  EXPECT_EQ(GetProgressDialog(), nullptr);
  SetText1(GetProgressDialog(), "nothing to write to");
  DestroyProgressDialog();  // a second destroy is harmless
}

TEST_F(ProgressWindow, TextsShowTheirFirst60Characters) {
  CDlgProgress* p = Create(false);
  p->SetText1(std::string(61, 'a'));
  // Japanese text is cut by characters, never inside one.
  std::string jp;
  for (int i = 0; i < 70; ++i) jp += "\xE8\xA7\xA3";  // 解
  p->SetText2(jp);
  EXPECT_EQ(FindById<QLabel>(p, res::IDC_TEXT1)->text(), QString(60, 'a'));
  EXPECT_EQ(FindById<QLabel>(p, res::IDC_TEXT2)->text(), QString(60, QChar(0x89E3)));
  // The 60 characters are shown whole, Cancel stays in the middle.
  for (unsigned id : {res::IDC_TEXT1, res::IDC_TEXT2}) {
    auto* line = FindById<QLabel>(p, id);
    EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(line->text())) << id;
    EXPECT_LE(line->geometry().right(), p->width());
  }
  EXPECT_GE(FindById<QProgressBar>(p, res::IDC_MAIN_BAR)->width(),
            FindById<QLabel>(p, res::IDC_TEXT2)->width());
  auto* cancel = FindById<QPushButton>(p, res::IDCANCEL_CTRL);
  EXPECT_LE(std::abs(cancel->geometry().center().x() - p->rect().center().x()), 1);
}

TEST_F(ProgressWindow, CancelIsNoticedByTheNextPollAndAcknowledgedOnce) {
  CDlgProgress* p = Create(true);
  p->SetRange(0, 21, true, 1);
  EXPECT_FALSE(p->CheckCancel());
  auto* cancel = FindById<QPushButton>(p, res::IDCANCEL_CTRL);
  QTest::mouseClick(cancel, Qt::LeftButton);
  QTest::mouseClick(cancel, Qt::LeftButton);  // two presses before the poll: one Cancel
  EXPECT_EQ(p->windowTitle(), UiText(res::IDS_CANCEL_PENDING));
  int acknowledged = 0;
  OnNextModal([&](QWidget* box) {
    if (box->objectName() == "message-5049") ++acknowledged;
    test::ClickChild(box, "1");
  });
  EXPECT_TRUE(p->CheckCancel());
  EXPECT_EQ(acknowledged, 1);
  EXPECT_FALSE(p->CheckCancel());
  EXPECT_NE(GetProgressDialog(), nullptr);  // the window stays until its creator closes it
  // Escape acts as Cancel and is noticed at the following poll.
  QTest::keyClick(p, Qt::Key_Escape);
  OnNextModal([](QWidget* box) { test::ClickChild(box, "1"); });
  EXPECT_TRUE(p->CheckCancel());
  EXPECT_TRUE(p->isVisible());
}

TEST_F(ProgressWindow, EachPollHandlesPendingEvents) {
  CDlgProgress* p = Create(true);
  int handled = 0;
  QTimer::singleShot(0, [&] { ++handled; });
  QMetaObject::invokeMethod(
      p, [&] { ++handled; }, Qt::QueuedConnection);
  EXPECT_EQ(handled, 0);
  EXPECT_FALSE(p->CheckCancel());
  EXPECT_EQ(handled, 2);
}

TEST_F(ProgressWindow, OtherWindowsTakeNoInputWhileAStepRuns) {
  // Clicks go through the window system, where a modal window blocks them.
  QWidget panel;
  auto* step = new QPushButton("step", &panel);
  auto click = [&] {
    QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, {}, step->geometry().center());
    QCoreApplication::processEvents();
  };
  step->resize(100, 30);
  int started = 0;
  QObject::connect(step, &QPushButton::clicked, [&] { ++started; });
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  click();
  ASSERT_EQ(started, 1);

  ui_.SetMainWindow(&panel);
  CDlgProgress* p = Create(true);
  EXPECT_EQ(QApplication::activeModalWidget(), p);
  click();  // a second command while the step runs
  EXPECT_FALSE(p->CheckCancel());
  EXPECT_EQ(started, 1);
  QTest::mouseClick(FindById<QPushButton>(p, res::IDCANCEL_CTRL), Qt::LeftButton);
  EXPECT_TRUE(p->CancelPending());  // Cancel stays live
  DestroyProgressDialog();
  click();
  EXPECT_EQ(started, 2);
  ui_.SetMainWindow(nullptr);
}

TEST_F(ProgressWindow, ScopeGuardClosesTheWindowWhenACommandThrows) {
  auto command = [] {
    ProgressScope progress(nullptr, true);
    SetText1(progress.get(), "step");
    throw std::runtime_error("step failed");
  };
  EXPECT_THROW(command(), std::runtime_error);
  EXPECT_EQ(GetProgressDialog(), nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ProgressWindow, WaitCursorIsHeldForTheWindowsLife) {
  ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  Create(true);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  DestroyProgressDialog();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ProgressWindow, ParentDestroyedTakesTheWindowAndClearsThePointer) {
  auto* parent = new QWidget;
  CreateProgressDialog(parent, true);
  ASSERT_NE(GetProgressDialog(), nullptr);
  delete parent;
  EXPECT_EQ(GetProgressDialog(), nullptr);
}

TEST_F(ProgressWindow, BusyMessageIgnoresEscapeAndIsASingleInstance) {
  IBusyMessage* b = ShowBusyMessage(nullptr);
  EXPECT_EQ(ShowBusyMessage(nullptr), b);
  SetBusyMessage(b, "model.brx");
  CDlgMsgImport* w = ui_.BusyWindow();
  ASSERT_NE(w, nullptr);
  // On screen before the blocking call that follows, without an event loop.
  ASSERT_NE(w->windowHandle(), nullptr);
  EXPECT_TRUE(w->windowHandle()->isExposed());
  EXPECT_EQ(FindById<QLabel>(w, res::IDC_TEXT2)->text(), "model.brx");
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_TRUE(w->isVisible());
  // A long file name is shown whole.
  const QString longName = QString("[QELSO]") + QString(60, 'x') + ".json";
  SetBusyMessage(b, longName.toStdString());
  auto* line = FindById<QLabel>(w, res::IDC_TEXT2);
  EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(longName));
  EXPECT_LE(line->geometry().right(), w->width());
  CloseBusyMessage();
  EXPECT_EQ(Ui().GetBusy(), nullptr);
  SetBusyMessage(Ui().GetBusy(), "dropped");
  // Closing the window by its close box removes it as well.
  ShowBusyMessage(nullptr);
  ui_.BusyWindow()->close();
  EXPECT_EQ(Ui().GetBusy(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace qelso::ui
