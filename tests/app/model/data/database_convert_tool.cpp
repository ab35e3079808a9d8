// Converts sheet 1 of a database workbook into a text file, as the program does for a
// database path that names a workbook. Exit code 1 after the converter's message (shown
// on stderr), 2 on a spreadsheet error.
#include <exception>
#include <iostream>

#include "app/base/errors.h"
#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/model/data/excel2text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: database_convert_tool WORKBOOK TEXT\n";
    return 2;
  }
  // The messages with their texts, which name the sheet and the cell.
  qelso::StringTable strings;
  if (!strings.LoadFile(QELSO_ENG_LANG)) return 2;
  qelso::SetCurrentStrings(strings);
  qelso::ScriptedUiServices ui(true);
  qelso::SetUiServices(&ui);
  int rc = 0;
  try {
    qelso::ZeExcel2Text converter(FALSE);
    converter.Convert(argv[1], argv[2], 1);
  } catch (const qelso::CUserException&) {
    rc = 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    rc = 2;
  }
  qelso::SetUiServices(nullptr);
  return rc;
}
