// pipeline_build_tool [--keep] [--log] FIXTURE
//
// Makes the pipeline fixture's project of a generated campaign, builds the model
// information and saves the workbook. Prints the project folder on stdout and, on stderr,
// the time the build took and the automation calls the TEMBRA server received during it.
// --keep leaves the folder behind, --log writes the "/LF" sheets. Run on a session bus.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/base/appstate.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

int main(int argc, char** argv) {
  qelso::PipelineOptions options;
  bool log = false;
  std::string fixture;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--keep"))
      options.keepFolder = true;
    else if (!std::strcmp(argv[i], "--log"))
      log = true;
    else
      fixture = argv[i];
  }
  if (fixture.empty()) {
    std::fprintf(stderr, "usage: pipeline_build_tool [--keep] [--log] small|vehicle|large:N\n");
    return 2;
  }
  try {
    qelso::PipelineFixture p(fixture, options);
    qelso::AppState().m_bLogToExcel = log;
    p.Brix();
    p.Excel();
    const size_t before = p.ServerCalls();
    const auto t0 = std::chrono::steady_clock::now();
    const int ok = p.Build();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const size_t calls = p.ServerCalls() - before;
    p.SaveWorkbook();
    std::fprintf(stderr, "%s: build %s in %.3f s, %zu automation calls to the server\n",
                 fixture.c_str(), ok ? "succeeded" : "failed", seconds, calls);
    std::printf("%s\n", p.Folder().c_str());
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pipeline_build_tool: %s\n", e.what());
    return 1;
  }
}
