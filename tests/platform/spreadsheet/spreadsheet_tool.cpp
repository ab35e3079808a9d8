// Writes, edits and dumps workbooks for the independent readers' checks.
//   sample OUT.xlsx      a workbook with every kind of content, via the wrapper
//   edit IN OUT          opens, changes two cells, adds a sheet, saves
//   dump IN              every cell as JSON lines: sheet, row, column, type, text
//   insert IN OUT ROW    inserts a row on the first sheet, copies and deletes sheets
//   delete IN OUT NAME   deletes the sheet of that name
//   rework IN OUT NAME   inserts a row at the top of that sheet, copies it as "Copy"
//   infinities-and-controls OUT   infinities, NaN and control characters in cells
//   fit IN OUT           labels fitted on the sheet "Data" and on a new sheet "Fresh"
//   retext IN OUT TEXT   opens, writes TEXT into A1 of the first sheet, saves (nothing added)
#include "app/exchange/excelwrapper.h"
#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/workbook.h"
#include "tests/platform/spreadsheet/json_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

using namespace spreadsheet;

namespace {

using spreadsheet_test::Json;

// Runs one workbook operation per call, chosen by the first argument, so that other programs can
// examine the saved files. Most commands go through CExcelWrapper, as the application does: start,
// open or create a workbook, change it, save it under the output name. Two work on CWorkbook
// directly: the dump, which only reads, and the one that stores infinities and control characters.
// The exit code is 0 on success, 2 for bad usage or a step that reported failure, and 1 for an
// exception.
int Sample(const char* out) {
  RegisterMacro("QELSO.xla", "TestPlot",
                [](CMacroContext& ctx, const std::vector<automation::Variant>&) {
                  std::string ref = "'" + ctx.sheet.Name() + "'!";
                  CChartSpec line;
                  line.title = "Levels";
                  line.xAxisTitle = "Frequency [Hz]";
                  line.yAxisTitle = "SPL [dB]";
                  // Rows 2 to 6 are the five bands written to OUTPUT below, under the heading in
                  // row 1; a change in the number of bands has to be made here too.
                  line.series.push_back({"Exp", ref + "$A$2:$A$6", ref + "$B$2:$B$6"});
                  line.series.push_back({"Calc", ref + "$A$2:$A$6", ref + "$C$2:$C$6"});
                  line.fromRow = 8;
                  line.toRow = 22;
                  ctx.sheet.AddChart(line);
                  CChartSpec scatter;
                  scatter.kind = CChartSpec::Kind::Scatter;
                  scatter.title = "Power";
                  scatter.logX = scatter.logY = true;
                  scatter.series.push_back({"P", ref + "$A$2:$A$6", ref + "$C$2:$C$6"});
                  scatter.fromColumn = 10;
                  scatter.toColumn = 18;
                  ctx.sheet.AddChart(scatter);
                  return automation::Variant();
                });
  CExcelWrapper xl;
  if (!xl.Start(FALSE) || !xl.OpenWorkbook(nullptr)) return 2;
  xl.m_sheet.SetName("INPUT");
  xl.SetCellText(1, 1, "Name");
  xl.SetCellText(1, 2, "1.00E-20");
  xl.SetCellText(1, 3, "TRUE");
  xl.SetCellText(1, 4, "'007");
  xl.SetCellText(1, 5, "");
  xl.SetCellText(2, 1, "3.25");
  xl.SetCellNumberFormat(2, 1, "0.0");
  xl.SetCellText(2, 3, "12");
  xl.SetCellNumberFormat(2, 3, "0");
  xl.SetRangeColorIndex(2, 2, 3, 2, 6);
  xl.SetRowColor(4, 1, 48);
  xl.SetRangeColorIndex(2, 4, 2, 4, 15);
  xl.SetRangeColorIndex(3, 4, 3, 4, 36);
  // Mixes what a file format based on XML has to escape: markup characters, a line break, a
  // control character and a multi-byte UTF-8 character. The literal _x0041_ looks like the
  // format's own escape for A and must come back as these seven characters.
  xl.SetCellText(3, 1, "a<b & \"c\"\n\x01 _x0041_ \xe6\xb8\xac");
  // Outer spaces are easily lost in XML text unless the file marks them as significant.
  xl.SetCellText(5, 1, " padded ");
  xl.AddSheet("OUTPUT", 1);
  const char* bands[] = {"100", "125", "160", "200", "250"};
  xl.SetCellText(1, 1, "Hz");
  for (int i = 0; i < 5; ++i) {
    xl.SetCellText(i + 2, 1, bands[i]);
    xl.SetCellText(i + 2, 2, std::to_string(60 + i).c_str());
    // std::to_string writes a double with six decimals, so the first of these is passed on as
    // 0.500000.
    xl.SetCellText(i + 2, 3, std::to_string(0.5 * (i + 1)).c_str());
  }
  xl.AddSheet("Z", 2);
  // Adding Z made that sheet the current one, so OUTPUT has to be activated again before the macro
  // plots from ctx.sheet.
  xl.ActivateSheetByName("OUTPUT");
  xl.RunMacro("QELSO.xla", "TestPlot");
  xl.SaveWorkbook(out, 51);
  return 0;
}

int Edit(const char* in, const char* out) {
  CExcelWrapper xl;
  if (!xl.Start(FALSE) || !xl.OpenWorkbook(in)) return 2;
  xl.SelectSheet(1);
  xl.SetCellText(1, 1, "edited");
  xl.SetCellText(2, 2, "42");
  // The sheet count as position puts the new sheet last, and the next text goes to it because
  // adding a sheet also selects it.
  xl.AddSheet("Added", xl.GetSheetCount());
  xl.SetCellText(1, 1, "new sheet");
  xl.SaveWorkbook(out, 51);
  return 0;
}

int Insert(const char* in, const char* out, long row) {
  CExcelWrapper xl;
  if (!xl.Start(FALSE) || !xl.OpenWorkbook(in)) return 2;
  xl.SelectSheet(1);
  xl.InsertRowAt(row, 1);
  xl.SetRowColor(row, 1, 48);
  // The copy is made after the row was inserted and coloured, so it carries both changes.
  xl.CopySheet("Copy", 1, xl.GetSheetCount());
  xl.AddSheet("Doomed", 1);
  // Doomed was added behind the first sheet, not at the end, so deleting it also tests that the
  // sheets after it keep their contents. The index is looked up by name rather than assumed.
  xl.DeleteSheet(xl.FindSheet("Doomed"));
  xl.SaveWorkbook(out, 51);
  return 0;
}

// Rows inserted above a sheet's charts, then the sheet copied: both must plot the moved cells.
int Rework(const char* in, const char* out, const char* name) {
  CExcelWrapper xl;
  if (!xl.Start(FALSE) || !xl.OpenWorkbook(in)) return 2;
  long index = xl.FindSheet(name);
  // The checks run from left to right, so a row is inserted only once the named sheet exists and
  // is selected. On failure no output is written.
  if (index < 1 || !xl.SelectSheet(index) || !xl.InsertRowAt(1, 1)) return 2;
  xl.CopySheet("Copy", index, xl.GetSheetCount());
  xl.SaveWorkbook(out, 51);
  return 0;
}

int Retext(const char* in, const char* out, const char* text) {
  CExcelWrapper xl;
  if (!xl.Start(FALSE) || !xl.OpenWorkbook(in) || !xl.SelectSheet(1)) return 2;
  xl.SetCellText(1, 1, text);
  xl.SaveWorkbook(out, 51);
  return 0;
}

int InfinitiesAndControls(const char* out) {
  // Uses the workbook class directly, so the numbers go in as doubles and not as text that would
  // have to be parsed.
  CWorkbook wb;
  CWorksheet& s = wb.Sheet(1);
  s.SetNumber(1, 1, std::numeric_limits<double>::infinity());
  s.SetNumber(2, 1, -std::numeric_limits<double>::infinity());
  s.SetNumber(3, 1, std::numeric_limits<double>::quiet_NaN());
  s.SetNumber(4, 1, 2.5);
  // The space after \x7F ends the hex escape; without it the e of "end" would be read as a further
  // hex digit.
  s.SetText(1, 2, "del\x7F end");
  s.SetText(2, 2, "line1\r\nline2");
  s.SetText(3, 2, "cr\ronly");
  wb.SaveAs(out);
  return 0;
}

// Columns fitted to the texts of a few rows: some inside a <col> range the file has, some
// where it has none, on an opened sheet and on a new one.
int Fit(const char* in, const char* out) {
  CExcelWrapper xl;
  if (!xl.Start(FALSE) || !xl.OpenWorkbook(in)) return 2;
  if (!xl.SelectSheet(xl.FindSheet("Data"))) return 2;
  xl.SetCellText(10, 3, "A label much longer than its column");
  xl.SetCellText(10, 4, "0.000123457");
  xl.SetCellText(11, 8, "Mass Law CLF Rate [%]");
  xl.SetCellText(12, 8,
                 "\xe7\xb2\xbe\xe5\xba\xa6\xe9\x9b\x86\xe8\xa8\x88\xe3\x81\xae\xe7\xb5\x90\xe6\x9e"
                 "\x9c\xe3\x82\xb7\xe3\x83\xbc\xe3\x83\x88\xe4\xb8\x80\xe8\xa6\xa7");
  // Row 1 holds a long title that the fit over rows 10 to 12 does not see.
  xl.SetCellText(1, 8, "A title far longer than anything below it in its column");
  if (!xl.AutoFitColumns(10, 1, 12, 10)) return 3;
  xl.AddSheet("Fresh", xl.GetSheetCount());
  xl.SetCellText(1, 1, "Error Allowance (IDC) [dB]");
  xl.SetCellText(1, 2, "1");
  xl.SetCellText(2, 2, "ResultRoad60kmh");
  if (!xl.AutoFitColumns(1, 1, 2, 2)) return 3;
  xl.SaveWorkbook(out, 51);
  return 0;
}

int Delete(const char* in, const char* out, const char* name) {
  CExcelWrapper xl;
  // The name is looked up only after the workbook has opened, and a failed deletion returns before
  // anything is saved.
  if (!xl.Start(FALSE) || !xl.OpenWorkbook(in) || !xl.DeleteSheet(xl.FindSheet(name))) return 2;
  xl.SaveWorkbook(out, 51);
  return 0;
}

int Dump(const char* in) {
  auto wb = CWorkbook::Open(in);
  for (int i = 1; i <= wb->Count(); ++i) {
    CWorksheet& s = wb->Sheet(i);
    // Only cells held in the sheet's rows are listed, so gaps in the grid give no lines.
    for (const auto& [r, row] : s.Rows())
      for (const auto& [c, cell] : row.cells) {
        // Indexed by the numeric value of cell.type, so the order must match that enum, and a new
        // cell type needs its name here.
        static const char* types[] = {"empty", "number", "text", "bool", "error"};
        std::cout << "[" << Json(s.Name()) << "," << r << "," << c << ",\""
                  << types[static_cast<int>(cell.type)] << "\"," << Json(CellText(cell)) << ","
                  << Json(s.NumberFormatOf(r, c)) << "]\n";
      }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "sample") == 0) return Sample(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "edit") == 0) return Edit(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "insert") == 0)
      return Insert(argv[2], argv[3], std::atol(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "delete") == 0) return Delete(argv[2], argv[3], argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0) return Dump(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "rework") == 0) return Rework(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "fit") == 0) return Fit(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "retext") == 0) return Retext(argv[2], argv[3], argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "infinities-and-controls") == 0)
      return InfinitiesAndControls(argv[2]);
  } catch (const automation::COleDispatchException& e) {
    std::cerr << "dispatch exception: " << e.m_strDescription << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: spreadsheet_tool sample OUT | edit IN OUT | dump IN\n";
  return 2;
}
