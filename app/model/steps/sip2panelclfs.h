// The "Sip2PanelClfs" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOSip2PanelClfs : public CMElement {
  DECLARE_SERIAL(CQELSOSip2PanelClfs)
 public:
  static constexpr int kTypeId = 94;
  static constexpr const char* kElementName = "Sip2PanelClfs";

  explicit CQELSOSip2PanelClfs(CMElement* parent);
  ~CQELSOSip2PanelClfs() override;
  void Serialize(CArchive& ar) override;

  ModeArrays etad3, etag3, er3;
 protected:
  CQELSOSip2PanelClfs();
};

}  // namespace qelso
