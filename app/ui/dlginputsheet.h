// The input-sheet dialog: the target subsystems of the SEA model, five analysis options and
// the input cases, written to the project workbook's INPUT sheet and read back from it. Cases
// come from the two export dialogs or from existing input-energy files.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "app/model/data/inputsheet.h"
#include "app/ui/dlgexport.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

namespace qelso::ui {

// Asks which source a new case comes from: the export (mode 0 WYX, -1 TEMBRA, as set by the
// caller) or, with the box cleared, existing files (mode -2).
class CDlgMkNewModel : public QDialog {
  Q_OBJECT
 public:
  explicit CDlgMkNewModel(QWidget* parent);
  int m_nMode = 0;
  void OnInitDialog();
  int DoModal();

 protected:
  void accept() override;

 private:
  QCheckBox* m_check = nullptr;  // 1007
};

class CDlgMkInputSheet : public QDialog, public CInputCaseSink {
  Q_OBJECT
 public:
  explicit CDlgMkInputSheet(QWidget* parent);
  ~CDlgMkInputSheet() override;

  // Reads the model and the sheet and fills the lists; then modal.
  bool OnInitDialog();
  int DoModal();

  void UpdateButtons();
  void OnAddWYXData();
  void OnAddTEMBRAData();
  void OnRemoveTarget();
  void OnWriteAndShow();
  void OnCheckAll();
  void AddExistingFiles();
  void AddWYXTarget(CDlgExportWYXData& dlg) override;
  void AddTEMBRATarget(CDlgExportTEMBRAData& dlg) override;

  std::string m_strModelPath;
  std::string m_strWorkbookPath;
  float m_fErrAllowDC = -1.0f;
  float m_fErrAllowIDC = -1.0f;
  float m_fMassLawClfRate = 15.0f;
  bool m_bErAdjustAC = true;
  bool m_bTrClfByDirectErOnly = false;
  int m_nLastAddMode = 0;

  // Where the input-energy files go: the project folder.
  std::string ProjectFolder() const;

  const CZeSubsystemTable& Table() const { return *m_table; }
  const std::vector<double>& Frequencies() const { return m_arrFreq; }
  const std::vector<_TAG_TARGET_DATA*>& Inputs() const { return m_inputs; }
  const std::vector<int>& TargetFlags() const { return m_flags; }

 public:
  void accept() override;  // OnOK

 private:
  void ClearInputs();
  bool ReadModel();
  void ReadSheet();
  void FillTargetList(bool scrollToLast);
  // Controls into members; false (with the field focused) when a number does not read.
  bool ReadControls();
  void WriteControls();
  bool WriteSheet(bool show);
  void AppendCase(CZeVecFunc* func, const std::string& description, int type, bool scrollToLast);
  // The source chooser opened on proposedMode; -2 adds existing files, else an export dialog.
  void AddData(int proposedMode);
  void OpenExportDialog(int mode);

  std::unique_ptr<CZeSubsystemTable> m_table;
  std::vector<double> m_arrFreq;
  std::vector<_TAG_TARGET_DATA*> m_inputs;  // owned, with their functions
  std::vector<int> m_flags;

  QTreeWidget* m_targets = nullptr;                                              // 1019
  QListWidget* m_subsystems = nullptr;                                           // 1016
  QLineEdit* m_dc = nullptr;                                                     // 1005
  QLineEdit* m_idc = nullptr;                                                    // 1006
  QLineEdit* m_massLaw = nullptr;                                                // 1008
  QCheckBox* m_erAdjust = nullptr;                                               // 1010
  QCheckBox* m_direct = nullptr;                                                 // 1011
  QCheckBox* m_all = nullptr;                                                    // 1014
  QPushButton *m_addWYX = nullptr, *m_addTEMBRA = nullptr, *m_remove = nullptr;  // 1021 1027 1023
  QPushButton *m_writeShow = nullptr, *m_ok = nullptr;                           // 1009 1
};

}  // namespace qelso::ui
