// The model-information build: the pipeline and the stages that read the SEA model and its
// measured data (1 and 3 to 9), the report "ER_Check.txt" and the "/LF" dumps.
#include <cassert>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/exchange/brix.h"
#include "app/exchange/sheetwriters.h"
#include "app/model/data/seadatatext.h"
#include "app/model/modelinfo/buildsupport.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"
#include "gfx/gfxutil.h"
#include "melmt/functable.h"

namespace qelso {

namespace {

constexpr double kErFloor = 1e-10;  // a measured ratio is never below this
constexpr double kNoClf = 1e-20;    // no known upper CLF limit
constexpr int kStageCount = 15;
constexpr int kLastStageCancelBeforeStep = 7;
// A rebuild replaces the lists that every later step's arrays are sized by: the code falls
// back to the one before the build, so each later step has to run again.
constexpr unsigned kCodeBeforeBuild = 1014;
// A project whose code has reached this value is the one that gets lowered at the start of a
// build; a lower code stays. So 1210 becomes 1014, while 1012 is left alone.
constexpr unsigned kCodeBuilt = 1020;

Array3D Zeros3(size_t a, size_t b, size_t c, double v = 0.0) {
  return Array3D(a, Matrix(b, std::vector<double>(c, v)));
}

// The measured ER type of the server's code: its -1 is our 0 (indirect), 1 stays, the rest
// means none.
int ErTypeOfCode(double value) {
  // The cast drops the fraction, so a code that comes back as a double is compared as a whole
  // number: -1.0 gives 0, 1.0 gives 1, and both 0.0 and 2.0 give -1.
  const int t = static_cast<int>(value);  // towards zero
  return t == -1 ? 0 : t == 1 ? 1 : -1;
}

// The readers use a table index directly as a position in SSList, so the names have to go in with
// the list's own order.
CZeSubsystemTable TableOf(const std::vector<std::string>& names) {
  CZeSubsystemTable table;
  for (const std::string& n : names) table.Add(n);
  return table;
}

// The member pointer picks which measured matrix is fetched into f. Missing measured data and a
// missing matrix end in the same message and false, so callers just return 0 without telling the
// user again.
bool GetDaqFunction(CZeCOM_BRIXDaqData& daq, CZeCOM_MatFunc& f,
                    BOOL (CZeCOM_BRIXDaqData::*get)(CZeCOMObject&)) {
  if (!BuildBrix().GetDAQData(daq) || !(daq.*get)(f)) {
    AfxMessageBox(res::IDP_NO_MEASURED_DATA, MB_OK);
    return false;
  }
  return true;
}

}  // namespace

int CQELSOModelInfo::FindInList(const std::vector<std::string>& list, const std::string& name) {
  return FindInStringList(list, name);
}

// Runs the stages in a fixed order, since each one reads lists or arrays filled by those before
// it. The first failure or Cancel ends the build with 0 and leaves the members as far as they were
// filled; only a result of 1 means that they belong together.
int CQELSOModelInfo::Build() {
  IProgressWindow* progress = GetProgressDialog();
  assert(progress && "the caller opens the progress window before the build");
  if (!progress) return 0;
  progress->SetRange(0, kStageCount, true, 1);

  // Stages 1 to 7 poll before the bar moves, the others after: a Cancel noticed before
  // stage 8 must not leave position 7, which means missing measured data.
  auto begin = [progress](int stage) {
    // A Cancel seen on entering stage 7 leaves the bar at 6, and one seen on entering stage 8
    // leaves it at 8. Position 7 therefore remains only when stage 7 itself fails.
    if (stage <= kLastStageCancelBeforeStep) {
      if (progress->CheckCancel()) return false;
      progress->StepIt(true);
      return true;
    }
    progress->StepIt(true);
    return !progress->CheckCancel();
  };

  if (!begin(1)) return 0;
  // The code is lowered before the lists are cleared, so a build that fails or is cancelled later
  // also leaves the project at the lower code.
  if (CQELSOProject* project = BuildProject())
    if (project->GetProgressCode() >= kCodeBuilt) project->SetProgressCode(kCodeBeforeBuild);
  // SSList and FreqList size nearly every array of the later stages, so they must be read first
  // and stay unchanged until the build ends.
  ReadModelLists();
  if (!begin(2) || !ReadInputSheetLists()) return 0;
  if (!begin(3) || !ReadEnergyRatios()) return 0;
  if (!begin(4) || !ReadErTypes()) return 0;
  if (!begin(5) || !ReadTdlfTypes()) return 0;
  if (!begin(6)) return 0;
  // Needs the connections of stage 1 and a filled TargetList, and has to come before the pair
  // check, which goes through PanelList.
  BuildPanelList();
  if (!begin(7) || !CheckErPairs()) return 0;
  if (!begin(8) || !ReadTdlfData()) return 0;
  if (!begin(9) || !ReadMaxClfs()) return 0;
  if (!begin(10) || !MakeUnitInputCases()) return 0;
  if (!begin(11)) return 0;
  MakeOutputSheet();
  if (!begin(12)) return 0;
  if (IsAcousticErAdjustment()) {
    // This is the float 0.2 widened to double, so a rate held as the double 0.2 is just below it
    // and passes, while 0.21 reaches it.
    static constexpr double kRateLimit = 0.20000000298023224;  // 0.2f
    const std::string path = GetProjectFolder() + "AIP_ER_Mod.txt";
    const double rate = CorrectAcousticInputErs(path);
    // The limit stops the build only when the project property is set; its default of 0 lets any
    // rate through. The message names the file given to the correction, so that the user can look
    // up the pairs.
    if (rate >= kRateLimit && GetDataInt(BuildProject(), PropAipErModLimit, 0) != 0) {
      MessageBoxFmt(res::IDP_TOO_MANY_CORRECTED_PAIRS, MB_OK, path);
      return 0;
    }
  }
  if (!begin(13)) return 0;
  CorrectPanelErs();
  if (!begin(14) || !ReadAcousticInputPowers()) return 0;
  if (!begin(15) || !ReadStructureInputPowers()) return 0;
  // Reached only after the last stage has succeeded, so a build that stops early writes no sheets.
  if (AppState().m_bLogToExcel) DumpToSheets();
  return 1;
}

// Each array is written together with the lists that give its index order, so a change to an
// array's dimensions has to be made here as well. The three-dimensional ones have the frequency
// band first.
void CQELSOModelInfo::DumpToSheets() const {
  WriteLinesToSheet("SSList", SSList, 0);
  WriteLinesToSheet("STList", STList, 0);
  WriteLinesToSheet("SIPList", SIPList, 0);
  WriteLinesToSheet("ACList", ACList, 0);
  WriteLinesToSheet("AIPList", AIPList, 0);
  WriteLinesToSheet("FreqList", FreqList, 0);
  WriteLinesToSheet("TargetList", TargetList, 0);
  WriteLinesToSheet("PanelList", PanelList, 0);
  WriteLinesToSheet("IPFileList", IPFileList, 0);
  WriteDoubleListToSheet("MassList", MassList, STList);
  WriteDoubleListToSheet("VolumeList", VolumeList, ACList);
  WriteIntTableToSheet("Conection", Conection, SSList, SSList);
  WriteIntListToSheet("LRIndexList", LRIndexList, SSList);
  WriteMatrixToSheet("er_data", er_data, FreqList, SSList, SSList);
  WriteIntTableToSheet("er_type", er_type, SSList, SSList);
  WriteIntListToSheet("tdlf_type", tdlf_type, SSList);
  WriteDoubleTableToSheet("tdlf_data", tdlf_data, FreqList, SSList);
  WriteMatrixToSheet("max_clf", max_clf, FreqList, SSList, SSList);
  WriteMatrixToSheet("ie_ac", ie_ac, FreqList, AIPList, IPFileList);
  WriteMatrixToSheet("ie_st", ie_st, FreqList, SIPList, IPFileList);
}

// --- Stage 1 ---------------------------------------------------------------------------------

void CQELSOModelInfo::ReadModelLists() {
  // The subsystem lists come first because the connections and the mirror indices are both sized
  // and indexed by SSList.
  ReadSubsystemLists();
  ReadFrequencyList();
  ReadConnections();
  ReadMirrorIndices();
}

void CQELSOModelInfo::ReadSubsystemLists() {
  // The lists are filled by appending, so without clearing them a second build would add to the
  // entries of the first.
  for (auto* list : {&SSList, &STList, &SIPList, &ACList, &AIPList}) list->clear();
  MassList.clear();
  VolumeList.clear();
  CBRIXSysWrapper& brix = BuildBrix();
  std::vector<std::string> all;
  brix.GetSubsystems(all);
  if (AppState().m_bAcousticOnly) {
    for (const std::string& name : all)
      if (brix.IsAcoustic(name)) SSList.push_back(name);
  } else {
    SSList = all;
  }
  // The sublists keep the order of SSList. MassList runs parallel to STList and VolumeList to
  // ACList, so a name and its value must be appended together. Whatever is not a structure is
  // taken as a cavity.
  for (const std::string& name : SSList) {
    if (brix.IsStructure(name)) {
      STList.push_back(name);
      MassList.push_back(brix.GetPlateMass(name));
      if (brix.IsInputSubsystem(name)) SIPList.push_back(name);
    } else {
      ACList.push_back(name);
      VolumeList.push_back(brix.GetCavityVolume(name));
      if (brix.IsInputSubsystem(name)) AIPList.push_back(name);
    }
  }
}

void CQELSOModelInfo::ReadFrequencyList() {
  FreqList.clear();
  BuildBrix().GetFreqList(FreqList);
}

void CQELSOModelInfo::ReadConnections() {
  const size_t n = SSList.size();
  Conection.assign(n, std::vector<int32_t>(n, 0));
  CBRIXSysWrapper& brix = BuildBrix();
  for (size_t i = 0; i < n; ++i) {
    // The matrix is symmetric with ones on the diagonal, so the server is asked once per pair: 4
    // subsystems take 6 questions instead of 16.
    Conection[i][i] = 1;
    for (size_t j = i + 1; j < n; ++j)
      Conection[i][j] = Conection[j][i] = brix.IsConnected(SSList[i], SSList[j]) ? 1 : 0;
  }
}

void CQELSOModelInfo::ReadMirrorIndices() {
  const size_t n = SSList.size();
  // An entry stays -1 when the subsystem has no mirror partner or the partner is not in SSList. If
  // the partner of entry 2 is entry 5, LRIndexList[2] becomes 5.
  LRIndexList.assign(n, -1);
  for (size_t k = 0; k < n; ++k) {
    // The call replaces the name it is given with the partner's name, so it works on a copy and
    // SSList keeps its own.
    std::string m = SSList[k];
    if (!CGfxUtil::GetSymmetricSubsystem(m)) continue;
    for (size_t j = 0; j < n; ++j)
      if (SSList[j] == m) LRIndexList[k] = static_cast<int32_t>(j);
  }
}

// --- Stages 3 to 5 ---------------------------------------------------------------------------

int CQELSOModelInfo::CopyComFunction(CZeCOM_MatFunc& server, CZeMatFunc& local) {
  // Moves a whole server matrix at once by way of a text file in the project folder: the server
  // exports it, the local function imports it, and the file is deleted. This spares one server
  // call per value.
  const std::string path = GetProjectFolder() + "TmpMatFunc.txt";
  CDispatch d = server.GetDispatch();
  CDispParams args(1);
  args.SetString(0, path);
  if (!d.CallBool("Export", &args)) {
    AfxMessageBox("Failed to export a data.\n" + path, MB_OK);
    return 0;
  }
  bool imported = false;
  {
    // The inner block closes the stream before the file is removed, as some platforms refuse to
    // delete an open file. The removal comes before the import result is tested, so a failed
    // import leaves no file behind either.
    std::ifstream in(path, std::ios::binary);
    imported = in && local.Import(in);
  }
  std::remove(path.c_str());
  if (!imported) {
    AfxMessageBox("Failed to import a data.\n" + path, MB_OK);
    return 0;
  }
  return 1;
}

int CQELSOModelInfo::ReadEnergyRatios() {
  // In acoustic-only mode SSList holds just part of the model's subsystems, so its positions
  // differ from those of the server's matrix and the direct reader has to translate them.
  return AppState().m_bAcousticOnly ? ReadEnergyRatiosDirect() : ReadEnergyRatiosFromDaq();
}

int CQELSOModelInfo::ReadEnergyRatiosFromDaq() {
  CZeCOM_BRIXDaqData daq;
  CZeCOM_MatFunc f;
  if (!GetDaqFunction(daq, f, &CZeCOM_BRIXDaqData::GetAllTargetEnergy)) return 0;
  const size_t n = SSList.size(), nBand = FreqList.size();
  er_data = Zeros3(nBand, n, n);
  const CZeSubsystemTable table = TableOf(SSList);
  // Rows and columns both use the table made from SSList, so after the import i and j address the
  // local function without translation.
  CZeMatFunc local("", &table, &table, static_cast<int>(nBand), nullptr, -1);
  if (!CopyComFunction(f, local)) return 0;
  for (size_t b = 0; b < nBand; ++b)
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        // The diagonal is set to 1 and not read. Other values are raised to the floor, so a
        // measured 0 is stored as 1e-10.
        const double v =
            i == j ? 1.0
                   : local.DataValue(static_cast<int>(b), static_cast<int>(i), static_cast<int>(j));
        er_data[b][i][j] = v < kErFloor ? kErFloor : v;
      }
  return 1;
}

