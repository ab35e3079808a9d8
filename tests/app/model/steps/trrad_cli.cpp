// Solves both bands of the hand-built transmission-and-radiation case and prints, as JSON,
// everything the step read and what it gave, for check_trradclf.py to recompute. With the
// argument "none-source", a connected cavity holds no CLF into the first target.
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/app/model/steps/trrad_case.h"

using namespace qelso;

// Runs the fixed case on one thread and writes a single JSON object to standard output. FillInfo
// sets up the model information, SolveBoth solves band 0 and then band 1, and the lists, matrices
// and planes are copied out under fixed keys. A reader finds values by these keys, so renaming one
// breaks it.
int main(int argc, char** argv) {
  CQELSOModelInfo mi(nullptr);
  trrad::FillInfo(mi);
  // Needs an exact match of the first argument; with anything else the ordinary case is solved.
  const bool noneSource = argc > 1 && std::string(argv[1]) == "none-source";
  const trrad::Run r =
      trrad::SolveBoth(mi, 1, noneSource ? trrad::NoClfFromCavLIntoT1 : trrad::EditBand{});
  nlohmann::json j;
  j["SSList"] = mi.SSList;
  j["ACList"] = mi.ACList;
  j["VolumeList"] = mi.VolumeList;
  j["AIPList"] = mi.AIPList;
  j["PanelList"] = mi.PanelList;
  j["TargetList"] = mi.TargetList;
  j["SIPList"] = mi.SIPList;
  j["FreqList"] = mi.FreqList;
  j["Conection"] = mi.Conection;
  j["er_type"] = mi.er_type;
  j["tdlf"] = mi.tdlf_data;
  j["er"] = mi.er_data;
  j["max_clf"] = mi.max_clf;
  j["ie_ac"] = mi.ie_ac;
  j["ie_st"] = mi.ie_st;
  j["TargetSpl"] = mi.TargetSpl;
  j["rate"] = trrad::kRate;
  // Bands are appended in order, so position b of "in" and of "out" belong together.
  for (size_t b = 0; b < r.inputs.size(); ++b) {
    // SolveBoth solves a copy, so these planes still hold the values from before the solve, with
    // any edit applied.
    const trrad::Inputs& in = r.inputs[b];
    const CTrRadBand& p = in.planes;
    const CTrRadBand& o = r.outputs[b];
    // On the first band the key is new and null, and push_back turns it into an array.
    j["in"].push_back({{"D_A", p.D_A},
                       {"G_A", p.G_A},
                       {"R_A", p.R_A},
                       {"D_T", p.D_T},
                       {"D_P", p.D_P},
                       {"G_P", p.G_P},
                       {"R_P", p.R_P},
                       {"M_A", p.M_A},
                       {"M_T", p.M_T},
                       {"G_0", in.G_0},
                       {"G_S", in.G_S}});
    j["out"].push_back({{"D_A", o.D_A},
                        {"G_A", o.G_A},
                        {"R_A", o.R_A},
                        {"D_T", o.D_T},
                        {"D_P", o.D_P},
                        {"G_P", o.G_P},
                        {"R_P", o.R_P},
                        {"M_A", o.M_A},
                        {"M_T", o.M_T},
                        {"EA", o.EA},
                        {"EP", o.EP},
                        {"ET", o.ET}});
  }
  std::cout << j.dump() << "\n";
  return 0;
}
