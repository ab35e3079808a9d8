/*
 * Completes a project's two tab-separated databases, energy ratios by pair of names and total DLF
 * by single name, both held in memory as lists of lines. Run reads the missing entries from the
 * check file, loads both databases, fills the gaps by estimate, dialog, default or template, and
 * then writes the lines back. The dialog methods work on the same two lists and remember the last
 * line typed or copied, which ApplySettings can make the template for a later Run. An energy ratio
 * row has two names before its band values and a DLF row has one, so band k is token k + 2 or k +
 * 1.
 */
#include "app/model/data/dbsupport.h"

#include <stdlib.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/base/paths.h"
#include "app/base/strings.h"
#include "app/exchange/brix.h"
#include "app/exchange/servers.h"
#include "app/exchange/sheetwriters.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"

namespace fs = std::filesystem;

namespace qelso {

namespace {

constexpr char kTab = '\t';
// These names are appended directly to the project folder, so that path has to end with a
// separator.
constexpr const char* kCheckFile = "ER_Check.txt";
constexpr const char* kErCopy = "EXP_ER.txt";
constexpr const char* kTdlfCopy = "BRIX_TDLF.txt";

// Null without a current document or without a project in it. The document keeps ownership, so the
// pointer is for use within the call.
CQELSOProject* CurrentProject() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  return doc ? doc->m_pProject.get() : nullptr;
}

std::string Option(int id) {
  const CQELSOProject* p = CurrentProject();
  return p ? GetDataString(p, id) : std::string();
}

// A stored database path whose file is gone is taken beside the project, as the model and
// the workbook are: a project copied or installed with its files finds its own.
std::string StoredDatabasePath(bool er) {
  std::string path = Option(er ? PropErDatabasePath : PropTdlfDatabasePath);
  FixDataPath(path);
  return path;
}

int OptionInt(int id, int def) {
  const CQELSOProject* p = CurrentProject();
  return p ? GetDataInt(p, id, def) : def;
}

// The second name is printed first: ErTitle("A", "B") gives "[Energy Ratio [B]/[A]]".
std::string ErTitle(const std::string& first, const std::string& second) {
  return "[Energy Ratio [" + second + "]/[" + first + "]]";
}

std::string TdlfTitle(const std::string& name) { return "[Total DLF [" + name + "]]"; }

// Keeps three significant digits, so 0.012345 is stored as "1.23e-02".
std::string Scientific(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%8.2e", v);
  return buf;
}

// Only the folder itself counts, not its subfolders. Both sides are made canonical first, so links
// and ".." do not hide a match, and a path that cannot be resolved counts as outside.
bool InFolder(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(fs::path(FolderOf(path)), ec);
  const fs::path b = fs::weakly_canonical(fs::path(folder), ec);
  return !ec && a == b;
}

// A database read for a dialog, before OK: a workbook is converted in a scratch folder so
// that nothing in the project changes until the user confirms.
bool ReadDatabaseWithoutCopy(const std::string& path, LineList& lines) {
  if (!HasWorkbookExtension(path)) return ReadTextFile(path, lines);
  std::error_code ec;
  std::string dirTemplate = (fs::temp_directory_path(ec) / "qelso_db_XXXXXX").string();
  // mkdtemp replaces the X characters inside the string itself, so from here on dirTemplate holds
  // the real folder name.
  if (ec || !mkdtemp(dirTemplate.data())) return false;
  const bool ok = ReadDatabaseFile(path, lines, dirTemplate + "/");
  // Removed whether or not the conversion worked; the lines are already in memory.
  fs::remove_all(dirTemplate, ec);
  return ok;
}

// Every value a number (the whole text, finite).
bool IsNumberText(const std::string& text, double& value) {
  // Blanks around the number are allowed. " 1.5 " passes, while "1.5x" leaves text behind strtod's
  // end and "1e999" overflows to infinity, so both fail. The value may have been changed even when
  // the result is false.
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return false;
  const size_t e = text.find_last_not_of(" \t");
  const std::string t = text.substr(b, e - b + 1);
  char* end = nullptr;
  value = std::strtod(t.c_str(), &end);
  return end && *end == '\0' && std::isfinite(value);
}

}  // namespace

CDbSupportProcessor::CDbSupportProcessor() = default;
CDbSupportProcessor::~CDbSupportProcessor() = default;

