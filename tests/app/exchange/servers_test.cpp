// The server accessors against the TEMBRA stand-in (over the session bus) and
// the spreadsheet application; workbooks are made and read back by openpyxl.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/base/errors.h"
#include "app/base/uiservices.h"
#include "app/exchange/sheetwriters.h"
#include "app/res/resource.h"
#include "app/exchange/servers.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/registry.h"
#include "siblings/sea/fixtures.h"
#include "siblings/sea/measured.h"
#include "tests/siblings/tembra/tembra_trace.h"

namespace fs = std::filesystem;

namespace qelso {
namespace {

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

class Accessors : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(trace_.Made()); }
  // The folder goes after the servers, with the fixture's members.
  void TearDown() override {
    servers_.QuitBRIX();
    servers_.QuitExcel();
  }
  int Calls(const std::string& member) const { return trace_.Calls(member); }
  std::string Project(const char* name) {
    std::string path = (dir_ / name).string();
    sea::writeMeasuredProject(sea::smallTruthModel(), {}, path);
    return path;
  }
  std::string Workbook(const char* name, const char* a1) {
    std::string path = (dir_ / name).string();
    Shell("/usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.Workbook(); wb.active.title='Sheet1'; "
        "wb.active['A1']=sys.argv[2]; wb.save(sys.argv[1])\" '" + path + "' '" + a1 + "'");
    return path;
  }
  TembraTrace trace_{"qelso_servers_"};
  const fs::path& dir_ = trace_.Folder();
  ScopedScriptedUi ui_;
  CServerAccessors servers_;
};

