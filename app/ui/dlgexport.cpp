/*
 * Drives two modeless dialogs that export input-energy data from an external application to a file
 * and build from its results a function with one value per band and subsystem. The base class
 * keeps what both share: the output path, the description, the target table and the function. The
 * user goes from project to lists to output file, and each step enables the next; OK exports,
 * builds, and then hands the dialog to its parent if that is a CInputCaseSink. SetTargets has to
 * run before OK, as the build reads the table, the band count and the frequencies. The Create
 * functions keep at most one dialog of each kind in a file-level pointer, and every way of closing
 * passes through Finish, which quits the application and schedules the deletion.
 */
#include "app/ui/dlgexport.h"

#include <algorithm>
#include <climits>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>

#include "app/base/errors.h"
#include "app/base/paths.h"
#include "app/base/uiservices.h"
#include "app/exchange/servers.h"
#include "app/exchange/wyx.h"
#include "app/model/data/seadatatext.h"
#include "app/ui/controls.h"
#include "app/ui/dialoghelpers.h"
#include "app/ui/uitext.h"
#include "gfx/gfxcalc.h"
#include "melmt/functable.h"

namespace qelso::ui {

namespace {

// Counts dialogs from constructor to destructor, so one that waits for its deferred deletion still
// counts although its pointer below is already null.
int g_live = 0;
CDlgExportWYXData* g_wyx = nullptr;
CDlgExportTEMBRAData* g_tembra = nullptr;

// The averaging choice of the measurement-analysis export lasts for the process.
bool g_averaging = false;
// Kept as typed and converted only when a function is built, so the field shows the user's own
// text again next time.
std::string g_halfWidth;

constexpr const char* kDefaultOutput = "InputEnergy.txt";
constexpr long kInputPowerElementId = 60;

// Text without a leading number gives 0 and trailing text is ignored: "12 rpm" gives 12.
double Decimal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Six significant digits without trailing zeros: 1500.0 becomes "1500". The speeds listed this way
// are read back through Decimal.
std::string FormatG(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

CSXButton* IconButton(QWidget* parent, unsigned id, unsigned icon) {
  auto* b = new CSXButton(QString(), parent);
  SetResourceId(b, id);
  if (!b->SetIcon(icon, 16, 16)) b->setText("...");
  return b;
}

// A name that would take a built file name out of its folder.
bool LeavesFolder(const std::string& name) { return NameLeavesFolder(name); }

}  // namespace

// Returns the last extension with its dot, or an empty string: "a.tar.gz" gives ".gz". Only the
// file name is searched, so that a dot in a folder name does not count.
std::string ExtensionOf(const std::string& path) {
  const std::string name = FileNameOf(path, true);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// --- common ---------------------------------------------------------------------------------

CDlgExportBase::CDlgExportBase(QWidget* parent, unsigned templateId) : QDialog(parent) {
  ++g_live;
  SetResourceId(this, templateId);
  setWindowTitle(DialogText(templateId, 0));
  setModal(false);
  m_output = Make<QLineEdit>(this, 1018);
  m_output->setText(kDefaultOutput);
  m_description = Make<QLineEdit>(this, 1020);
  m_browseOutput = IconButton(this, 1019, res::IDI_SAVE);
  m_browseOutput->setEnabled(false);
  m_ok = new QPushButton(DialogText(templateId, 1), this);
  SetResourceId(m_ok, 1);
  // BrowseOutput is what enables OK, so a file has to be chosen there first.
  m_ok->setEnabled(false);
  m_ok->setDefault(true);
}

CDlgExportBase::~CDlgExportBase() { --g_live; }

int CDlgExportBase::LiveCount() { return g_live; }

void CDlgExportBase::closeEvent(QCloseEvent* e) {
  // The event is refused because Finish does the closing itself; letting Qt close the dialog would
  // bypass quitting the application.
  e->ignore();
  Finish();
}

void CDlgExportBase::SetTargets(const CZeSubsystemTable* table, int bandCount,
                                const std::vector<double>& freqs) {
  // The table is kept as a pointer and read when the function is built, so it must live as long as
  // the dialog can export.
  m_pTable = table;
  m_nBands = bandCount;
  m_arrFreq = freqs;
}

void CDlgExportBase::SetProjectFolder(const std::string& folder) {
  m_strFolder = folder;
  // The folder ends in a separator from here on, because paths are built by plain joining: "/p"
  // becomes "/p/". An empty folder stays empty, or names would land in the root.
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') m_strFolder += '/';
  // Replaces whatever stood in the output field, so this belongs before the user starts.
  m_output->setText(ToQ(DefaultOutputPath()));
}

std::string CDlgExportBase::DefaultOutputPath() const { return m_strFolder + kDefaultOutput; }

std::string CDlgExportBase::Description() const { return FromQ(m_description->text()); }
std::string CDlgExportBase::OutputPath() const {
  // A bare name typed in means a file in the project folder, where it is read later.
  const std::string text = FromQ(m_output->text().trimmed());
  // A leading slash or backslash, or a colon in second place, marks a full path that is returned
  // as it is. With the folder "/p/", "a.txt" becomes "/p/a.txt" while "C:\a.txt" stays.
  if (text.empty() || m_strFolder.empty() || text[0] == '/' || text[0] == '\\' ||
      (text.size() > 1 && text[1] == ':'))
    return text;
  return m_strFolder + text;
}

// Asks for the output file, starting from the present path. Cancelling changes neither the field
// nor the OK button.
void CDlgExportBase::BrowseOutput(bool addTxt) {
  std::string path = OutputPath();
  if (!SaveFileDialog(path, "txt", LoadStringId(res::IDS_FILTER_INPUT_ENERGY_OUT),
                      LoadStringId(res::IDS_TITLE_INPUT_ENERGY_OUT), this))
    return;
  // Only a name without an extension is completed: "run1" becomes "run1.txt", "run1.dat" stays.
  if (addTxt && ExtensionOf(path).empty()) path += ".txt";
  m_output->setText(ToQ(path));
  m_ok->setEnabled(!path.empty());
}

// Null when there is no parent or the parent does not take input cases; OK then exports the file
// without handing over a target.
CInputCaseSink* CDlgExportBase::Sink() const {
  return dynamic_cast<CInputCaseSink*>(parentWidget());
}

// Starts an empty function named after the output file, with the band frequencies as its index.
// m_pFunc keeps the ownership; the pointer returned is only for use.
CZeVecFunc* CDlgExportBase::NewFunction() {
  // A function built before and never handed over is replaced, not leaked.
  m_pFunc =
      std::make_unique<CZeVecFunc>(FileNameOf(OutputPath(), true), m_pTable, m_nBands, nullptr, -1);
  // Bounded by both sizes, as the frequency list may be shorter than the band count.
  for (int b = 0; b < m_nBands && b < static_cast<int>(m_arrFreq.size()); ++b)
    m_pFunc->DataIndex(b) = m_arrFreq[b];
  m_pFunc->Empty();
  return m_pFunc.get();
}

// Says whether a server's count fits the bands, with a message if not. The count stays 64 bits
// wide for the comparison: 4294967299 cut to an int would be 3 and pass for three bands.
bool CDlgExportBase::CheckValueCount(long long count) {
  if (count == m_nBands) return true;
  // Only the number shown in the message is limited to the range of int.
  const long long shown = std::clamp<long long>(count, INT_MIN, INT_MAX);
  MessageBoxFmt(res::IDP_VALUE_COUNT_MISMATCH, MB_OK | MB_ICONEXCLAMATION, static_cast<int>(shown));
  return false;
}

// Writes one subsystem's values into the function, so NewFunction must have run. The count is
// checked first because the loop reads values up to m_nBands.
bool CDlgExportBase::StoreBandValues(int subsystem, const std::vector<double>& values,
                                     bool toDecibel) {
  if (!CheckValueCount(static_cast<long long>(values.size()))) return false;
  for (int b = 0; b < m_nBands; ++b) {
    const double v = values[b];
    // Levels are stored as they come, zeros included. In the conversion a zero is left out, since
    // it has no logarithm.
    if (!toDecibel)
      m_pFunc->SetDataValue(b, subsystem, v);
    else if (v != 0.0)
      m_pFunc->SetDataValue(b, subsystem, CGfxCalc::GetPressureDecibel(v, 2e-5));
  }
  return true;
}

// --- measurement analysis ---------------------------------------------------------------------

CDlgExportWYXData::CDlgExportWYXData(QWidget* parent)
    : CDlgExportBase(parent, res::IDD_INPUT_ENERGY_WYX) {
  const unsigned d = res::IDD_INPUT_ENERGY_WYX;
  m_project = Make<QLineEdit>(this, 1017);
  m_browseProject = IconButton(this, 1014, res::IDI_BROWSE);
  m_analysis = Make<QComboBox>(this, 1015);
  // The lists start disabled; ListAnalysisProjects enables this one and ListRpms the speeds.
  m_analysis->setEnabled(false);
  m_rpm = Make<QComboBox>(this, 1016);
  m_rpm->setEnabled(false);
  m_averaging = Make<QCheckBox>(this, 1006);
  m_averaging->setText(DialogText(d, 1006));
  // The remembered choice is set before toggled is connected, so restoring it does not write it
  // back.
  m_averaging->setChecked(g_averaging);
  m_averaging->setEnabled(false);
  m_halfWidth = Make<QLineEdit>(this, 3137);
  m_halfWidth->setText(ToQ(g_halfWidth));
  m_halfWidth->setEnabled(false);
  auto* cancel = new QPushButton(DialogText(d, 2), this);
  SetResourceId(cancel, 2);

  auto* g = new QGridLayout(this);
  // r advances in the last widget of each row, so a new row has to keep that r++ in its last call.
  int r = 0;
  g->addWidget(Label(this, d, 1201), r, 0);
  g->addWidget(m_project, r, 1, 1, 2);
  g->addWidget(m_browseProject, r++, 3);
  g->addWidget(Label(this, d, 1202), r, 0);
  g->addWidget(m_analysis, r++, 1, 1, 3);
  g->addWidget(Label(this, d, 1203), r, 0);
  g->addWidget(m_rpm, r++, 1, 1, 3);
  g->addWidget(m_averaging, r, 1);
  g->addWidget(Label(this, d, 1206), r, 2);
  g->addWidget(m_halfWidth, r++, 3);
  g->addWidget(Label(this, d, 1204), r, 0);
  g->addWidget(m_output, r, 1, 1, 2);
  g->addWidget(m_browseOutput, r++, 3);
  g->addWidget(Label(this, d, 1205), r, 0);
  g->addWidget(m_description, r++, 1, 1, 3);
  g->addLayout(ButtonRow({m_ok, cancel}), r, 0, 1, 4);
  g->setColumnStretch(1, 1);
  // Asked for after the layout is filled, so the hint covers all rows.
  resize(520, sizeHint().height());

  connect(m_browseProject, &QPushButton::clicked, this,
          [this] { Guarded([this] { OnBrowseProject(); }); });
  // activated reports only the user's choice, so filling a list or clearing its index in code
  // starts no call to the server.
  connect(m_analysis, &QComboBox::activated, this,
          [this] { Guarded([this] { OnSelectAnalysisProject(); }); });
  connect(m_rpm, &QComboBox::activated, this, [this] { Guarded([this] { OnSelectRpm(); }); });
  connect(m_browseOutput, &QPushButton::clicked, this,
          [this] { Guarded([this] { OnBrowseOutput(); }); });
  connect(m_ok, &QPushButton::clicked, this, [this] { Guarded([this] { OnOK(); }); });
  connect(cancel, &QPushButton::clicked, this, [this] { Finish(); });
  // Stored at each change, so the averaging choice survives a cancelled dialog too.
  connect(m_averaging, &QCheckBox::toggled, this, [](bool on) { g_averaging = on; });
  connect(m_halfWidth, &QLineEdit::textChanged, this,
          [](const QString& t) { g_halfWidth = FromQ(t); });
}

CDlgExportWYXData::~CDlgExportWYXData() {
  // The pointer may already name a newer dialog, created while this one waited for its deferred
  // deletion; only its own entry is cleared.
  if (g_wyx == this) g_wyx = nullptr;
}

std::string CDlgExportWYXData::ProjectPath() const { return FromQ(m_project->text()); }

void CDlgExportWYXData::ReadControls() {
  m_strAnalysis = FromQ(m_analysis->currentText());
  m_strRpm = FromQ(m_rpm->currentText());
  g_averaging = m_averaging->isChecked();
  g_halfWidth = FromQ(m_halfWidth->text());
}

void CDlgExportWYXData::OnBrowseProject() {
  std::string path = ProjectPath();
  if (!OpenFileDialog(path, LoadStringId(res::IDS_FILTER_ANALYSIS_PROJECT),
                      LoadStringId(res::IDS_TITLE_ANALYSIS_PROJECT), this))
    return;
  m_project->setText(ToQ(path));
  ListAnalysisProjects();
}

// Opens the chosen project in its application and lists the analysis projects. This is also what
// prepares Servers().m_WYX for the later steps.
void CDlgExportWYXData::ListAnalysisProjects() {
  m_analysis->clear();
  const std::string path = ProjectPath();
  const int type = CWYXWrapper::TypeFromPath(path);
  // The next call must start the application of this file's type.
  if (type != m_nLastType) Servers().QuitWYX();
  m_nLastType = type;
  CWYXWrapper& w = Servers().GetWYX(path.c_str(), TRUE);
  std::vector<std::string> names;
  w.GetAnalysisProjectNames(names);
  for (const std::string& n : names) m_analysis->addItem(ToQ(n));
  // A combo box selects the first item added to it; clearing that makes the user choose one.
  m_analysis->setCurrentIndex(-1);
  m_analysis->setEnabled(true);
}

void CDlgExportWYXData::OnSelectAnalysisProject() {
  m_strAnalysis = FromQ(m_analysis->currentText());
  ListRpms();
}

// Lists the speeds of the chosen analysis project and notes their range for BuildWYXFunction. If
// the project or its speed option cannot be had, the list stays empty.
void CDlgExportWYXData::ListRpms() {
  m_rpm->clear();
  CWYXAnalysisProject analysis;
  CWYXRPMOption option;
  if (!Servers().m_WYX.GetAnalysisProject(m_strAnalysis, analysis) ||
      !analysis.GetRPMOption(option))
    return;
  const long count = option.GetCount();
  for (long i = 0; i < count; ++i) m_rpm->addItem(ToQ(FormatG(option.GetRPM(i))));
  m_rpm->setCurrentIndex(-1);
  // Only type 0 with at least one speed yields a range. Its ends are the first and last entries,
  // which relies on the speeds being in ascending order.
  if (option.GetType() == 0 && count > 0) {
    m_dMin = option.GetRPM(0);
    m_dMax = option.GetRPM(count - 1);
    m_dStep = option.GetRPMWidth();
    m_averaging->setEnabled(true);
    m_halfWidth->setEnabled(true);
  } else {
    // Zeros make BuildWYXFunction use the call without a range.
    m_dMin = m_dMax = m_dStep = 0;
  }
  m_rpm->setEnabled(true);
}

void CDlgExportWYXData::OnSelectRpm() {
  m_strRpm = FromQ(m_rpm->currentText());
  m_browseOutput->setEnabled(true);
}

void CDlgExportWYXData::OnBrowseOutput() { BrowseOutput(true); }

void CDlgExportWYXData::OnOK() {
  // Comes first because the export and the build work from the stored strings, not from the
  // controls.
  ReadControls();
  // One look-up of the analysis project on the bus serves the export and the build.
  CWYXAnalysisProject analysis;
  if (!Servers().m_WYX.GetAnalysisProject(m_strAnalysis, analysis)) return;
  // The file is written before the function is built, so a failed build adds no target although
  // the export has already run.
  if (!ExportInputFile(analysis) || !BuildWYXFunction(analysis)) return;
  const std::string output = OutputPath();
  if (CInputCaseSink* sink = Sink()) sink->AddWYXTarget(*this);
  MessageBoxFmt(res::IDP_INPUT_ENERGY_EXPORTED, MB_OK | MB_ICONINFORMATION, output);
  // The project and its lists stay for another export, but the choices are cleared and OK waits
  // until an output file is browsed again.
  m_strAnalysis.clear();
  m_strRpm.clear();
  m_analysis->setCurrentIndex(-1);
  m_rpm->setCurrentIndex(-1);
  m_output->setText(ToQ(DefaultOutputPath()));
  m_description->clear();
  m_ok->setEnabled(false);
}

bool CDlgExportWYXData::ExportInputFile(CWYXAnalysisProject& analysis) {
  if (!analysis.ExportInputEnergy(OutputPath(), Decimal(m_strRpm))) {
    AfxMessageBox(res::IDP_EXPORT_INPUT_ENERGY_FAILED, MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  return true;
}

// Fills a new function with levels in dB, one subsystem of the table after another. A subsystem
// without a result is passed over; a wrong number of values ends the whole build.
bool CDlgExportWYXData::BuildWYXFunction(CWYXAnalysisProject& analysis) {
  CWYXDaqProject daq;
  if (!analysis.GetDAQProject(daq)) {
    MessageBoxFmt(res::IDP_NO_DAQ_PROJECT, MB_OK | MB_ICONEXCLAMATION, m_strAnalysis);
    return false;
  }
  NewFunction();
  // Fill: each subsystem's averaged result at the chosen speed, as levels in dB.
  const double w = Decimal(g_halfWidth), r = Decimal(m_strRpm);
  // The range call needs a step and both ends; any of them at zero selects the plain call.
  const bool byRange = m_dStep > 0 && m_dMin > 0 && m_dMax > 0;
  double lo = m_dMin, hi = m_dMax;
  // The range is widened by the half width so that the speeds at its ends have neighbours to
  // average. 1000 to 3000 with a half width of 100 becomes 900 to 3100; the lower end stops at 0.
  if (g_averaging && w > 0) {
    lo = m_dMin - w > 0 ? m_dMin - w : 0.0;
    hi = m_dMax + w;
  }
  // The half width in whole steps, rounded down: 120 with a step of 50 gives 2. Without a step
  // there is no averaging, which also avoids dividing by zero.
  const long sma = g_averaging && m_dStep > 0 ? static_cast<long>(w / m_dStep) : 0;
  const int n = m_pTable ? m_pTable->GetCount() : 0;
  for (int i = 0; i < n; ++i) {
    const std::string& name = m_pTable->GetName(i);
    CWYXRpmFunc result;
    const BOOL got = byRange ? daq.GetAveragedResultData2(name, lo, hi, m_dStep, result)
                             : daq.GetAveragedResultData(name, result);
    if (!got) continue;
    // Set before the values are read, since GetSMAValue below returns the averaged ones.
    result.SetRpmSMA(sma);
    const long k = result.GetRpmIndex(r);
    // A negative index means the result has no entry for the chosen speed.
    if (k < 0) continue;
    // The server's count is checked before one value per band is asked for.
    const long count = result.GetFreqDataCount();
    if (!CheckValueCount(count)) return false;
    std::vector<double> values;
    for (long j = 0; j < count; ++j) values.push_back(result.GetSMAValue(k, j));
    if (!StoreBandValues(i, values, true)) return false;
  }
  return true;
}

void CDlgExportWYXData::Finish() {
  // Hidden first, so the dialog is gone from view while the application is told to quit.
  hide();
  Servers().QuitWYX();
  DestroyExportWYXDialog();
}

// --- TEMBRA
// ----------------------------------------------------------------------------------------

CDlgExportTEMBRAData::CDlgExportTEMBRAData(QWidget* parent)
    : CDlgExportBase(parent, res::IDD_INPUT_ENERGY_TEMBRA) {
  const unsigned d = res::IDD_INPUT_ENERGY_TEMBRA;
  m_project = Make<QLineEdit>(this, 1029);
  m_browseProject = IconButton(this, 1030, res::IDI_BROWSE);
  m_source = Make<QComboBox>(this, 1004);
  m_source->setEnabled(false);
  m_item = Make<QComboBox>(this, 1005);
  m_item->setEnabled(false);
  m_next = new CSXButton(DialogText(d, 1026), this);
  SetResourceId(m_next, 1026);
  // Enabled by AdvanceToNextItem once it has picked a source, so that the user can move on from
  // that pick.
  m_next->setEnabled(false);
  auto* cancel = new QPushButton(DialogText(d, 2), this);
  SetResourceId(cancel, 2);

  auto* g = new QGridLayout(this);
  int r = 0;
  g->addWidget(Label(this, d, 1201), r, 0);
  g->addWidget(m_project, r, 1, 1, 2);
  g->addWidget(m_browseProject, r++, 3);
  g->addWidget(Label(this, d, 1202), r, 0);
  g->addWidget(m_source, r, 1, 1, 2);
  g->addWidget(m_next, r++, 3);
  g->addWidget(Label(this, d, 1203), r, 0);
  g->addWidget(m_item, r++, 1, 1, 3);
  g->addWidget(Label(this, d, 1204), r, 0);
  g->addWidget(m_output, r, 1, 1, 2);
  g->addWidget(m_browseOutput, r++, 3);
  g->addWidget(Label(this, d, 1205), r, 0);
  g->addWidget(m_description, r++, 1, 1, 3);
  g->addLayout(ButtonRow({m_ok, cancel}), r, 0, 1, 4);
  g->setColumnStretch(1, 1);
  resize(520, sizeHint().height());

  connect(m_browseProject, &QPushButton::clicked, this,
          [this] { Guarded([this] { OnBrowseProject(); }); });
  connect(m_source, &QComboBox::activated, this, [this] { Guarded([this] { OnSelectSource(); }); });
  connect(m_item, &QComboBox::activated, this, [this] { Guarded([this] { OnSelectItem(); }); });
  connect(m_browseOutput, &QPushButton::clicked, this,
          [this] { Guarded([this] { OnBrowseOutput(); }); });
  connect(m_next, &QPushButton::clicked, this, [this] { Guarded([this] { OnNextSource(); }); });
  connect(m_ok, &QPushButton::clicked, this, [this] { Guarded([this] { OnOK(); }); });
  connect(cancel, &QPushButton::clicked, this, [this] { Finish(); });
}

CDlgExportTEMBRAData::~CDlgExportTEMBRAData() {
  if (g_tembra == this) g_tembra = nullptr;
}

std::string CDlgExportTEMBRAData::ProjectPath() const { return FromQ(m_project->text()); }

void CDlgExportTEMBRAData::OnBrowseProject() {
  std::string path = ProjectPath();
  if (!OpenFileDialog(path, LoadStringId(res::IDS_FILTER_MODEL),
                      LoadStringId(res::IDS_TITLE_OPEN_MODEL), this))
    return;
  m_project->setText(ToQ(path));
  ListSources();
}

// Opens the model and lists its source subsystems, keeping only the acoustic ones. OK later works
// on the same server through Servers().m_BRIXSys.
void CDlgExportTEMBRAData::ListSources() {
  m_source->clear();
  const std::string path = ProjectPath();
  CBRIXSysWrapper& brix = Servers().GetBRIX(path.c_str(), this);
  CStringVector sources;
  brix.GetSourceSubsystems(sources);
  for (const std::string& s : sources)
    if (brix.IsAcoustic(s)) m_source->addItem(ToQ(s));
  m_source->setCurrentIndex(-1);
  m_source->setEnabled(true);
}

// Names the output after the source: "/p/InputEnergy.txt" with the source "Roof" becomes
// "/p/Roof", without an extension. A name that would lead out of the folder only brings a message
// and leaves the path alone.
void CDlgExportTEMBRAData::OnSelectSource() {
  m_strSource = FromQ(m_source->currentText());
  // Named after the source, in the folder the output goes to (the project's at first).
  if (LeavesFolder(m_strSource))
    MessageBoxFmt(res::IDP_FILE_NAME_OUTSIDE_PROJECT, MB_OK | MB_ICONEXCLAMATION, m_strSource);
  else
    m_output->setText(ToQ(FolderOf(OutputPath()) + m_strSource));
  // The items do not depend on the source, so an item already chosen is kept and the list is not
  // built again.
  if (m_strItem.empty()) ListItems();
}

void CDlgExportTEMBRAData::ListItems() {
  m_item->clear();
  CZeCOM_MElementList list;
  if (Servers().m_BRIXSys.FindID2(kInputPowerElementId, 1, list)) {
    const long n = list.GetSize();
    for (long i = 0; i < n; ++i) {
      CZeCOM_MElement e;
      // An element that cannot be fetched is left out of the list.
      if (list.GetItem(i, e)) m_item->addItem(ToQ(e.GetName()));
    }
  }
  m_item->setCurrentIndex(-1);
  m_item->setEnabled(true);
}

void CDlgExportTEMBRAData::OnSelectItem() {
  m_strItem = FromQ(m_item->currentText());
  m_browseOutput->setEnabled(true);
}

// Unlike the other dialog, this one takes a name without an extension as it is.
void CDlgExportTEMBRAData::OnBrowseOutput() { BrowseOutput(false); }

// Writes the chosen item to the output file. An item that is not found ends the action without a
// message; a failed export reports itself.
bool CDlgExportTEMBRAData::ExportItem() {
  CZeCOM_MElement element;
  CBRIXSysWrapper& brix = Servers().m_BRIXSys;
  if (!brix.FindOneName(m_strItem, 1, TRUE, element)) return false;
  if (!brix.ExportData(OutputPath(), element, FALSE)) {
    AfxMessageBox(res::IDP_EXPORT_INPUT_ENERGY_FAILED, MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  return true;
}

bool CDlgExportTEMBRAData::BuildTEMBRAFunction() {
  CZeCOM_BRIXDaqData daq;
  if (!Servers().m_BRIXSys.GetDAQData(daq)) {
    AfxMessageBox(res::IDP_NO_DAQ_DATA, MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  NewFunction();
  const int n = m_pTable ? m_pTable->GetCount() : 0;
  for (int i = 0; i < n; ++i) {
    std::vector<double> levels;
    // A subsystem without levels for this source is passed over and does not fail the build.
    if (!daq.GetTargetSpl(m_strSource, m_pTable->GetName(i), levels, TRUE, -1) || levels.empty())
      continue;
    // The server already gives levels here, so they are stored without conversion.
    if (!StoreBandValues(i, levels, false)) return false;
  }
  return true;
}

void CDlgExportTEMBRAData::OnOK() {
  m_strItem = FromQ(m_item->currentText());
  m_strSource = FromQ(m_source->currentText());
  if (!ExportItem() || !BuildTEMBRAFunction()) return;
  // The target must be handed over before AdvanceToNextItem, which changes the source, the item,
  // the path and the description.
  if (CInputCaseSink* sink = Sink()) sink->AddTEMBRATarget(*this);
  AdvanceToNextItem();
}

// Swaps only the file name and keeps folder and extension: "/p/Roof.txt" with the source "Door"
// becomes "/p/Door.txt". False means the name was refused and the path is unchanged.
bool CDlgExportTEMBRAData::OutputPathForSource(const std::string& source) {
  if (LeavesFolder(source)) {
    MessageBoxFmt(res::IDP_FILE_NAME_OUTSIDE_PROJECT, MB_OK | MB_ICONEXCLAMATION, source);
    return false;
  }
  const std::string old = OutputPath();
  m_output->setText(ToQ(FolderOf(old) + source + ExtensionOf(old)));
  return true;
}

void CDlgExportTEMBRAData::ResetAfterLastItem() {
  m_output->setText(ToQ(DefaultOutputPath()));
  m_ok->setEnabled(false);
  m_description->clear();
}

// Prepares the next export by moving source and item on together: from source 0 and item 0 to
// source 1 and item 1. A source named in the item's text then takes precedence over that step.
void CDlgExportTEMBRAData::AdvanceToNextItem() {
  const int i = m_source->currentIndex(), j = m_item->currentIndex();
  const int sources = m_source->count(), items = m_item->count();
  // The items decide when the series ends; running out of sources at the same time only adds a
  // message.
  if (j + 1 >= items) {
    if (i + 1 >= sources) AfxMessageBox(res::IDP_NO_MORE_SOURCES, MB_OK | MB_ICONINFORMATION);
    AfxMessageBox(res::IDP_NO_MORE_ITEMS, MB_OK | MB_ICONINFORMATION);
    m_source->setCurrentIndex(-1);
    m_item->setCurrentIndex(-1);
    m_strSource.clear();
    m_strItem.clear();
    ResetAfterLastItem();
    return;
  }
  if (i + 1 < sources) {
    m_source->setCurrentIndex(i + 1);
    m_strSource = FromQ(m_source->currentText());
  } else {
    // More items than sources: none is selected unless the new item names one.
    m_source->setCurrentIndex(-1);
    m_strSource.clear();
  }
  m_item->setCurrentIndex(j + 1);
  m_strItem = FromQ(m_item->currentText());
  // An item named after a source ("... [Source] ...") picks that source.
  for (int s = 0; s < sources; ++s)
    if (m_strItem.find("[" + FromQ(m_source->itemText(s)) + "]") != std::string::npos) {
      // The brackets are part of the search, so "Door" matches "Power [Door]" but not "Power
      // [Door2]". The first match in list order wins.
      m_source->setCurrentIndex(s);
      m_strSource = FromQ(m_source->itemText(s));
      break;
    }
  if (!m_strSource.empty()) {
    if (OutputPathForSource(m_strSource)) {
      // OK stays enabled on this path, so a series can be exported by pressing OK repeatedly.
      m_next->setEnabled(true);
      m_description->clear();
      return;
    }
  } else {
    AfxMessageBox(res::IDP_NO_MATCHING_SOURCE, MB_OK | MB_ICONINFORMATION);
  }
  // No usable source: the new item stays selected, but the output goes back to the default and OK
  // is disabled until a file is browsed.
  m_source->setCurrentIndex(-1);
  m_strSource.clear();
  ResetAfterLastItem();
}

// Moves only the source and keeps the item. With no source selected the index is -1, so this picks
// the first one.
void CDlgExportTEMBRAData::OnNextSource() {
  const int i = m_source->currentIndex() + 1;
  if (i < m_source->count()) {
    m_source->setCurrentIndex(i);
    m_strSource = FromQ(m_source->currentText());
    OutputPathForSource(m_strSource);
  } else {
    AfxMessageBox(res::IDP_NO_MORE_SOURCES, MB_OK | MB_ICONINFORMATION);
  }
}

void CDlgExportTEMBRAData::Finish() {
  hide();
  Servers().QuitBRIX();
  DestroyExportTEMBRADialog();
}

// --- single instances ---------------------------------------------------------------------------

CDlgExportWYXData* CreateExportWYXDialog(QWidget* parent) {
  // A second call returns the dialog that is already open and ignores parent.
  if (!g_wyx) g_wyx = new CDlgExportWYXData(parent);
  return g_wyx;
}

CDlgExportWYXData* GetExportWYXDialog() { return g_wyx; }

// The pointer is cleared before the one delete, so the dialog's own end (which comes back
// here) and its Qt parent find nothing left to free.
void DestroyExportWYXDialog() {
  if (CDlgExportWYXData* d = std::exchange(g_wyx, nullptr)) {
    d->hide();
    // Deferred because this is reached from the dialog's own slots and closeEvent, which still run
    // in the object; Qt deletes it once control is back in the event loop.
    d->deleteLater();
  }
}

CDlgExportTEMBRAData* CreateExportTEMBRADialog(QWidget* parent) {
  // Unlike the WYX counterpart, a second call gives null, so callers must test the result;
  // GetExportTEMBRADialog returns the open one.
  if (g_tembra) return nullptr;
  g_tembra = new CDlgExportTEMBRAData(parent);
  return g_tembra;
}

CDlgExportTEMBRAData* GetExportTEMBRADialog() { return g_tembra; }

void DestroyExportTEMBRADialog() {
  // Clearing the pointer first makes a repeated call do nothing and lets a new dialog be created
  // before the old one is deleted.
  if (CDlgExportTEMBRAData* d = std::exchange(g_tembra, nullptr)) {
    d->hide();
    d->deleteLater();
  }
}

}  // namespace qelso::ui
