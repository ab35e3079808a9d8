/*
 * Edits worksheets and the workbook in memory: cells live in sparse maps by row and column, while
 * much of the rest of a loaded sheet stays in its XML document. Every write checks its range first
 * and calls Touch on the sheet. Cells hold a format index into the workbook's one CStyles, so
 * formatting a cell means asking CStyles for a derived index and storing it. Callers number
 * worksheets from 1 and skip opaque entries, whereas m_entries, m_activeEntry and localSheetId
 * count every entry from 0; EntryOf translates. Operations that move rows or change a sheet's name
 * also rewrite the formulas, charts and defined names that refer to it.
 */
#include "platform/spreadsheet/workbook.h"

#include "platform/spreadsheet/package.h"
#include "platform/spreadsheet/refshift.h"
#include "platform/spreadsheet/styles.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>

namespace spreadsheet {

// ---- worksheet ------------------------------------------------------------------

namespace {

// Both corners are inclusive and must come in order; a reversed range is refused, not swapped.
void CheckRect(int row1, int col1, int row2, int col2) {
  if (row1 < 1 || col1 < 1 || row2 > kMaxRows || col2 > kMaxColumns || row1 > row2 || col1 > col2)
    throw CSpreadsheetError("The range lies outside the worksheet.");
}

void CheckCell(int row, int column) {
  if (row < 1 || column < 1 || row > kMaxRows || column > kMaxColumns)
    throw CSpreadsheetError("The cell lies outside the worksheet.");
}

}  // namespace

// CheckName throws before anything has changed, and passing this keeps the sheet from clashing
// with itself, so "data" may become "Data". The old name is copied first because the rename of
// references needs it after m_name has been overwritten.
void CWorksheet::SetName(const std::string& name) {
  m_book->CheckName(name, this);
  const std::string old = m_name;
  m_name = name;
  m_book->m_structureDirty = true;
  if (old == name) return;
  // What names the sheet follows the new name: formulas, defined names and charts.
  auto rename = [&](const std::string& f) { return RenameSheetRefs(f, old, name); };
  // Goes over every entry, this sheet included, since a formula may name its own sheet. Only
  // sheets with a formula that really changed are touched.
  for (auto& e : m_book->m_entries) {
    for (auto& [r, row] : e->m_rows)
      for (auto& [c, cell] : row.cells) {
        if (!cell.hasFormula) continue;
        std::string f = rename(cell.formula);
        if (f != cell.formula) {
          cell.formula = std::move(f);
          e->Touch();
        }
      }
    for (CChartSpec& chart : e->m_newCharts)
      for (CChartSeries& series : chart.series) {
        series.xRange = rename(series.xRange);
        series.yRange = rename(series.yRange);
      }
  }
  if (m_book->m_workbookDom)
    for (pugi::xml_node n :
         m_book->m_workbookDom->document_element().child("definedNames").children("definedName"))
      n.text().set(rename(n.text().get()).c_str());
  CXlsxIo::EditChartParts(*m_book, rename);
}

// Remembers the last row found, so that reading along a row costs one row lookup. m_lastRow points
// into m_rows and is valid only while that row's node exists. A row that is absent is not
// remembered, and null means that no cell is stored, not merely that it is blank.
const CCell* CWorksheet::Find(int row, int column) const {
  if (!m_lastRow || m_lastRowNo != row) {
    auto r = m_rows.find(row);
    if (r == m_rows.end()) return nullptr;
    m_lastRow = &r->second;
    m_lastRowNo = row;
  }
  auto c = m_lastRow->cells.find(column);
  return c == m_lastRow->cells.end() ? nullptr : &c->second;
}

// Finds or creates the cell. Only a cell created here takes the row's or column's format; an
// existing one keeps its own. The reference stays valid while other cells are added, because map
// nodes do not move.
CCell& CWorksheet::At(int row, int column) {
  CheckCell(row, column);
  Touch();
  CRow& r = m_rows[row];
  auto [it, inserted] = r.cells.try_emplace(column);
  if (inserted) it->second.style = NewCellStyle(r, column);
  return it->second;
}

std::uint32_t CWorksheet::NewCellStyle(const CRow& row, int column) const {
  // The row's format, else the column's, as spreadsheets give new cells.
  if (row.customFormat) return row.style;
  // Needs m_columnStyles sorted by min and free of overlaps. upper_bound gives the first range
  // starting after the column, so the one before it is the only candidate. With ranges 2-4 and
  // 7-9, column 5 lands on 7-9, steps back to 2-4, fails 5 <= 4 and gets format 0.
  auto c = std::upper_bound(m_columnStyles.begin(), m_columnStyles.end(), column,
                            [](int col, const ColumnStyle& s) { return col < s.min; });
  if (c != m_columnStyles.begin() && column <= std::prev(c)->max) return std::prev(c)->style;
  return 0;
}

namespace {

// Characters of the longest line, East Asian ones counted twice (they are about twice as
// wide as a digit of the default font).
double TextLength(const std::string& text) {
  double longest = 0.0, line = 0.0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      // A line is measured when its newline is met; the last one has no newline and is compared in
      // the return.
      longest = std::max(longest, line);
      line = 0.0;
      ++i;
      continue;
    }
    // The lead byte gives the length of the UTF-8 sequence. Bytes below 0xC0, stray continuation
    // bytes among them, advance by one, so the loop always moves on.
    const size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // U+2E80 and above in three bytes: CJK, kana, full-width forms.
    const bool wide = len >= 3 && (c > 0xE2 || (c == 0xE2 && i + 1 < text.size() &&
                                                static_cast<unsigned char>(text[i + 1]) >= 0xBA));
    // U+2E80 is E2 BA 80 in UTF-8, hence the test of the second byte when the first is E2.
    // Four-byte characters count as wide too. "AB" followed by one CJK character gives 1 + 1 + 2 =
    // 4.
    line += wide ? 2.0 : 1.0;
    i += len;
  }
  return std::max(longest, line);
}

}  // namespace