TEST_F(Accessors, BrixSamePathReturnsAtOnceAnotherPathClosesTheOpenFileFirst) {
  const std::string a = Project("a.json"), b = Project("b.json");
  CBRIXSysWrapper& w = servers_.GetBRIX(a.c_str());
  EXPECT_EQ(w.GetFilePathName(), a);
  EXPECT_EQ(ui_->busyShows(), 1);
  EXPECT_EQ(ui_->busyTexts(), std::vector<std::string>{"a.json"});
  EXPECT_EQ(Ui().GetBusy(), nullptr);

  EXPECT_EQ(&servers_.GetBRIX(a.c_str()), &w);
  EXPECT_EQ(ui_->busyShows(), 1);           // no busy line
  EXPECT_EQ(Calls("OpenProjectFile"), 1);   // nothing opened again
  EXPECT_EQ(Calls("Close"), 0);
  EXPECT_EQ(Calls("ShowOutputWnd"), 2);     // the output window is hidden every time

  servers_.GetBRIX(b.c_str());
  EXPECT_EQ(Calls("Close"), 1);
  EXPECT_EQ(Calls("OpenProjectFile"), 2);
  EXPECT_EQ(w.GetFilePathName(), b);
  EXPECT_EQ(ui_->busyTexts(), (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_TRUE(ui_->shown().empty());
}

TEST_F(Accessors, BrixFileThatCannotOpenShowsItsPathAndTheServersReasonAndEndsTheCommand) {
  struct Case {
    const char* file;
    const char* content;  // nullptr: no file
  };
  for (const Case c : {Case{"missing.json", nullptr}, Case{"broken.json", "{ not json"}}) {
    SCOPED_TRACE(c.file);
    ui_->ClearShown();
    const std::string path = (dir_ / c.file).string();
    if (c.content) std::ofstream(path) << c.content;
    EXPECT_THROW(servers_.GetBRIX(path.c_str()), CUserException);
    ASSERT_EQ(ui_->CountShown(res::IDP_MODEL_OPEN_FAILED), 1);
    const auto& shown = ui_->shown().back();
    ASSERT_EQ(shown.args.size(), 2u);
    EXPECT_EQ(shown.args[0], path);
    // The server's own words follow the path on a line of their own.
    ASSERT_GT(shown.args[1].size(), 1u);
    EXPECT_EQ(shown.args[1][0], '\n');
    EXPECT_EQ(Ui().GetBusy(), nullptr);  // closed before the message
  }
}

TEST_F(Accessors, ServerThatCannotStartShowsItsMessageAndEndsTheCommand) {
  automation::RegisterLocalServer("TEMBRA.Application", (dir_ / "no-such-server").string());
  CServerAccessors fresh;
  EXPECT_THROW(fresh.GetBRIX(nullptr), CUserException);
  automation::UnregisterClass("TEMBRA.Application");
  EXPECT_EQ(ui_->shownIds(), std::vector<unsigned>{res::IDP_BRIX_START_FAILED});
  EXPECT_EQ(ui_->busyShows(), 0);
}

TEST_F(Accessors, ExcelSamePathKeepsTheWorkbookAnotherPathClosesItWithoutSaving) {
  const std::string a = Workbook("a.xlsx", "first"), b = Workbook("b.xlsx", "second");
  CExcelWrapper& xl = servers_.GetExcel(a.c_str());
  EXPECT_EQ(xl.GetCellText(1, 1), "first");
  xl.SetCellText(1, 1, "changed");
  EXPECT_EQ(&servers_.GetExcel(a.c_str()), &xl);
  EXPECT_EQ(xl.GetCellText(1, 1), "changed");  // the same workbook, not reopened
  EXPECT_EQ(ui_->busyShows(), 1);

  servers_.GetExcel(b.c_str());
  EXPECT_EQ(xl.GetCellText(1, 1), "second");
  EXPECT_EQ(ui_->busyTexts(), (std::vector<std::string>{"a.xlsx", "b.xlsx"}));
  // The change to a.xlsx was dropped: the file still says what it said.
  EXPECT_EQ(Shell("/usr/bin/python3 -c \"import openpyxl,sys; print(openpyxl.load_workbook(sys.argv[1]).active['A1'].value)\" '" + a + "'"),
            "first\n");
  EXPECT_TRUE(ui_->shown().empty());
}

TEST_F(Accessors, ExcelOpenFailureLeavesNoBusyLineBehind) {
  const std::string a = Workbook("a.xlsx", "first");
  servers_.GetExcel(a.c_str());
  const std::string missing = (dir_ / "missing.xlsx").string();
  // The spreadsheet's own error reaches the caller, with its description and no
  // message of ours.
  try {
    servers_.GetExcel(missing.c_str());
    ADD_FAILURE() << "no exception";
  } catch (const automation::COleDispatchException& e) {
    EXPECT_FALSE(e.m_strDescription.empty());
  }
  EXPECT_TRUE(ui_->shown().empty());
  EXPECT_EQ(ui_->busyShows(), 2);  // the busy line was up for the failing open
  EXPECT_EQ(Ui().GetBusy(), nullptr);
  // The next command gets its workbook again.
  EXPECT_EQ(servers_.GetExcel(a.c_str()).GetCellText(1, 1), "first");
}

TEST_F(Accessors, SheetWritersReachTheWorkingWorkbookThroughGetExcel) {
  const std::string a = Workbook("work.xlsx", "x");
  InstallSheetWorkbookAccess([a] { return a; });
  WriteDoubleListToSheet("LF etad", {0.5, 0.25}, {"p1", "p2"});
  // The writers use the application's accessors.
  CExcelWrapper& xl = Servers().GetExcel(a.c_str());
  ASSERT_TRUE(xl.SaveWorkbook(a.c_str(), 51));
  const std::string out = Shell(
      "/usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); "
      "ws=wb['LF etad']; print(wb.sheetnames); print(ws['A3'].value, ws['B3'].value, ws['A4'].value, ws['B4'].value)\" '" +
      a + "'");
  EXPECT_EQ(out, "['Sheet1', 'LF etad']\np1 0.5 p2 0.25\n");
  EXPECT_EQ(ui_->busyShows(), 1);  // opened once, then reused
  SetSheetWorkbookAccess(nullptr);
  Servers().QuitExcel();
}

}  // namespace
}  // namespace qelso
