// Client of the measurement-analysis applications (TOWYX, MAWYX, LIWYX) and the proxies of
// the objects inside an analysis project. The project file's extension picks the
// application; see siblings/wyx/members.md for what the stand-in servers answer.
#pragma once

#include <string>
#include <vector>

#include "melmt/zecom_melement.h"
#include "platform/automation/zecom.h"

// A table of values by row and column (the analysis applications' result data).
class CZeCOM_TableData : public CZeCOM_MElement {};

class CWYXRPMOption : public CZeCOMObject {
 public:
  long GetType();
  long GetCount();
  double GetRPM(long i);
  double GetRPMWidth();
};

// Averaged results of one channel over engine speed: a row per RPM, a column per band.
class CWYXRpmFunc : public CZeCOM_TableData {
 public:
  long GetRpmIndex(double rpm);
  long GetFreqDataCount();
  long GetRpmSMA();
  void SetRpmSMA(long length);
  double GetSMAValue(long row, long column);
};

class CWYXBaseProject : public CZeCOM_MElement {};

class CWYXDaqProject : public CWYXBaseProject {
 public:
  BOOL GetAveragedResultData(const std::string& name, CWYXRpmFunc& result);
  BOOL GetAveragedResultData2(const std::string& name, double low, double high, double step,
                              CWYXRpmFunc& result);
};

class CWYXAnalysisProject : public CWYXBaseProject {
 public:
  BOOL GetRPMOption(CWYXRPMOption& option);
  BOOL ExportInputEnergy(const std::string& path, double rpm);
  BOOL GetDAQProject(CWYXDaqProject& daq);
};

class CWYXWrapper : public CZeCOMWrapper {
 public:
  enum Type : int { kNone = -1, kTOWYX = 0, kMAWYX = 1, kLIWYX = 2 };

  CWYXWrapper() = default;
  ~CWYXWrapper() override;

  // Always FALSE: the client is started with Connect.
  BOOL Start() override;
  void SetVisible(BOOL visible) override;
  BOOL IsVisible() override;
  BOOL OpenProjectFile(const char* path) override;
  std::string GetFilePathName() override;
  // Stops the server (asked to quit, its process ended) and lets go of everything; no
  // "CloseProjectFile" is sent.
  void Quit() override;
  void CloseProjectFile() override;
  void ReleaseAll() override;

  // The type of a project file by the extension of its file name, compared exactly; -1.
  static int TypeFromPath(const std::string& path);
  // The application name of a type ("TOWYX", "MAWYX", "LIWYX") and its bus name (the name
  // with ".Application"); "" for any other value.
  static const char* AppNameOf(int type);
  static const char* ProgIdOf(int type);
  // Reuses the running server of the same type; another type's server is stopped first.
  BOOL Connect(int type);
  int GetType() const { return m_nType; }
  bool HasApplication() const { return !m_app.IsNull(); }

  std::string GetVersion();
  long GetProjectCount();
  BOOL GetProject(long i, CWYXBaseProject& project);
  // Appends the names of the analysis projects; returns the count of all projects.
  long GetAnalysisProjectNames(std::vector<std::string>& list);
  BOOL GetAnalysisProject(const std::string& name, CWYXAnalysisProject& project);

 private:
  CDispatch App() const;      // code 1 "ZE_COM:Application not available"
  CDispatch Project() const;  // code 2 "ZE_COM:Project not available"

  int m_nType = kNone;
};
