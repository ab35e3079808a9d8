/*
 * Keeps registry-style keys and values in an INI file through QSettings. Group turns a key into a
 * slash-separated path, and values lie below it under their names. Writing goes through OpenKey,
 * which checks the file and marks the key as existing; reading creates nothing.
 */
#include "app/ui/qtsettingsstore.h"

#include <QFileInfo>
#include <QSettings>

#include "app/ui/uitext.h"

namespace qelso::ui {

namespace {
// Marks a key that exists even when it holds no value yet.
const char* const kKeyMarker = ".key";
}  // namespace

// Given only an organisation name, QSettings uses that organisation's per-user file rather than
// one per application.
QtSettingsStore::QtSettingsStore()
    : s_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Dravenhall")) {}

QtSettingsStore::QtSettingsStore(const QString& iniPath)
    : s_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

QtSettingsStore::~QtSettingsStore() = default;

QString QtSettingsStore::FileName() const { return s_->fileName(); }

// Below the maker's root the prefix is dropped: root\App\Recent becomes App/Recent. The root
// itself becomes the empty group, and other keys go under HKCU/.
QString QtSettingsStore::Group(const std::string& key) {
  QString k = ToQ(NormaliseSettingsKey(key));
  const QString maker = QStringLiteral("Software\\Dravenhall");
  if (k.compare(maker, Qt::CaseInsensitive) == 0) return QString();
  // The added backslash keeps a longer name that merely begins like the maker's from matching.
  if (k.startsWith(maker + '\\', Qt::CaseInsensitive)) k = k.mid(maker.size() + 1);
  else k = QStringLiteral("HKCU\\") + k;
  return k.replace('\\', '/');
}

bool QtSettingsStore::Usable() {
  // Syncing first brings the status up to date with the file.
  s_->sync();
  return s_->status() == QSettings::NoError && s_->isWritable();
}

static QString Path(const QString& group, const std::string& name) {
  return group.isEmpty() ? ToQ(name) : group + '/' + ToQ(name);
}

bool QtSettingsStore::OpenKey(const std::string& key) {
  if (!Usable()) return false;
  const QString g = Group(key);
  if (!g.isEmpty()) {
    // Each part of the path exists from now on, as a created key does.
    QStringList parts = g.split('/');
    // For App/Recent this marks App and then App/Recent, writing only markers that are missing.
    QString at;
    for (const QString& part : parts) {
      at = at.isEmpty() ? part : at + '/' + part;
      if (!s_->contains(at + '/' + kKeyMarker)) s_->setValue(at + '/' + kKeyMarker, true);
    }
  }
  s_->sync();
  return s_->status() == QSettings::NoError;
}

bool QtSettingsStore::KeyExists(const std::string& key) {
  s_->sync();
  const QString g = Group(key);
  if (g.isEmpty() || s_->contains(g + '/' + kKeyMarker)) return true;
  // A section written into the file by hand has no marker but is a key all the same.
  s_->beginGroup(g);
  // Evaluated before endGroup, while lookups are relative to g; an unclosed group would shift
  // every later path.
  const bool holdsAnything = !s_->childKeys().isEmpty() || !s_->childGroups().isEmpty();
  s_->endGroup();
  return holdsAnything;
}

bool QtSettingsStore::ReadDword(const std::string& key, const std::string& name, uint32_t& value) {
  QVariant v = s_->value(Path(Group(key), name));
  if (!v.isValid()) return false;
  bool ok = false;
  qulonglong n = v.toString().trimmed().toULongLong(&ok);
  // Accepts up to 4294967295; on failure value is left untouched.
  if (!ok || n > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(n);
  return true;
}

bool QtSettingsStore::WriteDword(const std::string& key, const std::string& name, uint32_t value) {
  // Opening the key first gives it its marker, so it still exists after DeleteValue removes its
  // last value.
  if (!OpenKey(key)) return false;
  s_->setValue(Path(Group(key), name), QString::number(value));
  s_->sync();
  return s_->status() == QSettings::NoError;
}

bool QtSettingsStore::ReadString(const std::string& key, const std::string& name, std::string& value) {
  QVariant v = s_->value(Path(Group(key), name));
  if (!v.isValid()) return false;
  // A stored empty string counts as found; only a missing value returns false.
  value = FromQ(v.toString());
  return true;
}

bool QtSettingsStore::WriteString(const std::string& key, const std::string& name,
                                  const std::string& value) {
  if (!OpenKey(key)) return false;
  s_->setValue(Path(Group(key), name), ToQ(value));
  s_->sync();
  return s_->status() == QSettings::NoError;
}

bool QtSettingsStore::DeleteValue(const std::string& key, const std::string& name) {
  const QString p = Path(Group(key), name);
  if (!s_->contains(p)) return false;
  s_->remove(p);
  s_->sync();
  return true;
}

}  // namespace qelso::ui
