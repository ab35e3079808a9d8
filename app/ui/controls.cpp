/*
 * Draws two kinds of button by hand, edits list cells in place and prompts for several files. The
 * buttons compute their whole layout in paintEvent, so a setter only stores a value and asks for a
 * repaint. In the list, a mouse press goes through HitTestEx to EditSubLabel, which lays a
 * CInPlaceEdit over the cell. Loss of focus is the one way an edit ends: Return, Escape and
 * scrolling all just move the focus, and the editor then reports back to OnEndLabelEdit and
 * deletes itself.
 */
#include "app/ui/controls.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

#include "app/res/resource.h"
#include "app/ui/qtuiservices.h"
#include "app/ui/uitext.h"

namespace qelso::ui {

// Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255. The top byte is
// ignored.
QColor FromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// --- CColorButton -----------------------------------------------------------

CColorButton::CColorButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  ResetColors();
}

void CColorButton::ResetColors() {
  // Reads the application's palette, not the widget's own, so a palette set on this one button has
  // no effect on these colours.
  const QPalette& pal = QApplication::palette();
  text_ = pal.color(QPalette::ButtonText);
  face_ = pal.color(QPalette::Button);
  disabledFace_ = pal.color(QPalette::Button);
  light_ = pal.color(QPalette::Midlight);
  highlight_ = pal.color(QPalette::Light);
  shadow_ = pal.color(QPalette::Mid);
  darkShadow_ = pal.color(QPalette::Shadow);
  update();
}

void CColorButton::SetColors(const QColor& text, const QColor& face) {
  text_ = text;
  face_ = face;
  update();
}

void CColorButton::DrawCaption(QPainter& p, const QRect& r, const QColor& color) {
  const QString caption = text();
  QStringList lines = (style_ & MultiLine) ? caption.split('\n') : QStringList{caption};
  QFontMetrics fm(font());
  // This overload of boundingRect treats a newline as an ordinary character, so the result is the
  // height of one line even for a multi-line caption.
  const int lineHeight = fm.boundingRect(caption).height();
  const int total = static_cast<int>(lines.size()) * lineHeight;
  int top;
  // Neither flag, or both together, means vertically centred. With a 24-pixel button and one
  // 14-pixel line, top is 10 / 2 - 1 = 4, both for the full rectangle and for its copy shifted by
  // one pixel, so a centred caption moves only sideways when pressed.
  const unsigned v = style_ & (Top | Bottom);
  if (v == Top)
    top = r.top() + 2;
  else if (v == Bottom)
    top = r.bottom() + 1 - total - 2;
  else
    top = (r.bottom() + 1 - total - r.top()) / 2 - 1;  // halved span, not offset by the top
  int align;
  // Center is Left and Right combined (0x100 | 0x200), so this mask extracts both bits. With
  // neither set, the last branch centres the line both ways within its band.
  const unsigned h = style_ & Center;
  if (h == Center)
    align = Qt::AlignHCenter | Qt::AlignTop;
  else if (h == Left)
    align = Qt::AlignLeft | Qt::AlignTop;
  else if (h == Right)
    align = Qt::AlignRight | Qt::AlignTop;
  else
    align = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine;
  p.setPen(color);
  for (int i = 0; i < lines.size(); ++i) {
    // Each line in a band one line high, 3 pixels in from either side.
    QRect band(r.left() + 3, top + i * lineHeight, r.width() - 6, lineHeight);
    p.drawText(band, align, lines[i]);
  }
}

void CColorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect item = rect();
  const bool enabled = isEnabled();
  const bool pushed = isDown();
  p.fillRect(item, enabled ? face_ : disabledFace_);
  // Frame: pushed 1, focused or default 6 (outline + raised), else raised 2.
  const int frame = pushed ? 1 : (hasFocus() || isDefault()) ? 6 : 2;
  QRect r = item;
  auto lines = [&p](const QRect& rc, const QColor& topLeft, const QColor& bottomRight) {
    p.setPen(topLeft);
    p.drawLine(rc.left(), rc.top(), rc.right(), rc.top());
    p.drawLine(rc.left(), rc.top(), rc.left(), rc.bottom());
    p.setPen(bottomRight);
    p.drawLine(rc.left(), rc.bottom(), rc.right(), rc.bottom());
    p.drawLine(rc.right(), rc.top(), rc.right(), rc.bottom());
  };
  if (frame & 4) {
    p.setPen(Qt::black);
    // A one-pixel pen draws a rectangle one pixel larger than its nominal size, hence the reduced
    // width and height.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    r.adjust(1, 1, -1, -1);
  }
  if (frame & 2) {
    lines(r, highlight_, darkShadow_);
    r.adjust(1, 1, -1, -1);
    lines(r, light_, shadow_);
  } else if (frame & 1) {
    lines(r, darkShadow_, darkShadow_);
    r.adjust(1, 1, -1, -1);
    lines(r, shadow_, shadow_);
  }
  const QRect textRect = item.translated(-1, -1);
  // A disabled caption is drawn twice, white first and then grey one pixel up and to the left,
  // which leaves a white edge and looks engraved. Swapping the two calls would cover the grey.
  if (!enabled) {
    DrawCaption(p, item, QColor(0xFF, 0xFF, 0xFF));
    DrawCaption(p, textRect, QColor(0x80, 0x80, 0x80));
  } else {
    DrawCaption(p, pushed ? item : textRect, text_);
  }
  if (hasFocus()) {
    QStyleOptionFocusRect opt;
    opt.initFrom(this);
    opt.rect = item.adjusted(4, 4, -4, -4);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
  }
}

// --- CSXButton --------------------------------------------------------------

CSXButton::CSXButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

// Maps the known ids to icons of the current style. An unknown id leaves the present icon alone
// and returns false, so the caller can fall back to a text.
bool CSXButton::SetIcon(unsigned resourceId, int width, int height) {
  QStyle::StandardPixmap sp;
  switch (resourceId) {
    case res::IDI_BROWSE: sp = QStyle::SP_DirOpenIcon; break;
    case res::IDI_PROJECT: sp = QStyle::SP_FileIcon; break;
    case res::IDI_SAVE: sp = QStyle::SP_DialogSaveButton; break;
    default: return false;
  }
  SetIconImage(style()->standardIcon(sp), width, height);
  return true;
}

void CSXButton::SetIconImage(const QIcon& icon, int width, int height) {
  icon_ = icon;
  imageSize_ = QSize(width, height);
  update();
}

int CSXButton::SetImageTextGap(int gap) {
  autoLayout_ = true;
  int previous = gap_;
  gap_ = gap;
  update();
  return previous;
}

void CSXButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionButton opt;
  initStyleOption(&opt);
  // The style must draw the bare bevel only; image and caption are placed by hand below and would
  // otherwise appear twice.
  opt.text.clear();
  opt.icon = QIcon();
  QRect r = rect();
  if (defaultOutline_) {
    p.setPen(Qt::black);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    opt.rect = r.adjusted(1, 1, -1, -1);
  }
  style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);
  const int offset = isDown() ? 1 : 0;
  const QSize client = size();
  const bool hasImage = !icon_.isNull();
  if (hasImage) {
    if (!autoLayout_)
      imagePos_ = QPoint(0, 0);
    else if (!text().isEmpty())
      imagePos_ = QPoint(margin_, (client.height() - imageSize_.height()) / 2);
    else
      imagePos_ = QPoint((client.width() - imageSize_.width()) / 2, (client.height() - imageSize_.height()) / 2);
    imagePos_ += QPoint(offset, offset);
    QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    p.drawPixmap(imagePos_, icon_.pixmap(imageSize_, mode));
  }
  if (!text().isEmpty()) {
    QFontMetrics fm(font());
    const QSize extent(fm.horizontalAdvance(text()), fm.height());
    int x, y;
    if (autoLayout_ && hasImage) {
      // Centres the caption in the space to the right of the image. With width 120, gap 8, image
      // 16, margin 4 and text 40, the free space is 52, so x = 26 + 28 = 54. The lower bound of 0
      // keeps a caption that is too long from sliding over the image.
      x = std::max(0, client.width() - gap_ - imageSize_.width() - margin_ - extent.width()) / 2 + gap_ +
          imageSize_.width() + margin_;
      y = (client.height() - extent.height()) / 2;
    } else {
      x = (client.width() - extent.width()) / 2;
      y = (client.height() - extent.height()) / 2;
    }
    x += offset;
    // This adds 0 in both states: a pressed caption shifts right only, while the image shifts
    // right and down.
    y += offset ? offset - 1 : 0;
    captionPos_ = QPoint(x, y);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(QRect(QPoint(x, y), extent), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
  }
  if (hasFocus() && isEnabled()) {
    QStyleOptionFocusRect f;
    f.initFrom(this);
    const int side = std::min(client.width(), client.height());
    // Works out as a quarter of the shorter side, at most 3: a side of 8 gives 2, a side of 24
    // gives 3.
    const int inset = (side / 4 * 4) < 13 ? side / 4 : 3;
    f.rect = rect().adjusted(inset, inset, -inset, -inset);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &f, &p, this);
  }
}

