// The acoustic-model mode's database step on the vehicle campaign: structure ratios become
// placeholders, the edited databases replace the model's, and the build then runs on the
// acoustic subsystems alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/base/appstate.h"
#include "app/exchange/brix.h"
#include "app/exchange/servers.h"
#include "app/model/data/seadatatext.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/model/steps/editerdatabase.h"
#include "melmt/zecom_melement.h"
#include "platform/automation/registry.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace qelso {
namespace {

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Name and id of every child of the model project.
std::vector<std::pair<std::string, long>> Children(CBRIXSysWrapper& brix) {
  CZeCOM_MElement model;
  model.SetDispatch(CDispatch(brix.GetProjectDispatch()));
  std::vector<std::pair<std::string, long>> out;
  for (long i = 0; i < model.GetChildCount(); ++i) {
    CZeCOM_MElement c;
    if (model.GetChild(i, c)) out.emplace_back(c.GetName(), c.GetID());
  }
  return out;
}

TEST(EditErDatabase, AcousticModeWritesImportsAndBuildsOnAcousticSubsystems) {
  // One connected structure pair lacks its measured ratio, so the step must add it.
  const sea::Model truth = FixtureModel("vehicle");
  std::pair<std::string, std::string> lacking;
  for (int a = 0; a < truth.size() && lacking.first.empty(); ++a)
    for (int b = 0; b < truth.size(); ++b)
      if (a != b && !truth.subsystems[a].isAcoustic() && !truth.subsystems[b].isAcoustic() &&
          truth.isConnected(a, b)) {
        lacking = {truth.subsystems[a].name, truth.subsystems[b].name};
        break;
      }
  ASSERT_FALSE(lacking.first.empty());
  PipelineOptions o;
  o.generator.missingPairs = {lacking};
  PipelineFixture p("vehicle", o);
  AppState().m_bAcousticOnly = true;
  const std::string folder = p.Folder();
  CBRIXSysWrapper& brix = p.Brix();
  // Databases already in the model: the old "ER Database" goes, a "TDLF Database" stays.
  ASSERT_FALSE(brix.ImportData(folder + "EXP_ER.txt", "ER Database").empty());
  ASSERT_FALSE(brix.ImportData(folder + "BRIX_TDLF.txt", "TDLF Database").empty());
  LineList original;
  ASSERT_TRUE(ReadTextFile(folder + "EXP_ER.txt", original));
  ASSERT_LT(FindErPair(lacking.first, lacking.second, original), 0);

  CQELSOEditERDatabase& step = *p.Project().GetEditERDatabase();
  ASSERT_EQ(step.EditDatabases(), 1);

  EXPECT_EQ(Bytes(folder + "EXP_TDLE_AC.txt"), Bytes(folder + "BRIX_TDLF.txt"));
  LineList ac;
  ASSERT_TRUE(ReadTextFile(folder + "EXP_ER_AC.txt", ac));
  // Every item of the original is there in order; structure ratios are placeholders, the
  // acoustic ones unchanged.
  LineList pairs;
  ListErPairs(pairs, original);
  ASSERT_FALSE(pairs.empty());
  int structural = 0;
  for (const std::string& pr : pairs) {
    const std::string a = GetToken(pr, '\t', 0), b = GetToken(pr, '\t', 1);
    const int i = truth.require(a), j = truth.require(b);
    const std::string& before = original[FindErPair(a, b, original)];
    const std::string& after = ac[FindErPair(a, b, ac)];
    if (truth.subsystems[i].isAcoustic() && truth.subsystems[j].isAcoustic()) {
      EXPECT_EQ(after, before);
      continue;
    }
    ++structural;
    ASSERT_EQ(TokenCount(after, '\t'), TokenCount(before, '\t'));
    for (int k = 2; k < TokenCount(after, '\t'); ++k)
      ASSERT_EQ(GetToken(after, '\t', k), kErPlaceholder) << a << "/" << b;
  }
  EXPECT_GT(structural, 0);
  // Each connected pair with a structure is in the file, the lacking one added at the end.
  const int bands = ErBandCount(original);
  for (int a = 0; a < truth.size(); ++a)
    for (int b = 0; b < truth.size(); ++b) {
      const bool structure = !truth.subsystems[a].isAcoustic() || !truth.subsystems[b].isAcoustic();
      if (a == b || !structure || !truth.isConnected(a, b)) continue;
      EXPECT_GE(FindErPair(truth.subsystems[a].name, truth.subsystems[b].name, ac), 0)
          << truth.subsystems[a].name << "/" << truth.subsystems[b].name;
    }
  const int added = FindErPair(lacking.first, lacking.second, ac);
  ASSERT_GT(added, 0);
  EXPECT_EQ(ac[added - 1], "[Energy Ratio [" + lacking.second + "]/[" + lacking.first + "]]");
  EXPECT_EQ(TokenCount(ac[added], '\t'), bands + 2);

  // The model keeps its analytical model, measured data and the two new databases.
  const auto children = Children(brix);
  // The old "ER Database" was pruned and the edited one imported; the old "TDLF Database"
  // survives beside the imported copy.
  int erDatabases = 0, tdlfDatabases = 0;
  for (const auto& c : children) {
    erDatabases += c.second == 91 && c.first == "ER Database";
    tdlfDatabases += c.second == 91 && c.first == "TDLF Database";
  }
  EXPECT_EQ(erDatabases, 1);
  EXPECT_EQ(tdlfDatabases, 2);
  for (const auto& c : children)
    EXPECT_TRUE(c.first == "Analytical SEA Model" || c.first == "Experimental SEA Data" ||
                c.first == "ER Database" || c.first == "TDLF Database")
        << c.first;
  std::ifstream trace(p.TracePath());
  std::string line, imports;
  while (std::getline(trace, line))
    if (line.rfind("ImportData", 0) == 0) imports += line + "\n";
  EXPECT_NE(imports.find("EXP_ER_AC.txt"), std::string::npos) << imports;
  EXPECT_NE(imports.find("EXP_TDLE_AC.txt"), std::string::npos) << imports;
  EXPECT_EQ(GetDataString(&p.Project(), PropErDatabasePath), folder + "EXP_ER_AC.txt");
  EXPECT_EQ(GetDataString(&p.Project(), PropTdlfDatabasePath), folder + "EXP_TDLE_AC.txt");

  // The preparation goes on with a new model data element; the build sees acoustics only.
  ASSERT_TRUE(brix.CreateSimpleInitialModel());
  ASSERT_EQ(p.Build(), 1);
  std::vector<std::string> acoustic;
  for (const auto& s : truth.subsystems)
    if (s.isAcoustic()) acoustic.push_back(s.name);
  EXPECT_EQ(p.Info().SSList, acoustic);
  EXPECT_TRUE(p.Info().STList.empty());
}

// A list without an energy-ratio section, or ending after a title, is refused.
TEST(EditErDatabase, MarkRefusesAListWithoutSectionOrWithATitleAlone) {
  PipelineFixture p("small");
  CQELSOEditERDatabase& step = *p.Project().GetEditERDatabase();
  LineList none = {"#@", "", "", "#Energy Ratio Data"};
  EXPECT_EQ(step.MarkStructurePairs(none), 0);
  LineList cut = {"[Energy Ratio]", "[Energy Ratio [Roof]/[Dash]]", "Dash\tRoof\t0.1",
                  "[Energy Ratio [Cabin]/[Dash]]"};
  EXPECT_EQ(step.MarkStructurePairs(cut), 0);
  LineList ok = {"[Energy Ratio]", "[Energy Ratio [Roof]/[Dash]]", "Dash\tRoof\t0.1\t0.2",
                 "[Energy Ratio [Trunk]/[Cabin]]", "Cabin\tTrunk\t0.3\t0.4"};
  EXPECT_EQ(step.MarkStructurePairs(ok), 1);
  EXPECT_EQ(ok[2], "Dash\tRoof\t1.00E-20\t1.00E-20");
  EXPECT_EQ(ok[4], "Cabin\tTrunk\t0.3\t0.4");
}

// A model whose IsStructure answers "Roof" and "Dash" as structures; for "Odd" it gives
// no BOOL (the call's OLE exception) and for "Refused" raises (its dispatch exception).
class OddModel : public automation::DispatchObject {
 public:
  OddModel() {
    using namespace automation;
    Method("IsStructure", {VT_BSTR}, VT_VARIANT, [](const Call& c) -> Variant {
      const std::string name = c.String(0);
      if (name == "Odd") return Variant::Str("perhaps");
      if (name == "Refused") throw DispatchError(3, "refused");
      return Variant::Bool(name == "Roof" || name == "Dash");
    });
  }
};

class OddFile : public automation::DispatchObject {
 public:
  OddFile() : model_(automation::Variant::Dispatch(automation::MakeRef<OddModel>())) {
    using namespace automation;
    Get("Project", {}, VT_DISPATCH, [this](const Call&) { return model_; });
    Get("Path", {}, VT_BSTR, [](const Call&) { return Variant::Str("/odd/project.json"); });
  }

