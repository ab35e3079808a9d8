// The export into the SEA model and the results step, with hand-filled step arrays on the
// small pipeline fixture: what the TEMBRA stand-in holds afterwards is read back through the
// server and compared with the arrays it came from.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/base/appstate.h"
#include "app/exchange/servers.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/model/steps/exportmodeldata.h"
#include "app/model/steps/exterioridcgclf.h"
#include "app/model/steps/results.h"
#include "app/model/steps/sip2panelclfs.h"
#include "app/model/steps/trradclf.h"
#include "app/res/resource.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace qelso {
namespace {

using Names = std::vector<std::string>;

// A deterministic loss-matrix plane: TDLF-like values on the diagonal of a square plane,
// minus CLFs off it, with every seventh entry a "no CLF" value below the thresholds.
void Fill(Array3D& a, size_t bands, size_t rows, size_t columns, double scale, bool square) {
  SizeArray3D(a, bands, rows, columns);
  for (size_t b = 0; b < bands; ++b)
    for (size_t i = 0; i < rows; ++i)
      for (size_t j = 0; j < columns; ++j) {
        const double x = scale * (1.0 + 0.37 * i + 0.11 * j + 0.013 * b);
        if (square && i == j)
          a[b][i][j] = 10.0 * x;
        else if ((i * 5 + j * 3 + b) % 7 == 0)
          a[b][i][j] = (b % 2) ? -1e-16 : 1e-21;
        else
          a[b][i][j] = -x;
      }
}

// Every input array of the export sized to the model information's lists and filled.
void FillExportInputs(PipelineFixture& p) {
  CQELSOModelInfo& info = p.Info();
  const size_t nb = info.FreqList.size(), N = info.AIPList.size(), T = info.TargetList.size(),
               P = info.PanelList.size(), S = info.SIPList.size();
  CQELSOTrRadClf& tr = *p.Project().GetTrRadClf();
  Fill(tr.etad_aip6, nb, N, N, 1e-3, true);
  Fill(tr.etag_aip6, nb, N, N, 2e-5, false);
  Fill(tr.tr_aip6, nb, T, N, 3e-4, false);
  Fill(tr.tr_tar6, nb, T, T, 4e-3, true);
  Fill(tr.etad_panel6, nb, P, P, 2e-3, true);
  Fill(tr.etag_panel6, nb, P, P, 3e-5, false);
  Fill(tr.eta_rad6, nb, T, P, 5e-4, false);
  Fill(tr.etad_aip2p6, nb, P, N, 6e-4, false);
  Fill(tr.etad_tar2p6, nb, P, T, 7e-4, false);
  Fill(p.Project().GetExteriorIDCGClf()->etag0a, nb, N, N, 8e-6, false);
  Fill(p.Project().GetSip2PanelClfs()->etad3[1], nb, S, S, 9e-3, true);
  Fill(p.Project().GetSip2PanelClfs()->etag3[1], nb, P, S, 1e-4, false);
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(p.Build(), 1);
    Resize();
  }

  void Resize() { FillExportInputs(p); }

  int Export() {
    ProgressScope progress(nullptr, false);
    p.Brix();
    return p.Project().GetExportModelData()->Calculate();
  }

  // The server's loss-factor matrix and modal densities.
  struct ModelView {
    CZeCOM_MatFunc eta;
    CZeCOM_VecFunc density;
  };
  ModelView View() {
    ModelView v;
    CZeCOM_BRIXModelData data;
    EXPECT_EQ(p.Info().GetModelDataItem(0, data), 1);
    EXPECT_TRUE(data.GetEtaMatrix(v.eta));
    EXPECT_TRUE(data.GetModalDensityFunc(v.density));
    return v;
  }

  PipelineFixture p{"small"};
};

