// The exterior IDCG CLF and transmission-and-radiation steps on the pipeline fixture after
// every earlier step: finite arrays and no negative CLF, one thread against all, the "/LF"
// sheets read by openpyxl, and the identified CLFs against the truth model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/base/appstate.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/steps.h"
#include "app/model/toolkit/toolkit.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"
#include "tests/app/model/steps/step_pipeline.h"

namespace qelso {
namespace {

using Names = std::vector<std::string>;

struct Pipeline : test::StepPipeline {
  using StepPipeline::StepPipeline;
  // The build and the sixteen steps before the exterior IDCG CLFs, in the run-all order.
  void RunEarlierSteps() {
    ASSERT_NO_FATAL_FAILURE(RunToRadiation());
    ASSERT_NO_FATAL_FAILURE(RunPanelInputModeZero());
    ASSERT_NO_FATAL_FAILURE(RunPanelInputModeOne());
    ASSERT_EQ(Pr().GetRadClfDip()->Calculate(), 1);
  }
  void RunMine() {
    ASSERT_EQ(p.Project().GetExteriorIDCGClf()->Calculate(), 1);
    ASSERT_EQ(p.Project().GetTrRadClf()->Calculate(), 1);
  }
  std::vector<const Array3D*> Arrays() {
    CQELSOTrRadClf& s = *p.Project().GetTrRadClf();
    return {&p.Project().GetExteriorIDCGClf()->etag0a,
            &s.etad_aip6,
            &s.etag_aip6,
            &s.tr_aip6,
            &s.tr_tar6,
            &s.etad_panel6,
            &s.etag_panel6,
            &s.eta_rad6,
            &s.etad_aip2p6,
            &s.etad_tar2p6,
            &s.ei_aip,
            &s.ei_panel,
            &s.ei_tar};
  }
};

const char* const kArrayNames[] = {
    "etag0a",   "etad_aip6",   "etag_aip6",   "tr_aip6", "tr_tar6",  "etad_panel6", "etag_panel6",
    "eta_rad6", "etad_aip2p6", "etad_tar2p6", "ei_aip",  "ei_panel", "ei_tar"};

using test::ExpectNoNegativeClf;

class LateSteps : public ::testing::TestWithParam<std::pair<const char*, double>> {};

TEST_P(LateSteps, StoredArraysAreFiniteAndNoClfIsNegative) {
  Pipeline run(GetParam().first, GetParam().second);
  ASSERT_NO_FATAL_FAILURE(run.RunEarlierSteps());
  ASSERT_NO_FATAL_FAILURE(run.RunMine());
  const CQELSOModelInfo& mi = run.p.Info();
  const std::vector<const Array3D*> arrays = run.Arrays();
  const size_t bands = mi.FreqList.size();
  for (size_t k = 0; k < arrays.size(); ++k) {
    ASSERT_EQ(arrays[k]->size(), bands) << kArrayNames[k];
    for (const Matrix& m : *arrays[k])
      for (const Vector& r : m)
        for (double v : r) ASSERT_TRUE(std::isfinite(v)) << kArrayNames[k];
  }
  CQELSOTrRadClf& s = *run.p.Project().GetTrRadClf();
  const Array3D& idcg = run.p.Project().GetExteriorIDCGClf()->etag0a;
  ExpectNoNegativeClf(idcg, true, "etag0a");
  for (const Array3D* a : {&s.etad_aip6, &s.tr_tar6, &s.etad_panel6})
    ExpectNoNegativeClf(*a, true, "loss matrix");
  for (const Array3D* a : {&s.tr_aip6, &s.eta_rad6, &s.etad_aip2p6, &s.etad_tar2p6})
    ExpectNoNegativeClf(*a, false, "block");
  for (const Array3D* a : {&s.ei_aip, &s.ei_panel, &s.ei_tar})
    for (const Matrix& m : *a)
      for (const Vector& r : m)
        for (double v : r) EXPECT_GE(v, 0.0);
  // The indirect CLFs: 0.0 on the diagonal, -1e-20 for every directly connected pair.
  for (size_t b = 0; b < bands; ++b)
    for (size_t i = 0; i < mi.AIPList.size(); ++i)
      for (size_t j = 0; j < mi.AIPList.size(); ++j) {
        if (i == j)
          EXPECT_EQ(idcg[b][i][j], 0.0);
        else if (mi.IsConnected(mi.AIPList[i], mi.AIPList[j]))
          EXPECT_EQ(idcg[b][i][j], -1e-20);
      }
  // The target levels of the INPUT sheet are in the model information: the campaign's.
  ASSERT_EQ(mi.TargetSpl.size(), bands);
  const sea::MeasuredData& d = run.p.Measured();
  for (size_t b = 0; b < bands; ++b)
    for (size_t t = 0; t < mi.TargetList.size(); ++t)
      for (size_t c = 0; c < d.loadCases.size(); ++c)
        EXPECT_NEAR(mi.TargetSpl[b][t][c], d.loadCases[c].targetSpl[t][b], 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LateSteps,
                         ::testing::Values(std::make_pair("small", 0.0),
                                           std::make_pair("vehicle", 0.5)),
                         [](const auto& info) { return std::string(info.param.first); });

bool SameBits(const Array3D& a, const Array3D& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (size_t j = 0; j < a[i].size(); ++j)
      if (a[i][j].size() != b[i][j].size() ||
          std::memcmp(a[i][j].data(), b[i][j].data(), a[i][j].size() * sizeof(double)) != 0)
        return false;
  }
  return true;
}

TEST(LateStepsThreads, OneThreadEqualsAllThreadsBitForBit) {
  Pipeline run("vehicle", 0.5);
  ASSERT_NO_FATAL_FAILURE(run.RunEarlierSteps());
  SetStepThreadCount(1);
  ASSERT_NO_FATAL_FAILURE(run.RunMine());
  std::vector<Array3D> one;
  for (const Array3D* a : run.Arrays()) one.push_back(*a);
  SetStepThreadCount(0);
  ASSERT_GT(StepThreadCount(), 1) << "this machine runs one thread only";
  ASSERT_NO_FATAL_FAILURE(run.RunMine());
  const std::vector<const Array3D*> all = run.Arrays();
  for (size_t k = 0; k < all.size(); ++k) EXPECT_TRUE(SameBits(one[k], *all[k])) << kArrayNames[k];
}

TEST(LateStepsDumps, LfSheetsHoldTheArraysUnderTheirNames) {
  Pipeline run("small");
  ASSERT_NO_FATAL_FAILURE(run.RunEarlierSteps());
  AppState().m_bLogToExcel = true;
  const int idcg = run.p.Project().GetExteriorIDCGClf()->Calculate();
  const int trrad = run.p.Project().GetTrRadClf()->Calculate();
  AppState().m_bLogToExcel = false;
  ASSERT_EQ(idcg, 1);
  ASSERT_EQ(trrad, 1);
  const CQELSOTrRadClf& s = *run.p.Project().GetTrRadClf();
  const CQELSOModelInfo& mi = run.p.Info();
  // The steps saved the workbook themselves; openpyxl reads what is on disk.
  const std::string cmd =
      "cd /tmp && /usr/bin/python3 -c \"import openpyxl,sys; "
      "wb=openpyxl.load_workbook(sys.argv[1]); n=set(wb.sheetnames); "
      "print(' '.join(s for s in sys.argv[2:] if s in n)); ws=wb['tr_aip6']; "
      "print(ws['B3'].value, ws['A4'].value, repr(ws['B4'].value))\" '" +
      run.p.WorkbookPath() +
      "' TargetSpl etag0a etad_aip6 etag_aip6 tr_aip6 tr_tar6 etad_panel6 etag_panel6 eta_rad6 "
      "etad_aip2p6 etad_tar2p6 ei_aip ei_panel ei_tar";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  const size_t first = out.find('\n');
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, first),
            "TargetSpl etag0a etad_aip6 etag_aip6 tr_aip6 tr_tar6 etad_panel6 etag_panel6 "
            "eta_rad6 etad_aip2p6 etad_tar2p6 ei_aip ei_panel ei_tar");
  // The first block: column label (first AIP subsystem), row label (first target), value.
  const std::string cells = out.substr(first + 1);
  const std::string labels = mi.AIPList[0] + " " + mi.TargetList[0] + " ";
  ASSERT_EQ(cells.substr(0, labels.size()), labels) << cells;
  EXPECT_NEAR(std::stod(cells.substr(labels.size())), s.tr_aip6[0][0][0],
              1e-5 * std::abs(s.tr_aip6[0][0][0]));
}

