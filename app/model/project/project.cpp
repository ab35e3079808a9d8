/*
 * Holds the root of the project tree: how it is written to and read from an archive, how its
 * progress code is kept, and how its step elements are found. The step getters all go through
 * GetStep, which searches the tree and adds a new child when the search finds nothing. The step
 * table supplies the type id for the search, and a compile-time check ties it to the class. The
 * progress code is an item of the data list rather than a member, so it is stored and loaded with
 * that list and can be absent. The file functions put a version string in front of the tree and
 * must keep the same order on both sides.
 */
#include "app/model/project/project.h"

#include "app/model/project/helpers.h"
#include "app/model/project/steptable.h"
#include "app/model/steps/steps.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOProject, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOProject::CQELSOProject(bool bInit) : CMElement(kElementName, nullptr, kTypeId) {
  // Without this item GetProgressCode reports 0, and RaiseProgressCode and SetProgressCode store
  // nothing.
  if (bInit) m_dataList.Add(new CZeStdUIntData(PropProgressCode, 0));
}

// The serialization macros create objects through the default constructor, so a project being
// loaded starts without the progress item and takes its data list from the archive.
CQELSOProject::CQELSOProject() : CQELSOProject(false) {}

CQELSOProject::~CQELSOProject() = default;

// The archive carries no field names, so both branches must handle the same fields in the same
// order.
void CQELSOProject::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_strModelPath << static_cast<int32_t>(m_nSymmetryType) << m_strWorkbookPath;
    ar.WriteStringList(m_listReserved);
  } else {
    // A fixed 32-bit local matches the cast on storing and keeps the file layout independent of
    // the width of int.
    int32_t symmetry;
    ar >> m_strModelPath >> symmetry >> m_strWorkbookPath;
    m_nSymmetryType = symmetry;
    ar.ReadStringList(m_listReserved, kMaxReservedStrings);
  }
  m_dataList.Serialize(ar);
  CMElement::Serialize(ar);
}

std::string CQELSOProject::GetModelPath(bool workingCopy) const {
  return MakeDataPath(m_strModelPath, workingCopy);
}

std::string CQELSOProject::GetWorkbookPath(bool workingCopy) const {
  return MakeDataPath(m_strWorkbookPath, workingCopy);
}

namespace {
// The cast also gives null for an item of another type under this id, so such a list counts as one
// without a progress code.
CZeStdUIntData* ProgressItem(const CZeStdDataList& list) {
  return dynamic_cast<CZeStdUIntData*>(list.GetData(PropProgressCode, 0));
}
}  // namespace

unsigned CQELSOProject::GetProgressCode() const {
  const CZeStdUIntData* item = ProgressItem(m_dataList);
  return item ? item->GetValue() : 0;
}

// With 1050 stored, 1040 and 1050 are refused and 1060 is kept, so running an earlier step again
// does not lower the code.
bool CQELSOProject::RaiseProgressCode(unsigned code) {
  CZeStdUIntData* item = ProgressItem(m_dataList);
  if (!item || code <= item->GetValue()) return false;
  item->SetValue(code);
  return true;
}

// Unlike RaiseProgressCode, this can also lower the code.
void CQELSOProject::SetProgressCode(unsigned code) {
  if (CZeStdUIntData* item = ProgressItem(m_dataList)) item->SetValue(code);
}

