/*
 * Turns the CLFs that a model gives toward the targets into the step's four result arrays.
 * Calculate checks the two earlier arrays it builds on, lets ReadModelClfs fetch all bands from
 * the server, and then runs the band loop with SolveBand. Between the two, tr1a carries the values
 * as read, one row per target in each band. SolveBand turns their sign, has LimitTargetClfs fit
 * them to the diagonal of etad0c, and limits the CLFs among the targets separately. A failed
 * reading or a cancel makes Calculate return 0.
 */
#include "app/model/steps/trclf2targets.h"

#include <cmath>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/exteriorclfdip.h"
#include "app/model/steps/exteriormodel.h"
#include "app/model/steps/stepshared.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOTrCLF2Targets, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOTrCLF2Targets::CQELSOTrCLF2Targets(CMElement* parent)
    : CMElement(kElementName, parent, kTypeId) {}
// IMPLEMENT_SERIAL needs a constructor without arguments to create the element while an archive is
// loaded.
CQELSOTrCLF2Targets::CQELSOTrCLF2Targets() : CQELSOTrCLF2Targets(nullptr) {}
CQELSOTrCLF2Targets::~CQELSOTrCLF2Targets() = default;

void CQELSOTrCLF2Targets::Serialize(CArchive& ar) {
  // The order of the four arrays is the stored layout; changing it would load existing projects
  // into the wrong arrays.
  SerializeArrayBody(ar, *this, {&etad1, &etag1, &tr_aip1, &tr_tar1});
}

// X holds CLFs with the sign turned, so a column's sum is negated to get s. The targets are served
// first, and what they leave of M's diagonal becomes the column's budget for LimitClfSums.
void LimitTargetClfs(const Matrix& M, const Matrix& C, const Matrix& X, int T, int rows,
                     int columns, int option, Matrix& A, Matrix& B, Matrix& TR) {
  const double share = static_cast<double>(kClfShare);
  const double rest = static_cast<double>(kSearchTolerance);  // 0.01f, the share left
  Vector budget(static_cast<size_t>(columns > 0 ? columns : 0));
  for (int j = 0; j < columns; ++j) {
    const double d = M[j][j];
    double s = 0.0;
    for (int t = 0; t < T; ++t) s += X[t][j];
    s = -s;
    // With d = 2 and a column of -1 and -3, s is 4: the entries become -0.5 and -1.5 times share
    // and the budget about 0.02. With d = 10 the column stays as it is and the budget is 6.
    // Equality is scaled too, since d - s would leave a budget of 0.
    if (d <= s) {
      for (int t = 0; t < T; ++t) TR[t][j] = d * X[t][j] * share / s;
      budget[j] = rest * d;
    } else {
      for (int t = 0; t < T; ++t) TR[t][j] = X[t][j];
      budget[j] = d - s;
    }
  }
  LimitClfSums(M, C, budget, rows, columns, option, A, B);
}

