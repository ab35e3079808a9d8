// The model-information build on generated campaigns, against the truth model that made the
// "measured" data, with the TEMBRA stand-in on the session bus and the in-process spreadsheet.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/exchange/servers.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace fs = std::filesystem;

namespace qelso {
namespace {

constexpr double kErFloor = 1e-10;
constexpr double kNoClf = 1e-20;

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  return lines;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Near(double a, double b, double rel = 1e-12) {
  return std::abs(a - b) <= rel * std::max(std::abs(a), std::abs(b)) + 1e-300;
}

// One cell of a sheet as openpyxl reads it.
struct Cell {
  std::string value, format, fill;
};
using Sheet = std::map<std::pair<int, int>, Cell>;

Sheet ReadSheet(const std::string& book, const std::string& sheet) {
  const std::string cmd =
      "/usr/bin/python3 '" SOURCE_DIR "/sheet_cells.py' '" + book + "' '" + sheet + "'";
  Sheet cells;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return cells;
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream ls(line);
    for (std::string t; std::getline(ls, t, '\t');) f.push_back(t);
    f.resize(5);
    cells[{std::stoi(f[0]), std::stoi(f[1])}] = {f[2], f[3], f[4]};
  }
  return cells;
}

// What the truth model and the campaign say the lists are.
struct Expected {
  std::vector<std::string> ss, st, sip, ac, aip, targets, panels;
};

Expected ListsOf(const sea::Model& m, const sea::MeasuredData& d) {
  Expected e;
  for (const auto& s : m.subsystems) {
    e.ss.push_back(s.name);
    (s.isAcoustic() ? e.ac : e.st).push_back(s.name);
    if (s.input) (s.isAcoustic() ? e.aip : e.sip).push_back(s.name);
  }
  for (int t : d.targets) e.targets.push_back(m.subsystems[t].name);
  for (int t : d.targets)
    for (int s = 0; s < m.size(); ++s)
      if (!m.subsystems[s].isAcoustic() && m.isConnected(t, s) &&
          std::find(e.panels.begin(), e.panels.end(), m.subsystems[s].name) == e.panels.end())
        e.panels.push_back(m.subsystems[s].name);
  return e;
}

int ErTypeOf(int measured) { return measured == 1 ? 1 : measured == -1 ? 0 : -1; }

class BuildOnCampaign : public ::testing::TestWithParam<const char*> {};

TEST_P(BuildOnCampaign, EveryListAndTableEqualsTruthAndCampaign) {
  PipelineFixture p(GetParam());
  ASSERT_EQ(p.Build(), 1);
  const CQELSOModelInfo& mi = p.Info();
  const sea::Model& m = p.Truth();
  const sea::MeasuredData& d = p.Measured();
  const Expected e = ListsOf(m, d);
  const int n = m.size(), nb = m.bandCount;
  EXPECT_EQ(p.Ui().progressLogs().back().mainPos, 15);

  EXPECT_EQ(mi.SSList, e.ss);
  EXPECT_EQ(mi.STList, e.st);
  EXPECT_EQ(mi.SIPList, e.sip);
  EXPECT_EQ(mi.ACList, e.ac);
  EXPECT_EQ(mi.AIPList, e.aip);
  EXPECT_EQ(mi.TargetList, e.targets);
  EXPECT_EQ(mi.PanelList, e.panels);
  ASSERT_EQ(mi.MassList.size(), e.st.size());
  for (size_t i = 0; i < e.st.size(); ++i)
    EXPECT_EQ(mi.MassList[i], m.subsystems[p.Index(e.st[i])].mass);
  ASSERT_EQ(mi.VolumeList.size(), e.ac.size());
  for (size_t i = 0; i < e.ac.size(); ++i)
    EXPECT_EQ(mi.VolumeList[i], m.subsystems[p.Index(e.ac[i])].volume);
  ASSERT_EQ(mi.FreqList.size(), static_cast<size_t>(nb));
  for (int b = 0; b < nb; ++b) {
    char label[16];
    std::snprintf(label, sizeof label, "%5.0f", m.frequency(b));
    EXPECT_EQ(mi.FreqList[b], label);
  }
  std::vector<std::string> files;
  for (const auto& [name, file] : p.Campaign().inputPowerFiles) files.push_back(p.Folder() + file);
  for (const auto& s : e.sip) files.push_back(p.Folder() + "IE1J[" + s + "].txt");
  EXPECT_EQ(mi.IPFileList, files);

  // Mirror partners by the side suffix of the plain names.
  for (int k = 0; k < n; ++k) {
    std::string name = m.subsystems[k].name, partner;
    if (name.size() > 2 && (name.ends_with("-L") || name.ends_with("-R")))
      partner = name.substr(0, name.size() - 1) + (name.back() == 'L' ? "R" : "L");
    const int j = partner.empty() ? -1 : m.indexOf(partner);
    EXPECT_EQ(mi.LRIndexList[k], j) << name;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(mi.Conection[i][j], i == j || m.isConnected(i, j) ? 1 : 0);
      EXPECT_EQ(mi.er_type[i][j], i == j ? 1 : ErTypeOf(d.erType[i][j]));
    }
  for (int i = 0; i < n; ++i) EXPECT_EQ(mi.tdlf_type[i], 1);

  // Noiseless ratios satisfy the consistency bound: nothing is corrected.
  EXPECT_TRUE(mi.ModifiedErPairs.empty());
  auto inBlock = [](const std::vector<std::string>& list, const std::string& a,
                    const std::string& b) {
    return std::count(list.begin(), list.end(), a) && std::count(list.begin(), list.end(), b);
  };
  for (int b = 0; b < nb; ++b)
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(Near(mi.tdlf_data[b][i], m.totalLossFactor(i, b))) << b << " " << i;
      for (int j = 0; j < n; ++j) {
        const double er = i == j ? 1.0 : std::max(d.er[b][i][j], kErFloor);
        ASSERT_EQ(mi.er_data[b][i][j], er) << b << " " << i << " " << j;
        if (i == j) continue;
        // Connected pairs: ER(x, y) TDLF(y) from the server; the correction stages recompute
        // every pair among the acoustic inputs and among the panels the same way.
        const std::string &x = m.subsystems[i].name, &y = m.subsystems[j].name;
        double limit = kNoClf;
        if (m.isConnected(i, j) && d.erType[i][j] != 0)
          limit = d.er[b][i][j] * m.totalLossFactor(j, b);
        if (inBlock(e.aip, x, y) || inBlock(e.panels, x, y))
          limit = std::max(er * m.totalLossFactor(j, b), kNoClf);
        ASSERT_TRUE(Near(mi.max_clf[b][i][j], limit, 1e-9)) << b << " " << x << " " << y;
      }
    }

