/*
 * Identifies the CLFs between panels band by band, from one set of power balances per receiving
 * panel. Calculate hands each band's planes to SolveBand, which treats the receivers in parallel:
 * each solves for the CLFs coming from the other panels, clamps and fills the solution, refines it
 * in two searches and stores it negated in its own row of eta. The limiter can run only when all
 * rows are done, because the CLFs leaving one panel stand in a column and so come from different
 * receivers.
 */
#include "app/model/steps/panelclfs.h"

#include <cassert>

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOPanelClfs, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOPanelClfs::CQELSOPanelClfs(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOPanelClfs::CQELSOPanelClfs() : CQELSOPanelClfs(nullptr) {}
CQELSOPanelClfs::~CQELSOPanelClfs() = default;

void CQELSOPanelClfs::Serialize(CArchive& ar) {
  SerializeArrayBody(ar, *this, {&etad2, &etag2, &eta2});
}

// The match is by name, so a receiver that is not in PanelList removes nothing and the full list
// comes back.
std::vector<std::string> GetOtherPanelNames(const CQELSOModelInfo& info,
                                            const std::string& receiver) {
  std::vector<std::string> names;
  for (const std::string& p : info.PanelList)
    if (p != receiver) names.push_back(p);
  return names;
}

namespace {

CQELSOModelInfo& CurrentModelInfo() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  assert(doc && doc->m_pProject && "a step runs on the current project");
  return *doc->m_pProject->GetModelInfo();
}

// Source k of receiver r stands for panel k, or k + 1 from the receiver on.
int PanelOfSource(int k, int r) { return k < r ? k : k + 1; }

}  // namespace

void CQELSOPanelClfs::SolveBand(CStepRun& run, Matrix& etad, Matrix& etag, Matrix& eta, int band) {
  const CQELSOModelInfo& info = CurrentModelInfo();
  const int P = static_cast<int>(info.PanelList.size());
  const int n = P - 1;
  const std::vector<int> pos = ResolveSubsystemPositions(info, info.PanelList);
  // The mirror partners among the sources of a receiver are those of the whole list with
  // the receiver left out: the list holds each name once.
  const FlagVector panelPartner = BuildSymmetricPairIndex(info.PanelList, P);
  // Pairs that get no result below keep this value, so it has to be in place before the receivers
  // start.
  FillMatrix(kAbsentClf, P, P, eta);
  // One char per receiver, not vector<bool>, whose packed bits would make threads write to the
  // same byte.
  std::vector<char> noEr(static_cast<size_t>(P), 0);

  run.ForEachReceiver(P, [&](int r) {
    const int R = pos[r];
    const double T = TdlfAt(info, R, band);
    Vector& row = eta[r];
    // Set before the early returns, so a lone panel or a receiver without energy ratios still has
    // its TDLF on the diagonal.
    row[r] = T;
    if (n <= 0) return;
    const size_t un = static_cast<size_t>(n);
    Matrix A(un, Vector(un));
    Vector b(un), x(un, 0.0), y(un), u1(un), u2(un, kFillCap), y1(un), y2(un);
    FlagVector flags(un), erTypes(un), ones(un, 1), partner(un, -1);
    std::vector<int> src(un);
    for (int k = 0; k < n; ++k) src[k] = pos[PanelOfSource(k, r)];
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) A[i][j] = ErAt(info, src[i], src[j], band);
      b[i] = ErAt(info, src[i], R, band);
      flags[i] = ConnectedAt(info, src[i], R);
    }
    DecoupleUnknowns(flags, n, A, b);
    int usable = 0;
    for (int i = 0; i < n; ++i) usable += b[i] > kTinyClf;
    if (usable == 0) {
      // Nothing to identify from: the CLFs into the receiver stay at their tiny value
      // (-1e-20 in the row) and no search runs.
      noEr[static_cast<size_t>(r)] = 1;
      return;
    }
    // The scaling by the receiver's TDLF comes after the count above, which therefore judges the
    // bare energy ratios.
    for (int i = 0; i < n; ++i) b[i] = T * b[i];
    SolveLinearSystem(A, b, n, x, run.Report());
    for (int j = 0; j < n; ++j) u1[j] = MaxClfAt(info, src[j], R, band);
    ClampToLimits(x, u1, u2, n, y);
    FillNonPositiveByMin(y, flags, n, y);
    for (int i = 0; i < n; ++i) erTypes[i] = ErTypeAt(info, src[i], R);
    for (int k = 0; k < n; ++k) {
      const int q = panelPartner[PanelOfSource(k, r)];
      // Converts a panel position into a source index, the inverse of PanelOfSource. With r = 1,
      // partner panel 3 becomes source 2 and panel 0 stays 0; a partner that is the receiver
      // itself is no unknown and gives -1.
      partner[k] = q < 0 || q == r ? -1 : (q < r ? q : q - 1);
    }
    RefineByCoordinateSearch(0.5, A, y, b, u1, u2, flags, ones, partner, n, n, y1);
    // Starts from the first search's result y1 and takes the ER types where the first search took
    // ones.
    RefineByCoordinateSearch(static_cast<double>(kGrowFactor), A, y1, b, u1, u2, flags, erTypes,
                             partner, n, n, y2);
    for (int k = 0; k < n; ++k)
      if (y2[k] != 0.0) row[PanelOfSource(k, r)] = -y2[k];
  });

  // The messages wait until the parallel loop is over, so no receiver's task opens a box.
  for (int r = 0; r < P; ++r)
    if (noEr[static_cast<size_t>(r)])
      MessageBoxFmt(res::IDP_RECEIVER_NO_ER, MB_OK, info.PanelList[r]);

  // eta is the limiter's input here and is then overwritten with the sum of its two outputs.
  LimitClfSumsToTdlf(eta, P, P, 1, etad, etag);
  AddMatrices(etad, etag, P, P, eta);
}

int CQELSOPanelClfs::Calculate() {
  const CQELSOModelInfo& info = CurrentModelInfo();
  const bool acousticOnly = AppState().m_bAcousticOnly;
  CBandLoop loop(info.FreqList);
  loop.Output(etad2, "etad2", info.PanelList, info.PanelList)
      .Output(etag2, "etag2", info.PanelList, info.PanelList)
      .Output(eta2, "eta2", info.PanelList, info.PanelList);
  // In acoustic-only mode the bands still run through the loop, but nothing is solved.
  return loop.Run([&](CStepRun& run, int band, CBandPlanes& p) {
    if (!acousticOnly) SolveBand(run, p.out[0], p.out[1], p.out[2], band);
  });
}

}  // namespace qelso
