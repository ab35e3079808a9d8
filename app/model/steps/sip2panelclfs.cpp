/*
 * Turns the energy ratios measured under each structure input into loss factors from that input
 * into the panels. For every band SolveBand treats the inputs independently: it reads the ratios,
 * fills in the unmeasured targets, then the unmeasured panels, and multiplies the panel loss
 * matrix by the completed energies to get the power each panel still lacks. Calculate picks the
 * matrices of the mode and checks their sizes before the band loop starts. The completed panel
 * ratios are stored beside the CLFs because the structure-input-to-structure fix reads both.
 */
#include "app/model/steps/sip2panelclfs.h"

#include <cassert>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/a2snegativeclffix.h"
#include "app/model/steps/cavity2panelclfs.h"
#include "app/model/steps/radclfs.h"
#include "app/model/steps/si2snegativeclffix.h"
#include "app/model/steps/stepshared.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOSip2PanelClfs, CMElement, VERSIONABLE_SCHEMA | 2)

CQELSOSip2PanelClfs::CQELSOSip2PanelClfs(CMElement* parent)
    : CMElement(kElementName, parent, kTypeId) {}
CQELSOSip2PanelClfs::CQELSOSip2PanelClfs() : CQELSOSip2PanelClfs(nullptr) {}
CQELSOSip2PanelClfs::~CQELSOSip2PanelClfs() = default;

void CQELSOSip2PanelClfs::Serialize(CArchive& ar) {
  // Schema 1 held mode 0 without er3.
  if (ar.GetObjectSchema() >= 2)
    SerializeModes(ar, {&etad3, &etag3, &er3});
  else
    SerializeArrays(ar, {&etad3[0], &etag3[0]});
  // The element's own part follows the arrays in both schemas; moving it would make existing
  // project files unreadable.
  CMElement::Serialize(ar);
}

namespace {

// A ratio at or below this counts as not measured.
constexpr double kMeasuredEr = 1e-10;

}  // namespace

// Keeps a reference to the model information, which must outlive this object. SolveBand pairs the
// index of an input, panel or target in its list with the same index here, so the positions have
// to stay in list order.
CStructureInputSystem::CStructureInputSystem(const CQELSOModelInfo& info)
    : info(info),
      nS(static_cast<int>(info.SIPList.size())),
      nP(static_cast<int>(info.PanelList.size())),
      nT(static_cast<int>(info.TargetList.size())),
      inputs(ResolveSubsystemPositions(info, info.SIPList)),
      panels(ResolveSubsystemPositions(info, info.PanelList)),
      targets(ResolveSubsystemPositions(info, info.TargetList)) {}

// The ratio is stored even when it counts as unmeasured, so callers must consult f before using e:
// 3e-4 gives flag 1, exactly 1e-10 gives 0. Both vectors need at least as many entries as names.
void CQELSOSip2PanelClfs::ReadSourceErs(const CQELSOModelInfo& info, int S,
                                        const std::vector<int>& names, int band, Vector& e,
                                        FlagVector& f) {
  for (size_t i = 0; i < names.size(); ++i) {
    e[i] = ErAt(info, S, names[i], band);
    f[i] = e[i] > kMeasuredEr ? 1 : 0;
  }
}

// Sums the power arriving from measured panels and targets and divides it by the target's TDLF: a
// CLF of 0.001 from a panel at 0.4 into a target with TDLF 0.02 adds 0.001 / 0.02 * 0.4 = 0.02.
// The flags are not changed, so one estimate never feeds another and the order of the targets does
// not matter.
void CQELSOSip2PanelClfs::EstimateUnmeasuredTargetEnergies(const CStructureInputSystem& system,
                                                           int band, Vector& eT, const Vector& eP,
                                                           const FlagVector& fP,
                                                           const FlagVector& fT, const Matrix& R,
                                                           const Matrix& X) {
  const size_t nP = Size(system.nP), nT = Size(system.nT);
  for (size_t t = 0; t < nT; ++t) {
    if (fT[t] != 0) continue;
    const double d = TdlfAt(system.info, system.targets[t], band);
    // A division by zero here would put infinity or NaN into eT, which the panel solve takes as
    // input.
    if (d == 0.0) continue;
    double e = 0.0;
    for (size_t i = 0; i < nP; ++i) e += -R[t][i] / d * (fP[i] == 1 ? eP[i] : 0.0);
    for (size_t u = 0; u < nT; ++u)
      if (u != t) e += -X[t][u] / d * (fT[u] == 1 ? eT[u] : 0.0);
    eT[t] = e;
  }
}

// Splits the panels into known energies and indices to solve for. With flags 1, 0, 1 and ratios
// 0.3, 4e-11, 0.1 the known vector is 0.3, 0, 0.1 and the only unknown is index 1; the tiny
// reading is dropped, not used as a start.
void CQELSOSip2PanelClfs::SolveUnmeasuredPanelEnergies(int nP, int nT, Vector& eP, const Matrix& W,
                                                       const FlagVector& fP, const Matrix& Q,
                                                       const Vector& eT, CSolveReport& report) {
  std::vector<size_t> unmeasured;
  Vector measured(Size(nP), 0.0);
  for (size_t i = 0; i < Size(nP); ++i) {
    if (fP[i] == 1)
      measured[i] = eP[i];
    else
      unmeasured.push_back(i);
  }
  if (unmeasured.empty()) return;
  SolveUnknownEnergies(W, measured, Q, eT, nP, nT, unmeasured, report, eP);
}

