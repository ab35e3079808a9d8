// What the computing code needs of the user interface, without knowing Qt:
// message boxes by string id, file prompts, the wait cursor, the process-wide
// progress window and busy line. The Qt application installs its own
// implementation; headless code and tests use ScriptedUiServices.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qelso {

class CQELSOProject;

// Opaque owner/parent window; the Qt layer passes a QWidget*.
using WindowHandle = void*;

// Message-box buttons and icons (the values callers combine with |).
enum : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_TYPEMASK = 0xF,
  MB_ICONHAND = 0x10,
  MB_ICONSTOP = 0x10,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONEXCLAMATION = 0x30,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_ICONMASK = 0xF0,
};

// Dialog results.
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// One argument of a formatted message, already rendered as text.
struct MsgArg {
  std::string text;
  MsgArg(const std::string& s) : text(s) {}
  MsgArg(const char* s) : text(s ? s : "") {}
  MsgArg(int v) : text(std::to_string(v)) {}
  MsgArg(long v) : text(std::to_string(v)) {}
  MsgArg(long long v) : text(std::to_string(v)) {}
  MsgArg(unsigned v) : text(std::to_string(v)) {}
  MsgArg(unsigned long v) : text(std::to_string(v)) {}
  MsgArg(double v);  // "%g"
};
using MsgArgs = std::vector<std::string>;

// Fills a message text with its arguments. "%1".."%9" take the argument of
// that number; each printf-style field ("%s", "%d", "%i", "%u", "%ld",
// "%g", "%f", with flags/width such as "%5d") takes the next argument in turn;
// "%%" gives "%". A field without an argument becomes "".
std::string FormatMessageText(const std::string& format, const MsgArgs& args);

// The default answer of a box that nobody answers: its first button.
int DefaultAnswer(unsigned type);

// The first n characters (code points, not bytes) of a UTF-8 text.
std::string Utf8Prefix(const std::string& text, size_t n);

// The progress window: two bars (main 1121, sub 1123), two text lines,
// remaining time in its caption, Cancel.
class IProgressWindow {
 public:
  // Characters kept of a progress line.
  static constexpr size_t kLineChars = 60;
  // Shown when a Cancel press is taken.
  static constexpr unsigned kMsgCancelled = 5049;

  virtual ~IProgressWindow() = default;
  // Range [lower, upper], step increment, position := lower. Resets the start
  // time unless it is the main bar of a two-bar window.
  virtual void SetRange(int lower, int upper, bool mainBar, int step) = 0;
  virtual void SetText1(const std::string& text) = 0;  // line with the main bar; first 60 chars
  virtual void SetText2(const std::string& text) = 0;  // line with the sub bar; first 60 chars
  virtual void StepIt(bool mainBar) = 0;
  virtual int GetPos(bool mainBar) const = 0;
  // Handles pending events; TRUE exactly once per Cancel press, after message 5049.
  virtual bool CheckCancel() = 0;
  virtual bool IsSingleBar() const = 0;
};

// The one-line busy message shown while a server opens a file.
class IBusyMessage {
 public:
  virtual ~IBusyMessage() = default;
  virtual void SetText(const std::string& text) = 0;
};

// The value-entry dialogs of the two experimental databases and the database settings
// dialog work on the databases through these interfaces (the completion run's processor
// implements them), so that the Qt dialogs and scripted answers change the lines alike.
enum class DbEntryKind { EditEr, EditTdlf, NewEr, NewTdlf, CopyEr, CopyTdlf };

// er: the energy-ratio database; otherwise the total-DLF database.
class IDbEntryModel {
 public:
  virtual ~IDbEntryModel() = default;
  // Loads the database from path unless its lines are held already; false after a message.
  virtual bool EnsureLoaded(bool er, const std::string& path) = 0;
  virtual std::vector<std::string> BandLabels(bool er) const = 0;
  // "first TAB second" of every energy ratio, or every total-DLF name.
  virtual std::vector<std::string> Entries(bool er) const = 0;
  // Appends the item of typed values (one text per band) and keeps its line; false after a
  // message when a value is empty or no number.
  virtual bool AddTypedEntry(bool er, const std::string& first, const std::string& second,
                             const std::vector<std::string>& values) = 0;
  // Appends a copy of the source's values under the names; false after a message when the
  // source is absent.
  virtual bool AddCopiedEntry(bool er, const std::string& first, const std::string& second,
                              const std::string& sourceFirst, const std::string& sourceSecond) = 0;
  // Placeholder values for an energy-ratio pair.
  virtual bool AddDefaultEntry(const std::string& first, const std::string& second) = 0;
  // The database an edit dialog hands to its new and copy dialogs (the project's option).
  virtual std::string DatabasePath(bool er) const = 0;
};

