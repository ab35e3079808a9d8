// The application state that the computing code reads: the current document and the
// run switches. The application object fills it at start-up.
#pragma once

namespace qelso {

class CQELSODoc;

struct CQELSOAppState {
  CQELSODoc* m_pCurrentDoc = nullptr;  // set by the document's constructor, cleared by its destructor
  bool m_bInteractive = false;         // started interactively (not embedded, not for automation)
  bool m_bAcousticOnly = false;        // "/AM", or the automation method NewDocument
  bool m_bLogToExcel = false;          // "/LF": intermediate tables go to worksheets
  bool m_bShowExcel = false;           // "/SE": Excel is made visible when started
};

// The one state of the process.
CQELSOAppState& AppState();

}  // namespace qelso
