// The project manager on generated campaigns, headless: the runners in the run-all order, the
// saves, the gathering of the experimental data into the model, and the build's fall-back
// through the database completion, with the TEMBRA stand-in's call trace as the witness of
// what the manager asked the server.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/base/appstate.h"
#include "app/base/strings.h"
#include "app/exchange/servers.h"
#include "app/model/manager/projectmanager.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/model/steps/steps.h"
#include "app/res/resource.h"
#include "platform/archive/archive.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace fs = std::filesystem;

namespace qelso {
namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Calls of a member in the server's trace (each line starts with the member's name).
int Calls(const std::string& trace, const std::string& member) {
  std::istringstream in(trace);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind(member + "\t", 0) == 0;
  return n;
}

// The progress code of a project file as the independent reader sees it; -1 when it fails.
long CodeByPython(const std::string& file) {
  const std::string cmd = "/usr/bin/python3 '" SOURCE_DIR "/read_progress.py' '" + file + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  if (pclose(p) != 0) {
    ADD_FAILURE() << out;
    return -1;
  }
  return std::stol(out);
}

std::vector<uint8_t> Stored(const CMElement& element) {
  std::vector<uint8_t> bytes;
  CArchive ar(bytes, CArchive::store);
  ar.WriteObject(&element);
  return bytes;
}

// Rounds of the run-all's build (with a new manager each): as long as a failed build leaves
// the retry flag set. The guard only keeps a runaway loop from hanging the test.
struct Rounds {
  int result = 0, rounds = 0;
};
Rounds BuildAsRunAll(PipelineFixture& p, int guard = 6) {
  Rounds r;
  bool retry = true;
  while (!r.result && retry && r.rounds < guard) {
    r.result = p.BuildModelInfo(&retry);
    ++r.rounds;
  }
  return r;
}

// --- the runners in the run-all order -------------------------------------------------------

TEST(ManagerRunAll, EveryRunnerRaisesItsCodeAndSavesAndACancelledRunnerChangesNothing) {
  PipelineFixture p("vehicle");
  const std::string file = p.ProjectFilePath();
  bool retry = true;
  ASSERT_EQ(p.BuildModelInfo(&retry), 1);
  EXPECT_FALSE(retry);
  EXPECT_EQ(p.Project().GetProgressCode(), 1020u);
  EXPECT_EQ(CodeByPython(file), 1020);

  for (size_t i = kRunAllFirst; i < kRunAllFirst + kRunAllCount; ++i) {
    const StepStage& s = kStepTable[i];
    SCOPED_TRACE(std::string(s.runner) + " mode " + std::to_string(s.mode));
    const unsigned before = p.Project().GetProgressCode();
    const std::string bytes = ReadBytes(file);
    const std::string model = ReadBytes(p.ModelPath());

    // Cancel at the step's first poll: the runner fails, nothing is raised or written.
    p.Ui().CancelAtPoll(1);
    EXPECT_EQ(p.RunStage(s), 0);
    EXPECT_EQ(p.Ui().progressLogs().back().cancels, 1);
    EXPECT_EQ(p.Project().GetProgressCode(), before);
    EXPECT_EQ(ReadBytes(file), bytes);
    EXPECT_EQ(ReadBytes(p.ModelPath()), model);

    ASSERT_EQ(p.RunStage(s), 1);
    EXPECT_EQ(p.Project().GetProgressCode(), s.code);
    EXPECT_EQ(CodeByPython(file), static_cast<long>(s.code));
    const auto& text1 = p.Ui().progressLogs().back().text1;
    ASSERT_FALSE(text1.empty());
    EXPECT_EQ(text1.front(), Utf8Prefix(LoadStringId(s.textId), IProgressWindow::kLineChars));
  }
  EXPECT_EQ(p.Project().GetProgressCode(), 1200u);
  for (const auto& shown : p.Ui().shown())
    EXPECT_TRUE(shown.id == res::IDP_CANCELLED) << shown.id << " " << shown.text;

  // The saved file in a fresh document holds what the run left in memory, element by element.
  CQELSODoc* current = AppState().m_pCurrentDoc;
  {
    CQELSODoc fresh;
    ASSERT_TRUE(fresh.OnOpenDocument(file));
    const CQELSOProject& a = p.Project();
    const CQELSOProject& b = *fresh.m_pProject;
    EXPECT_EQ(b.GetProgressCode(), 1200u);
    ASSERT_EQ(b.GetChildCount(), a.GetChildCount());
    for (int c = 0; c < a.GetChildCount(); ++c) {
      SCOPED_TRACE(a.GetChild(c)->GetName());
      EXPECT_EQ(b.GetChild(c)->GetTypeId(), a.GetChild(c)->GetTypeId());
      EXPECT_EQ(Stored(*b.GetChild(c)), Stored(*a.GetChild(c)));
    }
    // A few arrays by name, so that an element stored empty on both sides cannot pass.
    CQELSOProject& m = p.Project();
    CQELSOProject& f = *fresh.m_pProject;
    EXPECT_FALSE(m.GetModelInfo()->er_data.empty());
    EXPECT_EQ(f.GetModelInfo()->er_data, m.GetModelInfo()->er_data);
    EXPECT_FALSE(m.GetRadClfs()->eta_rad4[1].empty());
    EXPECT_EQ(f.GetRadClfs()->eta_rad4[1], m.GetRadClfs()->eta_rad4[1]);
    EXPECT_FALSE(m.GetTrRadClf()->etad_aip6.empty());
    EXPECT_EQ(f.GetTrRadClf()->etad_aip6, m.GetTrRadClf()->etad_aip6);
    EXPECT_FALSE(m.GetExportModelData()->ml_aip7.empty());
    EXPECT_EQ(f.GetExportModelData()->ml_aip7, m.GetExportModelData()->ml_aip7);
  }
  AppState().m_pCurrentDoc = current;
}

