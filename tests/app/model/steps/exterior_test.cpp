// The exterior model, DCLF/TDLF and CLF dip steps on generated campaigns, against the truth
// model that made the "measured" data, with the TEMBRA stand-in and the in-process
// spreadsheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "app/base/appstate.h"
#include "app/exchange/excelwrapper.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"
#include "app/model/steps/exteriorclfdip.h"
#include "app/model/steps/exteriordclftdlf.h"
#include "app/model/steps/exteriormodel.h"
#include "app/model/toolkit/toolkit.h"
#include "siblings/sea/measured.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace qelso {
namespace {

constexpr double kShare = 0.9900000095367432;

enum Step { kModel, kDClfTDlf, kClfDip };

// One step as its runner calls it, in a progress window of its own.
int RunStep(PipelineFixture& p, Step step) {
  ProgressScope progress(nullptr, false);
  CQELSOProject& project = p.Project();
  switch (step) {
    case kModel: return project.GetExteriorModel()->Calculate();
    case kDClfTDlf: return project.GetExteriorDClfTDlf()->Calculate();
    case kClfDip: return project.GetExteriorClfDip()->Calculate();
  }
  return 0;
}

void RunAll(PipelineFixture& p) {
  ASSERT_EQ(RunStep(p, kModel), 1);
  ASSERT_EQ(RunStep(p, kDClfTDlf), 1);
  ASSERT_EQ(RunStep(p, kClfDip), 1);
}

// Every array the three steps store, by its sheet name.
std::map<std::string, const Array3D*> StoredArrays(CQELSOProject& project) {
  return {{"etad0", &project.GetExteriorModel()->etad0},
          {"etag0", &project.GetExteriorModel()->etag0},
          {"eta0", &project.GetExteriorModel()->eta0},
          {"etad0b", &project.GetExteriorDClfTDlf()->etad0b},
          {"etad0c", &project.GetExteriorClfDip()->etad0c}};
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Near(double a, double b, double rel) {
  return std::abs(a - b) <= rel * std::max(std::abs(a), std::abs(b));
}

// The truth's CLF from source s into receiver r (model positions), from both sides.
double TruthClf(const sea::Model& m, int s, int r, int band) { return m.clf(s, r, band); }

// --- Exactness on noiseless data --------------------------------------------------------------

// The small model with the couplings between the acoustic inputs and everything else made
// weak: the exterior system (one equation per excited source, AIP subsystems only) then
// holds for the truth up to terms of the order of the square of the factor.
constexpr double kWeak = 1e-4;

PipelineOptions WeakOutsideCouplings() {
  PipelineOptions o;
  o.editCampaign = [](sea::ProjectFile& f) {
    sea::Model& m = f.model;
    for (sea::Connection& c : m.connections) {
      const bool a = m.subsystems[c.a].isAcoustic() && m.subsystems[c.a].input;
      const bool b = m.subsystems[c.b].isAcoustic() && m.subsystems[c.b].input;
      if (a == b) continue;
      for (double& v : c.clfAB) v *= kWeak;
      for (double& v : c.clfBA) v *= kWeak;
    }
    f.measured = sea::generateMeasuredData(m);
  };
  return o;
}

TEST(ExteriorExactness, ClosedAcousticInputsGiveTheTruthAndNoSearchMovesAnExactSolve) {
  PipelineFixture p("small", WeakOutsideCouplings());
  ASSERT_EQ(p.Build(), 1);
  const CQELSOModelInfo& mi = p.Info();
  const sea::Model& m = p.Truth();
  ASSERT_EQ(RunStep(p, kModel), 1);
  const CQELSOExteriorModel& s0 = *p.Project().GetExteriorModel();
  const int N = static_cast<int>(mi.AIPList.size()), n = N - 1, nb = m.bandCount;
  ASSERT_EQ(N, 3);
  const std::vector<int> aip = ResolveSubsystemPositions(mi, mi.AIPList);
  int severalSources = 0;
  for (int b = 0; b < nb; ++b)
    for (int r = 0; r < N; ++r) {
      // The system itself, solved: every connected source's CLF is the truth's.
      Matrix A(n, Vector(n));
      Vector rhs(n), x(n);
      FlagVector connected(n);
      CSolveReport report;
      BuildExteriorErSystem(mi, aip, r, b, A, rhs, connected);
      SolveLinearSystem(A, rhs, n, x, report);
      int sources = 0;
      for (int k = 0; k < n; ++k) {
        const int s = aip[k < r ? k : k + 1];
        if (!connected[k]) continue;
        ++sources;
        ASSERT_TRUE(Near(x[k], TruthClf(m, s, aip[r], b), 1e-6))
            << b << " " << mi.AIPList[r] << " " << x[k] << " " << TruthClf(m, s, aip[r], b);
      }
      EXPECT_FALSE(report.SingularSeen());
      // The stored matrix: a search returns the best vector it has seen, so the exact solve
      // stands for every receiver, however many sources; the limit leaves every column alone.
      for (int c = 0; c < N; ++c) {
        EXPECT_EQ(s0.etad0[b][r][c], s0.eta0[b][r][c]);
        EXPECT_EQ(s0.etag0[b][r][c], 0.0);
        if (c == r) {
          EXPECT_EQ(s0.eta0[b][r][r], mi.tdlf_data[b][aip[r]]);
          continue;
        }
        const double clf = -s0.eta0[b][r][c];
        if (!m.isConnected(aip[c], aip[r])) {
          EXPECT_EQ(clf, 1e-20);
        } else {
          EXPECT_TRUE(Near(clf, TruthClf(m, aip[c], aip[r], b), 1e-6))
              << b << " " << mi.AIPList[r] << " <- " << mi.AIPList[c] << " of " << sources;
        }
      }
      severalSources += sources > 1 && b == 0;
    }
  EXPECT_EQ(severalSources, 1);  // the engine bay, fed by both wheel houses
}

// On the small model as it is, panels also feed the wheel houses; the one equation of the
// exterior system gives their share to the engine bay, and the solve lands on the limit
// ER x TDLF, which the clamp keeps.
TEST(ExteriorExactness, PanelPathsIntoAWheelHouseAreAddedToTheEngineBaysClf) {
  PipelineFixture p("small");
  ASSERT_EQ(p.Build(), 1);
  const CQELSOModelInfo& mi = p.Info();
  const sea::Model& m = p.Truth();
  const sea::MeasuredData& d = p.Measured();
  ASSERT_EQ(RunStep(p, kModel), 1);
  const CQELSOExteriorModel& s0 = *p.Project().GetExteriorModel();
  const int bay = p.Index("EngineBay");
  for (const char* house : {"WheelHouse-L", "WheelHouse-R"}) {
    const int w = p.Index(house);
    const int r = static_cast<int>(std::find(mi.AIPList.begin(), mi.AIPList.end(), house) -
                                   mi.AIPList.begin());
    ASSERT_LT(r, 3);
    for (int b = 0; b < m.bandCount; ++b) {
      const double clf = -s0.eta0[b][r][0];
      EXPECT_TRUE(Near(clf, mi.max_clf[b][bay][w], 1e-12)) << house << " " << b;
      // What the other subsystems feed into the house with the bay excited.
      double others = 0.0;
      for (int j = 0; j < m.size(); ++j)
        if (j != w && j != bay) others += m.clf(j, w, b) * d.er[b][bay][j];
      EXPECT_TRUE(Near(clf - m.clf(bay, w, b), others, 1e-9)) << house << " " << b;
      EXPECT_GT(others, 0.0);
    }
  }
}

// --- Invariants on noisy data -------------------------------------------------------------------

PipelineOptions Noisy() {
  PipelineOptions o;
  o.generator.noiseDb = 0.5;
  o.generator.seed = 7;
  return o;
}

void ExpectLossMatrices(const std::string& name, const Array3D& a, const CQELSOModelInfo& mi,
                        bool limited) {
  const size_t N = mi.AIPList.size();
  const std::vector<int> aip = ResolveSubsystemPositions(mi, mi.AIPList);
  ASSERT_EQ(a.size(), mi.FreqList.size()) << name;
  for (size_t b = 0; b < a.size(); ++b) {
    ASSERT_EQ(a[b].size(), N) << name;
    for (size_t c = 0; c < N; ++c) {
      ASSERT_EQ(a[b][c].size(), N) << name;
      double leaving = 0.0;
      for (size_t r = 0; r < N; ++r) {
        const double v = a[b][r][c];
        ASSERT_TRUE(std::isfinite(v)) << name << " " << b << " " << r << " " << c;
        if (r == c) {
          ASSERT_GT(v, 0.0) << name << " TDLF " << b << " " << c;
          continue;
        }
        // Off the diagonal minus a CLF: never a negative CLF.
        ASSERT_LT(v, 0.0) << name << " " << b << " " << r << " " << c;
        if (!mi.Conection[aip[r]][aip[c]]) {
          ASSERT_LE(-v, 1e-20) << name;
        }
        leaving += -v;
      }
      if (limited) {
        ASSERT_LE(leaving, kShare * a[b][c][c] * (1.0 + 1e-12)) << name << " " << b << " " << c;
      }
    }
  }
}

TEST(ExteriorSteps, NoisyVehicleKeepsEveryArrayFinitePositiveAndWithinTheLimits) {
  PipelineFixture p("vehicle", Noisy());
  ASSERT_EQ(p.Build(), 1);
  const CQELSOModelInfo& mi = p.Info();
  RunAll(p);
  const auto& logs = p.Ui().progressLogs();
  const int N = static_cast<int>(mi.AIPList.size()), nb = static_cast<int>(mi.FreqList.size());
  ASSERT_GE(N, 8);
  ASSERT_GE(logs.size(), 3u);
  EXPECT_EQ(logs[logs.size() - 3].mainUpper, nb);
  EXPECT_EQ(logs[logs.size() - 2].mainUpper, nb);
  EXPECT_EQ(logs.back().mainUpper, N + nb);  // one step per receiver, then per band
  EXPECT_EQ(logs.back().polls, N + nb);

  CQELSOProject& project = p.Project();
  ExpectLossMatrices("etad0", project.GetExteriorModel()->etad0, mi, true);
  ExpectLossMatrices("eta0", project.GetExteriorModel()->eta0, mi, false);
  ExpectLossMatrices("etad0b", project.GetExteriorDClfTDlf()->etad0b, mi, true);
  ExpectLossMatrices("etad0c", project.GetExteriorClfDip()->etad0c, mi, true);
  for (const Matrix& plane : project.GetExteriorModel()->etag0)
    for (const Vector& row : plane)
      for (double v : row) ASSERT_EQ(v, 0.0);
  // The corrected TDLFs and limits in the model information, and the dip step's CLFs
  // below the limits of their pairs.
  const std::vector<int> aip = ResolveSubsystemPositions(mi, mi.AIPList);
  const Array3D& dip = project.GetExteriorClfDip()->etad0c;
  for (int b = 0; b < nb; ++b)
    for (int r = 0; r < N; ++r) {
      ASSERT_TRUE(std::isfinite(mi.tdlf_data[b][aip[r]]) && mi.tdlf_data[b][aip[r]] > 0.0);
      for (int c = 0; c < N; ++c) {
        const double limit = mi.max_clf[b][aip[c]][aip[r]];
        ASSERT_TRUE(std::isfinite(limit) && limit > 0.0);
        if (c != r) {
          ASSERT_LE(-dip[b][r][c], limit * (1.0 + 1e-12)) << b << " " << r << " " << c;
        }
      }
    }
  EXPECT_EQ(p.Ui().CountShown(0), 0);  // no singular system
}

// --- Threads --------------------------------------------------------------------------------

struct Snapshot {
  std::map<std::string, Array3D> arrays;
  Table2D tdlf;
  Array3D maxClf;
};

Snapshot Take(PipelineFixture& p) {
  Snapshot s;
  for (const auto& [name, a] : StoredArrays(p.Project())) s.arrays[name] = *a;
  s.tdlf = p.Info().tdlf_data;
  s.maxClf = p.Info().max_clf;
  return s;
}

size_t BitDifferences(const Array3D& a, const Array3D& b) {
  if (a.size() != b.size()) return SIZE_MAX;
  size_t d = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].size() != b[k].size()) return SIZE_MAX;
    for (size_t i = 0; i < a[k].size(); ++i) {
      if (a[k][i].size() != b[k][i].size()) return SIZE_MAX;
      for (size_t j = 0; j < a[k][i].size(); ++j)
        d += std::bit_cast<uint64_t>(a[k][i][j]) != std::bit_cast<uint64_t>(b[k][i][j]);
    }
  }
  return d;
}

