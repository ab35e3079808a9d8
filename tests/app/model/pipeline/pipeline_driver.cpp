// pipeline_driver [--am] [--log] [--clfs] [--bus] DIR/PROJECT.json
//
// Runs the whole headless pipeline on a campaign written by `sea-generate --project`: the
// model-information build, the 18 steps in the run-all order, the export into the SEA model
// and the results, through the project manager as the front panel's run-all calls it, in a
// copy of the campaign's folder. The truth model is the campaign's model, read before the run.
//
// Prints one line per stage (time and automation calls the TEMBRA server received), then per
// input case, target and band the level the results step left in the model, the measured
// level and the truth level ("nan" where there is none), one line per target, and ends with
// the summary line
//   accuracy targets=N cases=C bands=B missing=M compared=K vs_measured_mean_db=X
//            vs_measured_max_db=Y vs_truth_mean_db=Z vs_truth_max_db=W seconds=S
// (on one line; the differences are over the K levels present and compared). Exit status 0
// when the pipeline ran to the end and every level is there; otherwise 1, with the failing
// stage or each missing level (not in the model, or not finite) named on stderr.
//
// --am runs in acoustic-model mode ("/AM"): the databases are edited as preparing a project
// does in that mode, then the same run-all. The truth levels are then those of the case's
// cavity inputs alone, and a target is compared only in the cases whose powered cavities are
// all connected to it. --log runs with "/LF"; --clfs prints each step's CLFs against the
// truth model's first; --bus keeps the automation calls on the session bus (no direct
// connection to the servers). Run on a session bus.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/model/manager/projectmanager.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/steps.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace qelso {
namespace {

struct Stage {
  std::string name;
  std::function<int()> run;
};

// Runner names as the stage lines print them: the two-mode runners with their mode.
std::string StageName(const StepStage& s) {
  return s.mode < 0 ? s.runner : std::string(s.runner) + "(" + std::to_string(s.mode) + ")";
}

// The run-all sequence through the project manager, one command (and progress window) per
// stage: the build, built again as long as the manager asks for it after completing the
// databases, then the rows of the step table in the run-all order.
// In acoustic-model mode the project is first prepared as that mode prepares it: the
// databases edited (which drops the model data the fixture made), then the experimental data
// gathered again.
std::vector<Stage> RunAll(PipelineFixture& p, bool acousticOnly) {
  std::vector<Stage> stages;
  if (acousticOnly) {
    stages.push_back({"RunEditERDatabase", [] {
                        ProgressScope progress(nullptr, true);
                        return CQELSOProjectManager().RunEditERDatabase();
                      }});
    stages.push_back({"GatherExperimentalData", [] {
                        ProgressScope progress(nullptr, true);
                        return CQELSOProjectManager().GatherExperimentalData();
                      }});
  }
  stages.push_back({"build", [&p] {
                      bool retry = true;
                      int ok = 0;
                      while (!ok && retry) ok = p.BuildModelInfo(&retry);
                      return ok;
                    }});
  for (size_t i = kRunAllFirst; i < kRunAllFirst + kRunAllCount; ++i) {
    const StepStage& s = kStepTable[i];
    stages.push_back({StageName(s), [&p, &s] { return p.RunStage(s); }});
  }
  return stages;
}

struct Difference {
  double sum = 0.0, max = 0.0;
  int count = 0;
  void Add(double d) {
    d = std::abs(d);
    sum += d;
    max = std::max(max, d);
    ++count;
  }
  double Mean() const { return count ? sum / count : 0.0; }
};

// The level the results step left in the model: the SPL function below the case's result.
bool ModelLevels(CBRIXSysWrapper& brix, CQELSOModelInfo& info, const std::string& name,
                 const std::string& target, int bands, std::vector<double>& levels) {
  CZeCOM_MElement result;
  if (name.empty() || !brix.FindOneName("Result" + name, 1, TRUE, result)) return false;
  CZeCOM_Func spl;
  const std::string title = "SPL [" + info.AddWaveSign(target) + "]";
  if (!result.FindOneName(title.c_str(), 1, FALSE, spl)) return false;
  levels.clear();
  for (int b = 0; b < bands; ++b) levels.push_back(spl.GetValue(b));
  return true;
}

// A level of a target that the results step did not leave, or left not finite.
struct Missing {
  std::string caseName, target;
  std::vector<std::string> bands;  // empty: no level function at all
};

// The truth of a case as the model in use can give it. The acoustic-only model has no
// structure subsystems: their powers are left out, and a target's levels are compared only
// when every powered cavity of the case is connected to it (other paths run through panels
// that model does not have).
struct CaseTruth {
  sea::Solution solved;
  std::vector<bool> compared;  // per target of the measured data
};

CaseTruth TruthOf(const sea::Model& truth, const sea::LoadCase& lc, const std::vector<int>& targets,
                  bool acousticOnly) {
  sea::BandTable powers = truth.powersOf(lc);
  CaseTruth out;
  out.compared.assign(targets.size(), true);
  if (acousticOnly) {
    bool cavity = false;
    for (int i = 0; i < truth.size(); ++i) {
      const bool powered = lc.powers.count(i) != 0;
      if (!powered) continue;
      if (!truth.subsystems[i].isAcoustic()) {
        for (auto& band : powers) band[i] = 0.0;
        continue;
      }
      cavity = true;
      for (size_t t = 0; t < targets.size(); ++t)
        if (targets[t] != i && !truth.isConnected(i, targets[t])) out.compared[t] = false;
    }
    if (!cavity) out.compared.assign(targets.size(), false);  // no truth level to compare
  }
  out.solved = sea::solve(truth, powers);
  return out;
}

int Report(PipelineFixture& p, bool acousticOnly, double seconds) {
  CQELSOModelInfo& info = p.Info();
  const sea::Model& truth = p.Truth();
  const sea::MeasuredData& measured = p.Measured();
  CBRIXSysWrapper& brix = p.Brix();
  CExcelWrapper& excel = p.Excel();
  const int bands = static_cast<int>(info.FreqList.size());
  std::map<std::string, Difference> byTarget;
  Difference vsMeasured, vsTruth;
  std::vector<Missing> missing;
  int cases = 0, missingLevels = 0, compared = 0;
  std::printf("case\ttarget\tband\tmodel_db\tmeasured_db\ttruth_db\n");
  const auto& files = p.Campaign().inputPowerFiles;
  for (size_t c = 0; c < files.size(); ++c) {
    const std::string& caseName = files[c].first;
    excel.SelectSheet(excel.FindSheet("INPUT"));
    const std::string imported = excel.GetCellText(17, static_cast<long>(c) + 3);
    const sea::MeasuredLoadCase* m = nullptr;
    for (const auto& lc : measured.loadCases)
      if (lc.name == caseName) m = &lc;
    const sea::LoadCase* lt = nullptr;
    for (const auto& lc : truth.loadCases)
      if (lc.name == caseName) lt = &lc;
    if (!m || !lt) {
      std::fprintf(stderr, "pipeline_driver: case %s is not in the campaign\n", caseName.c_str());
      return 1;
    }
    const CaseTruth caseTruth = TruthOf(truth, *lt, measured.targets, acousticOnly);
    const sea::Solution& solved = caseTruth.solved;
    ++cases;
    for (size_t t = 0; t < measured.targets.size(); ++t) {
      const int ti = measured.targets[t];
      const std::string& target = truth.subsystems[ti].name;
      std::vector<double> levels;
      const bool found = ModelLevels(brix, info, imported, target, bands, levels);
      if (!found) levels.assign(static_cast<size_t>(bands), NAN);
      Missing lost{caseName, target, {}};
      for (int b = 0; b < bands; ++b) {
        const double level = levels[b];
        const double meas = m->targetSpl[t][b];
        const double tru = sea::energyToSpl(solved.energy[b][ti], truth.subsystems[ti].volume);
        const std::string band = std::to_string(static_cast<int>(truth.frequency(b)));
        std::printf("%s\t%s\t%s\t%.4f\t%.4f\t%.4f\n", caseName.c_str(), target.c_str(),
                    band.c_str(), level, meas, tru);
        if (!std::isfinite(level)) {
          ++missingLevels;
          if (found) lost.bands.push_back(band);
          continue;
        }
        if (!caseTruth.compared[t]) continue;
        ++compared;
        vsMeasured.Add(level - meas);
        vsTruth.Add(level - tru);
        byTarget[target].Add(level - tru);
        byTarget[target + "/measured"].Add(level - meas);
      }
      if (!found || !lost.bands.empty()) missing.push_back(lost);
    }
  }
  for (int ti : measured.targets) {
    const std::string& target = truth.subsystems[ti].name;
    const Difference& t = byTarget[target];
    const Difference& m = byTarget[target + "/measured"];
    std::printf(
        "target %s vs_measured_mean_db=%.3f vs_measured_max_db=%.3f "
        "vs_truth_mean_db=%.3f vs_truth_max_db=%.3f\n",
        target.c_str(), m.Mean(), m.max, t.Mean(), t.max);
  }
  std::printf(
      "accuracy targets=%zu cases=%d bands=%d missing=%d compared=%d vs_measured_mean_db=%.3f "
      "vs_measured_max_db=%.3f vs_truth_mean_db=%.3f vs_truth_max_db=%.3f seconds=%.2f\n",
      measured.targets.size(), cases, bands, missingLevels, compared, vsMeasured.Mean(),
      vsMeasured.max, vsTruth.Mean(), vsTruth.max, seconds);
  for (const Missing& lost : missing) {
    if (lost.bands.empty()) {
      std::fprintf(stderr,
                   "pipeline_driver: missing level: no level of %s in case %s in the model\n",
                   lost.target.c_str(), lost.caseName.c_str());
      continue;
    }
    std::string list;
    for (const std::string& band : lost.bands) list += " " + band;
    std::fprintf(stderr,
                 "pipeline_driver: missing level: %s in case %s is not finite at band(s)%s\n",
                 lost.target.c_str(), lost.caseName.c_str(), list.c_str());
  }
  if (missingLevels) {
    std::fprintf(stderr, "pipeline_driver: %d of %d levels missing\n", missingLevels,
                 static_cast<int>(measured.targets.size()) * cases * bands);
    return 1;
  }
  return 0;
}

// Each step's CLFs against the truth model's, over the connected pairs of its rows and
// columns (row: receiver, column: source; entries are minus the CLF): mean and worst
// |10 log10(identified / truth)| and how many are not positive.
void CompareClfs(PipelineFixture& p) {
  CQELSOProject& pr = p.Project();
  CQELSOModelInfo& info = p.Info();
  const sea::Model& truth = p.Truth();
  const auto &A = info.AIPList, &T = info.TargetList, &P = info.PanelList, &S = info.SIPList;
  struct Item {
    const char* name;
    const Array3D& a;
    const std::vector<std::string>&rows, &columns;
  };
  const Item items[] = {
      {"ExteriorModel eta0", pr.GetExteriorModel()->eta0, A, A},
      {"ExteriorModel etad0", pr.GetExteriorModel()->etad0, A, A},
      {"ExteriorDClfTDlf etad0b", pr.GetExteriorDClfTDlf()->etad0b, A, A},
      {"ExteriorClfDip etad0c", pr.GetExteriorClfDip()->etad0c, A, A},
      {"TrCLF2Targets tr_aip1", pr.GetTrCLF2Targets()->tr_aip1, T, A},
      {"TrCLF2Targets tr_tar1", pr.GetTrCLF2Targets()->tr_tar1, T, T},
      {"TrCLF2Targets etad1", pr.GetTrCLF2Targets()->etad1, A, A},
      {"PanelClfs etad2", pr.GetPanelClfs()->etad2, P, P},
      {"RadClfs eta_rad4[0]", pr.GetRadClfs()->eta_rad4[0], T, P},
      {"Cavity2PanelClfs etad_aip2p5[0]", pr.GetCavity2PanelClfs()->etad_aip2p5[0], P, A},
      {"Sip2PanelClfs etag3[0]", pr.GetSip2PanelClfs()->etag3[0], P, S},
      {"RadClfs eta_rad4[1]", pr.GetRadClfs()->eta_rad4[1], T, P},
      {"Cavity2PanelClfs etad_aip2p5[1]", pr.GetCavity2PanelClfs()->etad_aip2p5[1], P, A},
      {"Cavity2PanelClfs tr_aip5[1]", pr.GetCavity2PanelClfs()->tr_aip5[1], T, A},
      {"Cavity2PanelClfs etad_tar2p5[1]", pr.GetCavity2PanelClfs()->etad_tar2p5[1], P, T},
      {"Sip2PanelClfs etag3[1]", pr.GetSip2PanelClfs()->etag3[1], P, S},
      {"RadClfDip eta_rad4a", pr.GetRadClfDip()->eta_rad4a, T, P},
      {"RadClfDip etad4a", pr.GetRadClfDip()->etad4a, P, P},
      {"TrRadClf etad_aip6", pr.GetTrRadClf()->etad_aip6, A, A},
      {"TrRadClf tr_aip6", pr.GetTrRadClf()->tr_aip6, T, A},
      {"TrRadClf tr_tar6", pr.GetTrRadClf()->tr_tar6, T, T},
      {"TrRadClf etad_panel6", pr.GetTrRadClf()->etad_panel6, P, P},
      {"TrRadClf eta_rad6", pr.GetTrRadClf()->eta_rad6, T, P},
      {"TrRadClf etad_aip2p6", pr.GetTrRadClf()->etad_aip2p6, P, A},
      {"TrRadClf etad_tar2p6", pr.GetTrRadClf()->etad_tar2p6, P, T},
      {"ExportModelData ml_aip7", pr.GetExportModelData()->ml_aip7, T, A},
      {"ExportModelData eta_rad7", pr.GetExportModelData()->eta_rad7, T, P},
  };
  for (const Item& it : items) {
    Difference d;
    int lost = 0;
    for (size_t b = 0; b < it.a.size(); ++b)
      for (size_t i = 0; i < it.rows.size() && i < it.a[b].size(); ++i)
        for (size_t j = 0; j < it.columns.size() && j < it.a[b][i].size(); ++j) {
          const int r = truth.require(it.rows[i]), c = truth.require(it.columns[j]);
          const double want = r == c ? truth.totalLossFactor(r, static_cast<int>(b))
                                     : truth.clf(c, r, static_cast<int>(b));
          if (!(want > 0.0)) continue;
          const double got = r == c ? it.a[b][i][j] : -it.a[b][i][j];
          if (!(got > 0.0))
            ++lost;
          else
            d.Add(10.0 * std::log10(got / want));
        }
    std::printf("clfs %s mean_db=%.2f max_db=%.2f entries=%d not_positive=%d\n", it.name, d.Mean(),
                d.max, d.count, lost);
  }
}

int Drive(const std::string& projectFile, bool acousticOnly, bool log, bool clfs) {
  PipelineOptions options;
  options.campaignFile = projectFile;
  PipelineFixture p("campaign", options);
  AppState().m_bLogToExcel = log;
  AppState().m_bAcousticOnly = acousticOnly;
  const auto start = std::chrono::steady_clock::now();
  for (const Stage& stage : RunAll(p, acousticOnly)) {
    const size_t before = p.ServerCalls();
    const auto t0 = std::chrono::steady_clock::now();
    int ok = 0;
    try {
      ok = stage.run();
    } catch (const CUserException&) {
      ok = 0;  // told by the accessor
    } catch (const std::exception& e) {
      std::fprintf(stderr, "pipeline_driver: %s: %s\n", stage.name.c_str(), e.what());
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("stage %s seconds=%.3f calls=%zu\n", stage.name.c_str(), s,
                p.ServerCalls() - before);
    std::fflush(stdout);
    if (!ok) {
      for (const auto& shown : p.Ui().shown())
        std::fprintf(stderr, "message %u: %s\n", shown.id, shown.text.c_str());
      std::fprintf(stderr, "pipeline_driver: stage %s failed\n", stage.name.c_str());
      return 1;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& shown : p.Ui().shown())
    std::fprintf(stderr, "message %u: %s\n", shown.id, shown.text.c_str());
  if (clfs) CompareClfs(p);
  return Report(p, acousticOnly, seconds);
}

}  // namespace
}  // namespace qelso

int main(int argc, char** argv) {
  bool acousticOnly = false, log = false, clfs = false, bad = false;
  std::string project;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--am"))
      acousticOnly = true;
    else if (!std::strcmp(argv[i], "--log"))
      log = true;
    else if (!std::strcmp(argv[i], "--clfs"))
      clfs = true;
    else if (!std::strcmp(argv[i], "--bus"))  // automation calls on the session bus only
      ::setenv("QELSO_AUTOMATION_BUS", "1", 1);
    else if (argv[i][0] == '-' || !project.empty())
      bad = true;  // an unknown switch or a second project
    else
      project = argv[i];
  }
  if (bad || project.empty()) {
    std::fprintf(stderr, "usage: pipeline_driver [--am] [--log] [--clfs] [--bus] DIR/PROJECT.json\n");
    return 2;
  }
  try {
    return qelso::Drive(project, acousticOnly, log, clfs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pipeline_driver: %s\n", e.what());
    return 1;
  }
}
