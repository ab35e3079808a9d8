/*
 * Derives, per band, the CLFs from cavities and targets into the panels and limits them against
 * the TDLF of their source. SolveBand treats cavities and targets as one list of sources: for each
 * it completes the panel energies, multiplies them by the panel loss matrix and stores the
 * resulting power as one column. Once all columns exist, the two limiting functions stack them
 * with the transmission step's matrices and split the limited result into the outputs. Calculate
 * runs this for one mode at a time, and mode 1 needs the target matrix that mode 0 produced.
 */
#include "app/model/steps/cavity2panelclfs.h"

#include <cassert>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/radclfs.h"
#include "app/model/steps/stepshared.h"
#include "app/model/steps/trclf2targets.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOCavity2PanelClfs, CMElement, VERSIONABLE_SCHEMA | 4)

CQELSOCavity2PanelClfs::CQELSOCavity2PanelClfs(CMElement* parent)
    : CMElement(kElementName, parent, kTypeId) {}
CQELSOCavity2PanelClfs::CQELSOCavity2PanelClfs() : CQELSOCavity2PanelClfs(nullptr) {}
CQELSOCavity2PanelClfs::~CQELSOCavity2PanelClfs() = default;

void CQELSOCavity2PanelClfs::Serialize(CArchive& ar) {
  // Schema 1 held mode 0 of the first four arrays; schema 2 both modes of those; schema 3
  // added etad_tar2p5 and schema 4 etad_tar5.
  const uint32_t schema = ar.GetObjectSchema();
  // Each branch handles the arrays in the order its schema stored them, so a new array needs a
  // higher schema number and a branch of its own. Arrays an older schema lacks are not touched
  // here: schema 1 fills neither mode 1 nor the two target arrays.
  if (schema < 2) {
    SerializeArrays(ar, {&etad_aip2p5[0], &etad_aip5[0], &etag_aip5[0], &tr_aip5[0]});
  } else if (schema == 2) {
    SerializeModes(ar, {&etad_aip2p5, &etad_aip5, &etag_aip5, &tr_aip5});
  } else if (schema == 3) {
    SerializeModes(ar, {&etad_aip2p5, &etad_aip5, &etag_aip5, &tr_aip5, &etad_tar2p5});
  } else {
    SerializeModes(ar, {&etad_aip2p5, &etad_aip5, &etag_aip5, &tr_aip5, &etad_tar2p5, &etad_tar5});
  }
  // The base element's data follow the arrays in every schema, so this call has to stay last for
  // stored projects to load.
  CMElement::Serialize(ar);
}

namespace {

// dst := src, except that an exact 0.0 (a CLF the limits scaled to nothing) is no CLF.
void CopyNonZero(const Matrix& src, size_t firstRow, size_t rows, size_t columns, Matrix& dst) {
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < columns; ++j) {
      // A -0.0, as left by scaling a negative entry by zero, also compares equal to 0.0 and is
      // replaced.
      const double v = src[firstRow + i][j];
      dst[i][j] = v != 0.0 ? v : kAbsentClf;
    }
}

}  // namespace

CCavityPanelSystem::CCavityPanelSystem(const CQELSOModelInfo& info)
    : info(info),
      nA(static_cast<int>(info.AIPList.size())),
      nP(static_cast<int>(info.PanelList.size())),
      nT(static_cast<int>(info.TargetList.size())) {
  // The cavities must come first, because SolveBand tells the two kinds apart by index alone. With
  // nA = 3, source 2 is the last cavity and source 4 is target 1. A name in both lists appears
  // twice and gets a column in each matrix.
  JoinStringLists(sourceNames, info.AIPList, info.TargetList);
  sources = ResolveSubsystemPositions(info, sourceNames);
  panels = ResolveSubsystemPositions(info, info.PanelList);
}

void JoinStringLists(std::vector<std::string>& out, const std::vector<std::string>& first,
                     const std::vector<std::string>& second) {
  // Clearing comes before reading, so out must not be the same object as first or second.
  out.clear();
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
}

int CQELSOCavity2PanelClfs::HasPanelErTypeOne(const CQELSOModelInfo& info, int S,
                                              const std::vector<int>& panels) {
  for (int P : panels)
    if (ErTypeAt(info, S, P) == 1) return 1;
  return 0;
}

