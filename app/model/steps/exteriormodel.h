// The "ExteriorModel" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOExteriorModel : public CMElement {
  DECLARE_SERIAL(CQELSOExteriorModel)
 public:
  static constexpr int kTypeId = 89;
  static constexpr const char* kElementName = "ExteriorModel";

  explicit CQELSOExteriorModel(CMElement* parent);
  ~CQELSOExteriorModel() override;
  void Serialize(CArchive& ar) override;

  Array3D etad0, etag0, eta0;
 protected:
  CQELSOExteriorModel();
};

}  // namespace qelso
