/*
 * Drives one spreadsheet application through the dispatch drivers and keeps a current workbook,
 * worksheet and cells object for the calls that follow. Start has to come first, then
 * OpenWorkbook, which fills all three; the methods that change the current sheet replace m_sheet
 * and m_cells together, since text is read and written through m_cells while ranges and formats go
 * through m_sheet. Rows, columns and sheet indexes count from 1. A missing object or a rejected
 * argument is generally reported by the return value, whereas a failure inside a driver call is
 * thrown and passes through unless the method catches it.
 */
#include "app/exchange/excelwrapper.h"

#include "platform/automation/registry.h"
#include "platform/spreadsheet/application.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace automation;

CExcelWrapper::~CExcelWrapper() {
  try {
    Quit();
  } catch (...) {
    // A destructor must not throw; the application is gone either way.
  }
  // Still needed after Quit, which releases nothing when the application is empty or when its own
  // call throws.
  ReleaseAll();
}

// Can be called again at any time: a running application is kept and only its visibility changes.
// FALSE means that no application could be created, even after the registration below.
BOOL CExcelWrapper::Start(BOOL visible) {
  if (m_app.IsEmpty()) {
    DispatchPtr app;
    if (FAILED(CreateObject("Excel.Application", app))) {
      // Our own application is always there, even before anyone registered it.
      spreadsheet::RegisterSpreadsheetApplication();
      if (FAILED(CreateObject("Excel.Application", app)) || !app) return FALSE;
    }
    m_app.AttachDispatch(app, true);
  }
  m_app.SetVisible(visible);
  return TRUE;
}

BOOL CExcelWrapper::SetVisible(BOOL visible) {
  if (m_app.IsEmpty()) return FALSE;
  m_app.SetVisible(visible);
  return TRUE;
}

BOOL CExcelWrapper::SetDisplayAlerts(BOOL flag) {
  if (m_app.IsEmpty()) return FALSE;
  m_app.SetDisplayAlerts(flag);
  return TRUE;
}

// Each object is reached from the one before, so the order is fixed. If opening throws, nothing
// has been attached yet and the former workbook, sheet and cells remain current. The former
// workbook is not closed here; a caller who wants that closes it first, as GetExcel does.
BOOL CExcelWrapper::OpenWorkbook(const char* path) {
  if (m_app.IsEmpty()) return FALSE;
  XlWorkbooks books;
  books.AttachDispatch(m_app.GetWorkbooks());
  m_workbook.AttachDispatch(path ? books.Open(path) : books.Add(XlMissing()));
  m_sheet.AttachDispatch(m_workbook.GetActiveSheet());
  m_cells.AttachDispatch(m_sheet.GetCells());
  return TRUE;
}

// Opens the file in the application without making it current: the references are local and are
// dropped on return, while m_workbook, m_sheet and m_cells stay as they were. Only an exception
// raised by the server becomes FALSE; other failures reach the caller.
BOOL CExcelWrapper::OpenFileQuietly(const char* path) {
  if (m_app.IsEmpty() || !path) return FALSE;
  try {
    XlWorkbooks books;
    books.AttachDispatch(m_app.GetWorkbooks());
    XlWorkbook book;
    book.AttachDispatch(books.Open(path));
    return TRUE;
  } catch (const COleDispatchException&) {
    return FALSE;
  }
}

// Needs an open workbook: without one the driver throws instead of returning an empty name.
std::string CExcelWrapper::GetWorkbookFullName() { return m_workbook.GetFullName(); }

long CExcelWrapper::SaveFormatFor(const std::string& version, const char* path, long fileFormat) {
  long format = fileFormat;
  // The version is read up to its first non-digit, so "12.0" gives 12 and format 43 becomes 56,
  // while "11.0" leaves 43 alone.
  if (std::atoi(version.c_str()) >= 12 && format == 43) format = 56;
  std::string p = path ? path : "";
  size_t slash = p.find_last_of("/\\");
  size_t dot = p.rfind('.');
  // A dot counts as the start of an extension only after the last slash: in "/a.xlsx/book" the dot
  // at 2 lies before the slash at 7, so the format is kept. The comparison is case-sensitive, and
  // a match overrides whatever format was chosen so far.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
      p.substr(dot) == ".xlsx")
    format = 61;  // written as Transitional .xlsx by the application all the same
  return format;
}