void CQELSOCavity2PanelClfs::SolvePanelEnergies(const CCavityPanelSystem& system, int S,
                                                const Matrix& E, const FlagVector& c, int band,
                                                CSolveReport& report, Vector& x) {
  const CQELSOModelInfo& info = system.info;
  const size_t nP = Size(system.nP);
  std::vector<size_t> unconnected;
  Vector known(nP, 0.0);
  // A measured ratio goes into both vectors: x is the result, known the input of the solve, where
  // the zeros of the unconnected panels add nothing. x must already hold nP entries.
  for (size_t i = 0; i < nP; ++i) {
    if (c[i] == 1)
      x[i] = known[i] = ErAt(info, S, system.panels[i], band);
    else
      unconnected.push_back(i);
  }
  if (unconnected.empty()) return;
  // The unconnected panels balance their power among themselves and with the connected
  // ones; S feeds none of them.
  SolveUnknownEnergies(E, known, {}, {}, system.nP, 0, unconnected, report, x);
}

void LimitCavityClfs(const Matrix& D1, const Matrix& G1, const Matrix& M_A, const Matrix& R1,
                     int nP, int nT, int nA, Matrix& D, Matrix& G, Matrix& A, Matrix& R) {
  const size_t P = Size(nP), T = Size(nT), N = Size(nA);
  // The CLFs out of each cavity into panels and targets, as one block of rows.
  Matrix stacked(P + T, Vector(N, 0.0));
  // Only the first N columns are taken, so a source row may be longer than N but not shorter.
  for (size_t i = 0; i < P; ++i) stacked[i] = Vector(M_A[i].begin(), M_A[i].begin() + N);
  for (size_t t = 0; t < T; ++t) stacked[P + t] = Vector(R1[t].begin(), R1[t].begin() + N);
  Matrix limited(P + T, Vector(N, 0.0));
  // Panels and targets are limited in one call because they draw on the same TDLF. With a TDLF of
  // 0.1, 0.06 into panels and 0.06 into targets would each pass alone, though together they take
  // 0.12.
  LimitTargetClfs(D1, G1, stacked, static_cast<int>(P + T), nA, nA, 1, D, G, limited);
  CopyNonZero(limited, 0, P, N, A);
  CopyNonZero(limited, P, T, N, R);
}

void LimitTargetSourceClfs(const Matrix& T1, const Matrix& M_T, int nP, int nT, Matrix& X,
                           Matrix& P) {
  const size_t nPs = Size(nP), T = Size(nT);
  Matrix stacked(T + nPs, Vector(T, 0.0));
  // Here the targets form the upper block, unlike in LimitCavityClfs, so that each TDLF T1[t][t]
  // lies on the diagonal of the stacked matrix.
  for (size_t t = 0; t < T; ++t) stacked[t] = Vector(T1[t].begin(), T1[t].begin() + T);
  for (size_t i = 0; i < nPs; ++i) stacked[T + i] = Vector(M_T[i].begin(), M_T[i].begin() + T);
  Matrix limited(T + nPs, Vector(T, 0.0)), residual(T + nPs, Vector(T, 0.0));
  // The residual is required by the call but is not handed back to the caller.
  LimitClfSumsToTdlf(stacked, static_cast<int>(T + nPs), nT, 1, limited, residual);
  CopyNonZero(limited, 0, T, T, X);
  CopyNonZero(limited, T, nPs, T, P);
}

void CQELSOCavity2PanelClfs::SolveBand(CStepRun& run, const CCavityPanelSystem& system, int band,
                                       Matrix& etad_aip2p5, Matrix& etad_tar2p5, Matrix& etad_aip5,
                                       Matrix& etag_aip5, Matrix& tr_aip5, Matrix& etad_tar5,
                                       const Matrix& E, const Matrix& D1, const Matrix& G1,
                                       const Matrix& R1, const Matrix& T1) {
  const CQELSOModelInfo& info = system.info;
  const int nA = system.nA, nP = system.nP, nT = system.nT;
  // Starting from the "no CLF" value matters for targets that are skipped below: their columns
  // keep it and enter the limits as no coupling.
  Matrix M_A(Size(nP), Vector(Size(nA), kAbsentClf));
  Matrix M_T(Size(nP), Vector(Size(nT), kAbsentClf));
  // Each source writes only its own column.
  run.ForEachReceiver(nA + nT, [&](int s) {
    const int S = system.sources[static_cast<size_t>(s)];
    // Only targets can be skipped; a cavity is solved whatever its energy-ratio types are.
    if (s >= nA && !HasPanelErTypeOne(info, S, system.panels)) return;
    FlagVector c(Size(nP));
    for (size_t i = 0; i < Size(nP); ++i) c[i] = ConnectedAt(info, S, system.panels[i]);
    Vector x(Size(nP), 0.0), y(Size(nP), 0.0), z(Size(nP), 0.0);
    SolvePanelEnergies(system, S, E, c, band, run.Report(), x);
    // Row i of the product is the panel's own loss minus what the other panels supply. A row {0.1,
    // -0.02} with energies {0.5, 1.0} gives 0.05 - 0.02 = 0.03, the power the source has to
    // provide, which is stored below as -0.03.
    MultiplyMatrixVector(E, x, nP, nP, y);
    FillNonPositiveTiny(y, c, nP, z);
    Matrix& M = s < nA ? M_A : M_T;
    const size_t column = static_cast<size_t>(s < nA ? s : s - nA);
    for (size_t i = 0; i < Size(nP); ++i) M[i][column] = -z[i];
  });
  // The limits need complete columns, so they run only after the pool has finished every source.
  LimitCavityClfs(D1, G1, M_A, R1, nP, nT, nA, etad_aip5, etag_aip5, etad_aip2p5, tr_aip5);
  LimitTargetSourceClfs(T1, M_T, nP, nT, etad_tar5, etad_tar2p5);
}