struct DbEntryRequest {
  DbEntryKind kind = DbEntryKind::EditEr;
  std::string first, second;  // the pair, or the subsystem in first
  std::string path;           // new and copy dialogs: database to load when none is held
};

// What the database settings dialog chooses.
struct DbSettings {
  std::string erPath, tdlfPath;
  int structurePairsDefault = 1;  // check box 1015
  int erFillMode = 0;             // 0 ask, 1 new template, 2 copied template, 3 placeholder
  int tdlfFillMode = 0;           // 0 ask, 1 new template, 2 copied template
  int correctionRateStop = 0;     // check box 1016
  std::string erTemplateLine, tdlfTemplateLine;
};

class IDbSettingsModel : public IDbEntryModel {
 public:
  // Prompts for a database and reads it without writing any file; path := the choice.
  // False (path unchanged) on Cancel or after a message.
  virtual bool BrowseDatabase(bool er, std::string& path) = 0;
  // OK: converts and reads both databases, takes the templates, saves the project's copies
  // and records their paths; false after a message (the dialog stays open).
  virtual bool ApplySettings(DbSettings& settings) = 0;
};

// A scripted answer of a database dialog. result IDOK or IDCANCEL, or -1 for a dialog that
// cannot open. Edit dialogs: action picks New, Copy or Default, whose own dialog then takes
// the next queued answer of its kind. New: one text per band; Copy: the source.
struct DbEntryAnswer {
  enum Action { None, New, Copy, Default };
  int result = IDOK;
  Action action = None;
  std::vector<std::string> values;
  std::string sourceFirst, sourceSecond;
};

// The project manager's dialogs (project settings, input sheet, post-processor).
enum class ManagerDialog { Project, InputSheet, PostProcessor };
struct ManagerDialogRequest {
  ManagerDialog kind = ManagerDialog::Project;
  CQELSOProject* project = nullptr;     // Project: the project edited
  int editMode = 0;                     // Project: 1 edit, 0 browse
  std::string modelPath, workbookPath;  // InputSheet: the working copies
  bool standAlone = false;              // PostProcessor: outside a project
};

class IUiServices {
 public:
  virtual ~IUiServices() = default;

  // Message box with the string of that id, formatted with args. Returns
  // IDOK/IDCANCEL/IDYES/IDNO.
  virtual int MessageBoxId(unsigned id, unsigned type, const MsgArgs& args) = 0;
  // Message box with a literal text (the few messages that no module holds).
  virtual int MessageBoxText(const std::string& text, unsigned type) = 0;

  // Open prompt starting from path; filter as "Text (*.txt)|*.txt|All (*.*)|*.*||".
  // OK: path := chosen full path, true. Else false, path unchanged.
  virtual bool OpenFileDialog(std::string& path, const std::string& filter,
                              const std::string& title, WindowHandle owner) = 0;
  // Save prompt with overwrite confirmation; defExt without the dot.
  virtual bool SaveFileDialog(std::string& path, const std::string& defExt,
                              const std::string& filter, const std::string& title,
                              WindowHandle owner) = 0;
  // Multi-selection open prompt. OK: paths := the chosen paths in order, true.
  virtual bool MultiFileDialog(std::vector<std::string>& paths, const std::string& filter,
                               const std::string& title, WindowHandle owner) = 0;

  // Nesting wait cursor: each Begin needs one End.
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;

  // Single instances; see the free functions below.
  virtual IProgressWindow* CreateProgress(WindowHandle parent, bool singleBar) = 0;
  virtual IProgressWindow* GetProgress() = 0;
  virtual void DestroyProgress() = 0;
  virtual IBusyMessage* ShowBusy(WindowHandle parent) = 0;
  virtual IBusyMessage* GetBusy() = 0;
  virtual void CloseBusy() = 0;

