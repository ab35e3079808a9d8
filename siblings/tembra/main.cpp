// The TEMBRA stand-in server: one application object, reached as "TEMBRA.Application".
#include "platform/automation/server.h"
#include "siblings/tembra/project.h"

int main(int argc, char** argv) {
    automation::ServerRunner runner(argc, argv);
    // Every client that creates the application gets the same one, as with a single
    // running instance of the real application.
    automation::RefPtr<tembra::Application> app = automation::MakeRef<tembra::Application>();
    runner.AddClass("TEMBRA.Application", [app] { return automation::DispatchPtr(app); });
    return runner.Run();
}
