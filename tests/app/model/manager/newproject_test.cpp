// The project manager's new project, reset, input sheet, checks and post-processor, headless
// on generated campaigns: the files a new project writes (and those it must not), the codes,
// and the check and result sheets read back by openpyxl against the campaign and the truth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/base/settings.h"
#include "app/base/strings.h"
#include "app/exchange/brix.h"
#include "app/exchange/excelwrapper.h"
#include "app/exchange/servers.h"
#include "app/model/data/inputsheet.h"
#include "app/model/manager/projectmanager.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"
#include "app/model/reports/ercheck.h"
#include "app/model/reports/postprocessor.h"
#include "app/model/steps/steps.h"
#include "app/res/resource.h"
#include "melmt/functable.h"
#include "siblings/sea/sea.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace fs = std::filesystem;

namespace qelso {
namespace {

// The exit status is known only from pclose, once the output has been read. A non-zero status
// records a non-fatal failure together with the output, and the caller goes on with whatever was
// printed.
std::string Shell(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) out += buf;
  if (pclose(p) != 0) ADD_FAILURE() << cmd << "\n" << out;
  return out;
}

// getline yields nothing after a trailing separator, so "a\t\tb" gives three parts but "a\t" only
// one. A CR at the end of a part is dropped, which lets the function cut files with CR LF lines as
// well as the output of tools.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) {
    if (!part.empty() && part.back() == '\r') part.pop_back();
    parts.push_back(part);
  }
  return parts;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return Split(s.str(), '\n');
}

// Sheet names of a workbook and, per sheet, its number of charts, as openpyxl reads them.
std::vector<std::pair<std::string, int>> SheetsAndCharts(const std::string& book) {
  std::vector<std::pair<std::string, int>> out;
  // The script is passed to the shell inside double quotes, so it may contain single quotes only.
  // The doubled backslash leaves the two characters \t in the command, and Python turns them into
  // the tab on which the line is split below.
  const std::string py =
      "import openpyxl,sys\n"
      "wb=openpyxl.load_workbook(sys.argv[1])\n"
      "for ws in wb.worksheets: print(ws.title+'\\t'+str(len(ws._charts)))\n";
  for (const std::string& line :
       Split(Shell("/usr/bin/python3 -c \"" + py + "\" '" + book + "'"), '\n')) {
    const auto f = Split(line, '\t');
    if (f.size() == 2) out.push_back({f[0], std::stoi(f[1])});
  }
  return out;
}

// One sheet's cells as openpyxl reads them.
struct Sheet {
  // The key is row, then column. Output lines with fewer than three fields or with column 0 are
  // left out. The constructor runs Python once and keeps the result, so one object can serve many
  // reads of a sheet, but it does not see later changes to the file.
  std::map<std::pair<int, int>, std::string> cells;
  Sheet(const std::string& book, const std::string& name) {
    for (const std::string& line :
         Split(Shell("/usr/bin/python3 " CELLS_SCRIPT " '" + book + "' '" + name + "'"), '\n')) {
      const auto f = Split(line, '\t');
      if (f.size() >= 3 && f[1] != "0") cells[{std::stoi(f[0]), std::stoi(f[1])}] = f[2];
    }
  }
  std::string Text(int r, int c) const {
    const auto it = cells.find({r, c});
    return it == cells.end() ? "" : it->second;
  }
  // A missing cell gives NaN and not 0. EXPECT_NEAR fails on NaN, whereas a 0 could pass for a
  // small value.
  double Number(int r, int c) const {
    const std::string t = Text(r, c);
    return t.empty() ? NAN : std::strtod(t.c_str(), nullptr);
  }
};