int CQELSOModelInfo::ReadEnergyRatiosDirect() {
  CZeCOM_BRIXDaqData daq;
  CZeCOM_MatFunc f;
  if (!GetDaqFunction(daq, f, &CZeCOM_BRIXDaqData::GetAllTargetEnergy)) return 0;
  std::vector<std::string> all;
  BuildBrix().GetSubsystems(all);
  const size_t n = SSList.size(), nBand = FreqList.size();
  // Maps each position in SSList to the one in the full subsystem list. With a full list A, B, C
  // and an SSList of B, C, pos is 1, 2, and er_data[b][0][1] is read from row 1, column 2.
  std::vector<long> pos(n);
  for (size_t i = 0; i < n; ++i) pos[i] = FindInList(all, SSList[i]);
  er_data = Zeros3(nBand, n, n);
  for (size_t b = 0; b < nBand; ++b)
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        const double v = i == j ? 1.0 : f.GetValue(static_cast<long>(b), pos[i], pos[j]);
        er_data[b][i][j] = v < kErFloor ? kErFloor : v;
      }
  return 1;
}

int CQELSOModelInfo::ReadErTypes() {
  return AppState().m_bAcousticOnly ? ReadErTypesDirect() : ReadErTypesFromDaq();
}

int CQELSOModelInfo::ReadErTypesFromDaq() {
  CZeCOM_BRIXDaqData daq;
  CZeCOM_MatFunc f;
  if (!GetDaqFunction(daq, f, &CZeCOM_BRIXDaqData::GetAllTargetEnergyType)) return 0;
  const size_t n = SSList.size();
  er_type.assign(n, std::vector<int32_t>(n, 0));
  const CZeSubsystemTable table = TableOf(SSList);
  // The types do not depend on frequency, so the local function has one band and is read at band
  // 0.
  CZeMatFunc local("", &table, &table, 1, nullptr, -1);
  if (!CopyComFunction(f, local)) return 0;
  // The diagonal gets type 1 without being read, so a subsystem never counts as lacking a ratio to
  // itself.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      er_type[i][j] =
          i == j ? 1 : ErTypeOfCode(local.DataValue(0, static_cast<int>(i), static_cast<int>(j)));
  return 1;
}

