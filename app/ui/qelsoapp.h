// The application object: start-up (language, settings key, switches, the probe of the
// sibling applications, recent files, the automation object, the version check, the start
// dialog or the file named on the command line) and the shut-down that quits every server.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/uiservices.h"
#include "app/exchange/brix.h"
#include "app/exchange/wyx.h"
#include "app/ui/zewinapp.h"
#include "platform/automation/dispatch.h"

namespace automation {
class ServerRunner;
}

namespace qelso::ui {

class CMainFrame;
class CAppProxy;

// The switches of a command line; each is a whole argument, compared case-sensitively.
struct CommandLineInfo {
  bool logToExcel = false;    // "/LF"
  bool showExcel = false;     // "/SE"
  bool acousticOnly = false;  // "/AM"
  bool detailed = false;      // "/D"
  bool automation = false;    // "/Automation" or "/Embedding" (also with '-')
  std::string file;           // the first argument that is no switch
};
CommandLineInfo ParseCommandLine(const std::vector<std::string>& arguments);

// Version texts "%d.%d.%d build(%d)": only the build numbers count.
inline constexpr const char* kMinTEMBRAVersion = "2.21.10 build(15760)";
inline constexpr const char* kMinWYXVersion = "3.8.4 build(3090)";
// Sent to the client that started the program when it closes.
inline constexpr unsigned kCloseNotification = 0x2403;

// The single-document template: one document for the program's life.
class CQELSODocTemplate : public CDocTemplate {
 public:
  CQELSODocTemplate();
  ~CQELSODocTemplate() override;
  CQELSODoc* OpenDocumentFile(const char* path, bool visible) override;
  CQELSODoc* FirstDocument() const override { return doc_.get(); }
  // The document differs from what was last read or written.
  bool IsModified() const;
  // Saves under path (the document's own when empty).
  bool Save(const std::string& path);
  // Offers to save a modified document: false when the user cancels or the save fails.
  bool SaveModified();
  // Called after a document was opened, created or saved (the views and the frame update).
  std::function<void()> onDocumentChanged;

 private:
  void MarkClean();
  std::unique_ptr<CQELSODoc> doc_;
  std::vector<uint8_t> clean_;
};

class CQELSOApp : public CZeWinApp {
  Q_OBJECT
 public:
  explicit CQELSOApp(std::vector<std::string> arguments);
  ~CQELSOApp() override;

  bool InitInstance() override;
  int ExitInstance() override;
  // The message loop; the automation server answers through it. Returns the exit code.
  int Run();

  BOOL ProbeSiblings();
  void QuitProbes();
  BOOL CheckTEMBRAVersion();
  BOOL RunStartDialog();
  // Quits every server and ends the automation link; runs once.
  void ShutdownSiblings();
  // Tells the client that started the program (when it set its window); false when nothing
  // was sent.
  bool NotifyClient(unsigned code);
  void GetRecentFileNames(std::vector<std::string>& names);

  CMainFrame* Frame() const { return frame_; }
  CQELSODocTemplate* Template() const { return template_; }
  const CommandLineInfo& CommandLine() const { return cmd_; }
  bool StartedForAutomation() const { return cmd_.automation; }
  // The automation object of an interactive start (registered when the name was free).
  CAppProxy* AppProxy() const { return appProxy_; }
  bool RegisteredAsRunning() const { return registered_; }
  // Process id of the process that started this one for automation (0 otherwise).
  long AutomationParent() const { return automationParent_; }

  // The parts of other dialogs the start-up calls; each is bound by its dialog's code.
  struct Hooks {
    std::function<void()> autoCheckLatestVersion;     // at the interactive start
    std::function<void()> checkLatestVersion;         // menu 32772
    std::function<void()> showHistory;                // menu 32774
    std::function<int(QWidget* owner)> startDialog;   // IDOK, or another end
    std::function<void(QWidget* owner)> aboutDialog;  // menu 57664
  };
  static Hooks& DialogHooks();

  void OnAppAbout();
  void OnShowStartDialog() { RunStartDialog(); }
  void OnCheckLatestVersion();
  void OnAutoCheckLatestVersion();
  void OnShowHistory();

  CBRIXSysWrapper m_probeTEMBRA;
  CWYXWrapper m_probeWYX[3];

 private:
  bool StartAutomationServer();

  std::vector<std::string> args_;
  CommandLineInfo cmd_;
  CQELSODocTemplate* template_ = nullptr;
  CMainFrame* frame_ = nullptr;
  CAppProxy* appProxy_ = nullptr;
  automation::DispatchPtr appProxyRef_;
  std::unique_ptr<automation::ServerRunner> runner_;
  bool registered_ = false;
  bool shutDown_ = false;
  long automationParent_ = 0;
  std::vector<char*> argv_;
  int argc_ = 0;
};

CQELSOApp* TheQELSOApp();

}  // namespace qelso::ui
