// The one document of the program: it owns the project root and reads and writes the
// project file.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/model/project/project.h"

namespace qelso {

class CQELSODoc {
 public:
  // Becomes the application's current document; the destructor clears that again.
  CQELSODoc();
  virtual ~CQELSODoc();
  CQELSODoc(const CQELSODoc&) = delete;
  CQELSODoc& operator=(const CQELSODoc&) = delete;

  // A new project (progress code 0). When interactive, the project manager's new-project
  // sequence runs: message 5004 and failure when it fails, else message 5012.
  virtual bool OnNewDocument();
  // Reads the whole file into a new tree, which replaces the current project only when
  // the read succeeded; a failed read shows its reason and keeps the current project.
  virtual bool OnOpenDocument(const std::string& path);
  // Writes the project file (the old file stays when writing fails).
  virtual bool OnSaveDocument(const std::string& path);

  const std::string& GetPathName() const { return m_strPathName; }
  // Names the file the next save goes to; nothing is read or written.
  void SetPathName(const std::string& path) { m_strPathName = path; }

  std::unique_ptr<CQELSOProject> m_pProject;

  // What the project manager adds to new and open when the program is interactive.
  struct ProjectManagerHooks {
    std::function<bool(CQELSODoc&)> newProjectSequence;   // true on success
    std::function<void(CQELSODoc&)> browseProjectDialog;  // result not used
  };
  static ProjectManagerHooks& Hooks();

 private:
  std::string m_strPathName;
};

}  // namespace qelso
