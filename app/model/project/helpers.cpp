/*
 * These free functions serve the rest of the program, and most report bad input through a neutral
 * result such as an empty string, -1 or no change. Two pieces of shared state lie behind them: the
 * single log file handle, which each open call closes and replaces, and the current document, from
 * which the project folder is taken. Path repair builds on that folder, so its result depends on
 * which project is open. The property functions reach their items through an accessor's list and
 * check the item's type before using it.
 */
#include "app/model/project/helpers.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/base/version.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"

namespace qelso {

const std::array<const char*, 21> g_thirdOctaveLabels = {
    "100",  "125",  "160",  "200",  "250",  "315",  "400",  "500",  "630",  "800",  "1000",
    "1250", "1600", "2000", "2500", "3150", "4000", "5000", "6300", "8000", "10000"};

// ---- tokens -----------------------------------------------------------------------------

namespace {
// Start and end of token i, or false when the text has fewer tokens.
bool TokenSpan(const std::string& text, char delim, int i, size_t& b, size_t& e) {
  // Empty text has no tokens, matching TokenCount. Otherwise a token may be empty: in "a,,c" token
  // 1 has b == e == 2, and "a," has an empty token 1.
  if (i < 0 || text.empty()) return false;
  size_t start = 0;
  for (int k = 0; k < i; ++k) {
    const size_t d = text.find(delim, start);
    if (d == std::string::npos) return false;
    start = d + 1;
  }
  const size_t d = text.find(delim, start);
  b = start;
  e = d == std::string::npos ? text.size() : d;
  return true;
}
}  // namespace

int TokenCount(const std::string& text, char delim) {
  if (text.empty()) return 0;
  int n = 1;
  for (char c : text)
    if (c == delim) ++n;
  return n;
}

std::string GetToken(const std::string& text, char delim, int i) {
  size_t b, e;
  if (!TokenSpan(text, delim, i, b, e)) return "";
  return text.substr(b, e - b);
}

// SetToken on "a,b,c" with i = 1 and "xx" gives "a,xx,c". Empty text simply becomes the new text,
// whatever i is, and a negative i appends like one past the end.
void SetToken(std::string& text, char delim, int i, const std::string& newText) {
  if (text.empty()) {
    text = newText;
    return;
  }
  size_t b, e;
  if (!TokenSpan(text, delim, i, b, e)) {
    text += newText;
    return;
  }
  text.replace(b, e - b, newText);
}

// ---- string lists -----------------------------------------------------------------------

bool IsGreaterBytewise(const std::string& a, const std::string& b) {
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The cast to unsigned char makes bytes from 0x80 up sort after ASCII even where char is
    // signed. The shorter string is padded with 0, so "ab" against "abc" compares 0 with 'c' and
    // is not greater.
    const unsigned ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const unsigned cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    if (ca != cb) return ca > cb;
  }
  return false;
}

// Each pass carries the smallest remaining string down to position i by swapping neighbours. Only
// strictly greater pairs swap, so equal strings keep their order. The signed n lets an empty list
// fall through, since i + 1 < 0 is false.
void SortStringList(std::vector<std::string>& list) {
  const int n = static_cast<int>(list.size());
  for (int i = 0; i + 1 < n; ++i)
    for (int j = n - 1; j > i; --j)
      if (IsGreaterBytewise(list[j - 1], list[j])) std::swap(list[j - 1], list[j]);
}

int FindInStringList(const std::vector<std::string>& list, const std::string& text) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == text) return static_cast<int>(i);
  return -1;
}

int CopyListToArray(std::vector<std::string>& array, const std::vector<std::string>& list, int n) {
  // A negative n is raised to 0 before the cast, which would otherwise turn it into a huge count.
  size_t count = std::min(list.size(), static_cast<size_t>(std::max(n, 0)));
  count = std::min(count, array.size());
  for (size_t i = 0; i < count; ++i) array[i] = list[i];
  return static_cast<int>(count);
}

// ---- versions ---------------------------------------------------------------------------

