// The main frame and the automation object as a user and a script meet them: the File
// menu's recent entries, the caption, the keys of the menu and the automation members that
// name, save, close and hand out the project. The whole program in one process under the
// offscreen platform, on copies of the demo project; messages answered by script.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStyleOptionTitleBar>
#include <QTest>
#include <QToolBar>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/base/appstate.h"
#include "app/base/settings.h"
#include "app/base/uiservices.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "app/ui/appproxy.h"
#include "app/ui/mainframe.h"
#include "app/ui/qelsoapp.h"
#include "app/ui/qelsoview.h"
#include "app/ui/uitext.h"
#include "platform/archive/archive.h"

namespace fs = std::filesystem;

namespace qelso::ui {
namespace {

using automation::Variant;

std::string BinDir() { return QCoreApplication::applicationDirPath().toStdString(); }

// A fresh copy of the demo project in a folder of its own; the path of its project file.
std::string CopyDemo(const std::string& name) {
  const fs::path to = fs::path(BinDir()) / ".." / "e2e_runs" / "frame" / name;
  fs::remove_all(to);
  fs::create_directories(to);
  fs::copy(fs::path(DEMO_DIR), to, fs::copy_options::recursive);
  return (to / "Demo.qel").lexically_normal().string();
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned StoredProgressCode(const std::string& path) {
  return LoadProjectFile(ReadFileBytes(path))->GetProgressCode();
}

std::string DocPath() {
  return AppState().m_pCurrentDoc ? AppState().m_pCurrentDoc->GetPathName() : std::string();
}

// One automation call the way a client makes it (arguments in their own order).
Variant Invoke(automation::IDispatch& d, const char* name, WORD flags,
               std::vector<Variant> args = {}) {
  automation::DISPID id = 0;
  EXPECT_EQ(d.GetIDsOfNames(name, id), automation::S_OK) << name;
  automation::DispParams p;
  p.args.assign(args.rbegin(), args.rend());
  if (flags == automation::DISPATCH_PROPERTYPUT) p.named = {automation::DISPID_PROPERTYPUT};
  Variant result;
  automation::ExcepInfo excep;
  unsigned argErr = 0;
  EXPECT_EQ(d.Invoke(id, flags, p, &result, &excep, &argErr), automation::S_OK)
      << name << ": " << excep.description;
  return result;
}

// The recent-file entries of the File menu, in order: the paths they name.
std::vector<std::string> MenuEntries(CMainFrame* frame) {
  std::vector<std::string> paths;
  for (unsigned id = res::ID_FILE_MRU_FILE1; id <= res::ID_FILE_MRU_FILE16; ++id) {
    QAction* a = frame->findChild<QAction*>(QString::number(id));
    if (!a) break;
    paths.push_back(FromQ(a->text().section(' ', 1)));  // "&1 /path/Name.qel"
  }
  return paths;
}

QAction* MenuEntryNaming(CMainFrame* frame, const std::string& path) {
  for (unsigned id = res::ID_FILE_MRU_FILE1; id <= res::ID_FILE_MRU_FILE16; ++id)
    if (QAction* a = frame->findChild<QAction*>(QString::number(id)))
      if (FromQ(a->text().section(' ', 1)) == path) return a;
  return nullptr;
}

std::vector<std::string> StoredRecentFiles() {
  RecentFileList list;
  list.Load();
  return list.Files();
}

// The caption as the window system gets it (the modified mark filled in).
std::string Caption(CMainFrame* frame) {
  QCoreApplication::processEvents();
  return frame->windowHandle() ? FromQ(frame->windowHandle()->title()) : std::string();
}

// The real program on a demo copy, with settings in memory and messages answered by script.
class MainFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    previousStore_ = SetSettingsStore(&store_);
    project_ =
        CopyDemo(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    folder_ = fs::path(project_).parent_path().string();
    app_ = std::make_unique<CQELSOApp>(std::vector<std::string>{project_});
    ASSERT_TRUE(app_->InitInstance());
    frame_ = app_->Frame();
    ASSERT_NE(frame_, nullptr);
    ASSERT_NE(AppState().m_pCurrentDoc, nullptr);
  }
  void TearDown() override {
    CQELSODoc::Hooks().newProjectSequence = nullptr;
    if (frame_ && frame_->isVisible()) frame_->OnCloseApplication(false);
    app_.reset();
    SetSettingsStore(previousStore_);
  }
  // A second project beside the first, in a folder of its own.
  std::string OtherProject(const std::string& name) {
    const fs::path to = fs::path(folder_).parent_path() /
                        (fs::path(folder_).filename().string() + "_" + name) / (name + ".qel");
    fs::remove_all(to.parent_path());
    fs::create_directories(to.parent_path());
    fs::copy_file(project_, to);
    return to.string();
  }
  CQELSOProject& Project() { return *AppState().m_pCurrentDoc->m_pProject; }
  // A change of the project in memory only (the file keeps the last saved state).
  void ChangeInMemory() {
    Project().SetProgressCode(Project().GetProgressCode() == 1014 ? 1012 : 1014);
    ASSERT_TRUE(app_->Template()->IsModified());
  }
  // A panel command that the user answers No: it runs nothing, but it ends as a command.
  void DeclinedPanelCommand() {
    ui_->QueueAnswer(res::IDP_ASK_ER_CHECK, IDNO);
    frame_->View()->OnCommand(1006);
  }

  MemorySettingsStore store_;
  ISettingsStore* previousStore_ = nullptr;
  ScopedScriptedUi ui_;
  std::string project_, folder_;
  std::unique_ptr<CQELSOApp> app_;
  CMainFrame* frame_ = nullptr;
};

// Every way a document gets its name updates the entries at once, and an entry opens the
// project it names, not the one that stands at its place in the list by now.
TEST_F(MainFrame, RecentEntriesFollowEveryOpenSaveAsNewAndNameAndOpenWhatTheyName) {
  const std::string b = OtherProject("B"), c = fs::path(b).parent_path() / "C.qel";
  const std::string d = fs::path(b).parent_path() / "D.qel",
                    e = fs::path(b).parent_path() / "E.qel";
  CAppProxy* proxy = app_->AppProxy();
  ASSERT_NE(proxy, nullptr);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string named;  // the document's name afterwards, the first entry
  };
  const Step steps[] = {
      {"start on the demo", [] {}, project_},
      {"open B as the start dialog does",
       [&] { ASSERT_NE(app_->OpenOrNewDocument(b.c_str()), nullptr); }, b},
      {"click the entry naming the demo",
       [&] {
         QAction* entry = MenuEntryNaming(frame_, project_);
         ASSERT_NE(entry, nullptr);
         entry->trigger();
       },
       project_},
      {"save as C", [&] { ASSERT_TRUE(app_->Template()->Save(c)); }, c},
      {"new project saved by its sequence as D",
       [&] {
         CQELSODoc::Hooks().newProjectSequence = [&d](CQELSODoc& doc) {
           return doc.OnSaveDocument(d);
         };
         app_->OnFileNew();
         CQELSODoc::Hooks().newProjectSequence = nullptr;
       },
       d},
      {"ProjectFile put E",
       [&] {
         Invoke(*proxy, "ProjectFile", automation::DISPATCH_PROPERTYPUT, {Variant::Str(e)});
         EXPECT_FALSE(fs::exists(e)) << "only a name: nothing is written there";
       },
       e},
      {"click the entry naming B, not saving the renamed project",
       [&] {
         ui_->QueueAnswer(res::AFX_IDP_ASK_TO_SAVE, IDNO);
         QAction* entry = MenuEntryNaming(frame_, b);
         ASSERT_NE(entry, nullptr);
         entry->trigger();
       },
       b},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    QCoreApplication::processEvents();
    EXPECT_EQ(DocPath(), s.named);
    const std::vector<std::string> stored = StoredRecentFiles();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front(), s.named);
    EXPECT_EQ(MenuEntries(frame_), stored);
  }
  EXPECT_EQ(StoredRecentFiles(), (std::vector<std::string>{b, e, d, c, project_}));
  EXPECT_FALSE(fs::exists(e));
  // An entry whose file has gone: the open fails, the project stays, the entry leaves at once.
  fs::remove(c);
  QAction* gone = MenuEntryNaming(frame_, c);
  ASSERT_NE(gone, nullptr);
  gone->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(DocPath(), b);
  EXPECT_EQ(StoredRecentFiles(), (std::vector<std::string>{b, e, d, project_}));
  EXPECT_EQ(MenuEntries(frame_), StoredRecentFiles());
}

