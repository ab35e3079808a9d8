/*
 * The document owns the project tree, registers itself as the application's current document and
 * moves the tree between memory and file. Opening and saving work on a local tree or byte buffer
 * first and change the document's path only after the risky step succeeded. Interactive extras
 * come in through the static hooks, which may be left unset.
 */
#include "app/model/project/document.h"

#include "app/base/appstate.h"
#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/base/version.h"
#include "app/res/resource.h"
#include "platform/archive/archive.h"

namespace qelso {

namespace {

// Why a project file did not read, in the user's language.
unsigned ArchiveReason(CArchiveException::Cause cause) {
  switch (cause) {
    case CArchiveException::endOfFile: return res::IDS_ARCHIVE_TRUNCATED;
    case CArchiveException::badClass: return res::IDS_ARCHIVE_NOT_PROJECT;
    case CArchiveException::badSchema: return res::IDS_ARCHIVE_NEWER_SCHEMA;
    // Causes without a text of their own are reported as a damaged file.
    default: return res::IDS_ARCHIVE_DAMAGED;
  }
}

}  // namespace

CQELSODoc::CQELSODoc() { AppState().m_pCurrentDoc = this; }

CQELSODoc::~CQELSODoc() {
  // A document created later may have taken the slot, so it is cleared only while it still points
  // here.
  if (AppState().m_pCurrentDoc == this) AppState().m_pCurrentDoc = nullptr;
}

CQELSODoc::ProjectManagerHooks& CQELSODoc::Hooks() {
  static ProjectManagerHooks hooks;
  return hooks;
}

bool CQELSODoc::OnNewDocument() {
  m_strPathName.clear();
  // Replaces the old project before the sequence runs, because the hook works on this document; a
  // failed sequence leaves the new project in place.
  m_pProject = std::make_unique<CQELSOProject>(true);
  if (AppState().m_bInteractive && Hooks().newProjectSequence) {
    if (!Hooks().newProjectSequence(*this)) {
      AfxMessageBox(res::IDP_PROJECT_FAILED, MB_OK);
      return false;
    }
    AfxMessageBox(res::IDP_PROJECT_READY, MB_OK);
  }
  return true;
}

bool CQELSODoc::OnOpenDocument(const std::string& path) {
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadFileBytes(path);
  } catch (const CArchiveException&) {
    MessageBoxFmt(res::IDP_PROJECT_FILE_OPEN_FAILED, MB_OK | MB_ICONEXCLAMATION, path);
    return false;
  }
  std::unique_ptr<CQELSOProject> project;
  try {
    project = LoadProjectFile(bytes);
  } catch (const CArchiveException& e) {
    MessageBoxFmt(res::IDP_PROJECT_FILE_READ_FAILED, MB_OK | MB_ICONEXCLAMATION, path,
                  LoadStringId(ArchiveReason(e.m_cause)));
    return false;
  }
  m_pProject = std::move(project);
  m_strPathName = path;
  if (AppState().m_bInteractive && Hooks().browseProjectDialog) Hooks().browseProjectDialog(*this);
  // Comes after the dialog, so the project ends with the path it was opened from, whatever the
  // hook set.
  m_pProject->SetProjectFilePath(path);
  return true;
}

bool CQELSODoc::OnSaveDocument(const std::string& path) {
  if (!m_pProject) return false;
  // The project's folder (where its working files go) follows the file it was saved to; a failed
  // save must leave it on the last good file.
  const std::string previousPath = m_pProject->GetProjectFilePath();
  // Set before storing, so StoreProjectFile sees the project with its new path.
  m_pProject->SetProjectFilePath(path);
  std::vector<uint8_t> bytes;
  try {
    bytes = StoreProjectFile(*m_pProject, ProgramVersionString());
  } catch (const CArchiveException&) {
    m_pProject->SetProjectFilePath(previousPath);
    MessageBoxFmt(res::IDP_PROJECT_FILE_SAVE_FAILED, MB_OK | MB_ICONEXCLAMATION, path);
    return false;
  }
  if (!WriteFileBytes(path, bytes)) {
    m_pProject->SetProjectFilePath(previousPath);
    MessageBoxFmt(res::IDP_PROJECT_FILE_SAVE_FAILED, MB_OK | MB_ICONEXCLAMATION, path);
    return false;
  }
  m_strPathName = path;
  return true;
}

}  // namespace qelso