int CQELSOTrCLF2Targets::ReadTargetClfs(Array3D& tr1a, int t, const std::string& target,
                                        const std::vector<std::string>& names, int N, int T,
                                        int bands, int positive) {
  CQELSOModelInfo& info = *CurrentProject().GetModelInfo();
  CStringVector connected;
  std::vector<int> columns;
  for (int i = 0; i < N + T; ++i) {
    // names lists N subsystems, then T targets, so N + t is the target itself. With N = 3, T = 2
    // and t = 0, index 3 is passed over and the other target keeps column 4.
    if (i == N + t || !info.IsConnected(names[i], target)) continue;
    connected.push_back(names[i]);
    columns.push_back(i);
  }
  CBRIXSysWrapper& brix = Servers().m_BRIXSys;
  // The server's answer is read whole before anything is kept: a failure leaves the
  // target's row at 0.0 and ends the step.
  Matrix row(static_cast<size_t>(bands), Vector(static_cast<size_t>(N + T), 0.0));
  std::string failure;
  try {
    CZeCOM_BRIXUserData clfs;
    if (!brix.CalcMultiExpClfs(target, connected, FALSE, clfs, positive ? TRUE : FALSE)) {
      failure = "CalcMultiExpClfs";
    } else {
      for (size_t k = 0; k < connected.size() && failure.empty(); ++k) {
        CZeCOM_ClfFunc f;
        if (!clfs.GetClf(connected[k], target, f)) {
          failure = "GetClf " + connected[k];
          break;
        }
        for (int b = 0; b < bands; ++b) {
          const double v = f.GetValue(b, 0);
          // A NaN would fail the test v > 0.0 in SolveBand and pass for an absent CLF, so it is
          // refused here. The break leaves only the band loop; the outer one stops because failure
          // is no longer empty.
          if (!std::isfinite(v)) {
            failure = "GetClf " + connected[k] + ": a value that is not finite";
            break;
          }
          row[b][columns[k]] = v;
        }
      }
    }
  } catch (const COleDispatchException& e) {
    failure = e.m_strDescription.empty() ? std::string(e.what()) : e.m_strDescription;
  } catch (const COleException& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    MessageBoxFmt(res::IDP_MODEL_CLFS_NOT_READ, MB_OK, target, failure);
    return 0;
  }
  for (int b = 0; b < bands; ++b) tr1a[b][t] = row[b];
  return 1;
}

int CQELSOTrCLF2Targets::ReadModelClfs(Array3D& tr1a) {
  CQELSOProject& project = CurrentProject();
  CQELSOModelInfo& info = *project.GetModelInfo();
  const int N = static_cast<int>(info.AIPList.size());
  const int T = static_cast<int>(info.TargetList.size());
  const int bands = static_cast<int>(info.FreqList.size());
  SizeArray3D(tr1a, static_cast<size_t>(bands), static_cast<size_t>(T), static_cast<size_t>(N + T));
  std::vector<std::string> names = info.AIPList;
  names.insert(names.end(), info.TargetList.begin(), info.TargetList.end());
  // The INPUT sheet's switch is the same for every target.
  const int positive = info.IsTrClfByDirectErOnly();
  const std::string model = project.GetModelPath(true);
  // ReadTargetClfs works through Servers().m_BRIXSys, so the model is opened before the loop and
  // the server quit only after it.
  CBRIXSysWrapper& brix = Servers().GetBRIX(model.c_str());  // tells and throws on failure
  int ok = 1;
  for (int t = 0; t < T && ok; ++t)
    ok = ReadTargetClfs(tr1a, t, info.TargetList[t], names, N, T, bands, positive);
  if (AppState().m_bLogToExcel) {
    try {
      brix.Save();
    } catch (const COleDispatchException&) {
    } catch (const COleException&) {
      // A server that died while reading was told above; nothing is left to save.
    }
  }
  Servers().QuitBRIX();
  // Targets before the failing one already have their rows. Sizing again puts them back to 0.0, so
  // a return of 0 comes with no partial values.
  if (!ok)
    SizeArray3D(tr1a, static_cast<size_t>(bands), static_cast<size_t>(T),
                static_cast<size_t>(N + T));
  return ok;
}

