// The numeric toolkit on hand-derived cases; the solver against numpy and the searches
// against a transcription are in check_toolkit.py.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/base/uiservices.h"
#include "app/model/toolkit/toolkit.h"

namespace qelso {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- ludcmp and the solver ---------------------------------------------------------------

struct PivotCase {
  const char* name;
  Matrix a;
  std::vector<int> indx;
  double parity;
  Matrix lu;  // worked by hand
};

class LuPivot : public ::testing::TestWithParam<PivotCase> {};

TEST_P(LuPivot, TakesTheLastOfEqualCandidates) {
  const PivotCase& c = GetParam();
  Matrix a = c.a;
  std::vector<int> indx;
  double d = 0;
  ASSERT_EQ(ludcmp(a, static_cast<int>(a.size()), indx, d), LuStatus::kOk);
  EXPECT_EQ(indx, c.indx);
  EXPECT_EQ(d, c.parity);
  EXPECT_EQ(a, c.lu);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LuPivot,
    ::testing::Values(
        // Scaled candidates 1 and 1: row 1 wins and is swapped up.
        PivotCase{"tie_of_two", {{2, 1}, {2, -1}}, {1, 1}, -1.0, {{2, -1}, {1, 2}}},
        // Candidates 1 and 0.5: the first row stays.
        PivotCase{"larger_first", {{1, -1}, {1, 2}}, {0, 1}, 1.0, {{1, -1}, {1, 3}}},
        // Three equal candidates in column 0: the last row is swapped up; in column 1 the
        // eliminated candidates are 1 and 2, and the larger, later one is taken.
        PivotCase{"tie_of_three",
                  {{1, 1, 0}, {1, 0, 1}, {1, -1, 0}},
                  {2, 2, 2},
                  1.0,
                  {{1, -1, 0}, {1, 2, 0}, {1, 0.5, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LuDecompose, ZeroPivotBecomesTinyAndNaNColumnKeepsThePivotRowSet) {
  // Column 1 of a singular matrix eliminates to 0: the pivot becomes 1e-20, no fault.
  Matrix a = {{1, 2}, {2, 4}};
  std::vector<int> indx;
  double d;
  EXPECT_EQ(ludcmp(a, 2, indx, d), LuStatus::kOk);
  EXPECT_EQ(a[1][1], 1e-20);

  // Every candidate of column 2 is NaN: the pivot row is the column's own (not the one left
  // from column 1), and the fault is told instead of being carried on. By hand: column 0
  // takes row 2 (tie with row 0), column 1 keeps row 1 (candidate 0.75 against 0.5).
  Matrix b = {{2, 1, kNaN}, {1, 4, kNaN}, {1, 1, kNaN}};
  indx.assign(3, 77);
  int fault = -1;
  EXPECT_EQ(ludcmp(b, 3, indx, d, &fault), LuStatus::kNanPivot);
  EXPECT_EQ(fault, 2);
  EXPECT_EQ(indx, std::vector<int>({2, 1, 2}));

  Matrix z = {{1, 2}, {0, 0}};
  EXPECT_EQ(ludcmp(z, 2, indx, d, &fault), LuStatus::kZeroRow);
  EXPECT_EQ(fault, 1);
}

TEST(SolveLinearSystem, LeavesInputsAndReportsZeroForNoUnknowns) {
  const Matrix A = {{4, 1}, {2, 3}};
  const Vector b = {9, 13};
  Vector x(2, -5.0);
  CSolveReport report;
  EXPECT_EQ(SolveLinearSystem(A, b, 0, x, report), 0);
  EXPECT_EQ(x, Vector({-5.0, -5.0}));
  EXPECT_EQ(SolveLinearSystem(A, b, 2, x, report), 2);
  // 4x + y = 9, 2x + 3y = 13: x = 1.4, y = 3.4.
  EXPECT_NEAR(x[0], 1.4, 1e-15);
  EXPECT_NEAR(x[1], 3.4, 1e-15);
  EXPECT_EQ(A, Matrix({{4, 1}, {2, 3}}));
  EXPECT_EQ(b, Vector({9, 13}));
  EXPECT_FALSE(report.SingularSeen());
}

struct FaultCase {
  const char* name;
  Matrix A;
  Vector b;
  Vector x;  // worked by hand: the fixed unknowns 1e-20, the rest from what is left
};

class SolveFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SolveFault, FixesTheAffectedUnknownsAndSolvesTheRest) {
  const FaultCase& c = GetParam();
  Vector x(c.b.size());
  CSolveReport report;
  ScopedScriptedUi ui;
  SolveLinearSystem(c.A, c.b, static_cast<int>(c.b.size()), x, report);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(x[i], c.x[i]) << "unknown " << i;
  EXPECT_TRUE(report.SingularSeen());
  // Noted only; the run shows it.
  EXPECT_TRUE(ui->shown().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SolveFault,
    ::testing::Values(
        FaultCase{"zero_row", {{2, 0, 0}, {0, 0, 0}, {0, 0, 4}}, {2, 5, 8}, {1, 1e-20, 2}},
        // Row 1 is zero once the fixed column 2 is left out: both go.
        FaultCase{"zero_but_fixed_column",
                  {{2, 0, 0}, {0, 0, kNaN}, {0, 0, kNaN}},
                  {6, 1, 1},
                  {3, 1e-20, 1e-20}},
        FaultCase{"nan_column", {{1, kNaN}, {2, kNaN}}, {3, 7}, {3, 1e-20}},
        FaultCase{"nan_row", {{2, 0, 0}, {kNaN, kNaN, kNaN}, {0, 0, 5}}, {4, 1, 10}, {2, 1e-20, 2}},
        FaultCase{"infinite_entry", {{2, 0}, {HUGE_VAL, 4}}, {8, 12}, {1e-20, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SolveReport, ShowsTheSingularMessageOncePerRun) {
  ScopedScriptedUi ui;
  CSolveReport report;
  const Matrix dead = {{1, 0}, {0, 0}};
  Vector x(2);
  for (int call = 0; call < 5; ++call) {
    SolveLinearSystem(dead, {1, 1}, 2, x, report);
    report.ShowPending();
  }
  ASSERT_EQ(ui->shown().size(), 1u);
  EXPECT_EQ(ui->shown()[0].id, 0u);
  EXPECT_EQ(ui->shown()[0].text, "singular matrix in ludcmp");
  EXPECT_EQ(ui->shown()[0].type, static_cast<unsigned>(MB_OK));
  // A new run tells it again, once.
  report.Reset();
  report.ShowPending();
  EXPECT_EQ(ui->shown().size(), 1u);
  SolveLinearSystem(dead, {1, 1}, 2, x, report);
  report.ShowPending();
  report.ShowPending();
  EXPECT_EQ(ui->shown().size(), 2u);
}

TEST(SolveLinearSystem, SizesItsScaleFromNBeyond499Unknowns) {
  const int n = 600;
  Matrix A(n, Vector(n, 0.0));
  Vector b(n), x(n);
  for (int i = 0; i < n; ++i) {
    A[i][i] = 2.0;
    if (i + 1 < n) A[i][i + 1] = 1.0;
    b[i] = 2.0 * (i + 1) + (i + 1 < n ? i + 2 : 0);  // solution x[i] = i + 1
  }
  CSolveReport report;
  ASSERT_EQ(SolveLinearSystem(A, b, n, x, report), n);
  for (int i = 0; i < n; i += 97) EXPECT_NEAR(x[i], i + 1.0, 1e-9 * (i + 1));
}

// ---- ER system and decoupling ------------------------------------------------------------

// Four subsystems; the AIP list holds three of them and a name the model lacks.
struct ModelFixture : ::testing::Test {
  void SetUp() override {
    info.SSList = {"Roof", "Door-L", "Door-R", "Floor"};
    info.AIPList = {"Door-L", "Roof", "Door-R", "Ghost"};
    // er_data[band][source][receiver] = band + 1 + source / 10 + receiver / 100 (ER(s, s) = 1
    // is not needed here).
    info.er_data.assign(2, Matrix(4, Vector(4)));
    for (int b = 0; b < 2; ++b)
      for (int s = 0; s < 4; ++s)
        for (int r = 0; r < 4; ++r) info.er_data[b][s][r] = b + 1 + s / 10.0 + r / 100.0;
    info.tdlf_data = {{0.01, 0.02, 0.03, 0.04}, {0.05, 0.06, 0.07, 0.08}};
    info.Conection = {{1, 1, 0, 1}, {1, 1, 1, 0}, {0, 1, 1, 1}, {1, 0, 1, 1}};
    info.er_type = {{1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 1, 1, 0}};
    aip = ResolveSubsystemPositions(info, info.AIPList);
  }
  CQELSOModelInfo info{nullptr};
  std::vector<int> aip;
};

TEST_F(ModelFixture, ReadsByPositionGiveWhatTheNameAccessorsGive) {
  EXPECT_EQ(aip, std::vector<int>({1, 0, 2, -1}));
  for (size_t a = 0; a < aip.size(); ++a)
    for (size_t b = 0; b < aip.size(); ++b) {
      const std::string &na = info.AIPList[a], &nb = info.AIPList[b];
      EXPECT_EQ(ConnectedAt(info, aip[a], aip[b]), info.IsConnected(na, nb));
      EXPECT_EQ(ErTypeAt(info, aip[a], aip[b]), info.GetErType(na, nb));
      for (int band = -1; band <= 2; ++band) {
        EXPECT_EQ(ErAt(info, aip[a], aip[b], band), info.GetEr(na, nb, band));
        EXPECT_EQ(TdlfAt(info, aip[a], band), info.GetTdlf(na, band));
        EXPECT_EQ(MaxClfAt(info, aip[a], aip[b], band), info.GetMaxClf(na, nb, band));
      }
    }
}

TEST_F(ModelFixture, ExteriorSystemSkipsTheReceiverAndDecouplesUnconnectedSources) {
  // Receiver "Roof" (r = 1, SS 0); sources Door-L (SS 1), Door-R (SS 2), Ghost (-1).
  Matrix A(3, Vector(3, -9));
  Vector b(3, -9);
  FlagVector flags(3, -9);
  EXPECT_EQ(BuildExteriorErSystem(info, aip, 1, 1, A, b, flags), 1);
  EXPECT_EQ(flags, FlagVector({1, 0, 0}));  // Door-R not connected to Roof; Ghost unknown
  EXPECT_EQ(A[0][0], 2 + 0.1 + 0.01);       // ER(Door-L, Door-L) in band 1
  EXPECT_EQ(b[0], (2 + 0.1 + 0.0) * 0.05);  // ER(Door-L, Roof) x TDLF(Roof)
  // Unknowns 1 and 2 decoupled: rows and columns 1e-20, diagonal 1, right side 1e-20.
  EXPECT_EQ(A[0][1], 1e-20);
  EXPECT_EQ(A[2][0], 1e-20);
  EXPECT_EQ(A[1][1], 1.0);
  EXPECT_EQ(A[2][2], 1.0);
  EXPECT_EQ(b[1], 1e-20);
  EXPECT_EQ(b[2], 1e-20);
  Vector x(3);
  CSolveReport report;
  SolveLinearSystem(A, b, 3, x, report);
  EXPECT_NEAR(x[1], 1e-20, 1e-21);  // 1e-20 less its 1e-20 couplings to x[0]
  EXPECT_NEAR(x[0], b[0] / A[0][0], 1e-15);
}

TEST(DecoupleUnknowns, NoConnectedSourceGivesTinyEverywhereAndMinusOneStaysCoupled) {
  Matrix A = {{1, 0.2, 0.3}, {0.1, 1, 0.4}, {0.2, 0.3, 1}};
  Vector b = {0.5, 0.6, 0.7};
  Matrix B = A;
  Vector c = b;
  DecoupleUnknowns({0, 0, 0}, 3, A, b);
  Vector x(3);
  CSolveReport report;
  SolveLinearSystem(A, b, 3, x, report);
  for (double v : x) EXPECT_NEAR(v, 1e-20, 1e-35);
  // Only a flag of exactly 0 decouples.
  DecoupleUnknowns({-1, 2, 1}, 3, B, c);
  EXPECT_EQ(B, Matrix({{1, 0.2, 0.3}, {0.1, 1, 0.4}, {0.2, 0.3, 1}}));
}

TEST_F(ModelFixture, UnconnectedEntriesAndErTypeFlags) {
  const Matrix X = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  Matrix Y(4, Vector(4, 0));
  MarkUnconnectedEntries(info, aip, X, 4, 4, Y);
  // AIP order Door-L, Roof, Door-R, Ghost; Door-R and Roof are not connected, Ghost nowhere;
  // the diagonal stays where the model connects a subsystem to itself.
  const double o = -1e-20;
  EXPECT_EQ(Y, Matrix({{1, 2, 3, o}, {5, 6, o, o}, {9, o, 11, o}, {o, o, o, o}}));
  FlagVector flags(3, 9);
  // Receiver Roof (SS 0), sources Door-L, Door-R, Ghost.
  GetErTypeFlags(info, 0, {1, 2, -1}, 3, flags);
  EXPECT_EQ(flags, FlagVector({1, 0, -1}));
}

// ---- clamps and fills --------------------------------------------------------------------

TEST(ClampToLimits, CapsAtTheSinglePrecisionShareOfU2) {
  const Vector x = {2e8, 5.0, 3.0, -1.0};
  const Vector u1 = {1e300, 4.0, 10.0, 10.0};
  const Vector u2 = {1e8, 1e8, 2.0, 1e8};
  Vector y(4);
  EXPECT_EQ(ClampToLimits(x, u1, u2, 4, y), 4);
  EXPECT_EQ(y[0], 1e8 * 0.9900000095367432);
  EXPECT_NE(y[0], 1e8 * 0.99);
  EXPECT_EQ(y[1], 4.0);
  EXPECT_EQ(y[2], 2.0 * 0.9900000095367432);
  EXPECT_EQ(y[3], -1.0);
  EXPECT_EQ(ClampToLimits(x, u1, u2, 0, y), 0);
}

struct FillCase {
  const char* name;
  Vector x;
  FlagVector flags;
  Vector y;
};

class FillByMin : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillByMin, FillsFlaggedNonPositiveEntries) {
  const FillCase& c = GetParam();
  Vector y(c.x.size(), -7);
  EXPECT_EQ(FillNonPositiveByMin(c.x, c.flags, static_cast<int>(c.x.size()), y),
            static_cast<int>(c.x.size()));
  EXPECT_EQ(y, c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillByMin,
    ::testing::Values(
        // The smallest entry strictly between 1e-15 and 10000, unflagged ones included.
        FillCase{"smallest_usable", {-1, 0.5, 0.02, 0}, {1, 1, 0, 1}, {0.02, 0.5, 1e-20, 0.02}},
        FillCase{"none_above_threshold", {1e-15, -3, 0}, {1, 1, 1}, {1e-15, 10000, 10000}},
        FillCase{"just_below_the_cap", {10000, 9999.5, -1}, {1, 1, 1}, {10000, 9999.5, 9999.5}},
        FillCase{"flag_only_one_counts",
                 {0.5, -2, 0.3, 0.7},
                 {-1, 1, 2, 0},
                 {1e-20, 0.3, 1e-20, 1e-20}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FillNonPositive, FlaggedKeepsPositiveElseFillValueUnflaggedTiny) {
  const Vector x = {0.5, 0.0, -2.0, 0.25};
  Vector y(4);
  FillNonPositive(x, 7.0, {1, 1, 1, 0}, 4, y);
  EXPECT_EQ(y, Vector({0.5, 7.0, 7.0, 1e-20}));
  FillNonPositiveTiny(x, {1, 1, 2, 1}, 4, y);
  EXPECT_EQ(y, Vector({0.5, 1e-20, 1e-20, 0.25}));
  EXPECT_EQ(FillNonPositive(x, 7.0, {1}, 0, y), 0);
  Matrix m(2, Vector(3, 1.0));
  FillMatrix(-1e-20, 2, 2, m);
  EXPECT_EQ(m, Matrix({{-1e-20, -1e-20, 1.0}, {-1e-20, -1e-20, 1.0}}));
}

// ---- the coordinate search ---------------------------------------------------------------

struct SearchCase {
  const char* name;
  double factor;
  double x0, measured, u1;
  int unknownFlag;
  int lastPass;  // worked by hand
  double result;
};

class CoordinateSearch : public ::testing::TestWithParam<SearchCase> {};

// One unknown, A = [1]: each pass multiplies the CLF by the factor (unless its flag is 0),
// clamps it at u1, and its error is |10 log10(x / measured)|. The result is the best vector
// seen, never worse than any pass's best.
TEST_P(CoordinateSearch, RunsUntilTheErrorIsFlatAfterPassFiveAndKeepsTheBest) {
  const SearchCase& c = GetParam();
  const Matrix A = {{1.0}};
  Vector result(1);
  SearchRecord record;
  const double e = RefineByCoordinateSearch(c.factor, A, {c.x0}, {c.measured}, {c.u1}, {1e8}, {1},
                                            {c.unknownFlag}, {-1}, 1, 1, result, &record);
  EXPECT_EQ(record.lastPass, c.lastPass);
  EXPECT_EQ(result[0], c.result);
  EXPECT_NEAR(e, std::fabs(10 * std::log10(c.result / c.measured)), 1e-12);
  for (int p = SearchRecord::kFirstPass; p <= record.lastPass; ++p)
    EXPECT_LE(e, record.error[static_cast<size_t>(p)]) << "pass " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoordinateSearch,
    ::testing::Values(
        // Nothing may change: five flat passes, the search stops after pass 6.
        SearchCase{"flat", 0.5, 2.0, 1.0, 10.0, 0, 6, 2.0},
        // Flat from pass 3 on (clamped at u1 = 4): passes 4 and 5 do not stop it, pass 6 does.
        SearchCase{"flat_from_pass_three", 2.0, 1.0, 10.0, 4.0, 1, 6, 4.0},
        // 3.01 dB better every pass: all 98 passes, x0 halved 98 times.
        SearchCase{"keeps_improving", 0.5, 1.0, 1e-40, 10.0, 1, 99, std::ldexp(1.0, -98)},
        // A flag of -1 lets the unknown change too.
        SearchCase{"minus_one_flag_changes", 0.5, 1.0, 1e-40, 10.0, -1, 99, std::ldexp(1.0, -98)},
        // The start fits exactly; every pass moves to its best trial all the same, 3.01 dB
        // worse each time, for all 98 passes, but the exact start is what comes back.
        SearchCase{"exact_start_is_returned", 0.5, 1.0, 1.0, 10.0, 1, 99, 1.0},
        // Growing away from an exact start until the limit 1e6 holds it flat (1.21^73 is
        // above it): the search stops after pass 75 and returns the start.
        SearchCase{"exact_start_survives_growth", 1.2100000381469727, 1.0, 1.0, 1e6, 1, 75, 1.0},
        // The start fits exactly but lies above its limit: the clamped start, as every
        // trial sees it, is returned, never the raw one.
        SearchCase{"start_above_limit_comes_back_clamped", 0.5, 20.0, 20.0, 10.0, 0, 6, 10.0},
        // Better on the way, worse at the end: halving 8 towards 1 passes it after 3 passes
        // (8, 4, 2, 1, 0.5, ...); the best seen is 1.
        SearchCase{"best_pass_on_the_way_is_returned", 0.5, 8.0, 1.0, 10.0, 1, 99, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoordinateSearch, StartWithoutFiniteErrorLosesToEveryComparableTrial) {
  // The start predicts -0.5 (NaN error); halving its negative entry makes it positive.
  const Matrix A = {{1.0, 1.0}};
  Vector result(2);
  SearchRecord record;
  const double e = RefineByCoordinateSearch(0.5, A, {-1.5, 1.0}, {1.0}, {10, 10}, {1e8, 1e8}, {1},
                                            {1, 1}, {-1, -1}, 1, 2, result, &record);
  EXPECT_TRUE(std::isnan(record.error[1]));
  EXPECT_TRUE(std::isfinite(e));
  EXPECT_NE(result, Vector({-1.5, 1.0}));
  EXPECT_NEAR(e, std::fabs(10 * std::log10(result[0] + result[1])), 1e-12);
}

TEST(CoordinateSearch, TransmissionStartIsReturnedOnlyWithinTheMassLaw) {
  // Blocks P = 1, Q = 1, R = 0: the middle entry (2e-3) is above what the first (1e-3)
  // allows through the weight 1, so the exact start is cut to (1 - rate) x 1e-3.
  const Matrix A = {{1, 0}, {0, 1}}, W = {{1.0}};
  const double rate = 0.25;
  Vector result(2);
  const double e = RefineTransmissionClfs(0.5, A, {1e-3, 2e-3}, {1e-3, 2e-3}, {1, 1}, {1e8, 1e8},
                                          {1, 1}, {0, 0}, {-1, -1}, W, 1, 1, 0, rate, 2, result);
  EXPECT_EQ(result[0], 1e-3);
  EXPECT_DOUBLE_EQ(result[1], (1 - rate) * 1e-3);
  EXPECT_NEAR(e, std::sqrt(std::pow(10 * std::log10(result[1] / 2e-3), 2) / 2), 1e-12);
}

TEST(CoordinateSearch, PassRecordHoldsTheStartAndEachPass) {
  Vector result(1);
  SearchRecord record;
  RefineByCoordinateSearch(0.5, {{1.0}}, {1.0}, {1e-40}, {10.0}, {1e8}, {1}, {1}, {-1}, 1, 1,
                           result, &record);
  // Pass p holds 2^-(p-1): 400 - 10 (p - 1) log10(2) dB.
  for (int p = 1; p <= 99; ++p)
    EXPECT_NEAR(record.error[static_cast<size_t>(p)], 400.0 - 10.0 * (p - 1) * std::log10(2.0),
                1e-9)
        << "pass " << p;
}

TEST(CoordinateSearch, MirrorPartnersKeepTheSameShareOfTheirLimit) {
  // Unknowns 0 and 1 are a mirror pair with limits 1 and 2; the start gives 0.5 and 0.3.
  const Matrix A = {{1, 0.1, 0}, {0.1, 1, 0}, {0, 0, 1}};
  const Vector u1 = {1.0, 2.0, 5.0};
  Vector result(3);
  RefineByCoordinateSearch(0.5, A, {0.5, 0.3, 1.0}, {0.01, 0.02, 0.5}, u1, {1e8, 1e8, 1e8},
                           {1, 1, 1}, {1, 1, 1}, {1, 0, -1}, 3, 3, result);
  EXPECT_LT(result[0], 0.5);
  EXPECT_EQ(result[1] / u1[1], result[0] / u1[0]);
}

TEST(CoordinateSearch, PassComparesTrialsOnlyAndLaterEqualTrialWins) {
  // Two unknowns whose trials give equal errors (A symmetric, equal start): the later wins.
  const Matrix A = {{1, 1}, {1, 1}};
  Vector best(2);
  const double e = CoordinateSearchPass(0.5, A, {1.0, 1.0}, {1.5, 1.5}, {10, 10}, {1e8, 1e8},
                                        {1, 1}, {1, 1}, {-1, -1}, 2, 2, best);
  EXPECT_EQ(best, Vector({1.0, 0.5}));
  EXPECT_EQ(e, 0.0);
  // With every unknown flag 0 each trial is the clamped start.
  CoordinateSearchPass(0.5, A, {1.0, 20.0}, {1.5, 1.5}, {10, 10}, {1e8, 1e8}, {1, 1}, {0, 0},
                       {-1, -1}, 2, 2, best);
  EXPECT_EQ(best, Vector({1.0, 10.0}));
}

TEST(CopySymmetricPartner, CopiesTheShareOnlyWhenBothArePresent) {
  const Vector z = {2.0, 4.0};
  struct Case {
    Vector x;
    FlagVector partner;
    double y1;
  } cases[] = {
      {{0.5, 0.5}, {1, 0}, 3.0},    // y[1] := y[0] / z[0] x z[1] = 1.5 / 2 x 4
      {{1e-15, 0.5}, {1, 0}, 9.0},  // x[0] at the threshold: nothing
      {{0.5, 1e-15}, {1, 0}, 9.0},  // partner at the threshold: nothing
      {{0.5, 0.5}, {-1, -1}, 9.0},  // no partner
  };
  for (const Case& c : cases) {
    Vector y = {1.5, 9.0};
    CopySymmetricPartner(y, c.x, z, 0, c.partner);
    EXPECT_EQ(y[1], c.y1);
    EXPECT_EQ(y[0], 1.5);
  }
}

TEST(RmsDecibelError, CountsRowsFlaggedOneAndZeroMeasurementsAsNoError) {
  // d = 10, 0, 0 (measured 0), row 3 not counted: sqrt(100 / 3).
  EXPECT_DOUBLE_EQ(RmsDecibelError({10, 1, 5, 3}, {1, 1, 0, 2}, {1, 1, 1, -1}, 4),
                   std::sqrt(100.0 / 3.0));
  EXPECT_EQ(RmsDecibelError({10, 1}, {1, 1}, {0, -1}, 2), 0.0);
}

TEST(IsSearchConverged, NeedsPassAboveFiveAndTheSinglePrecisionThreshold) {
  struct Case {
    double current, previous;
    int pass, converged;
  } cases[] = {
      {3.0, 3.0, 5, 0},  // pass 5 never stops
      {3.0, 3.0, 6, 1},          {3.0, 3.009, 6, 1},
      {3.0, 3.01, 7, 0},                                     // 0.01 is not below 0.009999999776...
      {3.0, 2.9999999998, 7, 1}, {1.0, 1.0099999998, 7, 0},  // 0.0099999998 > 0.009999999776
      {1.0, 1.0099999997, 7, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSearchConverged(c.current, c.previous, c.pass), c.converged)
        << c.current << " " << c.previous << " pass " << c.pass;
}

TEST(MultiplyMatrixVector, SumsEachRowAndReportsM) {
  const Matrix A = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 0, 1}, {2, 2, 2}};
  Vector y(5, -1);
  EXPECT_EQ(MultiplyMatrixVector(A, {1, 10, 100}, 5, 3, y), 5);
  EXPECT_EQ(y, Vector({321, 654, 987, 101, 222}));
  EXPECT_EQ(MultiplyMatrixVector(A, {1, 10, 100}, 0, 3, y), 0);
}

TEST(MassLaw, LimitsTheMiddleBlockByEachOuterEntry) {
  Vector x = {1, 2, 3};
  // dot = 1 x 1 + 2 x 3 = 7 >= T = 5: the weighted entries become 0.8 x x x 5 / 7.
  LimitByMassLawRate(x, 5.0, std::vector<double>{1, 0, 2}.data(), 0.2, 3);
  EXPECT_DOUBLE_EQ(x[0], 4.0 / 7.0);
  EXPECT_EQ(x[1], 2.0);
  EXPECT_DOUBLE_EQ(x[2], 12.0 / 7.0);
  Vector same = {1, 2, 3};
  LimitByMassLawRate(same, 7.5, std::vector<double>{1, 0, 2}.data(), 0.2, 3);
  EXPECT_EQ(same, Vector({1, 2, 3}));

  // Blocks 1, 2, 1. Row 0 of W limits by v[0] = 1 (dot 5: scaled by 1/5); row 1 (for v[3] =
  // 100) sees the one copy, dot 0.6, and leaves it.
  Vector v = {1, 2, 3, 100};
  ApplyMassLawLimits(v, {{1, 1}, {0, 1}}, 0.0, 1, 2, 1);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_DOUBLE_EQ(v[1], 0.4);
  EXPECT_DOUBLE_EQ(v[2], 0.6);
  EXPECT_EQ(v[3], 100.0);
}

// ---- limiters and small operations -------------------------------------------------------

TEST(LimitClfSums, ScalesAColumnWhoseClfsSumExactlyToItsTdlf) {
  // Column 0 leaves 0.5 + 0.25 = 0.75 = its TDLF: scaled to 0.99f x 0.75. Columns 1 (0.75
  // of 1.0) and 2 (0.25 of 0.5) stay.
  const Matrix M = {{0.75, -0.25, -0.125}, {-0.5, 1.0, -0.125}, {-0.25, -0.5, 0.5}};
  const double share = 0.9900000095367432;
  Matrix A(3, Vector(3, 7777)), B = A;
  LimitClfSumsToTdlf(M, 3, 3, 0, A, B);
  EXPECT_EQ(A[1][0], -0.5 * share);
  EXPECT_EQ(A[2][0], -0.25 * share);
  EXPECT_EQ(-(A[1][0] + A[2][0]), 0.75 * share);
  EXPECT_EQ(B[1][0], -0.5 * (1.0 - share));
  EXPECT_EQ(B[2][0], -0.25 * (1.0 - share));
  for (int k : {0, 2}) EXPECT_EQ(A[k][1], M[k][1]);
  for (int k : {0, 1}) EXPECT_EQ(A[k][2], M[k][2]);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(A[j][j], M[j][j]);
    EXPECT_EQ(B[j][j], 7777.0) << "the diagonal of B is not written";
  }
  EXPECT_EQ(B[0][1], 0.0);

  LimitClfSumsToTdlf(M, 3, 3, 1, A, B);
  EXPECT_EQ(B, Matrix(3, Vector(3, 0.0)));
  EXPECT_EQ(A[1][0], -0.5 * share);
}

TEST(LimitClfSums, AColumnWithNoLossAndNoClfIsLeftAsItIs) {
  // Column 1 is all zero (a panel of an acoustic-only model): T = 0 <= s = 0 would scale it
  // by 0 / 0.
  const Matrix M = {{0.5, 0.0}, {-0.75, 0.0}};
  Matrix A(2, Vector(2, 7777)), B = A;
  LimitClfSumsToTdlf(M, 2, 2, 0, A, B);
  EXPECT_EQ(A[0][1], 0.0);
  EXPECT_EQ(B[0][1], 0.0);
  EXPECT_EQ(A[1][1], 0.0);
  EXPECT_EQ(A[1][0], -0.5 * 0.9900000095367432);  // column 0 is scaled as before
}

TEST(LimitClfSums, MoreRowsThanColumnsAndAnAddedMatrix) {
  // Column 0 (TDLF 0.1) leaves 0.5 in rows 1 and 2: limit T = 0.25 <= 0.5 scales it;
  // column 1 leaves 0.05 < T = 0.5.
  const Matrix M = {{0.1, -0.01}, {-0.25, 0.2}, {-0.25, -0.04}};
  const Matrix C = {{1, 2}, {3, 4}, {5, 6}};
  Matrix A(3, Vector(2, 7777)), B = A;
  LimitClfSums(M, C, {0.25, 0.5}, 3, 2, 0, A, B);
  const double share = 0.9900000095367432;
  EXPECT_DOUBLE_EQ(A[1][0], 0.25 * -0.25 * share / 0.5);
  EXPECT_DOUBLE_EQ(B[2][0], -0.25 - A[2][0] + 5);
  EXPECT_EQ(A[2][1], -0.04);
  EXPECT_EQ(B[2][1], 6.0);
  EXPECT_EQ(A[0][0], 0.1);
  EXPECT_EQ(B[0][0], 7777.0);
}

TEST(BuildSymmetricPairIndex, MinusOneWithoutSideOrMirror) {
  const std::vector<std::string> names = {"Door-L-F", "Roof",     "Door-R-F",
                                          "Seat-L",   "Door-R-F", "Pillar-R"};
  EXPECT_EQ(BuildSymmetricPairIndex(names, 6), FlagVector({2, -1, 0, -1, 0, -1}));
  // Only the first n names are searched.
  EXPECT_EQ(BuildSymmetricPairIndex(names, 2), FlagVector({-1, -1}));
}

TEST(BandSeries, ReadsAndWritesOneEntryOverBands) {
  Array3D a(3, Matrix(2, Vector(2, 0.0)));
  SetBandSeries(a, {1, 2, 3}, 3, 1, 0);
  EXPECT_EQ(a[2][1][0], 3.0);
  EXPECT_EQ(a[0][0][0], 0.0);
  Vector out(3);
  GetBandSeries(a, 3, 1, 0, out);
  EXPECT_EQ(out, Vector({1, 2, 3}));
  Matrix c(2, Vector(2, -1));
  AddMatrices({{1, 2}, {3, 4}}, {{10, 20}, {30, 40}}, 2, 1, c);
  EXPECT_EQ(c, Matrix({{11, -1}, {33, -1}}));
}

}  // namespace
}  // namespace qelso
