// The application's clients of the TEMBRA application and of the spreadsheet
// application, handed out started and with the wanted file open. Failures are
// reported here and end the caller's command with CUserException.
#pragma once

#include "app/base/uiservices.h"
#include "app/exchange/brix.h"
#include "app/exchange/excelwrapper.h"
#include "app/exchange/wyx.h"

#include <functional>
#include <string>

namespace qelso {

class CServerAccessors {
 public:
  CServerAccessors() = default;
  ~CServerAccessors();
  CServerAccessors(const CServerAccessors&) = delete;
  CServerAccessors& operator=(const CServerAccessors&) = delete;

  // path nullptr: only started. The busy line names the file while it opens.
  CBRIXSysWrapper& GetBRIX(const char* path, WindowHandle busyParent = nullptr);
  CExcelWrapper& GetExcel(const char* path, WindowHandle busyParent = nullptr);
  void QuitBRIX();
  void QuitExcel();

  // The measurement-analysis application of the file's extension with the file open
  // (wyxservers.cpp); a running server of another type is stopped first.
  CWYXWrapper& GetWYX(const char* path, BOOL visible);
  CWYXWrapper& ConnectWYX(int type);
  void QuitWYX();
  // Tells (information only) when the server is older than required; FALSE for a bad type.
  BOOL CheckWYXVersion(int type);

  // Declared in this order: destroyed in reverse, each releasing its server.
  CBRIXSysWrapper m_BRIXSys;
  CExcelWrapper m_Excel;
  CWYXWrapper m_WYX;
};

// The accessors of the process (the application object's).
CServerAccessors& Servers();

// The worksheet writers reach the project's working workbook through
// GetExcel; workbookPath gives its path when a writer needs it.
void InstallSheetWorkbookAccess(std::function<std::string()> workbookPath);

}  // namespace qelso
