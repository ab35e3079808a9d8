#include "app/model/manager/projectmanager.h"
#include "app/model/project/document.h"
#include "app/ui/panelrunners.h"

namespace qelso::ui {

namespace {

// The panel's runner table on the project manager.
class ManagerRunners : public IPanelManager {
 public:
  int Run(PanelRunner runner, int mode) override {
    CQELSOProjectManager& m = manager_;
    switch (runner) {
      case PanelRunner::NewProject: return m.NewProject();
      case PanelRunner::ResetProject: return m.ResetProject();
      case PanelRunner::MakeInputSheet: return m.MakeInputSheet();
      case PanelRunner::ERCheck: return m.RunERCheck();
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
      case PanelRunner::NgIPCheck: return m.RunNgIPCheck();
      case PanelRunner::PostProcessor: return m.RunPostProcessor();
    }
    return 0;
  }
  bool RetryWithDatabase() const override { return manager_.m_bRetryWithDatabase != 0; }
  bool RunProjectDialog(int mode) override { return manager_.RunProjectDialog(mode) != 0; }

 private:
  CQELSOProjectManager manager_;
};

// A manager on the document that the framework is making or opening.
void OnDocument(CQELSOProjectManager& m, CQELSODoc& doc) {
  m.m_pDoc = &doc;
  m.m_pProject = doc.m_pProject.get();
}

}  // namespace

void BindProjectManager() {
  SetProjectManagerFactory([](CQELSODoc&) -> std::unique_ptr<IPanelManager> {
    return std::make_unique<ManagerRunners>();
  });
  // The framework's new and open (start dialog, menu, command line) go through the manager
  // too: a new project is set up and prepared, an opened one shown in browse mode.
  CQELSODoc::Hooks().newProjectSequence = [](CQELSODoc& doc) {
    CQELSOProjectManager m;
    OnDocument(m, doc);
    return m.NewProject() != 0;
  };
  CQELSODoc::Hooks().browseProjectDialog = [](CQELSODoc& doc) {
    CQELSOProjectManager m;
    OnDocument(m, doc);
    m.RunProjectDialog(0);
  };
}

}  // namespace qelso::ui
