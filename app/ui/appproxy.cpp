#include "app/ui/appproxy.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <filesystem>

#include "app/base/appstate.h"
#include "app/base/version.h"
#include "app/model/project/document.h"
#include "app/ui/mainframe.h"
#include "app/ui/qelsoapp.h"
#include "app/ui/qelsoview.h"
#include "platform/automation/server.h"

namespace qelso::ui {

using automation::Variant;
using automation::VT_BOOL;
using automation::VT_BSTR;
using automation::VT_DISPATCH;
using automation::VT_EMPTY;
using automation::VT_I4;
using Call = automation::DispatchObject::Call;

namespace {

bool g_shownOnce = false;  // SetVisible: the first show is a plain show, later ones restore

CQELSODoc* Doc() { return AppState().m_pCurrentDoc; }

// The project tree as an automation object; it has no members of its own.
class ProjectObject : public automation::DispatchObject {};

// True for a regular file only: an empty path, a failed stat or a directory gives false. A
// symbolic link counts as its target, because stat follows links.
bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The caller's process as the transport knows it (socket credentials or the bus daemon).
long CallerProcess() { return static_cast<long>(automation::CurrentClientProcessId()); }

}  // namespace

CAppProxy::CAppProxy(CQELSOApp& app) : app_(app) {
  automation::LockServer();

  Get(1, "Project", {}, VT_DISPATCH, [this](const Call&) {
    CQELSODoc* doc = Doc();
    if (!doc || !doc->m_pProject) {
      projectObject_ = nullptr;
      projectOf_ = nullptr;
      return Variant::Dispatch(static_cast<automation::IDispatch*>(nullptr));
    }
    // A client may hold the object and compare it: the same one while the project stays.
    if (!projectObject_ || projectOf_ != doc->m_pProject.get()) {
      projectObject_ = automation::MakeRef<ProjectObject>();
      projectOf_ = doc->m_pProject.get();
    }
    return Variant::Dispatch(projectObject_);
  });
  Get(2, "IsVisible", {}, VT_BOOL,
      [this](const Call&) { return Variant::Bool(app_.Frame() && app_.Frame()->isVisible()); });
  Get(3, "ProjectFile", {}, VT_BSTR,
      [](const Call&) { return Variant::Str(Doc() ? Doc()->GetPathName() : std::string()); });
  Put(3, "ProjectFile", {}, VT_BSTR, [this](const Call& c) {
    CQELSODoc* doc = Doc();
    if (!doc || CQELSOView::CommandRunning()) return;
    // Only the name changes, as an absolute path: the next Save writes there.
    std::string path = c.Value().ToString();
    if (!path.empty()) path = std::filesystem::absolute(path).lexically_normal().string();
    doc->SetPathName(path);
    app_.RecentFiles().Add(path);
    app_.RecentFiles().Save();
    if (CMainFrame* frame = app_.Frame()) frame->OnDocumentChanged();
  });
  Get(4, "Version", {}, VT_BSTR, [](const Call&) { return Variant::Str(ProgramVersionString()); });
  Get(5, "ClientHWnd", {}, VT_I4, [this](const Call&) {
    return Variant::I4(app_.Frame() ? static_cast<std::int32_t>(app_.Frame()->m_hClientWnd) : 0);
  });
  Put(5, "ClientHWnd", {}, VT_I4, [this](const Call& c) {
    CMainFrame* frame = app_.Frame();
    if (!frame) return;
    // Only the client that started this process for automation may name the window that
    // the closing notification goes to; anyone else's value is ignored.
    const long parent = app_.AutomationParent();
    if (parent == 0 || CallerProcess() != parent) return;
    frame->m_hClientWnd = c.Value().ToLong();
    frame->m_clientName = automation::CurrentClient();
  });
  Method(6, "SetVisible", {VT_BOOL}, VT_EMPTY, [this](const Call& c) {
    CMainFrame* frame = app_.Frame();
    if (!frame) return Variant();
    const bool show = c.Bool(0);
    if (show && !frame->isVisible()) {
      if (g_shownOnce)
        frame->showNormal();
      else
        frame->show();
      g_shownOnce = true;
      frame->raise();
      frame->activateWindow();
      frame->update();
    } else if (!show && frame->isVisible()) {
      frame->hide();
    }
    return Variant();
  });
  Method(7, "NewDocument", {VT_BOOL}, VT_BOOL, [this](const Call& c) {
    CQELSODoc* doc = Doc();
    if (!doc || CQELSOView::CommandRunning()) return Variant::Bool(false);
    const bool flag = c.Bool(0);
    if (flag) {
      AppState().m_bAcousticOnly = true;
      AppState().m_bInteractive = true;
    }
    app_.Template()->OpenDocumentFile(nullptr, AppState().m_bInteractive);
    if (flag) AppState().m_bInteractive = false;
    return Variant::Bool(true);
  });
  Method(8, "OpenProjectFile", {VT_BSTR}, VT_BOOL, [this](const Call& c) {
    const std::string path = c.String(0);
    if (!FileExists(path) || CQELSOView::CommandRunning()) return Variant::Bool(false);
    return Variant::Bool(app_.OpenOrNewDocument(path.c_str()) != nullptr);
  });
  Method(9, "Save", {}, VT_BOOL, [this](const Call&) {
    CQELSODoc* doc = Doc();
    if (!doc || doc->GetPathName().empty() || CQELSOView::CommandRunning())
      return Variant::Bool(false);
    return Variant::Bool(app_.Template()->Save(doc->GetPathName()));
  });
  Method(10, "SaveAs", {VT_BSTR}, VT_BOOL, [this](const Call& c) {
    const std::string path = c.String(0);
    if (!Doc() || path.empty() || CQELSOView::CommandRunning()) return Variant::Bool(false);
    return Variant::Bool(app_.Template()->Save(path));
  });
  Method(11, "GetProcessID", {}, VT_I4, [this](const Call&) {
    return Variant::I4(app_.Frame() ? static_cast<std::int32_t>(::getpid()) : 0);
  });
  Method(12, "Quit", {}, VT_EMPTY, [this](const Call&) {
    // Unsaved changes are dropped without a question: a client that wants them calls Save.
    if (CMainFrame* frame = app_.Frame()) frame->OnCloseApplication(false);
    return Variant();
  });
}

CAppProxy::~CAppProxy() { automation::UnlockServer(); }

}  // namespace qelso::ui
