// The "SI2SNegativeClfFix" step: per band, the panel-to-panel CLFs of the acoustic-to-
// structure fix revised so that the power balance of each panel holds under every
// structure input. Where the structure-input-to-panel step found the panels' CLFs
// explaining more than the panel's damping (a CLF from the input that would be negative,
// kept there at 1e-20), the CLFs into the panel are scaled down: per receiving panel by the
// smallest balancing factor over all inputs (1 where its ratio is not measured under an
// input). The revised matrix is then limited so that the CLFs leaving a panel take at most
// 0.99f of its TDLF. Its result starts mode 1 of the radiation and structure-input steps.
//
// Arrays, each [band][PanelList][PanelList] over the bands of FreqList (row = receiving
// panel, column = source panel), dimensionless loss factors: TDLF on the diagonal, minus the
// CLF from the column's panel into the row's off it.
//   etad3a  the revised panel loss matrix after the limits
//   etag3a  0.0 (the limits zero their residual)
//   eta3a   etad3a + etag3a, so equal to etad3a
// "/LF" sheets: the array names.
#pragma once

#include "app/model/steps/stepframe.h"
#include "app/model/toolkit/constants.h"

namespace qelso {

class CQELSOSI2SNegativeClfFix : public CMElement {
  DECLARE_SERIAL(CQELSOSI2SNegativeClfFix)
 public:
  static constexpr int kTypeId = 105;
  static constexpr const char* kElementName = "SI2SNegativeClfFix";

  // The start of every factor: the largest single-precision value.
  static constexpr double kNoFactor = 3.4028234663852886e38;

  explicit CQELSOSI2SNegativeClfFix(CMElement* parent);
  ~CQELSOSI2SNegativeClfFix() override;
  void Serialize(CArchive& ar) override;

  // Every band of the current project into the three arrays. 1, or 0 on a cancel (the bands
  // done keep their values, the others stay 0).
  int Calculate();

  // One band. L: the acoustic-to-structure fix's panel loss matrix (nP x nP); C: minus the
  // CLF from each input into each panel (nP x nS); E: the completed ratio of each panel
  // under each input (nS x nP), both of mode 0 of the structure-input-to-panel step. The
  // panels' factors are found on the run's pool. A panel that no input gives a usable
  // factor (no input at all, or no factor that is finite and not negative) keeps its row.
  static void SolveBand(CStepRun& run, int nS, int nP, Matrix& etad, Matrix& etag, Matrix& eta,
                        const Matrix& L, const Matrix& C, const Matrix& E);

  // g[j] := min(g[j], the factor that balances panel j under input s); 1.0 when the ratio of
  // panel j under s is not measured (1e-10 or less). A factor that is not finite (a zero sum
  // of the incoming CLFs) or negative (a balance only negative CLFs could meet) does not
  // lower g[j].
  static void UpdateClfScale(Vector& g, const Matrix& L, const Matrix& C, const Matrix& E, int s,
                             int j, int nP);

  Array3D etad3a, etag3a, eta3a;

 protected:
  CQELSOSI2SNegativeClfFix();
};

}  // namespace qelso