// A null path saves the workbook in place and ignores fileFormat; a path saves under that name in
// the format SaveFormatFor settles on.
BOOL CExcelWrapper::SaveWorkbook(const char* path, long fileFormat) {
  if (m_workbook.IsEmpty()) return FALSE;
  if (!path) {
    m_workbook.Save();
    return TRUE;
  }
  long format = SaveFormatFor(m_app.GetVersion(), path, fileFormat);
  m_workbook.SaveAs(Variant::Str(path), Variant::I4(static_cast<std::int32_t>(format)), 1);
  return TRUE;
}

BOOL CExcelWrapper::CloseWorkbook(BOOL save, const char* path) {
  if (m_workbook.IsEmpty()) return FALSE;
  // The path matters only when saving; otherwise the name is passed as missing.
  Variant name = save && path ? Variant::Str(path) : XlMissing();
  // Closing does not empty m_workbook, m_sheet or m_cells. The caller releases them, or IsEmpty()
  // goes on reporting a workbook.
  m_workbook.Close(Variant::Bool(save != 0), name, XlMissing());
  return TRUE;
}

// Gives -1 without a workbook, which keeps that case apart from a real count.
int CExcelWrapper::GetSheetCount() {
  if (m_workbook.IsEmpty()) return -1;
  XlWorksheets sheets;
  sheets.AttachDispatch(m_workbook.GetWorksheets());
  return static_cast<int>(sheets.GetCount());
}

// The first worksheet whose name equals `name` byte for byte, fetched into `sheet`; 0 if none.
static int FindByName(const XlWorkbook& book, const char* name, XlWorksheet& sheet) {
  XlWorksheets sheets;
  sheets.AttachDispatch(book.GetWorksheets());
  long n = sheets.GetCount();
  for (long i = 1; i <= n; ++i) {
    // Each attach drops the sheet of the previous pass. When no name matches, the last sheet
    // looked at is left in the caller's driver, so only the return value tells whether it is the
    // wanted one.
    sheet.AttachDispatch(sheets.GetItem(Variant::I2(static_cast<std::int16_t>(i))));
    if (sheet.GetName() == name) return static_cast<int>(i);
  }
  return 0;
}

int CExcelWrapper::FindSheet(const char* name) {
  if (m_workbook.IsEmpty() || !name) return -1;
  XlWorksheet sheet;
  int index = FindByName(m_workbook, name, sheet);
  // Turns the helper's 0 for "none" into -1, the same answer as for a null name or no workbook.
  return index > 0 ? index : -1;
}

// Makes the sheet current for this wrapper only; unlike ActivateSheet it does not call Activate,
// so the application's active sheet is not asked to change.
BOOL CExcelWrapper::SelectSheet(int index) {
  if (m_workbook.IsEmpty() || m_cells.IsEmpty()) return FALSE;
  if (index < 1 || index > GetSheetCount()) return FALSE;
  XlWorksheets sheets;
  sheets.AttachDispatch(m_workbook.GetWorksheets());
  m_sheet.AttachDispatch(sheets.GetItem(Variant::I2(static_cast<std::int16_t>(index))));
  // The cells belong to one sheet, so they must be fetched anew whenever m_sheet changes;
  // otherwise text would still go to the former sheet.
  m_cells.AttachDispatch(m_sheet.GetCells());
  return TRUE;
}

BOOL CExcelWrapper::ActivateSheet(int index) {
  if (m_workbook.IsEmpty() || index < 1 || index > GetSheetCount()) return FALSE;
  XlWorksheets sheets;
  sheets.AttachDispatch(m_workbook.GetWorksheets());
  m_sheet.AttachDispatch(sheets.GetItem(Variant::I2(static_cast<std::int16_t>(index))));
  m_cells.AttachDispatch(m_sheet.GetCells());
  m_sheet.Activate();
  return TRUE;
}

BOOL CExcelWrapper::ActivateSheetByName(const char* name) {
  if (m_workbook.IsEmpty() || !name) return FALSE;
  // Searched with a local driver, so a name that is not found leaves the current sheet untouched.
  // The same holds if Activate throws, because m_sheet is assigned only afterwards.
  XlWorksheet sheet;
  if (FindByName(m_workbook, name, sheet) == 0) return FALSE;
  sheet.Activate();
  m_sheet = sheet;
  m_cells.AttachDispatch(m_sheet.GetCells());
  return TRUE;
}

