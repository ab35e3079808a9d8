// The "ExportModelData" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOExportModelData : public CMElement {
  DECLARE_SERIAL(CQELSOExportModelData)
 public:
  static constexpr int kTypeId = 100;
  static constexpr const char* kElementName = "ExportModelData";

  explicit CQELSOExportModelData(CMElement* parent);
  ~CQELSOExportModelData() override;
  void Serialize(CArchive& ar) override;

  Array3D ml_aip7, ml_tar7, eta_rad7;
 protected:
  CQELSOExportModelData();
};

}  // namespace qelso
