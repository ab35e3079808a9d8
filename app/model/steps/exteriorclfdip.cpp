/*
 * Raises narrow dips in the exterior CLF spectra and then restores the loss budget of each source.
 * Calculate copies the preceding step's matrix into etad0c, and FillDips overwrites that copy in
 * two passes. The first takes one receiver at a time over all bands, because smoothing needs
 * neighbouring bands; the second takes one band at a time over all pairs, because the sum limit
 * needs whole columns. The second pass reads what the first wrote, so their order matters.
 */
#include "app/model/steps/exteriorclfdip.h"

#include <cassert>
#include <cmath>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/model/steps/exteriordclftdlf.h"
#include "app/model/steps/exteriormodel.h"
#include "app/model/steps/stepshared.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOExteriorClfDip, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOExteriorClfDip::CQELSOExteriorClfDip(CMElement* parent)
    : CMElement(kElementName, parent, kTypeId) {}
// MFC serialization creates the object through this constructor before reading its contents.
CQELSOExteriorClfDip::CQELSOExteriorClfDip() : CQELSOExteriorClfDip(nullptr) {}
CQELSOExteriorClfDip::~CQELSOExteriorClfDip() = default;

void CQELSOExteriorClfDip::Serialize(CArchive& ar) { SerializeArrayBody(ar, *this, {&etad0c}); }

void CQELSOExteriorClfDip::FillDipsOverFrequency(const Matrix& C, int bands, int k, Vector& F) {
  const Vector& x = C[static_cast<size_t>(k)];
  const size_t B = static_cast<size_t>(bands < 0 ? 0 : bands);
  for (size_t b = 0; b < B; ++b) F[b] = x[b];
  if (B < 3) return;
  // The logarithm of a value that is not positive is not taken: its windows keep values.
  Vector l(B, 0.0), a(B, 0.0);
  std::vector<char> usable(B, 0);
  for (size_t b = 0; b < B; ++b)
    if (x[b] > 0.0) l[b] = std::log10(x[b]);
  // Windows read only the original x, never F, so a raised band does not lift its neighbours in
  // turn. For x = 1e-2, 1e-4, 1e-2 the logs average -2.667, and the middle band rises to about
  // 2.15e-3.
  for (size_t b = 1; b + 1 < B; ++b) {
    usable[b] = x[b - 1] > 0.0 && x[b] > 0.0 && x[b + 1] > 0.0;
    if (usable[b]) a[b] = (l[b - 1] + l[b] + l[b + 1]) * (1.0 / 3.0);
  }
  // The early return for fewer than three bands guarantees that bands 1 and B - 2 have a full
  // window to lend.
  a[0] = a[1];
  usable[0] = usable[1];
  a[B - 1] = a[B - 2];
  usable[B - 1] = usable[B - 2];
  for (size_t b = 0; b < B; ++b) {
    if (!usable[b]) continue;
    const double mean = std::pow(10.0, a[b]);
    // Peaks stay: in the example above the end bands keep 1e-2.
    if (mean > x[b]) F[b] = mean;
  }
}

void CQELSOExteriorClfDip::FillClfDipsWithLimits(const Matrix& C, const Matrix& U1,
                                                 const Matrix& U2, int bands, int n, Matrix& Y) {
  const size_t B = static_cast<size_t>(bands < 0 ? 0 : bands);
  const size_t un = static_cast<size_t>(n < 0 ? 0 : n);
  Matrix F(un, Vector(B));
  for (size_t k = 0; k < un; ++k) FillDipsOverFrequency(C, bands, static_cast<int>(k), F[k]);
  Vector f(un), u1(un), u2(un), y(un);
  // Smoothing ran along bands, whereas the clamp takes all series of one band, hence the
  // regrouping.
  for (size_t b = 0; b < B; ++b) {
    for (size_t k = 0; k < un; ++k) {
      f[k] = F[k][b];
      u1[k] = U1[k][b];
      u2[k] = U2[k][b];
    }
    ClampToLimits(f, u1, u2, n, y);
    for (size_t k = 0; k < un; ++k) Y[k][b] = y[k];
  }
}

int CQELSOExteriorClfDip::FillDips(const Array3D& source, Array3D& target) {
  const CQELSOModelInfo& info = *CurrentProject().GetModelInfo();
  const CExteriorSystem sys(info);
  const int N = sys.Size(), n = N > 0 ? N - 1 : 0, B = static_cast<int>(info.FreqList.size());
  const size_t un = static_cast<size_t>(n), UB = static_cast<size_t>(B);
  assert(source.size() == UB && target.size() == UB && "exterior CLF dip: arrays of another size");
  // One progress step for each Advance call in the two loops below.
  CStepRun run(N + B, 1);

  // Each receiver's spectra over all bands; the spectra are cheap, so the receivers keep
  // their own progress step and cancel check.
  Matrix C(un, Vector(UB)), U1(un, Vector(UB)), U2(un, Vector(UB, kNoLimit)), Y(un, Vector(UB));
  Vector series(UB);
  for (int r = 0; r < N; ++r) {
    if (!run.Advance()) return 0;
    const size_t R = static_cast<size_t>(r);
    for (size_t k = 0; k < un; ++k) {
      GetBandSeries(source, B, r, sys.sourceIndex[R][k], series);
      for (size_t b = 0; b < UB; ++b) {
        // Loss-matrix entries are minus the CLF; the sign is flipped for the logarithm and flipped
        // back before storing.
        C[k][b] = -series[b];
        U1[k][b] = MaxClfAt(info, sys.sources[R][k], sys.aip[R], static_cast<int>(b));
      }
    }
    FillClfDipsWithLimits(C, U1, U2, B, n, Y);
    for (size_t k = 0; k < un; ++k) {
      for (size_t b = 0; b < UB; ++b) series[b] = -Y[k][b];
      // Only off-diagonal entries are written, so the diagonal TDLF must already be in target.
      SetBandSeries(target, series, B, r, sys.sourceIndex[R][k]);
    }
  }

  const size_t UN = static_cast<size_t>(N);
  Matrix plane(UN, Vector(UN)), limited(UN, Vector(UN)), cut(UN, Vector(UN));
  for (int b = 0; b < B; ++b) {
    if (!run.Advance()) return 0;
    Get3DPlane(plane, target, N, N, b);
    LimitClfSumsToTdlf(plane, N, N, 1, limited, cut);
    Set3DPlane(target, limited, N, N, b);
  }
  return 1;
}

int CQELSOExteriorClfDip::Calculate() {
  CQELSOProject& project = CurrentProject();
  const CQELSOModelInfo& info = *project.GetModelInfo();
  const CQELSOExteriorDClfTDlf& step0b = *project.GetExteriorDClfTDlf();
  const size_t N = info.AIPList.size();
  if (!CheckStepInputs(info.FreqList.size(),
                       {{&step0b.etad0b, "etad0b", res::IDS_BTN_EXTERIOR_DCLF_TDLF, N, N}}))
    return 0;
  // Copied after the input check, so a failed check leaves the previous etad0c unchanged.
  etad0c = step0b.etad0b;
  if (!FillDips(step0b.etad0b, etad0c)) return 0;
  DumpStepArrays(info.FreqList, {{&etad0c, "etad0c", &info.AIPList, &info.AIPList}});
  return 1;
}

}  // namespace qelso
