// The "ExteriorModel" step: per band, the CLFs among the acoustic input subsystems
// (AIPList) from the measured energy ratios and TDLFs. For each receiver R the unknowns are
// the CLFs from the other AIP subsystems into R; one equation per source S_k, the power
// balance of R with S_k excited. The solution is clamped to the maximum CLFs, non-positive
// values are filled, two coordinate searches (factor 0.5, then 1.2f) refine it, and the
// loss matrix is limited so that the CLFs leaving a subsystem take at most 0.99f of its TDLF.
//
// Arrays, each [band][AIP][AIP] (bands of FreqList; rows and columns are positions in
// AIPList, row = receiver, column = source), dimensionless loss factors: the diagonal holds
// the TDLF, an off-diagonal entry minus the CLF from the column's subsystem into the row's,
// -1e-20 for an unconnected pair.
//   etad0  the loss matrix after the limit of the CLF sums
//   etag0  what the limit cut off; all 0 after this step (the limit zeroes it)
//   eta0   the identified loss matrix before the limit
// The DCLF/TDLF step rewrites etag0 and eta0 with its re-solve and leaves etad0.
#pragma once

#include <string>
#include <vector>

#include "app/model/steps/stepframe.h"
#include "app/model/toolkit/constants.h"

namespace qelso {

class CQELSOModelInfo;

// The exterior system's names resolved once per run: the AIP subsystems' positions in
// SSList and, per receiver, its sources (the other AIP subsystems in list order) with their
// positions and mirror partners.
struct CExteriorSystem {
  explicit CExteriorSystem(const CQELSOModelInfo& info);

  const CQELSOModelInfo& info;
  std::vector<int> aip;                       // SSList positions of AIPList
  std::vector<std::vector<int>> sources;      // [receiver][k]: SSList position of S_k
  std::vector<std::vector<int>> sourceIndex;  // [receiver][k]: AIPList position of S_k
  std::vector<FlagVector> partners;           // [receiver][k]: mirror partner of S_k, or -1

  int Size() const { return static_cast<int>(aip.size()); }
};

class CQELSOExteriorModel : public CMElement {
  DECLARE_SERIAL(CQELSOExteriorModel)
 public:
  static constexpr int kTypeId = 89;
  static constexpr const char* kElementName = "ExteriorModel";

  explicit CQELSOExteriorModel(CMElement* parent);
  ~CQELSOExteriorModel() override;
  void Serialize(CArchive& ar) override;

  // Every band of the current project's model information into the three arrays. 1, or 0
  // on a cancel (the bands done keep their values, the others stay 0).
  int Calculate();
  // One band into etad, etag and eta (each AIP x AIP, sized by the caller). Reads only the
  // model information; the receivers run on the run's pool.
  static void SolveBand(CStepRun& run, const CExteriorSystem& system, int band, Matrix& etad,
                        Matrix& etag, Matrix& eta);

  Array3D etad0, etag0, eta0;

 protected:
  CQELSOExteriorModel();
};

}  // namespace qelso