int CQELSOModelInfo::ReadErTypesDirect() {
  CZeCOM_BRIXDaqData daq;
  CZeCOM_MatFunc f;
  if (!GetDaqFunction(daq, f, &CZeCOM_BRIXDaqData::GetAllTargetEnergyType)) return 0;
  std::vector<std::string> all;
  BuildBrix().GetSubsystems(all);
  const size_t n = SSList.size();
  // The same translation from SSList to full-list positions as for the direct energy ratios; both
  // matrices are addressed in the model's order.
  std::vector<long> pos(n);
  for (size_t i = 0; i < n; ++i) pos[i] = FindInList(all, SSList[i]);
  er_type.assign(n, std::vector<int32_t>(n, 0));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      er_type[i][j] = i == j ? 1 : ErTypeOfCode(f.GetValue(0, pos[i], pos[j]));
  return 1;
}

int CQELSOModelInfo::ReadTdlfTypes() {
  CZeCOM_BRIXDaqData daq;
  CZeCOM_MatFunc f;
  if (!GetDaqFunction(daq, f, &CZeCOM_BRIXDaqData::GetClfDlfMatrix)) return 0;
  const size_t n = SSList.size();
  const long nBand = static_cast<long>(FreqList.size());
  // Each subsystem starts as having no measured TDLF (-1) and keeps that when the matrix lacks its
  // row or its column.
  tdlf_type.assign(n, -1);
  for (size_t s = 0; s < n; ++s) {
    // The matrix is searched by the decorated name. The damping value lies where the subsystem's
    // own row and column meet, and the two indices are looked up separately because they need not
    // be equal.
    const std::string key = DecorateSubsystemName(SSList[s]);
    const long r = f.GetRowSubsystemIndex(key.c_str());
    if (r == -1) continue;
    const long c = f.GetColSubsystemIndex(key.c_str());
    if (c == -1) continue;
    // One band with a value other than 0 is enough for type 1, so the search stops at the first.
    for (long b = 0; b < nBand; ++b)
      if (f.GetValue(b, r, c) != 0.0) {
        tdlf_type[s] = 1;
        break;
      }
  }
  return 1;
}

