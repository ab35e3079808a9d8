// The transmission-and-radiation step on the hand-built case: the replacement of predicted
// energies, a case powered by the structure alone against its hand-solved panel balance,
// measured target levels, one thread against all, a single target, and the archive forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "app/model/steps/trradclf.h"
#include "app/model/toolkit/toolkit.h"
#include "platform/archive/archive.h"
#include "tests/app/model/steps/trrad_case.h"

namespace qelso {
namespace {

using trrad::FillInfo;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TrRadClf, ReplacesNegativeAndNonFiniteEnergiesByThePreviousBandOrTiny) {
  // Stored energies of band 0 of case 1: 10, 20, ... for the six subsystems.
  Array3D stored(2, Matrix(2, Vector(7, 0.0)));
  for (size_t k = 0; k < 7; ++k) stored[0][1][k] = 10.0 * static_cast<double>(k + 1);
  const Vector x = {-1.0, kNaN, kInf, -kInf, 0.0, 2.5, -0.0};
  struct Case {
    int band;
    Vector expected;
  };
  const Case cases[] = {
      {0, {1e-15, 1e-15, 1e-15, 1e-15, 0.0, 2.5, -0.0}},
      {1, {10.0, 20.0, 30.0, 40.0, 0.0, 2.5, -0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.band);
    Vector y = x;
    ReplaceNegativeEnergies(y, 7, 1, stored, c.band);
    for (size_t k = 0; k < 7; ++k) EXPECT_EQ(y[k], c.expected[k]) << k;
  }
}

// Case 2 has no acoustic input: its cavities stay at 0.0 and its panels follow from the
// structure input alone, K_P z = -G_S s, here solved by Cramer's rule.
TEST(TrRadClf, CaseWithoutAcousticInputHasSilentCavitiesAndStructureDrivenPanels) {
  CQELSOModelInfo mi(nullptr);
  FillInfo(mi);
  const trrad::Run r = trrad::SolveBoth(mi, 1);
  for (int band = 0; band < 2; ++band) {
    SCOPED_TRACE(band);
    const CTrRadBand& in = r.inputs[band].planes;
    const Matrix& G_S = r.inputs[band].G_S;
    const CTrRadBand& out = r.outputs[band];
    for (double e : out.EA[2]) EXPECT_EQ(e, 0.0);
    const double k00 = in.D_P[0][0] + in.G_P[0][0], k01 = in.D_P[0][1] + in.G_P[0][1];
    const double k10 = in.D_P[1][0] + in.G_P[1][0], k11 = in.D_P[1][1] + in.G_P[1][1];
    const double y0 = -G_S[0][0] * 1.0, y1 = -G_S[1][0] * 1.0;  // 1 J at S1
    const double det = k00 * k11 - k01 * k10;
    EXPECT_NEAR(out.EP[2][0], (y0 * k11 - k01 * y1) / det, 1e-12 * std::fabs(out.EP[2][0]));
    EXPECT_NEAR(out.EP[2][1], (k00 * y1 - k10 * y0) / det, 1e-12 * std::fabs(out.EP[2][1]));
    EXPECT_GT(out.EP[2][0], 0.0);
  }
}

TEST(TrRadClf, MeasuredTargetLevelsReplaceThePredictionOnlyWhereGiven) {
  CQELSOModelInfo mi(nullptr);
  FillInfo(mi);
  const trrad::Run r = trrad::SolveBoth(mi, 1);
  for (int band = 0; band < 2; ++band) {
    const Matrix& ET = r.outputs[band].ET;
    EXPECT_EQ(ET[0][0], SplToEnergy(95.0 + band, 4.0));  // T1 in case 0
    EXPECT_EQ(ET[1][1], SplToEnergy(90.0, 1.5));         // T2 in case 1
    // Elsewhere the prediction: positive, and not a measured energy.
    EXPECT_GT(ET[0][1], 0.0);
    EXPECT_NE(ET[0][1], SplToEnergy(90.0, 1.5));
    EXPECT_GT(ET[2][0], 0.0);
  }
}

// A structure input whose panel balance overflows to +Inf in band 1: the energy of band 0
// takes its place, and nothing that is not finite is kept.
TEST(TrRadClf, OverflowingPredictionFallsBackOnThePreviousBand) {
  CQELSOModelInfo mi(nullptr);
  FillInfo(mi);
  mi.ie_st[1][0][2] = 1e300;
  const trrad::Run r = trrad::SolveBoth(mi, 1, [](int band, trrad::Inputs& in) {
    if (band == 1) in.G_S[0][0] = -1e10;  // -G_S s is +Inf
  });
  const CTrRadBand& out = r.outputs[1];
  for (size_t p = 0; p < 2; ++p) EXPECT_EQ(out.EP[2][p], r.ei_panel[0][2][p]) << p;
  for (const Matrix* m : {&out.EA, &out.EP, &out.ET, &out.R_A, &out.R_P, &out.D_T, &out.M_A,
                          &out.M_T, &out.D_P, &out.G_P, &out.D_A})
    for (const Vector& row : *m)
      for (double v : row) EXPECT_TRUE(std::isfinite(v)) << v;
}

bool SameBits(const Matrix& a, const Matrix& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].size() != b[i].size() ||
        std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(double)) != 0)
      return false;
  return true;
}

