// A headless project made from a generated measurement campaign, for tests of the build and
// of every later stage of the pipeline.
//
//   PipelineFixture p("small");          // truth model, campaign, project folder, servers
//   ASSERT_EQ(p.Build(), 1);              // the model-information build in a progress window
//   EXPECT_EQ(p.Info().SSList.size(), p.Truth().subsystems.size());
//
// The project folder holds what a new project holds: the working copies "[QELSO]<model>" of
// the campaign's project file (with a model data element made by the server) and
// "[QELSO]Book.xlsx" of the workbook, whose INPUT sheet CMkInputSheet wrote with the
// campaign's load cases and target levels, the text databases and the input-power files.
// The TEMBRA stand-in runs on the test's session bus and writes its call trace into the
// folder; messages go to the scripted UI services, which a test can script and read (the
// warning box of the utility library too). The document has been saved once to
// ProjectFilePath(), so that the runners save there without a prompt.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/uiservices.h"
#include "app/model/project/steptable.h"
#include "siblings/sea/measured.h"
#include "siblings/sea/sea.h"
#include "tests/siblings/tembra/tembra_trace.h"

class CBRIXSysWrapper;
class CExcelWrapper;

namespace qelso {

class CQELSODoc;
class CQELSOProject;
class CQELSOModelInfo;

struct PipelineOptions {
  sea::GeneratorOptions generator;
  // Changes the campaign (measured data, model) after it was generated, before the project
  // file is written; the text databases are those of the unchanged campaign.
  std::function<void(sea::ProjectFile&)> editCampaign;
  bool keepFolder = false;  // leave the folder behind (for scripts that read it afterwards)
  // A project file written by `sea-generate --project` (its databases and input-power files
  // beside it): the campaign is copied from there instead of generated; the fixture name is
  // then only a label.
  std::string campaignFile;
};

class PipelineFixture {
 public:
  // fixture: "small", "vehicle" or "large:N" (as sea-generate takes them).
  explicit PipelineFixture(const std::string& fixture, PipelineOptions options = {});
  ~PipelineFixture();
  PipelineFixture(const PipelineFixture&) = delete;
  PipelineFixture& operator=(const PipelineFixture&) = delete;

  // The model-information build on its own: model and workbook working copies opened, a
  // progress window around it. 1 or 0.
  int Build();
  // Through the project manager as a front-panel command runs them, each in a progress
  // window of its own (two bars for the build, as the run-all opens it): the build, with the
  // manager's retry flag into *retry, and a row of the step table. 1 or 0; a runner that
  // ends by CUserException gives 0 (its message is in Ui()).
  int BuildModelInfo(bool* retry = nullptr);
  int RunStage(const StepStage& stage);
  // The project file the runners save to.
  std::string ProjectFilePath() const { return folder_ + "project.qel"; }

  CQELSODoc& Doc() { return *doc_; }
  CQELSOProject& Project();
  CQELSOModelInfo& Info();
  const sea::Model& Truth() const { return campaign_.model; }
  const sea::MeasuredData& Measured() const { return campaign_.measured; }
  const sea::ProjectFile& Campaign() const { return campaign_; }
  ScriptedUiServices& Ui() { return *ui_; }

  // The servers, opened on the working copies.
  CBRIXSysWrapper& Brix();
  CExcelWrapper& Excel();
  // Saves the workbook working copy in place (for readers outside this process).
  void SaveWorkbook();

  const std::string& Folder() const { return folder_; }  // ends with "/"
  std::string ModelPath() const;                         // working copy
  std::string WorkbookPath() const;                      // working copy
  std::string TracePath() const { return trace_.Path(); }
  // Automation calls the server received so far (lines of its trace).
  size_t ServerCalls() const { return trace_.AllCalls(); }
  // Positions of names, in the truth model's order.
  int Index(const std::string& name) const { return Truth().require(name); }

 private:
  void MakeCampaign(const std::string& fixture, const PipelineOptions& options);
  void MakeProject();
  void WriteInputSheet();

  // The fixture's folder; every server it starts writes its calls into the project folder.
  TembraTrace trace_;
  std::string root_, folder_, campaignPath_;
  sea::ProjectFile campaign_;
  ScopedScriptedUi ui_;
  std::unique_ptr<CQELSODoc> doc_;
};

// The truth model of a fixture name.
sea::Model FixtureModel(const std::string& fixture);

}  // namespace qelso