namespace {
// atoi of at most 255 characters, without overflow.
int Decimal(const std::string& s) {
  const std::string t = s.substr(0, 255);
  // Text without leading digits gives 0. strtol saturates at the range of long, and the two limits
  // below then bring the value into int range where long is wider.
  long v = std::strtol(t.c_str(), nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
}  // namespace

// The first word supplies up to three numbers and the text after it the build. For "2.21 build(7)"
// the loop stops after 21 because no dot is left, so revision stays -1 and build becomes 7. Blank
// text leaves all four at -1.
void ParseVersion(const std::string& text, int& major, int& minor, int& revision, int& build) {
  major = minor = revision = build = -1;
  size_t p = 0;
  while (p < text.size() && IsSpace(text[p])) ++p;
  const size_t wb = p;
  while (p < text.size() && !IsSpace(text[p])) ++p;
  if (p == wb) return;
  const std::string word = text.substr(wb, p - wb);
  int* parts[3] = {&major, &minor, &revision};
  size_t s = 0;
  for (int k = 0; k < 3; ++k) {
    const size_t dot = word.find('.', s);
    *parts[k] = Decimal(word.substr(s, dot == std::string::npos ? std::string::npos : dot - s));
    if (dot == std::string::npos) break;
    s = dot + 1;
  }
  while (p < text.size() && IsSpace(text[p])) ++p;
  static const std::string kBuild = "build(";
  // p may equal the text's length here; compare accepts that position and reports a difference.
  if (text.compare(p, kBuild.size(), kBuild) != 0) return;
  p += kBuild.size();
  while (p < text.size() && IsSpace(text[p])) ++p;
  const size_t bb = p;
  while (p < text.size() && !IsSpace(text[p])) ++p;
  if (p == bb) return;
  // The word was cut at white space, so it still holds the closing bracket: "15760)" becomes
  // "15760".
  std::string second = text.substr(bb, p - bb);
  while (!second.empty() && second.back() == ')') second.pop_back();
  build = Decimal(second);
}

// ---- the process-wide text file ---------------------------------------------------------

namespace {
// Null means that no file is open; the read, write and close functions test for it.
std::FILE* g_logFile = nullptr;
}

bool OpenLogForWrite(const std::string& path) {
  // Closing first keeps the earlier handle from leaking. It happens even if the new open then
  // fails, after which no file is open.
  CloseLog();
  g_logFile = std::fopen(path.c_str(), "wb");
  if (!g_logFile) {
    MessageBoxFmt(7003, MB_OK, path);
    return false;
  }
  return true;
}

bool OpenLogForRead(const std::string& path) {
  CloseLog();
  g_logFile = std::fopen(path.c_str(), "rb");  // a file the user may only read is still read
  if (!g_logFile) {
    MessageBoxFmt(7004, MB_OK, path);
    return false;
  }
  return true;
}

bool IsLogOpen() { return g_logFile != nullptr; }

void WriteLogLine(const std::string& text) {
  if (!g_logFile) return;
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    // A "\n" that already follows "\r" gets no second one, so "a\r\nb\n" is written as
    // "a\r\nb\r\n". The file is opened in binary mode, so the C library adds no translation of its
    // own. No line end is added to text that lacks one.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  std::fwrite(out.data(), 1, out.size(), g_logFile);
}

// Blank lines are skipped by going round the outer loop. The flag any tells a blank line, where a
// "\n" was read, from the end of the file, where nothing was. A last line without a line end is
// still returned, and line keeps its old content when the result is false.
bool ReadLogLine(std::string& line) {
  if (!g_logFile) return false;
  for (;;) {
    std::string s;
    int c;
    bool any = false;
    while ((c = std::fgetc(g_logFile)) != EOF) {
      any = true;
      if (c == '\n') break;
      s += static_cast<char>(c);
    }
    if (!any) return false;
    if (!s.empty() && s.back() == '\r') s.pop_back();
    if (!s.empty()) {
      line = s;
      return true;
    }
  }
}

void CloseLog() {
  if (g_logFile) {
    std::fclose(g_logFile);
    // Reset so that a second CloseLog does nothing and IsLogOpen turns false.
    g_logFile = nullptr;
  }
}

// ---- folders and file names -------------------------------------------------------------

namespace {
bool PathExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as absent.
  return !path.empty() && std::filesystem::exists(path, ec);
}
}  // namespace

std::string GetProgramFolder() { return FolderOf(ProgramModulePath()); }

std::string GetProjectFolder() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  if (!doc || !doc->m_pProject) return "";
  return FolderOf(doc->m_pProject->GetProjectFilePath());
}

// The stored path wins when it still exists, and the project folder is tried only after that. This
// lets a project moved together with its data files find them again. On failure path is left as it
// was.
bool FixDataPath(std::string& path) {
  if (path.empty()) return false;
  if (PathExists(path)) return true;
  const std::string name = FileNameOf(path, true);
  if (name.empty()) return false;
  const std::string candidate = GetProjectFolder() + name;
  if (!PathExists(candidate)) return false;
  path = candidate;
  return true;
}

std::string MakeDataPath(const std::string& storedPath, bool workingCopy) {
  // The working copy's name is only composed; whether such a file exists is not checked.
  if (workingCopy) return GetProjectFolder() + "[QELSO]" + FileNameOf(storedPath, true);
  std::string p = storedPath;
  // The result is ignored on purpose: when nothing is found, p is still the stored path and is
  // returned as such.
  FixDataPath(p);
  return p;
}

std::string SymmetryName(int code) {
  switch (code) {
    // The code -1 gives an empty text, while other codes outside 0 to 3 give "N/A".
    case -1: return "";
    case 0: return "Symmetric - Left Side";
    case 1: return "Symmetric - Right Side";
    case 2: return "Symmetric - Both Sides Mean";
    case 3: return "Asymmetric";
    default: return "N/A";
  }
}

