#include "app/model/data/seadatatext.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/base/paths.h"
#include "app/base/settings.h"
#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/model/data/excel2text.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/res/resource.h"
#include "platform/archive/archive.h"

namespace qelso {

namespace {

constexpr char kTab = '\t';

// Display strings of the codes -2 .. 2.
constexpr unsigned kItemTypeIds[] = {res::IDS_ITEM_FILE, res::IDS_ITEM_TEMBRA, res::IDS_ITEM_TOWYX,
                                     res::IDS_ITEM_MAWYX, res::IDS_ITEM_LIWYX};

int FindLine(const LineList& list, const std::string& text) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == text) return static_cast<int>(i);
  return -1;
}

// The next line from i on that is not empty; list.size() when there is none.
size_t NextFilled(const LineList& list, size_t i) {
  while (i < list.size() && list[i].empty()) ++i;
  return i;
}

// Calls visit(title position, data position) for each item of the section until visit
// returns false. Empty lines before a title and between a title and its data line are
// passed over (an editor leaves them, and the SEA application reads past them too). The
// walk ends at the end of the list, at a title without a data line, or at a data line with
// fewer than minTokens tokens. Returns the position after the last item the walk took, or
// after the section keyword when it took none (-1 without the section): where a new item
// is found again.
template <class Visit>
int WalkItems(const LineList& list, const char* section, int minTokens, Visit visit) {
  const int k = FindLine(list, section);
  if (k < 0) return -1;
  size_t end = static_cast<size_t>(k) + 1;
  for (size_t t = NextFilled(list, end); t < list.size();) {
    const size_t d = NextFilled(list, t + 1);
    if (d >= list.size() || TokenCount(list[d], kTab) < minTokens) break;
    end = d + 1;
    if (!visit(static_cast<int>(t), static_cast<int>(d))) break;
    t = NextFilled(list, d + 1);
  }
  return static_cast<int>(end);
}

// Tokens of the first data line of the section less the names.
int FirstLineValues(const LineList& list, const char* section, int names) {
  int n = 0;
  WalkItems(list, section, 1, [&](int, int d) {
    n = TokenCount(list[d], kTab) - names;
    return false;
  });
  return n < 0 ? 0 : n;
}

// Makes sure the list has the section, after two empty lines, at its end; a pair or item
// behind another section would be read as part of it.
void EnsureSection(LineList& list, const char* section) {
  if (FindLine(list, section) >= 0) return;
  if (!list.empty()) {
    int trailing = 0;
    for (auto it = list.rbegin(); it != list.rend() && it->empty() && trailing < 2; ++it)
      ++trailing;
    for (; trailing < 2; ++trailing) list.emplace_back();
  }
  list.emplace_back(section);
}

// The C library's reading of a leading integer, without its undefined overflow.
int LeadingInt(const std::string& text) {
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int BandIndex(const std::string& label) {
  for (size_t i = 0; i < g_thirdOctaveLabels.size(); ++i)
    if (label == g_thirdOctaveLabels[i]) return static_cast<int>(i);
  return 0;
}

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

std::string ItemTypeName(int code) {
  if (code < -2 || code > 2) return "";
  return LoadStringId(kItemTypeIds[code + 2]);
}

int ItemTypeCode(const std::string& text) {
  for (int code = -2; code <= 2; ++code)
    if (ItemTypeName(code) == text) return code;
  return -2;
}

bool ReadTextFile(const std::string& path, LineList& list) {
  std::string bytes;
  try {
    const std::vector<uint8_t> raw = ReadFileBytes(path);
    bytes.assign(raw.begin(), raw.end());
  } catch (const CArchiveException&) {
    return false;
  }
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = bytes.size();
    size_t stop = end;
    // A CR belongs to the line end: before LF, or at the very end of a cut-off file.
    if (stop > start && bytes[stop - 1] == '\r') --stop;
    list.emplace_back(bytes, start, stop - start);
    start = last ? end : end + 1;
  }
  return true;
}

bool WriteTextFile(const std::string& path, const LineList& list) {
  std::vector<uint8_t> bytes;
  for (const std::string& line : list) {
    bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.push_back('\r');
    bytes.push_back('\n');
  }
  // Beside and renamed: a failed write leaves the database as it was.
  return WriteFileBytes(path, bytes);
}

bool AddHeaderName(const std::string& name, LineList& list) {
  if (list.size() <= 8) return true;
  for (size_t i = 8; i < list.size(); ++i) {
    if (list[i].empty()) {
      list.insert(list.begin() + static_cast<long>(i), name);
      return true;
    }
    if (list[i] == name) return true;
  }
  list.insert(list.end() - 1, name);
  return true;
}

bool AddErPair(const std::string& first, const std::string& second, LineList& list) {
  if (FindErPair(first, second, list) >= 0) return true;
  EnsureSection(list, kErSection);
  const int n = ErBandCount(list);
  std::string data = first + kTab + second;
  for (int i = 0; i < n; ++i) (data += kTab) += kErPlaceholder;
  AddErItem("[Energy Ratio [" + second + "]/[" + first + "]]", data, list);
  return true;
}

