/*
 * Rewrites references inside formula text with a single left-to-right scan, without building a
 * parse tree. Text constants are copied whole, runs of identifier characters are cut out as
 * tokens, and a name followed by '!' is taken as a sheet qualifier. The row shift remembers that
 * qualifier and hands the tokens after it to the cell shifter, while the rename replaces the
 * qualifier itself and leaves cells alone. Lists of areas have no quotes or qualifiers, so they go
 * straight to the cell shifter. No state outlives a call.
 */
#include "platform/spreadsheet/refshift.h"

#include "platform/spreadsheet/cell.h"

#include <cctype>

namespace spreadsheet {

namespace {

// '$' is included so that "$A$12" stays one token, and bytes with the high bit set so that UTF-8
// letters do not split a sheet name.
bool IdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' ||
         (static_cast<unsigned char>(c) & 0x80);
}

// "$A$12" -> shifted text, or the token unchanged when it is no cell reference.
std::string ShiftCell(std::string_view tok, int atRow, int count, bool& isRef) {
  size_t i = 0;
  if (i < tok.size() && tok[i] == '$') ++i;
  size_t letters = i;
  while (i < tok.size() && std::isalpha(static_cast<unsigned char>(tok[i]))) ++i;
  size_t nLetters = i - letters;
  size_t dollar = i;
  if (i < tok.size() && tok[i] == '$') ++i;
  size_t digits = i;
  while (i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i]))) ++i;
  int r = 0, c = 0;
  // One to three letters, then at least one digit, then the end of the token: "A", "ABCD1" and
  // "A1B" fail here. ParseCellRef has the last word and supplies the row.
  isRef = nLetters >= 1 && nLetters <= 3 && i == tok.size() && digits < tok.size() &&
          ParseCellRef(tok, r, c);
  // isRef stays true for a reference above the insertion, because the caller needs it to carry a
  // qualifier over ':'.
  if (!isRef || r < atRow) return std::string(tok);
  long moved = static_cast<long>(r) + count;
  if (moved > kMaxRows) return "#REF!";
  // Both '$' signs survive: "$A$12" moved by 3 is put together from "$A", "$" and "15".
  return std::string(tok.substr(0, dollar)) + std::string(tok.substr(dollar, digits - dollar)) +
         std::to_string(moved);
}

}  // namespace

std::string ShiftFormulaRows(std::string_view f, int atRow, int count, const std::string& sheet,
                             bool ownSheet) {
  std::string out;
  out.reserve(f.size() + 8);
  std::string qualifier;
  bool qualified = false;
  for (size_t i = 0; i < f.size();) {
    char ch = f[i];
    if (ch == '"') {  // a text constant: copied as it stands
      size_t j = i + 1;
      while (j < f.size()) {
        if (f[j] == '"' && j + 1 < f.size() && f[j + 1] == '"')
          j += 2;
        else if (f[j] == '"')
          break;
        else
          ++j;
      }
      // With no closing quote j + 1 passes the end; substr cuts the length and the loop ends.
      out.append(f.substr(i, j + 1 - i));
      i = j + 1;
      qualified = false;
      continue;
    }
    if (ch == '\'') {  // a quoted sheet name
      size_t j = i + 1;
      std::string name;
      while (j < f.size()) {
        // The name is collected with its doubled quotes undone, so 'It''s' compares as It's; the
        // output keeps the original spelling.
        if (f[j] == '\'' && j + 1 < f.size() && f[j + 1] == '\'') {
          name += '\'';
          j += 2;
        } else if (f[j] == '\'') {
          break;
        } else {
          name += f[j++];
        }
      }
      out.append(f.substr(i, j + 1 - i));
      i = j + 1;
      if (i < f.size() && f[i] == '!') {
        out += '!';
        ++i;
        qualifier = name;
        qualified = true;
      }
      continue;
    }
    if (IdentChar(ch)) {
      size_t j = i;
      while (j < f.size() && IdentChar(f[j])) ++j;
      std::string_view tok = f.substr(i, j - i);
      i = j;
      if (i < f.size() && f[i] == '!') {
        out.append(tok);
        out += '!';
        ++i;
        qualifier = std::string(tok);
        qualified = true;
        continue;
      }
      bool isRef = false;
      // With sheet "Data", ownSheet false, atRow 3 and count 2, "B5+Data!B5" becomes "B5+Data!B7".
      bool applies = qualified ? qualifier == sheet : ownSheet;
      std::string shifted =
          (i < f.size() && f[i] == '(') ? std::string(tok) : ShiftCell(tok, atRow, count, isRef);
      out += applies ? shifted : std::string(tok);
      // "Sheet!A1:B2": the qualifier holds for both corners.
      if (!(isRef && i < f.size() && f[i] == ':')) qualified = false;
      continue;
    }
    // ':' must not end the qualifier, or the second corner of "Sheet!A1:B2" would be judged by
    // ownSheet.
    if (ch != ':') qualified = false;
    out += ch;
    ++i;
  }
  return out;
}

// Each corner moves on its own, so an area with the insertion inside it grows: "A1 B3:C9" with
// atRow 5 and count 2 gives "A1 B3:C11".
std::string ShiftRefListRows(std::string_view list, int atRow, int count) {
  std::string out;
  size_t i = 0;
  while (i < list.size()) {
    size_t j = i;
    while (j < list.size() && list[j] != ' ' && list[j] != ':') ++j;
    bool isRef = false;
    out += ShiftCell(list.substr(i, j - i), atRow, count, isRef);
    if (j < list.size()) out += list[j];
    i = j + 1;
  }
  return out;
}

std::string QuotedSheetName(std::string_view name) {
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string RenameSheetRefs(std::string_view f, const std::string& from, const std::string& to) {
  auto same = [&](std::string_view name) {
    if (name.size() != from.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(name[i])) !=
          std::tolower(static_cast<unsigned char>(from[i])))
        return false;
    return true;
  };
  // The new name is quoted even where the old one was bare, which suits names with spaces or
  // signs.
  const std::string quoted = QuotedSheetName(to);
  std::string out;
  out.reserve(f.size() + to.size());
  for (size_t i = 0; i < f.size();) {
    char ch = f[i];
    if (ch == '"') {  // a text constant: copied as it stands
      size_t j = i + 1;
      // Stops at a quote that has no second quote behind it; a doubled pair is stepped over as
      // one.
      while (j < f.size() && !(f[j] == '"' && (j + 1 >= f.size() || f[j + 1] != '"')))
        j += f[j] == '"' ? 2 : 1;
      out.append(f.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    if (ch == '\'') {
      size_t j = i + 1;
      std::string name;
      while (j < f.size() && !(f[j] == '\'' && (j + 1 >= f.size() || f[j + 1] != '\''))) {
        name += f[j];
        j += f[j] == '\'' ? 2 : 1;
      }
      bool sheet = j + 1 < f.size() && f[j + 1] == '!';
      out += sheet && same(name) ? quoted : std::string(f.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    if (IdentChar(ch)) {
      size_t j = i;
      while (j < f.size() && IdentChar(f[j])) ++j;
      std::string_view tok = f.substr(i, j - i);
      // The '!' is only looked at here and is copied by the next turn of the loop.
      out += j < f.size() && f[j] == '!' && same(tok) ? quoted : std::string(tok);
      i = j;
      continue;
    }
    out += ch;
    ++i;
  }
  return out;
}

}  // namespace spreadsheet
