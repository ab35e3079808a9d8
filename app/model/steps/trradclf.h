// The "TrRadClf" step: per band, every CLF into each target revised together — from the
// acoustic input cavities, from the panels (radiation) and from the other targets. For each
// input case the energies of the cavities, panels and targets are predicted from the
// measured input energies and the earlier steps' loss matrices (a target's measured level
// replaces its prediction where the INPUT sheet gives one). Then, target by target, two
// coordinate searches with the mass-law limit fit the target's power balance over all cases,
// and the loss budgets of the cavities, targets and panels are enforced again. These are the
// last CLFs of the pipeline; the export step writes them into the SEA model.
//
// Arrays, [band][row][column] over the bands of FreqList. nA = AIPList, nP = PanelList,
// nT = TargetList, nC = IPFileList (input cases). Loss matrices: the loss factor on the
// diagonal, minus the CLF from the column's subsystem into the row's off it, -1e-20 for
// none; loss factors have no unit, energies are in J.
//   etad_aip6   [b][nA][nA]  cavity loss matrix after the cavity limits
//   etag_aip6   [b][nA][nA]  residual of the cavity limits (0.0: they zero it)
//   tr_aip6     [b][nT][nA]  minus the CLF from the cavity into the target
//   tr_tar6     [b][nT][nT]  target loss matrix after the target limits
//   etad_panel6 [b][nP][nP]  panel loss matrix after the panel limits
//   etag_panel6 [b][nP][nP]  what the panel limits cut off, plus the radiation dip step's
//                            residual
//   eta_rad6    [b][nT][nP]  minus the radiation CLF from the panel into the target
//   etad_aip2p6 [b][nP][nA]  minus the CLF from the cavity into the panel, after the limits
//   etad_tar2p6 [b][nP][nT]  minus the CLF from the target into the panel, after the limits
//   ei_aip      [b][nC][nA]  predicted energy of each cavity in each input case, J
//   ei_panel    [b][nC][nP]  predicted energy of each panel in each input case, J
//   ei_tar      [b][nC][nT]  energy of each target in each input case (the measured one
//                            where the INPUT sheet has a level), J
// "/LF" sheets: the array names.
#pragma once

#include <string>
#include <vector>

#include "app/model/steps/stepframe.h"
#include "app/model/toolkit/constants.h"

namespace qelso {

class CQELSOModelInfo;

// The names of the step resolved once per run, and what depends on names only.
struct CTrRadSystem {
  explicit CTrRadSystem(const CQELSOModelInfo& info);

  const CQELSOModelInfo& info;
  int nA, nP, nT, nS, nC;
  std::vector<int> aip, panels, targets;  // SSList positions of AIPList, PanelList, TargetList
  // Per target t: the N = nA + nP + nT - 1 sources of its search (the cavities, the panels,
  // then the other targets in list order), by SSList position and by name; the energy-ratio
  // type flags of the second search and the mirror partners among them.
  std::vector<std::vector<int>> sources;
  std::vector<std::vector<std::string>> sourceNames;
  std::vector<FlagVector> erTypeFlags;
  std::vector<FlagVector> partners;
};

// The planes of one band that the step revises, and the energies it predicts.
struct CTrRadBand {
  Matrix D_A, G_A;    // nA x nA: cavity loss matrix and residual (cavity-to-panel, mode 1)
  Matrix R_A;         // nT x nA: minus the CLFs from the cavities into the targets
  Matrix D_T;         // nT x nT: target loss matrix
  Matrix D_P, G_P;    // nP x nP: panel loss matrix and residual (radiation dip step)
  Matrix R_P;         // nT x nP: minus the radiation CLFs
  Matrix M_A;         // nP x nA: minus the CLFs from the cavities into the panels
  Matrix M_T;         // nP x nT: minus the CLFs from the targets into the panels
  Matrix EA, EP, ET;  // nC x nA, nC x nP, nC x nT: energies of the band's cases

  // Every matrix at its size, 0.0.
  void Size(const CTrRadSystem& system);
};

class CQELSOTrRadClf : public CMElement {
  DECLARE_SERIAL(CQELSOTrRadClf)
 public:
  static constexpr int kTypeId = 99;
  static constexpr const char* kElementName = "TrRadClf";

  explicit CQELSOTrRadClf(CMElement* parent);
  ~CQELSOTrRadClf() override;
  void Serialize(CArchive& ar) override;

  // Reads the target levels of the INPUT sheet into the model information, then every band
  // of the current project. 1, or 0 on a cancel (the bands done keep their values and
  // energies, the others stay 0).
  int Calculate();

  // One band. G_0 (nA x nA): the exterior IDCG CLFs; G_S (nP x nS): the structure-input-to-
  // panel residual (mode 1). p holds the input planes on entry and the revised ones on
  // return, with the band's energies. done: the energy arrays, whose band band - 1 a
  // negative or non-finite prediction falls back on. rate: the mass-law CLF rate as a
  // fraction. Cases and targets run on the run's pool; nothing here touches the
  // spreadsheet.
  static void SolveBand(CStepRun& run, const CTrRadSystem& system, int band, double rate,
                        const Matrix& G_0, const Matrix& G_S, const Array3D& ei_aip_done,
                        const Array3D& ei_panel_done, const Array3D& ei_tar_done, CTrRadBand& p);

  Array3D etad_aip6, etag_aip6, tr_aip6, tr_tar6, etad_panel6, etag_panel6, eta_rad6, etad_aip2p6,
      etad_tar2p6, ei_aip, ei_panel, ei_tar;

 protected:
  CQELSOTrRadClf();
};

// The responses H (nA x nA) of the cavities: column j solves (K_A with column j of G_0 added
// to its column j) x = u, u_j = 1 / omega, every other entry 0. The same for every case of
// a band; its columns run on the run's pool.
void SolveCavityResponses(CStepRun& run, const Matrix& K_A, const Matrix& G_0, int nA, double omega,
                          Matrix& H);
// The cavity energies E (nA) of one case from its acoustic input energies e (nA): the input
// cavities (e_k != 0.0) take the powers that give them their energies, E = H Q. No input:
// all 0.0.
void SolveCavityEnergies(const Matrix& H, const Vector& e, int nA, CSolveReport& report, Vector& E);
// Panel energies z (nP) of one case: K_P z = (-G_S) s, s the structure input energies (nS).
void SolvePanelCaseEnergies(const Matrix& K_P, const Matrix& negG_S, const Vector& s, int nP,
                            int nS, CSolveReport& report, Vector& z);
// Target energies w (nT) of one case: D_T w = B v, v the case's cavity then panel energies,
// B = -R_A beside -R_P (nT x (nA + nP)).
void SolveTargetCaseEnergies(const Matrix& D_T, const Matrix& B, const Vector& v, int nT, int nAP,
                             CSolveReport& report, Vector& w);
// Every x[k] that is not finite or is negative becomes E[band - 1][c][k] (the previous
// band's value of the same case and subsystem), or 1e-15 in band 0. 0.0 stays.
void ReplaceNegativeEnergies(Vector& x, int n, int c, const Array3D& E, int band);

// W ((nA + nT - 1) x nP) of target t: row k the ER from cavity A_k to each connected panel,
// row nA + j the ER from the j-th other target; 0.0 for an unconnected pair. x0 holds the
// start CLFs into the target in source order; a row whose source's CLF is at the "none"
// level (at most 1e-15) stays 0.0.
void BuildMassLawWeights(const CTrRadSystem& system, int t, int band, const Vector& x0, Matrix& W);

}  // namespace qelso