// Nothing is saved until both databases are loaded and every gap is handled, so a cancelled entry
// dialog leaves the database files as they were.
BOOL CDbSupportProcessor::Run() {
  m_missingPairs.clear();
  m_missingTdlfNames.clear();
  m_erLines.clear();
  m_tdlfLines.clear();
  const std::string check = GetProjectFolder() + kCheckFile;
  if (!ReadCheckFile(check, m_missingPairs, m_missingTdlfNames)) {
    MessageBoxFmt(res::IDP_IMPORT_NO_NAME, MB_OK, check);
    return FALSE;
  }
  // Both are loaded before any filling, because estimating an energy ratio can fall back on the
  // DLF lines.
  if (!LoadErDatabase("", 0) || !LoadTdlfDatabase("", 0)) return FALSE;
  if (!m_missingPairs.empty()) {
    AddPairNames();
    if (!ProcessMissingEr()) return FALSE;
  }
  if (!m_missingTdlfNames.empty()) {
    AddTdlfNames();
    if (!ProcessMissingTdlf()) return FALSE;
  }
  if (!SaveDatabase(RunSavePath(true), m_erLines)) return FALSE;
  if (!SaveDatabase(RunSavePath(false), m_tdlfLines)) return FALSE;
  // The sheet writers do not save, so the workbook is saved once, after both sheets are written.
  if (AppState().m_bLogToExcel) {
    WriteLinesToSheet("ER Database", m_erLines, kTab);
    WriteLinesToSheet("TDLF Database", m_tdlfLines, kTab);
    GetOrCreateSheet("TDLF Database")->SaveWorkbook(nullptr, 0);
  }
  return TRUE;
}

std::string CDbSupportProcessor::RunSavePath(bool er) const {
  // Saving to the file that was read, unless that is a workbook or lies outside the
  // project: the installation's database must never be rewritten by a project.
  const std::string& loaded = er ? m_strErPath : m_strTdlfPath;
  const std::string folder = GetProjectFolder();
  if (HasWorkbookExtension(loaded)) return folder + FileNameOf(loaded, false) + ".txt";
  if (InFolder(loaded, folder)) return loaded;
  return folder + (er ? kErCopy : kTdlfCopy);
}

// Skips ahead to "[Error ER Pair]" and fails without that line. What follows are pairs, source and
// receiver separated by a tab, up to "[Error TDLF]"; after that each line is one name. If the
// second heading is missing, the list of names simply stays empty.
BOOL CDbSupportProcessor::ReadCheckFile(const std::string& path, std::vector<tagERPairType>& pairs,
                                        LineList& names) {
  if (!OpenLogForRead(path)) return FALSE;
  // The reader is process-wide: closed however the reading ends.
  struct Closer {
    ~Closer() { CloseLog(); }
  } closer;
  std::string line;
  bool found = false;
  while (ReadLogLine(line))
    if (line == "[Error ER Pair]") {
      found = true;
      break;
    }
  if (!found) return FALSE;
  bool tdlf = false;
  while (ReadLogLine(line)) {
    if (!tdlf && line == "[Error TDLF]") {
      tdlf = true;
      continue;
    }
    if (tdlf)
      names.push_back(line);
    else
      pairs.push_back({GetToken(line, kTab, 0), GetToken(line, kTab, 1), {}});
  }
  return TRUE;
}

BOOL CDbSupportProcessor::LoadErDatabase(const std::string& path, int ask) {
  return LoadDatabase(true, path, ask);
}

BOOL CDbSupportProcessor::LoadTdlfDatabase(const std::string& path, int ask) {
  return LoadDatabase(false, path, ask);
}

