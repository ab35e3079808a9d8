// The cavity-to-panel and structure-input-to-panel steps and the two negative-CLF fixes on
// hand-built model information and earlier-step arrays: results derived by hand from the
// steps' balances, the guards against zero sums and zero damping, the modes and their
// archive, the "/LF" sheets of mode 1 read back by openpyxl.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/exchange/sheetwriters.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/steps/steps.h"
#include "app/model/toolkit/toolkit.h"

namespace fs = std::filesystem;

namespace qelso {
namespace {

const double kShare = static_cast<double>(0.99f);

void ExpectRel(double actual, double expected, const char* what = "") {
  EXPECT_NEAR(actual, expected, 1e-12 * std::abs(expected) + 1e-300) << what;
}

// A project with hand-made model information: every pair unconnected and unmeasured until
// a test says otherwise; ER diagonal 1.
struct HandProject : ::testing::Test {
  void SetUp() override {
    CreateProgressDialog(nullptr, false);
    doc.OnNewDocument();
    project = doc.m_pProject.get();
    info = project->GetModelInfo();
  }
  void TearDown() override {
    DestroyProgressDialog();
    AppState().m_bLogToExcel = false;
    SetStepThreadCount(0);
  }

  void Names(const std::vector<std::string>& ss, int bands) {
    info->SSList = ss;
    const size_t n = ss.size();
    for (int b = 0; b < bands; ++b) info->FreqList.push_back(g_thirdOctaveLabels[b]);
    info->Conection.assign(n, std::vector<int32_t>(n, 0));
    info->er_type.assign(n, std::vector<int32_t>(n, -1));
    for (size_t i = 0; i < n; ++i) info->Conection[i][i] = info->er_type[i][i] = 1;
    SizeArray3D(info->er_data, static_cast<size_t>(bands), n, n);
    for (auto& plane : info->er_data)
      for (size_t i = 0; i < n; ++i) plane[i][i] = 1.0;
    info->tdlf_data.assign(static_cast<size_t>(bands), std::vector<double>(n, 0.0));
  }
  size_t I(const std::string& name) const {
    const int i = info->GetSubsystemIndex(name);
    EXPECT_GE(i, 0) << name;
    return static_cast<size_t>(i);
  }
  void Connect(const std::string& a, const std::string& b) {
    info->Conection[I(a)][I(b)] = info->Conection[I(b)][I(a)] = 1;
  }
  // The ratio E(b) / E(a) measured in one band, type 1.
  void Er(const std::string& a, const std::string& b, double v, int band = 0) {
    info->er_data[static_cast<size_t>(band)][I(a)][I(b)] = v;
    info->er_type[I(a)][I(b)] = 1;
  }
  void Tdlf(const std::string& a, double v, int band = 0) {
    info->tdlf_data[static_cast<size_t>(band)][I(a)] = v;
  }

