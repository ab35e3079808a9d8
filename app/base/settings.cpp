/*
 * Keeps persistent settings behind a replaceable store. The option objects, the maker's values and
 * the recent-file list build key paths and pass them to Settings(), which picks the installed
 * store or the built-in one at each call. The default option path and the recent-file key are
 * built from two shared names, so SetApplicationRegistryKey has to run before either is used.
 */
#include "app/base/settings.h"

#include <algorithm>

#include "app/base/strings.h"
#include "app/base/uiservices.h"

namespace qelso {

namespace {
// Null selects the built-in store. The pointer is never deleted here, so an installed store must
// stay alive until it is replaced.
ISettingsStore* g_store = nullptr;
MemorySettingsStore& BuiltinStore() {
  static MemorySettingsStore store;
  return store;
}
std::string g_registryKey;
std::string g_appName;
}  // namespace

ISettingsStore& Settings() { return g_store ? *g_store : BuiltinStore(); }

ISettingsStore* SetSettingsStore(ISettingsStore* store) {
  ISettingsStore* previous = g_store;
  g_store = store;
  return previous;
}

// Lets differently written paths meet in the same map entry: "/Software//Tool/" and
// "Software\Tool" both give "Software\Tool".
std::string NormaliseSettingsKey(const std::string& key) {
  std::string k = key;
  std::replace(k.begin(), k.end(), '/', '\\');
  std::string out;
  for (char c : k) {
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;  // no empty parts
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// --- MemorySettingsStore -----------------------------------------------------

bool MemorySettingsStore::OpenKey(const std::string& key) {
  ++openCalls_;
  if (failOpen_) return false;
  std::string k = NormaliseSettingsKey(key);
  // Creating a key creates its parents too.
  for (size_t pos = 0;; ++pos) {
    // For "A\B\C" the passes add "A", "A\B" and, once no separator is left, the whole key.
    // Indexing the map creates a missing key and leaves an existing one's values alone.
    pos = k.find('\\', pos);
    keys_[k.substr(0, pos)];
    if (pos == std::string::npos) break;
  }
  return true;
}

bool MemorySettingsStore::KeyExists(const std::string& key) {
  return !failOpen_ && keys_.count(NormaliseSettingsKey(key)) != 0;
}

bool MemorySettingsStore::ReadDword(const std::string& key, const std::string& name,
                                    uint32_t& value) {
  if (failOpen_) return false;
  auto k = keys_.find(NormaliseSettingsKey(key));
  if (k == keys_.end()) return false;
  auto v = k->second.find(name);
  // A value stored as text counts as missing here, and the caller's variable keeps its content.
  if (v == k->second.end() || !v->second.isDword) return false;
  value = v->second.dword;
  return true;
}

bool MemorySettingsStore::WriteDword(const std::string& key, const std::string& name,
                                     uint32_t value) {
  // Writing creates the key and its parents when needed, and this inner call also counts in
  // openCalls_.
  if (failOpen_ || !OpenKey(key)) return false;
  Value& v = keys_[NormaliseSettingsKey(key)][name];
  v.isDword = true;
  v.dword = value;
  v.text.clear();
  return true;
}

bool MemorySettingsStore::ReadString(const std::string& key, const std::string& name,
                                     std::string& value) {
  if (failOpen_) return false;
  auto k = keys_.find(NormaliseSettingsKey(key));
  if (k == keys_.end()) return false;
  auto v = k->second.find(name);
  if (v == k->second.end() || v->second.isDword) return false;
  value = v->second.text;
  return true;
}

bool MemorySettingsStore::WriteString(const std::string& key, const std::string& name,
                                      const std::string& value) {
  if (failOpen_ || !OpenKey(key)) return false;
  Value& v = keys_[NormaliseSettingsKey(key)][name];
  v.isDword = false;
  v.text = value;
  return true;
}

bool MemorySettingsStore::DeleteValue(const std::string& key, const std::string& name) {
  if (failOpen_) return false;
  auto k = keys_.find(NormaliseSettingsKey(key));
  return k != keys_.end() && k->second.erase(name) != 0;
}

// --- CZeRegOptions -------------------------------------------------------------

CZeRegOptions::CZeRegOptions(const char* keyPath) {
  // The default path is fixed at construction; a later change of the application names does not
  // move an existing object.
  if (keyPath)
    keyPath_ = keyPath;
  else
    keyPath_ = "Software\\" + g_registryKey + "\\" + g_appName + "\\Settings";
}

CZeRegOptions::~CZeRegOptions() = default;

bool CZeRegOptions::Open() {
  if (Settings().OpenKey(keyPath_)) {
    open_ = true;
    return true;
  }
  // The user is told here, so callers only need to fall back quietly. Until Open succeeds,
  // SetDword and GetDword return false without touching the store.
  AfxMessageBox(kMsgSettingsStoreFailed, MB_OK | MB_ICONHAND);
  open_ = false;
  return false;
}

bool CZeRegOptions::SetDword(const std::string& name, uint32_t value) {
  return open_ && Settings().WriteDword(keyPath_, name, value);
}

bool CZeRegOptions::GetDword(const std::string& name, uint32_t& value) {
  return open_ && Settings().ReadDword(keyPath_, name, value);
}

void SetApplicationRegistryKey(const std::string& registryKey, const std::string& appName) {
  g_registryKey = registryKey;
  g_appName = appName;
}
const std::string& ApplicationRegistryKey() { return g_registryKey; }
const std::string& ApplicationName() { return g_appName; }

namespace {
// Opening creates the maker's key when it is missing, so even a read can add the key. A store
// failure shows the message and then yields the fallback.
uint32_t ReadMakerDword(const char* name, uint32_t fallback) {
  CZeRegOptions options(kMakerKey);
  uint32_t value = fallback;
  if (!options.Open() || !options.GetDword(name, value)) return fallback;
  return value;
}
void WriteMakerDword(const char* name, uint32_t value) {
  CZeRegOptions options(kMakerKey);
  if (options.Open()) options.SetDword(name, value);
}
}  // namespace

uint32_t GetLanguageSetting() { return ReadMakerDword(kLanguageValue, kDefaultLanguage); }
void SetLanguageSetting(uint32_t language) { WriteMakerDword(kLanguageValue, language); }
uint32_t GetAutoCheckLastVer() { return ReadMakerDword(kAutoCheckLastVerValue, 1); }
void SetAutoCheckLastVer(uint32_t on) { WriteMakerDword(kAutoCheckLastVerValue, on); }

std::string ReadRegistryString(const std::string& key, const std::string& name,
                               const std::string& defaultValue) {
  std::string full = "Software\\" + key;
  // KeyExists comes first because a missing key gives "", while an existing key without the value
  // gives the default.
  if (!Settings().KeyExists(full)) return "";
  std::string value;
  if (!Settings().ReadString(full, name, value)) return defaultValue;
  // The value is read into a buffer of 260 bytes, terminator included.
  if (value.size() > 259) value.resize(259);
  return value;
}

// --- RecentFileList --------------------------------------------------------------

namespace {
std::string RecentKey() {
  return "Software\\" + g_registryKey + "\\" + g_appName + "\\Recent File List";
}
}  // namespace

void RecentFileList::Load() {
  files_.clear();
  for (int i = 1; i <= kSize; ++i) {
    std::string path;
    // Gaps close up on loading: with only File1 and File3 stored, they become entries 0 and 1.
    if (Settings().ReadString(RecentKey(), "File" + std::to_string(i), path) && !path.empty())
      files_.push_back(path);
  }
}

void RecentFileList::Save() const {
  for (int i = 1; i <= kSize; ++i) {
    std::string name = "File" + std::to_string(i);
    // Slots past the end of the list are deleted, otherwise entries from a longer earlier list
    // would return at the next Load. With two files, File3 to File5 are removed.
    if (i <= static_cast<int>(files_.size()))
      Settings().WriteString(RecentKey(), name, files_[i - 1]);
    else
      Settings().DeleteValue(RecentKey(), name);
  }
}

void RecentFileList::Add(const std::string& path) {
  if (path.empty()) return;
  // Removing the path first prevents a duplicate when it is put on top. The comparison is exact,
  // so the same file spelled with other separators or letter case is a separate entry.
  files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
  files_.insert(files_.begin(), path);
  if (files_.size() > static_cast<size_t>(kSize)) files_.resize(kSize);
}

void RecentFileList::Remove(int index) {
  // An index outside the list is ignored.
  if (index >= 0 && index < static_cast<int>(files_.size())) files_.erase(files_.begin() + index);
}

}  // namespace qelso