BOOL CExcelWrapper::AddSheet(const char* name, int indexAfter) {
  if (m_workbook.IsEmpty()) return FALSE;
  XlWorksheets sheets;
  sheets.AttachDispatch(m_workbook.GetWorksheets());
  // The new sheet is placed behind this one. The index is handed to the server without a range
  // check here.
  Variant after = sheets.GetItem(Variant::I4(indexAfter));
  m_sheet.AttachDispatch(sheets.Add(XlMissing(), after, Variant::I4(1), XlMissing()));
  // The added sheet is already the current one at this point, so a name the server refuses throws
  // with m_sheet on the new sheet and m_cells still on the former.
  m_sheet.SetName(name ? name : "");
  m_cells.AttachDispatch(m_sheet.GetCells());
  return TRUE;
}

BOOL CExcelWrapper::CopySheet(const char* newName, int sourceIndex, int indexAfter) {
  if (m_workbook.IsEmpty()) return FALSE;
  XlWorksheets sheets;
  sheets.AttachDispatch(m_workbook.GetWorksheets());
  XlWorksheet source;
  source.AttachDispatch(sheets.GetItem(Variant::I4(sourceIndex)));
  source.Copy(XlMissing(), sheets.GetItem(Variant::I4(indexAfter)));
  XlWorksheet copy;
  // Copy returns no object, so the new sheet is found by position: copied behind sheet 3, it is
  // sheet 4. The current sheet and cells are not changed.
  copy.AttachDispatch(sheets.GetItem(Variant::I4(indexAfter + 1)));
  copy.SetName(newName ? newName : "");
  return TRUE;
}

BOOL CExcelWrapper::DeleteSheet(int index) {
  if (m_workbook.IsEmpty()) return FALSE;
  XlWorksheets sheets;
  sheets.AttachDispatch(m_workbook.GetWorksheets());
  // With alerts on, the application may ask for confirmation before it deletes a sheet. They are
  // switched on again after the deletion.
  m_app.SetDisplayAlerts(FALSE);
  XlWorksheet sheet;
  sheet.AttachDispatch(sheets.GetItem(Variant::I2(static_cast<std::int16_t>(index))));
  sheet.Delete();
  m_app.SetDisplayAlerts(TRUE);
  return TRUE;
}

// An empty string stands for a bad position or no current sheet as well as for a cell without
// text, so callers cannot tell these apart from the result.
std::string CExcelWrapper::GetCellText(long row, long column) {
  if (row < 1 || column < 1 || m_cells.IsEmpty()) return std::string();
  XlRange cell;
  cell.AttachDispatch(m_cells.GetItem(Variant::I4(static_cast<std::int32_t>(row)),
                                      Variant::I4(static_cast<std::int32_t>(column))));
  return cell.GetValue();
}

// A null text is written as an empty string.
BOOL CExcelWrapper::SetCellText(long row, long column, const char* text) {
  if (row < 1 || column < 1 || m_cells.IsEmpty()) return FALSE;
  m_cells.SetItem(Variant::I4(static_cast<std::int32_t>(row)),
                  Variant::I4(static_cast<std::int32_t>(column)), Variant::Str(text ? text : ""));
  return TRUE;
}

// Builds names with one or two letters, so column must lie in 1 to 702. Column 28 gives q = 1 and
// r = 1, hence "AB"; column 26 gives q = 0 and r = 25, hence "Z"; column 702 gives 26 and 25,
// hence "ZZ".
std::string CExcelWrapper::CellName(long row, long column) {
  long q = (column - 1) / 26;
  long r = (column - 1) % 26;
  char buf[32];
  if (q != 0)
    std::snprintf(buf, sizeof buf, "%c%c%ld", static_cast<char>(64 + q), static_cast<char>(65 + r),
                  row);
  else
    std::snprintf(buf, sizeof buf, "%c%ld", static_cast<char>(65 + r), row);
  return buf;
}

Variant CExcelWrapper::GetRange(long row1, long col1, long row2, long col2) {
  // An end below 1 means a single cell: (3, 2, 0, 0) becomes "B3" to "B3". The start is not
  // checked here, so callers must make sure it is at least 1.
  if (row2 < 1 || col2 < 1) {
    row2 = row1;
    col2 = col1;
  }
  return m_sheet.GetRange(Variant::Str(CellName(row1, col1)), Variant::Str(CellName(row2, col2)));
}