  const auto check = ReadLines(p.Folder() + "ER_Check.txt");
  ASSERT_EQ(check.size(), 4u);
  EXPECT_TRUE(check[0].starts_with("#@") && check[0].ends_with(" [1J Input Energy Data]"))
      << check[0];
  EXPECT_EQ(check[1], "");
  EXPECT_EQ(check[2], "[Error ER Pair]");
  EXPECT_EQ(check[3], "[Error TDLF]");
  EXPECT_FALSE(fs::exists(p.Folder() + "TmpMatFunc.txt"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BuildOnCampaign, ::testing::Values("small", "vehicle"));

// The 1 J input files and their columns of the INPUT sheet.
TEST(Build, UnitInputCasesWriteFilesColumnsAndPredictedLevels) {
  PipelineFixture p("small");
  ASSERT_EQ(p.Build(), 1);
  const CQELSOModelInfo& mi = p.Info();
  const sea::Model& m = p.Truth();
  const size_t nSheet = p.Campaign().inputPowerFiles.size(), nb = mi.FreqList.size();
  ASSERT_FALSE(mi.SIPList.empty());
  for (size_t k = 0; k < mi.SIPList.size(); ++k) {
    const std::string& s = mi.SIPList[k];
    const std::string path = p.Folder() + "IE1J[" + s + "].txt";
    const auto l = ReadLines(path);
    ASSERT_EQ(l.size(), 14u) << path;
    EXPECT_EQ(l[1], "# " + path);
    EXPECT_EQ(l[4], "[IE1J[" + s + "]]");
    EXPECT_EQ(l[6], "100");
    EXPECT_EQ(l[7], "10000");
    EXPECT_EQ(l[8], s + "-F");
    EXPECT_EQ(l[12], "[" + s + "-F]\t5");
    std::string data = s + "-F";
    for (size_t b = 0; b < nb; ++b) data += "\t1";
    EXPECT_EQ(l[13], data);
  }
  p.SaveWorkbook();
  const Sheet input = ReadSheet(p.WorkbookPath(), "INPUT");
  for (size_t k = 0; k < mi.SIPList.size(); ++k) {
    const int col = static_cast<int>(nSheet + 3 + k);
    EXPECT_EQ(input.at({14, col}).value, "1J case " + std::to_string(k + 1));
    EXPECT_EQ(input.at({15, col}).value, mi.SIPList[k]);
    EXPECT_EQ(input.at({16, col}).value, "IE1J[" + mi.SIPList[k] + "].txt");
    for (size_t t = 0; t < mi.TargetList.size(); ++t) {
      const int ti = p.Index(mi.TargetList[t]), si = p.Index(mi.SIPList[k]);
      for (size_t b = 0; b < nb; ++b) {
        const int row = static_cast<int>(21 + t * (nb + 3) + b);
        const auto cell = input.find({row, col});
        if (mi.er_type[si][ti] == -1) {
          EXPECT_EQ(cell, input.end());
          continue;
        }
        // The level in the target when the input subsystem holds 1 J.
        const double er = std::max(p.Measured().er[b][si][ti], kErFloor);
        const double want = sea::energyToSpl(er, m.subsystems[ti].volume);
        ASSERT_NE(cell, input.end()) << row << " " << col;
        EXPECT_NEAR(std::stod(cell->second.value), want, 5e-5);
      }
    }
  }
}

// --- Missing measured data ---------------------------------------------------------------------

TEST(Build, MissingPairsStopAtPositionSevenAndAreListed) {
  // Two connected pairs that the check looks at, and a receiver without measured damping.
  const sea::Model truth = FixtureModel("small");
  const Expected e = ListsOf(truth, sea::generateMeasuredData(truth));
  std::vector<std::pair<std::string, std::string>> missing;
  for (const auto& a : e.aip)
    for (const auto& b : e.panels)
      if (missing.empty() && truth.isConnected(truth.require(a), truth.require(b)))
        missing.emplace_back(a, b);
  for (const auto& a : e.panels)
    for (const auto& b : e.targets)
      if (missing.size() == 1 && truth.isConnected(truth.require(a), truth.require(b)))
        missing.emplace_back(a, b);
  ASSERT_EQ(missing.size(), 2u);
  const std::string undamped = missing[0].second;
  PipelineOptions o;
  o.generator.missingPairs = missing;
  o.editCampaign = [&](sea::ProjectFile& f) {
    for (auto& band : f.measured.tdlf) band[f.model.require(undamped)] = 0.0;
  };
  PipelineFixture p("small", o);
  ASSERT_EQ(p.Build(), 0);
  EXPECT_EQ(p.Ui().progressLogs().back().mainPos, 7);

  // In the order of the check: (AIP, panel) comes last of the pair families, after (panel,
  // target). The receiver of a missing pair is checked for damping once per pair.
  std::vector<std::string> want = {"",
                                   "",
                                   "[Error ER Pair]",
                                   missing[1].first + "\t" + missing[1].second,
                                   missing[0].first + "\t" + missing[0].second,
                                   "[Error TDLF]",
                                   undamped};
  auto got = ReadLines(p.Folder() + "ER_Check.txt");
  ASSERT_FALSE(got.empty());
  got[0] = "";
  EXPECT_EQ(got, want);

  // Stages 1 to 7 filled, the later ones untouched.
  const CQELSOModelInfo& mi = p.Info();
  EXPECT_EQ(mi.SSList.size(), static_cast<size_t>(truth.size()));
  EXPECT_EQ(mi.PanelList, e.panels);
  EXPECT_EQ(mi.er_type[truth.require(missing[0].first)][truth.require(missing[0].second)], -1);
  EXPECT_EQ(mi.tdlf_type[truth.require(undamped)], -1);
  EXPECT_EQ(mi.IPFileList.size(), p.Campaign().inputPowerFiles.size());
  EXPECT_TRUE(mi.tdlf_data.empty());
  EXPECT_TRUE(mi.max_clf.empty());
  EXPECT_TRUE(mi.ie_ac.empty() && mi.ie_st.empty());
}

// --- Cancel ------------------------------------------------------------------------------------

struct CancelCase {
  int stage;     // Cancel pressed before this stage (the build polls once per stage)
  int position;  // where the main bar stays
};

class CancelBeforeStage : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelBeforeStage, LeavesTheBarWhereTheProgressContractSays) {
  PipelineFixture p("small");
  p.Ui().CancelAtPoll(GetParam().stage);
  EXPECT_EQ(p.Build(), 0);
  const auto& log = p.Ui().progressLogs().back();
  EXPECT_EQ(log.mainPos, GetParam().position);
  EXPECT_EQ(log.polls, GetParam().stage);
  EXPECT_EQ(p.Ui().CountShown(res::IDP_CANCELLED), 1);
  // Stage 7 ran before a Cancel noticed before stage 8; stage 8 did not.
  EXPECT_EQ(p.Info().er_type.empty(), GetParam().stage <= 4);
  EXPECT_EQ(p.Info().tdlf_data.empty(), GetParam().stage <= 8);
}

INSTANTIATE_TEST_SUITE_P(Stages, CancelBeforeStage,
                         ::testing::Values(CancelCase{1, 0}, CancelCase{7, 6}, CancelCase{8, 8},
                                           CancelCase{15, 15}));

// --- ER consistency corrections and the OUTPUT sheet --------------------------------------------

// ER(a, b) made ten times too large in every band breaks ER(a, b) ER(b, t) <= ER(a, t); the
// factor that restores it is 1 / max(1, max_t 10 ER0(a, b) ER(b, t) / ER(a, t)).
TEST(Build, InconsistentErsAreCorrectedInExactlyThosePairs) {
  constexpr double kRaise = 10.0;
  const sea::Model truth = FixtureModel("small");
  const sea::MeasuredData clean = sea::generateMeasuredData(truth);
  const Expected e = ListsOf(truth, clean);
  ASSERT_GE(e.aip.size(), 2u);
  const int a = truth.require(e.aip[0]), b = truth.require(e.aip[1]);
  // Connected panels with a target in common, and no third panel connected to both (whose
  // own pair with the first would then be bounded by the raised ratio too).
  auto linked = [&](int x, int y) { return truth.isConnected(x, y); };
  int pa = -1, pb = -1;
  for (const auto& x : e.panels)
    for (const auto& y : e.panels) {
      const int i = truth.require(x), j = truth.require(y);
      if (pa >= 0 || i == j || !linked(i, j)) continue;
      bool target = false, third = false;
      for (int t : clean.targets) target = target || (linked(i, t) && linked(j, t));
      for (const auto& q : e.panels) {
        const int k = truth.require(q);
        third = third || (k != i && k != j && linked(k, i) && linked(k, j));
      }
      if (target && !third) pa = i, pb = j;
    }
  ASSERT_GE(pa, 0);
  PipelineOptions o;
  o.editCampaign = [&](sea::ProjectFile& f) {
    for (auto& band : f.measured.er) {
      band[a][b] *= kRaise;
      band[pa][pb] *= kRaise;
    }
  };
  PipelineFixture p("small", o);
  ASSERT_EQ(p.Build(), 1);
  const CQELSOModelInfo& mi = p.Info();
  const int nb = truth.bandCount;
  const auto& er = clean.er;

  // Stage 12: the acoustic pair, in the report file and at the top of OUTPUT.
  std::vector<double> acousticFactor(nb);
  for (int k = 0; k < nb; ++k) {
    double m = 1.0;
    for (int t : clean.targets) m = std::max(m, kRaise * er[k][a][b] * er[k][b][t] / er[k][a][t]);
    acousticFactor[k] = m > 1.0 / 0.9900000095367432 ? 1.0 / m : 1.0;
  }
  ASSERT_LT(*std::min_element(acousticFactor.begin(), acousticFactor.end()), 0.99);
  const auto report = ReadLines(p.Folder() + "AIP_ER_Mod.txt");
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[2], e.aip[0] + " , " + e.aip[1]);

