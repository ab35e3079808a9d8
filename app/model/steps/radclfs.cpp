#include "app/model/steps/radclfs.h"

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/panelclfs.h"
#include "app/model/steps/si2snegativeclffix.h"
#include "app/model/steps/stepshared.h"
#include "app/model/steps/trclf2targets.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSORadClfs, CMElement, VERSIONABLE_SCHEMA | 2)

CQELSORadClfs::CQELSORadClfs(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSORadClfs::CQELSORadClfs() : CQELSORadClfs(nullptr) {}
CQELSORadClfs::~CQELSORadClfs() = default;

void CQELSORadClfs::Serialize(CArchive& ar) {
  // Schema 1 held mode 0 without eta4.
  if (ar.IsStoring() || ar.GetObjectSchema() >= 2)
    SerializeModes(ar, {&etad4, &etag4, &eta_rad4, &eta4});
  else
    SerializeArrays(ar, {&etad4[0], &etag4[0], &eta_rad4[0]});
  CMElement::Serialize(ar);
}

void CQELSORadClfs::SolveBand(CStepRun& run, Matrix& etad, Matrix& etag, Matrix& eta_rad,
                              Matrix& eta, const Matrix& D, const Matrix& G, int band) {
  const CQELSOModelInfo& info = *CurrentProject().GetModelInfo();
  const int nP = static_cast<int>(info.PanelList.size());
  const int nT = static_cast<int>(info.TargetList.size());
  const size_t un = static_cast<size_t>(nP);
  const std::vector<int> panels = ResolveSubsystemPositions(info, info.PanelList);
  const std::vector<int> targets = ResolveSubsystemPositions(info, info.TargetList);
  const FlagVector partner = BuildSymmetricPairIndex(info.PanelList, nP);
  const FlagVector ones(un, 1);
  Matrix R(static_cast<size_t>(nT), Vector(un));
  FillMatrix(kAbsentClf, nT, nP, R);
  FillMatrix(kAbsentClf, nT, nP, eta_rad);
  std::vector<char> noRhs(static_cast<size_t>(nT), 0);

  run.ForEachReceiver(nT, [&](int t) {
    const int tt = targets[t];
    Matrix A(un, Vector(un));
    Vector b(un), x(un, 0.0), y(un), u1(un), u2(un), x0(un), x1(un), x2(un);
    FlagVector c(un), e(un);
    // The balance of the target with panel i excited; unknown j the CLF from panel j.
    const double tT = TdlfAt(info, tt, band);
    for (int i = 0; i < nP; ++i) {
      for (int j = 0; j < nP; ++j) A[i][j] = i == j ? 1.0 : ErAt(info, panels[i], panels[j], band);
      b[i] = ErAt(info, panels[i], tt, band) * tT;
      c[i] = ConnectedAt(info, panels[i], tt);
    }
    DecoupleUnknowns(c, nP, A, b);
    int usable = 0;
    for (int i = 0; i < nP; ++i) usable += b[i] > kTinyClf;
    if (usable == 0) {
      // No right-hand side to identify from: the target's row keeps -1e-20 (CLFs of
      // 1e-20) and no search runs.
      noRhs[static_cast<size_t>(t)] = 1;
      return;
    }
    SolveLinearSystem(A, b, nP, x, run.Report());
    for (int i = 0; i < nP; ++i) {
      u1[i] = MaxClfAt(info, panels[i], tt, band);
      u2[i] = TdlfAt(info, panels[i], band);
    }
    ClampToLimits(x, u1, u2, nP, y);
    FillNonPositiveByMin(y, c, nP, x0);
    GetErTypeFlags(info, tt, panels, nP, e);
    RefineByCoordinateSearch(0.5, A, x0, b, u1, u2, c, ones, partner, nP, nP, x1);
    RefineByCoordinateSearch(static_cast<double>(kGrowFactor), A, x1, b, u1, u2, c, e, partner, nP,
                             nP, x2);
    for (int i = 0; i < nP; ++i)
      if (x2[i] != 0.0) R[t][i] = -x2[i];
  });

  for (int t = 0; t < nT; ++t)
    if (noRhs[static_cast<size_t>(t)])
      MessageBoxFmt(res::IDP_TARGET_NO_RHS, MB_OK, info.TargetList[t]);

  LimitTargetClfs(D, G, R, nT, nP, nP, 0, etad, etag, eta_rad);
  AddMatrices(etad, etag, nP, nP, eta);
}

int CQELSORadClfs::Calculate(int mode) {
  if (mode != 0 && mode != 1) return 0;
  CQELSOProject& project = CurrentProject();
  const CQELSOModelInfo& info = *project.GetModelInfo();
  const int nP = static_cast<int>(info.PanelList.size());
  const Array3D* D;
  const Array3D* G;
  if (mode == 0) {
    CQELSOPanelClfs* start = project.GetPanelClfs();
    D = &start->etad2;
    G = &start->etag2;
  } else {
    CQELSOSI2SNegativeClfFix* start = project.GetSI2SNegativeClfFix();
    D = &start->etad3a;
    G = &start->etag3a;
  }
  const bool acousticOnly = AppState().m_bAcousticOnly;
  CBandLoop loop(info.FreqList);
  loop.Input(*D, nP, nP)
      .Input(*G, nP, nP)
      .Output(etad4[mode], MakeModeSheetName("etad4", mode), info.PanelList, info.PanelList)
      .Output(etag4[mode], MakeModeSheetName("etag4", mode), info.PanelList, info.PanelList)
      .Output(eta_rad4[mode], MakeModeSheetName("eta_rad4", mode), info.TargetList, info.PanelList)
      .Output(eta4[mode], MakeModeSheetName("eta4", mode), info.PanelList, info.PanelList);
  return loop.Run([&](CStepRun& run, int band, CBandPlanes& p) {
    if (!acousticOnly)
      SolveBand(run, p.out[0], p.out[1], p.out[2], p.out[3], p.in[0], p.in[1], band);
  });
}

}  // namespace qelso
