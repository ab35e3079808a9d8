// The "TrRadClf" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOTrRadClf : public CMElement {
  DECLARE_SERIAL(CQELSOTrRadClf)
 public:
  static constexpr int kTypeId = 99;
  static constexpr const char* kElementName = "TrRadClf";

  explicit CQELSOTrRadClf(CMElement* parent);
  ~CQELSOTrRadClf() override;
  void Serialize(CArchive& ar) override;

  Array3D etad_aip6, etag_aip6, tr_aip6, tr_tar6, etad_panel6, etag_panel6, eta_rad6, etad_aip2p6, etad_tar2p6, ei_aip, ei_panel, ei_tar;
 protected:
  CQELSOTrRadClf();
};

}  // namespace qelso
