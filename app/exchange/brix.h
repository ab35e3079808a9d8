// Client of the TEMBRA application and of the BRIX model project inside its project file,
// and the proxies of the BRIX objects the program uses. Every member is reached by name
// through the call layer (platform/automation/zecom.h); see siblings/tembra/members.md for
// what the stand-in server answers.
#pragma once

#include <string>
#include <vector>

#include "melmt/zecom_func.h"
#include "melmt/zecom_melement.h"
#include "platform/automation/zecom.h"

using CStringVector = std::vector<std::string>;

class CZeCOM_BRIXResultData;

// A data element of the model tree (the base of the BRIX data proxies).
class CZeCOM_Data : public CZeCOM_MElement {};

class CZeCOM_BRIXProject : public CZeCOM_MElement {
public:
    // "Solve" (model data, input name, BOOL) -> result data, attached.
    BOOL Solve(CZeCOMObject& modelData, const std::string& name, BOOL keep, CZeCOM_BRIXResultData& result);
};

class CZeCOM_BRIXIinputContributoin : public CZeCOM_MElement {
public:
    long GetSubsystemCount();
    std::string GetSubsystem(long i);
    long GetSubsystemIndex(const std::string& name);
    double GetValue(long band, long index, short kind);
};

class CZeCOM_BRIXPowerContribution : public CZeCOM_MElement {
public:
    long GetSubsystemIndex(const std::string& name);
    double GetValue(long band, long index, short kind);
};

class CZeCOM_BRIXResultData : public CZeCOM_MElement {
public:
    BOOL CalcSPL(const std::string& name, CZeCOMObject& func);
    BOOL CalcInputContribution(const std::string& name, CZeCOM_BRIXIinputContributoin& out);
    // The same member, attached to a proxy of another class.
    BOOL CalcInputContribution(const std::string& name, CZeCOMObject& out);
    BOOL CalcPowerContribution(const std::string& name, CZeCOM_BRIXPowerContribution& out);
    // Appends the levels to `levels` (which is not emptied).
    BOOL GetSoundPressureLevel(const std::string& name, std::vector<double>& levels);
};

class CZeCOM_DAQExperiment : public CZeCOM_MElement {
public:
    void SetEnabled(BOOL enabled);
    void AddDlfData(short kind, long points, CZeCOMObject& func);
};

class CZeCOM_BRIXExp : public CZeCOM_MElement {
public:
    void AddNewExpData(BOOL flag, CZeCOM_DAQExperiment& experiment);
};

class CZeCOM_GClfData : public CZeCOM_MElement {
public:
    // Two arguments, or three when `group` is not null.
    void AddClfData(const std::string& name1, const std::string& name2, CZeCOMObject& clf,
                    const char* group = nullptr);
    void DeleteAll();
};

class CZeCOM_MaxClfData : public CZeCOM_MElement {};

class CZeCOM_BRIXOptions : public CZeCOM_Data {
public:
    long GetProcessMethod(long which);
};

class CZeCOM_BRIXUserData : public CZeCOM_Data {
public:
    void AddClfData(const std::string& name1, const std::string& name2, CZeCOMObject& clf);
    BOOL GetClf(const std::string& name1, const std::string& name2, CZeCOMObject& clf);
    BOOL CalcInputPower(IDispatch* modelData);
    void AddEnergyRatioData(const std::string& name1, const std::string& name2, CZeCOMObject& func);
};

class CZeCOM_BRIXDaqData : public CZeCOM_Data {
public:
    // The two flags reach the server swapped: flagB first, then flagA.
    double GetEnergyRatio(const std::string& name1, const std::string& name2, long band, BOOL flagA,
                          BOOL flagB);
    BOOL UpdateExpSEAData();
    BOOL GetClfDlfMatrix(CZeCOMObject& matrix);
    // Empties `levels`, then fills it from the server's array; FALSE and empty otherwise.
    BOOL GetTargetSpl(const std::string& name1, const std::string& name2, std::vector<double>& levels,
                      BOOL flag, long n);
    BOOL GetAllTargetEnergy(CZeCOMObject& matrix);
    BOOL GetAllTargetEnergyType(CZeCOMObject& matrix);
    BOOL AddExpPair(const std::string& name1, const std::string& name2, short kind, CZeCOMObject& pair);
    BOOL GetExpPair(const std::string& name1, const std::string& name2, const std::string& name3, long flag,
                    CZeCOMObject& pair);
};

