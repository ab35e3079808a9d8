/*
 * Reads language modules into lookup tables and serves the current language's texts to the
 * process. Parse goes line by line, with the latest section header deciding which of the three
 * maps an entry joins. A loaded table becomes current only when it is passed to SetCurrentStrings;
 * LoadStringId then searches it.
 */
#include "app/base/strings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qelso {

namespace {

// A backslash at the very end has nothing to escape and is kept as it stands.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      if (c == 'n')
        out += '\n';
      else if (c == 't')
        out += '\t';
      else if (c == 'r')
        out += '\r';
      else
        out += c;  // "\\" and any other escaped character
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ParseId(const std::string& s, unsigned& id) {
  // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the conversion below
  // cannot overflow.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  id = static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 10));
  return true;
}

StringTable& Current() {
  static StringTable table;
  return table;
}

}  // namespace

// Module layout, UTF-8, LF or CR LF:
//   # comment
//   [strings]            (the section at the start)
//   <id> TAB <text>      text with \n \t \r \\ escapes
//   [dialog <id>]        control texts of one dialog
//   [menu <id>]          item texts of one menu or toolbar
bool StringTable::Parse(const std::string& text, std::string* error) {
  // Entries before the first header count as strings. sectionId has a meaning only in dialog and
  // menu sections.
  enum { Strings, Dialog, Menu } section = Strings;
  unsigned sectionId = 0;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A UTF-8 byte order mark would otherwise hide a "#" or "[" at the start of the first line.
    if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return fail("unclosed section");
      // "[dialog 102]" gives head "dialog 102", name "dialog" and arg "102", which ParseId stores
      // in sectionId.
      std::string head = line.substr(1, line.size() - 2);
      std::string name = head.substr(0, head.find(' '));
      std::string arg = head.find(' ') == std::string::npos ? "" : head.substr(head.find(' ') + 1);
      if (name == "strings" && arg.empty()) {
        section = Strings;
      } else if ((name == "dialog" || name == "menu") && ParseId(arg, sectionId)) {
        section = name == "dialog" ? Dialog : Menu;
      } else {
        return fail("unknown section " + head);
      }
      continue;
    }
    size_t tab = line.find('\t');
    unsigned id = 0;
    if (tab == std::string::npos || !ParseId(line.substr(0, tab), id))
      return fail("expected <id> TAB <text>");
    std::string value = Unescape(line.substr(tab + 1));
    // emplace leaves an existing entry unchanged and reports false, which exposes repeated ids.
    // Ids must be unique within one dialog or menu, not across them. Parsing adds to what the
    // table already holds, so a second module repeating an id fails too.
    bool fresh = section == Strings ? strings_.emplace(id, value).second
                 : section == Dialog ? dialogs_.emplace(std::make_pair(sectionId, id), value).second
                                     : menus_.emplace(std::make_pair(sectionId, id), value).second;
    // Entries read before a failing line stay in the table.
    if (!fresh) return fail("id " + std::to_string(id) + " given twice");
  }
  return true;
}

bool StringTable::LoadFile(const std::string& path, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  return Parse(ss.str(), error);
}

std::string StringTable::Get(unsigned id) const {
  auto it = strings_.find(id);
  return it == strings_.end() ? std::string() : it->second;
}

bool StringTable::Get(unsigned id, std::string& out) const {
  auto it = strings_.find(id);
  if (it == strings_.end()) return false;
  out = it->second;
  return true;
}

std::string StringTable::Dialog(unsigned dlg, unsigned ctrl) const {
  auto it = dialogs_.find({dlg, ctrl});
  return it == dialogs_.end() ? std::string() : it->second;
}

std::string StringTable::Menu(unsigned menu, unsigned cmd) const {
  auto it = menus_.find({menu, cmd});
  return it == menus_.end() ? std::string() : it->second;
}

const StringTable& CurrentStrings() { return Current(); }
// The table object itself stays in place, so a reference from CurrentStrings() sees the new
// language afterwards.
void SetCurrentStrings(StringTable table) { Current() = std::move(table); }

// On failure out is left untouched; the overload below starts from an empty string and so returns
// "" for a missing id.
bool LoadStringId(unsigned id, std::string& out) {
  if (Current().Get(id, out)) return true;
  // Needed before any module can be loaded: the settings store that holds
  // the language choice may itself be what failed.
  if (id == kMsgSettingsStoreFailed && Current().Empty()) {
    out = "The program settings could not be opened or created.";
    return true;
  }
  return false;
}

std::string LoadStringId(unsigned id) {
  std::string s;
  LoadStringId(id, s);
  return s;
}

}  // namespace qelso
