// File and folder parts of a path. Stored paths may use '\' or '/': both separate.
#pragma once

#include <string>

namespace qelso {

// The last part of the path; without its last extension unless withExtension.
std::string FileNameOf(const std::string& path, bool withExtension);
// The folder of the path ending with "/"; "" when the path names no folder.
std::string FolderOf(const std::string& path);

}  // namespace qelso