// Writes a database text file of the campaign as the installation's workbook layout: head
// in A1..A5, the band range in row 6, from row 10 blocks of header names and band values.
void WriteDatabaseWorkbook(const std::string& textPath, const std::string& bookPath) {
  const auto lines = Lines(textPath);
  ASSERT_GT(lines.size(), 8u);
  const bool er = lines[3] == "#Energy Ratio Data";
  std::vector<std::vector<std::string>> items;  // names then values
  // The bound i + 1 keeps the access to the following line inside the list, so a title on the very
  // last line is passed over and not read past the end.
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].rfind(er ? "[Energy Ratio [" : "[Total DLF [", 0) == 0)
      items.push_back(Split(lines[i + 1], '\t'));
  ASSERT_FALSE(items.empty());
  CExcelWrapper x;
  ASSERT_TRUE(x.Start(FALSE));
  ASSERT_TRUE(x.OpenWorkbook(nullptr));
  for (long r = 0; r < 4; ++r) x.SetCellText(r + 1, 1, lines[r].c_str());
  x.SetCellText(5, 1, lines[4].substr(1, lines[4].size() - 2).c_str());
  x.SetCellText(6, 1, lines[6].c_str());
  x.SetCellText(6, 2, lines[7].c_str());
  const long names = er ? 2 : 1;
  // The number of values is taken from the first item, and the loops below index the other items
  // by it, so the items of one file need to have equal length.
  const long bands = static_cast<long>(items[0].size()) - names;
  constexpr size_t kPerBlock = 40;  // more than one block on the larger campaigns
  long header = 10;
  // Each item fills one column, starting at column 2, so the 41st item opens the second block in
  // column 2 again. With two names and three bands a block takes rows 10 to 14, and the next one
  // starts at 10 + 2 + 3 + 1 = 16, which leaves row 15 empty.
  for (size_t first = 0; first < items.size(); first += kPerBlock) {
    for (size_t k = first; k < std::min(items.size(), first + kPerBlock); ++k) {
      const long col = 2 + static_cast<long>(k - first);
      for (long r = 0; r < names + bands; ++r)
        x.SetCellText(header + r, col, items[k][static_cast<size_t>(r)].c_str());
    }
    header += names + bands + 1;
  }
  fs::create_directories(fs::path(bookPath).parent_path());
  ASSERT_TRUE(x.SaveWorkbook(bookPath.c_str(), 51));
  x.Terminate();
}

// Data lines (names and values) of a database text file.
std::vector<std::vector<std::string>> DataLines(const std::string& path) {
  std::vector<std::vector<std::string>> out;
  const auto lines = Lines(path);
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].rfind("[Energy Ratio [", 0) == 0 || lines[i].rfind("[Total DLF [", 0) == 0)
      out.push_back(Split(lines[i + 1], '\t'));
  return out;
}

// A number may be written differently after its way through a workbook, so fields that parse
// completely as numbers are compared with a relative tolerance and the others as text. For a
// campaign value of 0 the tolerance is 0 as well. Items are compared by position, so their order
// counts too, and an empty list is refused because two unreadable files would otherwise pass as
// equal.
void ExpectSameData(const std::string& converted, const std::string& campaign) {
  SCOPED_TRACE(converted);
  const auto a = DataLines(converted), b = DataLines(campaign);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].size(), b[i].size());
    for (size_t k = 0; k < a[i].size(); ++k) {
      char* end = nullptr;
      const double va = std::strtod(a[i][k].c_str(), &end);
      if (*end || a[i][k].empty()) {
        EXPECT_EQ(a[i][k], b[i][k]);
        continue;
      }
      const double vb = std::strtod(b[i][k].c_str(), nullptr);
      EXPECT_NEAR(va, vb, 1e-12 * std::abs(vb)) << i << " " << k;
    }
  }
}

