/*
 * Runs a project's calculation stages, prepares the experimental data in the model, and records
 * the progress. RunStage hands a stage to its runner, which shows the stage's text, calculates and
 * ends in RaiseAndSave, so a stage counts as done only when the project file is written. Model and
 * workbook are reached through the shared servers, opened on the working copies. A
 * model-information build that stops for missing data takes a side path through the databases and
 * sets m_bRetryWithDatabase. Results are 1 for success and 0 for failure or a cancelled dialog.
 */
#include "app/model/manager/projectmanager.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "app/base/appstate.h"
#include "app/base/paths.h"
#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/exchange/brix.h"
#include "app/exchange/servers.h"
#include "app/model/data/dbsupport.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/model/steps/steps.h"
#include "app/res/resource.h"
#include "gfx/warnbox.h"
#include "melmt/zecom_func.h"

namespace fs = std::filesystem;

namespace qelso {

namespace {

constexpr unsigned kCodeGathered = 1010;
// The build's main bar stops here when measured pairs or total DLFs are missing.
constexpr int kMissingDataStage = 7;
constexpr double kInitialClf = 1e-20;
constexpr const char* kErDatabaseFile = "EXP_ER.txt";
constexpr const char* kTdlfDatabaseFile = "BRIX_TDLF.txt";
constexpr const char* kErDatabaseElement = "ER Database";
constexpr const char* kTdlfDatabaseElement = "TDLF Database";

// Text id 0 leaves the text already on display.
void SetProgressText(unsigned textId) {
  if (textId) SetText1(GetProgressDialog(), LoadStringId(textId));
}

// A band label without blanks, as a number.
double LabelFrequency(const std::string& label) {
  // Blanks go first because from_chars stops at the first character that cannot belong to the
  // number: "1 250 Hz" becomes "1250Hz" and gives 1250. A label that does not start with a number
  // leaves v at 0.
  std::string s;
  for (char c : label)
    if (c != ' ') s += c;
  double v = 0.0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// "Description|*.ext||" from the document string's filter name and extension.
std::string ProjectFileFilter() {
  std::vector<std::string> parts;
  std::istringstream in(LoadStringId(res::IDR_MAINFRAME));
  for (std::string part; std::getline(in, part, '\n');) parts.push_back(part);
  // The filter name and the extension are the fourth and fifth lines of the document string.
  // "Project" and ".qel" give "Project|*.qel||"; with either missing or empty the fixed filter
  // below is used.
  if (parts.size() > 4 && !parts[3].empty() && !parts[4].empty())
    return parts[3] + "|*" + parts[4] + "||";
  return "QELSO (*.qel)|*.qel||";
}

// The text files of the project folder by name, backups aside (a first completion makes
// them without changing a database).
std::map<std::string, std::string> TextFileSnapshot() {
  // Maps each file name to the file's whole content, so that two snapshots can be compared byte by
  // byte. Without a project folder the map is empty.
  std::map<std::string, std::string> files;
  const std::string folder = GetProjectFolder();
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return files;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    auto endsWith = [&name](const std::string& tail) {
      return name.size() >= tail.size() &&
             name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (!entry.is_regular_file(ec) || !endsWith(".txt") || endsWith("_org.txt")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[name] = bytes.str();
  }
  return files;
}

// Whether the completion wrote anything new into a file it may save to: the files of the
// databases it loaded, their text copies and the project's own copies, all in the project
// folder.
bool DatabasesChanged(const CDbSupportProcessor& db,
                      const std::map<std::string, std::string>& before,
                      const std::map<std::string, std::string>& after) {
  // A set, since a loaded database is often one of the two standard files. For a loaded "My.xlsx"
  // both "My.xlsx" and "My.txt" go in: the snapshots hold only .txt files, so the first is absent
  // from both and counts as unchanged, while a rewritten text copy shows up under the second.
  std::set<std::string> names = {kErDatabaseFile, kTdlfDatabaseFile};
  for (const std::string& loaded : {db.m_strErPath, db.m_strTdlfPath}) {
    if (loaded.empty()) continue;
    names.insert(FileNameOf(loaded, true));
    names.insert(FileNameOf(loaded, false) + ".txt");
  }
  for (const std::string& name : names) {
    const auto b = before.find(name), a = after.find(name);
    // A file that appeared or vanished is a change. Past this line the name is in both maps or in
    // neither, so testing one iterator is enough before both are read.
    if ((b == before.end()) != (a == after.end())) return true;
    if (a != after.end() && a->second != b->second) return true;
  }
  return false;
}

}  // namespace

// Both pointers are borrowed: the document owns the project. Code that replaces the document's
// project must renew m_pProject too, as ResetProject does.
CQELSOProjectManager::CQELSOProjectManager() : m_pDoc(AppState().m_pCurrentDoc) {
  if (m_pDoc) m_pProject = m_pDoc->m_pProject.get();
}

CQELSOProjectManager::~CQELSOProjectManager() = default;

// ---- saves and servers ---------------------------------------------------------------------

int CQELSOProjectManager::SaveDocument() {
  std::string path = m_pDoc ? m_pDoc->GetPathName() : std::string();
  if (!m_pDoc || !m_pDoc->m_pProject) {
    MessageBoxFmt(res::IDP_PROJECT_NOT_SAVED, MB_OK, path);
    return 0;
  }
  // A document without a path name has not been saved yet; the project's own file path is offered
  // as the starting point. Leaving the dialog without a choice counts as a failed save, which
  // NewProject relies on to stop before preparing.
  if (path.empty()) {
    path = m_pProject->GetProjectFilePath();
    if (!SaveFileDialog(path, "qel", ProjectFileFilter(), "")) {
      MessageBoxFmt(res::IDP_PROJECT_NOT_SAVED, MB_OK, path);
      return 0;
    }
  }
  if (m_pDoc->OnSaveDocument(path)) return 1;
  // The document has told why the write failed; this tells what it means for the command.
  MessageBoxFmt(res::IDP_PROJECT_NOT_SAVED, MB_OK, path);
  return 0;
}

// Code 0 saves the project without touching its progress; ModeCode returns it for modes that have
// no stage. If a project at 1010 is raised and the save then fails, it is put back to 1010.
int CQELSOProjectManager::RaiseAndSave(unsigned code) {
  const unsigned before = m_pProject->GetProgressCode();
  if (code) m_pProject->RaiseProgressCode(code);
  if (SaveDocument()) return 1;
  // Nothing on disk says the stage is done, so neither may the project.
  m_pProject->SetProgressCode(before);
  return 0;
}

// Opens the working copy. The model at GetModelPath(false) stays as the source from which
// FetchFromDatabases makes a fresh copy.
CBRIXSysWrapper& CQELSOProjectManager::OpenModel() {
  return Servers().GetBRIX(m_pProject->GetModelPath(true).c_str());
}

CExcelWrapper& CQELSOProjectManager::OpenWorkbook() {
  return Servers().GetExcel(m_pProject->GetWorkbookPath(true).c_str());
}

// Replaces an existing target. An empty source path is caught before the file system is asked, and
// errors arrive through ec instead of as exceptions, so both cases end in the same message and
// callers need only return 0.
int CQELSOProjectManager::CopyOver(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!from.empty() && fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec)
    return 1;
  MessageBoxFmt(res::IDP_COPY_FAILED, MB_OK, from, to);
  return 0;
}

int CQELSOProjectManager::SaveModel(CBRIXSysWrapper& brix) {
  if (brix.Save()) return 1;
  MessageBoxFmt(res::IDP_MODEL_NOT_SAVED, MB_OK, m_pProject->GetModelPath(true));
  return 0;
}

// ---- step runners --------------------------------------------------------------------------

template <class Calc>
int CQELSOProjectManager::RunStep(const StepStage& stage, unsigned code, Calc calc) {
  SetProgressText(stage.textId);
  // A failed calculation returns before RaiseAndSave, so the runner neither raises the code nor
  // saves the project.
  if (!calc()) return 0;
  return RaiseAndSave(code);
}

// This and the similar runners below differ only in the stage they look up and the step object
// they call. The step is fetched inside the lambda, hence after the progress text has been set.
int CQELSOProjectManager::RunExteriorModel() {
  const StepStage& s = StageOf(StepElement::ExteriorModel);
  return RunStep(s, s.code, [this] { return m_pProject->GetExteriorModel()->Calculate(); });
}

int CQELSOProjectManager::RunExteriorDClfTDlf() {
  const StepStage& s = StageOf(StepElement::ExteriorDClfTDlf);
  return RunStep(s, s.code, [this] { return m_pProject->GetExteriorDClfTDlf()->Calculate(); });
}

int CQELSOProjectManager::RunExteriorClfDip() {
  const StepStage& s = StageOf(StepElement::ExteriorClfDip);
  return RunStep(s, s.code, [this] { return m_pProject->GetExteriorClfDip()->Calculate(); });
}

int CQELSOProjectManager::RunTrCLF2Targets() {
  const StepStage& s = StageOf(StepElement::TrCLF2Targets);
  return RunStep(s, s.code, [this] { return m_pProject->GetTrCLF2Targets()->Calculate(); });
}

int CQELSOProjectManager::RunPanelClfs() {
  const StepStage& s = StageOf(StepElement::PanelClfs);
  return RunStep(s, s.code, [this] { return m_pProject->GetPanelClfs()->Calculate(); });
}

namespace {
// The row of a two-mode step's mode; another mode runs with the first row's text and no code.
unsigned ModeCode(StepElement element, int mode) {
  // StageOf is asked for a mode only when it is 0 or 1. For another mode, such as 2, the
  // calculation still runs, but RaiseAndSave receives 0 and only saves.
  return mode == 0 || mode == 1 ? StageOf(element, mode).code : 0;
}
}  // namespace

int CQELSOProjectManager::RunSip2PanelClfs(int mode) {
  return RunStep(StageOf(StepElement::Sip2PanelClfs), ModeCode(StepElement::Sip2PanelClfs, mode),
                 [this, mode] { return m_pProject->GetSip2PanelClfs()->Calculate(mode); });
}

int CQELSOProjectManager::RunRadClfs(int mode) {
  return RunStep(StageOf(StepElement::RadClfs), ModeCode(StepElement::RadClfs, mode),
                 [this, mode] { return m_pProject->GetRadClfs()->Calculate(mode); });
}

int CQELSOProjectManager::RunCavity2PanelClfs(int mode) {
  return RunStep(StageOf(StepElement::Cavity2PanelClfs),
                 ModeCode(StepElement::Cavity2PanelClfs, mode),
                 [this, mode] { return m_pProject->GetCavity2PanelClfs()->Calculate(mode); });
}

int CQELSOProjectManager::RunRadClfDip() {
  const StepStage& s = StageOf(StepElement::RadClfDip);
  return RunStep(s, s.code, [this] { return m_pProject->GetRadClfDip()->Calculate(); });
}

int CQELSOProjectManager::RunExteriorIDCGClf() {
  const StepStage& s = StageOf(StepElement::ExteriorIDCGClf);
  return RunStep(s, s.code, [this] { return m_pProject->GetExteriorIDCGClf()->Calculate(); });
}

int CQELSOProjectManager::RunTrRadClf() {
  const StepStage& s = StageOf(StepElement::TrRadClf);
  return RunStep(s, s.code, [this] { return m_pProject->GetTrRadClf()->Calculate(); });
}

int CQELSOProjectManager::RunA2SNegativeClfFix() {
  const StepStage& s = StageOf(StepElement::A2SNegativeClfFix);
  return RunStep(s, s.code, [this] { return m_pProject->GetA2SNegativeClfFix()->Calculate(); });
}

int CQELSOProjectManager::RunSI2SNegativeClfFix() {
  const StepStage& s = StageOf(StepElement::SI2SNegativeClfFix);
  return RunStep(s, s.code, [this] { return m_pProject->GetSI2SNegativeClfFix()->Calculate(); });
}

int CQELSOProjectManager::RunExportModelData() {
  const StepStage& s = StageOf(StepElement::ExportModelData);
  SetProgressText(s.textId);
  // Opened before the calculation, and the reference is kept for saving the same model afterwards.
  // The save comes before RaiseAndSave, so the progress code cannot claim an export that the model
  // file lacks.
  CBRIXSysWrapper& brix = OpenModel();
  if (!m_pProject->GetExportModelData()->Calculate()) return 0;
  if (!SaveModel(brix)) return 0;
  brix.SetVisible(TRUE);
  return RaiseAndSave(s.code);
}

int CQELSOProjectManager::RunResults() {
  const StepStage& s = StageOf(StepElement::Results);
  SetProgressText(s.textId);
  CBRIXSysWrapper& brix = OpenModel();
  brix.SetVisible(TRUE);
  CExcelWrapper& excel = OpenWorkbook();
  if (!m_pProject->GetResults()->Calculate()) return 0;
  // Both documents were opened before the calculation. The model is saved first, and if that fails
  // neither the workbook nor the progress code is written.
  if (!SaveModel(brix)) return 0;
  excel.SaveWorkbook(nullptr, 0);
  return RaiseAndSave(s.code);
}

// Only the two-mode steps receive stage.mode. There is no default branch, so a compiler that warns
// about unhandled enumerators reports a new element without a case; one that breaks out, like
// EditERDatabase, ends as 0.
int CQELSOProjectManager::RunStage(const StepStage& stage) {
  switch (stage.element) {
    case StepElement::ModelInfo: return BuildModelInfo();
    case StepElement::ExteriorModel: return RunExteriorModel();
    case StepElement::ExteriorDClfTDlf: return RunExteriorDClfTDlf();
    case StepElement::ExteriorClfDip: return RunExteriorClfDip();
    case StepElement::TrCLF2Targets: return RunTrCLF2Targets();
    case StepElement::PanelClfs: return RunPanelClfs();
    case StepElement::Sip2PanelClfs: return RunSip2PanelClfs(stage.mode);
    case StepElement::RadClfs: return RunRadClfs(stage.mode);
    case StepElement::RadClfDip: return RunRadClfDip();
    case StepElement::Cavity2PanelClfs: return RunCavity2PanelClfs(stage.mode);
    case StepElement::ExteriorIDCGClf: return RunExteriorIDCGClf();
    case StepElement::TrRadClf: return RunTrRadClf();
    case StepElement::ExportModelData: return RunExportModelData();
    case StepElement::Results: return RunResults();
    case StepElement::A2SNegativeClfFix: return RunA2SNegativeClfFix();
    case StepElement::SI2SNegativeClfFix: return RunSI2SNegativeClfFix();
    case StepElement::EditERDatabase: break;  // part of preparing a project
  }
  return 0;
}

// ---- the model-information build -----------------------------------------------------------

int CQELSOProjectManager::BuildModelInfo() {
  // Cleared at the start of every build, so that a flag from an earlier one cannot ask for another
  // retry.
  m_bRetryWithDatabase = FALSE;
  const StepStage& s = StageOf(StepElement::ModelInfo);
  SetProgressText(s.textId);
  Servers().QuitExcel();
  OpenModel();
  CExcelWrapper& excel = OpenWorkbook();
  if (m_pProject->GetModelInfo()->Build()) {
    excel.SaveWorkbook(nullptr, 0);
    return RaiseAndSave(s.code);
  }
  const IProgressWindow* progress = GetProgressDialog();
  // The position of the main bar is the only sign of why the build stopped, so without a progress
  // dialog no databases are fetched. The constant must follow the build if its stages are
  // renumbered.
  if (progress && progress->GetPos(true) == kMissingDataStage) {
    SetProgressText(res::IDS_PROG_FETCH_DATABASES);
    // The build still returns 0 after a successful fetch; the flag alone says that new data is in
    // the model and that building again can get further.
    if (FetchFromDatabases()) m_bRetryWithDatabase = TRUE;
  }
  return 0;
}

int CQELSOProjectManager::FetchFromDatabases() {
  // Has to be taken before Run, which may rewrite these files; the second snapshot, taken after
  // it, is compared with this one.
  const auto before = TextFileSnapshot();
  CDbSupportProcessor db;
  if (!db.Run()) return 0;
  // The build would read the same data again and stop where it stopped.
  if (!DatabasesChanged(db, before, TextFileSnapshot())) return 0;
  // The fresh copy matters: EnsureModelDatabaseElement accepts an element that is already there by
  // name, so the old working copy could keep the data from before the completion. The server is
  // quit first so that it does not hold the file being replaced.
  Servers().QuitBRIX();
  if (!CopyOver(m_pProject->GetModelPath(false), m_pProject->GetModelPath(true))) return 0;
  return GatherExperimentalData();
}

// ---- experimental data into the model ------------------------------------------------------

int CQELSOProjectManager::GatherExperimentalData() {
  CBRIXSysWrapper& brix = OpenModel();
  if (!CheckExperimentalDlf(brix)) return 0;

  // The list size is tested before item 0 is asked for, so a model without model data yields
  // false. It is used twice: to see whether the initial model must be made, and to fetch the data
  // once it has been.
  auto firstModelData = [&brix](CZeCOM_BRIXModelData& data) {
    CZeCOM_MElementList list;
    return brix.GetBRIXModelData(list) && list.GetSize() > 0 && list.GetItem(0, data);
  };
  CZeCOM_BRIXModelData data;
  // A model that already has model data skips the imports and the initial model and goes straight
  // to InitClf, which therefore runs on both paths.
  if (!firstModelData(data)) {
    const std::string folder = GetProjectFolder();
    if (!EnsureModelDatabaseElement(brix, folder + kErDatabaseFile, kErDatabaseElement) ||
        !EnsureModelDatabaseElement(brix, folder + kTdlfDatabaseFile, kTdlfDatabaseElement))
      return 0;
    brix.SetVisible(TRUE);
    const std::string workbook = m_pProject->GetWorkbookPath(true);
    // The initial model is made only if the flattening succeeded. The result is kept in a variable
    // so that the window is hidden again on failure as well.
    const BOOL made =
        brix.FlattenHighFreqExpErs(workbook.c_str()) && brix.CreateSimpleInitialModel();
    brix.SetVisible(FALSE);
    if (!made || !firstModelData(data)) return 0;
    data.SetEnvironment(1);
  }
  if (!data.InitClf(kInitialClf, TRUE)) return 0;
  if (!SaveModel(brix)) return 0;
  // Raised in memory only, after the model is safely on disk. NewProject and ResetProject write it
  // to the project file when they save after preparing.
  m_pProject->RaiseProgressCode(kCodeGathered);
  return 1;
}

// Passes when the main target subsystem has a positive value where its own row and column meet;
// only the value at index 0 is looked at. Otherwise the user is asked, and on consent the result
// is that of AddExperimentalTdlf, without a second look at the matrix.
int CQELSOProjectManager::CheckExperimentalDlf(CBRIXSysWrapper& brix) {
  const std::string name = brix.GetMainTargetSubsystem();
  CZeCOM_BRIXDaqData daq;
  if (!brix.GetDAQData(daq)) {
    AfxMessageBox("COM:Failed to get the experimental data in TEMBRA.", MB_OK);
    return 0;
  }
  daq.UpdateExpSEAData();
  CZeCOM_MatFunc matrix;
  if (!daq.GetClfDlfMatrix(matrix)) {
    AfxMessageBox("COM:Failed to get the experimental CLF/DLF data in TEMBRA.", MB_OK);
    return 0;
  }
  // The matrix is searched under the decorated name, with the "-" that DecorateSubsystemName gives
  // acoustic subsystems: "Cabin" is looked up as "Cabin-". The message and the new data set use
  // the plain name.
  const std::string decorated = name + "-";
  const long row = matrix.GetRowSubsystemIndex(decorated.c_str());
  const long column = matrix.GetColSubsystemIndex(decorated.c_str());
  // The indexes are tested first, because a negative one must not reach GetValue.
  if (row >= 0 && column >= 0 && matrix.GetValue(0, row, column) > 0.0) return 1;
  const std::string text = FormatMessageText(LoadStringId(res::IDP_NO_POSITIVE_DLF), {name});
  // A box that cannot be shown is no consent.
  if (GfxWarningBox(text.c_str(), 1, nullptr) != 1) return 0;
  return AddExperimentalTdlf(name, daq);
}

int CQELSOProjectManager::AddExperimentalTdlf(const std::string& name, CZeCOM_BRIXDaqData& daq) {
  CBRIXSysWrapper& brix = Servers().GetBRIX(nullptr);
  CZeCOM_BRIXExp experiment;
  CZeCOM_DAQExperiment dataSet;
  // If the pair already has this data set, nothing is added; its parent experiment is fetched only
  // so that the message below can name it.
  if (daq.GetExpPair(name, name, "CD", 1, dataSet)) {
    dataSet.GetParent(experiment);
  } else {
    if (!daq.AddExpPair(name, name, 0, experiment)) {
      AfxMessageBox(FormatMessageText("COM:Failed to add a experimental TDLF data [%s].", {name}),
                    MB_OK);
      return 0;
    }
    experiment.AddNewExpData(FALSE, dataSet);
    dataSet.SetEnabled(TRUE);
    CStringVector bands;
    const long count = brix.GetFreqList(bands);
    CZeCOM_Func dlf;
    dataSet.AddDlfData(0, count, dlf);
    // Runs to the shorter of the reported count and the list actually filled. Only band
    // frequencies are passed here, no loss values: a label "500" sets its entry to 500.
    for (long i = 0; i < count && static_cast<size_t>(i) < bands.size(); ++i)
      dlf.SetDataIndex(i, LabelFrequency(bands[static_cast<size_t>(i)]));
  }
  brix.ResetBrowserWindow();
  brix.SetVisible(TRUE);
  // The model window is already visible while this message waits. Cancel returns 0 before
  // SaveModel, so the added data set is not saved here.
  if (MessageBoxFmt(res::IDP_TDLF_DATA_ADDED, MB_OKCANCEL | MB_ICONINFORMATION,
                    experiment.GetName(), dataSet.GetName()) != IDOK)
    return 0;
  if (!SaveModel(brix)) return 0;
  // Closing and reopening makes the next steps work from the saved file, with the window hidden
  // again.
  Servers().QuitBRIX();
  OpenModel().SetVisible(FALSE);
  return 1;
}

int CQELSOProjectManager::EnsureModelDatabaseElement(CBRIXSysWrapper& brix, const std::string& file,
                                                     const std::string& name) {
  CZeCOM_MElement found;
  // An element of this name is accepted as it is and the file is not read, so newer text reaches
  // the model only if the element is absent. For an import, an empty string from ImportData means
  // failure.
  if (brix.FindOneName(name, -1, TRUE, found)) return 1;
  return brix.ImportData(file, name).empty() ? 0 : 1;
}

}  // namespace qelso