namespace {

void AddItem(const char* section, int minTokens, const std::string& title, const std::string& data,
             LineList& list) {
  EnsureSection(list, section);
  // After the last item the readers take, not at the end of the list: behind a cut-off or
  // damaged item it would never be found again.
  const int at = WalkItems(list, section, minTokens, [](int, int) { return true; });
  list.insert(list.begin() + at, {title, data});
}

}  // namespace

void AddErItem(const std::string& title, const std::string& data, LineList& list) {
  AddItem(kErSection, 2, title, data, list);
}

void AddTdlfItem(const std::string& title, const std::string& data, LineList& list) {
  AddItem(kTdlfSection, 1, title, data, list);
}

int FindErPair(const std::string& first, const std::string& second, const LineList& list) {
  int found = -1;
  WalkItems(list, kErSection, 2, [&](int, int d) {
    if (GetToken(list[d], kTab, 0) == first && GetToken(list[d], kTab, 1) == second) found = d;
    return found < 0;
  });
  return found;
}

int ListErPairs(LineList& output, const LineList& list) {
  WalkItems(list, kErSection, 2, [&](int, int d) {
    output.push_back(GetToken(list[d], kTab, 0) + kTab + GetToken(list[d], kTab, 1));
    return true;
  });
  return static_cast<int>(output.size());
}

int ErBandCount(const LineList& list) { return FirstLineValues(list, kErSection, 2); }

int FindTdlf(const std::string& name, const LineList& list) {
  int found = -1;
  WalkItems(list, kTdlfSection, 1, [&](int, int d) {
    if (GetToken(list[d], kTab, 0) == name) found = d;
    return found < 0;
  });
  return found;
}

int ListTdlfNames(LineList& output, const LineList& list) {
  WalkItems(list, kTdlfSection, 1, [&](int, int d) {
    output.push_back(GetToken(list[d], kTab, 0));
    return true;
  });
  return static_cast<int>(output.size());
}

int AppendBandRange(LineList& output, const LineList& list) {
  std::string low, high;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == "THIRD_OCTAVE_FREQUENCY_DOMAIN" || list[i] == "USER_DEFINED_FREQUENCY_DOMAIN") {
      if (i + 1 < list.size()) low = list[i + 1];
      if (i + 2 < list.size()) high = list[i + 2];
      break;
    }
  }
  const int first = BandIndex(low), last = BandIndex(high);
  for (int b = first; b <= last; ++b) output.emplace_back(g_thirdOctaveLabels[b]);
  return static_cast<int>(output.size());
}

std::string StripNameSuffix(const std::string& name) {
  std::string s = name;
  if (EndsWith(s, "-")) s.pop_back();
  if (EndsWith(s, "-F")) s.resize(s.size() - 2);
  return s;
}

std::string DecorateSubsystemName(const std::string& name) {
  const std::string plain = StripNameSuffix(name);
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  if (!doc || !doc->m_pProject) return plain;
  const CQELSOModelInfo* mi = doc->m_pProject->GetModelInfo();
  if (!mi) return plain;
  if (FindInStringList(mi->STList, plain) >= 0) return plain + "-F";
  if (FindInStringList(mi->ACList, plain) >= 0) return plain + "-";
  return plain;
}

bool NameLeavesFolder(const std::string& name) {
  return name.empty() || name == ".." || name.find_first_of("/\\") != std::string::npos;
}

bool RenameFile(const std::string& oldPath, const std::string& newPath) {
  std::error_code ec;
  // The framework's rename never replaces a file; callers keep backups on that.
  if (std::filesystem::exists(newPath, ec) || ec) return false;
  std::filesystem::rename(oldPath, newPath, ec);
  return !ec;
}

int ListInputPowerNames(LineList& output, const LineList& list, int itemId) {
  WalkItems(list, kInputPowerSection, 1, [&](int t, int d) {
    if (TokenCount(list[t], kTab) < 2) return false;
    if (LeadingInt(GetToken(list[t], kTab, 1)) == itemId)
      output.push_back(StripNameSuffix(GetToken(list[d], kTab, 0)));
    return true;
  });
  return static_cast<int>(output.size());
}

int InputPowerBandCount(const LineList& list) {
  return FirstLineValues(list, kInputPowerSection, 1);
}

bool HasWorkbookExtension(const std::string& path) {
  const std::string name = FileNameOf(path, true);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot);
  static const char kXlsx[] = ".xlsx";
  if (ext.size() != sizeof kXlsx - 1) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kXlsx[i]) return false;
  }
  return true;
}

std::string GetBrixInstallDir() {
  return ReadRegistryString("Dravenhall\\BRIXSys", "InstallDir", "");
}

bool ReadDatabaseFile(const std::string& path, LineList& list) {
  return ReadDatabaseFile(path, list, GetProjectFolder());
}

bool ReadDatabaseFile(const std::string& path, LineList& list, const std::string& textFolder) {
  if (!HasWorkbookExtension(path)) return ReadTextFile(path, list);
  const std::string textPath = textFolder + FileNameOf(path, false) + ".txt";
  WaitCursor wait;
  try {
    ZeExcel2Text converter(FALSE);
    converter.Convert(path, textPath, 1);
    return ReadTextFile(textPath, list);
  } catch (const CUserException&) {
    return false;  // the converter has shown why
  }
}

}  // namespace qelso
