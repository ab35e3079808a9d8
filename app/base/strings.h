// The string table by resource id, filled from the loaded language module.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace qelso {

// One language module: strings by id, and the texts of dialog controls and
// menu items by (template or menu id, control or command id).
class StringTable {
 public:
  // Parses a module's text; false with a reason on a malformed line.
  bool Parse(const std::string& text, std::string* error = nullptr);
  bool LoadFile(const std::string& path, std::string* error = nullptr);

  bool Has(unsigned id) const { return strings_.count(id) != 0; }
  // The string of id, or "" when missing.
  std::string Get(unsigned id) const;
  bool Get(unsigned id, std::string& out) const;
  // Text of control ctrl in dialog dlg (or of a menu command); "" when missing.
  std::string Dialog(unsigned dlg, unsigned ctrl) const;
  std::string Menu(unsigned menu, unsigned cmd) const;
  const std::map<unsigned, std::string>& Strings() const { return strings_; }
  const std::map<std::pair<unsigned, unsigned>, std::string>& Dialogs() const { return dialogs_; }
  const std::map<std::pair<unsigned, unsigned>, std::string>& Menus() const { return menus_; }
  bool Empty() const { return strings_.empty() && dialogs_.empty() && menus_.empty(); }

 private:
  std::map<unsigned, std::string> strings_;
  std::map<std::pair<unsigned, unsigned>, std::string> dialogs_;
  std::map<std::pair<unsigned, unsigned>, std::string> menus_;
};

// The process-wide table of the loaded language (empty before the first load).
const StringTable& CurrentStrings();
// Replaces the process-wide table (the language switch does this).
void SetCurrentStrings(StringTable table);

// The string of id from the current language: "" when missing. A few strings
// are needed before any module is loaded (the settings-store failure): they
// have a built-in English text then.
std::string LoadStringId(unsigned id);
bool LoadStringId(unsigned id, std::string& out);

// The settings key could not be created or opened.
inline constexpr unsigned kMsgSettingsStoreFailed = 12302;

}  // namespace qelso
