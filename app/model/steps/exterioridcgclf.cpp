#include "app/model/steps/exterioridcgclf.h"

#include <cassert>
#include <cmath>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/cavity2panelclfs.h"
#include "app/model/steps/stepshared.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOExteriorIDCGClf, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOExteriorIDCGClf::CQELSOExteriorIDCGClf(CMElement* parent)
    : CMElement(kElementName, parent, kTypeId) {}
CQELSOExteriorIDCGClf::CQELSOExteriorIDCGClf() : CQELSOExteriorIDCGClf(nullptr) {}
CQELSOExteriorIDCGClf::~CQELSOExteriorIDCGClf() = default;

void CQELSOExteriorIDCGClf::Serialize(CArchive& ar) { SerializeArrayBody(ar, *this, {&etag0a}); }

namespace {

// Receiver r's deficits v (n = N - 1, over the other AIP subsystems in list order): G[i][j]
// = ER(S_i, AIP_j) with the receiver's column times f, v = G times row r of S.
void ComputeIndirectClfDeficits(const CQELSOModelInfo& info, const std::vector<int>& aip,
                                const std::vector<int>& sources, const Matrix& S, double f, int r,
                                int band, Matrix& G, Vector& v) {
  const size_t N = aip.size(), n = sources.size(), R = static_cast<size_t>(r);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < N; ++j) G[i][j] = ErAt(info, aip[sources[i]], aip[j], band);
    G[i][R] = f * G[i][R];
  }
  MultiplyMatrixVector(G, S[R], static_cast<int>(n), static_cast<int>(N), v);
}

}  // namespace

void CQELSOExteriorIDCGClf::SolveBand(CStepRun& run, const CQELSOModelInfo& info,
                                      const std::vector<int>& aip, const Matrix& direct,
                                      const Matrix& global, double allowanceDb, int band,
                                      Matrix& result) {
  const int N = static_cast<int>(aip.size());
  const size_t UN = aip.size();
  Matrix S(UN, Vector(UN, 0.0));
  AddMatrices(direct, global, N, N, S);
  FillMatrix(0.0, N, N, result);
  const double f = std::pow(10.0, static_cast<double>(kOneTenth) * allowanceDb);
  // Each receiver writes only its own row of result.
  run.ForEachReceiver(N, [&](int r) {
    const size_t R = static_cast<size_t>(r);
    std::vector<int> sources;  // AIPList positions of the other AIP subsystems
    for (int k = 0; k < N; ++k)
      if (k != r) sources.push_back(k);
    const int n = N - 1;
    Matrix G(static_cast<size_t>(n), Vector(UN, 0.0));
    Vector v(static_cast<size_t>(n), 0.0);
    ComputeIndirectClfDeficits(info, aip, sources, S, f, r, band, G, v);
    // Only a pair without a direct connection takes an indirect CLF.
    FlagVector flags(static_cast<size_t>(n));
    for (size_t k = 0; k < flags.size(); ++k)
      flags[k] = ConnectedAt(info, aip[R], aip[static_cast<size_t>(sources[k])]) == 0 ? 1 : 0;
    DecoupleUnknowns(flags, n, G, v);
    FillNonPositiveTiny(v, flags, n, v);
    for (size_t k = 0; k < flags.size(); ++k) result[R][static_cast<size_t>(sources[k])] = -v[k];
  });
}

int CQELSOExteriorIDCGClf::Calculate() {
  CQELSOProject& project = CurrentProject();
  CQELSOModelInfo& info = *project.GetModelInfo();
  const CQELSOCavity2PanelClfs& c2p = *project.GetCavity2PanelClfs();
  const std::vector<int> aip = ResolveSubsystemPositions(info, info.AIPList);
  const int N = static_cast<int>(aip.size());
  const size_t uN = aip.size();
  const unsigned from = res::IDS_BTN_CAVITY_PANEL_CLFS2;
  if (!CheckStepInputs(info.FreqList.size(), {{&c2p.etad_aip5[1], "etad_aip5_1", from, uN, uN},
                                              {&c2p.etag_aip5[1], "etag_aip5_1", from, uN, uN}}))
    return 0;
  CBandLoop loop(info.FreqList);
  loop.Input(c2p.etad_aip5[1], N, N)
      .Input(c2p.etag_aip5[1], N, N)
      .Output(etag0a, "etag0a", info.AIPList, info.AIPList);
  return loop.Run([&](CStepRun& run, int band, CBandPlanes& p) {
    // The INPUT sheet is read here, on the step's thread, once per band.
    const double allowance = info.GetIdcAllowance();
    SolveBand(run, info, aip, p.in[0], p.in[1], allowance, band, p.out[0]);
  });
}

}  // namespace qelso
