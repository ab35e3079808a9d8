#include "app/exchange/servers.h"

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/base/paths.h"
#include "app/exchange/sheetwriters.h"
#include "app/res/resource.h"

namespace qelso {

namespace {

// The client holds that object (its getter throws when it holds none).
template <class Get>
bool Holds(Get get) {
  try {
    return !get().IsNull();
  } catch (const COleDispatchException&) {
    return false;
  }
}

}  // namespace

CServerAccessors::~CServerAccessors() = default;

CBRIXSysWrapper& CServerAccessors::GetBRIX(const char* path, WindowHandle busyParent) {
  if (!Holds([this] { return m_BRIXSys.GetAppDispatch(); }) && !m_BRIXSys.Start()) {
    AfxMessageBox(res::IDP_BRIX_START_FAILED, MB_OK);
    AfxThrowUserException();
  }
  m_BRIXSys.ShowOutputWnd(FALSE);
  if (!path) return m_BRIXSys;
  bool fileOpen = false;
  {
    CDispatch file(m_BRIXSys.GetProjectFile(), TRUE);  // takes over the reference
    fileOpen = !file.IsNull();
  }
  if (fileOpen && m_BRIXSys.GetFilePathName() == path) return m_BRIXSys;
  m_BRIXSys.CloseProjectFile();
  BOOL opened = FALSE;
  std::string reason;
  {
    // Closed however the open call ends.
    BusyScope busy(busyParent, FileNameOf(path, true));
    try {
      opened = m_BRIXSys.OpenProjectFile(path);
    } catch (const COleDispatchException& e) {
      // The server refused the file and said why: the user needs that to mend it.
      opened = FALSE;
      reason = e.m_strDescription;
    }
  }
  if (!opened) {
    // The second field is empty when the server gave no reason.
    MessageBoxFmt(res::IDP_MODEL_OPEN_FAILED, MB_OK, path, reason.empty() ? reason : "\n" + reason);
    AfxThrowUserException();
  }
  return m_BRIXSys;
}

CExcelWrapper& CServerAccessors::GetExcel(const char* path, WindowHandle busyParent) {
  if (!m_Excel.Start(AppState().m_bShowExcel ? TRUE : FALSE)) {
    AfxMessageBox(res::IDP_EXCEL_START_FAILED, MB_OK);
    AfxThrowUserException();
  }
  if (!path) return m_Excel;
  const bool haveBook = !m_Excel.m_workbook.IsEmpty();
  if (haveBook && m_Excel.GetWorkbookFullName() == path) return m_Excel;
  if (haveBook) {
    m_Excel.CloseWorkbook(FALSE, nullptr);
    // Nothing of the closed workbook stays held: when the next open fails,
    // a later call must not take the closed one for open.
    m_Excel.m_cells.ReleaseDispatch();
    m_Excel.m_sheet.ReleaseDispatch();
    m_Excel.m_workbook.ReleaseDispatch();
  }
  BOOL opened;
  {
    BusyScope busy(busyParent, FileNameOf(path, true));
    opened = m_Excel.OpenWorkbook(path);
  }
  if (!opened) {
    MessageBoxFmt(res::IDP_WORKBOOK_OPEN_FAILED, MB_OK, path);
    AfxThrowUserException();
  }
  return m_Excel;
}

void CServerAccessors::QuitBRIX() { m_BRIXSys.Quit(); }
void CServerAccessors::QuitExcel() { m_Excel.Quit(); }

CServerAccessors& Servers() {
  static CServerAccessors servers;
  return servers;
}

void InstallSheetWorkbookAccess(std::function<std::string()> workbookPath) {
  SetSheetWorkbookAccess([workbookPath]() -> CExcelWrapper* {
    const std::string path = workbookPath();
    return &Servers().GetExcel(path.c_str(), nullptr);
  });
}

}  // namespace qelso
