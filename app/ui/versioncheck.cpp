/*
 * Asks a configured HTTP server for one line of version text and compares its build number with
 * the program's own. A request object runs the GET and reports at most once through its signal,
 * settled by arriving data, the end of the reply or a timeout, whichever decides first. The menu
 * check wraps that signal in a local event loop and waits for it; the start-up check returns at
 * once and reacts when the signal comes. Both use the same comparison, whose -1, 0 or 1 decides
 * what the user is told.
 */
#include "app/ui/versioncheck.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <climits>

#include "app/base/appstate.h"
#include "app/base/settings.h"
#include "app/base/uiservices.h"
#include "app/base/version.h"
#include "app/res/resource.h"

namespace qelso::ui {

namespace {

// The proxies the desktop is configured with (http_proxy, no_proxy), per request.
class SystemProxyFactory : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    return systemProxyForQuery(query);
  }
};

std::string Trimmed(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  // Text of white space only must stop here: substr with npos as its start would throw.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Plain ASCII range test: it does not depend on the locale and takes negative char values, which
// std::isdigit does not.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "Software\Dravenhall" becomes "Dravenhall"; a key without the prefix is returned whole.
std::string MakerKeyBelowSoftware() {
  const std::string key = kMakerKey;
  const std::string prefix = "Software\\";
  return key.compare(0, prefix.size(), prefix) == 0 ? key.substr(prefix.size()) : key;
}

}  // namespace

CLatestVersionSite LatestVersionSiteFromSettings() {
  CLatestVersionSite site;
  const std::string key = MakerKeyBelowSoftware();
  site.host = ReadRegistryString(key, kLastVerHostValue);
  site.productPage = ReadRegistryString(key, kProductPageValue);
  if (site.productPage.empty() && !site.host.empty())
    site.productPage = "http://" + site.host + "/" + kProductPagePath;
  return site;
}

// --- the request -----------------------------------------------------------------------------

CLatestVersionRequest::CLatestVersionRequest(QObject* parent) : QObject(parent) {}

// Disconnected first, because abort() makes the reply emit finished, which would lead through
// OnData to a signal from an object being destroyed.
CLatestVersionRequest::~CLatestVersionRequest() {
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
  }
}

bool CLatestVersionRequest::Start(const CLatestVersionSite& site, const std::string& path,
                                  const char* mode) {
  // A set manager_ marks the object as used: each one makes a single request. The refusals up to
  // the URL test leave it unset.
  if (manager_ || site.host.empty()) return false;
  // "%s?%d&%s": the seconds of the local time keep caches from answering.
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  // Strict mode refuses a malformed host instead of repairing it; the host is then empty and the
  // test below returns false.
  url.setHost(QString::fromStdString(site.host), QUrl::StrictMode);
  url.setPort(site.port);
  url.setPath(QLatin1Char('/') + QString::fromStdString(path));
  // At 12:30:07 the menu check's query is "7&MENU".
  url.setQuery(QStringLiteral("%1&%2").arg(QTime::currentTime().second()).arg(QLatin1String(mode)));
  if (!url.isValid() || url.host().isEmpty()) return false;

  manager_ = new QNetworkAccessManager(this);
  // The manager takes ownership of the factory, and is itself a child of this object.
  manager_->setProxyFactory(new SystemProxyFactory);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kLatestVersionAgent));
  // A redirect would let the answer choose where the request goes.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  reply_ = manager_->get(request);
  // The reply stops reading once a line's worth is buffered.
  reply_->setReadBufferSize(kLatestVersionMaxLine + 1);
  connect(reply_, &QNetworkReply::readyRead, this, &CLatestVersionRequest::OnData);
  connect(reply_, &QNetworkReply::finished, this, &CLatestVersionRequest::OnData);
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] { Finish(false, ""); });
  // Started once and not restarted by incoming data, so a server that trickles bytes cannot
  // stretch the limit.
  timer_->start(site.timeoutMs);
  return true;
}

