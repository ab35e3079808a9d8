/*
 * Checks the level conversions against reference numbers, then the lookups, setters and derived
 * tables of a small hand-filled model information. Each lookup test builds its own Fixture, so
 * what one test writes is not seen by the next. The expected values are cells of that fixture or
 * products of them, so a change to its numbers or its order must be carried into the tests.
 */
#include "app/model/modelinfo/modelinfo.h"

#include <gtest/gtest.h>

namespace {

using namespace qelso;

// Reference levels from /usr/bin/python3 with numpy: rho*c^2 = float32(1.21) * 343^2,
// p0 = float32(2e-5), 0.1 as float32; L = 10 log10(E rho c^2 / V / p0^2) and back.
TEST(Levels, EnergyToSplAndBackAgainstReferenceValues)
{
    struct Case {
        double energy, volume, level;
    };
    const Case cases[] = {
        {1.0, 1.0, 145.51313654708184},
        {1e-9, 10.0, 45.51313654708183},
        {2.5e-6, 3.5, 84.05185619029945},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(EnergyToSpl(c.energy, c.volume), c.level, 1e-11);
        // the single-precision tenth makes the way back accurate to about 1e-6 only
        EXPECT_NEAR(SplToEnergy(c.level, c.volume) / c.energy, 1.0, 1e-5);
    }
    // The tolerance is absolute: 1e-20 on 2.36e-07 is about 4e-14 relative, so the reference
    // itself has to include the single-precision tenth.
    EXPECT_NEAR(SplToEnergy(80.5, 0.75), 2.3645457899319922e-07, 1e-20);
    EXPECT_NEAR(SplToEnergy(145.5, 1.0), 0.9969802660755355, 1e-13);
}

struct Fixture {
    CQELSOModelInfo mi{nullptr};
    Fixture()
    {
        // Cav1 stands at 0 and 3 to show that the first match wins, and cav1 differs from it only
        // in case.
        mi.SSList = {"Cav1", "cav1", "P1", "Cav1"};
        mi.ACList = {"Cav1", "cav1"};
        mi.AIPList = {"Cav1"};
        mi.TargetList = {"cav1"};
        mi.IPFileList = {"c0", "c1"};
        mi.VolumeList = {2.0, 0.75};
        mi.FreqList = {"  100", "10000", " 1250"};
        mi.Conection = {{1, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 1, 0}, {0, 0, 0, 1}};
        mi.er_type = {{1, -1, 0, 1}, {1, 1, 0, 1}, {0, 0, 1, 0}, {1, 1, 1, 1}};
        mi.tdlf_data = {{0.01, 0.02, 0.03, 0.04}, {0.0, 0.5, 0.6, 0.7}};
        mi.er_data = {{{1, 2, 3, 0}, {4, 1, 5, 0}, {6, 7, 1, 0}, {0, 0, 0, 1}},
                      {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        SizeArray3D(mi.max_clf, 2, 4, 4);
        mi.TargetSpl = {{{80.5, 0.0}}, {{-1.0, 70.0}}};
        mi.ie_ac = {{{0.1, 0.2}}};
    }
};

TEST(ModelInfoLookups, NamesAbsentOrCaseDifferentGiveNeutralValues)
{
    Fixture f;
    CQELSOModelInfo& mi = f.mi;
    EXPECT_EQ(mi.GetSubsystemIndex("Cav1"), 0);   // first equal entry
    EXPECT_EQ(mi.GetSubsystemIndex("cav1"), 1);
    EXPECT_EQ(mi.GetSubsystemIndex("CAV1"), -1);
    EXPECT_EQ(mi.IsConnected("Cav1", "P1"), 1);
    EXPECT_EQ(mi.IsConnected("Cav1", "cav1"), 0);
    EXPECT_EQ(mi.GetErType("Cav1", "cav1"), -1);
    EXPECT_EQ(mi.GetErType("Cav1", "P1"), 0);
    // Band 0, row 1 (cav1), column 2 (P1) holds 5; the swapped names below reach row 2, column 1,
    // which holds 7.
    EXPECT_EQ(mi.GetEr("cav1", "P1", 0), 5.0);   // first name gives the row
    EXPECT_EQ(mi.GetEr("P1", "cav1", 0), 7.0);
    EXPECT_EQ(mi.GetTdlf("P1", 1), 0.6);
    EXPECT_EQ(mi.GetVolume("cav1"), 0.75);

    for (const char* absent : {"X", "p1", ""}) {
        EXPECT_EQ(mi.GetEr(absent, "P1", 0), 0.0);
        EXPECT_EQ(mi.GetTdlf(absent, 0), 0.0);
        EXPECT_EQ(mi.GetMaxClf("P1", absent, 0), 0.0);
        EXPECT_EQ(mi.IsConnected(absent, "P1"), 0);
        EXPECT_EQ(mi.GetErType("P1", absent), -1);
        EXPECT_EQ(mi.GetVolume(absent), 0.0);
    }
    const Array3D er = mi.er_data;
    const Table2D tdlf = mi.tdlf_data;
    mi.SetEr("X", "P1", 0, 99);
    mi.SetTdlf("X", 99, 0);
    // The fixture has bands 0 and 1 only, so band 5 must leave the table as it was and not make it
    // grow.
    mi.SetEr("P1", "Cav1", 5, 99);   // band out of range
    EXPECT_EQ(mi.er_data, er);
    EXPECT_EQ(mi.tdlf_data, tdlf);
    mi.SetEr("P1", "Cav1", 1, 0.25);
    EXPECT_EQ(mi.er_data[1][2][0], 0.25);
}

TEST(ModelInfoLookups, UpdateMaxClfsIsErTimesTdlfWithATinyFloor)
{
    Fixture f;
    f.mi.UpdateMaxClfs({"Cav1", "cav1", "P1"}, {"P1", "cav1"}, 0);
    const Matrix& m = f.mi.max_clf[0];
    EXPECT_DOUBLE_EQ(m[0][2], 3.0 * 0.03);   // ER(Cav1, P1) * TDLF(P1)
    EXPECT_DOUBLE_EQ(m[1][2], 5.0 * 0.03);
    EXPECT_DOUBLE_EQ(m[0][1], 2.0 * 0.02);
    EXPECT_DOUBLE_EQ(m[2][1], 7.0 * 0.02);
    // P1 is in both lists, but a subsystem is not paired with itself, so the cell keeps the 0 it
    // was sized with and does not get the floor.
    EXPECT_EQ(m[2][2], 0.0);   // same subsystem: unchanged
    EXPECT_EQ(m[1][1], 0.0);
    // band 1: TDLF of Cav1 is 0, ER off the diagonal 0: the floor 1e-20
    f.mi.UpdateMaxClfs({"P1"}, {"Cav1"}, 1);
    EXPECT_EQ(f.mi.max_clf[1][2][0], 1e-20);
}

TEST(ModelInfoLookups, TargetEnergyPlanesAndFrequencies)
{
    Fixture f;
    EXPECT_NEAR(f.mi.GetTargetEnergy(0, 0, 0), 2.3645457899319922e-07, 1e-20);
    EXPECT_EQ(f.mi.GetTargetEnergy(0, 1, 0), 0.0);   // an empty cell
    // The last argument is the band: target 0, case 0 of band 1 holds -1, and a level that is not
    // above 0 counts as no energy.
    EXPECT_EQ(f.mi.GetTargetEnergy(0, 0, 1), 0.0);   // below 0
    EXPECT_EQ(f.mi.GetTargetEnergy(3, 0, 0), 0.0);   // out of range
    Matrix plane(2, std::vector<double>(1, -1));
    f.mi.GetAcousticInputPlane(plane, 0);
    // Each case has its own row, so the one input's values 0.1 and 0.2 come out below each other.
    EXPECT_EQ(plane, (Matrix{{0.1}, {0.2}}));
    EXPECT_EQ(f.mi.GetFrequency(0), 100.0);
    EXPECT_EQ(f.mi.GetFrequency(1), 10000.0);
    EXPECT_EQ(f.mi.GetFrequency(2), 1250.0);
}

}  // namespace