// Document name, then the program's name; a modified document is marked until it is saved.
TEST_F(MainFrame, CaptionNamesTheDocumentThenTheProgramAndMarksAModifiedOne) {
  const std::string title = FromQ(app_->AppTitle());
  const std::string other = fs::path(folder_) / "Other.qel";
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string caption;
  };
  const Step steps[] = {
      {"opened", [] {}, "Demo.qel - " + title},
      {"changed, then a command ends",
       [&] {
         ChangeInMemory();
         DeclinedPanelCommand();
       },
       "Demo.qel* - " + title},
      {"a language switch keeps name and mark",
       [&] {
         ASSERT_TRUE(app_->SetLanguage(res::LANG_JAPANESE));
         ASSERT_TRUE(app_->SetLanguage(res::LANG_ENGLISH));
       },
       "Demo.qel* - " + title},
      {"saved", [&] { ASSERT_TRUE(app_->Template()->Save("")); }, "Demo.qel - " + title},
      {"a new project not yet saved", [&] { app_->OnFileNew(); },
       LoadStringId(res::AFX_IDS_UNTITLED) + " - " + title},
      {"saved as another file", [&] { ASSERT_TRUE(app_->Template()->Save(other)); },
       "Other.qel - " + title},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(Caption(frame_), s.caption);
  }
  EXPECT_EQ(LoadStringId(res::AFX_IDS_UNTITLED), "Untitled");
}