// A campaign, the installation's database workbooks made from its text databases, and a
// fresh folder for a new project. The fixture's own project gives the servers, the strings
// and the scripted answers; the new document becomes the current one.
class NewProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture has to come first: the workbooks are made from its campaign, and the folders
    // used below are derived from its own.
    p_ = std::make_unique<PipelineFixture>("small");
    root_ = fs::path(p_->Folder()).parent_path().parent_path().string() + "/";
    const std::string campaign = fs::path(p_->Project().GetModelPath(false)).parent_path();
    install_ = root_ + "brix/";
    WriteDatabaseWorkbook(campaign + "/" + p_->Campaign().erDatabase,
                          install_ + "Database/EXP_ER.xlsx");
    WriteDatabaseWorkbook(campaign + "/" + p_->Campaign().tdlfDatabase,
                          install_ + "Database/BRIX_TDLF.xlsx");
    previousStore_ = SetSettingsStore(&store_);
    store_.WriteString("Software\\Dravenhall\\BRIXSys", "InstallDir", install_);
    dataHome_ = root_ + "data";
    // The result workbook is written under the user's data folder, so this keeps the tests away
    // from the real one. The folder is only named here and not created, because the cancel test
    // checks that it does not exist afterwards.
    setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    folder_ = root_ + "new/";
    fs::create_directories(folder_);
    storedModel_ = p_->Project().GetModelPath(false);
  }
  void TearDown() override {
    // This undoes SetUp in reverse: the new document goes while the fixture is still alive, and
    // the previous store is back in place before the store held by this object is destroyed.
    doc_.reset();
    SetSettingsStore(previousStore_);
    p_.reset();
  }
  // A new document on the campaign's model, not yet saved, as the project dialog leaves it.
  CQELSOProject& NewDocument() {
    // The assignment destroys the document of an earlier call, so a project reference from that
    // call must not be used any more. The tests that loop over cases take a new reference in each
    // round.
    doc_ = std::make_unique<CQELSODoc>();
    doc_->m_pProject = std::make_unique<CQELSOProject>(true);
    doc_->m_pProject->SetModelPath(storedModel_);
    return *doc_->m_pProject;
  }
  // A CUserException becomes 0, the same result as an operation that returns failure, so the tests
  // tell causes apart by the messages shown and the progress code. Exceptions of other types pass
  // through.
  int Run(const std::function<int(CQELSOProjectManager&)>& op) {
    ProgressScope progress(nullptr, false);
    try {
      CQELSOProjectManager manager;
      return op(manager);
    } catch (const CUserException&) {
      return 0;
    }
  }
  ScriptedUiServices& Ui() { return p_->Ui(); }

  std::unique_ptr<PipelineFixture> p_;
  std::unique_ptr<CQELSODoc> doc_;
  MemorySettingsStore store_;
  ISettingsStore* previousStore_ = nullptr;
  std::string root_, install_, dataHome_, folder_, storedModel_;
};

