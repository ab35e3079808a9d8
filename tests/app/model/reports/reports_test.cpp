// The ER and input-power checks and the result post-processor on generated campaigns, with
// the TEMBRA stand-in on the session bus and the in-process spreadsheet. Every workbook is
// read back by openpyxl and checked against the campaign and the truth model that made it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "app/base/errors.h"
#include "app/base/strings.h"
#include "app/exchange/servers.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/data/inputsheet.h"
#include "app/model/project/project.h"
#include "app/model/reports/ercheck.h"
#include "app/model/reports/postprocessor.h"
#include "app/model/steps/results.h"
#include "app/res/resource.h"
#include "platform/spreadsheet/application.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace fs = std::filesystem;

namespace qelso {
namespace {

// The most negative finite float, written as a double. A ratio holding it counts as absent, so it
// must be compared or skipped before any arithmetic: multiplied by a power it would swamp the
// whole sum.
constexpr double kNoValue = -3.4028234663852886e38;

// Runs the command through popen and returns its standard output. If popen fails the result is
// empty and no expectation fails here. A non-zero exit status is a non-fatal failure, so the
// caller still gets whatever was printed.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(f), 0) << command;
  return out;
}

// Splits text into rows at newlines and into fields at tabs. Empty fields are kept, so "a\t\tb"
// gives "a", "" and "b", and columns keep their positions. Empty text gives no rows.
std::vector<std::vector<std::string>> Lines(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    // Whatever follows the last tab is pushed even when empty, so a row has at least one field and
    // Charts can read f[0] without a check.
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

// A sheet's cells as openpyxl reads them.
class Sheet {
 public:
  // Takes a snapshot of the workbook file on disk, so the workbook must be saved first and later
  // changes are not seen. Rows with fewer than three fields or with column 0 are dropped. Both
  // arguments go between single quotes in the command, so neither may contain one.
  Sheet(const std::string& book, const std::string& name) {
    for (const auto& f :
         Lines(Shell("/usr/bin/python3 " CELLS_SCRIPT " '" + book + "' '" + name + "'")))
      if (f.size() >= 3 && f[1] != "0") cells_[{std::stoi(f[0]), std::stoi(f[1])}] = f[2];
  }
  // Returns an empty string for a cell that is not there; Has is the way to ask whether the cell
  // exists.
  std::string Text(int r, int c) const {
    auto it = cells_.find({r, c});
    return it == cells_.end() ? std::string() : it->second;
  }
  bool Has(int r, int c) const { return cells_.count({r, c}) != 0; }
  // The whole text must parse, so "12 dB" fails the expectation and still returns 12, while a
  // missing cell fails and returns 0. strtod also accepts "inf", which is why the search for
  // infinities looks at the text instead.
  double Number(int r, int c) const {
    const std::string t = Text(r, c);
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    EXPECT_TRUE(!t.empty() && *end == 0) << "cell " << r << "," << c << " holds '" << t << "'";
    return v;
  }
  size_t Size() const { return cells_.size(); }
  const std::map<std::pair<int, int>, std::string>& Cells() const { return cells_; }

 private:
  std::map<std::pair<int, int>, std::string> cells_;
};

struct Chart {
  std::string title;
  int logX = 0, logY = 0;
  std::string xTitle, yTitle;
  // Anchor: from the top left of (fromRow, fromColumn) to the top left of (toRow, toColumn).
  int fromRow = 0, fromColumn = 0, toRow = 0, toColumn = 0;
  struct Series {
    std::string name, x, y;
    std::string colour, marker, dash;
  };
  std::vector<Series> series;
};

std::vector<Chart> Charts(const std::string& book, const std::string& sheet) {
  std::vector<Chart> charts;
  for (const auto& f : Lines(Shell("/usr/bin/python3 " SOURCE_DIR "/chart_series.py '" + book +
                                   "' '" + sheet + "'"))) {
    if (f[0] == "chart" && f.size() == 10)
      charts.push_back({f[1],
                        std::stoi(f[2]),
                        std::stoi(f[3]),
                        f[4],
                        f[5],
                        std::stoi(f[6]),
                        std::stoi(f[7]),
                        std::stoi(f[8]),
                        std::stoi(f[9]),
                        {}});
    else if (f[0] == "series" && f.size() == 7 && !charts.empty())
      charts.back().series.push_back({f[1], f[2], f[3], f[4], f[5], f[6]});
    else
      ADD_FAILURE() << "chart_series.py printed " << f[0] << " with " << f.size() << " fields";
  }
  return charts;
}

// The workbook's sheet names as openpyxl reads them, each on a line of its own after a
// first line feed.
std::string SheetNames(const std::string& book) {
  return "\n" + Shell(
                    "/usr/bin/python3 -c \"import openpyxl,sys; "
                    "print('\\n'.join(openpyxl.load_workbook(sys.argv[1]).sheetnames))\" '" +
                    book + "'");
}

// No chart of the sheet covers a filled cell, and every series of a chart looks different
// from the others (colour, marker, dash).
void ExpectChartsReadable(const Sheet& ws, const std::vector<Chart>& charts) {
  for (const Chart& c : charts) {
    SCOPED_TRACE(c.title);
    EXPECT_LT(c.fromRow, c.toRow);
    EXPECT_LT(c.fromColumn, c.toColumn);
    for (const auto& [at, text] : ws.Cells())
      EXPECT_FALSE(at.first >= c.fromRow && at.first < c.toRow && at.second >= c.fromColumn &&
                   at.second < c.toColumn)
          << "the chart covers the cell " << at.first << "," << at.second << " '" << text << "'";
    std::set<std::tuple<std::string, std::string, std::string>> looks;
    for (const auto& s : c.series) {
      EXPECT_FALSE(s.colour.empty() || s.marker.empty() || s.dash.empty()) << s.name;
      EXPECT_TRUE(looks.insert({s.colour, s.marker, s.dash}).second)
          << s.name << " looks like an earlier series: " << s.colour << " " << s.marker << " "
          << s.dash;
    }
  }
}

// Characters a text takes in a cell, East Asian ones counted twice (they are about twice as
// wide as a digit).
double DisplayLength(const std::string& text) {
  double n = 0.0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    n += len >= 3 ? 2.0 : 1.0;
    i += len;
  }
  return n;
}

// Every text of the sheet that its right neighbour would cut shows whole: its column is at
// least as wide (openpyxl's widths, in characters; a column without one has the default
// 8.43). Numbers are left out: a narrow column rounds a number, it does not cut it.
void ExpectLabelsWhole(const std::string& book, const std::string& sheet) {
  SCOPED_TRACE(sheet);
  const Sheet ws(book, sheet);
  std::map<int, double> widths;
  for (const auto& f : Lines(Shell("/usr/bin/python3 " SOURCE_DIR "/column_widths.py '" + book +
                                   "' '" + sheet + "'")))
    if (f.size() == 2) widths[std::stoi(f[0])] = std::stod(f[1]);
  int checked = 0;
  for (const auto& [at, text] : ws.Cells()) {
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    if (text.empty() || *end == 0 || !ws.Has(at.first, at.second + 1)) continue;
    const auto w = widths.find(at.second);
    const double width = w == widths.end() ? 8.43 : w->second;
    ++checked;
    EXPECT_GE(width, DisplayLength(text))
        << "'" << text << "' in " << at.first << "," << at.second << " is cut at width " << width;
  }
  EXPECT_GT(checked, 0) << "no label with a neighbour: the check saw nothing";
}

// Turns a column number counted from 1 into letters, last letter first. There is no zero digit,
// hence the c - 1: for 28 the remainder of 27 by 26 is 1, giving "B", then c becomes 1 and gives
// "A", so the result is "AB". Column 0 gives an empty string.
std::string Col(int c) {
  std::string s;
  for (; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

// Builds the absolute reference of one column range, as charts store it: Ref("IE1", 4, 23, 15)
// gives 'IE1'!$O$4:$O$23.
std::string Ref(const std::string& sheet, int r1, int r2, int c) {
  return "'" + sheet + "'!$" + Col(c) + "$" + std::to_string(r1) + ":$" + Col(c) + "$" +
         std::to_string(r2);
}

// The tolerance scales with the larger magnitude, so the order of a and b does not matter. Against
// an exact zero only a difference of about 1e-300 passes, which makes a missing small value fail.
bool Near(double a, double b, double rel) {
  return std::abs(a - b) <= rel * std::max(std::abs(a), std::abs(b)) + 1e-300;
}

// Level of an energy in a cavity as the ER check defines it (Part's formula, own copy).
double CheckLevel(double energy, double volume) {
  // 1.21 and 4e-10 pass through float first and keep their single-precision rounding. With energy
  // and volume both 1 the result is about 145.5, doubling the energy adds about 3.01, and zero
  // energy gives minus infinity.
  return 10.0 * std::log10(343.0 * 343.0 * energy * static_cast<double>(1.21f) / volume /
                           static_cast<double>(4e-10f));
}

// The campaign's input-power files hold what each driven subsystem's load gives it
// (MeasuredLoadCase::inputEnergy); the check and the server take those values as powers.
const sea::MeasuredLoadCase& LoadCase(const PipelineFixture& p, int k) {
  // The match is by name, because the position of a file in the campaign list need not be the
  // position of its load case. The reference returned points into the fixture's data, so the
  // fixture must outlive it.
  const std::string& name = p.Campaign().inputPowerFiles[k].first;
  for (const auto& lc : p.Measured().loadCases)
    if (lc.name == name) return lc;
  // gtest turns the exception into a failure of the running test, so callers need no check of
  // their own.
  throw std::runtime_error("no load case " + name);
}

int CountShown(PipelineFixture& p, unsigned id) { return p.Ui().CountShown(id); }

// ---- the ER check -------------------------------------------------------------------

TEST(ErCheckSheets, VehicleSheetsHoldTheCampaignsPowersRatiosAndLevelsWithTheirCharts) {
  PipelineFixture p("vehicle");
  ASSERT_EQ(p.Build(), 1);
  CIExERCheck check;
  ASSERT_EQ(check.Run(), TRUE);
  p.SaveWorkbook();
  const sea::Model& m = p.Truth();
  const sea::MeasuredData& d = p.Measured();
  const int n = d.bandCount, cases = static_cast<int>(p.Campaign().inputPowerFiles.size());
  ASSERT_GT(cases, 0);
  for (int k = 0; k < cases; ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    const std::string name = "IE" + std::to_string(k + 1);
    const Sheet ws(p.WorkbookPath(), name);
    const auto& lc = LoadCase(p, k);
    std::string file = p.Campaign().inputPowerFiles[k].second;
    EXPECT_EQ(ws.Text(2, 2), WithoutTxt(file));
    EXPECT_EQ(ws.Text(2, 15), "IE");
    // Input subsystems in file order, which is model order.
    std::vector<int> inputs;
    for (const auto& [i, power] : lc.inputEnergy) inputs.push_back(i);
    const int s = static_cast<int>(inputs.size());
    for (int j = 0; j < s; ++j) EXPECT_EQ(ws.Text(3, 16 + j), m.subsystems[inputs[j]].name);
    EXPECT_FALSE(ws.Has(3, 16 + s));
    for (int b = 0; b < n; ++b) {
      EXPECT_DOUBLE_EQ(ws.Number(4 + b, 15), m.frequency(b));
      for (int j = 0; j < s; ++j)
        EXPECT_TRUE(Near(ws.Number(4 + b, 16 + j), lc.inputEnergy.at(inputs[j])[b], 1e-5));
    }
    EXPECT_EQ(ws.Text(n + 6, 15), "ER");
    EXPECT_EQ(ws.Text(n + 6, s + 18), "IEER");
    for (size_t t = 0; t < d.targets.size(); ++t) {
      const int target = d.targets[t];
      const auto& cavity = m.subsystems[target];
      const int r = 3 + static_cast<int>(t) * (n + 5), base = (n + 5) * (static_cast<int>(t) + 1);
      EXPECT_EQ(ws.Text(r - 1, 10), cavity.name);
      EXPECT_EQ(ws.Text(r, 11), "Exp");
      EXPECT_EQ(ws.Text(r, 12), "Calc");
      EXPECT_EQ(ws.Text(base + 2, 15), cavity.name);
      EXPECT_EQ(ws.Text(base + 2, s + 18), cavity.name);
      for (int b = 0; b < n; ++b) {
        double sum = 0.0;
        for (int j = 0; j < s; ++j) {
          const double er = d.er[b][inputs[j]][target];
          const double energy = er * lc.inputEnergy.at(inputs[j])[b];
          sum += energy;
          EXPECT_TRUE(Near(ws.Number(base + 4 + b, 16 + j), er, 1e-5));
          EXPECT_TRUE(Near(ws.Number(base + 4 + b, s + 19 + j), energy, 1e-5));
        }
        EXPECT_TRUE(Near(ws.Number(r + 1 + b, 11), lc.targetSpl[t][b], 1e-5));
        EXPECT_NEAR(ws.Number(r + 1 + b, 12), CheckLevel(sum, cavity.volume), 1e-4);
      }
    }
    // Charts: input powers, and per target levels, ratios and energies.
    const auto charts = Charts(p.WorkbookPath(), name);
    ASSERT_EQ(charts.size(), 1 + 3 * d.targets.size());
    ExpectChartsReadable(ws, charts);
    ExpectLabelsWhole(p.WorkbookPath(), name);
    for (const Chart& c : charts) EXPECT_EQ(c.logX, 10) << c.title;
    EXPECT_EQ(charts[0].title, "IE " + WithoutTxt(file));
    ASSERT_EQ(charts[0].series.size(), static_cast<size_t>(s));
    EXPECT_EQ(charts[0].series[0].x, Ref(name, 4, n + 3, 15));
    EXPECT_EQ(charts[0].series[s - 1].y, Ref(name, 4, n + 3, 15 + s));
    EXPECT_EQ(charts[0].series[0].name, m.subsystems[inputs[0]].name);
    const Chart& level = charts[1];
    EXPECT_EQ(level.title, m.subsystems[d.targets[0]].name + " " + WithoutTxt(file));
    EXPECT_EQ(level.logY, 0);
    EXPECT_EQ(level.xTitle, "Frequency [Hz]");
    ASSERT_EQ(level.series.size(), 2u);
    EXPECT_EQ(level.series[0].name, "Exp");
    EXPECT_EQ(level.series[0].x, Ref(name, 4, n + 3, 10));
    EXPECT_EQ(level.series[0].y, Ref(name, 4, n + 3, 11));
    EXPECT_EQ(level.series[1].y, Ref(name, 4, n + 3, 12));
    const Chart& ratios = charts[2];
    EXPECT_EQ(ratios.logY, 10);
    EXPECT_EQ(ratios.series[0].y, Ref(name, n + 9, 2 * n + 8, 16));
    const Chart& energies = charts[3];
    EXPECT_EQ(energies.series[0].x, Ref(name, n + 9, 2 * n + 8, s + 18));
    EXPECT_EQ(energies.series[s - 1].y, Ref(name, n + 9, 2 * n + 8, 2 * s + 18));
  }
  EXPECT_FALSE(Sheet(p.WorkbookPath(), "INPUT").Text(2, 2).empty());
  // A second run replaces the sheets with the same content.
  const Sheet first(p.WorkbookPath(), "IE1");
  ASSERT_EQ(check.Run(), TRUE);
  p.SaveWorkbook();
  EXPECT_EQ(Sheet(p.WorkbookPath(), "IE1").Cells(), first.Cells());
  EXPECT_EQ(Charts(p.WorkbookPath(), "IE1").size(), 1 + 3 * d.targets.size());
  // Kept for the LibreOffice conversion test.
  if (const char* dir = std::getenv("QELSO_SCREENSHOT_DIR")) {
    fs::create_directories(dir);
    fs::copy_file(p.WorkbookPath(), std::string(dir) + "/reports_er_check.xlsx",
                  fs::copy_options::overwrite_existing);
  }
}

// Edits of one case's input-power file in the project folder, and what the check must do.
struct FileFault {
  const char* name;
  std::function<void(std::vector<std::string>&)> edit;  // empty: the file is removed
  bool sheetWritten;
  const char* mentions = nullptr;  // in the message, besides the file name
};

// Strips the carriage return so that the edits work on the bare text; WriteLines puts it back on
// each line.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  return lines;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& l : lines) out << l << "\r\n";
}

// Index of the first data line of the input-power section.
size_t FirstPowerLine(const std::vector<std::string>& lines) {
  // The data begins two lines below the section header, so a header at index 7 gives 9. The edits
  // then step by two lines and leave the lines between untouched.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "[Input powers]") return i + 2;
  throw std::runtime_error("no input-power section");
}

TEST(ErCheckSheets, AFaultyInputPowerFileIsReportedAndNeverReadOutsideItsBands) {
  const std::vector<FileFault> faults = {
      {"file removed", nullptr, false},
      {"no power in the first band",
       [](std::vector<std::string>& lines) {
         for (size_t i = FirstPowerLine(lines); i < lines.size(); i += 2) {
           const size_t a = lines[i].find('\t'), b = lines[i].find('\t', a + 1);
           lines[i] = lines[i].substr(0, a) + "\t0" + lines[i].substr(b);
         }
       },
       true},
      {"fewer values than bands",
       [](std::vector<std::string>& lines) {
         for (size_t i = FirstPowerLine(lines); i < lines.size(); i += 2)
           lines[i] = lines[i].substr(0, lines[i].rfind('\t'));
       },
       true},
      // The first data line gives the band count of a table of bands x items.
      {"a first data line of 100000 values",
       [](std::vector<std::string>& lines) {
         std::string& line = lines[FirstPowerLine(lines)];
         line = line.substr(0, line.find('\t'));
         for (int v = 0; v < 100000; ++v) line += "\t1";
       },
       false, "holds 100000 values per line, more than the 21 bands"},
  };
  for (const FileFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    PipelineFixture p("small");
    const std::string file = p.Campaign().inputPowerFiles[0].second;
    const std::string path = p.Folder() + file;
    if (!fault.edit) {
      fs::remove(path);
    } else {
      auto lines = ReadLines(path);
      fault.edit(lines);
      WriteLines(path, lines);
    }
    // Opens the servers on the working copies; the check needs no build.
    p.Brix();
    p.Excel();
    const bool allClean =
        fault.sheetWritten && std::string(fault.name) == "fewer values than bands";
    CIExERCheck check;
    EXPECT_EQ(check.Run(), allClean ? TRUE : FALSE);
    p.SaveWorkbook();
    const auto& shown = p.Ui().shown();
    if (!allClean) {
      ASSERT_FALSE(shown.empty());
      EXPECT_NE(shown.back().text.find(file), std::string::npos) << shown.back().text;
      if (fault.mentions)
        EXPECT_NE(shown.back().text.find(fault.mentions), std::string::npos) << shown.back().text;
    }
    const int n = p.Measured().bandCount;
    const int cases = static_cast<int>(p.Campaign().inputPowerFiles.size());
    for (int k = 1; k < cases; ++k)
      EXPECT_EQ(Sheet(p.WorkbookPath(), "IE" + std::to_string(k + 1)).Text(2, 15), "IE");
    const std::string books = Shell(
        "/usr/bin/python3 -c \"import openpyxl,sys; "
        "print('\\n'.join(openpyxl.load_workbook(sys.argv[1]).sheetnames))\" '" +
        p.WorkbookPath() + "'");
    EXPECT_EQ(books.find("IE1\n") != std::string::npos, fault.sheetWritten) << books;
    if (!fault.sheetWritten) continue;
    const Sheet ws(p.WorkbookPath(), "IE1");
    for (const auto& [at, text] : ws.Cells())
      EXPECT_EQ(text.find("inf"), std::string::npos) << at.first << "," << at.second;
    const std::string lastBand = fault.edit && std::string(fault.name) == "fewer values than bands"
                                     ? std::string("short")
                                     : std::string("zero");
    for (size_t t = 0; t < p.Measured().targets.size(); ++t) {
      const int r = 3 + static_cast<int>(t) * (n + 5);
      // The band without power has no predicted level: an empty cell, never "-inf".
      const int emptyBand = lastBand == "zero" ? 0 : n - 1;
      EXPECT_FALSE(ws.Has(r + 1 + emptyBand, 12));
      EXPECT_TRUE(ws.Has(r + 1 + emptyBand, 11));
      EXPECT_TRUE(ws.Has(r + 1 + (emptyBand == 0 ? 1 : 0), 12));
    }
  }
}

TEST(ErCheckSheets, AnAbsentRatioLeavesItsCellsEmptyAndOutOfTheSum) {
  // The measured ER of the first input subsystem of the first case into the first target is
  // absent (the sentinel) in band 2.
  int input = -1, target = -1;
  PipelineOptions options;
  // The edit runs while the fixture is being constructed and fills input and target by reference,
  // so both are valid only after that.
  options.editCampaign = [&](sea::ProjectFile& c) {
    const auto& lc = c.measured.loadCases.front();
    input = lc.inputEnergy.begin()->first;
    target = c.measured.targets.front();
    // Bands count from 0, so this is the third band, and the other bands of the same pair keep
    // their ratios.
    c.measured.er[2][input][target] = kNoValue;
  };
  PipelineFixture p("small", options);
  p.Brix();
  p.Excel();
  CIExERCheck check;
  ASSERT_EQ(check.Run(), TRUE);
  p.SaveWorkbook();
  // The INPUT case of that load case.
  int k = 0;
  while (p.Campaign().inputPowerFiles[k].first != p.Measured().loadCases.front().name) ++k;
  const Sheet ws(p.WorkbookPath(), "IE" + std::to_string(k + 1));
  const auto& lc = LoadCase(p, k);
  const int n = p.Measured().bandCount, s = static_cast<int>(lc.inputEnergy.size());
  const int base = n + 5;
  // Row base + 4 + 2 is band 2 in the first target's block. Column 16 is the ratio of the first
  // input and column s + 19 its energy; both must be empty, not zero.
  EXPECT_FALSE(ws.Has(base + 4 + 2, 16));
  EXPECT_FALSE(ws.Has(base + 4 + 2, s + 19));
  EXPECT_TRUE(ws.Has(base + 4 + 1, 16));
  double sum = 0.0;
  int j = 0;
  for (const auto& [i, power] : lc.inputEnergy) {
    // Skips the first input, whose ratio is the absent one, and adds ratio times power for the
    // others. The case needs at least two inputs, otherwise the sum is 0 and the expected level is
    // minus infinity.
    if (j++ > 0) sum += p.Measured().er[2][i][target] * power[2];
  }
  // Row 6 is band 2 of the first target's level table, whose header is at row 3.
  EXPECT_NEAR(ws.Number(3 + 1 + 2, 12), CheckLevel(sum, p.Truth().subsystems[target].volume), 1e-4);
}

// The ER modification report of the OUTPUT sheet: the pairs' names show whole, and so do the
// labels the sheet took over from INPUT.
TEST(OutputSheet, ModifiedPairsShowTheirNamesWhole) {
  PipelineFixture p("small");
  ASSERT_EQ(p.Build(), 1);
  CQELSOModelInfo& mi = p.Info();
  const std::vector<double> ratios(mi.FreqList.size(), 1.5);
  mi.ModifiedErPairs = {{"AVeryLongSourceSubsystemNameOfTheReport-F",
                         "AReceiverNameLongerThanAnyInputLabel-", ratios},
                        {"Src-", "Rcv-F", ratios}};
  ASSERT_EQ(mi.MakeOutputSheet(), 1);
  mi.WriteErModificationReport(0.25);
  p.SaveWorkbook();
  const Sheet ws(p.WorkbookPath(), "OUTPUT");
  bool found = false;
  for (const auto& [at, text] : ws.Cells())
    found = found || text == "AVeryLongSourceSubsystemNameOfTheReport-F";
  ASSERT_TRUE(found);
  ExpectLabelsWhole(p.WorkbookPath(), "OUTPUT");
}

// ---- the input-power check -------------------------------------------------------------

// An INPUT sheet whose counts down column B give more band rows and target blocks than a
// worksheet can hold: a file-name row of `cases` cases, a level header, `bands` band rows,
// then `targets` target headers in a row.
void OversizedInputSheet(CExcelWrapper& x, int bands, int targets, int cases) {
  if (const int at = x.FindSheet("INPUT"); at > 0) x.DeleteSheet(at);
  x.AddSheet("INPUT", 1);
  x.SetCellText(1, 2, "File Name");
  for (int k = 0; k < cases; ++k)
    x.SetCellText(1, 3 + k, ("case" + std::to_string(k + 1) + ".txt").c_str());
  x.SetCellText(2, 2, inputsheet::kLevelHeader);
  for (int b = 0; b < bands; ++b) x.SetCellText(3 + b, 2, "100");
  for (int t = 0; t < targets; ++t) {
    x.SetCellText(3 + bands + t, 2, inputsheet::kTargetHeader);
    x.SetCellText(3 + bands + t, 3, "Cav");
  }
}

TEST(OversizedInputSheets, TheErCheckAndThePostProcessorRefuseThemWithTheirCounts) {
  PipelineFixture p("small");
  p.Brix();
  // 600 blocks of 2000 band rows cannot be on one sheet.
  OversizedInputSheet(p.Excel(), 2000, 600, 1);
  CIExERCheck check;
  EXPECT_EQ(check.Run(), FALSE);
  ASSERT_EQ(CountShown(p, res::IDP_INPUT_SHEET_TOO_LARGE), 1);
  EXPECT_EQ(p.Ui().shown().back().args, (MsgArgs{"2000", "600", "1"}));
  EXPECT_EQ(p.Excel().FindSheet("IE1"), -1);

  // The post-processor's levels are [band][target][record]: blocks that cannot be on a sheet,
  // or more levels than a sheet of such blocks holds.
  const struct { int bands, targets, records; } cases[] = {{2000, 600, 1}, {4000, 250, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bands) + " bands, " + std::to_string(c.records) + " records");
    OversizedInputSheet(p.Excel(), c.bands, c.targets, 1);
    p.Ui().ClearShown();
    const std::vector<tagPlotData> records(c.records, tagPlotData{0, "case", "R1", "IE1"});
    std::vector<std::string> targets;
    ExpLevels levels;
    CPostProcessor pp;
    pp.ReadExperimentalSpl(records, targets, levels);
    EXPECT_TRUE(levels.empty());
    EXPECT_TRUE(targets.empty());
    ASSERT_EQ(CountShown(p, res::IDP_INPUT_SHEET_TOO_LARGE), 1);
    EXPECT_EQ(
        p.Ui().shown().back().args,
        (MsgArgs{std::to_string(c.bands), std::to_string(c.targets), std::to_string(c.records)}));
  }
}

TEST(InputPowerCheckSheets, EveryImportedSetGetsItsStoredSortedAndSplitPowers) {
  PipelineFixture p("vehicle");
  ASSERT_EQ(p.Build(), 1);
  // No imported set yet: no sheet, success.
  CNgIPCheck check;
  EXPECT_EQ(check.Run(), TRUE);
  ASSERT_EQ(p.Project().GetResults()->Calculate(), 1);  // imports every case's powers
  ASSERT_EQ(check.Run(), TRUE);
  p.SaveWorkbook();
  const sea::Model& m = p.Truth();
  const int n = p.Measured().bandCount;
  int sheets = 0;
  for (size_t k = 0; k < p.Campaign().inputPowerFiles.size(); ++k) {
    const std::string name = "NIPC" + std::to_string(k + 1);
    const Sheet ws(p.WorkbookPath(), name);
    ASSERT_GT(ws.Size(), 0u) << name;
    ++sheets;
    // The sheet names its set; find the load case whose powers it holds by that name.
    const sea::MeasuredLoadCase* lc = nullptr;
    for (const auto& c : p.Measured().loadCases)
      if (ws.Text(2, 2) == c.name) lc = &c;
    ASSERT_NE(lc, nullptr) << ws.Text(2, 2);
    std::vector<int> stored;
    for (const auto& [i, power] : lc->inputEnergy) stored.push_back(i);
    std::vector<int> sorted;
    for (int i : stored)
      if (m.subsystems[i].wave == "-F") sorted.push_back(i);
    for (int i : stored)
      if (m.subsystems[i].wave != "-F") sorted.push_back(i);
    const char* titles[] = {"Input Power", "Input Power(Sort)", "Input Power(+)", "Input Power(-)"};
    const int tops[] = {4, 33, 63, 93};
    for (int block = 0; block < 4; ++block) {
      const int top = tops[block];
      EXPECT_EQ(ws.Text(top, 15), titles[block]);
      const auto& order = block == 0 ? stored : sorted;
      for (size_t j = 0; j < order.size(); ++j) {
        EXPECT_EQ(ws.Text(top + 1, 16 + static_cast<int>(j)), m.subsystems[order[j]].fullName());
        for (int b = 0; b < n; ++b) {
          const double v = lc->inputEnergy.at(order[j])[b];
          const int r = top + 2 + b, c = 16 + static_cast<int>(j);
          if (block < 2 || (block == 2 && v >= 0)) {
            EXPECT_TRUE(Near(ws.Number(r, c), v, 1e-5))
                << r << "," << c << " " << ws.Text(r, c) << " vs " << v;
          } else if (block == 3 && v < 0) {
            EXPECT_TRUE(Near(ws.Number(r, c), -v, 1e-5));
          } else {
            EXPECT_FALSE(ws.Has(r, c));
          }
        }
      }
      EXPECT_DOUBLE_EQ(ws.Number(top + 2, 15), m.frequency(0));
    }
    const auto charts = Charts(p.WorkbookPath(), name);
    ASSERT_EQ(charts.size(), 4u);
    ExpectChartsReadable(ws, charts);
    ExpectLabelsWhole(p.WorkbookPath(), name);
    // A split block without any value keeps its chart, which says so.
    bool positive = false, negative = false;
    for (const auto& [i, power] : lc->inputEnergy)
      for (int b = 0; b < n; ++b) (power[b] >= 0 ? positive : negative) = true;
    const std::string notes[] = {"", "", positive ? "" : " (no positive power)",
                                 negative ? "" : " (no negative power)"};
    for (int block = 0; block < 4; ++block) {
      EXPECT_EQ(charts[block].logX, 10);
      EXPECT_EQ(charts[block].title,
                std::string(titles[block]) + " " + ws.Text(2, 2) + notes[block]);
      ASSERT_EQ(charts[block].series.size(), stored.size());
      EXPECT_EQ(charts[block].series[0].x, Ref(name, tops[block] + 2, tops[block] + n + 1, 15));
      EXPECT_EQ(charts[block].series.back().y, Ref(name, tops[block] + 2, tops[block] + n + 1,
                                                   15 + static_cast<int>(stored.size())));
    }
  }
  EXPECT_EQ(sheets, static_cast<int>(p.Campaign().inputPowerFiles.size()));
}

// The sort is stable: Panel1-F stays ahead of Panel2-F, and among the rest Cav1- stays ahead of
// Beam1-S although that is not alphabetical.
TEST(InputPowerCheckSheets, FlexuralSubsystemsSortFirstInListOrder) {
  EXPECT_EQ(CNgIPCheck::SortFlexuralFirst({"Cav1-", "Panel1-F", "Beam1-S", "Panel2-F"}),
            (std::vector<std::string>{"Panel1-F", "Panel2-F", "Cav1-", "Beam1-S"}));
}

// A subsystem measured twice: one data set holding two power functions on it. Each keeps
// its own values in every block (the sorted and split blocks too).
TEST(InputPowerCheckSheets, TwoFunctionsOnOneSubsystemKeepTheirOwnValues) {
  PipelineFixture p("small");
  p.Brix();
  p.Excel();
  const std::string path = p.Folder() + p.Campaign().inputPowerFiles[0].second;
  auto lines = ReadLines(path);
  // The items in file order as (name, values), the independent truth of the sheet.
  std::vector<std::pair<std::string, std::vector<double>>> items;
  for (size_t i = FirstPowerLine(lines); i < lines.size(); i += 2) {
    const auto f = Lines(lines[i])[0];
    std::vector<double> v;
    for (size_t j = 1; j < f.size(); ++j) v.push_back(std::atof(f[j].c_str()));
    items.emplace_back(f[0], v);
  }
  ASSERT_GE(items.size(), 2u);
  // The second function of the first subsystem: other values, some of them negative.
  auto twice = items.front();
  std::string line = twice.first;
  for (size_t b = 0; b < twice.second.size(); ++b) {
    twice.second[b] = (b % 2 ? -3.0 : 7.0) * (1.0 + static_cast<double>(b)) * 1e-3;
    char buf[32];
    std::snprintf(buf, sizeof buf, "\t%.9g", twice.second[b]);
    line += buf;
  }
  lines.push_back("[" + twice.first + "]\t5");
  lines.push_back(line);
  items.push_back(twice);
  const std::string twicePath = p.Folder() + "Twice.txt";
  WriteLines(twicePath, lines);
  ASSERT_FALSE(p.Brix().ImportData(twicePath, "").empty());
  CNgIPCheck check;
  ASSERT_EQ(check.Run(), TRUE);
  p.SaveWorkbook();
  const Sheet ws(p.WorkbookPath(), "NIPC1");
  auto flexural = [](const std::string& n) {
    return n.size() >= 2 && n.compare(n.size() - 2, 2, "-F") == 0;
  };
  std::vector<size_t> sorted;
  for (size_t i = 0; i < items.size(); ++i)
    if (flexural(items[i].first)) sorted.push_back(i);
  for (size_t i = 0; i < items.size(); ++i)
    if (!flexural(items[i].first)) sorted.push_back(i);
  const int n = static_cast<int>(twice.second.size());
  const int tops[] = {4, 33, 63, 93};
  for (int block = 0; block < 4; ++block) {
    for (size_t j = 0; j < items.size(); ++j) {
      const size_t item = block == 0 ? j : sorted[j];
      const int c = 16 + static_cast<int>(j);
      SCOPED_TRACE("block " + std::to_string(block) + " column " + std::to_string(c));
      EXPECT_EQ(ws.Text(tops[block] + 1, c), items[item].first);
      for (int b = 0; b < n; ++b) {
        const double v = items[item].second[b];
        const int r = tops[block] + 2 + b;
        if (block < 2 || (block == 2 && v >= 0))
          EXPECT_TRUE(Near(ws.Number(r, c), v, 1e-5)) << ws.Text(r, c) << " vs " << v;
        else if (block == 3 && v < 0)
          EXPECT_TRUE(Near(ws.Number(r, c), -v, 1e-5)) << ws.Text(r, c) << " vs " << -v;
        else
          EXPECT_FALSE(ws.Has(r, c)) << ws.Text(r, c);
      }
    }
  }
  // Negative powers here: the split charts carry no note.
  const auto charts = Charts(p.WorkbookPath(), "NIPC1");
  ASSERT_EQ(charts.size(), 4u);
  EXPECT_EQ(charts[3].title, "Input Power(-) " + ws.Text(2, 2));
  EXPECT_EQ(charts[3].series.size(), items.size());
  ExpectChartsReadable(ws, charts);
}

// ---- the post-processor ----------------------------------------------------------------

// The names the results step gave the cases (INPUT row 17), in INPUT order.
std::vector<std::string> CaseNames(PipelineFixture& p) {
  CExcelWrapper& x = p.Excel();
  // GetCellText takes no sheet, so INPUT is selected first, and it is still selected when this
  // returns.
  x.SelectSheet(x.FindSheet("INPUT"));
  std::vector<std::string> names;
  for (size_t k = 0; k < p.Campaign().inputPowerFiles.size(); ++k)
    names.push_back(x.GetCellText(CQELSOResults::kNameRow, 3 + static_cast<long>(k)));
  return names;
}

// Adds levels as energies, not as decibels: two levels of 60 give about 63.01. An empty list gives
// minus infinity.
double Level(const std::vector<double>& energies) {
  double e = 0.0;
  for (double v : energies) e += std::pow(10.0, v / 10.0);
  return 10.0 * std::log10(e);
}

// Every test starts from its own built project with computed results and a saved workbook. The
// order in SetUp matters: the results step writes the case names that CaseNames then reads. A
// failed assertion there keeps the test body from running.
class PostProcessed : public ::testing::Test {
 protected:
  void SetUp() override {
    p_ = std::make_unique<PipelineFixture>(fixture_);
    ASSERT_EQ(p_->Build(), 1);
    ASSERT_EQ(p_->Project().GetResults()->Calculate(), 1);
    p_->SaveWorkbook();
    names_ = CaseNames(*p_);
  }
  // Makes one record per case, each on a sheet of its own (R1, R2 and so on), for the measured
  // target at the given index. Tests change the copy they get, for example to put two records on
  // one sheet.
  PostProcessorChoices Choices(int target) {
    PostProcessorChoices c;
    c.target = p_->Truth().subsystems[p_->Measured().targets[target]].name;
    c.modelPath1 = p_->ModelPath();
    c.summary = 1;
    for (size_t k = 0; k < names_.size(); ++k)
      c.list1.push_back({1, "case " + std::to_string(k), "R" + std::to_string(k + 1), names_[k]});
    return c;
  }
  std::string fixture_ = "vehicle";
  std::unique_ptr<PipelineFixture> p_;
  std::vector<std::string> names_;
};

TEST_F(PostProcessed, VehicleResultSheetsHoldTheTruthsLevelsAndContributions) {
  PipelineFixture& p = *p_;
  const sea::Model& m = p.Truth();
  const sea::MeasuredData& d = p.Measured();
  const int n = d.bandCount;
  const int t = 0, target = d.targets[t];
  const std::string targetName = m.subsystems[target].name;
  CPostProcessor pp;
  ASSERT_EQ(pp.RunWithExperiment(Choices(t)), TRUE);
  const std::string book = p.WorkbookPath();
  for (size_t k = 0; k < names_.size(); ++k) {
    SCOPED_TRACE(names_[k]);
    const std::string sheet = "R" + std::to_string(k + 1);
    const Sheet ws(book, sheet);
    const auto& lc = LoadCase(p, static_cast<int>(k));
    const auto powers = m.powersOf({lc.name, lc.inputPower});
    const auto truth = sea::solve(m, powers);
    const auto spl = sea::splOf(m, truth, target);
    const auto inputs = sea::inputContribution(m, powers, target);
    const auto flows = sea::powerContribution(m, truth, target);
    EXPECT_EQ(ws.Text(2, 1), "1");
    EXPECT_EQ(ws.Text(2, 2), "*");
    EXPECT_EQ(ws.Text(8, 2), "Result" + names_[k]);
    EXPECT_EQ(ws.Text(100, 1), "Result" + names_[k]);
    EXPECT_EQ(ws.Text(102, 1), targetName);
    EXPECT_EQ(ws.Text(103, 2), "Exp");
    EXPECT_EQ(ws.Text(103, 8), "Diff");
    for (int b = 0; b < n; ++b) {
      const int r = 104 + b;
      EXPECT_DOUBLE_EQ(ws.Number(r, 1), m.frequency(b));
      EXPECT_TRUE(Near(ws.Number(r, 2), lc.targetSpl[t][b], 1e-5));
      EXPECT_NEAR(ws.Number(r, 3), spl[b], 0.05);
      EXPECT_NEAR(ws.Number(r, 8), ws.Number(r, 3) - ws.Number(r, 2), 1e-3);
    }
    // Input contributions: structures first, then cavities, each sorted; in dB, and summed
    // as energies they give the level.
    std::vector<std::string> structures, others;
    for (int i : inputs.inputs)
      (m.subsystems[i].isAcoustic() ? others : structures).push_back(m.subsystems[i].name);
    std::sort(structures.begin(), structures.end());
    std::sort(others.begin(), others.end());
    structures.insert(structures.end(), others.begin(), others.end());
    for (size_t j = 0; j < structures.size(); ++j)
      EXPECT_EQ(ws.Text(127, 2 + static_cast<int>(j)), structures[j]);
    EXPECT_FALSE(ws.Has(127, 2 + static_cast<int>(structures.size())));
    for (int b = 0; b < n; ++b) {
      std::vector<double> levels;
      for (size_t j = 0; j < structures.size(); ++j) {
        const int i = m.require(structures[j]);
        const size_t at =
            std::find(inputs.inputs.begin(), inputs.inputs.end(), i) - inputs.inputs.begin();
        const double truthDb = sea::energyToSpl(inputs.energy[b][at], m.subsystems[target].volume);
        const double v = ws.Number(128 + b, 2 + static_cast<int>(j));
        EXPECT_NEAR(v, truthDb, 0.05) << structures[j] << " band " << b;
        levels.push_back(v);
      }
      EXPECT_NEAR(Level(levels), ws.Number(104 + b, 3), 1e-3);
    }
    // Power contributions: every subsystem coupled to the target, structures first.
    std::vector<std::string> coupledS, coupledA;
    for (int j = 0; j < m.size(); ++j)
      if (j != target && m.isConnected(j, target))
        (m.subsystems[j].isAcoustic() ? coupledA : coupledS).push_back(m.subsystems[j].name);
    std::sort(coupledS.begin(), coupledS.end());
    std::sort(coupledA.begin(), coupledA.end());
    coupledS.insert(coupledS.end(), coupledA.begin(), coupledA.end());
    for (size_t j = 0; j < coupledS.size(); ++j) {
      EXPECT_EQ(ws.Text(152, 2 + static_cast<int>(j)), coupledS[j]);
      const int i = m.require(coupledS[j]);
      for (int b = 0; b < n; ++b) {
        // A level below 1e-6 dB re 1 pW is written as 0.
        const double db = 10.0 * std::log10(flows[b][i] / 1e-12);
        EXPECT_NEAR(ws.Number(153 + b, 2 + static_cast<int>(j)), db < 1e-6 ? 0.0 : db, 0.05)
            << coupledS[j] << " band " << b;
      }
    }
    const auto charts = Charts(book, sheet);
    ASSERT_EQ(charts.size(), 3u);
    ExpectChartsReadable(ws, charts);
    ExpectLabelsWhole(book, sheet);
    // The power contributions of the vehicle's target come from more subsystems than there
    // are series colours.
    EXPECT_GT(charts[2].series.size(), 10u);
    for (const Chart& c : charts) EXPECT_EQ(c.logX, 10);
    ASSERT_EQ(charts[0].series.size(), 2u);
    EXPECT_EQ(charts[0].series[0].x, Ref(sheet, 104, 103 + n, 1));
    EXPECT_EQ(charts[0].series[1].y, Ref(sheet, 104, 103 + n, 3));
    EXPECT_EQ(charts[0].title, targetName + " Result" + names_[k]);
    EXPECT_EQ(charts[1].series.size(), structures.size());
    EXPECT_EQ(charts[1].series[0].y, Ref(sheet, 128, 127 + n, 2));
    EXPECT_EQ(charts[2].series.size(), coupledS.size());
    EXPECT_EQ(charts[2].series.back().y,
              Ref(sheet, 153, 152 + n, 1 + static_cast<int>(coupledS.size())));
  }
  // Accuracy summary: per record and target the measured and computed levels, and the
  // mean difference per target on sheet B.
  const std::string a = LoadStringId(res::IDS_SHEET_SUMMARY_A),
                    b = LoadStringId(res::IDS_SHEET_SUMMARY_B);
  const Sheet sa(book, a), sb(book, b);
  const int records = static_cast<int>(names_.size());
  for (int i = 0; i < records; ++i) {
    const int c = 6 * records + 22 + 6 * i;
    EXPECT_EQ(sa.Text(6, c - 2), "Result" + names_[i]);
    EXPECT_EQ(sa.Text(7, 2 + 6 * i), "Result" + names_[i]);
    EXPECT_EQ(sb.Text(8, 3 + i), "Result" + names_[i]);
    const auto& lc = LoadCase(p, i);
    const auto truth = sea::solve(m, m.powersOf({lc.name, lc.inputPower}));
    for (size_t tt = 0; tt < d.targets.size(); ++tt) {
      const int r = (n + 5) * static_cast<int>(tt) + 10;
      EXPECT_EQ(sa.Text(r - 2, c - 2), m.subsystems[d.targets[tt]].name);
      const auto spl = sea::splOf(m, truth, d.targets[tt]);
      double sum = 0.0;
      for (int band = 0; band < n; ++band) {
        EXPECT_TRUE(Near(sa.Number(r + band, c - 1), lc.targetSpl[tt][band], 1e-5));
        EXPECT_NEAR(sa.Number(r + band, c), spl[band], 0.05);
        sum += sa.Number(r + band, c) - sa.Number(r + band, c - 1);
      }
      EXPECT_EQ(sb.Text(9 + static_cast<int>(tt), 2), m.subsystems[d.targets[tt]].name);
      EXPECT_NEAR(sb.Number(9 + static_cast<int>(tt), 3 + i), sum / n, 1e-3);
    }
  }
  const auto summaryCharts = Charts(book, a);
  ExpectChartsReadable(sa, summaryCharts);
  ExpectLabelsWhole(book, b);
  ExpectLabelsWhole(book, "INPUT");
  ExpectLabelsWhole(book, "OUTPUT");
  EXPECT_EQ(summaryCharts.size(), static_cast<size_t>(records) * d.targets.size());
  ASSERT_FALSE(summaryCharts.empty());
  const int c0 = 6 * records + 22;
  EXPECT_EQ(summaryCharts[0].series[0].x, Ref(a, 10, 9 + n, c0 - 2));
  EXPECT_EQ(summaryCharts[0].series[1].y, Ref(a, 10, 9 + n, c0));
  if (const char* dir = std::getenv("QELSO_SCREENSHOT_DIR")) {
    fs::create_directories(dir);
    fs::copy_file(book, std::string(dir) + "/reports_results.xlsx",
                  fs::copy_options::overwrite_existing);
  }
}

TEST_F(PostProcessed, TwoRecordsOnOneSheetStackTheirBlocksAndMatchWholeNames) {
  PipelineFixture& p = *p_;
  // Records named "X" and "X1"...: the measured column of a record comes from the INPUT
  // column of exactly its name. Rename case 1's column to the name of case 0 plus "0".
  CExcelWrapper& x = p.Excel();
  ASSERT_GE(names_.size(), 2u);
  x.SelectSheet(x.FindSheet("INPUT"));
  const std::string longer = names_[0] + "0";
  // Cases start at column 3, so column 4 is case 1. Its new name begins with the whole name of
  // case 0, which a search by prefix would confuse.
  x.SetCellText(CQELSOResults::kNameRow, 4, longer.c_str());
  PostProcessorChoices c = Choices(0);
  c.summary = 0;
  c.list1 = {{0, "a", "Both", longer}, {0, "b", "Both", names_[0]}};
  std::vector<std::string> targets;
  ExpLevels levels;
  CPostProcessor pp;
  pp.ReadExperimentalSpl(c.list1, targets, levels);
  ASSERT_FALSE(levels.empty());
  const auto& lc0 = LoadCase(p, 0);
  const auto& lc1 = LoadCase(p, 1);
  // The last index is the record's position in list1. Record 1 is case 0, and record 0 is the
  // renamed case 1, so a mix-up of the two names shows here.
  EXPECT_TRUE(Near(levels[0][0][1], lc0.targetSpl[0][0], 1e-5));
  EXPECT_TRUE(Near(levels[0][0][0], lc1.targetSpl[0][0], 1e-5));
  // The first record has no result element ("Result" + longer): passed over; the second
  // is block 1.  A second pass with the same record makes block 2 at row 200.
  ASSERT_EQ(pp.RunWithExperiment(c), TRUE);
  // Run takes its records and the model path from these members, so the test sets them itself for
  // the extra pass.
  pp.m_arrPlotData = {{0, "b", "Both", names_[0]}};
  pp.m_strResultProjectPath = p.ModelPath();
  ASSERT_EQ(pp.Run(0, targets, levels), TRUE);
  p.SaveWorkbook();
  const Sheet ws(p.WorkbookPath(), "Both");
  EXPECT_EQ(ws.Text(2, 1), "2");
  EXPECT_EQ(ws.Text(100, 1), "Result" + names_[0]);
  EXPECT_EQ(ws.Text(200, 1), "Result" + names_[0]);
  // Block 2 has its title in column 6 * 2 - 4 = 8 of row 8, beside that of block 1 in column 2.
  EXPECT_EQ(ws.Text(8, 8), "Result" + names_[0]);
  // Both blocks come from the same record, so their computed levels must be identical.
  EXPECT_EQ(ws.Number(104, 3), ws.Number(204, 3));
  // Three charts for each block; the second block adds its own and keeps those of the first.
  EXPECT_EQ(Charts(p.WorkbookPath(), "Both").size(), 6u);
}

// The record count in A2 is whatever the sheet holds: a block is placed on the sheet all the
// same (row 100 k, column 6 k - 4), never before row 1.
TEST_F(PostProcessed, ARecordCountEditedInTheSheetKeepsTheBlockOnTheSheet) {
  PipelineFixture& p = *p_;
  // count is the text put into A2 before the run, and k is the block the run must use and then
  // store there. A count of 2 leads to block 3, at row 300 and column 14; a negative or unreadable
  // one leads to block 1.
  const struct {
    const char* count;
    int k;
  } cases[] = {{"-7", 1}, {"junk", 1}, {"2", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    CExcelWrapper& x = p.Excel();
    // The sheet is added in the first round only. Later rounds reuse it, blocks included, and
    // overwrite just the count.
    if (x.FindSheet("Both") < 1) x.AddSheet("Both", 1);
    x.SelectSheet(x.FindSheet("Both"));
    x.SetCellText(2, 1, c.count);
    CPostProcessor pp;
    pp.m_strTarget = Choices(0).target;
    pp.m_arrPlotData = {{0, "b", "Both", names_[0]}};
    pp.m_strResultProjectPath = p.ModelPath();
    // Empty targets and levels are allowed: the block is written without any experimental data.
    ASSERT_EQ(pp.Run(0, {}, {}), TRUE);
    p.SaveWorkbook();
    const Sheet ws(p.WorkbookPath(), "Both");
    EXPECT_EQ(ws.Text(2, 1), std::to_string(c.k));
    EXPECT_EQ(ws.Text(100 * c.k, 1), "Result" + names_[0]);
    EXPECT_EQ(ws.Text(8, 6 * c.k - 4), "Result" + names_[0]);
  }
}

TEST_F(PostProcessed, TheProjectsOwnSheetsAreRefusedAsResultSheets) {
  PipelineFixture& p = *p_;
  // Creates the IE sheets, so that there is a real IE1 that a wrongly accepted name could destroy.
  CIExERCheck check;
  ASSERT_EQ(check.Run(), TRUE);
  for (const std::string& reserved : std::vector<std::string>{
           "INPUT", "OUTPUT", "IE1", "NIPC2", LoadStringId(res::IDS_SHEET_SUMMARY_A)}) {
    SCOPED_TRACE(reserved);
    PostProcessorChoices c = Choices(0);
    // The reserved name goes on the last record, so the whole list must be checked before the
    // first record's sheet is touched. That is why R1 must not exist afterwards.
    c.list1.back().strSheet = reserved;
    p.Ui().ClearShown();
    CPostProcessor pp;
    EXPECT_EQ(pp.RunWithExperiment(c), FALSE);
    ASSERT_EQ(CountShown(p, res::IDP_RESULT_SHEET_RESERVED), 1);
    EXPECT_EQ(p.Ui().shown().back().args, MsgArgs{reserved});
    // Nothing was deleted or written.
    EXPECT_EQ(p.Excel().FindSheet("R1"), -1);
    EXPECT_GT(p.Excel().FindSheet("INPUT"), 0);
    EXPECT_GT(p.Excel().FindSheet("IE1"), 0);
  }
  // "IE1x" is no check sheet.
  EXPECT_FALSE(CPostProcessor::IsReservedSheetName("IE1x"));
  // A prefix alone is not reserved; it takes a number after it, as in NIPC2, and nothing behind
  // the number.
  EXPECT_FALSE(CPostProcessor::IsReservedSheetName("NIPC"));
}

TEST_F(PostProcessed, TheExperimentWorkbookIsOnlyReadAndTheResultsGoToTheProjectWorkbook) {
  PipelineFixture& p = *p_;
  // The engineer's experiment workbook: a copy of the project workbook.
  const std::string experiment = p.Folder() + "Experiment.xlsx";
  fs::copy_file(p.WorkbookPath(), experiment);
  // The time and the bytes are both taken before the run. Comparing the time as well catches a
  // save that writes the same content again.
  const auto before = fs::last_write_time(experiment);
  std::ifstream in(experiment, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  PostProcessorChoices c = Choices(0);
  c.experiment = true;
  c.modelPath2 = p.ModelPath();
  c.list2 = {{0, "second", "Second", names_[0]}};
  // The answers are queued before the run, because RunWithExperiment asks its questions while it
  // works.
  p.Ui().QueueAnswer(res::IDP_ASK_EXPERIMENT_WORKBOOK, IDYES);
  p.Ui().QueueFileAnswer(experiment);
  CPostProcessor pp;
  ASSERT_EQ(pp.RunWithExperiment(c), TRUE);
  std::ifstream again(experiment, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), bytes);
  EXPECT_EQ(fs::last_write_time(experiment), before);
  // The second pass wrote into the project workbook, with the experiment's levels.
  const Sheet ws(p.WorkbookPath(), "Second");
  EXPECT_TRUE(Near(ws.Number(104, 2), LoadCase(p, 0).targetSpl[0][0], 1e-5));
  EXPECT_EQ(Sheet(p.WorkbookPath(), "R1").Text(100, 1), "Result" + names_[0]);
  // A workbook that cannot be opened: told, and the passes go on without its levels.
  p.Ui().QueueAnswer(res::IDP_ASK_EXPERIMENT_WORKBOOK, IDYES);
  // No file of this name was created, so opening it must fail.
  p.Ui().QueueFileAnswer(p.Folder() + "missing-signature.xlsx");
  p.Ui().ClearShown();
  CPostProcessor pp2;
  EXPECT_EQ(pp2.RunWithExperiment(c), TRUE);
  EXPECT_EQ(CountShown(p, res::IDP_WORKBOOK_OPEN_FAILED), 1);
  // A sheet named only by list 2 is not deleted first: its blocks go on from the last run.
  EXPECT_EQ(Sheet(p.WorkbookPath(), "Second").Text(2, 1), "2");
}

TEST_F(PostProcessed, CalcOnlyRemovesSheet1BeforeItsOneSave) {
  PipelineFixture& p = *p_;
  // The stand-alone post-processor: a new, saved workbook is open.
  const std::string book = p.Folder() + "Result.xlsx";
  // This test works on a new workbook instead of the project's. It is saved under its final name
  // before the run, so that the run can save it again without a name being given.
  CExcelWrapper& x = Servers().GetExcel(nullptr);
  ASSERT_TRUE(x.OpenWorkbook(nullptr));
  ASSERT_TRUE(x.SaveWorkbook(book.c_str(), 51));
  PostProcessorChoices c = Choices(0);
  c.summary = 0;
  // The second list names the same sheet as the first record of list 1, so R1 must end up with two
  // blocks.
  c.list2 = {{0, "again", "R1", names_[0]}};
  c.modelPath2 = p.ModelPath();
  CPostProcessor pp;
  ASSERT_EQ(pp.RunCalcOnly(c), TRUE);
  // The test does not save after the run, so what is read here is what RunCalcOnly saved itself.
  // Sheet1 would still be in the file if it were removed after that save.
  const std::string names = Shell(
      "/usr/bin/python3 -c \"import openpyxl,sys; "
      "print(' '.join(openpyxl.load_workbook(sys.argv[1]).sheetnames))\" '" +
      book + "'");
  EXPECT_EQ(names.find("Sheet1"), std::string::npos) << names;
  const Sheet ws(book, "R1");
  EXPECT_EQ(ws.Text(2, 1), "2");      // both passes, one sheet
  EXPECT_EQ(ws.Number(104, 2), 0.0);  // no experiment: measured zeros
  // With measured levels of zero the difference equals the computed level.
  EXPECT_NEAR(ws.Number(104, 8), ws.Number(104, 3), 1e-9);
}

// A summary record whose result the model lacks reserves its level block all the same: the
// summary's charts read the levels of the records written, under their own names.
TEST_F(PostProcessed, ASummaryRecordWithoutResultLeavesTheOtherChartsOnTheirLevels) {
  PipelineFixture& p = *p_;
  ASSERT_GE(names_.size(), 2u);
  PostProcessorChoices c = Choices(0);
  c.list1 = {{1, "a", "R1", names_[0]}, {1, "none", "RX", "NoSuchCase"}, {1, "b", "R2", names_[1]}};
  CPostProcessor pp;
  ASSERT_EQ(pp.RunWithExperiment(c), TRUE);
  const std::string a = LoadStringId(res::IDS_SHEET_SUMMARY_A);
  const Sheet sa(p.WorkbookPath(), a);
  const auto charts = Charts(p.WorkbookPath(), a);
  const auto& targets = p.Measured().targets;
  const int n = p.Measured().bandCount, reserved = 3;
  ASSERT_EQ(charts.size(), 2 * targets.size());
  for (int i = 0; i < 2; ++i) {
    const int col = 6 * reserved + 22 + 6 * i;  // the written record's computed levels
    EXPECT_EQ(sa.Text(6, col - 2), "Result" + names_[i]);
    for (size_t t = 0; t < targets.size(); ++t) {
      SCOPED_TRACE("record " + std::to_string(i) + " target " + std::to_string(t));
      const Chart& chart = charts[i * targets.size() + t];
      const int r = (n + 5) * static_cast<int>(t) + 10;
      EXPECT_EQ(chart.title, p.Truth().subsystems[targets[t]].name + " Result" + names_[i]);
      ASSERT_EQ(chart.series.size(), 2u);
      EXPECT_EQ(chart.series[0].x, Ref(a, r, r + n - 1, col - 2));
      EXPECT_EQ(chart.series[0].y, Ref(a, r, r + n - 1, col - 1));
      EXPECT_EQ(chart.series[1].y, Ref(a, r, r + n - 1, col));
      EXPECT_TRUE(sa.Has(r, col));
    }
  }
}

// A second pass that fails or is cancelled leaves the first pass saved in the file.
TEST_F(PostProcessed, EachPassIsSavedAsItEnds) {
  PipelineFixture& p = *p_;
  ASSERT_GE(names_.size(), 2u);
  const struct {
    const char* name;
    bool cancel;
  } cases[] = {{"second pass cancelled", true}, {"second model cannot be opened", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    PostProcessorChoices c = Choices(0);
    c.summary = 0;
    c.experiment = true;
    c.list1 = {{0, "first", "First", names_[0]}};
    // Two records in the second pass: its second poll is the first that comes after the
    // single poll of the first pass.
    c.list2 = {{0, "x", "Second", names_[0]}, {0, "y", "Second", names_[1]}};
    c.modelPath2 = k.cancel ? p.ModelPath() : p.Folder() + "missing model.json";
    p.Ui().QueueAnswer(res::IDP_ASK_EXPERIMENT_WORKBOOK, IDNO);
    if (k.cancel) p.Ui().CancelAtPoll(2);
    CPostProcessor pp;
    bool result = true;
    try {
      result = pp.RunWithExperiment(c);
    } catch (const CUserException&) {
      result = false;  // the accessor told the user that the model cannot be opened
    }
    EXPECT_FALSE(result);
    // What the file holds, without any save by the test.
    const Sheet first(p.WorkbookPath(), "First");
    EXPECT_EQ(first.Text(100, 1), "Result" + names_[0]);
    EXPECT_EQ(first.Text(2, 1), "1");
    EXPECT_TRUE(Near(first.Number(104, 2), LoadCase(p, 0).targetSpl[0][0], 1e-5));
    // A cancelled pass is not saved.
    EXPECT_EQ(SheetNames(p.WorkbookPath()).find("\nSecond\n"), std::string::npos);
    // Back to a known state for the next case.
    CExcelWrapper& x = p.Excel();
    for (const char* s : {"First", "Second"})
      if (x.FindSheet(s) > 0) x.DeleteSheet(x.FindSheet(s));
    p.SaveWorkbook();
    Servers().GetBRIX(p.ModelPath().c_str());
  }
}

// A summary whose plotting fails is told; the result sheets and the summary's cells are saved
// and the run succeeds.
TEST_F(PostProcessed, AFailedSummaryIsToldAndTheRunStillSucceeds) {
  PipelineFixture& p = *p_;
  spreadsheet::RegisterMacro(
      spreadsheet::kPlotAddInBook, "AccuracyGraphPlot",
      [](spreadsheet::CMacroContext&,
         const std::vector<automation::Variant>&) -> automation::Variant {
        throw spreadsheet::CSpreadsheetError("the chart could not be placed");
      });
  struct Restore {
    ~Restore() { spreadsheet::RegisterPlotMacros(); }
  } restore;
  p.Ui().ClearShown();
  CPostProcessor pp;
  EXPECT_EQ(pp.RunWithExperiment(Choices(0)), TRUE);
  ASSERT_EQ(CountShown(p, res::IDP_SUMMARY_FAILED), 1);
  EXPECT_NE(p.Ui().shown().back().text.find("the chart could not be placed"), std::string::npos)
      << p.Ui().shown().back().text;
  EXPECT_EQ(Sheet(p.WorkbookPath(), "R1").Text(100, 1), "Result" + names_[0]);
  const Sheet sb(p.WorkbookPath(), LoadStringId(res::IDS_SHEET_SUMMARY_B));
  EXPECT_EQ(sb.Text(8, 3), "Result" + names_[0]);
}

}  // namespace
}  // namespace qelso
