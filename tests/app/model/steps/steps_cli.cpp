// Runs one step on model information given as JSON (stdin) and prints its arrays as JSON, for
// the transcriptions in check_steps.py. No servers: the transmission step's model CLFs come
// in the input ("tr1a") and only its band solve runs.
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/model/project/document.h"
#include "app/model/steps/steps.h"

using nlohmann::json;
using namespace qelso;

namespace {

// A JSON object from stdin fills the model information of a new document, its "step" key picks one
// of four branches, and that branch's arrays go to stdout together with "ok" and the messages
// shown. Read leaves its target as it was when the key is absent, so the input needs to carry just
// what its step uses. The "step" key itself is required: at() throws without it.
template <class T>
void Read(const json& j, const char* key, T& out) {
  if (j.contains(key)) out = j.at(key).get<T>();
}

}  // namespace

int main() {
  const json in = json::parse(std::string(std::istreambuf_iterator<char>(std::cin), {}));
  ScopedScriptedUi ui;
  CreateProgressDialog(nullptr, false);
  SetStepThreadCount(in.value("threads", 1));
  CQELSODoc doc;
  doc.OnNewDocument();
  CQELSOProject& project = *doc.m_pProject;
  CQELSOModelInfo& info = *project.GetModelInfo();
  Read(in, "ss", info.SSList);
  Read(in, "aip", info.AIPList);
  Read(in, "targets", info.TargetList);
  Read(in, "panels", info.PanelList);
  Read(in, "bands", info.FreqList);
  Read(in, "er", info.er_data);
  Read(in, "tdlf", info.tdlf_data);
  Read(in, "maxclf", info.max_clf);
  Read(in, "conn", info.Conection);
  Read(in, "ertype", info.er_type);
  const std::string step = in.at("step");
  json out;
  int ok = 0;
  if (step == "panel") {
    CQELSOPanelClfs& s = *project.GetPanelClfs();
    ok = s.Calculate();
    out = {{"etad2", s.etad2}, {"etag2", s.etag2}, {"eta2", s.eta2}};
  } else if (step == "rad") {
    CQELSORadClfs& s = *project.GetRadClfs();
    // D and G are put straight into the panel step's result arrays, so this branch needs no panel
    // run before it.
    Read(in, "D", project.GetPanelClfs()->etad2);
    Read(in, "G", project.GetPanelClfs()->etag2);
    ok = s.Calculate(0);
    out = {{"etad4", s.etad4[0]},
           {"etag4", s.etag4[0]},
           {"eta_rad4", s.eta_rad4[0]},
           {"eta4", s.eta4[0]}};
  } else if (step == "tr") {
    CQELSOTrCLF2Targets& s = *project.GetTrCLF2Targets();
    Array3D etad0c, etag0, tr1a;
    Read(in, "D", etad0c);
    Read(in, "G", etag0);
    Read(in, "tr1a", tr1a);
    // SolveBand is handed single planes, so the results are sized first: with 3 inputs and 2
    // targets, tr_aip1[b] is 2 x 3. D and G must hold a plane for each entry of "bands", as the
    // loop indexes them by b.
    const size_t N = info.AIPList.size(), T = info.TargetList.size();
    Array3D etad1, etag1, tr_aip1, tr_tar1;
    SizeArray3D(etad1, info.FreqList.size(), N, N);
    SizeArray3D(etag1, info.FreqList.size(), N, N);
    SizeArray3D(tr_aip1, info.FreqList.size(), T, N);
    SizeArray3D(tr_tar1, info.FreqList.size(), T, T);
    for (size_t b = 0; b < info.FreqList.size(); ++b)
      s.SolveBand(etad1[b], etag1[b], tr_aip1[b], tr_tar1[b], etad0c[b], etag0[b], tr1a,
                  static_cast<int>(b));
    // Calculate is not run in this branch, so there is no status to pass on; 1 says that the loop
    // reached its end.
    ok = 1;
    out = {{"etad1", etad1}, {"etag1", etag1}, {"tr_aip1", tr_aip1}, {"tr_tar1", tr_tar1}};
  } else if (step == "dip") {
    CQELSORadClfs& rad = *project.GetRadClfs();
    // Slot 1 holds the second radiation run; the "rad" branch above fills and prints slot 0.
    Read(in, "D", rad.etad4[1]);
    Read(in, "G", rad.etag4[1]);
    Read(in, "R", rad.eta_rad4[1]);
    CQELSORadClfDip& s = *project.GetRadClfDip();
    ok = s.Calculate();
    out = {{"etad4a", s.etad4a}, {"etag4a", s.etag4a}, {"eta_rad4a", s.eta_rad4a}};
  }
  // With an unknown step name out is still null here; indexing it by key makes it an object, so
  // the answer has ok 0 and the messages but no arrays.
  out["ok"] = ok;
  json messages = json::array();
  for (const auto& m : ui->shown()) messages.push_back({{"id", m.id}, {"args", m.args}});
  out["messages"] = messages;
  DestroyProgressDialog();
  std::cout << out.dump() << "\n";
  return 0;
}
