/*
 * Gives the stages of the model-information build the two automation clients, the current project
 * and the header line of their text files. The two checks show their own message before returning
 * false, so a stage such as ReadInputPowerFiles just returns 0. Clients and project are fetched
 * anew at each call.
 */
#include "app/model/modelinfo/buildsupport.h"

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/base/version.h"
#include "app/exchange/servers.h"
#include "app/model/data/seadatatext.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/res/resource.h"

namespace qelso {

CBRIXSysWrapper& BuildBrix() { return Servers().GetBRIX(nullptr); }

CExcelWrapper& BuildExcel() { return Servers().GetExcel(nullptr); }

CQELSOProject* BuildProject() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  // The document keeps ownership; ResetProject replaces the object, so the pointer must not be
  // held across a reset.
  return doc ? doc->m_pProject.get() : nullptr;
}

std::string CheckFileHeader() {
  // The program file does not change while it runs.
  static const std::string description = [] {
    // A failed load gives an empty description, which is then kept for the whole run as well.
    CVerRes res;
    return res.Load(ProgramModulePath()) ? res.GetFileDescription() : std::string();
  }();
  return "#@" + DateNow() + " " + TimeNow() + " " + description + " " + ProgramVersionString() +
         " [1J Input Energy Data]";
}

bool CheckProjectFileName(const std::string& name) {
  if (!NameLeavesFolder(name)) return true;
  MessageBoxFmt(res::IDP_FILE_NAME_OUTSIDE_PROJECT, MB_OK, name);
  return false;
}

bool SelectInputSheet(CExcelWrapper& excel) {
  if (excel.SelectSheet(excel.FindSheet("INPUT"))) return true;
  MessageBoxFmt(res::IDP_SHEET_ACTIVATE_FAILED, MB_OK, "INPUT");
  return false;
}

}  // namespace qelso
