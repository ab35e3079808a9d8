// The "Results" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOResults : public CMElement {
  DECLARE_SERIAL(CQELSOResults)
 public:
  static constexpr int kTypeId = 101;
  static constexpr const char* kElementName = "Results";

  explicit CQELSOResults(CMElement* parent);
  ~CQELSOResults() override;
  void Serialize(CArchive& ar) override;

 protected:
  CQELSOResults();
};

}  // namespace qelso
