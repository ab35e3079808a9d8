// The latest-version check against a stand-in HTTP server on the loopback interface.
// The server answers 400 to any request that is not the program's GET of
// "/software/qelso2.txt?<0..59>&<MENU|AUTO>" with the agent "GetZeLastVer", so every
// case also checks the request.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <cstdlib>
#include <memory>

#include "app/base/appstate.h"
#include "app/base/settings.h"
#include "app/base/uiservices.h"
#include "app/base/version.h"
#include "app/res/resource.h"
#include "app/ui/versioncheck.h"

namespace qelso::ui {
namespace {

// The tests fill this by position, as in {200, "", true}, so the order of the fields matters. It
// applies to well-formed requests only.
struct Answer {
  int status = 200;
  QByteArray body;
  bool silent = false;  // accepts the connection and never answers
  QByteArray location;  // for a redirect
};

// The defaults describe a request line that did not match: no mode, and seconds -1, which no real
// request can carry.
struct SeenRequest {
  bool wellFormed = false;
  QString mode;
  int seconds = -1;
};

class VersionServer : public QObject {
  Q_OBJECT
 public:
  VersionServer() {
    connect(&server_, &QTcpServer::newConnection, this, &VersionServer::OnConnection);
    // Port 0 lets the system pick a free port, which Port() then reports, so parallel runs do not
    // collide.
    listening_ = server_.listen(QHostAddress::LocalHost, 0);
  }
  bool Listening() const { return listening_; }
  uint16_t Port() const { return server_.serverPort(); }
  void SetAnswer(const Answer& a) { answer_ = a; }
  // Counts accepted connections even if no request follows, so zero proves that the program did
  // not contact the server at all.
  int Connections() const { return connections_; }
  const std::vector<SeenRequest>& Requests() const { return requests_; }

 private:
  void OnConnection() {
    while (QTcpSocket* s = server_.nextPendingConnection()) {
      ++connections_;
      // One buffer per connection, gone with it.
      auto head = std::make_shared<QByteArray>();
      connect(s, &QTcpSocket::readyRead, this, [this, s, head] { OnRead(s, *head); });
      // Sockets are released as their connections end, not when the server is destroyed.
      connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
  }
  // A request may arrive in pieces, so bytes are collected until the blank line that ends the
  // headers. If the first piece stops after the request line, that call returns without a reply
  // and the next one answers. The guard at the top prevents a second answer to late bytes.
  void OnRead(QTcpSocket* s, QByteArray& head) {
    if (head.contains("\r\n\r\n")) return;  // answered already
    head += s->readAll();
    if (!head.contains("\r\n\r\n")) return;
    SeenRequest seen = Parse(head);
    // Malformed requests are stored too, so a test can see them in addition to the 400 reply.
    requests_.push_back(seen);
    if (!seen.wellFormed) return Reply(s, 400, "bad request\n", {});
    // The connection stays open without a reply, so it is the client's timeout that has to end the
    // wait.
    if (answer_.silent) return;
    Reply(s, answer_.status, answer_.body, answer_.location);
  }
  // Splitting at the line feed leaves the carriage return on each line, which is why the pattern
  // ends in \r. Two digits would also allow 60 to 99: "?75&MENU" matches and stores 75, but the
  // range check at the end keeps wellFormed false.
  static SeenRequest Parse(const QByteArray& head) {
    SeenRequest seen;
    const QList<QByteArray> lines = head.split('\n');
    static const QRegularExpression requestLine(
        R"(^GET /software/qelso2\.txt\?(\d{1,2})&(MENU|AUTO) HTTP/1\.[01]\r$)");
    const auto m = requestLine.match(QString::fromLatin1(lines.value(0)));
    if (!m.hasMatch()) return seen;
    seen.seconds = m.captured(1).toInt();
    seen.mode = m.captured(2);
    bool agent = false;
    // Trimming removes the carriage return. Lower-casing makes the comparison ignore case in the
    // value as well as in the header name.
    for (const QByteArray& l : lines)
      if (l.trimmed().toLower() == "user-agent: getzelastver") agent = true;
    seen.wellFormed = agent && seen.seconds >= 0 && seen.seconds <= 59;
    return seen;
  }
  static void Reply(QTcpSocket* s, int status, const QByteArray& body, const QByteArray& location) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
    if (!location.isEmpty()) out += "Location: " + location + "\r\n";
    out += "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
    s->write(out);
    // Closes only after the pending bytes are written, so the reply is not cut short.
    s->disconnectFromHost();
  }

