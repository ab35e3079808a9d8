// SEA engine of the stand-in servers: a model of subsystems coupled by loss factors,
// solved band by band for the subsystem energies.
//
// Model file (JSON, UTF-8). Every per-band array has one value per band of the model's
// band set, lowest band first.
//
//   {
//     "format": "qelso-sea-model", "version": 1,
//     "bands": { "first": 100, "last": 10000 },      // one-third-octave centres in Hz,
//                                                    // any contiguous run of 100 .. 10000
//     "subsystems": [                                // model order = subsystem index
//       { "name": "Cabin",                           // plain name, no wave suffix
//         "kind": "acoustic" | "structure",
//         "wave": "-",                               // wave suffix: "-" for a cavity;
//                                                    // "-E" "-S" "-F" "-T" "-XX" "-YY" for a
//                                                    structure
//         "input": false,                            // receives input power in load cases
//         "source": true,                            // excited in the measurement campaign
//         "volume": 3.2,                             // m^3, cavities (> 0)
//         "mass": 12.5,                              // kg, structures (> 0)
//         "modalDensity": [...],                     // modes per Hz (> 0)
//         "dlf": [...] }                             // damping loss factor (>= 0)
//     ],
//     "connections": [
//       { "a": "Cabin", "b": "Roof",                 // plain names, a != b, each pair once
//         "clfAB": [...],                            // CLF from a into b (>= 0)
//         "clfBA": [...] }                           // CLF from b into a (>= 0)
//     ],
//     "mainTarget": "Cabin",                         // "" or one of "targets"
//     "targets": ["Cabin"],                          // acoustic subsystems, plain names
//     "loadCases": [                                 // optional operating cases
//       { "name": "Idle", "powers": { "Engine": [...] } }   // W per band, input subsystems only,
//     ]                                                     // each once (plain or full name)
//   }
//
// Names become file names further down the pipeline, so a name holding "/", "\", "..",
// a TAB or a line break is rejected when the model is loaded. Lookups accept a plain name or
// a full one, so no plain name may be another subsystem's full name.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace sea {

// The 21 one-third-octave centre frequencies 100 Hz .. 10 kHz (nominal values).
inline constexpr int kAllBandCount = 21;
extern const std::array<double, kAllBandCount> kThirdOctaveCentres;
// Position of a nominal centre frequency in kThirdOctaveCentres, -1 when it is none.
int bandIndexOf(double hz);

// Level conversions of the program's model information: rho*c^2 = 1.21 * 343^2 and
// p0 = 2e-5 Pa held in single precision.
double energyToSpl(double energy, double volume);
double splToEnergy(double level, double volume);

class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SubsystemKind { Acoustic, Structure };

struct Subsystem {
  std::string name;  // plain name
  SubsystemKind kind = SubsystemKind::Structure;
  std::string wave = "-F";
  bool input = false;
  bool source = true;
  double mass = 0.0;                 // kg, structures
  double volume = 0.0;               // m^3, cavities
  std::vector<double> modalDensity;  // per band
  std::vector<double> dlf;           // per band

  bool isAcoustic() const { return kind == SubsystemKind::Acoustic; }
  std::string fullName() const { return name + wave; }
};

struct Connection {
  int a = -1;
  int b = -1;
  std::vector<double> clfAB;  // from a into b, per band
  std::vector<double> clfBA;  // from b into a, per band
};

struct LoadCase {
  std::string name;
  std::map<int, std::vector<double>> powers;  // subsystem index -> W per band
};

// Per-band matrices are row-major n x n: m[i * n + j].
using Matrix = std::vector<double>;
// [band][subsystem]
using BandTable = std::vector<std::vector<double>>;

class Model {
 public:
  int firstBand = 0;  // index into kThirdOctaveCentres
  int bandCount = 0;
  std::vector<Subsystem> subsystems;
  std::vector<Connection> connections;
  std::string mainTarget;
  std::vector<std::string> targets;
  std::vector<LoadCase> loadCases;

  int size() const { return static_cast<int>(subsystems.size()); }
  double frequency(int band) const;  // centre frequency in Hz
  double omega(int band) const;      // 2 pi f

  // Position by plain name (byte-wise), or by the name with its wave suffix; -1 when absent.
  int indexOf(std::string_view name) const;
  int indexOfFull(std::string_view fullName) const;
  // Index or ModelError("unknown subsystem ...").
  int require(std::string_view name) const;

  const Connection* connection(int a, int b) const;  // either order; nullptr when none
  bool isConnected(int a, int b) const { return connection(a, b) != nullptr; }
  double clf(int from, int to, int band) const;  // 0.0 when not connected
  // Throws ModelError when the pair is not connected.
  void setClf(int from, int to, int band, double value);
  // eta_i + sum_j eta_ij
  double totalLossFactor(int i, int band) const;
  // Largest |n_i eta_ij - n_j eta_ji| / max(n_i eta_ij, n_j eta_ji) over pairs and bands.
  double reciprocityError() const;

