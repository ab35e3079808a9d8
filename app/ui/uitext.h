// Texts of the loaded language module as Qt strings, and the resource id that
// every widget carries so that tests find it.
#pragma once

#include <QString>
#include <QWidget>

#include "app/base/settings.h"
#include "app/base/strings.h"
#include "app/res/resource.h"

namespace qelso::ui {

inline QString UiText(unsigned id) { return QString::fromStdString(LoadStringId(id)); }
inline QString DialogText(unsigned dlg, unsigned ctrl) {
  return QString::fromStdString(CurrentStrings().Dialog(dlg, ctrl));
}
inline QString MenuText(unsigned menu, unsigned cmd) {
  return QString::fromStdString(CurrentStrings().Menu(menu, cmd));
}
inline QString ToQ(const std::string& s) { return QString::fromStdString(s); }
inline std::string FromQ(const QString& s) { return s.toStdString(); }

// Caption of the program's own boxes: the application name, else the title string.
inline QString BoxCaption() {
  return ToQ(ApplicationName().empty() ? LoadStringId(res::IDS_APP_TITLE) : ApplicationName());
}

// The widget's object name is its resource id.
inline void SetResourceId(QWidget* w, unsigned id) {
  w->setObjectName(QString::number(id));
  w->setProperty("resourceId", id);
}
template <class W>
W* FindById(QWidget* parent, unsigned id) {
  return parent->findChild<W*>(QString::number(id));
}

}  // namespace qelso::ui
