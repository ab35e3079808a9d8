/*
 * Exercises how the application loads and switches its text modules, and how settings, document
 * templates and message boxes behave around that. The settings store, the UI services, the string
 * table and the application name are shared by the whole process and reached through free
 * functions. Tests therefore install their own objects, keep the pointer handed back and reinstall
 * it when they finish. Modal windows block their caller, so a handler is armed with OnNextModal
 * before the call that opens one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <ostream>

#include "app/base/settings.h"
#include "app/res/resource.h"
#include "app/ui/appservices.h"
#include "app/ui/dlgprogress.h"
#include "app/ui/qtsettingsstore.h"
#include "app/ui/qtuiservices.h"
#include "app/ui/uitext.h"
#include "app/ui/zewinapp.h"
#include "widget_helpers.h"

namespace qelso::ui {
namespace {

// A window that reloads its texts on the language notification, as the
// program's windows do.
class TextWindow : public QWidget {
 public:
  // The button has to exist before Reload, which writes its text.
  TextWindow() {
    button = new QPushButton(this);
    Reload();
  }
  void Reload() {
    setWindowTitle(UiText(res::IDS_APP_TITLE) + " - " + UiText(res::IDS_BTN_PROJECT));
    button->setText(UiText(res::IDS_BTN_RUN_ALL));
  }
  // Consumes the notification by returning true and counts it, so a test can tell one delivery
  // from none or several. Other events go on to QWidget.
  bool event(QEvent* e) override {
    if (e->type() == LanguageChangedEvent::kType) {
      ++notified;
      Reload();
      return true;
    }
    return QWidget::event(e);
  }
  QPushButton* button;
  int notified = 0;
};

// Gives each test an empty store in memory, an empty string table and scripted UI services that
// record messages instead of showing them.
class Language : public ::testing::Test {
 protected:
  // The string table is emptied so that any text a test finds must come from a load the test
  // itself caused.
  void SetUp() override {
    previousStore_ = SetSettingsStore(&store_);
    SetCurrentStrings(StringTable());
  }
  // The store is put back because store_ dies with the fixture. English is loaded again because
  // the tests change the shared string table, and others read it.
  void TearDown() override {
    SetSettingsStore(previousStore_);
    test::LoadModule("QELSO_eng.lang");
  }
  MemorySettingsStore store_;
  ISettingsStore* previousStore_ = nullptr;
  ScopedScriptedUi ui_;
};

TEST_F(Language, StartUpLoadsTheStoredLanguageAndTakesTheTitle) {
  // Stored before InitInstance, which reads the setting to choose the module.
  SetLanguageSetting(17);
  CZeWinApp app;
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(app.Language(), 17);
  EXPECT_EQ(LoadStringId(res::IDP_CANCELLED), "\xE8\xA8\x88\xE7\xAE\x97\xE3\x82\x92\xE4\xB8\xAD\xE6\xAD\xA2\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82");
  EXPECT_EQ(app.AppTitle(), "QELSO");
  EXPECT_EQ(ApplicationName(), "QELSO");
}

struct LangCase {
  // The id as it lies in the settings, before any interpretation.
  uint32_t stored;
  // Selects which module file the expected text is read from.
  bool japanese;
};
// GoogleTest finds this by argument-dependent lookup and uses it to name the failing parameter
// instead of dumping its bytes.
void PrintTo(const LangCase& c, std::ostream* os) { *os << "stored " << c.stored; }
class LanguageIds : public ::testing::TestWithParam<LangCase> {};

TEST_P(LanguageIds, SeventeenIsJapaneseAnythingElseEnglish) {
  MemorySettingsStore store;
  ISettingsStore* previous = SetSettingsStore(&store);
  ScopedScriptedUi ui;
  SetLanguageSetting(GetParam().stored);
  SetCurrentStrings(StringTable());  // nothing loaded yet
  CZeWinApp app;
  ASSERT_TRUE(app.LoadLanguage());
  // The id is not normalised to 9 when English is chosen: a stored 0x11FF is still reported as
  // 4607.
  EXPECT_EQ(app.Language(), static_cast<int>(GetParam().stored));  // kept as given
  // The expected text is read straight from the module file through a separate table, so the test
  // holds no wording of its own.
  StringTable module;
  ASSERT_TRUE(module.LoadFile(test::BinDir() + (GetParam().japanese ? "/QELSO_jpn.lang" : "/QELSO_eng.lang")));
  // Without this check, a string absent from the module could make both sides empty and let the
  // comparison below pass.
  ASSERT_FALSE(module.Get(res::IDP_CANCELLED).empty());
  EXPECT_EQ(LoadStringId(res::IDP_CANCELLED), module.Get(res::IDP_CANCELLED));
  SetSettingsStore(previous);
}

// 0x11FF has 17 as its high byte, yet it counts as English: only the whole value 17 selects
// Japanese.
INSTANTIATE_TEST_SUITE_P(Cases, LanguageIds,
                         ::testing::Values(LangCase{9, false}, LangCase{17, true}, LangCase{10, false}, LangCase{0, false},
                                           LangCase{1, false}, LangCase{0x11FF, false}));

// The fixture's store is empty, so the 9 comes from the default and not from a stored value.
TEST_F(Language, UnsetLanguageMeansEnglishNine) {
  CZeWinApp app;
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(app.Language(), 9);
  EXPECT_EQ(UiText(res::IDS_BTN_RUN_ALL), "Run all");
}

TEST_F(Language, SwitchingChangesEveryVisibleTextAndTheTitle) {
  CZeWinApp app;
  ASSERT_TRUE(app.InitInstance());
  // The progress window must be a real widget here, so the Qt services replace the fixture's
  // scripted ones. The cast to CDlgProgress below relies on that.
  QtUiServices qt;
  IUiServices* previous = SetUiServices(&qt);
  TextWindow frame;
  // The main window is the one that receives the language event, so frame must be registered
  // before the switch.
  app.SetMainWindow(&frame);
  frame.show();
  // Opened before the switch, to show that a window already on screen changes its texts too.
  auto* progress = static_cast<CDlgProgress*>(CreateProgressDialog(&frame, false));
  const QString englishCancel = FindById<QPushButton>(progress, res::IDCANCEL_CTRL)->text();
  const QString englishTitle = frame.windowTitle();
  QSignalSpy changed(&app, &CZeWinApp::languageChanged);

  ASSERT_TRUE(app.SetLanguage(17));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(frame.notified, 1);
  EXPECT_EQ(frame.button->text(), QString::fromUtf8("全実行"));
  EXPECT_NE(frame.windowTitle(), englishTitle);
  EXPECT_EQ(FindById<QPushButton>(progress, res::IDCANCEL_CTRL)->text(), QString::fromUtf8("キャンセル"));
  EXPECT_EQ(progress->windowTitle(), QString::fromUtf8("進行状況"));
  EXPECT_EQ(GetLanguageSetting(), 17u);
  // The toolkit's own texts (its file prompts' columns) follow.
  EXPECT_EQ(QCoreApplication::translate("QFileSystemModel", "Name"), QString::fromUtf8("名前"));

  // The language in force: nothing happens, no notification.
  ASSERT_TRUE(app.SetLanguage(17));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(frame.notified, 1);

  // 10 and then 9 both load English: the ids differ.
  ASSERT_TRUE(app.SetLanguage(10));
  ASSERT_TRUE(app.SetLanguage(9));
  // One signal for 17, one for 10 and one for 9. The switch compares ids, not modules, so going
  // from 10 to 9 still notifies although both show English.
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(FindById<QPushButton>(progress, res::IDCANCEL_CTRL)->text(), englishCancel);
  EXPECT_EQ(frame.windowTitle(), englishTitle);
  EXPECT_EQ(QCoreApplication::translate("QFileSystemModel", "Name"), "Name");
  // The window was created through qt with frame as its parent, so it is closed while qt is still
  // installed and frame still exists.
  DestroyProgressDialog();
  SetUiServices(previous);
}

TEST_F(Language, AMissingModuleShowsTheLiteralAndKeepsTheTextsInUse) {
  CZeWinApp app;
  ASSERT_TRUE(app.InitInstance());
  QTemporaryDir empty;
  // Only English beside the program: the Japanese module is missing.
  ASSERT_TRUE(QFile::copy(QString::fromStdString(test::BinDir()) + "/QELSO_eng.lang",
                          empty.filePath("QELSO_eng.lang")));
  // Redirected only after start-up, so English is already in use when the switch looks for the
  // Japanese module.
  app.SetModuleFolder(empty.path());
  EXPECT_FALSE(app.SetLanguage(17));
  // Asserted rather than expected, because the next line indexes the first entry.
  ASSERT_EQ(ui_->shown().size(), 1u);
  EXPECT_EQ(ui_->shown()[0].text, "Failed to load the resource dll.");
  EXPECT_EQ(app.Language(), 9);
  EXPECT_EQ(UiText(res::IDS_BTN_RUN_ALL), "Run all");
  // An unset language also reads as 9, so what this proves is that the failed switch did not store
  // 17.
  EXPECT_EQ(GetLanguageSetting(), 9u);
}

// The limit holds for both the window title and the process-wide application name: 300 characters
// in the module become 255 in each.
TEST_F(Language, ATitleLongerThan255CharactersIsCut) {
  QTemporaryDir folder;
  QFile module(folder.filePath("QELSO_eng.lang"));
  ASSERT_TRUE(module.open(QIODevice::WriteOnly));
  // A module line is the id, a tab and the text. This id is the one the application title is read
  // from.
  module.write("57344\t" + QByteArray(300, 'T') + "\n");
  // Closing flushes the text to disk before InitInstance reads the file.
  module.close();
  CZeWinApp app;
  app.SetModuleFolder(folder.path());
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(app.AppTitle(), QString(255, 'T'));
  EXPECT_EQ(ApplicationName(), std::string(255, 'T'));
  // InitInstance has set the shared application name to the long title, so the short one is put
  // back for the tests that follow.
  SetApplicationRegistryKey("Dravenhall", "QELSO");
}

TEST_F(Language, StartUpFailsWithoutAnyModule) {
  QTemporaryDir empty;
  CZeWinApp app;
  app.SetModuleFolder(empty.path());
  EXPECT_FALSE(app.InitInstance());
  // The message is counted under 0 and not under a string id: with no module loaded there is no
  // table to take its text from.
  EXPECT_EQ(ui_->CountShown(0), 1);
  // The language stays 0 after a failed start. A failed switch, by contrast, keeps the id already
  // in use.
  EXPECT_EQ(app.Language(), 0);
}

TEST_F(Language, ModulesAreNeverTakenFromTheWorkingFolder) {
  // A module planted in the working folder must not be used.
  QTemporaryDir work, program;
  QFile planted(work.filePath("QELSO_eng.lang"));
  ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
  planted.write("57344\tplanted\n");
  planted.close();
  const QString cwd = QDir::currentPath();
  // The working folder belongs to the whole process, hence the saved path and the restore at the
  // end, which also comes before the temporary folder is removed.
  QDir::setCurrent(work.path());
  CZeWinApp app;
  // The program's folder is empty, so the only module within reach is the planted one, and
  // start-up has to fail.
  app.SetModuleFolder(program.path());
  EXPECT_FALSE(app.InitInstance());
  EXPECT_NE(LoadStringId(res::IDS_APP_TITLE), "planted");
  QDir::setCurrent(cwd);
}

// --- document templates and file commands ------------------------------------

class FakeTemplate : public CDocTemplate {
 public:
  FakeTemplate() : CDocTemplate(res::IDR_MAINFRAME) {}
  // The path is recorded before the outcome is decided, so failed attempts are listed too. A null
  // path means a new document, and a path containing "bad" stands for a file that does not open.
  CQELSODoc* OpenDocumentFile(const char* path, bool) override {
    opened.push_back(path ? path : "<new>");
    if (path && std::string(path).find("bad") != std::string::npos) return nullptr;
    // The address of an int serves as a non-null document. It may be compared with null but must
    // not be dereferenced as a CQELSODoc.
    return reinterpret_cast<CQELSODoc*>(&doc);
  }
  CQELSODoc* FirstDocument() const override { return reinterpret_cast<CQELSODoc*>(const_cast<int*>(&doc)); }
  std::vector<std::string> opened;
  int doc = 0;
};

TEST_F(Language, TemplatesAreFoundByTheSecondFieldOfTheirDocumentString) {
  CZeWinApp app;
  ASSERT_TRUE(app.InitInstance());
  auto t = std::make_unique<FakeTemplate>();
  // Ownership moves to the application in the next line. The raw pointer stays usable for as long
  // as app lives.
  FakeTemplate* fake = t.get();
  app.AddDocTemplate(std::move(t));
  EXPECT_EQ(app.FindTemplateByDocName("QELSO"), fake);
  EXPECT_EQ(app.FindTemplateByDocName("qelso"), nullptr);  // exact comparison
  EXPECT_EQ(app.FindTemplateByResource(res::IDR_MAINFRAME), fake);
  EXPECT_EQ(app.FindTemplateByResource(4242), nullptr);
}

TEST_F(Language, FileOpenPromptsWithAllTemplatesAndRemembersTheFile) {
  SetApplicationRegistryKey("Dravenhall", "QELSO");
  CZeWinApp app;
  ASSERT_TRUE(app.InitInstance());
  auto t = std::make_unique<FakeTemplate>();
  FakeTemplate* fake = t.get();
  app.AddDocTemplate(std::move(t));
  // Queued answers are used up in order: the first OnFileOpen gets the path, the second a cancel.
  ui_->QueueFileAnswer("/p/one.qel");
  ui_->QueueFileCancel();
  app.OnFileOpen();
  app.OnFileOpen();
  app.OnFileNew();
  // Three commands lead to two opens, since the cancelled prompt never reaches the template.
  EXPECT_EQ(fake->opened, (std::vector<std::string>{"/p/one.qel", "<new>"}));
  ASSERT_EQ(ui_->filePrompts().size(), 2u);
  EXPECT_EQ(ui_->filePrompts()[0].title, LoadStringId(res::AFX_IDS_OPENFILE));
  EXPECT_NE(ui_->filePrompts()[0].filter.find("|*.qel|"), std::string::npos);
  EXPECT_EQ(app.RecentFiles().Files(), std::vector<std::string>{"/p/one.qel"});
  // A recent file that no longer opens leaves the list.
  app.RecentFiles().Add("/p/bad.qel");
  app.RecentFiles().Save();
  // The newest entry comes first, so index 0 is /p/bad.qel, which FakeTemplate refuses to open.
  app.OnOpenRecentFile(0);
  EXPECT_EQ(app.RecentFiles().Files(), std::vector<std::string>{"/p/one.qel"});
}

TEST_F(Language, PrintSetupShowsThePageSetUpOverTheMainWindow) {
  CZeWinApp app;
  ASSERT_TRUE(app.InitInstance());
  QWidget frame;
  app.SetMainWindow(&frame);
  QString shown;
  QWidget* owner = nullptr;
  // Armed first because OnFilePrintSetup does not return until the dialog closes. The handler
  // notes the class and the parent, then rejects the dialog to end its loop.
  test::OnNextModal([&](QWidget* w) {
    shown = QString::fromLatin1(w->metaObject()->className());
    owner = w->parentWidget();
    static_cast<QDialog*>(w)->reject();
  });
  app.OnFilePrintSetup();
  EXPECT_EQ(shown, "QPageSetupDialog");
  EXPECT_EQ(owner, &frame);
}

// --- the settings file ------------------------------------------------------------

TEST(QtSettings, ValuesSurviveInTheIniFileUnderTheirNames) {
  QTemporaryDir dir;
  const QString ini = dir.filePath("Dravenhall.ini");
  {
    // This block ends the first store's life before the second one opens the file, so the values
    // read later must have come from disk.
    QtSettingsStore store(ini);
    ISettingsStore* previous = SetSettingsStore(&store);
    ScopedScriptedUi ui;
    SetLanguageSetting(17);
    SetAutoCheckLastVer(0);
    SetApplicationRegistryKey("Dravenhall", "QELSO");
    RecentFileList recent;
    recent.Add("/p/a.qel");
    recent.Save();
    EXPECT_TRUE(ui->shown().empty());
    SetSettingsStore(previous);
  }
  QtSettingsStore reopened(ini);
  ISettingsStore* previous = SetSettingsStore(&reopened);
  EXPECT_EQ(GetLanguageSetting(), 17u);
  EXPECT_EQ(GetAutoCheckLastVer(), 0u);
  RecentFileList recent;
  recent.Load();
  EXPECT_EQ(recent.Files(), std::vector<std::string>{"/p/a.qel"});
  // The key itself is missing, and that yields an empty string. The default "x" is used only when
  // the key exists without the value.
  EXPECT_EQ(ReadRegistryString("Dravenhall\\BRIXSys", "InstallDir", "x"), "");
  SetSettingsStore(previous);
  // The raw text is checked as well, because reading back through the store would not reveal a
  // change in how names are spelled in the file.
  QFile f(ini);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.contains("Language=17")) << text.toStdString();
  EXPECT_TRUE(text.contains("AutoCheckLastVer=0")) << text.toStdString();
  EXPECT_TRUE(text.contains("File1=/p/a.qel")) << text.toStdString();
}

TEST(QtSettings, ASectionWrittenByHandIsReadAsItsKey) {
  QTemporaryDir dir;
  const QString ini = dir.filePath("Dravenhall.ini");
  QFile f(ini);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[BRIXSys]\nInstallDir=/opt/brix\n");
  f.close();
  QtSettingsStore store(ini);
  ISettingsStore* previous = SetSettingsStore(&store);
  // The first part of the key path is dropped and the rest names the section, so
  // Dravenhall\BRIXSys reads [BRIXSys].
  EXPECT_EQ(ReadRegistryString("Dravenhall\\BRIXSys", "InstallDir", "x"), "/opt/brix");
  // The section exists but the value does not: the default is returned.
  EXPECT_EQ(ReadRegistryString("Dravenhall\\BRIXSys", "Other", "x"), "x");
  // The section does not exist: the result is empty, not the default.
  EXPECT_EQ(ReadRegistryString("Dravenhall\\Nothing", "InstallDir", "x"), "");
  SetSettingsStore(previous);
}

TEST(QtSettings, AnIniFileThatCannotBeWrittenGivesTheDefaultsAndMessage12302) {
  QTemporaryDir dir;
  // A plain file where a folder is needed makes the path impossible to create, whatever rights the
  // user running the test has.
  QFile blocker(dir.filePath("not-a-folder"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The settings file would have to live below a plain file.
  QtSettingsStore store(dir.filePath("not-a-folder/Dravenhall.ini"));
  ISettingsStore* previous = SetSettingsStore(&store);
  ScopedScriptedUi ui;
  EXPECT_EQ(GetLanguageSetting(), 9u);
  EXPECT_EQ(GetAutoCheckLastVer(), 1u);
  SetLanguageSetting(17);
  // The two reads and the one write above each report once, which makes three. The read below
  // comes after the count.
  EXPECT_EQ(ui->CountShown(res::IDP_SETTINGS_STORE_FAILED), 3);
  EXPECT_EQ(GetLanguageSetting(), 9u);
  SetSettingsStore(previous);
}

// --- message boxes -------------------------------------------------------------

struct BoxCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  unsigned type;
  const char* press;  // object name of the button, or "" for Escape
  int expected;
};
class MessageBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxes, ReturnTheirButtonCodes) {
  test::LoadModule("QELSO_eng.lang");
  QtUiServices qt;
  const BoxCase& c = GetParam();
  QString text;
  test::OnNextModal([&](QWidget* w) {
    // The box's object name carries the id of its string, here 7000.
    EXPECT_EQ(w->objectName(), "message-7000");
    // This is the object name Qt itself gives the text label inside a QMessageBox.
    text = w->findChild<QLabel*>("qt_msgbox_label")->text();
    if (*c.press)
      test::ClickChild(w, c.press);
    else
      QTest::keyClick(w, Qt::Key_Escape);
  });
  // The path in the braces is inserted into the message text, as the comparison below shows.
  EXPECT_EQ(qt.MessageBoxId(res::IDP_MODEL_OPEN_FAILED, c.type, {"/p/model.brx"}), c.expected);
  EXPECT_EQ(text, "The model project file could not be opened:\n/p/model.brx");
}

// Buttons are named by their return code: 1 for OK, 2 for Cancel, 6 for Yes, 7 for No. Escape
// returns Cancel where there is such a button and OK where OK is the only one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageBoxes,
    ::testing::Values(BoxCase{"ok", MB_OK, "1", IDOK}, BoxCase{"ok_escape", MB_OK, "", IDOK},
                      BoxCase{"okcancel_cancel", MB_OKCANCEL, "2", IDCANCEL},
                      BoxCase{"okcancel_escape", MB_OKCANCEL, "", IDCANCEL},
                      BoxCase{"yes", MB_YESNO | MB_ICONQUESTION, "6", IDYES},
                      BoxCase{"no", MB_YESNO, "7", IDNO},
                      BoxCase{"yesnocancel_cancel", MB_YESNOCANCEL, "2", IDCANCEL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageBoxCaption, IsTheApplicationNameElseTheTitleString) {
  test::LoadModule("QELSO_eng.lang");
  // Both parts are saved because the loop overwrites the shared name and the setter takes the
  // pair.
  const std::string key = ApplicationRegistryKey(), name = ApplicationName();
  QtUiServices qt;
  for (const std::string appName : {"Caption Test", ""}) {
    SetApplicationRegistryKey(key, appName);
    QString caption;
    test::OnNextModal([&](QWidget* w) {
      caption = w->windowTitle();
      test::ClickChild(w, "1");
    });
    qt.MessageBoxId(res::IDP_MODEL_OPEN_FAILED, MB_OK, {"/p/model.brx"});
    // With an empty application name the caption falls back to the title string of the loaded
    // module.
    const std::string expected =
        appName.empty() ? CurrentStrings().Get(res::IDS_APP_TITLE) : appName;
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(caption.toStdString(), expected) << appName;
  }
  SetApplicationRegistryKey(key, name);
}

TEST(MessageBoxLanguage, ButtonsSpeakTheLoadedLanguage) {
  QtUiServices qt;
  // English comes last, so the shared string table is left in English for later tests.
  for (const char* module : {"QELSO_jpn.lang", "QELSO_eng.lang"}) {
    test::LoadModule(module);
    StringTable table;
    ASSERT_TRUE(table.LoadFile(test::BinDir() + "/" + module));
    QStringList seen, expected;
    // The order Yes, No, Cancel must match the names 6, 7, 2 in the handler, since the two lists
    // are compared element by element.
    for (int id : {IDYES, IDNO, IDCANCEL})
      expected << QString::fromStdString(table.Dialog(res::IDD_MESSAGE_BOX, static_cast<unsigned>(id)));
    // An empty QString equals a null one, so this catches any label missing from the module.
    ASSERT_FALSE(expected.contains(QString()));
    test::OnNextModal([&](QWidget* w) {
      for (const char* name : {"6", "7", "2"})
        if (auto* b = w->findChild<QAbstractButton*>(name)) seen << b->text();
      test::ClickChild(w, "7");
    });
    EXPECT_EQ(qt.MessageBoxId(res::IDP_CANCELLED, MB_YESNOCANCEL, {}), IDNO);
    EXPECT_EQ(seen, expected) << module;
  }
}

}  // namespace
}  // namespace qelso::ui

namespace qelso::ui {
namespace {

TEST(ApplicationServices, InstallTheQtServicesAndTheUsersIniStoreThenRestore) {
  QTemporaryDir config;
  // Must come before the services are built. It sends the user-scope ini file to the temporary
  // folder, so the test does not write to the real settings of whoever runs it.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
  IUiServices* before = &Ui();
  ISettingsStore* storeBefore = &Settings();
  {
    // Construction installs both services and destruction puts the previous ones back, which the
    // checks after the block confirm.
    QtApplicationServices services;
    EXPECT_EQ(&Ui(), &services.Ui());
    EXPECT_EQ(&Settings(), &services.Store());
    SetLanguageSetting(17);
    EXPECT_EQ(QFileInfo(services.Store().FileName()).absoluteFilePath(),
              QFileInfo(config.filePath("Dravenhall.ini")).absoluteFilePath());
  }
  EXPECT_EQ(&Ui(), before);
  EXPECT_EQ(&Settings(), storeBefore);
  // Read through a fresh QSettings once the services are gone, to show that the value reached the
  // file.
  QSettings ini(config.filePath("Dravenhall.ini"), QSettings::IniFormat);
  EXPECT_EQ(ini.value("Language").toString(), "17");
}

}  // namespace
}  // namespace qelso::ui
