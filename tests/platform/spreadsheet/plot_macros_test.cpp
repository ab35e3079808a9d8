// The built-in plotting macros on sheets laid out as the check and result sheets: which
// ranges their charts plot, and what they do on a sheet without the layout.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/exchange/excelwrapper.h"
#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/chartxml.h"
#include "platform/spreadsheet/workbook.h"

namespace {

using automation::Variant;

// Treats columns as 1-based with no zero digit, hence the c - 1 on both sides of the division.
// Col(26) is "Z"; Col(46) takes 45 % 26 = 19 for 'T', continues with 45 / 26 = 1 and gives "AT".
// Zero or a negative number gives an empty string.
std::string Col(int c) {
  std::string s;
  for (; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

struct Macros : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(xl.Start(FALSE));
    ASSERT_TRUE(xl.OpenWorkbook(nullptr));
    // The probe runs as a macro because the charts are reached through the macro context; it
    // copies them into the fixture for the test to inspect.
    spreadsheet::RegisterMacro(
        "Probe.xla", "Charts",
        [this](spreadsheet::CMacroContext& ctx, const std::vector<Variant>&) {
          charts = ctx.sheet.NewCharts();
          return Variant();
        });
  }
  // The registered lambda holds this, so it has to go before the fixture object is destroyed.
  void TearDown() override { spreadsheet::UnregisterMacros("Probe.xla"); }
  // A failed ASSERT here leaves only Set; the calling test records the failure and carries on.
  void Set(long r, long c, const std::string& t) { ASSERT_TRUE(xl.SetCellText(r, c, t.c_str())); }
  // Runs the macro on the active sheet, so a test activates its sheet first. The probe must come
  // second to see the result; if it does not run, the charts of the previous call are returned.
  std::vector<spreadsheet::CChartSpec> Plot(const char* macro) {
    EXPECT_TRUE(xl.OpenFileQuietly("/nowhere/QELSO.xla"));
    EXPECT_TRUE(xl.RunMacro("QELSO.xla", macro));
    EXPECT_TRUE(xl.RunMacro("Probe.xla", "Charts"));
    return charts;
  }
  // One result block k with n bands, two input and three power contributions.
  void ResultBlock(int k, int n) {
    // Block k owns the rows from 100 * k. Cell A2 is overwritten on each call, so blocks written
    // in ascending order leave the newest number there.
    const long top = 100L * k;
    Set(2, 1, std::to_string(k));
    Set(top, 1, "ResultIdle");
    Set(top + 2, 1, "Cab'in");
    Set(top + 3, 2, "Exp");
    Set(top + 3, 3, "Calc");
    Set(top + 27, 2, "Floor");
    Set(top + 27, 3, "Roof");
    for (int j = 0; j < 3; ++j) Set(top + 52, 2 + j, "P" + std::to_string(j));
    for (int b = 0; b < n; ++b) {
      // The three tables share the band column. With more than 23 bands the first table would run
      // into the headings at top + 27. Only the first table gets values; the other two have just
      // headings and bands.
      for (long row : {top + 4 + b, top + 28 + b, top + 53 + b})
        Set(row, 1, std::to_string(100 * (b + 1)));
      Set(top + 4 + b, 2, "60");
      Set(top + 4 + b, 3, "61");
    }
  }
  CExcelWrapper xl;
  std::vector<spreadsheet::CChartSpec> charts;
};

TEST_F(Macros, GraphPlotChartsTheNewestBlockOnly) {
  // The apostrophe in the sheet name checks quoting: inside a quoted reference it has to be
  // doubled, as in 'R''1'.
  ASSERT_TRUE(xl.AddSheet("R'1", 1));
  ResultBlock(1, 5);
  ResultBlock(2, 5);
  ASSERT_TRUE(xl.ActivateSheetByName("R'1"));
  const auto c = Plot("GraphPlot");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].title, "Cab'in ResultIdle");
  EXPECT_TRUE(c[0].logX);
  EXPECT_FALSE(c[0].logY);
  ASSERT_EQ(c[0].series.size(), 2u);
  EXPECT_EQ(c[0].series[0].name, "Exp");
  // Block 2 starts at row 200, so its five bands fill rows 204 to 208; a range from block 1 would
  // begin at 104.
  EXPECT_EQ(c[0].series[0].xRange, "'R''1'!$A$204:$A$208");
  EXPECT_EQ(c[0].series[1].yRange, "'R''1'!$C$204:$C$208");
  ASSERT_EQ(c[1].series.size(), 2u);
  EXPECT_EQ(c[1].series[1].name, "Roof");
  EXPECT_EQ(c[1].series[1].yRange, "'R''1'!$C$228:$C$232");
  ASSERT_EQ(c[2].series.size(), 3u);
  EXPECT_EQ(c[2].series[2].yRange, "'R''1'!$D$253:$D$257");
  // Row 252 is the heading row of the third table, 200 + 52.
  EXPECT_EQ(c[2].fromRow, 252);
}

TEST_F(Macros, SheetsWithoutTheirLayoutGetNoChart) {
  for (const char* macro : {"GraphPlot", "IEGraphPlot", "NIPGraphPlot", "AccuracyGraphPlot"}) {
    SCOPED_TRACE(macro);
    EXPECT_TRUE(Plot(macro).empty());
  }
  // Text in the cell where ResultBlock puts the block number must also lead to no chart.
  Set(2, 1, "not a count");
  EXPECT_TRUE(Plot("GraphPlot").empty());
}

