// The TEMBRA stand-in reads project files and data files that anybody may have edited. Every
// value of a saved project is damaged in turn and the project is used through the client (the
// application living in this process): each damage is either refused with a message or gives
// a project whose members answer or raise a server exception, never a crash or a read past a
// table (this test runs under the address sanitizer too).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "app/exchange/brix.h"
#include "platform/automation/registry.h"
#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"
#include "siblings/tembra/project.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class DamagedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tembra_damaged_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    unsetenv("TEMBRA_TRACE");
    automation::RegisterInProcessFactory("TEMBRA.Application", [] {
      return automation::DispatchPtr(automation::MakeRef<tembra::Application>());
    });
    path_ = (dir_ / "project.json").string();
    sea::writeMeasuredProject(sea::smallTruthModel(), {}, path_);
  }
  void TearDown() override {
    automation::UnregisterClass("TEMBRA.Application");
    fs::remove_all(dir_);
  }

  // Opens the file and uses every kind of object once. Returns whether it opened.
  bool Exercise(const std::string& file) {
    CBRIXSysWrapper w;
    if (!w.Start()) return false;
    bool opened = false;
    auto tryCall = [](const std::function<void()>& f) {
      try {
        f();
      } catch (const COleDispatchException& e) {
        // A refusal is what a damaged file may give, but never one without a reason.
        EXPECT_FALSE(e.m_strDescription.empty());
      }
    };
    tryCall([&] { opened = w.OpenProjectFile(file.c_str()); });
    if (!opened) return false;
    tryCall([&] {
      CStringVector names;
      w.GetSubsystems(names);
      w.GetFreqList(names);
      w.GetTargetSubsystemList(names);
    });
    tryCall([&] {
      CZeCOM_BRIXDaqData exp;
      if (w.GetExpSEAData(exp)) exp.GetEnergyRatio("EngineBay", "Cabin", 2, TRUE, FALSE);
      CZeCOM_BRIXDaqData daq;
      if (w.GetDAQData(daq)) {
        CZeCOM_MatFunc m;
        daq.GetAllTargetEnergy(m);
        daq.UpdateExpSEAData();
      }
    });
    CZeCOM_MElementList list;
    CZeCOM_BRIXModelData md;
    tryCall([&] {
      if (!w.GetBRIXModelData(list) || !list.GetItem(0, md)) return;
      md.GetTotalDlf("Cabin", 3);
      md.GetModalDensity("Roof", 3);
      md.InitClf(1e-20, TRUE);
      md.UpdateMaxClfs();
    });
    tryCall([&] {
      CZeCOM_MaxClfData max;
      if (md.IsNull() || !md.GetMaxClfs(&max)) return;
      for (long k = 0; k < max.GetChildCount(); ++k) {
        CZeCOM_ClfFunc f;
        if (max.GetChild(k, f)) f.GetValue(0, 1);
      }
    });
    tryCall([&] {
      CZeCOM_MatFunc eta;
      if (md.IsNull() || !md.GetEtaMatrix(eta)) return;
      CDispParams p(1);
      p.SetString(0, (dir_ / "export.txt").string());
      eta.GetDispatch().CallBool("Export", &p);
    });
    tryCall([&] {
      CZeCOM_BRIXUserData set;
      if (!md.IsNull() && w.FindOneName("Idle", 1, TRUE, set))
        set.CalcInputPower(md.GetDispatch().GetIDispatch());
    });
    tryCall([&] {
      CZeCOM_BRIXProject p;
      CZeCOM_BRIXResultData r;
      if (!md.IsNull() && w.GetProject(p)) p.Solve(md, "Idle", TRUE, r);
    });
    tryCall([&] {
      CZeCOM_BRIXResultData r;
      if (!w.FindOneName("ResultIdle", 1, TRUE, r)) return;
      std::vector<double> levels;
      r.GetSoundPressureLevel("Cabin", levels);
      CZeCOM_BRIXIinputContributoin ic;
      if (r.CalcInputContribution("Cabin", ic)) ic.GetValue(1, 0, 1);
      CZeCOM_BRIXPowerContribution pc;
      if (r.CalcPowerContribution("Cabin", pc)) pc.GetValue(1, 0, 2);
    });
    tryCall([&] {
      CStringVector names;
      w.GetSubsystems(names);
      CZeCOM_BRIXUserData u;
      w.CalcMultiExpClfs("Cabin", names, FALSE, u, TRUE);
    });
    w.ReleaseAll();
    return true;
  }

  // A saved project with model data, an imported input, a result, user data and a damping
  // experiment; returns what was saved.
  json SaveRichProject() {
    [&] {
      CBRIXSysWrapper w;
      ASSERT_TRUE(w.Start());
      ASSERT_TRUE(w.OpenProjectFile(path_.c_str()));
      ASSERT_TRUE(w.CreateSimpleInitialModel());
      ASSERT_EQ(w.ImportData((dir_ / "IP_Idle.txt").string(), ""), "Idle");
      ASSERT_EQ(w.ImportData((dir_ / "EXP_ER.txt").string(), "ER Database"), "ER Database");
      CZeCOM_MElementList list;
      CZeCOM_BRIXModelData md;
      ASSERT_TRUE(w.GetBRIXModelData(list) && list.GetItem(0, md));
      CZeCOM_BRIXProject p;
      CZeCOM_BRIXResultData r;
      ASSERT_TRUE(w.GetProject(p) && p.Solve(md, "Idle", TRUE, r));
      CZeCOM_Func spl;
      ASSERT_TRUE(r.CalcSPL("Cabin", spl));
      CZeCOM_BRIXIinputContributoin ic;
      ASSERT_TRUE(r.CalcInputContribution("Cabin", ic));
      CZeCOM_BRIXUserData u;
      ASSERT_TRUE(w.AddUserDefineData("Modified AIP ER", 6, u));
      CZeCOM_Func f;
      u.AddEnergyRatioData("EngineBay", "Cabin", f);
      f.SetValue(0, 0.5);
      CZeCOM_BRIXDaqData daq;
      ASSERT_TRUE(w.GetDAQData(daq));
      CZeCOM_BRIXExp pair;
      ASSERT_TRUE(daq.AddExpPair("Cabin", "Cabin", 0, pair));
      CZeCOM_DAQExperiment e;
      pair.AddNewExpData(FALSE, e);
      e.SetEnabled(TRUE);
      CZeCOM_Func dlf;
      e.AddDlfData(0, 3, dlf);
      dlf.SetValue(1, 0.05);
      ASSERT_TRUE(w.Save());
      w.ReleaseAll();
    }();
    if (HasFatalFailure()) return {};
    std::ifstream in(path_);
    return json::parse(in);
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = (dir_ / name).string();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
  }

  fs::path dir_;
  std::string path_;
};