// A given path is used as it is. Otherwise the stored path is taken, and the file dialog opens if
// that is empty or if ask is not 0. The path member and the line list are replaced even when
// reading then fails, unlike in EnsureLoaded and BrowseDatabase.
BOOL CDbSupportProcessor::LoadDatabase(bool er, const std::string& path, int ask) {
  std::string& current = er ? m_strErPath : m_strTdlfPath;
  LineList& lines = er ? m_erLines : m_tdlfLines;
  if (!path.empty()) {
    current = path;
  } else {
    current = StoredDatabasePath(er);
    if (current.empty() || ask) {
      // The dialog works on a copy, so cancelling leaves the stored path in the member.
      std::string chosen = current;
      if (!OpenFileDialog(
              chosen, LoadStringId(res::IDS_FILTER_DATABASE),
              LoadStringId(er ? res::IDS_TITLE_OPEN_ER_DB : res::IDS_TITLE_OPEN_TDLF_DB)))
        return FALSE;
      current = chosen;
    }
  }
  lines.clear();
  if (!ReadDatabaseFile(current, lines)) {
    MessageBoxFmt(res::IDP_IMPORT_NO_NAME, MB_OK, current);
    return FALSE;
  }
  return TRUE;
}

BOOL CDbSupportProcessor::SaveDatabase(const std::string& path, const LineList& lines) {
  // Only the file's own extension: a folder named like "a.txt.d" stays as it is.
  static const std::string kExt = ".txt";
  const bool txt =
      path.size() >= kExt.size() && path.compare(path.size() - kExt.size(), kExt.size(), kExt) == 0;
  // "EXP_ER.txt" is backed up as "EXP_ER_org.txt". The rename happens only while no such backup
  // exists, so later saves do not replace the first one kept. For a path without ".txt" backup and
  // path are the same, which makes the condition below false, and the file is written without a
  // backup.
  const std::string backup = txt ? path.substr(0, path.size() - kExt.size()) + "_org.txt" : path;
  std::error_code ec;
  // With nothing at the path yet there is nothing to keep: the backup waits for a later
  // save, which then keeps this run's file.
  if (!fs::exists(backup, ec) && fs::exists(path, ec) && !RenameFile(path, backup)) {
    MessageBoxFmt(res::IDP_DB_BACKUP_FAILED, MB_OK, path, backup);
    return FALSE;
  }
  if (!WriteTextFile(path, lines)) {
    MessageBoxFmt(res::IDP_DB_WRITE_FAILED, MB_OK, path);
    return FALSE;
  }
  return TRUE;
}

// Pair names go in as the check file gives them, while the DLF names below are decorated first, as
// that database lists them.
void CDbSupportProcessor::AddPairNames() {
  for (const tagERPairType& p : m_missingPairs) {
    AddHeaderName(p.strSource, m_erLines);
    AddHeaderName(p.strReceiver, m_erLines);
  }
}

void CDbSupportProcessor::AddTdlfNames() {
  for (const std::string& name : m_missingTdlfNames)
    AddHeaderName(DecorateSubsystemName(name), m_tdlfLines);
}

// Fills in order of preference: estimate from the model, then the default for listed pairs if that
// option is set, then the fill mode for what is left. The search at the top of the last loop keeps
// entries made by an earlier step or by a repeated pair.
BOOL CDbSupportProcessor::ProcessMissingEr() {
  if (m_erLines.empty()) {
    AfxMessageBox(res::IDP_ER_DB_EMPTY, MB_OK);
    return FALSE;
  }
  if (m_tdlfLines.empty()) {
    AfxMessageBox(res::IDP_TDLF_DB_EMPTY, MB_OK);
    return FALSE;
  }
  // The result is not needed: without a project or measured data no pair is estimated, and all go
  // on to the steps below.
  EstimateMissingEr();
  if (OptionInt(PropErDefaultForListedPairs, 0) != 0) {
    CQELSOProject* project = CurrentProject();
    const CQELSOModelInfo* mi = project ? project->GetModelInfo() : nullptr;
    if (mi)
      for (const tagERPairType& p : m_missingPairs)
        if (FindInStringList(mi->STList, p.strSource) >= 0 &&
            FindInStringList(mi->STList, p.strReceiver) >= 0)
          AddErPair(p.strSource, p.strReceiver, m_erLines);
  }
  // Mode 0 asks for each pair, and anything but OK ends the run. Mode 3 adds the default entry;
  // the other modes copy the template's band values under the pair's names.
  const int mode = OptionInt(PropErFillMode, 0);
  for (const tagERPairType& p : m_missingPairs) {
    const std::string &a = p.strSource, &b = p.strReceiver;
    if (FindErPair(a, b, m_erLines) >= 0) continue;
    if (mode == 0) {
      DbEntryRequest r;
      r.kind = DbEntryKind::EditEr;
      r.first = a;
      r.second = b;
      if (Ui().DbEntryDialog(r, *this, nullptr) != IDOK) return FALSE;
    } else if (mode == 3) {
      AddErPair(a, b, m_erLines);
    } else {
      std::string line = Option(PropErTemplateLine);
      // Without both names a template would join the pair into one name.
      if (TokenCount(line, kTab) < 2) {
        AfxMessageBox(res::IDP_NO_ER_TEMPLATE, MB_OK);
        return FALSE;
      }
      SetToken(line, kTab, 0, a);
      SetToken(line, kTab, 1, b);
      AddErItem(ErTitle(a, b), line, m_erLines);
    }
  }
  return TRUE;
}