// --- Stages 6 and 7 --------------------------------------------------------------------------

void CQELSOModelInfo::BuildPanelList() {
  // Collects the structures connected to at least one target, in target order and then STList
  // order. The search in PanelList keeps a structure that touches two targets from being listed
  // twice.
  PanelList.clear();
  for (const std::string& t : TargetList)
    for (const std::string& s : STList)
      if (IsConnected(t, s) != 0 && FindInList(PanelList, s) < 0) PanelList.push_back(s);
}

int CQELSOModelInfo::CheckErPairs() {
  std::vector<tagERPairType> pairs;
  // The report looks only at the names of a pair; this fills the energy member with one value per
  // band.
  const std::vector<double> placeholder(FreqList.size(), kErFloor);
  // Pairs are ordered, source first. A list combined with itself gives both directions without the
  // self pairs, so 3 names make 6 pairs. A name that is in several lists can produce the same pair
  // again.
  auto add = [&](const std::vector<std::string>& first, const std::vector<std::string>& second) {
    for (const std::string& a : first)
      for (const std::string& b : second)
        if (a != b) pairs.push_back({a, b, placeholder});
  };
  add(AIPList, AIPList);
  add(AIPList, TargetList);
  add(TargetList, TargetList);
  add(PanelList, PanelList);
  add(SIPList, PanelList);
  add(PanelList, TargetList);
  add(AIPList, PanelList);
  return WriteErCheckReport(GetProjectFolder() + "ER_Check.txt", pairs);
}