TEST(ExteriorSteps, OneThreadAndAllThreadsStoreTheSameArraysBitForBit) {
  PipelineFixture p("vehicle", Noisy());
  ASSERT_EQ(p.Build(), 1);
  const Table2D tdlf = p.Info().tdlf_data;
  const Array3D maxClf = p.Info().max_clf;
  SetStepThreadCount(1);
  RunAll(p);
  const Snapshot one = Take(p);
  // The DCLF/TDLF step changed the model information: start again from the build's.
  p.Info().tdlf_data = tdlf;
  p.Info().max_clf = maxClf;
  SetStepThreadCount(0);
  ASSERT_GT(StepThreadCount(), 1);
  RunAll(p);
  const Snapshot all = Take(p);
  for (const auto& [name, a] : one.arrays) {
    EXPECT_FALSE(a.empty()) << name;
    EXPECT_EQ(BitDifferences(a, all.arrays.at(name)), 0u) << name;
  }
  EXPECT_EQ(BitDifferences({one.tdlf}, {all.tdlf}), 0u);
  EXPECT_EQ(BitDifferences(one.maxClf, all.maxClf), 0u);
}

// --- DCLF/TDLF ------------------------------------------------------------------------------

void SetAllowance(PipelineFixture& p, const std::string& dB) {
  CExcelWrapper& excel = p.Excel();
  ASSERT_TRUE(excel.SelectSheet(excel.FindSheet("INPUT")));
  excel.SetCellText(11, 2, dB.c_str());
}

