// The automation object "QELSO.Application": another program opens, creates, saves, shows
// and closes projects through it.
#pragma once

#include "platform/automation/dispatch.h"

namespace qelso {
class CQELSOProject;
}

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
  // The automation object of the open project tree, made once per project.
  automation::DispatchPtr projectObject_;
  const CQELSOProject* projectOf_ = nullptr;
};

}  // namespace qelso::ui
