/*
 * Ties the project tree to its file and to the application's current-document pointer. Opening
 * turns the file's bytes into a separate tree and swaps it in once that has worked; saving turns
 * the tree into bytes in memory and then writes them out. The document and the project each keep a
 * path, and both have to follow a successful open or save.
 */
#include "app/model/project/document.h"

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/base/version.h"
#include "platform/archive/archive.h"

namespace qelso {

CQELSODoc::CQELSODoc() { AppState().m_pCurrentDoc = this; }

CQELSODoc::~CQELSODoc() {
  // Another document may have registered itself since, and its pointer must survive this
  // destructor.
  if (AppState().m_pCurrentDoc == this) AppState().m_pCurrentDoc = nullptr;
}

CQELSODoc::ProjectManagerHooks& CQELSODoc::Hooks() {
  static ProjectManagerHooks hooks;
  return hooks;
}

bool CQELSODoc::OnNewDocument() {
  m_strPathName.clear();
  // In place before the sequence runs, because the hook works on this document. If the hook fails,
  // the new project stays and the previous one is already gone.
  m_pProject = std::make_unique<CQELSOProject>(true);
  if (AppState().m_bInteractive && Hooks().newProjectSequence) {
    if (!Hooks().newProjectSequence(*this)) {
      AfxMessageBox(5004, MB_OK);
      return false;
    }
    AfxMessageBox(5012, MB_OK);
  }
  return true;
}

bool CQELSODoc::OnOpenDocument(const std::string& path) {
  std::unique_ptr<CQELSOProject> project;
  try {
    project = LoadProjectFile(ReadFileBytes(path));
  } catch (const CArchiveException& e) {
    AfxMessageBox("Unable to open the project file \"" + path + "\": " + e.what() + ".",
                  MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  m_pProject = std::move(project);
  m_strPathName = path;
  if (AppState().m_bInteractive && Hooks().browseProjectDialog) Hooks().browseProjectDialog(*this);
  // The path is not part of the stored data, so a freshly loaded tree has none until this call.
  m_pProject->SetProjectFilePath(path);
  return true;
}

bool CQELSODoc::OnSaveDocument(const std::string& path) {
  if (!m_pProject) return false;
  // The project's folder (where its working files go) follows the file it was saved to; a failed
  // save must leave it on the last good file.
  const std::string previousPath = m_pProject->GetProjectFilePath();
  m_pProject->SetProjectFilePath(path);
  std::vector<uint8_t> bytes;
  try {
    // The complete file is built in memory first, so an exception while storing leaves the disk
    // untouched.
    bytes = StoreProjectFile(*m_pProject, ProgramVersionString());
  } catch (const CArchiveException& e) {
    m_pProject->SetProjectFilePath(previousPath);
    AfxMessageBox("Unable to save the project file \"" + path + "\": " + e.what() + ".",
                  MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  if (!WriteFileBytes(path, bytes)) {
    m_pProject->SetProjectFilePath(previousPath);
    AfxMessageBox("Unable to save the project file \"" + path + "\".", MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  m_strPathName = path;
  return true;
}

}  // namespace qelso