// The keys the menu shows do what the menu entries do, and so do the toolbar's buttons.
TEST_F(MainFrame, MenuKeysAndToolbarButtonsRunTheirCommands) {
  const std::string b = OtherProject("B");
  frame_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_));
  struct Case {
    const char* what;
    std::function<void()> press;
    std::function<void()> before;
    std::function<void()> check;
  };
  auto key = [this](Qt::Key k) {
    return [this, k] { QTest::keyClick(frame_, k, Qt::ControlModifier); };
  };
  auto button = [this](unsigned id) {
    return [this, id] {
      QAction* a = frame_->ToolBar()->findChild<QAction*>(QStringLiteral("tb%1").arg(id));
      ASSERT_NE(a, nullptr);
      a->trigger();
    };
  };
  unsigned changed = 0;
  auto change = [&] {
    ChangeInMemory();
    changed = Project().GetProgressCode();
  };
  auto savedChange = [&] {
    EXPECT_EQ(StoredProgressCode(DocPath()), changed);
    EXPECT_FALSE(app_->Template()->IsModified());
  };
  auto openB = [&] { ui_->QueueFileAnswer(b); };
  auto openedB = [&] { EXPECT_EQ(DocPath(), b); };
  auto newDoc = [&] { EXPECT_EQ(DocPath(), ""); };
  const Case cases[] = {
      {"Ctrl+S", key(Qt::Key_S), change, savedChange},
      {"Ctrl+O", key(Qt::Key_O), openB, openedB},
      {"Ctrl+N", key(Qt::Key_N), [] {}, newDoc},
      {"Save button", button(res::ID_FILE_SAVE),
       [&] {
         ASSERT_NE(app_->OpenOrNewDocument(project_.c_str()), nullptr);
         change();
       },
       savedChange},
      {"Open button", button(res::ID_FILE_OPEN), openB, openedB},
      {"New button", button(res::ID_FILE_NEW), [] {}, newDoc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    c.press();
    QCoreApplication::processEvents();
    c.check();
  }
  // What the menu shows for a key is the key it answers.
  QAction* save = frame_->findChild<QAction*>(QString::number(res::ID_FILE_SAVE));
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
}

