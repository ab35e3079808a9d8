// The plotting macros of the program's add-in book, built in: each reads the layout that the
// check and result sheets are written in and adds native charts to the active sheet. Data
// per band are plotted over a logarithmic frequency axis; series and titles take the texts
// of the sheet's header cells.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/refshift.h"
#include "platform/spreadsheet/reportlayout.h"

namespace spreadsheet {

namespace {

constexpr const char* kFrequency = "Frequency [Hz]";
// Bands of a one-third-octave set never exceed this; a longer column is no band list.
constexpr int kMaxBands = 64;

bool Filled(const CWorksheet& ws, int row, int column) {
  const CCell* c = ws.Find(row, column);
  return c && !c->IsBlank();
}

std::string Text(const CWorksheet& ws, int row, int column) {
  return row >= 1 && column >= 1 ? ws.GetText(row, column) : std::string();
}

// Filled cells from (row, column) downwards, up to the first empty one.
int CountDown(const CWorksheet& ws, int row, int column, int limit = kMaxBands) {
  int n = 0;
  while (n < limit && Filled(ws, row + n, column)) ++n;
  return n;
}

// Filled cells from (row, column) to the right, up to the first empty one.
int CountRight(const CWorksheet& ws, int row, int column) {
  int n = 0;
  while (column + n <= kMaxColumns && Filled(ws, row, column + n)) ++n;
  return n;
}

// "'Sheet'!$A$1:$A$21" of one column.
std::string ColumnRef(const CWorksheet& ws, int row1, int row2, int column) {
  const std::string col = "$" + ColumnLetters(column) + "$";
  return QuotedSheetName(ws.Name()) + "!" + col + std::to_string(row1) + ":" + col +
         std::to_string(row2);
}

struct Place {
  int row, column, rows, columns;
};

// One chart of per-band curves: x from the band column, one series per value column.
void AddBandChart(CWorksheet& ws, const std::string& title, const std::string& yTitle, bool logY,
                  int firstRow, int bands, int bandColumn, const std::vector<int>& columns,
                  const std::vector<std::string>& names, const Place& at) {
  if (bands <= 0 || columns.empty()) return;
  CChartSpec chart;
  chart.kind = CChartSpec::Kind::Scatter;
  chart.title = title;
  chart.xAxisTitle = kFrequency;
  chart.yAxisTitle = yTitle;
  chart.logX = true;
  chart.logY = logY;
  const int last = firstRow + bands - 1;
  const std::string x = ColumnRef(ws, firstRow, last, bandColumn);
  for (size_t i = 0; i < columns.size(); ++i)
    chart.series.push_back({names[i], x, ColumnRef(ws, firstRow, last, columns[i])});
  chart.fromRow = at.row;
  chart.fromColumn = at.column;
  chart.toRow = at.row + at.rows;
  chart.toColumn = at.column + at.columns;
  ws.AddChart(chart);
}

// Value columns from `first` while the header row names them.
void HeaderColumns(const CWorksheet& ws, int headerRow, int first, std::vector<int>& columns,
                   std::vector<std::string>& names) {
  const int n = CountRight(ws, headerRow, first);
  for (int j = 0; j < n; ++j) {
    columns.push_back(first + j);
    names.push_back(Text(ws, headerRow, first + j));
  }
}

std::string Joined(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " " + b;
}

// ER check sheet: per target the measured and predicted levels (J, K, L from row 3, N + 5
// rows apart), the input powers (O, P.. from row 3) and per target the ERs and energies.
automation::Variant IEGraphPlot(CMacroContext& ctx, const std::vector<automation::Variant>&) {
  CWorksheet& ws = ctx.sheet;
  const std::string file = Text(ws, 2, 2);
  const int n = CountDown(ws, 4, 15);
  const int s = CountRight(ws, 3, 16);
  if (n == 0) return {};
  const int right = s > 0 ? 2 * s + 21 : 20;
  if (s > 0) {
    std::vector<int> cols;
    std::vector<std::string> names;
    HeaderColumns(ws, 3, 16, cols, names);
    AddBandChart(ws, Joined(Text(ws, 2, 15), file), "Input Power [W]", true, 4, n, 15, cols, names,
                 {3, right, n + 2, 8});
  }
  for (int t = 0;; ++t) {
    const int r = 3 + t * (n + 5);
    const std::string target = Text(ws, r - 1, 10);
    if (target.empty()) break;
    // From the header row down, left of the level columns: clear of the file name in B2.
    AddBandChart(ws, Joined(target, file), "SPL [dB]", false, r + 1, n, 10, {11, 12},
                 {Text(ws, r, 11), Text(ws, r, 12)}, {r, 1, n + 4, 8});
    if (s == 0) continue;
    const int base = (n + 5) * (t + 1);
    std::vector<int> er, energy;
    std::vector<std::string> erNames, energyNames;
    for (int j = 0; j < s; ++j) {
      er.push_back(16 + j);
      erNames.push_back(Text(ws, base + 3, 16 + j));
      energy.push_back(s + 19 + j);
      energyNames.push_back(Text(ws, base + 3, s + 19 + j));
    }
    AddBandChart(ws, Joined(Text(ws, n + 6, 15), target), "Energy Ratio", true, base + 4, n, 15, er,
                 erNames, {base + 2, right + 9, n + 2, 8});
    AddBandChart(ws, Joined(Text(ws, n + 6, s + 18), target), "Energy [J]", true, base + 4, n,
                 s + 18, energy, energyNames, {base + 2, right + 18, n + 2, 8});
  }
  return {};
}

// Input-power check sheet: four blocks 30 rows apart from O4, names in the row below each
// header, bands below the names.
automation::Variant NIPGraphPlot(CMacroContext& ctx, const std::vector<automation::Variant>&) {
  CWorksheet& ws = ctx.sheet;
  const std::string name = Text(ws, 2, 2);
  const int tops[] = {4, 33, 63, 93};
  for (int i = 0; i < 4; ++i) {
    const int top = tops[i];
    const int n = CountDown(ws, top + 2, 15, 27);
    std::vector<int> cols;
    std::vector<std::string> names;
    HeaderColumns(ws, top + 1, 16, cols, names);
    // A split block may hold no value at all: its chart stays, and says why it is empty.
    std::string title = Joined(Text(ws, top, 15), name);
    bool any = false;
    for (int b = 0; b < n && !any; ++b)
      for (int c : cols) any = any || Filled(ws, top + 2 + b, c);
    if (!any && i == 2) title += " (no positive power)";
    if (!any && i == 3) title += " (no negative power)";
    // The split blocks hold magnitudes: they read best on a logarithmic scale.
    AddBandChart(ws, title, "Input Power [W]", i >= 2, top + 2, n, 15, cols, names,
                 {top, 1, 26, 13});
  }
  return {};
}

// Result sheet: the newest block k (A2), 100k rows down: levels from row 100k + 4 (A band,
// B Exp, C Calc), input contributions from row 100k + 27, power contributions from 100k + 52.
automation::Variant GraphPlot(CMacroContext& ctx, const std::vector<automation::Variant>&) {
  CWorksheet& ws = ctx.sheet;
  double kv = 0;
  if (!ParseNumber(Text(ws, 2, 1), kv) || kv < 1 || kv > 10000) return {};
  const int k = static_cast<int>(kv), top = 100 * k;
  const std::string element = Text(ws, top, 1), target = Text(ws, top + 2, 1);
  const int levels = CountDown(ws, top + 4, 1, 23);
  const int inputs = CountDown(ws, top + 28, 1, 23);
  const int powers = CountDown(ws, top + 53, 1, 23);
  std::vector<int> inCols, powCols;
  std::vector<std::string> inNames, powNames;
  HeaderColumns(ws, top + 27, 2, inCols, inNames);
  HeaderColumns(ws, top + 52, 2, powCols, powNames);
  const int right =
      std::max({9, static_cast<int>(inCols.size()) + 3, static_cast<int>(powCols.size()) + 3});
  AddBandChart(ws, Joined(target, element), "SPL [dB]", false, top + 4, levels, 1, {2, 3},
               {Text(ws, top + 3, 2), Text(ws, top + 3, 3)}, {top + 2, right, 22, 10});
  AddBandChart(ws, Joined("Input Contribution", element), "SPL [dB]", false, top + 28, inputs, 1,
               inCols, inNames, {top + 27, right, 22, 10});
  AddBandChart(ws, Joined("Power Contribution", element), "Power Level [dB re 1pW]", false,
               top + 53, powers, 1, powCols, powNames, {top + 52, right, 22, 10});
  return {};
}

// Accuracy summary (reportlayout.h): the records written name themselves in row 7, one chart
// block each; their levels lie after the blocks that every summary record reserves, the
// first level block named in row 6.
automation::Variant AccuracyGraphPlot(CMacroContext& ctx, const std::vector<automation::Variant>&) {
  namespace layout = accuracy;
  CWorksheet& ws = ctx.sheet;
  int written = 0;
  while (Filled(ws, layout::kNameRow, layout::ChartColumn(written))) ++written;
  int first = 0;
  if (auto row = ws.Rows().find(layout::kLevelNameRow); row != ws.Rows().end())
    for (const auto& [c, cell] : row->second.cells)
      if (!cell.IsBlank()) {
        first = c;
        break;
      }
  const int reserved = layout::ReservedFromLevelNameColumn(first);
  if (written == 0 || reserved < written) return {};
  for (int i = 0; i < written; ++i) {
    const int a = layout::ChartColumn(i), c = layout::LevelColumn(reserved, i);
    const std::string element = Text(ws, layout::kLevelNameRow, c - 2);
    const int n = CountDown(ws, layout::TargetRow(0, 0), c - 2);
    if (n == 0) continue;
    for (int t = 0;; ++t) {
      const int r = layout::TargetRow(n, t);
      const std::string target = Text(ws, r - 2, c - 2);
      if (target.empty()) break;
      AddBandChart(ws, Joined(target, element), "SPL [dB]", false, r, n, c - 2, {c - 1, c},
                   {Text(ws, r - 1, c - 1), Text(ws, r - 1, c)}, {r - 2, a, n + 4, 6});
    }
  }
  return {};
}

}  // namespace

void RegisterPlotMacros() {
  RegisterMacro(kPlotAddInBook, "IEGraphPlot", IEGraphPlot);
  RegisterMacro(kPlotAddInBook, "NIPGraphPlot", NIPGraphPlot);
  RegisterMacro(kPlotAddInBook, "GraphPlot", GraphPlot);
  RegisterMacro(kPlotAddInBook, "AccuracyGraphPlot", AccuracyGraphPlot);
}

}  // namespace spreadsheet
