// Synthetic measurement campaign on a truth model, the TEMBRA project file that carries
// model and data, and the experimental text databases.
//
// Project file (JSON, UTF-8):
//
//   {
//     "format": "tembra-project", "version": 1,
//     "model": { ...model file of sea.h... },          // the analytical (BRIX) model
//     "measured": {
//       "bands": [100, 125, ...],                       // centre frequencies of the data
//       "subsystems": ["Cabin", ...],                   // plain names, model order = index
//       "noiseDb": 0.0, "seed": 1,                      // how the data were made
//       "energyRatio": [[[...]]],                       // [band][first][second] = E_second /
//       E_first
//                                                       // with the first subsystem excited;
//                                                       // 1 on the diagonal, 0 where none
//       "energyRatioType": [[...]],                     // [first][second]: 1 direct (connected)
//                                                       // pair, -1 indirect pair, 0 none;
//                                                       // diagonal 1
//       "tdlf": [[...]],                                // [band][subsystem], 0 where none
//       "modalDensity": [[...]],                        // [band][subsystem], modes per Hz
//       "maxClf": [ { "a": "Cabin", "b": "Roof",        // every connected pair; upper CLF
//                     "ab": [...], "ba": [...] } ],     // limits ER(x,y) * TDLF(y), 0 unknown
//       "excitations": [ { "source": "Cabin",           // each source subsystem, unit power
//                          "inputPower": [...],         // W per band
//                          "sourceEnergy": [...],       // J per band, the excited subsystem
//                          "targetSpl": { "Cabin": [...] } } ],   // dB per band
//       "targets": ["Cabin"],
//       "loadCases": [ { "name": "Idle",
//                        "inputPower": { "Engine": [...] },       // W per band
//                        "inputEnergy": { "Engine": [...] },      // J per band, held by the
//                                                                 // driven subsystem
//                        "targetSpl": { "Cabin": [...] } } ]      // dB per band
//     },
//     "databases": { "energyRatio": "EXP_ER.txt", "tdlf": "BRIX_TDLF.txt",
//                    "inputPowers": { "Idle": "IP_Idle.txt" } }   // beside the project file
//   }
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "siblings/sea/sea.h"

namespace sea {

struct GeneratorOptions {
  double noiseDb = 0.0;  // standard deviation of the seeded noise, dB, on every quantity
  std::uint64_t seed = 1;
  // Ordered pairs (first, second) by plain name whose energy ratio is not measured.
  std::vector<std::pair<std::string, std::string>> missingPairs;
  double missingFraction = 0.0;  // share of the other off-diagonal pairs dropped at random
};

struct MaxClfPair {
  int a = -1;
  int b = -1;
  std::vector<double> ab;  // limit of the CLF from a into b, per band
  std::vector<double> ba;
};

struct Excitation {
  int source = -1;
  std::vector<double> inputPower;              // W per band
  std::vector<double> sourceEnergy;            // J per band
  std::vector<std::vector<double>> targetSpl;  // [target][band], dB
};

struct MeasuredLoadCase {
  std::string name;
  std::map<int, std::vector<double>> inputPower;  // subsystem -> W per band
  // subsystem -> J per band: what each driven subsystem holds in the case. The input files
  // carry these (the program reads them as the measured input energies).
  std::map<int, std::vector<double>> inputEnergy;
  std::vector<std::vector<double>> targetSpl;  // [target][band], dB
};

struct MeasuredData {
  int firstBand = 0;
  int bandCount = 0;
  std::vector<std::string> names;
  std::vector<std::vector<std::vector<double>>> er;  // [band][first][second]
  std::vector<std::vector<int>> erType;              // [first][second]
  BandTable tdlf;                                    // [band][subsystem]
  BandTable modalDensity;                            // [band][subsystem]
  std::vector<MaxClfPair> maxClf;
  std::vector<Excitation> excitations;
  std::vector<int> targets;  // subsystem indexes
  std::vector<MeasuredLoadCase> loadCases;
  double noiseDb = 0.0;
  std::uint64_t seed = 1;
};

MeasuredData generateMeasuredData(const Model& truth, const GeneratorOptions& options = {});

// Coupling and damping loss factors by the power injection method from the energy ratios
// and the excitations' input powers and source energies. Needs every subsystem excited
// and every energy ratio present (ModelError otherwise).
struct PowerInjectionResult {
  std::vector<Matrix> clf;  // [band], clf[b][from * n + to]
  BandTable dlf;            // [band][subsystem]
};
PowerInjectionResult powerInjection(const MeasuredData& data);

// The same method from energy ratios and TDLFs alone, for the subsystems of `subset`
// (model positions) taken as a system of their own in one band: with R[r][s] = ER(s, r),
// the loss matrix is D R^-1, D diagonal and fixed by the TDLFs. Exact when the subset is
// the whole model; ModelError when a pair of the subset has no energy ratio.
struct SubsetLossFactors {
  std::vector<int> subset;
  Matrix clf;               // m x m over the subset, clf[from * m + to]
  std::vector<double> dlf;  // per subset member
};
SubsetLossFactors powerInjectionFromRatios(const MeasuredData& data, const std::vector<int>& subset,
                                           int band);
// The core of the method on a ratio matrix of the caller's: r[p * m + q] = E_p / E_q with q
// driven (m x m, diagonal 1), the TDLFs of the m subsystems and their names for messages.
// ModelError when the ratios cannot be inverted. The result's subset is left empty.
SubsetLossFactors lossFactorsFromRatios(const Matrix& r, const std::vector<double>& tdlf,
                                        const std::vector<std::string>& names);

nlohmann::json measuredToJson(const MeasuredData& data);
// The names of the data must be the model's, in the model's order.
MeasuredData measuredFromJson(const nlohmann::json& j, const Model& model);

struct ProjectFile {
  Model model;
  MeasuredData measured;
  std::string erDatabase;  // file name, "" when none
  std::string tdlfDatabase;
  std::vector<std::pair<std::string, std::string>> inputPowerFiles;  // case -> file name
};

ProjectFile readProjectFile(const std::string& path);
void writeProjectFile(const ProjectFile& project, const std::string& path);

// Text databases, one string per line without line end.
std::vector<std::string> erDatabaseLines(const Model& model, const MeasuredData& data);
std::vector<std::string> tdlfDatabaseLines(const Model& model, const MeasuredData& data);
std::vector<std::string> inputPowerLines(const Model& model, const MeasuredLoadCase& lc,
                                         int firstBand, int bandCount);
// The same for any writer: `signature` is the first line (without "#@"), `powers` the W per
// band of the model's bands firstBand .. firstBand + bandCount - 1 by subsystem position.
std::vector<std::string> inputPowerLines(const Model& model, const std::string& signature,
                                         const std::string& dataName, const std::string& comment,
                                         const std::map<int, std::vector<double>>& powers,
                                         int firstBand, int bandCount);
// Writes the lines with CR LF line ends through writeTextFile; ModelError when the file
// cannot be written.
void writeLines(const std::string& path, const std::vector<std::string>& lines);

// Generates the data, writes the text databases beside the project file and then the
// project file itself. Returns what it wrote.
ProjectFile writeMeasuredProject(const Model& truth, const GeneratorOptions& options,
                                 const std::string& projectPath);

}  // namespace sea
