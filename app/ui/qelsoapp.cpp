/*
 * Starts the program, runs its message loop and shuts it down, and looks after the single document
 * between. InitInstance builds the template and the frame, then splits: an automation start opens
 * its document and serves clients without showing the window, while an interactive start probes
 * the sibling applications, offers its automation object and opens a file or the start dialog. Run
 * picks the automation runner's loop when there is one and Qt's own loop otherwise, then calls
 * ShutdownSiblings. The template decides whether the document is modified by comparing its stored
 * bytes, and its callback refreshes view and frame after each open or save.
 */
#include "app/ui/qelsoapp.h"

#include <unistd.h>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <exception>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/base/settings.h"
#include "app/base/strings.h"
#include "app/base/version.h"
#include "app/exchange/servers.h"
#include "app/exchange/sheetwriters.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "app/ui/appproxy.h"
#include "app/ui/mainframe.h"
#include "app/ui/qelsoview.h"
#include "app/ui/qtuiservices.h"
#include "app/ui/uitext.h"
#include "gfx/warnbox.h"
#include "platform/archive/archive.h"
#include "platform/automation/server.h"

namespace qelso::ui {

namespace {

CQELSOApp* g_qelso = nullptr;

// The closing notification's interface on the client's side.
constexpr const char* kClientInterface = "org.qelso.Automation.Client";

// Only the last number counts: "2.21.10 build(15760)" gives 15760. The parts start at 0, so a
// build number that ParseVersion does not set compares as older than any positive one.
int BuildOf(const std::string& version) {
  int major = 0, minor = 0, revision = 0, build = 0;
  ParseVersion(version, major, minor, revision, build);
  return build;
}

// Every call to a server may throw; the probe and the shut-down go on past one that does.
template <class F>
bool Try(F f) {
  // The callable's own result passes through, so false means either that it said so or that it
  // threw. An exception of any other type still leaves.
  try {
    return f();
  } catch (const CUserException&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

CQELSOApp* TheQELSOApp() { return g_qelso; }

// The first non-empty argument that matches no switch becomes the file, and later ones are
// dropped: "/LF" "a.qel" "b.qel" sets logToExcel and file "a.qel". A switch in the wrong case,
// such as "/lf", is taken as the file name.
CommandLineInfo ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLineInfo info;
  for (const std::string& a : arguments) {
    if (a == "/LF")
      info.logToExcel = true;
    else if (a == "/SE")
      info.showExcel = true;
    else if (a == "/AM")
      info.acousticOnly = true;
    else if (a == "/D")
      info.detailed = true;
    else if (a == "/Automation" || a == "-Automation" || a == "/Embedding" || a == "-Embedding")
      info.automation = true;
    else if (info.file.empty() && !a.empty())
      info.file = a;
  }
  return info;
}

// --- document template ------------------------------------------------------

CQELSODocTemplate::CQELSODocTemplate() : CDocTemplate(res::IDR_MAINFRAME) {}
CQELSODocTemplate::~CQELSODocTemplate() = default;

// One document object is reused for every open, so its address stays the same while its content
// changes. A null or empty path makes a new document. On failure the caller gets nullptr, although
// doc_ still exists and the callback has run; the clean snapshot is then left as it was.
CQELSODoc* CQELSODocTemplate::OpenDocumentFile(const char* path, bool /*visible*/) {
  if (!doc_) doc_ = std::make_unique<CQELSODoc>();
  const bool ok = path && *path ? doc_->OnOpenDocument(path) : doc_->OnNewDocument();
  if (ok) MarkClean();
  if (onDocumentChanged) onDocumentChanged();
  return ok ? doc_.get() : nullptr;
}

// Takes the snapshot that IsModified compares an unnamed document with. If storing fails the
// snapshot stays empty, so any later non-empty result counts as modified.
void CQELSODocTemplate::MarkClean() {
  clean_.clear();
  if (!doc_ || !doc_->m_pProject) return;
  try {
    clean_ = StoreProjectFile(*doc_->m_pProject, ProgramVersionString());
  } catch (const std::exception&) {
    clean_.clear();
  }
}

// A named document is compared with its file on disk, an unnamed one with the snapshot. Whenever
// the comparison cannot be made, because the file is unreadable or storing throws, the answer is
// true, so that the user is asked rather than changes lost.
bool CQELSODocTemplate::IsModified() const {
  if (!doc_ || !doc_->m_pProject) return false;
  try {
    const auto now = StoreProjectFile(*doc_->m_pProject, ProgramVersionString());
    // The runners save the document themselves: what is on disk is the saved state.
    if (!doc_->GetPathName().empty()) {
      try {
        return ReadFileBytes(doc_->GetPathName()) != now;
      } catch (const std::exception&) {
        return true;
      }
    }
    return now != clean_;
  } catch (const std::exception&) {
    return true;
  }
}

bool CQELSODocTemplate::Save(const std::string& path) {
  if (!doc_ || !doc_->m_pProject) return false;
  // The target is the given path, then the document's own, then one chosen in the dialog. Without
  // an interactive user the last step is skipped and the save fails.
  std::string target = path.empty() ? doc_->GetPathName() : path;
  if (target.empty()) {
    const std::string filter =
        DocString(3) + "|*" + DocString(4) + "|" + LoadStringId(res::AFX_IDS_ALLFILTER) + "|*.*||";
    if (!AppState().m_bInteractive || !SaveFileDialog(target, "qel", filter, "")) return false;
  }
  if (!doc_->OnSaveDocument(target)) return false;
  MarkClean();
  // The list is written out at once because GetRecentFileNames loads it again before reading.
  if (TheApp()) {
    TheApp()->RecentFiles().Add(target);
    TheApp()->RecentFiles().Save();
  }
  if (onDocumentChanged) onDocumentChanged();
  return true;
}

bool CQELSODocTemplate::SaveModified() {
  if (!IsModified()) return true;
  const std::string name = doc_->GetPathName().empty() ? DocString(2) : doc_->GetPathName();
  switch (MessageBoxFmt(res::AFX_IDP_ASK_TO_SAVE, MB_YESNOCANCEL | MB_ICONEXCLAMATION, name)) {
    // An unnamed document goes on to the file dialog here; cancelling that dialog returns false
    // and so stops the caller as Cancel does.
    case IDYES: return Save("");
    case IDNO: return true;
    default: return false;
  }
}

// --- application ------------------------------------------------------------

CQELSOApp::CQELSOApp(std::vector<std::string> arguments) : args_(std::move(arguments)) {
  g_qelso = this;
  static char program[] = "qelso";
  argv_.push_back(program);
  // These pointers lead into the strings of args_, which therefore must not change afterwards. Two
  // arguments give four entries with the program name and the closing null, and argc_ 3.
  for (std::string& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  argc_ = static_cast<int>(argv_.size()) - 1;
}

CQELSOApp::~CQELSOApp() {
  // Runs while frame_ still exists, since NotifyClient reads the client's name from it. Nothing
  // may be thrown out of a destructor, hence the catch of everything.
  try {
    ShutdownSiblings();
  } catch (...) {
  }
  delete frame_;
  frame_ = nullptr;
  SetSheetWorkbookAccess(nullptr);
  appProxyRef_ = nullptr;
  runner_.reset();
  if (g_qelso == this) g_qelso = nullptr;
}

CQELSOApp::Hooks& CQELSOApp::DialogHooks() {
  // Built on first use, so dialog code can bind its hooks before an application object exists. A
  // hook may be unbound; callers test it before the call.
  static Hooks hooks;
  return hooks;
}

bool CQELSOApp::InitInstance() {
  if (!CZeWinApp::InitInstance()) return false;
  auto t = std::make_unique<CQELSODocTemplate>();
  template_ = t.get();
  AddDocTemplate(std::move(t));

  cmd_ = ParseCommandLine(args_);
  CQELSOAppState& state = AppState();
  state.m_bLogToExcel = cmd_.logToExcel;
  state.m_bShowExcel = cmd_.showExcel;
  state.m_bAcousticOnly = cmd_.acousticOnly;
  // Must be set before the frame is built, which takes the form from it.
  g_nViewFormID = cmd_.detailed ? res::IDD_FORM_DETAILED : res::IDD_FORM_STANDARD;
  // The "/LF" tables go into the open project's working workbook, opened through the
  // application's spreadsheet as every other user of the workbook opens it.
  InstallSheetWorkbookAccess([] {
    const CQELSODoc* doc = AppState().m_pCurrentDoc;
    return doc && doc->m_pProject ? doc->m_pProject->GetWorkbookPath(true) : std::string();
  });

  frame_ = new CMainFrame(*this, g_nViewFormID);
  SetMainWindow(frame_);
  if (auto* qt = dynamic_cast<QtUiServices*>(&Ui())) qt->SetMainWindow(frame_);
  template_->onDocumentChanged = [this] {
    if (frame_ && frame_->View()) frame_->View()->UpdateDialogControls();
    if (frame_) frame_->OnDocumentChanged();
  };
  // Exit code 0 matters: Run takes a non-zero code from the runner as a lost registration and may
  // start a second loop.
  frame_->onClosed = [] { automation::ServerRunner::RequestExit(0); };

  if (cmd_.automation) {
    state.m_bInteractive = false;
    // Read at start, because getppid reports a different process once the parent has ended.
    automationParent_ = static_cast<long>(::getppid());
    if (!OpenOrNewDocument(cmd_.file.empty() ? nullptr : cmd_.file.c_str())) return false;
    runner_ = std::make_unique<automation::ServerRunner>(argc_, argv_.data());
    // Makes a new proxy on each call and leaves appProxy_ null, which later sends ShutdownSiblings
    // to the client notification. The interactive start hands out one shared object instead.
    runner_->AddClass(kQELSOProgId, [this] { return automation::MakeRef<CAppProxy>(*this); });
    return true;
  }

  if (!ProbeSiblings()) return false;
  RecentFiles().Load();
  appProxyRef_ = automation::MakeRef<CAppProxy>(*this);
  appProxy_ = static_cast<CAppProxy*>(appProxyRef_.get());
  registered_ = StartAutomationServer();
  state.m_bInteractive = true;

  if (DialogHooks().autoCheckLatestVersion && GetAutoCheckLastVer() != 0)
    DialogHooks().autoCheckLatestVersion();

  if (!cmd_.file.empty()) {
    if (!OpenOrNewDocument(cmd_.file.c_str())) return false;
  } else if (!RunStartDialog()) {
    return false;
  }
  frame_->show();
  frame_->update();
  return true;
}

// On false runner_ stays null, and Run falls back to Qt's plain loop.
bool CQELSOApp::StartAutomationServer() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  // Another instance holds the name: this one stays unregistered.
  if (bus.interface()->isServiceRegistered(QString::fromLatin1(kQELSOProgId))) return false;
  runner_ = std::make_unique<automation::ServerRunner>(argc_, argv_.data());
  automation::DispatchPtr running = appProxyRef_;
  runner_->AddClass(kQELSOProgId, [running] { return running; });
  return true;
}

int CQELSOApp::Run() {
  int code = 0;
  if (runner_) {
    code = runner_->Run();
    // The name went to someone else meanwhile, or the bus went away: go on unregistered.
    if (code != 0 && !cmd_.automation && frame_ && frame_->isVisible()) {
      // Cleared so that the shut-down does not unregister a name this instance does not hold.
      registered_ = false;
      code = QApplication::exec();
    }
  } else {
    code = QApplication::exec();
  }
  ShutdownSiblings();
  return code;
}

int CQELSOApp::ExitInstance() { return CZeWinApp::ExitInstance(); }

// Tries all the probes before reporting, so one message names every application that did not
// start. Each is quit again straight away, even after a failed start.
BOOL CQELSOApp::ProbeSiblings() {
  WaitCursor wait;
  std::string report;
  auto missing = [&report](const char* name) {
    if (!report.empty()) report += "\n";
    report += FormatMessageText(LoadStringId(res::IDP_APP_NOT_STARTED), {name});
  };
  if (!Try([this] { return m_probeTEMBRA.Start() != 0; })) missing("TEMBRA");
  Try([this] {
    m_probeTEMBRA.Quit();
    return true;
  });
  if (!Try([this] { return m_probeWYX[0].Connect(CWYXWrapper::kTOWYX) != 0; }))
    missing(CWYXWrapper::AppNameOf(CWYXWrapper::kTOWYX));
  Try([this] {
    m_probeWYX[0].Quit();
    return true;
  });
  if (!Try([this] { return m_probeWYX[1].Connect(CWYXWrapper::kMAWYX) != 0; }))
    missing(CWYXWrapper::AppNameOf(CWYXWrapper::kMAWYX));
  Try([this] {
    m_probeWYX[1].Quit();
    return true;
  });
  if (report.empty()) return TRUE;
  AfxMessageBox(report, MB_OK | MB_ICONEXCLAMATION);
  return FALSE;
}

// Each quit has its own Try, so one that throws does not leave the rest running.
void CQELSOApp::QuitProbes() {
  Try([this] {
    m_probeTEMBRA.Quit();
    return true;
  });
  for (CWYXWrapper& w : m_probeWYX)
    Try([&w] {
      w.Quit();
      return true;
    });
}

BOOL CQELSOApp::CheckTEMBRAVersion() {
  WaitCursor wait;
  std::string version;
  Try([&version] {
    version = Servers().GetBRIX(nullptr).GetVersion();
    return true;
  });
  Try([] {
    Servers().QuitBRIX();
    return true;
  });
  // The version stays empty if the server could not be asked. Only builds are compared: "3.0.0
  // build(15000)" is refused because 15000 is below 15760.
  if (BuildOf(version) < BuildOf(kMinTEMBRAVersion)) {
    const std::string text = FormatMessageText(LoadStringId(res::IDP_VERSION_TOO_OLD),
                                               {"TEMBRA", version, kMinTEMBRAVersion});
    GfxWarningBox(text.c_str(), 0, nullptr);
    return FALSE;
  }
  return TRUE;
}

BOOL CQELSOApp::RunStartDialog() {
  if (DialogHooks().startDialog) {
    if (DialogHooks().startDialog(frame_) == IDOK) return TRUE;
    // Any end but IDOK quits the probes, and at start-up the FALSE makes InitInstance fail.
    QuitProbes();
    return FALSE;
  }
  // Until the start dialog is bound: an empty project, as the framework's new file makes.
  return OpenOrNewDocument(nullptr) != nullptr;
}

void CQELSOApp::ShutdownSiblings() {
  if (shutDown_) return;
  // Set before the work, because both Run and the destructor call this and the second call must do
  // nothing.
  shutDown_ = true;
  Try([] {
    Servers().QuitExcel();
    return true;
  });
  Try([] {
    Servers().QuitBRIX();
    return true;
  });
  Try([] {
    Servers().QuitWYX();
    return true;
  });
  QuitProbes();
  if (appProxy_) {
    // The name goes with the registration; the object with the last reference.
    if (registered_) {
      QDBusConnection bus = QDBusConnection::sessionBus();
      if (bus.isConnected()) bus.unregisterService(QString::fromLatin1(kQELSOProgId));
      registered_ = false;
    }
    appProxy_ = nullptr;
    appProxyRef_ = nullptr;
  } else if (NotifyClient(kCloseNotification) && frame_) {
    frame_->hide();
  }
}

bool CQELSOApp::NotifyClient(unsigned code) {
  if (!frame_ || frame_->m_clientName.empty()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // A signal addressed to the one client that set its window, not broadcast.
  QDBusMessage signal = QDBusMessage::createTargetedSignal(
      QString::fromStdString(frame_->m_clientName), QStringLiteral("/"),
      QString::fromLatin1(kClientInterface), QStringLiteral("Notify"));
  signal << static_cast<qint32>(frame_->m_hClientWnd) << static_cast<quint32>(code)
         << static_cast<qint32>(::getpid());
  // Sending only queues the signal; the blocking query below uses the same connection, so the
  // signal is written out before its reply arrives.
  const bool sent = bus.send(signal);
  // Out before the process may end.
  if (sent) bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
  return sent;
}

void CQELSOApp::GetRecentFileNames(std::vector<std::string>& names) {
  names.clear();
  RecentFiles().Load();
  for (const std::string& f : RecentFiles().Files())
    if (!f.empty()) names.push_back(f);
}

void CQELSOApp::OnAppAbout() {
  if (DialogHooks().aboutDialog) DialogHooks().aboutDialog(frame_);
}

void CQELSOApp::OnCheckLatestVersion() {
  if (DialogHooks().checkLatestVersion) DialogHooks().checkLatestVersion();
}

void CQELSOApp::OnAutoCheckLatestVersion() { SetAutoCheckLastVer(GetAutoCheckLastVer() ? 0 : 1); }

void CQELSOApp::OnShowHistory() {
  if (DialogHooks().showHistory) DialogHooks().showHistory();
}

}  // namespace qelso::ui
