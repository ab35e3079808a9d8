// The "ExteriorIDCGClf" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOExteriorIDCGClf : public CMElement {
  DECLARE_SERIAL(CQELSOExteriorIDCGClf)
 public:
  static constexpr int kTypeId = 98;
  static constexpr const char* kElementName = "ExteriorIDCGClf";

  explicit CQELSOExteriorIDCGClf(CMElement* parent);
  ~CQELSOExteriorIDCGClf() override;
  void Serialize(CArchive& ar) override;

  Array3D etag0a;
 protected:
  CQELSOExteriorIDCGClf();
};

}  // namespace qelso
