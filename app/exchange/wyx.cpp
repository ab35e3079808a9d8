/*
 * Turns typed C++ calls into automation calls made by member name on a running analysis
 * application. Connect must come first: it creates the application object, and from then on
 * CWYXWrapper keeps two references, one to the application and one to its project file. Calls
 * about the program go through App(), calls about its content through Project(). From the project
 * file a caller gets project proxies, and from those the proxies for options and averaged results,
 * which Attach fills from the returned interface.
 */
#include "app/exchange/wyx.h"

namespace {

using Args = CDispParams;

BOOL Attach(CZeCOMObject& proxy, IDispatch* result) {
  return CZeCOMObject::AttachResult(proxy, result);
}

Args Long1(long a) {
  Args p(1);
  p.SetLong(0, a);
  return p;
}

Args Str1(const std::string& a) {
  Args p(1);
  p.SetString(0, a);
  return p;
}

// The three tables share the index of CWYXWrapper::Type and must keep its order. A path ending in
// .mwy is found at index 1, which is kMAWYX, and the same index then picks MAWYX.Application for
// Connect.
const char* const kAppNames[] = {"TOWYX", "MAWYX", "LIWYX"};
const char* const kProgIds[] = {"TOWYX.Application", "MAWYX.Application", "LIWYX.Application"};
const char* const kExtensions[] = {".twy", ".mwy", ".lwy"};

}  // namespace

// --- proxies -----------------------------------------------------------------------------------

long CWYXRPMOption::GetType() { return GetDispatch().GetLong("Type"); }
long CWYXRPMOption::GetCount() { return GetDispatch().GetLong("Count"); }

double CWYXRPMOption::GetRPM(long i) {
  Args p = Long1(i);
  return GetDispatch().GetDouble("RPM", &p);
}

double CWYXRPMOption::GetRPMWidth() { return GetDispatch().GetDouble("RPMWidth"); }

long CWYXRpmFunc::GetRpmIndex(double rpm) {
  Args p(1);
  p.SetDouble(0, rpm);
  return GetDispatch().GetLong("RpmIndex", &p);
}

long CWYXRpmFunc::GetFreqDataCount() { return GetDispatch().GetLong("FreqDataCount"); }
long CWYXRpmFunc::GetRpmSMA() { return GetDispatch().GetLong("RpmSMA"); }

void CWYXRpmFunc::SetRpmSMA(long length) {
  Args p = Long1(length);
  GetDispatch().PutProperty("RpmSMA", &p);
}

double CWYXRpmFunc::GetSMAValue(long row, long column) {
  Args p(2);
  p.SetLong(0, row);
  p.SetLong(1, column);
  return GetDispatch().GetDouble("SMAValue", &p);
}

BOOL CWYXDaqProject::GetAveragedResultData(const std::string& name, CWYXRpmFunc& result) {
  Args p = Str1(name);
  return Attach(result, GetDispatch().CallDispatch("GetAveragedResultData", &p));
}

BOOL CWYXDaqProject::GetAveragedResultData2(const std::string& name, double low, double high,
                                            double step, CWYXRpmFunc& result) {
  Args p(4);
  p.SetString(0, name);
  p.SetDouble(1, low);
  p.SetDouble(2, high);
  p.SetDouble(3, step);
  return Attach(result, GetDispatch().CallDispatch("GetAveragedResultData2", &p));
}

BOOL CWYXAnalysisProject::GetRPMOption(CWYXRPMOption& option) {
  return Attach(option, GetDispatch().GetDispatch("RPMOption"));
}

BOOL CWYXAnalysisProject::ExportInputEnergy(const std::string& path, double rpm) {
  Args p(2);
  p.SetString(0, path);
  p.SetDouble(1, rpm);
  return GetDispatch().CallBool("ExportInputEnergy", &p);
}

BOOL CWYXAnalysisProject::GetDAQProject(CWYXDaqProject& daq) {
  return Attach(daq, GetDispatch().GetDispatch("DAQProject"));
}

// --- client ------------------------------------------------------------------------------------

CWYXWrapper::~CWYXWrapper() {
  m_project.ReleaseDispatch();
  m_app.ReleaseDispatch();
}

BOOL CWYXWrapper::Start() { return FALSE; }

