// make_demo_project OUTDIR
//
// The bundled demo project: the vehicle campaign as a new project with its INPUT sheet
// written (progress code 1012, the run-all next), saved as OUTDIR/Demo.qel with its working
// files beside it. Run on a session bus (the TEMBRA stand-in makes the model data).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "siblings/sea/measured.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_project OUTDIR\n");
    return 2;
  }
  try {
    const fs::path out = fs::absolute(argv[1]);
    qelso::PipelineFixture p("vehicle");
    // What the project and input-sheet commands leave: the ER check and run-all are next.
    p.Project().SetProgressCode(1012);
    // The database settings dialog of run-all starts from the campaign's databases, and the
    // stored model is the campaign file. Each is beside the project and named without a
    // folder, so the project finds its own files wherever it is copied or installed (not the
    // build's demo folder, nor the generator's scratch folder, which is gone after this run).
    SetDataString(fs::path(p.Campaign().erDatabase).filename().string(), &p.Project(),
                  qelso::PropErDatabasePath);
    SetDataString(fs::path(p.Campaign().tdlfDatabase).filename().string(), &p.Project(),
                  qelso::PropTdlfDatabasePath);
    p.Project().SetModelPath("campaign.json");
    if (!p.Doc().OnSaveDocument(p.ProjectFilePath())) return 1;
    fs::remove_all(out);
    fs::create_directories(out);
    for (const auto& e : fs::directory_iterator(p.Folder())) {
      const std::string name = e.path().filename().string();
      if (name == "trace.txt") continue;
      fs::copy(e.path(), out / (name == "project.qel" ? "Demo.qel" : name),
               fs::copy_options::recursive);
    }
    sea::writeProjectFile(p.Campaign(), (out / "campaign.json").string());
    std::printf("%s\n", (out / "Demo.qel").c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo_project: %s\n", e.what());
    return 1;
  }
}
