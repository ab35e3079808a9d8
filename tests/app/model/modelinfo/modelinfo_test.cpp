/*
 * Checks the level conversions, the lookups by name and the stored form of the model information.
 * A small hand-filled object, with names that differ only in case and one name listed twice,
 * serves the lookup tests; each builds its own, so a write in one cannot reach another. The
 * storage tests save and reopen an object through a document, or pass it through an archive in
 * memory, and compare it member by member. ModifiedErPairs and tdlf_type lie outside that stored
 * form and are checked apart.
 */
#include "app/model/modelinfo/modelinfo.h"

#include <gtest/gtest.h>

#include "app/base/uiservices.h"
#include "app/model/project/document.h"
#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"
#include "tests/app/model/modelinfo/small_fixture.h"
#include "tests/app/model/tempdir.h"

namespace {

using namespace qelso;

// Reference levels from /usr/bin/python3 with numpy: rho*c^2 = float32(1.21) * 343^2,
// p0 = float32(2e-5), 0.1 as float32; L = 10 log10(E rho c^2 / V / p0^2) and back.
TEST(Levels, EnergyToSplAndBackAgainstReferenceValues) {
  struct Case {
    double energy, volume, level;
  };
  // The second row follows from the first: 1e-9 of the energy takes off 90 dB and ten times the
  // volume another 10, so 145.513 becomes 45.513.
  const Case cases[] = {
      {1.0, 1.0, 145.51313654708184},
      {1e-9, 10.0, 45.51313654708183},
      {2.5e-6, 3.5, 84.05185619029945},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(EnergyToSpl(c.energy, c.volume), c.level, 1e-11);
    // the single-precision tenth makes the way back accurate to about 1e-6 only
    EXPECT_NEAR(SplToEnergy(c.level, c.volume) / c.energy, 1.0, 1e-5);
    // The lower bound pins the single-precision tenth: a double 0.1 would bring the energy back
    // far closer than 1e-9 and fail here.
    EXPECT_GT(std::abs(SplToEnergy(c.level, c.volume) / c.energy - 1.0), 1e-9);
  }
  EXPECT_NEAR(SplToEnergy(80.5, 0.75), 2.3645457899319922e-07, 1e-20);
  EXPECT_NEAR(SplToEnergy(145.5, 1.0), 0.9969802660755355, 1e-13);
}

// Two bands, four subsystems, two input cases. Rows and columns of the matrices follow SSList, so
// a change of its order must be made in each of them too; VolumeList follows ACList.
struct Fixture {
  CQELSOModelInfo mi{nullptr};
  Fixture() {
    mi.SSList = {"Cav1", "cav1", "P1", "Cav1"};
    mi.ACList = {"Cav1", "cav1"};
    mi.AIPList = {"Cav1"};
    mi.SIPList = {"P1", "cav1"};
    mi.TargetList = {"cav1"};
    mi.IPFileList = {"c0", "c1"};
    mi.VolumeList = {2.0, 0.75};
    mi.FreqList = {"  100", "10000", " 1250"};
    mi.Conection = {{1, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 1, 0}, {0, 0, 0, 1}};
    mi.er_type = {{1, -1, 0, 1}, {1, 1, 0, 1}, {0, 0, 1, 0}, {1, 1, 1, 1}};
    mi.tdlf_data = {{0.01, 0.02, 0.03, 0.04}, {0.0, 0.5, 0.6, 0.7}};
    mi.er_data = {{{1, 2, 3, 0}, {4, 1, 5, 0}, {6, 7, 1, 0}, {0, 0, 0, 1}},
                  {{1, 0, 2, 0}, {0, 1, -3, 0}, {4, 0, 1, 0}, {0, 0, 0, 1}}};
    SizeArray3D(mi.max_clf, 2, 4, 4);
    // Indexed [band][target][case]. The 0 and the -1 are the two kinds of cell that must give no
    // energy.
    mi.TargetSpl = {{{80.5, 0.0}}, {{-1.0, 70.0}}};
    mi.ie_ac = {{{0.1, 0.2}}};
    mi.ie_st = {{{0.3, 0.4}, {0.5, 0.6}}};
  }
};

// Names must match exactly, in case and in blanks. An unknown name gives -1 as index or ER type,
// because 0 is a real value of both, and 0 for the other quantities.
TEST(ModelInfoLookups, NamesAbsentOrCaseDifferentGiveNeutralValues) {
  Fixture f;
  CQELSOModelInfo& mi = f.mi;
  EXPECT_EQ(mi.GetSubsystemIndex("Cav1"), 0);  // first equal entry
  EXPECT_EQ(mi.GetSubsystemIndex("cav1"), 1);
  EXPECT_EQ(mi.GetSubsystemIndex("CAV1"), -1);
  EXPECT_EQ(mi.GetAcousticIndex("cav1"), 1);
  EXPECT_EQ(mi.GetAcousticIndex("P1"), -1);
  EXPECT_EQ(mi.IsConnected("Cav1", "P1"), 1);
  EXPECT_EQ(mi.IsConnected("Cav1", "cav1"), 0);
  // This -1 is read from er_type[0][1]. An unknown name gives the same value, so a caller cannot
  // tell the two apart.
  EXPECT_EQ(mi.GetErType("Cav1", "cav1"), -1);
  EXPECT_EQ(mi.GetErType("Cav1", "P1"), 0);
  EXPECT_EQ(mi.GetEr("cav1", "P1", 0), 5.0);  // first name gives the row
  EXPECT_EQ(mi.GetEr("P1", "cav1", 0), 7.0);
  EXPECT_EQ(mi.GetTdlf("P1", 1), 0.6);
  EXPECT_EQ(mi.GetVolume("cav1"), 0.75);

  for (const char* absent : {"X", "p1", "", "Cav1 "}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(mi.GetEr(absent, "P1", 0), 0.0);
    EXPECT_EQ(mi.GetEr("P1", absent, 0), 0.0);
    EXPECT_EQ(mi.GetTdlf(absent, 0), 0.0);
    EXPECT_EQ(mi.GetMaxClf("P1", absent, 0), 0.0);
    EXPECT_EQ(mi.IsConnected(absent, "P1"), 0);
    EXPECT_EQ(mi.GetErType("P1", absent), -1);
    EXPECT_EQ(mi.GetVolume(absent), 0.0);
  }
  // Whole tables are compared, since a failed lookup used as an index could change some cell other
  // than the one asked for.
  const Array3D er = mi.er_data;
  const Table2D tdlf = mi.tdlf_data;
  mi.SetEr("X", "P1", 0, 99);
  mi.SetEr("P1", "cAV1", 0, 99);
  mi.SetTdlf("X", 99, 0);
  mi.SetEr("P1", "Cav1", 5, 99);  // band out of range
  EXPECT_EQ(mi.er_data, er);
  EXPECT_EQ(mi.tdlf_data, tdlf);
  mi.SetEr("P1", "Cav1", 1, 0.25);
  EXPECT_EQ(mi.er_data[1][2][0], 0.25);
  // SetTdlf takes the value before the band, SetEr the band before the value. Numbers convert
  // silently, so swapped arguments would still compile.
  mi.SetTdlf("cav1", 0.125, 1);
  EXPECT_EQ(mi.tdlf_data[1][1], 0.125);
}

// Each x of the first list is paired with each y of the second, and only max_clf[band][x][y] is
// written, not the reverse direction. The loss factor is that of y.
TEST(ModelInfoLookups, UpdateMaxClfsIsErTimesTdlfWithATinyFloor) {
  Fixture f;
  f.mi.UpdateMaxClfs({"Cav1", "cav1", "P1"}, {"P1", "cav1"}, 0);
  const Matrix& m = f.mi.max_clf[0];
  EXPECT_DOUBLE_EQ(m[0][2], 3.0 * 0.03);  // ER(Cav1, P1) * TDLF(P1)
  EXPECT_DOUBLE_EQ(m[1][2], 5.0 * 0.03);
  EXPECT_DOUBLE_EQ(m[0][1], 2.0 * 0.02);
  EXPECT_DOUBLE_EQ(m[2][1], 7.0 * 0.02);
  EXPECT_EQ(m[2][2], 0.0);  // same subsystem: unchanged
  EXPECT_EQ(m[1][1], 0.0);
  EXPECT_EQ(m[1][0], 0.0);  // Cav1 is not in Y

  // Band 1: every way a product that is not above 1e-20 stores 1e-20.
  struct Case {
    const char *x, *y, *why;
    int px, py;
  };
  // The products from the fixture's band 1 are 4 * 0 = 0, 2 * 0.6 = 1.2, -3 * 0.6 = -1.8 and 0 *
  // 0.5 = 0, so only the second is stored as it is.
  const Case cases[] = {
      {"P1", "Cav1", "ER 4, TDLF 0", 2, 0},
      {"Cav1", "P1", "ER 2, TDLF 0.6: a real limit", 0, 2},
      {"cav1", "P1", "ER -3, TDLF 0.6", 1, 2},
      {"Cav1", "cav1", "ER 0, TDLF 0.5", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // -7 is neither a product nor the floor, so a cell that the update skips cannot pass.
    f.mi.max_clf[1][c.px][c.py] = -7.0;
    f.mi.UpdateMaxClfs({c.x}, {c.y}, 1);
    const double want = c.px == 0 && c.py == 2 ? 2.0 * 0.6 : 1e-20;
    EXPECT_EQ(f.mi.max_clf[1][c.px][c.py], want);
  }
}

TEST(ModelInfoLookups, TargetEnergyPlanesAndFrequencies) {
  Fixture f;
  // The arguments are target, case, band, while TargetSpl is stored [band][target][case]. Target 0
  // is cav1 with volume 0.75, so its 80.5 dB gives the same energy as in the Levels test.
  EXPECT_NEAR(f.mi.GetTargetEnergy(0, 0, 0), 2.3645457899319922e-07, 1e-20);
  EXPECT_EQ(f.mi.GetTargetEnergy(0, 1, 0), 0.0);  // an empty cell
  EXPECT_EQ(f.mi.GetTargetEnergy(0, 0, 1), 0.0);  // below 0
  EXPECT_NEAR(f.mi.GetTargetEnergy(0, 1, 1), SplToEnergy(70.0, 0.75), 1e-20);
  EXPECT_EQ(f.mi.GetTargetEnergy(3, 0, 0), 0.0);  // out of range

  // The caller sizes the plane with a row per case and a column per input, the transpose of
  // ie_ac[band]. The -1 shows that each cell is overwritten.
  Matrix plane(2, std::vector<double>(1, -1));
  f.mi.GetAcousticInputPlane(plane, 0);
  EXPECT_EQ(plane, (Matrix{{0.1}, {0.2}}));
  Matrix st(2, std::vector<double>(2, -1));
  f.mi.GetStructureInputPlane(st, 0);
  EXPECT_EQ(st, (Matrix{{0.3, 0.5}, {0.4, 0.6}}));  // [case][input]
  // With no input case listed the call returns without writing, although ie_ac still holds data.
  f.mi.IPFileList.clear();
  Matrix untouched(1, std::vector<double>(1, -1));
  f.mi.GetAcousticInputPlane(untouched, 0);
  EXPECT_EQ(untouched, (Matrix{{-1}}));

  EXPECT_EQ(f.mi.GetFrequency(0), 100.0);  // "  100"
  EXPECT_EQ(f.mi.GetFrequency(1), 10000.0);
  EXPECT_EQ(f.mi.GetFrequency(2), 1250.0);
}

// ---------------------------------------------------------------------------------------
// Stored with the project

void ExpectStoredMembersEqual(const CQELSOModelInfo& a, const CQELSOModelInfo& b) {
  // A member added to the stored form needs a line here, or its loss on loading would pass unseen.
  EXPECT_EQ(a.SSList, b.SSList);
  EXPECT_EQ(a.STList, b.STList);
  EXPECT_EQ(a.SIPList, b.SIPList);
  EXPECT_EQ(a.ACList, b.ACList);
  EXPECT_EQ(a.AIPList, b.AIPList);
  EXPECT_EQ(a.FreqList, b.FreqList);
  EXPECT_EQ(a.TargetList, b.TargetList);
  EXPECT_EQ(a.IPFileList, b.IPFileList);
  EXPECT_EQ(a.PanelList, b.PanelList);
  EXPECT_EQ(a.LRIndexList, b.LRIndexList);
  EXPECT_EQ(a.MassList, b.MassList);
  EXPECT_EQ(a.VolumeList, b.VolumeList);
  EXPECT_EQ(a.Conection, b.Conection);
  EXPECT_EQ(a.er_type, b.er_type);
  EXPECT_EQ(a.tdlf_data, b.tdlf_data);
  EXPECT_EQ(a.er_data, b.er_data);
  EXPECT_EQ(a.max_clf, b.max_clf);
  EXPECT_EQ(a.ie_ac, b.ie_ac);
  EXPECT_EQ(a.ie_st, b.ie_st);
  EXPECT_EQ(a.TargetSpl, b.TargetSpl);
}

TEST(ModelInfoFile, SmallFixtureSavedAndLoadedKeepsEveryStoredMember) {
  TempDir dir;
  ScopedScriptedUi ui;
  const sea::Model truth = sea::smallTruthModel();
  const sea::MeasuredData data = sea::generateMeasuredData(truth);
  const std::string path = dir / "small.qel";
  CQELSOModelInfo filled(nullptr);
  fixture::FillFromCampaign(filled, truth, data, dir.folder());
  {
    CQELSODoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    CQELSOModelInfo* mi = doc.m_pProject->GetModelInfo();
    fixture::FillFromCampaign(*mi, truth, data, dir.folder());
    // Both unstored members are filled before saving, so finding them empty after loading proves
    // that the file does not carry them.
    mi->ModifiedErPairs = {{"Cabin-", "Dash-F", std::vector<double>(21, 1.5)}};
    mi->tdlf_type.assign(truth.subsystems.size(), 1);
    ASSERT_TRUE(doc.OnSaveDocument(path));
  }
  CQELSODoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(path));
  CQELSOModelInfo* mi = doc.m_pProject->GetModelInfo();
  ASSERT_NE(mi, nullptr);
  EXPECT_EQ(mi->GetName(), "ModelInfo");
  EXPECT_EQ(mi->GetTypeId(), 88);
  EXPECT_EQ(mi->GetParent(), doc.m_pProject.get());
  ExpectStoredMembersEqual(*mi, filled);
  EXPECT_TRUE(mi->ModifiedErPairs.empty());
  EXPECT_TRUE(mi->tdlf_type.empty());

  // The fixture is what the Part's lookups read: spot checks against the campaign.
  const int cabin = truth.require("Cabin"), dash = truth.require("Dash");
  EXPECT_EQ(mi->SSList.size(), 12u);
  EXPECT_EQ(mi->FreqList.front(), "  100");
  EXPECT_EQ(mi->GetFrequency(20), 10000.0);
  // The campaign's indices fit the names because SSList was filled in model order.
  EXPECT_EQ(mi->GetEr("Cabin-", "Dash-F", 7), data.er[7][cabin][dash]);
  EXPECT_EQ(mi->GetTdlf("Dash-F", 3), data.tdlf[3][dash]);
  EXPECT_EQ(mi->GetVolume("Cabin-"), 3.2);
  EXPECT_EQ(mi->IsConnected("Dash-F", "Cabin-"), 1);
  EXPECT_EQ(mi->IsConnected("Door-L-F", "Door-R-F"), 0);
  EXPECT_EQ(mi->LRIndexList[truth.require("Door-L")], truth.require("Door-R"));
  // a level of the load case, back to the cavity's energy
  EXPECT_NEAR(mi->GetTargetEnergy(0, 0, 5) / SplToEnergy(data.loadCases[0].targetSpl[0][5], 3.2),
              1.0, 1e-15);
}

TEST(ModelInfoFile, LoadingKeepsTheUnstoredMembersOfTheObject) {
  Fixture f;
  f.mi.ModifiedErPairs = {{"Cav1", "P1", {2.0, 1.0}}};
  f.mi.tdlf_type = {1, -1, 1, 1};
  std::vector<uint8_t> bytes;
  {
    CArchive out(bytes, CArchive::store);
    f.mi.Serialize(out);
  }
  CQELSOModelInfo other(nullptr);
  other.ModifiedErPairs = {{"A", "B", {3.0}}};
  other.tdlf_type = {-1};
  // The stale entry must vanish: loading replaces a list and does not append to it.
  other.SSList = {"stale"};
  CArchive in(bytes.data(), bytes.size());
  other.Serialize(in);
  // Reading must use up exactly what was written, or whatever follows the object in an archive
  // would be read from the wrong place.
  EXPECT_EQ(in.BytesLeft(), 0u);
  ExpectStoredMembersEqual(other, f.mi);
  ASSERT_EQ(other.ModifiedErPairs.size(), 1u);
  EXPECT_EQ(other.ModifiedErPairs[0].strSource, "A");
  EXPECT_EQ(other.tdlf_type, std::vector<int32_t>{-1});
}

}  // namespace
