// The "RadClfs" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSORadClfs : public CMElement {
  DECLARE_SERIAL(CQELSORadClfs)
 public:
  static constexpr int kTypeId = 95;
  static constexpr const char* kElementName = "RadClfs";

  explicit CQELSORadClfs(CMElement* parent);
  ~CQELSORadClfs() override;
  void Serialize(CArchive& ar) override;

  ModeArrays etad4, etag4, eta_rad4, eta4;
 protected:
  CQELSORadClfs();
};

}  // namespace qelso