// What opening the file was refused with; "" when it opened.
std::string Refusal(CBRIXSysWrapper& w, const std::string& file) {
  try {
    w.OpenProjectFile(file.c_str());
    return "";
  } catch (const COleDispatchException& e) {
    return e.m_strDescription.empty() ? "(no reason given)" : e.m_strDescription;
  }
}

// The place of the first saved element of that class.
std::optional<json::json_pointer> FindClass(const json& j, const std::string& cls,
                                            const json::json_pointer& at = json::json_pointer()) {
  if (j.is_object() && j.contains("class") && j["class"] == cls) return at;
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it)
      if (auto p = FindClass(it.value(), cls, at / it.key())) return p;
  } else if (j.is_array()) {
    for (size_t i = 0; i < j.size(); ++i)
      if (auto p = FindClass(j[i], cls, at / i)) return p;
  }
  return std::nullopt;
}

long PeakKilobytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Every kind of damage to one value.
json Damage(const json& v, size_t k) {
  switch (k % 6) {
    case 0: return nullptr;
    case 1: return "x";
    case 2: return json::array();
    case 3: return -1;
    case 4: return 1e308;
    default:
      if (v.is_array() && !v.empty()) {
        json shorter = v;
        shorter.erase(shorter.size() - 1);
        return shorter;
      }
      return json::object();
  }
}

// The places of every object member below `j`.
void EachMember(const json& j, const json::json_pointer& at, std::vector<json::json_pointer>& out) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      out.push_back(at / it.key());
      EachMember(it.value(), at / it.key(), out);
    }
  } else if (j.is_array()) {
    // The first elements stand for the rest: an array's entries all have one form.
    for (size_t i = 0; i < j.size() && i < 2; ++i) EachMember(j[i], at / i, out);
  }
}

TEST_F(DamagedFiles, EveryValueOfASavedProjectDamagedInTurn) {
  const json saved = SaveRichProject();
  ASSERT_TRUE(saved.contains("tembra"));

  const std::string file = (dir_ / "damaged.json").string();
  size_t cases = 0, opened = 0;
  std::vector<json::json_pointer> places;
  EachMember(saved, json::json_pointer(), places);
  for (size_t s = 0; s < places.size(); ++s) {
    json probe = saved;
    probe[places[s]] = Damage(saved[places[s]], s);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << probe.dump();
    opened += Exercise(file) ? 1 : 0;
    ++cases;
  }
  EXPECT_GT(cases, 100u);
  EXPECT_GT(opened, 0u);     // some damage is harmless where it is read
  EXPECT_LT(opened, cases);  // and much of it is refused
  EXPECT_TRUE(Exercise(path_));
}

