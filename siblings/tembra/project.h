// The TEMBRA stand-in's object model: the application, its project file, the BRIX model
// project inside it and the measured data, each an automation object. members.md lists every
// member with its arguments. Numbers come from the SEA engine of siblings/sea.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "siblings/sea/measured.h"
#include "siblings/sea/sea.h"
#include "siblings/tembra/elements.h"

namespace tembra {

inline constexpr const char* kVersion = "2.21.10 build(15760)";

// Element ids of the server's own elements (the program sets 93 and 95 itself).
enum ElementId : int {
    kIdModelProject = 1,
    kIdPowerFunc = 3,
    kIdAnalytical = 40,
    kIdExperimental = 41,
    kIdBrixModelData = 42,
    kIdInputPowerData = 60,
    kIdResult = 70,
    kIdDatabase = 91,
};

class ProjectFileObj;
class ModelProject;

// The measured data and the analytical model of one open project file.
class ProjectData {
public:
    std::string path;
    bool hasModel = false;
    sea::Model model;             // analytical model
    sea::MeasuredData raw;        // what the campaign measured
    json extra;                   // the file's other keys, written back unchanged
    int processMethod = 3;

    int Bands() const { return model.bandCount; }
    std::vector<double> Centres() const;
    std::vector<std::string> PlainNames() const;
    std::vector<std::string> DecoratedNames() const;
    // Subsystem by plain or decorated name; -1.
    int Find(const std::string& name) const;
    int Require(const std::string& name) const;  // server exception when unknown
};

class Application : public Element {
public:
    Application();
    ProjectFileObj* Current() const { return file_.get(); }
    void Close();

private:
    RefPtr<ProjectFileObj> file_;
    bool visible_ = false;
    bool outputWnd_ = true;
};

class ProjectFileObj : public Element {
public:
    // Reads the file; a file without an analytical model gives a project file without a model
    // project. Throws sea::ModelError with a readable reason.
    explicit ProjectFileObj(const std::string& path);
    ~ProjectFileObj() override;
    ModelProject* Model() const { return project_.get(); }
    ProjectData& Data() { return *data_; }
    bool SaveFile() const;
    std::function<void(ProjectFileObj*)> onClose;  // "Close": the application lets go of it

private:
    std::shared_ptr<ProjectData> data_;
    RefPtr<ModelProject> project_;
};

// Measured data: "DAQData" (the campaign, completed by the imported databases and the damping
// experiments added to it) and the child
// "Experimental SEA Data" (a snapshot of it taken by "UpdateExpSEAData", with the program's
// modified energy ratios).
struct Tables {
    std::vector<std::vector<std::vector<double>>> er;  // [band][first][second] = E2 / E1
    std::vector<std::vector<int>> erType;               // 1 direct, -1 indirect, 0 none
    sea::BandTable tdlf, modalDensity;                   // [band][subsystem], 0 where none
};
json TablesToJson(const Tables& t);
Tables TablesFromJson(const json& j, int bands, int n);

class DaqData : public Element {
public:
    DaqData(std::string className, std::string name, int id);
    // The DAQ recomputes its tables on every call; the experimental data keeps its snapshot.
    Tables Current() const;
    Tables snapshot;

protected:
    void SavePayload(json& j) const override;
};

class ModelProject : public Element {
public:
    ModelProject(std::shared_ptr<ProjectData> data, const json* saved);
    ~ModelProject() override;
    ProjectData& Data() const { return *data_; }
    DaqData* Daq() const { return daq_.get(); }
    DaqData* Experimental() const;
    std::vector<ElementPtr> ModelDataList() const;

    // The campaign completed by the imported databases and the enabled damping experiments.
    Tables Effective() const;
    // omega * L per band of a model-data element, with its global CLFs.
    std::vector<sea::Matrix> LossMatrices(Element* modelData) const;
    json SaveState() const;
    void UpdateExpSEAData();

private:
    std::shared_ptr<ProjectData> data_;
    RefPtr<DaqData> daq_;
    RefPtr<Element> options_;
};

// The model project of the open file; null when none is open.
ModelProject* CurrentProject();
ModelProject& RequireProject();

// The element classes that the loader must know by name.
void RegisterProjectClasses();

}  // namespace tembra