  ScopedScriptedUi ui;
  CQELSODoc doc;
  CQELSOProject* project = nullptr;
  CQELSOModelInfo* info = nullptr;
};

// Every band the same plane.
Array3D Bands(int bands, const Matrix& plane) { return Array3D(static_cast<size_t>(bands), plane); }

bool AllFinite(const Array3D& a) {
  for (const Matrix& m : a)
    for (const Vector& r : m)
      for (double v : r)
        if (!std::isfinite(v)) return false;
  return true;
}

// ---- cavity to panel -----------------------------------------------------------------------

// Cavity Bay feeds the doors; the roof is connected to the target Cabin only. Panel loss
// matrix: TDLF 0.1, CLF 0.01 between every two panels.
struct CavityToPanel : HandProject {
  void SetUp() override {
    HandProject::SetUp();
    Names({"Bay", "Cabin", "Door-L", "Door-R", "Roof"}, 2);
    info->AIPList = {"Bay"};
    info->TargetList = {"Cabin"};
    info->PanelList = {"Door-L", "Door-R", "Roof"};
    for (const char* p : {"Door-L", "Door-R"}) Connect("Bay", p);
    for (const char* p : {"Door-L", "Door-R", "Roof"}) Connect("Cabin", p);
    Connect("Bay", "Cabin");
    // Band 0: the doors alike. Band 1: Door-L hardly excited, so the CLFs into it explain
    // more than its damping.
    Er("Bay", "Door-L", 0.5, 0);
    Er("Bay", "Door-R", 0.5, 0);
    Er("Bay", "Door-L", 0.01, 1);
    Er("Bay", "Door-R", 0.5, 1);
    for (int b = 0; b < 2; ++b) {
      Er("Cabin", "Door-L", 0.2, b);
      Er("Cabin", "Door-R", 0.2, b);
      Er("Cabin", "Roof", 0.3, b);
    }
    const Matrix E = {{0.1, -0.01, -0.01}, {-0.01, 0.1, -0.01}, {-0.01, -0.01, 0.1}};
    project->GetRadClfs()->eta4[0] = Bands(2, E);
    project->GetPanelClfs()->eta2 = Bands(2, E);
    CQELSOTrCLF2Targets& tr = *project->GetTrCLF2Targets();
    tr.etad1 = {{{0.05}}, {{0.1}}};
    tr.etag1 = Bands(2, {{0.0}});
    tr.tr_aip1 = Bands(2, {{-0.01}});
    tr.tr_tar1 = Bands(2, {{0.03}});
  }
};

TEST_F(CavityToPanel, BandAgainstTheHandDerivedBalancesAndLimits) {
  CQELSOCavity2PanelClfs& s = *project->GetCavity2PanelClfs();
  ASSERT_EQ(s.Calculate(0), 1);
  // Bay: the roof (not connected) balances 0.1 x = 0.01 (0.5 + 0.5), x = 0.1; each door
  // lacks 0.1 * 0.5 - 0.01 * 0.5 - 0.01 * 0.1 = 0.044; the roof gets 1e-20.
  // Out of Bay: 0.044 + 0.044 + 1e-20 into panels and 0.01 into Cabin reach its TDLF 0.05:
  // scaled to 0.99f of it.
  const double sBay = 0.044 + 0.044 + 1e-20 + 0.01;
  const double scale = 0.05 * kShare / sBay;
  ExpectRel(s.etad_aip2p5[0][0][0][0], -0.044 * scale, "Bay -> Door-L");
  ExpectRel(s.etad_aip2p5[0][0][1][0], -0.044 * scale, "Bay -> Door-R");
  ExpectRel(s.etad_aip2p5[0][0][2][0], -1e-20 * scale, "Bay -> Roof");
  ExpectRel(s.tr_aip5[0][0][0][0], -0.01 * scale, "Bay -> Cabin");
  EXPECT_EQ(s.etad_aip5[0][0], (Matrix{{0.05}}));
  EXPECT_EQ(s.etag_aip5[0][0], (Matrix{{0.0}}));
  // Cabin: every panel connected, no solve. Lacks: 0.02 - 0.002 - 0.003 = 0.015 per door,
  // 0.03 - 0.004 = 0.026 for the roof; 0.056 out of Cabin against its TDLF 0.03.
  const double tScale = 0.03 * kShare / 0.056;
  ExpectRel(s.etad_tar2p5[0][0][0][0], -0.015 * tScale, "Cabin -> Door-L");
  ExpectRel(s.etad_tar2p5[0][0][1][0], -0.015 * tScale, "Cabin -> Door-R");
  ExpectRel(s.etad_tar2p5[0][0][2][0], -0.026 * tScale, "Cabin -> Roof");
  EXPECT_EQ(s.etad_tar5[0][0], (Matrix{{0.03}}));
  // The mirror pair with mirror data comes out alike, bit for bit.
  EXPECT_EQ(s.etad_aip2p5[0][0][0][0], s.etad_aip2p5[0][0][1][0]);
  EXPECT_EQ(s.etad_tar2p5[0][0][0][0], s.etad_tar2p5[0][0][1][0]);
  // What leaves a subsystem after the limits stays within 0.99f of its TDLF.
  ExpectRel(-(s.etad_aip2p5[0][0][0][0] + s.etad_aip2p5[0][0][1][0] + s.etad_aip2p5[0][0][2][0] +
              s.tr_aip5[0][0][0][0]),
            0.05 * kShare);
  // Band 1: Door-L lacks 0.1 * 0.01 - 0.01 * 0.5 - 0.01 * 0.051 < 0; its CLF from Bay is
  // kept at 1e-20 for the acoustic-to-structure fix to repair. Door-R: 0.05 - 0.0001 -
  // 0.00051 = 0.04939; the sum 0.04939 + 2e-20 + 0.01 stays below Bay's TDLF 0.1 there.
  EXPECT_EQ(s.etad_aip2p5[0][1][0][0], -1e-20);
  ExpectRel(s.etad_aip2p5[0][1][1][0], -(0.05 - 0.0001 - 0.00051));
  EXPECT_EQ(s.tr_aip5[0][1][0][0], -0.01);
  for (const Array3D* a :
       {&s.etad_aip2p5[0], &s.etad_aip5[0], &s.tr_aip5[0], &s.etad_tar2p5[0], &s.etad_tar5[0]})
    EXPECT_TRUE(AllFinite(*a));
  EXPECT_TRUE(s.etad_aip2p5[1].empty());  // mode 1 never ran
}

TEST_F(CavityToPanel, TargetWithoutPanelOfErTypeOneKeepsAbsentClfsAndZeroAfterTheLimitsIsAbsent) {
  for (const char* p : {"Door-L", "Door-R", "Roof"}) info->er_type[I("Cabin")][I(p)] = 0;
  // Bay's TDLF 0: every CLF out of it is scaled to 0.0, which is stored as no CLF.
  project->GetTrCLF2Targets()->etad1 = Bands(2, {{0.0}});
  CQELSOCavity2PanelClfs& s = *project->GetCavity2PanelClfs();
  ASSERT_EQ(s.Calculate(0), 1);
  for (int b = 0; b < 2; ++b) {
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(s.etad_tar2p5[0][b][i][0], -1e-20) << b << i;
      EXPECT_EQ(s.etad_aip2p5[0][b][i][0], -1e-20) << b << i;
    }
    EXPECT_EQ(s.tr_aip5[0][b][0][0], -1e-20);
    EXPECT_EQ(s.etad_tar5[0][b][0][0], 0.03);
  }
}

TEST_F(CavityToPanel, ModeOneStartsFromModeZeroTargetsLeavesModeZeroAndDumpsToSheetsOne) {
  CQELSOCavity2PanelClfs& s = *project->GetCavity2PanelClfs();
  ASSERT_EQ(s.Calculate(0), 1);
  const std::vector<Array3D> mode0 = {s.etad_aip2p5[0], s.etad_aip5[0],   s.etag_aip5[0],
                                      s.tr_aip5[0],     s.etad_tar2p5[0], s.etad_tar5[0]};
  // Mode 1 reads the radiation step's mode 1 and this step's own mode-0 target matrix, not
  // the transmission step's.
  const Matrix E1 = {{0.2, -0.01, -0.01}, {-0.01, 0.2, -0.01}, {-0.01, -0.01, 0.2}};
  project->GetRadClfs()->eta4[1] = Bands(2, E1);
  project->GetTrCLF2Targets()->tr_tar1 = Bands(2, {{7.0}});
  s.etad_tar5[0] = Bands(2, {{0.5}});

  char tmpl[] = "/tmp/qelso_c2p_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const std::string book = (dir / "work.xlsx").string();
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.Workbook(); "
                         "wb.active.title='INPUT'; wb.save(sys.argv[1])\" '" +
                         book + "'")
                            .c_str()),
            0);
  InstallSheetWorkbookAccess([book] { return book; });
  AppState().m_bLogToExcel = true;
  ASSERT_EQ(s.Calculate(1), 1);
  AppState().m_bLogToExcel = false;
  SetSheetWorkbookAccess(nullptr);
  Servers().QuitExcel();

  EXPECT_EQ(s.etad_aip2p5[0], mode0[0]);
  EXPECT_EQ(s.etad_aip5[0], mode0[1]);
  EXPECT_EQ(s.etag_aip5[0], mode0[2]);
  EXPECT_EQ(s.tr_aip5[0], mode0[3]);
  EXPECT_EQ(s.etad_tar2p5[0], mode0[4]);
  // Cabin with TDLF 0.5: panels lack 0.04 - 0.005 = 0.035 per door and 0.06 - 0.004 = 0.056
  // for the roof; 0.126 stays below 0.5, so nothing is scaled.
  ExpectRel(s.etad_tar2p5[1][0][0][0], -0.035);
  ExpectRel(s.etad_tar2p5[1][0][2][0], -0.056);
  EXPECT_EQ(s.etad_tar5[1][0][0][0], 0.5);

  FILE* p =
      popen(("/usr/bin/python3 -c \"import openpyxl,sys; "
             "wb=openpyxl.load_workbook(sys.argv[1]); print(' '.join(sorted(wb.sheetnames))); "
             "ws=wb['etad_tar2p5_1']; print(ws['A3'].value, ws['B3'].value, ws['A4'].value, "
             "'%.6g' % ws['B4'].value)\" '" +
             book + "'")
                .c_str(),
            "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  fs::remove_all(dir);
  EXPECT_EQ(out,
            "INPUT etad_aip2p5_1 etad_aip5_1 etad_tar2p5_1 etad_tar5_1 etag_aip5_1 tr_aip5_1\n"
            "100 Cabin Door-L -0.035\n");
}

