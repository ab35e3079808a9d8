// The "PanelClfs" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOPanelClfs : public CMElement {
  DECLARE_SERIAL(CQELSOPanelClfs)
 public:
  static constexpr int kTypeId = 93;
  static constexpr const char* kElementName = "PanelClfs";

  explicit CQELSOPanelClfs(CMElement* parent);
  ~CQELSOPanelClfs() override;
  void Serialize(CArchive& ar) override;

  Array3D etad2, etag2, eta2;
 protected:
  CQELSOPanelClfs();
};

}  // namespace qelso