// Quit from a client: no question, the changes dropped, the file as it was, the window gone.
TEST_F(MainFrame, AutomationQuitClosesWithoutSavingOrAsking) {
  const std::string before = ReadBytes(project_);
  ChangeInMemory();
  ui_->ClearShown();
  Invoke(*app_->AppProxy(), "Quit", automation::DISPATCH_METHOD);
  QCoreApplication::processEvents();
  EXPECT_FALSE(frame_->isVisible());
  EXPECT_TRUE(ui_->shown().empty());
  EXPECT_EQ(ReadBytes(project_), before);
}

// ProjectFile put names the document only; the next Save writes there and leaves the
// original alone.
TEST_F(MainFrame, ProjectFilePutRenamesWithoutTouchingAFileAndSaveFollowsTheName) {
  const std::string original = ReadBytes(project_);
  const std::string target = fs::path(folder_) / "Renamed.qel";
  { std::ofstream(target, std::ios::binary) << "a user's file"; }
  CAppProxy& proxy = *app_->AppProxy();
  ChangeInMemory();
  Invoke(proxy, "ProjectFile", automation::DISPATCH_PROPERTYPUT, {Variant::Str(target)});
  EXPECT_EQ(Invoke(proxy, "ProjectFile", automation::DISPATCH_PROPERTYGET).ToString(), target);
  EXPECT_EQ(ReadBytes(target), "a user's file");
  EXPECT_EQ(Caption(frame_), "Renamed.qel* - " + FromQ(app_->AppTitle()));
  EXPECT_TRUE(Invoke(proxy, "Save", automation::DISPATCH_METHOD).ToBool());
  EXPECT_EQ(StoredProgressCode(target), Project().GetProgressCode());
  EXPECT_EQ(ReadBytes(project_), original);
}

// The automation object alone, without a frame: the project object follows the document.
TEST(AppProxy, ProjectIsAnObjectWhileAProjectIsOpenAndNullWithout) {
  MemorySettingsStore store;
  ISettingsStore* previous = SetSettingsStore(&store);
  {
    ScopedScriptedUi ui;
    CQELSOApp app({});
    automation::DispatchPtr proxy = automation::MakeRef<CAppProxy>(app);
    const WORD get = automation::DISPATCH_PROPERTYGET;
    ASSERT_EQ(AppState().m_pCurrentDoc, nullptr);
    EXPECT_EQ(Invoke(*proxy, "Project", get).GetDispatch(), nullptr);
    EXPECT_EQ(Invoke(*proxy, "ProjectFile", get).ToString(), "");
    // Without a document a name goes nowhere.
    Invoke(*proxy, "ProjectFile", automation::DISPATCH_PROPERTYPUT, {Variant::Str("/tmp/x.qel")});
    EXPECT_TRUE(StoredRecentFiles().empty());
    {
      CQELSODoc doc;
      EXPECT_EQ(Invoke(*proxy, "Project", get).GetDispatch(), nullptr) << "no project yet";
      ASSERT_TRUE(doc.OnNewDocument());
      const Variant first = Invoke(*proxy, "Project", get);
      ASSERT_NE(first.GetDispatch(), nullptr);
      EXPECT_EQ(Invoke(*proxy, "Project", get).GetDispatch(), first.GetDispatch());
      ASSERT_TRUE(doc.OnNewDocument());
      const Variant second = Invoke(*proxy, "Project", get);
      ASSERT_NE(second.GetDispatch(), nullptr);
      EXPECT_NE(second.GetDispatch(), first.GetDispatch()) << "another project, another object";
      // A relative name is taken from the program's folder, as an absolute path.
      Invoke(*proxy, "ProjectFile", automation::DISPATCH_PROPERTYPUT,
             {Variant::Str("sub/../Named.qel")});
      const std::string named = (fs::current_path() / "Named.qel").string();
      EXPECT_EQ(doc.GetPathName(), named);
      EXPECT_EQ(StoredRecentFiles(), std::vector<std::string>{named});
      EXPECT_FALSE(fs::exists(named));
    }
    EXPECT_EQ(Invoke(*proxy, "Project", get).GetDispatch(), nullptr);
  }
  SetSettingsStore(previous);
}

