#include "siblings/wyx/wyx.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string WriteTemp(const std::string& name, const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() / name;
  // The unnamed stream closes at the end of this statement, so the text is on disk before the path
  // is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

std::string Project(const std::string& optionType, const std::string& analysis = "A",
                    const std::string& powers = "{}") {
  nlohmann::json j = nlohmann::json::parse(R"({"format": "wyx-project", "version": 1,
    "bands": [100, 125],
    "projects": [
      {"class": "CDaqProject", "name": "D", "rpm": [1000, 2000],
       "channels": {"c": [[1, 2], [3, 4]]}},
      {"class": "CAnalysisProject", "daqProject": "D",
       "rpmOption": {"type": )" + optionType +
                                           R"(, "rpm": [1000]}}]})");
  j["projects"][1]["name"] = analysis;
  j["projects"][1]["inputPowers"] = {{"subsystems", nlohmann::json::parse(powers)}};
  return j.dump();
}

// A project whose analysis has one input power on the subsystem of that name.
std::string Named(const std::string& subsystem) {
  nlohmann::json powers = {{subsystem, {1e-3, 2e-3}}};
  return Project("0", "A", powers.dump());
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
      {"format a number", R"({"format": 7, "version": 1})"},
      {"format an object", R"({"format": {}, "version": 1})"},
      {"input power named like the section", Named("[Input powers]")},
      {"input power name with a TAB", Named("Dash\tFloor")},
      {"input power name with a line break", Named("Dash\r\nFloor")},
      {"analysis name with a line break", Project("0", "A\nB")},
  };
  for (const Case& c : cases) {
    const std::string path = WriteTemp("wyx_bad.twy", c.text);
    EXPECT_THROW(wyx::ReadProjectFile(path), std::runtime_error) << c.name;
  }
  const wyx::ProjectFileData ok = wyx::ReadProjectFile(WriteTemp("wyx_ok.twy", Project("2")));
  ASSERT_EQ(ok.analyses.size(), 1u);
  EXPECT_EQ(ok.analyses[0].option.type, 2);
  const wyx::ProjectFileData named =
      wyx::ReadProjectFile(WriteTemp("wyx_named.twy", Named("Dash [front]-F")));
  ASSERT_EQ(named.analyses[0].inputPowers.size(), 1u);
  EXPECT_EQ(named.analyses[0].inputPowers[0].first, "Dash [front]-F");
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

// Squares of values above about 1e154 overflow; the averages must not.
TEST(WyxRpmTable, AveragesOfHugeValuesStayFinite) {
  wyx::RpmTable t;
  t.rpm = {1000, 2000};
  t.values = {{3e200}, {4e200}};
  t.sma = 1;
  EXPECT_NEAR(t.SmaValue(0, 0) / (std::sqrt(12.5) * 1e200), 1.0, 1e-12);
  wyx::DaqData daq;
  daq.rpm = {1000, 1010};
  wyx::Channel c;
  c.rows = {{3e200}, {4e200}};
  const wyx::RpmTable r = wyx::ResampledTable(daq, c, 1000, 1000, 100);
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_NEAR(r.values[0][0] / (std::sqrt(12.5) * 1e200), 1.0, 1e-12);
}

TEST(WyxRpmTable, ResampledRowsTimesBandsAreBounded) {
  wyx::DaqData daq;
  daq.rpm = {1000};
  wyx::Channel c;
  c.rows = {std::vector<double>(64, 1.0)};
  // 64 bands: 65536 rows fit the bound, a million rows do not.
  EXPECT_EQ(wyx::ResampledTable(daq, c, 0, 65535, 1).values.size(), 65536u);
  EXPECT_THROW(wyx::ResampledTable(daq, c, 0, 1e6, 1), std::length_error);
}

// Calls a member of an in-process object by name.
automation::Variant Call(automation::IDispatch* o, const std::string& name, automation::WORD flags,
                         std::vector<automation::Variant> args = {}) {
  automation::DISPID id = 0;
  EXPECT_EQ(o->GetIDsOfNames(name, id), automation::S_OK) << name;
  automation::DispParams params;
  params.args.assign(args.rbegin(), args.rend());
  automation::Variant result;
  automation::ExcepInfo excep;
  unsigned argErr = 0;
  const automation::HRESULT hr = o->Invoke(id, flags, params, &result, &excep, &argErr);
  automation::ThrowIfInvokeFailed(hr, excep);
  return result;
}

// Each analysis-project object a client holds shares the open file's data instead of copying
// it: thousands of them cost little more than the file itself.
TEST(WyxObjects, AnalysisProjectsShareTheirFilesData) {
  // About 2 MB of channel data.
  nlohmann::json j = nlohmann::json::parse(Project("0"));
  std::vector<double> rpm;
  nlohmann::json rows = nlohmann::json::array();
  for (int r = 0; r < 100000; ++r) {
    rpm.push_back(1000.0 + r);
    rows.push_back({1.0 + r, 2.0});
  }
  j["projects"][0]["rpm"] = rpm;
  j["projects"][0]["channels"]["c"] = rows;
  const std::string path = WriteTemp("wyx_share.twy", j.dump());
  automation::DispatchPtr app = wyx::MakeApplication(*wyx::KindOf("TOWYX.Application"));
  ASSERT_TRUE(Call(app.get(), "OpenProjectFile", automation::DISPATCH_METHOD,
                   {automation::Variant::Str(path)})
                  .ToLong());
  automation::DispatchPtr file =
      Call(app.get(), "ProjectFile", automation::DISPATCH_PROPERTYGET).GetDispatchPtr();
  ASSERT_TRUE(file);
  const size_t before = mallinfo2().uordblks;
  std::vector<automation::DispatchPtr> held;
  for (int i = 0; i < 1000; ++i) {
    held.push_back(Call(file.get(), "AnalysisProject", automation::DISPATCH_PROPERTYGET,
                        {automation::Variant::Str("A")})
                       .GetDispatchPtr());
    ASSERT_TRUE(held.back());
  }
  const double perObject = (double(mallinfo2().uordblks) - double(before)) / held.size();
  // A copy of the file's data would be about 2 MB each.
  EXPECT_LT(perObject, 64 * 1024) << perObject << " bytes per object";
}

}  // namespace