// --- CInPlaceEdit / CEditListCtrl ------------------------------------------

CInPlaceEdit::CInPlaceEdit(CEditListCtrl* list, int row, int column, const QString& text)
    : QLineEdit(list->viewport()), list_(list), row_(row), column_(column) {
  SetResourceId(this, res::IDC_INPLACE_EDIT);
  setFont(list->font());
  setText(text);
  selectAll();
}

bool CInPlaceEdit::event(QEvent* e) {
  // Return, Delete, Escape and Ctrl chords belong to the editor, not to the
  // dialog's shortcuts or default button.
  if (e->type() == QEvent::ShortcutOverride) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape ||
        k->key() == Qt::Key_Delete || (k->modifiers() & Qt::ControlModifier)) {
      e->accept();
      return true;
    }
  }
  return QLineEdit::event(e);
}

void CInPlaceEdit::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // Must be set before the focus moves, because focusOutEvent runs inside setFocus and reads it
    // to tell a cancel from a commit.
    escape_ = e->key() == Qt::Key_Escape;
    e->accept();
    list_->setFocus();
    if (hasFocus()) clearFocus();  // the list could not take it
    return;
  }
  QLineEdit::keyPressEvent(e);
  // Widen with the text, up to the list's right edge.
  const int needed = fontMetrics().horizontalAdvance(this->text()) + 5 + 2 * 3;
  if (needed > width()) resize(std::min(needed, list_->viewport()->width() - x()), height());
}

void CInPlaceEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  // One report per editor. The slots called below, or hide(), may cause another focus change
  // before the deferred deletion takes place.
  if (ended_) return;
  ended_ = true;
  emit endLabelEdit(row_, column_, escape_ ? QString() : text(), escape_);
  hide();
  // Deleted later, since this is still the editor's own event handler.
  deleteLater();
}

CEditListCtrl::CEditListCtrl(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Columns keep the widths they are given, down to nothing.
  header()->setStretchLastSection(false);
  header()->setMinimumSectionSize(0);
}

bool CEditListCtrl::IsEditableColumn(int column) const {
  return std::find(editable_.begin(), editable_.end(), column) != editable_.end();
}

int CEditListCtrl::HitTestEx(const QPoint& point, int* column) const {
  if (column) *column = 0;
  QTreeWidgetItem* item = itemAt(point);
  if (!item) return -1;
  const int row = indexOfTopLevelItem(item);
  // Walks the columns in the order shown, starting left of the viewport by the scrolled amount.
  // With an offset of 30 and widths of 100 and 50, the first column spans -30 to 70, so x = 80
  // hits the second. A shared edge counts for the left column, and a point right of the last
  // column gives -1 even beside a row.
  int x = -header()->offset();
  for (int c = 0; c < columnCount(); ++c) {
    int w = columnWidth(header()->logicalIndex(c));
    if (point.x() >= x && point.x() <= x + w) {
      if (column) *column = header()->logicalIndex(c);
      return row;
    }
    x += w;
  }
  return -1;
}

