// The build's reading of the INPUT sheet: names of files in the project folder (only a
// separator or a whole ".." leads out of the folder; dots inside a name are a name) and
// the cases it reads at most.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/exchange/excelwrapper.h"
#include "app/model/data/seadatatext.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/res/resource.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace qelso {
namespace {

TEST(FileNames, OnlySeparatorsAndAWholeDotDotLeaveTheFolder) {
  const struct {
    const char* name;
    bool leaves;
  } cases[] = {
      {"Road..v2.txt", false}, {"...", false},       {"..txt", false},     {"IE1J[..].txt", false},
      {"a.b", false},          {"..", true},         {"", true},           {"../IP.txt", true},
      {"sub/IP.txt", true},    {"..\\IP.txt", true}, {"C:\\IP.txt", true}, {"x/..", true}};
  for (const auto& c : cases) EXPECT_EQ(NameLeavesFolder(c.name), c.leaves) << c.name;
}

TEST(FileNames, TheBuildTakesAnInputFileWithDotsInsideItsName) {
  PipelineFixture p("small");
  std::filesystem::copy_file(p.Folder() + "IP_Idle.txt", p.Folder() + "IP..Idle.txt");
  p.Excel().SelectSheet(p.Excel().FindSheet("INPUT"));
  ASSERT_EQ(p.Excel().GetCellText(16, 3), "IP_Idle.txt");
  p.Excel().SetCellText(16, 3, "IP..Idle.txt");
  p.SaveWorkbook();
  EXPECT_EQ(p.Build(), 1);
  EXPECT_EQ(p.Ui().CountShown(res::IDP_FILE_NAME_OUTSIDE_PROJECT), 0);
  ASSERT_FALSE(p.Info().IPFileList.empty());
  EXPECT_EQ(p.Info().IPFileList[0], p.Folder() + "IP..Idle.txt");
}

// Cases end at column ZZ; a sheet whose file row goes on beyond is refused by its cell.
TEST(FileNames, TheBuildRefusesCasesBeyondColumnZZ) {
  PipelineFixture p("small");
  CExcelWrapper& x = p.Excel();
  x.SelectSheet(x.FindSheet("INPUT"));
  const std::string file = x.GetCellText(16, 3);
  for (long col = 3; col <= 703; ++col)
    if (x.GetCellText(16, col).empty()) x.SetCellText(16, col, file.c_str());
  p.SaveWorkbook();
  EXPECT_EQ(p.Build(), 0);
  ASSERT_EQ(p.Ui().CountShown(res::IDP_INPUT_SHEET_BEYOND_LIMIT), 1);
  EXPECT_EQ(p.Ui().shown().back().args, MsgArgs{"AAA16"});
  EXPECT_EQ(p.Ui().progressLogs().back().mainPos, 2);
}

}  // namespace
}  // namespace qelso
