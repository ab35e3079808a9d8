// Version information of a program module.
//
// A module carries its version block as data: a marker, then NUL-terminated entries
// "key=value", ended by an empty entry. The keys are those of a version resource:
//   "\"                                      fixed file version "major.minor.revision.build"
//   "\VarFileInfo\Translation"               "LLLL CCCC" (language, code page, hexadecimal)
//   "\StringFileInfo\LLLLCCCC\<name>"        string values (FileDescription, LegalCopyright)
// The program's own block is defined in version.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qelso {

class CVerRes {
 public:
  virtual ~CVerRes() = default;

  // True when the module holds a version block with a valid fixed file version and a
  // translation; else everything is cleared and false returned.
  bool Load(const std::string& modulePath);
  // Reads the block from bytes (the module's contents).
  bool LoadFromBytes(const std::string& bytes);

  // "%d.%d.%d build(%d)"; "" when nothing is loaded.
  std::string GetVersionString() const;
  // "%d%d%dB%d"; "" when nothing is loaded.
  std::string GetCompactVersion() const;
  std::string GetFileDescription() const;
  std::string GetLegalCopyright() const;

  bool IsLoaded() const { return loaded_; }
  // The fixed file version, most significant word first.
  uint32_t VersionMS() const { return ms_; }
  uint32_t VersionLS() const { return ls_; }

 private:
  std::string StringValue(const char* name) const;
  bool loaded_ = false;
  uint32_t ms_ = 0, ls_ = 0;
  uint16_t language_ = 0, codePage_ = 0;
  std::map<std::string, std::string> values_;
};

// The version block marker, as it appears in a module.
std::string VersionBlockMarker();

// Path of the running program file.
std::string ProgramModulePath();
// The running program's version text ("%d.%d.%d build(%d)", "" without a version
// block), read once.
const std::string& ProgramVersionString();

}  // namespace qelso