  // Stage 13 empties the list: after the build it holds the panel pair.
  ASSERT_EQ(mi.ModifiedErPairs.size(), 1u);
  const tagERPairType& panel = mi.ModifiedErPairs[0];
  EXPECT_EQ(panel.strSource, truth.subsystems[pa].name);
  EXPECT_EQ(panel.strReceiver, truth.subsystems[pb].name);
  for (int k = 0; k < nb; ++k) {
    double m = 1.0;
    auto bound = [&](int third) {
      if (clean.erType[pa][third] == 1 && clean.erType[pb][third] == 1 && er[k][pa][third] > 0)
        m = std::max(m, kRaise * er[k][pa][pb] * er[k][pb][third] / er[k][pa][third]);
    };
    for (int t : clean.targets) bound(t);
    for (const auto& q : e.panels)
      if (truth.require(q) != pa && truth.require(q) != pb) bound(truth.require(q));
    const double f = m > 1.0 / 0.9900000095367432 ? 1.0 / m : 1.0;
    EXPECT_NEAR(panel.values[k], f, 1e-12) << k;
    // The corrected ratio and the limit made from it.
    EXPECT_TRUE(Near(mi.er_data[k][pa][pb], kRaise * er[k][pa][pb] * f, 1e-12));
    EXPECT_TRUE(Near(mi.max_clf[k][pa][pb], mi.er_data[k][pa][pb] * mi.tdlf_data[k][pb], 1e-12));
    EXPECT_TRUE(Near(mi.er_data[k][a][b], kRaise * er[k][a][b] * acousticFactor[k], 1e-12));
  }

