// The build's input cases: the cases and targets of the INPUT sheet (stage 2), one 1 J case
// per structure input subsystem (stage 10) and the input energies of every case (14, 15).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/exchange/excelwrapper.h"
#include "app/model/data/inputsheet.h"
#include "app/model/modelinfo/buildsupport.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/helpers.h"
#include "app/res/resource.h"

namespace qelso {

namespace {

// INPUT sheet layout: row 14 case header, 15 description, 16 file name; the first case in
// column C; target block t from row 18 + t * (nBand + 3), its band b in row 21 + ....
constexpr long kRowHeader = 14, kRowDescription = 15, kRowFile = 16;
constexpr long kRowFirstTarget = 18, kRowFirstLevel = 21, kFirstCaseColumn = 3;
// The INPUT sheet's columns are fitted from the option labels (row 10) down to the last row.
constexpr long kRowFirstFitted = 10, kLastRow = 1048576;
constexpr long kTargetNameColumn = 3;

// Empty fields are kept, so "a", tab, tab, "b" gives three tokens. An empty line gives one empty
// token, so the first token can be read without a test.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> t;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    t.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return t;
    start = tab + 1;
  }
}

std::string WithoutBlanks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

// The energies of `inputs` (keys: name + suffix) in every case. Read aside: a file that
// fails leaves the energies of the last good read, not zeros that a save would keep.
int ReadInputPowers(CQELSOModelInfo& info, const std::vector<std::string>& inputs,
                    const std::string& suffix, Array3D& result) {
  const size_t nBand = info.FreqList.size(), nCase = info.IPFileList.size();
  Array3D ie(nBand, Matrix(inputs.size(), std::vector<double>(nCase, 0.0)));
  for (size_t c = 0; c < nCase; ++c) {
    std::vector<std::string> lines;
    if (!info.ReadInputPowerLines(info.IPFileList[c], lines)) return 0;
    // A later line of the same key wins.
    std::unordered_map<std::string, std::vector<std::string>> byKey;
    for (const std::string& line : lines) {
      std::vector<std::string> tokens = SplitTabs(line);
      byKey[tokens[0]] = std::move(tokens);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
      const auto it = byKey.find(inputs[i] + suffix);
      if (it == byKey.end()) continue;
      for (size_t b = 0; b < nBand; ++b) ie[b][i][c] = CellNumber(it->second[b + 1]);
    }
  }
  result.swap(ie);
  return 1;
}

}  // namespace

// --- Stage 2 ---------------------------------------------------------------------------------

int CQELSOModelInfo::ReadInputSheetLists() {
  // The order matters. The 1 J columns of an earlier build must be blank before the file row is
  // read, or they would be taken for cases of the sheet. ReadTargets also needs the band and
  // subsystem lists of stage 1.
  return ClearUnitInputColumns() && ReadInputPowerFiles() && ReadTargets();
}

int CQELSOModelInfo::ClearUnitInputColumns() {
  CExcelWrapper& excel = BuildExcel();
  if (!SelectInputSheet(excel)) return 0;
  for (long col = kFirstCaseColumn;; ++col) {
    const std::string header = excel.GetCellText(kRowHeader, col);
    if (header.empty()) return 1;
    if (col > inputsheet::kLastColumn) return BeyondTheLimit(kRowHeader, col);
    if (header.compare(0, 2, "1J") == 0)
      for (long row : {kRowHeader, kRowDescription, kRowFile}) excel.SetCellText(row, col, "");
  }
}

int CQELSOModelInfo::ReadInputPowerFiles() {
  CExcelWrapper& excel = BuildExcel();
  if (!SelectInputSheet(excel)) return 0;
  IPFileList.clear();
  const std::string folder = GetProjectFolder();
  for (long col = kFirstCaseColumn;; ++col) {
    const std::string name = excel.GetCellText(kRowFile, col);
    if (name.empty()) {
      if (!IPFileList.empty()) return 1;
      AfxMessageBox(res::IDP_NO_INPUT_POWER_FILE, MB_OK);
      return 0;
    }
    if (col > inputsheet::kLastColumn) return BeyondTheLimit(kRowFile, col);
    if (!CheckProjectFileName(name)) return 0;
    std::string path = folder + name;
    if (!FixDataPath(path)) {
      MessageBoxFmt(res::IDP_INPUT_POWER_FILE_MISSING, MB_OK, path);
      return 0;
    }
    IPFileList.push_back(path);
  }
}