void CWorksheet::SetColumnWidth(int column, double width) {
  CheckCell(1, column);
  // The isfinite test is needed because NaN compares false with both bounds and would slip
  // through.
  if (!std::isfinite(width) || width < 0.0 || width > kMaxColumnWidth)
    throw CSpreadsheetError("A column width lies between 0 and 255 characters.");
  Touch();
  m_columnWidths[column] = width;
}

// Widths set here win over the ranges in m_readWidths. A result of 0 may mean either that no width
// is known or that the column was set to width 0.
double CWorksheet::ColumnWidth(int column) const {
  if (auto w = m_columnWidths.find(column); w != m_columnWidths.end()) return w->second;
  for (const ColumnWidthRange& r : m_readWidths)
    if (column >= r.min && column <= r.max) return r.width;
  return 0.0;
}

// Gathers the longest text per column first and sets the widths afterwards. Columns without a
// non-blank cell in the rectangle have no entry in the map and keep their width. A longest text of
// 10 gives 10 * 1.1 + 2 = 13 characters, and the clamp keeps the result within what SetColumnWidth
// accepts.
void CWorksheet::AutoFitColumns(int row1, int col1, int row2, int col2) {
  CheckCell(row1, col1);
  CheckCell(row2, col2);
  std::map<int, double> longest;
  for (auto r = m_rows.lower_bound(row1); r != m_rows.end() && r->first <= row2; ++r)
    for (auto c = r->second.cells.lower_bound(col1); c != r->second.cells.end() && c->first <= col2;
         ++c)
      if (!c->second.IsBlank()) {
        double& l = longest[c->first];
        l = std::max(l, TextLength(CellText(c->second)));
      }
  // A little more than a digit per character, and a margin: proportional text and the
  // cell's padding still fit.
  for (const auto& [column, length] : longest)
    SetColumnWidth(column, std::clamp(length * 1.1 + 2.0, kDefaultColumnWidth, kMaxColumnWidth));
}

void CWorksheet::SetText(int row, int column, std::string_view text) {
  EnterText(At(row, column), text);
}

// The cell is replaced as a whole, so an earlier formula or text goes. Its format survives because
// c.style is read into the new value before the assignment.
void CWorksheet::SetNumber(int row, int column, double v) {
  CCell& c = At(row, column);
  // No file can hold an infinity or NaN: a spreadsheet answers #NUM! for such a value.
  if (!std::isfinite(v))
    c = CCell{CellType::Error, 0.0, "#NUM!", {}, {}, false, c.style, -1};
  else
    c = CCell{CellType::Number, v, {}, {}, {}, false, c.style, -1};
}

std::string CWorksheet::GetText(int row, int column) const {
  const CCell* c = Find(row, column);
  return c ? CellText(*c) : std::string();
}