void CQELSOTrCLF2Targets::SolveBand(Matrix& etad, Matrix& etag, Matrix& tr_aip, Matrix& tr_tar,
                                    const Matrix& etad0c, const Matrix& etag0, const Array3D& tr1a,
                                    int band) {
  CQELSOModelInfo& info = *CurrentProject().GetModelInfo();
  const int N = static_cast<int>(info.AIPList.size());
  const int T = static_cast<int>(info.TargetList.size());
  const std::vector<int> targets = ResolveSubsystemPositions(info, info.TargetList);
  const Matrix& read = tr1a[band];
  // A CLF the model gives as not positive counts as none (1e-20): a negative one would
  // leave the target a gain and lower the sums the limits compare.
  auto clf = [](double v) { return v > 0.0 ? -v : kAbsentClf; };
  Matrix X(static_cast<size_t>(T), Vector(static_cast<size_t>(N), kAbsentClf));
  Matrix Y(static_cast<size_t>(T), Vector(static_cast<size_t>(T), kAbsentClf));
  for (int t = 0; t < T; ++t) {
    // Entries of subsystems that are not connected are 0.0 in tr1a and keep kAbsentClf. A value
    // read as 0.25 becomes -0.25, the sign LimitTargetClfs expects.
    for (int j = 0; j < N; ++j)
      if (read[t][j] != 0.0) X[t][j] = clf(read[t][j]);
    // TdlfAt is given the target's resolved position in the model information, not its index t in
    // TargetList.
    Y[t][t] = TdlfAt(info, targets[t], band);
    for (int k = 0; k < T; ++k)
      if (k != t && read[t][N + k] != 0.0) Y[t][k] = clf(read[t][N + k]);
  }
  LimitTargetClfs(etad0c, etag0, X, T, N, N, 1, etad, etag, tr_aip);
  Matrix residual(static_cast<size_t>(T), Vector(static_cast<size_t>(T), 0.0));
  LimitClfSumsToTdlf(Y, T, T, 1, tr_tar, residual);
}

int CQELSOTrCLF2Targets::Calculate() {
  CQELSOProject& project = CurrentProject();
  CQELSOModelInfo& info = *project.GetModelInfo();
  const Array3D& etag0 = project.GetExteriorModel()->etag0;
  const Array3D& etad0c = project.GetExteriorClfDip()->etad0c;
  const int N = static_cast<int>(info.AIPList.size());
  const int T = static_cast<int>(info.TargetList.size());
  const size_t bands = info.FreqList.size();
  const size_t uN = static_cast<size_t>(N);
  if (!CheckStepInputs(bands, {{&etad0c, "etad0c", res::IDS_BTN_EXTERIOR_CLF_DIP, uN, uN},
                               {&etag0, "etag0", res::IDS_BTN_EXTERIOR_MODEL, uN, uN}}))
    return 0;
  // Comes after the check and before the server is read: stale inputs leave the former results
  // alone, while a failed reading leaves arrays of this run's shape, all 0.
  for (Array3D* a : {&etad1, &etag1})
    SizeArray3D(*a, bands, static_cast<size_t>(N), static_cast<size_t>(N));
  SizeArray3D(tr_aip1, bands, static_cast<size_t>(T), static_cast<size_t>(N));
  SizeArray3D(tr_tar1, bands, static_cast<size_t>(T), static_cast<size_t>(T));
  if (IProgressWindow* w = GetProgressDialog()) w->SetRange(0, static_cast<int>(bands), true, 1);
  Array3D tr1a;
  try {
    if (!ReadModelClfs(tr1a)) return 0;
  } catch (const CUserException&) {
    return 0;  // the accessor told why
  }
  // tr1a's columns are the AIP subsystems, then the targets.
  std::vector<std::string> tr1aColumns = info.AIPList;
  // loop.Dump keeps the address of this list, so it has to live until loop.Run returns.
  tr1aColumns.insert(tr1aColumns.end(), info.TargetList.begin(), info.TargetList.end());
  CBandLoop loop(info.FreqList);
  loop.Input(etad0c, N, N)
      .Input(etag0, N, N)
      .Output(etad1, "etad1", info.AIPList, info.AIPList)
      .Output(etag1, "etag1", info.AIPList, info.AIPList)
      .Output(tr_aip1, "tr_aip1", info.TargetList, info.AIPList)
      .Output(tr_tar1, "tr_tar1", info.TargetList, info.TargetList)
      .Dump(tr1a, "tr1a", info.TargetList, tr1aColumns);
  return loop.Run([&](CStepRun&, int band, CBandPlanes& p) {
    // The indexes follow the order of the calls above: in[0] is etad0c, in[1] is etag0, and out[0]
    // to out[3] are etad1, etag1, tr_aip1 and tr_tar1. Reordering those calls alone would swap the
    // matrices.
    SolveBand(p.out[0], p.out[1], p.out[2], p.out[3], p.in[0], p.in[1], tr1a, band);
  });
}

}  // namespace qelso
