// The "Cavity2PanelClfs" step: per band, the CLFs from each acoustic input cavity (AIPList)
// and from each target (TargetList) into the panels (PanelList). For a source S the
// energies of the panels relative to S are completed (measured ratios of the panels
// connected to S, the others solved from their power balance without input from S); the
// panel loss matrix of the radiation step times that vector is the power each panel lacks,
// taken as the CLF from S into it. Then the CLFs leaving each cavity (into panels, targets
// and other cavities) and each target (into other targets and panels) are limited against
// its TDLF. Run twice: mode 0 on the radiation step's mode 0 and the transmission step's
// target matrix, mode 1 on the radiation step's mode 1 and this step's own mode-0 targets.
//
// Arrays, one of each per mode m (0, 1), [band][row][column] over the bands of FreqList;
// dimensionless loss factors in the loss-matrix layout (TDLF on the diagonal, minus the CLF
// from the column's subsystem into the row's off it; -1e-20 for no CLF):
//   etad_aip2p5[m] [b][PanelList][AIPList]     minus the CLF from the cavity into the
//                                              panel, after the limits
//   etad_aip5[m]   [b][AIPList][AIPList]       cavity loss matrix after the limits
//   etag_aip5[m]   [b][AIPList][AIPList]       0.0 (the limits zero their residual)
//   tr_aip5[m]     [b][TargetList][AIPList]    minus the CLF from the cavity into the
//                                              target, after the limits
//   etad_tar2p5[m] [b][PanelList][TargetList]  minus the CLF from the target into the
//                                              panel, after the limits
//   etad_tar5[m]   [b][TargetList][TargetList] target loss matrix after the limits
// "/LF" sheets: the array names with "_0" or "_1".
#pragma once

#include <string>
#include <vector>

#include "app/model/steps/stepframe.h"
#include "app/model/toolkit/constants.h"

namespace qelso {

class CQELSOModelInfo;

// The names of the step resolved once per run: positions in SSList of the panels and of
// the sources (the AIP cavities, then the targets).
struct CCavityPanelSystem {
  explicit CCavityPanelSystem(const CQELSOModelInfo& info);

  const CQELSOModelInfo& info;
  int nA, nP, nT;
  std::vector<std::string> sourceNames;  // AIPList, then TargetList
  std::vector<int> sources;              // SSList positions of sourceNames
  std::vector<int> panels;               // SSList positions of PanelList
};

class CQELSOCavity2PanelClfs : public CMElement {
  DECLARE_SERIAL(CQELSOCavity2PanelClfs)
 public:
  static constexpr int kTypeId = 97;
  static constexpr const char* kElementName = "Cavity2PanelClfs";

  explicit CQELSOCavity2PanelClfs(CMElement* parent);
  ~CQELSOCavity2PanelClfs() override;
  void Serialize(CArchive& ar) override;

  // Every band of the current project into the six arrays of the mode (0 or 1). 1, or 0 on
  // a cancel (the bands done keep their values, the others stay 0) or a mode out of range.
  int Calculate(int mode);

  // One band. E: the radiation step's panel loss matrix (nP x nP); D1, G1 (nA x nA), R1
  // (nT x nA): the transmission step's cavity matrices; T1 (nT x nT): the target loss
  // matrix. The outputs are sized by the caller; the sources run on the run's pool.
  static void SolveBand(CStepRun& run, const CCavityPanelSystem& system, int band,
                        Matrix& etad_aip2p5, Matrix& etad_tar2p5, Matrix& etad_aip5,
                        Matrix& etag_aip5, Matrix& tr_aip5, Matrix& etad_tar5, const Matrix& E,
                        const Matrix& D1, const Matrix& G1, const Matrix& R1, const Matrix& T1);

  // x (nP): the energies of the panels relative to source position S (in SSList). c: the
  // connection of each panel to S.
  static void SolvePanelEnergies(const CCavityPanelSystem& system, int S, const Matrix& E,
                                 const FlagVector& c, int band, CSolveReport& report, Vector& x);

  // 1 when the energy-ratio type of (S, P) is 1 for at least one panel P.
  static int HasPanelErTypeOne(const CQELSOModelInfo& info, int S, const std::vector<int>& panels);

  ModeArrays etad_aip2p5, etad_aip5, etag_aip5, tr_aip5, etad_tar2p5, etad_tar5;

 protected:
  CQELSOCavity2PanelClfs();
};

// The limits of the cavity columns: the CLFs out of each cavity into the panels (M_A, nP x
// nA) and targets (R1, nT x nA) against its TDLF D1[k][k], then the cavity-to-cavity CLFs
// against what they leave (option 1). D (nA x nA), G (nA x nA, all 0), A (nP x nA) and R
// (nT x nA) receive the results; an entry of exactly 0.0 in A or R becomes -1e-20.
void LimitCavityClfs(const Matrix& D1, const Matrix& G1, const Matrix& M_A, const Matrix& R1,
                     int nP, int nT, int nA, Matrix& D, Matrix& G, Matrix& A, Matrix& R);

// The limits of the target columns: the CLFs out of each target into the other targets (T1,
// nT x nT) and into the panels (M_T, nP x nT) against its TDLF T1[t][t]. X (nT x nT) and
// P (nP x nT) receive the results; an entry of exactly 0.0 becomes -1e-20.
void LimitTargetSourceClfs(const Matrix& T1, const Matrix& M_T, int nP, int nT, Matrix& X,
                           Matrix& P);

// out := first, then second.
void JoinStringLists(std::vector<std::string>& out, const std::vector<std::string>& first,
                     const std::vector<std::string>& second);

}  // namespace qelso