int CQELSOModelInfo::WriteErCheckReport(const std::string& path,
                                        const std::vector<tagERPairType>& pairs) {
  // Every target needs a measured TDLF; the receivers of failed pairs are added below and checked
  // as well.
  std::vector<std::string> tdlfCheck = TargetList;
  // A file that cannot be created loses its lines; the check runs all the same.
  const bool open = OpenLogForWrite(path);
  auto line = [open](const std::string& text) {
    if (open) WriteLogLine(text + "\n");
  };
  int result = 1;
  line(CheckFileHeader());
  line("");
  line("[Error ER Pair]");
  for (const tagERPairType& p : pairs) {
    // A pair without a measured ratio is an error only when its subsystems are connected; other
    // pairs are passed over.
    if (IsConnected(p.strSource, p.strReceiver) != 0 &&
        GetErType(p.strSource, p.strReceiver) == -1) {
      tdlfCheck.push_back(p.strReceiver);
      line(p.strSource + "\t" + p.strReceiver);
      result = 0;
    }
  }
  line("[Error TDLF]");
  for (const std::string& name : tdlfCheck) {
    const int s = GetSubsystemIndex(name);
    // A name that is not in SSList has no TDLF entry to look at and is reported like a missing
    // one. The index test must stay in front of the array access.
    if (s == -1 || static_cast<size_t>(s) >= tdlf_type.size() || tdlf_type[s] == -1) {
      line(name);
      result = 0;
    }
  }
  if (open) CloseLog();
  return result;
}