// Serves both new data and the end of the reply. The bytes are only peeked at, so each call sees
// the line from its beginning and no partial text has to be kept.
void CLatestVersionRequest::OnData() {
  if (done_ || !reply_) return;
  const bool complete = reply_->isFinished();
  if (complete && reply_->error() != QNetworkReply::NoError) return Finish(false, "");
  const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // No status yet means the headers have not arrived: wait for more, unless the reply is already
  // over.
  if (!status.isValid()) {
    if (complete) Finish(false, "");
    return;
  }
  // Redirects end here too, as they are not followed and their status is not 200.
  if (status.toInt() != 200) return Finish(false, "");
  // One byte more than the limit tells the cases apart: 256 bytes without a newline may still be a
  // full line whose newline comes next, 257 are too many.
  const QByteArray data = reply_->peek(kLatestVersionMaxLine + 1);
  int end = data.indexOf('\n');
  if (end < 0) {
    if (data.size() > kLatestVersionMaxLine) return Finish(false, "");
    if (!complete) return;  // the line goes on
    // A finished answer without a newline counts as one line up to its last byte.
    end = static_cast<int>(data.size());
  }
  if (end > kLatestVersionMaxLine) return Finish(false, "");
  QByteArray line = data.left(end);
  if (line.endsWith('\r')) line.chop(1);
  Finish(true, line.toStdString());
}

// The first outcome wins. State is settled and the reply detached before the signal goes out, so a
// receiver finds IsDone() true and later data or a timeout changes nothing. The reply is deleted
// later because this often runs inside one of its own signals.
void CLatestVersionRequest::Finish(bool ok, const std::string& line) {
  if (done_) return;
  done_ = true;
  if (timer_) timer_->stop();
  if (reply_) {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    // Deleting the reply closes its connection; an abort here would report a second
    // error for an answer Qt has already failed (a 404).
    reply->deleteLater();
  }
  emit finished(ok, line);
}

