#include "app/ui/qtuiservices.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include "app/base/settings.h"
#include "app/res/resource.h"
#include "app/ui/controls.h"
#include "app/ui/qelsoview.h"
#include "app/ui/dialoghelpers.h"
#include "app/ui/uitext.h"

namespace qelso::ui {

// "Text (*.txt)|*.txt|All (*.*)|*.*||" splits into six parts, the last two empty. The first pair
// gives "Text (*.txt)", the second "All (*)", and the empty third description ends the loop.
QStringList ConvertFilter(const std::string& filter) {
  QStringList parts = ToQ(filter).split('|');
  QStringList out;
  // Parts are read in pairs; a last description without a pattern part is left out.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString desc = parts[i].trimmed();
    if (desc.isEmpty()) break;  // the closing "||"
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts))
      patterns << (p.trimmed() == "*.*" ? QStringLiteral("*") : p.trimmed());
    // Qt reads the patterns from the last parentheses: give it ours only.
    desc.remove(QRegularExpression(R"(\s*\([^()]*\)\s*$)"));
    // Both values go in with one arg() call, so a "%2" inside the description stays as text.
    out << QStringLiteral("%1 (%2)").arg(desc, patterns.join(' '));
  }
  // An empty filter still yields one entry that matches all files.
  if (out.isEmpty()) out << QStringLiteral("* (*)");
  return out;
}

void LabelFileDialog(QFileDialog& dialog) {
  const unsigned d = res::IDD_FILE_DIALOG;
  const bool save = dialog.acceptMode() == QFileDialog::AcceptSave;
  const struct {
    QFileDialog::DialogLabel label;
    QString text;
  } labels[] = {{QFileDialog::LookIn, DialogText(d, res::IDC_FILE_LOOK_IN)},
                {QFileDialog::FileName, DialogText(d, res::IDC_FILE_NAME)},
                {QFileDialog::FileType, DialogText(d, res::IDC_FILE_TYPE)},
                {QFileDialog::Accept,
                 save ? DialogText(d, res::IDC_FILE_SAVE) : DialogText(d, res::IDC_FILE_OPEN)},
                {QFileDialog::Reject, DialogText(d, res::IDC_FILE_CANCEL)}};
  for (const auto& l : labels)
    if (!l.text.isEmpty()) dialog.setLabelText(l.label, l.text);
}

// Either window may already have gone with its parent; its pointer is then null and the delete
// does nothing.
QtUiServices::~QtUiServices() {
  delete progress_.data();
  delete busy_.data();
}

// With no handle and no main window the result is null, and the dialog opens without a parent.
QWidget* QtUiServices::Owner(WindowHandle h) const {
  return h ? static_cast<QWidget*>(h) : main_.data();
}

int QtUiServices::Show(unsigned id, const QString& text, unsigned type) {
  QMessageBox box(BoxOwner(main_.data()));
  box.setObjectName(QStringLiteral("message-%1").arg(id));
  box.setProperty("resourceId", id);
  box.setWindowTitle(BoxCaption());
  box.setText(text);
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  // Button texts in the program's language, not the toolkit's.
  const unsigned d = res::IDD_MESSAGE_BOX;
  struct Button {
    QMessageBox::StandardButton qt;
    int result;
    QString label;
  };
  const Button ok{QMessageBox::Ok, IDOK, DialogText(d, IDOK)};
  const Button cancel{QMessageBox::Cancel, IDCANCEL, DialogText(d, IDCANCEL)};
  const Button yes{QMessageBox::Yes, IDYES, DialogText(d, IDYES)};
  const Button no{QMessageBox::No, IDNO, DialogText(d, IDNO)};
  std::vector<Button> buttons;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {ok, cancel}; break;
    case MB_YESNO: buttons = {yes, no}; break;
    case MB_YESNOCANCEL: buttons = {yes, no, cancel}; break;
    default: buttons = {ok}; break;
  }
  QMessageBox::StandardButtons set;
  for (const Button& b : buttons) set |= b.qt;
  box.setStandardButtons(set);
  box.setDefaultButton(buttons.front().qt);
  for (const Button& b : buttons) {
    QAbstractButton* button = box.button(b.qt);
    button->setObjectName(QString::number(b.result));
    if (!b.label.isEmpty()) button->setText(b.label);
  }
  // A box that only says OK closes with Escape too; Yes/No needs an answer.
  if ((type & MB_TYPEMASK) == MB_OK) box.setEscapeButton(QMessageBox::Ok);
  // The user must see a pointer to answer, even while a step holds the wait cursor.
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  QApplication::restoreOverrideCursor();
  QAbstractButton* clicked = box.clickedButton();
  for (const Button& b : buttons)
    if (clicked == box.button(b.qt)) return b.result;
  // Closed without a button: the escape answer, as the platform box gives.
  if ((type & MB_TYPEMASK) == MB_YESNO) return IDNO;
  return (type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
}

int QtUiServices::MessageBoxId(unsigned id, unsigned type, const MsgArgs& args) {
  std::string text;
  if (!LoadStringId(id, text)) text = "Message " + std::to_string(id);  // never an empty box
  return Show(id, ToQ(FormatMessageText(text, args)), type);
}

