#include "app/model/data/excel2text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/base/errors.h"
#include "app/base/uiservices.h"
#include "app/res/resource.h"
#include "gfx/gfxutil.h"

namespace qelso {

namespace {

constexpr long kFirstBlockRow = 10;
constexpr long kMaxRows = 1048576;
constexpr long kMaxColumns = 16384;
constexpr int kTdlfElement = 59;
constexpr int kErElement = 91;
constexpr int kTdlfDataId = 42;
constexpr int kErDataId = 57;

}  // namespace

const ZeExcel2Text::Kind ZeExcel2Text::kKinds[5] = {
    {58, 2, "#CLFs Data", "[CLFs]"},
    {59, 1, "#Total DLFs Data", "[Total DLFs]"},
    {67, 1, "#Intrinsic DLFs Data", "[Intrindic DLFs]"},
    {60, 1, "#Input Power Data", "[Input powers]"},
    {91, 2, "#Energy Ratio Data", "[Energy Ratio]"},
};

ZeExcel2Text::ZeExcel2Text(BOOL visible) {
  if (!Start(visible)) Fail("ZeExcel2Text: Failed to start Excel.");
}

ZeExcel2Text::~ZeExcel2Text() {
  try {
    Terminate();
  } catch (...) {
    // The application is gone either way.
  }
}

void ZeExcel2Text::Fail(const std::string& literal) {
  AfxMessageBox(literal, MB_OK);
  AfxThrowUserException();
}

void ZeExcel2Text::FailId(unsigned id, const std::vector<std::string>& args) {
  AfxMessageBox(id, MB_OK, args);
  AfxThrowUserException();
}

void ZeExcel2Text::Convert(const std::string& workbookPath, const std::string& textPath,
                           int sheet) {
  m_strTextPath = textPath;
  if (!OpenWorkbook(workbookPath.c_str()))
    Fail("ZeExcel2Text: Failed to open the Excel file.\n[" + workbookPath + "]");
  if (sheet >= 1 && sheet <= GetSheetCount()) ConvertSheet(sheet);
}

// The whole text is made before the file is touched, so that a sheet found wrong halfway
// leaves no file (and an older file stays as it was).
void ZeExcel2Text::ConvertSheet(int sheet) {
  ActivateSheet(sheet);
  m_strSheetName = m_sheet.GetName();
  std::vector<std::string> lines;
  const int kind = WriteHead(lines);
  if (kind < 0) FailId(res::IDP_SHEET_NOT_DATABASE, {m_strSheetName});
  WriteDataName(lines);
  WriteFrequencyDomain(lines);
  const std::vector<Block> blocks = ReadBlocks(kKinds[kind]);
  WriteSubsystemNames(lines, kKinds[kind], blocks);
  WriteData(lines, kKinds[kind], blocks);
  SaveText(lines);
}

int ZeExcel2Text::WriteHead(std::vector<std::string>& out) {
  const std::string a1 = GetCellText(1, 1);
  if (a1.compare(0, 2, "#@") != 0) return -1;
  const std::string a2 = GetCellText(2, 1), a3 = GetCellText(3, 1), a4 = GetCellText(4, 1);
  for (int k = 0; k < 5; ++k) {
    if (a4 != kKinds[k].headTag) continue;
    for (long row = 1; row <= 3; ++row) CheckOneLine(row == 1 ? a1 : row == 2 ? a2 : a3, row, 1);
    out.insert(out.end(), {a1, a2, a3, a4});
    return k;
  }
  return -1;
}

std::string ZeExcel2Text::LineCellText(long row, long column) {
  std::string text = GetCellText(row, column);
  CheckOneLine(text, row, column);
  return text;
}

void ZeExcel2Text::CheckOneLine(const std::string& text, long row, long column) {
  // A TAB or a line break would split the cell into other fields or lines of the text.
  if (text.find_first_of("\t\r\n") != std::string::npos)
    FailId(res::IDP_SHEET_CELL_LINE_BREAK, {m_strSheetName, CellName(row, column)});
}

void ZeExcel2Text::WriteDataName(std::vector<std::string>& out) {
  const std::string a5 = LineCellText(5, 1);
  if (a5.empty()) Fail("ZeExcel2Text: Empty data name.");
  out.push_back("[" + a5 + "]");
}

void ZeExcel2Text::WriteFrequencyDomain(std::vector<std::string>& out) {
  std::vector<std::string> r6, r7, r8;
  for (long c = 1; c <= kMaxColumns; ++c) {
    std::string f = GetCellText(6, c);
    if (f.empty()) break;
    r6.push_back(std::move(f));
    r7.push_back(GetCellText(7, c));
    r8.push_back(GetCellText(8, c));
  }
  const size_t n = r6.size();
  const bool a7Empty = n < 1 || r7[0].empty();
  const bool a8Empty = n < 1 || r8[0].empty();
  if ((n == 2 && a7Empty) || a8Empty) {
    // The range needs both its ends; one label alone would be read as a wrong range.
    if (n < 2) FailId(res::IDP_SHEET_NO_BAND_RANGE, {m_strSheetName});
    CheckOneLine(r6[0], 6, 1);
    CheckOneLine(r6[1], 6, 2);
    out.insert(out.end(), {"THIRD_OCTAVE_FREQUENCY_DOMAIN", r6[0], r6[1]});
    return;
  }
  out.push_back("USER_DEFINED_FREQUENCY_DOMAIN");
  for (size_t i = 0; i < n; ++i) {
    const long c = static_cast<long>(i) + 1;
    CheckOneLine(r6[i], 6, c);
    CheckOneLine(r7[i], 7, c);
    CheckOneLine(r8[i], 8, c);
    out.push_back(r6[i] + "\t" + r7[i] + "\t" + r8[i]);
  }
}

// One walk gives both the names and the items, so the two cannot disagree about where a
// block ends. Each column is an item of its own length (items measured over fewer bands);
// the block ends after its longest column. A block that would be read as something it is
// not fails: a column without its second name, values under an empty header, or a longer
// column beside cells of column B, which would be taken for the next header.
std::vector<ZeExcel2Text::Block> ZeExcel2Text::ReadBlocks(const Kind& kind) {
  std::vector<Block> blocks;
  const long names = kind.namesPerColumn;
  for (long h = kFirstBlockRow; h <= kMaxRows && !GetCellText(h, 2).empty();) {
    Block block;
    block.headerRow = h;
    long end = 0;      // first empty row of the longest column
    long endOfB = 0;   // first empty row of column B
    long longest = 2;  // that column
    for (long c = 2; c <= kMaxColumns; ++c) {
      if (GetCellText(h, c).empty()) break;
      Column col;
      long r = h;
      for (; r <= kMaxRows; ++r) {
        std::string text = LineCellText(r, c);
        if (text.empty()) break;
        (r - h < names ? col.names : col.values).push_back(std::move(text));
      }
      if (static_cast<long>(col.names.size()) < names)
        FailId(res::IDP_SHEET_RAGGED_BLOCK, {m_strSheetName, CellName(h, c)});
      if (c == 2) endOfB = r;
      if (r > end) {
        end = r;
        longest = c;
      }
      block.columns.push_back(std::move(col));
    }
    for (long r = endOfB + 1; r <= end && r <= kMaxRows; ++r)
      if (!GetCellText(r, 2).empty())
        FailId(res::IDP_SHEET_RAGGED_BLOCK, {m_strSheetName, CellName(h, longest)});
    const long after = 2 + static_cast<long>(block.columns.size());
    if (after <= kMaxColumns)
      for (long r = h + 1; r < end; ++r)
        if (!GetCellText(r, after).empty())
          FailId(res::IDP_SHEET_RAGGED_BLOCK, {m_strSheetName, CellName(h, after)});
    blocks.push_back(std::move(block));
    h = end + 1;
  }
  return blocks;
}

std::string ZeExcel2Text::AddDefaultWaveSign(const std::string& name) {
  if (CGfxUtil::GetWaveType(name, 1) != -1) return name;
  return name + (name.compare(0, 3, "Cav") == 0 ? "-" : "-F");
}

void ZeExcel2Text::WriteSubsystemNames(std::vector<std::string>& out, const Kind& kind,
                                       const std::vector<Block>& blocks) {
  // Distinct names as they stand, in the order of the header rows: per block the first
  // header row, then the second.
  std::vector<std::string> seen;
  for (const Block& b : blocks)
    for (int k = 0; k < kind.namesPerColumn; ++k)
      for (const Column& c : b.columns)
        if (std::find(seen.begin(), seen.end(), c.names[k]) == seen.end())
          seen.push_back(c.names[k]);
  for (std::string name : seen) {
    if (kind.elementCode == kErElement)
      CGfxUtil::RemoveWaveSign(name);
    else
      name = AddDefaultWaveSign(name);
    out.push_back(std::move(name));
  }
}

void ZeExcel2Text::WriteData(std::vector<std::string>& out, const Kind& kind,
                             const std::vector<Block>& blocks) {
  out.insert(out.end(), {"", "", kind.sectionTitle});
  if (kind.elementCode != kTdlfElement && kind.elementCode != kErElement) return;
  for (const Block& b : blocks)
    for (const Column& c : b.columns) {
      std::string data;
      if (kind.elementCode == kTdlfElement) {
        out.push_back("[Total DLF [" + c.names[0] + "]]\t" + std::to_string(kTdlfDataId));
        data = AddDefaultWaveSign(c.names[0]);
      } else {
        std::string a = c.names[0], s = c.names[1];
        CGfxUtil::RemoveWaveSign(a);
        CGfxUtil::RemoveWaveSign(s);
        out.push_back("[Energy Ratio [" + s + "]/[" + a + "]]\t" + std::to_string(kErDataId));
        data = a + "\t" + s;
      }
      for (const std::string& v : c.values) (data += '\t') += v;
      out.push_back(std::move(data));
    }
}

void ZeExcel2Text::SaveText(const std::vector<std::string>& lines) {
  // Written beside and renamed, so that a failed write leaves an older file as it was.
  const std::string part = m_strTextPath + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) Fail("ZeExcel2Text: Failed to open a text file.");
  bool ok = true;
  for (const std::string& line : lines)
    ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size() &&
         std::fwrite("\r\n", 1, 2, f) == 2;
  if (std::fclose(f) != 0) ok = false;
  std::error_code ec;
  if (ok) std::filesystem::rename(part, m_strTextPath, ec);
  if (!ok || ec) {
    std::filesystem::remove(part, ec);
    FailId(res::IDP_DB_WRITE_FAILED, {m_strTextPath});
  }
}

}  // namespace qelso
