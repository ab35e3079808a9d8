// Everything the Qt program installs before its application base starts: the
// UI services, the settings store and the utility library's warning box.
#pragma once

#include <memory>

#include "app/ui/qtsettingsstore.h"
#include "app/ui/qtuiservices.h"

namespace qelso::ui {

class QtApplicationServices {
 public:
  QtApplicationServices();   // installs; the previous services come back at destruction
  ~QtApplicationServices();
  QtApplicationServices(const QtApplicationServices&) = delete;
  QtApplicationServices& operator=(const QtApplicationServices&) = delete;

  QtUiServices& Ui() { return ui_; }
  QtSettingsStore& Store() { return *store_; }

 private:
  QtUiServices ui_;
  std::unique_ptr<QtSettingsStore> store_;
  IUiServices* previousUi_;
  ISettingsStore* previousStore_;
};

}  // namespace qelso::ui
