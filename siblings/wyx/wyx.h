// Object model of the measurement-analysis stand-ins (TOWYX, MAWYX, LIWYX): the application,
// its project file, the DAQ and analysis projects inside it, their RPM option and the
// averaged results over engine speed. One implementation serves the three applications; each
// opens only the project files of its own extension. members.md lists every member and the
// project-file form.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/automation/dispatch.h"

namespace wyx {

using json = nlohmann::json;

inline constexpr const char* kVersion = "3.8.4 build(3090)";

struct AppKind {
  const char* progId;     // "TOWYX.Application"
  const char* name;       // "TOWYX"
  const char* extension;  // ".twy"
};
// The three applications; null for another name.
const AppKind* KindOf(const std::string& progId);
const AppKind* KindOfExtension(const std::string& extension);

// One measured channel over engine speed: rows[r][band] is the RMS pressure in Pa at rpm[r].
struct Channel {
  std::vector<std::vector<double>> rows;
};

struct DaqData {
  std::string name;
  std::vector<double> rpm;  // ascending
  std::map<std::string, Channel> channels;
};

struct RpmOptionData {
  int type = 0;             // 0 equal steps from the first to the last RPM, 1 a list
  std::vector<double> rpm;  // the RPM values offered
  double width = 0.0;       // the step of type 0
};

struct AnalysisData {
  std::string name;
  std::string daqProject;
  RpmOptionData option;
  // Input powers in W per band at the reference speed, by subsystem name as the SEA model
  // writes it; at speed r they scale with (r / referenceRpm)^exponent.
  double referenceRpm = 1.0;
  double exponent = 2.0;
  std::vector<std::pair<std::string, std::vector<double>>> inputPowers;
};

struct ProjectEntry {
  std::string className;  // "CDaqProject", "CAnalysisProject", or any other kind
  std::string name;
  int daq = -1;       // index into daqs
  int analysis = -1;  // index into analyses
};

struct ProjectFileData {
  std::vector<double> bands;  // centre frequencies, Hz
  std::vector<DaqData> daqs;
  std::vector<AnalysisData> analyses;
  std::vector<ProjectEntry> projects;  // in file order
};

// The documented JSON form; std::runtime_error with a reason on anything malformed.
ProjectFileData FromJson(const json& j);
json ToJson(const ProjectFileData& data);
ProjectFileData ReadProjectFile(const std::string& path);
void WriteProjectFile(const ProjectFileData& data, const std::string& path);

// Averaged results of one channel on a grid of speeds (what "GetAveragedResultData" and
// "GetAveragedResultData2" hand out).
struct RpmTable {
  std::vector<double> rpm;                  // row speeds
  std::vector<std::vector<double>> values;  // [row][band], RMS Pa, 0 where no data
  long sma = 0;                             // moving-average half-length in rows

  // Nearest row within half the distance to its neighbours; -1 outside the grid.
  long RowOf(double speed) const;
  // RMS over rows row-sma .. row+sma that hold a value in that band; 0 when none does.
  double SmaValue(long row, long band) const;
};
RpmTable MeasuredTable(const DaqData& daq, const Channel& channel);
// Rows at low, low + step, ... up to high; each the RMS of the measured rows within half a
// step of its speed. std::length_error when rows x bands would pass kMaxTableValues.
inline constexpr double kMaxTableValues = 1 << 22;
RpmTable ResampledTable(const DaqData& daq, const Channel& channel, double low, double high,
                        double step);

// The input-power text file of an analysis at one speed (CR LF lines).
std::vector<std::string> InputPowerLines(const AppKind& kind, const ProjectFileData& data,
                                         const AnalysisData& analysis, double rpm);

// The application object a server's factory hands out.
automation::DispatchPtr MakeApplication(const AppKind& kind);

}  // namespace wyx
