// The "ExteriorDClfTDlf" step: per band and AIP receiver, the direct CLF that each excited
// source would need in addition to close the receiver's power balance (with the INPUT
// sheet's error allowance in dB), the TDLFs of the AIP subsystems raised where their own
// damping cannot take the extra coupling, and the exterior model solved again with them.
//
// It changes the model information: the TDLFs of the AIP subsystems (tdlf_data) and the
// maximum CLFs of the AIP pairs (max_clf), for every band processed. It rewrites the
// exterior model's etag0 and eta0 with the re-solve and leaves its etad0, whose diagonal
// keeps the TDLFs before the correction: a second run therefore corrects from the same
// start and gives the same TDLFs.
//
// Array, [band][AIP][AIP] (bands of FreqList; rows and columns are positions in AIPList,
// row = receiver, column = source), dimensionless loss factors:
//   etad0b  the re-solved loss matrix after the limit of the CLF sums: the corrected TDLF on
//           the diagonal, minus the CLF from the column's subsystem into the row's off it,
//           -1e-20 for an unconnected pair
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOModelInfo;
struct CExteriorSystem;

class CQELSOExteriorDClfTDlf : public CMElement {
  DECLARE_SERIAL(CQELSOExteriorDClfTDlf)
 public:
  static constexpr int kTypeId = 90;
  static constexpr const char* kElementName = "ExteriorDClfTDlf";

  explicit CQELSOExteriorDClfTDlf(CMElement* parent);
  ~CQELSOExteriorDClfTDlf() override;
  void Serialize(CArchive& ar) override;

  // Needs the exterior model's arrays of the current project. 1, or 0 on a cancel (the
  // bands done are corrected, the others untouched).
  int Calculate();
  // The deficits D (AIP x AIP, diagonal 0) of the band from the exterior model's direct
  // and global planes, then the corrected TDLFs into T (a copy of the direct plane) and
  // into the model information. allowanceDb: the INPUT sheet's "Error Allowance (DC)".
  static void SolveBand(CStepRun& run, CQELSOModelInfo& info, const CExteriorSystem& system,
                        const Matrix& direct, const Matrix& global, double allowanceDb, int band,
                        Matrix& T, Matrix& D);

  Array3D etad0b;

 protected:
  CQELSOExteriorDClfTDlf();
};

}  // namespace qelso
