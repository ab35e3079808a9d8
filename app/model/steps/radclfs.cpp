/*
 * Identifies the radiation CLFs from the panels into each target, then limits the panel loss
 * matrices together with them. Calculate picks the starting matrices by mode and passes each band
 * to SolveBand. There each target begins as one task that solves its balance and starts a
 * shrinking search, followed by a growing one. The trials of a search pass are split into shares
 * on the task queue, and the share that finishes last starts the next pass, so passes of one
 * target stay in sequence while targets overlap. The limits are applied once all targets are done.
 */
#include "app/model/steps/radclfs.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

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

// Serialize branches on this number, so a change to the stored layout needs a higher one and a
// branch that still reads the older layouts.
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

namespace {

// What one target identifies from: its balance with each panel excited, the limits and
// flags, and its searches.
struct TargetWork {
  Matrix A;
  // b is the right-hand side, u1 the maximum CLFs into the target and u2 the panels' TDLFs. x0
  // starts the shrinking search; x1 is its result and starts the growing one.
  Vector b, u1, u2, x0, x1;
  // c flags the panels connected to the target; e holds the ER type flags, used by the growing
  // search only.
  FlagVector c, e;
  // Empty until the target's solve succeeds, then replaced once when the growing search takes
  // over.
  std::optional<CCoordinateSearch> search;
  int stage = 0;  // 0: the shrinking search, 1: the growing one
  // Shares of the current pass not yet run; the one that runs last ends the pass.
  alignas(64) std::atomic<int> sharesLeft{0};
};

}  // namespace

