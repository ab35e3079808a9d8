// The "ExteriorIDCGClf" step: per band, the indirect CLF between acoustic input subsystems
// (AIPList) that share no direct connection. The power deficit of each receiver's balance,
// from the cavity-to-panel step's mode-1 cavity loss matrices and enlarged by the INPUT
// sheet's "Error Allowance (IDC) [dB]", is given to the unconnected sources.
//
// Array, [band][AIP][AIP] (bands of FreqList; rows and columns are positions in AIPList,
// row = receiver, column = source), dimensionless loss factors:
//   etag0a  minus the indirect CLF from the column's subsystem into the row's for an
//           unconnected pair (-1e-20 when the balance has no deficit), -1e-20 for a
//           connected pair, 0.0 on the diagonal
#pragma once

#include <vector>

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOModelInfo;

class CQELSOExteriorIDCGClf : public CMElement {
  DECLARE_SERIAL(CQELSOExteriorIDCGClf)
 public:
  static constexpr int kTypeId = 98;
  static constexpr const char* kElementName = "ExteriorIDCGClf";

  explicit CQELSOExteriorIDCGClf(CMElement* parent);
  ~CQELSOExteriorIDCGClf() override;
  void Serialize(CArchive& ar) override;

  // Needs the cavity-to-panel step's mode-1 arrays of the current project. 1, or 0 on a
  // cancel (the bands done keep their values, the others stay 0).
  int Calculate();
  // One band into result (AIP x AIP, sized by the caller) from the mode-1 planes of
  // etad_aip5 (direct) and etag_aip5 (global). aip: the SSList positions of AIPList.
  // allowanceDb: the INPUT sheet's "Error Allowance (IDC) [dB]". The receivers run on the
  // run's pool; nothing here touches the spreadsheet.
  static void SolveBand(CStepRun& run, const CQELSOModelInfo& info, const std::vector<int>& aip,
                        const Matrix& direct, const Matrix& global, double allowanceDb, int band,
                        Matrix& result);

  Array3D etag0a;

 protected:
  CQELSOExteriorIDCGClf();
};

}  // namespace qelso