  p.SaveWorkbook();
  const Sheet out = ReadSheet(p.WorkbookPath(), "OUTPUT");
  const Sheet in = ReadSheet(p.WorkbookPath(), "INPUT");
  const double rate = 100.0 / static_cast<double>(e.aip.size() * e.aip.size());
  EXPECT_EQ(out.at({2, 2}).value, "QELSO Output file");
  EXPECT_EQ(out.at({4, 2}).value, "Modified ER Rate(%):");
  EXPECT_NEAR(std::stod(out.at({4, 3}).value), rate, 5e-5);
  EXPECT_EQ(out.at({4, 3}).format, "0.0");
  EXPECT_EQ(out.at({7, 2}).value, "ERの補正倍率");
  EXPECT_EQ(out.at({8, 2}).value, e.aip[0]);
  EXPECT_EQ(out.at({8, 3}).value, e.aip[1]);
  for (int k = 0; k < nb; ++k) {
    EXPECT_EQ(std::stod(out.at({7, 4 + k}).value), truth.frequency(k));
    EXPECT_NEAR(std::stod(out.at({8, 4 + k}).value), acousticFactor[k], 5e-5) << k;
    EXPECT_EQ(out.at({8, 4 + k}).format, "0.0");
  }
  EXPECT_EQ(out.at({9, 0}).fill, "00969696");  // colour index 48, grey 40 %
  // With one pair: nothing else in rows 1 to 12; from row 13 the INPUT sheet's content from
  // row 4.
  constexpr int kShift = 9;
  for (const auto& [rc, cell] : out) {
    const auto [r, c] = rc;
    if (r < 4 + kShift) {
      const bool known = (r == 2 && c == 2) || r == 4 || r == 7 || r == 8 || (r == 9 && c == 0) ||
                         (r <= 3 && in.count(rc));
      EXPECT_TRUE(known) << r << " " << c << " " << cell.value;
    } else {
      ASSERT_TRUE(in.count({r - kShift, c})) << r << " " << c;
      EXPECT_EQ(cell.value, in.at({r - kShift, c}).value) << r << " " << c;
    }
  }
  for (const auto& [rc, cell] : in)
    if (rc.first >= 4)
      EXPECT_TRUE(out.count({rc.first + kShift, rc.second})) << rc.first << " " << rc.second;
}