// --- Stages 8 and 9 --------------------------------------------------------------------------

int CQELSOModelInfo::ReadTdlfData() {
  CZeCOM_BRIXModelData md;
  if (!GetModelDataItem(0, md)) {
    AfxMessageBox(res::IDP_NO_MODEL_DATA, MB_OK);
    return 0;
  }
  const size_t n = SSList.size(), nBand = FreqList.size();
  // Stored by band first and subsystem second, the reverse of the order in which the server call
  // takes them.
  tdlf_data.assign(nBand, std::vector<double>(n, 0.0));
  for (size_t s = 0; s < n; ++s)
    for (size_t b = 0; b < nBand; ++b)
      tdlf_data[b][s] = md.GetTotalDlf(SSList[s], static_cast<long>(b));
  return 1;
}

int CQELSOModelInfo::ReadMaxClfs() {
  CZeCOM_BRIXModelData md;
  if (!GetModelDataItem(0, md)) {
    AfxMessageBox(res::IDP_NO_MODEL_DATA, MB_OK);
    return 0;
  }
  CZeCOM_MaxClfData maxClfs;
  if (!md.GetMaxClfs(&maxClfs)) {
    AfxMessageBox(res::IDP_NO_MAX_CLFS, MB_OK);
    return 0;
  }
  const size_t n = SSList.size(), nBand = FreqList.size();
  // Every entry starts at 1e-20, so pairs the server does not list keep the mark for no known
  // limit.
  max_clf = Zeros3(nBand, n, n, kNoClf);
  const CZeSubsystemTable table = TableOf(SSList);
  const long count = maxClfs.GetChildCount();
  for (long k = 0; k < count; ++k) {
    CZeCOM_ClfFunc clf;
    if (!maxClfs.GetChild(k, clf)) continue;
    const int p0 = table.GetIndex(clf.GetSubsystem(0));
    const int p1 = table.GetIndex(clf.GetSubsystem(1));
    // A limit that names a subsystem outside SSList, as can happen in acoustic-only mode, has no
    // place in the array and is skipped.
    if (p0 < 0 || p1 < 0) continue;
    for (size_t b = 0; b < nBand; ++b) {
      // Each function holds both directions of its pair, and a value of 0 or less leaves the entry
      // as it was. With p0 = 1, p1 = 3 and values 0.02 and 0, [1][3] becomes 0.02 and [3][1] stays
      // 1e-20.
      const double v = clf.GetValue(static_cast<long>(b), 0);
      if (v > 0.0) max_clf[b][p0][p1] = v;
      const double w = clf.GetValue(static_cast<long>(b), 1);
      if (w > 0.0) max_clf[b][p1][p0] = w;
    }
  }
  return 1;
}

}  // namespace qelso