TEST_F(NewProjectTest, NewProjectMakesWorkingCopiesTextDatabasesAndTheModelDataAt1010) {
  CQELSOProject& project = NewDocument();
  const std::string file = folder_ + "new.qel";
  project.SetProjectFilePath(file);
  // Nobody can answer while the command runs, so the OK for the project dialog and the path for
  // the save are both queued beforehand.
  Ui().QueueManagerDialogAnswer(ManagerDialog::Project, IDOK);
  Ui().QueueFileAnswer(file);
  ASSERT_EQ(Run([](CQELSOProjectManager& m) { return m.NewProject(); }), 1);
  ASSERT_EQ(Ui().managerDialogRequests().size(), 1u);
  EXPECT_EQ(Ui().managerDialogRequests()[0].editMode, 1);
  EXPECT_EQ(Ui().managerDialogRequests()[0].project, &project);
  EXPECT_EQ(Ui().CountShown(res::IDP_COPY_FAILED), 0);

  EXPECT_EQ(project.GetProgressCode(), 1010u);
  // Opening a second document makes that one current. The pointer is kept here and put back only
  // after the inner block has destroyed the second document, so that the later steps work on the
  // project under test again.
  CQELSODoc* current = AppState().m_pCurrentDoc;
  {
    CQELSODoc saved;
    ASSERT_TRUE(saved.OnOpenDocument(file));
    EXPECT_EQ(saved.m_pProject->GetProgressCode(), 1010u);
  }
  AppState().m_pCurrentDoc = current;

  // The result workbook in the user's data folder, with only its INPUT sheet, and its
  // working copy beside the project.
  const std::string result = dataHome_ + "/QELSO/Result.xlsx";
  EXPECT_EQ(project.GetWorkbookPath(false), result);
  EXPECT_EQ(project.GetWorkbookPath(true), folder_ + "[QELSO]Result.xlsx");
  EXPECT_EQ(SheetsAndCharts(result), (std::vector<std::pair<std::string, int>>{{"INPUT", 0}}));
  EXPECT_EQ(SheetsAndCharts(folder_ + "[QELSO]Result.xlsx"),
            (std::vector<std::pair<std::string, int>>{{"INPUT", 0}}));

  // The databases as text, holding the campaign's values.
  const std::string campaign = fs::path(storedModel_).parent_path().string() + "/";
  ExpectSameData(folder_ + "EXP_ER.txt", campaign + p_->Campaign().erDatabase);
  ExpectSameData(folder_ + "BRIX_TDLF.txt", campaign + p_->Campaign().tdlfDatabase);

  // The experimental data in the model working copy, as the server reads the saved file.
  EXPECT_EQ(project.GetModelPath(true), folder_ + "[QELSO]campaign.json");
  // The running server may still hold the model in memory. Quitting it first makes the next
  // GetBRIX call load the file from disk, so the checks see what was really saved.
  Servers().QuitBRIX();
  CBRIXSysWrapper& brix = Servers().GetBRIX(project.GetModelPath(true).c_str());
  CZeCOM_MElementList list;
  ASSERT_TRUE(brix.GetBRIXModelData(list));
  EXPECT_EQ(list.GetSize(), 1);
  CZeCOM_MElement element;
  EXPECT_TRUE(brix.FindOneName("ER Database", -1, TRUE, element));
  EXPECT_TRUE(brix.FindOneName("TDLF Database", -1, TRUE, element));
  // The stored model is not touched.
  Servers().QuitBRIX();
  CBRIXSysWrapper& stored = Servers().GetBRIX(storedModel_.c_str());
  CZeCOM_MElementList none;
  stored.GetBRIXModelData(none);
  EXPECT_EQ(none.GetSize(), 0);
}

