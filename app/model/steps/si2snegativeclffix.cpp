/*
 * Rescales the panel loss matrix of the acoustic-to-structure fix against the panel energies and
 * input CLFs that mode 0 of the structure-input-to-panel step stored. Calculate checks the sizes
 * of those three arrays and hands them to SolveBand one band at a time. SolveBand gathers a factor
 * per receiving panel through UpdateClfScale, multiplies that panel's row by it and then applies
 * the limits. Both earlier steps must have filled their arrays first.
 */
#include "app/model/steps/si2snegativeclffix.h"

#include <algorithm>
#include <optional>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/a2snegativeclffix.h"
#include "app/model/steps/sip2panelclfs.h"
#include "app/model/steps/stepshared.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOSI2SNegativeClfFix, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOSI2SNegativeClfFix::CQELSOSI2SNegativeClfFix(CMElement* parent)
    : CMElement(kElementName, parent, kTypeId) {}
CQELSOSI2SNegativeClfFix::CQELSOSI2SNegativeClfFix() : CQELSOSI2SNegativeClfFix(nullptr) {}
CQELSOSI2SNegativeClfFix::~CQELSOSI2SNegativeClfFix() = default;

void CQELSOSI2SNegativeClfFix::Serialize(CArchive& ar) {
  SerializeArrayBody(ar, *this, {&etad3a, &etag3a, &eta3a});
}

namespace {

// A ratio at or below this counts as not measured.
constexpr double kMeasuredEr = 1e-10;

}  // namespace

// Stops the build if the header's decimal literal is not exactly the largest float widened to
// double.
static_assert(CQELSOSI2SNegativeClfFix::kNoFactor == static_cast<double>(3.402823466e38f));

// Folds one input into g[j]: factors 0.8 and 0.6 leave 0.6, while 1.3 and an unmeasured input
// leave 1.0. The input is a row of E but a column of C.
void CQELSOSI2SNegativeClfFix::UpdateClfScale(Vector& g, const Matrix& L, const Matrix& C,
                                              const Matrix& E, int s, int j, int nP) {
  const size_t S = static_cast<size_t>(s), J = static_cast<size_t>(j);
  // E holds completed ratios, so a panel that was solved to more than 1e-10 goes on to the balance
  // as well.
  if (E[S][J] <= kMeasuredEr) {
    g[J] = std::min(g[J], 1.0);
    return;
  }
  if (const std::optional<double> f = PanelBalanceFactor(L, E[S], C[J][S], J, nP))
    g[J] = std::min(g[J], *f);
}

void CQELSOSI2SNegativeClfFix::SolveBand(CStepRun& run, int nS, int nP, Matrix& etad, Matrix& etag,
                                         Matrix& eta, const Matrix& L, const Matrix& C,
                                         const Matrix& E) {
  // Shared by the pool's threads without a lock, which works because the task of panel j touches
  // only g[j].
  Vector g(Size(nP), kNoFactor);
  // Each panel's factor is its own: the minimum over the inputs in their order.
  run.ForEachReceiver(nP, [&](int j) {
    for (int s = 0; s < nS; ++s) UpdateClfScale(g, L, C, E, s, j, nP);
    // No input had a usable factor for this panel: its CLFs stand as they are.
    if (g[static_cast<size_t>(j)] == kNoFactor) g[static_cast<size_t>(j)] = 1.0;
  });
  Matrix W = L;
  // Row i holds the CLFs into panel i, hence g[i]. The test passes over the positive TDLF and the
  // absent entries: with g[i] = 0.5 an entry of -0.004 becomes -0.002, while a TDLF of 0.01 stays.
  for (size_t i = 0; i < Size(nP); ++i)
    for (size_t j = 0; j < Size(nP); ++j)
      if (L[i][j] < kAbsentClf) W[i][j] = L[i][j] * g[i];
  // The limits act on the CLFs leaving a panel, which form a column, while the factors change
  // rows; they therefore have to follow the scaling of every row.
  LimitClfSumsToTdlf(W, nP, nP, 1, etad, etag);
  AddMatrices(etag, etad, nP, nP, eta);
}

int CQELSOSI2SNegativeClfFix::Calculate() {
  CQELSOProject& project = CurrentProject();
  const CQELSOModelInfo& info = *project.GetModelInfo();
  const CQELSOA2SNegativeClfFix& a2s = *project.GetA2SNegativeClfFix();
  const CQELSOSip2PanelClfs& sip = *project.GetSip2PanelClfs();
  const int nS = static_cast<int>(info.SIPList.size());
  const int nP = static_cast<int>(info.PanelList.size());
  const size_t uS = Size(nS), uP = Size(nP);
  if (!CheckStepInputs(info.FreqList.size(),
                       {{&a2s.eta5a, "eta5a", res::IDS_BTN_A2S_FIX, uP, uP},
                        {&sip.etag3[0], "etag3_0", res::IDS_BTN_SIP_PANEL_CLFS, uP, uS},
                        {&sip.er3[0], "er3_0", res::IDS_BTN_SIP_PANEL_CLFS, uS, uP}}))
    return 0;
  CBandLoop loop(info.FreqList);
  loop.Input(a2s.eta5a, nP, nP).Input(sip.etag3[0], nP, nS).Input(sip.er3[0], nS, nP);
  loop.Output(etad3a, "etad3a", info.PanelList, info.PanelList)
      .Output(etag3a, "etag3a", info.PanelList, info.PanelList)
      .Output(eta3a, "eta3a", info.PanelList, info.PanelList);
  return loop.Run([&](CStepRun& run, int, CBandPlanes& p) {
    SolveBand(run, nS, nP, p.out[0], p.out[1], p.out[2], p.in[0], p.in[1], p.in[2]);
  });
}

}  // namespace qelso
