#include "app/ui/warningdlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextLayout>
#include <climits>
#include <cmath>

#include "app/res/resource.h"
#include "app/ui/uitext.h"

namespace qelso::ui {

namespace {
const QRect kField(10, 10, 380, 60);
const QRect kOk(110, 85, 80, 26);
const QRect kCancel(210, 85, 80, 26);
}  // namespace

CWarningDialog::CWarningDialog(QWidget* parent, const std::string& text,
                               const std::string& caption, bool showCancel)
    : QDialog(parent) {
  SetResourceId(this, res::IDD_WARNING);
  setWindowTitle(caption.empty() ? BoxCaption() : ToQ(caption));
  field_ = new QPlainTextEdit(this);
  SetResourceId(field_, res::IDC_WARNING_TEXT);
  field_->setReadOnly(true);
  field_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  field_->setGeometry(kField);
  ok_ = new QPushButton(DialogText(res::IDD_WARNING, res::IDOK_CTRL), this);
  SetResourceId(ok_, res::IDOK_CTRL);
  ok_->setGeometry(kOk);
  ok_->setDefault(true);
  cancel_ = new QPushButton(DialogText(res::IDD_WARNING, res::IDCANCEL_CTRL), this);
  SetResourceId(cancel_, res::IDCANCEL_CTRL);
  cancel_->setGeometry(kCancel);
  cancel_->setVisible(showCancel);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  resize(kTemplateWidth, kTemplateHeight);
  // An edit field shows a CR LF pair (or CR CR LF) as one line break.
  QString shown = ToQ(text);
  shown.remove('\r');
  field_->setPlainText(shown);
  FitText();
}

namespace {
// Height of text laid out the way the field lays it out: same font, width and
// wrap mode (word boundaries, a word wider than the line broken anywhere).
int WrappedTextHeight(const QString& text, const QFont& font, qreal width, const QTextOption& option) {
  qreal height = 0;
  for (const QString& paragraph : text.split('\n')) {
    QTextLayout layout(paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      height += line.height();
    }
    layout.endLayout();
  }
  return static_cast<int>(std::ceil(height));
}
}  // namespace

void CWarningDialog::FitText() {
  const QString text = field_->toPlainText();
  if (text.isEmpty()) return;  // nothing measured: the template size stays
  const int frame = field_->frameWidth();
  const int margin = static_cast<int>(field_->document()->documentMargin());
  const int formatWidth = field_->width() - 2 * frame - 2 * margin;
  const int measured =
      WrappedTextHeight(text, field_->font(), formatWidth, field_->document()->defaultTextOption());
  if (measured <= 0) return;
  // The field's height holds the measured text plus its own frame and margins,
  // so the whole text shows without scrolling.
  const int height = measured + 2 * frame + 2 * margin + QFontMetrics(field_->font()).lineSpacing() / 2;
  const int grow = height - field_->height();
  field_->resize(field_->width(), height);
  resize(width(), this->height() + grow);
  const int top = field_->geometry().bottom() + 1 + kButtonGap;
  ok_->move(ok_->x(), top);
  cancel_->move(cancel_->x(), top);
}

int CWarningDialog::Run() {
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  int r = exec();
  QApplication::restoreOverrideCursor();
  return r == QDialog::Accepted ? 1 : 2;
}

}  // namespace qelso::ui
