/*
 * Drives the TEMBRA application through automation calls made by member name. The proxy methods
 * pack their parameters into an argument list, call the server object and attach any object that
 * comes back to a proxy supplied by the caller. CBRIXSysWrapper holds three linked references, to
 * the application, the open project file and the model project inside it; Start or OpenProjectFile
 * must fill them before the model can be queried. Expected absence is reported as FALSE, 0 or an
 * empty text, while a missing object that the caller depends on raises a dispatch exception with
 * code 2.
 */
#include "app/exchange/brix.h"

#include <cstdio>

#include "app/base/uiservices.h"

using automation::Variant;
using automation::VT_ARRAY;
using automation::VT_BOOL;
using automation::VT_DISPATCH;
using automation::VT_R8;

namespace {

// One argument list built in the member's own order.
using Args = CDispParams;

// The size given to the list has to match the slots filled afterwards; the small builders here
// keep the two together for the common signatures.
Args Str(const std::string& a) {
    Args p(1);
    p.SetString(0, a);
    return p;
}

Args Str2(const std::string& a, const std::string& b) {
    Args p(2);
    p.SetString(0, a);
    p.SetString(1, b);
    return p;
}

Args Long1(long a) {
    Args p(1);
    p.SetLong(0, a);
    return p;
}

// Attaches an object result to the proxy: TRUE, or FALSE with the proxy left as it was.
BOOL Attach(CZeCOMObject& proxy, IDispatch* result) { return CZeCOMObject::AttachResult(proxy, result); }

// A created object that the caller relies on: none raises the member's code-2 text.
void AttachOrThrow(CZeCOMObject& proxy, IDispatch* result, const char* text) {
    // A failed attach leaves the proxy holding its former object. Throwing here stops the caller
    // from filling in that old object as if it were the new one.
    if (!Attach(proxy, result)) automation::AfxThrowOleDispatchException(2, text);
}

// Appends the elements of a double array result; FALSE for any other result.
BOOL AppendDoubles(const Variant& v, std::vector<double>& out) {
    // The type must match exactly: an array of another element type is refused, not converted.
    // Elements go behind what out already holds, so a caller that wants only the new values clears
    // it first.
    if (v.vt() != (VT_ARRAY | VT_R8)) return FALSE;
    for (const Variant& e : v.GetElements()) out.push_back(e.GetReal());
    return TRUE;
}

// "Count" names read as "Item" (long index) properties, appended in order.
void ReadNames(CDispatch& collection, CStringVector& list) {
    const long count = collection.GetLong("Count");
    // The server's index starts at 0, so a count of 3 reads items 0, 1 and 2. An exception part
    // way leaves the names read so far in the list.
    for (long i = 0; i < count; ++i) {
        Args p = Long1(i);
        list.push_back(collection.GetString("Item", &p));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Proxies: each member takes a copy of the object, makes its one call and releases the copy.

BOOL CZeCOM_BRIXProject::Solve(CZeCOMObject& modelData, const std::string& name, BOOL keep,
                               CZeCOM_BRIXResultData& result) {
    // The local copy lives until the method returns, so the pointer placed in the arguments stays
    // valid while the server works on it.
    CDispatch md = modelData.GetDispatch();
    Args p(3);
    p.SetDispatch(0, md.GetIDispatch());
    p.SetString(1, name);
    p.SetBool(2, keep);
    return Attach(result, GetDispatch().CallDispatch("Solve", &p));
}

long CZeCOM_BRIXIinputContributoin::GetSubsystemCount() { return GetDispatch().GetLong("SubsystemCount"); }

std::string CZeCOM_BRIXIinputContributoin::GetSubsystem(long i) {
    Args p = Long1(i);
    return GetDispatch().GetString("Subsystem", &p);
}

long CZeCOM_BRIXIinputContributoin::GetSubsystemIndex(const std::string& name) {
    Args p = Str(name);
    return GetDispatch().CallLong("GetSubsystemIndex", &p);
}

namespace {
// Shared by both contribution proxies, whose "Value" is a property read with three arguments. The
// order band, index, kind is part of the server's interface.
double ContributionValue(const CZeCOMObject& o, long band, long index, short kind) {
    Args p(3);
    p.SetLong(0, band);
    p.SetLong(1, index);
    p.SetShort(2, kind);
    return o.GetDispatch().GetDouble("Value", &p);
}
}  // namespace

double CZeCOM_BRIXIinputContributoin::GetValue(long band, long index, short kind) {
    return ContributionValue(*this, band, index, kind);
}

long CZeCOM_BRIXPowerContribution::GetSubsystemIndex(const std::string& name) {
    Args p = Str(name);
    // The member is called "SubsystemIndex" here but "GetSubsystemIndex" on the input
    // contribution, so the two methods cannot share one call.
    return GetDispatch().CallLong("SubsystemIndex", &p);
}

double CZeCOM_BRIXPowerContribution::GetValue(long band, long index, short kind) {
    return ContributionValue(*this, band, index, kind);
}

BOOL CZeCOM_BRIXResultData::CalcSPL(const std::string& name, CZeCOMObject& func) {
    Args p = Str(name);
    return Attach(func, GetDispatch().CallDispatch("CalcSPL", &p));
}

BOOL CZeCOM_BRIXResultData::CalcInputContribution(const std::string& name, CZeCOM_BRIXIinputContributoin& out) {
    // The cast selects the overload for the general proxy. Without it this call would resolve to
    // this same function and never end.
    return CalcInputContribution(name, static_cast<CZeCOMObject&>(out));
}

BOOL CZeCOM_BRIXResultData::CalcInputContribution(const std::string& name, CZeCOMObject& out) {
    Args p = Str(name);
    return Attach(out, GetDispatch().CallDispatch("CalcInputContribution", &p));
}

BOOL CZeCOM_BRIXResultData::CalcPowerContribution(const std::string& name, CZeCOM_BRIXPowerContribution& out) {
    Args p = Str(name);
    return Attach(out, GetDispatch().CallDispatch("CalcPowerContribution", &p));
}

BOOL CZeCOM_BRIXResultData::GetSoundPressureLevel(const std::string& name, std::vector<double>& levels) {
    Args p = Str(name);
    // Levels are appended to the caller's vector, which is not cleared here, in contrast to
    // GetTargetSpl. A result that is no array of doubles gives FALSE and adds nothing.
    return AppendDoubles(GetDispatch().CallVariant("GetSoundPressureLevel", &p), levels);
}

void CZeCOM_DAQExperiment::SetEnabled(BOOL enabled) {
    Args p(1);
    // A property put carries the new value as its argument, here the only one.
    p.SetBool(0, enabled);
    GetDispatch().PutProperty("Enabled", &p);
}

void CZeCOM_DAQExperiment::AddDlfData(short kind, long points, CZeCOMObject& func) {
    Args p(2);
    p.SetShort(0, kind);
    p.SetLong(1, points);
    // The caller goes on to fill func, so a missing object raises an exception instead of
    // returning a status that might go unnoticed.
    AttachOrThrow(func, GetDispatch().CallDispatch("AddDlfData", &p), "CZeCOM_DAQExperiment:AddDLFData");
}

void CZeCOM_BRIXExp::AddNewExpData(BOOL flag, CZeCOM_DAQExperiment& experiment) {
    Args p(1);
    p.SetBool(0, flag);
    AttachOrThrow(experiment, GetDispatch().CallDispatch("AddNewExpData", &p), "BRIX_COM:AddNewExpData");
}

void CZeCOM_GClfData::AddClfData(const std::string& name1, const std::string& name2, CZeCOMObject& clf,
                                 const char* group) {
    // Without a group the server gets a list of two arguments, not an empty third one. A group
    // that is "" but not null is still sent, as the third.
    Args p(group ? 3 : 2);
    p.SetString(0, name1);
    p.SetString(1, name2);
    if (group) p.SetString(2, group);
    AttachOrThrow(clf, GetDispatch().CallDispatch("AddClfData", &p), "CZeCOM_GClfData:AddClfFunc");
}

void CZeCOM_GClfData::DeleteAll() { GetDispatch().CallMethod("DeleteAll"); }

long CZeCOM_BRIXOptions::GetProcessMethod(long which) {
    Args p = Long1(which);
    return GetDispatch().GetLong("ProcessMethod", &p);
}

void CZeCOM_BRIXUserData::AddClfData(const std::string& name1, const std::string& name2, CZeCOMObject& clf) {
    Args p = Str2(name1, name2);
    // Adding must yield an object, so none raises an exception. GetClf below only looks a pair up
    // and reports a missing one as FALSE.
    AttachOrThrow(clf, GetDispatch().CallDispatch("AddClfData", &p), "BRIX_COM:AddClfFunc");
}

BOOL CZeCOM_BRIXUserData::GetClf(const std::string& name1, const std::string& name2, CZeCOMObject& clf) {
    Args p = Str2(name1, name2);
    return Attach(clf, GetDispatch().CallDispatch("GetClf", &p));
}

BOOL CZeCOM_BRIXUserData::CalcInputPower(IDispatch* modelData) {
    Args p(1);
    // The pointer comes straight from the caller, who must keep the object alive until the call
    // returns.
    p.SetDispatch(0, modelData);
    return GetDispatch().CallBool("CalcInputPower", &p);
}

void CZeCOM_BRIXUserData::AddEnergyRatioData(const std::string& name1, const std::string& name2,
                                             CZeCOMObject& func) {
    Args p = Str2(name1, name2);
    AttachOrThrow(func, GetDispatch().CallDispatch("AddEnergyRatioData", &p), "BRIX_COM:AddEnergyRatioData");
}

double CZeCOM_BRIXDaqData::GetEnergyRatio(const std::string& name1, const std::string& name2, long band,
                                          BOOL flagA, BOOL flagB) {
    Args p(5);
    p.SetString(0, name1);
    p.SetString(1, name2);
    p.SetLong(2, band);
    // The list carries flagB before flagA, the other way round from this method's parameters. Both
    // are BOOL, so the compiler would not notice an exchange.
    p.SetBool(3, flagB);
    p.SetBool(4, flagA);
    const Variant v = GetDispatch().CallVariant("GetEnergyRatio", &p);
    // Any result other than a double becomes 0.0, so callers cannot tell a missing ratio from a
    // true zero.
    return v.vt() == VT_R8 ? v.GetReal() : 0.0;
}

BOOL CZeCOM_BRIXDaqData::UpdateExpSEAData() { return GetDispatch().CallBool("UpdateExpSEAData"); }

BOOL CZeCOM_BRIXDaqData::GetClfDlfMatrix(CZeCOMObject& matrix) {
    // The matrices are properties and are fetched with GetDispatch, whereas members that compute
    // or add something go through CallDispatch.
    return Attach(matrix, GetDispatch().GetDispatch("ClfDlfMatrix"));
}

BOOL CZeCOM_BRIXDaqData::GetTargetSpl(const std::string& name1, const std::string& name2,
                                      std::vector<double>& levels, BOOL flag, long n) {
    // Clearing before the call means the vector is also empty if the call throws, and old levels
    // never mix with the new ones that AppendDoubles adds.
    levels.clear();
    Args p(5);
    p.SetString(0, name1);
    p.SetString(1, name2);
    p.SetLong(2, -1);
    p.SetBool(3, flag);
    p.SetLong(4, n);
    if (AppendDoubles(GetDispatch().CallVariant("GetTargetSpl", &p), levels)) return TRUE;
    levels.clear();
    return FALSE;
}

BOOL CZeCOM_BRIXDaqData::GetAllTargetEnergy(CZeCOMObject& matrix) {
    return Attach(matrix, GetDispatch().GetDispatch("AllTargetEnergy"));
}

BOOL CZeCOM_BRIXDaqData::GetAllTargetEnergyType(CZeCOMObject& matrix) {
    return Attach(matrix, GetDispatch().GetDispatch("AllTargetEnergyType"));
}

BOOL CZeCOM_BRIXDaqData::AddExpPair(const std::string& name1, const std::string& name2, short kind,
                                    CZeCOMObject& pair) {
    Args p(3);
    p.SetString(0, name1);
    p.SetString(1, name2);
    p.SetShort(2, kind);
    return Attach(pair, GetDispatch().CallDispatch("AddExpPair", &p));
}

BOOL CZeCOM_BRIXDaqData::GetExpPair(const std::string& name1, const std::string& name2,
                                    const std::string& name3, long flag, CZeCOMObject& pair) {
    Args p(4);
    p.SetString(0, name1);
    p.SetString(1, name2);
    p.SetString(2, name3);
    p.SetLong(3, flag);
    Variant v = GetDispatch().CallVariant("GetExpPair", &p);
    // The result is taken as a variant so that its type can be tested first. Anything but a
    // non-null object means that there is no such pair, and the caller's proxy keeps what it held.
    if (v.vt() != VT_DISPATCH || !v.GetDispatch()) return FALSE;
    // The reference is moved out of the variant before it is attached, so the proxy becomes its
    // owner and the variant does not release it as well.
    return Attach(pair, v.DetachDispatch().Detach());
}

double CZeCOM_SEAModelData::GetModalDensity(const std::string& name, long band) {
    Args p(2);
    p.SetString(0, name);
    p.SetLong(1, band);
    return GetDispatch().CallDouble("GetModalDensity", &p);
}

double CZeCOM_SEAModelData::GetTotalDlf(const std::string& name, long band) {
    Args p(2);
    p.SetString(0, name);
    p.SetLong(1, band);
    const Variant v = GetDispatch().CallVariant("GetTotalDlf", &p);
    // As in GetEnergyRatio, a result of another type counts as 0.0; GetModalDensity above leaves
    // the conversion to CallDouble.
    return v.vt() == VT_R8 ? v.GetReal() : 0.0;
}

BOOL CZeCOM_SEAModelData::GetEtaMatrix(CZeCOMObject& matrix) {
    return Attach(matrix, GetDispatch().GetDispatch("EtaMatrix"));
}

BOOL CZeCOM_SEAModelData::GetModalDensityFunc(CZeCOMObject& vector) {
    return Attach(vector, GetDispatch().GetDispatch("ModalDensity"));
}

BOOL CZeCOM_SEAModelData::InitClf(double value, BOOL flag) {
    Args p(2);
    p.SetDouble(0, value);
    p.SetBool(1, flag);
    return GetDispatch().CallBool("InitClf", &p);
}

BOOL CZeCOM_BRIXModelData::GetGlobalClfs(CZeCOM_GClfData* data) {
    // A null pointer is answered before the server is contacted. Otherwise data is changed only
    // when the server returns an object.
    if (!data) return FALSE;
    return Attach(*data, GetDispatch().GetDispatch("GlobalClfs"));
}

BOOL CZeCOM_BRIXModelData::GetMaxClfs(CZeCOM_MaxClfData* data) {
    if (!data) return FALSE;
    return Attach(*data, GetDispatch().GetDispatch("MaxClfs"));
}

void CZeCOM_BRIXModelData::UpdateMaxClfs() { GetDispatch().CallMethod("UpdateMaxClfs"); }

void CZeCOM_BRIXModelData::SetEnvironment(short environment) {
    Args p(1);
    p.SetShort(0, environment);
    GetDispatch().PutProperty("Environment", &p);
}

// ---------------------------------------------------------------------------------------------

CBRIXSysWrapper::~CBRIXSysWrapper() { ReleaseAll(); }

CDispatch CBRIXSysWrapper::App() const { return GetAppDispatch(); }

// The qualified name is needed because this class has a GetProjectDispatch of its own, which
// returns the model project and itself comes through here.
CDispatch CBRIXSysWrapper::ProjectFile() const { return CZeCOMWrapper::GetProjectDispatch(); }

// Calling it again while the application is held does nothing and gives TRUE. TRUE tells only that
// the application exists: with no project open, the other two references stay empty and
// GetModelProject raises its exception.
BOOL CBRIXSysWrapper::Start() {
    if (!m_app.IsNull()) return TRUE;
    if (!m_app.CreateDispatch("TEMBRA.Application")) return FALSE;
    // A server that already has a project open hands it over at once.
    if (IDispatch* file = m_app.GetDispatch("ProjectFile")) {
        m_project.AttachDispatch(file);
        if (IDispatch* model = m_project.GetDispatch("Project")) m_modelProject.AttachDispatch(model);
    }
    return TRUE;
}

void CBRIXSysWrapper::SetVisible(BOOL visible) {
    Args p(1);
    p.SetBool(0, visible);
    App().CallMethod("Visible", &p);
}

// The server's member is spelt this way.
BOOL CBRIXSysWrapper::IsVisible() { return App().GetBool("IsVisisble"); }

BOOL CBRIXSysWrapper::OpenProjectFile(const char* path) {
    CDispatch app = App();
    Args p(1);
    p.SetString(0, path);
    m_project.AttachDispatch(app.CallDispatch("OpenProjectFile", &p));
    // The former model is dropped before the new file is tested, so a failed open cannot leave
    // queries running on the previous project's model.
    m_modelProject.ReleaseDispatch();
    if (m_project.IsNull()) return FALSE;
    m_modelProject.AttachDispatch(m_project.GetDispatch("Project"));
    // A file without a model gives FALSE although m_project is now set; CloseProjectFile still
    // closes it.
    return m_modelProject.IsNull() ? FALSE : TRUE;
}

std::string CBRIXSysWrapper::GetFilePathName() { return ProjectFile().GetString("Path"); }

void CBRIXSysWrapper::CloseProjectFile() {
    // "Close" has to be sent while the file reference is still held. The model is let go before
    // the file that it came from.
    if (!m_project.IsNull()) m_project.CallMethod("Close");
    m_modelProject.ReleaseDispatch();
    m_project.ReleaseDispatch();
}

void CBRIXSysWrapper::ReleaseAll() {
    // References go from the inside out: model, file, application. Nothing is closed on the
    // server, and calling this with empty references is expected, since the destructor also runs
    // after Quit.
    m_modelProject.ReleaseDispatch();
    m_project.ReleaseDispatch();
    m_app.ReleaseDispatch();
}

// The server is asked to quit and its process ended; the references go without a "Close".
void CBRIXSysWrapper::Quit() {
    StopServerProcess();
    // This leaves m_app empty, so a later Start creates a new application object.
    ReleaseAll();
}

// Asks the project file for its model anew instead of handing out the held m_modelProject.
IDispatch* CBRIXSysWrapper::GetProjectDispatch() { return ProjectFile().GetDispatch("Project"); }

CDispatch CBRIXSysWrapper::GetModelProject() const {
    // Gives one clear message at a single place, so the queries below need no test of the model
    // for themselves.
    if (m_modelProject.IsNull())
        automation::AfxThrowOleDispatchException(2, "BRIX_COM:Model Project not available");
    return m_modelProject;
}

// Returns the held reference itself where GetModelProject returns a copy, so it must not be kept
// across a close or a new open.
CDispatch& CBRIXSysWrapper::ModelProject() {
    if (m_modelProject.IsNull())
        automation::AfxThrowOleDispatchException(2, "BRIX_COM:Model Project not available");
    return m_modelProject;
}

std::string CBRIXSysWrapper::GetVersion() { return App().GetString("Version"); }

void CBRIXSysWrapper::ShowOutputWnd(BOOL show) {
    Args p(1);
    p.SetBool(0, show);
    App().CallMethod("ShowOutputWnd", &p);
}

// ---------------------------------------------------------------------------------------------

long CBRIXSysWrapper::GetSubsystems(CStringVector& list) {
    list.clear();
    CDispatch collection(GetModelProject().GetDispatch("Subsystems"));
    // A model without the collection raises an exception, so a result of 0 means that the
    // collection is there and empty.
    if (collection.IsNull()) automation::AfxThrowOleDispatchException(2, "BRIXSys_COM:Subsystems");
    ReadNames(collection, list);
    return static_cast<long>(list.size());
}

long CBRIXSysWrapper::GetSourceSubsystems(CStringVector& list) {
    list.clear();
    if (m_project.IsNull()) return 0;
    CStringVector all;
    GetSubsystems(all);
    CDispatch model = GetModelProject();
    for (const auto& name : all) {
        Args p = Str(name);
        // Each name costs one call to the server. The order of GetSubsystems is kept, and the one
        // copy of the model serves the whole loop.
        if (model.CallBool("IsSourceSubsystem", &p)) list.push_back(name);
    }
    return static_cast<long>(list.size());
}

long CBRIXSysWrapper::GetTargetSubsystemList(CStringVector& list) {
    list.clear();
    if (m_project.IsNull()) return 0;
    CDispatch targets;
    try {
        // This first try covers only the fetching of the list. Errors while reading its names
        // belong to the second one, which empties the list and passes them on.
        targets.AttachDispatch(GetModelProject().CallDispatch("GetTargetSubsystemList"));
    } catch (const COleDispatchException&) {
        // No model project, or a server that refuses the list: the model names no targets.
        // A server that is gone raises the OLE exception, which passes on.
        return 0;
    }
    if (targets.IsNull()) return 0;
    try {
        ReadNames(targets, list);
    } catch (...) {
        list.clear();  // never half a list
        throw;
    }
    return static_cast<long>(list.size());
}

long CBRIXSysWrapper::GetFreqList(CStringVector& list) {
    // The list is not cleared: labels go behind what it already holds, and the result counts only
    // those added by this call.
    if (m_project.IsNull()) return 0;
    CDispatch octaves(GetModelProject().GetDispatch("OctaveManager"));
    if (octaves.IsNull()) automation::AfxThrowOleDispatchException(2, "BRIXSys_COM:GetFreqList");
    const long count = octaves.GetLong("FreqCount");
    for (long i = 0; i < count; ++i) {
        Args p = Long1(i);
        char buf[32];
        // Pads to five places and rounds to whole numbers: 500 becomes "  500" and 12500 becomes
        // "12500". Code that compares these labels must allow for the leading blanks.
        std::snprintf(buf, sizeof buf, "%5.0f", octaves.CallDouble("Freq", &p));
        list.push_back(buf);
    }
    return count;
}

BOOL CBRIXSysWrapper::GetDAQData(CZeCOM_BRIXDaqData& data) {
    if (m_project.IsNull()) return FALSE;
    return Attach(data, GetModelProject().GetDispatch("DAQData"));
}

// Fetches the named list property of the model and hands out its element 0. No project, no list
// and an empty list all give FALSE; the size is tested first so that item 0 is requested only when
// it exists.
BOOL CBRIXSysWrapper::FirstOfList(const char* member, CZeCOM_MElement& out) {
    if (m_project.IsNull()) return FALSE;
    CZeCOM_MElementList list;
    if (!Attach(list, GetModelProject().GetDispatch(member))) return FALSE;
    if (list.GetSize() == 0) return FALSE;
    return list.GetItem(0, out);
}

BOOL CBRIXSysWrapper::GetExpSEAData(CZeCOM_BRIXDaqData& data) { return FirstOfList("ExpSEAData", data); }

BOOL CBRIXSysWrapper::GetASEAModelData(CZeCOM_SEAModelData& data) { return FirstOfList("ASEAModelData", data); }

BOOL CBRIXSysWrapper::GetBRIXModelData(CZeCOM_MElementList& list) {
    if (m_project.IsNull()) return FALSE;
    // Hands out the whole list, where the two getters above pick its first element.
    return Attach(list, GetModelProject().GetDispatch("BRIXModelData"));
}

BOOL CBRIXSysWrapper::GetOptions(CZeCOM_BRIXOptions& options) {
    if (m_project.IsNull()) return FALSE;
    return Attach(options, GetModelProject().GetDispatch("Options"));
}

BOOL CBRIXSysWrapper::IsAcoustic(const std::string& name) {
    // Without a project the answer is simply FALSE, so FALSE does not prove that the subsystem is
    // of another kind. A project that has no model raises the exception of GetModelProject.
    if (m_project.IsNull()) return FALSE;
    Args p = Str(name);
    return GetModelProject().CallBool("IsAcoustic", &p);
}

BOOL CBRIXSysWrapper::IsStructure(const std::string& name) {
    if (m_project.IsNull()) return FALSE;
    Args p = Str(name);
    return GetModelProject().CallBool("IsStructure", &p);
}

BOOL CBRIXSysWrapper::IsInputSubsystem(const std::string& name) {
    if (m_project.IsNull()) return FALSE;
    Args p = Str(name);
    return GetModelProject().CallBool("IsInputSubsystem", &p);
}

std::string CBRIXSysWrapper::GetMainTargetSubsystem() {
    if (m_project.IsNull()) return "";
    return GetModelProject().GetString("MainTargetSubsystem");
}

BOOL CBRIXSysWrapper::IsConnected(const std::string& name1, const std::string& name2) {
    Args p = Str2(name1, name2);
    // There is no test for an open project here or in the two methods that follow: without a model
    // they raise an exception, because a default answer would pass for a real one.
    return GetModelProject().CallBool("IsConnected", &p);
}

double CBRIXSysWrapper::GetPlateMass(const std::string& name) {
    Args p = Str(name);
    return GetModelProject().CallDouble("GetPlateMass", &p);
}

double CBRIXSysWrapper::GetCavityVolume(const std::string& name) {
    Args p = Str(name);
    return GetModelProject().CallDouble("GetCavityVolume", &p);
}

std::string CBRIXSysWrapper::AddWaveSign(const std::string& name) {
    Args p = Str(name);
    // Read as a property that takes an argument, not called as a method like the queries above.
    return GetModelProject().GetString("AddWaveSign", &p);
}

BOOL CBRIXSysWrapper::ExportData(const std::string& path, CZeCOMObject& element, BOOL flag) {
    if (m_project.IsNull()) return FALSE;
    CDispatch e = element.GetDispatch();
    Args p(3);
    p.SetString(0, path);
    p.SetDispatch(1, e.GetIDispatch());
    p.SetBool(2, flag);
    const Variant v = GetModelProject().CallVariant("ExportData", &p);
    // Automation's true is -1, not 1, so the test compares with -1. A result of another type
    // counts as a failed export.
    return v.vt() == VT_BOOL && v.GetInteger() == -1 ? TRUE : FALSE;
}

BOOL CBRIXSysWrapper::FindID2(long id, long recursive, CZeCOM_MElementList& list) {
    if (m_project.IsNull()) return FALSE;
    Args p(2);
    p.SetLong(0, id);
    p.SetLong(1, recursive);
    return Attach(list, GetModelProject().CallDispatch("FindID2", &p));
}

BOOL CBRIXSysWrapper::FindOneName(const std::string& name, long type, BOOL recursive, CZeCOMObject& element) {
    if (m_project.IsNull()) return FALSE;
    Args p(3);
    p.SetString(0, name);
    p.SetLong(1, type);
    // The search starts at the model project. When nothing is found the result is FALSE and
    // element keeps its former object.
    p.SetBool(2, recursive);
    return Attach(element, GetModelProject().CallDispatch("FindOneName", &p));
}

// Returns the name of the imported element, or "" when the import yields no object. Dispatch
// errors, including a missing model project, end in a message box and "" as well; other exceptions
// pass on to the caller.
std::string CBRIXSysWrapper::ImportData(const std::string& path, const std::string& name) {
    try {
        Args p(2);
        p.SetString(0, path);
        p.SetBool(1, FALSE);
        Variant v = GetModelProject().CallVariant("ImportData", &p);
        if (v.vt() != VT_DISPATCH || !v.GetDispatch()) return "";
        // Ownership moves from the variant to this local object, which releases the element when
        // the function returns.
        CDispatch element(v.DetachDispatch().Detach());
        if (!name.empty()) {
            Args put = Str(name);
            element.PutProperty("Name", &put);
        }
        // The name is read back after the put, so the caller gets what the server really holds,
        // even if that differs from the name requested.
        return element.GetString("Name");
    } catch (const COleDispatchException& e) {
        qelso::AfxMessageBox(e.m_strDescription, qelso::MB_OK);
        return "";
    }
}

// ---------------------------------------------------------------------------------------------

BOOL CBRIXSysWrapper::GetProject(CZeCOM_BRIXProject& project) {
    // Goes through the project file and not through m_modelProject, so the proxy gets the model
    // that the file reports now.
    return Attach(project, ProjectFile().GetDispatch("Project"));
}

BOOL CBRIXSysWrapper::AddUserDefineData(const std::string& name, short kind, CZeCOM_BRIXUserData& data) {
    CDispatch file = ProjectFile();
    Args p(2);
    p.SetString(0, name);
    p.SetShort(1, kind);
    return Attach(data, file.CallDispatch("AddUserDefineData", &p));
}

BOOL CBRIXSysWrapper::CreateSimpleInitialModel() {
    if (m_project.IsNull()) return FALSE;
    // Only the existence of the new object matters here; the local holder releases it on return.
    CDispatch created(m_project.CallDispatch("CreateSimpleInitialModel"));
    if (created.IsNull()) automation::AfxThrowOleDispatchException(2, "BRIXSys_COM:CreateSimpleInitialModel");
    return TRUE;
}

BOOL CBRIXSysWrapper::DeleteElement(CZeCOMObject& element) {
    if (m_project.IsNull()) return FALSE;
    CDispatch e = element.GetDispatch();
    Args p(1);
    p.SetDispatch(0, e.GetIDispatch());
    // Deleting is a member of the project file, not of the model project. The local copy e keeps
    // the element's pointer valid during the call.
    return m_project.CallBool("DeleteElement", &p);
}

void CBRIXSysWrapper::ResetBrowserWindow() { ProjectFile().CallMethod("ResetBrowserWindow"); }

BOOL CBRIXSysWrapper::FlattenHighFreqExpErs(const char* path) {
    if (m_project.IsNull()) return FALSE;
    // A null path makes the call without arguments, while an empty text would still be sent as a
    // path.
    if (!path) return m_project.CallBool("FlattenHighFreqExpErs");
    Args p(1);
    p.SetString(0, path);
    return m_project.CallBool("FlattenHighFreqExpErs", &p);
}

BOOL CBRIXSysWrapper::CalcMultiExpClfs(const std::string& name, const CStringVector& names, BOOL flag,
                                       CZeCOM_BRIXUserData& data, BOOL positive) {
    CDispatch file = ProjectFile();
    Args p(5);
    p.SetString(0, name);
    p.SetVariant(1, Variant::StringArray(names));
    // The length is sent beside the array itself: three names give an array of three and the
    // number 3. Both come from the same vector, so they cannot disagree.
    p.SetLong(2, static_cast<long>(names.size()));
    p.SetBool(3, flag);
    // The direction travels as the number 1 or -1, not as a Boolean, whose true would arrive as
    // -1.
    p.SetLong(4, positive ? 1 : -1);
    return Attach(data, file.CallDispatch("CalcMultiExpClfs", &p));
}