  QTcpServer server_;
  bool listening_ = false;
  Answer answer_;
  int connections_ = 0;
  std::vector<SeenRequest> requests_;
};

// Receives what the desktop would open in a browser.
class BrowserStandIn : public QObject {
  Q_OBJECT
 public:
  // The handler is registered for the whole process and finds the method by its name, so "Open"
  // must match an invokable method of this class.
  BrowserStandIn() {
    QDesktopServices::setUrlHandler("http", this, "Open");
    QDesktopServices::setUrlHandler("https", this, "Open");
  }
  // The registration would otherwise outlive the object it points to.
  ~BrowserStandIn() override {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }
  Q_INVOKABLE void Open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
  std::vector<std::string> opened;
};

// The program's four version numbers, to build server lines around them.
struct LocalVersion {
  unsigned major, minor, revision, build;
  // Each 32-bit half holds two 16-bit numbers, the first in the upper bits: 0x00020001 gives major
  // 2 and minor 1.
  static LocalVersion Read() {
    CVerRes v;
    v.Load(ProgramModulePath());
    return {v.VersionMS() >> 16, v.VersionMS() & 0xFFFF, v.VersionLS() >> 16,
            v.VersionLS() & 0xFFFF};
  }
  // Version 2.1.0 with build 345 gives "210B346" for deltas 0 and 1. The build is made signed
  // first, so a delta of -1 on build 0 gives -1 and not a huge number.
  std::string Compact(int revisionDelta, int buildDelta) const {
    return std::to_string(major) + std::to_string(minor) +
           std::to_string(revision + revisionDelta) + "B" +
           std::to_string(static_cast<int>(build) + buildDelta);
  }
};

class VersionCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment could otherwise come between the program and the loopback
    // server.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(v);
    // An in-memory store takes over, so the tests neither read nor change the user's settings.
    previousStore_ = SetSettingsStore(&store_);
    interactive_ = AppState().m_bInteractive;
    // Needed because the start-up check does nothing in a non-interactive run.
    AppState().m_bInteractive = true;
    ASSERT_TRUE(server_.Listening());
    site_.host = "127.0.0.1";
    site_.port = server_.Port();
    site_.productPage = "http://127.0.0.1/software/QELSO2.html";
    site_.timeoutMs = 400;
    local_ = LocalVersion::Read();
    // An empty version would count as build 0, and the cases built around the local build would no
    // longer mean what their names say.
    ASSERT_FALSE(ProgramCompactVersion().empty());
  }
  // The store is a member of the fixture, so the global pointer has to leave it before the fixture
  // is destroyed.
  void TearDown() override {
    SetSettingsStore(previousStore_);
    AppState().m_bInteractive = interactive_;
  }
  // Runs the start-up check to its end; the time it took to return.
  qint64 RunStartup(const CLatestVersionSite& site) {
    QElapsedTimer t;
    t.start();
    // The pointer becomes null when the request object is deleted, which marks the end of the
    // check. It is null from the start if no request was made.
    QPointer<CLatestVersionRequest> pending = CheckLatestVersionAtStartup(site, kLatestVersionPath);
    // Taken before any waiting, so it measures only how long the caller was held up.
    const qint64 returned = t.elapsed();
    if (pending) EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isNull(); }, 5000));
    QTest::qWait(20);  // the question comes after the request is gone
    return returned;
  }

  MemorySettingsStore store_;
  ISettingsStore* previousStore_ = nullptr;
  bool interactive_ = false;
  VersionServer server_;
  BrowserStandIn browser_;
  CLatestVersionSite site_;
  LocalVersion local_{};
};

struct Case {
  const char* name;
  std::function<Answer(const LocalVersion&)> answer;
  // 1 for a newer build, 0 for one that is not newer, -1 when there is no usable answer.
  int result;  // of the comparison
};

