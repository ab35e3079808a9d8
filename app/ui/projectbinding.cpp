#include "app/model/manager/projectmanager.h"
#include "app/ui/panelrunners.h"

namespace qelso::ui {

namespace {

// The panel's runner table on the project manager. The project commands (new project,
// reset, input sheet, checks, post-processor) and the project dialog are not among the
// manager's runners yet: they report their failure message.
class ManagerRunners : public IPanelManager {
 public:
  int Run(PanelRunner runner, int mode) override {
    CQELSOProjectManager& m = manager_;
    switch (runner) {
      case PanelRunner::BuildModelInfo: return m.BuildModelInfo();
      case PanelRunner::ExteriorModel: return m.RunExteriorModel();
      case PanelRunner::ExteriorDClfTDlf: return m.RunExteriorDClfTDlf();
      case PanelRunner::ExteriorClfDip: return m.RunExteriorClfDip();
      case PanelRunner::TrCLF2Targets: return m.RunTrCLF2Targets();
      case PanelRunner::PanelClfs: return m.RunPanelClfs();
      case PanelRunner::RadClfs: return m.RunRadClfs(mode);
      case PanelRunner::Cavity2PanelClfs: return m.RunCavity2PanelClfs(mode);
      case PanelRunner::A2SNegativeClfFix: return m.RunA2SNegativeClfFix();
      case PanelRunner::Sip2PanelClfs: return m.RunSip2PanelClfs(mode);
      case PanelRunner::SI2SNegativeClfFix: return m.RunSI2SNegativeClfFix();
      case PanelRunner::RadClfDip: return m.RunRadClfDip();
      case PanelRunner::ExteriorIDCGClf: return m.RunExteriorIDCGClf();
      case PanelRunner::TrRadClf: return m.RunTrRadClf();
      case PanelRunner::ExportModelData: return m.RunExportModelData();
      case PanelRunner::Results: return m.RunResults();
      default: return 0;
    }
  }
  bool RetryWithDatabase() const override { return manager_.m_bRetryWithDatabase != 0; }
  bool RunProjectDialog(int) override { return false; }

 private:
  CQELSOProjectManager manager_;
};

}  // namespace

void BindProjectManager() {
  SetProjectManagerFactory([](CQELSODoc&) -> std::unique_ptr<IPanelManager> {
    return std::make_unique<ManagerRunners>();
  });
}

}  // namespace qelso::ui