TEST(Build, TooManyCorrectedAcousticPairsEndTheBuildWhenThePropertyAsks) {
  const sea::Model truth = FixtureModel("small");
  const Expected e = ListsOf(truth, sea::generateMeasuredData(truth));
  PipelineOptions o;
  // Every ratio among the acoustic inputs far too large: all n (n - 1) pairs corrected.
  o.editCampaign = [&](sea::ProjectFile& f) {
    for (auto& band : f.measured.er)
      for (const auto& x : e.aip)
        for (const auto& y : e.aip)
          if (x != y) band[truth.require(x)][truth.require(y)] *= 1000.0;
  };
  PipelineFixture p("small", o);
  SetDataInt(1, &p.Project(), PropAipErModLimit);
  EXPECT_EQ(p.Build(), 0);
  EXPECT_EQ(p.Ui().progressLogs().back().mainPos, 12);
  EXPECT_EQ(p.Ui().CountShown(res::IDP_TOO_MANY_CORRECTED_PAIRS), 1);
  const size_t n = e.aip.size();
  EXPECT_EQ(ReadLines(p.Folder() + "AIP_ER_Mod.txt").size(), 2 + n * (n - 1));
}

// --- Faults of the build ------------------------------------------------------------------------

TEST(Build, InputFileNameLeavingTheProjectFolderIsRefused) {
  for (const std::string name : {"../IP_Idle.txt", "sub/IP_Idle.txt", "..\\IP_Idle.txt"}) {
    PipelineFixture p("small");
    p.Excel().SelectSheet(p.Excel().FindSheet("INPUT"));
    p.Excel().SetCellText(16, 3, name.c_str());
    p.SaveWorkbook();
    EXPECT_EQ(p.Build(), 0) << name;
    EXPECT_EQ(p.Ui().progressLogs().back().mainPos, 2);
    ASSERT_EQ(p.Ui().CountShown(res::IDP_FILE_NAME_OUTSIDE_PROJECT), 1);
    EXPECT_EQ(p.Ui().shown().back().args, MsgArgs{name});
  }
}

