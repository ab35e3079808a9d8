// The completion of the experimental databases on generated campaigns with missing pairs
// and total DLFs: each fill mode, the reciprocity estimate against the truth model, the
// backup, and the build that succeeds once the completed databases are in the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/base/appstate.h"
#include "app/exchange/brix.h"
#include "app/exchange/servers.h"
#include "app/model/data/dbsupport.h"
#include "app/model/data/seadatatext.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace fs = std::filesystem;

namespace qelso {
namespace {

using Pair = std::pair<std::string, std::string>;

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

LineList Lines(const std::string& path) {
  LineList l;
  EXPECT_TRUE(ReadTextFile(path, l)) << path;
  return l;
}

std::string DataLine(const LineList& lines, const std::string& a, const std::string& b) {
  const int at = FindErPair(a, b, lines);
  return at < 0 ? std::string() : lines[at];
}

std::vector<double> Values(const std::string& line, int names) {
  std::vector<double> v;
  for (int i = names; i < TokenCount(line, '\t'); ++i)
    v.push_back(std::strtod(GetToken(line, '\t', i).c_str(), nullptr));
  return v;
}

std::string Repeat(const std::string& head, const std::string& value, int n) {
  std::string s = head;
  for (int i = 0; i < n; ++i) s += "\t" + value;
  return s;
}

// Campaign of the small model: (Dash, Cabin) lacks its ratio but its reverse is measured
// (the estimate fills it); both directions of (Door-L, Roof) and of (Cabin, Trunk) are
// missing (the fill mode fills them); Roof has neither a measured total DLF nor one in the
// database.
const std::vector<Pair> kMissing = {{"Dash", "Cabin"},
                                    {"Door-L", "Roof"},
                                    {"Roof", "Door-L"},
                                    {"Cabin", "Trunk"},
                                    {"Trunk", "Cabin"}};
const char* kUndamped = "Roof";

PipelineOptions MissingCampaign(std::function<void(sea::ProjectFile&)> more = {}) {
  PipelineOptions o;
  o.generator.missingPairs = kMissing;
  o.editCampaign = [more](sea::ProjectFile& f) {
    for (auto& band : f.measured.tdlf) band[f.model.require(kUndamped)] = 0.0;
    if (more) more(f);
  };
  return o;
}

// The project as the settings dialog leaves it: both databases are the project's copies;
// the undamped subsystem's item is taken out of the total-DLF database.
void PrepareProject(PipelineFixture& p) {
  const std::string tdlf = p.Folder() + "BRIX_TDLF.txt";
  LineList l = Lines(tdlf), kept;
  const int at = FindTdlf(std::string(kUndamped) + "-F", l);
  ASSERT_GT(at, 0);
  for (int i = 0; i < static_cast<int>(l.size()); ++i)
    if (i != at && i != at - 1) kept.push_back(l[i]);
  ASSERT_TRUE(WriteTextFile(tdlf, kept));
  SetDataString(p.Folder() + "EXP_ER.txt", &p.Project(), PropErDatabasePath);
  SetDataString(p.Folder() + "BRIX_TDLF.txt", &p.Project(), PropTdlfDatabasePath);
}

// What the project manager does before the next build: the databases into the model.
void ImportDatabases(PipelineFixture& p) {
  CBRIXSysWrapper& brix = p.Brix();
  ASSERT_EQ(brix.ImportData(p.Folder() + "EXP_ER.txt", "ER Database"), "ER Database");
  ASSERT_EQ(brix.ImportData(p.Folder() + "BRIX_TDLF.txt", "TDLF Database"), "TDLF Database");
  CZeCOM_BRIXDaqData daq;
  ASSERT_TRUE(brix.GetDAQData(daq));
  ASSERT_TRUE(daq.UpdateExpSEAData());
}

// n_b / n_a * eta_a / eta_b * ER(b, a), from the truth model and the generated ratios.
std::vector<double> ReciprocityEstimate(PipelineFixture& p, const std::string& a,
                                        const std::string& b) {
  const sea::Model& m = p.Truth();
  const sea::MeasuredData& d = p.Measured();
  const int ia = m.require(a), ib = m.require(b);
  std::vector<double> v;
  for (int k = 0; k < d.bandCount; ++k) {
    const int mb = d.firstBand + k - m.firstBand;
    v.push_back(m.subsystems[ib].modalDensity[mb] / m.subsystems[ia].modalDensity[mb] *
                m.totalLossFactor(ia, mb) / m.totalLossFactor(ib, mb) * d.er[k][ib][ia]);
  }
  return v;
}

void ExpectNear3(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 5e-3 * std::abs(want[k])) << "band " << k;  // "%8.2e"
}

struct ModeCase {
  const char* name;
  int erMode, tdlfMode, structureDefault;
  std::function<void(PipelineFixture&, int n)> script;  // options and scripted answers
  // Data line of a fill-mode pair and of the undamped subsystem, given the band count and
  // the databases before the run.
  std::function<std::string(const Pair&, int n, const LineList& er)> erLine;
  std::function<std::string(int n, const LineList& tdlf)> tdlfLine;
};

class CompletionModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CompletionModes, StopAtSevenFillEveryEntryThenBuild) {
  const ModeCase& c = GetParam();
  PipelineFixture p("small", MissingCampaign());
  PrepareProject(p);
  ASSERT_EQ(p.Build(), 0);
  ASSERT_EQ(p.Ui().progressLogs().back().mainPos, 7);
  const std::string erPath = p.Folder() + "EXP_ER.txt", tdlfPath = p.Folder() + "BRIX_TDLF.txt";
  const std::string erBefore = Bytes(erPath), tdlfBefore = Bytes(tdlfPath);
  const LineList erLines = Lines(erPath), tdlfLines = Lines(tdlfPath);
  const int n = ErBandCount(Lines(erPath));
  ASSERT_EQ(n, p.Measured().bandCount);
  SetDataInt(c.erMode, &p.Project(), PropErFillMode);
  SetDataInt(c.tdlfMode, &p.Project(), PropTdlfFillMode);
  SetDataInt(c.structureDefault, &p.Project(), PropErDefaultForListedPairs);
  if (c.script) c.script(p, n);

