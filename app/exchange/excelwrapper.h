// The one place of the program's spreadsheet work: one spreadsheet application with its
// current workbook, worksheet and that worksheet's cells.
#pragma once

#include "app/exchange/exceldrivers.h"

#include <string>

class CExcelWrapper {
 public:
  CExcelWrapper() = default;
  virtual ~CExcelWrapper();
  CExcelWrapper(const CExcelWrapper&) = delete;
  CExcelWrapper& operator=(const CExcelWrapper&) = delete;

  BOOL Start(BOOL visible);
  BOOL SetVisible(BOOL visible);
  BOOL SetDisplayAlerts(BOOL flag);
  // A path opens that file; null adds a new workbook.
  BOOL OpenWorkbook(const char* path);
  BOOL OpenFileQuietly(const char* path);
  std::string GetWorkbookFullName();
  BOOL SaveWorkbook(const char* path, long fileFormat);
  BOOL CloseWorkbook(BOOL save, const char* path);
  int GetSheetCount();
  int FindSheet(const char* name);
  BOOL SelectSheet(int index);
  BOOL ActivateSheet(int index);
  BOOL ActivateSheetByName(const char* name);
  BOOL AddSheet(const char* name, int indexAfter);
  BOOL CopySheet(const char* newName, int sourceIndex, int indexAfter);
  BOOL DeleteSheet(int index);
  std::string GetCellText(long row, long column);
  BOOL SetCellText(long row, long column, const char* text);
  static std::string CellName(long row, long column);
  automation::Variant GetRange(long row1, long col1, long row2, long col2);
  BOOL SetRangeColorIndex(long row1, long col1, long row2, long col2, int colorIndex);
  BOOL InsertRowAt(long row, long column);
  BOOL SetCellNumberFormat(long row, long column, const char* format);
  BOOL SetRowColor(long row, long column, int colorIndex);
  // Fits the columns col1..col2 to the texts they hold in rows row1..row2.
  BOOL AutoFitColumns(long row1, long col1, long row2, long col2);
  BOOL RunMacro(const char* book, const char* macro);
  BOOL Quit();
  BOOL Terminate();
  void ReleaseAll();
  // There is no window: the application runs in this process.
  void* FindExcelWindow();
  unsigned long GetExcelProcessId();

  // The file format a save with a path uses (the caller's, adjusted by version and extension).
  static long SaveFormatFor(const std::string& version, const char* path, long fileFormat);

  // The drivers, for the few callers that reach the objects themselves.
  XlApplication m_app;
  XlWorkbook m_workbook;
  XlWorksheet m_sheet;
  XlRange m_cells;
};