void CQELSORadClfs::SolveBand(CStepRun& run, Matrix& etad, Matrix& etag, Matrix& eta_rad,
                              Matrix& eta, const Matrix& D, const Matrix& G, int band) {
  const CQELSOModelInfo& info = *CurrentProject().GetModelInfo();
  const int nP = static_cast<int>(info.PanelList.size());
  const int nT = static_cast<int>(info.TargetList.size());
  const size_t un = static_cast<size_t>(nP);
  const std::vector<int> panels = ResolveSubsystemPositions(info, info.PanelList);
  const std::vector<int> targets = ResolveSubsystemPositions(info, info.TargetList);
  // Unknown i is panel i itself here, so the partner indices serve all targets without the shift
  // that PanelClfs needs.
  const FlagVector partner = BuildSymmetricPairIndex(info.PanelList, nP);
  const FlagVector ones(un, 1);
  Matrix R(static_cast<size_t>(nT), Vector(un));
  FillMatrix(kAbsentClf, nT, nP, R);
  FillMatrix(kAbsentClf, nT, nP, eta_rad);
  std::vector<char> noRhs(static_cast<size_t>(nT), 0);
  // Created at full size because the atomic member makes the elements immovable: the vector cannot
  // grow later.
  std::vector<TargetWork> work(static_cast<size_t>(nT));

  // The trials of a pass go out in shares, a few per thread, so that a target with a long
  // search does not hold the band on one thread; its passes still follow one another.
  const int threads = run.Threads();
  // The last term keeps a pass over nP trials to at most one share per thread. For 40 panels, 6
  // targets and 8 threads the terms are 1, 240 / 32 = 7 and 5, so a share has 7 trials.
  const int shareSize = std::max({1, nP * nT / (4 * threads), (nP + threads - 1) / threads});
  // Declared ahead of endPass because the two call each other; it must be assigned before the
  // first task runs.
  std::function<void(CTaskQueue&, size_t)> pushPass;
  // Runs on one thread at a time for a given target, after all shares of its pass, so it may
  // change the target's work without a lock.
  auto endPass = [&](CTaskQueue& queue, size_t t) {
    TargetWork& w = work[t];
    w.search->EndPass();
    if (!w.search->Done()) {
      pushPass(queue, t);
    } else if (w.stage == 0) {
      w.x1.resize(un);
      // The result is copied out first, since emplace destroys the finished search.
      w.search->Result(w.x1);
      w.stage = 1;
      w.search.emplace(SearchInputs{static_cast<double>(kGrowFactor), w.A, w.b, w.u1, w.u2, w.c,
                                    w.e, partner, nP, nP},
                       w.x1);
      pushPass(queue, t);
    } else {
      // Both searches are done. Zeros are skipped so that those entries keep kAbsentClf, and each
      // target writes only its own row of R.
      Vector x2(un);
      w.search->Result(x2);
      for (int i = 0; i < nP; ++i)
        if (x2[i] != 0.0) R[t][i] = -x2[i];
    }
  };
  pushPass = [&](CTaskQueue& queue, size_t t) {
    TargetWork& w = work[t];
    const int trials = w.search->Trials();
    // Without trials there would be no share to end the pass and the target would stop here, so
    // the pass is ended directly.
    if (trials == 0) return endPass(queue, t);
    // The count must be set before Push, because a share may start at once and decrement it. The
    // division rounds up: 40 trials in shares of 7 give 6, the last one covering trials 35 to 39.
    w.sharesLeft.store((trials + shareSize - 1) / shareSize);
    std::vector<CTaskQueue::Task> shares;
    for (int first = 0; first < trials; first += shareSize)
      shares.push_back([&, t, first, last = std::min(first + shareSize, trials)](CTaskQueue& q) {
        SearchScratch scratch;
        work[t].search->RunTrials(first, last, scratch);
        // fetch_sub returns the count before the decrement, so 1 marks the last share. The
        // acquire-release order makes the other shares' writes visible to the thread that ends the
        // pass.
        if (work[t].sharesLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) endPass(q, t);
      });
    queue.Push(std::move(shares));
  };

  // Each target's exact solve, then its searches.
  std::vector<CTaskQueue::Task> solves;
  for (int target = 0; target < nT; ++target)
    solves.push_back([&, target](CTaskQueue& queue) {
      const size_t t = static_cast<size_t>(target);
      TargetWork& w = work[t];
      const int tt = targets[t];
      w.A.assign(un, Vector(un));
      w.b.resize(un);
      w.c.resize(un);
      // The balance of the target with panel i excited; unknown j the CLF from panel j.
      const double tT = TdlfAt(info, tt, band);
      for (int i = 0; i < nP; ++i) {
        for (int j = 0; j < nP; ++j)
          w.A[i][j] = i == j ? 1.0 : ErAt(info, panels[i], panels[j], band);
        // Already scaled by the target's TDLF, so the count below judges scaled values, whereas
        // PanelClfs counts before scaling.
        w.b[i] = ErAt(info, panels[i], tt, band) * tT;
        w.c[i] = ConnectedAt(info, panels[i], tt);
      }
      DecoupleUnknowns(w.c, nP, w.A, w.b);
      int usable = 0;
      for (int i = 0; i < nP; ++i) usable += w.b[i] > kTinyClf;
      if (usable == 0) {
        // No right-hand side to identify from: the target's row keeps -1e-20 (CLFs of
        // 1e-20) and no search runs.
        noRhs[t] = 1;
        return;
      }
      Vector x(un, 0.0), y(un);
      SolveLinearSystem(w.A, w.b, nP, x, run.Report());
      w.u1.resize(un);
      w.u2.resize(un);
      for (int i = 0; i < nP; ++i) {
        w.u1[i] = MaxClfAt(info, panels[i], tt, band);
        w.u2[i] = TdlfAt(info, panels[i], band);
      }
      ClampToLimits(x, w.u1, w.u2, nP, y);
      w.x0.resize(un);
      FillNonPositiveByMin(y, w.c, nP, w.x0);
      w.e.resize(un);
      GetErTypeFlags(info, tt, panels, nP, w.e);
      // The shrinking search gets ones in place of the ER type flags.
      w.search.emplace(SearchInputs{0.5, w.A, w.b, w.u1, w.u2, w.c, ones, partner, nP, nP}, w.x0);
      pushPass(queue, t);
    });
  // The tasks refer to locals of this function and push further tasks, so this call has to last
  // until the whole chain has finished.
  run.RunTasks(std::move(solves));

  for (int t = 0; t < nT; ++t)
    if (noRhs[static_cast<size_t>(t)])
      MessageBoxFmt(res::IDP_TARGET_NO_RHS, MB_OK, info.TargetList[t]);

  // R is complete only now; the limiter takes it with the starting matrices D and G and fills all
  // three result planes.
  LimitTargetClfs(D, G, R, nT, nP, nP, 0, etad, etag, eta_rad);
  AddMatrices(etad, etag, nP, nP, eta);
}

// The mode also indexes the result arrays, so other values are refused first. Mode 0 starts from
// the PanelClfs matrices, mode 1 from those of the SI2S negative CLF fix.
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
  const size_t uP = info.PanelList.size();
  const unsigned from = mode == 0 ? res::IDS_BTN_PANEL_CLFS : res::IDS_BTN_SI2S_FIX;
  if (!CheckStepInputs(info.FreqList.size(), {{D, mode == 0 ? "etad2" : "etad3a", from, uP, uP},
                                              {G, mode == 0 ? "etag2" : "etag3a", from, uP, uP}}))
    return 0;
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