  CDbSupportProcessor db;
  ASSERT_TRUE(db.Run());
  const LineList er = Lines(erPath), tdlf = Lines(tdlfPath);
  ExpectNear3(Values(DataLine(er, "Dash", "Cabin"), 2), ReciprocityEstimate(p, "Dash", "Cabin"));
  for (size_t i = 1; i < kMissing.size(); ++i)
    EXPECT_EQ(DataLine(er, kMissing[i].first, kMissing[i].second),
              c.erLine(kMissing[i], n, erLines))
        << kMissing[i].first << "/" << kMissing[i].second;
  const int t = FindTdlf("Roof-F", tdlf);
  ASSERT_GT(t, 0);
  EXPECT_EQ(tdlf[t - 1], "[Total DLF [Roof-F]]");
  EXPECT_EQ(tdlf[t], c.tdlfLine(n, tdlfLines));
  // The backup holds the files as they were before the first run.
  EXPECT_EQ(Bytes(p.Folder() + "EXP_ER_org.txt"), erBefore);
  EXPECT_EQ(Bytes(p.Folder() + "BRIX_TDLF_org.txt"), tdlfBefore);

  ImportDatabases(p);
  p.Ui().ClearShown();
  EXPECT_EQ(p.Build(), 1);
  EXPECT_EQ(p.Ui().progressLogs().back().mainPos, 15);
  const CQELSOModelInfo& mi = p.Info();
  for (const Pair& m : kMissing) EXPECT_NE(mi.GetErType(m.first, m.second), -1) << m.first;
}

std::string Placeholders(const Pair& pair, int n) {
  return Repeat(pair.first + "\t" + pair.second, kErPlaceholder, n);
}

std::string PlaceholderLine(const Pair& pair, int n, const LineList&) {
  return Placeholders(pair, n);
}

// The source's data line under other names.
std::string Renamed(std::string line, const std::string& first, const std::string& second) {
  SetToken(line, '\t', 0, first);
  if (!second.empty()) SetToken(line, '\t', 1, second);
  return line;
}