BOOL CExcelWrapper::SetRangeColorIndex(long row1, long col1, long row2, long col2, int colorIndex) {
  // Both corners are required, so GetRange's single-cell shorthand cannot be used through this
  // method.
  if (row1 < 1 || col1 < 1 || row2 < 1 || col2 < 1 || m_sheet.IsEmpty()) return FALSE;
  XlRange range;
  range.AttachDispatch(GetRange(row1, col1, row2, col2));
  XlInterior interior;
  interior.AttachDispatch(range.GetInterior());
  interior.SetColorIndex(Variant::I2(static_cast<std::int16_t>(colorIndex)));
  return TRUE;
}

// The column only serves to name a cell through which the whole row is reached. The new row takes
// the place of the given one, which moves down: inserting at 5 turns the old row 5 into row 6.
BOOL CExcelWrapper::InsertRowAt(long row, long column) {
  if (row < 1 || column < 1 || m_sheet.IsEmpty()) return FALSE;
  XlRange cell, entire;
  cell.AttachDispatch(GetRange(row, column, row, column));
  entire.AttachDispatch(cell.GetEntireRow());
  entire.Insert(Variant::I4(spreadsheet::kShiftDown));
  return TRUE;
}

BOOL CExcelWrapper::SetCellNumberFormat(long row, long column, const char* format) {
  if (row < 1 || column < 1 || m_sheet.IsEmpty()) return FALSE;
  XlRange cell;
  cell.AttachDispatch(GetRange(row, column, row, column));
  cell.SetNumberFormatLocal(Variant::Str(format ? format : ""));
  return TRUE;
}

// Colours the entire row; as in InsertRowAt, the column merely picks a cell in it.
BOOL CExcelWrapper::SetRowColor(long row, long column, int colorIndex) {
  if (row < 1 || column < 1 || m_sheet.IsEmpty()) return FALSE;
  XlRange cell, entire;
  cell.AttachDispatch(GetRange(row, column, row, column));
  entire.AttachDispatch(cell.GetEntireRow());
  XlInterior interior;
  interior.AttachDispatch(entire.GetInterior());
  interior.SetPattern(Variant::I4(1));
  interior.SetColorIndex(Variant::I2(static_cast<std::int16_t>(colorIndex)));
  return TRUE;
}

BOOL CExcelWrapper::AutoFitColumns(long row1, long col1, long row2, long col2) {
  // Cell names reach column ZZ: the columns beyond it are not fitted.
  constexpr long kLastNamedColumn = 702;
  // Clamped before the checks, so columns 1 to 800 are fitted as 1 to 702, while a range that
  // starts at 703 ends up with col2 below col1 and returns FALSE.
  col2 = std::min(col2, kLastNamedColumn);
  if (row1 < 1 || col1 < 1 || row2 < row1 || col2 < col1 || m_sheet.IsEmpty()) return FALSE;
  XlRange range, columns;
  range.AttachDispatch(GetRange(row1, col1, row2, col2));
  columns.AttachDispatch(range.GetColumns());
  columns.AutoFit();
  return TRUE;
}

BOOL CExcelWrapper::RunMacro(const char* book, const char* macro) {
  if (m_app.IsEmpty() || m_workbook.IsEmpty()) return FALSE;
  // The quotes allow a book name with spaces: "My Book.xls" and "Update" give 'My
  // Book.xls'!Update. The macro's own result is discarded.
  std::string name = std::string("'") + (book ? book : "") + "'!" + (macro ? macro : "");
  m_app.Run(Variant::Str(name));
  return TRUE;
}

// If the application's Quit throws, the references stay held; Terminate is the variant that
// releases them in that case too.
BOOL CExcelWrapper::Quit() {
  if (m_app.IsEmpty()) return FALSE;
  m_app.Quit();
  ReleaseAll();
  return TRUE;
}

BOOL CExcelWrapper::Terminate() {
  if (m_app.IsEmpty()) return FALSE;
  // The application lives in this process: quitting it and letting go is all there is.
  try {
    m_app.Quit();
  } catch (const COleDispatchException&) {
  } catch (const COleException&) {
  }
  ReleaseAll();
  return TRUE;
}

// Lets go from the innermost object outward, the application last. It neither closes the workbook
// nor quits the application; afterwards Start creates or fetches an application anew.
void CExcelWrapper::ReleaseAll() {
  m_cells.ReleaseDispatch();
  m_sheet.ReleaseDispatch();
  m_workbook.ReleaseDispatch();
  m_app.ReleaseDispatch();
}

void* CExcelWrapper::FindExcelWindow() { return nullptr; }

unsigned long CExcelWrapper::GetExcelProcessId() {
  return 0;  // no window, so no process of its own
}
