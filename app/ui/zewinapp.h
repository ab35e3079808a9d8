// The application base: language modules, the settings key, document
// templates and the standard file commands.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/base/settings.h"

class QPrinter;
class QWidget;

namespace qelso {
class CQELSODoc;
}

namespace qelso::ui {

// Sent to every top-level window after a language switch.
class LanguageChangedEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 0x6D3);
  explicit LanguageChangedEvent(int language) : QEvent(kType), language_(language) {}
  int Language() const { return language_; }

 private:
  int language_;
};

// A single-document template: its document string (resource id) has the
// fields "\nDocName\nFileNewName\nFilterName\n.ext\n..." separated by '\n'.
class CDocTemplate {
 public:
  explicit CDocTemplate(unsigned resourceId) : resourceId_(resourceId) {}
  virtual ~CDocTemplate() = default;
  unsigned ResourceId() const { return resourceId_; }
  std::string DocString(int field) const;
  // Opens path (nullptr: a new document); nullptr on failure.
  virtual CQELSODoc* OpenDocumentFile(const char* path, bool visible) = 0;
  virtual CQELSODoc* FirstDocument() const = 0;

 private:
  unsigned resourceId_;
};

class CZeWinApp : public QObject {
  Q_OBJECT
 public:
  CZeWinApp();
  ~CZeWinApp() override;

  virtual bool InitInstance();
  virtual int ExitInstance();
  virtual bool LoadLanguage();
  virtual bool SetLanguage(int language);
  CDocTemplate* FindTemplateByDocName(const std::string& name) const;
  CDocTemplate* FindTemplateByResource(unsigned id) const;
  CQELSODoc* OpenOrNewDocument(const char* path);

  void OnFileNew();
  void OnFileOpen();
  // The toolkit's page set-up for the application's one printer.
  void OnFilePrintSetup();
  void OnOpenRecentFile(int index);

  void AddDocTemplate(std::unique_ptr<CDocTemplate> t) { templates_.push_back(std::move(t)); }
  void SetMainWindow(QWidget* w) { mainWindow_ = w; }
  QWidget* MainWindow() const { return mainWindow_; }
  int Language() const { return m_nLanguage; }
  const QString& AppTitle() const { return title_; }
  RecentFileList& RecentFiles() { return recent_; }

  // The folder the modules are loaded from: the program's own; nothing else
  // is searched. Tests point it at a copy to see a missing module.
  void SetModuleFolder(const QString& folder) { moduleFolder_ = folder; }
  QString ModuleFolder() const;
  static QString ModuleFileName(int language);

 signals:
  void languageChanged(int language);

 protected:
  int m_nLanguage = 0;

 private:
  void ApplyTitle();
  std::vector<std::unique_ptr<CDocTemplate>> templates_;
  QPointer<QWidget> mainWindow_;
  QString moduleFolder_;
  bool loaded_ = false;  // a module has been loaded (m_nLanguage may still be 0)
  QString title_;
  RecentFileList recent_;
  std::unique_ptr<QPrinter> printer_;
};

// Qt's own texts (inside its file prompts, for example) in that language, from
// the toolkit's installed translations; English when none is installed.
void ApplyToolkitLanguage(int language);

// The one application base of the process (nullptr before one is built).
CZeWinApp* TheApp();

}  // namespace qelso::ui