// Applies f to a rectangle in one of two ways. With create, every position is visited and missing
// cells are made through At, so they start from their row's or column's format. Without it, only
// stored cells are visited, and a huge sparse range costs no more than its contents. f must not
// add or remove cells, as the second way holds iterators into the maps.
template <class F>
void CWorksheet::ForCells(int row1, int col1, int row2, int col2, bool create, F&& f) {
  CheckRect(row1, col1, row2, col2);
  Touch();
  if (create) {
    // Formats land on every cell of the rectangle, so the cells must exist.
    long long n = static_cast<long long>(row2 - row1 + 1) * (col2 - col1 + 1);
    // The limit is inclusive: 1000 rows by 4000 columns still pass. The count is computed in 64
    // bits, as a rectangle of many rows and columns can exceed an int.
    if (n > 4000000) throw CSpreadsheetError("The range is too large to format cell by cell.");
    for (int r = row1; r <= row2; ++r)
      for (int c = col1; c <= col2; ++c) f(At(r, c));
    return;
  }
  for (auto it = m_rows.lower_bound(row1); it != m_rows.end() && it->first <= row2; ++it)
    for (auto c = it->second.cells.lower_bound(col1);
         c != it->second.cells.end() && c->first <= col2; ++c)
      f(c->second);
}

// The cells stay in the map as blank ones with their format. They therefore still count in MaxRow
// and MaxColumn, unlike cells removed by Clear.
void CWorksheet::ClearContents(int row1, int col1, int row2, int col2) {
  ForCells(row1, col1, row2, col2, false, [](CCell& c) {
    std::uint32_t style = c.style;
    c = CCell{};
    c.style = style;
  });
}

// Removes the cells themselves, formats included, so a later read falls back to the row's or
// column's format.
void CWorksheet::Clear(int row1, int col1, int row2, int col2) {
  CheckRect(row1, col1, row2, col2);
  Touch();
  bool wholeRows = col1 == 1 && col2 == kMaxColumns;
  for (auto it = m_rows.lower_bound(row1); it != m_rows.end() && it->first <= row2;) {
    CRow& row = it->second;
    row.cells.erase(row.cells.lower_bound(col1), row.cells.upper_bound(col2));
    // The row's own format applies to every column, so it goes only when the whole width is
    // cleared.
    if (wholeRows) {
      row.customFormat = false;
      row.style = 0;
    }
    // A row is dropped only when nothing is left to keep: no cells, no format and no raw
    // attributes. erase returns the next row, which is why the loop header does not advance the
    // iterator.
    if (row.cells.empty() && !row.customFormat && row.attrs.empty())
      it = m_rows.erase(it);
    else
      ++it;
  }
}

// Moves the rows at and below `row` down, then adjusts what refers to them. With row 3 and count
// 2, rows 3, 4 and 5 become 5, 6 and 7. The overflow check comes before Touch, so a refused insert
// leaves the sheet as it was.
void CWorksheet::InsertRows(int row, int count) {
  CheckCell(row, 1);
  if (count < 1) return;
  // Rows pushed past the last row would be lost: refuse, as a spreadsheet does.
  if (!m_rows.empty() && m_rows.rbegin()->first >= row && m_rows.rbegin()->first + count > kMaxRows)
    throw CSpreadsheetError("Rows cannot be inserted: cells would be pushed off the worksheet.");
  Touch();
  // The rows go through a second map because a shifted number may still be taken by a row that has
  // not moved yet: 3 would land on 5. Once they are all out, what remains lies above `row`, so
  // merge meets no duplicate keys.
  std::map<int, CRow> moved;
  for (auto it = m_rows.lower_bound(row); it != m_rows.end();) {
    moved.emplace(it->first + count, std::move(it->second));
    it = m_rows.erase(it);
  }
  m_rows.merge(moved);
  // Runs after the move, so formulas inside the moved rows are found at their new place and
  // adjusted as well.
  ShiftReferences(row, count);
  // The new rows take the format of the row above, like a spreadsheet does.
  auto above = m_rows.find(row - 1);
  // For row 1 there is no row 0 to find, and the new rows stay unformatted. `above` remains valid
  // while rows are added, as inserting into a map does not disturb iterators.
  if (above != m_rows.end() && above->second.customFormat)
    for (int r = row; r < row + count; ++r) {
      m_rows[r].customFormat = true;
      m_rows[r].style = above->second.style;
    }
}

