/*
 * Keeps one language's string table current and runs the standard file commands on top of it.
 * InitInstance reaches SetLanguage through LoadLanguage, and the settings key, window title and
 * recent list follow only after that, because the title is itself a loaded string. Templates read
 * their names and filters from the same table, so these follow a language switch too. New, open
 * and recent commands all end in OpenOrNewDocument, which works with the first template.
 */
#include "app/ui/zewinapp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QTranslator>
#include <QWidget>

#include "app/base/appstate.h"
#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/res/resource.h"
#include "app/ui/uitext.h"

namespace qelso::ui {

namespace {
CZeWinApp* g_app = nullptr;
// Shown when no module can be loaded, so no module can hold it.
const char* const kModuleLoadFailed = "Failed to load the resource dll.";
// The computing layer names this message without the resource ids.
static_assert(kMsgSettingsStoreFailed == res::IDP_SETTINGS_STORE_FAILED);
constexpr int kTitleChars = 255;

// Splits at each '\n' and keeps empty fields, so positions stay fixed: "\nDoc\nNew" gives "",
// "Doc", "New", and field 1 is "Doc". An empty string gives one empty field.
std::vector<std::string> SplitFields(const std::string& s) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == '\n')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}
}  // namespace

CZeWinApp* TheApp() { return g_app; }

// The static pointer remembers the installed translator, so each call first takes the previous one
// out. Any language but Japanese, or a failed load, ends with none installed.
void ApplyToolkitLanguage(int language) {
  static QTranslator* translator = nullptr;
  if (translator) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
  }
  if (language != static_cast<int>(res::LANG_JAPANESE)) return;
  auto* t = new QTranslator;
  if (t->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(t)) {
    translator = t;
  } else {
    delete t;
  }
}

// Loads the string anew on each call, so the result follows the current language. A missing string
// or an index out of range gives "".
std::string CDocTemplate::DocString(int field) const {
  std::string s;
  if (!LoadStringId(resourceId_, s)) return "";
  auto fields = SplitFields(s);
  return field >= 0 && field < static_cast<int>(fields.size()) ? fields[field] : "";
}

CZeWinApp::CZeWinApp() { g_app = this; }

CZeWinApp::~CZeWinApp() {
  // A newer instance takes over g_app, so the destruction of an older one must not clear it.
  if (g_app == this) g_app = nullptr;
}

QString CZeWinApp::ModuleFolder() const {
  return moduleFolder_.isEmpty() ? QCoreApplication::applicationDirPath() : moduleFolder_;
}

QString CZeWinApp::ModuleFileName(int language) {
  return language == static_cast<int>(res::LANG_JAPANESE) ? QStringLiteral("QELSO_jpn.lang")
                                                           : QStringLiteral("QELSO_eng.lang");
}

bool CZeWinApp::InitInstance() {
  if (!LoadLanguage()) return false;
  std::string title;
  if (LoadStringId(res::IDS_APP_TITLE, title)) {
    title = Utf8Prefix(title, kTitleChars);
    // A key that is already set is kept. A later language switch renames the window but does not
    // touch the settings key chosen here.
    SetApplicationRegistryKey(ApplicationRegistryKey().empty() ? "Dravenhall" : ApplicationRegistryKey(), title);
  }
  ApplyTitle();
  recent_.Load();
  return true;
}

int CZeWinApp::ExitInstance() {
  SetCurrentStrings(StringTable());
  ApplyToolkitLanguage(0);
  m_nLanguage = 0;
  // Without this, a later SetLanguage with id 0 would return early and leave the empty table in
  // use.
  loaded_ = false;
  return 0;
}

bool CZeWinApp::LoadLanguage() { return SetLanguage(static_cast<int>(GetLanguageSetting())); }

void CZeWinApp::ApplyTitle() {
  title_ = ToQ(Utf8Prefix(LoadStringId(res::IDS_APP_TITLE), kTitleChars));
  if (!title_.isEmpty()) QGuiApplication::setApplicationDisplayName(title_);
  // mainWindow_ is a QPointer and reads as null once the window is destroyed. SetMainWindow does
  // not set a title itself.
  if (mainWindow_) mainWindow_->setWindowTitle(title_);
}

