// The accessors of the measurement-analysis application.
#include <cstdio>

#include "app/base/errors.h"
#include "app/base/paths.h"
#include "app/base/strings.h"
#include "app/exchange/servers.h"
#include "app/res/resource.h"
#include "gfx/warnbox.h"

namespace qelso {

namespace {

constexpr const char* kMinimumWYXVersion = "3.8.4 build(3090)";

// The build number of "%d.%d.%d build(%d)"; 0 when the text has none.
int BuildNumber(const std::string& version) {
  int major = 0, minor = 0, revision = 0, build = 0;
  if (std::sscanf(version.c_str(), "%d.%d.%d build(%d)", &major, &minor, &revision, &build) != 4)
    return 0;
  return build;
}

}  // namespace

CWYXWrapper& CServerAccessors::ConnectWYX(int type) {
  // Only a server of the same type is reused; Connect stops one of another type.
  if (m_WYX.HasApplication() && m_WYX.GetType() == type) return m_WYX;
  if (!m_WYX.Connect(type)) {
    AfxMessageBox(res::IDP_WYX_START_FAILED, MB_OK);
    AfxThrowUserException();
  }
  if (!CheckWYXVersion(type)) AfxThrowUserException();
  return m_WYX;
}

CWYXWrapper& CServerAccessors::GetWYX(const char* path, BOOL visible) {
  const std::string file = path ? path : "";
  CWYXWrapper& w = ConnectWYX(CWYXWrapper::TypeFromPath(file));
  w.SetVisible(visible);
  bool open = false;
  {
    CDispatch projectFile(w.GetProjectFile(), TRUE);  // takes over the reference
    open = !projectFile.IsNull();
  }
  if (open && w.GetFilePathName() == file) return w;
  BOOL opened = FALSE;
  {
    BusyScope busy(nullptr, FileNameOf(file, true));
    try {
      opened = w.OpenProjectFile(file.c_str());
    } catch (const COleDispatchException&) {
      opened = FALSE;  // refused by the server: the same as a file it cannot open
    }
  }
  if (!opened) {
    MessageBoxFmt(res::IDP_WYX_OPEN_FAILED, MB_OK, file);
    AfxThrowUserException();
  }
  return w;
}

void CServerAccessors::QuitWYX() { m_WYX.Quit(); }

BOOL CServerAccessors::CheckWYXVersion(int type) {
  if (type < 0 || type > 2) return FALSE;
  WaitCursor wait;
  const std::string version = m_WYX.GetVersion();
  if (BuildNumber(version) < BuildNumber(kMinimumWYXVersion)) {
    const std::string text =
        FormatMessageText(LoadStringId(res::IDP_VERSION_TOO_OLD),
                          {CWYXWrapper::AppNameOf(type), version, kMinimumWYXVersion});
    GfxWarningBox(text.c_str(), 0, nullptr);
  }
  return TRUE;
}

}  // namespace qelso
