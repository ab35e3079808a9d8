// The build's reads of the input-power files and of the target levels: files the user may
// only read, and reads that fail after an earlier good one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/base/uiservices.h"
#include "app/exchange/excelwrapper.h"
#include "app/exchange/servers.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "tests/app/model/tempdir.h"

namespace {

using namespace qelso;

// An input-power file of the build's form with one data line per key.
std::string PowerFile(const std::vector<std::string>& dataLines) {
  std::string text =
      "#@ test\r\n#\r\n#\r\n#Input Power Data\r\n[case]\r\nTHIRD_OCTAVE_FREQUENCY_DOMAIN\r\n"
      "100\r\n125\r\nCav1-\r\n\r\n\r\n[Input powers]\r\n";
  for (const std::string& line : dataLines)
    text += "[" + line.substr(0, line.find('\t')) + "]\t5\r\n" + line + "\r\n";
  return text;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs `read` as a user who may read the file but not write it: as root (who may write any
// file) in a child that gives up root first. The result is the read's.
int AsReader(const std::function<int()>& read) {
  if (geteuid() != 0) return read();
  const pid_t child = fork();
  if (child == 0) {
    const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
    _exit(dropped ? read() : 100);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

struct Inputs {
  TempDir dir;
  ScopedScriptedUi ui;
  CQELSOModelInfo mi{nullptr};
  Inputs() {
    mi.FreqList = {"  100", "  125"};
    mi.AIPList = {"Cav1"};
    mi.SIPList = {"P1"};
  }
};

TEST(InputPowerFiles, AFileTheUserMayOnlyReadIsRead) {
  Inputs in;
  const std::string path = in.dir / "case1.txt";
  Write(path, PowerFile({"Cav1-\t0.5\t0.25"}));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(in.dir.folder().c_str(), 0755), 0);
  const int read = AsReader([&] {
    std::vector<std::string> lines;
    return in.mi.ReadInputPowerLines(path, lines) == 1 &&
                   lines == std::vector<std::string>{"Cav1-\t0.5\t0.25"}
               ? 0
               : 1;
  });
  EXPECT_EQ(read, 0) << "the read-only file was not read";
  // The stage reads it too, and leaves it as it was.
  in.mi.IPFileList = {path};
  EXPECT_EQ(AsReader([&] {
              return in.mi.ReadAcousticInputPowers() == 1 &&
                             in.mi.ie_ac == Array3D{{{0.5}}, {{0.25}}}
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(in.ui->shown().size(), 0u);
}

TEST(InputPowerFiles, AFailedReadKeepsTheEnergiesOfTheLastGoodRead) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;  // the second case's file
    unsigned message;
  } cases[] = {
      {"file gone", [](const std::string&) {}, res::IDP_FILE_OPEN_FAILED},
      {"no section",
       [](const std::string& p) { Write(p, "#@ test\r\n[Other]\r\nCav1-\t1\t2\r\n"); },
       res::IDP_BAD_INPUT_POWER_FILE},
      {"a short data line",
       [](const std::string& p) {
         Write(p, PowerFile({"Cav1-\t1\t2", "P1-F\t3"}));
       },
       res::IDP_BAD_INPUT_POWER_FILE},
  };
  for (const Case& c : cases) {
    for (bool structure : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (structure ? ", structure inputs" : ", acoustic inputs"));
      Inputs in;
      const std::string first = in.dir / "c1.txt", second = in.dir / "c2.txt";
      Write(first, PowerFile({"Cav1-\t0.5\t0.25", "P1-F\t7\t8"}));
      Write(second, PowerFile({"Cav1-\t1.5\t1.25", "P1-F\t9\t10"}));
      in.mi.IPFileList = {first, second};
      auto read = [&] {
        return structure ? in.mi.ReadStructureInputPowers() : in.mi.ReadAcousticInputPowers();
      };
      ASSERT_EQ(read(), 1);
      const Array3D good = structure ? in.mi.ie_st : in.mi.ie_ac;
      ASSERT_EQ(good, structure ? (Array3D{{{7, 9}}, {{8, 10}}})
                                : (Array3D{{{0.5, 1.5}}, {{0.25, 1.25}}}));
      std::filesystem::remove(second);
      c.make(second);
      EXPECT_EQ(read(), 0);
      EXPECT_EQ(structure ? in.mi.ie_st : in.mi.ie_ac, good);
      ASSERT_EQ(in.ui->shown().size(), 1u);
      EXPECT_EQ(in.ui->shown()[0].id, c.message);
    }
  }
}

TEST(TargetLevels, AWorkbookWithoutTheSheetKeepsTheLevelsReadBefore) {
  TempDir dir;
  ScopedScriptedUi ui;
  Servers().QuitExcel();
  CQELSODoc doc;
  doc.m_pProject = std::make_unique<CQELSOProject>(true);
  doc.m_pProject->SetProjectFilePath(dir / "job.qel");
  doc.m_pProject->SetWorkbookPath("Book.xlsx");
  {
    CExcelWrapper& x = Servers().GetExcel(nullptr);
    ASSERT_TRUE(x.OpenWorkbook(nullptr));
    ASSERT_TRUE(x.SaveWorkbook((dir / "[QELSO]Book.xlsx").c_str(), 51));
    Servers().QuitExcel();
  }
  CQELSOModelInfo* mi = doc.m_pProject->GetModelInfo();
  mi->FreqList = {"  100", "  125"};
  mi->TargetList = {"Cav1"};
  mi->IPFileList = {"a.txt"};
  const Array3D read = {{{80.5}}, {{81.25}}};
  mi->TargetSpl = read;
  mi->ReadTargetSpl();
  EXPECT_EQ(mi->TargetSpl, read);
  ASSERT_EQ(ui->shown().size(), 1u);
  EXPECT_EQ(ui->shown()[0].id, res::IDP_SHEET_ACTIVATE_FAILED);
  // Levels of other lists give way to zeros of the lists' shape.
  mi->TargetList = {"Cav1", "Cav2"};
  mi->ReadTargetSpl();
  EXPECT_EQ(mi->TargetSpl, (Array3D{{{0.0}, {0.0}}, {{0.0}, {0.0}}}));
  Servers().QuitExcel();
}

}  // namespace
