#include "app/ui/mainframe.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <algorithm>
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
    // A CUserException is dropped silently because whoever throws it has already shown the
    // message; a second box would repeat it.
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
  view_->onRunning = [this](bool running) {
    SetInputLocked(running);
    // A command may have renamed, saved or changed the project.
    if (!running) OnDocumentChanged();
  };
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
  UpdateCaption();
  FitToForm();
}

CMainFrame::~CMainFrame() = default;

// A menu command from the menu resource: its text, and the keys that follow a tab in it
// become the command's shortcut, so what the menu shows also works.
QAction* CMainFrame::AddCommand(QMenu* menu, unsigned id) {
  QString t = MenuText(res::IDR_MAINFRAME, id).replace(QStringLiteral("\\t"), QStringLiteral("\t"));
  QAction* a = menu->addAction(t.section('\t', 0, 0));
  const QKeySequence keys =
      QKeySequence::fromString(t.section('\t', 1).trimmed(), QKeySequence::PortableText);
  if (!keys.isEmpty()) {
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WindowShortcut);
  } else if (t.contains('\t')) {
    a->setText(t);  // not keys Qt knows: shown as the resource gives them
  }
  a->setObjectName(QString::number(id));
  a->setData(id);
  return a;
}

void CMainFrame::BuildMenu() {
  // The old menus are windows that a language switch may still be visiting: they go later,
  // and lose their ids and keys now so that nothing finds or triggers them any more.
  menuBar()->clear();
  for (QMenu* m : menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
    for (QAction* a : m->findChildren<QAction*>()) {
      a->setObjectName(QString());
      a->setShortcut(QKeySequence());
    }
    m->setObjectName(QString());
    m->deleteLater();
  }
  recent_.clear();
  auto text = [](unsigned cmd) { return MenuText(res::IDR_MAINFRAME, cmd); };
  file_ = menuBar()->addMenu(text(1));
  QMenu* file = file_;
  connect(AddCommand(file, res::ID_FILE_NEW), &QAction::triggered, this, [this] {
    Guarded([this] {
      if (app_.Template()->SaveModified()) app_.OnFileNew();
    });
  });
  connect(AddCommand(file, res::ID_FILE_OPEN), &QAction::triggered, this, [this] {
    Guarded([this] {
      if (app_.Template()->SaveModified()) app_.OnFileOpen();
    });
  });
  connect(AddCommand(file, res::ID_FILE_SAVE), &QAction::triggered, this, [this] {
    Guarded([this] {
      CQELSODoc* doc = AppState().m_pCurrentDoc;
      if (doc) app_.Template()->Save("");
    });
  });
  connect(AddCommand(file, res::ID_FILE_SAVE_AS), &QAction::triggered, this, [this] {
    Guarded([this] {
      std::string path;
      std::string filter = app_.Template()->DocString(3) + "|*" + app_.Template()->DocString(4) +
                           "|" + LoadStringId(res::AFX_IDS_ALLFILTER) + "|*.*||";
      if (SaveFileDialog(path, "qel", filter, "", this)) app_.Template()->Save(path);
    });
  });
  file->addSeparator();
  connect(AddCommand(file, res::ID_FILE_PRINT_SETUP), &QAction::triggered, this,
          [this] { Guarded([this] { app_.OnFilePrintSetup(); }); });
  file->addSeparator();
  exit_ = AddCommand(file, res::ID_APP_EXIT);
  connect(exit_, &QAction::triggered, this, [this] { close(); });
  connect(AddCommand(file, res::ID_SHOW_START_DIALOG), &QAction::triggered, this,
          [this] { Guarded([this] { app_.OnShowStartDialog(); }); });
  BuildRecentEntries();

  QMenu* language = menuBar()->addMenu(text(2));
  english_ = AddCommand(language, res::ID_LANGUAGE_ENGLISH);
  japanese_ = AddCommand(language, res::ID_LANGUAGE_JAPANESE);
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
  connect(AddCommand(help, res::ID_CHECK_LATEST_VERSION), &QAction::triggered, this,
          [this] { Guarded([this] { app_.OnCheckLatestVersion(); }); });
  autoCheck_ = AddCommand(help, res::ID_AUTO_CHECK_LATEST_VERSION);
  autoCheck_->setCheckable(true);
  autoCheck_->setChecked(GetAutoCheckLastVer() != 0);
  connect(autoCheck_, &QAction::triggered, this, [this] {
    Guarded([this] { app_.OnAutoCheckLatestVersion(); });
    autoCheck_->setChecked(GetAutoCheckLastVer() != 0);
  });
  connect(AddCommand(help, res::ID_SHOW_HISTORY), &QAction::triggered, this,
          [this] { Guarded([this] { app_.OnShowHistory(); }); });
  help->addSeparator();
  connect(AddCommand(help, res::ID_APP_ABOUT), &QAction::triggered, this,
          [this] { Guarded([this] { app_.OnAppAbout(); }); });
}