TEST(ExteriorDClfTDlf, CorrectsOnlyUpwardsUpdatesTheLimitsAndARerunCorrectsFromTheSameStart) {
  PipelineFixture p("small");
  ASSERT_EQ(p.Build(), 1);
  // Without an allowance the wheel houses' own damping takes their deficits on these data.
  SetAllowance(p, "30");
  CQELSOModelInfo& mi = p.Info();
  const std::vector<int> aip = ResolveSubsystemPositions(mi, mi.AIPList);
  const Table2D before = mi.tdlf_data;
  ASSERT_EQ(RunStep(p, kModel), 1);
  const Array3D etad0 = p.Project().GetExteriorModel()->etad0;
  ASSERT_EQ(RunStep(p, kDClfTDlf), 1);
  const Table2D after = mi.tdlf_data;
  const Array3D etad0b = p.Project().GetExteriorDClfTDlf()->etad0b;
  const size_t N = aip.size(), nb = mi.FreqList.size();
  int raised = 0;
  for (size_t b = 0; b < nb; ++b)
    for (size_t i = 0; i < mi.SSList.size(); ++i) {
      const bool isAip = std::count(aip.begin(), aip.end(), static_cast<int>(i)) > 0;
      if (!isAip) {
        EXPECT_EQ(after[b][i], before[b][i]);
        continue;
      }
      EXPECT_GE(after[b][i], before[b][i]);
      raised += after[b][i] > before[b][i];
    }
  EXPECT_GT(raised, 0);
  for (size_t b = 0; b < nb; ++b)
    for (size_t r = 0; r < N; ++r) {
      EXPECT_EQ(etad0b[b][r][r], after[b][aip[r]]);
      EXPECT_EQ(p.Project().GetExteriorModel()->etad0[b][r][r], etad0[b][r][r]);  // kept
      for (size_t c = 0; c < N; ++c)
        if (c != r) {
          const double want = std::max(mi.er_data[b][aip[c]][aip[r]] * after[b][aip[r]], 1e-20);
          EXPECT_EQ(mi.max_clf[b][aip[c]][aip[r]], want);
        }
    }
  // A second run reads the same direct plane of the exterior model: the same TDLFs.
  ASSERT_EQ(RunStep(p, kDClfTDlf), 1);
  EXPECT_EQ(BitDifferences({mi.tdlf_data}, {after}), 0u);
  EXPECT_EQ(BitDifferences(p.Project().GetExteriorDClfTDlf()->etad0b, etad0b), 0u);
  // The exterior model run again starts from the corrected TDLFs.
  ASSERT_EQ(RunStep(p, kModel), 1);
  for (size_t b = 0; b < nb; ++b)
    for (size_t r = 0; r < N; ++r)
      EXPECT_EQ(p.Project().GetExteriorModel()->etad0[b][r][r], after[b][aip[r]]);
}

// The allowance multiplies the receiver's dissipation by 10^(0.1f dB): on the noiseless
// small model the deficits stay within the subsystems' own damping up to some 20 dB.
TEST(ExteriorDClfTDlf, AllowanceInDecibelsDecidesWhichTdlfsAreRaised) {
  std::map<std::string, Table2D> tdlf;
  Table2D built;
  for (const char* dB : {"-10", "0", "30", "40"}) {
    PipelineFixture p("small");
    ASSERT_EQ(p.Build(), 1);
    built = p.Info().tdlf_data;
    SetAllowance(p, dB);
    ASSERT_EQ(RunStep(p, kModel), 1);
    ASSERT_EQ(RunStep(p, kDClfTDlf), 1);
    tdlf[dB] = p.Info().tdlf_data;
  }
  EXPECT_EQ(tdlf["-10"], built);
  EXPECT_EQ(tdlf["0"], built);
  int raised = 0, more = 0;
  for (size_t b = 0; b < built.size(); ++b)
    for (size_t i = 0; i < built[b].size(); ++i) {
      EXPECT_GE(tdlf["30"][b][i], built[b][i]);
      EXPECT_GE(tdlf["40"][b][i], tdlf["30"][b][i]);
      raised += tdlf["30"][b][i] > built[b][i];
      more += tdlf["40"][b][i] > tdlf["30"][b][i];
    }
  EXPECT_GT(raised, 0);
  EXPECT_EQ(more, raised);  // each one raised further
}

// --- Cancel ---------------------------------------------------------------------------------

class CancelInTheFirstBand : public ::testing::TestWithParam<Step> {};

TEST_P(CancelInTheFirstBand, LeavesNewArraysAllZeroAndTheProjectAsItWas) {
  const Step step = GetParam();
  PipelineFixture p("small");
  ASSERT_EQ(p.Build(), 1);
  CQELSOProject& project = p.Project();
  if (step >= kDClfTDlf) {
    ASSERT_EQ(RunStep(p, kModel), 1);
  }
  if (step >= kClfDip) {
    ASSERT_EQ(RunStep(p, kDClfTDlf), 1);
  }
  // Results of another size from an earlier run.
  CQELSOExteriorModel& s0 = *project.GetExteriorModel();
  if (step == kModel) s0.etad0 = s0.etag0 = s0.eta0 = {{{5.0}}};
  if (step == kDClfTDlf) project.GetExteriorDClfTDlf()->etad0b = {{{5.0}}};
  if (step == kClfDip) project.GetExteriorClfDip()->etad0c = {{{5.0}}};
  project.SetProgressCode(1020 + 10 * static_cast<unsigned>(step));
  const std::string file = p.Folder() + "project.qel";
  ASSERT_TRUE(p.Doc().OnSaveDocument(file));
  const std::string bytes = ReadBytes(file);
  const auto arrays = StoredArrays(project);
  std::map<std::string, Array3D> was;
  for (const auto& [name, a] : arrays) was[name] = *a;
  const Table2D tdlf = p.Info().tdlf_data;

  p.Ui().CancelAtPoll(1);
  EXPECT_EQ(RunStep(p, step), 0);
  EXPECT_EQ(p.Ui().CountShown(IProgressWindow::kMsgCancelled), 1);
  EXPECT_EQ(p.Ui().progressLogs().back().polls, 1);

  const size_t N = p.Info().AIPList.size(), nb = p.Info().FreqList.size();
  const Array3D zeros(nb, Matrix(N, Vector(N, 0.0)));
  std::vector<std::string> changed;
  if (step == kModel) changed = {"etad0", "etag0", "eta0"};
  if (step == kDClfTDlf) changed = {"etad0b"};
  for (const auto& [name, a] : arrays) {
    if (std::count(changed.begin(), changed.end(), name))
      EXPECT_EQ(*a, zeros) << name;
    else if (step == kClfDip && name == "etad0c")
      EXPECT_EQ(*a, was.at("etad0b"));  // the copy made before the first poll
    else
      EXPECT_EQ(*a, was.at(name)) << name;
  }
  EXPECT_EQ(p.Info().tdlf_data, tdlf);
  EXPECT_EQ(project.GetProgressCode(), 1020u + 10 * static_cast<unsigned>(step));
  EXPECT_EQ(ReadBytes(file), bytes);
}

INSTANTIATE_TEST_SUITE_P(Steps, CancelInTheFirstBand,
                         ::testing::Values(kModel, kDClfTDlf, kClfDip));

// --- "/LF" dumps ----------------------------------------------------------------------------

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << cmd;
  return out;
}

// (row, column) -> value of one sheet, as openpyxl reads it.
std::map<std::pair<int, int>, std::string> ReadSheet(const std::string& book,
                                                     const std::string& sheet) {
  std::map<std::pair<int, int>, std::string> cells;
  std::istringstream in(
      Shell("/usr/bin/python3 '" SHEET_CELLS_PY "' '" + book + "' '" + sheet + "'"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream ls(line);
    for (std::string t; std::getline(ls, t, '\t');) f.push_back(t);
    f.resize(3);
    cells[{std::stoi(f[0]), std::stoi(f[1])}] = f[2];
  }
  return cells;
}

TEST(ExteriorSteps, LogDumpsAreReadBackByOpenpyxlUnderTheirArrayNames) {
  PipelineFixture p("small");
  ASSERT_EQ(p.Build(), 1);
  AppState().m_bLogToExcel = true;
  RunAll(p);
  AppState().m_bLogToExcel = false;
  const std::string book = p.WorkbookPath();
  const std::string names = Shell(
      "cd /tmp && /usr/bin/python3 -c \"import openpyxl,sys; "
      "print(' '.join(openpyxl.load_workbook(sys.argv[1]).sheetnames))\" '" +
      book + "'");
  const CQELSOModelInfo& mi = p.Info();
  const size_t N = mi.AIPList.size();
  for (const auto& [name, a] : StoredArrays(p.Project())) {
    EXPECT_NE((" " + names).find(" " + name + " "), std::string::npos) << name << ": " << names;
    const auto cells = ReadSheet(book, name);
    // Per band a block: the band label and the column names, then one row per receiver;
    // one empty row between blocks.
    for (size_t b = 0; b < mi.FreqList.size(); ++b) {
      const int top = 3 + static_cast<int>(b * (N + 2));
      ASSERT_EQ(cells.count({top, 2}), 1u) << name << " " << b;
      EXPECT_EQ(cells.at({top, 2}), mi.AIPList[0]) << name;
      for (size_t r = 0; r < N; ++r) {
        EXPECT_EQ(cells.at({top + 1 + static_cast<int>(r), 1}), mi.AIPList[r]) << name;
        for (size_t c = 0; c < N; ++c) {
          const int row = top + 1 + static_cast<int>(r), column = 2 + static_cast<int>(c);
          const double v = std::stod(cells.at({row, column}));
          EXPECT_TRUE(Near(v, (*a)[b][r][c], 5e-6))  // written with %g
              << name << " " << b << " " << r << " " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qelso