namespace {

// ` ref="A1:A9"` inside the raw attributes of a shared or array formula.
void ShiftRefAttr(std::string& attrs, int row, int count) {
  size_t p = attrs.find(" ref=\"");
  if (p == std::string::npos) return;
  // Skips the six characters of the search text and lands on the first character of the reference.
  // The leading space keeps the search from matching an attribute whose name merely ends in "ref".
  p += 6;
  size_t e = attrs.find('"', p);
  if (e != std::string::npos)
    attrs.replace(p, e - p, ShiftRefListRows(std::string_view(attrs).substr(p, e - p), row, count));
}

}  // namespace

// Expects the rows in m_rows to have moved already and changes references only. Cell formulas,
// charts, the sheet's XML and the defined names are kept in different places, so a new kind of
// reference needs its own step here.
void CWorksheet::ShiftReferences(int row, int count) {
  // Formulas of every sheet that point into the moved rows of this one.
  for (auto& e : m_book->m_entries) {
    CWorksheet& ws = *e;
    // A reference without a sheet name means the sheet its formula stands on, so ShiftFormulaRows
    // is told whether that is this one. Chart ranges and defined names pass false.
    bool own = &ws == this;
    for (auto& [r, rr] : ws.m_rows)
      for (auto& [c, cell] : rr.cells) {
        if (!cell.hasFormula) continue;
        std::string f = ShiftFormulaRows(cell.formula, row, count, m_name, own);
        // Only formulas on this sheet have their own range here. No Touch is needed for this
        // change, as InsertRows has already touched the sheet.
        if (own) ShiftRefAttr(cell.formulaAttrs, row, count);
        if (f != cell.formula) {
          cell.formula = std::move(f);
          ws.Touch();
        }
      }
    for (CChartSpec& chart : ws.m_newCharts) {
      for (CChartSeries& series : chart.series) {
        series.xRange = ShiftFormulaRows(series.xRange, row, count, m_name, false);
        series.yRange = ShiftFormulaRows(series.yRange, row, count, m_name, false);
      }
      if (own) {
        // A chart moves with the cells under it; one the insert cuts through grows.
        if (chart.fromRow >= row) chart.fromRow = std::min(chart.fromRow + count, kMaxRows);
        // The two ends are tested separately. Inserting 3 rows at row 5 turns a chart from 2 to 8
        // into one from 2 to 11, while one from 6 to 8 moves to 9 to 11. The cap holds the ends
        // inside the worksheet.
        if (chart.toRow >= row) chart.toRow = std::min(chart.toRow + count, kMaxRows);
      }
    }
  }
  CXlsxIo::EditChartParts(*m_book, [&](const std::string& f) {
    return ShiftFormulaRows(f, row, count, m_name, false);
  });
  CXlsxIo::ShiftParts(*this, row, count);
  // Merged cells, links, validations, conditional formats and the filter are held only in the
  // sheet's XML, so their ranges are shifted there. Missing elements yield null nodes in pugixml,
  // and the loops and `shift` then do nothing.
  if (m_dom) {
    pugi::xml_node root = m_dom->document_element();
    auto shift = [&](pugi::xml_node n, const char* attr) {
      pugi::xml_attribute a = n.attribute(attr);
      if (a) a.set_value(ShiftRefListRows(a.value(), row, count).c_str());
    };
    for (pugi::xml_node m : root.child("mergeCells").children("mergeCell")) shift(m, "ref");
    for (pugi::xml_node h : root.child("hyperlinks").children("hyperlink")) shift(h, "ref");
    for (pugi::xml_node v : root.child("dataValidations").children("dataValidation"))
      shift(v, "sqref");
    for (pugi::xml_node cf : root.children("conditionalFormatting")) shift(cf, "sqref");
    shift(root.child("autoFilter"), "ref");
  }
  if (m_book->m_workbookDom) {
    for (pugi::xml_node n :
         m_book->m_workbookDom->document_element().child("definedNames").children("definedName")) {
      std::string t = ShiftFormulaRows(n.text().get(), row, count, m_name, false);
      if (t != n.text().get()) {
        n.text().set(t.c_str());
        m_book->m_structureDirty = true;
      }
    }
  }
}

// Each cell's new format is derived from the one it has, so its number format and other properties
// remain. Existing formats are not altered, so other cells sharing the old index keep their look.
void CWorksheet::SetFillColorIndex(int row1, int col1, int row2, int col2, int colorIndex) {
  CStyles& st = m_book->Styles();
  ForCells(row1, col1, row2, col2, true,
           [&](CCell& c) { c.style = st.WithFillColorIndex(c.style, colorIndex); });
}

