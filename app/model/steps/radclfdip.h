// The "RadClfDip" step element of the project tree: the radiation CLFs of the second
// radiation run with their dips over frequency filled, clamped per band to the pair's
// maximum CLF and 0.99 of the panel's TDLF, and the target limits applied again band by
// band to that run's panel loss matrices.
//
// Arrays, per band b (P = PanelList, T = TargetList; loss factors, no unit):
//   etad4a    [b][P][P]  panel loss matrix after the limits: the TDLF on the diagonal, minus
//                        the CLF from panel (column) into panel (row) kept
//   etag4a    [b][P][P]  what the limits removed from each off-diagonal entry, plus the
//                        radiation run's residual; diagonal 0
//   eta_rad4a [b][T][P]  minus the radiation CLF from panel (column) into target (row) after
//                        the filling and the limits
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSORadClfDip : public CMElement {
  DECLARE_SERIAL(CQELSORadClfDip)
 public:
  static constexpr int kTypeId = 96;
  static constexpr const char* kElementName = "RadClfDip";

  explicit CQELSORadClfDip(CMElement* parent);
  ~CQELSORadClfDip() override;
  void Serialize(CArchive& ar) override;

  // 1 on success, 0 on a cancel.
  int Calculate();
  // R1, D1, G1: eta_rad4, etad4 and etag4 of the second radiation run; R, D, G: this step's
  // eta_rad4a, etad4a, etag4a. Its own progress loop: one step per target, then one per
  // band. 1, or 0 on a cancel (what was done stays).
  int SolveBand(const Array3D& R1, const Array3D& D1, const Array3D& G1, Array3D& R, Array3D& D,
                Array3D& G);

  // out[i][b] := TDLF of panel i in band b.
  void GetPanelTdlfSeries(Matrix& out);
  // out[i][b] := maximum CLF from panel i into target t in band b.
  void GetPanelMaxClfSeries(int t, Matrix& out);

  Array3D etad4a, etag4a, eta_rad4a;

 protected:
  CQELSORadClfDip();
};

}  // namespace qelso