bool CZeWinApp::SetLanguage(int language) {
  // A stored id of 0 equals the initial one: still load once, or the
  // program would run without any texts.
  if (loaded_ && language == m_nLanguage) return true;
  // Only the program's own folder: a module found on a search path could be
  // anyone's.
  const QString path = ModuleFolder() + '/' + ModuleFileName(language);
  // Filled apart from the table in use, so a failed load changes neither the texts, nor
  // m_nLanguage, nor the stored setting.
  StringTable table;
  if (!table.LoadFile(FromQ(path))) {
    // The texts in use stay loaded.
    AfxMessageBox(kModuleLoadFailed, MB_OK | MB_ICONHAND);
    return false;
  }
  SetCurrentStrings(std::move(table));
  ApplyToolkitLanguage(language);
  const bool first = !loaded_;
  loaded_ = true;
  m_nLanguage = language;
  // On the first load InitInstance calls ApplyTitle itself, after it has set the settings key.
  if (!first) ApplyTitle();
  // Every window reloads its texts.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // sendEvent delivers at once and takes no ownership, so a local event will do. The new table
    // is already current when a window handles it.
    LanguageChangedEvent e(language);
    QCoreApplication::sendEvent(w, &e);
  }
  emit languageChanged(language);
  SetLanguageSetting(static_cast<uint32_t>(language));
  return true;
}

CDocTemplate* CZeWinApp::FindTemplateByDocName(const std::string& name) const {
  for (const auto& t : templates_)
    if (t->DocString(1) == name) return t.get();
  return nullptr;
}

// Matches by document name, not by ResourceId: any string whose field 1 equals a template's
// document name finds that template.
CDocTemplate* CZeWinApp::FindTemplateByResource(unsigned id) const {
  std::string s;
  if (!LoadStringId(id, s)) return nullptr;
  auto fields = SplitFields(s);
  return FindTemplateByDocName(fields.size() > 1 ? fields[1] : "");
}

CQELSODoc* CZeWinApp::OpenOrNewDocument(const char* path) {
  if (templates_.empty()) return nullptr;
  CDocTemplate* t = templates_.front().get();
  if (!t->OpenDocumentFile(path, AppState().m_bInteractive)) return nullptr;
  // A new document has no path and stays out of the recent list; a failed open has already
  // returned above.
  if (path && *path) {
    recent_.Add(path);
    recent_.Save();
  }
  return t->FirstDocument();
}

void CZeWinApp::OnFileNew() { OpenOrNewDocument(nullptr); }

void CZeWinApp::OnFileOpen() {
  // Filters of all templates, then all files.
  std::string filter;
  for (const auto& t : templates_) {
    std::string name = t->DocString(3), ext = t->DocString(4);
    // The name "Models" with ".abc" adds "Models|*.abc|". A template without a filter name or
    // extension adds nothing, and the all-files entry closes the list with "||".
    if (!name.empty() && !ext.empty()) filter += name + "|*" + ext + "|";
  }
  filter += LoadStringId(res::AFX_IDS_ALLFILTER) + "|*.*||";
  std::string path;
  if (!Ui().OpenFileDialog(path, filter, LoadStringId(res::AFX_IDS_OPENFILE), mainWindow_.data())) return;
  OpenOrNewDocument(path.c_str());
}

void CZeWinApp::OnFilePrintSetup() {
  // Made on first use and then kept, so later page set-ups work on the same printer object.
  if (!printer_) printer_ = std::make_unique<QPrinter>();
  QPageSetupDialog dialog(printer_.get(), mainWindow_.data());
  dialog.exec();
}

void CZeWinApp::OnOpenRecentFile(int index) {
  recent_.Load();
  if (index < 0 || index >= static_cast<int>(recent_.Files().size())) return;
  // A copy, because a successful open changes the recent list while the path is still in use.
  std::string path = recent_.Files()[index];
  if (!OpenOrNewDocument(path.c_str())) {
    recent_.Remove(index);  // a file that no longer opens leaves the list
    recent_.Save();
  }
}

}  // namespace qelso::ui
