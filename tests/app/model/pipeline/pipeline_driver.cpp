// pipeline_driver [--log] DIR/PROJECT.json
//
// Runs the whole headless pipeline on a campaign written by `sea-generate --project`: the
// model-information build, the 18 steps in the run-all order, the export into the SEA model
// and the results, through the same code the program runs, in a copy of the campaign's
// folder. The truth model is the campaign's model, read before the run.
//
// Prints one line per stage (time and automation calls the TEMBRA server received), then per
// input case, target and band the level the results step left in the model, the measured
// level and the truth level, one line per target, and ends with the summary line
//   accuracy targets=N cases=C bands=B vs_measured_mean_db=X vs_measured_max_db=Y
//            vs_truth_mean_db=Z vs_truth_max_db=W seconds=S
// (on one line). Exit status 0 when the pipeline ran to the end; otherwise 1 and the failing
// stage named on stderr. --log runs with "/LF". Run on a session bus.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/exchange/servers.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/steps.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace qelso {
namespace {

// A step whose Calculate has not landed yet fails the run by its name.
int NotLanded(const char* step) {
  std::fprintf(stderr, "pipeline_driver: %s has no Calculate yet\n", step);
  return 0;
}

template <class Step>
int Calc(Step* step, const char* name) {
  if constexpr (requires { step->Calculate(); })
    return step->Calculate();
  else
    return NotLanded(name);
}

template <class Step>
int Calc(Step* step, int mode, const char* name) {
  if constexpr (requires { step->Calculate(mode); })
    return step->Calculate(mode);
  else
    return NotLanded(name);
}

struct Stage {
  const char* name;
  std::function<int()> run;
};

// The run-all sequence: build, the 18 steps, export and results, each as its runner does it
// (the model opened where the runner opens it, saved only after a successful step).
std::vector<Stage> RunAll(PipelineFixture& p) {
  CQELSOProject& pr = p.Project();
  auto openModel = [&p]() -> CBRIXSysWrapper& { return p.Brix(); };
  return {
      {"build", [&p] { return p.Build(); }},
      {"RunExteriorModel", [&pr] { return Calc(pr.GetExteriorModel(), "ExteriorModel"); }},
      {"RunExteriorDClfTDlf", [&pr] { return Calc(pr.GetExteriorDClfTDlf(), "ExteriorDClfTDlf"); }},
      {"RunExteriorClfDip", [&pr] { return Calc(pr.GetExteriorClfDip(), "ExteriorClfDip"); }},
      {"RunTrCLF2Targets", [&pr] { return Calc(pr.GetTrCLF2Targets(), "TrCLF2Targets"); }},
      {"RunPanelClfs", [&pr] { return Calc(pr.GetPanelClfs(), "PanelClfs"); }},
      {"RunRadClfs(0)", [&pr] { return Calc(pr.GetRadClfs(), 0, "RadClfs"); }},
      {"RunCavity2PanelClfs(0)",
       [&pr] { return Calc(pr.GetCavity2PanelClfs(), 0, "Cavity2PanelClfs"); }},
      {"RunA2SNegativeClfFix",
       [&pr] { return Calc(pr.GetA2SNegativeClfFix(), "A2SNegativeClfFix"); }},
      {"RunSip2PanelClfs(0)", [&pr] { return Calc(pr.GetSip2PanelClfs(), 0, "Sip2PanelClfs"); }},
      {"RunSI2SNegativeClfFix",
       [&pr] { return Calc(pr.GetSI2SNegativeClfFix(), "SI2SNegativeClfFix"); }},
      {"RunRadClfs(1)", [&pr] { return Calc(pr.GetRadClfs(), 1, "RadClfs"); }},
      {"RunCavity2PanelClfs(1)",
       [&pr] { return Calc(pr.GetCavity2PanelClfs(), 1, "Cavity2PanelClfs"); }},
      {"RunSip2PanelClfs(1)", [&pr] { return Calc(pr.GetSip2PanelClfs(), 1, "Sip2PanelClfs"); }},
      {"RunRadClfDip", [&pr] { return Calc(pr.GetRadClfDip(), "RadClfDip"); }},
      {"RunExteriorIDCGClf", [&pr] { return Calc(pr.GetExteriorIDCGClf(), "ExteriorIDCGClf"); }},
      {"RunTrRadClf", [&pr] { return Calc(pr.GetTrRadClf(), "TrRadClf"); }},
      {"RunExportModelData",
       [&pr, openModel] {
         CBRIXSysWrapper& brix = openModel();
         if (!pr.GetExportModelData()->Calculate()) return 0;
         if (!brix.Save()) return 0;
         brix.SetVisible(TRUE);
         return 1;
       }},
      {"RunResults",
       [&p, &pr, openModel] {
         CBRIXSysWrapper& brix = openModel();
         brix.SetVisible(TRUE);
         p.Excel();
         if (!pr.GetResults()->Calculate()) return 0;
         if (!brix.Save()) return 0;
         p.SaveWorkbook();
         return 1;
       }},
  };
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

int Report(PipelineFixture& p, double seconds) {
  CQELSOModelInfo& info = p.Info();
  const sea::Model& truth = p.Truth();
  const sea::MeasuredData& measured = p.Measured();
  CBRIXSysWrapper& brix = p.Brix();
  CExcelWrapper& excel = p.Excel();
  const int bands = static_cast<int>(info.FreqList.size());
  std::map<std::string, Difference> byTarget;
  Difference vsMeasured, vsTruth;
  int cases = 0;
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
    const sea::Solution solved = sea::solve(truth, truth.powersOf(*lt));
    ++cases;
    for (size_t t = 0; t < measured.targets.size(); ++t) {
      const int ti = measured.targets[t];
      const std::string& target = truth.subsystems[ti].name;
      std::vector<double> levels;
      if (!ModelLevels(brix, info, imported, target, bands, levels)) {
        std::fprintf(stderr, "pipeline_driver: no level of %s in case %s (\"%s\") in the model\n",
                     target.c_str(), caseName.c_str(), imported.c_str());
        return 1;
      }
      for (int b = 0; b < bands; ++b) {
        const double level = levels[b];
        const double meas = m->targetSpl[t][b];
        const double tru = sea::energyToSpl(solved.energy[b][ti], truth.subsystems[ti].volume);
        std::printf("%s\t%s\t%s\t%.4f\t%.4f\t%.4f\n", caseName.c_str(), target.c_str(),
                    std::to_string(static_cast<int>(truth.frequency(b))).c_str(), level, meas, tru);
        const double dm = std::isfinite(level) ? level - meas : INFINITY;
        const double dt = std::isfinite(level) ? level - tru : INFINITY;
        vsMeasured.Add(dm);
        vsTruth.Add(dt);
        byTarget[target].Add(dt);
        byTarget[target + "/measured"].Add(dm);
      }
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
      "accuracy targets=%zu cases=%d bands=%d vs_measured_mean_db=%.3f "
      "vs_measured_max_db=%.3f vs_truth_mean_db=%.3f vs_truth_max_db=%.3f seconds=%.2f\n",
      measured.targets.size(), cases, bands, vsMeasured.Mean(), vsMeasured.max, vsTruth.Mean(),
      vsTruth.max, seconds);
  return 0;
}

int Drive(const std::string& projectFile, bool log) {
  PipelineOptions options;
  options.campaignFile = projectFile;
  PipelineFixture p("campaign", options);
  AppState().m_bLogToExcel = log;
  ProgressScope progress(nullptr, false);
  const auto start = std::chrono::steady_clock::now();
  for (const Stage& stage : RunAll(p)) {
    const size_t before = p.ServerCalls();
    const auto t0 = std::chrono::steady_clock::now();
    int ok = 0;
    try {
      ok = stage.run();
    } catch (const CUserException&) {
      ok = 0;  // told by the accessor
    } catch (const std::exception& e) {
      std::fprintf(stderr, "pipeline_driver: %s: %s\n", stage.name, e.what());
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("stage %s seconds=%.3f calls=%zu\n", stage.name, s, p.ServerCalls() - before);
    std::fflush(stdout);
    if (!ok) {
      for (const auto& shown : p.Ui().shown())
        std::fprintf(stderr, "message %u: %s\n", shown.id, shown.text.c_str());
      std::fprintf(stderr, "pipeline_driver: stage %s failed\n", stage.name);
      return 1;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& shown : p.Ui().shown())
    std::fprintf(stderr, "message %u: %s\n", shown.id, shown.text.c_str());
  return Report(p, seconds);
}

}  // namespace
}  // namespace qelso

int main(int argc, char** argv) {
  bool log = false;
  std::string project;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--log"))
      log = true;
    else
      project = argv[i];
  }
  if (project.empty()) {
    std::fprintf(stderr, "usage: pipeline_driver [--log] DIR/PROJECT.json\n");
    return 2;
  }
  try {
    return qelso::Drive(project, log);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pipeline_driver: %s\n", e.what());
    return 1;
  }
}