bool FetchLatestVersion(const CLatestVersionSite& site, const std::string& path, const char* mode,
                        std::string& line) {
  CLatestVersionRequest request;
  QEventLoop loop;
  bool ok = false;
  std::string got;
  QObject::connect(&request, &CLatestVersionRequest::finished, &loop,
                   [&](bool success, const std::string& text) {
                     ok = success;
                     got = text;
                     loop.quit();
                   });
  // A failed start emits nothing, so the loop must not be entered. The same holds for a request
  // already done: a quit() before exec() is lost, and the loop would wait forever. On failure the
  // caller's line stays as it was.
  if (!request.Start(site, path, mode)) return false;
  // The user cannot start a second command while the program waits.
  if (!request.IsDone()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (ok) line = got;
  return ok;
}

// --- comparison ------------------------------------------------------------------------------

bool IsVersionText(const std::string& text) {
  // "210B345" passes; "B345", "210B", "2.1B345" and "1B2B3" do not.
  const std::string t = Trimmed(text);
  const size_t b = t.find('B');
  if (b == std::string::npos || b == 0 || b + 1 == t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (i != b && !IsDigit(t[i])) return false;
  return true;
}

// "210B345" and "345" both give 345; text without a digit at the starting point gives 0.
int ParseBuildNumber(const std::string& text) {
  const size_t b = text.find('B');
  long long v = 0;
  for (size_t i = b == std::string::npos ? 0 : b + 1; i < text.size() && IsDigit(text[i]); ++i) {
    v = v * 10 + (text[i] - '0');
    // Tested after each digit, so v is at most INT_MAX before the next step and the multiplication
    // cannot overflow long long.
    if (v > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(v);
}

std::string ProgramCompactVersion() {
  CVerRes res;
  res.Load(ProgramModulePath());
  return res.GetCompactVersion();
}

int CompareVersionLine(const std::string& localCompact, const std::string& line) {
  if (!IsVersionText(line)) return -1;
  // The part before the "B" plays no role: local "9B10" against "2B11" gives 1. An empty local
  // version counts as build 0, so any greater build on the server is newer.
  return ParseBuildNumber(localCompact) >= ParseBuildNumber(Trimmed(line)) ? 0 : 1;
}

int CompareWithLatestVersion(const CLatestVersionSite& site, const std::string& path,
                             const char* mode) {
  const std::string local = ProgramCompactVersion();
  std::string line;
  if (!FetchLatestVersion(site, path, mode, line)) return -1;
  return CompareVersionLine(local, line);
}

// --- the checks ------------------------------------------------------------------------------

bool OpenProductPage(const std::string& address) {
  if (address.empty()) return false;
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid()) return false;
  return QDesktopServices::openUrl(url);
}

bool OpenHistoryPage(const std::string& productPage) {
  // Without this test the bare "#his" would be handed on as an address.
  if (productPage.empty()) return false;
  return OpenProductPage(productPage + "#his");
}

int CheckLatestVersionFromMenu(const CLatestVersionSite& site, const std::string& path) {
  int result;
  {
    // The block ends the wait before a message appears, so it spans just the request and the
    // comparison.
    WaitCursor wait;
    result = CompareWithLatestVersion(site, path, kModeMenu);
  }
  if (result == 0) {
    AfxMessageBox(res::IDP_UP_TO_DATE, MB_OK | MB_ICONINFORMATION);
  } else if (result == 1) {
    if (AfxMessageBox(res::IDP_NEWER_VERSION, MB_YESNO | MB_ICONQUESTION) == IDYES)
      OpenProductPage(site.productPage);
  } else {
    AfxMessageBox(res::IDP_VERSION_CHECK_FAILED, MB_OK | MB_ICONEXCLAMATION);
  }
  return result;
}

CLatestVersionRequest* CheckLatestVersionAtStartup(const CLatestVersionSite& site,
                                                   const std::string& path) {
  if (!AppState().m_bInteractive || GetAutoCheckLastVer() == 0) return nullptr;
  // Owned by the application object, which deletes a request still pending when it goes.
  auto* request = new CLatestVersionRequest(QCoreApplication::instance());
  // Version and page are copied into the handler, as it runs after this function and its arguments
  // are gone.
  const std::string local = ProgramCompactVersion();
  const std::string page = site.productPage;
  QObject::connect(
      request, &CLatestVersionRequest::finished, request,
      [request, local, page](bool ok, const std::string& line) {
        const bool newer = ok && CompareVersionLine(local, line) == 1;
        // Deleted later, not at once: this handler runs inside the request's own signal.
        request->deleteLater();
        if (!newer) return;
        // Asked outside the network's signal, after the request is gone.
        QTimer::singleShot(0, QCoreApplication::instance(), [page] {
          // Exceptions must not travel through Qt's event loop; one thrown here just ends the
          // prompt.
          try {
            if (AfxMessageBox(res::IDP_NEWER_VERSION, MB_YESNO | MB_ICONQUESTION) == IDYES)
              OpenProductPage(page);
          } catch (...) {
          }
        });
      });
  // The handler that deletes the request will not run after a failed start, so it is deleted here.
  if (!request->Start(site, path, kModeAuto)) {
    delete request;
    return nullptr;
  }
  return request;
}

void OnCheckLatestVersion() {
  CheckLatestVersionFromMenu(LatestVersionSiteFromSettings(), kLatestVersionPath);
}

// Any non-zero setting becomes 0, and 0 becomes 1.
void OnAutoCheckLatestVersion() { SetAutoCheckLastVer(GetAutoCheckLastVer() != 0 ? 0 : 1); }

bool AutoCheckLatestVersionChecked() { return GetAutoCheckLastVer() != 0; }

// Needs no request: a configured product page opens even without a host.
void OnShowHistory() { OpenHistoryPage(LatestVersionSiteFromSettings().productPage); }

CLatestVersionRequest* StartupLatestVersionCheck() {
  return CheckLatestVersionAtStartup(LatestVersionSiteFromSettings(), kLatestVersionPath);
}

}  // namespace qelso::ui