TEST_F(NewProjectTest, ACancelledSaveOrDialogWritesNothingAnywhere) {
  // A project without a path could end up writing to relative paths, which land in the current
  // folder. The test therefore moves to an empty folder and checks that it stays empty. The
  // current folder belongs to the whole process, so it is put back at the end.
  const fs::path cwd = fs::current_path();
  const std::string empty = root_ + "cwd";
  fs::create_directories(empty);
  fs::current_path(empty);
  struct Case {
    const char* name;
    int dialog;
    bool cancelSave;
  } cases[] = {{"dialog cancelled", IDCANCEL, false}, {"save cancelled", IDOK, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CQELSOProject& project = NewDocument();
    Ui().ClearShown();
    Ui().QueueManagerDialogAnswer(ManagerDialog::Project, c.dialog);
    // The cancel is queued only where the save question is reached. In the first case the dialog
    // itself is cancelled, and an unused answer could be taken by a later question.
    if (c.cancelSave) Ui().QueueFileCancel();
    EXPECT_EQ(Run([](CQELSOProjectManager& m) { return m.NewProject(); }), 0);
    EXPECT_EQ(project.GetProgressCode(), 0u);
    EXPECT_EQ(Ui().CountShown(res::IDP_PROJECT_NOT_SAVED), c.cancelSave ? 1 : 0);
    // Preparing a project that has no folder writes nothing either.
    EXPECT_EQ(Run([](CQELSOProjectManager& m) { return m.PrepareProject(); }), 0);
  }
  EXPECT_TRUE(fs::is_empty(empty));
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_FALSE(fs::exists(dataHome_));
  fs::current_path(cwd);
}

TEST_F(NewProjectTest, PreparationStopsAtAMissingModelOrInstallationFolder) {
  struct Case {
    const char* name;
    bool missingModel;
    bool noInstallDir;
    int copyMessages;
  } cases[] = {{"the stored model is gone", true, false, 1},
               {"no installation folder", false, true, 0}};
  const std::string configHome = root_ + "config";
  // The message for the missing installation folder names the settings file by its full path. A
  // known configuration folder makes that path predictable.
  setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CQELSOProject& project = NewDocument();
    project.SetProjectFilePath(folder_ + "p.qel");
    if (c.missingModel) project.SetModelPath(root_ + "gone/campaign.json");
    // The value is written in each round, so a case does not depend on what the one before it left
    // in the store.
    store_.WriteString("Software\\Dravenhall\\BRIXSys", "InstallDir",
                       c.noInstallDir ? "" : install_);
    Ui().ClearShown();
    EXPECT_EQ(Run([](CQELSOProjectManager& m) { return m.PrepareProject(); }), 0);
    EXPECT_EQ(project.GetProgressCode(), 0u);
    ASSERT_EQ(Ui().CountShown(res::IDP_COPY_FAILED), c.copyMessages);
    // A failed copy reports its source and its target path. Both cases use the same folder, yet
    // the model copy expected in the second cannot be left from the first, where the source did
    // not exist.
    if (c.copyMessages) {
      EXPECT_EQ(Ui().shown().back().args,
                (MsgArgs{root_ + "gone/campaign.json", folder_ + "[QELSO]campaign.json"}));
    } else {
      // What is missing and where it is set, not only that the preparation failed.
      ASSERT_EQ(Ui().shownIds(), std::vector<unsigned>{res::IDP_NO_BRIX_INSTALL_DIR});
      const std::string text =
          FormatMessageText(LoadStringId(res::IDP_NO_BRIX_INSTALL_DIR), Ui().shown()[0].args);
      EXPECT_NE(text.find("InstallDir"), std::string::npos) << text;
      EXPECT_NE(text.find("[BRIXSys]"), std::string::npos) << text;
      ASSERT_EQ(Ui().shown()[0].args.size(), 1u);
      EXPECT_EQ(Ui().shown()[0].args[0], configHome + "/Dravenhall.ini");
      // The working copies were made before the databases were looked for.
      EXPECT_TRUE(fs::exists(folder_ + "[QELSO]campaign.json"));
      EXPECT_FALSE(fs::exists(folder_ + "EXP_ER.txt"));
    }
    // Nothing of the result workbook is rolled back.
    EXPECT_TRUE(fs::exists(dataHome_ + "/QELSO/Result.xlsx"));
  }
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(NewProjectTest, ResetProjectKeepsThePathsAndSymmetryAndStartsAgainAt1010) {
  CQELSOProject& old = p_->Project();
  ASSERT_EQ(p_->BuildModelInfo(), 1);
  ASSERT_EQ(old.GetProgressCode(), 1020u);
  // Building the model information has raised the code to 1020. Code 1010 and an empty SSList
  // after the reset therefore show a real restart, while the symmetry type set here has to survive
  // it.
  old.m_nSymmetryType = 1;
  const std::string file = old.GetProjectFilePath();
  CQELSOProject* fresh = nullptr;
  // Run hands back only an int, so the manager's project pointer is carried out through fresh. It
  // stays usable after the manager is gone because the document owns the project, as the
  // comparison below confirms. From here on the project is reached through fresh and not through
  // old.
  ASSERT_EQ(Run([&](CQELSOProjectManager& m) {
              const int ok = m.ResetProject();
              fresh = m.m_pProject;
              return ok;
            }),
            1);
  ASSERT_EQ(fresh, p_->Doc().m_pProject.get());
  EXPECT_EQ(fresh->GetProgressCode(), 1010u);
  EXPECT_EQ(fresh->m_nSymmetryType, 1);
  EXPECT_EQ(fresh->GetModelPath(false), storedModel_);
  EXPECT_EQ(fresh->GetProjectFilePath(), file);
  EXPECT_TRUE(fresh->GetModelInfo()->SSList.empty());
  // The new project's workbook is the new result workbook.
  EXPECT_EQ(fresh->GetWorkbookPath(false), dataHome_ + "/QELSO/Result.xlsx");
  CQELSODoc* current = AppState().m_pCurrentDoc;
  {
    CQELSODoc saved;
    ASSERT_TRUE(saved.OnOpenDocument(file));
    EXPECT_EQ(saved.m_pProject->GetProgressCode(), 1010u);
    EXPECT_EQ(saved.m_pProject->m_nSymmetryType, 1);
  }
  AppState().m_pCurrentDoc = current;
}

// ---- the input sheet, the checks and the post-processor on a prepared project ----------

// The names the results step gave the cases (INPUT row 17), in INPUT order.
std::vector<std::string> CaseNames(PipelineFixture& p) {
  // The first case is in column 3 and the second in column 4. The row is filled by the results
  // calculation, so that has to run before this. The call also changes which sheet is selected in
  // the fixture's workbook.
  CExcelWrapper& x = p.Excel();
  x.SelectSheet(x.FindSheet("INPUT"));
  std::vector<std::string> names;
  for (size_t k = 0; k < p.Campaign().inputPowerFiles.size(); ++k)
    names.push_back(x.GetCellText(CQELSOResults::kNameRow, 3 + static_cast<long>(k)));
  return names;
}

TEST(ManagerDialogs, MakeInputSheetSetsTheCodeTo1012AlsoDownwardsAndACancelKeepsIt) {
  PipelineFixture p("small");
  // The second case starts at 1150 and must still end at 1012, so the code is set and not merely
  // raised to a minimum. A cancel returns 0 and leaves 1150 as it was.
  struct Case {
    unsigned before;
    int answer;
    int result;
    unsigned after;
  } cases[] = {{1010, IDOK, 1, 1012}, {1150, IDOK, 1, 1012}, {1150, IDCANCEL, 0, 1150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.answer));
    p.Project().SetProgressCode(c.before);
    p.Ui().QueueManagerDialogAnswer(ManagerDialog::InputSheet, c.answer);
    EXPECT_EQ(CQELSOProjectManager().MakeInputSheet(), c.result);
    EXPECT_EQ(p.Project().GetProgressCode(), c.after);
    CQELSODoc* current = AppState().m_pCurrentDoc;
    {
      CQELSODoc saved;
      ASSERT_TRUE(saved.OnOpenDocument(p.ProjectFilePath()));
      // Only an accepted dialog promises a saved file, so after a cancel the code in the file is
      // not compared.
      if (c.result) EXPECT_EQ(saved.m_pProject->GetProgressCode(), c.after);
    }
    AppState().m_pCurrentDoc = current;
    const auto& r = p.Ui().managerDialogRequests().back();
    EXPECT_EQ(r.kind, ManagerDialog::InputSheet);
    EXPECT_EQ(r.modelPath, p.ModelPath());
    EXPECT_EQ(r.workbookPath, p.WorkbookPath());
  }
}