TEST(TrRadClf, CasesAndTargetsOnAllThreadsEqualOneThreadBitForBit) {
  CQELSOModelInfo mi(nullptr);
  FillInfo(mi);
  const trrad::Run one = trrad::SolveBoth(mi, 1);
  const trrad::Run all = trrad::SolveBoth(mi, 8);
  for (int band = 0; band < 2; ++band) {
    const CTrRadBand &a = one.outputs[band], &b = all.outputs[band];
    for (auto m : {&CTrRadBand::D_A, &CTrRadBand::G_A, &CTrRadBand::R_A, &CTrRadBand::D_T,
                   &CTrRadBand::D_P, &CTrRadBand::G_P, &CTrRadBand::R_P, &CTrRadBand::M_A,
                   &CTrRadBand::M_T, &CTrRadBand::EA, &CTrRadBand::EP, &CTrRadBand::ET})
      EXPECT_TRUE(SameBits(a.*m, b.*m)) << band;
  }
}

TEST(TrRadClf, SingleTargetSearchesOverCavitiesAndPanelsWithCavityWeightsOnly) {
  CQELSOModelInfo mi(nullptr);
  FillInfo(mi);
  mi.TargetList = {"T1-"};
  for (auto& plane : mi.TargetSpl) plane.resize(1);
  const CTrRadSystem s(mi);
  ASSERT_EQ(s.sources.size(), 1u);
  EXPECT_EQ(s.sources[0],
            (std::vector<int>{trrad::kCavL, trrad::kCavR, trrad::kBay, trrad::kP1, trrad::kP2}));
  Matrix W(3, Vector(2, -1.0));
  BuildMassLawWeights(s, 0, 1, trrad::StartClfs(trrad::BandInputs(s, 1).planes, 0), W);
  for (int k = 0; k < 3; ++k)
    for (int p = 0; p < 2; ++p)
      // The bay has no path into T1: no mass-law limit from it.
      EXPECT_EQ(W[k][p], trrad::Connected(trrad::kAip[k], trrad::kPanel[p]) &&
                                 trrad::Connected(trrad::kAip[k], trrad::kT1)
                             ? trrad::Er(trrad::kAip[k], trrad::kPanel[p], 1)
                             : 0.0)
          << k << p;
  // The band runs, and the CLFs into the one target stay within their limits.
  CStepRun run(1, 1);
  trrad::Inputs in = trrad::BandInputs(s, 0);
  Array3D none;
  CQELSOTrRadClf::SolveBand(run, s, 0, trrad::kRate, in.G_0, in.G_S, none, none, none, in.planes);
  for (int k = 0; k < 3; ++k) {
    const double clf = -in.planes.R_A[0][k];
    EXPECT_GT(clf, 0.0);
    EXPECT_LE(clf, mi.max_clf[0][trrad::kAip[k]][trrad::kT1] * (1 + 1e-12)) << k;
  }
}

// Cav-L is connected to T1 and to P1 but holds no CLF into T1: as a mass-law limit its 1e-20
// would scale the radiation of P1 into T1 down to its own level.
TEST(TrRadClf, ConnectedSourceWithoutAClfIntoTheTargetLimitsNoPanelByTheMassLaw) {
  CQELSOModelInfo mi(nullptr);
  FillInfo(mi);
  const CTrRadSystem s(mi);
  trrad::Inputs in = trrad::BandInputs(s, 0);
  trrad::NoClfFromCavLIntoT1(0, in);
  Matrix W(4, Vector(2, -1.0));
  BuildMassLawWeights(s, 0, 0, trrad::StartClfs(in.planes, 0), W);
  EXPECT_EQ(W[0], Vector({0.0, 0.0}));
  EXPECT_EQ(W[1][0], trrad::Er(trrad::kCavR, trrad::kP1, 0));  // Cav-R still limits P1
  EXPECT_EQ(W[2], Vector({0.0, 0.0}));                         // the bay has no path into T1
  EXPECT_EQ(W[3], Vector({0.0, trrad::Er(trrad::kT2, trrad::kP2, 0)}));  // T2 feeds P2 only

  const trrad::Run r = trrad::SolveBoth(mi, 1, trrad::NoClfFromCavLIntoT1);
  for (int band = 0; band < 2; ++band) {
    SCOPED_TRACE(band);
    const double start = -r.inputs[band].planes.R_P[0][0], found = -r.outputs[band].R_P[0][0];
    EXPECT_GT(found, 1e-2 * start);
    EXPECT_LE(found, mi.max_clf[band][trrad::kP1][trrad::kT1] * (1 + 1e-12));
  }
}

