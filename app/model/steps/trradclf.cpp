/*
 * Revises one frequency band at a time the CLFs into the targets, then restores the loss budgets
 * those changes may have upset. Calculate checks the earlier steps' arrays, loads the target
 * levels and copies each band's planes into one reused work record, which SolveBand revises in
 * place. SolveBand first predicts the energies of all input cases, because every target's search
 * fits its whole column of cases, and limits the sums only after all searches are done. The cases
 * and the targets run on the pool and rely on each writing its own rows. Bands must be stored in
 * ascending order, since a rejected energy is replaced from the band before.
 */
#include "app/model/steps/trradclf.h"

#include <cassert>
#include <cmath>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/project.h"
#include "app/model/steps/cavity2panelclfs.h"
#include "app/model/steps/exterioridcgclf.h"
#include "app/model/steps/radclfdip.h"
#include "app/model/steps/sip2panelclfs.h"
#include "app/model/steps/stepshared.h"
#include "app/model/steps/trclf2targets.h"
#include "app/model/toolkit/toolkit.h"
#include "app/res/resource.h"

namespace qelso {

// Serialize reads by this schema number: raise it whenever the stored arrays change, and keep a
// branch there for the older layouts.
IMPLEMENT_SERIAL(CQELSOTrRadClf, CMElement, VERSIONABLE_SCHEMA | 2)

CQELSOTrRadClf::CQELSOTrRadClf(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
// The serialization runtime creates the object through this constructor, so there is no parent
// yet.
CQELSOTrRadClf::CQELSOTrRadClf() : CQELSOTrRadClf(nullptr) {}
CQELSOTrRadClf::~CQELSOTrRadClf() = default;

void CQELSOTrRadClf::Serialize(CArchive& ar) {
  // Schema 1 had no etad_tar2p6.
  SerializeArrays(ar, {&etad_aip6, &etag_aip6, &tr_aip6, &tr_tar6, &etad_panel6, &etag_panel6,
                       &eta_rad6, &etad_aip2p6});
  // The array sits between the first eight and the energies in the stream, so it cannot move
  // without breaking stored projects. The schema is asked for only when loading; an old project
  // gets an empty array instead of the values of a previous load.
  if (ar.IsStoring() || ar.GetObjectSchema() >= 2)
    SerializeArray3D(ar, etad_tar2p6);
  else
    etad_tar2p6.clear();
  SerializeArrays(ar, {&ei_aip, &ei_panel, &ei_tar});
  CMElement::Serialize(ar);
}

namespace {

// The energy a prediction falls back on in the first band.
constexpr double kFallbackEnergy = 1e-15;
// Step factor of the first search.
constexpr double kShrinkFactor = 0.5;

Matrix Zeros(int rows, int columns) { return Matrix(Size(rows), Vector(Size(columns), 0.0)); }

}  // namespace

// Keeps a reference to info, which must outlive this object. The positions are resolved here once,
// so the band work below can go by index instead of by name.
CTrRadSystem::CTrRadSystem(const CQELSOModelInfo& info)
    : info(info),
      nA(static_cast<int>(info.AIPList.size())),
      nP(static_cast<int>(info.PanelList.size())),
      nT(static_cast<int>(info.TargetList.size())),
      nS(static_cast<int>(info.SIPList.size())),
      nC(static_cast<int>(info.IPFileList.size())),
      aip(ResolveSubsystemPositions(info, info.AIPList)),
      panels(ResolveSubsystemPositions(info, info.PanelList)),
      targets(ResolveSubsystemPositions(info, info.TargetList)) {
  // A target is not a source of itself, hence the minus one: 2 cavities, 3 panels and 2 targets
  // give 2 + 3 + 2 - 1 = 6 sources, and for target 0 the last one, index 5, is target 1.
  const int N = nA + nP + nT - 1;
  for (size_t t = 0; t < Size(nT); ++t) {
    std::vector<std::string> names = info.AIPList;
    names.insert(names.end(), info.PanelList.begin(), info.PanelList.end());
    for (size_t s = 0; s < Size(nT); ++s)
      if (s != t) names.push_back(info.TargetList[s]);
    // Must be filled in the same order as names: index k has to mean the same source in the flags,
    // the partners, the start vector and the columns of the search matrix.
    std::vector<int> positions = aip;
    positions.insert(positions.end(), panels.begin(), panels.end());
    for (size_t s = 0; s < Size(nT); ++s)
      if (s != t) positions.push_back(targets[s]);
    FlagVector flags(Size(N));
    GetErTypeFlags(info, targets[t], positions, N, flags);
    erTypeFlags.push_back(std::move(flags));
    partners.push_back(BuildSymmetricPairIndex(names, N));
    // Moved only now, after the flags and the pair index have been built from the two lists.
    sources.push_back(std::move(positions));
    sourceNames.push_back(std::move(names));
  }
}

// The energy matrices depend on this sizing: SolveBand assigns them row by row or entry by entry,
// while Calculate replaces the other planes whole from the inputs.
void CTrRadBand::Size(const CTrRadSystem& s) {
  D_A = Zeros(s.nA, s.nA);
  G_A = Zeros(s.nA, s.nA);
  R_A = Zeros(s.nT, s.nA);
  D_T = Zeros(s.nT, s.nT);
  D_P = Zeros(s.nP, s.nP);
  G_P = Zeros(s.nP, s.nP);
  R_P = Zeros(s.nT, s.nP);
  M_A = Zeros(s.nP, s.nA);
  M_T = Zeros(s.nP, s.nT);
  EA = Zeros(s.nC, s.nA);
  EP = Zeros(s.nC, s.nP);
  ET = Zeros(s.nC, s.nT);
}

// Column j of G_0 enters the system only when cavity j is the driven one, so every column has a
// different matrix and needs a solve of its own.
void SolveCavityResponses(CStepRun& run, const Matrix& K_A, const Matrix& G_0, int nA, double omega,
                          Matrix& H) {
  const size_t N = Size(nA);
  // Each column writes only its own column of H.
  run.ForEachReceiver(nA, [&](int jj) {
    const size_t j = static_cast<size_t>(jj);
    // A private copy, because K_A is shared by the columns running at the same time.
    Matrix L(K_A.begin(), K_A.begin() + static_cast<std::ptrdiff_t>(N));
    for (size_t i = 0; i < N; ++i) L[i][j] = L[i][j] + G_0[i][j];
    Vector u(N, 0.0), x(N, 0.0);
    // Unit power: loss factor times energy equals power over omega. At 1000 Hz omega is about
    // 6283.2 and the entry about 1.59e-4. H therefore holds joules per unit of power.
    u[j] = 1.0 / omega;
    SolveLinearSystem(L, u, nA, x, run.Report());
    for (size_t i = 0; i < N; ++i) H[i][j] = x[i];
  });
}

// Only the driven cavities are unknowns: a reduced system finds their powers, then all cavities
// respond to them. With H = [[2, 0.5], [1, 4]] and e = [6, 0] the reduced system is 2 q = 6, so Q
// = [3, 0] and E = [6, 3]: the given 6 is reproduced and the undriven cavity receives 3. The
// factor 1 / omega in H cancels between the two stages.
void SolveCavityEnergies(const Matrix& H, const Vector& e, int nA, CSolveReport& report,
                         Vector& E) {
  const size_t N = Size(nA);
  std::vector<size_t> in;
  for (size_t k = 0; k < N; ++k)
    if (e[k] != 0.0) in.push_back(k);
  const size_t r = in.size();
  Matrix Hin(r, Vector(r, 0.0));
  Vector ein(r, 0.0), q(r, 0.0);
  for (size_t i = 0; i < r; ++i) {
    for (size_t j = 0; j < r; ++j) Hin[i][j] = H[in[i]][in[j]];
    ein[i] = e[in[i]];
  }
  SolveLinearSystem(Hin, ein, static_cast<int>(r), q, report);
  // The undriven cavities keep zero power, though not zero energy.
  Vector Q(N, 0.0);
  for (size_t i = 0; i < r; ++i) Q[in[i]] = q[i];
  MultiplyMatrixVector(H, Q, nA, nA, E);
}

// Works on energies throughout, so omega cancels and does not appear. negG_S must already have its
// sign turned, so that its entries are gains on the right-hand side.
void SolvePanelCaseEnergies(const Matrix& K_P, const Matrix& negG_S, const Vector& s, int nP,
                            int nS, CSolveReport& report, Vector& z) {
  Vector y(Size(nP), 0.0);
  MultiplyMatrixVector(negG_S, s, nP, nS, y);
  SolveLinearSystem(K_P, y, nP, z, report);
}

// Example with one target: D_T = 0.02, B = [0.004, 0.001] and v = [1e-5, 2e-5] give a right-hand
// side of 6e-8 and w = 3e-6. The columns of B and the entries of v must follow the same order,
// cavities before panels.
void SolveTargetCaseEnergies(const Matrix& D_T, const Matrix& B, const Vector& v, int nT, int nAP,
                             CSolveReport& report, Vector& w) {
  Vector rhs(Size(nT), 0.0);
  MultiplyMatrixVector(B, v, nT, nAP, rhs);
  SolveLinearSystem(D_T, rhs, nT, w, report);
}

// In band 3, case 1, a value of -4e-9 for subsystem 2 becomes E[2][1][2]. NaN is replaced too, as
// it is not finite. The stored value may itself be a replacement, so one good energy can carry
// over several bands.
void ReplaceNegativeEnergies(Vector& x, int n, int c, const Array3D& E, int band) {
  assert((band <= 0 || static_cast<size_t>(band) <= E.size()) &&
         "ReplaceNegativeEnergies: the previous band is not stored");
  for (size_t k = 0; k < Size(n); ++k) {
    // +Inf from a near-singular system must not reach the stored energies either.
    if (std::isfinite(x[k]) && x[k] >= 0.0) continue;
    x[k] = band > 0 ? E[static_cast<size_t>(band - 1)][static_cast<size_t>(c)][k] : kFallbackEnergy;
  }
}

// Row numbers and source numbers differ, because the panels have no row of their own. With 2
// cavities, 3 panels and 3 targets, rows 0 and 1 are sources 0 and 1, while rows 2 and 3 are
// sources 5 and 6.
void BuildMassLawWeights(const CTrRadSystem& s, int t, int band, const Vector& x0, Matrix& W) {
  const CQELSOModelInfo& info = s.info;
  FillMatrix(0.0, s.nA + s.nT - 1, s.nP, W);
  const std::vector<int>& src = s.sources[static_cast<size_t>(t)];
  // Rows: the cavities (sources 0..nA-1), then the other targets (sources nA + nP + j).
  for (size_t row = 0; row < Size(s.nA + s.nT - 1); ++row) {
    const size_t k = row < Size(s.nA) ? row : row + Size(s.nP);
    const int from = src[k];
    // A CLF at the "none" level (1e-20: no path, or nothing found) bounds nothing: as a
    // mass-law limit it would wipe the radiation of every panel it touches. Connected or not,
    // as in the export's split.
    if (!(x0[k] > kPresentClf)) continue;
    for (size_t p = 0; p < Size(s.nP); ++p)
      if (ConnectedAt(info, from, s.panels[p]) != 0)
        W[row][p] = ErAt(info, from, s.panels[p], band);
  }
}

namespace {

// Target t's two searches over its N sources; writes only row t of R_A, R_P and D_T.
void SolveTarget(const CTrRadSystem& s, int t, int band, double rate, CTrRadBand& p) {
  const CQELSOModelInfo& info = s.info;
  const size_t T = static_cast<size_t>(t), nA = Size(s.nA), nP = Size(s.nP), nT = Size(s.nT);
  const int N = s.nA + s.nP + s.nT - 1;
  const size_t UN = Size(N), nC = Size(s.nC);
  const std::vector<int>& src = s.sources[T];
  const int target = s.targets[T];
  Vector x0(UN, 0.0), u1(UN, 0.0), u2(UN, 0.0);
  // The planes hold minus the CLFs and the searches work on positive ones, so the sign turns here
  // and again on the way back. An absent pair, stored as -1e-20, starts as 1e-20.
  for (size_t k = 0; k < nA; ++k) x0[k] = -p.R_A[T][k];
  for (size_t q = 0; q < nP; ++q) x0[nA + q] = -p.R_P[T][q];
  for (size_t s2 = 0, j = nA + nP; s2 < nT; ++s2)
    if (s2 != T) x0[j++] = -p.D_T[T][s2];
  for (size_t k = 0; k < UN; ++k) {
    // Two bounds per source, passed to both searches: one belongs to the pair of source and
    // target, the other is the source's own TDLF.
    u1[k] = MaxClfAt(info, src[k], target, band);
    u2[k] = TdlfAt(info, src[k], band);
  }
  // One row per case: the energies of the sources times their CLFs should add up to the target's
  // TDLF times its energy. A target with TDLF 0.02 and 3e-6 J needs 6e-8 from its sources.
  Matrix A(nC, Vector(UN, 0.0));
  Vector y(nC, 0.0);
  const double tdlf = TdlfAt(info, target, band);
  for (size_t c = 0; c < nC; ++c) {
    for (size_t k = 0; k < nA; ++k) A[c][k] = p.EA[c][k];
    for (size_t q = 0; q < nP; ++q) A[c][nA + q] = p.EP[c][q];
    for (size_t s2 = 0, j = nA + nP; s2 < nT; ++s2)
      if (s2 != T) A[c][j++] = p.ET[c][s2];
    y[c] = tdlf * p.ET[c][T];
  }
  const FlagVector rowFlags(nC, 1), all(UN, 1);
  Matrix W;
  W.assign(Size(s.nA + s.nT - 1), Vector(nP, 0.0));
  BuildMassLawWeights(s, t, band, x0, W);
  Vector x1(UN, 0.0), x2(UN, 0.0);
  // The second search starts from x1, the result of the first, so the two cannot be swapped. They
  // differ in step factor and in flags: the first has every source flagged, the second takes the
  // energy-ratio type flags.
  RefineTransmissionClfs(kShrinkFactor, A, x0, y, u1, u2, rowFlags, all, s.partners[T], W, s.nA,
                         s.nP, s.nT - 1, rate, s.nC, x1);
  RefineTransmissionClfs(static_cast<double>(kGrowFactor), A, x1, y, u1, u2, rowFlags,
                         s.erTypeFlags[T], s.partners[T], W, s.nA, s.nP, s.nT - 1, rate, s.nC, x2);
  for (size_t k = 0; k < nA; ++k) p.R_A[T][k] = -x2[k];
  for (size_t q = 0; q < nP; ++q) p.R_P[T][q] = -x2[nA + q];
  // Skips the diagonal, which holds the target's TDLF and must survive the search.
  for (size_t s2 = 0, j = nA + nP; s2 < nT; ++s2)
    if (s2 != T) p.D_T[T][s2] = -x2[j++];
}

}  // namespace

// The order matters: energies come from the planes as they arrive, the searches then overwrite
// R_A, R_P and the rows of D_T, and the limiters work on what the searches left.
void CQELSOTrRadClf::SolveBand(CStepRun& run, const CTrRadSystem& s, int band, double rate,
                               const Matrix& G_0, const Matrix& G_S, const Array3D& ei_aip_done,
                               const Array3D& ei_panel_done, const Array3D& ei_tar_done,
                               CTrRadBand& p) {
  const CQELSOModelInfo& info = s.info;
  const int nA = s.nA, nP = s.nP, nT = s.nT, nS = s.nS, nC = s.nC;
  Matrix K_A = Zeros(nA, nA), K_P = Zeros(nP, nP);
  AddMatrices(p.D_A, p.G_A, nA, nA, K_A);
  AddMatrices(p.D_P, p.G_P, nP, nP, K_P);
  // Zero or less means no measured level for that target and case, and the prediction is used. The
  // levels must have been loaded before, which Calculate does ahead of the loop.
  Matrix TE = Zeros(nC, nT);
  for (int c = 0; c < nC; ++c)
    for (int t = 0; t < nT; ++t)
      TE[static_cast<size_t>(c)][static_cast<size_t>(t)] = info.GetTargetEnergy(t, c, band);

  // What every case of the band shares: the cavity responses, -G_S, and -R_A beside -R_P.
  const double pi = 4.0 * std::atan(1.0);
  const double omega = 2.0 * pi * info.GetFrequency(band);
  Matrix H = Zeros(nA, nA);
  SolveCavityResponses(run, K_A, G_0, nA, omega, H);
  Matrix negG_S = Zeros(nP, nS), B = Zeros(nT, nA + nP);
  for (size_t i = 0; i < Size(nP); ++i)
    for (size_t k = 0; k < Size(nS); ++k) negG_S[i][k] = -G_S[i][k];
  for (size_t t = 0; t < Size(nT); ++t) {
    for (size_t k = 0; k < Size(nA); ++k) B[t][k] = -p.R_A[t][k];
    for (size_t q = 0; q < Size(nP); ++q) B[t][Size(nA) + q] = -p.R_P[t][q];
  }
  Matrix ae = Zeros(nC, nA), se = Zeros(nC, nS);
  info.GetAcousticInputPlane(ae, band);
  info.GetStructureInputPlane(se, band);

  // The cases are independent; each writes only its own row of EA, EP and ET.
  run.ForEachReceiver(nC, [&](int cc) {
    const size_t c = static_cast<size_t>(cc);
    CSolveReport& report = run.Report();
    Vector E(Size(nA), 0.0), z(Size(nP), 0.0), w(Size(nT), 0.0);
    SolveCavityEnergies(H, ae[c], nA, report, E);
    ReplaceNegativeEnergies(E, nA, cc, ei_aip_done, band);
    SolvePanelCaseEnergies(K_P, negG_S, se[c], nP, nS, report, z);
    ReplaceNegativeEnergies(z, nP, cc, ei_panel_done, band);
    // Built after the replacements, so a rejected cavity or panel energy does not spread into the
    // target prediction.
    Vector v(E);
    v.insert(v.end(), z.begin(), z.end());
    SolveTargetCaseEnergies(p.D_T, B, v, nT, nA + nP, report, w);
    ReplaceNegativeEnergies(w, nT, cc, ei_tar_done, band);
    p.EA[c] = E;
    p.EP[c] = z;
    // A measured level wins even over a replaced prediction. It is also what the next band finds
    // when it needs a fallback for this target.
    for (size_t t = 0; t < Size(nT); ++t) p.ET[c][t] = TE[c][t] > 0.0 ? TE[c][t] : w[t];
  });

  // Each target's search reads and writes only its own rows, so the targets run together.
  run.ForEachReceiver(nT, [&](int t) { SolveTarget(s, t, band, rate, p); });

  // A search revises one target's row, but a budget concerns a source's column across all targets.
  // The sums can therefore be checked only now, with every row finished. Results go into separate
  // matrices because the limiters still read the old planes.
  Matrix D = Zeros(nA, nA), G = Zeros(nA, nA), MA = Zeros(nP, nA), RA = Zeros(nT, nA);
  LimitCavityClfs(p.D_A, p.G_A, p.M_A, p.R_A, nP, nT, nA, D, G, MA, RA);
  p.D_A = std::move(D);
  p.G_A = std::move(G);
  p.M_A = std::move(MA);
  p.R_A = std::move(RA);

  Matrix X = Zeros(nT, nT), MT = Zeros(nP, nT);
  LimitTargetSourceClfs(p.D_T, p.M_T, nP, nT, X, MT);
  p.D_T = std::move(X);
  p.M_T = std::move(MT);

  // The limiter leaves the residual's diagonal as it finds it: start from G_P.
  Matrix DP = Zeros(nP, nP), GP = p.G_P, RP = Zeros(nT, nP);
  // Example: a panel with TDLF 0.01 and radiation CLFs of 0.008 and 0.004 exceeds its budget with
  // 0.012. They are scaled by 0.0099 / 0.012 = 0.825 to 0.0066 and 0.0033, which leaves 0.0001 for
  // its CLFs into other panels.
  LimitTargetClfs(p.D_P, p.G_P, p.R_P, nT, nP, nP, 0, DP, GP, RP);
  p.D_P = std::move(DP);
  p.G_P = std::move(GP);
  p.R_P = std::move(RP);
}

int CQELSOTrRadClf::Calculate() {
  CQELSOProject& project = CurrentProject();
  CQELSOModelInfo& info = *project.GetModelInfo();
  const CQELSOCavity2PanelClfs& c2p = *project.GetCavity2PanelClfs();
  const CQELSOExteriorIDCGClf& idcg = *project.GetExteriorIDCGClf();
  const CQELSOSip2PanelClfs& sip = *project.GetSip2PanelClfs();
  const CQELSORadClfDip& dip = *project.GetRadClfDip();
  const CTrRadSystem s(info);
  const int nA = s.nA, nP = s.nP, nT = s.nT, nS = s.nS;
  const size_t bands = info.FreqList.size();
  const size_t A = Size(nA), P = Size(nP), T = Size(nT), C = Size(s.nC), S = Size(nS);
  const unsigned c2p2 = res::IDS_BTN_CAVITY_PANEL_CLFS2, dip2 = res::IDS_BTN_RAD_CLF_DIP;
  // Comes before any result array is resized, so a failed check returns 0 with the previous
  // results intact.
  if (!CheckStepInputs(bands, {{&c2p.etad_aip5[1], "etad_aip5_1", c2p2, A, A},
                               {&c2p.etag_aip5[1], "etag_aip5_1", c2p2, A, A},
                               {&c2p.tr_aip5[1], "tr_aip5_1", c2p2, T, A},
                               {&c2p.etad_tar5[1], "etad_tar5_1", c2p2, T, T},
                               {&c2p.etad_aip2p5[1], "etad_aip2p5_1", c2p2, P, A},
                               {&c2p.etad_tar2p5[1], "etad_tar2p5_1", c2p2, P, T},
                               {&idcg.etag0a, "etag0a", res::IDS_BTN_EXTERIOR_IDCG_CLF, A, A},
                               {&sip.etag3[1], "etag3_1", res::IDS_BTN_SIP_PANEL_CLFS2, P, S},
                               {&dip.etad4a, "etad4a", dip2, P, P},
                               {&dip.etag4a, "etag4a", dip2, P, P},
                               {&dip.eta_rad4a, "eta_rad4a", dip2, T, P}}))
    return 0;
  for (Array3D* a : {&etad_aip6, &etag_aip6}) SizeArray3D(*a, bands, A, A);
  SizeArray3D(tr_aip6, bands, T, A);
  SizeArray3D(tr_tar6, bands, T, T);
  for (Array3D* a : {&etad_panel6, &etag_panel6}) SizeArray3D(*a, bands, P, P);
  SizeArray3D(eta_rad6, bands, T, P);
  SizeArray3D(etad_aip2p6, bands, P, A);
  SizeArray3D(etad_tar2p6, bands, P, T);
  SizeArray3D(ei_aip, bands, C, A);
  SizeArray3D(ei_panel, bands, C, P);
  SizeArray3D(ei_tar, bands, C, T);
  info.ReadTargetSpl();

  CBandLoop loop(info.FreqList);
  // The order of these calls fixes the indices of p.in used in the loop body: etag0a is 6, etag3
  // is 7 and the radiation dip planes are 8 to 10. Inserting an input shifts all that follow.
  loop.Input(c2p.etad_aip5[1], nA, nA)
      .Input(c2p.etag_aip5[1], nA, nA)
      .Input(c2p.tr_aip5[1], nT, nA)
      .Input(c2p.etad_tar5[1], nT, nT)
      .Input(c2p.etad_aip2p5[1], nP, nA)
      .Input(c2p.etad_tar2p5[1], nP, nT)
      .Input(idcg.etag0a, nA, nA)
      .Input(sip.etag3[1], nP, nS)
      .Input(dip.etad4a, nP, nP)
      .Input(dip.etag4a, nP, nP)
      .Input(dip.eta_rad4a, nT, nP);
  // As with the inputs, the position here is the index into p.out. The energy arrays are outputs
  // and also the fallback source handed to SolveBand.
  loop.Output(etad_aip6, "etad_aip6", info.AIPList, info.AIPList)
      .Output(etag_aip6, "etag_aip6", info.AIPList, info.AIPList)
      .Output(tr_aip6, "tr_aip6", info.TargetList, info.AIPList)
      .Output(tr_tar6, "tr_tar6", info.TargetList, info.TargetList)
      .Output(etad_panel6, "etad_panel6", info.PanelList, info.PanelList)
      .Output(etag_panel6, "etag_panel6", info.PanelList, info.PanelList)
      .Output(eta_rad6, "eta_rad6", info.TargetList, info.PanelList)
      .Output(etad_aip2p6, "etad_aip2p6", info.PanelList, info.AIPList)
      .Output(etad_tar2p6, "etad_tar2p6", info.PanelList, info.TargetList)
      .Output(ei_aip, "ei_aip", info.IPFileList, info.AIPList)
      .Output(ei_panel, "ei_panel", info.IPFileList, info.PanelList)
      .Output(ei_tar, "ei_tar", info.IPFileList, info.TargetList);
  // One record serves all bands, so the bands must not run at the same time.
  CTrRadBand band;
  band.Size(s);
  return loop.Run([&](CStepRun& run, int b, CBandPlanes& p) {
    // The INPUT sheet is read here, on the step's thread, once per band: the searches run
    // on the pool and may not touch it.
    const double rate = info.GetMassLawClfRate();
    // Copies, because SolveBand changes these planes in place; planes 6 and 7 are only read and go
    // in directly.
    band.D_A = p.in[0];
    band.G_A = p.in[1];
    band.R_A = p.in[2];
    band.D_T = p.in[3];
    band.M_A = p.in[4];
    band.M_T = p.in[5];
    band.D_P = p.in[8];
    band.G_P = p.in[9];
    band.R_P = p.in[10];
    SolveBand(run, s, b, rate, p.in[6], p.in[7], ei_aip, ei_panel, ei_tar, band);
    p.out[0] = band.D_A;
    p.out[1] = band.G_A;
    p.out[2] = band.R_A;
    p.out[3] = band.D_T;
    p.out[4] = band.D_P;
    p.out[5] = band.G_P;
    p.out[6] = band.R_P;
    p.out[7] = band.M_A;
    p.out[8] = band.M_T;
    p.out[9] = band.EA;
    p.out[10] = band.EP;
    p.out[11] = band.ET;
  });
}

}  // namespace qelso
