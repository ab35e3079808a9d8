// The spreadsheet application as automation objects: Application, Workbooks, Workbook,
// Worksheets, Worksheet, Range and Interior, answering the member ids that spreadsheet
// clients call. Registered in-process as "Excel.Application".
#pragma once

#include "platform/automation/dispatch.h"
#include "platform/spreadsheet/workbook.h"

#include <functional>
#include <string>
#include <vector>

namespace spreadsheet {

// What a built-in macro works on: the workbook and sheet that are active when it runs.
struct CMacroContext {
  CWorkbook& book;
  CWorksheet& sheet;
};
using MacroFunction = std::function<automation::Variant(
    CMacroContext&, const std::vector<automation::Variant>& args)>;

// Built-in macros stand in for the macros of an add-in workbook: `Run` finds them by
// macro name ("'Book.xla'!Name" or "Name"), and opening a book that holds registered
// macros succeeds without a file.
void RegisterMacro(const std::string& addInBook, const std::string& macro, MacroFunction f);
void UnregisterMacros(const std::string& addInBook);
// The plotting macros of the program's add-in (macros_plot.cpp), registered with the
// application.
constexpr const char* kPlotAddInBook = "QELSO.xla";
void RegisterPlotMacros();

// A new application object (one per CreateObject).
automation::DispatchPtr CreateSpreadsheetApplication();
// Makes "Excel.Application" known to the automation registry.
void RegisterSpreadsheetApplication();

// The version text the application reports.
constexpr const char* kApplicationVersion = "16.0";

// Member ids of the objects (the numbers spreadsheet clients are compiled against).
namespace dispid {
constexpr automation::DISPID Run = 0x103, Workbooks = 0x23C, Caption = 0x8B, DisplayAlerts = 0x157,
                             Quit = 0x12E, Version = 0x188, Visible = 0x22E, Value = 0x6,
                             Item = 0xAA, Add = 0xB5, Count = 0x76, Activate = 0x130, Copy = 0x227,
                             Delete = 0x75, Name = 0x6E, Cells = 0xEE, Range = 0xC5,
                             ActiveSheet = 0x133, Close = 0x115, FullName = 0x121, Save = 0x11B,
                             SaveAs = 0x11C, Worksheets = 0x1EE, Open = 0x2AA, Clear = 0x6F,
                             EntireRow = 0xF7, Insert = 0xFC, Interior = 0x81,
                             NumberFormatLocal = 0x449, NumberFormat = 0xC1, ColorIndex = 0x61,
                             Pattern = 0x5F, ActiveWorkbook = 0x134, Row = 0x101, Column = 0xF0,
                             ClearContents = 0x71, Index = 0x1E6, Columns = 0xF1, AutoFit = 0xED,
                             ColumnWidth = 0xF2, EntireColumn = 0xF6;
}

// File formats SaveAs accepts; all of them are written as Transitional .xlsx.
constexpr int kFormatWorkbook = 51, kFormatStrictWorkbook = 61;
// Range.Insert shift constants.
constexpr int kShiftDown = -4121, kShiftToRight = -4161;

}  // namespace spreadsheet
