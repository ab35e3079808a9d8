// The experimental-database dialogs: the entry dialogs for a missing energy-ratio pair or
// total DLF (edit, new values, copy) and the database settings dialog. They change the
// databases only through the completion run's processor (IDbEntryModel, IDbSettingsModel).
#pragma once

#include <QDialog>
#include <string>

#include "app/base/uiservices.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace qelso::ui {

class CSXButton;

// Edit dialogs: New, Copy or (energy ratios only) Default for one pair or subsystem.
class CDlgEditEntry : public QDialog {
  Q_OBJECT
 public:
  CDlgEditEntry(QWidget* parent, bool er);
  void SetModel(IDbEntryModel* model) { m_pModel = model; }
  int DoModal();
  void OnNew();
  void OnCopy();
  void OnDefault();

 protected:
  void SetNames(const std::string& first, const std::string& second);
  bool m_bEr;
  std::string m_strFirst, m_strSecond;
  IDbEntryModel* m_pModel = nullptr;

 private:
  int RunInner(bool copy);
  QLineEdit *m_first = nullptr, *m_second = nullptr;  // 1010 1011
};

class CDlgEditEr : public CDlgEditEntry {
  Q_OBJECT
 public:
  explicit CDlgEditEr(QWidget* parent = nullptr) : CDlgEditEntry(parent, true) {}
  void SetPair(const std::string& first, const std::string& second) { SetNames(first, second); }
};

class CDlgEditTdlf : public CDlgEditEntry {
  Q_OBJECT
 public:
  explicit CDlgEditTdlf(QWidget* parent = nullptr) : CDlgEditEntry(parent, false) {}
  void SetSubsystem(const std::string& name) { SetNames(name, ""); }
};

// The pair or subsystem that the new and copy dialogs add, and the database they read.
class CDbEntryTarget {
 public:
  void SetModel(IDbEntryModel* model, const std::string& path) {
    m_pModel = model;
    m_strPath = path;
  }

 protected:
  explicit CDbEntryTarget(bool er) : m_bEr(er) {}
  bool m_bEr;
  std::string m_strFirst, m_strSecond, m_strPath;
  IDbEntryModel* m_pModel = nullptr;
};

// One value per band of the database, typed into a grid.
class CDlgNewEntry : public QDialog, public CDbEntryTarget {
  Q_OBJECT
 public:
  CDlgNewEntry(QWidget* parent, bool er);
  // -1 when the database cannot be loaded (after its message).
  int DoModal();
  // Fills the grid; false when the database cannot be loaded.
  bool OnInitDialog();
  QTableWidget* Grid() const { return m_grid; }

 public:
  void accept() override;

 private:
  QTableWidget* m_grid = nullptr;  // 1010
};

class CDlgNewEr : public CDlgNewEntry {
  Q_OBJECT
 public:
  explicit CDlgNewEr(QWidget* parent = nullptr) : CDlgNewEntry(parent, true) {}
  void SetPair(const std::string& first, const std::string& second) {
    m_strFirst = first;
    m_strSecond = second;
  }
};

class CDlgNewTdlf : public CDlgNewEntry {
  Q_OBJECT
 public:
  explicit CDlgNewTdlf(QWidget* parent = nullptr) : CDlgNewEntry(parent, false) {}
  void SetSubsystem(const std::string& name) { m_strFirst = name; }
};

// The values of an existing pair or subsystem, copied under the names.
class CDlgCopyEntry : public QDialog, public CDbEntryTarget {
  Q_OBJECT
 public:
  CDlgCopyEntry(QWidget* parent, bool er);
  int DoModal();
  bool OnInitDialog();
  QComboBox* FirstBox() const { return m_firstBox; }
  QComboBox* SecondBox() const { return m_secondBox; }

 public:
  void accept() override;

 private:
  QComboBox* m_firstBox = nullptr;   // 1012
  QComboBox* m_secondBox = nullptr;  // 1013 (energy ratios)
};

class CDlgCopyEr : public CDlgCopyEntry {
  Q_OBJECT
 public:
  explicit CDlgCopyEr(QWidget* parent = nullptr) : CDlgCopyEntry(parent, true) {}
  void SetPair(const std::string& first, const std::string& second) {
    m_strFirst = first;
    m_strSecond = second;
  }
};

class CDlgCopyTdlf : public CDlgCopyEntry {
  Q_OBJECT
 public:
  explicit CDlgCopyTdlf(QWidget* parent = nullptr) : CDlgCopyEntry(parent, false) {}
  void SetSubsystem(const std::string& name) { m_strFirst = name; }
};

// The two databases of the project and how missing entries are filled.
class CDlgErTdlfDbPram : public QDialog {
  Q_OBJECT
 public:
  CDlgErTdlfDbPram(QWidget* parent, IDbSettingsModel& model, const DbSettings& settings);
  int DoModal();
  const DbSettings& Settings() const { return m_settings; }

  void OnBrowse(bool er);
  void OnModeChange(bool er);
  void accept() override;

 private:
  void ReadControls();
  void WriteControls();
  void UpdateButtons();
  IDbSettingsModel& m_model;
  DbSettings m_settings;
  CSXButton *m_browseTdlf = nullptr, *m_browseEr = nullptr;   // 1020 1019
  QLineEdit *m_erPath = nullptr, *m_tdlfPath = nullptr;       // 1010 1011
  QCheckBox *m_structure = nullptr, *m_stop = nullptr;        // 1015 1016
  QButtonGroup *m_erModes = nullptr, *m_tdlfModes = nullptr;  // 1007.. 1023..
  QPushButton* m_ok = nullptr;
};

}  // namespace qelso::ui
