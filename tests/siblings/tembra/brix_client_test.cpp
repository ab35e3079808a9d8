// The BRIX model client against the TEMBRA stand-in over the session bus. Every call goes
// through CBRIXSysWrapper and the proxies; the server writes each call it receives into a
// trace file, so the tests see the member names, kinds, argument order and types that arrive.
// Numbers are checked against the SEA engine run on the truth model that made the data.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <tuple>

#include "app/base/uiservices.h"
#include "app/exchange/brix.h"
#include "melmt/functable.h"
#include "platform/automation/registry.h"
#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"
#include "siblings/sea/sea.h"
#include "siblings/tembra/project.h"
#include "tests/siblings/tembra/expect_dispatch_error.h"
#include "tests/siblings/tembra/tembra_trace.h"

namespace fs = std::filesystem;

namespace {

// Splits a line into its fields. An empty line gives no fields, and a TAB at the very end adds no
// empty field after it.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> t;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t')) t.push_back(f);
  return t;
}

// Gives each test a fresh project file made from the small truth model, a trace of the calls the
// server receives, and a wrapper that has not been started. Tests call Start() or Open()
// themselves, so those about missing objects can begin without a server.
class BrixClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(trace_.Made());
    truth_ = sea::smallTruthModel();
    path_ = (dir_ / "project.json").string();
    // Default options give data without noise and without gaps, so the tests can expect the truth
    // model's numbers to within rounding.
    project_ = sea::writeMeasuredProject(truth_, {}, path_);
  }
  // The folder goes after the server, with the fixture's members.
  void TearDown() override { w_.Quit(); }

  // Calls received so far, as lines split at TAB: name, flags, arguments.
  std::vector<std::vector<std::string>> Trace() const {
    // The server goes on adding to the file while a test runs, so it is read anew at each request
    // and nothing is kept.
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(trace_.Path());
    std::string l;
    while (std::getline(in, l)) lines.push_back(SplitTabs(l));
    return lines;
  }
  // Keeps the calls in the order of arrival, so back() is the latest call of that member. The name
  // has to match in full.
  std::vector<std::vector<std::string>> CallsOf(const std::string& member) const {
    std::vector<std::vector<std::string>> out;
    for (auto& l : Trace())
      if (!l.empty() && l[0] == member) out.push_back(l);
    return out;
  }
  // A plain count of what has arrived. Taken before and after a step, it shows whether the step
  // sent anything.
  size_t TraceSize() const { return trace_.AllCalls(); }

  // Starts the application and opens the fixture's project, the state most of the tests below
  // begin from.
  void Open() {
    ASSERT_TRUE(w_.Start());
    ASSERT_TRUE(w_.OpenProjectFile(path_.c_str()));
  }

  // Read straight from the application object, as the number is needed for signals to the process
  // and not for the client's work.
  long ServerPid() { return w_.GetAppDispatch().GetLong("ProcessID"); }

  // The model data the server makes from the measured data (item 0 of the model's list).
  void InitialModel(CZeCOM_BRIXModelData& md) {
    // Creating the model data adds them to the project, and the size check below expects exactly
    // one. The helper therefore fits a project that has no model data yet.
    ASSERT_TRUE(w_.CreateSimpleInitialModel());
    CZeCOM_MElementList list;
    ASSERT_TRUE(w_.GetBRIXModelData(list));
    ASSERT_EQ(list.GetSize(), 1);
    ASSERT_TRUE(list.GetItem(0, md));
  }
  // Imports an input file, computes its input powers and solves the model data for it.
  void SolveInput(CZeCOM_BRIXModelData& md, const std::string& file, const std::string& name,
                  CZeCOM_BRIXResultData& r) {
    // The order matters. The import creates the data set, CalcInputPower() turns its energies into
    // powers with the loss matrix of md, and Solve() then finds the set by its name. If the matrix
    // changes later, the powers have to be computed again before another solve.
    ASSERT_EQ(w_.ImportData(file, ""), name);
    CZeCOM_BRIXUserData set;
    ASSERT_TRUE(w_.FindOneName(name, 1, TRUE, set));
    ASSERT_TRUE(set.CalcInputPower(md.GetDispatch().GetIDispatch()));
    CZeCOM_BRIXProject p;
    ASSERT_TRUE(w_.GetProject(p));
    ASSERT_TRUE(p.Solve(md, name, TRUE, r));
  }

  // Position of a subsystem in the truth model, which is also its column in the energy and power
  // tables.
  int Index(const std::string& name) const { return truth_.require(name); }

  // Energies and powers [band][subsystem] of a result element, from the saved project file.
  std::pair<sea::BandTable, sea::BandTable> SavedResult(const std::string& name) {
    // Saves the open project over the fixture's file and looks the result up there, since the
    // tables are compared as stored. A test that calls this changes the file on disk.
    EXPECT_TRUE(w_.Save());
    std::ifstream in(path_);
    const nlohmann::json j = nlohmann::json::parse(in);
    // Searches objects and arrays depth first and returns the first match, so the test does not
    // depend on where in the tree results are stored. The function object lets the lambda call
    // itself.
    std::function<const nlohmann::json*(const nlohmann::json&)> find =
        [&](const nlohmann::json& e) -> const nlohmann::json* {
      if (e.is_object()) {
        if (e.value("class", "") == "CResultData" && e.value("name", "") == name) return &e;
        for (const auto& [k, v] : e.items())
          if (const nlohmann::json* r = find(v)) return r;
      } else if (e.is_array()) {
        for (const auto& v : e)
          if (const nlohmann::json* r = find(v)) return r;
      }
      return nullptr;
    };
    const nlohmann::json* r = find(j);
    if (!r) {
      // The failure is recorded and empty tables go back, so callers check the size before they
      // index by band.
      ADD_FAILURE() << "no saved result " << name;
      return {};
    }
    return {r->at("energy").get<sea::BandTable>(), r->at("power").get<sea::BandTable>()};
  }

  // Every server of this test writes its calls here.
  TembraTrace trace_{"tembra_client_"};
  // Refers to the folder owned by trace_, so trace_ has to be declared first. Members are
  // destroyed in reverse order, which lets the wrapper go before the folder it worked in.
  const fs::path& dir_ = trace_.Folder();
  std::string path_;
  sea::Model truth_;
  sea::ProjectFile project_;
  CBRIXSysWrapper w_;
};

// Energies of the truth model with 1 W in every band at `source`.
sea::Solution UnitSolve(const sea::Model& m, int source) {
  // In a linear model the ratio of two energies does not depend on the power, so one solve with 1
  // W gives the energy ratios of this source in all bands.
  return sea::solve(m, m.unitPower(source));
}

// Deviation relative to the expected value b, so the arguments are not interchangeable. The tiny
// lower limit keeps the division defined when b is 0: Rel(0, 0) is 0, while any noticeable value
// against 0 becomes huge and fails.
double Rel(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

// ---------------------------------------------------------------------------------------------
// Start, open, close, quit

TEST_F(BrixClient, StartingTwiceStartsOneServer) {
  ASSERT_TRUE(w_.Start());
  IDispatch* first = w_.GetAppDispatch().GetIDispatch();
  const long pid = ServerPid();
  // Starting asks the application for its project file, so the number of these calls tells whether
  // a start reached the server.
  const size_t before = CallsOf("ProjectFile").size();
  ASSERT_TRUE(w_.Start());
  EXPECT_EQ(w_.GetAppDispatch().GetIDispatch(), first);
  EXPECT_EQ(CallsOf("ProjectFile").size(), before);  // the second start asked nothing

  // The wrapper has no knowledge of the first one. The equal process id shows that it was
  // connected to the running server and did not launch another.
  CBRIXSysWrapper other;  // a second client reaches the same running server
  ASSERT_TRUE(other.Start());
  EXPECT_EQ(other.GetAppDispatch().GetLong("ProcessID"), pid);
  // Lets go of the second wrapper's references only. Quit() would end the server that w_ is still
  // using.
  other.ReleaseAll();
}

TEST_F(BrixClient, StartingWhileTheServerHasAProjectOpenHoldsItAtOnce) {
  Open();
  CBRIXSysWrapper other;
  ASSERT_TRUE(other.Start());
  // This wrapper never opened a file, so the path and the subsystems can only come from the
  // project the server already had open.
  EXPECT_EQ(other.GetFilePathName(), path_);
  CStringVector names;
  EXPECT_EQ(other.GetSubsystems(names), truth_.size());
  EXPECT_EQ(other.GetMainTargetSubsystem(), "Cabin");
  other.ReleaseAll();
}

TEST_F(BrixClient, OpeningAFileWithoutModelProjectGivesFalseButKeepsTheProjectFile) {
  // The format and version are right but there is no model, so the file opens as a project that
  // has nothing to work on.
  const std::string bare = (dir_ / "bare.json").string();
  std::ofstream(bare) << R"({"format": "tembra-project", "version": 1})";
  ASSERT_TRUE(w_.Start());
  // FALSE reports the missing model project, yet the project file is held, as its path on the next
  // line shows.
  EXPECT_FALSE(w_.OpenProjectFile(bare.c_str()));
  EXPECT_EQ(w_.GetFilePathName(), bare);
  ExpectDispatchError([&] { w_.GetModelProject(); }, 2, "BRIX_COM:Model Project not available");
  CStringVector list;
  ExpectDispatchError([&] { w_.GetSubsystems(list); }, 2, "BRIX_COM:Model Project not available");
  // Members that check the project file first reach the missing model project too.
  ExpectDispatchError([&] { w_.IsAcoustic("Cabin"); }, 2, "BRIX_COM:Model Project not available");
  // The target list alone swallows it: no model project names no targets.
  list = {"old"};
  EXPECT_EQ(w_.GetTargetSubsystemList(list), 0);
  EXPECT_TRUE(list.empty());
}

TEST_F(BrixClient, SubsystemNamesThatCouldLeaveTheFolderAreRefusedNamingTheSubsystem) {
  ASSERT_TRUE(w_.Start());
  // The names cover both kinds of path separator and a pair of dots, with and without a separator
  // beside it.
  for (const std::string bad : {"../Cabin", "Cab/in", "Cab\\in", "Cab..in"}) {
    SCOPED_TRACE(bad);
    sea::Model m = truth_;
    m.subsystems[Index("Trunk")].name = bad;
    // Targets are given by name. With the cabin alone the list has no reference to the trunk,
    // whose name is being changed.
    m.targets = {"Cabin"};
    std::ofstream(dir_ / "bad.json") << nlohmann::json{
        {"format", "tembra-project"},
        {"version", 1},
        {"model", sea::modelToJson(m)}}.dump();
    try {
      w_.OpenProjectFile((dir_ / "bad.json").string().c_str());
      ADD_FAILURE() << "opened";
    } catch (const COleDispatchException& e) {
      // The message must quote the name as it stands in the file, so a user can find the
      // subsystem.
      EXPECT_NE(e.m_strDescription.find("\"" + bad + "\""), std::string::npos)
          << e.m_strDescription;
    }
  }
  ASSERT_TRUE(w_.OpenProjectFile(path_.c_str()));  // the server stays usable
}

// Damaged files give the server's message and leave the server answering.
TEST_F(BrixClient, DamagedFilesAreRefusedWithAReason) {
  std::string saved;
  {
    // Saving with model data present adds the server's own state to the file. The damaged variants
    // are cut from this text, since the generator's file alone does not show what a saved one
    // holds.
    Open();
    CZeCOM_BRIXModelData md;
    InitialModel(md);
    ASSERT_TRUE(w_.Save());
    std::ifstream in(path_);
    saved = std::string(std::istreambuf_iterator<char>(in), {});
    w_.CloseProjectFile();
  }
  // Replaces the first occurrence of a piece of the saved text. If the piece is not found the
  // expectation fails, because an undamaged file would otherwise be opened and blamed on the
  // reader.
  auto damaged = [&](const std::string& what, const std::string& with) {
    std::string t = saved;
    const size_t at = t.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return at == std::string::npos ? t : t.replace(at, what.size(), with);
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {"not JSON", "{\"format\": \"tembra-project\", "},
      {"another format", R"({"format": "qelso-sea-model", "version": 1})"},
      {"an empty file", ""},
      {"a band table cut short", damaged("\"bandIndex\": [", "\"bandIndex\": [1e9,")},
      {"saved state of the wrong kind",
       damaged("\"tembra\": {", "\"tembra\": {\"children\": 5, \"x\": {")},
  };
  // The same file name is reused and truncated for each case, and the scoped trace tells which
  // content failed.
  for (const auto& [what, text] : files) {
    SCOPED_TRACE(what);
    const std::string file = (dir_ / "damaged.json").string();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    try {
      w_.OpenProjectFile(file.c_str());
      ADD_FAILURE() << "opened";
    } catch (const COleDispatchException& e) {
      EXPECT_NE(e.m_strDescription.find(file), std::string::npos) << e.m_strDescription;
    }
  }
  // Asked after all the refusals, this shows that the server process has survived them and still
  // answers.
  EXPECT_EQ(w_.GetVersion(), "2.21.10 build(15760)");
  EXPECT_TRUE(w_.OpenProjectFile(path_.c_str()));

  // A data file that does not hold what it says: the import shows why and gives "".
  const std::string bad = (dir_ / "bad.txt").string();
  // The header announces the bands 100 and 125 Hz, two in all, while the data row has three values
  // after the name.
  std::ofstream(bad, std::ios::binary)
      << "#@\n#\n#\n#Input Power Data\n[Bad]\nTHIRD_OCTAVE_FREQUENCY_DOMAIN\n100\n125\n"
         "Cabin-\n\n\n[Input powers]\n[Cabin-]\t5\nCabin-\t1\t2\t3\n";
  // Takes the messages that would be shown to the user for as long as it lives, so it has to exist
  // before the import that raises one.
  qelso::ScopedScriptedUi ui;
  EXPECT_EQ(w_.ImportData(bad, "Bad"), "");
  ASSERT_EQ(ui->shown().size(), 1u);
  EXPECT_NE(ui->shown()[0].text.find("3 values for 2 bands"), std::string::npos)
      << ui->shown()[0].text;
  // The refused import must not leave a data set behind, not even an empty one under the requested
  // name.
  CZeCOM_MElement none;
  EXPECT_FALSE(w_.FindOneName("Bad", 1, TRUE, none));
}

// Proxies kept from a project that another open replaced get an error, never a crash.
TEST_F(BrixClient, ObjectsOfAReplacedProjectRefuseToWork) {
  Open();
  // Three proxies of different kinds are taken from the first project: experimental data, model
  // data and a result. The second open leaves them pointing at a project that has been replaced.
  CZeCOM_BRIXDaqData exp;
  ASSERT_TRUE(w_.GetExpSEAData(exp));
  CZeCOM_BRIXModelData md;
  InitialModel(md);
  CZeCOM_BRIXResultData r;
  SolveInput(md, (dir_ / "IP_Idle.txt").string(), "Idle", r);

  // The databases beside a project file have fixed names, so the second campaign needs a folder of
  // its own or it would overwrite the first one's.
  const std::string other = (dir_ / "vehicle" / "vehicle.json").string();
  fs::create_directories(dir_ / "vehicle");
  sea::writeMeasuredProject(sea::vehicleModel(), {}, other);
  ASSERT_TRUE(w_.OpenProjectFile(other.c_str()));
  std::vector<double> levels;
  // The names asked for exist in the respective models. What is refused is the object, because its
  // project is no longer open.
  EXPECT_THROW(exp.GetEnergyRatio("EngineBay", "Cabin", 0, TRUE, FALSE), COleDispatchException);
  EXPECT_THROW(r.GetSoundPressureLevel("CabinFront", levels), COleDispatchException);
  CZeCOM_Func spl;
  EXPECT_THROW(r.CalcSPL("CabinFront", spl), COleDispatchException);
  CStringVector names;
  // The wrapper itself has moved on to the new project and answers for the vehicle model.
  EXPECT_EQ(w_.GetSubsystems(names), sea::vehicleModel().size());
}

TEST_F(BrixClient, QuitEndsTheServerWithoutCloseAndReleasesEverything) {
  Open();
  const long pid = ServerPid();
  w_.Quit();
  // The trace outlives the server, so what it received last can still be read after the process
  // has ended.
  EXPECT_EQ(CallsOf("Quit").size(), 1u);
  EXPECT_TRUE(CallsOf("Close").empty());
  // Signal 0 delivers nothing and only asks whether the process exists, so -1 means that it has
  // gone.
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);  // the process is gone
  // The wrapper dropped the application, the project file and the model project, and each of them
  // now raises its own description. TearDown() quits once more, with nothing held.
  ExpectDispatchError([&] { w_.GetVersion(); }, 1, "ZE_COM:Application not available");
  ExpectDispatchError([&] { w_.GetFilePathName(); }, 2, "ZE_COM:Project not available");
  ExpectDispatchError([&] { w_.GetModelProject(); }, 2, "BRIX_COM:Model Project not available");
}