// There is no estimate for DLF entries. Mode 0 asks, and any other mode uses the template, which
// needs just one name replaced and so only has to be non-empty.
BOOL CDbSupportProcessor::ProcessMissingTdlf() {
  if (m_tdlfLines.empty()) {
    AfxMessageBox(res::IDP_TDLF_DB_EMPTY, MB_OK);
    return FALSE;
  }
  const int mode = OptionInt(PropTdlfFillMode, 0);
  for (const std::string& missing : m_missingTdlfNames) {
    // Search, dialog and new row all use the decorated name, so an entry added here is found again
    // under the name that GetTotalDlf looks up.
    const std::string name = DecorateSubsystemName(missing);
    if (FindTdlf(name, m_tdlfLines) >= 0) continue;
    if (mode == 0) {
      DbEntryRequest r;
      r.kind = DbEntryKind::EditTdlf;
      r.first = name;
      if (Ui().DbEntryDialog(r, *this, nullptr) != IDOK) return FALSE;
    } else {
      std::string line = Option(PropTdlfTemplateLine);
      if (line.empty()) {
        AfxMessageBox(res::IDP_NO_TDLF_TEMPLATE, MB_OK);
        return FALSE;
      }
      SetToken(line, kTab, 0, name);
      AddTdlfItem(TdlfTitle(name), line, m_tdlfLines);
    }
  }
  return TRUE;
}

// Estimates the pair a, b from the ratio of the opposite direction, scaled by the modal densities
// and total DLF of both subsystems. Pairs already in the database or lacking one of the inputs are
// left for the fill mode.
BOOL CDbSupportProcessor::EstimateMissingEr() {
  CQELSOProject* project = CurrentProject();
  if (!project) return FALSE;
  CBRIXSysWrapper& brix = Servers().GetBRIX(project->GetModelPath(true).c_str());
  CStringVector bands;
  brix.GetFreqList(bands);
  // Has to be set before the Get calls below, which size their vectors by it.
  m_nModelBands = static_cast<int>(bands.size());
  CZeCOM_BRIXDaqData exp;
  if (!brix.GetExpSEAData(exp)) {
    AfxMessageBox(res::IDP_NO_MEASURED_DATA, MB_OK);
    return FALSE;
  }
  CZeCOM_SEAModelData analytical;
  if (!brix.GetASEAModelData(analytical)) {
    AfxMessageBox(res::IDP_NO_ASEA_MODEL_DATA, MB_OK);
    return FALSE;
  }
  const int n = ErBandCount(m_erLines);
  // Database and model may differ in band count. With 20 database bands and 17 in the model, 17
  // are calculated and three get the placeholder; with 15 in the database, the model's last two
  // are not used.
  const int common = std::min(n, m_nModelBands);
  for (const tagERPairType& p : m_missingPairs) {
    const std::string &a = p.strSource, &b = p.strReceiver;
    if (FindErPair(a, b, m_erLines) >= 0) continue;
    std::vector<double> r, nb, na, etab, etaa;
    // Note the swapped names: r is the ratio for b, a, the reverse of the row being built. The
    // first input that is not available ends the attempt for this pair.
    if (!GetExperimentalEr(r, exp, b, a, n) || !GetModalDensity(nb, exp, analytical, b, n) ||
        !GetModalDensity(na, exp, analytical, a, n) || !GetTotalDlf(etab, exp, b, n) ||
        !GetTotalDlf(etaa, exp, a, n))
      continue;
    std::string line = a + kTab + b;
    bool usable = true;
    for (int k = 0; k < n && usable; ++k) {
      if (k >= common) {
        // Bands the model lacks have nothing to estimate from.
        (line += kTab) += kErPlaceholder;
        continue;
      }
      // With densities 4 and 2, DLF 0.02 for a and 0.01 for b, and r = 0.5, the value is 4/2 *
      // 0.02/0.01 * 0.5 = 2, stored as "2.00e+00". Dividing by zero gives infinity or NaN, which
      // the check below catches.
      const double v = nb[k] / na[k] * etaa[k] / etab[k] * r[k];
      // A zero modal density or damping gives no estimate: the fill mode takes the pair.
      usable = std::isfinite(v);
      (line += kTab) += Scientific(v);
    }
    // One unusable band drops the whole row, so no partly estimated entry reaches the database.
    if (!usable) continue;
    AddErItem(ErTitle(b, a), line, m_erLines);
  }
  return TRUE;
}

