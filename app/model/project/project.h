// The project root: paths, symmetry option, typed properties with the progress code, and
// one child element per analysis step, created on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "melmt/melement.h"
#include "melmt/stddata.h"

namespace qelso {

class CQELSOModelInfo;
class CQELSOExteriorModel;
class CQELSOExteriorDClfTDlf;
class CQELSOExteriorClfDip;
class CQELSOTrCLF2Targets;
class CQELSOPanelClfs;
class CQELSOSip2PanelClfs;
class CQELSORadClfs;
class CQELSORadClfDip;
class CQELSOCavity2PanelClfs;
class CQELSOExteriorIDCGClf;
class CQELSOTrRadClf;
class CQELSOExportModelData;
class CQELSOResults;
class CQELSOEditERDatabase;
class CQELSOA2SNegativeClfFix;
class CQELSOSI2SNegativeClfFix;

// Ids of the typed project properties.
enum : int {
  PropProgressCode = 356,              // unsigned
  PropErDatabasePath = 367,            // string
  PropTdlfDatabasePath = 368,          // string
  PropErTemplateLine = 369,            // string
  PropTdlfTemplateLine = 370,          // string
  PropErFillMode = 371,                // int
  PropTdlfFillMode = 372,              // int
  PropErDefaultForListedPairs = 373,   // int
  PropAipErModLimit = 374,             // int
};

// The reserved string list is stored and loaded but never filled: a file holding more entries
// than one short count can give is damaged, and is refused before its strings are read.
inline constexpr uint32_t kMaxReservedStrings = 0xFFFE;

class CQELSOProject : public CMElement, public IZeStdDataAccessor {
  DECLARE_SERIAL(CQELSOProject)
 public:
  static constexpr int kTypeId = 87;
  static constexpr const char* kElementName = "QELSO Project";

  // bInit: a new project, whose progress code item starts at 0.
  explicit CQELSOProject(bool bInit);
  ~CQELSOProject() override;

  // Stored form: model path, symmetry type (32-bit), workbook path, the reserved string
  // list, the data list, then the element part with the children.
  void Serialize(CArchive& ar) override;

  const CZeStdDataList* GetDataListForRead() const override { return &m_dataList; }
  CZeStdDataList* GetDataListForWrite() override { return &m_dataList; }

  void SetModelPath(const std::string& path) { m_strModelPath = path; }
  void SetWorkbookPath(const std::string& path) { m_strWorkbookPath = path; }
  // workingCopy: "[QELSO]" + the file name in the project folder; else the stored path,
  // or the file of that name in the project folder when only that one exists.
  std::string GetModelPath(bool workingCopy) const;
  std::string GetWorkbookPath(bool workingCopy) const;
  const std::string& GetProjectFilePath() const { return m_strProjectFilePath; }
  void SetProjectFilePath(const std::string& path) { m_strProjectFilePath = path; }

  // 0 when the item is absent.
  unsigned GetProgressCode() const;
  // Stores the code only when it is greater than the current one; true when stored.
  bool RaiseProgressCode(unsigned code);
  // Stores unconditionally (nothing when the item is absent).
  void SetProgressCode(unsigned code);

  // The step elements, created on first use; never null.
  CQELSOModelInfo* GetModelInfo();
  CQELSOExteriorModel* GetExteriorModel();
  CQELSOExteriorDClfTDlf* GetExteriorDClfTDlf();
  CQELSOExteriorClfDip* GetExteriorClfDip();
  CQELSOTrCLF2Targets* GetTrCLF2Targets();
  CQELSOPanelClfs* GetPanelClfs();
  CQELSOSip2PanelClfs* GetSip2PanelClfs();
  CQELSORadClfs* GetRadClfs();
  CQELSORadClfDip* GetRadClfDip();
  CQELSOCavity2PanelClfs* GetCavity2PanelClfs();
  CQELSOExteriorIDCGClf* GetExteriorIDCGClf();
  CQELSOTrRadClf* GetTrRadClf();
  CQELSOExportModelData* GetExportModelData();
  CQELSOResults* GetResults();
  CQELSOEditERDatabase* GetEditERDatabase();
  CQELSOA2SNegativeClfFix* GetA2SNegativeClfFix();
  CQELSOSI2SNegativeClfFix* GetSI2SNegativeClfFix();

  CZeStdDataList m_dataList;
  std::string m_strModelPath;
  int m_nSymmetryType = -1;
  std::string m_strWorkbookPath;
  std::vector<std::string> m_listReserved;  // at most kMaxReservedStrings in a file
  std::string m_strProjectFilePath;   // not stored

 protected:
  CQELSOProject();

 private:
  template <class T>
  T* GetStep();
};

// The project file: the version string, then the project as an object record.
std::vector<uint8_t> StoreProjectFile(const CQELSOProject& project, const std::string& version);
// Reads a whole project file into a new tree; throws CArchiveException on a short,
// corrupt or foreign file.
std::unique_ptr<CQELSOProject> LoadProjectFile(const std::vector<uint8_t>& bytes);

}  // namespace qelso