// Every menu and every command of the menu bar has its text in both language modules (the
// id check of the sources cannot follow the commands the frame passes through its helpers).
TEST_F(MainFrame, EveryMenuEntryHasItsTextInBothLanguages) {
  for (int language : {9, 17}) {
    ASSERT_TRUE(app_->SetLanguage(language));
    QCoreApplication::processEvents();
    int entries = 0;
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
      for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        if (a->menu()) walk(a->menu());
        // Recent-file entries carry the file's path, not a text of the module.
        if (a->objectName().isEmpty() && !a->menu()) continue;
        ++entries;
        EXPECT_FALSE(a->text().trimmed().isEmpty())
            << language << ": entry " << FromQ(a->objectName()) << " of " << FromQ(menu->title());
      }
    };
    for (QAction* top : frame_->menuBar()->actions()) {
      ASSERT_NE(top->menu(), nullptr);
      EXPECT_FALSE(top->menu()->title().trimmed().isEmpty()) << language;
      walk(top->menu());
    }
    EXPECT_GE(entries, 9) << language;
  }
  ASSERT_TRUE(app_->SetLanguage(res::LANG_ENGLISH));
}

// Pictures of the main window with its caption over the front panel, a project open, in
// both languages: the caption drawn by the style from the window's own title.
TEST_F(MainFrame, PicturesOfTheMainWindowWithItsCaption) {
  for (int language : {9, 17}) {
    ASSERT_TRUE(app_->SetLanguage(language));
    QCoreApplication::processEvents();
    const QString caption = frame_->windowHandle()->title();
    EXPECT_TRUE(caption.startsWith(QStringLiteral("Demo.qel - "))) << FromQ(caption);
    const QPixmap body = frame_->grab();
    QStyleOptionTitleBar bar;
    bar.initFrom(frame_);
    bar.text = caption;
    bar.icon = frame_->windowIcon();
    bar.titleBarState = Qt::WindowActive;
    bar.titleBarFlags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    bar.subControls = QStyle::SC_TitleBarLabel | QStyle::SC_TitleBarSysMenu;
    bar.state |= QStyle::State_Active;
    const int height = frame_->style()->pixelMetric(QStyle::PM_TitleBarHeight, &bar, frame_) + 4;
    bar.rect = QRect(0, 0, body.width(), height);
    QPixmap picture(body.width(), body.height() + height);
    picture.fill(frame_->palette().color(QPalette::Window));
    QPainter painter(&picture);
    frame_->style()->drawComplexControl(QStyle::CC_TitleBar, &bar, &painter, frame_);
    painter.drawPixmap(0, height, body);
    painter.end();
    const QString dir = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(dir);
    const QString file =
        dir + (language == 17 ? "/main_window_caption_jpn.png" : "/main_window_caption_eng.png");
    EXPECT_TRUE(picture.save(file));
    EXPECT_FALSE(QImage(file).isNull());
    // The File menu as it opens: its keys and the recent entry of the open project.
    QMenu* menu = frame_->menuBar()->actions().front()->menu();
    ASSERT_NE(menu, nullptr);
    menu->popup(frame_->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_TRUE(menu->grab().save(dir + (language == 17 ? "/main_window_file_menu_jpn.png"
                                                        : "/main_window_file_menu_eng.png")));
    menu->hide();
  }
  ASSERT_TRUE(app_->SetLanguage(res::LANG_ENGLISH));
}

}  // namespace
}  // namespace qelso::ui
