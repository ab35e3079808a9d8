// One measurement-analysis stand-in server; the build makes one executable per application,
// each taking only its own bus name.
#include "platform/automation/server.h"
#include "siblings/wyx/wyx.h"

int main(int argc, char** argv) {
  const wyx::AppKind* kind = wyx::KindOf(WYX_PROGID);
  automation::ServerRunner runner(argc, argv);
  // Every client gets the one application, as with a single running instance.
  automation::DispatchPtr app = wyx::MakeApplication(*kind);
  runner.AddClass(kind->progId, [app] { return app; });
  return runner.Run();
}