// --- saves ----------------------------------------------------------------------------------

TEST(ManagerSave, AFailedSaveFailsTheRunnerPutsTheCodeBackAndSaysSo) {
  PipelineFixture p("small");
  ASSERT_EQ(p.BuildModelInfo(), 1);
  const std::string file = p.ProjectFilePath();
  const StepStage& s = StageOf(StepElement::ExteriorModel);
  // A folder where the project file was: nothing can write the file.
  fs::remove(file);
  fs::create_directory(file);
  p.Ui().ClearShown();
  EXPECT_EQ(p.RunStage(s), 0);
  EXPECT_EQ(p.Project().GetProgressCode(), 1020u);
  ASSERT_EQ(p.Ui().CountShown(res::IDP_PROJECT_NOT_SAVED), 1);
  EXPECT_EQ(p.Ui().shown().back().args, MsgArgs{file});
  EXPECT_NE(p.Ui().shown().back().text.find(file), std::string::npos);

  fs::remove(file);
  EXPECT_EQ(p.RunStage(s), 1);
  EXPECT_EQ(p.Project().GetProgressCode(), 1030u);
  EXPECT_EQ(CodeByPython(file), 1030);
}

TEST(ManagerSave, AModelTheServerCannotSaveFailsTheGatheringWithoutACode) {
  PipelineFixture p("small");
  p.Brix();
  // The server keeps the open model in memory; its file cannot be written any more.
  fs::remove(p.ModelPath());
  fs::create_directory(p.ModelPath());
  EXPECT_EQ(CQELSOProjectManager().GatherExperimentalData(), 0);
  EXPECT_EQ(p.Project().GetProgressCode(), 0u);
  ASSERT_EQ(p.Ui().CountShown(res::IDP_MODEL_NOT_SAVED), 1);
  EXPECT_EQ(p.Ui().shown().back().args, MsgArgs{p.ModelPath()});
  fs::remove(p.ModelPath());
}

TEST(ManagerSave, ADocumentWithoutAPathAsksForOneAndACancelIsAFailure) {
  ScopedScriptedUi ui;
  char tmpl[] = "/tmp/qelso_manager_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/new.qel";
  CQELSODoc doc;
  doc.m_pProject = std::make_unique<CQELSOProject>(true);
  CQELSOProjectManager manager;
  ASSERT_EQ(manager.m_pProject, doc.m_pProject.get());

  ui->QueueFileCancel();
  EXPECT_EQ(manager.SaveDocument(), 0);
  EXPECT_EQ(ui->shownIds(), std::vector<unsigned>{res::IDP_PROJECT_NOT_SAVED});
  EXPECT_FALSE(fs::exists(path));

  ui->QueueFileAnswer(path);
  EXPECT_EQ(manager.SaveDocument(), 1);
  ASSERT_EQ(ui->filePrompts().size(), 2u);
  EXPECT_EQ(ui->filePrompts().back().kind, ScriptedUiServices::FilePrompt::Save);
  EXPECT_EQ(ui->filePrompts().back().defExt, "qel");
  EXPECT_EQ(doc.GetPathName(), path);
  EXPECT_EQ(CodeByPython(path), 0);
  // From now on the document's own path, without a prompt.
  EXPECT_EQ(manager.SaveDocument(), 1);
  EXPECT_EQ(ui->filePrompts().size(), 2u);
  fs::remove_all(tmpl);
}