TEST_F(CavityToPanel, SavedAfterModeZeroHoldsCountTwoAndEmptyModeOneAndLoadsBackEqual) {
  CQELSOCavity2PanelClfs& s = *project->GetCavity2PanelClfs();
  ASSERT_EQ(s.Calculate(0), 1);
  std::vector<uint8_t> bytes;
  {
    CArchive ar(bytes, CArchive::store);
    ar.WriteObject(&s);
  }
  const size_t at = 6 + std::strlen("CQELSOCavity2PanelClfs");
  int32_t count = 0;
  std::memcpy(&count, bytes.data() + at, 4);
  EXPECT_EQ(count, 2);
  CArchive in(bytes.data(), bytes.size());
  std::unique_ptr<CQELSOCavity2PanelClfs> back(in.ReadObjectOf<CQELSOCavity2PanelClfs>());
  ASSERT_TRUE(back);
  for (size_t m = 0; m < 2; ++m) {
    EXPECT_EQ(back->etad_aip2p5[m], s.etad_aip2p5[m]);
    EXPECT_EQ(back->etad_aip5[m], s.etad_aip5[m]);
    EXPECT_EQ(back->etag_aip5[m], s.etag_aip5[m]);
    EXPECT_EQ(back->tr_aip5[m], s.tr_aip5[m]);
    EXPECT_EQ(back->etad_tar2p5[m], s.etad_tar2p5[m]);
    EXPECT_EQ(back->etad_tar5[m], s.etad_tar5[m]);
  }
  EXPECT_FALSE(back->etad_tar5[0].empty());
  EXPECT_TRUE(back->etad_tar5[1].empty());
  EXPECT_EQ(in.BytesLeft(), 0u);
}

