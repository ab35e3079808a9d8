// The "SI2SNegativeClfFix" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOSI2SNegativeClfFix : public CMElement {
  DECLARE_SERIAL(CQELSOSI2SNegativeClfFix)
 public:
  static constexpr int kTypeId = 105;
  static constexpr const char* kElementName = "SI2SNegativeClfFix";

  explicit CQELSOSI2SNegativeClfFix(CMElement* parent);
  ~CQELSOSI2SNegativeClfFix() override;
  void Serialize(CArchive& ar) override;

  Array3D etad3a, etag3a, eta3a;
 protected:
  CQELSOSI2SNegativeClfFix();
};

}  // namespace qelso