const ModeCase kModeCases[] = {
    {"PlaceholdersAndTdlfTemplate", 3, 1, 0,
     [](PipelineFixture& p, int n) {
       SetDataString(Repeat("*", "0.05", n), &p.Project(), PropTdlfTemplateLine);
     },
     PlaceholderLine, [](int n, const LineList&) { return Repeat("Roof-F", "0.05", n); }},
    // Structure pairs get placeholders first; the others the template with their names.
    {"TemplateWithStructureDefaultsAndTdlfCopyDialog", 1, 0, 1,
     [](PipelineFixture& p, int n) {
       SetDataString(Repeat("Door-R\tFloor", "2.50e-03", n), &p.Project(), PropErTemplateLine);
       DbEntryAnswer copy;
       copy.action = DbEntryAnswer::Copy;
       p.Ui().QueueDbEntryAnswer(DbEntryKind::EditTdlf, copy);
       DbEntryAnswer source;
       source.sourceFirst = "Floor-F";
       p.Ui().QueueDbEntryAnswer(DbEntryKind::CopyTdlf, source);
     },
     [](const Pair& pair, int n, const LineList&) {
       return pair.first == "Cabin" || pair.first == "Trunk"
                  ? Repeat(pair.first + "\t" + pair.second, "2.50e-03", n)
                  : Placeholders(pair, n);
     },
     [](int, const LineList& tdlf) {
       return Renamed(tdlf[FindTdlf("Floor-F", tdlf)], "Roof-F", "");
     }},
    // One dialog per pair, in the order of the check file (target pairs, then panel pairs):
    // new values, a copy, placeholders, and new values once more.
    {"EntryDialogsWithScriptedAnswers", 0, 0, 0,
     [](PipelineFixture& p, int n) {
       auto edit = [&](DbEntryAnswer::Action action) {
         DbEntryAnswer a;
         a.action = action;
         p.Ui().QueueDbEntryAnswer(DbEntryKind::EditEr, a);
       };
       DbEntryAnswer values;
       values.values.assign(static_cast<size_t>(n), "0.004");
       edit(DbEntryAnswer::New);
       p.Ui().QueueDbEntryAnswer(DbEntryKind::NewEr, values);
       edit(DbEntryAnswer::Copy);
       DbEntryAnswer source;
       source.sourceFirst = "Door-R";
       source.sourceSecond = "Roof";
       p.Ui().QueueDbEntryAnswer(DbEntryKind::CopyEr, source);
       edit(DbEntryAnswer::Default);
       edit(DbEntryAnswer::New);
       values.values.assign(static_cast<size_t>(n), "1e-3");
       p.Ui().QueueDbEntryAnswer(DbEntryKind::NewEr, values);
       DbEntryAnswer tdlf;
       tdlf.action = DbEntryAnswer::New;
       p.Ui().QueueDbEntryAnswer(DbEntryKind::EditTdlf, tdlf);
       DbEntryAnswer dlf;
       dlf.values.assign(static_cast<size_t>(n), "0.02");
       p.Ui().QueueDbEntryAnswer(DbEntryKind::NewTdlf, dlf);
     },
     [](const Pair& pair, int n, const LineList& er) -> std::string {
       const std::string names = pair.first + "\t" + pair.second;
       if (pair.first == "Cabin") return Repeat(names, "4.00e-03", n);
       if (pair.first == "Trunk") return Renamed(DataLine(er, "Door-R", "Roof"), "Trunk", "Cabin");
       if (pair.first == "Door-L") return Placeholders(pair, n);
       return Repeat(names, "1.00e-03", n);
     },
     [](int n, const LineList&) { return Repeat("Roof-F", "2.00e-02", n); }},
};