CInPlaceEdit* CEditListCtrl::EditSubLabel(int row, int column) {
  QTreeWidgetItem* item = topLevelItem(row);
  // Columns narrower than 5 pixels are refused along with cells that do not exist.
  if (!item || column < 0 || column >= columnCount() || columnWidth(column) < 5) return nullptr;
  // All scrolling comes before editor_ is set: scrollContentsBy takes the focus away from a
  // registered editor and would end the new edit at once.
  scrollToItem(item);
  QRect cell = visualRect(indexFromItem(item, column));
  if (cell.left() < 0 || cell.left() > viewport()->width()) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + cell.left());
    // Scrolling moved the cell, so its rectangle has to be fetched again.
    cell = visualRect(indexFromItem(item, column));
  }
  QRect r(cell.left() + 4, cell.top(), 0, cell.height());
  // Clipped to the visible part: a cell ending at 199 in a viewport 150 wide gives min(196, 149) =
  // 149.
  r.setRight(std::min(cell.right() - 3, viewport()->width() - 1));
  auto* editor = new CInPlaceEdit(this, row, column, item->text(column));
  switch (item->textAlignment(column) & Qt::AlignHorizontal_Mask) {
    case Qt::AlignRight: editor->setAlignment(Qt::AlignRight); break;
    case Qt::AlignHCenter: editor->setAlignment(Qt::AlignHCenter); break;
    default: editor->setAlignment(Qt::AlignLeft); break;
  }
  editor->setGeometry(r);
  connect(editor, &CInPlaceEdit::endLabelEdit, this, &CEditListCtrl::OnEndLabelEdit);
  connect(editor, &QObject::destroyed, this, [this, editor] {
    // The deletion is deferred, so another editor may be registered by then; only a pointer to
    // this one is cleared.
    if (editor_ == editor) editor_ = nullptr;
  });
  editor_ = editor;
  editor->show();
  editor->setFocus();
  return editor;
}

void CEditListCtrl::OnEndLabelEdit(int row, int column, const QString& text, bool cancelled) {
  if (editor_ && editor_->Row() == row && editor_->Column() == column) editor_ = nullptr;
  if (cancelled) return;  // Escape: the cell keeps its text
  // The row is looked up again, as it may have been removed while the editor was open.
  if (QTreeWidgetItem* item = topLevelItem(row)) {
    item->setText(column, text);
    emit labelEdited(row, column, text);
  }
}

void CEditListCtrl::mousePressEvent(QMouseEvent* e) {
  QTreeWidget::mousePressEvent(e);
  int column = 0;
  const int row = HitTestEx(e->pos(), &column);
  if (row < 0) return;
  // With label editing switched off, a press in an editable column gets just the base class's
  // handling.
  if (IsEditableColumn(column)) {
    if (editLabels_) EditSubLabel(row, column);
  } else if (QTreeWidgetItem* item = topLevelItem(row)) {
    setCurrentItem(item);
    item->setSelected(true);
  }
}

void CEditListCtrl::scrollContentsBy(int dx, int dy) {
  // The text typed so far is committed, not dropped, since only Escape sets the cancel flag.
  if (editor_) setFocus();  // ends the open edit
  QTreeWidget::scrollContentsBy(dx, dy);
}

// --- CMultiFileDialog --------------------------------------------------------

std::string CollapseDriveRoot(const std::string& path) {
  // Drops the fourth character, so a drive root with a doubled separator and a name after it keeps
  // one separator. The bare root with two separators is 4 characters long and is returned
  // unchanged.
  if (path.size() >= 5 && path.compare(1, 3, ":\\\\") == 0) return path.substr(0, 3) + path.substr(4);
  return path;
}

CMultiFileDialog::CMultiFileDialog(QWidget* parent, const std::string& title, const std::string& filter)
    : dialog_(new QFileDialog(parent, ToQ(title))) {
  dialog_->setObjectName("MultiFileDialog");
  dialog_->setOption(QFileDialog::DontUseNativeDialog);
  dialog_->setAcceptMode(QFileDialog::AcceptOpen);
  dialog_->setFileMode(QFileDialog::ExistingFiles);
  LabelFileDialog(*dialog_);
  dialog_->setNameFilters(ConvertFilter(filter));
}

CMultiFileDialog::~CMultiFileDialog() { delete dialog_; }

int CMultiFileDialog::DoModal() {
  // A cancelled prompt leaves the paths of an earlier run in place.
  if (dialog_->exec() != QDialog::Accepted) return 2;
  paths_.clear();
  for (const QString& f : dialog_->selectedFiles()) paths_.push_back(CollapseDriveRoot(FromQ(f)));
  return 1;
}

}  // namespace qelso::ui