// An application whose process cannot be found (here one living in this process) is not
// asked to quit; every reference is still let go.
TEST_F(BrixClient, QuitOfAServerWithoutProcessSendsNoQuitAndReleasesAll) {
  // While this factory is registered, Start() creates the application inside the test process, so
  // there is no separate process to find.
  automation::RegisterInProcessFactory("TEMBRA.Application", [] {
    return automation::DispatchPtr(automation::MakeRef<tembra::Application>());
  });
  // Counted before the wrapper exists, and compared at the end with what is left once it has gone.
  const long live = automation::DispatchObject::LiveObjects();
  {
    // The block destroys the wrapper before the final count, so references kept by its members
    // would show up as objects still alive.
    CBRIXSysWrapper local;
    ASSERT_TRUE(local.Start());
    ASSERT_TRUE(local.OpenProjectFile(path_.c_str()));
    CStringVector names;
    EXPECT_EQ(local.GetSubsystems(names), truth_.size());
    local.Quit();
    ExpectDispatchError([&] { local.GetVersion(); }, 1, "ZE_COM:Application not available");
    ExpectDispatchError([&] { local.GetModelProject(); }, 2,
                        "BRIX_COM:Model Project not available");
  }
  // The registration is global to the process. It has to be taken back, or later tests would get
  // this local application in place of the server.
  automation::UnregisterClass("TEMBRA.Application");
  EXPECT_FALSE(CallsOf("Subsystems").empty());  // the object's calls are traced here too
  EXPECT_TRUE(CallsOf("Quit").empty());
  EXPECT_TRUE(CallsOf("Close").empty());
  EXPECT_EQ(automation::DispatchObject::LiveObjects(), live);  // nothing of it is held any more
}

// An application that spells the visibility member correctly is not what the client reads.
class RightlySpelledApp : public automation::DispatchObject {
 public:
  // Offers just the members this test touches: those for the visibility, and the project file that
  // is asked for on starting.
  RightlySpelledApp() {
    Method("Visible", {automation::VT_BOOL}, automation::VT_EMPTY, [this](const Call& c) {
      visible_ = c.Bool(0);
      return automation::Variant();
    });
    Get("IsVisible", {}, automation::VT_BOOL,
        [this](const Call&) { return automation::Variant::Bool(visible_); });
    // A null object is the answer of an application with no project open, which lets Start()
    // succeed without any project to follow.
    Get("ProjectFile", {}, automation::VT_DISPATCH,
        [](const Call&) { return automation::Variant::Dispatch(nullptr); });
  }

 private:
  bool visible_ = false;
};

TEST_F(BrixClient, VisibilityIsReadUnderTheSpellingTheClientUses) {
  automation::RegisterInProcessFactory("TEMBRA.Application", [] {
    return automation::DispatchPtr(automation::MakeRef<RightlySpelledApp>());
  });
  CBRIXSysWrapper local;
  ASSERT_TRUE(local.Start());
  local.SetVisible(TRUE);
  // Asked directly under the right spelling, the object confirms that the call above did arrive.
  EXPECT_EQ(local.GetAppDispatch().GetBool("IsVisible"), TRUE);  // it is visible
  // The wrapper asks for a differently spelled name that this object lacks, and turns the failure
  // into FALSE without raising an error.
  EXPECT_EQ(local.IsVisible(), FALSE);                           // but not under that name
  // The reference is let go before the class is unregistered, so that nothing of the local
  // application outlasts the test.
  local.ReleaseAll();
  automation::UnregisterClass("TEMBRA.Application");
}

// Closing ends the project only. The application stays connected, so the same wrapper can ask for
// its version and open the file again without another start.
TEST_F(BrixClient, CloseProjectFileSendsCloseAndKeepsTheApplication) {
  Open();
  w_.CloseProjectFile();
  EXPECT_EQ(CallsOf("Close").size(), 1u);
  ExpectDispatchError([&] { w_.GetFilePathName(); }, 2, "ZE_COM:Project not available");
  EXPECT_EQ(w_.GetVersion(), "2.21.10 build(15760)");
  // The total over all members is compared, so a second close may not send any call at all, not
  // merely no further "Close".
  const size_t calls = TraceSize();
  w_.CloseProjectFile();  // nothing held: nothing sent
  EXPECT_EQ(TraceSize(), calls);
  ASSERT_TRUE(w_.OpenProjectFile(path_.c_str()));  // open again from the started state
}

TEST_F(BrixClient, ApplicationMembersAndVisibility) {
  ASSERT_TRUE(w_.Start());
  EXPECT_EQ(w_.GetVersion(), "2.21.10 build(15760)");
  EXPECT_FALSE(w_.IsVisible());
  // Any value other than 0 counts as true and is sent as the automation value -1, as the trace
  // line below shows for the 5.
  w_.SetVisible(5);
  EXPECT_EQ(CallsOf("Visible").back(), (std::vector<std::string>{"Visible", "1", "b:-1"}));
  EXPECT_TRUE(w_.IsVisible());
  // The second field of a trace line holds the call kind, where 2 is a property get.
  EXPECT_EQ(CallsOf("IsVisisble").back()[1], "2");  // read as a property of that spelling
  w_.ShowOutputWnd(FALSE);
  EXPECT_EQ(CallsOf("ShowOutputWnd").back(),
            (std::vector<std::string>{"ShowOutputWnd", "1", "b:0"}));
}

// Nothing is started here. Members that need the application raise code 1, those that need the
// project code 2.
TEST_F(BrixClient, CallsThatNeedAnObjectThatIsNotHeldRaiseTheirCodes) {
  const std::vector<std::pair<std::string, std::function<void()>>> app = {
      {"SetVisible", [&] { w_.SetVisible(TRUE); }},
      {"IsVisible", [&] { w_.IsVisible(); }},
      {"GetVersion", [&] { w_.GetVersion(); }},
      {"ShowOutputWnd", [&] { w_.ShowOutputWnd(TRUE); }},
      {"OpenProjectFile", [&] { w_.OpenProjectFile(path_.c_str()); }},
  };
  for (auto& [name, call] : app) {
    SCOPED_TRACE(name);
    ExpectDispatchError(call, 1, "ZE_COM:Application not available");
  }
  // Save() and GetProjectFile() are the exceptions: with nothing held they answer FALSE and a null
  // pointer and do not raise.
  EXPECT_FALSE(w_.Save());
  EXPECT_EQ(w_.GetProjectFile(), nullptr);
  ExpectDispatchError([&] { w_.GetFilePathName(); }, 2, "ZE_COM:Project not available");
  ExpectDispatchError([&] { w_.GetProjectDispatch(); }, 2, "ZE_COM:Project not available");
}

// ---------------------------------------------------------------------------------------------
// Defaults without a project file

