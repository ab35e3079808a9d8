// The workbook engine: worksheets with their cells, formats and charts, read from and
// written to .xlsx packages. Parts of an opened package that no edit touches are
// written back exactly as they were read.
#pragma once

#include "platform/spreadsheet/cell.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
}

namespace spreadsheet {

class CStyles;
class CPartStore;

// A native chart placed on a worksheet; the series refer to cell ranges.
struct CChartSeries {
  std::string name;    // literal series name (may be empty)
  std::string xRange;  // e.g. "'IE1'!$A$3:$A$23"; empty for a line chart without categories
  std::string yRange;
};

struct CChartSpec {
  enum class Kind { Line, Scatter } kind = Kind::Line;
  std::string title;
  std::string xAxisTitle;
  std::string yAxisTitle;
  bool logX = false;
  bool logY = false;
  std::vector<CChartSeries> series;
  // Anchor cells (1-based): top-left and bottom-right corners.
  int fromRow = 1, fromColumn = 1, toRow = 16, toColumn = 9;
};

struct CRow {
  std::map<int, CCell> cells;
  std::uint32_t style = 0;  // row format when customFormat
  bool customFormat = false;
  std::string attrs;  // other row attributes as read (height, hidden...)
};

// The width of a column nobody has set, in characters of the default font; the widest a
// column can be.
constexpr double kDefaultColumnWidth = 8.43, kMaxColumnWidth = 255.0;

// Fill pattern and colour index of a cell's interior. Colour indexes 1 to 56 name the
// workbook's palette; a solid fill without a colour of its own is automatic.
enum : int {
  kColorIndexNone = -4142,
  kColorIndexAutomatic = -4105,
  kPatternSolid = 1,
  kPatternNone = -4142
};

class CWorkbook;

class CWorksheet {
 public:
  const std::string& Name() const { return m_name; }
  void SetName(const std::string& name);  // checked by the workbook for clashes

  const CCell* Find(int row, int column) const;
  CCell& At(int row, int column);  // creates an empty cell
  void SetText(int row, int column, std::string_view text);
  std::string GetText(int row, int column) const;

  void SetNumber(int row, int column, double v);
  // Clears values and formats in the rectangle (inclusive, 1-based).
  void Clear(int row1, int col1, int row2, int col2);
  void ClearContents(int row1, int col1, int row2, int col2);
  // Inserts `count` empty rows before `row`; everything from there moves down.
  void InsertRows(int row, int count);
  void SetFillColorIndex(int row1, int col1, int row2, int col2, int colorIndex);
  void SetFillPattern(int row1, int col1, int row2, int col2, int pattern);
  void SetNumberFormat(int row1, int col1, int row2, int col2, const std::string& code);
  // Whole-row forms: the row's own format and every existing cell of the row.
  void SetRowFillColorIndex(int row1, int row2, int colorIndex);
  void SetRowFillPattern(int row1, int row2, int pattern);
  void SetRowNumberFormat(int row1, int row2, const std::string& code);

  std::string NumberFormatOf(int row, int column) const;
  int FillColorIndexOf(int row, int column) const;  // kColorIndexNone when unfilled

  // Column widths in characters of the default font, as spreadsheets count them; 0 for a
  // column of the default width.
  void SetColumnWidth(int column, double width);
  double ColumnWidth(int column) const;
  // Each column of the range that holds text there gets the width that shows its longest
  // text whole (never narrower than the default); other columns keep theirs.
  void AutoFitColumns(int row1, int col1, int row2, int col2);

  void AddChart(const CChartSpec& chart);
  const std::vector<CChartSpec>& NewCharts() const { return m_newCharts; }

  const std::map<int, CRow>& Rows() const { return m_rows; }
  // Last used row and column (0 when empty).
  int MaxRow() const;
  int MaxColumn() const;

  CWorkbook& Workbook() const { return *m_book; }
  // Unique in the process: tells a sheet apart from a later one at the same address.
  std::uint64_t Serial() const { return m_serial; }

 private:
  friend class CWorkbook;
  friend class CXlsxIo;
  explicit CWorksheet(CWorkbook* book) : m_book(book), m_serial(++s_serials) {}

  template <class F>
  void ForCells(int row1, int col1, int row2, int col2, bool create, F&& f);
  template <class F>
  void ForRows(int row1, int row2, F&& restyle);
  void Touch() {
    m_dirty = true;
    m_lastRow = nullptr;  // an edit may move or drop rows
  }
  void ShiftReferences(int row, int count);
  // A cell's own format, else the one its row or column gives to new cells.
  std::uint32_t StyleOf(int row, int column) const;
  std::uint32_t NewCellStyle(const CRow& row, int column) const;

