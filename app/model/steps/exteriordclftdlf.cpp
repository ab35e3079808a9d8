#include "app/model/steps/exteriordclftdlf.h"

#include <cassert>
#include <cmath>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/exteriormodel.h"
#include "app/model/steps/stepshared.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOExteriorDClfTDlf, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOExteriorDClfTDlf::CQELSOExteriorDClfTDlf(CMElement* parent)
    : CMElement(kElementName, parent, kTypeId) {}
CQELSOExteriorDClfTDlf::CQELSOExteriorDClfTDlf() : CQELSOExteriorDClfTDlf(nullptr) {}
CQELSOExteriorDClfTDlf::~CQELSOExteriorDClfTDlf() = default;

void CQELSOExteriorDClfTDlf::Serialize(CArchive& ar) { SerializeArrayBody(ar, *this, {&etad0b}); }

namespace {

// The share of its TDLF that a subsystem's own damping keeps before it takes deficits.
constexpr float kDampingMargin = 0.01f;
// Widened to double, the float is slightly below 0.01; declaring the constant as double would
// shift every correction and stop the build here.
static_assert(static_cast<double>(kDampingMargin) == 0.009999999776482582);

// The deficits of receiver r into row r of D: v = G w, G[i][j] = ER(S_i, AIP_j) with the
// receiver's column times f, w the receiver's row of S; unconnected sources get 1e-20.
void ComputeDirectClfDeficits(const CExteriorSystem& sys, const Matrix& S, double f, int r,
                              int band, Matrix& D) {
  const CQELSOModelInfo& info = sys.info;
  const int N = sys.Size(), n = N - 1;
  const size_t R = static_cast<size_t>(r), un = static_cast<size_t>(n);
  Matrix G(un, Vector(static_cast<size_t>(N)));
  for (size_t i = 0; i < un; ++i) {
    for (size_t j = 0; j < static_cast<size_t>(N); ++j)
      G[i][j] = ErAt(info, sys.sources[R][i], sys.aip[j], band);
    // The receiver's column meets the diagonal of S, its own loss term, so f scales the power it
    // loses and leaves the inflow from the other subsystems as it is. An allowance of 0 dB gives f
    // = 1.
    G[i][R] = f * G[i][R];
  }
  Vector v(un);
  MultiplyMatrixVector(G, S[R], n, N, v);
  FlagVector flags(un);
  for (size_t k = 0; k < un; ++k) flags[k] = ConnectedAt(info, sys.aip[R], sys.sources[R][k]);
  FillNonPositiveTiny(v, flags, n, v);
  // v is numbered over the sources without the receiver; sourceIndex maps it back to AIPList
  // columns, and D[R][R] keeps its 0.
  for (size_t k = 0; k < un; ++k) D[R][static_cast<size_t>(sys.sourceIndex[R][k])] = v[k];
}

// Subsystem r takes the deficits leaving it that its damping above 1 % of its TDLF cannot.
double CorrectTdlf(Matrix& T, const Matrix& D, int r, int N) {
  const size_t R = static_cast<size_t>(r);
  const double d = T[R][R];
  double own = 0.0, deficits = 0.0;
  // The column holds the TDLF and minus the CLFs leaving r, so its sum is the damping left over.
  // With TDLF 0.1 and CLFs of 0.06, own is 0.04 and m about 0.039; deficits of 0.05 then give e =
  // 0.011 and a TDLF of 0.111.
  for (size_t k = 0; k < static_cast<size_t>(N); ++k) own += T[k][R];
  double m = own - static_cast<double>(kDampingMargin) * d;
  // Written as a negated comparison, the test also turns a NaN into 0; the same holds for e below.
  if (!(m > 0.0)) m = 0.0;
  for (size_t k = 0; k < static_cast<size_t>(N); ++k) deficits += D[k][R];
  double e = deficits - m;
  if (!(e > 0.0)) e = 0.0;
  T[R][R] = d + e;
  return d + e;
}

}  // namespace

void CQELSOExteriorDClfTDlf::SolveBand(CStepRun& run, CQELSOModelInfo& info,
                                       const CExteriorSystem& sys, const Matrix& direct,
                                       const Matrix& global, double allowanceDb, int band,
                                       Matrix& T, Matrix& D) {
  const int N = sys.Size();
  const size_t UN = static_cast<size_t>(N);
  Matrix S(UN, Vector(UN));
  AddMatrices(direct, global, N, N, S);
  // T and D are reused from band to band, so both are reset here before the receivers write into
  // D.
  for (size_t i = 0; i < UN; ++i) {
    for (size_t j = 0; j < UN; ++j) T[i][j] = direct[i][j];
    D[i].assign(UN, 0.0);
  }
  const double f = std::pow(10.0, static_cast<double>(kOneTenth) * allowanceDb);
  // Each receiver writes its own row of D, so they can run side by side; the column sums below
  // need all rows and wait for this call to return.
  run.ForEachReceiver(N, [&](int r) { ComputeDirectClfDeficits(sys, S, f, r, band, D); });
  for (int r = 0; r < N; ++r) {
    const double tdlf = CorrectTdlf(T, D, r, N);
    const int s = sys.aip[static_cast<size_t>(r)];
    // A subsystem without a valid position in tdlf_data is skipped there, though T still takes its
    // corrected value.
    if (s >= 0 && static_cast<size_t>(band) < info.tdlf_data.size() &&
        static_cast<size_t>(s) < info.tdlf_data[static_cast<size_t>(band)].size())
      info.tdlf_data[static_cast<size_t>(band)][static_cast<size_t>(s)] = tdlf;
  }
}

int CQELSOExteriorDClfTDlf::Calculate() {
  CQELSOProject& project = CurrentProject();
  CQELSOModelInfo& info = *project.GetModelInfo();
  CQELSOExteriorModel& step0 = *project.GetExteriorModel();
  const CExteriorSystem sys(info);
  const int N = sys.Size();
  const size_t UN = static_cast<size_t>(N);
  // etag0 and eta0 are rewritten band by band and keep their shape: they must have it.
  if (!CheckStepInputs(info.FreqList.size(),
                       {{&step0.etad0, "etad0", res::IDS_BTN_EXTERIOR_MODEL, UN, UN},
                        {&step0.etag0, "etag0", res::IDS_BTN_EXTERIOR_MODEL, UN, UN},
                        {&step0.eta0, "eta0", res::IDS_BTN_EXTERIOR_MODEL, UN, UN}}))
    return 0;
  CBandLoop loop(info.FreqList);
  loop.Input(step0.etad0, N, N)
      .Input(step0.etag0, N, N)
      .Output(step0.etag0, "etag0", info.AIPList, info.AIPList, false)
      .Output(step0.eta0, "eta0", info.AIPList, info.AIPList, false)
      .Output(etad0b, "etad0b", info.AIPList, info.AIPList);
  Matrix T(UN, Vector(UN)), D(UN, Vector(UN));
  return loop.Run([&](CStepRun& run, int band, CBandPlanes& p) {
    // The INPUT sheet is read on this thread, once per band, not once per receiver.
    const double allowance = info.GetDcAllowance();
    SolveBand(run, info, sys, p.in[0], p.in[1], allowance, band, T, D);
    info.UpdateMaxClfs(info.AIPList, info.AIPList, band);
    CQELSOExteriorModel::SolveBand(run, sys, band, p.out[2], p.out[0], p.out[1]);
  });
}

}  // namespace qelso