// Only the build number decides, so a higher revision with a build one below gives 0. Several
// failing cases carry a newer version on purpose: if the status, the redirect or the length limit
// were ignored, they would give 1 instead of -1. The answers are functions because the local
// version is read at run time.
const Case kCases[] = {
    {"newer build",
     [](const LocalVersion& v) {
       return Answer{200, QByteArray::fromStdString(v.Compact(0, 1) + "\r\n")};
     },
     1},
    {"same version",
     [](const LocalVersion& v) {
       return Answer{200, QByteArray::fromStdString(v.Compact(0, 0) + "\r\n")};
     },
     0},
    {"higher revision, build one below",
     [](const LocalVersion& v) {
       return Answer{200, QByteArray::fromStdString(v.Compact(1, -1) + "\r\n")};
     },
     0},
    {"higher revision, build one above",
     [](const LocalVersion& v) {
       return Answer{200, QByteArray::fromStdString(v.Compact(1, 1) + "\n")};
     },
     1},
    {"only the first line counts",
     [](const LocalVersion& v) {
       return Answer{
           200, QByteArray::fromStdString(v.Compact(0, 0) + "\r\n" + v.Compact(0, 9) + "\r\n")};
     },
     0},
    {"line without line end",
     [](const LocalVersion& v) {
       return Answer{200, QByteArray::fromStdString(v.Compact(0, 1))};
     },
     1},
    {"empty first line",
     [](const LocalVersion& v) {
       return Answer{200, QByteArray::fromStdString("\r\n" + v.Compact(0, 1) + "\r\n")};
     },
     -1},
    {"empty body",
     [](const LocalVersion&) {
       return Answer{200, ""};
     },
     -1},
    {"first line no version text",
     [](const LocalVersion&) {
       return Answer{200, "<!DOCTYPE html>\r\n<html>B99</html>\r\n"};
     },
     -1},
    {"over-long first line",
     [](const LocalVersion& v) {
       return Answer{200,
                     QByteArray::fromStdString(v.Compact(0, 1) + std::string(300, ' ') + "\n")};
     },
     -1},
    {"status 404 with a newer line",
     [](const LocalVersion& v) {
       return Answer{404, QByteArray::fromStdString(v.Compact(0, 1) + "\r\n")};
     },
     -1},
    {"redirect is not followed",
     [](const LocalVersion& v) {
       return Answer{302, QByteArray::fromStdString(v.Compact(0, 1) + "\r\n"), false,
                     "/software/qelso2.txt?1&MENU"};
     },
     -1},
    {"server never answers",
     [](const LocalVersion&) {
       return Answer{200, "", true};
     },
     -1},
};

TEST_F(VersionCheck, MenuCheckShowsOneMessagePerAnswerAndStartupOnlyAsksForNewer) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Answer answer = c.answer(local_);
    server_.SetAnswer(answer);
    // A server that answers gets time enough on a loaded machine; one that never does
    // ends at the timeout.
    site_.timeoutMs = answer.silent ? 1500 : 8000;
    // The server keeps its requests across all cases, so counts are relative: one more after the
    // menu check, two more after the start-up check.
    const size_t before = server_.Requests().size();
    ScopedScriptedUi ui;
    // Queued in every case but used only if the question appears; the scripted services are new
    // for each case, so nothing left over reaches the next one.
    ui->QueueAnswer(res::IDP_NEWER_VERSION, IDYES);
    browser_.opened.clear();
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(CheckLatestVersionFromMenu(site_, kLatestVersionPath), c.result);
    EXPECT_LT(t.elapsed(), site_.timeoutMs + 2000);
    const unsigned expected = c.result == 1   ? res::IDP_NEWER_VERSION
                              : c.result == 0 ? res::IDP_UP_TO_DATE
                                              : res::IDP_VERSION_CHECK_FAILED;
    EXPECT_EQ(ui->shownIds(), std::vector<unsigned>{expected});
    // The wait cursor has to be released on the failing paths too, including the timeout.
    EXPECT_EQ(ui->waitCursorDepth(), 0);
    ASSERT_EQ(server_.Requests().size(), before + 1) << "exactly one request, not followed";
    EXPECT_TRUE(server_.Requests().back().wellFormed);
    EXPECT_EQ(server_.Requests().back().mode, "MENU");
    EXPECT_EQ(browser_.opened, c.result == 1 ? std::vector<std::string>{site_.productPage}
                                             : std::vector<std::string>{});

    // Removes the menu check's message, so the start-up check is judged alone. It asks about a
    // newer version but stays silent when the program is up to date or the check fails.
    ui->ClearShown();
    ui->QueueAnswer(res::IDP_NEWER_VERSION, IDYES);
    browser_.opened.clear();
    const qint64 returned = RunStartup(site_);
    EXPECT_LT(returned, 1000) << "the start-up check waits for nobody";
    ASSERT_EQ(server_.Requests().size(), before + 2);
    EXPECT_EQ(server_.Requests().back().mode, "AUTO");
    EXPECT_EQ(ui->shownIds(), c.result == 1 ? std::vector<unsigned>{res::IDP_NEWER_VERSION}
                                            : std::vector<unsigned>{});
    EXPECT_EQ(browser_.opened, c.result == 1 ? std::vector<std::string>{site_.productPage}
                                             : std::vector<std::string>{});
  }
}

