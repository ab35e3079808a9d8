// The coordinate search of the exterior model on a 201-subsystem model (200 unknowns per
// receiver): the receivers of one band on one thread against all threads of the machine.
#include <benchmark/benchmark.h>

#include <thread>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/steps/stepframe.h"
#include "app/model/toolkit/toolkit.h"
#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"

namespace {

using namespace qelso;

constexpr int kSubsystems = 201;
constexpr int kBand = 8;  // 800 Hz

// The inputs of one search. They are built once and only read in the timed loop, so the threads
// can share them.
struct Receiver {
  Matrix A;
  Vector b, start, u1, u2;
  FlagVector flags, ones, partner;
};

struct Problem {
  // A receiver is not an unknown of its own system: 201 subsystems leave 200 unknowns.
  int n = kSubsystems - 1;
  std::vector<Receiver> receivers;
};

// The measured data of the large truth model as model information, then per receiver the
// system, its solve, clamp and fill: what the search starts from in the exterior model.
const Problem& GetProblem() {
  // Built on the first call and kept, so every thread setting searches the same data and the
  // set-up stays out of the timed loop.
  static const Problem problem = [] {
    const sea::Model truth = sea::largeModel(kSubsystems);
    const sea::MeasuredData data = sea::generateMeasuredData(truth, {});
    CQELSOModelInfo info(nullptr);
    info.SSList = data.names;
    info.AIPList = data.names;
    const size_t N = data.names.size();
    info.er_data.assign(data.er.begin(), data.er.end());
    info.tdlf_data.assign(data.tdlf.begin(), data.tdlf.end());
    info.Conection.assign(N, std::vector<int32_t>(N, 0));
    for (size_t i = 0; i < N; ++i)
      for (size_t j = 0; j < N; ++j) info.Conection[i][j] = i == j || data.erType[i][j] != 0;
    // Pairs that data.maxClf does not list keep 1.0; listed pairs are overwritten below in both
    // directions.
    info.max_clf.assign(info.er_data.size(), Matrix(N, Vector(N, 1.0)));
    for (const sea::MaxClfPair& p : data.maxClf)
      for (size_t b = 0; b < info.max_clf.size(); ++b) {
        info.max_clf[b][static_cast<size_t>(p.a)][static_cast<size_t>(p.b)] = p.ab[b];
        info.max_clf[b][static_cast<size_t>(p.b)][static_cast<size_t>(p.a)] = p.ba[b];
      }
    const std::vector<int> aip = ResolveSubsystemPositions(info, info.AIPList);
    Problem pr;
    const int n = pr.n;
    // Two receivers for each hardware thread, so 8 threads give 16. hardware_concurrency may
    // return 0 when the number is unknown, hence the minimum of 1.
    const int receivers = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    CSolveReport report;
    for (int r = 0; r < receivers; ++r) {
      Receiver rc;
      rc.A.assign(static_cast<size_t>(n), Vector(static_cast<size_t>(n)));
      rc.b.resize(static_cast<size_t>(n));
      rc.flags.resize(static_cast<size_t>(n));
      BuildExteriorErSystem(info, aip, r, kBand, rc.A, rc.b, rc.flags);
      Vector x(static_cast<size_t>(n));
      SolveLinearSystem(rc.A, rc.b, n, x, report);
      std::vector<std::string> sources;
      for (int k = 0; k < n; ++k) {
        // Maps unknown k to its subsystem by stepping over the receiver. With r = 3, k = 2 gives
        // 2, k = 3 gives 4 and k = 199 gives 200.
        const size_t s = static_cast<size_t>(k < r ? k : k + 1);
        rc.u1.push_back(MaxClfAt(info, aip[s], aip[static_cast<size_t>(r)], kBand));
        sources.push_back(info.AIPList[s]);
      }
      // Only u1 holds limits that differ by source; u2 is kNoLimit throughout.
      rc.u2.assign(static_cast<size_t>(n), kNoLimit);
      rc.start.resize(static_cast<size_t>(n));
      // The clamp writes rc.start from x, and the fill then reads and writes rc.start in place, so
      // the clamp has to come first.
      ClampToLimits(x, rc.u1, rc.u2, n, rc.start);
      FillNonPositiveByMin(rc.start, rc.flags, n, rc.start);
      rc.ones.assign(static_cast<size_t>(n), 1);
      // sources lists the names in the order of the unknowns, without the receiver, so the pair
      // index fits the columns of the system.
      rc.partner = BuildSymmetricPairIndex(sources, n);
      pr.receivers.push_back(std::move(rc));
    }
    return pr;
  }();
  return problem;
}

void BM_RefineByCoordinateSearch(benchmark::State& state) {
  const Problem& pr = GetProblem();
  const int threads = state.range(0) == 0 ? StepThreadCount() : static_cast<int>(state.range(0));
  const int count = static_cast<int>(pr.receivers.size());
  // Sized before the run, with one slot for each receiver, so parallel callbacks write to
  // different elements and need no lock.
  std::vector<Vector> results(pr.receivers.size(), Vector(static_cast<size_t>(pr.n)));
  std::vector<int> passes(pr.receivers.size());
  for (auto _ : state) {
    // Made inside the loop, so setting up and ending the run count towards the measured time.
    CStepRun run(0, threads);
    run.ForEachReceiver(count, [&](int r) {
      const Receiver& rc = pr.receivers[static_cast<size_t>(r)];
      SearchRecord record;
      RefineByCoordinateSearch(0.5, rc.A, rc.start, rc.b, rc.u1, rc.u2, rc.flags, rc.ones,
                               rc.partner, pr.n, pr.n, results[static_cast<size_t>(r)], &record);
      passes[static_cast<size_t>(r)] = record.lastPass - 1;
    });
    benchmark::DoNotOptimize(results.data());
  }
  // Each iteration overwrites passes, so the mean comes from the last one; the inputs are the same
  // every time.
  double total = 0;
  for (int p : passes) total += p;
  state.counters["threads"] = threads;
  state.counters["receivers"] = count;
  state.counters["passes_per_search"] = total / count;
  // The library multiplies count by the iterations and divides by the time: 16 receivers in 2
  // iterations over 4 s give 8 per second.
  state.counters["receivers_per_s"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
}

// Wall time is what counts here, since the CPU time of the calling thread would leave out work
// done on other threads.
BENCHMARK(BM_RefineByCoordinateSearch)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)  // every hardware thread
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