// Every summary record reserves a level block, also one without a result that is never
// written: the levels of the records written start after all reserved blocks.
TEST_F(Macros, AccuracyGraphPlotChartsEveryRecordAndTargetWrittenFromItsLevelColumns) {
  const struct { int reserved, written; } cases[] = {{2, 2}, {3, 2}, {5, 1}};
  const int n = 3;
  for (const auto& k : cases) {
    SCOPED_TRACE("reserved " + std::to_string(k.reserved) + ", written " +
                 std::to_string(k.written));
    const std::string sheet = "S" + std::to_string(k.reserved) + std::to_string(k.written);
    ASSERT_TRUE(xl.AddSheet(sheet.c_str(), 1));
    for (int i = 0; i < k.written; ++i) {
      // The level column depends on the reserved count, not the written one. With 3 reserved and i
      // = 1, c = 18 + 22 + 6 = 46, so bands stand in column 44 (AR) and "Calc" in 46 (AT).
      const int a = 2 + 6 * i, c = 6 * k.reserved + 22 + 6 * i;
      Set(7, a, "Result" + std::to_string(i));
      Set(6, c - 2, "Result" + std::to_string(i));
      for (int t = 0; t < 2; ++t) {
        // Each target takes n + 5 = 8 rows: bands start at row 10 for the first and 18 for the
        // second, with the title two rows above and the headings one row above.
        const int r = (n + 5) * t + 10;
        Set(r - 2, c - 2, "T" + std::to_string(t));
        Set(r - 1, c - 1, "Exp");
        Set(r - 1, c, "Calc");
        for (int b = 0; b < n; ++b) {
          Set(r + b, c - 2, std::to_string(100 * (b + 1)));
          Set(r + b, c - 1, "50");
          Set(r + b, c, "51");
        }
      }
    }
    ASSERT_TRUE(xl.ActivateSheetByName(sheet.c_str()));
    const auto charts = Plot("AccuracyGraphPlot");
    // Two targets per written record; fatal, because the loop below indexes up to this size.
    ASSERT_EQ(charts.size(), 2u * k.written);
    for (int i = 0; i < k.written; ++i)
      for (int t = 0; t < 2; ++t) {
        const auto& chart = charts[2 * i + t];
        const int c = 6 * k.reserved + 22 + 6 * i, r = (n + 5) * t + 10;
        EXPECT_EQ(chart.title, "T" + std::to_string(t) + " Result" + std::to_string(i));
        ASSERT_EQ(chart.series.size(), 2u);
        const std::string xCol = Col(c - 2), yCol = Col(c);
        EXPECT_EQ(chart.series[0].xRange, "'" + sheet + "'!$" + xCol + "$" + std::to_string(r) +
                                              ":$" + xCol + "$" + std::to_string(r + n - 1));
        EXPECT_EQ(chart.series[1].yRange, "'" + sheet + "'!$" + yCol + "$" + std::to_string(r) +
                                              ":$" + yCol + "$" + std::to_string(r + n - 1));
        EXPECT_EQ(chart.series[1].name, "Calc");
        // The chart is placed at the record's own column, while its data comes from the level
        // columns further right.
        EXPECT_EQ(chart.fromColumn, 2 + 6 * i);
        EXPECT_EQ(chart.fromRow, r - 2);
      }
  }
}

// Charts with more series than colours: every series keeps a look of its own (colour, marker
// and dash as the chart part gives them to any reader).
TEST(ChartSeries, EverySeriesOfAChartLooksDifferent) {
  spreadsheet::CWorkbook book;
  for (int count : {1, 14, 70}) {
    SCOPED_TRACE(count);
    spreadsheet::CChartSpec chart;
    chart.kind = spreadsheet::CChartSpec::Kind::Scatter;
    for (int i = 0; i < count; ++i)
      chart.series.push_back({"S" + std::to_string(i), "'Sheet1'!$A$1:$A$3", "'Sheet1'!$B$1:$B$3"});
    const std::string xml = spreadsheet::ChartPartXml(chart, book);
    // A series matches only if it has a colour, a dash and a marker symbol, in that order.
    const std::regex series(
        "<c:ser>.*?<c:spPr><a:ln[^>]*><a:solidFill><a:srgbClr val=\"([0-9A-F]{6})\"/></a:solidFill>"
        "<a:prstDash val=\"([A-Za-z]+)\"/>.*?<c:marker><c:symbol val=\"([a-z]+)\"/>");
    std::set<std::tuple<std::string, std::string, std::string>> looks;
    int seen = 0;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), series);
         it != std::sregex_iterator(); ++it, ++seen)
      EXPECT_TRUE(looks.insert({(*it)[1], (*it)[2], (*it)[3]}).second)
          << "series " << seen << ": " << (*it)[1] << " " << (*it)[2] << " " << (*it)[3];
    // Without this check, series the pattern does not match would go unnoticed, since the loop
    // simply skips them.
    EXPECT_EQ(seen, count);
  }
}

}  // namespace
