/*
 * Formats message texts and sends user-interface requests through one replaceable service, with a
 * scripted implementation as the fallback. The free functions ask Ui() for the service at each
 * call. The scripted service records a request, takes the next queued answer for it and otherwise
 * falls back to a default or a cancel, so answers must be queued before the code that asks runs.
 * Its progress and busy windows exist one at a time and write into logs held by the service, which
 * remain after the windows are gone.
 */
#include "app/base/uiservices.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/base/strings.h"

namespace qelso {

MsgArg::MsgArg(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  text = buf;
}

// Handles numbered fields and printf-style fields in one pass. Arguments are already text, so a
// conversion only marks a place: "%.2f" inserts the argument unchanged, without rounding it.
std::string FormatMessageText(const std::string& format, const MsgArgs& args) {
  std::string out;
  size_t next = 0;  // next argument of a printf-style field
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    char d = format[i + 1];
    if (d == '%') {
      out += '%';
      ++i;
      continue;
    }
    // A digit from 1 to 9 directly after "%" is a position, not a width. "%2 of %1" with "a" and
    // "b" gives "b of a". A position beyond the arguments inserts nothing, and numbered fields do
    // not advance next.
    if (d >= '1' && d <= '9') {
      size_t n = static_cast<size_t>(d - '1');
      if (n < args.size()) out += args[n];
      ++i;
      continue;
    }
    // printf-style field: flags, width, precision, length, conversion. A space
    // after "%" is text ("50 % sure"), not the space flag.
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+#0", format[j])) ++j;
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) ++j;
    if (j < format.size() && format[j] == '.') {
      ++j;
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) ++j;
    }
    while (j < format.size() && std::strchr("hlLqjzt", format[j])) ++j;
    if (j < format.size() && std::strchr("sdiuxXfFgGeEc", format[j])) {
      if (next < args.size()) out += args[next];
      // The count advances even when the arguments have run out; such fields vanish from the text.
      ++next;
      i = j;
      continue;
    }
    // i stays on the "%", so the characters scanned after it are still copied as ordinary text.
    out += c;  // a lone '%': kept as it stands
  }
  return out;
}

int DefaultAnswer(unsigned type) {
  // The mask strips icon and other flag bits, so MB_YESNO combined with an icon still answers
  // IDYES.
  switch (type & MB_TYPEMASK) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
      return IDYES;
    default:
      return IDOK;
  }
}