void CWYXWrapper::SetVisible(BOOL visible) {
  Args p(1);
  p.SetBool(0, visible);
  App().CallMethod("SetVisible", &p);
}

// The server's member is spelt this way.
BOOL CWYXWrapper::IsVisible() { return App().GetBool("IsVisisble"); }

// Success takes two steps: the server reports the file as opened, and it then hands out a project
// file object. When the server answers no, m_project is not touched and keeps its former
// reference.
BOOL CWYXWrapper::OpenProjectFile(const char* path) {
  CDispatch app = App();
  Args p(1);
  p.SetString(0, path);
  if (!app.CallBool("OpenProjectFile", &p)) return FALSE;
  m_project.AttachDispatch(app.GetDispatch("ProjectFile"));
  return m_project.IsNull() ? FALSE : TRUE;
}

std::string CWYXWrapper::GetFilePathName() { return Project().GetString("FilePathName"); }

void CWYXWrapper::Quit() {
  // The process id comes from the bus, never from the server's "GetProcessID".
  StopServerProcess();
  m_nType = kNone;
  ReleaseAll();
}

void CWYXWrapper::CloseProjectFile() {
  // Without a project there is nothing to close, and returning here also keeps App() from being
  // called.
  if (m_project.IsNull()) return;
  App().CallMethod("CloseProjectFile");
  m_project.ReleaseDispatch();
}

void CWYXWrapper::ReleaseAll() {
  m_project.ReleaseDispatch();
  m_app.ReleaseDispatch();
}

int CWYXWrapper::TypeFromPath(const std::string& path) {
  // The folder part is cut off first so that a dot in a folder name cannot pass for an extension.
  // For C:\runs.v2\idle.mwy the name is idle.mwy and the result 1; for C:\runs.v2\idle it is -1.
  const size_t sep = path.find_last_of("\\/");
  const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return kNone;
  const std::string ext = name.substr(dot);
  for (int t = 0; t < 3; ++t)
    if (ext == kExtensions[t]) return t;
  return kNone;
}

const char* CWYXWrapper::AppNameOf(int type) {
  return type >= 0 && type < 3 ? kAppNames[type] : "";
}
const char* CWYXWrapper::ProgIdOf(int type) { return type >= 0 && type < 3 ? kProgIds[type] : ""; }

BOOL CWYXWrapper::Connect(int type) {
  if (!m_app.IsNull() && m_nType == type) return TRUE;
  // A server of another type is stopped before the new type's range is tested. Connect(-1) with an
  // application running therefore ends that application and returns FALSE.
  if (!m_app.IsNull()) Quit();
  if (type < 0 || type > 2) return FALSE;
  m_nType = type;
  if (!m_app.CreateDispatch(kProgIds[type])) {
    m_nType = kNone;
    return FALSE;
  }
  // Picks up a project the server may already have open. The reference is not tested, so TRUE
  // means only that the application was created.
  m_project.AttachDispatch(m_app.GetDispatch("ProjectFile"));
  return TRUE;
}

std::string CWYXWrapper::GetVersion() { return App().GetString("Version"); }
long CWYXWrapper::GetProjectCount() { return Project().GetLong("ProjectCount"); }

BOOL CWYXWrapper::GetProject(long i, CWYXBaseProject& project) {
  CDispatch file = Project();
  Args p = Long1(i);
  return Attach(project, file.GetDispatch("Project", &p));
}

long CWYXWrapper::GetAnalysisProjectNames(std::vector<std::string>& list) {
  const long count = GetProjectCount();
  for (long i = 0; i < count; ++i) {
    CWYXBaseProject project;
    // A project that cannot be attached is passed over but still counted: with three projects, one
    // of them a CAnalysisProject, one name is appended and 3 is returned.
    if (GetProject(i, project) && project.GetClassName() == "CAnalysisProject")
      list.push_back(project.GetName());
  }
  return count;
}

BOOL CWYXWrapper::GetAnalysisProject(const std::string& name, CWYXAnalysisProject& project) {
  CDispatch file = Project();
  Args p = Str1(name);
  return Attach(project, file.GetDispatch("AnalysisProject", &p));
}

CDispatch CWYXWrapper::App() const { return GetAppDispatch(); }
CDispatch CWYXWrapper::Project() const { return GetProjectDispatch(); }
