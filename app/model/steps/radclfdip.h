// The "RadClfDip" step element of the project tree.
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

  Array3D etad4a, etag4a, eta_rad4a;
 protected:
  CQELSORadClfDip();
};

}  // namespace qelso