int CQELSOCavity2PanelClfs::Calculate(int mode) {
  assert((mode == 0 || mode == 1) && "the cavity-to-panel step has modes 0 and 1");
  // The assert disappears in builds with NDEBUG, so this test is what keeps a bad mode from
  // indexing past the two mode arrays.
  if (mode != 0 && mode != 1) return 0;
  CQELSOProject& project = CurrentProject();
  const CQELSOModelInfo& info = *project.GetModelInfo();
  const CQELSORadClfs& rad = *project.GetRadClfs();
  const CQELSOTrCLF2Targets& tr = *project.GetTrCLF2Targets();
  const CCavityPanelSystem system(info);
  const int nA = system.nA, nP = system.nP, nT = system.nT;
  // Mode 1 starts its target limits from what mode 0 left.
  const Array3D& T1 = mode == 0 ? tr.tr_tar1 : etad_tar5[0];
  // m selects the arrays written. Mode 1 reads etad_tar5[0] and writes etad_tar5[1], so its input
  // stays intact while the bands run.
  const size_t m = static_cast<size_t>(mode);
  const size_t uA = Size(nA), uP = Size(nP), uT = Size(nT);
  const unsigned tr1 = res::IDS_BTN_TR_CLF_TARGETS;
  if (!CheckStepInputs(info.FreqList.size(),
                       {{&rad.eta4[m], mode == 0 ? "eta4_0" : "eta4_1",
                         mode == 0 ? res::IDS_BTN_RAD_CLFS : res::IDS_BTN_RAD_CLFS2, uP, uP},
                        {&tr.etad1, "etad1", tr1, uA, uA},
                        {&tr.etag1, "etag1", tr1, uA, uA},
                        {&tr.tr_aip1, "tr_aip1", tr1, uT, uA},
                        {&T1, mode == 0 ? "tr_tar1" : "etad_tar5_0",
                         mode == 0 ? tr1 : res::IDS_BTN_CAVITY_PANEL_CLFS, uT, uT}}))
    return 0;
  auto sheet = [mode](const char* name) { return MakeModeSheetName(name, mode); };
  CBandLoop loop(info.FreqList);
  loop.Input(rad.eta4[m], nP, nP)
      .Input(tr.etad1, nA, nA)
      .Input(tr.etag1, nA, nA)
      .Input(tr.tr_aip1, nT, nA)
      .Input(T1, nT, nT);
  loop.Output(etad_aip2p5[m], sheet("etad_aip2p5"), info.PanelList, info.AIPList)
      .Output(etad_aip5[m], sheet("etad_aip5"), info.AIPList, info.AIPList)
      .Output(etag_aip5[m], sheet("etag_aip5"), info.AIPList, info.AIPList)
      .Output(tr_aip5[m], sheet("tr_aip5"), info.TargetList, info.AIPList)
      .Output(etad_tar2p5[m], sheet("etad_tar2p5"), info.PanelList, info.TargetList)
      .Output(etad_tar5[m], sheet("etad_tar5"), info.TargetList, info.TargetList);
  return loop.Run([&](CStepRun& run, int band, CBandPlanes& p) {
    // The output numbers follow the registration order above, but SolveBand takes both panel
    // matrices first, which is why p.out[4] (etad_tar2p5) comes second.
    SolveBand(run, system, band, p.out[0], p.out[4], p.out[1], p.out[2], p.out[3], p.out[5],
              p.in[0], p.in[1], p.in[2], p.in[3], p.in[4]);
  });
}

}  // namespace qelso