TEST(ManagerDialogs, ChecksAndPostProcessorWriteTheirSheetsAndChartsAndRaiseTheirCodes) {
  PipelineFixture p("small");
  const sea::Model& m = p.Truth();
  const sea::MeasuredData& d = p.Measured();
  const size_t cases = p.Campaign().inputPowerFiles.size();
  auto command = [](auto op) {
    ProgressScope progress(nullptr, true);
    try {
      return op();
    } catch (const CUserException&) {
      return 0;
    }
  };
  // The codes 1012 here and 1200 further down are set by hand to stand for earlier steps. Each run
  // of the manager then has to move the code on by itself: to 1014, to 1210 and finally to 1220.
  p.Project().SetProgressCode(1012);
  ASSERT_EQ(command([] { return CQELSOProjectManager().RunERCheck(); }), 1);
  EXPECT_EQ(p.Project().GetProgressCode(), 1014u);

  ASSERT_EQ(p.Build(), 1);
  ASSERT_EQ(p.Project().GetResults()->Calculate(), 1);
  p.SaveWorkbook();
  p.Project().SetProgressCode(1200);
  ASSERT_EQ(command([] { return CQELSOProjectManager().RunNgIPCheck(); }), 1);
  EXPECT_EQ(p.Project().GetProgressCode(), 1210u);

  // The dialog's stand-in does what OK does inside a project: the working copy opened, the
  // rows of every case, the post-processor run.
  const std::vector<std::string> names = CaseNames(p);
  const std::string target = m.subsystems[d.targets[0]].name;
  // The cancelled run comes first, while the code is still 1210, so a change made in spite of the
  // cancel would show before the accepted run raises it.
  p.Ui().QueueManagerDialogAnswer(ManagerDialog::PostProcessor, IDCANCEL);
  EXPECT_EQ(command([] { return CQELSOProjectManager().RunPostProcessor(); }), 0);
  EXPECT_EQ(p.Project().GetProgressCode(), 1210u);
  // This function is called while RunPostProcessor is running and captures the names and the
  // target by reference, so both have to outlive that call. For k = 0 the row is 1, "Case 1", "1"
  // and the first case name, and the result is later read from the sheet "1". A post-processor run
  // that fails is passed on as a cancel.
  p.Ui().QueueManagerDialogAnswer(ManagerDialog::PostProcessor, [&](const ManagerDialogRequest& r) {
    EXPECT_FALSE(r.standAlone);
    PostProcessorChoices c;
    c.target = target;
    c.modelPath1 = r.project->GetModelPath(true);
    c.summary = 1;
    for (size_t k = 0; k < names.size(); ++k)
      c.list1.push_back({1, "Case " + std::to_string(k + 1), std::to_string(k + 1), names[k]});
    Servers().GetExcel(r.project->GetWorkbookPath(true).c_str());
    return CPostProcessor().RunWithExperiment(c) ? IDOK : IDCANCEL;
  });
  ASSERT_EQ(command([] { return CQELSOProjectManager().RunPostProcessor(); }), 1);
  EXPECT_EQ(p.Project().GetProgressCode(), 1220u);

  // What the saved working copy holds, as openpyxl reads it.
  std::map<std::string, int> charts;
  // Looking up a sheet that does not exist adds it to the map with 0 charts, so a missing sheet
  // fails the checks below like a sheet without charts.
  for (const auto& [sheet, n] : SheetsAndCharts(p.WorkbookPath())) charts[sheet] = n;
  for (size_t k = 1; k <= cases; ++k) {
    EXPECT_GT(charts["IE" + std::to_string(k)], 0) << k;
    EXPECT_GT(charts[std::to_string(k)], 0) << k;
    // Each check sheet is of its case's input-power file.
    std::string file = p.Campaign().inputPowerFiles[k - 1].second;
    EXPECT_EQ(Sheet(p.WorkbookPath(), "IE" + std::to_string(k)).Text(2, 2), WithoutTxt(file));
  }
  EXPECT_GT(charts["NIPC1"], 0);
  // The result sheets' computed levels are the truth model's.
  for (size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    const Sheet ws(p.WorkbookPath(), std::to_string(k + 1));
    const std::string& caseName = p.Campaign().inputPowerFiles[k].first;
    // The measured load case is found by its name, so the result does not depend on the two lists
    // having the same order.
    const auto lc = std::find_if(d.loadCases.begin(), d.loadCases.end(),
                                 [&](const auto& c) { return c.name == caseName; });
    ASSERT_NE(lc, d.loadCases.end());
    EXPECT_EQ(ws.Text(100, 1), "Result" + names[k]);
    EXPECT_EQ(ws.Text(102, 1), target);
    // The expected levels are solved afresh from the truth model with the powers of this load
    // case, so they do not come from the workbook. Band 0 stands in row 104 and band 3 in row 107,
    // both in column 3, and each may differ by 0.05 at most.
    const auto powers = m.powersOf({lc->name, lc->inputPower});
    const auto spl = sea::splOf(m, sea::solve(m, powers), d.targets[0]);
    for (int b = 0; b < d.bandCount; ++b) EXPECT_NEAR(ws.Number(104 + b, 3), spl[b], 0.05) << b;
  }
}

}  // namespace
}  // namespace qelso
