/*
 * Solves, for each band and AIP receiver, the energy-ratio balance for the CLFs coming from all
 * other AIP subsystems, and assembles the results into one loss matrix. A receiver's solution is
 * bounded by the maximum CLFs and refined twice before its row is stored. After all rows are in,
 * unconnected pairs are marked and the CLFs leaving each subsystem are limited against its TDLF.
 * SolveBand is static and writes to the caller's planes, so the DCLF/TDLF step can repeat it with
 * corrected TDLFs.
 */
#include "app/model/steps/exteriormodel.h"

#include <cassert>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/stepshared.h"
#include "app/model/toolkit/toolkit.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOExteriorModel, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOExteriorModel::CQELSOExteriorModel(CMElement* parent)
    : CMElement(kElementName, parent, kTypeId) {}
CQELSOExteriorModel::CQELSOExteriorModel() : CQELSOExteriorModel(nullptr) {}
CQELSOExteriorModel::~CQELSOExteriorModel() = default;

void CQELSOExteriorModel::Serialize(CArchive& ar) {
  SerializeArrayBody(ar, *this, {&etad0, &etag0, &eta0});
}

// The lists are built once and shared by all bands and receivers. They keep the AIPList order,
// because the unknowns, the flags and the partner index all use the same position k.
CExteriorSystem::CExteriorSystem(const CQELSOModelInfo& mi)
    : info(mi), aip(ResolveSubsystemPositions(mi, mi.AIPList)) {
  const size_t N = aip.size();
  sources.resize(N);
  sourceIndex.resize(N);
  partners.resize(N);
  for (size_t r = 0; r < N; ++r) {
    std::vector<std::string> names;
    for (size_t k = 0; k + 1 < N; ++k) {
      // Skips the receiver itself: with N = 4 and r = 1, k = 0, 1, 2 gives s = 0, 2, 3. sources
      // holds the subsystem's position in the model, sourceIndex its position in AIPList.
      const size_t s = k < r ? k : k + 1;
      sources[r].push_back(aip[s]);
      sourceIndex[r].push_back(static_cast<int>(s));
      names.push_back(mi.AIPList[s]);
    }
    partners[r] = BuildSymmetricPairIndex(names, static_cast<int>(names.size()));
  }
}

namespace {

// Stages 1 to 4 for receiver r: the CLFs from its sources, y (n).
void SolveReceiver(CStepRun& run, const CExteriorSystem& sys, int r, int band, Vector& y) {
  const CQELSOModelInfo& info = sys.info;
  const size_t R = static_cast<size_t>(r);
  const int n = sys.Size() - 1;
  const size_t un = static_cast<size_t>(n);
  Matrix A(un, Vector(un));
  Vector b(un), x(un), u1(un), u2(un, kNoLimit), first(un);
  FlagVector connected(un), all(un, 1), types(un);
  BuildExteriorErSystem(info, sys.aip, r, band, A, b, connected);
  SolveLinearSystem(A, b, n, x, run.Report());
  for (size_t k = 0; k < un; ++k) u1[k] = MaxClfAt(info, sys.sources[R][k], sys.aip[R], band);
  // The linear solution may be negative or exceed the maximum CLF, so it is bounded and its
  // non-positive values are filled before it serves as the start of the search. u2 holds kNoLimit
  // throughout, which leaves u1 as the effective upper bound.
  ClampToLimits(x, u1, u2, n, y);
  FillNonPositiveByMin(y, connected, n, y);
  const FlagVector& partner = sys.partners[R];
  // The first search may change all sources and writes to first; the second starts from first,
  // takes its flags from the ER types and writes the final values to y. Swapping the two would
  // change the starting point of both.
  RefineByCoordinateSearch(0.5, A, y, b, u1, u2, connected, all, partner, n, n, first);
  GetErTypeFlags(info, sys.aip[R], sys.sources[R], n, types);
  RefineByCoordinateSearch(static_cast<double>(kGrowFactor), A, first, b, u1, u2, connected, types,
                           partner, n, n, y);
}

}  // namespace

void CQELSOExteriorModel::SolveBand(CStepRun& run, const CExteriorSystem& sys, int band,
                                    Matrix& etad, Matrix& etag, Matrix& eta) {
  const int N = sys.Size();
  const size_t UN = static_cast<size_t>(N);
  assert(etad.size() >= UN && etag.size() >= UN && eta.size() >= UN &&
         "ExteriorModel::SolveBand: planes smaller than the AIP list");
  // Stage 5 is the join: each receiver writes only its own row of L.
  Matrix L(UN, Vector(UN));
  // Each row is overwritten in full by its receiver, diagonal included.
  FillMatrix(kAbsentClf, N, N, L);
  run.ForEachReceiver(N, [&](int r) {
    const size_t R = static_cast<size_t>(r);
    Vector y(UN > 0 ? UN - 1 : 0);
    SolveReceiver(run, sys, r, band, y);
    // The TDLF is read from the model information at this moment, so a correction stored there
    // earlier takes effect in this solve.
    L[R][R] = TdlfAt(sys.info, sys.aip[R], band);
    for (size_t k = 0; k < y.size(); ++k) L[R][static_cast<size_t>(sys.sourceIndex[R][k])] = -y[k];
  });
  MarkUnconnectedEntries(sys.info, sys.aip, L, N, N, eta);
  // The limit works on column sums, so it cannot move into the receiver loop, where a column is
  // still incomplete. eta keeps the matrix before the limit.
  LimitClfSumsToTdlf(eta, N, N, 1, etad, etag);
}

int CQELSOExteriorModel::Calculate() {
  CQELSOModelInfo& info = *CurrentProject().GetModelInfo();
  const CExteriorSystem sys(info);
  CBandLoop loop(info.FreqList);
  loop.Output(etad0, "etad0", info.AIPList, info.AIPList)
      .Output(etag0, "etag0", info.AIPList, info.AIPList)
      .Output(eta0, "eta0", info.AIPList, info.AIPList);
  return loop.Run([&](CStepRun& run, int band, CBandPlanes& p) {
    SolveBand(run, sys, band, p.out[0], p.out[1], p.out[2]);
  });
}

}  // namespace qelso
