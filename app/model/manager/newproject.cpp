// The project manager's new project, reset, checks and dialog-driven operations.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/base/paths.h"
#include "app/base/uiservices.h"
#include "app/exchange/brix.h"
#include "app/exchange/excelwrapper.h"
#include "app/exchange/servers.h"
#include "app/model/data/excel2text.h"
#include "app/model/data/seadatatext.h"
#include "app/model/manager/projectmanager.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/model/reports/ercheck.h"
#include "app/model/steps/editerdatabase.h"
#include "app/res/resource.h"
#include "platform/automation/dispatch.h"

namespace fs = std::filesystem;

namespace qelso {

namespace {

constexpr unsigned kCodeInputSheet = 1012;
constexpr unsigned kCodeErCheck = 1014;
constexpr unsigned kCodeNgIpCheck = 1210;
constexpr unsigned kCodePostProcessor = 1220;
constexpr long kXlsxFormat = 51;
constexpr const char* kResultWorkbook = "Result.xlsx";
constexpr const char* kInputSheet = "INPUT";

// The user's settings file, where the installation folder of the SEA application is set.
std::string UserSettingsFile() {
  // The result is only shown in ConvertDatabases' message, so the last fallback can be a literal
  // "~/.config", which no file call would expand.
  std::string base;
  // Only an absolute value counts: an unset, empty or relative one falls through to HOME. With
  // HOME=/home/u the folder becomes /home/u/.config.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::string(home) + "/.config";
  else
    base = "~/.config";
  return base + "/Dravenhall.ini";
}

}  // namespace

std::string CQELSOProjectManager::ResultWorkbookFolder() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::string(home) + "/.local/share";
  // Without a usable variable the result stays empty and CreateResultWorkbook stops there;
  // appending to an empty base would give "/QELSO/" at the file system's root.
  if (base.empty()) return "";
  return base + "/QELSO/";
}

int CQELSOProjectManager::RunProjectDialog(int mode) {
  if (!m_pProject) return 0;
  ManagerDialogRequest r;
  r.kind = ManagerDialog::Project;
  r.project = m_pProject;
  r.editMode = mode;
  return Ui().RunManagerDialog(r, nullptr) == IDOK ? 1 : 0;
}

int CQELSOProjectManager::NewProject() {
  if (!RunProjectDialog(1)) return 0;
  // A cancelled save leaves no project folder: preparing would scatter the working files
  // into whatever folder the program runs in.
  if (!SaveDocument()) return 0;
  if (!PrepareProject()) return 0;
  // The first save settled the folder; this one stores what preparing changed in the project, such
  // as the workbook path set by CreateResultWorkbook.
  return SaveDocument();
}

// The order matters: CreateResultWorkbook sets the stored workbook path that CopyWorkingFiles
// copies from, and the database edit and the gathering need the fresh model copy and the converted
// text files. A failure leaves the results of the earlier steps in place.
int CQELSOProjectManager::PrepareProject() {
  if (!m_pProject || GetProjectFolder().empty()) return 0;
  WaitCursor wait;
  if (!CreateResultWorkbook()) return 0;
  if (!CopyWorkingFiles()) return 0;
  if (!ConvertDatabases()) return 0;
  if (AppState().m_bAcousticOnly && !RunEditERDatabase()) return 0;
  return GatherExperimentalData();
}

int CQELSOProjectManager::CreateResultWorkbook() {
  const std::string folder = ResultWorkbookFolder();
  std::error_code ec;
  // The comma expression tests ec, not the return value: create_directories also returns false
  // when the folder is already there, which is no failure.
  if (folder.empty() || (fs::create_directories(folder, ec), ec)) return 0;
  const std::string path = folder + kResultWorkbook;
  // The path is the same for every project, so a Result.xlsx made earlier is replaced.
  fs::remove(path, ec);
  CExcelWrapper& x = Servers().GetExcel(nullptr);
  if (!x.OpenWorkbook(nullptr)) return 0;
  x.AddSheet(kInputSheet, 1);
  const int input = x.FindSheet(kInputSheet);
  // INPUT is added before the others go, so the workbook is never without a sheet. Counting down
  // keeps the indexes still to be visited valid: with INPUT at 2 of 4, sheets 4, 3 and 1 are
  // deleted.
  for (int i = x.GetSheetCount(); i >= 1; --i)
    if (i != input) x.DeleteSheet(i);
  const BOOL saved = x.SaveWorkbook(path.c_str(), kXlsxFormat);
  // Ends the session before the result of the save is looked at, so it is closed on both outcomes.
  x.Terminate();
  if (!saved) return 0;
  m_pProject->SetWorkbookPath(path);
  return 1;
}

int CQELSOProjectManager::CopyWorkingFiles() {
  // A model the server holds open would be saved over its fresh copy by the next step.
  Servers().QuitBRIX();
  // In each pair the argument false gives the stored file and true its working copy. The model
  // goes first; when its copy fails the workbook is not copied.
  const std::pair<std::string, std::string> copies[] = {
      {m_pProject->GetModelPath(false), m_pProject->GetModelPath(true)},
      {m_pProject->GetWorkbookPath(false), m_pProject->GetWorkbookPath(true)}};
  for (const auto& [from, to] : copies)
    if (!CopyOver(from, to)) return 0;
  return 1;
}