using test::Compare;
using test::Ratios;

TEST(LateStepsAgainstTruth, NoiselessVehicleTable) {
  Pipeline run("vehicle");
  ASSERT_NO_FATAL_FAILURE(run.RunEarlierSteps());
  ASSERT_NO_FATAL_FAILURE(run.RunMine());
  CQELSOProject& pr = run.p.Project();
  const CQELSOModelInfo& mi = run.p.Info();
  const CQELSOTrRadClf& s = *pr.GetTrRadClf();
  const CQELSOCavity2PanelClfs& c2p = *pr.GetCavity2PanelClfs();
  struct Row {
    const char* name;
    Ratios r;
  };
  std::vector<Row> rows = {
      {"tr_aip5_1 (AIP -> target, before)",
       Compare(run.p, c2p.tr_aip5[1], mi.TargetList, mi.AIPList)},
      {"tr_aip6 (AIP -> target)", Compare(run.p, s.tr_aip6, mi.TargetList, mi.AIPList)},
      {"eta_rad4a (panel -> target, before)",
       Compare(run.p, pr.GetRadClfDip()->eta_rad4a, mi.TargetList, mi.PanelList)},
      {"eta_rad6 (panel -> target)", Compare(run.p, s.eta_rad6, mi.TargetList, mi.PanelList)},
      {"tr_tar6 (target -> target)", Compare(run.p, s.tr_tar6, mi.TargetList, mi.TargetList)},
      {"etad_aip6 (AIP -> AIP)", Compare(run.p, s.etad_aip6, mi.AIPList, mi.AIPList)},
      {"etad_panel6 (panel -> panel)", Compare(run.p, s.etad_panel6, mi.PanelList, mi.PanelList)},
      {"etad_aip2p6 (AIP -> panel)", Compare(run.p, s.etad_aip2p6, mi.PanelList, mi.AIPList)},
      {"etad_tar2p6 (target -> panel)", Compare(run.p, s.etad_tar2p6, mi.PanelList, mi.TargetList)},
  };
  // The predicted energies of the load cases against the truth model's solution.
  const sea::Model& m = run.p.Truth();
  auto energies = [&](const Array3D& a, const Names& names) {
    Ratios r;
    for (size_t c = 0; c < m.loadCases.size(); ++c) {
      const sea::Solution sol = sea::solve(m, m.powersOf(m.loadCases[c]));
      for (size_t b = 0; b < a.size(); ++b)
        for (size_t k = 0; k < names.size(); ++k)
          r.Add(a[b][c][k], sol.energy[b][static_cast<size_t>(run.p.Index(names[k]))]);
    }
    return r;
  };
  rows.push_back({"ei_aip (load-case energies)", energies(s.ei_aip, mi.AIPList)});
  rows.push_back({"ei_panel (load-case energies)", energies(s.ei_panel, mi.PanelList)});
  rows.push_back({"ei_tar (load-case energies)", energies(s.ei_tar, mi.TargetList)});
  std::printf("%-40s %6s %10s %10s\n", "array", "pairs", "median dB", "worst dB");
  for (Row& r : rows)
    std::printf("%-40s %6zu %10.2f %10.2f\n", r.name, r.r.db.size(), r.r.Median(), r.r.Worst());
  // The indirect CLFs of the unconnected AIP pairs: the truth has none; how many are set.
  size_t set = 0, pairs = 0;
  const Array3D& idcg = pr.GetExteriorIDCGClf()->etag0a;
  for (const Matrix& m : idcg)
    for (size_t i = 0; i < m.size(); ++i)
      for (size_t j = 0; j < m.size(); ++j)
        if (i != j && !mi.IsConnected(mi.AIPList[i], mi.AIPList[j])) {
          ++pairs;
          if (-m[i][j] > kPresentClf) ++set;
        }
  std::printf("etag0a: %zu of %zu unconnected AIP pair-bands hold an indirect CLF\n", set, pairs);
  for (Row& r : rows) ASSERT_FALSE(r.r.db.empty()) << r.name;
  // Bounds in dB on |median| and |worst| of identified / truth, a little above what the steps
  // reach with the measured input energies. The transmission CLFs from the cavities into the
  // targets carry the cavity -> panel -> target paths as well (the case energies of the
  // panels come from the structure inputs alone), so they lie well above the truth's leaks;
  // the case-energy fit already meets the measured target levels and keeps them. A cavity
  // without a path into the target must not act as a mass-law limit of 1e-20 on its panels
  // (that gave -146 dB on eta_rad6). A case without structure input leaves its panels at
  // exactly 0 J, so ei_panel has no worst bound.
  struct Bound {
    double median, worst;
  };
  const Bound bounds[] = {{19.6, 36.0}, {19.6, 36.5}, {0.3, 2.5}, {0.3, 14.8},
                          {0.3, 3.5},   {0.3, 4.4},   {0.3, 3.5}, {0.1, 1.0},
                          {0.1, 1.0},   {1.2, 27.0},  {2.5, -1},  {0.01, 0.01}};
  ASSERT_EQ(std::size(bounds), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_LT(std::abs(rows[i].r.Median()), bounds[i].median) << rows[i].name;
    if (bounds[i].worst >= 0)
      EXPECT_LT(std::abs(rows[i].r.Worst()), bounds[i].worst) << rows[i].name;
  }
  // The fit moves no cavity's transmission CLF further from the truth.
  EXPECT_LE(std::abs(rows[1].r.Median()), std::abs(rows[0].r.Median()) + 0.05);
}

}  // namespace
}  // namespace qelso