// Every list pair the export writes into the loss-factor matrix, read back entry by entry.
TEST_F(ExportTest, LossMatrixHoldsEveryPlaneTimesTheColumnsModalDensity) {
  ASSERT_EQ(Export(), 1) << p.Ui().shownIds().size();
  CQELSOModelInfo& info = p.Info();
  CQELSOTrRadClf& tr = *p.Project().GetTrRadClf();
  CQELSOExportModelData& ex = *p.Project().GetExportModelData();
  const CQELSOSip2PanelClfs& sip = *p.Project().GetSip2PanelClfs();
  struct Plane {
    const char* what;
    const Array3D& a;
    const Names &rows, &columns;
  };
  const Plane planes[] = {
      {"etad_aip6", tr.etad_aip6, info.AIPList, info.AIPList},
      {"ml_aip7", ex.ml_aip7, info.TargetList, info.AIPList},
      {"ml_tar7", ex.ml_tar7, info.TargetList, info.TargetList},
      {"etad_panel6", tr.etad_panel6, info.PanelList, info.PanelList},
      {"etad3", sip.etad3[1], info.SIPList, info.SIPList},
      {"eta_rad7", ex.eta_rad7, info.TargetList, info.PanelList},
      {"etad_aip2p6", tr.etad_aip2p6, info.PanelList, info.AIPList},
      {"etad_tar2p6", tr.etad_tar2p6, info.PanelList, info.TargetList},
  };
  ModelView v = View();
  int checked = 0;
  for (const Plane& pl : planes)
    for (size_t b = 0; b < info.FreqList.size(); b += 4)
      for (size_t i = 0; i < pl.rows.size(); ++i)
        for (size_t j = 0; j < pl.columns.size(); ++j) {
          const std::string r = info.AddWaveSign(pl.rows[i]), c = info.AddWaveSign(pl.columns[j]);
          const long ri = v.eta.GetRowSubsystemIndex(r.c_str());
          const long ci = v.eta.GetColSubsystemIndex(c.c_str());
          ASSERT_GE(ri, 0);
          ASSERT_GE(ci, 0);
          const double n =
              v.density.GetValue(static_cast<long>(b), v.density.GetSubsystemIndex(c.c_str()));
          double want = pl.a[b][i][j];
          if (std::abs(want) <= 1e-15) want = -1e-20;
          EXPECT_EQ(v.eta.GetValue(static_cast<long>(b), ri, ci), want * n)
              << pl.what << " band " << b << " " << r << " <- " << c;
          ++checked;
        }
  EXPECT_GT(checked, 300);
  // The split planes hold what the step keeps in its own arrays.
  EXPECT_EQ(ex.ml_aip7.size(), info.FreqList.size());
}

