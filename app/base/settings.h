// The program's persistent settings. Keys keep the registry's names
// ("Software\Dravenhall", value "Language"); the store behind them is
// replaceable: the Qt application installs a QSettings store, tests an
// in-memory one or one that fails.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qelso {

// Keys are paths below the user's root, separated by '\' (or '/'):
// "Software\Dravenhall\QELSO\Recent File List".
class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  // Creates the key when missing; false when it cannot be created or opened.
  virtual bool OpenKey(const std::string& key) = 0;
  // True when the key exists (nothing is created).
  virtual bool KeyExists(const std::string& key) = 0;
  virtual bool ReadDword(const std::string& key, const std::string& name, uint32_t& value) = 0;
  virtual bool WriteDword(const std::string& key, const std::string& name, uint32_t value) = 0;
  virtual bool ReadString(const std::string& key, const std::string& name, std::string& value) = 0;
  virtual bool WriteString(const std::string& key, const std::string& name,
                           const std::string& value) = 0;
  virtual bool DeleteValue(const std::string& key, const std::string& name) = 0;
};

// The process-wide store. Never null: until one is installed an in-memory
// store serves.
ISettingsStore& Settings();
// Installs a store (nullptr: the built-in in-memory one); returns the previous.
ISettingsStore* SetSettingsStore(ISettingsStore* store);

// A store in memory; failOpen makes every key unopenable (message 12302).
class MemorySettingsStore : public ISettingsStore {
 public:
  explicit MemorySettingsStore(bool failOpen = false) : failOpen_(failOpen) {}
  void SetFailOpen(bool fail) { failOpen_ = fail; }
  bool OpenKey(const std::string& key) override;
  bool KeyExists(const std::string& key) override;
  bool ReadDword(const std::string& key, const std::string& name, uint32_t& value) override;
  bool WriteDword(const std::string& key, const std::string& name, uint32_t value) override;
  bool ReadString(const std::string& key, const std::string& name, std::string& value) override;
  bool WriteString(const std::string& key, const std::string& name,
                   const std::string& value) override;
  bool DeleteValue(const std::string& key, const std::string& name) override;
  int openCalls() const { return openCalls_; }

 private:
  struct Value {
    bool isDword = false;
    uint32_t dword = 0;
    std::string text;
  };
  bool failOpen_;
  int openCalls_ = 0;
  std::map<std::string, std::map<std::string, Value>> keys_;
};

// Key normalised for comparison: '/' becomes '\', no leading/trailing '\'.
std::string NormaliseSettingsKey(const std::string& key);

// The maker's key and the names the program stores.
inline constexpr const char* kMakerKey = "Software\\Dravenhall";
inline constexpr const char* kLanguageValue = "Language";
inline constexpr const char* kAutoCheckLastVerValue = "AutoCheckLastVer";
inline constexpr uint32_t kDefaultLanguage = 9;  // English
inline constexpr uint32_t kLanguageJapanese = 17;

// One settings key, opened on demand and read or written as 32-bit values.
class CZeRegOptions {
 public:
  // nullptr: "Software\<application key>\<application name>\Settings".
  explicit CZeRegOptions(const char* keyPath);
  virtual ~CZeRegOptions();
  // Creates or opens the key; failure shows message 12302 (OK, hand icon).
  bool Open();
  bool SetDword(const std::string& name, uint32_t value);
  bool GetDword(const std::string& name, uint32_t& value);
  bool IsOpen() const { return open_; }
  const std::string& KeyPath() const { return keyPath_; }

 private:
  bool open_ = false;
  std::string keyPath_;
};

// The application's registry key and name, used by CZeRegOptions(nullptr)
// and the recent-file list ("Dravenhall" and "QELSO" in the program).
void SetApplicationRegistryKey(const std::string& registryKey, const std::string& appName);
const std::string& ApplicationRegistryKey();
const std::string& ApplicationName();

uint32_t GetLanguageSetting();     // 9 when unreadable or missing
void SetLanguageSetting(uint32_t language);
uint32_t GetAutoCheckLastVer();    // 1 when unreadable or missing
void SetAutoCheckLastVer(uint32_t on);

// A string value under "Software\" + key; "" when the key cannot be opened,
// the default when the value cannot be read. Nothing is created.
std::string ReadRegistryString(const std::string& key, const std::string& name,
                               const std::string& defaultValue = "");

// The recent-file list of the application's profile (five entries, newest
// first) under "Software\<key>\<name>\Recent File List", values "File1".."File5".
class RecentFileList {
 public:
  static constexpr int kSize = 5;
  RecentFileList() = default;
  void Load();
  void Save() const;
  // Moves or adds path to the top; the oldest falls off past five.
  void Add(const std::string& path);
  void Remove(int index);
  const std::vector<std::string>& Files() const { return files_; }

 private:
  std::vector<std::string> files_;
};

}  // namespace qelso