// Prefers measured ratios: one positive band is enough to use the measured series, zeros included.
// If no band is positive, the database row of the same pair takes its place, and the function
// fails only when that row is missing too.
BOOL CDbSupportProcessor::GetExperimentalEr(std::vector<double>& values, CZeCOM_BRIXDaqData& data,
                                            const std::string& first, const std::string& second,
                                            int nBand) {
  values.assign(static_cast<size_t>(m_nModelBands), 0.0);
  bool found = false;
  for (int k = 0; k < m_nModelBands; ++k) {
    values[k] = data.GetEnergyRatio(first, second, k, TRUE, FALSE);
    found = found || values[k] > 0.0;
  }
  if (found) return TRUE;
  const int at = FindErPair(first, second, m_erLines);
  if (at < 0) return FALSE;
  // Bands past the shorter of the two counts keep the 0.0 from the assignment above.
  for (int k = 0; k < std::min(nBand, m_nModelBands); ++k)
    values[k] = std::strtod(GetToken(m_erLines[at], kTab, k + 2).c_str(), nullptr);
  return TRUE;
}

// Takes measured densities, or the analytical model's if no measured band is positive. The
// subsystem must appear in the measured table in either case, as a missing table or index fails
// before the analytical values are tried. The database holds no densities, so there is no third
// source.
BOOL CDbSupportProcessor::GetModalDensity(std::vector<double>& values, CZeCOM_BRIXDaqData& data,
                                          CZeCOM_SEAModelData& analytical, const std::string& name,
                                          int) {
  values.assign(static_cast<size_t>(m_nModelBands), 0.0);
  // The measured data answer the model data's members; seen through that proxy.
  CZeCOM_SEAModelData measured;
  measured.SetDispatch(data.GetDispatch());
  CZeCOM_VecFunc table;
  if (!measured.GetModalDensityFunc(table)) return FALSE;
  // The table lists decorated names, whereas the analytical model below is asked with the plain
  // one.
  const long index = table.GetSubsystemIndex(DecorateSubsystemName(name).c_str());
  if (index < 0) return FALSE;
  bool found = false;
  for (int k = 0; k < m_nModelBands; ++k) {
    values[k] = table.GetValue(k, index);
    found = found || values[k] > 0.0;
  }
  if (found) return TRUE;
  for (int k = 0; k < m_nModelBands; ++k) {
    values[k] = analytical.GetModalDensity(name, k);
    found = found || values[k] > 0.0;
  }
  return found;
}

// Works like GetExperimentalEr, but falls back on the DLF lines, where one name precedes the
// bands.
BOOL CDbSupportProcessor::GetTotalDlf(std::vector<double>& values, CZeCOM_BRIXDaqData& data,
                                      const std::string& name, int nBand) {
  values.assign(static_cast<size_t>(m_nModelBands), 0.0);
  CZeCOM_SEAModelData measured;
  measured.SetDispatch(data.GetDispatch());
  bool found = false;
  for (int k = 0; k < m_nModelBands; ++k) {
    values[k] = measured.GetTotalDlf(name, k);
    found = found || values[k] > 0.0;
  }
  if (found) return TRUE;
  // The database names its subsystems with their wave suffix.
  const int at = FindTdlf(DecorateSubsystemName(name), m_tdlfLines);
  if (at < 0) return FALSE;
  for (int k = 0; k < std::min(nBand, m_nModelBands); ++k)
    values[k] = std::strtod(GetToken(m_tdlfLines[at], kTab, k + 1).c_str(), nullptr);
  return TRUE;
}