// ---- acoustic-to-structure fix -------------------------------------------------------------

TEST_F(CavityToPanel, AcousticFixBalancesTheDoorWhoseCavityClfWasNegativeAndKeepsTheOthers) {
  CQELSOCavity2PanelClfs& c2p = *project->GetCavity2PanelClfs();
  ASSERT_EQ(c2p.Calculate(0), 1);
  CQELSOA2SNegativeClfFix& s = *project->GetA2SNegativeClfFix();
  ASSERT_EQ(s.Calculate(), 1);
  const Matrix& L = project->GetPanelClfs()->eta2[1];
  const Matrix& C = c2p.etad_aip2p5[0][1];
  // Band 1, Bay: v = (0.01, 0.5, v_roof), the roof from 0.1 v_roof = 0.01 (0.01 + 0.5) -
  // C[roof] (every cavity feeds in, ER(Bay, Bay) = 1).
  const double vRoof = (0.01 * 0.01 + 0.01 * 0.5 - C[2][0]) / 0.1;
  const double fL = (0.01 * 0.1 + C[0][0]) / (0.01 * 0.5 + 0.01 * vRoof);
  const double fR = (0.5 * 0.1 + C[1][0]) / (0.01 * 0.01 + 0.01 * vRoof);
  ASSERT_LT(fL, 1.0);
  // No column's CLFs reach its TDLF, so the limits keep the rows as fixed.
  ExpectRel(s.etad5a[1][0][1], fL * L[0][1]);
  ExpectRel(s.etad5a[1][0][2], fL * L[0][2]);
  ExpectRel(s.etad5a[1][1][0], fR * L[1][0]);
  EXPECT_EQ(s.etad5a[1][2], L[2]);  // the roof is connected to no cavity
  EXPECT_EQ(s.etad5a[1][0][0], 0.1);
  // The balance of Door-L under Bay now holds: what its panels bring is its damping less
  // the (tiny) CLF from Bay, so the CLF from Bay is no longer negative.
  const double lack =
      0.01 * s.etad5a[1][0][0] + 0.5 * s.etad5a[1][0][1] + vRoof * s.etad5a[1][0][2];
  EXPECT_NEAR(lack, -C[0][0], 1e-15);
  EXPECT_EQ(s.eta5a, s.etad5a);
  for (const Matrix& m : s.etag5a)
    for (const Vector& r : m)
      for (double v : r) EXPECT_EQ(v, 0.0);
}

