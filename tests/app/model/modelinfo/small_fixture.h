// A model information filled from a truth model and the campaign measured on it, as the
// build lays it out: full names in model order, "%5.0f" band labels, one input case per
// load case and then one 1 J case per structure input. read_project.py recomputes every
// member from the same JSON files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/model/modelinfo/modelinfo.h"
#include "siblings/sea/measured.h"
#include "siblings/sea/sea.h"

namespace qelso::fixture {

inline int FindName(const std::vector<std::string>& list, const std::string& name) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == name) return static_cast<int>(i);
  return -1;
}

// The other side of a "-L" / "-R" plain name, "" when it has none.
inline std::string MirrorOf(const std::string& plain) {
  if (plain.size() < 2) return "";
  const std::string tail = plain.substr(plain.size() - 2);
  if (tail == "-L") return plain.substr(0, plain.size() - 2) + "-R";
  if (tail == "-R") return plain.substr(0, plain.size() - 2) + "-L";
  return "";
}

inline void FillFromCampaign(CQELSOModelInfo& mi, const sea::Model& m, const sea::MeasuredData& d,
                             const std::string& folder) {
  const int n = m.size();
  std::vector<int> sip, aip;
  for (int i = 0; i < n; ++i) {
    const sea::Subsystem& s = m.subsystems[static_cast<size_t>(i)];
    mi.SSList.push_back(s.fullName());
    (s.isAcoustic() ? mi.ACList : mi.STList).push_back(s.fullName());
    if (s.input) {
      (s.isAcoustic() ? mi.AIPList : mi.SIPList).push_back(s.fullName());
      (s.isAcoustic() ? aip : sip).push_back(i);
    }
    if (s.isAcoustic())
      mi.VolumeList.push_back(s.volume);
    else
      mi.MassList.push_back(s.mass);
  }
  for (int b = 0; b < m.bandCount; ++b) {
    char label[16];
    std::snprintf(label, sizeof label, "%5.0f", sea::kThirdOctaveCentres[m.firstBand + b]);
    mi.FreqList.push_back(label);
  }
  std::vector<int> targets;
  for (const std::string& t : m.targets) {
    targets.push_back(m.require(t));
    mi.TargetList.push_back(m.subsystems[static_cast<size_t>(targets.back())].fullName());
  }
  for (const sea::LoadCase& lc : m.loadCases)
    mi.IPFileList.push_back(folder + "IP_" + lc.name + ".txt");
  for (int s : sip)
    mi.IPFileList.push_back(folder + "IE1J[" + mi.SSList[static_cast<size_t>(s)] + "].txt");
  for (int t : targets)
    for (int i = 0; i < n; ++i)
      if (!m.subsystems[static_cast<size_t>(i)].isAcoustic() && m.isConnected(i, t) &&
          FindName(mi.PanelList, mi.SSList[static_cast<size_t>(i)]) < 0)
        mi.PanelList.push_back(mi.SSList[static_cast<size_t>(i)]);
  for (int i = 0; i < n; ++i) {
    const std::string partner = MirrorOf(m.subsystems[static_cast<size_t>(i)].name);
    mi.LRIndexList.push_back(partner.empty() ? -1 : m.indexOf(partner));
  }
  mi.Conection.assign(static_cast<size_t>(n), std::vector<int32_t>(static_cast<size_t>(n), 0));
  mi.er_type = mi.Conection;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      mi.Conection[a][b] = a == b || m.isConnected(a, b) ? 1 : 0;
      // the campaign's codes 1 and -1 become 1 and 0; no ratio is -1
      const int code = d.erType[a][b];
      mi.er_type[a][b] = a == b ? 1 : code == 1 ? 1 : code == -1 ? 0 : -1;
    }
  mi.tdlf_data = d.tdlf;
  mi.er_data = d.er;
  SizeArray3D(mi.max_clf, static_cast<size_t>(d.bandCount), static_cast<size_t>(n),
              static_cast<size_t>(n));
  for (auto& plane : mi.max_clf)
    for (auto& row : plane)
      for (double& v : row) v = 1e-20;
  for (const sea::MaxClfPair& p : d.maxClf)
    for (int b = 0; b < d.bandCount; ++b) {
      mi.max_clf[b][p.a][p.b] = p.ab[b];
      mi.max_clf[b][p.b][p.a] = p.ba[b];
    }
  // A load case's input power stands in for its input energy; a 1 J case holds 1 at its
  // own subsystem. Target levels come from the load cases; a 1 J case has none (0).
  const size_t cases = mi.IPFileList.size();
  SizeArray3D(mi.ie_ac, static_cast<size_t>(d.bandCount), aip.size(), cases);
  SizeArray3D(mi.ie_st, static_cast<size_t>(d.bandCount), sip.size(), cases);
  SizeArray3D(mi.TargetSpl, static_cast<size_t>(d.bandCount), targets.size(), cases);
  for (int b = 0; b < d.bandCount; ++b) {
    for (size_t c = 0; c < d.loadCases.size(); ++c) {
      const sea::MeasuredLoadCase& lc = d.loadCases[c];
      for (size_t i = 0; i < aip.size(); ++i)
        if (auto it = lc.inputEnergy.find(aip[i]); it != lc.inputEnergy.end())
          mi.ie_ac[b][i][c] = it->second[b];
      for (size_t i = 0; i < sip.size(); ++i)
        if (auto it = lc.inputEnergy.find(sip[i]); it != lc.inputEnergy.end())
          mi.ie_st[b][i][c] = it->second[b];
      for (size_t t = 0; t < targets.size(); ++t) mi.TargetSpl[b][t][c] = lc.targetSpl[t][b];
    }
    for (size_t k = 0; k < sip.size(); ++k) mi.ie_st[b][k][d.loadCases.size() + k] = 1.0;
  }
}

}  // namespace qelso::fixture
