// A close of the main window while a front-panel step runs, with the program's own windows
// (the Qt services): the close reaches the frame, is refused and says why, and nothing else
// of the frame takes a command meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QWindow>
#include <memory>

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "app/ui/mainframe.h"
#include "app/ui/panelrunners.h"
#include "app/ui/qelsoapp.h"
#include "app/ui/qelsoview.h"
#include "app/ui/qtuiservices.h"
#include "app/ui/uitext.h"
#include "tests/app/ui/widget_helpers.h"

namespace qelso::ui {
namespace {

// Whether the window system would drop input (a close among it) for the window.
class BlockWatch : public QObject {
 public:
  bool blocked = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::WindowBlocked) blocked = true;
    if (e->type() == QEvent::WindowUnblocked) blocked = false;
    return false;
  }
};

class DuringStep : public IPanelManager {
 public:
  explicit DuringStep(std::function<void()>& during) : during_(during) {}
  int Run(PanelRunner, int) override {
    ++calls;
    if (during_) during_();
    return 1;
  }
  bool RetryWithDatabase() const override { return false; }
  bool RunProjectDialog(int) override { return false; }
  static inline int calls = 0;

 private:
  std::function<void()>& during_;
};

void Press(QMessageBox::StandardButton which) {
  test::OnNextModal([which](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w))
      if (QAbstractButton* b = box->button(which)) b->click();
  });
}

TEST(BusyClose, CloseWhileAStepRunsIsRefusedAndTheStatusLineSaysWhy) {
  test::LoadModule("QELSO_eng.lang");
  QtUiServices ui;
  IUiServices* previousUi = SetUiServices(&ui);
  CQELSODoc doc;
  doc.m_pProject = std::make_unique<CQELSOProject>(true);
  CQELSODoc* previousDoc = AppState().m_pCurrentDoc;
  AppState().m_pCurrentDoc = &doc;
  std::function<void()> during;
  DuringStep::calls = 0;
  SetProjectManagerFactory([&during](CQELSODoc&) -> std::unique_ptr<IPanelManager> {
    return std::make_unique<DuringStep>(during);
  });
  {
    CQELSOApp app({});
    auto frame = std::make_unique<CMainFrame>(app, res::IDD_FORM_DETAILED);
    ui.SetMainWindow(frame.get());
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    BlockWatch watch;
    frame->windowHandle()->installEventFilter(&watch);
    CQELSOView* view = frame->View();
    const QString why = UiText(res::IDS_CLOSE_WHILE_RUNNING);
    ASSERT_FALSE(why.isEmpty());

    bool ran = false;
    during = [&] {
      ran = true;
      ASSERT_NE(GetProgressDialog(), nullptr);
      // Nothing modal over the frame: a close from the window manager reaches it.
      EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
      EXPECT_FALSE(watch.blocked);
      EXPECT_FALSE(frame->close());
      EXPECT_TRUE(frame->isVisible());
      EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(), why.toStdString());
      // The frame takes no command meanwhile: a click on a step's button starts nothing.
      QPushButton* other = view->Button(1025);
      ASSERT_NE(other, nullptr);
      EXPECT_FALSE(other->isEnabled());
      QTest::mouseClick(frame->windowHandle(), Qt::LeftButton, {},
                        other->mapTo(frame.get(), other->rect().center()));
      QCoreApplication::processEvents();
      EXPECT_EQ(DuringStep::calls, 1);
      Press(QMessageBox::Ok);  // the step's closing message
    };
    Press(QMessageBox::Yes);  // the question before the step
    view->OnCommand(1004);
    EXPECT_TRUE(ran);
    EXPECT_EQ(DuringStep::calls, 1);
    EXPECT_EQ(GetProgressDialog(), nullptr);
    // The reason is gone with the step.
    EXPECT_TRUE(frame->statusBar()->currentMessage().isEmpty());
    frame->windowHandle()->removeEventFilter(&watch);
    ui.SetMainWindow(nullptr);
    frame.reset();
  }
  SetProjectManagerFactory(nullptr);
  AppState().m_pCurrentDoc = previousDoc;
  SetUiServices(previousUi);
}

}  // namespace
}  // namespace qelso::ui
