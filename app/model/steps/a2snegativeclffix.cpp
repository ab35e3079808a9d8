/*
 * Rescales rows of the panel loss matrix, band by band, so that connected panels balance under
 * each cavity's excitation. Calculate checks the two input arrays and hands the planes of each
 * band to SolveBand. SolveBand first completes the panel energies for every cavity on the run's
 * pool, then rewrites rows one at a time in a working copy of L. The limiter turns that copy into
 * the first two output planes, and the third is their sum. The static methods share only the
 * read-only CCavityFixSystem and the matrices passed to them.
 */
#include "app/model/steps/a2snegativeclffix.h"

#include <optional>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/cavity2panelclfs.h"
#include "app/model/steps/panelclfs.h"
#include "app/model/steps/stepshared.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOA2SNegativeClfFix, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOA2SNegativeClfFix::CQELSOA2SNegativeClfFix(CMElement* parent)
    : CMElement(kElementName, parent, kTypeId) {}
CQELSOA2SNegativeClfFix::CQELSOA2SNegativeClfFix() : CQELSOA2SNegativeClfFix(nullptr) {}
CQELSOA2SNegativeClfFix::~CQELSOA2SNegativeClfFix() = default;

void CQELSOA2SNegativeClfFix::Serialize(CArchive& ar) {
  SerializeArrayBody(ar, *this, {&etad5a, &etag5a, &eta5a});
}

// Only a reference to info is kept, so the model info must outlive this object.
CCavityFixSystem::CCavityFixSystem(const CQELSOModelInfo& info)
    : info(info),
      nA(static_cast<int>(info.AIPList.size())),
      nP(static_cast<int>(info.PanelList.size())),
      cavities(ResolveSubsystemPositions(info, info.AIPList)),
      panels(ResolveSubsystemPositions(info, info.PanelList)) {}

void CQELSOA2SNegativeClfFix::SolveCavityPanelEnergies(const CCavityFixSystem& system, int k,
                                                       const Matrix& L, const Matrix& C,
                                                       const FlagVector& c, int band,
                                                       CSolveReport& report, Vector& v) {
  const CQELSOModelInfo& info = system.info;
  const int nP = system.nP, nA = system.nA;
  const int A = system.cavities[static_cast<size_t>(k)];
  // Measured ratios of the connected panels (0 elsewhere, so that the product below sums
  // over the connected ones only) and of every cavity.
  Vector measured(Size(nP), 0.0), q(Size(nA), 0.0);
  std::vector<size_t> unconnected;
  for (size_t i = 0; i < Size(nP); ++i) {
    if (c[i] == 1) {
      measured[i] = ErAt(info, A, system.panels[i], band);
      v[i] = measured[i];
    } else {
      unconnected.push_back(i);
    }
  }
  if (unconnected.empty()) return;
  // q covers every cavity, k included, so all of them feed the unconnected panels in the solve.
  for (size_t m = 0; m < Size(nA); ++m) q[m] = ErAt(info, A, system.cavities[m], band);
  SolveUnknownEnergies(L, measured, C, q, nP, nA, unconnected, report, v);
}

int CQELSOA2SNegativeClfFix::FixNegativeClfs(Matrix& W, const Matrix& L, const Matrix& C,
                                             const Vector& v, int k, int j, int nP) {
  const size_t J = static_cast<size_t>(j), K = static_cast<size_t>(k);
  // No usable factor leaves the row as it is.
  const std::optional<double> f = PanelBalanceFactor(L, v, C[J][K], J, nP);
  if (!f) return 0;
  // The strict comparison selects the entries to scale. With a factor of 0.5, an entry of -0.04
  // becomes -0.02, while -1e-20 and a positive diagonal of 0.1 are copied unchanged.
  for (size_t i = 0; i < Size(nP); ++i) W[J][i] = L[J][i] < kAbsentClf ? *f * L[J][i] : L[J][i];
  return 1;
}

void CQELSOA2SNegativeClfFix::SolveBand(CStepRun& run, const CCavityFixSystem& system, int band,
                                        Matrix& etad, Matrix& etag, Matrix& eta, const Matrix& L,
                                        const Matrix& C) {
  const CQELSOModelInfo& info = system.info;
  const int nA = system.nA, nP = system.nP;
  // Both tables get their full size before the pool starts, so each k fills only its own row and
  // no locking is needed.
  std::vector<FlagVector> connected(Size(nA), FlagVector(Size(nP), 0));
  std::vector<Vector> energies(Size(nA), Vector(Size(nP), 0.0));
  run.ForEachReceiver(nA, [&](int k) {
    const size_t K = static_cast<size_t>(k);
    for (size_t j = 0; j < Size(nP); ++j)
      connected[K][j] = ConnectedAt(info, system.cavities[K], system.panels[j]);
    SolveCavityPanelEnergies(system, k, L, C, connected[K], band, run.Report(), energies[K]);
  });
  // Each fix starts from L, so a panel connected to several cavities keeps the row of the
  // last of them.
  Matrix W = L;
  // Two cavities can share a row of W, so this loop stays serial and ascending k fixes the
  // outcome. If cavities 0 and 2 both connect to panel 5, the row from cavity 2 remains, unless
  // its factor is unusable and the row from cavity 0 stays.
  for (size_t k = 0; k < Size(nA); ++k)
    for (size_t j = 0; j < Size(nP); ++j)
      if (connected[k][j] == 1)
        FixNegativeClfs(W, L, C, energies[k], static_cast<int>(k), static_cast<int>(j), nP);
  // The fixes work on rows but the limits on what leaves a panel, which is a column, so every row
  // must be final first.
  LimitClfSumsToTdlf(W, nP, nP, 1, etad, etag);
  AddMatrices(etag, etad, nP, nP, eta);
}

int CQELSOA2SNegativeClfFix::Calculate() {
  CQELSOProject& project = CurrentProject();
  const CQELSOModelInfo& info = *project.GetModelInfo();
  const CQELSOPanelClfs& panels = *project.GetPanelClfs();
  const CQELSOCavity2PanelClfs& cavities = *project.GetCavity2PanelClfs();
  const CCavityFixSystem system(info);
  const int nA = system.nA, nP = system.nP;
  if (!CheckStepInputs(info.FreqList.size(),
                       {{&panels.eta2, "eta2", res::IDS_BTN_PANEL_CLFS, Size(nP), Size(nP)},
                        {&cavities.etad_aip2p5[0], "etad_aip2p5_0", res::IDS_BTN_CAVITY_PANEL_CLFS,
                         Size(nP), Size(nA)}}))
    return 0;
  CBandLoop loop(info.FreqList);
  loop.Input(panels.eta2, nP, nP).Input(cavities.etad_aip2p5[0], nP, nA);
  loop.Output(etad5a, "etad5a", info.PanelList, info.PanelList)
      .Output(etag5a, "etag5a", info.PanelList, info.PanelList)
      .Output(eta5a, "eta5a", info.PanelList, info.PanelList);
  return loop.Run([&](CStepRun& run, int band, CBandPlanes& p) {
    // Planes are numbered in the order of the Input and Output calls above, so reordering those
    // calls changes what SolveBand receives.
    SolveBand(run, system, band, p.out[0], p.out[1], p.out[2], p.in[0], p.in[1]);
  });
}

}  // namespace qelso