namespace {
// The element of each class in the step table.
template <class T>
constexpr StepElement kElementOf = StepElement::ModelInfo;
// CQELSOModelInfo needs no specialization because the primary template already names its element.
// Another class left without one would be checked against the ModelInfo row, and the assertion in
// FindStep would stop the build.
template <>
constexpr StepElement kElementOf<CQELSOExteriorModel> = StepElement::ExteriorModel;
template <>
constexpr StepElement kElementOf<CQELSOExteriorDClfTDlf> = StepElement::ExteriorDClfTDlf;
template <>
constexpr StepElement kElementOf<CQELSOExteriorClfDip> = StepElement::ExteriorClfDip;
template <>
constexpr StepElement kElementOf<CQELSOTrCLF2Targets> = StepElement::TrCLF2Targets;
template <>
constexpr StepElement kElementOf<CQELSOPanelClfs> = StepElement::PanelClfs;
template <>
constexpr StepElement kElementOf<CQELSOSip2PanelClfs> = StepElement::Sip2PanelClfs;
template <>
constexpr StepElement kElementOf<CQELSORadClfs> = StepElement::RadClfs;
template <>
constexpr StepElement kElementOf<CQELSORadClfDip> = StepElement::RadClfDip;
template <>
constexpr StepElement kElementOf<CQELSOCavity2PanelClfs> = StepElement::Cavity2PanelClfs;
template <>
constexpr StepElement kElementOf<CQELSOExteriorIDCGClf> = StepElement::ExteriorIDCGClf;
template <>
constexpr StepElement kElementOf<CQELSOTrRadClf> = StepElement::TrRadClf;
template <>
constexpr StepElement kElementOf<CQELSOExportModelData> = StepElement::ExportModelData;
template <>
constexpr StepElement kElementOf<CQELSOResults> = StepElement::Results;
template <>
constexpr StepElement kElementOf<CQELSOEditERDatabase> = StepElement::EditERDatabase;
template <>
constexpr StepElement kElementOf<CQELSOA2SNegativeClfFix> = StepElement::A2SNegativeClfFix;
template <>
constexpr StepElement kElementOf<CQELSOSI2SNegativeClfFix> = StepElement::SI2SNegativeClfFix;

// Usable in a constant expression. The loop stops at the first difference or at the end of a, so
// "ab" against "abc" compares the terminator with 'c' and gives false.
constexpr bool SameText(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// First element of the table's type id that is of class T, depth first.
template <class T>
T* FindStep(const CMElement& e) {
  // The first row of the element is enough here: a two-mode step such as RadClfs has two rows,
  // both with id 95.
  constexpr int typeId = StageOf(kElementOf<T>).typeId;
  static_assert(
      typeId == T::kTypeId && SameText(StageOf(kElementOf<T>).elementName, T::kElementName),
      "the class disagrees with the step table");
  for (int i = 0; i < e.GetChildCount(); ++i) {
    CMElement* c = e.GetChild(i);
    if (c->GetTypeId() == typeId) {
      // A loaded file may give the id to another class; such an element is passed over.
      if (T* t = dynamic_cast<T*>(c)) return t;
    }
    // The subtree of a child is searched before its next sibling, so a step nested deeper is found
    // too.
    if (T* t = FindStep<T>(*c)) return t;
  }
  return nullptr;
}
}  // namespace

template <class T>
T* CQELSOProject::GetStep() {
  // Searching first keeps a second element from being added; the new one becomes a child, so the
  // next call finds it.
  if (T* found = FindStep<T>(*this)) return found;
  T* step = new T(this);
  AddChild(step);
  return step;
}

// These getters are not plain reads: a call for an absent step changes the tree, which is why they
// are not const.
CQELSOModelInfo* CQELSOProject::GetModelInfo() { return GetStep<CQELSOModelInfo>(); }
CQELSOExteriorModel* CQELSOProject::GetExteriorModel() { return GetStep<CQELSOExteriorModel>(); }
CQELSOExteriorDClfTDlf* CQELSOProject::GetExteriorDClfTDlf() { return GetStep<CQELSOExteriorDClfTDlf>(); }
CQELSOExteriorClfDip* CQELSOProject::GetExteriorClfDip() { return GetStep<CQELSOExteriorClfDip>(); }
CQELSOTrCLF2Targets* CQELSOProject::GetTrCLF2Targets() { return GetStep<CQELSOTrCLF2Targets>(); }
CQELSOPanelClfs* CQELSOProject::GetPanelClfs() { return GetStep<CQELSOPanelClfs>(); }
CQELSOSip2PanelClfs* CQELSOProject::GetSip2PanelClfs() { return GetStep<CQELSOSip2PanelClfs>(); }
CQELSORadClfs* CQELSOProject::GetRadClfs() { return GetStep<CQELSORadClfs>(); }
CQELSORadClfDip* CQELSOProject::GetRadClfDip() { return GetStep<CQELSORadClfDip>(); }
CQELSOCavity2PanelClfs* CQELSOProject::GetCavity2PanelClfs() { return GetStep<CQELSOCavity2PanelClfs>(); }
CQELSOExteriorIDCGClf* CQELSOProject::GetExteriorIDCGClf() { return GetStep<CQELSOExteriorIDCGClf>(); }
CQELSOTrRadClf* CQELSOProject::GetTrRadClf() { return GetStep<CQELSOTrRadClf>(); }
CQELSOExportModelData* CQELSOProject::GetExportModelData() { return GetStep<CQELSOExportModelData>(); }
CQELSOResults* CQELSOProject::GetResults() { return GetStep<CQELSOResults>(); }
CQELSOEditERDatabase* CQELSOProject::GetEditERDatabase() { return GetStep<CQELSOEditERDatabase>(); }
CQELSOA2SNegativeClfFix* CQELSOProject::GetA2SNegativeClfFix() { return GetStep<CQELSOA2SNegativeClfFix>(); }
CQELSOSI2SNegativeClfFix* CQELSOProject::GetSI2SNegativeClfFix() { return GetStep<CQELSOSI2SNegativeClfFix>(); }

std::vector<uint8_t> StoreProjectFile(const CQELSOProject& project, const std::string& version) {
  std::vector<uint8_t> bytes;
  CArchive ar(bytes, CArchive::store);
  ar << version;
  ar.WriteObject(&project);
  return bytes;
}

std::unique_ptr<CQELSOProject> LoadProjectFile(const std::vector<uint8_t>& bytes) {
  CArchive ar(bytes.data(), bytes.size());
  std::string version;  // read and not compared: any program version loads
  ar >> version;
  std::unique_ptr<CQELSOProject> project(ar.ReadObjectOf<CQELSOProject>());
  // An empty object record becomes an exception here, so callers never receive null.
  if (!project)
    throw CArchiveException(CArchiveException::badClass, "the file holds no project");
  return project;
}

}  // namespace qelso
