#include "app/model/steps/results.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "app/base/appstate.h"
#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "app/res/resource.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOResults, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOResults::CQELSOResults(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOResults::CQELSOResults() : CQELSOResults(nullptr) {}
CQELSOResults::~CQELSOResults() = default;

void CQELSOResults::Serialize(CArchive& ar) { CMElement::Serialize(ar); }

namespace {

constexpr const char* kInputSheet = "INPUT";
// The input contributions' column with the sum over the inputs, and the kind of value that
// is the energy itself (J).
constexpr const char* kTotalContribution = "O.A.";
constexpr short kEnergyValue = 0;

CQELSOModelInfo& Info() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  assert(doc && doc->m_pProject && "a step runs on the current project");
  return *doc->m_pProject->GetModelInfo();
}

void WriteCaseName(int index, const std::string& name) {
  CExcelWrapper& excel = Servers().GetExcel(nullptr);
  const int sheet = excel.FindSheet(kInputSheet);
  if (sheet < 1 || !excel.SelectSheet(sheet)) {
    MessageBoxFmt(res::IDP_SHEET_ACTIVATE_FAILED, MB_OK, kInputSheet);
    return;
  }
  excel.SetCellText(CQELSOResults::kNameRow, index + 3, name.c_str());
}

// Empties the levels of one target that the solved model cannot give: not a finite number, or
// from a target energy (the input contributions' total, when the server gives it) that is not
// positive, as a model whose CLFs take more than the damping gives. Returns those bands.
std::string EmptyInvalidLevels(CZeCOM_Func& spl, CZeCOM_BRIXIinputContributoin* inputs,
                               const std::vector<std::string>& bands) {
  const long total = inputs ? inputs->GetSubsystemIndex(kTotalContribution) : -1;
  const long count = std::min(spl.GetDataCount(), static_cast<long>(bands.size()));
  std::string invalid;
  for (long b = 0; b < count; ++b) {
    const double level = spl.GetValue(b);
    const double energy = total >= 0 ? inputs->GetValue(b, total, kEnergyValue) : 1.0;
    if (std::isfinite(level) && std::isfinite(energy) && energy > 0.0) continue;
    spl.SetValue(b, 0.0);
    const std::string& label = bands[static_cast<size_t>(b)];  // padded with blanks
    invalid += (invalid.empty() ? "" : ", ") +
               label.substr(std::min(label.find_first_not_of(' '), label.size()));
  }
  return invalid;
}

}  // namespace

int CQELSOResults::RunCase(int index) {
  CQELSOModelInfo& info = Info();
  CBRIXSysWrapper& brix = Servers().GetBRIX(nullptr);
  std::string path = info.IPFileList[index];
  FixDataPath(path);  // a file moved into the project folder is found there
  const std::string name = brix.ImportData(path, "");
  WriteCaseName(index, name);
  if (name.empty()) {
    // Nothing was imported: solving under an empty name would solve some other case.
    MessageBoxFmt(res::IDP_IMPORT_NO_NAME, MB_OK, path);
    return 0;
  }

  bool powered = false;
  try {
    CZeCOM_BRIXModelData data;
    CZeCOM_BRIXUserData input;
    powered = info.GetModelDataItem(0, data) && brix.FindOneName(name, 1, TRUE, input) &&
              input.CalcInputPower(data.GetDispatch().GetIDispatch());
  } catch (const COleDispatchException&) {
    powered = false;  // the server's reason is of no use beyond the message below
  }
  if (!powered) MessageBoxFmt(res::IDP_INPUT_POWER_NOT_COMPUTED, MB_OK, path);

  try {
    CZeCOM_BRIXModelData data;
    CZeCOM_BRIXProject project;
    CZeCOM_BRIXResultData result;
    if (info.GetModelDataItem(0, data) && brix.GetProject(project) &&
        project.Solve(data, name, TRUE, result)) {
      for (const std::string& target : info.TargetList) {
        CZeCOM_Func spl;
        CZeCOM_BRIXPowerContribution power;
        CZeCOM_BRIXIinputContributoin inputs;
        const bool levels = result.CalcSPL(target, spl);
        result.CalcPowerContribution(target, power);
        const bool contributions = result.CalcInputContribution(target, inputs);
        if (!levels) {
          m_invalidLevels.push_back(name + ": " + target + ", no levels");
          continue;
        }
        const std::string invalid =
            EmptyInvalidLevels(spl, contributions ? &inputs : nullptr, info.FreqList);
        if (!invalid.empty())
          m_invalidLevels.push_back(name + ": " + target + " at " + invalid + " Hz");
      }
      return 1;
    }
  } catch (const COleDispatchException&) {
    // A model the server cannot solve (a singular loss matrix) is a case not solved.
  }
  MessageBoxFmt(res::IDP_MODEL_NOT_SOLVED, MB_OK, name);
  return 0;
}

int CQELSOResults::Calculate() {
  CQELSOModelInfo& info = Info();
  Servers().GetBRIX(nullptr);
  const int cases = static_cast<int>(info.IPFileList.size());
  CStepRun run(cases, 1);
  int solved = 0;
  m_invalidLevels.clear();
  for (int i = 0; i < cases; ++i) {
    if (!run.Advance()) return 0;
    solved += RunCase(i);
  }
  // Levels that are not valid are told once for the run; the model is then not saved.
  if (!m_invalidLevels.empty()) {
    std::string list;
    for (const std::string& line : m_invalidLevels) list += (list.empty() ? "" : "\n") + line;
    MessageBoxFmt(res::IDP_LEVELS_NOT_VALID, MB_OK, list);
    return 0;
  }
  // Every case told its own failure; a run that solved none has no results to save.
  return cases == 0 || solved > 0 ? 1 : 0;
}

}  // namespace qelso
