// The latest-version check: one HTTP GET for the version text on the maker's server,
// from the menu or at start-up, and the product page in the desktop's browser.
//
// The server host and the product page are settings ("Software\Dravenhall", values
// "LastVerHost" and "ProductPage"); no address is built in. Without a host nothing is
// requested: the menu check reports failure, the start-up check stays silent.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace qelso::ui {

inline constexpr const char* kLatestVersionPath = "software/qelso2.txt";
inline constexpr const char* kProductPagePath = "software/QELSO2.html";
inline constexpr const char* kLatestVersionAgent = "GetZeLastVer";
inline constexpr uint16_t kLatestVersionPort = 80;
// The whole request, connection included, ends after this time: the check must never
// hold up the program for longer.
inline constexpr int kLatestVersionTimeoutMs = 5000;
// Bytes read of the answer: a version text is a few characters.
inline constexpr int kLatestVersionMaxLine = 256;
inline constexpr const char* kModeMenu = "MENU";
inline constexpr const char* kModeAuto = "AUTO";
inline constexpr const char* kLastVerHostValue = "LastVerHost";
inline constexpr const char* kProductPageValue = "ProductPage";

struct CLatestVersionSite {
  std::string host;  // empty: no check
  uint16_t port = kLatestVersionPort;
  std::string productPage;  // address opened on "a newer version exists"
  int timeoutMs = kLatestVersionTimeoutMs;
};

// The site as the settings give it, port 80. Without a "ProductPage" value the page is
// "http://<host>/software/QELSO2.html" (empty without a host).
CLatestVersionSite LatestVersionSiteFromSettings();

// One GET of "<path>?<seconds>&<mode>"; finished() comes once, on the UI thread, with the
// answer's first line (without its line end) when the status was 200 and the line ended
// within kLatestVersionMaxLine bytes. Redirects are not followed.
class CLatestVersionRequest : public QObject {
  Q_OBJECT
 public:
  explicit CLatestVersionRequest(QObject* parent = nullptr);
  ~CLatestVersionRequest() override;
  // False (and no finished()) when no request can be made: no host, a bad host.
  bool Start(const CLatestVersionSite& site, const std::string& path, const char* mode);
  bool IsDone() const { return done_; }

 signals:
  void finished(bool ok, const std::string& line);

 private:
  void OnData();
  void Finish(bool ok, const std::string& line);
  QNetworkAccessManager* manager_ = nullptr;
  QPointer<QNetworkReply> reply_;
  QTimer* timer_ = nullptr;
  bool done_ = false;
};

// True with the answer's first line; false on any failure (no host, connection, status
// other than 200, timeout, a first line longer than the bound). Waits on a local event
// loop that takes no user input.
bool FetchLatestVersion(const CLatestVersionSite& site, const std::string& path, const char* mode,
                        std::string& line);

// The compact form "<digits>B<digits>" (surrounding white space aside).
bool IsVersionText(const std::string& text);
// The digits after the first "B" (the whole text without one) up to the first other
// character; saturates at INT_MAX.
int ParseBuildNumber(const std::string& text);
// The program's own compact version ("" without a version block).
std::string ProgramCompactVersion();

// -1: no answer, or its first line is no version text; 0: the program's build is at
// least the server's; 1: the server's build is greater. Only build numbers count.
int CompareVersionLine(const std::string& localCompact, const std::string& line);
int CompareWithLatestVersion(const CLatestVersionSite& site, const std::string& path,
                             const char* mode);

// Opens an address with the desktop's default browser; false when there is none to open.
bool OpenProductPage(const std::string& address);
// The product page with the anchor "#his".
bool OpenHistoryPage(const std::string& productPage);

// 5194 up to date, 5193 newer (Yes opens the product page), 5195 failed. Returns the
// comparison's result.
int CheckLatestVersionFromMenu(const CLatestVersionSite& site, const std::string& path);

// Only in an interactive instance with "AutoCheckLastVer" non-zero: starts the request
// and returns at once; when the answer tells of a newer build, message 5193 (Yes opens
// the product page). Everything else stays silent. Returns the pending request (it
// deletes itself when done), or nullptr when nothing was requested.
CLatestVersionRequest* CheckLatestVersionAtStartup(const CLatestVersionSite& site,
                                                   const std::string& path);

// The application's commands 32772, 32773 (with its check mark) and 32774, and the
// start-up check, on the site of the settings.
void OnCheckLatestVersion();
void OnAutoCheckLatestVersion();
bool AutoCheckLatestVersionChecked();
void OnShowHistory();
CLatestVersionRequest* StartupLatestVersionCheck();

}  // namespace qelso::ui
