// Building blocks the program's dialogs share: widgets that carry their resource id, the
// right-aligned button row, and the command boundary of a slot.
#pragma once

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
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
