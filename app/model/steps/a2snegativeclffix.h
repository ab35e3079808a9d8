// The "A2SNegativeClfFix" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOA2SNegativeClfFix : public CMElement {
  DECLARE_SERIAL(CQELSOA2SNegativeClfFix)
 public:
  static constexpr int kTypeId = 104;
  static constexpr const char* kElementName = "A2SNegativeClfFix";

  explicit CQELSOA2SNegativeClfFix(CMElement* parent);
  ~CQELSOA2SNegativeClfFix() override;
  void Serialize(CArchive& ar) override;

  Array3D etad5a, etag5a, eta5a;
 protected:
  CQELSOA2SNegativeClfFix();
};

}  // namespace qelso
