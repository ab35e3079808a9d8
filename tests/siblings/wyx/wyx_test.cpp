/*
 * Checks that project files are parsed strictly, survive a write and re-read, and that table
 * smoothing stays within its rows. The file tests share one JSON template, varied only in its
 * option type and passed through a file in the temp folder; the smoothing test builds its table in
 * memory.
 */
#include "siblings/wyx/wyx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string WriteTemp(const std::string& name, const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() / name;
  // The unnamed stream closes at the end of this statement, so the text is on disk before the path
  // is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

// optionType is spliced in as raw JSON, so a text value must bring its own quotes.
std::string Project(const std::string& optionType) {
  return R"({"format": "wyx-project", "version": 1, "bands": [100, 125],
    "projects": [
      {"class": "CDaqProject", "name": "D", "rpm": [1000, 2000],
       "channels": {"c": [[1, 2], [3, 4]]}},
      {"class": "CAnalysisProject", "name": "A", "daqProject": "D",
       "rpmOption": {"type": )" +
         optionType + R"(, "rpm": [1000]}}]})";
}

TEST(WyxProjectFile, RefusesMalformedInputBeforeUsingIt) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"type beyond int", Project("4294967296")},
      {"fractional type", Project("1.5")},
      {"text type", Project("\"0\"")},
      {"deep nesting", std::string(5000, '[') + std::string(5000, ']')},
      {"not JSON", "{"},
  };
  for (const Case& c : cases) {
    const std::string path = WriteTemp("wyx_bad.twy", c.text);
    EXPECT_THROW(wyx::ReadProjectFile(path), std::runtime_error) << c.name;
  }
  const wyx::ProjectFileData ok = wyx::ReadProjectFile(WriteTemp("wyx_ok.twy", Project("2")));
  ASSERT_EQ(ok.analyses.size(), 1u);
  EXPECT_EQ(ok.analyses[0].option.type, 2);
}

TEST(WyxProjectFile, WrittenFileReadsBackTheSame) {
  const std::string path = WriteTemp("wyx_round.twy", Project("1"));
  const wyx::ProjectFileData d = wyx::ReadProjectFile(path);
  wyx::WriteProjectFile(d, path);
  EXPECT_EQ(wyx::ToJson(wyx::ReadProjectFile(path)), wyx::ToJson(d));
}

// A half-length far beyond the table averages the whole column, without walking it.
TEST(WyxRpmTable, SmaClampsToTheTable) {
  wyx::RpmTable t;
  t.rpm = {1000, 2000, 3000};
  t.values = {{1.0}, {0.0}, {7.0}};
  struct Case {
    long sma, row;
    double want;
  } cases[] = {{0, 0, 1.0}, {0, 1, 0.0}, {1, 1, 5.0}, {1, 0, 1.0}, {1L << 62, 2, 5.0}};
  // The wanted values fit a root mean square that skips zeros: 1, 0, 7 gives sqrt((1 + 49) / 2) =
  // 5.
  for (const Case& c : cases) {
    t.sma = c.sma;
    EXPECT_DOUBLE_EQ(t.SmaValue(c.row, 0), c.want) << c.sma << " " << c.row;
  }
}

}  // namespace