// --- Dialogs ----------------------------------------------------------------------------------

DbSettings CDbSupportProcessor::InitialSettings() const {
  // Only the two paths are set here. A project without a stored path is offered the workbook in
  // the installation's Database folder.
  DbSettings s;
  std::string dir = GetBrixInstallDir();
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  const std::string database = dir + "Database/";
  s.erPath = StoredDatabasePath(true);
  if (s.erPath.empty()) s.erPath = database + "EXP_ER.xlsx";
  s.tdlfPath = StoredDatabasePath(false);
  if (s.tdlfPath.empty()) s.tdlfPath = database + "BRIX_TDLF.xlsx";
  return s;
}

// Lines already in memory are kept even if another path is given; BrowseDatabase is the way to
// change files.
bool CDbSupportProcessor::EnsureLoaded(bool er, const std::string& path) {
  LineList& lines = er ? m_erLines : m_tdlfLines;
  if (!lines.empty()) return true;
  const std::string p = path.empty() ? DatabasePath(er) : path;
  // Read into a separate list first, so a failed read changes neither lines nor path.
  LineList read;
  if (p.empty() || !ReadDatabaseWithoutCopy(p, read)) {
    MessageBoxFmt(res::IDP_IMPORT_NO_NAME, MB_OK, p);
    return false;
  }
  lines = std::move(read);
  (er ? m_strErPath : m_strTdlfPath) = p;
  return true;
}

// This and Entries describe the lines in memory, so they include entries added but not yet saved.
std::vector<std::string> CDbSupportProcessor::BandLabels(bool er) const {
  LineList out;
  AppendBandRange(out, er ? m_erLines : m_tdlfLines);
  return out;
}

std::vector<std::string> CDbSupportProcessor::Entries(bool er) const {
  LineList out;
  if (er)
    ListErPairs(out, m_erLines);
  else
    ListTdlfNames(out, m_tdlfLines);
  return out;
}

// All values are checked before the database is touched, so a refused text leaves it unchanged.
// "A", "B" and the value "0.5" give the row A, B, 5.00e-01, separated by tabs.
bool CDbSupportProcessor::AddTypedEntry(bool er, const std::string& first,
                                        const std::string& second,
                                        const std::vector<std::string>& values) {
  std::string line = er ? first + kTab + second : first;
  for (const std::string& text : values) {
    double v = 0.0;
    // An empty cell is no measured zero: the entry is refused.
    if (!IsNumberText(text, v)) {
      AfxMessageBox(res::IDP_PARSE_REAL, MB_OK);
      return false;
    }
    (line += kTab) += Scientific(v);
  }
  LineList& lines = er ? m_erLines : m_tdlfLines;
  if (er)
    AddErItem(ErTitle(first, second), line, lines);
  else
    AddTdlfItem(TdlfTitle(first), line, lines);
  (er ? m_strLastErLine : m_strLastTdlfLine) = line;
  return true;
}

bool CDbSupportProcessor::AddCopiedEntry(bool er, const std::string& first,
                                         const std::string& second, const std::string& sourceFirst,
                                         const std::string& sourceSecond) {
  LineList& lines = er ? m_erLines : m_tdlfLines;
  WaitCursor wait;
  const int at = er ? FindErPair(sourceFirst, sourceSecond, lines) : FindTdlf(sourceFirst, lines);
  if (at < 0) {
    AfxMessageBox(er ? res::IDP_ER_COPY_SOURCE_MISSING : res::IDP_TDLF_COPY_SOURCE_MISSING, MB_OK);
    return false;
  }
  // A copy, not a reference: the names are replaced in it while the source row stays, and adding
  // the entry may move the list's elements.
  std::string line = lines[at];
  SetToken(line, kTab, 0, first);
  if (er) SetToken(line, kTab, 1, second);
  if (er)
    AddErItem(ErTitle(first, second), line, lines);
  else
    AddTdlfItem(TdlfTitle(first), line, lines);
  (er ? m_strLastErLine : m_strLastTdlfLine) = line;
  return true;
}

// Does not set the last line, so a default entry is not offered as a template.
bool CDbSupportProcessor::AddDefaultEntry(const std::string& first, const std::string& second) {
  return AddErPair(first, second, m_erLines);
}

