// Test server: serves the test objects under the bus name given by "--name <name>".
#include <cstring>
#include <string>

#include "platform/automation/server.h"
#include "tests/platform/automation/testserver/testobjects.h"

int main(int argc, char** argv) {
    std::string name = "QELSO.TestServer";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--name") == 0) name = argv[i + 1];
    automation::ServerRunner runner(argc, argv);
    runner.AddClass(name, [] { return automation::MakeRef<testserver::TestApp>(); });
    return runner.Run();
}
