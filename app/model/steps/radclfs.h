// The "RadClfs" step element of the project tree: the radiation CLFs from each panel into
// each target, identified per band from the energy ratios of the panels, limited against
// the panels' loss budgets, and the panel loss matrix of the starting step split into what
// stays with the panels and what the limits took. Run twice: mode 0 from the panel CLFs,
// mode 1 from the structure-input-to-structure fix; each mode keeps its own arrays.
//
// Arrays of mode m, per band b (P = PanelList, T = TargetList; loss factors, no unit):
//   etad4[m]    [b][P][P]  panel loss matrix after the limits: the starting diagonal (TDLF),
//                          minus the CLF from panel (column) into panel (row) kept here
//   etag4[m]    [b][P][P]  what the limits removed from each off-diagonal entry, plus the
//                          starting residual; diagonal 0
//   eta_rad4[m] [b][T][P]  minus the radiation CLF from panel (column) into target (row),
//                          limited; -1e-20 where none was identified
//   eta4[m]     [b][P][P]  etad4[m] + etag4[m]
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CStepRun;

class CQELSORadClfs : public CMElement {
  DECLARE_SERIAL(CQELSORadClfs)
 public:
  static constexpr int kTypeId = 95;
  static constexpr const char* kElementName = "RadClfs";

  explicit CQELSORadClfs(CMElement* parent);
  ~CQELSORadClfs() override;
  void Serialize(CArchive& ar) override;

  // mode 0 or 1. 1 on success; 0 on a cancel or for another mode (nothing changed).
  int Calculate(int mode);
  // One band; D and G are the band planes of the starting step's etad and etag. The
  // targets' solves, and the trials of their searches, run on the run's threads.
  void SolveBand(CStepRun& run, Matrix& etad, Matrix& etag, Matrix& eta_rad, Matrix& eta,
                 const Matrix& D, const Matrix& G, int band);

  ModeArrays etad4, etag4, eta_rad4, eta4;

 protected:
  CQELSORadClfs();
};

}  // namespace qelso
