// Solving a 300-subsystem model over 21 bands with the engine's LU, beside LAPACK dgesv
// on the same matrices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "siblings/sea/fixtures.h"
#include "siblings/sea/sea.h"

// The LAPACK routine follows Fortran conventions: every argument is a pointer and matrices are
// stored by column. It overwrites a with the factors and b with the solution.
extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv,
                       double* b, const int* ldb, int* info);

namespace {

// Holds the band matrices in both storage orders, prepared before timing starts, so neither solver
// is charged for assembling or transposing.
struct Systems {
  sea::Model model;
  std::vector<sea::Matrix> rowMajor;
  std::vector<sea::Matrix> colMajor;
  sea::BandTable power;

  explicit Systems(int n) : model(sea::largeModel(n, 3)) {
    power = model.powersOf(model.loadCases.front());
    for (int b = 0; b < model.bandCount; ++b) {
      rowMajor.push_back(model.bandMatrix(b));
      sea::Matrix t(rowMajor.back().size());
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) t[static_cast<std::size_t>(j) * n + i] = rowMajor.back()[static_cast<std::size_t>(i) * n + j];
      colMajor.push_back(std::move(t));
    }
  }
};

// Builds the model once for each size and shares it between the benchmarks. The cache stores
// pointers, so references already handed out stay valid when the vector grows.
const Systems& systems(int n) {
  static std::vector<std::pair<int, Systems*>> cache;
  for (auto& [k, s] : cache)
    if (k == n) return *s;
  cache.emplace_back(n, new Systems(n));
  return *cache.back().second;
}

std::vector<double> lapackSolve(const Systems& s, int b, int nrhs, std::vector<int>& ipiv) {
  const int n = s.model.size();
  // dgesv destroys its input, so each solve works on a copy. The copying is therefore part of the
  // measured time.
  sea::Matrix a = s.colMajor[b];
  std::vector<double> x(static_cast<std::size_t>(n) * nrhs, 0.0);
  if (nrhs == 1) x = s.power[b];
  else
    for (int q = 0; q < nrhs; ++q) x[static_cast<std::size_t>(q) * n + q] = 1.0;
  int info = 0;
  dgesv_(&n, &nrhs, a.data(), &n, ipiv.data(), x.data(), &n, &info);
  return x;
}

std::vector<double> engineSolve(const Systems& s, int b, int nrhs) {
  const int n = s.model.size();
  std::vector<double> x(static_cast<std::size_t>(n) * nrhs, 0.0);
  if (nrhs == 1) x = s.power[b];
  else
    for (int q = 0; q < nrhs; ++q) x[static_cast<std::size_t>(q) * n + q] = 1.0;
  sea::LuFactor lu;
  // Factoring is repeated on every call, because dgesv also factors and solves in one step. The
  // solution replaces the right-hand sides in x.
  lu.factor(s.rowMajor[b], n);
  lu.solve(x.data(), nrhs);
  return x;
}

// Both answer the same question; a benchmark of a wrong answer is worthless.
bool agree(const Systems& s, int nrhs) {
  std::vector<int> ipiv(s.model.size());
  for (int b = 0; b < s.model.bandCount; ++b) {
    std::vector<double> x = engineSolve(s, b, nrhs), y = lapackSolve(s, b, nrhs, ipiv);
    // The tolerance is relative to the LAPACK value, and the 1e-300 keeps the bound above zero
    // where that value is 0.
    for (std::size_t i = 0; i < x.size(); ++i)
      if (std::abs(x[i] - y[i]) > 1e-9 * std::abs(y[i]) + 1e-300) return false;
  }
  return true;
}

void EngineLu(benchmark::State& st) {
  const Systems& s = systems(static_cast<int>(st.range(0)));
  const int nrhs = static_cast<int>(st.range(1));
  // The comparison runs before the timed loop, so it adds nothing to the result.
  if (!agree(s, nrhs)) st.SkipWithError("engine and LAPACK disagree");
  for (auto _ : st)
    for (int b = 0; b < s.model.bandCount; ++b) benchmark::DoNotOptimize(engineSolve(s, b, nrhs));
}

void LapackDgesv(benchmark::State& st) {
  const Systems& s = systems(static_cast<int>(st.range(0)));
  const int nrhs = static_cast<int>(st.range(1));
  std::vector<int> ipiv(s.model.size());
  for (auto _ : st)
    for (int b = 0; b < s.model.bandCount; ++b) benchmark::DoNotOptimize(lapackSolve(s, b, nrhs, ipiv));
}

// The engine's whole path: assembling each band's matrix and solving it.
void EngineModelSolve(benchmark::State& st) {
  const Systems& s = systems(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(sea::solve(s.model, s.power));
}

}  // namespace

// 21 bands per iteration; one load case (1 right-hand side) or every unit excitation.
BENCHMARK(EngineLu)->Args({300, 1})->Args({300, 300})->Unit(benchmark::kMillisecond);
// The pairs are the model size and the number of right-hand sides, the same as for EngineLu so
// that the results can be compared line by line.
BENCHMARK(LapackDgesv)->Args({300, 1})->Args({300, 300})->Unit(benchmark::kMillisecond);
BENCHMARK(EngineModelSolve)->Arg(300)->Unit(benchmark::kMillisecond);
