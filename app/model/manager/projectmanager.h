// The project manager: runs one stage of the pipeline per call. Every front-panel command
// builds one on the stack, calls one operation and drops it.
//
//   ProgressScope progress(mainWindow, true);
//   CQELSOProjectManager manager;
//   if (!manager.RunExteriorModel()) ...show the step's failure message
//
// A runner sets the progress window's first line, has its step compute, and only then
// raises the progress code and saves the document; a failed save fails the runner and
// leaves the code where it was. Texts and codes come from the step table
// (app/model/project/steptable.h). Opening the model or the workbook goes through the server
// accessors, which tell their own failure and end the command with CUserException.
#pragma once

#include <string>

#include "app/model/project/steptable.h"
#include "platform/automation/zecom.h"

class CBRIXSysWrapper;
class CExcelWrapper;
class CZeCOM_BRIXDaqData;

namespace qelso {

class CQELSODoc;
class CQELSOProject;

class CQELSOProjectManager {
 public:
  // Takes the application's current document and its project.
  CQELSOProjectManager();
  virtual ~CQELSOProjectManager();
  CQELSOProjectManager(const CQELSOProjectManager&) = delete;
  CQELSOProjectManager& operator=(const CQELSOProjectManager&) = delete;

  // The step runners: 1 when the step ran, the code was raised and the document saved.
  int RunExteriorModel();
  int RunExteriorDClfTDlf();
  int RunExteriorClfDip();
  int RunTrCLF2Targets();
  int RunPanelClfs();
  // Mode 0 or 1 raise the mode's code; any other mode raises none but still saves.
  int RunSip2PanelClfs(int mode);
  int RunRadClfs(int mode);
  int RunCavity2PanelClfs(int mode);
  int RunRadClfDip();
  int RunExteriorIDCGClf();
  int RunTrRadClf();
  int RunA2SNegativeClfFix();
  int RunSI2SNegativeClfFix();
  // Also saves the model and shows the sibling application.
  int RunExportModelData();
  // Also saves the model and the workbook.
  int RunResults();
  // The runner of a row of the step table (the model-information build included).
  int RunStage(const StepStage& stage);

  // Builds the model information. When the build stopped for missing measured data, the
  // databases are completed and the experimental data gathered again; when that succeeded
  // and changed a database, m_bRetryWithDatabase is set for the caller to build again.
  int BuildModelInfo();
  // Brings the measured data into the model working copy: the main target's damping
  // checked, a model-data element made when the model has none, its CLFs initialised;
  // saves the model and raises 1010.
  int GatherExperimentalData();
  // 1 when the main target has a positive measured total DLF in band 0, or the user let a
  // TDLF data set be added for it.
  int CheckExperimentalDlf(CBRIXSysWrapper& brix);
  int AddExperimentalTdlf(const std::string& name, CZeCOM_BRIXDaqData& daq);
  // Imports the file under that name unless the model project holds an element of the name.
  int EnsureModelDatabaseElement(CBRIXSysWrapper& brix, const std::string& file,
                                 const std::string& name);
  // The database completion, then the model working copy made again from the stored model
  // and the experimental data gathered into it. 0 also when the completion changed no
  // database: another build would stop where the last one did.
  int FetchFromDatabases();

  // ---- new project, reset, checks and the dialogs (newproject.cpp) ----
  // The project settings dialog on the project, modal (mode 1 edit, 0 browse); 1 unless
  // it ends with Cancel.
  int RunProjectDialog(int mode);
  // The project dialog, a save (which chooses the project folder) and PrepareProject, then
  // a save again. Without a saved project file nothing is prepared.
  int NewProject();
  // Result workbook, working copies, text databases, the acoustic-model database edit
  // ("/AM") and the experimental data (1010). 0 at the first failure; nothing is written
  // while the project has no folder.
  int PrepareProject();
  // "Result.xlsx" with only an INPUT sheet in the user's data folder (ResultWorkbookFolder),
  // stored as the project's workbook.
  int CreateResultWorkbook();
  // The stored model and workbook copied to their working copies; 7005 on failure.
  int CopyWorkingFiles();
  // The installation's database workbooks as "EXP_ER.txt" and "BRIX_TDLF.txt" of the
  // project folder; 0 (no message) without an installation folder.
  int ConvertDatabases();
  // The database edit of the acoustic-model mode; saves the model.
  int RunEditERDatabase();
  // The input-sheet dialog on the working copies; OK sets 1012 (also downwards).
  int MakeInputSheet();
  // The checks into the workbook working copy: 1014 and 1210.
  int RunERCheck();
  int RunNgIPCheck();
  // The post-processor dialog inside the project; OK raises 1220.
  int RunPostProcessor();
  // A new project on the stored model, symmetry, workbook and project file, prepared anew.
  int ResetProject();
  // Where a new project's "Result.xlsx" is made: $XDG_DATA_HOME/QELSO/ (by default
  // ~/.local/share/QELSO/), the program's folder being no place a user may write to.
  static std::string ResultWorkbookFolder();

  // The framework's save of the document: its own path, or a prompt when it has none.
  // A failure is told here (or by the document) and gives 0.
  int SaveDocument();

  CQELSODoc* m_pDoc = nullptr;
  CQELSOProject* m_pProject = nullptr;
  BOOL m_bRetryWithDatabase = FALSE;

 private:
  // Text line, computation, then the code (0: none) raised and the document saved.
  template <class Calc>
  int RunStep(const StepStage& stage, unsigned code, Calc calc);
  // A check of the model into the workbook working copy, with the add-in book open; the
  // workbook is saved before the code is raised.
  template <class Check>
  int RunWorkbookCheck(unsigned code);
  // Raises the code and saves the document; on a failed save the code goes back.
  int RaiseAndSave(unsigned code);
  CBRIXSysWrapper& OpenModel();
  CExcelWrapper& OpenWorkbook();
  // A stored file over its working copy; 0 after a message.
  int CopyOver(const std::string& from, const std::string& to);
  // Saves the model working copy; 0 after a message.
  int SaveModel(CBRIXSysWrapper& brix);
};

}  // namespace qelso
