// The cavity-to-panel and structure-input-to-panel steps and the two negative-CLF fixes on
// the pipeline fixture after the build and the earlier steps, in the run-all order: finite
// stored arrays without negative CLFs, the limits, the negative CLFs the fixes are there to
// repair gone after them, mode 1 beside mode 0, one thread against all, and the identified
// CLFs against the truth model.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/base/uiservices.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/steps.h"
#include "app/model/toolkit/toolkit.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"
#include "tests/app/model/steps/step_pipeline.h"

namespace qelso {
namespace {

const double kShare = static_cast<double>(kClfShare);

struct Pipeline : test::StepPipeline {
  using StepPipeline::StepPipeline;
  // Every stored array of this half, in a fixed order.
  std::vector<const Array3D*> Arrays() {
    const auto& c = *Pr().GetCavity2PanelClfs();
    const auto& a = *Pr().GetA2SNegativeClfFix();
    const auto& s = *Pr().GetSip2PanelClfs();
    const auto& f = *Pr().GetSI2SNegativeClfFix();
    std::vector<const Array3D*> out;
    for (size_t m = 0; m < 2; ++m)
      for (const Array3D* x :
           {&c.etad_aip2p5[m], &c.etad_aip5[m], &c.etag_aip5[m], &c.tr_aip5[m], &c.etad_tar2p5[m],
            &c.etad_tar5[m], &s.etad3[m], &s.etag3[m], &s.er3[m]})
        out.push_back(x);
    for (const Array3D* x : {&a.etad5a, &a.etag5a, &a.eta5a, &f.etad3a, &f.etag3a, &f.eta3a})
      out.push_back(x);
    return out;
  }
};

int CountNotFinite(const Array3D& a) {
  int n = 0;
  for (const Matrix& m : a)
    for (const Vector& r : m)
      for (double v : r) n += !std::isfinite(v);
  return n;
}

// Entries that are minus CLFs (a whole block, or a loss matrix off its diagonal) that are
// positive, so CLFs that are negative.
int CountNegativeClfs(const Array3D& a, bool lossMatrix) {
  int n = 0;
  for (const Matrix& m : a)
    for (size_t i = 0; i < m.size(); ++i)
      for (size_t j = 0; j < m[i].size(); ++j)
        if ((!lossMatrix || i != j) && m[i][j] > 0.0) ++n;
  return n;
}

// Column sums of what leaves each subsystem of a loss matrix: below its TDLF; at most 0.99f
// of it wherever the limit had to scale.
void ExpectColumnsWithinTdlf(const Array3D& A, const char* name) {
  for (size_t b = 0; b < A.size(); ++b)
    for (size_t j = 0; j < A[b].size(); ++j) {
      double s = 0.0;
      for (size_t k = 0; k < A[b].size(); ++k)
        if (k != j) s -= A[b][k][j];
      EXPECT_LT(s, A[b][j][j]) << name << " band " << b << " column " << j;
    }
}

// The cavities: CLFs into panels and targets (P, R) at most 0.99f of the TDLF d when they
// reached it, else below it; the cavity-to-cavity CLFs (D) within 0.99f of what they left.
void ExpectCavitiesWithinTdlf(const Array3D& D, const Array3D& P, const Array3D& R) {
  for (size_t b = 0; b < D.size(); ++b)
    for (size_t j = 0; j < D[b].size(); ++j) {
      const double d = D[b][j][j];
      double into = 0.0, kept = 0.0;
      for (const Vector& row : P[b]) into -= row[j];
      for (const Vector& row : R[b]) into -= row[j];
      for (size_t k = 0; k < D[b].size(); ++k)
        if (k != j) kept -= D[b][k][j];
      EXPECT_TRUE(into < d || into <= kShare * d * (1 + 1e-12)) << b << " " << j;
      const double budget = into >= d ? 0.01 * d : d - into;
      EXPECT_LE(kept, std::max(kShare * budget * (1 + 1e-9), budget)) << b << " " << j;
      EXPECT_LE(into + kept, d * (1 + 1e-12)) << b << " " << j;
    }
}

// The targets: X (targets) and P (panels) stacked per target column.
void ExpectTargetsWithinTdlf(const Array3D& X, const Array3D& P) {
  for (size_t b = 0; b < X.size(); ++b)
    for (size_t t = 0; t < X[b].size(); ++t) {
      double s = 0.0;
      for (size_t u = 0; u < X[b].size(); ++u)
        if (u != t) s -= X[b][u][t];
      for (const Vector& row : P[b]) s -= row[t];
      EXPECT_LT(s, X[b][t][t]) << b << " " << t;
    }
}

// After the acoustic-to-structure fix: the balance of each panel under the last cavity it
// is connected to (the one whose row stays). lack = sum over i of W[j][i] v_i is the power
// the panel misses, taken as the CLF from the cavity; negative = a negative CLF. Returns
// the count of negative ones with W (before: L, after: the fix's matrix).
int NegativeCavityLacks(const CQELSOModelInfo& info, const Array3D& W, const Array3D& L,
                        const Array3D& C) {
  const CCavityFixSystem system(info);
  CSolveReport report;
  int negative = 0;
  for (size_t b = 0; b < W.size(); ++b) {
    const size_t nP = static_cast<size_t>(system.nP);
    std::vector<int> last(nP, -1);
    std::vector<Vector> v(static_cast<size_t>(system.nA), Vector(nP, 0.0));
    for (int k = 0; k < system.nA; ++k) {
      FlagVector c(nP);
      for (size_t j = 0; j < nP; ++j) {
        c[j] = ConnectedAt(info, system.cavities[static_cast<size_t>(k)], system.panels[j]);
        if (c[j] == 1) last[j] = k;
      }
      CQELSOA2SNegativeClfFix::SolveCavityPanelEnergies(
          system, k, L[b], C[b], c, static_cast<int>(b), report, v[static_cast<size_t>(k)]);
    }
    for (size_t j = 0; j < nP; ++j) {
      if (last[j] < 0) continue;
      const Vector& x = v[static_cast<size_t>(last[j])];
      double lack = 0.0;
      for (size_t i = 0; i < nP; ++i) lack += W[b][j][i] * x[i];
      if (lack < -1e-12 * W[b][j][j] * x[j]) ++negative;
    }
  }
  return negative;
}

// After the structure-input-to-structure fix: with the completed ratios E of each input,
// the power each measured panel misses (W E_s)_j, the CLF from the input; negative = a
// negative CLF.
int NegativeInputLacks(const Array3D& W, const Array3D& E) {
  int negative = 0;
  for (size_t b = 0; b < W.size(); ++b)
    for (size_t s = 0; s < E[b].size(); ++s)
      for (size_t j = 0; j < W[b].size(); ++j) {
        if (E[b][s][j] <= 1e-10) continue;
        double lack = 0.0;
        for (size_t i = 0; i < W[b].size(); ++i) lack += W[b][j][i] * E[b][s][i];
        if (lack < -1e-12 * W[b][j][j] * E[b][s][j]) ++negative;
      }
  return negative;
}

class PanelInputOnFixture : public ::testing::TestWithParam<std::pair<const char*, double>> {};

TEST_P(PanelInputOnFixture, StoredArraysFiniteWithinTheLimitsAndTheNegativeClfsRepairedByTheFixes) {
  Pipeline run(GetParam().first, GetParam().second);
  ASSERT_NO_FATAL_FAILURE(run.RunToRadiation());
  ASSERT_NO_FATAL_FAILURE(run.RunPanelInputModeZero());
  CQELSOProject& pr = run.Pr();
  const CQELSOModelInfo& info = run.p.Info();
  const auto& c2p = *pr.GetCavity2PanelClfs();
  const auto& a2s = *pr.GetA2SNegativeClfFix();
  const auto& sip = *pr.GetSip2PanelClfs();
  const auto& si2s = *pr.GetSI2SNegativeClfFix();
  const auto& panels = *pr.GetPanelClfs();

  // The negative CLFs the fixes are there for: present before, gone after.
  const int cavityBefore = NegativeCavityLacks(info, panels.eta2, panels.eta2, c2p.etad_aip2p5[0]);
  const int cavityAfter = NegativeCavityLacks(info, a2s.eta5a, panels.eta2, c2p.etad_aip2p5[0]);
  const int inputBefore = NegativeInputLacks(a2s.eta5a, sip.er3[0]);
  const int inputAfter = NegativeInputLacks(si2s.eta3a, sip.er3[0]);
  // What the cavity-to-panel step kept at 1e-20 for a connected panel (a lack that was not
  // positive), scaled or not by the limits.
  int floored = 0;
  const CCavityFixSystem system(info);
  for (size_t b = 0; b < c2p.etad_aip2p5[0].size(); ++b)
    for (size_t j = 0; j < static_cast<size_t>(system.nP); ++j)
      for (size_t k = 0; k < static_cast<size_t>(system.nA); ++k)
        if (ConnectedAt(info, system.cavities[k], system.panels[j]) &&
            c2p.etad_aip2p5[0][b][j][k] >= -1e-19)
          ++floored;
  std::printf("%s: %d cavity-to-panel CLFs kept at 1e-20\n", GetParam().first, floored);
  std::printf(
      "%s: negative cavity-to-panel CLFs %d before the fix, %d after; "
      "structure-input-to-panel %d before, %d after\n",
      GetParam().first, cavityBefore, cavityAfter, inputBefore, inputAfter);
  EXPECT_EQ(cavityAfter, 0);
  EXPECT_EQ(inputAfter, 0);

  ASSERT_NO_FATAL_FAILURE(run.RunPanelInputModeOne());
  for (const Array3D* a : run.Arrays()) {
    EXPECT_FALSE(a->empty());
    EXPECT_EQ(CountNotFinite(*a), 0);
  }
  for (size_t m = 0; m < 2; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(CountNegativeClfs(c2p.etad_aip2p5[m], false), 0);
    EXPECT_EQ(CountNegativeClfs(c2p.tr_aip5[m], false), 0);
    EXPECT_EQ(CountNegativeClfs(c2p.etad_tar2p5[m], false), 0);
    EXPECT_EQ(CountNegativeClfs(c2p.etad_aip5[m], true), 0);
    EXPECT_EQ(CountNegativeClfs(c2p.etad_tar5[m], true), 0);
    EXPECT_EQ(CountNegativeClfs(sip.etag3[m], false), 0);
    ExpectCavitiesWithinTdlf(c2p.etad_aip5[m], c2p.etad_aip2p5[m], c2p.tr_aip5[m]);
    ExpectTargetsWithinTdlf(c2p.etad_tar5[m], c2p.etad_tar2p5[m]);
    for (const Matrix& g : c2p.etag_aip5[m])
      for (const Vector& r : g)
        for (double v : r) EXPECT_EQ(v, 0.0);
  }
  EXPECT_EQ(CountNegativeClfs(a2s.etad5a, true), 0);
  EXPECT_EQ(CountNegativeClfs(si2s.etad3a, true), 0);
  ExpectColumnsWithinTdlf(a2s.etad5a, "etad5a");
  ExpectColumnsWithinTdlf(si2s.etad3a, "etad3a");
  EXPECT_EQ(a2s.eta5a, a2s.etad5a);
  EXPECT_EQ(si2s.eta3a, si2s.etad3a);
}

// Panel CLFs that came out too high (the panel step identifies the panels from their own
// ratios and can overshoot), here four times the identified ones: what they bring into a
// panel then exceeds its damping, so the CLFs from its cavity and its structure input come
// out negative. They must be there before the fixes, and gone after them.
TEST(PanelInputSteps, PanelClfsTooHighGiveNegativeClfsBeforeTheFixesAndNoneAfter) {
  Pipeline run("small");
  ASSERT_NO_FATAL_FAILURE(run.RunToRadiation());
  CQELSOProject& pr = run.Pr();
  const CQELSOModelInfo& info = run.p.Info();
  Array3D& eta2 = pr.GetPanelClfs()->eta2;
  for (Matrix& m : eta2)
    for (size_t i = 0; i < m.size(); ++i)
      for (size_t j = 0; j < m.size(); ++j)
        if (i != j && m[i][j] < -1e-20) m[i][j] *= 4.0;
  ASSERT_EQ(pr.GetCavity2PanelClfs()->Calculate(0), 1);
  ASSERT_EQ(pr.GetA2SNegativeClfFix()->Calculate(), 1);
  const auto& c2p = *pr.GetCavity2PanelClfs();
  const auto& a2s = *pr.GetA2SNegativeClfFix();
  const int cavityBefore = NegativeCavityLacks(info, eta2, eta2, c2p.etad_aip2p5[0]);
  const int cavityAfter = NegativeCavityLacks(info, a2s.eta5a, eta2, c2p.etad_aip2p5[0]);
  ASSERT_EQ(pr.GetSip2PanelClfs()->Calculate(0), 1);
  ASSERT_EQ(pr.GetSI2SNegativeClfFix()->Calculate(), 1);
  const auto& sip = *pr.GetSip2PanelClfs();
  const int inputBefore = NegativeInputLacks(a2s.eta5a, sip.er3[0]);
  const int inputAfter = NegativeInputLacks(pr.GetSI2SNegativeClfFix()->eta3a, sip.er3[0]);
  std::printf(
      "negative cavity-to-panel CLFs %d before, %d after; structure-input %d before, %d after\n",
      cavityBefore, cavityAfter, inputBefore, inputAfter);
  EXPECT_GT(cavityBefore, 0);
  EXPECT_EQ(cavityAfter, 0);
  EXPECT_GT(inputBefore, 0);
  EXPECT_EQ(inputAfter, 0);
}

INSTANTIATE_TEST_SUITE_P(SmallNoiselessAndVehicleWithNoise, PanelInputOnFixture,
                         ::testing::Values(std::make_pair("small", 0.0),
                                           std::make_pair("vehicle", 0.5)));

std::vector<uint64_t> Bits(const std::vector<const Array3D*>& arrays) {
  std::vector<uint64_t> bits;
  for (const Array3D* a : arrays)
    for (const Matrix& m : *a)
      for (const Vector& r : m)
        for (double v : r) bits.push_back(std::bit_cast<uint64_t>(v));
  return bits;
}

TEST(PanelInputSteps, ModeOneLeavesModeZeroAndOneThreadEqualsAllThreadsBitForBit) {
  Pipeline run("vehicle", 0.5);
  ASSERT_NO_FATAL_FAILURE(run.RunToRadiation());
  SetStepThreadCount(1);
  ASSERT_NO_FATAL_FAILURE(run.RunPanelInputModeZero());
  const std::vector<const Array3D*> arrays = run.Arrays();
  // The first nine are the mode-0 arrays of the two-mode steps.
  const std::vector<const Array3D*> modeZeroArrays(arrays.begin(), arrays.begin() + 9);
  const std::vector<uint64_t> modeZero = Bits(modeZeroArrays);
  ASSERT_NO_FATAL_FAILURE(run.RunPanelInputModeOne());
  EXPECT_EQ(Bits(modeZeroArrays), modeZero);
  const std::vector<uint64_t> one = Bits(arrays);
  SetStepThreadCount(0);
  ASSERT_GT(StepThreadCount(), 1);
  ASSERT_NO_FATAL_FAILURE(run.RunPanelInputModeZero());
  ASSERT_NO_FATAL_FAILURE(run.RunPanelInputModeOne());
  EXPECT_EQ(Bits(arrays), one);
}

// ---- against the truth model ---------------------------------------------------------------

using test::Compare;
using test::Ratios;

std::vector<int> TruthPositions(const sea::Model& truth, const std::vector<std::string>& names) {
  std::vector<int> out;
  for (const std::string& n : names) out.push_back(truth.indexOf(n));
  return out;
}

TEST(PanelInputSteps, IdentifiedClfsAgainstTheTruthOnTheNoiselessVehicle) {
  Pipeline run("vehicle");
  ASSERT_NO_FATAL_FAILURE(run.RunToRadiation());
  ASSERT_NO_FATAL_FAILURE(run.RunPanelInputModeZero());
  ASSERT_NO_FATAL_FAILURE(run.RunPanelInputModeOne());
  CQELSOProject& pr = run.Pr();
  const CQELSOModelInfo& info = run.p.Info();
  const sea::Model& truth = run.p.Truth();
  ASSERT_EQ(truth.firstBand, 0);
  const auto aip = TruthPositions(truth, info.AIPList);
  const auto panels = TruthPositions(truth, info.PanelList);
  const auto targets = TruthPositions(truth, info.TargetList);
  const auto sips = TruthPositions(truth, info.SIPList);
  for (size_t i = 0; i < panels.size(); ++i) ASSERT_GE(panels[i], 0) << info.PanelList[i];
  for (size_t i = 0; i < targets.size(); ++i) ASSERT_GE(targets[i], 0) << info.TargetList[i];
  const auto& c2p = *pr.GetCavity2PanelClfs();
  const auto& sip = *pr.GetSip2PanelClfs();
  struct Row {
    const char* what;
    Ratios stats;
  };
  std::vector<Row> rows = {
      {"panel CLFs step (input of 5a)",
       Compare(run.p, pr.GetPanelClfs()->eta2, info.PanelList, info.PanelList)},
      {"cavity -> panel, mode 0", Compare(run.p, c2p.etad_aip2p5[0], info.PanelList, info.AIPList)},
      {"cavity -> panel, mode 1", Compare(run.p, c2p.etad_aip2p5[1], info.PanelList, info.AIPList)},
      {"target -> panel, mode 0",
       Compare(run.p, c2p.etad_tar2p5[0], info.PanelList, info.TargetList)},
      {"target -> panel, mode 1",
       Compare(run.p, c2p.etad_tar2p5[1], info.PanelList, info.TargetList)},
      {"cavity -> target, transmission step",
       Compare(run.p, pr.GetTrCLF2Targets()->tr_aip1, info.TargetList, info.AIPList)},
      {"cavity -> target, mode 0", Compare(run.p, c2p.tr_aip5[0], info.TargetList, info.AIPList)},
      {"panel -> panel after 5a",
       Compare(run.p, pr.GetA2SNegativeClfFix()->etad5a, info.PanelList, info.PanelList)},
      {"input -> panel, mode 0", Compare(run.p, sip.etag3[0], info.PanelList, info.SIPList)},
      {"input -> panel, mode 1", Compare(run.p, sip.etag3[1], info.PanelList, info.SIPList)},
      {"panel -> panel after 3a",
       Compare(run.p, pr.GetSI2SNegativeClfFix()->etad3a, info.PanelList, info.PanelList)},
  };
  std::printf("%-32s %6s %9s %9s\n", "identified / true", "pairs", "median dB", "worst dB");
  for (Row& r : rows)
    std::printf("%-36s %6zu %9.2f %9.2f\n", r.what, r.stats.db.size(), r.stats.Median(),
                r.stats.Worst());
  // Where the truth has no coupling the input-to-panel step still reads a CLF off every
  // panel whose ratio is measured: the largest of them against the panel's TDLF.
  double spurious = 0.0;
  for (size_t b = 0; b < sip.etag3[0].size(); ++b)
    for (size_t i = 0; i < panels.size(); ++i)
      for (size_t s = 0; s < sips.size(); ++s)
        if (!truth.isConnected(sips[s], panels[i]))
          spurious = std::max(spurious, -sip.etag3[0][b][i][s] /
                                            TdlfAt(info, info.GetSubsystemIndex(info.PanelList[i]),
                                                   static_cast<int>(b)));
  std::printf("largest input -> panel CLF without a true coupling: %.3g of the panel's TDLF\n",
              spurious);
  // The steps' own balances on noiseless data: within these of the truth.
  struct Bound {
    size_t row;
    double median, worst;
  };
  for (const Bound& b :
       {Bound{1, 0.5, 1.5}, Bound{2, 0.5, 1.5}, Bound{3, 0.5, 1.5}, Bound{4, 0.5, 1.5},
        Bound{8, 0.5, 1.0}, Bound{9, 0.5, 1.0}, Bound{7, 1.0, 4.0}, Bound{10, 1.0, 4.0}}) {
    SCOPED_TRACE(rows[b.row].what);
    EXPECT_GT(rows[b.row].stats.db.size(), 0u);
    EXPECT_LE(std::abs(rows[b.row].stats.Median()), b.median);
    EXPECT_LE(std::abs(rows[b.row].stats.Worst()), b.worst);
  }
  // The cavity-to-target CLFs are the transmission step's; the limits here only lower them.
  const Array3D& tr1 = pr.GetTrCLF2Targets()->tr_aip1;
  for (size_t b = 0; b < tr1.size(); ++b)
    for (size_t t = 0; t < targets.size(); ++t)
      for (size_t k = 0; k < aip.size(); ++k)
        EXPECT_LE(-c2p.tr_aip5[0][b][t][k], -tr1[b][t][k] * (1 + 1e-12));
}

}  // namespace
}  // namespace qelso