TEST_F(VersionCheck, NoAnswerEndsAtTheTimeout) {
  server_.SetAnswer({200, "", true});
  // A marker text: a failed fetch must leave the caller's string as it was.
  std::string line = "unchanged";
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(FetchLatestVersion(site_, kLatestVersionPath, kModeMenu, line));
  // With the fixture's 400 ms the call has to take between 350 and 2400 ms; the 50 ms below allow
  // for an imprecise timer.
  EXPECT_GE(t.elapsed(), site_.timeoutMs - 50);
  EXPECT_LT(t.elapsed(), site_.timeoutMs + 2000);
  EXPECT_EQ(line, "unchanged");
  // A timeout must not lead to a second attempt.
  EXPECT_EQ(server_.Connections(), 1);
}

TEST_F(VersionCheck, TheDefaultTimeoutIsAFewSeconds) {
  EXPECT_GE(kLatestVersionTimeoutMs, 2000);
  EXPECT_LE(kLatestVersionTimeoutMs, 10000);
  EXPECT_EQ(CLatestVersionSite{}.timeoutMs, kLatestVersionTimeoutMs);
  EXPECT_EQ(CLatestVersionSite{}.port, 80);
}

TEST_F(VersionCheck, DeclinedNewerVersionOpensNothing) {
  server_.SetAnswer({200, QByteArray::fromStdString(local_.Compact(0, 1))});
  ScopedScriptedUi ui;
  ui->QueueAnswer(res::IDP_NEWER_VERSION, IDNO);
  // Still 1 after a refusal: the result tells how the versions compare, not what the user chose.
  EXPECT_EQ(CheckLatestVersionFromMenu(site_, kLatestVersionPath), 1);
  EXPECT_TRUE(browser_.opened.empty());
}

TEST_F(VersionCheck, NothingIsRequestedWithoutHostOrSwitchedOffOrNonInteractive) {
  server_.SetAnswer({200, QByteArray::fromStdString(local_.Compact(0, 1))});
  // Without a host the menu check reports a failure, because the user asked for it, while the
  // start-up check returns null and adds no message.
  CLatestVersionSite noHost = site_;
  noHost.host.clear();
  {
    ScopedScriptedUi ui;
    EXPECT_EQ(CheckLatestVersionFromMenu(noHost, kLatestVersionPath), -1);
    EXPECT_EQ(ui->shownIds(), std::vector<unsigned>{res::IDP_VERSION_CHECK_FAILED});
    EXPECT_EQ(CheckLatestVersionAtStartup(noHost, kLatestVersionPath), nullptr);
    EXPECT_EQ(ui->shownIds().size(), 1u);
  }
  {
    ScopedScriptedUi ui;
    SetAutoCheckLastVer(0);
    EXPECT_EQ(CheckLatestVersionAtStartup(site_, kLatestVersionPath), nullptr);
    // Switched on again before the interactive flag is cleared, so each condition is tested alone.
    SetAutoCheckLastVer(1);
    AppState().m_bInteractive = false;
    EXPECT_EQ(CheckLatestVersionAtStartup(site_, kLatestVersionPath), nullptr);
    // Gives a request that was started by mistake time to reach the server before the connections
    // are counted.
    QTest::qWait(100);
    EXPECT_TRUE(ui->shownIds().empty());
  }
  EXPECT_EQ(server_.Connections(), 0);
  // The same site with the switch on and interactive does reach the server.
  AppState().m_bInteractive = true;
  ScopedScriptedUi ui;
  ui->QueueAnswer(res::IDP_NEWER_VERSION, IDNO);
  RunStartup(site_);
  EXPECT_EQ(server_.Connections(), 1);
  EXPECT_EQ(ui->shownIds(), std::vector<unsigned>{res::IDP_NEWER_VERSION});
}

