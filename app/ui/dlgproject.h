// The project dialogs: the start dialog with the recent projects (109), the project
// settings (241) and the About box (100). What they need of the application goes
// through IProjectDialogHost, so that the application object, or a test, answers.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace qelso {
class CQELSOProject;
}

namespace qelso::ui {

class CSXButton;

class IProjectDialogHost {
 public:
  virtual ~IProjectDialogHost() = default;
  // The non-empty recent-file entries, most recent first.
  virtual std::vector<std::string> GetRecentFileNames() = 0;
  // ID_FILE_NEW: a new document, with its new-project preparation.
  virtual void FileNew() = 0;
  // ID_FILE_OPEN: the file prompt; true when a file was chosen and opened as the document.
  virtual bool FileOpen(QWidget* owner) = 0;
  // The open-recent-file command for entry index (a file that does not open leaves the list).
  virtual void OpenRecentFile(int index) = 0;
  virtual bool HasCurrentDocument() = 0;
  virtual void AppAbout(QWidget* parent) = 0;
  // Command 32772, the latest-version check from the menu.
  virtual void CheckLatestVersion() = 0;
  // Starts the TEMBRA application, reads its version, quits it; tells when it is too old.
  virtual bool CheckTEMBRAVersion() = 0;
  // Opens path as the BRIX model and reads its symmetry option ("ProcessMethod" 0). False
  // when the model has no options object; a file that does not open has been reported
  // and ends the command with CUserException.
  virtual bool ReadModelSymmetry(const std::string& path, QWidget* busyParent, int& symmetry) = 0;
  // The stand-alone result post-processor, with Excel quit before and the BRIX server
  // and Excel quit after, whatever it did.
  virtual void RunStandalonePostProcessor() = 0;
};

// The host on the application object (TheQELSOApp(), AppState(), Servers()). The
// post-processor dialog is reached through its hook; without one nothing is run between
// the quits of the servers.
class CAppProjectDialogHost : public IProjectDialogHost {
 public:
  std::vector<std::string> GetRecentFileNames() override;
  void FileNew() override;
  bool FileOpen(QWidget* owner) override;
  void OpenRecentFile(int index) override;
  bool HasCurrentDocument() override;
  void AppAbout(QWidget* parent) override;
  void CheckLatestVersion() override;
  bool CheckTEMBRAVersion() override;
  bool ReadModelSymmetry(const std::string& path, QWidget* busyParent, int& symmetry) override;
  void RunStandalonePostProcessor() override;

  // Runs the post-processor dialog modal, without parent, in its stand-alone mode.
  std::function<void()> runPostProcessorDialog;
};

// Binds the application object's hooks of the version check, the start dialog and the
// About box to this code, and the application host's stand-alone post-processor.
void BindProjectDialogs();
// The project settings dialog on a project (edit mode 1 editable); IDOK or IDCANCEL.
int RunProjectSettingsDialog(CQELSOProject* project, int editMode, QWidget* parent = nullptr);

// The process-wide host (the application's, ApplicationDialogHost(), until another is
// installed).
IProjectDialogHost& ProjectDialogHost();
CAppProjectDialogHost& ApplicationDialogHost();
IProjectDialogHost* SetProjectDialogHost(IProjectDialogHost* host);

class CDlgProjectFile : public QDialog {
  Q_OBJECT
 public:
  explicit CDlgProjectFile(QWidget* parent = nullptr, IProjectDialogHost* host = nullptr);
  // IDOK or IDCANCEL.
  int DoModal();
  void FillRecentList();
  void OnNew();
  void OnOpen();
  void OnOpenSelected();

  static constexpr unsigned kRecentList = 1122;
  static constexpr unsigned kOpenSelected = 57616;
  static constexpr unsigned kAbout = 1002;
  static constexpr unsigned kCheckVersion = 1024;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  IProjectDialogHost& host_;
  CSXButton *m_btnNew, *m_btnOpen, *m_btnOpenSelected;
  QTreeWidget* m_list;
  bool checkedTEMBRA_ = false;
};

class CDlgProject : public QDialog {
  Q_OBJECT
 public:
  CDlgProject(CQELSOProject* project, QWidget* parent = nullptr,
              IProjectDialogHost* host = nullptr);
  // Set before the dialog runs: 1 editable, anything else browse only.
  int m_nEditMode = 0;
  int DoModal();
  void OnBrowse();
  void OnOK();
  void OnPostProcessor();
  void reject() override;

  const std::string& ModelPath() const { return m_strModelPath; }
  int SymmetryType() const { return m_nSymmetryType; }

  static constexpr unsigned kSymmetry = 1001;
  static constexpr unsigned kPostProcessor = 1002;
  static constexpr unsigned kModelPath = 1029;
  static constexpr unsigned kBrowse = 1030;

 private:
  void InitDialog();
  void UpdateControls();
  IProjectDialogHost& host_;
  CQELSOProject* m_pProject;
  std::string m_strModelPath, m_strSymmetry;
  int m_nSymmetryType = -1;
  CSXButton* m_btnBrowse;
  QLineEdit *m_editPath, *m_editSymmetry;
  QPushButton *m_ok, *m_cancel, *m_postProcessor;
};

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  int DoModal();

  static constexpr unsigned kDescription = 1026;
  static constexpr unsigned kCopyright = 1028;

 private:
  QLabel *m_description, *m_copyright;
};

}  // namespace qelso::ui
