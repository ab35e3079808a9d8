#include "app/ui/mainframe.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <exception>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/base/settings.h"
#include "app/base/uiservices.h"
#include "app/model/project/document.h"
#include "app/res/resource.h"
#include "app/ui/qelsoapp.h"
#include "app/ui/qelsoview.h"
#include "app/ui/uitext.h"

namespace qelso::ui {

namespace {
// Runs a menu command; nothing thrown leaves the slot.
template <class F>
void Guarded(F f) {
  try {
    f();
  } catch (const CUserException&) {
  } catch (const std::exception& e) {
    AfxMessageBox(std::string(e.what()), MB_OK | MB_ICONHAND);
  }
}
}  // namespace

CMainFrame::CMainFrame(CQELSOApp& app, int formId) : app_(app) {
  SetResourceId(this, res::IDR_MAINFRAME);
  // Caption and system menu only: the frame takes the form's size.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  view_ = new CQELSOView(formId, this);
  setCentralWidget(view_);
  view_->onRunning = [this](bool running) { SetInputLocked(running); };
  BuildMenu();
  BuildToolBar();
  QStatusBar* bar = statusBar();
  SetResourceId(bar, 0xE801);
  // The message pane stretches; the lock indicators follow it.
  for (const char* indicator : {"KANA", "CAP", "NUM", "SCRL"}) {
    auto* l = new QLabel(QString::fromLatin1(indicator), bar);
    l->setEnabled(false);
    bar->addPermanentWidget(l);
  }
  setWindowTitle(app.AppTitle());
  FitToForm();
}

CMainFrame::~CMainFrame() = default;

QAction* CMainFrame::Command(unsigned id, const QString& text) {
  auto* a = new QAction(text, this);
  a->setObjectName(QString::number(id));
  a->setData(id);
  actions_.push_back(a);
  return a;
}

void CMainFrame::BuildMenu() {
  // The old menus are windows that a language switch may still be visiting: they go later,
  // and lose their ids now so that nothing finds them by id any more.
  menuBar()->clear();
  for (QMenu* m : menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
    for (QAction* a : m->findChildren<QAction*>()) a->setObjectName(QString());
    m->setObjectName(QString());
    m->deleteLater();
  }
  for (QAction* a : actions_) a->deleteLater();
  actions_.clear();
  auto text = [](unsigned cmd) {
    QString t = MenuText(res::IDR_MAINFRAME, cmd);
    return t.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
  };
  QMenu* file = menuBar()->addMenu(text(1));
  connect(file->addAction(text(res::ID_FILE_NEW)), &QAction::triggered, this, [this] {
    Guarded([this] {
      if (app_.Template()->SaveModified()) app_.OnFileNew();
    });
  });
  connect(file->addAction(text(res::ID_FILE_OPEN)), &QAction::triggered, this, [this] {
    Guarded([this] {
      if (app_.Template()->SaveModified()) app_.OnFileOpen();
    });
  });
  connect(file->addAction(text(res::ID_FILE_SAVE)), &QAction::triggered, this, [this] {
    Guarded([this] {
      CQELSODoc* doc = AppState().m_pCurrentDoc;
      if (doc) app_.Template()->Save("");
    });
  });
  connect(file->addAction(text(res::ID_FILE_SAVE_AS)), &QAction::triggered, this, [this] {
    Guarded([this] {
      std::string path;
      std::string filter = app_.Template()->DocString(3) + "|*" + app_.Template()->DocString(4) +
                           "|" + LoadStringId(res::AFX_IDS_ALLFILTER) + "|*.*||";
      if (SaveFileDialog(path, "qel", filter, "", this)) app_.Template()->Save(path);
    });
  });
  file->addSeparator();
  connect(file->addAction(text(res::ID_FILE_PRINT_SETUP)), &QAction::triggered, this,
          [this] { Guarded([this] { app_.OnFilePrintSetup(); }); });
  file->addSeparator();
  app_.RecentFiles().Load();
  const auto& recent = app_.RecentFiles().Files();
  for (size_t i = 0; i < recent.size(); ++i) {
    QAction* a = file->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(ToQ(recent[i])));
    a->setObjectName(QString::number(res::ID_FILE_MRU_FILE1 + i));
    connect(a, &QAction::triggered, this, [this, i] {
      Guarded([this, i] {
        if (app_.Template()->SaveModified()) app_.OnOpenRecentFile(static_cast<int>(i));
      });
    });
  }
  if (!recent.empty()) file->addSeparator();
  connect(file->addAction(text(res::ID_APP_EXIT)), &QAction::triggered, this, [this] { close(); });
  file->addAction(text(res::ID_SHOW_START_DIALOG))->setObjectName("32771");
  connect(file->actions().last(), &QAction::triggered, this,
          [this] { Guarded([this] { app_.OnShowStartDialog(); }); });

  QMenu* language = menuBar()->addMenu(text(2));
  english_ = language->addAction(text(res::ID_LANGUAGE_ENGLISH));
  japanese_ = language->addAction(text(res::ID_LANGUAGE_JAPANESE));
  english_->setObjectName("32775");
  japanese_->setObjectName("32776");
  for (QAction* a : {english_, japanese_}) a->setCheckable(true);
  english_->setChecked(app_.Language() == static_cast<int>(res::LANG_ENGLISH));
  japanese_->setChecked(app_.Language() == static_cast<int>(res::LANG_JAPANESE));
  // The switch sends the language event that rebuilds this menu: run it after the click.
  connect(english_, &QAction::triggered, this, [this] {
    QMetaObject::invokeMethod(
        this, [this] { Guarded([this] { app_.SetLanguage(res::LANG_ENGLISH); }); },
        Qt::QueuedConnection);
  });
  connect(japanese_, &QAction::triggered, this, [this] {
    QMetaObject::invokeMethod(
        this, [this] { Guarded([this] { app_.SetLanguage(res::LANG_JAPANESE); }); },
        Qt::QueuedConnection);
  });

