#include "app/ui/dlgprogress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <ctime>

#include "app/res/resource.h"
#include "app/ui/uitext.h"
#include "app/ui/zewinapp.h"

namespace qelso::ui {

namespace {
// Layout of template 108, top to bottom; the first two rows form a block
// 50 pixels high that the single-bar layout removes.
constexpr int kWidth = 380;
constexpr int kHeight = 150;
constexpr int kBlock = 50;
const QRect kText2(12, 10, 356, 16);
const QRect kSubBar(12, 30, 356, 20);
const QRect kText1(12, 60, 356, 16);
const QRect kMainBar(12, 80, 356, 20);
const QRect kCancel(150, 112, 80, 26);
static_assert(IProgressWindow::kMsgCancelled == res::IDP_CANCELLED);

// The window width at which line shows its whole text with margin either
// side, at most the screen's; 0 when the window is wide enough already.
int WidthToShow(const QLabel* line, const QWidget* window, int margin) {
  const int needed = line->fontMetrics().horizontalAdvance(line->text()) + 4;
  if (needed <= line->width()) return 0;
  int width = needed + 2 * margin;
  if (const QScreen* screen = window->screen())
    width = std::min(width, screen->availableGeometry().width() - 40);
  return width > window->width() ? width : 0;
}

// A fixed-size window made wider, keeping its centre.
void WidenAboutCentre(QWidget* window, int width) {
  const QPoint centre = window->geometry().center();
  window->setFixedSize(width, window->height());
  window->move(centre - window->rect().center());
}

// The window manager draws the caption in a font of its own, which the program cannot ask
// for: the application's font in bold is as wide as the usual ones or wider.
QFont CaptionFont() {
  QFont font = QApplication::font();
  font.setBold(true);
  return font;
}

// The window width at which the title bar shows the caption whole beside its icon and up
// to three buttons, at most the screen's.
int WidthForCaption(const QWidget* window, const QString& caption) {
  const int button =
      std::max(window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window), 28);
  int width = QFontMetrics(CaptionFont()).horizontalAdvance(caption) + 4 * button + 2 * kText1.x();
  if (const QScreen* screen = window->screen())
    width = std::min(width, screen->availableGeometry().width() - 40);
  return width;
}

QString TimeCaption(const int fields[4]) {
  return ToQ(FormatMessageText(LoadStringId(res::IDS_REMAINING_TIME),
                               {std::to_string(fields[0]), std::to_string(fields[1]),
                                std::to_string(fields[2]), std::to_string(fields[3])}));
}
}  // namespace

CDlgProgress::CDlgProgress(QWidget* parent, bool singleBar)
    : QDialog(parent),
      singleBar_(singleBar),
      clock_([] { return static_cast<long long>(std::time(nullptr)); }) {
  SetResourceId(this, res::IDD_PROGRESS);
  setWindowTitle(DialogText(res::IDD_PROGRESS, 0));
  text2_ = new QLabel(this);
  SetResourceId(text2_, res::IDC_TEXT2);
  subBar_ = new QProgressBar(this);
  SetResourceId(subBar_, res::IDC_SUB_BAR);
  text1_ = new QLabel(this);
  SetResourceId(text1_, res::IDC_TEXT1);
  mainBar_ = new QProgressBar(this);
  SetResourceId(mainBar_, res::IDC_MAIN_BAR);
  cancelButton_ = new QPushButton(DialogText(res::IDD_PROGRESS, res::IDCANCEL_CTRL), this);
  SetResourceId(cancelButton_, res::IDCANCEL_CTRL);
  cancelButton_->setDefault(true);
  connect(cancelButton_, &QPushButton::clicked, this, &CDlgProgress::OnCancel);
  for (QProgressBar* bar : {subBar_, mainBar_}) {
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
  }
  text2_->setGeometry(kText2);
  subBar_->setGeometry(kSubBar);
  text1_->setGeometry(kText1);
  mainBar_->setGeometry(kMainBar);
  cancelButton_->setGeometry(kCancel);
  int height = kHeight;
  if (singleBar_) {
    text2_->hide();
    subBar_->hide();
    for (QWidget* w : {static_cast<QWidget*>(text1_), static_cast<QWidget*>(mainBar_),
                       static_cast<QWidget*>(cancelButton_)})
      w->move(w->x(), w->y() - kBlock);
    cancelButton_->show();
    height -= kBlock;
  }
  setFixedSize(kWidth, height);
  FitCaptions();
  if (parent) move(parent->geometry().center() - rect().center());
  QApplication::setOverrideCursor(Qt::WaitCursor);
  waitCursor_ = true;
}

CDlgProgress::~CDlgProgress() {
  if (waitCursor_) QApplication::restoreOverrideCursor();
}

QProgressBar* CDlgProgress::Bar(bool mainBar) const { return mainBar ? mainBar_ : subBar_; }

void CDlgProgress::SetRange(int lower, int upper, bool mainBar, int step) {
  QProgressBar* bar = Bar(mainBar);
  bar->setRange(lower, upper);
  bar->setValue(lower);
  (mainBar ? mainStep_ : subStep_) = step;
  if (!(mainBar && !singleBar_)) start_ = clock_();
}

// Wider only, about the centre: bars and lines with it, Cancel kept in the middle.
void CDlgProgress::WidenTo(int width) {
  if (width <= this->width()) return;
  WidenAboutCentre(this, width);
  for (QWidget* w : {static_cast<QWidget*>(text1_), static_cast<QWidget*>(text2_),
                     static_cast<QWidget*>(mainBar_), static_cast<QWidget*>(subBar_)})
    w->resize(width - 2 * kText1.x(), w->height());
  cancelButton_->move((width - cancelButton_->width()) / 2, cancelButton_->y());
}

