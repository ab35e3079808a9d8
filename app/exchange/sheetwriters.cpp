/*
 * Writes lists, tables, stacked blocks and text lines as text cells into named sheets of one
 * shared workbook. Each writer first calls GetOrCreateSheet, which fetches the workbook through
 * the installed access function and makes the named sheet current; the cell calls that follow go
 * to that sheet. The sheets share one layout: a title with the element counts in row 1, row 2 left
 * empty and content from row 3 on. Columns are fitted last, once the texts are in place.
 * SetSheetWorkbookAccess has to run before the first write.
 */
#include "app/exchange/sheetwriters.h"

#include <cstdio>
#include <stdexcept>

namespace {

// Built on first use, so setting it does not depend on the order in which static objects are
// initialized. It starts empty, which GetOrCreateSheet tests for.
SheetWorkbookAccess& Access() {
  static SheetWorkbookAccess access;
  return access;
}

// The two overloads let the list and table templates format either element type with the same
// call.
std::string Num(std::int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", v);
  return buf;
}

// "%g" keeps six significant digits: 1234567.0 becomes "1.23457e+06".
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// "name(n):" and a line feed, the title of a list.
std::string CountTitle(const std::string& name, size_t n) {
  // A list "Loss" of three values gets "Loss(3):" and the line feed.
  char count[32];
  std::snprintf(count, sizeof count, "(%d):\n", static_cast<int>(n));
  return name + count;
}

// Labels are written while they last: a short label list leaves the rest unlabelled.
const char* Label(const std::vector<std::string>& labels, size_t i) {
  return i < labels.size() ? labels[i].c_str() : nullptr;
}

void PutLabel(CExcelWrapper& xl, long row, long column, const std::vector<std::string>& labels,
              size_t i) {
  // Without a label no call is made, so the cell keeps what it holds. An empty label is still
  // written.
  if (const char* l = Label(labels, i)) xl.SetCellText(row, column, l);
}

// Labels whole: the columns fitted to what rows 3 to `lastRow` hold (the title in row 1 runs
// on into the empty cells beside it). Column ZZ is the last a cell name reaches.
void FitColumns(CExcelWrapper& xl, long lastRow) {
  // Column 702 is ZZ: 26 single letters plus 26 * 26 pairs. A list without values arrives here
  // with lastRow 2 and is skipped.
  if (lastRow >= 3) xl.AutoFitColumns(3, 1, lastRow, 702);
}

template <class T>
void WriteList(const std::string& name, const std::vector<T>& values,
               const std::vector<std::string>& labels) {
  CExcelWrapper& xl = *GetOrCreateSheet(name);
  xl.SetCellText(1, 2, CountTitle(name, values.size()).c_str());
  for (size_t i = 0; i < values.size(); ++i) {
    // Index 0 goes to row 3, below the title and the empty row.
    long row = static_cast<long>(i) + 3;
    PutLabel(xl, row, 1, labels, i);
    xl.SetCellText(row, 2, Num(values[i]).c_str());
  }
  FitColumns(xl, static_cast<long>(values.size()) + 2);
}

template <class T>
void WriteTable(const std::string& name, const std::vector<std::vector<T>>& rows,
                const std::vector<std::string>& rowLabels,
                const std::vector<std::string>& columnLabels) {
  // Column labels stand in row 3 from column B, row labels in column A from row 4. Two rows of
  // three values fill B4 to D5 under a title ending in "(2 . 3):".
  CExcelWrapper& xl = *GetOrCreateSheet(name);
  int r = static_cast<int>(rows.size());
  // The title's column count comes from the first row alone; rows of other lengths do not change
  // it.
  int c = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  char title[64];
  std::snprintf(title, sizeof title, "(%d . %d):\n", r, c);
  xl.SetCellText(1, 2, (name + title).c_str());
  for (size_t k = 0; k < columnLabels.size(); ++k)
    xl.SetCellText(3, static_cast<long>(k) + 2, columnLabels[k].c_str());
  for (size_t i = 0; i < rows.size(); ++i) {
    long row = static_cast<long>(i) + 4;
    PutLabel(xl, row, 1, rowLabels, i);
    // Each row with the values it has: a shorter row is not read past its end.
    for (size_t j = 0; j < rows[i].size(); ++j)
      xl.SetCellText(row, static_cast<long>(j) + 2, Num(rows[i][j]).c_str());
  }
  FitColumns(xl, static_cast<long>(rows.size()) + 3);
}

}  // namespace

// Replaces the function set before; an empty one makes the next write throw.
void SetSheetWorkbookAccess(SheetWorkbookAccess access) { Access() = std::move(access); }