  // Database dialogs, modal; IDOK, IDCANCEL, or -1 when the dialog cannot open.
  virtual int DbEntryDialog(const DbEntryRequest& request, IDbEntryModel& model,
                            WindowHandle owner) = 0;
  virtual int DbSettingsDialog(DbSettings& settings, IDbSettingsModel& model,
                               WindowHandle owner) = 0;
  // The manager's dialogs, modal; IDOK, IDCANCEL, or -1 when the dialog cannot open (the
  // answer of services that have none).
  virtual int RunManagerDialog(const ManagerDialogRequest& request, WindowHandle owner) {
    (void)request;
    (void)owner;
    return -1;
  }
};

// The process-wide services. Never null: until the application installs its
// own, a ScriptedUiServices that echoes every message to stderr answers.
IUiServices& Ui();
// Installs services (nullptr: back to the built-in ones); returns the previous.
IUiServices* SetUiServices(IUiServices* services);

// Convenience forms of the calls above.
int AfxMessageBox(unsigned id, unsigned type = MB_OK, const MsgArgs& args = {});
int AfxMessageBox(const std::string& text, unsigned type = MB_OK);
template <class... A>
int MessageBoxFmt(unsigned id, unsigned type, const A&... args) {
  return Ui().MessageBoxId(id, type, MsgArgs{MsgArg(args).text...});
}
bool OpenFileDialog(std::string& path, const std::string& filter, const std::string& title,
                    WindowHandle owner = nullptr);
bool SaveFileDialog(std::string& path, const std::string& defExt, const std::string& filter,
                    const std::string& title, WindowHandle owner = nullptr);

// Progress window. Create returns the existing window unchanged (mode too).
IProgressWindow* CreateProgressDialog(WindowHandle parent, bool singleBar);
IProgressWindow* GetProgressDialog();
void DestroyProgressDialog();
// Null-safe text setters: callers may pass GetProgressDialog() unchecked.
void SetText1(IProgressWindow* window, const std::string& text);
void SetText2(IProgressWindow* window, const std::string& text);

// Busy line.
IBusyMessage* ShowBusyMessage(WindowHandle parent = nullptr);
void SetBusyMessage(IBusyMessage* busy, const std::string& text);
void CloseBusyMessage();