 private:
  automation::Variant model_;
};

class OddApp : public automation::DispatchObject {
 public:
  OddApp() : file_(automation::Variant::Dispatch(automation::MakeRef<OddFile>())) {
    using namespace automation;
    Get("ProjectFile", {}, VT_DISPATCH, [this](const Call&) { return file_; });
  }

 private:
  automation::Variant file_;
};

// Any automation failure on one line leaves that line as it is; the walk goes on.
TEST(EditErDatabase, AnAutomationFailureOnOneLineLeavesThatLineAndGoesOn) {
  automation::RegisterInProcessFactory(
      "TEMBRA.Application", [] { return automation::DispatchPtr(automation::MakeRef<OddApp>()); });
  CQELSOEditERDatabase step(nullptr);
  LineList lines = {"[Energy Ratio]",          "[Energy Ratio [Roof]/[Odd]]",
                    "Odd\tRoof\t0.1\t0.2",     "[Energy Ratio [Roof]/[Dash]]",
                    "Dash\tRoof\t0.1\t0.2",    "[Energy Ratio [Roof]/[Refused]]",
                    "Refused\tRoof\t0.1\t0.2", "[Energy Ratio [Cabin]/[Roof]]",
                    "Roof\tCabin\t0.3\t0.4"};
  const LineList before = lines;
  int result = -1;
  EXPECT_NO_THROW(result = step.MarkStructurePairs(lines));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(lines[2], before[2]);
  EXPECT_EQ(lines[4], "Dash\tRoof\t1.00E-20\t1.00E-20");
  EXPECT_EQ(lines[6], before[6]);
  EXPECT_EQ(lines[8], "Roof\tCabin\t1.00E-20\t1.00E-20");
  Servers().QuitBRIX();
  automation::UnregisterClass("TEMBRA.Application");
}

// Empty lines between items (as an editor leaves them) are passed over, as by the readers.
TEST(EditErDatabase, MarkPassesOverEmptyLinesBetweenItems) {
  automation::RegisterInProcessFactory(
      "TEMBRA.Application", [] { return automation::DispatchPtr(automation::MakeRef<OddApp>()); });
  CQELSOEditERDatabase step(nullptr);
  LineList lines = {"[Energy Ratio]",
                    "",
                    "[Energy Ratio [Roof]/[Dash]]",
                    "Dash\tRoof\t0.1",
                    "[Energy Ratio [Trunk]/[Cabin]]",
                    "",
                    "Cabin\tTrunk\t0.3",
                    "",
                    "[Energy Ratio [Cabin]/[Roof]]",
                    "Roof\tCabin\t0.4",
                    ""};
  EXPECT_EQ(step.MarkStructurePairs(lines), 1);
  EXPECT_EQ(lines[3], "Dash\tRoof\t1.00E-20");
  EXPECT_EQ(lines[6], "Cabin\tTrunk\t0.3");
  EXPECT_EQ(lines[9], "Roof\tCabin\t1.00E-20");
  LineList cut = {"[Energy Ratio]", "[t]", "Dash\tRoof\t0.1", "", "[t]", "", ""};
  EXPECT_EQ(step.MarkStructurePairs(cut), 0);  // a title alone
  Servers().QuitBRIX();
  automation::UnregisterClass("TEMBRA.Application");
}

}  // namespace
}  // namespace qelso