TEST_F(VersionCheck, SiteComesFromSettingsWithoutABuiltInAddress) {
  // The store is still empty here, so any address found would have to be built into the program.
  CLatestVersionSite none = LatestVersionSiteFromSettings();
  EXPECT_EQ(none.host, "");
  EXPECT_EQ(none.productPage, "");
  {
    // The commands on the settings' site: no host, failure from the menu, no page.
    ScopedScriptedUi ui;
    OnCheckLatestVersion();
    EXPECT_EQ(ui->shownIds(), std::vector<unsigned>{res::IDP_VERSION_CHECK_FAILED});
    EXPECT_EQ(StartupLatestVersionCheck(), nullptr);
    OnShowHistory();
    EXPECT_TRUE(browser_.opened.empty());
  }
  ASSERT_TRUE(store_.WriteString(kMakerKey, kLastVerHostValue, "updates.test"));
  // With only a host stored, the port falls back to 80 and the product page is built from the host
  // name.
  CLatestVersionSite derived = LatestVersionSiteFromSettings();
  EXPECT_EQ(derived.host, "updates.test");
  EXPECT_EQ(derived.port, 80);
  EXPECT_EQ(derived.productPage, "http://updates.test/software/QELSO2.html");
  // A stored page takes precedence over the one derived from the host.
  ASSERT_TRUE(store_.WriteString(kMakerKey, kProductPageValue, "https://pages.test/qelso"));
  EXPECT_EQ(LatestVersionSiteFromSettings().productPage, "https://pages.test/qelso");
  OnShowHistory();
  EXPECT_EQ(browser_.opened, std::vector<std::string>{"https://pages.test/qelso#his"});
}

TEST_F(VersionCheck, AutoCheckCommandTogglesTheStoredSwitch) {
  EXPECT_TRUE(AutoCheckLatestVersionChecked());  // missing value counts as on
  OnAutoCheckLatestVersion();
  // Neither 0 nor 1, so a read that leaves the variable alone cannot pass for a stored switch.
  uint32_t v = 7;
  ASSERT_TRUE(store_.ReadDword(kMakerKey, kAutoCheckLastVerValue, v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(AutoCheckLatestVersionChecked());
  OnAutoCheckLatestVersion();
  ASSERT_TRUE(store_.ReadDword(kMakerKey, kAutoCheckLastVerValue, v));
  EXPECT_EQ(v, 1u);
}

// The build is the number after the first B, or the leading number if there is no B: "1B2B3" gives
// 2 and "345" gives 345. Trailing text is ignored and overflow stops at INT_MAX. A version text
// must be digits, one B and digits; blanks around it are allowed, but not inside, so "1 0B2" has
// build 2 yet is no version text.
TEST(VersionText, BuildNumbersAndVersionTexts) {
  struct {
    const char* text;
    int build;
    bool version;
  } cases[] = {
      {"210B345", 345, true}, {"210B345\r", 345, true},
      {" 100B2 ", 2, true},   {"345", 345, false},
      {"", 0, false},         {"B12", 12, false},
      {"100B", 0, false},     {"1B2B3", 2, false},
      {"12B3x", 3, false},    {"1B99999999999", INT_MAX, true},
      {"<html>", 0, false},   {"1 0B2", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseBuildNumber(c.text), c.build);
    EXPECT_EQ(IsVersionText(c.text), c.version);
  }
  // A program without a version block reads as build 0: any server build above counts.
  EXPECT_EQ(CompareVersionLine("", "100B1"), 1);
  EXPECT_EQ(CompareVersionLine("", "100B0"), 0);
  EXPECT_EQ(CompareVersionLine("210B345", "211B344"), 0);
  EXPECT_EQ(CompareVersionLine("210B345", "200B346"), 1);
}

}  // namespace
}  // namespace qelso::ui

#include "versioncheck_test.moc"
