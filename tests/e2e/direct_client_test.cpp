// The program as an automation server to a client of our own call layer: started for automation,
// reached on the direct connection (or on the bus with QELSO_AUTOMATION_BUS), its members
// answered in its event loop, the window it notifies taken from this client only because the
// transport shows this client's process as the one that started it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/remote.h"
#include "platform/automation/zecom.h"

using namespace automation;
namespace fs = std::filesystem;

namespace {

class NotifyWatch : public QObject {
  Q_OBJECT
 public:
  std::vector<std::vector<long>> notes;
 public slots:
  void Notify(int window, uint code, int pid) {
    notes.push_back({window, static_cast<long>(code), pid});
  }
};

bool DirectWanted() {
  const char* v = std::getenv("QELSO_AUTOMATION_BUS");
  return !(v && *v && std::string(v) != "0");
}

TEST(ProgramServer, ALayerClientDrivesTheProgramAndGetsTheClosingNotification) {
  const fs::path work = fs::path(WORK_DIR) / (DirectWanted() ? "direct" : "bus");
  fs::remove_all(work);
  fs::create_directories(work);
  fs::copy(DEMO_DIR, work / "project", fs::copy_options::recursive);
  const std::string project = (work / "project" / "Demo.qel").string();

  QDBusConnection bus = QDBusConnection::sessionBus();
  NotifyWatch watch;
  ASSERT_TRUE(bus.connect(QString(), QString(), QStringLiteral("org.qelso.Automation.Client"),
                          QStringLiteral("Notify"), &watch, SLOT(Notify(int, uint, int))));

  DispatchPtr root;
  std::string error;
  ASSERT_EQ(CreateRemoteObject("QELSO.Application", QELSO_EXE, {}, root, &error), S_OK) << error;
  EXPECT_EQ(RemoteIsDirect(root.get()), DirectWanted());
  std::uint32_t pid = 0;
  ASSERT_EQ(RemoteServerProcessId(root.get(), pid), S_OK);
  CDispatch app(root.Detach(), TRUE);

  CDispParams path(1);
  path.SetString(0, project.c_str());
  EXPECT_TRUE(app.CallBool("OpenProjectFile", &path));
  EXPECT_EQ(app.GetString("ProjectFile"), project);
  EXPECT_EQ(app.CallLong("GetProcessID"), static_cast<long>(pid));
  EXPECT_FALSE(app.GetBool("IsVisible"));
  CDispParams window(1);
  window.SetLong(0, 4711);
  app.PutProperty("ClientHWnd", &window);
  EXPECT_EQ(app.GetLong("ClientHWnd"), 4711);  // taken: this process started the program

  app.CallMethod("Quit");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (watch.notes.empty() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(watch.notes.size(), 1u);
  EXPECT_EQ(watch.notes[0], (std::vector<long>{4711, 0x2403, static_cast<long>(pid)}));
  app.ReleaseDispatch();
  for (int i = 0;
       i < 500 && bus.interface()->isServiceRegistered(QStringLiteral("QELSO.Application")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(bus.interface()->isServiceRegistered(QStringLiteral("QELSO.Application")));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "direct_client_test.moc"
