// Building blocks the program's dialogs share: widgets that carry their resource id, the
// right-aligned button row, the place of a dialog on the screen, and the command boundary
// of a slot.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <type_traits>

#include "app/base/errors.h"
#include "app/base/uiservices.h"
#include "app/ui/uitext.h"
#include "platform/automation/zecom.h"

namespace qelso::ui {

// A child widget with its resource id; a button also gets its text. Widgets whose
// constructor wants a text first (the icon button) start with none.
template <class W>
W* Make(QWidget* parent, unsigned id, const QString& text = QString()) {
  W* w;
  if constexpr (std::is_constructible_v<W, QWidget*>)
    w = new W(parent);
  else
    w = new W(QString(), parent);
  SetResourceId(w, id);
  if constexpr (std::is_base_of_v<QAbstractButton, W>) w->setText(text);
  return w;
}

// The static text of a dialog's control in the loaded language.
inline QLabel* Label(QWidget* parent, unsigned dlg, unsigned id) {
  auto* l = new QLabel(DialogText(dlg, id), parent);
  SetResourceId(l, id);
  return l;
}

// The buttons in order at the right of a row.
inline QHBoxLayout* ButtonRow(std::initializer_list<QWidget*> buttons) {
  auto* h = new QHBoxLayout;
  h->addStretch();
  for (QWidget* b : buttons) h->addWidget(b);
  return h;
}

// The owner's window while it is on the screen, else none. The main window stays hidden
// until start-up ends, and a window never shown has its place in the screen's corner.
inline QWidget* ShownWindow(QWidget* owner) {
  QWidget* w = owner ? owner->window() : nullptr;
  return w && w->isVisible() && !w->isMinimized() ? w : nullptr;
}

// Places w (before it shows) centred on its owner (its parent unless given) while the owner
// is on the screen, else on the screen, and inside that screen's work area.
inline void CentreOnOwner(QWidget* w, QWidget* owner = nullptr) {
  if (!w->testAttribute(Qt::WA_Resized)) w->adjustSize();
  QWidget* over = ShownWindow(owner ? owner : w->parentWidget());
  QScreen* screen = over ? over->screen() : w->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect work = screen ? screen->availableGeometry() : QRect();
  const QRect area = over ? over->frameGeometry() : work;
  if (!area.isValid()) return;
  QRect r(QPoint(0, 0), w->size());
  r.moveCenter(area.center());
  if (work.isValid()) {
    r.moveLeft(std::max(work.left(), std::min(r.left(), work.right() + 1 - r.width())));
    r.moveTop(std::max(work.top(), std::min(r.top(), work.bottom() + 1 - r.height())));
  }
  w->move(r.topLeft());
}

// The window a message box belongs to: the active window (a modeless dialog the user works
// in, so that the focus comes back to it), else the modal dialog, else the main window
// while it is shown; none centres the box on the screen.
inline QWidget* BoxOwner(QWidget* mainWindow) {
  if (QWidget* w = ShownWindow(QApplication::activeWindow())) return w;
  if (QWidget* w = ShownWindow(QApplication::activeModalWidget())) return w;
  return ShownWindow(mainWindow);
}

// The command boundary of a slot: a reported failure ends the action silently, a server's
// exception shows its description, nothing leaves into the event loop.
template <class F>
void Guarded(F f) {
  try {
    f();
  } catch (const CUserException&) {
  } catch (const COleDispatchException& e) {
    AfxMessageBox(e.m_strDescription, MB_OK | MB_ICONEXCLAMATION);
  } catch (const std::exception& e) {
    AfxMessageBox(e.what(), MB_OK | MB_ICONEXCLAMATION);
  }
}

}  // namespace qelso::ui
