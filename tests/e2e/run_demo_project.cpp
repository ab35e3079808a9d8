// run_demo_project PROJECT
//
// Starts the program's application object on PROJECT under the offscreen platform and presses
// "Run all" on its front panel, every question answered as the user answers it (yes, OK).
// Exits 0 when the run ended with its closing message and the project file holds a code past
// the run's last step; otherwise 1, with every message shown on stderr. Run on a session bus.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/base/appstate.h"
#include "app/base/settings.h"
#include "app/base/uiservices.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "app/ui/mainframe.h"
#include "app/ui/panelrunners.h"
#include "app/ui/qelsoapp.h"
#include "app/ui/qelsoview.h"
#include "platform/archive/archive.h"

namespace {

int Run(const std::string& path) {
  using namespace qelso;
  using namespace qelso::ui;
  MemorySettingsStore store;
  SetSettingsStore(&store);
  BindProjectManager();
  ScopedScriptedUi ui;
  ui->QueueAnswer(res::IDP_ASK_RUN_ALL, IDYES);
  CQELSOApp app({path});
  if (!app.InitInstance()) {
    std::fprintf(stderr, "run_demo_project: the program did not start on %s\n", path.c_str());
    return 1;
  }
  ui->ClearShown();
  app.Frame()->View()->OnCommand(1000);
  const auto shown = ui->shown();
  const bool done = !shown.empty() && shown.back().id == res::IDP_RUN_ALL_DONE;
  const unsigned stored = LoadProjectFile(ReadFileBytes(path))->GetProgressCode();
  if (!done || stored < 1200u) {
    std::fprintf(stderr, "run_demo_project: run-all on %s did not end (stored code %u); shown:\n",
                 path.c_str(), stored);
    for (const auto& m : shown) std::fprintf(stderr, "  %u %s\n", m.id, m.text.c_str());
  }
  app.Frame()->close();
  app.ExitInstance();
  return done && stored >= 1200u ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qt(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: run_demo_project PROJECT\n");
    return 2;
  }
  return Run(argv[1]);
}
