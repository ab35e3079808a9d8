// Saves a project with known contents through the document, for the independent reader
// read_project.py. Values follow simple formulas that the reader recomputes.
#include <cstdio>
#include <string>

#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/steps/steps.h"
#include "siblings/sea/measured.h"
#include "tests/app/model/modelinfo/small_fixture.h"

using namespace qelso;

namespace {

// A campaign measured on the truth model, written as a TEMBRA project into the folder, and
// a project whose model information is filled from it.
int WriteSmall(const std::string& modelPath, const std::string& folder, const std::string& out) {
  const sea::Model truth = sea::loadModel(modelPath);
  const sea::ProjectFile pf = sea::writeMeasuredProject(truth, {}, folder + "/project.json");
  CQELSODoc doc;
  doc.OnNewDocument();
  qelso::fixture::FillFromCampaign(*doc.m_pProject->GetModelInfo(), truth, pf.measured,
                                   folder + "/");
  return doc.OnSaveDocument(out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--small") return WriteSmall(argv[2], argv[3], argv[4]);
  if (argc != 2) {
    std::fprintf(stderr,
                 "usage: %s <project file>\n       %s --small <model> <folder> <project file>\n",
                 argv[0], argv[0]);
    return 2;
  }
  CQELSODoc doc;
  doc.OnNewDocument();
  CQELSOProject* p = doc.m_pProject.get();
  p->SetModelPath("D:\\models\\car.tem");
  p->m_nSymmetryType = 3;
  p->SetWorkbookPath("Result.xlsx");
  for (size_t n : {0, 254, 255, 65534, 70000}) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    p->m_listReserved.push_back(s);
  }
  p->RaiseProgressCode(1040);
  SetDataString("EXP_ER.txt", p, PropErDatabasePath);
  SetDataInt(-3, p, PropErFillMode);

  CQELSOModelInfo* mi = p->GetModelInfo();
  mi->SSList = {"Cav1", "P1-L", "P1-R"};
  mi->STList = {"P1-L", "P1-R"};
  mi->SIPList = {"P1-R"};
  mi->ACList = {"Cav1"};
  mi->AIPList = {"Cav1", "Cav1"};
  mi->FreqList = {"  100", "  125"};
  mi->TargetList = {"Cav1-T"};
  mi->IPFileList = {"D:\\ip\\case1.txt", "/ip/1J[P1-R].txt"};
  mi->PanelList = {"P1-L", "P1-R", "P1-L2"};
  mi->LRIndexList = {-1, 2, 1};
  mi->MassList = {10.5, 11.5};
  mi->VolumeList = {3.25};
  mi->Conection = {{1, 0, 1}, {0, 1}, {}};
  mi->er_type = {{1, -1, 0}};
  mi->tdlf_data = {{0.01, 0.02, 0.03}, {0.04}};
  // one distinct value per remaining array, so that any two swapped arrays show
  mi->max_clf = {{{1e-20}}};
  mi->TargetSpl = {{{80.5, 81.5}}};
  mi->ie_ac = {{{0.125}, {0.25}}};
  mi->ie_st = {{{0.375, 0.5}}};
  mi->ModifiedErPairs = {{"Cav1", "P1-L", {2.0, 3.0}}};  // not stored
  mi->tdlf_type = {1, -1, 1};                            // not stored
  // er_data[b][r][c] = 100 b + 10 r + c + 0.5, band b having b + 1 rows of r + 2 values
  for (int b = 0; b < 3; ++b) {
    Matrix m;
    for (int r = 0; r <= b; ++r) {
      std::vector<double> row;
      for (int c = 0; c < r + 2; ++c) row.push_back(100.0 * b + 10.0 * r + c + 0.5);
      m.push_back(row);
    }
    mi->er_data.push_back(m);
  }
  CQELSORadClfs* rad = p->GetRadClfs();
  rad->eta4[1] = {{{-0.125, -0.25}}};
  p->GetResults();
  return doc.OnSaveDocument(argv[1]) ? 0 : 1;
}
