// The two modeless input-energy export dialogs: a measurement-analysis project at one engine
// speed, or an input-power element of the TEMBRA model project. Each has its source write the
// input-energy file, builds the case's levels per band and subsystem and hands them to the
// dialog that created it. Each is one instance per process: the functions below create, get
// and destroy it; the pointer they keep is the one owner (the object is deleted once, also
// when its Qt parent goes first).
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

class CWYXAnalysisProject;
class CZeSubsystemTable;
class CZeVecFunc;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace qelso::ui {

class CSXButton;
class CDlgExportWYXData;
class CDlgExportTEMBRAData;

// What the export dialogs hand their results to (the input-sheet dialog).
class CInputCaseSink {
 public:
  virtual ~CInputCaseSink() = default;
  virtual void AddWYXTarget(CDlgExportWYXData& dlg) = 0;
  virtual void AddTEMBRATarget(CDlgExportTEMBRAData& dlg) = 0;
};

// Shared by both: the borrowed subsystem table and bands, and the function built last.
class CDlgExportBase : public QDialog {
  Q_OBJECT
 public:
  CDlgExportBase(QWidget* parent, unsigned templateId);
  ~CDlgExportBase() override;
  void SetTargets(const CZeSubsystemTable* table, int bandCount, const std::vector<double>& freqs);
  // The folder the input-energy files go to (the project's: the later steps read them
  // there); the default output file and the save prompt start in it.
  void SetProjectFolder(const std::string& folder);
  std::string DefaultOutputPath() const;
  // The function built last, still the dialog's until the parent takes it.
  CZeVecFunc* Function() const { return m_pFunc.get(); }
  CZeVecFunc* TakeFunction() { return m_pFunc.release(); }
  std::string Description() const;
  std::string OutputPath() const;
  // Objects alive (a test sees that each is deleted exactly once).
  static int LiveCount();
  // Quits the dialog's source server and destroys the dialog.
  virtual void Finish() = 0;

 protected:
  // Escape and the window's close button end the dialog like Cancel.
  void reject() override { Finish(); }
  void closeEvent(QCloseEvent* e) override;
  // A new function named with the output file's name over the borrowed table, index values
  // the band frequencies, values empty.
  CZeVecFunc* NewFunction();
  // FALSE with message 5168 when the count differs from the band count.
  // A count of values other than the band count is told (message 5168) and refused.
  bool CheckValueCount(long long count);
  bool StoreBandValues(int subsystem, const std::vector<double>& values, bool toDecibel);
  CInputCaseSink* Sink() const;
  // The output file chosen in the save dialog; addTxt appends ".txt" to a name without one.
  void BrowseOutput(bool addTxt);

  const CZeSubsystemTable* m_pTable = nullptr;
  int m_nBands = 0;
  std::vector<double> m_arrFreq;
  std::string m_strFolder;  // with its last separator; "" leaves the output file's name bare
  std::unique_ptr<CZeVecFunc> m_pFunc;
  QLineEdit* m_output = nullptr;        // 1018
  QLineEdit* m_description = nullptr;   // 1020
  CSXButton* m_browseOutput = nullptr;  // 1019
  QPushButton* m_ok = nullptr;
};

class CDlgExportWYXData : public CDlgExportBase {
  Q_OBJECT
 public:
  explicit CDlgExportWYXData(QWidget* parent);
  ~CDlgExportWYXData() override;

  std::string ProjectPath() const;
  void OnBrowseProject();
  void ListAnalysisProjects();
  void OnSelectAnalysisProject();
  void OnSelectRpm();
  void OnBrowseOutput();
  void OnOK();
  // Cancel, Escape or the end of the owner: the application is quit and the dialog ends.
  void Finish() override;

  double RpmMinimum() const { return m_dMin; }
  double RpmMaximum() const { return m_dMax; }
  double RpmStep() const { return m_dStep; }

 private:
  bool ExportInputFile(CWYXAnalysisProject& analysis);
  bool BuildWYXFunction(CWYXAnalysisProject& analysis);
  void ListRpms();
  void ReadControls();

  QLineEdit* m_project = nullptr;        // 1017
  CSXButton* m_browseProject = nullptr;  // 1014
  QComboBox* m_analysis = nullptr;       // 1015
  QComboBox* m_rpm = nullptr;            // 1016
  QCheckBox* m_averaging = nullptr;      // 1006
  QLineEdit* m_halfWidth = nullptr;      // 3137
  double m_dMin = 0, m_dMax = 0, m_dStep = 0;
  int m_nLastType = -1;
  std::string m_strAnalysis, m_strRpm;
};

class CDlgExportTEMBRAData : public CDlgExportBase {
  Q_OBJECT
 public:
  explicit CDlgExportTEMBRAData(QWidget* parent);
  ~CDlgExportTEMBRAData() override;

  std::string ProjectPath() const;
  void OnBrowseProject();
  void ListSources();
  void OnSelectSource();
  void ListItems();
  void OnSelectItem();
  void OnBrowseOutput();
  void OnNextSource();
  void OnOK();
  // Cancel, close or the end of the owner: the SEA server is quit and the dialog ends.
  void Finish() override;

 private:
  bool ExportItem();
  bool BuildTEMBRAFunction();
  void AdvanceToNextItem();
  // The output path in the old path's folder, named by the source, with the old extension;
  // false with message 7038 when the name would leave that folder.
  bool OutputPathForSource(const std::string& source);
  void ResetAfterLastItem();

  QLineEdit* m_project = nullptr;        // 1029
  CSXButton* m_browseProject = nullptr;  // 1030
  CSXButton* m_next = nullptr;           // 1026
  QComboBox* m_source = nullptr;         // 1004
  QComboBox* m_item = nullptr;           // 1005
  std::string m_strItem, m_strSource;
};

// parent nullptr: the main window. Returns the existing dialog when there is one.
CDlgExportWYXData* CreateExportWYXDialog(QWidget* parent);
CDlgExportWYXData* GetExportWYXDialog();
void DestroyExportWYXDialog();
// Returns nullptr, creating nothing, when one exists.
CDlgExportTEMBRAData* CreateExportTEMBRADialog(QWidget* parent);
CDlgExportTEMBRAData* GetExportTEMBRADialog();
void DestroyExportTEMBRADialog();

// The extension of the file-name part, with its dot; "" when it has none.
std::string ExtensionOf(const std::string& path);

}  // namespace qelso::ui