std::string CDbSupportProcessor::DatabasePath(bool er) const { return StoredDatabasePath(er); }

// The chosen file replaces lines and path together, and only after it was read. Cancelling or a
// failed read leaves both, and the caller's path, unchanged.
bool CDbSupportProcessor::BrowseDatabase(bool er, std::string& path) {
  std::string chosen = path;
  if (!OpenFileDialog(chosen, LoadStringId(res::IDS_FILTER_DATABASE),
                      LoadStringId(er ? res::IDS_TITLE_OPEN_ER_DB : res::IDS_TITLE_OPEN_TDLF_DB)))
    return false;
  LineList read;
  if (!ReadDatabaseWithoutCopy(chosen, read)) {
    MessageBoxFmt(res::IDP_IMPORT_NO_NAME, MB_OK, chosen);
    return false;
  }
  (er ? m_erLines : m_tdlfLines) = std::move(read);
  (er ? m_strErPath : m_strTdlfPath) = chosen;
  path = chosen;
  return true;
}

// Reads each chosen database, writes it as a text copy in the project folder and stores that
// copy's path in the project, so later runs work on the copy and not on the file chosen.
bool CDbSupportProcessor::ApplySettings(DbSettings& s) {
  CQELSOProject* project = CurrentProject();
  if (!project) return false;
  WaitCursor wait;
  const std::string folder = GetProjectFolder();
  // The members are references into the caller's settings, so a template line set through a Side
  // reaches RunDatabaseSettings.
  struct Side {
    bool er;
    std::string& path;
    std::string& templateLine;
    int mode;
    unsigned noTemplate;
    const char* copy;
    int option;
  };
  const Side sides[] = {{true, s.erPath, s.erTemplateLine, s.erFillMode, res::IDP_NO_ER_TEMPLATE,
                         kErCopy, PropErDatabasePath},
                        {false, s.tdlfPath, s.tdlfTemplateLine, s.tdlfFillMode,
                         res::IDP_NO_TDLF_TEMPLATE, kTdlfCopy, PropTdlfDatabasePath}};
  for (const Side& side : sides) {
    // Replaces the lines in memory with the file's content. The last typed or copied line is a
    // separate member and survives this for use as the template.
    if (!LoadDatabase(side.er, side.path, 0)) return false;
    // Modes 1 and 2 need a template line; without an entry typed or copied in this dialog session
    // there is none, and the settings are refused.
    if (side.mode == 1 || side.mode == 2) {
      side.templateLine = side.er ? m_strLastErLine : m_strLastTdlfLine;
      if (side.templateLine.empty()) {
        AfxMessageBox(side.noTemplate, MB_OK);
        return false;
      }
    }
    const std::string copy = folder + side.copy;
    if (!SaveDatabase(copy, side.er ? m_erLines : m_tdlfLines)) return false;
    SetDataString(copy, project, side.option);
  }
  return true;
}

// The processor lives as long as the dialog, so loaded lines and the last entry are shared between
// the dialog's calls and dropped afterwards.
int RunDatabaseSettings(WindowHandle owner) {
  CQELSOProject* project = CurrentProject();
  if (!project) return IDCANCEL;
  CDbSupportProcessor db;
  DbSettings settings = db.InitialSettings();
  const int result = Ui().DbSettingsDialog(settings, db, owner);
  // Stores modes, templates and limits. The database paths are not among them, as ApplySettings
  // stores those itself.
  if (result == IDOK) StoreDatabaseOptions(*project, settings);
  return result == IDOK ? IDOK : IDCANCEL;
}

// Run reads the fill modes, the template lines and the listed-pairs option back from these
// properties.
void StoreDatabaseOptions(CQELSOProject& project, const DbSettings& s) {
  SetDataInt(s.erFillMode, &project, PropErFillMode);
  SetDataInt(s.tdlfFillMode, &project, PropTdlfFillMode);
  SetDataString(s.erTemplateLine, &project, PropErTemplateLine);
  SetDataString(s.tdlfTemplateLine, &project, PropTdlfTemplateLine);
  SetDataInt(s.structurePairsDefault, &project, PropErDefaultForListedPairs);
  SetDataInt(s.correctionRateStop, &project, PropAipErModLimit);
}

}  // namespace qelso
