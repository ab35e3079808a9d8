/*
 * Fills the dips over frequency in the radiation CLFs of the second radiation run, then limits the
 * panel matrices again with the filled values. SolveBand works in two passes: the first goes
 * target by target over whole frequency series and writes R, the second goes band by band and
 * reads R back. The passes cannot be merged, since a band's plane is complete only when every
 * target has been filled. Calculate checks the inputs, sizes this step's arrays, and dumps them
 * only after both passes finish.
 */
#include "app/model/steps/radclfdip.h"

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/model/steps/exteriorclfdip.h"
#include "app/model/steps/radclfs.h"
#include "app/model/steps/stepshared.h"
#include "app/model/steps/trclf2targets.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSORadClfDip, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSORadClfDip::CQELSORadClfDip(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSORadClfDip::CQELSORadClfDip() : CQELSORadClfDip(nullptr) {}
CQELSORadClfDip::~CQELSORadClfDip() = default;

void CQELSORadClfDip::Serialize(CArchive& ar) {
  SerializeArrayBody(ar, *this, {&etad4a, &etag4a, &eta_rad4a});
}

// Writes by index without resizing, so the caller must supply at least one row per panel and one
// column per band.
void CQELSORadClfDip::GetPanelTdlfSeries(Matrix& out) {
  const CQELSOModelInfo& info = *CurrentProject().GetModelInfo();
  const std::vector<int> panels = ResolveSubsystemPositions(info, info.PanelList);
  const int bands = static_cast<int>(info.FreqList.size());
  for (size_t i = 0; i < panels.size(); ++i)
    for (int b = 0; b < bands; ++b) out[i][b] = TdlfAt(info, panels[i], b);
}

// t is a position in TargetList and is not checked here; out needs the same shape as in
// GetPanelTdlfSeries.
void CQELSORadClfDip::GetPanelMaxClfSeries(int t, Matrix& out) {
  const CQELSOModelInfo& info = *CurrentProject().GetModelInfo();
  const std::vector<int> panels = ResolveSubsystemPositions(info, info.PanelList);
  const int target = info.GetSubsystemIndex(info.TargetList[static_cast<size_t>(t)]);
  const int bands = static_cast<int>(info.FreqList.size());
  for (size_t i = 0; i < panels.size(); ++i)
    for (int b = 0; b < bands; ++b) out[i][b] = MaxClfAt(info, panels[i], target, b);
}

int CQELSORadClfDip::SolveBand(const Array3D& R1, const Array3D& D1, const Array3D& G1, Array3D& R,
                               Array3D& D, Array3D& G) {
  const CQELSOModelInfo& info = *CurrentProject().GetModelInfo();
  const int nP = static_cast<int>(info.PanelList.size());
  const int nT = static_cast<int>(info.TargetList.size());
  const int nB = static_cast<int>(info.FreqList.size());
  const size_t uP = static_cast<size_t>(nP), uT = static_cast<size_t>(nT),
               uB = static_cast<size_t>(nB);
  Matrix U2(uP, Vector(uB, 0.0)), U1(uP, Vector(uB, 0.0)), S(uP, Vector(uB, 0.0)),
      Y(uP, Vector(uB, 0.0));
  // The panels' TDLFs do not depend on the target, so they are read once, while U1 is overwritten
  // for each target.
  GetPanelTdlfSeries(U2);
  Vector series(uB);
  // Counts one step per target and one per band: 5 targets and 30 bands give 35.
  CStepRun run(nT + nB);

  for (int t = 0; t < nT; ++t) {
    if (!run.Advance()) return 0;
    GetPanelMaxClfSeries(t, U1);
    for (int p = 0; p < nP; ++p) {
      GetBandSeries(R1, nB, t, p, series);
      // R1 holds CLFs with a minus sign, but the filling and its upper limits work on positive
      // values. A stored -0.002 goes in as 0.002, and the result is negated again on its way into
      // R.
      for (int b = 0; b < nB; ++b) S[p][b] = -series[b];
    }
    CQELSOExteriorClfDip::FillClfDipsWithLimits(S, U1, U2, nB, nP, Y);
    for (int p = 0; p < nP; ++p) {
      for (int b = 0; b < nB; ++b) series[b] = -Y[p][b];
      SetBandSeries(R, series, nB, t, p);
    }
  }

  Matrix d1(uP, Vector(uP)), g1(uP, Vector(uP)), r(uT, Vector(uP));
  Matrix d(uP, Vector(uP, 0.0)), g(uP, Vector(uP, 0.0)), rl(uT, Vector(uP, 0.0));
  for (int b = 0; b < nB; ++b) {
    if (!run.Advance()) return 0;
    Get3DPlane(d1, D1, nP, nP, b);
    Get3DPlane(g1, G1, nP, nP, b);
    // Reads the filled values from R, not the original R1. The limited plane goes through the
    // separate buffer rl and then replaces this band in R.
    Get3DPlane(r, R, nT, nP, b);
    LimitTargetClfs(d1, g1, r, nT, nP, nP, 0, d, g, rl);
    Set3DPlane(D, d, nP, nP, b);
    Set3DPlane(G, g, nP, nP, b);
    Set3DPlane(R, rl, nT, nP, b);
  }
  return 1;
}

int CQELSORadClfDip::Calculate() {
  CQELSOProject& project = CurrentProject();
  const CQELSOModelInfo& info = *project.GetModelInfo();
  const CQELSORadClfs& rad = *project.GetRadClfs();
  const size_t nP = info.PanelList.size(), nT = info.TargetList.size(), nB = info.FreqList.size();
  // An older project file holds mode 0 of the radiation step only.
  const unsigned rad2 = res::IDS_BTN_RAD_CLFS2;
  // The check precedes any resizing, so refused inputs leave the results of an earlier run as they
  // were.
  if (!CheckStepInputs(nB, {{&rad.eta_rad4[1], "eta_rad4_1", rad2, nT, nP},
                            {&rad.etad4[1], "etad4_1", rad2, nP, nP},
                            {&rad.etag4[1], "etag4_1", rad2, nP, nP}}))
    return 0;
  SizeArray3D(etad4a, nB, nP, nP);
  SizeArray3D(etag4a, nB, nP, nP);
  SizeArray3D(eta_rad4a, nB, nT, nP);
  // SolveBand writes etad4a only in its band pass, so after a cancel the bands not reached hold
  // the radiation run's matrix.
  etad4a = rad.etad4[1];
  if (!SolveBand(rad.eta_rad4[1], rad.etad4[1], rad.etag4[1], eta_rad4a, etad4a, etag4a)) return 0;
  DumpStepArrays(info.FreqList, {{&etad4a, "etad4a", &info.PanelList, &info.PanelList},
                                 {&etag4a, "etag4a", &info.PanelList, &info.PanelList},
                                 {&eta_rad4a, "eta_rad4a", &info.TargetList, &info.PanelList}});
  return 1;
}

}  // namespace qelso
