// The model information's calls of the SEA model, through the application's BRIX client,
// against the TEMBRA stand-in over the session bus. The server traces every call it gets.
#include <gtest/gtest.h>

#include "app/base/uiservices.h"
#include "app/exchange/brix.h"
#include "app/exchange/servers.h"
#include "app/model/modelinfo/modelinfo.h"
#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"
#include "tests/siblings/tembra/tembra_trace.h"

namespace qelso {
namespace {

class ModelInfoBrix : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(trace_.Made());
    truth_ = sea::smallTruthModel();
    path_ = (trace_.Folder() / "project.json").string();
    sea::writeMeasuredProject(truth_, {}, path_);
  }
  // The folder goes after the server, with the fixture's members.
  void TearDown() override { Servers().QuitBRIX(); }
  int Calls(const std::string& member) const { return trace_.Calls(member); }

  TembraTrace trace_{"qelso_modelinfo_brix_"};
  std::string path_;
  sea::Model truth_;
  ScopedScriptedUi ui_;
  CQELSOModelInfo mi_{nullptr};
};

TEST_F(ModelInfoBrix, AddWaveSignGivesEveryNameTheModelsWaveSign) {
  Servers().GetBRIX(path_.c_str());
  for (const sea::Subsystem& s : truth_.subsystems)
    EXPECT_EQ(mi_.AddWaveSign(s.name), s.fullName());
  EXPECT_EQ(mi_.AddWaveSign("Dash"), "Dash-F");
  EXPECT_EQ(mi_.AddWaveSign("Cabin"), "Cabin-");
  EXPECT_EQ(Calls("AddWaveSign"), static_cast<int>(truth_.subsystems.size()) + 2);
  EXPECT_TRUE(ui_->shown().empty());
}

TEST_F(ModelInfoBrix, GetModelDataItemTakesTheListsItemOrGivesZero) {
  CBRIXSysWrapper& brix = Servers().GetBRIX(path_.c_str());
  // A negative index asks the model nothing.
  CZeCOM_BRIXModelData item;
  EXPECT_EQ(mi_.GetModelDataItem(-1, item), 0);
  EXPECT_EQ(Calls("BRIXModelData"), 0);
  // The model holds no model data yet: the list is empty.
  EXPECT_EQ(mi_.GetModelDataItem(0, item), 0);
  EXPECT_EQ(Calls("BRIXModelData"), 1);
  EXPECT_TRUE(item.IsNull());

  ASSERT_TRUE(brix.CreateSimpleInitialModel());
  ASSERT_EQ(mi_.GetModelDataItem(0, item), 1);
  ASSERT_FALSE(item.IsNull());
  EXPECT_EQ(item.GetName(), "BRIX Model Data");
  EXPECT_EQ(item.GetID(), 42);
  // the item is the model data: its total DLF is the campaign's measured one
  const sea::MeasuredData data = sea::generateMeasuredData(truth_);
  const int dash = truth_.require("Dash");
  EXPECT_NEAR(item.GetTotalDlf("Dash-F", 4) / data.tdlf[4][dash], 1.0, 1e-12);

  CZeCOM_BRIXModelData beyond;
  EXPECT_EQ(mi_.GetModelDataItem(1, beyond), 0);
  EXPECT_TRUE(beyond.IsNull());
  EXPECT_TRUE(ui_->shown().empty());
}

}  // namespace
}  // namespace qelso
