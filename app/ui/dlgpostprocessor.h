// The post-processor dialog (138): which solved cases of a model go into which result
// sheets, for which target, inside a project (the project's model and workbook, optionally a
// second model beside the measured data) or stand-alone (two model files, a new workbook).
// Its companion (139) reorders the second model's cases against the rows of the first.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "app/model/reports/postprocessor.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace qelso {
class CQELSOProject;
}

namespace qelso::ui {

class CEditListCtrl;
class CSXButton;

// The case names of a model project's children: names holding "Result" but not "1J", with
// every "Result" removed (the blank after it stays).
std::vector<std::string> ResultCaseNames(const std::vector<std::string>& childNames);

class CDlgPostProcessor : public QDialog {
  Q_OBJECT
 public:
  // project: the project of the in-project mode (unused stand-alone).
  CDlgPostProcessor(QWidget* parent, CQELSOProject* project);
  // Set before the dialog runs.
  bool m_bStandAlone = false;

  void OnInitDialog();
  int DoModal();  // IDOK or IDCANCEL

  // Fill the rows from case names (what FillResultList1 and 2 do once the names are read).
  void SetCaseNames1(const std::vector<std::string>& names);
  void SetCaseNames2(const std::vector<std::string>& names);
  void FillTargetCombo(const std::vector<std::string>& names);
  std::vector<tagPlotData> BuildPlotList(bool second);
  void OnBrowseModel1();
  void OnBrowseModel2();
  void OnExperimentOption();
  void OnMoveItems();
  void accept() override;  // OnOK

  CEditListCtrl* ResultList() const { return m_list; }
  std::string m_strModelPath1, m_strModelPath2;
  bool m_bExperiment = false;
  bool m_bSummary = true;

  static constexpr unsigned kModel1Button = 1004, kModel2Button = 1002, kMoveItems = 1024;
  static constexpr unsigned kResultList = 1122, kTargetCombo = 1012, kModelPath1 = 1010,
                            kModelPath2 = 1011, kExperiment = 1016, kSummary = 1017;

 private:
  bool ListResults(const std::string& path, std::vector<std::string>& names);
  bool FillResultList1();
  bool FillResultList2();
  bool RunInProject();
  bool RunStandAlone();
  PostProcessorChoices Choices(bool withSecond);
  void ReadControls();
  void WriteControls();

  CQELSOProject* m_pProject;
  std::vector<std::string> m_caseNames1, m_caseNames2;
  CSXButton *m_btnModel1, *m_btnModel2;
  CEditListCtrl* m_list;
  QComboBox* m_target;
  QLineEdit *m_path1, *m_path2;
  QCheckBox *m_experiment, *m_summary;
  QPushButton *m_ok, *m_move;
};

class CDlgMoveItem : public QDialog {
  Q_OBJECT
 public:
  explicit CDlgMoveItem(CDlgPostProcessor* owner);
  void OnUp();
  void OnDown();
  void accept() override;  // OnOK
  int DoModal();
  QListWidget* List() const { return m_list; }

  static constexpr unsigned kList = 1122, kUp = 1002, kDown = 1024;

 private:
  CDlgPostProcessor* m_owner;
  QListWidget* m_list;
};

// The dialog, modal, in its mode; IDOK or IDCANCEL.
int RunPostProcessorDialog(CQELSOProject* project, bool standAlone, QWidget* parent);

}  // namespace qelso::ui