int CQELSOModelInfo::ReadTargets() {
  CExcelWrapper& excel = BuildExcel();
  if (!SelectInputSheet(excel)) return 0;
  TargetList.clear();
  const long step = static_cast<long>(FreqList.size()) + 3;
  for (long row = kRowFirstTarget;; row += step) {
    // Past the last row the list has ended.
    const std::string name =
        row <= inputsheet::kLastRow ? excel.GetCellText(row, kTargetNameColumn) : std::string();
    if (name.empty()) {
      if (!TargetList.empty()) return 1;
      AfxMessageBox(res::IDP_NO_TARGET_NAME, MB_OK);
      return 0;
    }
    if (GetSubsystemIndex(name) < 0) {
      MessageBoxFmt(res::IDP_TARGET_NOT_SUBSYSTEM, MB_OK, name);
      return 0;
    }
    // The levels of the block must lie on the sheet.
    if (row + step - 1 > inputsheet::kLastRow) return BeyondTheLimit(row, kTargetNameColumn);
    TargetList.push_back(name);
  }
}

// --- Stage 10 --------------------------------------------------------------------------------

int CQELSOModelInfo::MakeUnitInputCases() {
  // Taken before WriteUnitInputColumns lengthens IPFileList. With two sheet cases and three inputs
  // the list grows to five, yet both steps must start at column 2 + 3 = 5; counting afterwards
  // would put the levels three columns too far right.
  const int nSheetCases = static_cast<int>(IPFileList.size());
  return WriteUnitInputColumns(SIPList) && WriteUnitInputLevels(SIPList, nSheetCases);
}

int CQELSOModelInfo::WriteUnitInputColumns(const std::vector<std::string>& inputs) {
  CExcelWrapper& excel = BuildExcel();
  if (!SelectInputSheet(excel)) return 0;
  const long firstColumn = static_cast<long>(IPFileList.size()) + kFirstCaseColumn;
  const std::string folder = GetProjectFolder();
  const std::string headerFormat = LoadStringId(res::IDS_UNIT_INPUT_HEADER);
  for (size_t k = 0; k < inputs.size(); ++k) {
    const std::string& s = inputs[k];
    const std::string file = "IE1J[" + s + "].txt";
    if (!CheckProjectFileName(file)) return 0;
    const long col = firstColumn + static_cast<long>(k);
    excel.SetCellText(kRowHeader, col,
                      FormatMessageText(headerFormat, {std::to_string(k + 1)}).c_str());
    excel.SetCellText(kRowDescription, col, s.c_str());
    excel.SetCellText(kRowFile, col, file.c_str());
    if (!WriteUnitInputFile(s, folder + file)) return 0;
    IPFileList.push_back(folder + file);
  }
  // The new columns' headers, names and file names whole, as the INPUT writer leaves its own.
  if (!inputs.empty())
    excel.AutoFitColumns(kRowFirstFitted, firstColumn, kLastRow,
                         firstColumn + static_cast<long>(inputs.size()) - 1);
  return 1;
}