// ---- time and date ----------------------------------------------------------------------

namespace {
std::string FormatNow(const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  // strftime returns the length written, or 0 when the text does not fit, so the string never
  // depends on an unfinished buffer.
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}
}  // namespace

std::string TimeNow() { return FormatNow("%H:%M:%S"); }
std::string DateNow() { return FormatNow("%m/%d/%y"); }

// ---- planes -----------------------------------------------------------------------------

void Set3DPlane(Array3D& array, const Matrix& matrix, int rows, int columns, int k) {
  // A plane number outside the array copies nothing. In the loops below, negative rows or columns
  // are raised to 0 before the cast to size_t, and each row's own length is tested because the
  // arrays may be ragged.
  if (k < 0 || static_cast<size_t>(k) >= array.size()) return;
  Matrix& plane = array[static_cast<size_t>(k)];
  for (size_t i = 0;
       i < static_cast<size_t>(std::max(rows, 0)) && i < plane.size() && i < matrix.size(); ++i)
    for (size_t j = 0; j < static_cast<size_t>(std::max(columns, 0)) && j < plane[i].size() &&
                       j < matrix[i].size();
         ++j)
      plane[i][j] = matrix[i][j];
}

void Get3DPlane(Matrix& matrix, const Array3D& array, int rows, int columns, int k) {
  // Out of range, the matrix keeps its old values rather than being zeroed.
  if (k < 0 || static_cast<size_t>(k) >= array.size()) return;
  const Matrix& plane = array[static_cast<size_t>(k)];
  for (size_t i = 0;
       i < static_cast<size_t>(std::max(rows, 0)) && i < plane.size() && i < matrix.size(); ++i)
    for (size_t j = 0; j < static_cast<size_t>(std::max(columns, 0)) && j < plane[i].size() &&
                       j < matrix[i].size();
         ++j)
      matrix[i][j] = plane[i][j];
}

// ---- typed properties -------------------------------------------------------------------

namespace {
CZeStdData* Item(const CZeStdDataList* list, int id, int index) {
  return list ? list->GetData(id, index) : nullptr;
}

// Appends empty items of the id until item index exists; returns it.
template <class T, class V>
CZeStdData* EnsureItem(CZeStdDataList* list, int id, int index, const V& empty) {
  if (!list || index < 0) return nullptr;
  CZeStdDataList items;
  // The count of existing items is where filling starts: with one item present and index 2, n runs
  // over 1 and 2 and two items are added. An item already at index is returned unchanged and may
  // be of another type than T, so callers cast the result again.
  for (int n = list->GetDataList(id, items); n <= index; ++n) list->Add(new T(id, empty));
  return Item(list, id, index);
}
}  // namespace

std::string GetDataString(const IZeStdDataAccessor* accessor, int id, int index) {
  if (!accessor) return "";
  // The cast gives null both for an absent item and for one of another type, so either reads as
  // "".
  auto* s = dynamic_cast<CZeStdStringData*>(Item(accessor->GetDataListForRead(), id, index));
  return s ? s->GetValue() : "";
}

int GetDataInt(const IZeStdDataAccessor* accessor, int id, int defaultValue, int index) {
  if (!accessor) return defaultValue;
  CZeStdData* d = Item(accessor->GetDataListForRead(), id, index);
  if (auto* i = dynamic_cast<CZeStdIntData*>(d)) return i->GetValue();
  // Unsigned items are read as int too, the counterpart of SetDataInt, which may write to one.
  if (auto* u = dynamic_cast<CZeStdUIntData*>(d)) return static_cast<int>(u->GetValue());
  return defaultValue;
}

void SetDataString(const std::string& value, IZeStdDataAccessor* accessor, int id, int index) {
  if (!accessor) return;
  CZeStdData* d =
      EnsureItem<CZeStdStringData>(accessor->GetDataListForWrite(), id, index, std::string());
  // An existing item that is not a string is left untouched.
  if (auto* s = dynamic_cast<CZeStdStringData*>(d)) s->SetValue(value);
}

void SetDataInt(int value, IZeStdDataAccessor* accessor, int id, int index) {
  if (!accessor) return;
  CZeStdData* d = EnsureItem<CZeStdIntData>(accessor->GetDataListForWrite(), id, index, 0);
  // An existing unsigned item keeps its type. With 32-bit ints, -1 is stored there as 4294967295,
  // and GetDataInt's cast turns it back into -1. Items of other types are not written.
  if (auto* i = dynamic_cast<CZeStdIntData*>(d))
    i->SetValue(value);
  else if (auto* u = dynamic_cast<CZeStdUIntData*>(d))
    u->SetValue(static_cast<unsigned>(value));
}

}  // namespace qelso
