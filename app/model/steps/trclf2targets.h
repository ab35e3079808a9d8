// The "TrCLF2Targets" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOTrCLF2Targets : public CMElement {
  DECLARE_SERIAL(CQELSOTrCLF2Targets)
 public:
  static constexpr int kTypeId = 92;
  static constexpr const char* kElementName = "TrCLF2Targets";

  explicit CQELSOTrCLF2Targets(CMElement* parent);
  ~CQELSOTrCLF2Targets() override;
  void Serialize(CArchive& ar) override;

  Array3D etad1, etag1, tr_aip1, tr_tar1;
 protected:
  CQELSOTrCLF2Targets();
};

}  // namespace qelso