void CQELSOSip2PanelClfs::SolveBand(CStepRun& run, const CStructureInputSystem& system, int band,
                                    Matrix& etad3, Matrix& etag3, Matrix& er3, Matrix& er_si2tar3,
                                    const Matrix& W, const Matrix& Q, const Matrix& R,
                                    const Matrix& X) {
  const CQELSOModelInfo& info = system.info;
  const int nS = system.nS, nP = system.nP, nT = system.nT;
  // Only the diagonal is written later, so the inputs stay uncoupled from each other.
  FillMatrix(kAbsentClf, nS, nS, etad3);
  FillMatrix(kAbsentClf, nP, nS, etag3);
  // Each input writes only its own diagonal entry, column of etag3 and rows of er3 and
  // er_si2tar3.
  run.ForEachReceiver(nS, [&](int s) {
    const size_t sI = static_cast<size_t>(s);
    const int S = system.inputs[sI];
    Vector eP(Size(nP), 0.0), eT(Size(nT), 0.0), y(Size(nP), 0.0), z(Size(nP), 0.0);
    FlagVector fP(Size(nP), 0), fT(Size(nT), 0);
    ReadSourceErs(info, S, system.panels, band, eP, fP);
    ReadSourceErs(info, S, system.targets, band, eT, fT);
    // The targets come first because the panel solve needs their energies as a source of power.
    EstimateUnmeasuredTargetEnergies(system, band, eT, eP, fP, fT, R, X);
    SolveUnmeasuredPanelEnergies(nP, nT, eP, W, fP, Q, eT, run.Report());
    // Row i of the product is what panel i dissipates minus what the other panels send it. With
    // TDLF 0.01 at energy 0.5 and a CLF of 0.002 from a panel at energy 1.0, the lack is 0.005 -
    // 0.002 = 0.003, stored below as -0.003.
    MultiplyMatrixVector(W, eP, nP, nP, y);
    FillNonPositiveTiny(y, fP, nP, z);
    etad3[sI][sI] = TdlfAt(info, S, band);
    for (size_t i = 0; i < Size(nP); ++i) {
      etag3[i][sI] = -z[i];
      er3[sI][i] = eP[i];
    }
    for (size_t t = 0; t < Size(nT); ++t) er_si2tar3[sI][t] = eT[t];
  });
}

int CQELSOSip2PanelClfs::Calculate(int mode) {
  assert((mode == 0 || mode == 1) && "the structure-input-to-panel step has modes 0 and 1");
  // Repeats the assertion for builds where it is compiled out, since mode indexes the two-entry
  // arrays below.
  if (mode != 0 && mode != 1) return 0;
  CQELSOProject& project = CurrentProject();
  const CQELSOModelInfo& info = *project.GetModelInfo();
  const CQELSORadClfs& rad = *project.GetRadClfs();
  const CQELSOCavity2PanelClfs& cavities = *project.GetCavity2PanelClfs();
  // Mode 1 starts from eta3a, which is itself built from etag3[0] and er3[0] of this step, so mode
  // 0 and then that fix have to run before it.
  const Array3D& W =
      mode == 0 ? project.GetA2SNegativeClfFix()->eta5a : project.GetSI2SNegativeClfFix()->eta3a;
  const CStructureInputSystem system(info);
  const int nP = system.nP, nT = system.nT;
  const size_t m = static_cast<size_t>(mode);
  const size_t uP = Size(nP), uT = Size(nT);
  const unsigned c2p = mode == 0 ? res::IDS_BTN_CAVITY_PANEL_CLFS : res::IDS_BTN_CAVITY_PANEL_CLFS2;
  if (!CheckStepInputs(
          info.FreqList.size(),
          {{&W, mode == 0 ? "eta5a" : "eta3a",
            mode == 0 ? res::IDS_BTN_A2S_FIX : res::IDS_BTN_SI2S_FIX, uP, uP},
           {&cavities.etad_tar2p5[m], mode == 0 ? "etad_tar2p5_0" : "etad_tar2p5_1", c2p, uP, uT},
           {&rad.eta_rad4[m], mode == 0 ? "eta_rad4_0" : "eta_rad4_1",
            mode == 0 ? res::IDS_BTN_RAD_CLFS : res::IDS_BTN_RAD_CLFS2, uT, uP},
           {&cavities.etad_tar5[m], mode == 0 ? "etad_tar5_0" : "etad_tar5_1", c2p, uT, uT}}))
    return 0;
  auto sheet = [mode](const char* name) { return MakeModeSheetName(name, mode); };
  Array3D er_si2tar3;  // dumped only
  CBandLoop loop(info.FreqList);
  // SolveBand receives the planes by position, p.in[0] being W and p.in[3] the target loss matrix;
  // the order of these calls and of the outputs must match the call in the lambda.
  loop.Input(W, nP, nP)
      .Input(cavities.etad_tar2p5[m], nP, nT)
      .Input(rad.eta_rad4[m], nT, nP)
      .Input(cavities.etad_tar5[m], nT, nT);
  loop.Output(etad3[m], sheet("etad3"), info.SIPList, info.SIPList)
      .Output(etag3[m], sheet("etag3"), info.PanelList, info.SIPList)
      .Output(er3[m], sheet("er3"), info.SIPList, info.PanelList)
      .Output(er_si2tar3, sheet("er_si2tar3"), info.SIPList, info.TargetList);
  return loop.Run([&](CStepRun& run, int band, CBandPlanes& p) {
    SolveBand(run, system, band, p.out[0], p.out[1], p.out[2], p.out[3], p.in[0], p.in[1], p.in[2],
              p.in[3]);
  });
}

}  // namespace qelso