  QMenu* help = menuBar()->addMenu(text(3));
  QAction* check = help->addAction(text(res::ID_CHECK_LATEST_VERSION));
  check->setObjectName("32772");
  connect(check, &QAction::triggered, this,
          [this] { Guarded([this] { app_.OnCheckLatestVersion(); }); });
  autoCheck_ = help->addAction(text(res::ID_AUTO_CHECK_LATEST_VERSION));
  autoCheck_->setObjectName("32773");
  autoCheck_->setCheckable(true);
  autoCheck_->setChecked(GetAutoCheckLastVer() != 0);
  connect(autoCheck_, &QAction::triggered, this, [this] {
    Guarded([this] { app_.OnAutoCheckLatestVersion(); });
    autoCheck_->setChecked(GetAutoCheckLastVer() != 0);
  });
  QAction* history = help->addAction(text(res::ID_SHOW_HISTORY));
  history->setObjectName("32774");
  connect(history, &QAction::triggered, this,
          [this] { Guarded([this] { app_.OnShowHistory(); }); });
  help->addSeparator();
  QAction* about = help->addAction(text(res::ID_APP_ABOUT));
  about->setObjectName("57664");
  connect(about, &QAction::triggered, this, [this] { Guarded([this] { app_.OnAppAbout(); }); });
}

void CMainFrame::BuildToolBar() {
  toolbar_ = addToolBar(QString());
  SetResourceId(toolbar_, 0xE800);
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  struct Item {
    unsigned id;
    QStyle::StandardPixmap icon;
  };
  for (Item item : {Item{res::ID_FILE_NEW, QStyle::SP_FileIcon},
                    Item{res::ID_FILE_OPEN, QStyle::SP_DialogOpenButton},
                    Item{res::ID_FILE_SAVE, QStyle::SP_DialogSaveButton},
                    Item{res::ID_APP_ABOUT, QStyle::SP_MessageBoxInformation}}) {
    QAction* a = toolbar_->addAction(style()->standardIcon(item.icon), QString());
    a->setObjectName(QStringLiteral("tb%1").arg(item.id));
    a->setData(item.id);
    connect(a, &QAction::triggered, this, [this, id = item.id] {
      for (QAction* m : menuBar()->findChildren<QAction*>(QString::number(id))) {
        m->trigger();
        return;
      }
    });
  }
  for (QAction* a : toolbar_->actions()) {
    QString t = MenuText(res::IDR_MAINFRAME, a->data().toUInt());
    a->setToolTip(t.remove('&').section(QStringLiteral("\\t"), 0, 0));
  }
}

void CMainFrame::FitToForm() {
  adjustSize();
  setFixedSize(sizeHint());
}

void CMainFrame::OnLanguageChanged() {
  BuildMenu();
  for (QAction* a : toolbar_->actions()) {
    QString t = MenuText(res::IDR_MAINFRAME, a->data().toUInt());
    a->setToolTip(t.remove('&').section(QStringLiteral("\\t"), 0, 0));
  }
  if (view_) view_->RefreshCaptions();
  setWindowTitle(app_.AppTitle());
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  FitToForm();
  if (CQELSOView::CommandRunning()) SetInputLocked(true);
}

bool CMainFrame::event(QEvent* e) {
  if (e->type() == LanguageChangedEvent::kType) {
    OnLanguageChanged();
    return true;
  }
  return QMainWindow::event(e);
}

void CMainFrame::SetInputLocked(bool locked) {
  menuBar()->setEnabled(!locked);
  if (toolbar_) toolbar_->setEnabled(!locked);
  for (QAction* a : findChildren<QAction*>()) a->setEnabled(!locked);
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  // A close while a step runs would pull the document away under it: refused, and said so.
  if (CQELSOView::CommandRunning()) {
    if (view_) view_->TellCloseRefused();
    e->ignore();
    return;
  }
  if (!closing_ && !app_.Template()->SaveModified()) {
    e->ignore();
    return;
  }
  closing_ = false;
  try {
    app_.ShutdownSiblings();
  } catch (const std::exception& ex) {
    AfxMessageBox(std::string(ex.what()), MB_OK | MB_ICONHAND);
  }
  e->accept();
  if (onClosed) onClosed();
}

void CMainFrame::OnCloseApplication(bool saveFirst) {
  if (CQELSOView::CommandRunning()) return;
  CQELSODocTemplate* t = app_.Template();
  if (t && AppState().m_pCurrentDoc && t->IsModified()) {
    if (!saveFirst) {
      // Changes are discarded: the close asks nothing.
    } else if (AppState().m_pCurrentDoc->GetPathName().empty() ||
               !t->Save(AppState().m_pCurrentDoc->GetPathName())) {
      // Neither saved nor to be lost: the program stays.
      return;
    }
  }
  closing_ = true;
  close();
}

}  // namespace qelso::ui
