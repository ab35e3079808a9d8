// What the front panel's commands call: the project manager's runners, one manager per
// command. The panel sees them only through this table so that it does not depend on how the
// manager is built; the program binds the manager here at start-up (BindProjectManager).
#pragma once

#include <functional>
#include <memory>

namespace qelso {
class CQELSODoc;
}

namespace qelso::ui {

enum class PanelRunner {
  NewProject,
  ResetProject,
  MakeInputSheet,
  ERCheck,
  BuildModelInfo,
  ExteriorModel,
  ExteriorDClfTDlf,
  ExteriorClfDip,
  TrCLF2Targets,
  PanelClfs,
  RadClfs,           // mode 0 or 1
  Cavity2PanelClfs,  // mode 0 or 1
  A2SNegativeClfFix,
  Sip2PanelClfs,  // mode 0 or 1
  SI2SNegativeClfFix,
  RadClfDip,
  ExteriorIDCGClf,
  TrRadClf,
  ExportModelData,
  Results,
  NgIPCheck,
  PostProcessor,
};

// One project manager, built on the stack of a command.
class IPanelManager {
 public:
  virtual ~IPanelManager() = default;
  // 1 success, 0 failure (already reported); may throw CUserException after its own message.
  virtual int Run(PanelRunner runner, int mode) = 0;
  // Set when the model-information build stopped for missing experimental data and the
  // databases were completed: building again may succeed.
  virtual bool RetryWithDatabase() const = 0;
  // The project dialog; mode 1 edits the open project. True on OK.
  virtual bool RunProjectDialog(int mode) = 0;
};

using PanelManagerFactory = std::function<std::unique_ptr<IPanelManager>(CQELSODoc&)>;

// The factory the panel uses; nullptr until one is bound.
const PanelManagerFactory& ProjectManagerFactory();
void SetProjectManagerFactory(PanelManagerFactory factory);

// Binds the program's project manager: the panel's runners and the document's new-project
// and browse hooks.
void BindProjectManager();

}  // namespace qelso::ui
