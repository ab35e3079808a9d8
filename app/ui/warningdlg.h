// The self-sizing warning box (template 12103) that the utility library asks
// the host to draw.
#pragma once

#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace qelso::ui {

class CWarningDialog : public QDialog {
  Q_OBJECT
 public:
  // text with CR LF line ends; empty caption: the application's name.
  CWarningDialog(QWidget* parent, const std::string& text, const std::string& caption,
                 bool showCancel);
  // 1 OK, 2 Cancel / Escape / close box.
  int Run();

  // Template geometry, for tests.
  static constexpr int kTemplateWidth = 400;
  static constexpr int kTemplateHeight = 121;
  static constexpr int kButtonGap = 15;

 private:
  void FitText();

  QPlainTextEdit* field_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

// Routes the utility library's warning box, string loading and plain
// messages to this application. Returns false when the library is not built in.
bool InstallWarningBoxHost();

}  // namespace qelso::ui