TEST(AcousticFix, FactorWithoutUsableValueLeavesTheRowAndALaterCavityOverwritesAnEarlierOne) {
  const Matrix L = {{0.1, -0.02, -1e-20}, {-0.03, 0.2, -0.04}, {0.0, 0.0, 0.3}};
  const Matrix C = {{-1e-20, -1e-20}, {-0.01, -0.5}, {-0.01, -0.01}};
  struct Case {
    const char* what;
    Vector v;
    int k, j;
    int written;
    Vector row;
  };
  const double f1 = (0.4 * 0.2 + -0.01) / (0.03 * 0.3 + 0.04 * 0.5);
  const Case cases[] = {
      // the entries at -1e-20 or above (the diagonal too) are never scaled
      {"plain", {0.3, 0.4, 0.5}, 0, 1, 1, {-0.03 * f1, 0.2, -0.04 * f1}},
      // the CLFs into the panel meet no energy: the sum is 0
      {"zero sum", {0.0, 0.4, 0.0}, 0, 1, 0, {-9, -9, -9}},
      // a CLF from the cavity above the panel's damping: only negative CLFs could balance
      {"negative", {0.3, 0.4, 0.5}, 1, 1, 0, {-9, -9, -9}},
      // no CLF into the third panel: a zero sum
      {"no clfs", {0.3, 0.4, 0.5}, 0, 2, 0, {-9, -9, -9}},
  };
  for (const Case& c : cases) {
    Matrix W(3, Vector(3, -9.0));
    EXPECT_EQ(CQELSOA2SNegativeClfFix::FixNegativeClfs(W, L, C, c.v, c.k, c.j, 3), c.written)
        << c.what;
    for (size_t i = 0; i < 3; ++i) {
      ExpectRel(W[static_cast<size_t>(c.j)][i], c.row[i], c.what);
      EXPECT_TRUE(std::isfinite(W[static_cast<size_t>(c.j)][i])) << c.what;
    }
  }
}

TEST_F(HandProject, AcousticFixKeepsTheRowOfTheLastCavityOfAPanelConnectedToTwo) {
  Names({"A1", "A2", "P1", "P2"}, 1);
  info->AIPList = {"A1", "A2"};
  info->PanelList = {"P1", "P2"};
  for (const char* a : {"A1", "A2"}) Connect(a, "P1");
  Er("A1", "P1", 0.3);
  Er("A1", "P2", 0.2);
  Er("A2", "P1", 0.4);
  Er("A2", "P2", 0.1);
  Er("A1", "A2", 0.5);
  Er("A2", "A1", 0.6);
  const Matrix L = {{0.1, -0.05}, {-0.02, 0.1}};
  const Matrix C = {{-0.001, -0.035}, {-0.003, -0.004}};
  CStepRun run(1, 1);
  const CCavityFixSystem system(*info);
  Matrix etad(2, Vector(2)), etag(2, Vector(2)), eta(2, Vector(2));
  CQELSOA2SNegativeClfFix::SolveBand(run, system, 0, etad, etag, eta, L, C);
  // A2 last: P2 from 0.1 v2 = 0.02 * 0.4 - (C[P2][A1] 0.6 + C[P2][A2] 1).
  const double v2 = (0.02 * 0.4 + 0.003 * 0.6 + 0.004 * 1.0) / 0.1;
  const double f = (0.4 * 0.1 + -0.035) / (0.05 * v2);
  ExpectRel(etad[0][1], f * -0.05);
  EXPECT_EQ(etad[1], L[1]);
}

