// Writers of intermediate tables into worksheets of the project's working workbook, one
// per shape of data. Numbers are written as text ("%d", "%g"); nothing is saved here.
#pragma once

#include "app/exchange/excelwrapper.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How the writers reach the working copy of the project workbook: the function returns the
// application's spreadsheet wrapper with that workbook open (it reports its own failures
// and ends the command). The application sets it at start-up.
using SheetWorkbookAccess = std::function<CExcelWrapper*()>;
void SetSheetWorkbookAccess(SheetWorkbookAccess access);

// Opens the working copy, finds the sheet by exact name or adds it after the first sheet,
// and makes it current (not active).
CExcelWrapper* GetOrCreateSheet(const std::string& sheetName);

void WriteIntListToSheet(std::string sheetName, const std::vector<std::int32_t>& values, const std::vector<std::string>& labels);
void WriteDoubleListToSheet(std::string sheetName, const std::vector<double>& values, const std::vector<std::string>& labels);
void WriteIntTableToSheet(std::string sheetName, const std::vector<std::vector<std::int32_t>>& rows,
                          const std::vector<std::string>& rowLabels, const std::vector<std::string>& columnLabels);
void WriteDoubleTableToSheet(std::string sheetName, const std::vector<std::vector<double>>& rows,
                             const std::vector<std::string>& rowLabels, const std::vector<std::string>& columnLabels);
void WriteMatrixToSheet(std::string sheetName, const std::vector<std::vector<std::vector<double>>>& data,
                        const std::vector<std::string>& firstLabels, const std::vector<std::string>& secondLabels,
                        const std::vector<std::string>& thirdLabels);
// delimiter 0: each line whole into column A; otherwise its tokens from column A on.
void WriteLinesToSheet(std::string sheetName, const std::vector<std::string>& lines, char delimiter);
