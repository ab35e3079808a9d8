// The panel and radiation CLF steps on the large:200 truth model, one band (800 Hz), every
// cavity a target, and the radiation step once more with a single target: each step on one
// thread against all threads of the machine, in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/model/project/document.h"
#include "app/model/steps/steps.h"
#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"

namespace {

using namespace qelso;

constexpr int kSubsystems = 200;
constexpr int kBand = 8;  // 800 Hz

// The current document with model information made from the measured data of the model.
CQELSODoc& GetDocument() {
  static std::unique_ptr<CQELSODoc> doc = [] {
    static ScopedScriptedUi ui;
    const sea::Model truth = sea::largeModel(kSubsystems);
    const sea::MeasuredData data = sea::generateMeasuredData(truth, {});
    auto d = std::make_unique<CQELSODoc>();
    d->OnNewDocument();
    CQELSOModelInfo& info = *d->m_pProject->GetModelInfo();
    const size_t n = data.names.size();
    info.SSList = data.names;
    info.FreqList = {"  800"};
    info.er_data = {data.er[kBand]};
    info.tdlf_data = {data.tdlf[kBand]};
    info.Conection.assign(n, std::vector<int32_t>(n, 0));
    info.er_type.assign(n, std::vector<int32_t>(n, -1));
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        const bool linked = i == j || truth.isConnected(static_cast<int>(i), static_cast<int>(j));
        info.Conection[i][j] = linked;
        if (i == j)
          info.er_type[i][j] = 1;
        else if (data.erType[i][j] != 0)
          info.er_type[i][j] = data.erType[i][j] == 1 ? 1 : 0;
      }
    info.max_clf.assign(1, Matrix(n, Vector(n, 1e-20)));
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        if (i != j && info.Conection[i][j])
          info.max_clf[0][i][j] = info.er_data[0][i][j] * info.tdlf_data[0][j];
    for (int s = 0; s < truth.size(); ++s)
      if (truth.subsystems[static_cast<size_t>(s)].isAcoustic())
        info.TargetList.push_back(data.names[static_cast<size_t>(s)]);
    for (int s = 0; s < truth.size(); ++s) {
      if (truth.subsystems[static_cast<size_t>(s)].isAcoustic()) continue;
      for (const std::string& t : info.TargetList)
        if (truth.isConnected(s, truth.indexOf(t))) {
          info.PanelList.push_back(data.names[static_cast<size_t>(s)]);
          break;
        }
    }
    return d;
  }();
  return *doc;
}

void Counters(benchmark::State& state, int threads) {
  const CQELSOModelInfo& info = *GetDocument().m_pProject->GetModelInfo();
  state.counters["threads"] = threads;
  state.counters["panels"] = static_cast<double>(info.PanelList.size());
  state.counters["targets"] = static_cast<double>(info.TargetList.size());
}

int Threads(benchmark::State& state) {
  SetStepThreadCount(static_cast<int>(state.range(0)));
  return StepThreadCount();
}

void BM_PanelClfs(benchmark::State& state) {
  CQELSOProject& project = *GetDocument().m_pProject;
  const int threads = Threads(state);
  for (auto _ : state) benchmark::DoNotOptimize(project.GetPanelClfs()->Calculate());
  Counters(state, threads);
}

void BM_RadClfs(benchmark::State& state) {
  CQELSOProject& project = *GetDocument().m_pProject;
  if (project.GetPanelClfs()->etad2.empty()) project.GetPanelClfs()->Calculate();
  const int threads = Threads(state);
  for (auto _ : state) benchmark::DoNotOptimize(project.GetRadClfs()->Calculate(0));
  Counters(state, threads);
}

// One target only: nothing to share out but the trials of its searches.
void BM_RadClfsOneTarget(benchmark::State& state) {
  CQELSOProject& project = *GetDocument().m_pProject;
  CQELSOModelInfo& info = *project.GetModelInfo();
  if (project.GetPanelClfs()->etad2.empty()) project.GetPanelClfs()->Calculate();
  const std::vector<std::string> all = info.TargetList;
  info.TargetList.resize(1);
  const int threads = Threads(state);
  for (auto _ : state) benchmark::DoNotOptimize(project.GetRadClfs()->Calculate(0));
  Counters(state, threads);
  info.TargetList = all;
}

// This machine's timings wander from run to run (a shared host): each case is repeated and
// its fastest repetition, the one least disturbed, is reported beside the mean and median.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_PanelClfs)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)  // every hardware thread
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", Fastest)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RadClfs)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2)
    ->Repetitions(10)
    ->ComputeStatistics("min", Fastest)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RadClfsOneTarget)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(10)
    ->ComputeStatistics("min", Fastest)
    ->ReportAggregatesOnly(true);

}  // namespace