void CWorksheet::SetFillPattern(int row1, int col1, int row2, int col2, int pattern) {
  CStyles& st = m_book->Styles();
  ForCells(row1, col1, row2, col2, true,
           [&](CCell& c) { c.style = st.WithFillPattern(c.style, pattern); });
}

namespace {

// The length is counted in bytes, not characters. The cast to unsigned keeps UTF-8 bytes above
// 0x7F from looking like control characters.
void CheckFormatCode(const std::string& code) {
  if (code.size() > 255 || std::any_of(code.begin(), code.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    throw CSpreadsheetError("\"" + code + "\" is no number format.");
}

}  // namespace

// The code is checked before any cell is created or restyled, so a bad one changes nothing.
void CWorksheet::SetNumberFormat(int row1, int col1, int row2, int col2, const std::string& code) {
  CheckFormatCode(code);
  CStyles& st = m_book->Styles();
  ForCells(row1, col1, row2, col2, true,
           [&](CCell& c) { c.style = st.WithNumberFormat(c.style, code); });
}

// Formats whole rows without creating a cell for each column: the row's own format serves the
// cells not stored yet, by way of NewCellStyle. Existing cells are restyled one by one, since
// their format takes precedence over the row's.
template <class F>
void CWorksheet::ForRows(int row1, int row2, F&& restyle) {
  CheckRect(row1, 1, row2, 1);
  Touch();
  // The row's own format, for cells still to come, and every cell it has.
  for (int r = row1; r <= row2; ++r) {
    CRow& row = m_rows[r];
    // row.style counts only while customFormat is set, so a row without its own format starts from
    // format 0.
    row.style = restyle(row.customFormat ? row.style : 0);
    row.customFormat = true;
    for (auto& [col, c] : row.cells) c.style = restyle(c.style);
  }
}

void CWorksheet::SetRowFillColorIndex(int row1, int row2, int colorIndex) {
  CStyles& st = m_book->Styles();
  ForRows(row1, row2, [&](std::uint32_t xf) { return st.WithFillColorIndex(xf, colorIndex); });
}

void CWorksheet::SetRowFillPattern(int row1, int row2, int pattern) {
  CStyles& st = m_book->Styles();
  ForRows(row1, row2, [&](std::uint32_t xf) { return st.WithFillPattern(xf, pattern); });
}

void CWorksheet::SetRowNumberFormat(int row1, int row2, const std::string& code) {
  CheckFormatCode(code);
  CStyles& st = m_book->Styles();
  ForRows(row1, row2, [&](std::uint32_t xf) { return st.WithNumberFormat(xf, code); });
}

// For a cell that is not stored, gives the format that At would assign on creating it. Reading a
// format thus adds nothing to the sheet.
std::uint32_t CWorksheet::StyleOf(int row, int column) const {
  if (const CCell* c = Find(row, column)) return c->style;
  auto r = m_rows.find(row);
  return NewCellStyle(r != m_rows.end() ? r->second : CRow{}, column);
}

std::string CWorksheet::NumberFormatOf(int row, int column) const {
  return m_book->Styles().NumberFormat(StyleOf(row, column));
}

int CWorksheet::FillColorIndexOf(int row, int column) const {
  return m_book->Styles().FillColorIndex(StyleOf(row, column));
}

// The chart is copied into m_newCharts, so later changes to the caller's object have no effect.
void CWorksheet::AddChart(const CChartSpec& chart) {
  if (chart.series.empty()) throw CSpreadsheetError("A chart needs at least one series.");
  Touch();
  m_newCharts.push_back(chart);
}

// Rows that hold only a format are skipped, but blank cells with a format count. 0 means that the
// sheet has no cells.
int CWorksheet::MaxRow() const {
  for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it)
    if (!it->second.cells.empty()) return it->first;
  return 0;
}

// The last column may be in any row, so every row is looked at; its largest key is its last cell.
int CWorksheet::MaxColumn() const {
  int m = 0;
  for (const auto& [r, row] : m_rows)
    if (!row.cells.empty()) m = std::max(m, row.cells.rbegin()->first);
  return m;
}

// ---- workbook -------------------------------------------------------------------

CWorkbook::CWorkbook(Empty)
    : m_styles(std::make_unique<CStyles>()), m_store(std::make_unique<CPartStore>()) {}

CWorkbook::CWorkbook() : CWorkbook(Empty{}) {
  AddAfter(0, "Sheet1");
  m_entries[0]->m_tabSelected = true;
}

// Defined here, where CStyles is a complete type, as a unique_ptr needs when it deletes its
// object.
CWorkbook::~CWorkbook() = default;

int CWorkbook::Count() const {
  int n = 0;
  for (const auto& e : m_entries) n += e->m_opaque ? 0 : 1;
  return n;
}

// Turns a worksheet number into a position in m_entries, or -1 when there is none. With entries A,
// an opaque one and B, number 2 gives position 2, and Count is 2 although there are three entries.
int CWorkbook::EntryOf(int wsIndex) const {
  int n = 0;
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (!m_entries[i]->m_opaque && ++n == wsIndex) return static_cast<int>(i);
  return -1;
}

CWorksheet& CWorkbook::Sheet(int index) {
  int e = EntryOf(index);
  if (e < 0) throw CSpreadsheetError("There is no worksheet " + std::to_string(index) + ".");
  return *m_entries[e];
}

// Compares addresses, not names. 0, which is no valid number, stands for an opaque sheet or one
// that is not in this workbook.
int CWorkbook::IndexOf(const CWorksheet& sheet) const {
  int n = 0;
  for (const auto& e : m_entries) {
    if (e->m_opaque) continue;
    ++n;
    if (e.get() == &sheet) return n;
  }
  return 0;
}

// Matches the exact case, unlike CheckName, and passes over opaque entries.
CWorksheet* CWorkbook::Find(const std::string& name) {
  for (auto& e : m_entries)
    if (!e->m_opaque && e->m_name == name) return e.get();
  return nullptr;
}

// Throws if the name cannot be used; `self` is the sheet being renamed, or null for a new one. The
// test for empty must come first, as front() and back() need at least one character.
void CWorkbook::CheckName(const std::string& name, const CWorksheet* self) const {
  if (name.empty()) throw CSpreadsheetError("A sheet name cannot be empty.");
  // Count characters, not bytes: names are UTF-8.
  size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; counting the others counts characters.
  for (unsigned char c : name) chars += (c & 0xC0) != 0x80;
  if (chars > 31)
    throw CSpreadsheetError("The sheet name \"" + name + "\" is longer than 31 characters.");
  bool control = std::any_of(name.begin(), name.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (control || name.find_first_of(":\\/?*[]") != std::string::npos || name.front() == '\'' ||
      name.back() == '\'')
    throw CSpreadsheetError("The sheet name \"" + name +
                            "\" contains a character that sheet names cannot hold.");
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  // Spreadsheet programs treat names that differ only in case as the same sheet.
  std::string l = lower(name);
  // Opaque entries are compared too, since they share the workbook's names. Only the letters A to
  // Z are folded.
  for (const auto& e : m_entries)
    if (e.get() != self && lower(e->m_name) == l)
      throw CSpreadsheetError("A sheet named \"" + name + "\" already exists.");
}

// Takes the lowest free number, so gaps are filled: with Sheet1 and Sheet3 present the answer is
// Sheet2.
std::string CWorkbook::UniqueName(const std::string& base) const {
  for (int n = 1;; ++n) {
    std::string name = base + std::to_string(n);
    bool taken = false;
    for (const auto& e : m_entries) {
      std::string a = e->m_name, b = name;
      std::transform(a.begin(), a.end(), a.begin(), ::tolower);
      std::transform(b.begin(), b.end(), b.begin(), ::tolower);
      taken = taken || a == b;
    }
    if (!taken) return name;
  }
}

// Keeps the defined names that belong to one sheet attached to it when entries shift. Deleting
// entry 1 removes the names with id 1 and turns id 2 into 1; inserting at 1 turns id 1 into 2.
// Names without localSheetId belong to the whole workbook and are left alone.
void CWorkbook::ShiftLocalNames(int entryPos, int delta, bool removeAt) {
  if (!m_workbookDom) return;
  pugi::xml_node names = m_workbookDom->document_element().child("definedNames");
  for (pugi::xml_node n = names.first_child(); n;) {
    // Fetched before the node may be removed, after which it can no longer lead to its sibling.
    pugi::xml_node next = n.next_sibling();
    pugi::xml_attribute a = n.attribute("localSheetId");
    if (a) {
      int id = a.as_int();
      if (removeAt && id == entryPos)
        names.remove_child(n);
      else if (id >= entryPos + (removeAt ? 1 : 0))
        a.set_value(id + delta);
    }
    n = next;
  }
  if (names && !names.first_child()) m_workbookDom->document_element().remove_child(names);
}

void CWorkbook::Insert(int entryPos, std::unique_ptr<CWorksheet> ws) {
  ShiftLocalNames(entryPos, 1, false);
  // Keeps the same sheet active when one is put at or before its position. The first sheet of an
  // empty workbook must not push the index past the only entry.
  if (entryPos <= m_activeEntry && !m_entries.empty()) ++m_activeEntry;
  m_entries.insert(m_entries.begin() + entryPos, std::move(ws));
  m_structureDirty = true;
}

CWorksheet& CWorkbook::NewSheetAt(int entryPos, const std::string& name) {
  std::string n = name.empty() ? UniqueName("Sheet") : name;
  CheckName(n, nullptr);
  auto ws = std::unique_ptr<CWorksheet>(new CWorksheet(this));
  ws->m_name = n;
  // Taken before the move: the sheet stays where it is on the heap and only its ownership passes
  // to m_entries.
  CWorksheet& ref = *ws;
  Insert(entryPos, std::move(ws));
  return ref;
}

CWorksheet& CWorkbook::AddAfter(int after, const std::string& name) {
  if (after < 0 || after > Count())
    throw CSpreadsheetError("There is no worksheet " + std::to_string(after) +
                            " to add a sheet after.");
  // 0 means the very front, even before opaque entries. Otherwise the new sheet comes directly
  // behind the given one, ahead of any opaque entry that follows it.
  return NewSheetAt(after == 0 ? 0 : EntryOf(after) + 1, name);
}

CWorksheet& CWorkbook::AddBefore(int before, const std::string& name) {
  if (before < 1 || before > Count())
    throw CSpreadsheetError("There is no worksheet " + std::to_string(before) +
                            " to add a sheet before.");
  return NewSheetAt(EntryOf(before), name);
}

namespace {

// Elements that point at parts of their own; a copy cannot share them.
const char* const kRelBound[] = {"drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF",
                                 "picture", "oleObjects",    "controls",        "tableParts"};

}  // namespace

// Builds the copy completely before inserting it, so a failure on the way leaves the list of
// sheets unchanged. Cell formats can be copied as plain indexes because both sheets use the same
// CStyles. Cell formulas are taken over as they stand, so one that names the source sheet still
// does.
CWorksheet& CWorkbook::CopyAfter(int source, int after) {
  int se = EntryOf(source);
  if (se < 0 || after < 0 || after > Count())
    throw CSpreadsheetError("There is no worksheet " + std::to_string(se < 0 ? source : after) +
                            " to copy.");
  const CWorksheet& src = *m_entries[se];
  // "Name (2)" the way spreadsheets name a copy.
  std::string base = src.m_name;
  std::string name;
  for (int k = 2;; ++k) {
    std::string suffix = " (" + std::to_string(k) + ")";
    std::string b = base;
    while (b.size() + suffix.size() > 31 && !b.empty()) b.pop_back();
    while (!b.empty() && (static_cast<unsigned char>(b.back()) & 0xC0) == 0x80) b.pop_back();
    if (!b.empty() && (static_cast<unsigned char>(b.back()) & 0xC0) == 0xC0) b.pop_back();
    name = b + suffix;
    // CheckName reports a taken name by throwing, and the loop then tries the next number: " (2)",
    // " (3)" and so on.
    try {
      CheckName(name, nullptr);
      break;
    } catch (const CSpreadsheetError&) {
    }
  }
  auto ws = std::unique_ptr<CWorksheet>(new CWorksheet(this));
  ws->m_name = name;
  ws->m_rows = src.m_rows;
  ws->m_columnStyles = src.m_columnStyles;
  ws->m_columnWidths = src.m_columnWidths;
  ws->m_readWidths = src.m_readWidths;
  ws->m_state.clear();
  ws->m_newCharts = src.m_newCharts;
  // The copy's charts plot the copy, as a spreadsheet's sheet copy does.
  for (CChartSpec& chart : ws->m_newCharts)
    for (CChartSeries& series : chart.series) {
      series.xRange = RenameSheetRefs(series.xRange, src.m_name, name);
      series.yRange = RenameSheetRefs(series.yRange, src.m_name, name);
    }
  // The ids of the relationships that the copy has as well. Elements tied to an id outside this
  // set are removed below, as they would point at nothing.
  const std::unordered_set<std::string> kept = CXlsxIo::CopyParts(src, *ws);
  if (src.m_dom) {
    auto dom = std::make_shared<pugi::xml_document>();
    // reset makes a deep copy, so the removals that follow do not reach the source sheet.
    dom->reset(*src.m_dom);
    pugi::xml_node root = dom->document_element();
    for (const char* tag : kRelBound)
      for (pugi::xml_node n = root.child(tag); n;) {
        pugi::xml_node next = n.next_sibling(tag);
        if (!kept.count(RelIdAttr(n).value())) root.remove_child(n);
        n = next;
      }
    // Hyperlinks to other files live in the relationships; keep those within the book.
    pugi::xml_node links = root.child("hyperlinks");
    for (pugi::xml_node h = links.first_child(); h;) {
      pugi::xml_node next = h.next_sibling();
      // Looks for the end ":id" because the prefix of the relationships namespace may differ
      // between files. Removing the link destroys its attributes, hence the break.
      for (pugi::xml_attribute a = h.first_attribute(); a; a = a.next_attribute())
        if (std::string(a.name()).ends_with(":id")) {
          links.remove_child(h);
          break;
        }
      h = next;
    }
    if (links && !links.first_child()) root.remove_child(links);
    // Otherwise the copy of a selected sheet would be marked as selected along with it.
    for (pugi::xml_node v : root.child("sheetViews").children("sheetView"))
      v.remove_attribute("tabSelected");
    ws->m_dom = dom;
  }
  CWorksheet& ref = *ws;
  Insert(after == 0 ? 0 : EntryOf(after) + 1, std::move(ws));
  return ref;
}

CWorksheet& CWorkbook::CopyBefore(int source, int before) {
  if (before < 1 || before > Count())
    throw CSpreadsheetError("There is no worksheet " + std::to_string(before) + " to copy before.");
  CWorksheet& copy = CopyAfter(source, before);
  // Move the copy from after `before` to in front of it.
  int from = EntryOf(before + 1);
  int to = EntryOf(before);
  auto ws = std::move(m_entries[from]);
  m_entries.erase(m_entries.begin() + from);
  m_entries.insert(m_entries.begin() + to, std::move(ws));
  return copy;
}

void CWorkbook::Delete(int index) {
  int e = EntryOf(index);
  if (e < 0)
    throw CSpreadsheetError("There is no worksheet " + std::to_string(index) + " to delete.");
  if (m_entries.size() == 1 || Count() == 1)
    throw CSpreadsheetError("A workbook must contain at least one visible worksheet.");
  CWorksheet& ws = *m_entries[e];
  // Noted before the entry is erased, which destroys the sheet and leaves `ws` dangling.
  m_removedParts.push_back({ws.m_part, ws.m_relsXml});
  ShiftLocalNames(e, -1, true);
  m_entries.erase(m_entries.begin() + e);
  // A sheet behind the deleted one moves up by one, so its index drops. If the active sheet itself
  // goes, the next one takes its position, or the previous one if it was last: with three entries,
  // deleting active entry 1 leaves 1, deleting active entry 2 gives 1.
  if (m_activeEntry > e || m_activeEntry >= static_cast<int>(m_entries.size())) --m_activeEntry;
  if (m_activeEntry < 0) m_activeEntry = 0;
  m_structureDirty = true;
  m_activeDirty = true;
}

void CWorkbook::Rename(int index, const std::string& name) { Sheet(index).SetName(name); }

// 0 when the active entry is opaque, as such an entry has no worksheet number.
int CWorkbook::ActiveIndex() const {
  int n = 0;
  for (int i = 0; i < static_cast<int>(m_entries.size()); ++i) {
    if (!m_entries[i]->m_opaque) ++n;
    if (i == m_activeEntry) return m_entries[i]->m_opaque ? 0 : n;
  }
  return 0;
}

void CWorkbook::Activate(int index) {
  int e = EntryOf(index);
  if (e < 0)
    throw CSpreadsheetError("There is no worksheet " + std::to_string(index) + " to activate.");
  // Being the active entry is not enough to stop here: after a Delete, the sheet that became
  // active may not carry the selected mark yet.
  if (e == m_activeEntry && m_entries[e]->m_tabSelected) return;
  // Leaves the target as the only selected sheet, so a group selection is dissolved. Only sheets
  // whose mark changes are touched, besides the target.
  for (auto& s : m_entries)
    if (s->m_tabSelected && s.get() != m_entries[e].get()) {
      s->m_tabSelected = false;
      s->Touch();
    }
  m_entries[e]->m_tabSelected = true;
  m_entries[e]->Touch();
  m_activeEntry = e;
  m_activeDirty = true;
}

}  // namespace spreadsheet
