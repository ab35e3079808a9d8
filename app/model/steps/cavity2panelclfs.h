// The "Cavity2PanelClfs" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOCavity2PanelClfs : public CMElement {
  DECLARE_SERIAL(CQELSOCavity2PanelClfs)
 public:
  static constexpr int kTypeId = 97;
  static constexpr const char* kElementName = "Cavity2PanelClfs";

  explicit CQELSOCavity2PanelClfs(CMElement* parent);
  ~CQELSOCavity2PanelClfs() override;
  void Serialize(CArchive& ar) override;

  ModeArrays etad_aip2p5, etad_aip5, etag_aip5, tr_aip5, etad_tar2p5, etad_tar5;
 protected:
  CQELSOCavity2PanelClfs();
};

}  // namespace qelso
