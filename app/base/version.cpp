/*
 * Looks up a tagged version block inside a module's raw bytes and turns it into version texts. The
 * running program asks for its own path, reads that file whole, searches it for the marker and
 * splits what follows into key and value entries. A CVerRes holds either a completely checked
 * block or nothing, and its getters give "" in the second case. The block embedded below is what
 * this program finds when it reads itself.
 */
#include "app/base/version.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

// The program's own version block. The marker is written here only: the reader builds
// its copy at run time, so that a search of the file finds this block and nothing else.
extern "C" {
// Each entry ends in an explicit NUL. The terminator that the compiler adds to the literal then
// forms the empty entry that ends the list, so the last entry must keep its own "\0".
[[gnu::used]] const char qelso_version_block[] =
    "\x7fQELSO:VERSIONINFO\x7f"
    "\\=1.0.0.1\0"
    "\\VarFileInfo\\Translation=0409 04B0\0"
    "\\StringFileInfo\\040904B0\\FileDescription=QELSO\0"
    "\\StringFileInfo\\040904B0\\LegalCopyright=Copyright (C) Dravenhall\0";
}

namespace qelso {

namespace {

// Bounds the parse, counted from the first byte after the marker. An entry whose NUL lies at or
// past this limit is not read.
constexpr size_t kMaxBlock = 8192;

// Takes exactly four hexadecimal digits of either case: "04B0" gives 0x04B0. On failure v is left
// untouched.
bool ParseHex16(const std::string& s, uint16_t& v) {
  if (s.size() != 4) return false;
  unsigned x = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    x = x * 16 + static_cast<unsigned>(d);
  }
  v = static_cast<uint16_t>(x);
  return true;
}

bool ParseVersionWords(const std::string& s, uint32_t& ms, uint32_t& ls) {
  unsigned long part[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
    unsigned long v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      v = v * 10 + static_cast<unsigned long>(s[pos] - '0');
      // Testing after each digit keeps v small, so a long run of digits cannot overflow it.
      if (v > 0xFFFF) return false;
      ++pos;
    }
    part[i] = v;
    if (i < 3) {
      if (pos >= s.size() || s[pos] != '.') return false;
      ++pos;
    }
  }
  if (pos != s.size()) return false;
  ms = static_cast<uint32_t>(part[0] << 16 | part[1]);
  ls = static_cast<uint32_t>(part[2] << 16 | part[3]);
  return true;
}

}  // namespace

std::string VersionBlockMarker() {
  // The marker spelled backwards, turned round here.
  const char reversed[] = "\x7f" "OFNINOISREV:OSLEQ" "\x7f";
  // The size leaves out the literal's terminating NUL, which would otherwise become the first
  // character of the turned marker.
  std::string m(reversed, sizeof reversed - 1);
  return std::string(m.rbegin(), m.rend());
}

// Only the first marker in the bytes counts. The members are assigned after every check has
// passed, so a false return leaves the object in its cleared state.
bool CVerRes::LoadFromBytes(const std::string& bytes) {
  *this = CVerRes();
  const std::string marker = VersionBlockMarker();
  const size_t at = bytes.find(marker);
  if (at == std::string::npos) return false;
  size_t pos = at + marker.size();
  const size_t end = std::min(bytes.size(), pos + kMaxBlock);
  std::map<std::string, std::string> values;
  while (pos < end) {
    const size_t nul = bytes.find('\0', pos);
    if (nul == std::string::npos || nul >= end) break;
    const std::string entry = bytes.substr(pos, nul - pos);
    pos = nul + 1;
    if (entry.empty()) break;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) break;
    // The first "=" splits the entry, so a value may contain more of them. With a repeated key,
    // emplace keeps the earlier value.
    values.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  uint32_t ms = 0, ls = 0;
  auto root = values.find("\\");
  auto tr = values.find("\\VarFileInfo\\Translation");
  if (root == values.end() || !ParseVersionWords(root->second, ms, ls) || tr == values.end())
    return false;
  uint16_t lang = 0, cp = 0;
  const std::string& t = tr->second;
  // "0409 04B0" is nine characters with the blank at index 4, giving language 0x0409 and code page
  // 0x04B0.
  if (t.size() != 9 || t[4] != ' ' || !ParseHex16(t.substr(0, 4), lang) ||
      !ParseHex16(t.substr(5), cp))
    return false;
  loaded_ = true;
  ms_ = ms;
  ls_ = ls;
  language_ = lang;
  codePage_ = cp;
  values_ = std::move(values);
  return true;
}

bool CVerRes::Load(const std::string& modulePath) {
  *this = CVerRes();
  std::ifstream in(modulePath, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return LoadFromBytes(bytes);
}

std::string CVerRes::GetVersionString() const {
  if (!loaded_) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d.%d.%d build(%d)", static_cast<int>(ms_ >> 16),
                static_cast<int>(ms_ & 0xFFFF), static_cast<int>(ls_ >> 16),
                static_cast<int>(ls_ & 0xFFFF));
  return buf;
}

std::string CVerRes::GetCompactVersion() const {
  if (!loaded_) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d%d%dB%d", static_cast<int>(ms_ >> 16),
                static_cast<int>(ms_ & 0xFFFF), static_cast<int>(ls_ >> 16),
                static_cast<int>(ls_ & 0xFFFF));
  return buf;
}

std::string CVerRes::StringValue(const char* name) const {
  if (!loaded_) return "";
  char key[96];
  // The key is rebuilt from the parsed numbers with upper-case digits, so the block's string keys
  // must be spelt in upper case too.
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%04X%04X\\%s", language_, codePage_, name);
  auto it = values_.find(key);
  if (it == values_.end()) return "";
  const std::string& v = it->second;
  return v.substr(0, v.find('\0'));
}

std::string CVerRes::GetFileDescription() const { return StringValue("FileDescription"); }
std::string CVerRes::GetLegalCopyright() const { return StringValue("LegalCopyright"); }

std::string ProgramModulePath() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  // readlink writes no terminating NUL, so the text's length comes from its return value.
  return std::string(buf.data(), static_cast<size_t>(n));
}

const std::string& ProgramVersionString() {
  static const std::string version = [] {
    // Referencing the block keeps it in every program that asks for its version.
    volatile char first = qelso_version_block[0];
    (void)first;
    CVerRes res;
    // The result can be ignored: after a failed load GetVersionString gives "", and that text is
    // then kept for the rest of the run.
    res.Load(ProgramModulePath());
    return res.GetVersionString();
  }();
  return version;
}

}  // namespace qelso
