// Reusable controls: coloured step buttons, icon buttons, a list with
// in-place editing of chosen columns, and the multi-selection file prompt.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdint>
#include <string>
#include <vector>

class QFileDialog;

namespace qelso::ui {

// 0x00BBGGRR, the colour values the front panel stores.
QColor FromColorRef(uint32_t colorref);

class CColorButton : public QPushButton {
  Q_OBJECT
 public:
  explicit CColorButton(const QString& text = QString(), QWidget* parent = nullptr);
  // Text and face colour of the enabled button; repaints.
  void SetColors(const QColor& text, const QColor& face);
  void ResetColors();
  QColor TextColor() const { return text_; }
  QColor FaceColor() const { return face_; }
  // Caption layout flags (the owner-draw button's styles).
  enum Style : unsigned { Left = 0x100, Right = 0x200, Center = 0x300, Top = 0x400, Bottom = 0x800, MultiLine = 0x2000 };
  void SetCaptionStyle(unsigned style) { style_ = style; update(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void DrawCaption(QPainter& p, const QRect& r, const QColor& color);
  QColor text_, face_, disabledFace_, light_, highlight_, shadow_, darkShadow_;
  unsigned style_ = 0;
};

class CSXButton : public QPushButton {
  Q_OBJECT
 public:
  explicit CSXButton(const QString& text = QString(), QWidget* parent = nullptr);
  // Icon by resource id at that size; false when there is none.
  bool SetIcon(unsigned resourceId, int width, int height);
  void SetIconImage(const QIcon& icon, int width, int height);
  // Back to automatic layout; returns the previous gap.
  int SetImageTextGap(int gap);
  void SetDefaultOutline(bool on) { defaultOutline_ = on; update(); }
  // Where the last paint put image and caption (client coordinates).
  QPoint ImagePos() const { return imagePos_; }
  QPoint CaptionPos() const { return captionPos_; }
  QSize ImageSize() const { return imageSize_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool autoLayout_ = true;
  int margin_ = 4;
  int gap_ = 8;
  QIcon icon_;
  QSize imageSize_;
  bool defaultOutline_ = false;
  QPoint imagePos_, captionPos_;
};

class CEditListCtrl;

class CInPlaceEdit : public QLineEdit {
  Q_OBJECT
 public:
  CInPlaceEdit(CEditListCtrl* list, int row, int column, const QString& text);
  int Row() const { return row_; }
  int Column() const { return column_; }

 signals:
  // text is null when the edit was ended with Escape.
  void endLabelEdit(int row, int column, const QString& text, bool cancelled);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool event(QEvent* e) override;

 private:
  CEditListCtrl* list_;
  int row_, column_;
  bool escape_ = false;
  bool ended_ = false;
};

class CEditListCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  explicit CEditListCtrl(QWidget* parent = nullptr);
  void AddEditableColumn(int column) { editable_.push_back(column); }
  bool IsEditableColumn(int column) const;
  // The edit-labels style: without it no cell is edited.
  void SetEditLabels(bool on) { editLabels_ = on; }
  // Row under the point (viewport coordinates) and its column; -1 when none.
  int HitTestEx(const QPoint& point, int* column) const;
  // Opens the editor on a cell; nullptr when that cannot be done.
  CInPlaceEdit* EditSubLabel(int row, int column);
  CInPlaceEdit* ActiveEditor() const { return editor_; }

 signals:
  void labelEdited(int row, int column, const QString& text);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void OnEndLabelEdit(int row, int column, const QString& text, bool cancelled);
  std::vector<int> editable_;
  bool editLabels_ = true;
  CInPlaceEdit* editor_ = nullptr;
};

// "C:\\\\x" (a drive root joined with a second separator) as "C:\\x".
std::string CollapseDriveRoot(const std::string& path);

class CMultiFileDialog {
 public:
  CMultiFileDialog(QWidget* parent, const std::string& title, const std::string& filter);
  ~CMultiFileDialog();
  // 1 OK, 2 Cancel.
  int DoModal();
  const std::vector<std::string>& Paths() const { return paths_; }
  QFileDialog* Dialog() const { return dialog_; }

 private:
  QFileDialog* dialog_;
  std::vector<std::string> paths_;
};

}  // namespace qelso::ui