// Scope guards: the window closes (the cursor ends) however the scope is left.
class ProgressScope {
 public:
  ProgressScope(WindowHandle parent, bool singleBar)
      : window_(CreateProgressDialog(parent, singleBar)) {}
  ~ProgressScope() { DestroyProgressDialog(); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
  IProgressWindow* get() const { return window_; }
  IProgressWindow* operator->() const { return window_; }

 private:
  IProgressWindow* window_;
};

class BusyScope {
 public:
  BusyScope(WindowHandle parent, const std::string& text) {
    SetBusyMessage(ShowBusyMessage(parent), text);
  }
  ~BusyScope() { CloseBusyMessage(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

class WaitCursor {
 public:
  WaitCursor() { Ui().BeginWaitCursor(); }
  ~WaitCursor() { Ui().EndWaitCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// Headless services for tests and for code run without a window: answers are
// queued per message id, every message shown is recorded with its arguments.
class ScriptedUiServices : public IUiServices {
 public:
  struct Shown {
    unsigned id = 0;          // 0 for a literal text
    unsigned type = MB_OK;
    MsgArgs args;
    std::string text;         // formatted text ("" when the id has no string)
    int answer = IDOK;
  };
  struct FilePrompt {
    enum Kind { Open, Save, Multi } kind = Open;
    std::string startPath, defExt, filter, title;
  };
  // One progress window's history, kept after it is destroyed.
  struct ProgressLog {
    bool singleBar = false;
    std::vector<std::string> text1, text2;  // every text set, in order
    int mainLower = 0, mainUpper = 0, mainStep = 1, mainPos = 0;
    int subLower = 0, subUpper = 0, subStep = 1, subPos = 0;
    int polls = 0;
    int cancels = 0;  // Cancel presses noticed
  };

  explicit ScriptedUiServices(bool echoToStderr = false) : echo_(echoToStderr) {}

  // Answers for message id (0: literal texts), used first in first out; when
  // none is queued the box gets its first button.
  void QueueAnswer(unsigned id, int answer) { answers_[id].push_back(answer); }
  // Results of the next file prompts (any kind), in order; an empty optional
  // path list means Cancel.
  void QueueFileAnswer(const std::string& path) { files_.push_back({true, {path}}); }
  void QueueMultiFileAnswer(const std::vector<std::string>& paths) { files_.push_back({true, paths}); }
  void QueueFileCancel() { files_.push_back({false, {}}); }
  // Cancel is "pressed" before poll number n (1-based) of the current window.
  void CancelAtPoll(int n) { cancelAtPolls_.push_back(n); }
  // Answers of the database dialogs, per kind, first in first out. An unanswered entry
  // dialog is cancelled; an unanswered settings dialog is confirmed as it stands.
  void QueueDbEntryAnswer(DbEntryKind kind, DbEntryAnswer answer) {
    dbAnswers_[kind].push_back(std::move(answer));
  }
  // result IDOK: the settings replace the dialog's; modes 1 and 2 open their entry dialog.
  void QueueDbSettingsAnswer(int result, const DbSettings& settings) {
    dbSettingsAnswers_.push_back({result, settings});
  }
  const std::vector<DbEntryRequest>& dbEntryRequests() const { return dbRequests_; }
  // The settings each settings dialog opened with.
  const std::vector<DbSettings>& dbSettingsShown() const { return dbSettingsShown_; }
  // Answers of the manager's dialogs, per kind, first in first out: a result, or what a
  // stand-in computes (it does the dialog's work and gives its result). An unanswered
  // dialog is cancelled.
  using ManagerDialogAnswer = std::function<int(const ManagerDialogRequest&)>;
  void QueueManagerDialogAnswer(ManagerDialog kind, ManagerDialogAnswer answer) {
    managerAnswers_[kind].push_back(std::move(answer));
  }
  void QueueManagerDialogAnswer(ManagerDialog kind, int result) {
    managerAnswers_[kind].push_back([result](const ManagerDialogRequest&) { return result; });
  }
  const std::vector<ManagerDialogRequest>& managerDialogRequests() const {
    return managerRequests_;
  }

  const std::vector<Shown>& shown() const { return shown_; }
  std::vector<unsigned> shownIds() const;
  int CountShown(unsigned id) const;
  void ClearShown() { shown_.clear(); }
  const std::vector<FilePrompt>& filePrompts() const { return prompts_; }
  int waitCursorDepth() const { return waitDepth_; }
  int waitCursorBegins() const { return waitBegins_; }
  // Every progress window ever created, oldest first.
  const std::vector<ProgressLog>& progressLogs() const { return progressLogs_; }
  const std::vector<std::string>& busyTexts() const { return busyTexts_; }
  int busyShows() const { return busyShows_; }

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
  int DbEntryDialog(const DbEntryRequest& request, IDbEntryModel& model,
                    WindowHandle owner) override;
  int DbSettingsDialog(DbSettings& settings, IDbSettingsModel& model, WindowHandle owner) override;
  int RunManagerDialog(const ManagerDialogRequest& request, WindowHandle owner) override;
  ~ScriptedUiServices() override;

 private:
  class Progress;
  class Busy;
  int Record(unsigned id, unsigned type, const MsgArgs& args, const std::string& text);
  bool NextFile(std::vector<std::string>& out);

  bool echo_;
  std::map<unsigned, std::deque<int>> answers_;
  std::deque<std::pair<bool, std::vector<std::string>>> files_;
  std::vector<int> cancelAtPolls_;
  std::vector<Shown> shown_;
  std::vector<FilePrompt> prompts_;
  int waitDepth_ = 0, waitBegins_ = 0;
  std::vector<ProgressLog> progressLogs_;
  Progress* progress_ = nullptr;
  Busy* busy_ = nullptr;
  std::vector<std::string> busyTexts_;
  int busyShows_ = 0;
  std::map<DbEntryKind, std::deque<DbEntryAnswer>> dbAnswers_;
  std::deque<std::pair<int, DbSettings>> dbSettingsAnswers_;
  std::vector<DbEntryRequest> dbRequests_;
  std::vector<DbSettings> dbSettingsShown_;
  std::map<ManagerDialog, std::deque<ManagerDialogAnswer>> managerAnswers_;
  std::vector<ManagerDialogRequest> managerRequests_;
  friend class Progress;
  friend class Busy;
};

// Installs scripted services for a test's scope and restores the previous.
class ScopedScriptedUi {
 public:
  ScopedScriptedUi() : previous_(SetUiServices(&ui_)) {}
  ~ScopedScriptedUi() { SetUiServices(previous_); }
  ScriptedUiServices& operator*() { return ui_; }
  ScriptedUiServices* operator->() { return &ui_; }

 private:
  ScriptedUiServices ui_;
  IUiServices* previous_;
};

}  // namespace qelso
