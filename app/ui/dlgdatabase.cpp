/*
 * Runs the modal dialogs that supply missing database entries, and the settings dialog that picks
 * the two databases and their fill modes. Callers enter through the two QtUiServices methods at
 * the end, which build a dialog on the stack, give it its names and model and return its DoModal
 * result. An edit dialog opens a new-values or copy dialog over itself; these load the database
 * into their controls before they show, and their accept closes them only when the model takes the
 * entry. The settings dialog opens the same two under the name "*" to get a template. The er flag
 * picks pairs or single subsystems throughout, and with it the resource ids and whether a second
 * name exists.
 */
#include "app/ui/dlgdatabase.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/base/errors.h"
#include "app/ui/controls.h"
#include "app/ui/dialoghelpers.h"
#include "app/ui/qtuiservices.h"
#include "app/ui/uitext.h"
#include "platform/automation/zecom.h"

namespace qelso::ui {

namespace {

// OK and Cancel at the bottom right.
QHBoxLayout* OkCancel(QDialog* d, unsigned dlg, QPushButton** okOut = nullptr) {
  auto* ok = Make<QPushButton>(d, IDOK, DialogText(dlg, IDOK));
  auto* cancel = Make<QPushButton>(d, IDCANCEL, DialogText(dlg, IDCANCEL));
  ok->setDefault(true);
  // accept is virtual, so a click on OK reaches the override of the new, copy and settings
  // dialogs. The edit dialogs have none: their OK closes with IDOK and calls no model.
  QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
  auto* h = ButtonRow({ok, cancel});
  // The settings dialog takes the button out this way to enable it only while both paths are
  // filled.
  if (okOut) *okOut = ok;
  return h;
}

// Over its parent, else over the window the user works in (the completion run passes none).
int Exec(QDialog* d) {
  // The place must be set before exec, which shows the dialog and returns only when it is closed.
  CentreOnOwner(d, d->parentWidget() ? d->parentWidget() : QApplication::activeWindow());
  // Callers compare with the Windows ids, so Qt's codes are mapped here; Esc and the title bar's
  // close button come out as IDCANCEL.
  return d->exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

QString ReadOnlyStyle() { return "background: palette(window);"; }

}  // namespace

// --- edit dialogs ------------------------------------------------------------------------------

CDlgEditEntry::CDlgEditEntry(QWidget* parent, bool er) : QDialog(parent), m_bEr(er) {
  const unsigned d = er ? res::IDD_EDIT_ER : res::IDD_EDIT_TDLF;
  SetResourceId(this, d);
  setWindowTitle(DialogText(d, 0));
  m_first = Make<QLineEdit>(this, 1010);
  m_first->setReadOnly(true);
  auto* g = new QGridLayout;
  g->addWidget(Label(this, d, 1201), 0, 0);
  g->addWidget(m_first, 0, 1);
  // Without er m_second stays null, which SetNames tests for.
  if (er) {
    m_second = Make<QLineEdit>(this, 1011);
    m_second->setReadOnly(true);
    g->addWidget(Label(this, res::IDD_EDIT_ER, 1202), 1, 0);
    g->addWidget(m_second, 1, 1);
  }
  auto* choices = new QHBoxLayout;
  auto* newButton = Make<QPushButton>(this, 1002, DialogText(d, 1002));
  auto* copyButton = Make<QPushButton>(this, 1024, DialogText(d, 1024));
  choices->addWidget(newButton);
  choices->addWidget(copyButton);
  // Guarded stands inside the slot because the model's exceptions must not pass through Qt's event
  // loop.
  connect(newButton, &QPushButton::clicked, this, [this] { Guarded([this] { OnNew(); }); });
  connect(copyButton, &QPushButton::clicked, this, [this] { Guarded([this] { OnCopy(); }); });
  if (er) {
    auto* def = Make<QPushButton>(this, 1004, DialogText(res::IDD_EDIT_ER, 1004));
    choices->addWidget(def);
    connect(def, &QPushButton::clicked, this, [this] { Guarded([this] { OnDefault(); }); });
  }
  choices->addStretch();
  auto* v = new QVBoxLayout(this);
  v->addWidget(Label(this, d, 1203));
  v->addLayout(g);
  v->addLayout(choices);
  v->addLayout(OkCancel(this, d));
  // Only a minimum width is set, so CentreOnOwner still fits the dialog to its contents with
  // adjustSize.
  setMinimumWidth(420);
}

// The names are kept as strings as well as shown: RunInner and OnDefault pass on the strings and
// never read the fields back.
void CDlgEditEntry::SetNames(const std::string& first, const std::string& second) {
  m_strFirst = first;
  m_strSecond = second;
  m_first->setText(ToQ(first));
  if (m_second) m_second->setText(ToQ(second));
}

int CDlgEditEntry::DoModal() { return Exec(this); }

// Opens the copy or new-values dialog for the same names and returns its result: IDOK, IDCANCEL,
// or -1 when it could not load and never showed.
int CDlgEditEntry::RunInner(bool copy) {
  // A missing model gives an empty path here; the inner dialog then finds its own model null and
  // returns -1.
  const std::string path = m_pModel ? m_pModel->DatabasePath(m_bEr) : std::string();
  if (copy) {
    if (m_bEr) {
      // The inner dialog lives on the stack with this one as its Qt parent; it is destroyed on
      // return and takes itself off the parent's child list, so it is not deleted twice.
      CDlgCopyEr er(this);
      er.SetPair(m_strFirst, m_strSecond);
      er.SetModel(m_pModel, path);
      return er.DoModal();
    }
    CDlgCopyTdlf t(this);
    t.SetSubsystem(m_strFirst);
    t.SetModel(m_pModel, path);
    return t.DoModal();
  }
  if (m_bEr) {
    CDlgNewEr er(this);
    er.SetPair(m_strFirst, m_strSecond);
    er.SetModel(m_pModel, path);
    return er.DoModal();
  }
  CDlgNewTdlf t(this);
  t.SetSubsystem(m_strFirst);
  t.SetModel(m_pModel, path);
  return t.DoModal();
}

// Only a confirmed entry closes the edit dialog; a cancelled one, or one that could not
// open (its message shown), leaves the user here.
void CDlgEditEntry::OnNew() {
  if (RunInner(false) == IDOK) QDialog::accept();
}

void CDlgEditEntry::OnCopy() {
  if (RunInner(true) == IDOK) QDialog::accept();
}

// Connected only for energy ratios, so the model call needs no er flag. A refusal, or no model,
// leaves the dialog open.
void CDlgEditEntry::OnDefault() {
  if (m_pModel && m_pModel->AddDefaultEntry(m_strFirst, m_strSecond)) QDialog::accept();
}

// --- new values ----------------------------------------------------------------------------------

CDlgNewEntry::CDlgNewEntry(QWidget* parent, bool er) : QDialog(parent), CDbEntryTarget(er) {
  const unsigned d = er ? res::IDD_NEW_ER : res::IDD_NEW_TDLF;
  SetResourceId(this, d);
  setWindowTitle(DialogText(d, 0));
  // The grid stays empty here, as the number of bands is known only after OnInitDialog has loaded
  // the database.
  m_grid = Make<QTableWidget>(this, 1010);
  // Row 0 and column 0 hold the captions as ordinary cells, so the table's own headers are hidden.
  m_grid->horizontalHeader()->hide();
  m_grid->verticalHeader()->hide();
  m_grid->setFixedHeight(90);
  auto* v = new QVBoxLayout(this);
  v->addWidget(m_grid);
  v->addLayout(OkCancel(this, d));
  // An explicit resize sets WA_Resized, which makes CentreOnOwner keep this size.
  resize(720, 160);
}

// Loads the database and lays out the grid: band labels in row 0, the cells to type in row 1.
// Three bands give 2 rows and 4 columns, the first column being captions.
bool CDlgNewEntry::OnInitDialog() {
  if (!m_pModel) return false;
  bool loaded = false;
  {
    // The block limits the wait cursor to the load; it ends before the result is looked at.
    WaitCursor wait;
    loaded = m_pModel->EnsureLoaded(m_bEr, m_strPath);
  }
  if (!loaded) return false;
  const std::vector<std::string> bands = m_pModel->BandLabels(m_bEr);
  m_grid->setRowCount(2);
  m_grid->setColumnCount(static_cast<int>(bands.size()) + 1);
  auto fixed = [this](int r, int c, const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Enabled without the editable flag: the caption cells can be seen but not typed into.
    item->setFlags(Qt::ItemIsEnabled);
    item->setBackground(palette().window());
    m_grid->setItem(r, c, item);
  };
  fixed(0, 0, "Freq[Hz]");
  // A pair shows as "A->B", a subsystem by its one name.
  fixed(1, 0, ToQ(m_bEr ? m_strFirst + "->" + m_strSecond : m_strFirst));
  for (size_t c = 0; c < bands.size(); ++c) {
    fixed(0, static_cast<int>(c) + 1, ToQ(bands[c]));
    // A plain item is editable by default, so each band gets one cell to type into; the table owns
    // the items.
    m_grid->setItem(1, static_cast<int>(c) + 1, new QTableWidgetItem());
    m_grid->setColumnWidth(static_cast<int>(c) + 1, 60);
  }
  m_grid->setColumnWidth(0, m_bEr ? 240 : 120);
  return true;
}

// -1 tells "never shown" apart from IDCANCEL. OnEdit callers and the settings dialog treat both as
// no entry.
int CDlgNewEntry::DoModal() {
  if (!OnInitDialog()) return -1;
  return Exec(this);
}

void CDlgNewEntry::accept() {
  Guarded([this] {
    if (!m_pModel) return;
    std::vector<std::string> values;
    // Column 0 is the caption, so column c belongs to band c - 1 and values keeps the order of the
    // band labels.
    for (int c = 1; c < m_grid->columnCount(); ++c) {
      const QTableWidgetItem* item = m_grid->item(1, c);
      // An empty or missing cell is passed as an empty string, not skipped; otherwise the later
      // values would slide to the wrong bands.
      values.push_back(item ? FromQ(item->text()) : std::string());
    }
    // A refused value keeps the dialog open with what was typed.
    if (m_pModel->AddTypedEntry(m_bEr, m_strFirst, m_strSecond, values)) QDialog::accept();
  });
}

// --- copy --------------------------------------------------------------------------------------

CDlgCopyEntry::CDlgCopyEntry(QWidget* parent, bool er) : QDialog(parent), CDbEntryTarget(er) {
  const unsigned d = er ? res::IDD_COPY_ER : res::IDD_COPY_TDLF;
  SetResourceId(this, d);
  setWindowTitle(DialogText(d, 0));
  auto* g = new QGridLayout;
  m_firstBox = Make<QComboBox>(this, 1012);
  g->addWidget(Label(this, d, 1201), 0, 0);
  g->addWidget(m_firstBox, 0, 1);
  // Without er m_secondBox stays null, and accept sends an empty second name.
  if (er) {
    m_secondBox = Make<QComboBox>(this, 1013);
    g->addWidget(Label(this, res::IDD_COPY_ER, 1202), 1, 0);
    g->addWidget(m_secondBox, 1, 1);
  }
  g->setColumnStretch(1, 1);
  auto* v = new QVBoxLayout(this);
  v->addLayout(g);
  v->addLayout(OkCancel(this, d));
  setMinimumWidth(380);
}

// Loads the database and fills the boxes from its entries. A pair arrives as one string with a tab
// between its names: "A\tB" and "A\tC" put A once in the first box and B and C in the second.
bool CDlgCopyEntry::OnInitDialog() {
  if (!m_pModel) return false;
  bool loaded = false;
  {
    WaitCursor wait;
    loaded = m_pModel->EnsureLoaded(m_bEr, m_strPath);
  }
  if (!loaded) return false;
  // Each box lists every name once, in order of first appearance.
  auto add = [](QComboBox* box, const std::string& text) {
    const QString t = ToQ(text);
    // The match is exact and case-sensitive, so "Door" and "door" stay two names.
    if (box->findText(t, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) box->addItem(t);
  };
  for (const std::string& e : m_pModel->Entries(m_bEr)) {
    if (m_bEr) {
      const size_t tab = e.find('\t');
      add(m_firstBox, e.substr(0, tab));
      // The test for npos is needed: npos + 1 wraps to 0, and substr(0) would put the whole entry
      // into the second box.
      add(m_secondBox, tab == std::string::npos ? std::string() : e.substr(tab + 1));
    } else {
      add(m_firstBox, e);
    }
  }
  return true;
}

int CDlgCopyEntry::DoModal() {
  if (!OnInitDialog()) return -1;
  return Exec(this);
}

// The boxes are independent, so the user can combine names that form no existing pair; the model's
// answer decides whether the dialog closes.
void CDlgCopyEntry::accept() {
  Guarded([this] {
    if (!m_pModel) return;
    const std::string first = FromQ(m_firstBox->currentText());
    const std::string second = m_secondBox ? FromQ(m_secondBox->currentText()) : std::string();
    if (m_pModel->AddCopiedEntry(m_bEr, m_strFirst, m_strSecond, first, second)) QDialog::accept();
  });
}

// --- settings ----------------------------------------------------------------------------------

CDlgErTdlfDbPram::CDlgErTdlfDbPram(QWidget* parent, IDbSettingsModel& model,
                                   const DbSettings& settings)
    : QDialog(parent), m_model(model), m_settings(settings) {
  // m_settings is the dialog's own copy, so the caller's settings stay as they are while the user
  // edits. The model is held by reference and must outlive the dialog.
  const unsigned d = res::IDD_ER_TDLF_DB_PARAM;
  SetResourceId(this, d);
  setWindowTitle(DialogText(d, 0));
  auto iconButton = [this](unsigned id) {
    auto* b = new CSXButton(QString(), this);
    SetResourceId(b, id);
    // If the icon cannot be set, the button shows "..." and stays recognisable.
    if (!b->SetIcon(res::IDI_BROWSE, 16, 16)) b->setText("...");
    b->setFixedSize(28, 24);
    return b;
  };
  m_browseTdlf = iconButton(1020);
  m_browseEr = iconButton(1019);
  m_erPath = Make<QLineEdit>(this, 1010);
  m_tdlfPath = Make<QLineEdit>(this, 1011);
  m_structure = Make<QCheckBox>(this, 1015, DialogText(d, 1015));
  m_stop = Make<QCheckBox>(this, 1016, DialogText(d, 1016));
  m_erModes = new QButtonGroup(this);
  m_tdlfModes = new QButtonGroup(this);
  auto* erBox = new QVBoxLayout;
  erBox->addWidget(Label(this, d, 1203));
  // The position in this array is the stored fill mode and the button's id in the group: 1021
  // stands at index 2, so choosing it stores 2. Reordering the ids would change the meaning of
  // saved settings.
  const unsigned erIds[] = {1007, 1008, 1021, 1022};
  for (int mode = 0; mode < 4; ++mode) {
    auto* r = Make<QRadioButton>(this, erIds[mode], DialogText(d, erIds[mode]));
    m_erModes->addButton(r, mode);
    erBox->addWidget(r);
  }
  erBox->addWidget(m_structure);
  erBox->addStretch();
  auto* tdlfBox = new QVBoxLayout;
  tdlfBox->addWidget(Label(this, d, 1204));
  // Total DLFs have modes 0 to 2 only; there is no counterpart to the energy ratios' mode 3.
  const unsigned tdlfIds[] = {1023, 1024, 1025};
  for (int mode = 0; mode < 3; ++mode) {
    auto* r = Make<QRadioButton>(this, tdlfIds[mode], DialogText(d, tdlfIds[mode]));
    m_tdlfModes->addButton(r, mode);
    tdlfBox->addWidget(r);
  }
  tdlfBox->addStretch();

  auto* paths = new QGridLayout;
  paths->addWidget(Label(this, d, 1201), 0, 0);
  paths->addWidget(m_erPath, 0, 1);
  paths->addWidget(m_browseEr, 0, 2);
  paths->addWidget(Label(this, d, 1202), 1, 0);
  paths->addWidget(m_tdlfPath, 1, 1);
  paths->addWidget(m_browseTdlf, 1, 2);
  paths->setColumnStretch(1, 1);
  auto* modes = new QHBoxLayout;
  modes->addLayout(erBox, 1);
  modes->addLayout(tdlfBox, 1);
  auto* v = new QVBoxLayout(this);
  v->addLayout(paths);
  v->addLayout(modes);
  v->addWidget(m_stop);
  v->addLayout(OkCancel(this, d, &m_ok));
  resize(620, 320);

  connect(m_browseEr, &QPushButton::clicked, this, [this] { Guarded([this] { OnBrowse(true); }); });
  connect(m_browseTdlf, &QPushButton::clicked, this,
          [this] { Guarded([this] { OnBrowse(false); }); });
  // idClicked comes from clicks, not from setChecked, so WriteControls can set a mode without
  // opening the template dialogs. A click on the mode already chosen opens its dialog again.
  connect(m_erModes, &QButtonGroup::idClicked, this,
          [this] { Guarded([this] { OnModeChange(true); }); });
  connect(m_tdlfModes, &QButtonGroup::idClicked, this,
          [this] { Guarded([this] { OnModeChange(false); }); });
  connect(m_erPath, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(m_tdlfPath, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  // Must come after OkCancel has set m_ok, as filling the paths runs UpdateButtons, which uses it.
  WriteControls();
}

int CDlgErTdlfDbPram::DoModal() { return Exec(this); }

void CDlgErTdlfDbPram::ReadControls() {
  m_settings.erPath = FromQ(m_erPath->text());
  m_settings.tdlfPath = FromQ(m_tdlfPath->text());
  m_settings.structurePairsDefault = m_structure->isChecked() ? 1 : 0;
  m_settings.correctionRateStop = m_stop->isChecked() ? 1 : 0;
  // checkedId is -1 when no button is checked; that is stored as mode 0.
  m_settings.erFillMode = std::max(0, m_erModes->checkedId());
  m_settings.tdlfFillMode = std::max(0, m_tdlfModes->checkedId());
}

void CDlgErTdlfDbPram::WriteControls() {
  m_erPath->setText(ToQ(m_settings.erPath));
  m_tdlfPath->setText(ToQ(m_settings.tdlfPath));
  m_structure->setChecked(m_settings.structurePairsDefault != 0);
  m_stop->setChecked(m_settings.correctionRateStop != 0);
  // A stored mode without a button, such as 3 for the total DLF, gives null here and checks
  // nothing.
  if (auto* b = m_erModes->button(m_settings.erFillMode)) b->setChecked(true);
  if (auto* b = m_tdlfModes->button(m_settings.tdlfFillMode)) b->setChecked(true);
  // Called outright because setText signals only a change: two empty paths written into empty
  // fields would leave OK enabled.
  UpdateButtons();
}

void CDlgErTdlfDbPram::UpdateButtons() {
  m_ok->setEnabled(!m_erPath->text().isEmpty() && !m_tdlfPath->text().isEmpty());
}

// Browsing reads the chosen database for the entry dialogs; files change only on OK.
void CDlgErTdlfDbPram::OnBrowse(bool er) {
  // WriteControls rewrites every control, so what the user has typed or ticked is read first;
  // without this a successful browse would undo it.
  ReadControls();
  // A reference, so that a path the model sets lands in m_settings for WriteControls to show.
  std::string& path = er ? m_settings.erPath : m_settings.tdlfPath;
  if (!m_model.BrowseDatabase(er, path)) return;
  WriteControls();
}

// Modes 1 and 2 need a template, typed or copied, so choosing one opens the matching dialog at
// once; the other modes take effect as they are.
void CDlgErTdlfDbPram::OnModeChange(bool er) {
  // Must be read before ReadControls, which overwrites it with the mode just clicked.
  const int previous = er ? m_settings.erFillMode : m_settings.tdlfFillMode;
  ReadControls();
  const int mode = er ? m_settings.erFillMode : m_settings.tdlfFillMode;
  if (mode != 1 && mode != 2) return;
  const std::string path = er ? m_settings.erPath : m_settings.tdlfPath;
  int result = IDCANCEL;
  if (mode == 1) {
    // The template is named "*": its names are replaced for every missing entry.
    if (er) {
      CDlgNewEr e(this);
      e.SetPair("*", "*");
      e.SetModel(&m_model, path);
      result = e.DoModal();
    } else {
      CDlgNewTdlf t(this);
      t.SetSubsystem("*");
      t.SetModel(&m_model, path);
      result = t.DoModal();
    }
  } else if (er) {
    CDlgCopyEr e(this);
    e.SetPair("*", "*");
    e.SetModel(&m_model, path);
    result = e.DoModal();
  } else {
    CDlgCopyTdlf t(this);
    t.SetSubsystem("*");
    t.SetModel(&m_model, path);
    result = t.DoModal();
  }
  // Covers -1 as well as IDCANCEL: going from mode 0 to 1 and then cancelling, or failing to load,
  // puts the button back on 0.
  if (result != IDOK) {
    (er ? m_settings.erFillMode : m_settings.tdlfFillMode) = previous;
    WriteControls();
  }
}

// The model works on a copy, and only accepted settings, with whatever it changed in them, go back
// to m_settings. A refusal keeps the dialog open.
void CDlgErTdlfDbPram::accept() {
  Guarded([this] {
    ReadControls();
    DbSettings s = m_settings;
    if (!m_model.ApplySettings(s)) return;
    m_settings = s;
    QDialog::accept();
  });
}

// --- the services' entry points ----------------------------------------------------------------

int QtUiServices::DbEntryDialog(const DbEntryRequest& r, IDbEntryModel& model, WindowHandle owner) {
  // The request's kind picks the dialog. The edit kinds get no path, since they ask the model for
  // it when an inner dialog opens.
  QWidget* parent = Owner(owner);
  switch (r.kind) {
    case DbEntryKind::EditEr: {
      CDlgEditEr d(parent);
      d.SetPair(r.first, r.second);
      d.SetModel(&model);
      return d.DoModal();
    }
    case DbEntryKind::EditTdlf: {
      CDlgEditTdlf d(parent);
      d.SetSubsystem(r.first);
      d.SetModel(&model);
      return d.DoModal();
    }
    case DbEntryKind::NewEr: {
      CDlgNewEr d(parent);
      d.SetPair(r.first, r.second);
      d.SetModel(&model, r.path);
      return d.DoModal();
    }
    case DbEntryKind::NewTdlf: {
      CDlgNewTdlf d(parent);
      d.SetSubsystem(r.first);
      d.SetModel(&model, r.path);
      return d.DoModal();
    }
    case DbEntryKind::CopyEr: {
      CDlgCopyEr d(parent);
      d.SetPair(r.first, r.second);
      d.SetModel(&model, r.path);
      return d.DoModal();
    }
    case DbEntryKind::CopyTdlf: {
      CDlgCopyTdlf d(parent);
      d.SetSubsystem(r.first);
      d.SetModel(&model, r.path);
      return d.DoModal();
    }
  }
  // Reached only for a kind outside the enumerators above; the same value as for a dialog that
  // could not load.
  return -1;
}

int QtUiServices::DbSettingsDialog(DbSettings& settings, IDbSettingsModel& model,
                                   WindowHandle owner) {
  CDlgErTdlfDbPram d(Owner(owner), model, settings);
  const int result = d.DoModal();
  // Anything but OK leaves the caller's settings untouched.
  if (result == IDOK) settings = d.Settings();
  return result;
}

}  // namespace qelso::ui
