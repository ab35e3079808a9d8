// The UI services of the Qt application.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/base/uiservices.h"
#include "app/ui/dlgprogress.h"

class QFileDialog;
class QWidget;

namespace qelso::ui {

// "Text (*.txt)|*.txt|All (*.*)|*.*||" as Qt name filters.
QStringList ConvertFilter(const std::string& filter);

// The prompt's labels and buttons in the program's language; after its
// accept mode is set.
void LabelFileDialog(QFileDialog& dialog);

class QtUiServices : public IUiServices {
 public:
  QtUiServices() = default;
  ~QtUiServices() override;

  // The window used when a caller passes no parent.
  void SetMainWindow(QWidget* w) { main_ = w; }
  QWidget* MainWindow() const { return main_; }

  int MessageBoxId(unsigned id, unsigned type, const MsgArgs& args) override;
  int MessageBoxText(const std::string& text, unsigned type) override;
  bool OpenFileDialog(std::string& path, const std::string& filter, const std::string& title,
                      WindowHandle owner) override;
  bool SaveFileDialog(std::string& path, const std::string& defExt, const std::string& filter,
                      const std::string& title, WindowHandle owner) override;
  bool MultiFileDialog(std::vector<std::string>& paths, const std::string& filter,
                       const std::string& title, WindowHandle owner) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  IProgressWindow* CreateProgress(WindowHandle parent, bool singleBar) override;
  IProgressWindow* GetProgress() override;
  void DestroyProgress() override;
  IBusyMessage* ShowBusy(WindowHandle parent) override;
  IBusyMessage* GetBusy() override;
  void CloseBusy() override;
  // The database dialogs (dlgdatabase.cpp).
  int DbEntryDialog(const DbEntryRequest& request, IDbEntryModel& model,
                    WindowHandle owner) override;
  int DbSettingsDialog(DbSettings& settings, IDbSettingsModel& model, WindowHandle owner) override;
  // The project manager's dialogs (dlgpostprocessor.cpp).
  int RunManagerDialog(const ManagerDialogRequest& request, WindowHandle owner) override;

  CDlgProgress* ProgressWindow() { return progress_.data(); }
  CDlgMsgImport* BusyWindow();

 private:
  QWidget* Owner(WindowHandle h) const;
  int Show(unsigned id, const QString& text, unsigned type);

  QPointer<QWidget> main_;
  QPointer<CDlgProgress> progress_;
  QPointer<CDlgMsgImport> busy_;
  int waitDepth_ = 0;
};

}  // namespace qelso::ui
