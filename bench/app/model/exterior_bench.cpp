// The exterior model step on the large:200 truth model, every band, one thread against all
// threads of the machine in one run. The campaign of large:200 has one acoustic input only,
// which leaves the step no unknowns; here the exterior group is every cavity (25), as a
// campaign that excites them all would give, or every subsystem (200, 199 unknowns per
// receiver), the size of the step's heaviest case.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/base/uiservices.h"
#include "app/model/project/document.h"
#include "app/model/steps/steps.h"
#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"

namespace {

using namespace qelso;

constexpr int kSubsystems = 200;

// The current document with the model information the build makes of the measured data;
// every subsystem in the exterior group, or only the cavities.
CQELSODoc& GetDocument(bool everySubsystem) {
  static std::unique_ptr<CQELSODoc> doc;
  static bool made = false, every = false;
  if (made && every == everySubsystem) return *doc;
  made = true;
  every = everySubsystem;
  doc.reset();
  doc = [&] {
    static ScopedScriptedUi ui;
    const sea::Model truth = sea::largeModel(kSubsystems);
    const sea::MeasuredData data = sea::generateMeasuredData(truth, {});
    auto d = std::make_unique<CQELSODoc>();
    d->OnNewDocument();
    CQELSOModelInfo& info = *d->m_pProject->GetModelInfo();
    const size_t n = data.names.size(), nb = data.er.size();
    info.SSList = data.names;
    for (size_t b = 0; b < nb; ++b) {
      char label[16];
      std::snprintf(label, sizeof label, "%5.0f", truth.frequency(static_cast<int>(b)));
      info.FreqList.push_back(label);
    }
    info.er_data.assign(data.er.begin(), data.er.end());
    for (auto& band : info.er_data)
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
          if (i != j && band[i][j] < 1e-10) band[i][j] = 1e-10;
    info.tdlf_data.assign(data.tdlf.begin(), data.tdlf.end());
    info.Conection.assign(n, std::vector<int32_t>(n, 0));
    info.er_type.assign(n, std::vector<int32_t>(n, -1));
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        info.Conection[i][j] =
            i == j || truth.isConnected(static_cast<int>(i), static_cast<int>(j));
        if (i == j)
          info.er_type[i][j] = 1;
        else if (data.erType[i][j] != 0)
          info.er_type[i][j] = data.erType[i][j] == 1 ? 1 : 0;
      }
    for (size_t s = 0; s < n; ++s)
      if (everySubsystem || truth.subsystems[s].isAcoustic()) info.AIPList.push_back(data.names[s]);
    info.max_clf.assign(nb, Matrix(n, Vector(n, 1e-20)));
    for (size_t b = 0; b < nb; ++b)
      info.UpdateMaxClfs(info.AIPList, info.AIPList, static_cast<int>(b));
    return d;
  }();
  return *doc;
}

void BM_ExteriorModel(benchmark::State& state) {
  CQELSOProject& project = *GetDocument(state.range(1) != 0).m_pProject;
  SetStepThreadCount(static_cast<int>(state.range(0)));
  const int threads = StepThreadCount();
  for (auto _ : state) benchmark::DoNotOptimize(project.GetExteriorModel()->Calculate());
  state.counters["threads"] = threads;
  state.counters["receivers"] = static_cast<double>(project.GetModelInfo()->AIPList.size());
  state.counters["bands"] = static_cast<double>(project.GetModelInfo()->FreqList.size());
}

BENCHMARK(BM_ExteriorModel)
    ->ArgNames({"threads", "every_subsystem"})
    ->Args({1, 0})
    ->Args({0, 0})  // every hardware thread
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