// Counts characters, not bytes, so a multi-byte character is never split in valid UTF-8. With a
// two-byte letter followed by "x", n = 1 returns two bytes.
std::string Utf8Prefix(const std::string& text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    // Bytes of the form 10xxxxxx continue the character begun by the byte just passed.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

namespace {
// Null selects the built-in service. An installed service is not deleted here and must outlive its
// use.
IUiServices* g_services = nullptr;
IUiServices& Builtin() {
  static ScriptedUiServices builtin(true);
  return builtin;
}
}  // namespace

IUiServices& Ui() { return g_services ? *g_services : Builtin(); }

// Passing the returned pointer back restores the earlier service, also when it is null and stands
// for the built-in one.
IUiServices* SetUiServices(IUiServices* services) {
  IUiServices* previous = g_services;
  g_services = services;
  return previous;
}

int AfxMessageBox(unsigned id, unsigned type, const MsgArgs& args) {
  return Ui().MessageBoxId(id, type, args);
}
int AfxMessageBox(const std::string& text, unsigned type) { return Ui().MessageBoxText(text, type); }
bool OpenFileDialog(std::string& path, const std::string& filter, const std::string& title,
                    WindowHandle owner) {
  return Ui().OpenFileDialog(path, filter, title, owner);
}
bool SaveFileDialog(std::string& path, const std::string& defExt, const std::string& filter,
                    const std::string& title, WindowHandle owner) {
  return Ui().SaveFileDialog(path, defExt, filter, title, owner);
}

IProgressWindow* CreateProgressDialog(WindowHandle parent, bool singleBar) {
  return Ui().CreateProgress(parent, singleBar);
}
IProgressWindow* GetProgressDialog() { return Ui().GetProgress(); }
void DestroyProgressDialog() { Ui().DestroyProgress(); }
void SetText1(IProgressWindow* window, const std::string& text) {
  // Null is accepted, so computing code can report progress without checking whether a window is
  // open.
  if (window) window->SetText1(text);
}
void SetText2(IProgressWindow* window, const std::string& text) {
  if (window) window->SetText2(text);
}
IBusyMessage* ShowBusyMessage(WindowHandle parent) { return Ui().ShowBusy(parent); }
void SetBusyMessage(IBusyMessage* busy, const std::string& text) {
  if (busy) busy->SetText(text);
}
void CloseBusyMessage() { Ui().CloseBusy(); }

// ---------------------------------------------------------------------------

class ScriptedUiServices::Progress : public IProgressWindow {
 public:
  // The log is found by index at each use, so it is still the right one after further logs are
  // appended.
  Progress(ScriptedUiServices& owner, size_t log) : owner_(owner), log_(log) {}
  ProgressLog& L() const { return owner_.progressLogs_[log_]; }
  void SetRange(int lower, int upper, bool mainBar, int step) override {
    ProgressLog& l = L();
    if (mainBar) {
      // Setting a range also restarts the bar at its lower end.
      l.mainLower = lower, l.mainUpper = upper, l.mainStep = step, l.mainPos = lower;
    } else {
      l.subLower = lower, l.subUpper = upper, l.subStep = step, l.subPos = lower;
    }
  }
  void SetText1(const std::string& text) override { L().text1.push_back(Utf8Prefix(text, kLineChars)); }
  void SetText2(const std::string& text) override { L().text2.push_back(Utf8Prefix(text, kLineChars)); }
  void StepIt(bool mainBar) override {
    ProgressLog& l = L();
    if (mainBar)
      l.mainPos = Clamp(l.mainPos + l.mainStep, l.mainLower, l.mainUpper);
    else
      l.subPos = Clamp(l.subPos + l.subStep, l.subLower, l.subUpper);
  }
  int GetPos(bool mainBar) const override { return mainBar ? L().mainPos : L().subPos; }
  // Each call counts as one poll and is compared with the scripted poll numbers. With 3 and 5
  // scripted, polls 3 and 5 cancel and the others do not.
  bool CheckCancel() override {
    ProgressLog& l = L();
    ++l.polls;
    bool cancel = false;
    for (auto it = owner_.cancelAtPolls_.begin(); it != owner_.cancelAtPolls_.end();) {
      // Due numbers are removed so that each one cancels once. Several due at the same poll make a
      // single cancel.
      if (*it <= l.polls) {
        cancel = true;
        it = owner_.cancelAtPolls_.erase(it);
      } else {
        ++it;
      }
    }
    if (!cancel) return false;
    ++l.cancels;
    // The cancel message is recorded like any other message box, so it shows up in shown_ and may
    // use up a queued answer.
    owner_.MessageBoxId(kMsgCancelled, MB_OK, {});
    return true;
  }
  bool IsSingleBar() const override { return L().singleBar; }

 private:
  static int Clamp(int v, int lo, int hi) {
    return v > hi ? hi : v < lo ? lo : v;
  }
  ScriptedUiServices& owner_;
  size_t log_;
};

class ScriptedUiServices::Busy : public IBusyMessage {
 public:
  explicit Busy(ScriptedUiServices& owner) : owner_(owner) {}
  void SetText(const std::string& text) override { owner_.busyTexts_.push_back(text); }

 private:
  ScriptedUiServices& owner_;
};

// The service owns both windows; deleting a null pointer does nothing.
ScriptedUiServices::~ScriptedUiServices() {
  delete progress_;
  delete busy_;
}

std::vector<unsigned> ScriptedUiServices::shownIds() const {
  std::vector<unsigned> ids;
  for (const Shown& s : shown_) ids.push_back(s.id);
  return ids;
}

int ScriptedUiServices::CountShown(unsigned id) const {
  int n = 0;
  for (const Shown& s : shown_) n += s.id == id;
  return n;
}

// Answers are queued per message id and used in order; when the queue of an id is empty, the
// default for its buttons applies. Plain-text boxes share id 0 and therefore one queue.
int ScriptedUiServices::Record(unsigned id, unsigned type, const MsgArgs& args,
                               const std::string& text) {
  int answer = DefaultAnswer(type);
  auto it = answers_.find(id);
  if (it != answers_.end() && !it->second.empty()) {
    answer = it->second.front();
    it->second.pop_front();
  }
  shown_.push_back({id, type, args, text, answer});
  if (echo_) std::cerr << "[message " << id << "] " << text << "\n";
  return answer;
}

int ScriptedUiServices::MessageBoxId(unsigned id, unsigned type, const MsgArgs& args) {
  // An id missing from the current language is still recorded, with an empty text.
  return Record(id, type, args, FormatMessageText(LoadStringId(id), args));
}

int ScriptedUiServices::MessageBoxText(const std::string& text, unsigned type) {
  return Record(0, type, {}, text);
}

// The three file dialogs share this queue, so answers must be queued in the order the dialogs
// open. An empty queue and an entry whose flag is false both mean cancelled.
bool ScriptedUiServices::NextFile(std::vector<std::string>& out) {
  if (files_.empty()) return false;
  auto next = files_.front();
  files_.pop_front();
  if (!next.first) return false;
  out = next.second;
  return true;
}

bool ScriptedUiServices::OpenFileDialog(std::string& path, const std::string& filter,
                                        const std::string& title, WindowHandle) {
  // The prompt is recorded before path changes, so it keeps the path the caller proposed.
  prompts_.push_back({FilePrompt::Open, path, "", filter, title});
  std::vector<std::string> chosen;
  if (!NextFile(chosen) || chosen.empty()) return false;
  path = chosen.front();
  return true;
}

bool ScriptedUiServices::SaveFileDialog(std::string& path, const std::string& defExt,
                                        const std::string& filter, const std::string& title,
                                        WindowHandle) {
  prompts_.push_back({FilePrompt::Save, path, defExt, filter, title});
  std::vector<std::string> chosen;
  if (!NextFile(chosen) || chosen.empty()) return false;
  path = chosen.front();
  return true;
}

bool ScriptedUiServices::MultiFileDialog(std::vector<std::string>& paths,
                                         const std::string& filter, const std::string& title,
                                         WindowHandle) {
  prompts_.push_back({FilePrompt::Multi, "", "", filter, title});
  std::vector<std::string> chosen;
  // An accepted but empty selection returns true here, unlike in the single-file dialogs.
  if (!NextFile(chosen)) return false;
  paths = chosen;
  return true;
}

void ScriptedUiServices::BeginWaitCursor() {
  ++waitDepth_;
  ++waitBegins_;
}
void ScriptedUiServices::EndWaitCursor() {
  // An end without a begin is ignored, so the depth never drops below zero; waitBegins_ keeps the
  // total.
  if (waitDepth_ > 0) --waitDepth_;
}

IProgressWindow* ScriptedUiServices::CreateProgress(WindowHandle, bool singleBar) {
  // A second request while a window is open returns that window with its log and bar mode
  // unchanged.
  if (progress_) return progress_;
  progressLogs_.push_back({});
  progressLogs_.back().singleBar = singleBar;
  progress_ = new Progress(*this, progressLogs_.size() - 1);
  return progress_;
}
IProgressWindow* ScriptedUiServices::GetProgress() { return progress_; }
void ScriptedUiServices::DestroyProgress() {
  delete progress_;
  progress_ = nullptr;
}

IBusyMessage* ScriptedUiServices::ShowBusy(WindowHandle) {
  // busyShows_ counts windows opened, not calls made while one is already showing.
  if (!busy_) {
    busy_ = new Busy(*this);
    ++busyShows_;
  }
  return busy_;
}
IBusyMessage* ScriptedUiServices::GetBusy() { return busy_; }
void ScriptedUiServices::CloseBusy() {
  delete busy_;
  busy_ = nullptr;
}


// --- Database dialogs: each answer does what the dialog's buttons would -----------------------

namespace {

bool IsErKind(DbEntryKind kind) {
  return kind == DbEntryKind::EditEr || kind == DbEntryKind::NewEr || kind == DbEntryKind::CopyEr;
}

}  // namespace

// Plays one entry dialog from the answers queued for its kind. It returns IDOK once the model
// accepts an entry or an edit is confirmed unchanged, the scripted result on another button,
// IDCANCEL when answers run out, and -1 when the database cannot be loaded.
int ScriptedUiServices::DbEntryDialog(const DbEntryRequest& request, IDbEntryModel& model,
                                      WindowHandle owner) {
  dbRequests_.push_back(request);
  const bool er = IsErKind(request.kind);
  const bool edit = request.kind == DbEntryKind::EditEr || request.kind == DbEntryKind::EditTdlf;
  // New and copy dialogs fill themselves from the database first.
  if (!edit && !model.EnsureLoaded(er, request.path)) return -1;
  std::deque<DbEntryAnswer>& queue = dbAnswers_[request.kind];
  // A refused entry keeps the dialog open: the next answer of the kind is taken.
  for (;;) {
    if (queue.empty()) return IDCANCEL;
    // Copied, because the next line destroys the queued element.
    const DbEntryAnswer a = queue.front();
    queue.pop_front();
    if (a.result != IDOK) return a.result;
    switch (request.kind) {
      case DbEntryKind::NewEr:
      case DbEntryKind::NewTdlf:
        if (model.AddTypedEntry(er, request.first, request.second, a.values)) return IDOK;
        break;
      case DbEntryKind::CopyEr:
      case DbEntryKind::CopyTdlf:
        if (model.AddCopiedEntry(er, request.first, request.second, a.sourceFirst,
                                 a.sourceSecond))
          return IDOK;
        break;
      default:
        if (a.action == DbEntryAnswer::None) return IDOK;
        if (a.action == DbEntryAnswer::Default) {
          // Only the Er kinds have a default entry. For the other kind this answer counts as
          // refused and the next one is taken.
          if (er && model.AddDefaultEntry(request.first, request.second)) return IDOK;
          break;
        }
        DbEntryRequest inner;
        // The inner kind is a new or copy one, whose cases above open no further dialog, so the
        // nesting stops at one level. If the inner dialog is cancelled, the edit dialog continues
        // with its own next answer.
        inner.kind = a.action == DbEntryAnswer::New
                         ? (er ? DbEntryKind::NewEr : DbEntryKind::NewTdlf)
                         : (er ? DbEntryKind::CopyEr : DbEntryKind::CopyTdlf);
        inner.first = request.first;
        inner.second = request.second;
        inner.path = model.DatabasePath(er);
        // Only a confirmed entry closes the edit dialog.
        if (DbEntryDialog(inner, model, owner) == IDOK) return IDOK;
        break;
    }
  }
}

int ScriptedUiServices::DbSettingsDialog(DbSettings& settings, IDbSettingsModel& model,
                                         WindowHandle owner) {
  dbSettingsShown_.push_back(settings);
  // Without a scripted answer the first pass confirms the settings as they came in. If the model
  // refuses them, the second pass cancels instead of repeating forever.
  bool first = true;
  for (;;) {
    DbSettings s = settings;
    if (!dbSettingsAnswers_.empty()) {
      const auto [result, answer] = dbSettingsAnswers_.front();
      dbSettingsAnswers_.pop_front();
      if (result != IDOK) return result;
      s = answer;
    } else if (!first) {
      return IDCANCEL;
    }
    first = false;
    // A template mode opens its entry dialog for "*"; without a confirmed entry the mode
    // stays the dialog's.
    auto pick = [&](bool er, int& mode, int previous) {
      // Mode 1 opens the dialog for a new entry and mode 2 the one for a copy; other modes need no
      // entry.
      if (mode != 1 && mode != 2) return;
      DbEntryRequest r;
      r.kind = er ? (mode == 1 ? DbEntryKind::NewEr : DbEntryKind::CopyEr)
                  : (mode == 1 ? DbEntryKind::NewTdlf : DbEntryKind::CopyTdlf);
      r.first = "*";
      r.second = er ? "*" : "";
      r.path = er ? s.erPath : s.tdlfPath;
      // A failed load, returned as -1, restores the previous mode just as a cancel does.
      if (DbEntryDialog(r, model, owner) != IDOK) mode = previous;
    };
    pick(true, s.erFillMode, settings.erFillMode);
    pick(false, s.tdlfFillMode, settings.tdlfFillMode);
    // The caller's settings change only after the model accepts them; a cancel leaves them as they
    // were.
    if (model.ApplySettings(s)) {
      settings = s;
      return IDOK;
    }
  }
}

int ScriptedUiServices::RunManagerDialog(const ManagerDialogRequest& request,
                                         WindowHandle /*owner*/) {
  managerRequests_.push_back(request);
  auto& queue = managerAnswers_[request.kind];
  if (queue.empty()) return IDCANCEL;
  // The answer is a callable. It is moved out and removed from the queue before it runs, so an
  // answer that opens another dialog of the same kind gets the next one.
  const ManagerDialogAnswer answer = std::move(queue.front());
  queue.pop_front();
  return answer(request);
}

}  // namespace qelso