// The recent-file entries of the File menu, as the stored list has them now.
void CMainFrame::BuildRecentEntries() {
  if (!file_ || !exit_) return;
  for (QAction* a : recent_) {
    file_->removeAction(a);
    a->setObjectName(QString());
    a->deleteLater();  // the entry being triggered may be one of them
  }
  recent_.clear();
  app_.RecentFiles().Load();
  const std::vector<std::string> files = app_.RecentFiles().Files();
  for (size_t i = 0; i < files.size(); ++i) {
    auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(ToQ(files[i])), file_);
    a->setObjectName(QString::number(res::ID_FILE_MRU_FILE1 + i));
    a->setData(ToQ(files[i]));
    a->setEnabled(menuBar()->isEnabled());
    connect(a, &QAction::triggered, this, [this, path = files[i]] { OpenRecent(path); });
    file_->insertAction(exit_, a);
    recent_.push_back(a);
  }
  if (!files.empty()) {
    QAction* separator = new QAction(file_);
    separator->setSeparator(true);
    file_->insertAction(exit_, separator);
    recent_.push_back(separator);
  }
}

// An entry opens the project it names, wherever that stands in the list by now.
void CMainFrame::OpenRecent(const std::string& path) {
  Guarded([this, &path] {
    if (!app_.Template()->SaveModified()) return;
    app_.RecentFiles().Load();
    const auto& files = app_.RecentFiles().Files();
    const auto it = std::find(files.begin(), files.end(), path);
    if (it != files.end())
      app_.OnOpenRecentFile(static_cast<int>(it - files.begin()));
    else
      app_.OpenOrNewDocument(path.c_str());
  });
  OnDocumentChanged();
}

void CMainFrame::OnDocumentChanged() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  const std::string path = doc ? doc->GetPathName() : std::string();
  // A name the document got without an open or a save-as (a new project saved by its
  // sequence, a name given from afar) belongs in the list as much.
  if (!path.empty() && path != namedPath_) {
    app_.RecentFiles().Load();
    app_.RecentFiles().Add(path);
    app_.RecentFiles().Save();
  }
  namedPath_ = path;
  BuildRecentEntries();
  UpdateCaption();
}

void CMainFrame::UpdateCaption() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  if (!doc) {
    setWindowModified(false);
    setWindowTitle(app_.AppTitle());
    return;
  }
  const std::string& path = doc->GetPathName();
  const QString name =
      path.empty() ? UiText(res::AFX_IDS_UNTITLED) : QFileInfo(ToQ(path)).fileName();
  // The comparison stores the whole project: not while a step changes it.
  if (!CQELSOView::CommandRunning())
    setWindowModified(app_.Template() && app_.Template()->IsModified());
  setWindowTitle(name + QStringLiteral("[*] - ") + app_.AppTitle());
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
    // The prefix keeps a button's object name apart from that of a menu action with the same
    // command id.
    a->setObjectName(QStringLiteral("tb%1").arg(item.id));
    // Both tooltip loops, the one below and the one in OnLanguageChanged, look their text up by
    // this id.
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
    // Drops the mnemonic and everything from the two-character tab on: "&Save\tCtrl+S" becomes
    // "Save".
    a->setToolTip(t.remove('&').section(QStringLiteral("\\t"), 0, 0));
  }
}

void CMainFrame::FitToForm() {
  adjustSize();
  // Sets minimum and maximum to the same size, so a later call must lift these limits before it
  // can measure anew.
  setFixedSize(sizeHint());
}

void CMainFrame::OnLanguageChanged() {
  BuildMenu();
  for (QAction* a : toolbar_->actions()) {
    QString t = MenuText(res::IDR_MAINFRAME, a->data().toUInt());
    a->setToolTip(t.remove('&').section(QStringLiteral("\\t"), 0, 0));
  }
  if (view_) view_->RefreshCaptions();
  UpdateCaption();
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
  // Back from a dialog or another program: the project may have changed meanwhile.
  if (e->type() == QEvent::WindowActivate) UpdateCaption();
  return QMainWindow::event(e);
}

void CMainFrame::SetInputLocked(bool locked) {
  menuBar()->setEnabled(!locked);
  if (toolbar_) toolbar_->setEnabled(!locked);
  // Actions are disabled one by one as well, so that shortcuts and trigger calls do nothing
  // either. Unlocking enables every action found, including one that was disabled for another
  // reason.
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

// Closes without a prompt. With saveFirst a modified document is written to its existing path; if
// it has no path or the save fails, the window stays open. Without saveFirst the changes are lost.
// While a command runs the request is dropped, not postponed.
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
  // Must be set before close(), which runs closeEvent before it returns.
  closing_ = true;
  close();
}

}  // namespace qelso::ui
