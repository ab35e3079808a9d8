// One worksheet of a database workbook ("EXP_ER.xlsx", "BRIX_TDLF.xlsx") turned into a
// database text file (seadatatext.h), through a spreadsheet application of its own.
//
// Sheet layout (rows and columns from 1, every cell read as text): A1 "#@" and free text,
// A2 and A3 comments, A4 the kind tag, A5 the data name, rows 6 to 8 the frequencies from
// column A (A6 and B6 the first and the last band), from row 10 data blocks. A block is a
// header row with one name per column from B (the two-name kinds have the second name in
// the row below), then one value row per band; each column is an item of its own length,
// the block ends at the first empty row of its longest column, and the next block begins
// in the row after that. A header row with an empty column B ends the data. No cell may
// hold a TAB or a line break.
#pragma once

#include <string>
#include <vector>

#include "app/exchange/excelwrapper.h"

namespace qelso {

class ZeExcel2Text : public CExcelWrapper {
 public:
  // Starts the private spreadsheet application; on failure shows why and throws
  // CUserException.
  explicit ZeExcel2Text(BOOL visible);
  // Ends the private application, also after a failed conversion.
  ~ZeExcel2Text() override;

  // Converts the sheet (from 1) of the workbook into the text file. A sheet number above
  // the workbook's count does nothing. A failure shows its message and throws
  // CUserException, and then no text file is written. Errors of the spreadsheet itself
  // (a workbook it cannot open) pass as its automation exceptions.
  void Convert(const std::string& workbookPath, const std::string& textPath, int sheet);
  // The text file of the last conversion.
  const std::string& GetTextPath() const { return m_strTextPath; }

  // The kinds of data a sheet may hold.
  struct Kind {
    int elementCode;
    int namesPerColumn;
    const char* headTag;
    const char* sectionTitle;
  };
  static const Kind kKinds[5];

 private:
  // One column of a data block: its names (one or two) and its values.
  struct Column {
    std::vector<std::string> names;
    std::vector<std::string> values;
  };
  struct Block {
    long headerRow = 0;
    std::vector<Column> columns;
  };

  void ConvertSheet(int sheet);
  // The cell's text; a TAB, CR or LF in it fails the conversion, naming the cell.
  std::string LineCellText(long row, long column);
  void CheckOneLine(const std::string& text, long row, long column);
  [[noreturn]] void Fail(const std::string& literal);
  [[noreturn]] void FailId(unsigned id, const std::vector<std::string>& args);
  int WriteHead(std::vector<std::string>& out);
  void WriteDataName(std::vector<std::string>& out);
  void WriteFrequencyDomain(std::vector<std::string>& out);
  std::vector<Block> ReadBlocks(const Kind& kind);
  void WriteSubsystemNames(std::vector<std::string>& out, const Kind& kind,
                           const std::vector<Block>& blocks);
  void WriteData(std::vector<std::string>& out, const Kind& kind, const std::vector<Block>& blocks);
  static std::string AddDefaultWaveSign(const std::string& name);
  void SaveText(const std::vector<std::string>& lines);

  std::string m_strTextPath;
  std::string m_strSheetName;
};

}  // namespace qelso