// The mirror pair Cav-L / Cav-R finds its partners among each target's sources.
TEST(TrRadClf, MirrorCavitiesArePartnersInEveryTargetSearch) {
  CQELSOModelInfo mi(nullptr);
  FillInfo(mi);
  const CTrRadSystem s(mi);
  for (const FlagVector& partners : s.partners) {
    EXPECT_EQ(partners[0], 1);
    EXPECT_EQ(partners[1], 0);
    EXPECT_EQ(partners[2], -1);
  }
}

// Writes the element's record at a schema with the arrays of that schema.
std::vector<uint8_t> Record(uint16_t schema, const CQELSOTrRadClf& s) {
  std::vector<uint8_t> b;
  CArchive ar(b, CArchive::store);
  const char* cls = "CQELSOTrRadClf";
  ar << uint16_t(0xFFFF) << schema << static_cast<uint16_t>(std::strlen(cls));
  ar.Write(cls, std::strlen(cls));
  for (const Array3D* a : {&s.etad_aip6, &s.etag_aip6, &s.tr_aip6, &s.tr_tar6, &s.etad_panel6,
                           &s.etag_panel6, &s.eta_rad6, &s.etad_aip2p6})
    SerializeArray3D(ar, const_cast<Array3D&>(*a));
  if (schema >= 2) SerializeArray3D(ar, const_cast<Array3D&>(s.etad_tar2p6));
  for (const Array3D* a : {&s.ei_aip, &s.ei_panel, &s.ei_tar})
    SerializeArray3D(ar, const_cast<Array3D&>(*a));
  ar << std::string("TrRadClf") << int32_t(99);
  ar.WriteCount(0);
  return b;
}

TEST(TrRadClf, ArchiveKeepsEveryArrayAndSchemaOneLoadsWithoutTargetToPanelClfs) {
  CQELSOModelInfo mi(nullptr);
  FillInfo(mi);
  const trrad::Run r = trrad::SolveBoth(mi, 1);
  CQELSOTrRadClf s(nullptr);
  Array3D* arrays[] = {&s.etad_aip6,   &s.etag_aip6,   &s.tr_aip6,  &s.tr_tar6,
                       &s.etad_panel6, &s.etag_panel6, &s.eta_rad6, &s.etad_aip2p6,
                       &s.etad_tar2p6, &s.ei_aip,      &s.ei_panel, &s.ei_tar};
  Matrix CTrRadBand::*planes[] = {&CTrRadBand::D_A, &CTrRadBand::G_A, &CTrRadBand::R_A,
                                  &CTrRadBand::D_T, &CTrRadBand::D_P, &CTrRadBand::G_P,
                                  &CTrRadBand::R_P, &CTrRadBand::M_A, &CTrRadBand::M_T,
                                  &CTrRadBand::EA,  &CTrRadBand::EP,  &CTrRadBand::ET};
  for (size_t k = 0; k < 12; ++k)
    for (const CTrRadBand& band : r.outputs) arrays[k]->push_back(band.*planes[k]);

  std::vector<uint8_t> stored;
  {
    CArchive ar(stored, CArchive::store);
    ar.WriteObject(&s);
  }
  EXPECT_EQ(stored, Record(2, s));  // the twelve arrays in declared order, then the element
  for (uint16_t schema : {uint16_t(1), uint16_t(2)}) {
    SCOPED_TRACE(schema);
    const std::vector<uint8_t> b = Record(schema, s);
    CArchive in(b.data(), b.size());
    std::unique_ptr<CQELSOTrRadClf> t(in.ReadObjectOf<CQELSOTrRadClf>());
    ASSERT_TRUE(t);
    const Array3D* loaded[] = {&t->etad_aip6,   &t->etag_aip6,   &t->tr_aip6,  &t->tr_tar6,
                               &t->etad_panel6, &t->etag_panel6, &t->eta_rad6, &t->etad_aip2p6,
                               &t->etad_tar2p6, &t->ei_aip,      &t->ei_panel, &t->ei_tar};
    for (size_t k = 0; k < 12; ++k) {
      if (k == 8 && schema == 1)
        EXPECT_TRUE(loaded[k]->empty());
      else
        EXPECT_EQ(*loaded[k], *arrays[k]) << k;
    }
    EXPECT_EQ(t->GetName(), "TrRadClf");
    EXPECT_EQ(in.BytesLeft(), 0u);
  }
}

}  // namespace
}  // namespace qelso
