// The settings store of the application: an INI file of the maker
// ("Dravenhall") under the user's configuration folder.
#pragma once

#include <QString>
#include <memory>

#include "app/base/settings.h"

class QSettings;

namespace qelso::ui {

class QtSettingsStore : public ISettingsStore {
 public:
  QtSettingsStore();                              // the user's store
  explicit QtSettingsStore(const QString& iniPath);  // a given file (tests)
  ~QtSettingsStore() override;

  bool OpenKey(const std::string& key) override;
  bool KeyExists(const std::string& key) override;
  bool ReadDword(const std::string& key, const std::string& name, uint32_t& value) override;
  bool WriteDword(const std::string& key, const std::string& name, uint32_t value) override;
  bool ReadString(const std::string& key, const std::string& name, std::string& value) override;
  bool WriteString(const std::string& key, const std::string& name, const std::string& value) override;
  bool DeleteValue(const std::string& key, const std::string& name) override;
  QString FileName() const;

 private:
  // "Software\Dravenhall\QELSO\Settings" -> "QELSO/Settings"; other keys keep
  // their whole path below "HKCU".
  static QString Group(const std::string& key);
  bool Usable();
  std::unique_ptr<QSettings> s_;
};

}  // namespace qelso::ui
