// The "A2SNegativeClfFix" step: per band, the panel-to-panel CLFs of the panel CLFs step
// revised so that the power balance of each panel connected to an acoustic input cavity
// holds when that cavity is excited. Where the cavity-to-panel step found the panels' CLFs
// explaining more than the panel's damping (a cavity-to-panel CLF that would be negative,
// kept there at 1e-20), the CLFs into the panel are scaled down by one common factor. The
// energies of the panels relative to the cavity are completed first (measured ratios of
// the connected panels, the others solved with every cavity feeding in). The revised matrix
// is then limited so that the CLFs leaving a panel take at most 0.99f of its TDLF.
//
// Arrays, each [band][PanelList][PanelList] over the bands of FreqList (row = receiving
// panel, column = source panel), dimensionless loss factors: TDLF on the diagonal, minus the
// CLF from the column's panel into the row's off it.
//   etad5a  the revised panel loss matrix after the limits
//   etag5a  0.0 (the limits zero their residual)
//   eta5a   etad5a + etag5a, so equal to etad5a
// "/LF" sheets: the array names.
#pragma once

#include <vector>

#include "app/model/steps/stepframe.h"
#include "app/model/toolkit/constants.h"

namespace qelso {

class CQELSOModelInfo;

// The names of the step resolved once per run: positions in SSList of the AIP cavities and
// of the panels.
struct CCavityFixSystem {
  explicit CCavityFixSystem(const CQELSOModelInfo& info);

  const CQELSOModelInfo& info;
  int nA, nP;
  std::vector<int> cavities;  // SSList positions of AIPList
  std::vector<int> panels;    // SSList positions of PanelList
};

class CQELSOA2SNegativeClfFix : public CMElement {
  DECLARE_SERIAL(CQELSOA2SNegativeClfFix)
 public:
  static constexpr int kTypeId = 104;
  static constexpr const char* kElementName = "A2SNegativeClfFix";

  explicit CQELSOA2SNegativeClfFix(CMElement* parent);
  ~CQELSOA2SNegativeClfFix() override;
  void Serialize(CArchive& ar) override;

  // Every band of the current project into the three arrays. 1, or 0 on a cancel (the bands
  // done keep their values, the others stay 0).
  int Calculate();

  // One band. L: the panel CLFs step's loss matrix (nP x nP); C: minus the CLF from each
  // cavity into each panel (nP x nA), mode 0 of the cavity-to-panel step. The cavities'
  // energies are solved on the run's pool; the rows are rewritten in cavity order.
  static void SolveBand(CStepRun& run, const CCavityFixSystem& system, int band, Matrix& etad,
                        Matrix& etag, Matrix& eta, const Matrix& L, const Matrix& C);

  // v (nP): the energies of the panels relative to cavity k (its AIPList position); c: the
  // connection of each panel to it.
  static void SolveCavityPanelEnergies(const CCavityFixSystem& system, int k, const Matrix& L,
                                       const Matrix& C, const FlagVector& c, int band,
                                       CSolveReport& report, Vector& v);

  // Row j of W := row j of L with its CLFs scaled by the factor that balances panel j under
  // cavity k (entries of L at -1e-20 or above, the diagonal among them, are kept). A factor
  // that is not finite or is negative (no scaling can balance the row) leaves row j of W as
  // it is. Returns 1 when the row was written.
  static int FixNegativeClfs(Matrix& W, const Matrix& L, const Matrix& C, const Vector& v, int k,
                             int j, int nP);

  Array3D etad5a, etag5a, eta5a;

 protected:
  CQELSOA2SNegativeClfFix();
};

}  // namespace qelso
