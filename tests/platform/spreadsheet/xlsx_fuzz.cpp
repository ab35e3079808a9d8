// libFuzzer target: arbitrary bytes opened as a workbook, read, saved and opened again.
// Every input must either open or be refused with the engine's own error; a book that opens
// must save as it is.
#include "platform/spreadsheet/workbook.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace spreadsheet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<CWorkbook> book;
  try {
    book = CWorkbook::OpenFromMemory(bytes, "fuzz.xlsx");
  } catch (const CSpreadsheetError&) {
    return 0;
  }
  try {
    book->SaveToMemory();
  } catch (const CSpreadsheetError& e) {
    std::fprintf(stderr, "opened, then the save failed: %s\n", e.what());
    std::abort();
  }
  std::string saved;
  try {
    for (int i = 1; i <= book->Count(); ++i) {
      CWorksheet& s = book->Sheet(i);
      s.GetText(1, 1);
      s.NumberFormatOf(2, 2);
      s.FillColorIndexOf(2, 2);
    }
    // Edits that touch the kept parts: rows above drawings and comments, a sheet copy.
    book->Sheet(1).InsertRows(1, 1);
    book->Sheet(1).SetText(1, 1, "fuzz");
    book->CopyAfter(1, book->Count());
    saved = book->SaveToMemory();
  } catch (const CSpreadsheetError&) {
    return 0;
  }
  // What the engine wrote, it must read back.
  try {
    CWorkbook::OpenFromMemory(saved, "again.xlsx");
  } catch (const CSpreadsheetError& e) {
    std::abort();
  }
  return 0;
}
