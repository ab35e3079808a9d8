/*
 * Makes the Qt user-interface services and settings store current for this object's lifetime, then
 * puts the saved previous ones back, in reverse order of installation.
 */
#include "app/ui/appservices.h"

#include "app/ui/warningdlg.h"

namespace qelso::ui {

QtApplicationServices::QtApplicationServices()
    : store_(std::make_unique<QtSettingsStore>()),
      previousUi_(SetUiServices(&ui_)),
      previousStore_(SetSettingsStore(store_.get())) {
  SetApplicationRegistryKey("Dravenhall", ApplicationName());
  InstallWarningBoxHost();
}

QtApplicationServices::~QtApplicationServices() {
  SetSettingsStore(previousStore_);
  SetUiServices(previousUi_);
}

}  // namespace qelso::ui