class CZeCOM_SEAModelData : public CZeCOM_Data {
public:
    double GetModalDensity(const std::string& name, long band);
    double GetTotalDlf(const std::string& name, long band);
    BOOL GetEtaMatrix(CZeCOMObject& matrix);
    BOOL GetModalDensityFunc(CZeCOMObject& vector);
    BOOL InitClf(double value, BOOL flag);
};

class CZeCOM_BRIXModelData : public CZeCOM_SEAModelData {
public:
    BOOL GetGlobalClfs(CZeCOM_GClfData* data);
    BOOL GetMaxClfs(CZeCOM_MaxClfData* data);
    void UpdateMaxClfs();
    void SetEnvironment(short environment);
};

class CBRIXSysWrapper : public CZeCOMWrapper {
public:
    CBRIXSysWrapper() = default;
    ~CBRIXSysWrapper() override;

    BOOL Start() override;
    void SetVisible(BOOL visible) override;
    BOOL IsVisible() override;
    BOOL OpenProjectFile(const char* path) override;
    std::string GetFilePathName() override;
    void Quit() override;
    void CloseProjectFile() override;
    void ReleaseAll() override;

    // The project file's "Project"; the caller owns the reference.
    IDispatch* GetProjectDispatch();
    // Copy of the model project, or access to the held one; none: code 2
    // "BRIX_COM:Model Project not available".
    CDispatch GetModelProject() const;
    CDispatch& ModelProject();
    std::string GetVersion();
    void ShowOutputWnd(BOOL show);

    // Model-project members.
    long GetSubsystems(CStringVector& list);
    long GetSourceSubsystems(CStringVector& list);
    long GetTargetSubsystemList(CStringVector& list);
    long GetFreqList(CStringVector& list);
    BOOL GetDAQData(CZeCOM_BRIXDaqData& data);
    BOOL GetExpSEAData(CZeCOM_BRIXDaqData& data);
    BOOL GetASEAModelData(CZeCOM_SEAModelData& data);
    BOOL GetBRIXModelData(CZeCOM_MElementList& list);
    BOOL GetOptions(CZeCOM_BRIXOptions& options);
    BOOL IsAcoustic(const std::string& name);
    BOOL IsStructure(const std::string& name);
    BOOL IsInputSubsystem(const std::string& name);
    std::string GetMainTargetSubsystem();
    BOOL IsConnected(const std::string& name1, const std::string& name2);
    double GetPlateMass(const std::string& name);
    double GetCavityVolume(const std::string& name);
    std::string AddWaveSign(const std::string& name);
    BOOL ExportData(const std::string& path, CZeCOMObject& element, BOOL flag);
    BOOL FindID2(long id, long recursive, CZeCOM_MElementList& list);
    BOOL FindOneName(const std::string& name, long type, BOOL recursive, CZeCOMObject& element);
    // Imports a data file; a non-empty `name` renames the new element. A dispatch exception
    // is shown (OK box) and gives "".
    std::string ImportData(const std::string& path, const std::string& name);

    // Project-file members.
    BOOL GetProject(CZeCOM_BRIXProject& project);
    BOOL AddUserDefineData(const std::string& name, short kind, CZeCOM_BRIXUserData& data);
    BOOL CreateSimpleInitialModel();
    BOOL DeleteElement(CZeCOMObject& element);
    void ResetBrowserWindow();
    BOOL FlattenHighFreqExpErs(const char* path);
    BOOL CalcMultiExpClfs(const std::string& name, const CStringVector& names, BOOL flag,
                          CZeCOM_BRIXUserData& data, BOOL positive);

private:
    CDispatch ProjectFile() const;  // code 2 "ZE_COM:Project not available"
    CDispatch App() const;          // code 1 "ZE_COM:Application not available"
    BOOL FirstOfList(const char* member, CZeCOM_MElement& out);

    CDispatch m_modelProject;
};
