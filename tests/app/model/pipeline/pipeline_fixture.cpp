/*
 * Sets up a headless project in a temporary folder and runs the application's own document, server
 * and sheet-writing code on it. The constructor works in a fixed order: language strings and
 * message handler first, then the campaign files, then the project with its workbook and INPUT
 * sheet, each step using files or settings left by the one before. Builds and stages then run on
 * the project that doc_ owns, and the servers are reached by path through the process-wide
 * Servers(). The destructor quits those servers and resets the shared settings, so one fixture has
 * to end before the next begins.
 */
#include "tests/app/model/pipeline/pipeline_fixture.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/base/strings.h"
#include "app/exchange/servers.h"
#include "app/exchange/sheetwriters.h"
#include "app/model/data/inputsheet.h"
#include "app/model/manager/projectmanager.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "gfx/hostui.h"
#include "melmt/functable.h"
#include "siblings/sea/fixtures.h"

namespace fs = std::filesystem;

namespace qelso {

namespace {

constexpr const char* kCampaignFile = "campaign.json";
constexpr const char* kWorkbookFile = "Book.xlsx";
constexpr long kXlsxFormat = 51;

void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("pipeline fixture: " + what);
}

}  // namespace

sea::Model FixtureModel(const std::string& fixture) {
  if (fixture == "small") return sea::smallTruthModel();
  if (fixture == "vehicle") return sea::vehicleModel();
  // The prefix is six characters long, so "large:12" passes "12" to std::stoi and asks for size
  // 12. Text that does not start with a number makes std::stoi throw.
  if (fixture.rfind("large:", 0) == 0) return sea::largeModel(std::stoi(fixture.substr(6)));
  throw std::invalid_argument("unknown fixture " + fixture);
}

PipelineFixture::PipelineFixture(const std::string& fixture, PipelineOptions options)
    : trace_("qelso_pipeline_", "project/trace.txt") {
  Require(trace_.Made(), "no temporary folder");
  if (options.keepFolder) trace_.Keep();
  // Both folder strings end with a slash, because every path below is made by plain concatenation.
  root_ = trace_.Folder().string() + "/";
  folder_ = root_ + "project/";
  fs::create_directories(folder_);
  fs::create_directories(root_ + "campaign");
  // Row 14 of the 1 J cases and the message texts come from the language module.
  StringTable strings;
  Require(strings.LoadFile(GetProgramFolder() + "QELSO_eng.lang"), "no English language module");
  SetCurrentStrings(std::move(strings));
  // The warning box answers through the scripted services, as the program's host does.
  GfxSetMessageHandler([](const std::string& text, const std::string&, unsigned type) {
    // The qualified name is needed: inside the class, a plain Ui() would find the member, and this
    // lambda captures no object. Any type other than exactly GFX_MB_OKCANCEL is asked as a plain
    // OK box.
    return qelso::Ui().MessageBoxText(text, type == GFX_MB_OKCANCEL ? MB_OKCANCEL : MB_OK);
  });
  MakeCampaign(fixture, options);
  MakeProject();
}

PipelineFixture::~PipelineFixture() {
  GfxSetMessageHandler(nullptr);
  Servers().QuitBRIX();
  Servers().QuitExcel();
  SetSheetWorkbookAccess(nullptr);
  // The fixture itself never sets these two flags; its users do, as pipeline_driver does after
  // construction. Clearing them here keeps a later fixture in the same process from inheriting the
  // mode.
  AppState().m_bLogToExcel = false;
  AppState().m_bAcousticOnly = false;
  doc_.reset();
  // The folder goes after this, with trace_.
}

void PipelineFixture::MakeCampaign(const std::string& fixture, const PipelineOptions& options) {
  campaignPath_ = root_ + "campaign/" + kCampaignFile;
  if (!options.campaignFile.empty()) {
    const fs::path source(options.campaignFile);
    campaign_ = sea::readProjectFile(options.campaignFile);
    // The copy is named campaign.json whatever the source was called, while the databases and
    // input-power files keep the names the campaign refers to them by.
    fs::copy_file(source, campaignPath_);
    for (const std::string& f : {campaign_.erDatabase, campaign_.tdlfDatabase})
      if (!f.empty()) fs::copy_file(source.parent_path() / f, root_ + "campaign/" + f);
    for (const auto& [name, file] : campaign_.inputPowerFiles)
      fs::copy_file(source.parent_path() / file, root_ + "campaign/" + file);
  } else {
    // The fixture name is looked up only on this branch, so a label such as "campaign", which
    // FixtureModel() would refuse, works when a campaign file is given.
    campaign_ = sea::writeMeasuredProject(FixtureModel(fixture), options.generator, campaignPath_);
  }
  // This has to come before the copying into the project folder, so that the edited campaign
  // reaches both places. File names in the campaign must still match files on disk, since
  // copy_file throws on a missing source.
  if (options.editCampaign) {
    options.editCampaign(campaign_);
    sea::writeProjectFile(campaign_, campaignPath_);
  }
  // What a new project copies into its folder: the model, the text databases and the
  // input-power files of the cases.
  const std::string from = root_ + "campaign/";
  // The target name must stay equal to ModelPath(), which is the file Brix() opens.
  fs::copy_file(campaignPath_, folder_ + "[QELSO]" + kCampaignFile);
  for (const std::string& f : {campaign_.erDatabase, campaign_.tdlfDatabase})
    fs::copy_file(from + f, folder_ + f);
  for (const auto& [name, file] : campaign_.inputPowerFiles)
    fs::copy_file(from + file, folder_ + file);
}