// Global CLFs per group and direction, and nothing else in the global data.
TEST_F(ExportTest, GlobalClfsHoldEveryOffDiagonalEntryInItsGroupAndDirection) {
  ASSERT_EQ(Export(), 1);
  CQELSOModelInfo& info = p.Info();
  CQELSOTrRadClf& tr = *p.Project().GetTrRadClf();
  const Array3D& etag0a = p.Project().GetExteriorIDCGClf()->etag0a;
  const Array3D& etag3 = p.Project().GetSip2PanelClfs()->etag3[1];
  // want[group][{source, receiver}][band] (wave-sign names)
  std::map<std::string, std::map<std::pair<std::string, std::string>, std::map<int, double>>> want;
  auto expect = [&](const Array3D& a, const Names& rows, const Names& columns, bool grouped) {
    for (size_t b = 0; b < info.FreqList.size(); ++b)
      for (size_t j = 0; j < columns.size(); ++j)
        for (size_t i = 0; i < rows.size(); ++i) {
          const double v = -a[b][i][j];
          if (rows[i] == columns[j] || std::abs(v) <= 1e-20) continue;
          want[grouped ? columns[j] : "Common Global CLFs"]
              [{info.AddWaveSign(columns[j]), info.AddWaveSign(rows[i])}][static_cast<int>(b)] = v;
        }
  };
  expect(tr.etag_aip6, info.AIPList, info.AIPList, false);
  expect(etag0a, info.AIPList, info.AIPList, true);
  expect(tr.etag_panel6, info.PanelList, info.PanelList, false);
  expect(etag3, info.PanelList, info.SIPList, true);

  CZeCOM_BRIXModelData data;
  ASSERT_EQ(info.GetModelDataItem(0, data), 1);
  CZeCOM_GClfData global;
  ASSERT_TRUE(data.GetGlobalClfs(&global));
  ASSERT_EQ(global.GetChildCount(), static_cast<long>(want.size()));
  int checked = 0;
  for (const auto& [group, pairs] : want) {
    CZeCOM_MElement g;
    ASSERT_TRUE(global.FindOneName(group.c_str(), 1, FALSE, g)) << group;
    std::set<std::pair<std::string, std::string>> unordered;
    for (const auto& [pair, values] : pairs) unordered.insert(std::minmax(pair.first, pair.second));
    ASSERT_EQ(g.GetChildCount(), static_cast<long>(unordered.size())) << group;
    for (long k = 0; k < g.GetChildCount(); ++k) {
      CZeCOM_ClfFunc f;
      ASSERT_TRUE(g.GetChild(k, f));
      for (long side = 0; side < 2; ++side) {
        const std::string source = f.GetSubsystem(side), receiver = f.GetSubsystem(1 - side);
        auto it = pairs.find({source, receiver});
        for (int b = 0; b < static_cast<int>(info.FreqList.size()); ++b) {
          const double expected = it != pairs.end() && it->second.count(b) ? it->second.at(b) : 0.0;
          EXPECT_EQ(f.GetValue(b, side), expected) << group << " " << source << " -> " << receiver;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 500);
}

// The model adds the global CLFs to the loss matrix as further flows out of their source. One
// source of each kind (an AIP with two global planes, a panel, a SIP) is given global CLFs far
// over its TDLF: those are scaled down, all in one proportion, until the CLFs leaving the
// source in the model take 0.99 of its TDLF; every other source's global CLFs stay as they are.
TEST_F(ExportTest, GlobalClfsOverTheTdlfShareAreScaledDownToItAndNoOthers) {
  CQELSOModelInfo& info = p.Info();
  CQELSOTrRadClf& tr = *p.Project().GetTrRadClf();
  Array3D& etag0a = p.Project().GetExteriorIDCGClf()->etag0a;
  Array3D& etag3 = p.Project().GetSip2PanelClfs()->etag3[1];
  auto raise = [](Array3D& a, size_t column) {
    for (auto& plane : a)
      for (auto& row : plane) row[column] *= 2000.0;
  };
  raise(tr.etag_aip6, 0);
  raise(etag0a, 0);
  raise(tr.etag_panel6, 1);
  raise(etag3, 0);
  const std::set<std::string> raised = {info.AddWaveSign(info.AIPList[0]),
                                        info.AddWaveSign(info.PanelList[1]),
                                        info.AddWaveSign(info.SIPList[0])};
  // The global CLFs as the planes hold them: [source][{group, receiver}][band].
  std::map<std::string, std::map<std::pair<std::string, std::string>, std::map<int, double>>> in;
  auto given = [&](const Array3D& a, const Names& rows, const Names& columns, bool grouped) {
    for (size_t b = 0; b < info.FreqList.size(); ++b)
      for (size_t j = 0; j < columns.size(); ++j)
        for (size_t i = 0; i < rows.size(); ++i) {
          const double v = -a[b][i][j];
          if (rows[i] == columns[j] || std::abs(v) <= 1e-20) continue;
          in[info.AddWaveSign(columns[j])][{grouped ? columns[j] : "Common Global CLFs",
                                            info.AddWaveSign(rows[i])}][static_cast<int>(b)] = v;
        }
  };
  given(tr.etag_aip6, info.AIPList, info.AIPList, false);
  given(etag0a, info.AIPList, info.AIPList, true);
  given(tr.etag_panel6, info.PanelList, info.PanelList, false);
  given(etag3, info.PanelList, info.SIPList, true);
  ASSERT_EQ(Export(), 1);

  // What the model holds: the global CLFs out of each source, and its loss-matrix column.
  std::map<std::string, std::map<std::pair<std::string, std::string>, std::map<int, double>>> out;
  CZeCOM_BRIXModelData data;
  ASSERT_EQ(info.GetModelDataItem(0, data), 1);
  CZeCOM_GClfData global;
  ASSERT_TRUE(data.GetGlobalClfs(&global));
  for (long k = 0; k < global.GetChildCount(); ++k) {
    CZeCOM_MElement group;
    ASSERT_TRUE(global.GetChild(k, group));
    for (long n = 0; n < group.GetChildCount(); ++n) {
      CZeCOM_ClfFunc f;
      ASSERT_TRUE(group.GetChild(n, f));
      for (long side = 0; side < 2; ++side)
        for (int b = 0; b < static_cast<int>(info.FreqList.size()); ++b)
          if (const double v = f.GetValue(b, side); v != 0.0)
            out[f.GetSubsystem(side)][{group.GetName(), f.GetSubsystem(1 - side)}][b] = v;
    }
  }
  ModelView v = View();
  int scaled = 0, kept = 0;
  for (const auto& [source, clfs] : in)
    for (int b = 0; b < static_cast<int>(info.FreqList.size()); ++b) {
      const long c = v.eta.GetColSubsystemIndex(source.c_str());
      ASSERT_GE(c, 0) << source;
      const double n = v.density.GetValue(b, v.density.GetSubsystemIndex(source.c_str()));
      const double tdlf = v.eta.GetValue(b, c, c) / n;
      double direct = 0.0;
      for (const sea::Subsystem& s : p.Truth().subsystems) {
        const long r = v.eta.GetRowSubsystemIndex(s.fullName().c_str());
        ASSERT_GE(r, 0) << s.fullName();
        if (r != c) direct += -v.eta.GetValue(b, r, c) / n;
      }
      double before = 0.0, after = 0.0;
      for (const auto& [key, values] : clfs)
        if (values.count(b)) before += values.at(b);
      for (const auto& [key, values] : out[source])
        if (values.count(b)) after += values.at(b);
      const double limit = static_cast<double>(0.99f) * tdlf;
      const bool over = direct + before > limit;
      EXPECT_EQ(over, raised.count(source) == 1) << source << " band " << b;
      if (!over) {
        ++kept;
        for (const auto& [key, values] : clfs)
          if (values.count(b))
            EXPECT_EQ(out[source][key][b], values.at(b)) << source << " -> " << key.second;
        continue;
      }
      ++scaled;
      ASSERT_LT(direct, limit) << source << " band " << b;
      EXPECT_NEAR(direct + after, limit, 1e-12 * tdlf) << source << " band " << b;
      for (const auto& [key, values] : clfs)
        if (values.count(b))
          EXPECT_NEAR(out[source][key][b] / values.at(b), after / before, 1e-12)
              << source << " -> " << key.second << " band " << b;
    }
  EXPECT_EQ(scaled, 3 * static_cast<int>(info.FreqList.size()));
  EXPECT_GT(kept, scaled);
}

// One transmission element per target, one CLF function per pair with a CLF above 1e-20.
TEST_F(ExportTest, TransmissionElementsHoldTheMeasuredClfsOfEveryTarget) {
  ASSERT_EQ(Export(), 1);
  CQELSOModelInfo& info = p.Info();
  CQELSOTrRadClf& tr = *p.Project().GetTrRadClf();
  CBRIXSysWrapper& brix = p.Brix();
  CZeCOM_MElementList list;
  ASSERT_TRUE(brix.FindID2(95, 1, list));
  EXPECT_EQ(list.GetSize(), static_cast<long>(info.TargetList.size()));
  for (size_t t = 0; t < info.TargetList.size(); ++t) {
    const std::string key = info.TargetList[t] + "-";
    CZeCOM_BRIXUserData element;
    ASSERT_TRUE(brix.FindOneName("Exp Transmission CLFs [" + key + "]", 1, TRUE, element));
    EXPECT_EQ(element.GetID(), 95);
    // Columns: AIPs from tr_aip6, then targets from tr_tar6 (written after, so they win).
    std::map<std::string, std::map<int, double>> want;
    auto expect = [&](const Array3D& a, const Names& columns) {
      for (size_t b = 0; b < info.FreqList.size(); ++b)
        for (size_t j = 0; j < columns.size(); ++j) {
          const double v = -a[b][t][j];
          if (columns[j] == info.TargetList[t] || std::abs(v) <= 1e-20) continue;
          want[columns[j] + "-"][static_cast<int>(b)] = v;
        }
    };
    expect(tr.tr_aip6, info.AIPList);
    expect(tr.tr_tar6, info.TargetList);
    EXPECT_EQ(element.GetChildCount(), static_cast<long>(want.size()));
    Names sources = info.AIPList;
    sources.insert(sources.end(), info.TargetList.begin(), info.TargetList.end());
    for (const std::string& s : sources) {
      CZeCOM_ClfFunc f;
      const bool has = element.GetClf(s + "-", key, f);
      EXPECT_EQ(has, want.count(s + "-") == 1) << key << " from " << s;
      if (!has) continue;
      const long side = f.GetSubsystemIndex((s + "-").c_str());
      for (int b = 0; b < static_cast<int>(info.FreqList.size()); ++b) {
        const double expected = want[s + "-"].count(b) ? want[s + "-"][b] : 0.0;
        EXPECT_EQ(f.GetValue(b, side), expected) << key << " from " << s << " band " << b;
        EXPECT_EQ(f.GetValue(b, 1 - side), 0.0);
      }
    }
  }
}

// The modified energy ratios between the AIPs, and those the build's correction changed as
// it recorded them: the measured ratio times the recorded factor.
TEST(ExportModifiedErs, ModifiedAipErsAreTheCorrectedRatiosTheBuildRecorded) {
  PipelineOptions o;
  // One AIP pair measured far above what its ratios to the targets allow: the build lowers it.
  o.editCampaign = [](sea::ProjectFile& f) {
    const int a = f.model.require("EngineBay"), b = f.model.require("WheelHouse-L");
    for (auto& band : f.measured.er) band[a][b] *= 50.0;
  };
  PipelineFixture p("small", o);
  ASSERT_EQ(p.Build(), 1);
  CQELSOModelInfo& info = p.Info();
  // The build's last correction (the panels') keeps its own pairs: the AIP correction is
  // made again from the measured ratios to have its record.
  const sea::MeasuredData& m = p.Measured();
  const int nb = static_cast<int>(info.FreqList.size());
  for (int k = 0; k < nb; ++k)
    for (const auto& a : info.AIPList)
      for (const auto& b : info.AIPList)
        if (a != b) info.SetEr(a, b, k, m.er[k][p.Index(a)][p.Index(b)]);
  info.CorrectAcousticInputErs(p.Folder() + "AIP_ER_Mod_again.txt");
  const std::vector<tagERPairType> recorded = info.ModifiedErPairs;
  FillExportInputs(p);
  {
    ProgressScope progress(nullptr, false);
    p.Brix();
    ASSERT_EQ(p.Project().GetExportModelData()->Calculate(), 1);
  }
  CBRIXSysWrapper& brix = p.Brix();
  CZeCOM_MElement element;
  ASSERT_TRUE(brix.FindOneName("Modified AIP ER", 1, TRUE, element));
  EXPECT_EQ(element.GetID(), 93);
  auto exported = [&](const std::string& a, const std::string& b, int band) {
    CZeCOM_Func f;
    const std::string title = "Energy Ratio [" + b + "]/[" + a + "]";
    EXPECT_TRUE(element.FindOneName(title.c_str(), 1, FALSE, f)) << title;
    return f.GetValue(band);
  };
  const size_t n = info.AIPList.size();
  EXPECT_EQ(element.GetChildCount(), static_cast<long>(n * (n - 1)));
  for (const auto& a : info.AIPList)
    for (const auto& b : info.AIPList)
      if (a != b)
        for (int k = 0; k < nb; k += 3) EXPECT_EQ(exported(a, b, k), info.GetEr(a, b, k));
  int aipPairs = 0;
  for (const tagERPairType& r : recorded) {
    if (info.GetAcousticIndex(r.strSource) < 0 || info.GetAcousticIndex(r.strReceiver) < 0)
      continue;
    int aips = 0;
    for (const auto& a : info.AIPList) aips += (a == r.strReceiver) + (a == r.strSource);
    if (aips != 2) continue;
    ++aipPairs;
    const int s = p.Index(r.strSource), d = p.Index(r.strReceiver);
    for (int k = 0; k < nb; ++k) {
      const double measured = m.er[k][s][d];
      if (measured <= 1e-10) continue;
      EXPECT_NEAR(exported(r.strSource, r.strReceiver, k), measured * r.values[k],
                  1e-9 * measured * r.values[k])
          << r.strSource << " -> " << r.strReceiver << " band " << k;
    }
  }
  EXPECT_GT(aipPairs, 0) << "the raised pair was expected to be corrected";
}

// With the adjustment off no "Modified AIP ER" element is left (an old one is removed).
TEST_F(ExportTest, AdjustmentOffLeavesNoModifiedErElement) {
  ASSERT_EQ(Export(), 1);
  CZeCOM_MElement e;
  ASSERT_TRUE(p.Brix().FindOneName("Modified AIP ER", 1, TRUE, e));
  p.Excel().SelectSheet(p.Excel().FindSheet("INPUT"));
  p.Excel().SetCellText(11, 5, "'FALSE");
  ASSERT_EQ(Export(), 1);
  CZeCOM_MElement gone;
  EXPECT_FALSE(p.Brix().FindOneName("Modified AIP ER", 1, TRUE, gone));
  // The transmission elements of the first run were replaced, not doubled.
  CZeCOM_MElementList list;
  ASSERT_TRUE(p.Brix().FindID2(95, 1, list));
  EXPECT_EQ(list.GetSize(), static_cast<long>(p.Info().TargetList.size()));
}

TEST_F(ExportTest, ProgressMakesBandsPlusTwoStepsAndACancelStopsBeforeTheFirstBand) {
  ScriptedUiServices& ui = p.Ui();
  ASSERT_EQ(Export(), 1);
  const auto& log = ui.progressLogs().back();
  EXPECT_EQ(log.polls, static_cast<int>(p.Info().FreqList.size()) + 2);
  EXPECT_EQ(log.mainPos, static_cast<int>(p.Info().FreqList.size()) + 2);
  ui.CancelAtPoll(2);
  EXPECT_EQ(Export(), 0);
  EXPECT_EQ(ui.CountShown(res::IDP_CANCELLED), 1);
}

// A write that fails (a list name the model has no modal density for) fails the step with a
// message; the writes after it are not made.
TEST_F(ExportTest, AFailedWriteFailsTheStepWithItsMessage) {
  CQELSOModelInfo& info = p.Info();
  info.SIPList.push_back("NoSuchPlate");
  Resize();
  EXPECT_EQ(Export(), 0);
  ASSERT_EQ(p.Ui().CountShown(res::IDP_EXPORT_WRITE_FAILED), 1);
  const auto& shown = p.Ui().shown();
  std::string text;
  for (const auto& s : shown)
    if (s.id == res::IDP_EXPORT_WRITE_FAILED) text = s.text;
  EXPECT_NE(text.find("etad3"), std::string::npos) << text;
  EXPECT_NE(text.find("NoSuchPlate"), std::string::npos) << text;
  // The first band stopped at the SIP write: the later planes of the band were not written.
  ModelView v = View();
  const std::string r = info.AddWaveSign(info.TargetList[0]),
                    c = info.AddWaveSign(info.PanelList[0]);
  const double n = v.density.GetValue(0, v.density.GetSubsystemIndex(c.c_str()));
  EXPECT_EQ(v.eta.GetValue(0, v.eta.GetRowSubsystemIndex(r.c_str()),
                           v.eta.GetColSubsystemIndex(c.c_str())),
            -1e-20 * n);
}

// A target that is also an AIP: the target plane has no CLF on its own diagonal and none from
// some AIPs; those entries keep what the AIP plane put there, while CLFs it has replace them.
TEST_F(ExportTest, OverlappingListsDoNotWipeWhatAnEarlierPlaneWrote) {
  CQELSOModelInfo& info = p.Info();
  const std::string shared = info.AIPList[0];
  info.TargetList.push_back(shared);
  Resize();
  CQELSOTrRadClf& tr = *p.Project().GetTrRadClf();
  const size_t t = info.TargetList.size() - 1;
  for (auto& plane : tr.tr_aip6) {
    plane[t][0] = -1e-20;  // no transmission into itself
    plane[t][1] = -1e-20;  // none read from AIP 1
    plane[t][2] = -2e-4;   // one that replaces the AIP plane's
  }
  ASSERT_EQ(Export(), 1);
  ModelView v = View();
  const CQELSOExportModelData& ex = *p.Project().GetExportModelData();
  for (size_t b = 0; b < info.FreqList.size(); b += 5)
    for (size_t j = 0; j < 3; ++j) {
      const std::string r = info.AddWaveSign(shared), c = info.AddWaveSign(info.AIPList[j]);
      const double n =
          v.density.GetValue(static_cast<long>(b), v.density.GetSubsystemIndex(c.c_str()));
      // Its own diagonal: the target plane's TDLF, written after the AIP plane's.
      const double want = j == 0   ? ex.ml_tar7[b][t][t]
                          : j == 1 ? tr.etad_aip6[b][0][j]
                                   : ex.ml_aip7[b][t][j];
      ASSERT_GT(std::abs(want), 1e-15);
      EXPECT_EQ(v.eta.GetValue(static_cast<long>(b), v.eta.GetRowSubsystemIndex(r.c_str()),
                               v.eta.GetColSubsystemIndex(c.c_str())),
                want * n)
          << "band " << b << " column " << c;
    }
}

// The mass-law split on the small model's connections: the Part's worked cases, and sources
// that share a panel.
TEST_F(ExportTest, MassLawSplitGivesEachPanelOneFactorAndKeepsEverySourcesTotal) {
  CQELSOModelInfo& info = p.Info();
  p.Excel().SelectSheet(p.Excel().FindSheet("INPUT"));
  p.Excel().SetCellText(11, 4, "15");
  const int band = 3;
  auto pos = [](const Names& l, const std::string& n) {
    return static_cast<int>(std::find(l.begin(), l.end(), n) - l.begin());
  };
  const int cabin = pos(info.TargetList, "Cabin"), bay = pos(info.AIPList, "EngineBay");
  const int whl = pos(info.AIPList, "WheelHouse-L"), whr = pos(info.AIPList, "WheelHouse-R");
  const int dash = pos(info.PanelList, "Dash"), floor = pos(info.PanelList, "Floor");
  const int doorL = pos(info.PanelList, "Door-L"), doorR = pos(info.PanelList, "Door-R");
  const size_t N = info.AIPList.size(), T = info.TargetList.size(), P = info.PanelList.size();
  auto setEr = [&](const std::string& a, const std::string& b, double v) {
    info.SetEr(a, b, band, v);
  };
  struct Case {
    const char* what;
    double tBay, wDash, bDash;                   // EngineBay through the Dash
    double tWhl, tWhr, wFloorL, wFloorR, wDoor;  // the wheel houses share the Floor
    double wantDash, wantBay;                    // panel CLF and direct part of EngineBay
  };
  const Case cases[] = {
      {"panels within the total", 2e-3, 1.0, 1e-3, 1.0, 1.0, 1e-9, 1e-9, 1e-9, 1e-3, 1e-3},
      {"panels over the total", 1e-3, 2.0, 1e-3, 1.0, 1.0, 1e-9, 1e-9, 1e-9,
       1e-3 * 1e-3 * (1.0 - 0.15) / 2e-3, 0.15 * 1e-3},
      {"shared panel", 1e-3, 0.5, 1e-4, 1e-4, 3e-4, 0.5, 0.5, 0.5, 1e-4, 1e-3 - 0.5e-4},
  };
  const double rate = info.GetMassLawClfRate();
  ASSERT_EQ(rate, 15 * 0.01);
  for (const Case& c : cases) {
    Matrix A(T, Vector(N, -1e-20)), B(T, Vector(T, -1e-20)), R(T, Vector(P, 0.0));
    A[cabin][bay] = -c.tBay;
    A[cabin][whl] = -c.tWhl;
    A[cabin][whr] = -c.tWhr;
    for (int k = 0; k < static_cast<int>(P); ++k) R[cabin][k] = R[1 - cabin][k] = -1e-3;
    R[cabin][dash] = -c.bDash;
    for (const auto& s : info.AIPList)
      for (const auto& q : info.PanelList) setEr(s, q, 0.0);
    for (const auto& s : info.TargetList)
      for (const auto& q : info.PanelList) setEr(s, q, 0.0);
    setEr("EngineBay", "Dash", c.wDash);
    setEr("WheelHouse-L", "Floor", c.wFloorL);
    setEr("WheelHouse-R", "Floor", c.wFloorR);
    setEr("WheelHouse-L", "Door-L", c.wDoor);
    setEr("WheelHouse-R", "Door-R", c.wDoor);
    const Matrix R0 = R;
    p.Project().GetExportModelData()->SplitTransmissionByMassLaw(A, B, R, band);
    EXPECT_DOUBLE_EQ(-R[cabin][dash], c.wantDash) << c.what;
    EXPECT_DOUBLE_EQ(-A[cabin][bay], c.wantBay) << c.what;
    // Every source's panel share and direct part add up to its measured total.
    const double shareL = -R[cabin][floor] * c.wFloorL + -R[cabin][doorL] * c.wDoor;
    const double shareR = -R[cabin][floor] * c.wFloorR + -R[cabin][doorR] * c.wDoor;
    EXPECT_NEAR(-A[cabin][whl] + shareL, c.tWhl, 1e-15) << c.what;
    EXPECT_NEAR(-A[cabin][whr] + shareR, c.tWhr, 1e-15) << c.what;
    if (std::string(c.what) == "shared panel") {
      // WheelHouse-L asks for the smaller factor on the Floor; it gets exactly its
      // mass-law share, WheelHouse-R keeps more than its own.
      const double fL = c.tWhl * 0.85 / (1e-3 * 0.5 + 1e-3 * 0.5);
      EXPECT_DOUBLE_EQ(-R[cabin][floor], 1e-3 * fL);
      EXPECT_DOUBLE_EQ(-A[cabin][whl], 0.15 * c.tWhl);
      EXPECT_GT(-A[cabin][whr], 0.15 * c.tWhr);
      EXPECT_DOUBLE_EQ(-R[cabin][doorR], 1e-3 * c.tWhr * 0.85 / (1e-3 * 0.5 + 1e-3 * 0.5));
    }
    // The other target's totals are all at the "none" level, also from the wheel houses that
    // share its Floor: they bound nothing, so its panels keep their radiation and the totals
    // stay as they are.
    for (size_t k = 0; k < P; ++k) EXPECT_EQ(R[1 - cabin][k], R0[1 - cabin][k]) << c.what;
    for (size_t a = 0; a < N; ++a) EXPECT_EQ(A[1 - cabin][a], -1e-20) << c.what;
    EXPECT_EQ(B[1 - cabin][cabin], -1e-20) << c.what;
  }
}

// ---- results ------------------------------------------------------------------------------

class ResultsTest : public ExportTest {
 protected:
  int Results() {
    ProgressScope progress(nullptr, false);
    p.Brix();
    p.Excel();
    return p.Project().GetResults()->Calculate();
  }
  std::string Row17(int column) {
    CExcelWrapper& x = p.Excel();
    x.SelectSheet(x.FindSheet("INPUT"));
    return x.GetCellText(17, column);
  }
  bool HasResult(const std::string& name) {
    CZeCOM_MElement r;
    return p.Brix().FindOneName("Result" + name, 1, TRUE, r);
  }
  std::string BadFile() {
    const std::string path = p.Folder() + "bad.txt";
    std::ofstream(path) << "no data file\n";
    return path;
  }
};

TEST_F(ResultsTest, EveryCaseIsSolvedWithEveryTargetsLevelsAndContributions) {
  ASSERT_EQ(Export(), 1);
  ASSERT_EQ(Results(), 1);
  CQELSOModelInfo& info = p.Info();
  EXPECT_TRUE(p.Ui().shownIds().empty());
  for (size_t i = 0; i < info.IPFileList.size(); ++i) {
    const std::string name = Row17(static_cast<int>(i) + 3);
    ASSERT_FALSE(name.empty()) << "case " << i;
    CZeCOM_MElement r;
    ASSERT_TRUE(p.Brix().FindOneName("Result" + name, 1, TRUE, r)) << name;
    for (const auto& t : info.TargetList)
      for (const char* kind : {"SPL [", "Input Contribution [", "Power contribution ["}) {
        CZeCOM_MElement child;
        const std::string title = kind + info.AddWaveSign(t) + "]";
        EXPECT_TRUE(r.FindOneName(title.c_str(), 1, FALSE, child)) << name << " " << title;
      }
  }
}

// A model that loses more than it holds: the main target's TDLF made negative in two bands
// gives it a negative energy there in every case. Those levels are left empty (0.0) instead
// of NaN, one message names every case, target and band concerned, and the step fails; every
// level not named is a finite one.
TEST_F(ResultsTest, LevelsFromANegativeEnergyAreLeftEmptyNamedOnceAndFailTheStep) {
  ASSERT_EQ(Export(), 1);
  CQELSOModelInfo& info = p.Info();
  const std::string cabin = info.AddWaveSign("Cabin");
  const std::vector<int> broken = {0, 5};
  {
    ModelView v = View();
    const long c = v.eta.GetColSubsystemIndex(cabin.c_str());
    for (int b : broken) v.eta.SetValue(b, c, c, -v.eta.GetValue(b, c, c));
  }
  EXPECT_EQ(Results(), 0);
  ASSERT_EQ(p.Ui().shownIds(), std::vector<unsigned>{res::IDP_LEVELS_NOT_VALID});
  const std::string text = p.Ui().shown().front().text;
  auto band = [&](size_t b) {
    const std::string& label = info.FreqList[b];
    return label.substr(label.find_first_not_of(' '));
  };
  for (size_t i = 0; i < info.IPFileList.size(); ++i) {
    const std::string name = Row17(static_cast<int>(i) + 3);
    ASSERT_TRUE(HasResult(name)) << name;
    const std::string line = name + ": Cabin at " + band(0) + ", " + band(5);
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    CZeCOM_MElement result;
    ASSERT_TRUE(p.Brix().FindOneName("Result" + name, 1, TRUE, result));
    for (const std::string& target : info.TargetList) {
      CZeCOM_Func spl;
      const std::string title = "SPL [" + info.AddWaveSign(target) + "]";
      ASSERT_TRUE(result.FindOneName(title.c_str(), 1, FALSE, spl)) << title;
      // The bands the message names for this case and target.
      std::set<std::string> named;
      const std::string head = name + ": " + target + " at ";
      if (const size_t at = text.find(head); at != std::string::npos) {
        std::string list = text.substr(at + head.size());
        list = list.substr(0, list.find(" Hz"));
        for (size_t from = 0; from <= list.size();) {
          const size_t comma = std::min(list.find(", ", from), list.size());
          named.insert(list.substr(from, comma - from));
          from = comma + 2;
        }
      }
      for (size_t b = 0; b < info.FreqList.size(); ++b) {
        const double level = spl.GetValue(static_cast<long>(b));
        if (target == "Cabin" && (b == 0 || b == 5)) EXPECT_EQ(level, 0.0) << name << " " << b;
        if (named.count(band(b)))
          EXPECT_EQ(level, 0.0) << name << " " << target << " band " << b;
        else
          EXPECT_TRUE(std::isfinite(level) && level != 0.0)
              << name << " " << target << " band " << b << ": " << level;
      }
    }
  }
}

// A case whose import gives no name is told, keeps its column of row 17 (emptied) and is not
// solved; the cases around it are.
TEST_F(ResultsTest, AFailedImportIsToldAndNotSolvedUnderTheEmptyName) {
  ASSERT_EQ(Export(), 1);
  CQELSOModelInfo& info = p.Info();
  ASSERT_GE(info.IPFileList.size(), 3u);
  info.IPFileList[1] = BadFile();
  ASSERT_EQ(Results(), 1);
  EXPECT_EQ(p.Ui().CountShown(res::IDP_IMPORT_NO_NAME), 1);
  EXPECT_EQ(p.Ui().CountShown(res::IDP_INPUT_POWER_NOT_COMPUTED), 0);
  EXPECT_EQ(p.Ui().CountShown(res::IDP_MODEL_NOT_SOLVED), 0);
  EXPECT_EQ(Row17(4), "");
  for (int i : {0, 2}) {
    const std::string name = Row17(i + 3);
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(HasResult(name)) << name;
  }
  EXPECT_FALSE(HasResult(""));
}

TEST_F(ResultsTest, NoCaseSolvedIsAFailureOfTheStep) {
  ASSERT_EQ(Export(), 1);
  CQELSOModelInfo& info = p.Info();
  for (auto& f : info.IPFileList) f = BadFile();
  EXPECT_EQ(Results(), 0);
  EXPECT_EQ(p.Ui().CountShown(res::IDP_IMPORT_NO_NAME), static_cast<int>(info.IPFileList.size()));
}

TEST_F(ResultsTest, NoInputCasesIsNoFailure) {
  p.Info().IPFileList.clear();
  EXPECT_EQ(Results(), 1);
}

TEST_F(ResultsTest, ACancelAtTheSecondCaseReturnsZeroWithTheFirstSolved) {
  ASSERT_EQ(Export(), 1);
  p.Ui().CancelAtPoll(2);
  EXPECT_EQ(Results(), 0);
  EXPECT_EQ(p.Ui().CountShown(res::IDP_CANCELLED), 1);
  const std::string first = Row17(3);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(HasResult(first));
  // The second case was never imported.
  CZeCOM_MElementList imported;
  ASSERT_TRUE(p.Brix().FindID2(70, 1, imported));
  EXPECT_EQ(imported.GetSize(), 1);
}

}  // namespace
}  // namespace qelso