// An ER is the target's energy for 1 J put into the source, so it is converted to a level as an
// energy in joules. Inputs and targets must be known subsystems, because their positions index
// er_data unchecked.
int CQELSOModelInfo::WriteUnitInputLevels(const std::vector<std::string>& inputs, int nSheetCases) {
  CExcelWrapper& excel = BuildExcel();
  if (!SelectInputSheet(excel)) return 0;
  const size_t nBand = FreqList.size(), nTarget = TargetList.size(), nInput = inputs.size();
  std::vector<double> volume(nTarget);
  std::vector<int> target(nTarget), input(nInput);
  for (size_t t = 0; t < nTarget; ++t) {
    volume[t] = GetVolume(TargetList[t]);
    target[t] = GetSubsystemIndex(TargetList[t]);
  }
  for (size_t k = 0; k < nInput; ++k) input[k] = GetSubsystemIndex(inputs[k]);
  // The types do not depend on the band, so they are looked up once per pair rather than again in
  // each band.
  std::vector<std::vector<int>> type(nInput, std::vector<int>(nTarget));
  for (size_t k = 0; k < nInput; ++k)
    for (size_t t = 0; t < nTarget; ++t) type[k][t] = GetErType(inputs[k], TargetList[t]);
  for (size_t b = 0; b < nBand; ++b)
    for (size_t t = 0; t < nTarget; ++t) {
      const long row = kRowFirstLevel + static_cast<long>(t * (nBand + 3) + b);
      for (size_t k = 0; k < nInput; ++k) {
        const long col = nSheetCases + kFirstCaseColumn + static_cast<long>(k);
        // A pair without a measured ER gets no level, and none of an earlier build stays
        // behind to be read as measured.
        std::string text;
        if (type[k][t] != -1) {
          const double level = EnergyToSpl(er_data[b][input[k]][target[t]], volume[t]);
          // A target that is no cavity has no volume: no level either.
          if (std::isfinite(level)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.4f", level);
            text = buf;
          }
        }
        excel.SetCellText(row, col, text.c_str());
      }
    }
  return 1;
}

// Writes the layout ReadInputPowerLines expects: the "[Input powers]" marker, a title line, then a
// data line. The data line's key comes from AddWaveSign, and ReadStructureInputPowers finds it
// only if it equals the name plus "-F".
int CQELSOModelInfo::WriteUnitInputFile(const std::string& name, const std::string& path) {
  if (!OpenLogForWrite(path)) return 0;
  const std::string wave = AddWaveSign(name);
  std::string data = wave;
  // One value of 1 per band after the key: three bands give four tokens, the count the reader
  // demands.
  for (size_t b = 0; b < FreqList.size(); ++b) data += "\t1";
  const std::string first = FreqList.empty() ? "" : WithoutBlanks(FreqList.front());
  const std::string last = FreqList.empty() ? "" : WithoutBlanks(FreqList.back());
  for (const std::string& line :
       {CheckFileHeader(), "# " + path, std::string("#"), std::string("#Input Power Data"),
        "[IE1J[" + name + "]]", std::string("THIRD_OCTAVE_FREQUENCY_DOMAIN"), first, last, wave,
        std::string(), std::string(), std::string("[Input powers]"), "[" + wave + "]\t5", data})
    WriteLogLine(line + "\n");
  CloseLog();
  return 1;
}

// --- Stages 14 and 15 ------------------------------------------------------------------------

int CQELSOModelInfo::ReadAcousticInputPowers() {
  // Both input stages read the same files; the suffix of the key alone separates acoustic from
  // structure energies.
  return ReadInputPowers(*this, AIPList, "-", ie_ac);
}

int CQELSOModelInfo::ReadStructureInputPowers() {
  return ReadInputPowers(*this, SIPList, "-F", ie_st);
}

// After the marker the file must consist of pairs of a title line, which is dropped, and a data
// line. The result is all or nothing: one bad pair, a missing marker or no data at all empties
// lines and rejects the file.
int CQELSOModelInfo::ReadInputPowerLines(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  if (!OpenLogForRead(path)) return 0;
  const int tokens = static_cast<int>(FreqList.size()) + 1;
  std::string line;
  bool ok = false;
  while (ReadLogLine(line))
    if (line == "[Input powers]") {
      ok = true;
      break;
    }
  std::string title, data;
  while (ok && ReadLogLine(title)) {
    // A title with no data line after it also fails, so a stray line at the end of the file
    // rejects it.
    if (!ReadLogLine(data) || TokenCount(data, '\t') != tokens)
      ok = false;
    else
      lines.push_back(data);
  }
  CloseLog();
  if (!ok || lines.empty()) {
    lines.clear();
    MessageBoxFmt(res::IDP_BAD_INPUT_POWER_FILE, MB_OK, path);
    return 0;
  }
  return 1;
}

}  // namespace qelso