TEST(Build, UnitInputFileOfANameWithASeparatorIsNotWritten) {
  PipelineFixture p("small");
  ASSERT_EQ(p.Build(), 1);
  const size_t cases = p.Info().IPFileList.size();
  EXPECT_EQ(p.Info().WriteUnitInputColumns({"../Escape"}), 0);
  ASSERT_EQ(p.Ui().CountShown(res::IDP_FILE_NAME_OUTSIDE_PROJECT), 1);
  EXPECT_EQ(p.Ui().shown().back().args, MsgArgs{"IE1J[../Escape].txt"});
  EXPECT_EQ(p.Info().IPFileList.size(), cases);
}

// A level left in a 1 J column by an earlier build, for a pair that now has no measured ER,
// would be read as a measured level.
TEST(Build, OldUnitInputLevelOfAPairWithoutErIsCleared) {
  const sea::Model truth = FixtureModel("small");
  const Expected e = ListsOf(truth, sea::generateMeasuredData(truth));
  PipelineOptions o;
  o.generator.missingPairs = {{e.sip[0], e.targets[0]}};
  PipelineFixture p("small", o);
  const int col = static_cast<int>(p.Campaign().inputPowerFiles.size()) + 3, row = 21;
  p.Excel().SelectSheet(p.Excel().FindSheet("INPUT"));
  p.Excel().SetCellText(row, col, "87.5");
  p.SaveWorkbook();
  ASSERT_EQ(p.Build(), 1);
  ASSERT_EQ(p.Info().GetErType(e.sip[0], e.targets[0]), -1);
  p.Excel().SelectSheet(p.Excel().FindSheet("INPUT"));
  EXPECT_EQ(p.Excel().GetCellText(row, col), "");
  // Its neighbour with a measured ER got its level.
  EXPECT_NE(p.Excel().GetCellText(row, col + 1), "");
}