// Free text has no resource id, so these boxes share the object name "message-0".
int QtUiServices::MessageBoxText(const std::string& text, unsigned type) {
  return Show(0, ToQ(text), type);
}

namespace {
// An existing folder is opened as such. Anything else counts as a file, present or not:
// "/data/a.txt" opens "/data" with "a.txt" filled in. An empty path leaves the dialog's own start
// folder.
void StartAt(QFileDialog& dlg, const std::string& path) {
  if (path.empty()) return;
  QFileInfo info(ToQ(path));
  if (info.isDir()) {
    dlg.setDirectory(info.absoluteFilePath());
  } else {
    dlg.setDirectory(info.absolutePath());
    dlg.selectFile(info.fileName());
  }
}
}  // namespace

// The path is input and output: it sets where the prompt starts and keeps its value when the user
// cancels.
bool QtUiServices::OpenFileDialog(std::string& path, const std::string& filter,
                                  const std::string& title, WindowHandle owner) {
  QFileDialog dlg(Owner(owner), ToQ(title));
  dlg.setObjectName("OpenFileDialog");
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  LabelFileDialog(dlg);
  dlg.setNameFilters(ConvertFilter(filter));
  StartAt(dlg, path);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  path = FromQ(dlg.selectedFiles().front());
  return true;
}

bool QtUiServices::SaveFileDialog(std::string& path, const std::string& defExt,
                                  const std::string& filter, const std::string& title,
                                  WindowHandle owner) {
  QFileDialog dlg(Owner(owner), ToQ(title));
  dlg.setObjectName("SaveFileDialog");
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  // A name that does not exist yet is allowed; Qt asks before an existing file is chosen for
  // overwriting.
  dlg.setFileMode(QFileDialog::AnyFile);
  LabelFileDialog(dlg);
  std::string ext = defExt;
  // ".txt" and "txt" both become "txt", the suffix Qt adds to a name typed without one.
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  dlg.setDefaultSuffix(ToQ(ext));
  dlg.setNameFilters(ConvertFilter(filter));
  StartAt(dlg, path);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  path = FromQ(dlg.selectedFiles().front());
  return true;
}

bool QtUiServices::MultiFileDialog(std::vector<std::string>& paths, const std::string& filter,
                                   const std::string& title, WindowHandle owner) {
  CMultiFileDialog dlg(Owner(owner), title, filter);
  if (dlg.DoModal() != 1) return false;
  // The chosen files replace the caller's list; they are not appended to it.
  paths = dlg.Paths();
  return true;
}

void QtUiServices::BeginWaitCursor() {
  ++waitDepth_;
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtUiServices::EndWaitCursor() {
  // An unmatched end is ignored; without the count it could pop an override cursor that someone
  // else had set.
  if (waitDepth_ == 0) return;
  --waitDepth_;
  QApplication::restoreOverrideCursor();
}

IProgressWindow* QtUiServices::CreateProgress(WindowHandle parent, bool singleBar) {
  if (progress_) return progress_.data();
  progress_ = new CDlgProgress(Owner(parent), singleBar);
  // While a step runs nothing else takes input: no second command can start
  // and no window can close under the step. Cancel stays live. Over the bare
  // frame a front-panel command has locked the frame's commands itself: there
  // the window stays modeless, so that a close of the frame still reaches the
  // frame and is answered rather than dropped unseen.
  const bool frameLocked = CQELSOView::CommandRunning() && !QApplication::activeModalWidget();
  progress_->setWindowModality(frameLocked ? Qt::NonModal : Qt::ApplicationModal);
  progress_->show();
  return progress_.data();
}

IProgressWindow* QtUiServices::GetProgress() { return progress_.data(); }

void QtUiServices::DestroyProgress() {
  // A nested user destroys the outer user's window as well; the pointer
  // reads null afterwards and the text setters do nothing.
  if (CDlgProgress* p = progress_.data()) {
    // Cleared before the delete, so code that runs during destruction already gets null from
    // GetProgress.
    progress_.clear();
    delete p;
  }
}

CDlgMsgImport* QtUiServices::BusyWindow() {
  // A window whose "closing" property is set counts as gone although the object still exists. It
  // is only let go here, not deleted, and the next ShowBusy makes a new one.
  if (busy_ && busy_->property("closing").toBool()) busy_.clear();
  return busy_.data();
}

IBusyMessage* QtUiServices::ShowBusy(WindowHandle parent) {
  if (CDlgMsgImport* b = BusyWindow()) return b;
  busy_ = new CDlgMsgImport(Owner(parent));
  busy_->show();
  // The caller blocks next (a server opening a file): let the window system
  // map the line now, or it is never seen. User input stays queued.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  return busy_.data();
}

IBusyMessage* QtUiServices::GetBusy() { return BusyWindow(); }

void QtUiServices::CloseBusy() {
  // Going through BusyWindow means that a window already closing is not deleted from here.
  if (CDlgMsgImport* b = BusyWindow()) {
    busy_.clear();
    delete b;
  }
}

}  // namespace qelso::ui