// The result is not null: a missing access function or a null wrapper throws logic_error instead.
// The access function is called anew for each request, so no wrapper pointer is kept between
// writes.
CExcelWrapper* GetOrCreateSheet(const std::string& sheetName) {
  if (!Access())
    throw std::logic_error("The working workbook of the table writers has not been set up.");
  CExcelWrapper* xl = Access()();
  if (!xl) throw std::logic_error("The working workbook of the table writers is not available.");
  int index = xl->FindSheet(sheetName.c_str());
  // Sheet indexes count from 1; anything lower means that no sheet has this name.
  if (index < 1) {
    xl->AddSheet(sheetName.c_str(), 1);
  } else {
    xl->SelectSheet(index);
  }
  return xl;
}

void WriteIntListToSheet(std::string sheetName, const std::vector<std::int32_t>& values,
                         const std::vector<std::string>& labels) {
  WriteList(sheetName, values, labels);
}

void WriteDoubleListToSheet(std::string sheetName, const std::vector<double>& values,
                            const std::vector<std::string>& labels) {
  WriteList(sheetName, values, labels);
}

void WriteIntTableToSheet(std::string sheetName, const std::vector<std::vector<std::int32_t>>& rows,
                          const std::vector<std::string>& rowLabels,
                          const std::vector<std::string>& columnLabels) {
  WriteTable(sheetName, rows, rowLabels, columnLabels);
}

void WriteDoubleTableToSheet(std::string sheetName, const std::vector<std::vector<double>>& rows,
                             const std::vector<std::string>& rowLabels,
                             const std::vector<std::string>& columnLabels) {
  WriteTable(sheetName, rows, rowLabels, columnLabels);
}

void WriteMatrixToSheet(std::string sheetName,
                        const std::vector<std::vector<std::vector<double>>>& data,
                        const std::vector<std::string>& firstLabels,
                        const std::vector<std::string>& secondLabels,
                        const std::vector<std::string>& thirdLabels) {
  // Each first-level element becomes a block: a heading row with its label and the third labels,
  // its data rows, then an empty row. Two blocks of three rows put headings in rows 3 and 8, data
  // in rows 4 to 6 and 9 to 11.
  CExcelWrapper& xl = *GetOrCreateSheet(sheetName);
  int n = static_cast<int>(data.size());
  int r = data.empty() ? 0 : static_cast<int>(data[0].size());
  // An empty first element has no first row to take the column count from.
  int c = data.empty() || data[0].empty() ? 0 : static_cast<int>(data[0][0].size());
  char title[96];
  std::snprintf(title, sizeof title, "(%d . %d . %d):\n", n, r, c);
  xl.SetCellText(1, 2, (sheetName + title).c_str());
  long row = 3;
  for (size_t i = 0; i < data.size(); ++i) {
    PutLabel(xl, row, 1, firstLabels, i);
    for (size_t k = 0; k < thirdLabels.size(); ++k)
      xl.SetCellText(row, static_cast<long>(k) + 2, thirdLabels[k].c_str());
    ++row;
    for (size_t j = 0; j < data[i].size(); ++j, ++row) {
      PutLabel(xl, row, 1, secondLabels, j);
      for (size_t k = 0; k < data[i][j].size(); ++k)
        xl.SetCellText(row, static_cast<long>(k) + 2, Num(data[i][j][k]).c_str());
    }
    ++row;  // one empty row after each block
  }
  // The row counter stands one past the last empty row. Without data it is still 3, so 2 is passed
  // and nothing is fitted.
  FitColumns(xl, row - 1);
}

void WriteLinesToSheet(std::string sheetName, const std::vector<std::string>& lines,
                       char delimiter) {
  CExcelWrapper& xl = *GetOrCreateSheet(sheetName);
  // The title goes to column A here, as these sheets have no label column.
  xl.SetCellText(1, 1, CountTitle(sheetName, lines.size()).c_str());
  for (size_t i = 0; i < lines.size(); ++i) {
    long row = static_cast<long>(i) + 3;
    const std::string& line = lines[i];
    if (delimiter == 0) {
      xl.SetCellText(row, 1, line.c_str());
      continue;
    }
    // Tokens as the text-line helpers count them: none for an empty line, else one
    // more than there are delimiters.
    if (line.empty()) continue;
    size_t start = 0;
    long column = 1;
    // The loop ends after the token that no delimiter follows. "a;;b" split at ';' gives "a", an
    // empty text and "b" in columns A to C, so empty tokens keep later ones in their column.
    while (true) {
      size_t end = line.find(delimiter, start);
      std::string token =
          line.substr(start, end == std::string::npos ? std::string::npos : end - start);
      xl.SetCellText(row, column++, token.c_str());
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  FitColumns(xl, static_cast<long>(lines.size()) + 2);
}
