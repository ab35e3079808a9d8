// Helpers of the widget tests: answering modal boxes from a timer, loading a
// language module, writing screenshots.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPointer>
#include <gtest/gtest.h>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "app/base/strings.h"

namespace qelso::ui::test {

// Calls act on the next modal widget that opens (polling, up to ~5 s). A
// widget that act leaves open is closed after 2 s, so a failing test ends.
inline void OnNextModal(std::function<void(QWidget*)> act, int attempts = 500) {
  QTimer::singleShot(10, [act, attempts] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      act(w);
      QPointer<QWidget> left(w);
      QTimer::singleShot(2000, [left] {
        if (left && left->isVisible() && QApplication::activeModalWidget() == left) {
          ADD_FAILURE() << "modal " << left->objectName().toStdString() << " left open";
          left->close();
          if (auto* d = qobject_cast<QDialog*>(left.data())) d->reject();
        }
      });
    } else if (attempts > 0) {
      OnNextModal(act, attempts - 1);
    }
  });
}

inline void ClickChild(QWidget* w, const QString& name) {
  if (auto* b = w->findChild<QAbstractButton*>(name)) b->click();
}

inline std::string BinDir() { return QCoreApplication::applicationDirPath().toStdString(); }

inline void LoadModule(const char* name) {
  StringTable t;
  t.LoadFile(BinDir() + "/" + name);
  SetCurrentStrings(t);
}

// <build>/screenshots, or the folder QELSO_SCREENSHOT_DIR names.
inline QString ScreenshotDir() {
  QString dir = qEnvironmentVariableIsEmpty("QELSO_SCREENSHOT_DIR")
                    ? QCoreApplication::applicationDirPath() + "/../screenshots"
                    : qEnvironmentVariable("QELSO_SCREENSHOT_DIR");
  QDir().mkpath(dir);
  return QDir(dir).absolutePath();
}

}  // namespace qelso::ui::test