// A line wider than the window widens it rather than being cut.
void CDlgProgress::FitLine(QLabel* line) {
  if (const int width = WidthToShow(line, this, kText1.x())) WidenTo(width);
}

// Wide enough from the start for every caption the window shows: its title, the pending
// Cancel and the estimate (two-digit hours). Narrower, the window manager cuts the estimate
// in the middle.
void CDlgProgress::FitCaptions() {
  const int wide[4] = {99, 60, 23, 59};
  int width = 0;
  for (const QString& caption : {DialogText(res::IDD_PROGRESS, 0), UiText(res::IDS_CANCEL_PENDING),
                                 TimeCaption(wide), windowTitle()})
    width = std::max(width, WidthForCaption(this, caption));
  WidenTo(width);
}

void CDlgProgress::SetText1(const std::string& text) {
  text1_->setText(ToQ(Utf8Prefix(text, kLineChars)));
  FitLine(text1_);
  text1_->repaint();
}

void CDlgProgress::SetText2(const std::string& text) {
  text2_->setText(ToQ(Utf8Prefix(text, kLineChars)));
  FitLine(text2_);
  text2_->repaint();
}

void CDlgProgress::StepIt(bool mainBar) {
  QProgressBar* bar = Bar(mainBar);
  int next = bar->value() + (mainBar ? mainStep_ : subStep_);
  bar->setValue(std::min(std::max(next, bar->minimum()), bar->maximum()));
  UpdateTimeCaption();
}

int CDlgProgress::GetPos(bool mainBar) const { return Bar(mainBar)->value(); }

bool CDlgProgress::RemainingTimeFields(int lower, int upper, int pos, long long elapsed,
                                       int fields[4]) {
  if (pos == lower) return false;
  long long perUnit = elapsed / (pos - lower);
  long long remaining = static_cast<long long>(upper - pos) * perUnit;
  fields[0] = static_cast<int>(remaining / 3600);
  fields[1] = static_cast<int>(static_cast<double>(remaining % 3600) * 0.016666666666666666 + 0.5);
  fields[2] = static_cast<int>((elapsed / 3600) % 24);
  fields[3] = static_cast<int>((elapsed / 60) % 60);
  return true;
}

void CDlgProgress::UpdateTimeCaption() {
  QProgressBar* bar = Bar(TimedBarIsMain());
  int f[4];
  if (!RemainingTimeFields(bar->minimum(), bar->maximum(), bar->value(), clock_() - start_, f))
    return;
  const QString caption = TimeCaption(f);
  setWindowTitle(caption);
  // A run of a hundred hours and more.
  WidenTo(WidthForCaption(this, caption));
}

bool CDlgProgress::CheckCancel() {
  // Only this window (and boxes it opens) takes input meanwhile: the window
  // is application-modal, or the frame under it has locked its commands, so a
  // second command cannot start inside a step.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  UpdateTimeCaption();
  if (!cancel_) return false;
  AfxMessageBox(res::IDP_CANCELLED, MB_OK);
  cancel_ = false;
  return true;
}

void CDlgProgress::OnCancel() {
  cancel_ = true;
  setWindowTitle(UiText(res::IDS_CANCEL_PENDING));
  emit cancelled();
}

void CDlgProgress::closeEvent(QCloseEvent* event) {
  // The close box acts as Cancel; only the window's creator destroys it.
  event->ignore();
  OnCancel();
}

void CDlgProgress::RefreshTexts() {
  cancelButton_->setText(DialogText(res::IDD_PROGRESS, res::IDCANCEL_CTRL));
  setWindowTitle(cancel_ ? UiText(res::IDS_CANCEL_PENDING) : DialogText(res::IDD_PROGRESS, 0));
  if (!cancel_) UpdateTimeCaption();
  FitCaptions();
}

bool CDlgProgress::event(QEvent* e) {
  if (e->type() == LanguageChangedEvent::kType) {
    RefreshTexts();
    return true;
  }
  return QDialog::event(e);
}

// ---------------------------------------------------------------------------

CDlgMsgImport::CDlgMsgImport(QWidget* parent) : QDialog(parent) {
  SetResourceId(this, res::IDD_MSG_IMPORT);
  setWindowTitle(DialogText(res::IDD_MSG_IMPORT, 0));
  text_ = new QLabel(this);
  SetResourceId(text_, res::IDC_TEXT2);
  text_->setGeometry(12, 14, 296, 20);
  setFixedSize(320, 48);
  if (parent) move(parent->geometry().center() - rect().center());
}

void CDlgMsgImport::SetText(const std::string& text) {
  text_->setText(ToQ(text));
  // A long file name widens the line (about its centre) rather than being cut.
  if (const int width = WidthToShow(text_, this, text_->x())) {
    WidenAboutCentre(this, width);
    text_->resize(width - 2 * text_->x(), text_->height());
  }
  // The call that follows blocks the thread: paint now.
  text_->repaint();
}

bool CDlgMsgImport::event(QEvent* e) {
  if (e->type() == LanguageChangedEvent::kType) {
    setWindowTitle(DialogText(res::IDD_MSG_IMPORT, 0));
    return true;
  }
  return QDialog::event(e);
}

void CDlgMsgImport::closeEvent(QCloseEvent* event) {
  event->accept();
  setProperty("closing", true);  // the services forget it at once
  deleteLater();
}

}  // namespace qelso::ui
