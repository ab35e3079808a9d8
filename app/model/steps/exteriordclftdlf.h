// The "ExteriorDClfTDlf" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOExteriorDClfTDlf : public CMElement {
  DECLARE_SERIAL(CQELSOExteriorDClfTDlf)
 public:
  static constexpr int kTypeId = 90;
  static constexpr const char* kElementName = "ExteriorDClfTDlf";

  explicit CQELSOExteriorDClfTDlf(CMElement* parent);
  ~CQELSOExteriorDClfTDlf() override;
  void Serialize(CArchive& ar) override;

  Array3D etad0b;
 protected:
  CQELSOExteriorDClfTDlf();
};

}  // namespace qelso
