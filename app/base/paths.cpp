/*
 * Splits a path at its last separator, so the name and folder parts agree on where the cut lies.
 */
#include "app/base/paths.h"

namespace qelso {

namespace {
size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }
}  // namespace

std::string FileNameOf(const std::string& path, bool withExtension) {
  const size_t sep = LastSeparator(path);
  std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  if (!withExtension) {
    // "data.v2.txt" becomes "data.v2"; a name without a dot stays whole.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
  }
  return name;
}

std::string FolderOf(const std::string& path) {
  const size_t sep = LastSeparator(path);
  if (sep == std::string::npos) return "";
  return path.substr(0, sep) + "/";
}

}  // namespace qelso
