// The program started interactively where there is no session bus (the test runs with
// DBUS_SESSION_BUS_ADDRESS on a socket that does not exist), with the program's own Qt
// services: the message box is answered by a timer, as a user would after reading it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <string>

#include "app/ui/appservices.h"
#include "app/ui/panelrunners.h"
#include "app/ui/qelsoapp.h"

namespace qelso::ui {
namespace {

TEST(NoSessionBus, InteractiveStartListsEverySiblingAsMissingInOneMessageAndEnds) {
  ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
  QtApplicationServices services;
  BindProjectManager();
  std::vector<std::string> texts;
  QTimer answer;
  answer.setInterval(100);
  QObject::connect(&answer, &QTimer::timeout, [&texts] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      texts.push_back(box->text().toStdString());
      box->accept();
    }
  });
  answer.start();
  const auto start = std::chrono::steady_clock::now();
  bool started = true;
  {
    CQELSOApp app({DEMO_DIR "/Demo.qel"});
    started = app.InitInstance();
    app.ExitInstance();
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  answer.stop();
  EXPECT_FALSE(started);
  ASSERT_EQ(texts.size(), 1u);
  for (const char* name : {"TEMBRA", "TOWYX", "MAWYX"})
    EXPECT_NE(texts[0].find(name), std::string::npos) << name << " in " << texts[0];
  // Nothing waits for a bus that is not there.
  EXPECT_LT(seconds, 20);
}

}  // namespace
}  // namespace qelso::ui