// "/AM": the panel and radiation steps leave their matrices at 0; both fixes then meet panels
// with no loss and no CLF, whose columns stay as they are (0) instead of 0/0.
TEST_F(CavityToPanel, AcousticOnlyModeLeavesTheEmptyPanelMatrixOfBothFixesAtZeroNotNaN) {
  AppState().m_bAcousticOnly = true;
  const int panels = project->GetPanelClfs()->Calculate();
  const int radiation = project->GetRadClfs()->Calculate(0);
  const int cavities = project->GetCavity2PanelClfs()->Calculate(0);
  const int a2sRun = project->GetA2SNegativeClfFix()->Calculate();
  const int sipRun = project->GetSip2PanelClfs()->Calculate(0);
  const int si2sRun = project->GetSI2SNegativeClfFix()->Calculate();
  AppState().m_bAcousticOnly = false;
  ASSERT_EQ(panels + radiation + cavities + a2sRun + sipRun + si2sRun, 6);
  const CQELSOA2SNegativeClfFix& a2s = *project->GetA2SNegativeClfFix();
  const CQELSOSI2SNegativeClfFix& si2s = *project->GetSI2SNegativeClfFix();
  const Array3D zero = Bands(2, Matrix(3, Vector(3, 0.0)));
  ASSERT_EQ(project->GetPanelClfs()->eta2, zero);
  for (const Array3D* a :
       {&a2s.etad5a, &a2s.etag5a, &a2s.eta5a, &si2s.etad3a, &si2s.etag3a, &si2s.eta3a}) {
    EXPECT_TRUE(AllFinite(*a));
    EXPECT_EQ(*a, zero);
  }
}

TEST(StructureFix, APanelWithNoLossAndNoClfIsLeftAsItIsBesideAColumnTheLimitsScale) {
  // P2 has no loss and no CLF; 0.06 leaves P0 against its TDLF 0.05.
  const Matrix L = {{0.05, -0.08, 0.0}, {-0.06, 0.1, 0.0}, {0.0, 0.0, 0.0}};
  const Matrix E = {{1e-12, 1e-12, 1e-12}};  // nothing measured: factors 1
  const Matrix C = {{-1e-20}, {-1e-20}, {-1e-20}};
  CStepRun run(1, 1);
  Matrix etad(3, Vector(3)), etag(3, Vector(3)), eta(3, Vector(3));
  CQELSOSI2SNegativeClfFix::SolveBand(run, 1, 3, etad, etag, eta, L, C, E);
  ExpectRel(etad[1][0], 0.05 * -0.06 * kShare / 0.06);
  EXPECT_EQ(etad[0][1], -0.08);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(etad[k][2], 0.0) << k;
    EXPECT_EQ(etad[2][k], 0.0) << k;
  }
  EXPECT_EQ(etag, Matrix(3, Vector(3, 0.0)));
  EXPECT_EQ(eta, etad);
}

// ---- structure input to panel --------------------------------------------------------------

