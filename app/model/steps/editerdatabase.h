// The "EditERDatabase" step element of the project tree.
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOEditERDatabase : public CMElement {
  DECLARE_SERIAL(CQELSOEditERDatabase)
 public:
  static constexpr int kTypeId = 102;
  static constexpr const char* kElementName = "EditERDatabase";

  explicit CQELSOEditERDatabase(CMElement* parent);
  ~CQELSOEditERDatabase() override;
  void Serialize(CArchive& ar) override;

 protected:
  CQELSOEditERDatabase();
};

}  // namespace qelso
