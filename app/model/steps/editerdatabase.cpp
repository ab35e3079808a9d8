/*
 * Builds edited copies of the measured databases and imports them into the model project.
 * EditDatabases drives the sequence: ListStructurePairs prunes the project tree and collects the
 * connected pairs, MarkStructurePairs overwrites existing ratios in the text lines, and
 * AddStructurePairs appends what is missing. The lines are then written to disk, imported and
 * recorded as project options. The element keeps no data of its own between calls; the line lists
 * carry everything from one stage to the next.
 */
#include "app/model/steps/editerdatabase.h"

#include <filesystem>

#include "app/base/appstate.h"
#include "app/base/errors.h"
#include "app/exchange/brix.h"
#include "app/exchange/servers.h"
#include "app/exchange/sheetwriters.h"
#include "app/model/project/document.h"
#include "app/model/project/helpers.h"
#include "app/model/project/project.h"
#include "melmt/zecom_melement.h"

namespace qelso {

namespace {

constexpr char kTab = '\t';

CQELSOProject* CurrentProject() {
  CQELSODoc* doc = AppState().m_pCurrentDoc;
  return doc ? doc->m_pProject.get() : nullptr;
}

CBRIXSysWrapper& ModelClient() {
  CQELSOProject* project = CurrentProject();
  return Servers().GetBRIX(project ? project->GetModelPath(true).c_str() : nullptr);
}

}  // namespace

IMPLEMENT_SERIAL(CQELSOEditERDatabase, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOEditERDatabase::CQELSOEditERDatabase(CMElement* parent)
    : CMElement(kElementName, parent, kTypeId) {}
CQELSOEditERDatabase::CQELSOEditERDatabase() : CQELSOEditERDatabase(nullptr) {}
CQELSOEditERDatabase::~CQELSOEditERDatabase() = default;

void CQELSOEditERDatabase::Serialize(CArchive& ar) { CMElement::Serialize(ar); }

// Work done before a failure is not rolled back: after a return of 0, items may already be gone
// from the model tree and the copied files may exist.
int CQELSOEditERDatabase::EditDatabases() {
  CQELSOProject* project = CurrentProject();
  if (!project) return 0;
  const std::string folder = GetProjectFolder();
  const std::string er = folder + "EXP_ER.txt", tdlf = folder + "BRIX_TDLF.txt";
  const std::string erAc = folder + "EXP_ER_AC.txt", tdlfAc = folder + "EXP_TDLE_AC.txt";
  LineList pairs;
  if (!ListStructurePairs(pairs)) return 0;
  std::error_code ec;
  // Overwriting lets the step be repeated, and the error_code overload reports a failed copy
  // without throwing.
  std::filesystem::copy_file(tdlf, tdlfAc, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return 0;
  LineList erLines, tdlfLines;
  // The TDLF lines serve only the log sheet below, but failing to read them still ends the step.
  if (!ReadTextFile(er, erLines) || !ReadTextFile(tdlf, tdlfLines)) return 0;
  if (!MarkStructurePairs(erLines) || !AddStructurePairs(pairs, erLines)) return 0;
  // ImportData is given a path, so the edited lines have to be on disk before it is called.
  if (!WriteTextFile(erAc, erLines)) return 0;
  CBRIXSysWrapper& brix = ModelClient();
  if (brix.ImportData(erAc, "ER Database").empty()) return 0;
  if (brix.ImportData(tdlfAc, "TDLF Database").empty()) return 0;
  // The options are set only after both imports succeeded, so they never name a file whose import
  // returned nothing.
  SetDataString(erAc, project, PropErDatabasePath, 0);
  SetDataString(tdlfAc, project, PropTdlfDatabasePath, 0);
  if (AppState().m_bLogToExcel) {
    WriteLinesToSheet("tmp_er_list", pairs, kTab);
    WriteLinesToSheet("tmp_er_data", erLines, kTab);
    WriteLinesToSheet("tmp_tdlf_list", tdlfLines, kTab);
    GetOrCreateSheet("tmp_tdlf_list")->SaveWorkbook(nullptr, 0);
  }
  return 1;
}

int CQELSOEditERDatabase::ListStructurePairs(LineList& pairs) {
  CBRIXSysWrapper& brix = ModelClient();
  CZeCOM_MElement model;
  {
    IDispatch* p = brix.GetProjectDispatch();
    if (!p) return 0;
    model.SetDispatch(CDispatch(p));
  }
  model.SortByID();
  // Counting down keeps the remaining indexes valid, since removing child i shifts only the
  // children after it.
  for (long i = model.GetChildCount() - 1; i >= 0; --i) {
    CZeCOM_MElement child;
    if (!model.GetChild(i, child)) return 0;
    const std::string name = child.GetName();
    // "ER Database" is dropped even with ID 91, because EditDatabases later imports the edited
    // ratios under that name.
    const bool keep = name == "Analytical SEA Model" || name == "Experimental SEA Data" ||
                      (child.GetID() == 91 && name != "ER Database");
    if (!keep) model.Remove(i);
  }
  CStringVector names;
  brix.GetSubsystems(names);
  // The structure flag is asked of the server once per name instead of once per pair.
  std::vector<bool> structure;
  for (const std::string& n : names) structure.push_back(brix.IsStructure(n) != 0);
  // Both orders of a pair are tested, because an energy ratio has a direction: three names give
  // nine combinations.
  for (size_t a = 0; a < names.size(); ++a)
    for (size_t b = 0; b < names.size(); ++b)
      if ((structure[a] || structure[b]) && brix.IsConnected(names[a], names[b]))
        pairs.push_back(names[a] + kTab + names[b]);
  return 1;
}

int CQELSOEditERDatabase::MarkStructurePairs(LineList& lines) {
  size_t t = 0;
  while (t < lines.size() && lines[t] != kErSection) ++t;
  if (t == lines.size()) return 0;
  CBRIXSysWrapper& brix = ModelClient();
  for (++t; t < lines.size(); ++t) {
    // Empty lines between items are passed over, as the database readers do.
    if (lines[t].empty()) continue;
    size_t d = t + 1;
    while (d < lines.size() && lines[d].empty()) ++d;
    if (d >= lines.size()) return 0;
    // Moving t to the data line makes the next pass start at the following title. With a title at
    // 10, an empty line at 11 and data at 12, the loop resumes at 13.
    t = d;
    std::string& data = lines[d];
    try {
      // Tokens 0 and 1 are the two names, so values start at token 2: "a TAB b TAB 0.3" becomes "a
      // TAB b TAB 1.00E-20".
      if (brix.IsStructure(GetToken(data, kTab, 0)) || brix.IsStructure(GetToken(data, kTab, 1)))
        for (int k = 2; k < TokenCount(data, kTab); ++k) SetToken(data, kTab, k, kErPlaceholder);
    } catch (const COleDispatchException&) {
      // That line stays as it is; the others are still marked.
    } catch (const COleException&) {
      // The same for a failed call (a lost server, an answer of another type).
    }
  }
  return 1;
}

int CQELSOEditERDatabase::AddStructurePairs(const LineList& pairs, LineList& lines) {
  for (const std::string& p : pairs) {
    const std::string a = GetToken(p, kTab, 0), b = GetToken(p, kTab, 1);
    // Both names are entered before the pair that uses them. A failure can leave lines half
    // edited, but EditDatabases then returns without writing them.
    if (!AddHeaderName(a, lines) || !AddHeaderName(b, lines) || !AddErPair(a, b, lines)) return 0;
  }
  return 1;
}

}  // namespace qelso