TEST_F(DamagedFiles, CutDataFilesAreRefusedWithAMessage) {
  std::ifstream in(dir_ / "IP_Idle.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::ifstream er(dir_ / "EXP_ER.txt", std::ios::binary);
  const std::string erText((std::istreambuf_iterator<char>(er)), {});
  CBRIXSysWrapper w;
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(w.OpenProjectFile(path_.c_str()));
  size_t imported = 0, refused = 0;
  for (const std::string* source : {&text, &erText})
    for (size_t cut = 0; cut < source->size(); cut += 1 + source->size() / 97) {
      const std::string file = (dir_ / "cut.txt").string();
      std::ofstream(file, std::ios::binary | std::ios::trunc) << source->substr(0, cut);
      try {
        CDispParams p(2);
        p.SetString(0, file);
        p.SetBool(1, FALSE);
        CDispatch model = w.GetModelProject();
        IDispatch* r = model.CallDispatch("ImportData", &p);
        if (r) {
          r->Release();
          ++imported;
        }
      } catch (const COleDispatchException& e) {
        EXPECT_FALSE(e.m_strDescription.empty());
        ++refused;
      }
    }
  EXPECT_GT(refused, 0u);
  EXPECT_GT(imported, 0u);  // a file cut between items still holds whole items
  w.ReleaseAll();
}

// A saved model project that fails after some of its elements were made must not stay the
// current project once freed: the name lookups of objects a client still holds go through it.
TEST_F(DamagedFiles, AProjectThatFailsHalfWayLeavesNoFreedProjectBehind) {
  const json saved = SaveRichProject();
  const auto eta = FindClass(saved, "CMatFunc");
  ASSERT_TRUE(eta);
  json damaged = saved;
  damaged[*eta / "values"].erase(damaged[*eta / "values"].size() - 1);
  const std::string file = Write("halfway.json", damaged.dump());

  CBRIXSysWrapper w;
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(w.OpenProjectFile(path_.c_str()));
  CZeCOM_MElementList list;
  CZeCOM_BRIXModelData md;
  CZeCOM_MatFunc m;
  ASSERT_TRUE(w.GetBRIXModelData(list) && list.GetItem(0, md) && md.GetEtaMatrix(m));
  const long cabin = m.GetRowSubsystemIndex("Cabin-");
  ASSERT_GE(cabin, 0);
  EXPECT_EQ(m.GetRowSubsystemIndex("Cabin"), cabin);  // the plain name, through the project
  tembra::ModelProject* open = tembra::CurrentProject();
  ASSERT_NE(open, nullptr);

  // Read beside the open project, the failed one leaves it current.
  try {
    automation::MakeRef<tembra::ProjectFileObj>(file);
    ADD_FAILURE() << "the damaged project was read";
  } catch (const sea::ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("matrix function of the wrong size"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(tembra::CurrentProject(), open);
  EXPECT_EQ(m.GetRowSubsystemIndex("Cabin"), cabin);

  // Opened through the server, which closes the open file first: none is current after.
  const std::string refusal = Refusal(w, file);
  EXPECT_NE(refusal.find("matrix function of the wrong size"), std::string::npos) << refusal;
  EXPECT_EQ(tembra::CurrentProject(), nullptr);
  EXPECT_EQ(m.GetRowSubsystemIndex("Cabin"), -1);  // nothing knows the other form now
  EXPECT_EQ(m.GetRowSubsystemIndex("Cabin-"), cabin);
  EXPECT_TRUE(w.OpenProjectFile(path_.c_str()));
  w.ReleaseAll();
}

// Reading and copying a document recurse: a deep nesting is refused with a message, wherever
// it is, and a moderate one still opens.
TEST_F(DamagedFiles, DeepNestingIsRefusedWithAMessage) {
  json saved = SaveRichProject();
  ASSERT_TRUE(saved.contains("tembra"));
  const std::string text = saved.dump();
  saved["tembra"]["children"].push_back("TREE");
  const std::string withTree = saved.dump();
  auto unread = [&](int depth) {
    return "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + "," + text.substr(1);
  };
  auto tree = [&](int levels) {  // elements inside one another, two containers a level
    std::string t = withTree, e;
    for (int i = 0; i < levels; ++i)
      e += "{\"class\":\"CNode\",\"name\":\"\",\"id\":0,\"children\":[";
    for (int i = 0; i < levels; ++i) e += "]}";
    return t.replace(t.find("\"TREE\""), 6, e);
  };
  CBRIXSysWrapper w;
  ASSERT_TRUE(w.Start());
  struct Case {
    const char* what;
    std::string text;
    bool opens;
  } cases[] = {
      {"100000 arrays under a key nobody reads", unread(100000), false},
      {"50000 elements inside one another", tree(50000), false},
      {"150 arrays under a key nobody reads", unread(150), true},
      {"40 elements inside one another", tree(40), true},
  };
  for (const Case& c : cases) {
    const std::string refusal = Refusal(w, Write("deep.json", c.text));
    if (c.opens)
      EXPECT_EQ(refusal, "") << c.what;
    else
      EXPECT_NE(refusal.find("nests deeper than 200 levels"), std::string::npos)
          << c.what << ": " << refusal;
  }
  w.ReleaseAll();
}

// A matrix function declares rows x columns x bands: a small file that declares a huge one is
// refused before that much is allocated.
TEST_F(DamagedFiles, AMatrixFunctionIsCheckedAgainstItsValuesBeforeItIsMade) {
  const json saved = SaveRichProject();
  const auto eta = FindClass(saved, "CMatFunc");
  ASSERT_TRUE(eta);
  json damaged = saved;
  std::vector<std::string> names;
  for (int i = 0; i < 4000; ++i) names.push_back(std::to_string(i));
  damaged[*eta / "rows"] = names;  // 21 bands x 4000 x 4000 doubles: 2.7 GB
  damaged[*eta / "cols"] = names;
  const std::string file = Write("huge.json", damaged.dump());
  EXPECT_LT(fs::file_size(file), fs::file_size(path_) + 100000);

  CBRIXSysWrapper w;
  ASSERT_TRUE(w.Start());
  const long before = PeakKilobytes();
  const std::string refusal = Refusal(w, file);
  EXPECT_NE(refusal.find("matrix function of the wrong size"), std::string::npos) << refusal;
  EXPECT_LT(PeakKilobytes() - before, 256 * 1024) << "kB more at the peak";
  w.ReleaseAll();
}

// Whole numbers that do not fit their type are refused by name, not cast; the format must be
// the string of a project file.
TEST_F(DamagedFiles, WholeNumbersOutOfRangeAndOddFormatsAreRefusedWithAMessage) {
  const json saved = SaveRichProject();
  auto at = [&](const char* cls, const char* rest) {
    const auto p = FindClass(saved, cls);
    EXPECT_TRUE(p) << cls;
    return p ? *p / json::json_pointer(rest) : json::json_pointer("/missing");
  };
  struct Case {
    json::json_pointer place;
    json value;
    const char* message;  // "" when it opens
  } cases[] = {
      {at("CBRIXModelData", "/id"), 1e308,
       "an element id must be a whole number from -2147483648 to 2147483647"},
      {at("CBRIXModelData", "/id"), 2147483648ll, "an element id must be a whole number"},
      {at("CBRIXModelData", "/id"), 2.5, "an element id must be a whole number"},
      {at("CBRIXModelData", "/id"), -1, ""},
      {at("CExpSEAData", "/id"), -2147483649ll, "an element id must be a whole number"},
      {at("CExpPair", "/kind"), 1e19, "the kind of a measured pair must be a whole number"},
      {at("CBRIXModelData", "/environment"), 1e10, "the environment must be a whole number"},
      {at("CBRIXUserData", "/kind"), -1e300, "the kind of user data must be a whole number"},
      {at("CExpSEAData", "/tables/erType/0/1"), 4294967297ll,
       "an energy ratio type must be a whole number"},
      {json::json_pointer("/tembra/processMethod"), 0.5,
       "the process method must be a whole number"},
      {json::json_pointer("/measured/seed"), -1,
       "\"seed\" must be a whole number from 0 to 18446744073709551615"},
      {json::json_pointer("/measured/energyRatioType/1/0"), 1e12,
       "an energy ratio type must be a whole number"},
      {json::json_pointer("/format"), 7, "is not a TEMBRA project file"},
      {json::json_pointer("/format"), nullptr, "is not a TEMBRA project file"},
      {json::json_pointer("/format"), json::object(), "is not a TEMBRA project file"},
  };
  CBRIXSysWrapper w;
  ASSERT_TRUE(w.Start());
  for (const Case& c : cases) {
    json probe = saved;
    probe[c.place] = c.value;
    const std::string refusal = Refusal(w, Write("numbers.json", probe.dump()));
    if (*c.message == '\0')
      EXPECT_EQ(refusal, "") << c.place << " = " << c.value;
    else
      EXPECT_NE(refusal.find(c.message), std::string::npos)
          << c.place << " = " << c.value << ": " << refusal;
  }
  w.ReleaseAll();
}

}  // namespace