void PipelineFixture::MakeProject() {
  doc_ = std::make_unique<CQELSODoc>();
  doc_->m_pProject = std::make_unique<CQELSOProject>(true);
  CQELSOProject& p = *doc_->m_pProject;
  p.SetProjectFilePath(folder_ + "project.qel");
  p.SetModelPath(campaignPath_);
  p.SetWorkbookPath(root_ + kWorkbookFile);
  const std::string workbook = WorkbookPath();
  // The path is captured by value because the callback outlives this function; it stays installed
  // until the destructor clears it.
  SetSheetWorkbookAccess([workbook]() { return &Servers().GetExcel(workbook.c_str()); });

  // The model data element that the new-project sequence has the server make.
  CBRIXSysWrapper& brix = Brix();
  Require(brix.CreateSimpleInitialModel(), "the server made no model data");
  Require(brix.Save(), "the model working copy was not saved");

  // An empty workbook, then the INPUT sheet.
  CExcelWrapper& excel = Servers().GetExcel(nullptr);
  // The working copy does not exist until the save below creates it, so Excel(), which asks for it
  // by path, cannot be used yet.
  Require(excel.OpenWorkbook(nullptr), "no new workbook");
  Require(excel.SaveWorkbook(workbook.c_str(), kXlsxFormat), "the workbook was not saved");
  WriteInputSheet();
  Require(doc_->OnSaveDocument(ProjectFilePath()), "the project was not saved");
}

void PipelineFixture::WriteInputSheet() {
  const sea::Model& m = Truth();
  const sea::MeasuredData& d = Measured();
  CZeSubsystemTable targets;
  for (int t : d.targets) targets.Add(m.subsystems[t].name);
  std::vector<std::unique_ptr<CZeVecFunc>> functions;
  std::vector<std::unique_ptr<_TAG_TARGET_DATA>> items;
  CMkInputSheet sheet;
  for (const auto& [name, file] : campaign_.inputPowerFiles) {
    // Cases follow the order of inputPowerFiles, not that of loadCases. Report() in
    // pipeline_driver depends on this when it reads case c from the INPUT sheet at index c + 3.
    const auto lc = std::find_if(d.loadCases.begin(), d.loadCases.end(),
                                 [&name = name](const auto& c) { return c.name == name; });
    Require(lc != d.loadCases.end(), "no measured load case " + name);
    auto f = std::make_unique<CZeVecFunc>(file, &targets, d.bandCount, nullptr, -1);
    for (int b = 0; b < d.bandCount; ++b) {
      f->SetDataIndex(b, m.frequency(b));
      // Here t is a position in d.targets, not a subsystem number: with targets {4, 7}, t = 1
      // stores the levels of subsystem 7.
      for (int t = 0; t < targets.GetCount(); ++t) f->SetDataValue(b, t, lc->targetSpl[t][b]);
    }
    items.push_back(std::make_unique<_TAG_TARGET_DATA>());
    items.back()->pFunc = f.get();
    items.back()->strDescription = name;
    items.back()->nItemType = 0;
    functions.push_back(std::move(f));
  }
  sheet.m_strWorkbookPath = WorkbookPath();
  sheet.m_strProjectPath = campaignPath_;
  for (int b = 0; b < m.bandCount; ++b) sheet.m_arrFreq.push_back(m.frequency(b));
  sheet.m_pTargetTable = &targets;
  sheet.m_arrTargetFlags.assign(static_cast<size_t>(targets.GetCount()), 1);
  std::vector<_TAG_TARGET_DATA*> inputs;
  // The sheet is handed raw pointers; items, functions and targets own the objects and must live
  // until Write() has returned.
  for (auto& i : items) inputs.push_back(i.get());
  sheet.SetInputs(inputs);
  Require(sheet.Write(FALSE), "the INPUT sheet was not written");
}

int PipelineFixture::Build() {
  ProgressScope progress(nullptr, false);
  // Called only to have both working copies open before the build. Unlike BuildModelInfo(), this
  // path catches nothing, so a CUserException reaches the caller.
  Brix();
  Excel();
  return Info().Build();
}

namespace {
// One command's run: a runner that ends by the user exception has told its failure.
template <class Run>
int Command(bool singleBar, Run run) {
  // Declared outside the try block, so the progress window lasts until the function returns, also
  // after a caught exception. Exceptions other than CUserException pass through to the caller.
  ProgressScope progress(nullptr, singleBar);
  try {
    return run();
  } catch (const CUserException&) {
    return 0;
  }
}
}  // namespace

int PipelineFixture::BuildModelInfo(bool* retry) {
  return Command(false, [retry] {
    // A named manager is needed because its retry flag is read after the build; RunStage() reads
    // nothing back and makes do with a temporary.
    CQELSOProjectManager manager;
    const int ok = manager.BuildModelInfo();
    if (retry) *retry = manager.m_bRetryWithDatabase != FALSE;
    return ok;
  });
}

int PipelineFixture::RunStage(const StepStage& stage) {
  return Command(true, [&stage] { return CQELSOProjectManager().RunStage(stage); });
}

CQELSOProject& PipelineFixture::Project() { return *doc_->m_pProject; }

CQELSOModelInfo& PipelineFixture::Info() { return *Project().GetModelInfo(); }

std::string PipelineFixture::ModelPath() const { return folder_ + "[QELSO]" + kCampaignFile; }

std::string PipelineFixture::WorkbookPath() const { return folder_ + "[QELSO]" + kWorkbookFile; }

// The path is a temporary string, so the pointer passed here is valid only during the call.
CBRIXSysWrapper& PipelineFixture::Brix() { return Servers().GetBRIX(ModelPath().c_str()); }

CExcelWrapper& PipelineFixture::Excel() { return Servers().GetExcel(WorkbookPath().c_str()); }

void PipelineFixture::SaveWorkbook() { Excel().SaveWorkbook(nullptr, kXlsxFormat); }

}  // namespace qelso
