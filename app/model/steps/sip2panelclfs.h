// The "Sip2PanelClfs" step: per band, the CLFs from each structure input subsystem
// (SIPList) into the panels (PanelList). For an input S the energies of the panels and of
// the targets relative to S are completed: a measured ratio (above 1e-10) stands; an
// unmeasured target is estimated from the measured panels and targets through its power
// balance; the unmeasured panels are solved from theirs. The panel loss matrix times the
// panel energies is the power each panel lacks, taken as the CLF from S into it (1e-20 for
// a panel whose ratio is not measured or whose lack is not positive). Run twice: mode 0 on
// the acoustic-to-structure fix and mode 0 of the radiation and cavity-to-panel steps, mode 1
// on the structure-input-to-structure fix and their mode 1.
//
// Arrays, one of each per mode m (0, 1), [band][row][column] over the bands of FreqList:
//   etad3[m] [b][SIPList][SIPList]  loss matrix of the inputs: TDLF of S on the diagonal,
//                                   -1e-20 elsewhere (dimensionless)
//   etag3[m] [b][PanelList][SIPList] minus the CLF from the input into the panel
//                                   (dimensionless)
//   er3[m]   [b][SIPList][PanelList] energy of the panel over that of the input, completed
//                                   (J/J)
// Built during a run and only dumped: er_si2tar3 [b][SIPList][TargetList], the completed
// ratios of the targets (J/J). "/LF" sheets: the names with "_0" or "_1".
#pragma once

#include <string>
#include <vector>

#include "app/model/steps/stepframe.h"
#include "app/model/toolkit/constants.h"

namespace qelso {

class CQELSOModelInfo;

// The names of the step resolved once per run: positions in SSList of the inputs, panels
// and targets.
struct CStructureInputSystem {
  explicit CStructureInputSystem(const CQELSOModelInfo& info);

  const CQELSOModelInfo& info;
  int nS, nP, nT;
  std::vector<int> inputs;   // SSList positions of SIPList
  std::vector<int> panels;   // SSList positions of PanelList
  std::vector<int> targets;  // SSList positions of TargetList
};

class CQELSOSip2PanelClfs : public CMElement {
  DECLARE_SERIAL(CQELSOSip2PanelClfs)
 public:
  static constexpr int kTypeId = 94;
  static constexpr const char* kElementName = "Sip2PanelClfs";

  explicit CQELSOSip2PanelClfs(CMElement* parent);
  ~CQELSOSip2PanelClfs() override;
  void Serialize(CArchive& ar) override;

  // Every band of the current project into the three arrays of the mode (0 or 1). 1, or 0 on
  // a cancel (the bands done keep their values, the others stay 0) or a mode out of range.
  int Calculate(int mode);

  // One band. W: panel loss matrix (nP x nP); Q: minus the CLF from each target into each
  // panel (nP x nT); R: minus the radiation CLF from each panel into each target (nT x nP);
  // X: target loss matrix (nT x nT). Outputs sized by the caller: etad3 (nS x nS), etag3
  // (nP x nS), er3 (nS x nP), er_si2tar3 (nS x nT). The inputs run on the run's pool.
  static void SolveBand(CStepRun& run, const CStructureInputSystem& system, int band, Matrix& etad3,
                        Matrix& etag3, Matrix& er3, Matrix& er_si2tar3, const Matrix& W,
                        const Matrix& Q, const Matrix& R, const Matrix& X);

  // e[i] := ER(S, names[i]) (positions in SSList), f[i] := 1 when it is above 1e-10, else 0.
  static void ReadSourceErs(const CQELSOModelInfo& info, int S, const std::vector<int>& names,
                            int band, Vector& e, FlagVector& f);

  // Each unmeasured target from its power balance with the measured panels and targets
  // only. A target whose TDLF is 0.0 has no balance to give its energy: its ratio stays as
  // read.
  static void EstimateUnmeasuredTargetEnergies(const CStructureInputSystem& system, int band,
                                               Vector& eT, const Vector& eP, const FlagVector& fP,
                                               const FlagVector& fT, const Matrix& R,
                                               const Matrix& X);

  // The unmeasured panels from their power balance (nothing when every panel is measured).
  static void SolveUnmeasuredPanelEnergies(int nP, int nT, Vector& eP, const Matrix& W,
                                           const FlagVector& fP, const Matrix& Q, const Vector& eT,
                                           CSolveReport& report);

  ModeArrays etad3, etag3, er3;

 protected:
  CQELSOSip2PanelClfs();
};

}  // namespace qelso