  // Checks names, sizes and values; throws ModelError naming what is wrong.
  void validate() const;


  // ModelError naming them when some subsystems have no damping and no CLF that leads, from
  // one to the next, to a damped subsystem: such a band's power balance is singular.
  void checkDamped(int band) const;
  // Power-balance matrix of one band: A[i][i] = w (eta_i + sum_j eta_ij), A[i][j] = -w eta_ji.
  // Checked by checkDamped first.
  Matrix bandMatrix(int band) const;
  // The same without the factor w: TDLFs on the diagonal, -eta_ji in row i, column j
  // (row = receiver, column = source).
  Matrix lossMatrix(int band) const;
  // Input powers of a load case as [band][subsystem].
  BandTable powersOf(const LoadCase& lc) const;
  BandTable unitPower(int source) const;  // 1 W in every band at one subsystem

 private:
  Matrix assemble(int band, double w) const;

  // Where each pair's first connection and each subsystem's connections lie in `connections`,
  // built on first use and again whenever the vector has changed size or place (a
  // connection's ends stay as they were when it was added). Servers ask for single pairs tens
  // of thousands of times per build.
  struct ConnectionIndex {
    const Connection* data = nullptr;
    std::size_t size = 0;
    std::unordered_map<std::uint64_t, std::size_t> pair;  // lower, higher index -> position
    std::vector<std::vector<std::size_t>> of;             // subsystem -> positions, in order
  };
  const ConnectionIndex& indexed() const;
  mutable ConnectionIndex index_;
};

// Solved energies (J) [band][subsystem].
struct Solution {
  BandTable energy;
};

Solution solve(const Model& model, const BandTable& powers);
// Levels of a cavity per band (dB); ModelError for a structure.
std::vector<double> splOf(const Model& model, const Solution& s, int cavity);

// Energy of the target per band due to each input subsystem alone, [band][k] over
// `inputs` (the subsystems that carry power in `powers`, in model order). The sum over k
// is the target's energy.
struct InputContribution {
  std::vector<int> inputs;
  BandTable energy;
};
InputContribution inputContribution(const Model& model, const BandTable& powers, int target);

// Power flowing into the target from each subsystem j, w eta_jt E_j, [band][j]
// (0.0 for j = target and for unconnected j).
BandTable powerContribution(const Model& model, const Solution& s, int target);

// JSON model file.
Model modelFromJson(const nlohmann::json& j);
nlohmann::json modelToJson(const Model& model);
Model loadModel(const std::string& path);
// Writes to a file beside and then renames it, so a failed write leaves the old file whole;
// throws ModelError(failure) when it cannot.
void writeTextFile(const std::string& path, const std::string& text, const std::string& failure);
// JSON files of the stand-ins. Reading throws ModelError naming the file ("the <what> file
// ... is not valid JSON", more than kMaxJsonDepth objects and arrays inside one another, or
// larger than kMaxJsonFileBytes, refused before it is read); writing goes through
// writeTextFile.
inline constexpr int kMaxJsonDepth = 200;
// A parsed document takes several times its text's size: 256 MiB of text is far above any
// model or project and still fits one machine.
inline constexpr std::uintmax_t kMaxJsonFileBytes = std::uintmax_t(256) << 20;
nlohmann::json readJsonFile(const std::string& path, const std::string& what);
// Whether `j` is an object whose "format" is the string `format`.
bool formatIs(const nlohmann::json& j, std::string_view format);
// A whole number of a JSON file in [lo, hi] (|lo|, |hi| <= 2^53), or ModelError naming `what`:
// a number out of range or with a fraction is refused rather than cast.
std::int64_t wholeNumber(const nlohmann::json& v, std::int64_t lo, std::int64_t hi,
                         const std::string& what);
inline int intNumber(const nlohmann::json& v, const std::string& what) {
  return static_cast<int>(wholeNumber(v, INT_MIN, INT_MAX, what));
}
std::uint64_t unsignedNumber(const nlohmann::json& v, const std::string& what);
void writeJsonFile(const nlohmann::json& j, const std::string& path, const std::string& what,
                   int indent = -1);
void saveModel(const Model& model, const std::string& path);

// Dense LU with partial pivoting (row-major), used for every solve of the engine.
class LuFactor {
 public:
  // Throws ModelError when the matrix is singular.
  void factor(Matrix a, int n);
  // Solves in place for nrhs right-hand sides stored as consecutive vectors of length n.
  void solve(double* b, int nrhs = 1) const;

 private:
  Matrix lu_;
  std::vector<int> piv_;
  int n_ = 0;
};

}  // namespace sea
