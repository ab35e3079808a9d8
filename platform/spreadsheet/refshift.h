// Moving cell references when rows are inserted, so that formulas, merged areas and names
// keep pointing at the cells they pointed at.
#pragma once

#include <string>
#include <string_view>

namespace spreadsheet {

// References in a formula to rows >= atRow move down by count. A reference counts when it
// names `sheet` explicitly, or names no sheet and the formula lives on `sheet` (ownSheet).
std::string ShiftFormulaRows(std::string_view formula, int atRow, int count,
                             const std::string& sheet, bool ownSheet);

// References qualified with sheet `from` (any letter case) made to name sheet `to` instead.
std::string RenameSheetRefs(std::string_view formula, const std::string& from,
                            const std::string& to);

// A sheet name as a formula quotes it: 'name' with each quote doubled.
std::string QuotedSheetName(std::string_view name);

// A space-separated list of cells and areas ("A1 B3:C9"), all on the same sheet.
std::string ShiftRefListRows(std::string_view list, int atRow, int count);

}  // namespace spreadsheet