  CWorkbook* m_book;
  std::uint64_t m_serial;
  static inline std::uint64_t s_serials = 0;
  std::string m_name;
  std::map<int, CRow> m_rows;
  // The row of the last lookup: cells are mostly read along a row.
  mutable const CRow* m_lastRow = nullptr;
  mutable int m_lastRowNo = 0;
  std::vector<CChartSpec> m_newCharts;
  // Column formats as read (<col min max style>), sorted by first column.
  struct ColumnStyle {
    int min, max;
    std::uint32_t style;
  };
  std::vector<ColumnStyle> m_columnStyles;
  // Widths set since the sheet was read, by column; written into its column list on save.
  std::map<int, double> m_columnWidths;
  // Widths the sheet had when read (<col min max width>), sorted by first column.
  struct ColumnWidthRange {
    int min, max;
    double width;
  };
  std::vector<ColumnWidthRange> m_readWidths;

  // Package backing: the part as read, kept until the sheet changes.
  std::string m_part;  // "xl/worksheets/sheet1.xml"; empty for a new sheet
  std::string m_relId;
  std::uint32_t m_sheetId = 0;
  std::string m_state;                        // "hidden", "veryHidden" or empty
  std::shared_ptr<pugi::xml_document> m_dom;  // the sheet without its cells
  std::string m_relsXml;                      // the sheet's own relationships as read
  bool m_dirty = true;
  bool m_tabSelected = false;
  bool m_opaque = false;  // chart sheet or other non-worksheet entry, kept as is
  std::string m_opaqueType;
};

class CWorkbook {
 public:
  CWorkbook();  // a new workbook with one worksheet "Sheet1"
  ~CWorkbook();
  CWorkbook(const CWorkbook&) = delete;
  CWorkbook& operator=(const CWorkbook&) = delete;

  // Opens an .xlsx package (Transitional or Strict). Throws CSpreadsheetError.
  static std::unique_ptr<CWorkbook> Open(const std::string& path);
  static std::unique_ptr<CWorkbook> OpenFromMemory(const std::string& bytes,
                                                   const std::string& path);

  // Writes Transitional .xlsx through a temporary file in the target's folder and a
  // rename; on failure the previous file is untouched. Throws CSpreadsheetError.
  void SaveAs(const std::string& path);
  void Save();
  std::string SaveToMemory();

  const std::string& FullName() const { return m_path; }
  // The full name a file opened or saved at `path` gets: absolute and normalised.
  static std::string FullNameOf(const std::string& path);
  void SetFullName(const std::string& p) { m_path = p; }
  bool HasPath() const { return m_hasPath; }

  // Worksheets, 1-based in tab order (chart sheets are not counted).
  int Count() const;
  CWorksheet& Sheet(int index);
  int IndexOf(const CWorksheet& sheet) const;
  CWorksheet* Find(const std::string& name);  // byte-for-byte name match

  // Adds a worksheet after `after` (0: at the front), named "SheetN" unless named.
  CWorksheet& AddAfter(int after, const std::string& name = std::string());
  CWorksheet& AddBefore(int before, const std::string& name = std::string());
  // Copies sheet `source` to just after `after` (0: at the front) with a fresh name.
  CWorksheet& CopyAfter(int source, int after);
  CWorksheet& CopyBefore(int source, int before);
  void Delete(int index);
  void Rename(int index, const std::string& name);

  int ActiveIndex() const;
  void Activate(int index);

  CStyles& Styles() { return *m_styles; }
  const CStyles& Styles() const { return *m_styles; }

 private:
  friend class CWorksheet;
  friend class CXlsxIo;
  struct Empty {};
  explicit CWorkbook(Empty);

  int EntryOf(int wsIndex) const;  // position among all sheet entries
  void Insert(int entryPos, std::unique_ptr<CWorksheet> ws);
  CWorksheet& NewSheetAt(int entryPos, const std::string& name);
  std::string UniqueName(const std::string& base) const;
  void CheckName(const std::string& name, const CWorksheet* self) const;
  void ShiftLocalNames(int entryPos, int delta, bool removeAt);

  std::vector<std::unique_ptr<CWorksheet>> m_entries;  // all sheets in tab order
  std::unique_ptr<CStyles> m_styles;
  std::string m_path;
  bool m_hasPath = false;
  int m_activeEntry = 0;
  bool m_structureDirty = true;
  bool m_activeDirty = true;

  // The package as read (parts in their original order), and its content types.
  std::unique_ptr<CPartStore> m_store;
  std::shared_ptr<pugi::xml_document> m_typesDom;
  bool m_typesDirty = false;
  std::string m_workbookPart = "xl/workbook.xml";
  std::shared_ptr<pugi::xml_document> m_workbookDom;
  std::vector<std::string> m_sharedStrings;    // plain text per slot as read
  std::vector<std::string> m_sharedStringXml;  // each <si> as read
  std::string m_sstPart;
  std::string m_stylesPart;
  // Deleted sheets: their part (empty when never saved) and relationships, so that what
  // only they used goes with them.
  struct RemovedSheet {
    std::string part, relsXml;
  };
  std::vector<RemovedSheet> m_removedParts;
};

}  // namespace spreadsheet