// Input Mount; panels Dash (measured) and Floor (ratio below 1e-10); target Cabin without a
// measured ratio.
struct StructureInput : HandProject {
  void SetUp() override {
    HandProject::SetUp();
    Names({"Mount", "Dash", "Floor", "Cabin"}, 1);
    info->SIPList = {"Mount"};
    info->PanelList = {"Dash", "Floor"};
    info->TargetList = {"Cabin"};
    Er("Mount", "Dash", 0.1);
    Er("Mount", "Floor", 1e-11);
    Tdlf("Mount", 0.07);
    Tdlf("Cabin", 0.05);
  }
  void Inputs(int mode, const Matrix& W) {
    if (mode == 0)
      project->GetA2SNegativeClfFix()->eta5a = Bands(1, W);
    else
      project->GetSI2SNegativeClfFix()->eta3a = Bands(1, W);
    CQELSOCavity2PanelClfs& c2p = *project->GetCavity2PanelClfs();
    c2p.etad_tar2p5[static_cast<size_t>(mode)] = Bands(1, {{-0.001}, {-0.002}});
    c2p.etad_tar5[static_cast<size_t>(mode)] = Bands(1, {{0.05}});
    project->GetRadClfs()->eta_rad4[static_cast<size_t>(mode)] = Bands(1, {{-0.002, -0.003}});
  }
};

TEST_F(StructureInput, EnergiesCompletedAndClfsAgainstTheHandDerivedBalances) {
  Inputs(0, {{0.1, -0.02}, {-0.02, 0.1}});
  CQELSOSip2PanelClfs& s = *project->GetSip2PanelClfs();
  ASSERT_EQ(s.Calculate(0), 1);
  // Cabin from the measured Dash only: 0.002 / 0.05 * 0.1 = 0.004. Floor from its balance:
  // 0.1 e = 0.02 * 0.1 + 0.002 * 0.004. Dash lacks 0.1 * 0.1 - 0.02 e; Floor is unmeasured,
  // so its CLF from Mount is 1e-20.
  const double eCabin = 0.002 / 0.05 * 0.1;
  const double eFloor = (0.02 * 0.1 + 0.002 * eCabin) / 0.1;
  ExpectRel(s.er3[0][0][0][0], 0.1);
  ExpectRel(s.er3[0][0][0][1], eFloor);
  ExpectRel(s.etag3[0][0][0][0], -(0.1 * 0.1 - 0.02 * eFloor));
  EXPECT_EQ(s.etag3[0][0][1][0], -1e-20);
  EXPECT_EQ(s.etad3[0][0], (Matrix{{0.07}}));
  EXPECT_TRUE(s.er3[1].empty());

  // Mode 1 on its own inputs; mode 0 stays.
  const auto mode0 = s.etag3[0];
  Inputs(1, {{0.2, -0.02}, {-0.02, 0.1}});
  ASSERT_EQ(s.Calculate(1), 1);
  EXPECT_EQ(s.etag3[0], mode0);
  ExpectRel(s.etag3[1][0][0][0], -(0.2 * 0.1 - 0.02 * eFloor));
}

TEST_F(StructureInput, TargetWithoutDampingGivesNoInfinityAndAMeasuredTargetKeepsItsRatio) {
  Inputs(0, {{0.1, -0.02}, {-0.02, 0.1}});
  Tdlf("Cabin", 0.0);
  CQELSOSip2PanelClfs& s = *project->GetSip2PanelClfs();
  ASSERT_EQ(s.Calculate(0), 1);
  EXPECT_TRUE(AllFinite(s.er3[0]) && AllFinite(s.etag3[0]));
  // Cabin keeps its (unmeasured) ratio 0; Floor from the panels alone.
  ExpectRel(s.er3[0][0][0][1], 0.02 * 0.1 / 0.1);

  Er("Mount", "Cabin", 0.3);
  ASSERT_EQ(s.Calculate(0), 1);
  ExpectRel(s.er3[0][0][0][1], (0.02 * 0.1 + 0.002 * 0.3) / 0.1);
}