TEST(Build, RebuildLowersTheProgressCodeSoLaterStepsRunAgain) {
  PipelineFixture p("small");
  p.Project().SetProgressCode(1100);
  ASSERT_EQ(p.Build(), 1);
  EXPECT_EQ(p.Project().GetProgressCode(), 1014u);
  // A Cancel before the first stage changes nothing, so neither does it lower the code.
  p.Project().SetProgressCode(1100);
  p.Ui().CancelAtPoll(1);
  EXPECT_EQ(p.Build(), 0);
  EXPECT_EQ(p.Project().GetProgressCode(), 1100u);
}

// "/LF": every member in a sheet of its own name; an empty list gives an empty dimension.
TEST(Build, LogDumpsWriteWhatExistsAlsoOfAnEmptyList) {
  PipelineFixture p("small");
  ASSERT_EQ(p.Build(), 1);
  CQELSOModelInfo& mi = p.Info();
  mi.SIPList.clear();
  mi.ie_st.assign(mi.FreqList.size(), {});
  mi.DumpToSheets();
  p.SaveWorkbook();
  for (const char* sheet : {"SSList",     "STList",     "SIPList",     "ACList",     "AIPList",
                            "FreqList",   "TargetList", "PanelList",   "IPFileList", "MassList",
                            "VolumeList", "Conection",  "LRIndexList", "er_data",    "er_type",
                            "tdlf_type",  "tdlf_data",  "max_clf",     "ie_ac",      "ie_st"})
    EXPECT_GE(p.Excel().FindSheet(sheet), 1) << sheet;
  const Sheet ie = ReadSheet(p.WorkbookPath(), "ie_st");
  const size_t nb = mi.FreqList.size(), nc = mi.IPFileList.size();
  // The title, then per band its label row (band and case labels) and one empty row.
  EXPECT_EQ(ie.size(), 1 + nb * (1 + nc));
  EXPECT_EQ(ie.at({1, 2}).value.substr(0, 5), "ie_st");
}

// A server that dies in the middle of the build: the automation exception ends the build and
// nothing on disk has changed.
TEST(Build, DeadServerEndsTheBuildWithTheAutomationException) {
  PipelineFixture p("small");
  ASSERT_TRUE(p.Doc().OnSaveDocument(p.Folder() + "project.qel"));
  const std::string project = ReadBytes(p.Folder() + "project.qel");
  const std::string model = ReadBytes(p.ModelPath());
  const long pid = p.Brix().GetAppDispatch().GetLong("ProcessID");
  // Killed as soon as the server has answered for the measured ratios.
  std::atomic<bool> stop{false};
  std::thread killer([&] {
    while (!stop) {
      if (ReadBytes(p.TracePath()).find("AllTargetEnergyType") != std::string::npos) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  bool thrown = false;
  try {
    p.Build();
  } catch (const COleException&) {
    thrown = true;
  } catch (const COleDispatchException&) {
    thrown = true;
  }
  stop = true;
  killer.join();
  EXPECT_TRUE(thrown);
  EXPECT_EQ(ReadBytes(p.Folder() + "project.qel"), project);
  EXPECT_EQ(ReadBytes(p.ModelPath()), model);
}

}  // namespace
}  // namespace qelso