// --- gathering the experimental data --------------------------------------------------------

struct GatherCase {
  const char* name;
  bool modelData;   // the working copy holds a model-data element
  bool erDatabase;  // ... an "ER Database" element
  int imports, initialModels;
};

class ManagerGather : public ::testing::TestWithParam<GatherCase> {};

TEST_P(ManagerGather, MakesTheDatabaseElementsAndTheInitialModelOnlyWhenTheModelLacksThem) {
  const GatherCase& c = GetParam();
  PipelineFixture p("vehicle");
  if (!c.modelData) {
    // The working copy as a new project copies it: the stored model, without model data.
    Servers().QuitBRIX();
    fs::copy_file(p.Project().GetModelPath(false), p.ModelPath(),
                  fs::copy_options::overwrite_existing);
  }
  if (c.erDatabase) {
    ASSERT_FALSE(p.Brix().ImportData(p.Folder() + "EXP_ER.txt", "ER Database").empty());
    ASSERT_TRUE(p.Brix().Save());
  }
  std::ofstream(p.TracePath(), std::ios::trunc).close();
  ASSERT_EQ(CQELSOProjectManager().GatherExperimentalData(), 1);
  EXPECT_EQ(p.Project().GetProgressCode(), 1010u);

  const std::string trace = ReadBytes(p.TracePath());
  EXPECT_EQ(Calls(trace, "ImportData"), c.imports) << trace;
  EXPECT_EQ(Calls(trace, "CreateSimpleInitialModel"), c.initialModels);
  EXPECT_EQ(Calls(trace, "FlattenHighFreqExpErs"), c.initialModels);
  EXPECT_EQ(Calls(trace, "Environment"), c.initialModels);
  EXPECT_EQ(Calls(trace, "InitClf"), 1);
  EXPECT_GE(Calls(trace, "Save"), 1);

  // What the model holds now, as the server reads its saved file again.
  Servers().QuitBRIX();
  CBRIXSysWrapper& brix = p.Brix();
  CZeCOM_MElementList list;
  ASSERT_TRUE(brix.GetBRIXModelData(list));
  EXPECT_EQ(list.GetSize(), 1);
  CZeCOM_MElement element;
  EXPECT_EQ(brix.FindOneName("ER Database", -1, TRUE, element), !c.modelData || c.erDatabase);
  EXPECT_EQ(brix.FindOneName("TDLF Database", -1, TRUE, element), !c.modelData);
  CZeCOM_BRIXModelData data;
  ASSERT_TRUE(list.GetItem(0, data));
  if (!c.modelData) {
    CDispatch d = data.GetDispatch();
    EXPECT_EQ(d.GetLong("Environment"), 1);
  }
  // Every CLF of the model data starts at 1e-20.
  CZeCOM_MatFunc eta;
  ASSERT_TRUE(data.GetEtaMatrix(eta));
  const sea::Model& m = p.Truth();
  for (int i = 0; i < m.size(); ++i)
    for (int j = 0; j < m.size(); ++j)
      if (i != j && m.isConnected(i, j)) {
        const std::string a = brix.AddWaveSign(m.subsystems[i].name);
        const std::string b = brix.AddWaveSign(m.subsystems[j].name);
        // Off the diagonal the matrix holds minus the CLF times the source's modal density.
        const double clf = -eta.GetValue(0, eta.GetRowSubsystemIndex(a.c_str()),
                                         eta.GetColSubsystemIndex(b.c_str())) /
                           data.GetModalDensity(b, 0);
        EXPECT_NEAR(clf, 1e-20, 1e-30) << a << " " << b;
        i = j = m.size();  // one connected pair is enough to see the initialisation
      }

  // A second gathering finds everything in place.
  std::ofstream(p.TracePath(), std::ios::trunc).close();
  ASSERT_EQ(CQELSOProjectManager().GatherExperimentalData(), 1);
  const std::string again = ReadBytes(p.TracePath());
  EXPECT_EQ(Calls(again, "ImportData") + Calls(again, "CreateSimpleInitialModel"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagerGather,
                         ::testing::Values(GatherCase{"model_data_present", true, false, 0, 0},
                                           GatherCase{"new_model", false, false, 2, 1},
                                           GatherCase{"er_database_present", false, true, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DampingCase {
  const char* name;
  int warning;  // answer of the warning box
  int added;    // answer of message 5125, 0 when it is not shown
  int result;
};

class ManagerDamping : public ::testing::TestWithParam<DampingCase> {};

TEST_P(ManagerDamping, AMainTargetWithoutMeasuredDampingAsksAndAddsATdlfDataSet) {
  const DampingCase& c = GetParam();
  PipelineOptions o;
  std::string target;
  o.editCampaign = [&target](sea::ProjectFile& f) {
    target = f.model.mainTarget;
    f.measured.tdlf[0][f.model.require(target)] = 0.0;
  };
  PipelineFixture p("vehicle", o);
  ASSERT_FALSE(target.empty());
  p.Ui().QueueAnswer(0, c.warning);
  if (c.added) p.Ui().QueueAnswer(res::IDP_TDLF_DATA_ADDED, c.added);
  std::ofstream(p.TracePath(), std::ios::trunc).close();
  EXPECT_EQ(CQELSOProjectManager().GatherExperimentalData(), c.result);
  EXPECT_EQ(p.Project().GetProgressCode(), c.result ? 1010u : 0u);

  ASSERT_GE(p.Ui().shown().size(), 1u);
  const auto& warning = p.Ui().shown().front();
  EXPECT_EQ(warning.id, 0u);
  EXPECT_EQ(warning.type, static_cast<unsigned>(MB_OKCANCEL));
  EXPECT_NE(warning.text.find(target), std::string::npos) << warning.text;
  EXPECT_EQ(p.Ui().CountShown(res::IDP_TDLF_DATA_ADDED), c.added ? 1 : 0);

  const std::string trace = ReadBytes(p.TracePath());
  const int asked = c.warning == IDOK ? 1 : 0;
  EXPECT_EQ(Calls(trace, "AddExpPair"), asked);
  EXPECT_EQ(Calls(trace, "AddNewExpData"), asked);
  EXPECT_EQ(Calls(trace, "AddDlfData"), asked);
  EXPECT_EQ(Calls(trace, "SetDataIndex"), asked * static_cast<int>(p.Truth().bandCount));
  // Only a confirmed data set is saved, and the server then starts again on the saved file.
  const int kept = c.added == IDOK ? 1 : 0;
  EXPECT_EQ(Calls(trace, "Quit"), kept);
  EXPECT_EQ(Calls(trace, "OpenProjectFile"), kept);
  if (c.added) {
    const auto& added = p.Ui().shown()[1];
    ASSERT_EQ(added.args.size(), 2u);
    EXPECT_NE(added.args[0].find(target), std::string::npos) << added.args[0];
    EXPECT_FALSE(added.args[1].empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagerDamping,
                         ::testing::Values(DampingCase{"warning_cancelled", IDCANCEL, 0, 0},
                                           DampingCase{"data_set_not_kept", IDOK, IDCANCEL, 0},
                                           DampingCase{"data_set_kept", IDOK, IDOK, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the build and its fall-back through the databases --------------------------------------

// A connected (acoustic input, panel) pair without a measured energy ratio; the databases
// are completed with placeholders.
PipelineOptions MissingPairCampaign(std::pair<std::string, std::string>& pair) {
  const sea::Model truth = FixtureModel("small");
  PipelineOptions o;
  for (int a = 0; a < truth.size() && pair.first.empty(); ++a)
    for (int b = 0; b < truth.size() && pair.first.empty(); ++b)
      if (truth.subsystems[a].input && truth.subsystems[a].isAcoustic() &&
          !truth.subsystems[b].isAcoustic() && truth.isConnected(a, b))
        pair = {truth.subsystems[a].name, truth.subsystems[b].name};
  o.generator.missingPairs = {pair};
  return o;
}

void CompleteWithPlaceholders(PipelineFixture& p) {
  CQELSOProject& pr = p.Project();
  SetDataString(p.Folder() + "EXP_ER.txt", &pr, PropErDatabasePath);
  SetDataString(p.Folder() + "BRIX_TDLF.txt", &pr, PropTdlfDatabasePath);
  SetDataInt(3, &pr, PropErFillMode);
  SetDataInt(1, &pr, PropTdlfFillMode);
}

TEST(ManagerBuild, MissingDataCompletesTheDatabasesAndTheNextRoundBuilds) {
  std::pair<std::string, std::string> pair;
  PipelineFixture p("small", MissingPairCampaign(pair));
  ASSERT_FALSE(pair.first.empty());
  CompleteWithPlaceholders(p);
  const std::string original = ReadBytes(p.Folder() + "EXP_ER.txt");
  ASSERT_EQ(original.find(pair.first + "\t" + pair.second + "\t"), std::string::npos);

  bool retry = false;
  EXPECT_EQ(p.BuildModelInfo(&retry), 0);
  EXPECT_TRUE(retry);
  EXPECT_EQ(p.Ui().progressLogs().back().mainPos, 7);
  EXPECT_EQ(p.Ui().progressLogs().back().text1.back(), LoadStringId(res::IDS_PROG_FETCH_DATABASES));
  // The pair is in the database now, the file as it was is the backup.
  EXPECT_NE(ReadBytes(p.Folder() + "EXP_ER.txt").find(pair.first + "\t" + pair.second + "\t"),
            std::string::npos);
  EXPECT_EQ(ReadBytes(p.Folder() + "EXP_ER_org.txt"), original);
  EXPECT_EQ(p.Project().GetProgressCode(), 1010u);  // gathered again

  const Rounds r = BuildAsRunAll(p);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.rounds, 1);
  EXPECT_EQ(p.Project().GetProgressCode(), 1020u);
  EXPECT_EQ(CodeByPython(p.ProjectFilePath()), 1020);
}

TEST(ManagerBuild, TheRetryStopsWhenACompletionLeavesTheDatabasesUnchanged) {
  std::pair<std::string, std::string> pair;
  PipelineFixture p("small", MissingPairCampaign(pair));
  CompleteWithPlaceholders(p);
  // The stored model already holds the incomplete energy-ratio database: a new working copy
  // keeps it, so a completed file never reaches the model.
  Servers().QuitBRIX();
  {
    CBRIXSysWrapper& stored = Servers().GetBRIX(p.Project().GetModelPath(false).c_str());
    ASSERT_FALSE(stored.ImportData(p.Folder() + "EXP_ER.txt", "ER Database").empty());
    ASSERT_TRUE(stored.Save());
  }
  const Rounds r = BuildAsRunAll(p);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.rounds, 2);  // the second completion changed nothing
  const auto& last = p.Ui().progressLogs().back();
  EXPECT_EQ(last.mainPos, 7);
  EXPECT_EQ(p.Project().GetProgressCode(), 1010u);
  EXPECT_EQ(p.Ui().CountShown(res::IDP_PROJECT_NOT_SAVED), 0);
}

struct StopCase {
  const char* name;
  int cancelAtPoll;
  int position;
};

class ManagerBuildStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ManagerBuildStop, AnyOtherStopLeavesTheFlagClearAndStartsNoCompletion) {
  const StopCase& c = GetParam();
  std::pair<std::string, std::string> pair;
  PipelineFixture p("small", MissingPairCampaign(pair));
  CompleteWithPlaceholders(p);
  const std::string er = ReadBytes(p.Folder() + "EXP_ER.txt");
  const std::string project = ReadBytes(p.ProjectFilePath());
  p.Ui().CancelAtPoll(c.cancelAtPoll);
  bool retry = true;
  EXPECT_EQ(p.BuildModelInfo(&retry), 0);
  EXPECT_FALSE(retry);
  const auto& log = p.Ui().progressLogs().back();
  EXPECT_EQ(log.mainPos, c.position);
  for (const std::string& t : log.text1) EXPECT_NE(t, LoadStringId(res::IDS_PROG_FETCH_DATABASES));
  EXPECT_EQ(ReadBytes(p.Folder() + "EXP_ER.txt"), er);
  EXPECT_FALSE(fs::exists(p.Folder() + "EXP_ER_org.txt"));
  EXPECT_EQ(ReadBytes(p.ProjectFilePath()), project);
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagerBuildStop,
                         ::testing::Values(StopCase{"before_the_first_stage", 1, 0},
                                           StopCase{"before_the_pair_check", 7, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelso
