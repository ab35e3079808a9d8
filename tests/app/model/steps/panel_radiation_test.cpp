// The transmission-to-targets, panel, radiation and radiation-dip steps on the pipeline
// fixture after the build and the exterior steps: finite, non-negative CLFs within the
// limits, the identified CLFs against the truth model, one thread against all, the two-mode
// archive and the mode-1 dumps read back by openpyxl, and a read of the model's CLFs that
// fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/steps.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"
#include "tests/app/model/steps/step_pipeline.h"

namespace qelso {
namespace {

// Taken from the steps' own constant and widened to double, so the tests follow that limit and
// compare in double precision.
const double kShare = static_cast<double>(kClfShare);

// Every step from the exterior model to the radiation dips, in the run-all order.
struct Pipeline : test::StepPipeline {
  using StepPipeline::StepPipeline;
  // The fixes between the two radiation runs, the second run and the dips.
  void RunToDips() {
    // A fatal failure inside a called function returns only from that function, so the wrapper is
    // what stops this one as well. The dips must come last, because their budget is drawn from the
    // mode-1 arrays that the second radiation run fills.
    ASSERT_NO_FATAL_FAILURE(RunPanelInputModeZero());
    ASSERT_EQ(Pr().GetRadClfs()->Calculate(1), 1);
    ASSERT_EQ(Pr().GetRadClfDip()->Calculate(), 1);
  }
};

// The assertion returns from this helper at the first NaN or infinity, so a bad array is reported
// once under its name, and the caller goes on to its next check.
void ExpectFinite(const Array3D& a, const char* name) {
  for (const Matrix& m : a)
    for (const Vector& r : m)
      for (double v : r) ASSERT_TRUE(std::isfinite(v)) << name;
}

using test::ExpectNoNegativeClf;

// What leaves source j (diagonal d of D): its CLFs into the targets (block X) take at most
// 0.99 d (or stay below d), those kept in A at most 0.99 of what they left.
void ExpectWithinBudget(const Array3D& D, const Array3D& X, const Array3D& A, const char* name) {
  for (size_t b = 0; b < A.size(); ++b)
    for (size_t j = 0; j < A[b].size(); ++j) {
      // The diagonal of D holds the loss factor that source j can give away. Couplings are stored
      // as negative off-diagonal values with the source as the column, which is why both sums
      // subtract.
      const double d = D[b][j][j];
      double into = 0.0, kept = 0.0;
      // X has other subsystems as its rows and so no entry of j to itself, and the whole column
      // counts. In the square A the diagonal has to be skipped.
      for (const Vector& row : X[b]) into -= row[j];
      for (size_t k = 0; k < A[b].size(); ++k)
        if (k != j) kept -= A[b][k][j];
      // With d = 1 and column entries -0.3 and -0.2 in X, into is 0.5 and the budget is 0.5. The
      // CLFs kept in A may then add up to 0.495, which makes 0.995 in total, still below d. The
      // literal 0.01 goes with a share of 0.99.
      const double budget = d <= into ? 0.01 * d : d - into;
      EXPECT_TRUE(into < d || into <= kShare * d * (1 + 1e-12)) << name << " " << b << " " << j;
      // The tolerance is wider here than for the sum into X, because the budget is itself a
      // difference and carries the rounding of two sums.
      EXPECT_LE(kept, kShare * budget * (1 + 1e-9)) << name << " " << b << " " << j;
      EXPECT_LT(kept + into, d) << name << " " << b << " " << j;
    }
}

// Checks each column against the diagonal of the same array, where the budget check takes the
// diagonal from another step's result. With a diagonal of 0.2, the CLFs leaving that source may
// add up to 0.198.
void ExpectColumnsWithinTdlf(const Array3D& A, const char* name) {
  for (size_t b = 0; b < A.size(); ++b)
    for (size_t j = 0; j < A[b].size(); ++j) {
      double s = 0.0;
      for (size_t k = 0; k < A[b].size(); ++k)
        if (k != j) s -= A[b][k][j];
      EXPECT_LE(s, kShare * A[b][j][j] * (1 + 1e-12)) << name << " " << b << " " << j;
    }
}

// The pair is passed on unchanged as the two constructor arguments of the pipeline.
class OnFixture : public ::testing::TestWithParam<std::pair<const char*, double>> {};

TEST_P(OnFixture, StoredArraysAreFiniteWithoutNegativeClfsAndWithinTheLimits) {
  Pipeline run(GetParam().first, GetParam().second);
  ASSERT_NO_FATAL_FAILURE(run.RunToRadiation());
  ASSERT_NO_FATAL_FAILURE(run.RunToDips());
  CQELSOProject& pr = run.p.Project();
  const auto& tr = *pr.GetTrCLF2Targets();
  const auto& pan = *pr.GetPanelClfs();
  const auto& rad = *pr.GetRadClfs();
  const auto& dip = *pr.GetRadClfDip();
  const CQELSOModelInfo& mi = run.p.Info();
  // With a single panel the panel arrays would have no off-diagonal entries, and the checks on
  // panel-to-panel CLFs would pass without testing anything.
  ASSERT_GT(mi.PanelList.size(), 1u);
  for (const Array3D* a : {&tr.etad1, &tr.etag1, &tr.tr_aip1, &tr.tr_tar1, &pan.etad2, &pan.etag2,
                           &pan.eta2, &dip.etad4a, &dip.etag4a, &dip.eta_rad4a})
    ExpectFinite(*a, "single-mode array");
  for (int m = 0; m < 2; ++m)
    for (const Array3D* a : {&rad.etad4[m], &rad.etag4[m], &rad.eta_rad4[m], &rad.eta4[m]})
      ExpectFinite(*a, "radiation array");
  ExpectNoNegativeClf(tr.etad1, true, "etad1");
  ExpectNoNegativeClf(tr.tr_aip1, false, "tr_aip1");
  ExpectNoNegativeClf(tr.tr_tar1, true, "tr_tar1");
  ExpectNoNegativeClf(pan.eta2, true, "eta2");
  for (int m = 0; m < 2; ++m) {
    ExpectNoNegativeClf(rad.etad4[m], true, "etad4");
    ExpectNoNegativeClf(rad.eta_rad4[m], false, "eta_rad4");
  }
  // Mode 1 of this array is checked for finite values only, as are etag1, etag2 and etag4a, so a
  // negative entry there does not fail the test.
  ExpectNoNegativeClf(rad.etag4[0], false, "etag4 of mode 0");
  ExpectNoNegativeClf(dip.etad4a, true, "etad4a");
  ExpectNoNegativeClf(dip.eta_rad4a, false, "eta_rad4a");

  ExpectColumnsWithinTdlf(pan.etad2, "etad2");
  ExpectColumnsWithinTdlf(tr.tr_tar1, "tr_tar1");
  // In each call the first array is the result of an earlier calculation whose diagonal the step
  // has to share out, and the other two are what the step made of it. Passing the wrong
  // predecessor would check the sums against the wrong loss factor.
  ExpectWithinBudget(pr.GetExteriorClfDip()->etad0c, tr.tr_aip1, tr.etad1, "AIP");
  ExpectWithinBudget(pan.etad2, rad.eta_rad4[0], rad.etad4[0], "radiation mode 0");
  ExpectWithinBudget(pr.GetSI2SNegativeClfFix()->etad3a, rad.eta_rad4[1], rad.etad4[1],
                     "radiation mode 1");
  ExpectWithinBudget(rad.etad4[1], dip.eta_rad4a, dip.etad4a, "radiation dips");
  for (size_t b = 0; b < pan.eta2.size(); ++b) {
    // These comparisons have no tolerance: the diagonals have to come through the steps unchanged,
    // and a value recomputed with different rounding would fail.
    EXPECT_EQ(pan.eta2[b], pan.etad2[b]);
    for (size_t i = 0; i < mi.PanelList.size(); ++i) {
      EXPECT_EQ(rad.eta4[0][b][i][i], pan.etad2[b][i][i]);
      EXPECT_EQ(dip.etag4a[b][i][i], 0.0);
      EXPECT_EQ(dip.etad4a[b][i][i], rad.etad4[1][b][i][i]);
    }
  }
  // The steps can report trouble through a message, so the test also requires that none of these
  // three was shown.
  for (unsigned id :
       {res::IDP_RECEIVER_NO_ER, res::IDP_TARGET_NO_RHS, res::IDP_MODEL_CLFS_NOT_READ})
    EXPECT_EQ(run.p.Ui().CountShown(id), 0) << id;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OnFixture,
                         ::testing::Values(std::pair{"small", 0.0}, std::pair{"vehicle", 0.5}));

// ---- against the truth model --------------------------------------------------------------

using test::Compare;
using test::Ratios;

TEST(AgainstTruth, NoiselessVehicleTablePerStep) {
  Pipeline run("vehicle");
  ASSERT_NO_FATAL_FAILURE(run.RunToRadiation());
  ASSERT_NO_FATAL_FAILURE(run.RunToDips());
  CQELSOProject& pr = run.p.Project();
  const CQELSOModelInfo& mi = run.p.Info();
  struct Row {
    const char* name;
    Ratios r;
  };
  // The order matters: the checks at the end treat row 0 on its own and hold the others to tighter
  // limits. Compare gets the list for the array's rows first, which are the receivers, then the
  // list for its columns, the sources.
  std::vector<Row> rows = {
      {"tr_aip1 (AIP -> target)",
       Compare(run.p, pr.GetTrCLF2Targets()->tr_aip1, mi.TargetList, mi.AIPList)},
      {"tr_tar1 (target -> target)",
       Compare(run.p, pr.GetTrCLF2Targets()->tr_tar1, mi.TargetList, mi.TargetList)},
      {"eta2 (panel -> panel)",
       Compare(run.p, pr.GetPanelClfs()->eta2, mi.PanelList, mi.PanelList)},
      {"eta_rad4_0 (panel -> target)",
       Compare(run.p, pr.GetRadClfs()->eta_rad4[0], mi.TargetList, mi.PanelList)},
      {"etad4_0 (panel -> panel)",
       Compare(run.p, pr.GetRadClfs()->etad4[0], mi.PanelList, mi.PanelList)},
      {"eta_rad4_1 (panel -> target)",
       Compare(run.p, pr.GetRadClfs()->eta_rad4[1], mi.TargetList, mi.PanelList)},
      {"eta_rad4a (panel -> target)",
       Compare(run.p, pr.GetRadClfDip()->eta_rad4a, mi.TargetList, mi.PanelList)},
  };
  std::printf("%-32s %6s %10s %10s\n", "array", "pairs", "median dB", "worst dB");
  for (Row& r : rows) {
    // An empty list would mean that no pair was compared, and the median and worst value would
    // have nothing to stand on.
    ASSERT_FALSE(r.r.db.empty()) << r.name;
    std::printf("%-32s %6zu %10.2f %10.2f\n", r.name, r.r.db.size(), r.r.Median(), r.r.Worst());
  }
  // On exact ratios the panel and radiation identifications stay near the truth. The
  // transmission CLFs from the AIP subsystems are the model's power injection on the AIP
  // subsystems and targets alone: what reaches a target through the panels is put on the
  // direct paths, so they lie well above the truth (the limits only lower them).
  EXPECT_GT(rows[0].r.Median(), 3.0);
  // Starts at 1 to leave out the AIP row. The absolute value limits deviations above and below the
  // truth alike.
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_LT(std::abs(rows[i].r.Median()), 1.0) << rows[i].name;
    EXPECT_LT(std::abs(rows[i].r.Worst()), 6.0) << rows[i].name;
  }
}

// ---- one thread against all ---------------------------------------------------------------

TEST(Threads, PanelAndRadiationStepsOnOneThreadEqualAllThreadsBitForBit) {
  Pipeline run("vehicle", 0.5);
  ASSERT_NO_FATAL_FAILURE(run.RunToRadiation());
  CQELSOProject& pr = run.p.Project();
  auto& pan = *pr.GetPanelClfs();
  auto& rad = *pr.GetRadClfs();
  // Flattens the arrays into the bit patterns of their values. Comparing doubles with == would
  // take 0.0 and -0.0 as equal and a NaN as different from itself. The shapes are not recorded, so
  // both calls must list the arrays in the same order.
  auto bits = [](const std::vector<const Array3D*>& arrays) {
    std::vector<uint64_t> out;
    for (const Array3D* a : arrays)
      for (const Matrix& m : *a)
        for (const Vector& r : m)
          for (double v : r) {
            uint64_t u;
            // Copying the bytes is the well-defined way to read a double as an integer; a pointer
            // cast would break the aliasing rules.
            std::memcpy(&u, &v, sizeof u);
            out.push_back(u);
          }
    return out;
  };
  std::vector<uint64_t> one, all;
  // Both rounds recalculate in place from the same earlier results. The panel step runs first in
  // each, since the radiation step shares out the loss factors it leaves in etad2.
  for (int threads : {1, 0}) {
    SetStepThreadCount(threads);
    ASSERT_EQ(pan.Calculate(), 1);
    ASSERT_EQ(rad.Calculate(0), 1);
    (threads == 1 ? one : all) = bits({&pan.etad2, &pan.etag2, &pan.eta2, &rad.etad4[0],
                                       &rad.etag4[0], &rad.eta_rad4[0], &rad.eta4[0]});
  }
  SetStepThreadCount(0);
  // With only one thread in the second round, both results would come from the same kind of run
  // and their equality would prove nothing.
  ASSERT_GT(StepThreadCount(), 1);
  EXPECT_EQ(one, all);
}

// ---- archive and the second mode ----------------------------------------------------------

std::vector<uint8_t> Store(CMElement& e) {
  std::vector<uint8_t> bytes;
  CArchive ar(bytes, CArchive::store);
  e.Serialize(ar);
  return bytes;
}

// The schema has to be set before Serialize, which reads a different layout for each one. The
// check for leftover bytes catches a reader that takes fewer fields than were written, even if
// those it took look right.
void Load(std::vector<uint8_t> bytes, uint32_t schema, CMElement& e) {
  CArchive ar(bytes, CArchive::load);
  ar.SetObjectSchema(schema);
  e.Serialize(ar);
  EXPECT_EQ(ar.BytesLeft(), 0u);
}

TEST(Archive, RadiationSavedAfterModeZeroHoldsTwoModesAndLoadsBackEqualSchemaOneAsStored) {
  Pipeline run("small");
  ASSERT_NO_FATAL_FAILURE(run.RunToRadiation());
  CQELSORadClfs& rad = *run.p.Project().GetRadClfs();
  const std::vector<uint8_t> bytes = Store(rad);
  // The archive begins with the number of modes as a 32-bit integer. It is 2 even though only mode
  // 0 has been calculated; the second mode is stored empty and must come back empty.
  int32_t count;
  std::memcpy(&count, bytes.data(), sizeof count);
  EXPECT_EQ(count, 2);
  // Loading has to work without a project, so the element is built with a null one.
  CQELSORadClfs loaded(nullptr);
  Load(bytes, 2, loaded);
  for (auto [a, b] : {std::pair{&rad.etad4, &loaded.etad4},
                      {&rad.etag4, &loaded.etag4},
                      {&rad.eta_rad4, &loaded.eta_rad4},
                      {&rad.eta4, &loaded.eta4}}) {
    EXPECT_FALSE((*a)[0].empty());
    EXPECT_EQ((*a)[0], (*b)[0]);
    EXPECT_TRUE((*b)[1].empty());
  }
  EXPECT_EQ(loaded.GetName(), rad.GetName());

  // Schema 1: etad4, etag4 and eta_rad4 of mode 0, then the element.
  std::vector<uint8_t> old;
  {
    // The inner scope ends the archive before its bytes are used.
    CArchive ar(old, CArchive::store);
    SerializeArrays(ar, {&rad.etad4[0], &rad.etag4[0], &rad.eta_rad4[0]});
    // The qualified call writes just the base element's part. A plain Serialize would go to the
    // override and write the two-mode layout again.
    rad.CMElement::Serialize(ar);
  }
  CQELSORadClfs first(nullptr);
  Load(old, 1, first);
  EXPECT_EQ(first.etad4[0], rad.etad4[0]);
  EXPECT_EQ(first.etag4[0], rad.etag4[0]);
  EXPECT_EQ(first.eta_rad4[0], rad.eta_rad4[0]);
  // The old layout has no eta4, so loading must leave it empty, not fill it from the bytes that
  // follow.
  EXPECT_TRUE(first.eta4[0].empty());
  for (auto* a : {&first.etad4, &first.etag4, &first.eta_rad4, &first.eta4})
    EXPECT_TRUE((*a)[1].empty());
}

// Returns what the command prints to standard output. A command that can't be started gives an
// empty string and the exit status is dropped, so callers have to notice a failure from the text.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  // fgets delivers at most 511 characters at a time; a longer line arrives in pieces that the
  // appending joins again.
  char buf[512];
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  return out;
}

TEST(SecondMode, LeavesModeZeroAsItWasAndDumpsToSheetsEndingInOne) {
  Pipeline run("small");
  ASSERT_NO_FATAL_FAILURE(run.RunToRadiation());
  CQELSORadClfs& rad = *run.p.Project().GetRadClfs();
  const CQELSOModelInfo& mi = run.p.Info();
  // The initializer list copies the arrays, so this snapshot stays as it is while the later runs
  // write to the element.
  const auto mode0 = std::vector<Array3D>{rad.etad4[0], rad.etag4[0], rad.eta_rad4[0], rad.eta4[0]};
  // Supplies the inputs of mode 1 and already calculates it once. The run below repeats it with
  // the dump switched on, so only mode-1 sheets are written.
  ASSERT_NO_FATAL_FAILURE(run.RunToDips());
  AppState().m_bLogToExcel = true;
  const int ok = rad.Calculate(1);
  // Switched off before the assertion, because a failing ASSERT leaves the test at once and the
  // global flag would stay on for the tests after it.
  AppState().m_bLogToExcel = false;
  ASSERT_EQ(ok, 1);
  EXPECT_EQ((std::vector<Array3D>{rad.etad4[0], rad.etag4[0], rad.eta_rad4[0], rad.eta4[0]}),
            mode0);
  ASSERT_EQ(rad.eta_rad4[1].size(), mi.FreqList.size());
  // Modes are 0 and 1. Any other index here has to be refused with 0 and must not touch the stored
  // results.
  EXPECT_EQ(rad.Calculate(2), 0);
  EXPECT_EQ(rad.eta_rad4[0], mode0[2]);
  // Ends the spreadsheet session before another process opens the workbook.
  Servers().QuitExcel();
  const std::string out = Shell(
      "cd /tmp && /usr/bin/python3 -c \"import openpyxl,sys; "
      "wb=openpyxl.load_workbook(sys.argv[1]); "
      "print(sorted(s for s in wb.sheetnames if s.endswith(('_0', '_1')))); ws=wb['eta_rad4_1']; "
      "print(ws['B3'].value, ws['A4'].value, repr(ws['B4'].value))\" '" +
      run.p.WorkbookPath() + "'");
  // Sheet list; then the first block's column label, row label and value.
  const size_t first = out.find('\n');
  // If Python fails, the output has no first line to split off, and the assertion shows what did
  // arrive.
  ASSERT_NE(first, std::string::npos) << out;
  // Python sorts by character code, where '4' comes before '_' and '_' before the letters, hence
  // eta4_1 and eta_rad4_1 ahead of etad4_1. A sheet ending in _0 would also show up in this list.
  EXPECT_EQ(out.substr(0, first), "['eta4_1', 'eta_rad4_1', 'etad4_1', 'etag4_1']");
  const std::string cells = out.substr(first + 1);
  // print puts one space between its values, so the line reads as panel, target, number. Once the
  // labels are matched, the rest can go straight to stod.
  const std::string labels = mi.PanelList[0] + " " + mi.TargetList[0] + " ";
  ASSERT_EQ(cells.substr(0, labels.size()), labels) << cells;
  // The sheet holds six significant digits.
  EXPECT_NEAR(std::stod(cells.substr(labels.size())), rad.eta_rad4[1][0][0][0],
              1e-5 * std::abs(rad.eta_rad4[1][0][0][0]));
}

// ---- what the model answers, and acoustic-model mode ---------------------------------------

// The cells of a sheet as openpyxl reads them: (row, column) -> value text.
std::map<std::pair<int, int>, std::string> SheetCells(const std::string& book,
                                                      const std::string& sheet) {
  std::map<std::pair<int, int>, std::string> cells;
  std::istringstream in(
      Shell("/usr/bin/python3 '" SHEET_CELLS_PY "' '" + book + "' '" + sheet + "'"));
  // Each line holds row, column and value separated by tabs. A line that doesn't start with
  // numbers makes stoi throw, and missing output leaves the map empty, so that the at() calls of
  // the test throw.
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string r, c, v;
    std::getline(f, r, '\t');
    std::getline(f, c, '\t');
    std::getline(f, v, '\t');
    cells[{std::stoi(r), std::stoi(c)}] = v;
  }
  return cells;
}

TEST(Transmission, ModelClfsAreThePowerInjectionOfTheConnectedNamesAndDumpUnderTheirNames) {
  Pipeline run("small");
  ASSERT_NO_FATAL_FAILURE(run.RunExteriorSteps());
  CQELSOProject& pr = run.p.Project();
  AppState().m_bLogToExcel = true;
  const int ok = pr.GetTrCLF2Targets()->Calculate();
  AppState().m_bLogToExcel = false;
  ASSERT_EQ(ok, 1);
  Servers().QuitExcel();
  const CQELSOModelInfo& mi = run.p.Info();
  const sea::MeasuredData& d = run.p.Measured();
  // AIP names come first and targets after them, which is the column order of the sheet. Target t
  // therefore has index N + t.
  std::vector<std::string> names = mi.AIPList;
  names.insert(names.end(), mi.TargetList.begin(), mi.TargetList.end());
  const auto cells = SheetCells(run.p.WorkbookPath(), "tr1a");
  const size_t N = mi.AIPList.size(), T = mi.TargetList.size();
  for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(cells.at({3, int(k) + 2}), names[k]);
  int compared = 0;
  for (size_t b = 0; b < mi.FreqList.size(); ++b)
    for (size_t t = 0; t < T; ++t) {
      // The stand-in's rule: the connected names, then the target; ratios not measured 1e-10.
      std::vector<int> set;
      // The target itself is left out here and appended after the loop, so it always has the last
      // index, m - 1, in the set.
      for (size_t k = 0; k < names.size(); ++k)
        if (k != N + t && mi.IsConnected(names[k], mi.TargetList[t]))
          set.push_back(run.p.Index(names[k]));
      set.push_back(run.p.Index(mi.TargetList[t]));
      const size_t m = set.size();
      sea::Matrix r(m * m);
      std::vector<double> tdlf;
      std::vector<std::string> setNames;
      for (size_t i = 0; i < m; ++i) {
        tdlf.push_back(d.tdlf[b][set[i]]);
        setNames.push_back(d.names[set[i]]);
        for (size_t q = 0; q < m; ++q) {
          // The indices are swapped on purpose: entry (i, q) of the row-major matrix comes from
          // the measured ratio at (q, i). A ratio at or below 1e-10 is raised to that floor even
          // when it was measured.
          const double v = d.er[b][set[q]][set[i]];
          r[i * m + q] = i == q ? 1.0 : (d.erType[set[q]][set[i]] != 0 && v > 1e-10 ? v : 1e-10);
        }
      }
      const sea::SubsetLossFactors l = sea::lossFactorsFromRatios(r, tdlf, setNames);
      // Each band's block takes T + 2 rows, with the column labels in row 3 for the first. With T
      // = 3, the first target of band 0 is in row 4 and that of band 1 in row 3 + 5 + 1 = 9.
      const int row = 3 + int(b * (T + 2) + t) + 1;
      EXPECT_EQ(cells.at({row, 1}), mi.TargetList[t]);
      // The set keeps the order of names, so p can advance alongside k. If only names 1 and 3 of
      // four are connected to the target at index 2, the set has m = 3: k = 1 is compared with
      // clf[2] and k = 3 with clf[5], while k = 0 and k = 2 must be zero.
      for (size_t k = 0, p = 0; k < names.size(); ++k) {
        const auto cell = cells.find({row, int(k) + 2});
        ASSERT_NE(cell, cells.end());
        const double got = std::stod(cell->second);
        if (p + 1 < m && d.names[set[p]] == names[k]) {
          const double want = l.clf[p * m + (m - 1)];
          EXPECT_NEAR(got, want, 1e-5 * std::abs(want)) << names[k] << " " << b;
          ++p;
          ++compared;
        } else {
          EXPECT_EQ(got, 0.0) << names[k] << " " << b;
        }
      }
    }
  // Without one connected name the loops would have checked nothing but zeros.
  EXPECT_GT(compared, 0);
}

TEST(AcousticModel, PanelAndRadiationStepsRunAndLeaveZerosInTheirFullShapes) {
  Pipeline run("small");
  // The normal run fills the arrays first, so the zeros checked below must have been written by
  // the acoustic-only run.
  ASSERT_NO_FATAL_FAILURE(run.RunToRadiation());
  CQELSOProject& pr = run.p.Project();
  AppState().m_bAcousticOnly = true;
  // The two initializers run from left to right, so the panel step is finished before the
  // radiation step starts.
  const int panel = pr.GetPanelClfs()->Calculate(), radiation = pr.GetRadClfs()->Calculate(0);
  AppState().m_bAcousticOnly = false;
  EXPECT_EQ(panel, 1);
  EXPECT_EQ(radiation, 1);
  const CQELSOModelInfo& mi = run.p.Info();
  const auto& rad = *pr.GetRadClfs();
  // The element type is spelled out because the list mixes pointers to const and non-const arrays,
  // from which a plain braced list can't deduce one type.
  for (const Array3D* a : std::initializer_list<const Array3D*>{
           &pr.GetPanelClfs()->eta2, &rad.etad4[0], &rad.eta_rad4[0], &rad.eta4[0]}) {
    ASSERT_EQ(a->size(), mi.FreqList.size());
    for (const Matrix& m : *a) {
      ASSERT_EQ(m[0].size(), mi.PanelList.size());
      for (const Vector& r : m)
        for (double v : r) EXPECT_EQ(v, 0.0);
    }
  }
  // Columns are panels in each of these arrays, but the rows of eta_rad4 are targets.
  EXPECT_EQ(rad.eta_rad4[0][0].size(), mi.TargetList.size());
}

// ---- a read of the model's CLFs that fails ------------------------------------------------

TEST(Transmission, ATargetTheModelCannotAnswerFailsTheStepWithItsNameAndLeavesZeros) {
  Pipeline run("small");
  ASSERT_NO_FATAL_FAILURE(run.RunExteriorSteps());
  CQELSOProject& pr = run.p.Project();
  CQELSOModelInfo& mi = run.p.Info();
  // Added after the exterior steps, so this step is the first to meet the name. The list belongs
  // to the project's model info, which the step reads.
  mi.TargetList.push_back("Ghost");  // a target the SEA model does not hold
  CQELSOTrCLF2Targets& tr = *pr.GetTrCLF2Targets();
  EXPECT_EQ(tr.Calculate(), 0);
  // Has to be fatal, since the iterator found below is dereferenced without a further check.
  ASSERT_EQ(run.p.Ui().CountShown(res::IDP_MODEL_CLFS_NOT_READ), 1);
  const auto& shown = run.p.Ui().shown();
  const auto it = std::find_if(shown.begin(), shown.end(),
                               [](const auto& s) { return s.id == res::IDP_MODEL_CLFS_NOT_READ; });
  EXPECT_EQ(it->args.at(0), "Ghost");
  EXPECT_FALSE(it->args.at(1).empty());
  // Makes sure that there are bands to look at: empty arrays would pass the zero check, and the
  // index [0] at the end would be invalid.
  ASSERT_EQ(tr.tr_aip1.size(), mi.FreqList.size());
  for (const Array3D* a : {&tr.etad1, &tr.etag1, &tr.tr_aip1, &tr.tr_tar1})
    for (const Matrix& m : *a)
      for (const Vector& r : m)
        for (double v : r) EXPECT_EQ(v, 0.0);
  // The count includes the added target, so the arrays must have their full size even though the
  // step failed.
  ASSERT_EQ(tr.tr_tar1[0].size(), mi.TargetList.size());
}

}  // namespace
}  // namespace qelso