int CQELSOProjectManager::ConvertDatabases() {
  std::string dir = GetBrixInstallDir();
  if (dir.empty()) {
    // Said here: the caller's "could not be prepared" does not tell what is missing.
    MessageBoxFmt(res::IDP_NO_BRIX_INSTALL_DIR, MB_OK | MB_ICONEXCLAMATION, UserSettingsFile());
    return 0;
  }
  // Either kind of separator at the end is accepted, so the setting may be written with or without
  // one.
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  const std::string folder = GetProjectFolder();
  // Exceptions of the conversion end here as a plain 0, so PrepareProject's callers see an
  // ordinary failed step. When the second workbook fails, the text of the first has already been
  // written.
  try {
    ZeExcel2Text converter(FALSE);
    converter.Convert(dir + "Database/EXP_ER.xlsx", folder + "EXP_ER.txt", 1);
    converter.Convert(dir + "Database/BRIX_TDLF.xlsx", folder + "BRIX_TDLF.txt", 1);
  } catch (const CUserException&) {
    return 0;  // the converter has told why
  } catch (const COleDispatchException&) {
    return 0;
  } catch (const COleException&) {
    return 0;
  }
  return 1;
}

int CQELSOProjectManager::RunEditERDatabase() {
  CBRIXSysWrapper& brix = OpenModel();
  // The model is saved only after a successful edit.
  if (!m_pProject->GetEditERDatabase()->EditDatabases()) return 0;
  return SaveModel(brix);
}

int CQELSOProjectManager::MakeInputSheet() {
  ManagerDialogRequest r;
  r.kind = ManagerDialog::InputSheet;
  r.modelPath = m_pProject->GetModelPath(true);
  r.workbookPath = m_pProject->GetWorkbookPath(true);
  if (Ui().RunManagerDialog(r, nullptr) != IDOK) return 0;
  // Set, not raised: new input cases make every later stage stale.
  const unsigned before = m_pProject->GetProgressCode();
  m_pProject->SetProgressCode(kCodeInputSheet);
  if (SaveDocument()) return 1;
  // The code in memory goes back to the one held before the dialog. From 1220, OK gives 1012, and
  // a failed save gives 1220 again.
  m_pProject->SetProgressCode(before);
  return 0;
}

// Check needs a default constructor and a Run() that gives nonzero on success. The definition can
// stay in this source file because both instantiations, RunERCheck and RunNgIPCheck, are here.
template <class Check>
int CQELSOProjectManager::RunWorkbookCheck(unsigned code) {
  // Called for its effect, the reference being dropped: the model has to be open before the check
  // runs. A failure leaves by CUserException, so there is no result to test.
  OpenModel();
  Servers().QuitExcel();
  CExcelWrapper& x = OpenWorkbook();
  if (!x.OpenFileQuietly((GetProgramFolder() + kAddInBook).c_str())) return 0;
  if (!Check().Run()) return 0;
  x.SetVisible(TRUE);
  // Saved before the code is raised, so a stored code does not announce check results that the
  // workbook file lacks.
  if (!x.SaveWorkbook(nullptr, kXlsxFormat)) return 0;
  return RaiseAndSave(code);
}

int CQELSOProjectManager::RunERCheck() { return RunWorkbookCheck<CIExERCheck>(kCodeErCheck); }

int CQELSOProjectManager::RunNgIPCheck() { return RunWorkbookCheck<CNgIPCheck>(kCodeNgIpCheck); }

int CQELSOProjectManager::RunPostProcessor() {
  Servers().QuitExcel();
  ManagerDialogRequest r;
  r.kind = ManagerDialog::PostProcessor;
  r.project = m_pProject;
  if (Ui().RunManagerDialog(r, nullptr) != IDOK) return 0;
  return RaiseAndSave(kCodePostProcessor);
}

int CQELSOProjectManager::ResetProject() {
  if (!m_pDoc || !m_pProject) return 0;
  // Copied into locals because the old project, which holds these values, is destroyed further
  // down.
  const std::string model = m_pProject->GetModelPath(false);
  const int symmetry = m_pProject->m_nSymmetryType;
  const std::string workbook = m_pProject->GetWorkbookPath(false);
  const std::string file = m_pProject->GetProjectFilePath();
  auto fresh = std::make_unique<CQELSOProject>(true);
  fresh->SetModelPath(model);
  fresh->m_nSymmetryType = symmetry;
  fresh->SetWorkbookPath(workbook);
  fresh->SetProjectFilePath(file);
  // Taken before the move, which leaves fresh null. The assignment to the document then destroys
  // the old project, so pointers to it obtained earlier must not be used afterwards.
  m_pProject = fresh.get();
  m_pDoc->m_pProject = std::move(fresh);
  // The workbook path carried over lasts only until CreateResultWorkbook succeeds and sets its
  // own.
  if (!PrepareProject()) return 0;
  return SaveDocument();
}

}  // namespace qelso
