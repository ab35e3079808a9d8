// Model data, user data, imported data sets and results of the TEMBRA stand-in, and the
// computations behind them.
#pragma once

#include <string>
#include <vector>

#include "siblings/tembra/project.h"

namespace tembra {

// An imported energy-ratio or total-DLF database (element id 91). It keeps its lines (for
// "ExportData") and the values it holds, by model band.
class DatabaseData : public Element {
public:
    DatabaseData(std::string className, std::string name, std::vector<std::string> lines);
    // Fills what the tables lack (energy ratios with type 0, total DLFs of 0) from this file.
    void Complete(const ProjectData& d, Tables& t) const;
    const std::vector<std::string>& Lines() const { return lines_; }

protected:
    void SavePayload(json& j) const override;

private:
    std::vector<std::string> lines_;
};

ElementPtr MakeAnalyticalData();
ElementPtr MakeUserData(const std::string& name, int kind, int bands);
Element* CreateInitialModel(ModelProject& mp);
bool FlattenHighFrequencyErs(ModelProject& mp);
ElementPtr MultiExpClfs(ModelProject& mp, const std::string& target,
                        const std::vector<std::string>& names, bool positive);
ElementPtr ImportDataFile(ModelProject& mp, const std::string& path);
bool ExportDataFile(const ModelProject& mp, const std::string& path, Element* set);
Element* SolveCase(ModelProject& mp, Element* modelData, const std::string& name);
// Damping measurements of enabled experiments replace the total DLFs they give.
void ApplyExperiments(const ModelProject& mp, const Element& daq, Tables& t);
// The program's "Modified AIP ER" user data replace the energy ratios it names.
void ApplyModifiedErs(const ModelProject& mp, Tables& t);

// Classes rebuilt by name when a project file is loaded.
void RegisterModelDataClasses();

// Energies per band of the power balance omega L E = P (A = omega L, row-major n x n).
std::vector<double> SolveBand(const sea::Matrix& a, int n, std::vector<double> p);
// The factorised band matrix, for many power sets on one band; fails as SolveBand does.
sea::LuFactor FactorBand(const sea::Matrix& a, int n);

}  // namespace tembra
