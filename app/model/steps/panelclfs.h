// The "PanelClfs" step element of the project tree: the CLFs between the panels (the
// structure subsystems connected to a target), identified per band from the energy ratios
// among them and their TDLFs, then limited so that the CLFs leaving a panel take at most
// 0.99 of its TDLF.
//
// Arrays, per band b (P = PanelList; loss-matrix layout: TDLF of the panel on the diagonal,
// minus the CLF from the column's panel into the row's panel off it; no unit):
//   etad2 [b][P][P]  the limited loss matrix
//   etag2 [b][P][P]  0.0 (the limiter's residual, zeroed)
//   eta2  [b][P][P]  etad2 + etag2, so equal to etad2
// In acoustic-model mode all three stay 0.0.
#pragma once

#include <string>
#include <vector>

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOModelInfo;
class CStepRun;

class CQELSOPanelClfs : public CMElement {
  DECLARE_SERIAL(CQELSOPanelClfs)
 public:
  static constexpr int kTypeId = 93;
  static constexpr const char* kElementName = "PanelClfs";

  explicit CQELSOPanelClfs(CMElement* parent);
  ~CQELSOPanelClfs() override;
  void Serialize(CArchive& ar) override;

  // 1 on success, 0 on a cancel.
  int Calculate();
  // One band; the receivers run on the run's threads.
  void SolveBand(CStepRun& run, Matrix& etad, Matrix& etag, Matrix& eta, int band);

  Array3D etad2, etag2, eta2;

 protected:
  CQELSOPanelClfs();
};

// The names of PanelList other than the receiver's, in list order.
std::vector<std::string> GetOtherPanelNames(const CQELSOModelInfo& info,
                                            const std::string& receiver);

}  // namespace qelso