TEST_F(StructureInput, SavedAfterModeZeroHoldsCountTwoAndEmptyModeOneAndLoadsBackEqual) {
  Inputs(0, {{0.1, -0.02}, {-0.02, 0.1}});
  CQELSOSip2PanelClfs& s = *project->GetSip2PanelClfs();
  ASSERT_EQ(s.Calculate(0), 1);
  std::vector<uint8_t> bytes;
  {
    CArchive ar(bytes, CArchive::store);
    ar.WriteObject(&s);
  }
  int32_t count = 0;
  std::memcpy(&count, bytes.data() + 6 + std::strlen("CQELSOSip2PanelClfs"), 4);
  EXPECT_EQ(count, 2);
  CArchive in(bytes.data(), bytes.size());
  std::unique_ptr<CQELSOSip2PanelClfs> back(in.ReadObjectOf<CQELSOSip2PanelClfs>());
  ASSERT_TRUE(back);
  for (size_t m = 0; m < 2; ++m) {
    EXPECT_EQ(back->etad3[m], s.etad3[m]);
    EXPECT_EQ(back->etag3[m], s.etag3[m]);
    EXPECT_EQ(back->er3[m], s.er3[m]);
  }
  EXPECT_FALSE(back->er3[0].empty());
  EXPECT_TRUE(back->er3[1].empty());
}

// ---- structure-input-to-structure fix ------------------------------------------------------

TEST(StructureFix, SmallestFactorOverTheInputsPerPanelAndRowsWithoutAUsableFactorKept) {
  // Panels P0, P1, P2; P2 receives nothing from the others.
  const Matrix L = {{0.1, -0.02, -0.01}, {-0.03, 0.1, -0.02}, {0.0, 0.0, 0.1}};
  // Inputs s0, s1. P0 is measured under both; P1 only under s1.
  const Matrix E = {{0.5, 1e-11, 0.2}, {0.4, 0.3, 0.2}};
  const Matrix C = {{-1e-20, -0.035}, {-0.002, -0.001}, {-0.001, -0.001}};
  const double f00 = (0.1 * 0.5 - 1e-20) / (0.02 * 1e-11 + 0.01 * 0.2);  // > 1
  const double f10 = (0.1 * 0.4 - 0.035) / (0.02 * 0.3 + 0.01 * 0.2);
  const double f11 = (0.1 * 0.3 - 0.001) / (0.03 * 0.4 + 0.02 * 0.2);
  ASSERT_LT(f10, 1.0);  // the repair: the CLFs into P0 come down
  ASSERT_GT(f11, 1.0);  // P1: 1.0 from s0 (not measured) wins
  CStepRun run(1, 1);
  Matrix etad(3, Vector(3)), etag(3, Vector(3)), eta(3, Vector(3));
  CQELSOSI2SNegativeClfFix::SolveBand(run, 2, 3, etad, etag, eta, L, C, E);
  ExpectRel(etad[0][1], -0.02 * f10);
  ExpectRel(etad[0][2], -0.01 * f10);
  EXPECT_EQ(etad[1], L[1]);
  EXPECT_EQ(etad[2], L[2]);  // zero sums under both inputs: kept, finite
  EXPECT_EQ(eta, etad);
  EXPECT_EQ(etag, Matrix(3, Vector(3, 0.0)));

  // No structure input at all: every row as it was (before the limits).
  CQELSOSI2SNegativeClfFix::SolveBand(run, 0, 3, etad, etag, eta, L, {}, {});
  EXPECT_EQ(etad, L);
}

TEST(StructureFix, LimitsScaleAColumnWhoseClfsReachTheTdlf) {
  const Matrix L = {{0.1, -0.08}, {-0.06, 0.1}};
  const Matrix E = {{1e-12, 1e-12}};  // nothing measured: factors 1
  const Matrix C = {{-1e-20}, {-1e-20}};
  CStepRun run(1, 1);
  Matrix etad(2, Vector(2)), etag(2, Vector(2)), eta(2, Vector(2));
  CQELSOSI2SNegativeClfFix::SolveBand(run, 1, 2, etad, etag, eta, L, C, E);
  EXPECT_EQ(etad, L);
  const Matrix L2 = {{0.05, -0.08}, {-0.06, 0.1}};  // 0.06 out of P0 against its 0.05
  CQELSOSI2SNegativeClfFix::SolveBand(run, 1, 2, etad, etag, eta, L2, C, E);
  ExpectRel(etad[1][0], 0.05 * -0.06 * kShare / 0.06);
  EXPECT_EQ(etad[0][1], -0.08);
}

}  // namespace
}  // namespace qelso
