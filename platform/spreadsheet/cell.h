// Cell values of the spreadsheet engine: what a cell holds, how typed text becomes a
// value and how a value reads back as text. Everything here is locale-free.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace spreadsheet {

// Every failure of the engine (bad file, bad argument) carries a description that the
// automation objects hand on as the exception text.
class CSpreadsheetError : public std::runtime_error {
public:
    explicit CSpreadsheetError(const std::string& what) : std::runtime_error(what) {}
};

enum class CellType : std::uint8_t { Empty, Number, Text, Bool, Error };

struct CCell {
    CellType type = CellType::Empty;
    double number = 0.0;      // Number; Bool as 0 or 1
    std::string text;         // Text; Error as its code text ("#DIV/0!")
    std::string formula;      // formula text without '=', kept with its cached value
    std::string formulaAttrs; // raw attributes of the formula element (shared, array...)
    bool hasFormula = false;
    std::uint32_t style = 0;  // index into the workbook's cell formats
    std::int32_t sst = -1;    // shared-string slot the text came from, while unchanged

    bool IsBlank() const { return type == CellType::Empty && !hasFormula; }
};

// Text typed into a cell: numbers become numbers, TRUE/FALSE booleans, a leading
// apostrophe keeps the rest as text, "" empties the cell. The cell's format stays.
void EnterText(CCell& cell, std::string_view text);

// Strict decimal number reading (surrounding blanks allowed, no hex, inf or nan).
bool ParseNumber(std::string_view text, double& out);

// A number as general text: up to 15 significant digits, "E" exponents of at least
// two digits ("1E-20", "2.5E-07"), never locale decimal commas.
std::string FormatGeneral(double value);

// The cell's value as text (numbers in general format, booleans TRUE/FALSE).
std::string CellText(const CCell& cell);

// Shortest text that reads back to the same double (for the file).
std::string FormatRoundTrip(double value);

// Column letters for 1..16384 ("A", "Z", "AA", "XFD"); empty outside.
std::string ColumnLetters(int column);
// "B7" -> row 7, column 2. Accepts "$" markers. False when it is no cell reference.
bool ParseCellRef(std::string_view ref, int& row, int& column);
// "B3" or "A1:C4", corners in either order, as the top-left and bottom-right corners.
bool ParseAreaRef(std::string_view ref, int& row1, int& column1, int& row2, int& column2);
std::string CellRef(int row, int column);

constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;

} // namespace spreadsheet