INSTANTIATE_TEST_SUITE_P(Modes, CompletionModes, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy source that is not there is refused and the dialog stays open; the completed files
// are read by a reader of their own.
TEST(Completion, RefusedCopySourceKeepsTheDialogAndFilesReadByPython) {
  PipelineFixture p("small", MissingCampaign());
  PrepareProject(p);
  ASSERT_EQ(p.Build(), 0);
  const LineList tdlfBefore = Lines(p.Folder() + "BRIX_TDLF.txt");
  SetDataInt(3, &p.Project(), PropErFillMode);  // the ratios by placeholders
  DbEntryAnswer copy;
  copy.action = DbEntryAnswer::Copy;
  DbEntryAnswer missing, source;
  missing.sourceFirst = "NoSuch-F";  // refused: the dialog stays open with 5186
  source.sourceFirst = "Floor-F";
  p.Ui().QueueDbEntryAnswer(DbEntryKind::EditTdlf, copy);
  p.Ui().QueueDbEntryAnswer(DbEntryKind::CopyTdlf, missing);
  p.Ui().QueueDbEntryAnswer(DbEntryKind::CopyTdlf, source);
  CDbSupportProcessor db;
  ASSERT_TRUE(db.Run());
  EXPECT_EQ(p.Ui().CountShown(res::IDP_TDLF_COPY_SOURCE_MISSING), 1);
  const LineList tdlf = Lines(p.Folder() + "BRIX_TDLF.txt");
  std::string want = tdlfBefore[FindTdlf("Floor-F", tdlfBefore)];
  SetToken(want, '\t', 0, "Roof-F");
  EXPECT_EQ(tdlf[FindTdlf("Roof-F", tdlf)], want);
  EXPECT_EQ(db.m_strLastTdlfLine, want);
  // Read by a reader of its own.
  std::string cmd = "/usr/bin/python3 " SOURCE_DIR "/check_completed_databases.py '" + p.Folder() +
                    "EXP_ER.txt' '" + p.Folder() + "BRIX_TDLF.txt' --pairs";
  for (const Pair& m : kMissing) cmd += " '" + m.first + "/" + m.second + "'";
  cmd += " --tdlf Roof-F";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(Completion, SecondRunKeepsTheBackupOfTheFirstAndRewritesOnlyTheDatabase) {
  PipelineFixture p("small", MissingCampaign());
  PrepareProject(p);
  ASSERT_EQ(p.Build(), 0);
  const std::string erPath = p.Folder() + "EXP_ER.txt";
  const std::string original = Bytes(erPath);
  SetDataInt(3, &p.Project(), PropErFillMode);
  SetDataInt(1, &p.Project(), PropTdlfFillMode);
  SetDataString(Repeat("*", "0.05", p.Measured().bandCount), &p.Project(), PropTdlfTemplateLine);
  ASSERT_TRUE(CDbSupportProcessor().Run());
  const std::string first = Bytes(erPath);
  EXPECT_NE(first, original);
  EXPECT_EQ(Bytes(p.Folder() + "EXP_ER_org.txt"), original);
  // The same check file again: every entry is found, nothing is added.
  ASSERT_TRUE(CDbSupportProcessor().Run());
  EXPECT_EQ(Bytes(erPath), first);
  EXPECT_EQ(Bytes(p.Folder() + "EXP_ER_org.txt"), original);
}

// A zero modal density in one band gives no estimate: the pair falls to the fill mode and
// the file holds no infinity or NaN.
TEST(Completion, ZeroModalDensityFallsBackToTheFillMode) {
  PipelineFixture p("small", MissingCampaign([](sea::ProjectFile& f) {
                      f.measured.modalDensity[0][f.model.require("Dash")] = 0.0;
                    }));
  PrepareProject(p);
  ASSERT_EQ(p.Build(), 0);
  SetDataInt(3, &p.Project(), PropErFillMode);
  SetDataInt(1, &p.Project(), PropTdlfFillMode);
  SetDataString(Repeat("*", "0.05", p.Measured().bandCount), &p.Project(), PropTdlfTemplateLine);
  ASSERT_TRUE(CDbSupportProcessor().Run());
  const LineList er = Lines(p.Folder() + "EXP_ER.txt");
  EXPECT_EQ(DataLine(er, "Dash", "Cabin"), Placeholders({"Dash", "Cabin"}, p.Measured().bandCount));
  const std::string text = Bytes(p.Folder() + "EXP_ER.txt");
  EXPECT_EQ(text.find("inf"), std::string::npos);
  EXPECT_EQ(text.find("nan"), std::string::npos);
}

struct RefusalCase {
  const char* name;
  std::function<void(PipelineFixture&)> script;
  unsigned message;  // 0: none
};

class CompletionRefusals : public ::testing::TestWithParam<RefusalCase> {};

// A refused or cancelled entry ends the run with nothing saved.
TEST_P(CompletionRefusals, EndTheRunWithTheDatabasesUnchanged) {
  const RefusalCase& c = GetParam();
  PipelineFixture p("small", MissingCampaign());
  PrepareProject(p);
  ASSERT_EQ(p.Build(), 0);
  const std::string er = Bytes(p.Folder() + "EXP_ER.txt");
  const std::string tdlf = Bytes(p.Folder() + "BRIX_TDLF.txt");
  c.script(p);
  p.Ui().ClearShown();
  EXPECT_FALSE(CDbSupportProcessor().Run());
  if (c.message) EXPECT_EQ(p.Ui().CountShown(c.message), 1);
  EXPECT_EQ(Bytes(p.Folder() + "EXP_ER.txt"), er);
  EXPECT_EQ(Bytes(p.Folder() + "BRIX_TDLF.txt"), tdlf);
  EXPECT_FALSE(fs::exists(p.Folder() + "EXP_ER_org.txt"));
}

const RefusalCase kRefusals[] = {
    {"EmptyErTemplate", [](PipelineFixture& p) { SetDataInt(1, &p.Project(), PropErFillMode); },
     res::IDP_NO_ER_TEMPLATE},
    {"EmptyTdlfTemplate",
     [](PipelineFixture& p) {
       SetDataInt(3, &p.Project(), PropErFillMode);
       SetDataInt(2, &p.Project(), PropTdlfFillMode);
     },
     res::IDP_NO_TDLF_TEMPLATE},
    // Empty cells are no zeros: refused with 61715, then the dialogs are cancelled.
    {"EmptyGridCellsThenCancel",
     [](PipelineFixture& p) {
       DbEntryAnswer edit;
       edit.action = DbEntryAnswer::New;
       DbEntryAnswer empty;
       empty.values.assign(static_cast<size_t>(p.Measured().bandCount), "");
       p.Ui().QueueDbEntryAnswer(DbEntryKind::EditEr, edit);
       p.Ui().QueueDbEntryAnswer(DbEntryKind::NewEr, empty);
       DbEntryAnswer cancel;
       cancel.result = IDCANCEL;
       p.Ui().QueueDbEntryAnswer(DbEntryKind::EditEr, cancel);
     },
     res::IDP_PARSE_REAL},
    // A new-values dialog that cannot open (-1) is no confirmed entry.
    {"EntryDialogThatCannotOpen",
     [](PipelineFixture& p) {
       DbEntryAnswer edit;
       edit.action = DbEntryAnswer::New;
       DbEntryAnswer broken;
       broken.result = -1;
       p.Ui().QueueDbEntryAnswer(DbEntryKind::EditEr, edit);
       p.Ui().QueueDbEntryAnswer(DbEntryKind::NewEr, broken);
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(Refusals, CompletionRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Without any database file in the project yet, the first save writes it without a backup.
TEST(Completion, SaveOfADatabaseThatNeverExistedWritesItWithoutBackup) {
  PipelineFixture p("small");
  const std::string path = p.Folder() + "NEW_ER.txt";
  CDbSupportProcessor db;
  EXPECT_TRUE(db.SaveDatabase(path, {"#@x", "a"}));
  EXPECT_EQ(p.Ui().CountShown(res::IDP_DB_BACKUP_FAILED), 0);
  EXPECT_EQ(Bytes(path), "#@x\r\na\r\n");
  EXPECT_FALSE(fs::exists(p.Folder() + "NEW_ER_org.txt"));
  // The next save keeps what the first one wrote.
  EXPECT_TRUE(db.SaveDatabase(path, {"#@y"}));
  EXPECT_EQ(Bytes(p.Folder() + "NEW_ER_org.txt"), "#@x\r\na\r\n");
  // In a folder whose name holds ".txt" the backup goes beside the file all the same.
  const std::string folder = p.Folder() + "old.txt.d/";
  fs::create_directories(folder);
  EXPECT_TRUE(db.SaveDatabase(folder + "ER.txt", {"#@1"}));
  EXPECT_TRUE(db.SaveDatabase(folder + "ER.txt", {"#@2"}));
  EXPECT_EQ(p.Ui().CountShown(res::IDP_DB_BACKUP_FAILED), 0);
  EXPECT_EQ(Bytes(folder + "ER_org.txt"), "#@1\r\n");
  EXPECT_EQ(Bytes(folder + "ER.txt"), "#@2\r\n");
}

TEST(Completion, CheckFileWithoutPairSectionFailsWith7018AndIsClosed) {
  PipelineFixture p("small");
  ASSERT_TRUE(WriteTextFile(p.Folder() + "ER_Check.txt", {"#@x", "", "[Error TDLF]", "Roof"}));
  EXPECT_FALSE(CDbSupportProcessor().Run());
  EXPECT_EQ(p.Ui().CountShown(res::IDP_IMPORT_NO_NAME), 1);
  EXPECT_FALSE(IsLogOpen());
}

// A database an editor left with empty lines (between items and at the end): an entry the
// program adds is found by its own readers and by the SEA application alike.
TEST(Completion, AnEntryAddedToAnEditedDatabaseIsReadByTheProgramAndTheServer) {
  PipelineFixture p("small", MissingCampaign());
  const std::string path = p.Folder() + "EXP_ER.txt";
  LineList edited = Lines(path);
  const auto section = std::find(edited.begin(), edited.end(), std::string(kErSection));
  ASSERT_NE(section, edited.end());
  edited.insert(section + 1, "");
  edited.push_back("");
  ASSERT_TRUE(WriteTextFile(path, edited));

  CDbSupportProcessor db;
  ASSERT_TRUE(db.LoadErDatabase(path, 0));
  const int bands = ErBandCount(db.m_erLines);
  ASSERT_GT(bands, 0);
  std::vector<std::string> typed;
  for (int k = 0; k < bands; ++k) typed.push_back(std::to_string(0.5 + k));
  ASSERT_TRUE(db.AddTypedEntry(true, "Cabin", "Trunk", typed));
  ASSERT_TRUE(db.SaveErDatabase(path.c_str()));

  const LineList saved = Lines(path);
  const std::vector<double> mine = Values(DataLine(saved, "Cabin", "Trunk"), 2);
  ASSERT_EQ(mine.size(), static_cast<size_t>(bands));
  CBRIXSysWrapper& brix = p.Brix();
  ASSERT_FALSE(brix.ImportData(path, "ER Database").empty());
  CZeCOM_BRIXDaqData daq, exp;
  ASSERT_TRUE(brix.GetDAQData(daq));
  ASSERT_TRUE(daq.UpdateExpSEAData());
  ASSERT_TRUE(brix.GetExpSEAData(exp));
  for (int k = 0; k < bands; ++k) {
    EXPECT_EQ(mine[k], 0.5 + k);
    EXPECT_EQ(exp.GetEnergyRatio("Cabin", "Trunk", k, TRUE, FALSE), 0.5 + k) << k;
  }
  // every item of the edited file is still taken by both
  LineList before, after;
  ListErPairs(before, edited);
  ListErPairs(after, saved);
  EXPECT_EQ(after.size(), before.size() + 1);
}

// Items measured over fewer bands (what the converter makes of a block whose columns end
// in different rows) are taken by the server for the bands they give.
TEST(Completion, ADatabaseItemOfItsOwnLengthGivesItsLeadingBandsToTheServer) {
  PipelineFixture p("small", MissingCampaign());
  const std::string path = p.Folder() + "EXP_ER.txt";
  LineList lines = Lines(path);
  const int bands = ErBandCount(lines);
  ASSERT_GT(bands, 2);
  AddErItem("[Energy Ratio [Trunk]/[Cabin]]", "Cabin\tTrunk\t0.5\t1.5", lines);
  ASSERT_TRUE(WriteTextFile(path, lines));
  EXPECT_EQ(Values(DataLine(Lines(path), "Cabin", "Trunk"), 2), (std::vector<double>{0.5, 1.5}));

  CBRIXSysWrapper& brix = p.Brix();
  ASSERT_FALSE(brix.ImportData(path, "ER Database").empty());
  CZeCOM_BRIXDaqData daq, exp;
  ASSERT_TRUE(brix.GetDAQData(daq));
  ASSERT_TRUE(daq.UpdateExpSEAData());
  ASSERT_TRUE(brix.GetExpSEAData(exp));
  EXPECT_EQ(exp.GetEnergyRatio("Cabin", "Trunk", 0, TRUE, FALSE), 0.5);
  EXPECT_EQ(exp.GetEnergyRatio("Cabin", "Trunk", 1, TRUE, FALSE), 1.5);
  EXPECT_EQ(exp.GetEnergyRatio("Cabin", "Trunk", 2, TRUE, FALSE), 0.0);
}

}  // namespace
}  // namespace qelso
