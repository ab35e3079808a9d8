// The program's one top-level window: menu, toolbar and status bar around the front panel;
// the language commands; the close that lets the document refuse and then quits the servers.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QToolBar;

namespace qelso::ui {

class CQELSOApp;
class CQELSOView;

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  CMainFrame(CQELSOApp& app, int formId);
  ~CMainFrame() override;

  CQELSOView* View() const { return view_; }
  QToolBar* ToolBar() const { return toolbar_; }

  // Closes without any prompt; save first: a modified document is saved before (its answer
  // is not used).
  void OnCloseApplication(bool saveFirst);

  // The automation client's window and the bus name of the client that set it.
  long m_hClientWnd = 0;
  std::string m_clientName;

  // Menu and captions from the language in force.
  void OnLanguageChanged();
  // After the document was opened, made, saved or renamed: a new name enters the recent-file
  // list, and the menu's entries and the caption follow at once.
  void OnDocumentChanged();
  // Document name, then the program's name; a modified document is marked.
  void UpdateCaption();
  // Runs after the close went ahead (the program then ends its loop).
  std::function<void()> onClosed;
  // Frame, menus and toolbar take no input while a command runs.
  void SetInputLocked(bool locked);

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void BuildMenu();
  void BuildRecentEntries();
  void OpenRecent(const std::string& path);
  void BuildToolBar();
  void FitToForm();
  QAction* AddCommand(QMenu* menu, unsigned id);

  CQELSOApp& app_;
  CQELSOView* view_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QMenu* file_ = nullptr;
  QAction* exit_ = nullptr;       // the recent entries stand before it
  std::vector<QAction*> recent_;  // the entries and their closing separator
  std::string namedPath_;         // the document's name when last seen
  QAction* english_ = nullptr;
  QAction* japanese_ = nullptr;
  QAction* autoCheck_ = nullptr;
  bool closing_ = false;
};

}  // namespace qelso::ui
