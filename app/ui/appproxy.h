// The automation object "QELSO.Application": another program opens, creates, saves, shows
// and closes projects through it.
#pragma once

#include "platform/automation/dispatch.h"

namespace qelso::ui {

class CQELSOApp;

inline constexpr const char* kQELSOProgId = "QELSO.Application";

class CAppProxy : public automation::DispatchObject {
 public:
  explicit CAppProxy(CQELSOApp& app);

 protected:
  ~CAppProxy() override;

 private:
  CQELSOApp& app_;
};

}  // namespace qelso::ui