TEST_F(BrixClient, MembersThatCheckTheProjectFileGiveTheirDefaultAndSendNothing) {
  // The application runs but no file is open. Members fall into three groups: those that give a
  // default, those that miss the project file, and those that miss the model project.
  ASSERT_TRUE(w_.Start());
  CZeCOM_BRIXDaqData daq;
  CZeCOM_SEAModelData sea;
  CZeCOM_MElementList list;
  CZeCOM_BRIXOptions options;
  CZeCOM_MElement element;
  // Lists are filled before each call where it matters, to show that an empty answer also clears
  // old content.
  CStringVector names = {"kept"};
  // The count is compared after the whole group. The defaults must come from the client alone,
  // without a question to the server.
  const size_t calls = TraceSize();
  EXPECT_EQ(w_.GetSourceSubsystems(names), 0);
  EXPECT_TRUE(names.empty());
  names = {"kept"};
  EXPECT_EQ(w_.GetTargetSubsystemList(names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(w_.GetFreqList(names), 0);
  EXPECT_FALSE(w_.GetDAQData(daq));
  EXPECT_FALSE(w_.GetExpSEAData(daq));
  EXPECT_FALSE(w_.GetASEAModelData(sea));
  EXPECT_FALSE(w_.GetBRIXModelData(list));
  EXPECT_FALSE(w_.GetOptions(options));
  EXPECT_FALSE(w_.IsAcoustic("Cabin"));
  EXPECT_FALSE(w_.IsStructure("Dash"));
  EXPECT_FALSE(w_.IsInputSubsystem("EngineBay"));
  EXPECT_EQ(w_.GetMainTargetSubsystem(), "");
  EXPECT_FALSE(w_.ExportData("x.txt", element, FALSE));
  EXPECT_FALSE(w_.FindID2(95, 1, list));
  EXPECT_FALSE(w_.FindOneName("Cabin", 1, TRUE, element));
  EXPECT_FALSE(w_.CreateSimpleInitialModel());
  EXPECT_FALSE(w_.DeleteElement(element));
  EXPECT_FALSE(w_.FlattenHighFreqExpErs(nullptr));
  EXPECT_EQ(TraceSize(), calls);

  CZeCOM_BRIXProject project;
  CZeCOM_BRIXUserData user;
  ExpectDispatchError([&] { w_.GetProject(project); }, 2, "ZE_COM:Project not available");
  ExpectDispatchError([&] { w_.AddUserDefineData("x", 2, user); }, 2,
                      "ZE_COM:Project not available");
  ExpectDispatchError([&] { w_.ResetBrowserWindow(); }, 2, "ZE_COM:Project not available");
  ExpectDispatchError([&] { w_.CalcMultiExpClfs("Cabin", {"Roof"}, FALSE, user, TRUE); }, 2,
                      "ZE_COM:Project not available");
  // These go straight to the model project without looking at the project file first, so the
  // description names the model project although both are missing.
  for (auto& call : std::vector<std::function<void()>>{
           [&] { w_.GetSubsystems(names); }, [&] { w_.IsConnected("Cabin", "Roof"); },
           [&] { w_.GetPlateMass("Roof"); }, [&] { w_.GetCavityVolume("Cabin"); },
           [&] { w_.AddWaveSign("Roof"); }})
    ExpectDispatchError(call, 2, "BRIX_COM:Model Project not available");

  // ImportData shows the description and gives "".
  qelso::ScopedScriptedUi ui;
  // The import catches the exception itself. The caller gets an empty name, and the text reaches
  // the user as a message.
  EXPECT_EQ(w_.ImportData("x.txt", "name"), "");
  ASSERT_EQ(ui->shown().size(), 1u);
  EXPECT_EQ(ui->shown()[0].text, "BRIX_COM:Model Project not available");
}

TEST_F(BrixClient, ProxiesThatWereNeverAttachedRaiseNullDispatch) {
  Open();
  // None of these proxies has been given an object, although the project is open and could supply
  // one.
  CZeCOM_BRIXDaqData daq;
  CZeCOM_BRIXModelData md;
  CZeCOM_GClfData g;
  CZeCOM_MatFunc m;
  ExpectDispatchError([&] { daq.GetEnergyRatio("a", "b", 0, TRUE, FALSE); }, 2,
                      "ZE_COM:Null Dispatch");
  ExpectDispatchError([&] { md.InitClf(1e-20, TRUE); }, 2, "ZE_COM:Null Dispatch");
  ExpectDispatchError([&] { g.DeleteAll(); }, 2, "ZE_COM:Null Dispatch");
  ExpectDispatchError([&] { w_.ExportData("x", m, FALSE); }, 2, "ZE_COM:Null Dispatch");
  // The proxy md has no object either, yet no error is raised, so the missing argument is looked
  // at before the object.
  EXPECT_FALSE(md.GetGlobalClfs(nullptr));  // no proxy given: FALSE at once
  EXPECT_FALSE(md.GetMaxClfs(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Argument order, kinds and types as they arrive

struct Sent {
  // Shown by the scoped trace when a row fails, as a name alone would not tell two rows of the
  // same member apart.
  const char* what;
  std::function<void(CBRIXSysWrapper&, const std::string& dir)> call;
  // The fields are the member name, the call kind (1 method, 2 get, 4 put) and the arguments. A
  // letter in front of each argument gives its type: s string, i long, h short, b BOOL, d double,
  // a array of strings, o object, whose value is left out.
  std::vector<std::string> expected;  // the trace line of the member
};

TEST_F(BrixClient, EveryMemberArrivesWithItsArgumentsInOrder) {
  // Proxies are fetched once up front, so the calls that obtain them are already in the trace
  // before the table begins.
  Open();
  CZeCOM_BRIXDaqData daq, exp;
  ASSERT_TRUE(w_.GetDAQData(daq));
  CZeCOM_BRIXModelData md;
  InitialModel(md);
  CZeCOM_MElementList list;
  CZeCOM_GClfData g;
  ASSERT_TRUE(md.GetGlobalClfs(&g));
  CZeCOM_BRIXOptions options;
  ASSERT_TRUE(w_.GetOptions(options));
  const std::string ip = (dir_ / "IP_Idle.txt").string();
  ASSERT_TRUE(fs::exists(ip));

  // The rows run in order and some rely on earlier ones. Exporting and solving need the data set
  // "Idle", which exists only after the import row has run.
  const std::vector<Sent> table = {
      {"flags of GetEnergyRatio arrive swapped",
       [&](CBRIXSysWrapper&, const std::string&) {
         daq.GetEnergyRatio("EngineBay", "Cabin", 3, TRUE, FALSE);
       },
       {"GetEnergyRatio", "1", "s:EngineBay", "s:Cabin", "i:3", "b:0", "b:-1"}},
      {"GetTargetSpl sends -1 third",
       [&](CBRIXSysWrapper&, const std::string&) {
         std::vector<double> v;
         daq.GetTargetSpl("EngineBay", "Cabin", v, TRUE, 7);
       },
       {"GetTargetSpl", "1", "s:EngineBay", "s:Cabin", "i:-1", "b:-1", "i:7"}},
      {"AddExpPair kind is a short",
       [&](CBRIXSysWrapper&, const std::string&) {
         CZeCOM_BRIXExp pair;
         daq.AddExpPair("Cabin", "Cabin", 0, pair);
       },
       {"AddExpPair", "1", "s:Cabin", "s:Cabin", "h:0"}},
      {"GetExpPair",
       [&](CBRIXSysWrapper&, const std::string&) {
         CZeCOM_BRIXExp pair;
         daq.GetExpPair("Cabin", "Cabin", "CD", 1, pair);
       },
       {"GetExpPair", "1", "s:Cabin", "s:Cabin", "s:CD", "i:1"}},
      {"global CLF without group: two arguments",
       [&](CBRIXSysWrapper&, const std::string&) {
         CZeCOM_ClfFunc f;
         g.AddClfData("Roof-F", "Cabin-", f);
       },
       {"AddClfData", "1", "s:Roof-F", "s:Cabin-"}},
      {"global CLF with group: three arguments",
       [&](CBRIXSysWrapper&, const std::string&) {
         CZeCOM_ClfFunc f;
         g.AddClfData("Roof-F", "Cabin-", f, "Common Global CLFs");
       },
       {"AddClfData", "1", "s:Roof-F", "s:Cabin-", "s:Common Global CLFs"}},
      {"InitClf",
       [&](CBRIXSysWrapper&, const std::string&) { md.InitClf(1e-20, TRUE); },
       {"InitClf", "1", "d:9.9999999999999995e-21", "b:-1"}},
      {"Environment is a short put",
       [&](CBRIXSysWrapper&, const std::string&) { md.SetEnvironment(1); },
       {"Environment", "4", "h:1"}},
      {"ProcessMethod is a get with a long",
       [&](CBRIXSysWrapper&, const std::string&) { options.GetProcessMethod(0); },
       {"ProcessMethod", "2", "i:0"}},
      {"AddUserDefineData kind is a short",
       [&](CBRIXSysWrapper& w, const std::string&) {
         CZeCOM_BRIXUserData u;
         w.AddUserDefineData("Exp Transmission CLFs [Cabin-]", 2, u);
       },
       {"AddUserDefineData", "1", "s:Exp Transmission CLFs [Cabin-]", "h:2"}},
      {"CalcMultiExpClfs: names as an array, their count, -1 when not positive",
       [&](CBRIXSysWrapper& w, const std::string&) {
         CZeCOM_BRIXUserData u;
         w.CalcMultiExpClfs("Cabin", {"Roof", "Floor", "Dash"}, FALSE, u, FALSE);
       },
       {"CalcMultiExpClfs", "1", "s:Cabin", "a:Roof,Floor,Dash", "i:3", "b:0", "i:-1"}},
      {"CalcMultiExpClfs: +1 when positive",
       [&](CBRIXSysWrapper& w, const std::string&) {
         CZeCOM_BRIXUserData u;
         w.CalcMultiExpClfs("Cabin", {"Roof"}, TRUE, u, TRUE);
       },
       {"CalcMultiExpClfs", "1", "s:Cabin", "a:Roof", "i:1", "b:-1", "i:1"}},
      {"FlattenHighFreqExpErs without a path: no arguments",
       [&](CBRIXSysWrapper& w, const std::string&) { w.FlattenHighFreqExpErs(nullptr); },
       {"FlattenHighFreqExpErs", "1"}},
      {"FlattenHighFreqExpErs with a path",
       [&](CBRIXSysWrapper& w, const std::string&) { w.FlattenHighFreqExpErs("/tmp/book.xlsx"); },
       {"FlattenHighFreqExpErs", "1", "s:/tmp/book.xlsx"}},
      {"AddWaveSign is a get with an argument",
       [&](CBRIXSysWrapper& w, const std::string&) { w.AddWaveSign("Roof"); },
       {"AddWaveSign", "2", "s:Roof"}},
      {"FindID2",
       [&](CBRIXSysWrapper& w, const std::string&) { w.FindID2(95, 1, list); },
       {"FindID2", "1", "i:95", "i:1"}},
      {"FindOneName",
       [&](CBRIXSysWrapper& w, const std::string&) {
         CZeCOM_MElement e;
         w.FindOneName("Modified AIP ER", 1, TRUE, e);
       },
       {"FindOneName", "1", "s:Modified AIP ER", "i:1", "b:-1"}},
      {"ImportData sends the path and FALSE",
       [&](CBRIXSysWrapper& w, const std::string&) { w.ImportData(ip, ""); },
       {"ImportData", "1", "s:" + ip, "b:0"}},
      {"ExportData: path, object, BOOL",
       [&](CBRIXSysWrapper& w, const std::string& d) {
         // The data set has to be found first, since the export takes the object itself. The
         // argument therefore arrives as an object with no readable value in the trace.
         CZeCOM_MElement e;
         ASSERT_TRUE(w.FindOneName("Idle", 1, TRUE, e));
         w.ExportData(d + "/out.txt", e, FALSE);
       },
       {"ExportData", "1", "s:" + dir_.string() + "/out.txt", "o:", "b:0"}},
      {"Solve: model data, name, BOOL",
       [&](CBRIXSysWrapper& w, const std::string&) {
         CZeCOM_BRIXProject p;
         ASSERT_TRUE(w.GetProject(p));
         CZeCOM_BRIXResultData r;
         p.Solve(md, "Idle", TRUE, r);
       },
       {"Solve", "1", "o:", "s:Idle", "b:-1"}},
  };
  // Mostly the return values are left aside here. The test is about what reaches the server, and
  // the numbers are checked further down.
  for (const Sent& s : table) {
    SCOPED_TRACE(s.what);
    s.call(w_, dir_.string());
    auto calls = CallsOf(s.expected[0]);
    ASSERT_FALSE(calls.empty());
    // Comparing with the latest call is enough, because each row has just made the call it
    // describes.
    EXPECT_EQ(calls.back(), s.expected);
  }
  // An import without a name never writes the element's "Name"; one with a name does.
  auto puts = [&] {
    // "Name" is both read and written, so only the calls of kind 4, the puts, are counted.
    int n = 0;
    for (const auto& c : CallsOf("Name")) n += c[1] == "4";
    return n;
  };
  EXPECT_EQ(puts(), 0);
  // The element is created under the name from the file and renamed afterwards, which is the one
  // put that appears.
  EXPECT_EQ(w_.ImportData(ip, "Renamed"), "Renamed");
  EXPECT_EQ(puts(), 1);
}

// The members the first table leaves out: each one's kind (1 method, 2 get, 4 put) and the
// arguments as they arrive.
TEST_F(BrixClient, EveryOtherMemberArrivesWithItsKindAndArguments) {
  Open();
  CZeCOM_BRIXModelData md;
  InitialModel(md);
  CZeCOM_BRIXResultData r;
  SolveInput(md, (dir_ / "IP_Idle.txt").string(), "Idle", r);
  CZeCOM_BRIXDaqData daq, exp;
  ASSERT_TRUE(w_.GetDAQData(daq));
  ASSERT_TRUE(w_.GetExpSEAData(exp));
  CZeCOM_BRIXUserData user;
  ASSERT_TRUE(w_.AddUserDefineData("Exp CLFs", 2, user));
  CZeCOM_BRIXExp pair;
  ASSERT_TRUE(daq.AddExpPair("Cabin", "Cabin", 0, pair));
  CZeCOM_DAQExperiment experiment;
  // The 7 shows that any value other than 0 is sent as -1. The matching row below has an empty
  // call, since this one is already in the trace.
  pair.AddNewExpData(7, experiment);
  CZeCOM_GClfData g;
  ASSERT_TRUE(md.GetGlobalClfs(&g));
  CZeCOM_BRIXIinputContributoin ic;
  ASSERT_TRUE(r.CalcInputContribution("Cabin", ic));
  CZeCOM_BRIXPowerContribution pc;
  ASSERT_TRUE(r.CalcPowerContribution("Cabin", pc));
  using Row = std::pair<std::function<void()>, std::vector<std::string>>;
  // Rows with an empty call check what the preparation above has sent. The others make their call
  // first, and the result proxies ic and pc must already exist for their own members.
  const std::vector<Row> table = {
      {[] {}, {"OpenProjectFile", "1", "s:" + path_}},
      {[] {}, {"AddNewExpData", "1", "b:-1"}},
      {[&] { w_.GetVersion(); }, {"Version", "2"}},
      {[&] { w_.GetProjectFile(); }, {"ProjectFile", "2"}},
      {[&] { w_.GetProjectDispatch(); }, {"Project", "2"}},
      {[&] { w_.GetFilePathName(); }, {"Path", "2"}},
      {[&] { w_.Save(); }, {"Save", "1"}},
      {[&] {
         // The wrapper reads the list item by item, so the last call carries the index size - 1
         // and shows that the loop stops there.
         CStringVector l;
         w_.GetSubsystems(l);
       },
       {"Item", "2", "i:" + std::to_string(truth_.size() - 1)}},
      {[&] {
         CStringVector l;
         w_.GetSubsystems(l);
       },
       {"Subsystems", "2"}},
      {[&] {
         CStringVector l;
         w_.GetSubsystems(l);
       },
       {"Count", "2"}},
      {[&] {
         // Sources are found by asking for each subsystem in turn, so the last question is about
         // the last subsystem of the model, whether or not it is a source.
         CStringVector l;
         w_.GetSourceSubsystems(l);
       },
       {"IsSourceSubsystem", "1", "s:" + truth_.subsystems.back().name}},
      {[&] {
         CStringVector l;
         w_.GetTargetSubsystemList(l);
       },
       {"GetTargetSubsystemList", "1"}},
      {[&] {
         CStringVector l;
         w_.GetFreqList(l);
       },
       {"OctaveManager", "2"}},
      {[&] {
         CStringVector l;
         w_.GetFreqList(l);
       },
       {"FreqCount", "2"}},
      {[&] {
         // The frequencies are fetched one by one from index 0, and the last call has the index of
         // the highest band.
         CStringVector l;
         w_.GetFreqList(l);
       },
       {"Freq", "1", "i:" + std::to_string(truth_.bandCount - 1)}},
      {[&] {
         CZeCOM_BRIXDaqData d;
         w_.GetDAQData(d);
       },
       {"DAQData", "2"}},
      {[&] {
         CZeCOM_BRIXDaqData d;
         w_.GetExpSEAData(d);
       },
       {"ExpSEAData", "2"}},
      {[&] {
         CZeCOM_SEAModelData d;
         w_.GetASEAModelData(d);
       },
       {"ASEAModelData", "2"}},
      {[&] {
         CZeCOM_MElementList l;
         w_.GetBRIXModelData(l);
       },
       {"BRIXModelData", "2"}},
      {[&] {
         CZeCOM_BRIXOptions o;
         w_.GetOptions(o);
       },
       {"Options", "2"}},
      {[&] { w_.IsAcoustic("Cabin"); }, {"IsAcoustic", "1", "s:Cabin"}},
      {[&] { w_.IsStructure("Roof"); }, {"IsStructure", "1", "s:Roof"}},
      {[&] { w_.IsInputSubsystem("EngineBay"); }, {"IsInputSubsystem", "1", "s:EngineBay"}},
      {[&] { w_.GetMainTargetSubsystem(); }, {"MainTargetSubsystem", "2"}},
      {[&] { w_.IsConnected("Roof", "Cabin"); }, {"IsConnected", "1", "s:Roof", "s:Cabin"}},
      {[&] { w_.GetPlateMass("Roof"); }, {"GetPlateMass", "1", "s:Roof"}},
      {[&] { w_.GetCavityVolume("Cabin"); }, {"GetCavityVolume", "1", "s:Cabin"}},
      {[&] { w_.ResetBrowserWindow(); }, {"ResetBrowserWindow", "1"}},
      {[&] { w_.CreateSimpleInitialModel(); }, {"CreateSimpleInitialModel", "1"}},
      {[&] {
         CZeCOM_ClfFunc f;
         user.AddClfData("Roof", "Cabin", f);
       },
       {"AddClfData", "1", "s:Roof", "s:Cabin"}},
      {[&] {
         CZeCOM_ClfFunc f;
         user.GetClf("Roof", "Cabin", f);
       },
       {"GetClf", "1", "s:Roof", "s:Cabin"}},
      {[&] {
         CZeCOM_Func f;
         user.AddEnergyRatioData("Roof", "Cabin", f);
       },
       {"AddEnergyRatioData", "1", "s:Roof", "s:Cabin"}},
      {[&] { user.CalcInputPower(md.GetDispatch().GetIDispatch()); },
       {"CalcInputPower", "1", "o:"}},
      {[&] { daq.UpdateExpSEAData(); }, {"UpdateExpSEAData", "1"}},
      {[&] {
         CZeCOM_MatFunc m;
         daq.GetClfDlfMatrix(m);
       },
       {"ClfDlfMatrix", "2"}},
      {[&] {
         CZeCOM_MatFunc m;
         daq.GetAllTargetEnergy(m);
       },
       {"AllTargetEnergy", "2"}},
      {[&] {
         CZeCOM_MatFunc m;
         daq.GetAllTargetEnergyType(m);
       },
       {"AllTargetEnergyType", "2"}},
      {[&] { experiment.SetEnabled(3); }, {"Enabled", "4", "b:-1"}},
      {[&] {
         CZeCOM_Func f;
         experiment.AddDlfData(0, 21, f);
       },
       {"AddDlfData", "1", "h:0", "i:21"}},
      {[&] { g.DeleteAll(); }, {"DeleteAll", "1"}},
      {[&] { md.GetModalDensity("Roof", 4); }, {"GetModalDensity", "1", "s:Roof", "i:4"}},
      {[&] { md.GetTotalDlf("Cabin", 5); }, {"GetTotalDlf", "1", "s:Cabin", "i:5"}},
      {[&] {
         CZeCOM_MatFunc m;
         md.GetEtaMatrix(m);
       },
       {"EtaMatrix", "2"}},
      {[&] {
         CZeCOM_VecFunc v;
         md.GetModalDensityFunc(v);
       },
       {"ModalDensity", "2"}},
      {[&] {
         CZeCOM_MaxClfData m;
         md.GetMaxClfs(&m);
       },
       {"MaxClfs", "2"}},
      {[&] {
         CZeCOM_GClfData c;
         md.GetGlobalClfs(&c);
       },
       {"GlobalClfs", "2"}},
      {[&] { md.UpdateMaxClfs(); }, {"UpdateMaxClfs", "1"}},
      {[&] {
         CZeCOM_Func f;
         r.CalcSPL("Cabin", f);
       },
       {"CalcSPL", "1", "s:Cabin"}},
      {[&] {
         CZeCOM_MElement e;
         r.CalcInputContribution("Cabin", e);
       },
       {"CalcInputContribution", "1", "s:Cabin"}},
      {[&] {
         CZeCOM_BRIXPowerContribution p;
         r.CalcPowerContribution("Cabin", p);
       },
       {"CalcPowerContribution", "1", "s:Cabin"}},
      {[&] {
         std::vector<double> l;
         r.GetSoundPressureLevel("Cabin", l);
       },
       {"GetSoundPressureLevel", "1", "s:Cabin"}},
      {[&] { ic.GetSubsystemCount(); }, {"SubsystemCount", "2"}},
      {[&] { ic.GetSubsystem(1); }, {"Subsystem", "2", "i:1"}},
      {[&] { ic.GetSubsystemIndex("Roof-F"); }, {"GetSubsystemIndex", "1", "s:Roof-F"}},
      {[&] { pc.GetValue(3, 1, 2); }, {"Value", "2", "i:3", "i:1", "h:2"}},
      {[&] {
         // Stands last in the table because it removes the data set the solve was made from.
         CZeCOM_MElement e;
         ASSERT_TRUE(w_.FindOneName("Idle", 1, TRUE, e));
         w_.DeleteElement(e);
       },
       {"DeleteElement", "1", "o:"}},
  };
  // The expected member name doubles as the label of the row, as the table holds no separate
  // description.
  for (const auto& [call, expected] : table) {
    SCOPED_TRACE(expected[0]);
    call();
    auto calls = CallsOf(expected[0]);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), expected);
  }
}

// Looks at where similar members differ: in the name they call, in the form of the index, and in
// whether a list is emptied or added to.
TEST_F(BrixClient, FlagsAndResultFormsOfTheResultMembers) {
  Open();
  CZeCOM_BRIXModelData md;
  InitialModel(md);
  CZeCOM_BRIXResultData r;
  SolveInput(md, (dir_ / "IP_Idle.txt").string(), "Idle", r);

  CZeCOM_BRIXIinputContributoin ic;
  ASSERT_TRUE(r.CalcInputContribution("Cabin", ic));
  // The third argument selects the form of the value and travels as a short. For input
  // contributions 0 is the energy and 1 the level, as the balance test below uses them.
  ic.GetValue(2, 0, 1);
  EXPECT_EQ(CallsOf("Value").back(), (std::vector<std::string>{"Value", "2", "i:2", "i:0", "h:1"}));
  CZeCOM_BRIXPowerContribution pc;
  ASSERT_TRUE(r.CalcPowerContribution("Cabin", pc));
  // The wrapper method is called the same for both contribution objects, but the member behind it
  // is "SubsystemIndex" here and "GetSubsystemIndex" for the input contributions.
  pc.GetSubsystemIndex("Roof-F");
  EXPECT_EQ(CallsOf("SubsystemIndex").back(),
            (std::vector<std::string>{"SubsystemIndex", "1", "s:Roof-F"}));

  // GetSoundPressureLevel appends; GetTargetSpl empties first.
  std::vector<double> levels = {42.0};
  ASSERT_TRUE(r.GetSoundPressureLevel("Cabin", levels));
  EXPECT_EQ(levels.size(), static_cast<size_t>(truth_.bandCount) + 1);
  EXPECT_EQ(levels[0], 42.0);
  CZeCOM_BRIXDaqData daq;
  ASSERT_TRUE(w_.GetDAQData(daq));
  levels = {42.0};
  ASSERT_TRUE(daq.GetTargetSpl("EngineBay", "Cabin", levels, TRUE, -1));
  EXPECT_EQ(levels.size(), static_cast<size_t>(truth_.bandCount));
  levels = {42.0};
  EXPECT_FALSE(daq.GetTargetSpl("EngineBay", "Roof", levels, TRUE, -1));  // no level of a panel
  // The list is emptied even though the call fails, so a caller cannot take old levels for those
  // of the panel.
  EXPECT_TRUE(levels.empty());
  EXPECT_FALSE(r.GetSoundPressureLevel("Roof", levels));
}

// The labels are texts of fixed width, and a second call adds the bands again, so callers have to
// empty the list if they want it once.
TEST_F(BrixClient, FrequencyListIsFormattedAndAppended) {
  Open();
  CStringVector bands;
  EXPECT_EQ(w_.GetFreqList(bands), truth_.bandCount);
  ASSERT_EQ(bands.size(), static_cast<size_t>(truth_.bandCount));
  for (int b = 0; b < truth_.bandCount; ++b) {
    char want[16];
    // Whole hertz, right-aligned in five places: 100 becomes two blanks and "100", and 10000 just
    // fills the width.
    std::snprintf(want, sizeof want, "%5.0f", truth_.frequency(b));
    EXPECT_EQ(bands[b], want);
    EXPECT_EQ(bands[b].size(), 5u);
  }
  if (truth_.firstBand == 0) {
    EXPECT_EQ(bands[0], "  100");
  }
  // The return value counts the bands of this call and not the length of the list, which has
  // doubled.
  EXPECT_EQ(w_.GetFreqList(bands), truth_.bandCount);
  EXPECT_EQ(bands.size(), 2u * truth_.bandCount);
}

TEST_F(BrixClient, SubsystemListsAndPropertiesComeFromTheModel) {
  Open();
  CStringVector names, sources, targets;
  ASSERT_EQ(w_.GetSubsystems(names), truth_.size());
  w_.GetSourceSubsystems(sources);
  w_.GetTargetSubsystemList(targets);
  EXPECT_EQ(targets, truth_.targets);
  // Walks through the list of sources alongside the model. Each source subsystem must be the next
  // entry, which checks membership and order in one pass.
  size_t s = 0;
  for (int i = 0; i < truth_.size(); ++i) {
    const sea::Subsystem& sub = truth_.subsystems[i];
    SCOPED_TRACE(sub.name);
    EXPECT_EQ(names[i], sub.name);
    EXPECT_EQ(w_.IsAcoustic(sub.name), sub.isAcoustic() ? TRUE : FALSE);
    EXPECT_EQ(w_.IsStructure(sub.name), sub.isAcoustic() ? FALSE : TRUE);
    EXPECT_EQ(w_.IsInputSubsystem(sub.name), sub.input ? TRUE : FALSE);
    // The full name carries the wave sign, so "Cabin" becomes "Cabin-" and "Roof" becomes
    // "Roof-F".
    EXPECT_EQ(w_.AddWaveSign(sub.name), sub.fullName());
    // A cavity has no plate mass and a panel no cavity volume. Each of them answers 0 to the
    // question that does not apply.
    EXPECT_EQ(w_.GetPlateMass(sub.name), sub.isAcoustic() ? 0.0 : sub.mass);
    EXPECT_EQ(w_.GetCavityVolume(sub.name), sub.isAcoustic() ? sub.volume : 0.0);
    if (sub.source) {
      ASSERT_LT(s, sources.size());
      EXPECT_EQ(sources[s++], sub.name);
    }
    for (int j = 0; j < truth_.size(); ++j)
      EXPECT_EQ(w_.IsConnected(sub.name, truth_.subsystems[j].name),
                truth_.isConnected(i, j) ? TRUE : FALSE);
  }
  // No entry may be left over, or the server would have named a subsystem that is not a source.
  EXPECT_EQ(s, sources.size());
}

// A server that is gone is an error, not an empty target list.
TEST_F(BrixClient, TargetListOfAServerThatDiedRaisesTheOleException) {
  Open();
  const long pid = ServerPid();
  // SIGKILL cannot be handled, so the server ends without telling its clients anything.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // Waits at most 200 times 10 ms, about two seconds, until the process has gone. The call below
  // should meet a dead server and not one that is about to die.
  for (int i = 0; i < 200 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CStringVector targets = {"old"};
  // The general OLE exception stands for a failed connection. The description about a missing
  // model project, which this member swallows, comes from a server that still answers.
  EXPECT_THROW(w_.GetTargetSubsystemList(targets), COleException);
  EXPECT_TRUE(targets.empty());
  // Drops the references to the dead server here, so that TearDown() has no application left to
  // ask for quitting.
  w_.ReleaseAll();
}

// ---------------------------------------------------------------------------------------------
// Numbers against the truth model

TEST_F(BrixClient, MeasuredEnergyRatiosAndTdlfsAreTheTruthModelsOwn) {
  // Compares what the server reports with a direct solve of the truth model, for the ratios, the
  // target levels, the total DLFs and the modal densities.
  Open();
  CZeCOM_BRIXDaqData exp;
  ASSERT_TRUE(w_.GetExpSEAData(exp));
  CZeCOM_SEAModelData analytical;
  ASSERT_TRUE(w_.GetASEAModelData(analytical));
  const int n = truth_.size();
  for (int s = 0; s < n; ++s) {
    // Without an excitation there are no ratios from this subsystem, so there is nothing to
    // compare.
    if (!truth_.subsystems[s].source) continue;
    const sea::Solution sol = UnitSolve(truth_, s);
    for (int r = 0; r < n; ++r)
      for (int b = 0; b < truth_.bandCount; b += 5) {
        // The ratio is the receiver's energy over that of the driven subsystem. If the source
        // holds 2 J and the receiver 0.5 J, it is 0.25. For r = s it is 1.
        const double want = sol.energy[b][r] / sol.energy[b][s];
        EXPECT_LT(Rel(exp.GetEnergyRatio(truth_.subsystems[s].name, truth_.subsystems[r].name, b,
                                         TRUE, FALSE),
                      want),
                  1e-12);
      }
    // The level each target has while this source is driven with 1 W.
    CZeCOM_BRIXDaqData daq;
    ASSERT_TRUE(w_.GetDAQData(daq));
    for (const std::string& target : truth_.targets) {
      // A level needs the volume of the cavity it is taken in, so the target's own volume goes
      // into the conversion.
      const int t = Index(target);
      std::vector<double> levels;
      ASSERT_TRUE(daq.GetTargetSpl(truth_.subsystems[s].name, target, levels, TRUE, -1));
      ASSERT_EQ(levels.size(), static_cast<size_t>(truth_.bandCount));
      for (int b = 0; b < truth_.bandCount; ++b)
        EXPECT_LT(Rel(levels[b], sea::energyToSpl(sol.energy[b][t], truth_.subsystems[t].volume)),
                  1e-12);
    }
  }
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < truth_.bandCount; b += 4) {
      const auto& name = truth_.subsystems[i].name;
      // The total loss factor is a sum and may differ in the last digit, so it gets a tiny
      // tolerance. The modal density is passed on as stored and has to be equal.
      EXPECT_LT(Rel(analytical.GetTotalDlf(name, b), truth_.totalLossFactor(i, b)), 1e-15);
      EXPECT_EQ(analytical.GetModalDensity(name, b), truth_.subsystems[i].modalDensity[b]);
    }
  // A ratio the data do not hold is no number: the client gives 0.0.
  EXPECT_EQ(exp.GetEnergyRatio("Cabin", "NoSuchSubsystem", 0, TRUE, FALSE), 0.0);
}

TEST_F(BrixClient, MultiExperimentClfsOverTheWholeModelRecoverTheTruth) {
  Open();
  CStringVector all;
  w_.GetSubsystems(all);
  // The target and all other subsystems together make up the whole model. Over a smaller set,
  // energy passing through subsystems left out would be counted as coupling.
  CStringVector others;
  for (const auto& s : all)
    if (s != "Cabin") others.push_back(s);
  const int t = Index("Cabin");
  // Both directions, as computed and with results that are not positive floored above zero.
  for (const BOOL positive : {FALSE, TRUE}) {
    SCOPED_TRACE(positive ? "positive" : "as computed");
    CZeCOM_BRIXUserData clfs;
    // The last argument asks for values above zero. Connected pairs must come out the same with it
    // as without it.
    ASSERT_TRUE(w_.CalcMultiExpClfs("Cabin", others, FALSE, clfs, positive));
    int checked = 0, unconnected = 0;
    for (const auto& name : others) {
      SCOPED_TRACE(name);
      CZeCOM_ClfFunc f;
      ASSERT_TRUE(clfs.GetClf(name, "Cabin", f));
      const int k = Index(name);
      // Direction 0 of a pair's function leads from its subsystem 0 to its subsystem 1. If the
      // cabin is number 1, direction 0 therefore leads into it, otherwise direction 1 does.
      const long into = f.GetSubsystemIndex("Cabin") == 1 ? 0 : 1;  // direction from `name`
      for (int b = 0; b < truth_.bandCount; ++b)
        for (const auto& [dir, want] :
             {std::pair{into, truth_.clf(k, t, b)}, std::pair{1 - into, truth_.clf(t, k, b)}}) {
          const double got = f.GetValue(b, dir);
          // A true CLF of 0 means there is no connection, and a relative comparison would make no
          // sense there. The result only has to be tiny against the cabin's total loss factor.
          if (want > 0) {
            EXPECT_LT(Rel(got, want), 1e-9) << "band " << b << " direction " << dir;
            ++checked;
          } else {
            EXPECT_LT(std::abs(got), 1e-9 * truth_.totalLossFactor(t, b));
            if (positive) {
              EXPECT_GT(got, 0.0) << "band " << b << " direction " << dir;
            }
            ++unconnected;
          }
        }
    }
    // Both branches must have been taken at least once, or one half of the test would have passed
    // without checking anything.
    EXPECT_GT(checked, 0);
    EXPECT_GT(unconnected, 0);
    CZeCOM_ClfFunc none;
    // The set holds the target's pairs only. A pair of two other subsystems is not in it, although
    // both took part in the calculation.
    EXPECT_FALSE(clfs.GetClf("Trunk", "Roof", none));
  }
}

TEST_F(BrixClient, SolvedLevelsAndContributionsBalanceLikeTheEngine) {
  Open();
  CZeCOM_BRIXModelData md;
  InitialModel(md);
  CZeCOM_BRIXResultData r;
  SolveInput(md, (dir_ / "IP_Idle.txt").string(), "Idle", r);
  // The result is stored under the name of the data set with "Result" in front, which is also how
  // it is found in the saved file.
  EXPECT_EQ(r.GetName(), "ResultIdle");

  // The initial model holds the truth's loss factors (noise-free data), so its solve is the
  // engine's solve of the truth with the load case's powers.
  const sea::LoadCase* lc = nullptr;
  for (const auto& c : truth_.loadCases)
    if (c.name == "Idle") lc = &c;
  ASSERT_NE(lc, nullptr);
  // Puts the load case's powers into a table by band and subsystem, with 0 where nothing is fed
  // in.
  const sea::BandTable powers = truth_.powersOf(*lc);
  const sea::Solution sol = sea::solve(truth_, powers);
  const int t = Index("Cabin");
  const double volume = truth_.subsystems[t].volume;

  std::vector<double> spl;
  ASSERT_TRUE(r.GetSoundPressureLevel("Cabin", spl));
  CZeCOM_Func splFunc;
  ASSERT_TRUE(r.CalcSPL("Cabin", splFunc));
  EXPECT_EQ(splFunc.GetName(), "SPL [Cabin-]");
  CZeCOM_BRIXIinputContributoin ic;
  ASSERT_TRUE(r.CalcInputContribution("Cabin", ic));
  EXPECT_EQ(ic.GetName(), "Input Contribution [Cabin-]");
  CZeCOM_BRIXPowerContribution pc;
  ASSERT_TRUE(r.CalcPowerContribution("Cabin", pc));
  // The count includes one column for the overall value, "O.A.", which stands last after the
  // single inputs.
  const long inputs = ic.GetSubsystemCount();
  ASSERT_EQ(ic.GetSubsystem(inputs - 1), "O.A.");
  for (int b = 0; b < truth_.bandCount; ++b) {
    SCOPED_TRACE(b);
    const double e = sol.energy[b][t];
    EXPECT_NEAR(spl[b], sea::energyToSpl(e, volume), 1e-9);
    EXPECT_NEAR(splFunc.GetValue(b), spl[b], 1e-12);
    // Input contributions add up to the whole.
    double sum = 0;
    // Stops before the last column, since adding the overall value to its own parts would double
    // the sum.
    for (long k = 0; k + 1 < inputs; ++k) sum += ic.GetValue(b, k, 0);
    // The solution is linear in the input powers, so the energies caused by each input alone add
    // up to that of all of them. Levels would not.
    EXPECT_LT(Rel(sum, e), 1e-9);
    EXPECT_LT(Rel(ic.GetValue(b, inputs - 1, 0), e), 1e-9);
    EXPECT_NEAR(ic.GetValue(b, inputs - 1, 1), sea::energyToSpl(e, volume), 1e-9);
    // Power balance of the target: what flows in equals what it loses, w eta_t E_t - P_t.
    double in = 0;
    for (int j = 0; j < truth_.size(); ++j) {
      // A negative index means that the subsystem is not listed as a contributor to the cabin. Its
      // flow then plays no part in the sum.
      const long k = pc.GetSubsystemIndex(truth_.subsystems[j].fullName());
      if (k < 0) continue;
      in += pc.GetValue(b, k, 0);
      // Each flow is w eta_jt E_j, and as a level re 1 pW.
      const double flow = truth_.omega(b) * truth_.clf(j, t, b) * sol.energy[b][j];
      if (flow > 0) {
        EXPECT_LT(Rel(pc.GetValue(b, k, 0), flow), 1e-9) << truth_.subsystems[j].name;
        // Form 2 is the flow in dB re 1 pW: 1e-6 W is 10 * log10(1e6) = 60 dB.
        EXPECT_NEAR(pc.GetValue(b, k, 2), 10.0 * std::log10(flow / 1e-12), 1e-9)
            << truth_.subsystems[j].name;
      }
    }
    // The target loses w eta_t E_t in all. What it is fed directly covers part of that, so only
    // the rest has to come from its neighbours.
    const double lost = truth_.omega(b) * truth_.totalLossFactor(t, b) * e - powers[b][t];
    EXPECT_LT(Rel(in, lost), 1e-9);
  }
  // One input per powered subsystem of the load case, named with its wave sign.
  EXPECT_EQ(inputs, static_cast<long>(lc->powers.size()) + 1);
  // Inputs are found by full name, and the first one of the idle case stands at index 0.
  EXPECT_EQ(ic.GetSubsystemIndex("EngineBay-"), 0);
}

// The CLFs written the way the program exports them (positions from the modal-density
// function, values weighted by the source's modal density) are what the solve uses. The input
// file holds the energies the driven subsystems hold in the case, so whatever the CLFs, the
// computed powers make those subsystems hold them; only with the truth's CLFs are they the
// truth's powers and do the targets get the truth's levels.
TEST_F(BrixClient, ClfsWrittenIntoTheLossMatrixDriveTheSolve) {
  Open();
  CZeCOM_BRIXModelData md;
  InitialModel(md);
  // A CLF of 1e-20 in place of the real couplings practically separates the subsystems, while TRUE
  // keeps the damping on the diagonal.
  ASSERT_TRUE(md.InitClf(1e-20, TRUE));
  CZeCOM_BRIXResultData before;
  SolveInput(md, (dir_ / "IP_Idle.txt").string(), "Idle", before);
  const sea::LoadCase& lc = truth_.loadCases.front();
  ASSERT_EQ(lc.name, "Idle");
  const sea::BandTable powers = truth_.powersOf(lc);
  const sea::Solution sol = sea::solve(truth_, powers);
  const int t = Index("Cabin");
  std::vector<double> uncoupled;
  ASSERT_TRUE(before.GetSoundPressureLevel("Cabin", uncoupled));
  // Without the couplings the cabin must be clearly off, here by more than 1 dB. Otherwise the
  // agreement at the end would not prove that the written CLFs were used.
  EXPECT_GT(
      std::abs(uncoupled[5] - sea::energyToSpl(sol.energy[5][t], truth_.subsystems[t].volume)),
      1.0);
  {
    SCOPED_TRACE("uncoupled");
    const auto [e, p] = SavedResult("ResultIdle");
    ASSERT_EQ(e.size(), static_cast<size_t>(truth_.bandCount));
    // In this state only the driven subsystems are compared: their energies agree with the truth
    // because the file prescribes them, while the powers needed for that are different ones.
    for (int b = 0; b < truth_.bandCount; ++b)
      for (const auto& [i, w] : lc.powers) {
        EXPECT_LT(Rel(e[b][i], sol.energy[b][i]), 1e-9) << b << " " << i;
        EXPECT_GT(Rel(p[b][i], w[b]), 1e-3) << b << " " << i;
      }
  }

  CZeCOM_VecFunc dens;
  CZeCOM_MatFunc eta;
  ASSERT_TRUE(md.GetModalDensityFunc(dens));
  ASSERT_TRUE(md.GetEtaMatrix(eta));
  for (const auto& c : truth_.connections)
    for (const auto& [from, to] : {std::pair{c.a, c.b}, std::pair{c.b, c.a}}) {
      // The column belongs to the subsystem the power leaves and the row to the one it enters.
      // Both indices come from the modal-density function and are used for the matrix, so the two
      // must share one order.
      const long col = dens.GetSubsystemIndex(truth_.subsystems[from].fullName().c_str());
      const long row = dens.GetSubsystemIndex(truth_.subsystems[to].fullName().c_str());
      ASSERT_GE(col, 0);
      ASSERT_GE(row, 0);
      for (int b = 0; b < truth_.bandCount; ++b)
        eta.SetValue(b, row, col, -truth_.clf(from, to, b) * dens.GetValue(b, col));
    }
  CZeCOM_BRIXUserData set;
  ASSERT_TRUE(w_.FindOneName("Idle", 1, TRUE, set));
  // The powers computed earlier belong to the decoupled matrix. They are worked out again from the
  // same energies before the second solve.
  ASSERT_TRUE(set.CalcInputPower(md.GetDispatch().GetIDispatch()));
  CZeCOM_BRIXProject proj;
  ASSERT_TRUE(w_.GetProject(proj));
  CZeCOM_BRIXResultData after;
  ASSERT_TRUE(proj.Solve(md, "Idle", TRUE, after));
  std::vector<double> spl;
  ASSERT_TRUE(after.GetSoundPressureLevel("Cabin", spl));
  for (int b = 0; b < truth_.bandCount; ++b)
    EXPECT_NEAR(spl[b], sea::energyToSpl(sol.energy[b][t], truth_.subsystems[t].volume), 1e-9) << b;
  SCOPED_TRACE("truth CLFs");
  const auto [e, p] = SavedResult("ResultIdle");
  ASSERT_EQ(e.size(), static_cast<size_t>(truth_.bandCount));
  for (int b = 0; b < truth_.bandCount; ++b)
    for (int i = 0; i < truth_.size(); ++i) {
      // Now all subsystems have to match, not just the driven ones, since energy spreads through
      // the restored couplings.
      EXPECT_LT(Rel(e[b][i], sol.energy[b][i]), 1e-9) << b << " " << i;
      // A subsystem without input must have a power of exactly 0, for which a relative deviation
      // would say little.
      if (powers[b][i] != 0.0)
        EXPECT_LT(Rel(p[b][i], powers[b][i]), 1e-9) << b << " " << i;
      else
        EXPECT_EQ(p[b][i], 0.0) << b << " " << i;
    }
}

// Every coupling of the loss matrix set to one CLF (-eta n_j); the diagonal kept, or set to the
// measured total DLF times the modal density.
TEST_F(BrixClient, InitClfSetsTheCouplingsAndOnRequestTheMeasuredDamping) {
  Open();
  CZeCOM_BRIXModelData md;
  InitialModel(md);
  CZeCOM_MatFunc eta;
  ASSERT_TRUE(md.GetEtaMatrix(eta));
  const int n = truth_.size();
  for (const BOOL keep : {TRUE, FALSE}) {
    SCOPED_TRACE(keep ? "diagonal kept" : "diagonal measured");
    // The diagonal is marked with 7.0, a value that does not come from the model. Afterwards it is
    // plain whether InitClf() kept the entry or replaced it, and the second round marks it anew.
    for (int b = 0; b < truth_.bandCount; b += 5)
      for (int i = 0; i < n; ++i) {
        const std::string name = truth_.subsystems[i].fullName();
        eta.SetValue(b, eta.GetRowSubsystemIndex(name.c_str()),
                     eta.GetColSubsystemIndex(name.c_str()), 7.0);
      }
    ASSERT_TRUE(md.InitClf(2e-6, keep));
    for (int b = 0; b < truth_.bandCount; b += 5)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          // Rows and columns are looked up by full name, so the check does not assume the model's
          // order in the matrix.
          const long r = eta.GetRowSubsystemIndex(truth_.subsystems[i].fullName().c_str());
          const long c = eta.GetColSubsystemIndex(truth_.subsystems[j].fullName().c_str());
          ASSERT_TRUE(r >= 0 && c >= 0);
          const double nj = truth_.subsystems[j].modalDensity[b];
          // Off the diagonal stands the CLF times the density of the column's subsystem, with a
          // minus sign. With a density of 10 that is -2e-5. The diagonal is the marker or the
          // total DLF times the density.
          const double want = i != j ? -2e-6 * nj : keep ? 7.0 : truth_.totalLossFactor(i, b) * nj;
          EXPECT_LT(Rel(eta.GetValue(b, r, c), want), 1e-12) << b << " " << i << " " << j;
        }
  }
}

TEST_F(BrixClient, UnitEnergyInputsGiveOneJouleInTheirSubsystem) {
  Open();
  CZeCOM_BRIXModelData md;
  InitialModel(md);
  // The program's unit-energy file of a structure input subsystem.
  const std::string file = (dir_ / "IE1J[Strut].txt").string();
  {
    // The block closes the stream, so the file is complete before it is imported.
    std::ofstream out(file, std::ios::binary);
    out << "#@12/19/26 03:00:00 QELSO 1.0.0 build(1) [1J Input Energy Data]\n# " << file << "\n#\n"
        << "#Input Power Data\n[IE1J[Strut]]\nTHIRD_OCTAVE_FREQUENCY_DOMAIN\n"
        << static_cast<int>(truth_.frequency(0)) << "\n"
        << static_cast<int>(truth_.frequency(truth_.bandCount - 1))
        << "\nStrut-F\n\n\n[Input powers]\n[Strut-F]\t5\nStrut-F";
    // One value per band between the limits given in the header, each of them 1 J for the strut.
    for (int b = 0; b < truth_.bandCount; ++b) out << "\t1";
    out << "\n";
  }
  CZeCOM_BRIXResultData r;
  // The data set takes its name from the bracketed title line in the file, which has brackets
  // inside it and must be kept whole.
  SolveInput(md, file, "IE1J[Strut]", r);
  // Cabin's level with 1 J in the strut is its energy ratio to the strut.
  const int s = Index("Strut"), t = Index("Cabin");
  // The ratio from a solve with 1 W is also the cabin's energy when the strut holds 1 J: if the
  // unit solve gives 4 J in the strut and 1 J in the cabin, 1 J in the strut leaves 0.25 J.
  const sea::Solution unit = UnitSolve(truth_, s);
  std::vector<double> spl;
  ASSERT_TRUE(r.GetSoundPressureLevel("Cabin", spl));
  for (int b = 0; b < truth_.bandCount; ++b)
    EXPECT_NEAR(
        spl[b],
        sea::energyToSpl(unit.energy[b][t] / unit.energy[b][s], truth_.subsystems[t].volume), 1e-9);
}

TEST_F(BrixClient, LossMatrixExportIsReadByTheProgramsMatrixImport) {
  Open();
  CZeCOM_BRIXModelData md;
  InitialModel(md);
  CZeCOM_MatFunc eta;
  ASSERT_TRUE(md.GetEtaMatrix(eta));
  const std::string file = (dir_ / "TmpMatFunc.txt").string();
  // The arguments are used for both exports, so the second matrix replaces the first in the same
  // file after that one has been read.
  CDispParams args(1);
  args.SetString(0, file);
  ASSERT_TRUE(eta.GetDispatch().CallBool("Export", &args));

  // The importing side has its own table in the model's order, which is why the entries can be
  // compared by model index afterwards.
  CZeSubsystemTable table;
  for (const auto& s : truth_.subsystems) table.Add(s.fullName());
  CZeMatFunc local("", &table, &table, truth_.bandCount, nullptr, -1);
  ASSERT_TRUE(local.Import(file));
  const int n = truth_.size();
  for (int b = 0; b < truth_.bandCount; ++b)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const double nj = truth_.subsystems[j].modalDensity[b];
        // Row i receives and column j supplies, so the CLF is the one from j to i. Pairs without a
        // connection hold 1e-20 in the initial model and not 0.
        const double want = i == j ? truth_.totalLossFactor(i, b) * nj
                                   : -(truth_.isConnected(i, j) ? truth_.clf(j, i, b) : 1e-20) * nj;
        // The limit is close to the resolution of a double, so the text file has to carry
        // practically all digits.
        EXPECT_LT(Rel(local.DataValue(b, i, j), want), 1e-15) << b << " " << i << " " << j;
      }

  // The measured energy ratios over the plain names, as the model information reads them.
  CZeCOM_BRIXDaqData daq;
  ASSERT_TRUE(w_.GetDAQData(daq));
  CZeCOM_MatFunc er;
  ASSERT_TRUE(daq.GetAllTargetEnergy(er));
  ASSERT_TRUE(er.GetDispatch().CallBool("Export", &args));
  // Ratios are stored under plain names and the loss matrix under full ones. The table has to
  // match the file, so a second one is built.
  CZeSubsystemTable plain;
  for (const auto& s : truth_.subsystems) plain.Add(s.name);
  CZeMatFunc ers("", &plain, &plain, truth_.bandCount, nullptr, -1);
  ASSERT_TRUE(ers.Import(file));
  const int a = Index("EngineBay"), c = Index("Cabin");
  const sea::Solution sol = UnitSolve(truth_, a);
  // In the matrix of ratios the row is the excited subsystem and the column the receiver, the
  // other way round from the loss matrix.
  EXPECT_LT(Rel(ers.DataValue(3, a, c), sol.energy[3][c] / sol.energy[3][a]), 1e-12);
}

TEST_F(BrixClient, SaveThatCannotWriteGivesFalse) {
  Open();
  // A folder where the file was: nothing can be written under that name.
  fs::remove(path_);
  fs::create_directory(path_);
  // The failure is reported as FALSE. The project stays open and complete in the server, so it can
  // be saved once the folder has gone.
  EXPECT_FALSE(w_.Save());
  fs::remove(path_);
  EXPECT_TRUE(w_.Save());
  EXPECT_EQ(sea::readProjectFile(path_).model.size(), truth_.size());
}

TEST_F(BrixClient, WrittenClfsAreSavedAndReadBackAfterReopening) {
  Open();
  CZeCOM_BRIXModelData md;
  InitialModel(md);
  CZeCOM_GClfData g;
  ASSERT_TRUE(md.GetGlobalClfs(&g));
  CZeCOM_ClfFunc f1, f2;
  // The pair is added in both orders, each giving a proxy. They must lead to one function that
  // holds both directions, as the value set through f2 and read through f1 proves.
  g.AddClfData("Roof-F", "Trunk-", f1, "Common Global CLFs");
  g.AddClfData("Trunk-", "Roof-F", f2, "Common Global CLFs");  // the pair's one function
  // The position of a subsystem in the function is also the direction that starts from it, so this
  // index selects the CLF from the roof into the trunk.
  const long from = f2.GetSubsystemIndex("Roof-F");
  f2.SetValue(4, from, 3.5e-4);
  EXPECT_EQ(f1.GetValue(4, from), 3.5e-4);
  CZeCOM_BRIXUserData u;
  ASSERT_TRUE(w_.AddUserDefineData("Exp Transmission CLFs [Cabin-]", 2, u));
  // The id is what the set is looked up by after reopening, independent of its name.
  u.SetID(95);
  ASSERT_TRUE(w_.Save());
  {
    // The saved file is still a project file of the generator's form, model untouched.
    std::ifstream in(path_);
    const nlohmann::json j = nlohmann::json::parse(in);
    EXPECT_EQ(j.at("format"), "tembra-project");
    // The server adds its own state to the file but must leave the model and the measured data as
    // they were, so that other readers still understand it.
    EXPECT_EQ(j.at("model"), sea::modelToJson(truth_));
    EXPECT_EQ(sea::readProjectFile(path_).measured.er, project_.measured.er);
  }
  w_.CloseProjectFile();
  ASSERT_TRUE(w_.OpenProjectFile(path_.c_str()));

  CZeCOM_MElementList found;
  // Searches the reopened project, so what is found here has come from the file and not from
  // memory.
  ASSERT_TRUE(w_.FindID2(95, 1, found));
  ASSERT_EQ(found.GetSize(), 1);
  CZeCOM_BRIXUserData again;
  ASSERT_TRUE(found.GetItem(0, again));
  EXPECT_EQ(again.GetName(), "Exp Transmission CLFs [Cabin-]");
  ASSERT_TRUE(w_.DeleteElement(again));
  // A search without a hit still succeeds. The empty list is the answer, so callers have to look
  // at its size.
  ASSERT_TRUE(w_.FindID2(95, 1, found));
  EXPECT_EQ(found.GetSize(), 0);

  CZeCOM_MElementList list;
  ASSERT_TRUE(w_.GetBRIXModelData(list));
  // Proxies from before the close belong to the old project, so md and g are attached again to
  // objects of the new one.
  ASSERT_TRUE(list.GetItem(0, md));
  ASSERT_TRUE(md.GetGlobalClfs(&g));
  CZeCOM_ClfFunc back;
  // Adding a pair that is already there returns the stored function with its values and does not
  // start an empty one.
  g.AddClfData("Roof-F", "Trunk-", back, "Common Global CLFs");
  EXPECT_EQ(back.GetValue(4, back.GetSubsystemIndex("Roof-F")), 3.5e-4);
  g.DeleteAll();
  EXPECT_EQ(g.GetChildCount(), 0);
}

// The model information's view of the measured data: ratio types, the CLF/DLF matrix with
// the total DLFs over decorated names, and maximum CLFs over plain names.
TEST_F(BrixClient, MeasuredDataTablesAsTheModelInformationReadsThem) {
  Open();
  CZeCOM_BRIXDaqData daq;
  ASSERT_TRUE(w_.GetDAQData(daq));
  CZeCOM_MatFunc types, dlf;
  ASSERT_TRUE(daq.GetAllTargetEnergyType(types));
  ASSERT_TRUE(daq.GetClfDlfMatrix(dlf));
  const int n = truth_.size();
  for (int i = 0; i < n; ++i) {
    const auto& si = truth_.subsystems[i];
    // The matrices are searched by name, plain for the types and full for the loss factors. Asking
    // with the other form would not find the subsystem.
    const long r = types.GetRowSubsystemIndex(si.name.c_str());
    ASSERT_GE(r, 0) << si.name;
    for (int j = 0; j < n; ++j) {
      const long c = types.GetColSubsystemIndex(truth_.subsystems[j].name.c_str());
      // Every pair excited from a source is measured: direct when connected.
      const double want = i == j ? 1.0 : !si.source ? 0.0 : truth_.isConnected(i, j) ? 1.0 : -1.0;
      EXPECT_EQ(types.GetValue(0, r, c), want) << si.name << " " << truth_.subsystems[j].name;
    }
    const long d = dlf.GetRowSubsystemIndex(si.fullName().c_str());
    ASSERT_GE(d, 0);
    // Row and column share one order, so the entry (d, d) really is the diagonal with the total
    // DLF.
    EXPECT_EQ(dlf.GetColSubsystemIndex(si.fullName().c_str()), d);
    EXPECT_LT(Rel(dlf.GetValue(0, d, d), truth_.totalLossFactor(i, 0)), 1e-15);
  }
  // An unknown name gives -1 and no error, so an index has to be tested before it is used.
  EXPECT_EQ(dlf.GetRowSubsystemIndex("NoSuchSubsystem-"), -1);

  CZeCOM_BRIXModelData md;
  InitialModel(md);
  CZeCOM_MaxClfData max;
  ASSERT_TRUE(md.GetMaxClfs(&max));
  // One function per connection of the model, each holding the limits of both directions.
  ASSERT_EQ(max.GetChildCount(), static_cast<long>(truth_.connections.size()));
  int bothWays = 0;
  for (long k = 0; k < max.GetChildCount(); ++k) {
    CZeCOM_ClfFunc f;
    ASSERT_TRUE(max.GetChild(k, f));
    const int a = Index(f.GetSubsystem(0)), b = Index(f.GetSubsystem(1));
    EXPECT_EQ(f.GetSubsystem(0), truth_.subsystems[a].name);  // plain names
    // Direction 0 from a into b, direction 1 from b into a: ER(x, y) TDLF(y) with x driven.
    int sources = 0;
    for (const auto& [dir, x, y] : {std::tuple{0L, a, b}, std::tuple{1L, b, a}}) {
      // The limit rests on the ratio measured with x driven. If x is not a source there is no such
      // ratio and the direction is left out.
      if (!truth_.subsystems[x].source) continue;
      ++sources;
      const sea::Solution sol = UnitSolve(truth_, x);
      for (int band = 0; band < truth_.bandCount; band += 7) {
        // The ratio times the receiver's total loss factor is the CLF the pair would need if all
        // the energy in y came straight from x. With a ratio of 0.1 and a total DLF of 0.02 that
        // is 0.002, and detours only make the true CLF smaller.
        const double limit =
            sol.energy[band][y] / sol.energy[band][x] * truth_.totalLossFactor(y, band);
        EXPECT_LT(Rel(f.GetValue(band, dir), limit), 1e-12) << dir;
        EXPECT_GE(f.GetValue(band, dir), truth_.clf(x, y, band) * (1 - 1e-12));  // an upper bound
      }
    }
    bothWays += sources == 2;
  }
  EXPECT_GT(bothWays, 0);  // pairs of two sources check both directions
}

// What the campaign lacks, an imported database gives; the experimental data take it over on
// "UpdateExpSEAData", and the flattening holds the top bands that are still empty.
TEST_F(BrixClient, DatabasesCompleteTheMeasuredDataAndTopBandsAreFlattened) {
  sea::GeneratorOptions options;
  options.missingPairs = {{"EngineBay", "Trunk"}};
  // The campaign is written again over the fixture's files before the server is started, so the
  // server sees only the version with the gap.
  project_ = sea::writeMeasuredProject(truth_, options, path_);
  // Total DLFs the data lack: the cabin's in the top band, the roof's at 3.15 kHz.
  const int cabin = Index("Cabin"), roof = Index("Roof");
  const int top = truth_.bandCount - 1;
  // A total DLF of 0 stands for a value that is not there. The band below gets 0.0125, which is
  // easy to recognise when it is later carried upwards.
  project_.measured.tdlf[top][cabin] = 0.0;
  project_.measured.tdlf[top - 1][cabin] = 0.0125;
  for (int b = 0; b < truth_.bandCount; ++b)
    if (truth_.frequency(b) == 3150) project_.measured.tdlf[b][roof] = 0.0;
  // Rewrites the project file alone. The database of total DLFs written before still has the full
  // values, and the end of this test imports it to fill the gaps.
  sea::writeProjectFile(project_, path_);
  Open();
  CZeCOM_BRIXDaqData daq, exp;
  ASSERT_TRUE(w_.GetDAQData(daq));
  ASSERT_TRUE(w_.GetExpSEAData(exp));
  EXPECT_EQ(daq.GetEnergyRatio("EngineBay", "Trunk", 0, TRUE, FALSE), 0.0);

  // A completed database: the pair with a value in every band but the top two, 5 kHz and
  // 3.15 kHz, which are 0. Flattening starts at 4 kHz.
  const int nb = truth_.bandCount;
  int b3150 = -1, b4000 = -1, b5000 = -1;
  for (int b = 0; b < nb; ++b) {
    if (truth_.frequency(b) == 3150) b3150 = b;
    if (truth_.frequency(b) == 4000) b4000 = b;
    if (truth_.frequency(b) == 5000) b5000 = b;
  }
  // The gap at 5 kHz must lie clear of the top two bands with a filled band between, so that each
  // gap has its own neighbour to be filled from.
  ASSERT_TRUE(b3150 >= 0 && b4000 >= 0 && b5000 >= 0 && b5000 < nb - 3);
  std::vector<double> v(nb);
  // Each band gets a value of its own, 0.004 in band 3 for example, so a copied value shows where
  // it came from. With 21 bands the last filled one is band 18 with 0.019.
  for (int b = 0; b < nb; ++b) v[b] = b < nb - 2 && b != b3150 && b != b5000 ? 1e-3 * (b + 1) : 0.0;
  const std::string db = (dir_ / "EXP_ER.txt").string();
  {
    std::ofstream out(db, std::ios::binary);
    out << "#@converted\r\n#\r\n#\r\n#Energy Ratio "
           "Data\r\n[EXP_ER]\r\nTHIRD_OCTAVE_FREQUENCY_DOMAIN\r\n"
        << static_cast<int>(truth_.frequency(0)) << "\r\n"
        << static_cast<int>(truth_.frequency(nb - 1))
        << "\r\nEngineBay\r\nTrunk\r\n\r\n\r\n[Energy Ratio]\r\n[Energy Ratio "
           "[Trunk]/[EngineBay]]\r\n"
        << "EngineBay\tTrunk";
    for (double x : v) out << "\t" << x;
    out << "\r\n";
  }
  EXPECT_EQ(w_.ImportData(db, "ER Database"), "ER Database");
  // The measured data show the import at once, while the experimental data wait for
  // UpdateExpSEAData().
  EXPECT_EQ(daq.GetEnergyRatio("EngineBay", "Trunk", 3, TRUE, FALSE), v[3]);
  CZeCOM_MatFunc types;
  ASSERT_TRUE(daq.GetAllTargetEnergyType(types));
  EXPECT_EQ(types.GetValue(0, Index("EngineBay"), Index("Trunk")),
            -1.0);  // not connected: indirect
  EXPECT_EQ(exp.GetEnergyRatio("EngineBay", "Trunk", 3, TRUE, FALSE), 0.0);  // not yet taken over

  ASSERT_TRUE(daq.UpdateExpSEAData());
  EXPECT_EQ(exp.GetEnergyRatio("EngineBay", "Trunk", 3, TRUE, FALSE), v[3]);
  // The database itself has 0 in the top band, so taking it over cannot close this gap. That is
  // left to the flattening.
  EXPECT_EQ(exp.GetEnergyRatio("EngineBay", "Trunk", nb - 1, TRUE, FALSE), 0.0);
  CZeCOM_SEAModelData dlfs;  // the experimental data answer the model data's DLF member
  // Attaches the proxy to the experimental data object, since its own type offers no member for
  // total DLFs.
  dlfs.SetDispatch(exp.GetDispatch());
  EXPECT_EQ(dlfs.GetTotalDlf("Cabin", top), 0.0);
  ASSERT_TRUE(w_.FlattenHighFreqExpErs(nullptr));
  // The empty top band has taken over the value of the band below it, and that band is unchanged.
  EXPECT_EQ(dlfs.GetTotalDlf("Cabin", top), 0.0125);
  EXPECT_EQ(dlfs.GetTotalDlf("Cabin", top - 1), 0.0125);
  EXPECT_EQ(dlfs.GetTotalDlf("Roof", b3150), 0.0);  // below 4 kHz: kept
  // Both empty bands at the top get the last value there is, that of band nb - 3, while the source
  // of the copy stays as it was.
  EXPECT_EQ(exp.GetEnergyRatio("EngineBay", "Trunk", nb - 1, TRUE, FALSE), v[nb - 3]);
  EXPECT_EQ(exp.GetEnergyRatio("EngineBay", "Trunk", nb - 3, TRUE, FALSE), v[nb - 3]);
  // The single gap at 5 kHz is filled from 4 kHz, the nearest filled band below it.
  EXPECT_EQ(exp.GetEnergyRatio("EngineBay", "Trunk", b5000, TRUE, FALSE), v[b4000]);
  EXPECT_EQ(exp.GetEnergyRatio("EngineBay", "Trunk", b3150, TRUE, FALSE),
            0.0);  // below 4 kHz: kept
  // Measured values stay as they are.
  const sea::Solution sol = UnitSolve(truth_, Index("EngineBay"));
  const int c = Index("Cabin"), a = Index("EngineBay");
  EXPECT_LT(Rel(exp.GetEnergyRatio("EngineBay", "Cabin", nb - 1, TRUE, FALSE),
                sol.energy[nb - 1][c] / sol.energy[nb - 1][a]),
            1e-12);
  // The total-DLF database fills what the data lack and leaves measured values alone.
  EXPECT_EQ(w_.ImportData((dir_ / "BRIX_TDLF.txt").string(), "TDLF Database"), "TDLF Database");
  // Taking the data over again replaces the flattened value of the cabin's top band by the one
  // from the database, so flattening does not count as a measurement.
  ASSERT_TRUE(daq.UpdateExpSEAData());
  EXPECT_LT(Rel(dlfs.GetTotalDlf("Roof", b3150), truth_.totalLossFactor(roof, b3150)), 1e-12);
  EXPECT_LT(Rel(dlfs.GetTotalDlf("Cabin", top), truth_.totalLossFactor(cabin, top)), 1e-12);
  // The database has another value for this band, but the project's own 0.0125 takes precedence.
  EXPECT_EQ(dlfs.GetTotalDlf("Cabin", top - 1), 0.0125);
}

// The program's own changes to the measured data: modified energy ratios and a damping
// experiment of the main target.
TEST_F(BrixClient, ModifiedRatiosAndDampingExperimentsReachTheExperimentalData) {
  Open();
  CZeCOM_BRIXUserData mod;
  // The set is created without a name and gets its name and id afterwards, so both puts have to
  // reach the stored element.
  ASSERT_TRUE(w_.AddUserDefineData("", 6, mod));
  mod.SetName("Modified AIP ER");
  mod.SetID(93);
  CZeCOM_Func er;
  mod.AddEnergyRatioData("WheelHouse-L", "EngineBay", er);
  er.SetValue(2, 0.125);
  CZeCOM_Func same;
  mod.AddEnergyRatioData("WheelHouse-L", "EngineBay", same);  // the pair's one function
  EXPECT_EQ(same.GetValue(2), 0.125);

  CZeCOM_BRIXDaqData daq, exp;
  ASSERT_TRUE(w_.GetDAQData(daq));
  CZeCOM_BRIXExp pair;
  // There is no experiment on the cabin at first, so the search fails before the pair is added and
  // succeeds after it has been given data.
  EXPECT_FALSE(daq.GetExpPair("Cabin", "Cabin", "CD", 1, pair));
  ASSERT_TRUE(daq.AddExpPair("Cabin", "Cabin", 0, pair));
  CZeCOM_DAQExperiment experiment;
  pair.AddNewExpData(FALSE, experiment);
  experiment.SetEnabled(TRUE);
  CZeCOM_Func dlf;
  CStringVector bands;
  w_.GetFreqList(bands);
  experiment.AddDlfData(0, static_cast<long>(bands.size()), dlf);
  // The function is created with one place per band, all of which the loop below labels with a
  // frequency.
  ASSERT_EQ(dlf.GetDataCount(), static_cast<long>(bands.size()));
  for (size_t i = 0; i < bands.size(); ++i)
    dlf.SetDataIndex(static_cast<long>(i), std::stod(bands[i]));
  // Only the first band gets a damping value. The other bands must go on using the measured total
  // DLF, as the check of band 1 shows.
  dlf.SetValue(0, 0.07);
  CZeCOM_BRIXExp found;
  EXPECT_TRUE(daq.GetExpPair("Cabin", "Cabin", "CD", 1, found));
  EXPECT_EQ(found.GetName(), pair.GetName());

  // Both changes reach the experimental data through this one call: the modified ratio and the
  // total DLF of the enabled experiment.
  ASSERT_TRUE(daq.UpdateExpSEAData());
  ASSERT_TRUE(w_.GetExpSEAData(exp));
  EXPECT_EQ(exp.GetEnergyRatio("WheelHouse-L", "EngineBay", 2, TRUE, FALSE), 0.125);
  CZeCOM_SEAModelData dlfs;  // the experimental data answer the model data's DLF member
  dlfs.SetDispatch(exp.GetDispatch());
  EXPECT_EQ(dlfs.GetTotalDlf("Cabin", 0), 0.07);
  EXPECT_LT(Rel(dlfs.GetTotalDlf("Cabin", 1), truth_.totalLossFactor(Index("Cabin"), 1)), 1e-15);
  CZeCOM_MatFunc m;
  ASSERT_TRUE(daq.GetClfDlfMatrix(m));
  const long r = m.GetRowSubsystemIndex("Cabin-");
  EXPECT_EQ(m.GetValue(0, r, r), 0.07);  // the main target's check sees the new damping
  // Saved and opened again, the experiment and the modified ratios are still there.
  ASSERT_TRUE(w_.Save());
  w_.CloseProjectFile();
  ASSERT_TRUE(w_.OpenProjectFile(path_.c_str()));
  CZeCOM_BRIXDaqData daq2, exp2;
  ASSERT_TRUE(w_.GetDAQData(daq2));
  ASSERT_TRUE(w_.GetExpSEAData(exp2));
  EXPECT_EQ(exp2.GetEnergyRatio("WheelHouse-L", "EngineBay", 2, TRUE, FALSE), 0.125);
  CZeCOM_MatFunc m2;
  ASSERT_TRUE(daq2.GetClfDlfMatrix(m2));
  // The model in the file is the same and so is the order of its subsystems, which is why the row
  // index found before closing can be used again.
  EXPECT_EQ(m2.GetValue(0, r, r), 0.07);
  CZeCOM_BRIXExp pair2;
  ASSERT_TRUE(daq2.GetExpPair("Cabin", "Cabin", "CD", 1, pair2));
  CZeCOM_DAQExperiment experiment2;
  ASSERT_TRUE(pair2.GetChild(0, experiment2));
  // Switched off, the experiment counts no more.
  experiment2.SetEnabled(FALSE);
  ASSERT_TRUE(daq2.GetClfDlfMatrix(m));
  EXPECT_LT(Rel(m.GetValue(0, r, r), truth_.totalLossFactor(Index("Cabin"), 0)), 1e-15);
}

// The tree of the model project, as the acoustic-model step prunes it.
TEST_F(BrixClient, ModelProjectChildrenSortByIdAndCanBeRemoved) {
  Open();
  CZeCOM_BRIXModelData md;
  InitialModel(md);
  ASSERT_EQ(w_.ImportData((dir_ / "EXP_ER.txt").string(), "ER Database"), "ER Database");
  ASSERT_EQ(w_.ImportData((dir_ / "BRIX_TDLF.txt").string(), "TDLF Database"), "TDLF Database");
  ASSERT_EQ(w_.ImportData((dir_ / "IP_Idle.txt").string(), ""), "Idle");
  CZeCOM_MElement project;
  // The dispatch is put into a generic element proxy, so the project can be handled like any other
  // node of the tree.
  project.SetDispatch(CDispatch(w_.GetProjectDispatch()));
  project.SortByID();
  std::vector<std::pair<long, std::string>> children;
  for (long i = 0; i < project.GetChildCount(); ++i) {
    CZeCOM_MElement c;
    // Children are addressed by position, which is only meaningful after the sort above. Each
    // child must also lead back to the project as its parent.
    ASSERT_TRUE(project.GetChild(i, c));
    children.emplace_back(c.GetID(), c.GetName());
    CZeCOM_MElement parent;
    ASSERT_TRUE(c.GetParent(parent));
    EXPECT_EQ(parent.GetName(), project.GetName());
  }
  // The six are the analytical model, the experimental data, the initial model data and the three
  // imported sets.
  ASSERT_EQ(children.size(), 6u);
  // Ids need not be unique, so neighbours may be equal but must not decrease.
  for (size_t i = 1; i < children.size(); ++i) EXPECT_LE(children[i - 1].first, children[i].first);
  EXPECT_EQ(children.front().second, "Analytical SEA Model");
  EXPECT_EQ(children[1].second, "Experimental SEA Data");
  EXPECT_EQ(children.back().first, 91);
  // A grandchild is found by a recursive search only, by name and by id.
  CZeCOM_MElement grandchild;
  // The first child of the model data is two levels below the project, out of reach of a search
  // that looks at the direct children only.
  ASSERT_TRUE(md.GetChild(0, grandchild));
  const std::string name = grandchild.GetName();
  const long id = grandchild.GetID();
  CZeCOM_MElement byName;
  EXPECT_FALSE(project.FindOneName(name.c_str(), 1, FALSE, byName));
  ASSERT_TRUE(project.FindOneName(name.c_str(), 1, TRUE, byName));
  EXPECT_EQ(byName.GetID(), id);
  // The comparison by id says something only if no direct child has the same id. Otherwise the
  // search without recursion would find that child, so this is reported as a failure of the test's
  // own assumption.
  if (std::none_of(children.begin(), children.end(),
                   [&](const auto& c) { return c.first == id; })) {
    CZeCOM_MElementList byId;
    // The second argument switches the recursion. Without it the call still succeeds, but with an
    // empty list.
    ASSERT_TRUE(w_.FindID2(id, 0, byId));
    EXPECT_EQ(byId.GetSize(), 0);
    ASSERT_TRUE(w_.FindID2(id, 1, byId));
    EXPECT_GE(byId.GetSize(), 1);
  } else {
    ADD_FAILURE() << "the grandchild's id " << id << " is also a child's";
  }
  // Remove the "ER Database" by its index, as the pruning does.
  for (long i = project.GetChildCount(); i-- > 0;) {
    CZeCOM_MElement c;
    ASSERT_TRUE(project.GetChild(i, c));
    if (c.GetName() == "ER Database") {
      EXPECT_TRUE(project.Remove(i));
    }
  }
  EXPECT_EQ(project.GetChildCount(), 5);
  CZeCOM_MElement gone;
  EXPECT_FALSE(w_.FindOneName("ER Database", -1, TRUE, gone));
  EXPECT_TRUE(w_.FindOneName("TDLF Database", -1, TRUE, gone));
  EXPECT_EQ(gone.GetClassName(), "CTDLFDatabase");
  // A position past the end is refused with FALSE and removes nothing.
  EXPECT_FALSE(project.Remove(99));

  // Without its "Experimental SEA Data" the model's list is empty: FALSE, proxy untouched.
  for (long i = project.GetChildCount(); i-- > 0;) {
    CZeCOM_MElement c;
    ASSERT_TRUE(project.GetChild(i, c));
    if (c.GetName() == "Experimental SEA Data") {
      EXPECT_TRUE(project.Remove(i));
    }
  }
  CZeCOM_BRIXDaqData exp;
  // Both models are looked up as children of the project, so removing one leaves the analytical
  // one available.
  EXPECT_FALSE(w_.GetExpSEAData(exp));
  EXPECT_TRUE(exp.IsNull());
  CZeCOM_SEAModelData analytical;
  EXPECT_TRUE(w_.GetASEAModelData(analytical));
}

// An exported input-power file, read back line by line as the program's readers do.
TEST_F(BrixClient, ExportedInputPowersReadBackAsTheLoadCase) {
  Open();
  // The model data are made before the import, as in a normal run, though the export below reads
  // only the imported set.
  ASSERT_TRUE(w_.CreateSimpleInitialModel());
  ASSERT_EQ(w_.ImportData((dir_ / "IP_Road.txt").string(), ""), "Road");
  CZeCOM_MElement set;
  ASSERT_TRUE(w_.FindOneName("Road", 1, TRUE, set));
  const std::string out = (dir_ / "InputEnergy.txt").string();
  ASSERT_TRUE(w_.ExportData(out, set, FALSE));
  std::ifstream in(out, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    // Reading up to the line feed leaves the carriage return at the end. It is required on each
    // line and cut off before the comparisons.
    ASSERT_FALSE(l.empty() || l.back() != '\r') << "lines end in CR LF";
    lines.push_back(l.substr(0, l.size() - 1));
  }
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[3], "#Input Power Data");
  EXPECT_EQ(lines[4], "[Road]");
  // The pointer refers to an element of the fixture's model, which is not changed during the test.
  const sea::LoadCase* lc = nullptr;
  for (const auto& c : truth_.loadCases)
    if (c.name == "Road") lc = &c;
  ASSERT_NE(lc, nullptr);
  const sea::Solution sol = sea::solve(truth_, truth_.powersOf(*lc));
  size_t k = 0;
  while (k < lines.size() && lines[k] != "[Input powers]") ++k;
  ASSERT_LT(k, lines.size());
  size_t items = 0;
  // An item takes two lines, its title and its data, so the loop moves on by two and reads the
  // data from the second.
  for (k += 1; k + 1 < lines.size(); k += 2) {
    // The first field is the full name of the subsystem, followed by one value per band.
    const auto tokens = SplitTabs(lines[k + 1]);
    ASSERT_EQ(tokens.size(), static_cast<size_t>(truth_.bandCount) + 1);
    // The lookup goes by full name, such as "EngineBay-", and a negative index means that the
    // model has no such subsystem.
    const int i = truth_.indexOfFull(tokens[0]);
    ASSERT_GE(i, 0) << tokens[0];
    // Written and read again with every digit: the energy the driven subsystem holds
    // in the truth's solve of the case.
    ASSERT_TRUE(lc->powers.count(i)) << tokens[0];
    for (int b = 0; b < truth_.bandCount; ++b)
      EXPECT_LT(Rel(std::stod(tokens[b + 1]), sol.energy[b][i]), 1e-14) << tokens[0] << " " << b;
    ++items;
  }
  // Together with the membership check in the loop, the equal count means that no driven subsystem
  // was left out of the file.
  EXPECT_EQ(items, lc->powers.size());
  CZeCOM_BRIXOptions options;
  ASSERT_TRUE(w_.GetOptions(options));
  // The options are an element of the project too, but they hold no data that could be written as
  // a table, so the answer is FALSE.
  EXPECT_FALSE(w_.ExportData(out, options, FALSE));  // not a data set
}

}  // namespace
