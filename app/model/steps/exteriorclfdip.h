// The "ExteriorClfDip" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOExteriorClfDip : public CMElement {
  DECLARE_SERIAL(CQELSOExteriorClfDip)
 public:
  static constexpr int kTypeId = 91;
  static constexpr const char* kElementName = "ExteriorClfDip";

  explicit CQELSOExteriorClfDip(CMElement* parent);
  ~CQELSOExteriorClfDip() override;
  void Serialize(CArchive& ar) override;

  Array3D etad0c;
 protected:
  CQELSOExteriorClfDip();
};

}  // namespace qelso
