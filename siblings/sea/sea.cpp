/*
 * Keeps a power-balance model of coupled subsystems over one-third-octave bands, solves it for
 * subsystem energies and reads or writes it as JSON. loadModel parses the text, resolves names to
 * indices and ends in Model::validate, whose rules the matrix code relies on. solve and
 * inputContribution assemble a matrix per band with bandMatrix, factor it in LuFactor and turn
 * input powers into energies; splOf and powerContribution then read the energies from a Solution.
 * Lookups by connection share an index that Model builds on first use. Band arguments count from
 * the model's first band, not from 100 Hz.
 */
#include "siblings/sea/sea.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <set>

namespace sea {

// The position in this table is the absolute band index: 100 Hz is 0, 1000 Hz is 10, 10000 Hz is
// 20. Model::firstBand is such a position, so reordering the entries would change which
// frequencies a model's bands stand for.
const std::array<double, kAllBandCount> kThirdOctaveCentres = {
    100,  125,  160,  200,  250,  315,  400,  500,  630,  800,  1000,
    1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000};

// Exact comparison works because the centres are whole numbers that a double holds without
// rounding. 1000 gives 10, while 1001 or a NaN gives -1.
int bandIndexOf(double hz) {
  for (int i = 0; i < kAllBandCount; ++i)
    if (kThirdOctaveCentres[i] == hz) return i;
  return -1;
}

namespace {
// Exact doubles of the model information's constants; see energyToSpl.
constexpr double kRhoC2 = 142355.2944879532;
constexpr double kInvP0Squared = 2500000126.310629;
// kP0Squared and kInvRhoC2 are the reciprocals, up to rounding, of kInvP0Squared and kRhoC2.
// Changing one of a pair without the other would stop energyToSpl and splToEnergy from undoing
// each other.
constexpr double kP0Squared = 3.999999797903004e-10;
constexpr double kInvRhoC2 = 7.0246772597883594e-06;
// One tenth as a single-precision float holds it, widened to double. A level of 100 becomes the
// exponent 10.00000015, so the energy comes out about 3.4e-7 higher, relatively, than with a
// double 0.1.
constexpr double kTenthSingle = 0.10000000149011612;

const char* const kStructureWaves[] = {"-E", "-S", "-F", "-T", "-XX", "-YY"};

std::string inQuotes(std::string_view s) {
  std::string r(1, '"');
  r.append(s);
  r.push_back('"');
  return r;
}

bool finite(double v) { return std::isfinite(v); }
}  // namespace

// Doubling the energy adds about 3.01 dB and doubling the volume takes as much off. Zero energy
// gives minus infinity, not an error, and the volume must be positive, which validate checks for
// cavities.
double energyToSpl(double energy, double volume) {
  return 10.0 * std::log10(energy * kRhoC2 / volume * kInvP0Squared);
}

// Undoes energyToSpl for the same volume, apart from rounding and the slightly larger tenth.
double splToEnergy(double level, double volume) {
  return std::pow(10.0, level * kTenthSingle) * kP0Squared * volume * kInvRhoC2;
}

// ---------------------------------------------------------------------------------------
// Model

double Model::frequency(int band) const {
  // `band` is relative to firstBand: with firstBand 3, band 2 reads table entry 5, which is 315
  // Hz.
  if (band < 0 || band >= bandCount) throw ModelError("band index out of range");
  return kThirdOctaveCentres[firstBand + band];
}

double Model::omega(int band) const { return 2.0 * std::numbers::pi * frequency(band); }

// A plain name wins, because the full-name search runs only after the loop has found nothing.
// validate refuses models in which one text could mean two subsystems.
int Model::indexOf(std::string_view name) const {
  for (int i = 0; i < size(); ++i)
    if (subsystems[i].name == name) return i;
  return indexOfFull(name);
}

int Model::indexOfFull(std::string_view fullName) const {
  for (int i = 0; i < size(); ++i) {
    const Subsystem& s = subsystems[i];
    // Tests fullName == name + wave without building the joined string. The length test is needed:
    // without it "roof2-F" would match a subsystem "roof" with the wave "-F".
    if (fullName.size() == s.name.size() + s.wave.size() && fullName.starts_with(s.name) &&
        fullName.ends_with(s.wave))
      return i;
  }
  return -1;
}

int Model::require(std::string_view name) const {
  int i = indexOf(name);
  if (i < 0) throw ModelError("unknown subsystem " + inQuotes(name));
  return i;
}

namespace {

// Both orders of a pair give one key, with the smaller index in the upper 32 bits: (5, 2) and (2,
// 5) both give 2 * 2^32 + 5. So a connection is found whichever end is stored as `a`.
std::uint64_t PairKey(int a, int b) {
  const auto lo = static_cast<std::uint32_t>(std::min(a, b));
  const auto hi = static_cast<std::uint32_t>(std::max(a, b));
  return (static_cast<std::uint64_t>(lo) << 32) | hi;
}

}  // namespace

// Reuses the index while the address and length of `connections` and the number of subsystems are
// unchanged, and rebuilds it otherwise. It stores positions and no CLF values, so values changed
// in place, as setClf does, need no rebuild.
const Model::ConnectionIndex& Model::indexed() const {
  if (index_.data == connections.data() && index_.size == connections.size() &&
      index_.of.size() == subsystems.size())
    return index_;
  index_ = ConnectionIndex{connections.data(), connections.size(), {}, {}};
  index_.of.resize(subsystems.size());
  for (std::size_t k = 0; k < connections.size(); ++k) {
    const Connection& c = connections[k];
    index_.pair.emplace(PairKey(c.a, c.b), k);  // the first of equal pairs stays
    // Ends outside the subsystem range are skipped, so the index can be built before validate has
    // passed the model. The back() test keeps a connection that joins a subsystem to itself from
    // being listed twice.
    for (const int end : {c.a, c.b})
      if (end >= 0 && static_cast<std::size_t>(end) < index_.of.size() &&
          (index_.of[end].empty() || index_.of[end].back() != k))
        index_.of[end].push_back(k);
  }
  return index_;
}

// The result points into `connections`, so it must not be kept across a change that reallocates
// that vector. Null means that the two are not connected.
const Connection* Model::connection(int a, int b) const {
  const ConnectionIndex& ix = indexed();
  const auto it = ix.pair.find(PairKey(a, b));
  return it == ix.pair.end() ? nullptr : &connections[it->second];
}

// clfAB applies from a to b and clfBA from b to a, so the stored order decides which one is read.
// An unconnected pair gives 0, the same as a coupling that passes no energy.
double Model::clf(int from, int to, int band) const {
  const Connection* c = connection(from, to);
  if (!c) return 0.0;
  return c->a == from ? c->clfAB.at(band) : c->clfBA.at(band);
}

void Model::setClf(int from, int to, int band, double value) {
  if (band < 0 || band >= bandCount) throw ModelError("band index out of range");
  if (const Connection* found = connection(from, to)) {
    // connection() hands out a const pointer, so its offset in the vector is used to reach the
    // writable element. One direction changes and the other keeps its value, so a caller that
    // wants reciprocity to hold must set both.
    Connection& c = connections[static_cast<std::size_t>(found - connections.data())];
    (c.a == from && c.b == to ? c.clfAB : c.clfBA).at(band) = value;
    return;
  }
  throw ModelError("no connection between " + std::to_string(from) + " and " + std::to_string(to));
}

// Adds the CLFs that lead out of subsystem i to its own damping: a DLF of 0.01 with outgoing CLFs
// of 0.002 and 0.003 gives 0.015. This is the diagonal entry that lossMatrix puts in row i.
// subsystems.at(i) throws on a bad index before the unchecked lookup in `of` is reached.
double Model::totalLossFactor(int i, int band) const {
  double t = subsystems.at(i).dlf.at(band);
  for (const std::size_t k : indexed().of[static_cast<std::size_t>(i)]) {
    const Connection& c = connections[k];
    if (c.a == i) t += c.clfAB.at(band);
    if (c.b == i) t += c.clfBA.at(band);
  }
  return t;
}

// Reciprocity asks that modal density times outgoing CLF be equal at both ends of a connection.
// The result is the largest gap, relative to the larger product: 2.0 against 1.5 counts as 0.25.
// Pairs with both products zero are passed over, which also avoids dividing by zero.
double Model::reciprocityError() const {
  double worst = 0.0;
  for (const Connection& c : connections)
    for (int b = 0; b < bandCount; ++b) {
      double x = subsystems[c.a].modalDensity[b] * c.clfAB[b];
      double y = subsystems[c.b].modalDensity[b] * c.clfBA[b];
      double m = std::max(x, y);
      if (m > 0.0) worst = std::max(worst, std::abs(x - y) / m);
    }
  return worst;
}

namespace {

void checkName(std::string_view name, const char* what) {
  if (name.empty()) throw ModelError(std::string(what) + " with an empty name");
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.find("..") != std::string_view::npos)
    throw ModelError(std::string(what) + " " + inQuotes(name) +
                     ": a name may not hold a path separator or \"..\"");
  // The bytes must be read as unsigned: where char is signed, the bytes of a UTF-8 letter outside
  // ASCII would be negative and count as control characters.
  for (unsigned char ch : name)
    if (ch < 0x20 || ch == 0x7f)
      throw ModelError(std::string(what) + " " + inQuotes(name) +
                       ": a name may not hold a TAB, a line break or another control character");
}

// `positive` refuses zero as well and is set for modal densities; loss factors and powers may be
// zero. NaN needs the finite() test, since it would pass the comparisons.
void checkBandValues(const std::vector<double>& v, int bands, bool positive,
                     const std::string& what) {
  if (static_cast<int>(v.size()) != bands)
    throw ModelError(what + ": " + std::to_string(v.size()) + " values for " +
                     std::to_string(bands) + " bands");
  for (double x : v)
    if (!finite(x) || x < 0.0 || (positive && x == 0.0))
      throw ModelError(what +
                       (positive ? ": values must be positive" : ": values must not be negative"));
}

}  // namespace

// Throws at the first broken rule, and the order matters. The band set is checked before value
// lists are measured against bandCount, and the ends of a connection are range-checked before
// their names are fetched for messages.
void Model::validate() const {
  if (bandCount < 1 || firstBand < 0 || firstBand + bandCount > kAllBandCount)
    throw ModelError("the band set must be a contiguous run of the bands 100 Hz to 10 kHz");
  if (subsystems.empty()) throw ModelError("the model has no subsystem");
  std::set<std::string> names, fullNames;
  for (const Subsystem& s : subsystems) {
    checkName(s.name, "subsystem");
    const std::string what = "subsystem " + inQuotes(s.name);
    if (!names.insert(s.name).second) throw ModelError(what + " is defined twice");
    if (s.isAcoustic()) {
      if (s.wave != "-") throw ModelError(what + ": a cavity's wave suffix is \"-\"");
      if (!finite(s.volume) || s.volume <= 0.0)
        throw ModelError(what + ": the cavity volume must be positive");
    } else {
      if (std::find(std::begin(kStructureWaves), std::end(kStructureWaves), s.wave) ==
          std::end(kStructureWaves))
        throw ModelError(what + ": unknown wave suffix " + inQuotes(s.wave));
      if (!finite(s.mass) || s.mass <= 0.0)
        throw ModelError(what + ": the plate mass must be positive");
    }
    if (!fullNames.insert(s.fullName()).second) throw ModelError(what + " is defined twice");
    checkBandValues(s.modalDensity, bandCount, true, what + " modal density");
    checkBandValues(s.dlf, bandCount, false, what + " damping loss factor");
  }
  // Lookups take a plain name or a full one, so the two sets must not meet.
  for (const Subsystem& s : subsystems)
    if (fullNames.count(s.name)) {
      // Reached when, say, one subsystem is "roof" with wave "-F" and another is plainly named
      // "roof-F". indexOf("roof-F") would then find the second and hide the first.
      const Subsystem& other = subsystems[indexOfFull(s.name)];
      throw ModelError("subsystem " + inQuotes(s.name) + " has the name of subsystem " +
                       inQuotes(other.name) + " with its wave suffix " + inQuotes(other.wave));
    }
  // Pairs are stored smaller index first, so 2 - 5 and 5 - 2 count as the same connection. A
  // second entry would break the balance in assemble, which adds up losses but overwrites the
  // off-diagonal terms.
  std::set<std::pair<int, int>> pairs;
  for (const Connection& c : connections) {
    if (c.a < 0 || c.b < 0 || c.a >= size() || c.b >= size())
      throw ModelError("a connection names a subsystem that is not in the model");
    const std::string what =
        "connection " + inQuotes(subsystems[c.a].name) + " - " + inQuotes(subsystems[c.b].name);
    if (c.a == c.b) throw ModelError(what + " joins a subsystem to itself");
    if (!pairs.insert({std::min(c.a, c.b), std::max(c.a, c.b)}).second)
      throw ModelError(what + " is defined twice");
    checkBandValues(c.clfAB, bandCount, false, what + " CLF");
    checkBandValues(c.clfBA, bandCount, false, what + " CLF");
  }
  std::set<std::string> targetSet;
  for (const std::string& t : targets) {
    int i = indexOf(t);
    if (i < 0) throw ModelError("target " + inQuotes(t) + " is not a subsystem of the model");
    // indexOf also accepts a full name, yet targets must be plain, because mainTarget is compared
    // with them as text below.
    if (subsystems[i].name != t)
      throw ModelError("target " + inQuotes(t) + " must be given by its plain name " +
                       inQuotes(subsystems[i].name));
    if (!subsystems[i].isAcoustic())
      throw ModelError("target " + inQuotes(t) + " is not an acoustic cavity");
    if (!targetSet.insert(subsystems[i].name).second)
      throw ModelError("target " + inQuotes(t) + " is listed twice");
  }
  // An empty main target is allowed and means that none is chosen.
  if (!mainTarget.empty() && !targetSet.count(mainTarget))
    throw ModelError("main target " + inQuotes(mainTarget) + " is not one of the targets");
  std::set<std::string> caseNames;
  for (const LoadCase& lc : loadCases) {
    checkName(lc.name, "load case");
    if (!caseNames.insert(lc.name).second)
      throw ModelError("load case " + inQuotes(lc.name) + " is defined twice");
    for (const auto& [i, p] : lc.powers) {
      if (i < 0 || i >= size())
        throw ModelError("load case " + inQuotes(lc.name) + " powers an unknown subsystem");
      if (!subsystems[i].input)
        throw ModelError("load case " + inQuotes(lc.name) + " powers " +
                         inQuotes(subsystems[i].name) + ", which is no input subsystem");
      checkBandValues(p, bandCount, false, "load case " + inQuotes(lc.name) + " power");
    }
  }
}

void Model::checkDamped(int band) const {
  // The band is solvable exactly when every subsystem passes energy, along CLFs out of it,
  // to one with damping; a group that cannot keeps its energy and leaves the matrix singular.
  const int n = size();
  std::vector<std::vector<int>> into(n);  // into[k]: the subsystems with a CLF into k
  for (const Connection& c : connections) {
    if (c.clfAB.at(band) > 0.0) into[c.b].push_back(c.a);
    if (c.clfBA.at(band) > 0.0) into[c.a].push_back(c.b);
  }
  std::vector<char> drains(n, 0);
  std::vector<int> todo;
  // Walks the couplings backwards from the damped subsystems. With CLFs from 0 to 1 and from 1 to
  // 2, and damping on 2 alone, the list starts with 2, which brings in 1, which brings in 0.
  // Setting the flag on queueing keeps a subsystem from being queued twice, so loops of couplings
  // still come to an end.
  for (int i = 0; i < n; ++i)
    if (subsystems[i].dlf.at(band) > 0.0) drains[i] = 1, todo.push_back(i);
  while (!todo.empty()) {
    const int k = todo.back();
    todo.pop_back();
    for (int i : into[k])
      if (!drains[i]) drains[i] = 1, todo.push_back(i);
  }
  std::string names;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (drains[i]) continue;
    // Counting goes on after the fifth name, so seven undamped subsystems are reported as five
    // names "and 2 more".
    if (++count <= 5) names += (names.empty() ? "" : ", ") + inQuotes(subsystems[i].name);
  }
  if (count == 0) return;
  if (count > 5) names += " and " + std::to_string(count - 5) + " more";
  char hz[16];
  std::snprintf(hz, sizeof hz, "%.0f", frequency(band));
  throw ModelError("the band " + std::string(hz) + " Hz cannot be solved: " + names +
                   (count == 1 ? " has" : " have") +
                   " no damping and no coupling that leads to a damped subsystem");
}

// The damping check comes first so that an unsolvable band is reported with its frequency and
// subsystem names, rather than as a bare singular matrix from LuFactor.
Matrix Model::bandMatrix(int band) const {
  checkDamped(band);
  return assemble(band, omega(band));
}

// The same layout with a factor of 1 in place of the angular frequency. There is no damping check
// here, so the result may be singular.
Matrix Model::lossMatrix(int band) const { return assemble(band, 1.0); }

// Builds the row-major matrix that turns energies into input powers; column j holds what the
// energy of subsystem j does. With DLFs 0.01 and 0.02, clfAB 0.003, clfBA 0.001 and w = 1, the
// rows are (0.013, -0.001) and (-0.003, 0.021). Each column sums to w times its DLF, since what
// passes over a coupling leaves one subsystem and enters another.
Matrix Model::assemble(int band, double w) const {
  const int n = size();
  std::vector<double> loss(n);
  for (int i = 0; i < n; ++i) loss[i] = subsystems[i].dlf.at(band);
  Matrix a(static_cast<std::size_t>(n) * n, 0.0);
  for (const Connection& c : connections) {
    const double ab = c.clfAB.at(band), ba = c.clfBA.at(band);
    loss[c.a] += ab;
    loss[c.b] += ba;
    // Energy passing from a to b is a gain for b, so it goes into row b, column a, with a minus
    // sign. Swapping the two indices would transpose the matrix.
    a[static_cast<std::size_t>(c.b) * n + c.a] = -w * ab;
    a[static_cast<std::size_t>(c.a) * n + c.b] = -w * ba;
  }
  for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i) * n + i] = w * loss[i];
  return a;
}

// Gives the [band][subsystem] layout that solve expects, with zero for subsystems the load case
// does not power.
BandTable Model::powersOf(const LoadCase& lc) const {
  BandTable p(bandCount, std::vector<double>(size(), 0.0));
  for (const auto& [i, v] : lc.powers)
    for (int b = 0; b < bandCount; ++b) p[b].at(i) = v.at(b);
  return p;
}

// Because the balance is linear, energies solved from this table can be scaled by an actual power
// in each band.
BandTable Model::unitPower(int source) const {
  BandTable p(bandCount, std::vector<double>(size(), 0.0));
  for (int b = 0; b < bandCount; ++b) p[b].at(source) = 1.0;
  return p;
}

// ---------------------------------------------------------------------------------------
// Solving

void LuFactor::factor(Matrix a, int n) {
  if (n <= 0 || a.size() != static_cast<std::size_t>(n) * n)
    throw ModelError("matrix size does not match");
  n_ = n;
  lu_ = std::move(a);
  piv_.assign(n, 0);
  double* m = lu_.data();
  // Gaussian elimination with partial pivoting, in place: the multipliers take the place of the
  // zeros below the diagonal. Rows (1, 2) and (4, 6) are swapped to bring up the 4, the multiplier
  // is 1 * 0.25, and 2 - 0.25 * 6 leaves 0.5. The stored rows are (4, 6) and (0.25, 0.5), with
  // piv_[0] = 1.
  for (int k = 0; k < n; ++k) {
    int p = k;
    double best = std::abs(m[static_cast<std::size_t>(k) * n + k]);
    for (int i = k + 1; i < n; ++i) {
      double v = std::abs(m[static_cast<std::size_t>(i) * n + k]);
      if (v > best) best = v, p = i;
    }
    // A throw here leaves the object partly factored, so factor must succeed again before solve is
    // called.
    if (best == 0.0 || !finite(best)) throw ModelError("the power-balance matrix is singular");
    piv_[k] = p;
    double* rk = m + static_cast<std::size_t>(k) * n;
    // Whole rows are swapped, including the multipliers already stored on the left. That is what
    // lets solve apply all interchanges first and substitute afterwards.
    if (p != k) std::swap_ranges(rk, rk + n, m + static_cast<std::size_t>(p) * n);
    const double inv = 1.0 / rk[k];
    const int len = n - k - 1;
    const double* __restrict src = rk + k + 1;
    for (int i = k + 1; i < n; ++i) {
      double* ri = m + static_cast<std::size_t>(i) * n;
      const double l = ri[k] * inv;
      ri[k] = l;
      // Weakly coupled models have many zeros, and a zero multiplier would leave the row
      // unchanged.
      if (l == 0.0) continue;
      double* __restrict dst = ri + k + 1;
      for (int j = 0; j < len; ++j) dst[j] -= l * src[j];
    }
  }
}

// `b` holds nrhs vectors of n values one after another and is overwritten with the solutions. For
// the rows (1, 2) and (4, 6) with b = (5, 16): the swap gives (16, 5), forward substitution 5 -
// 0.25 * 16 = 1, back substitution 1 / 0.5 = 2 and (16 - 6 * 2) / 4 = 1, so the result is (1, 2).
void LuFactor::solve(double* b, int nrhs) const {
  const int n = n_;
  const double* m = lu_.data();
  if (nrhs >= 4) {
    // Many right-hand sides: work on them side by side so the inner loops run over
    // contiguous memory. Same operations in the same order as the single case below.
    const std::size_t w = nrhs;
    // Transposed copy: row i of y holds unknown i of all right-hand sides, so one matrix entry
    // acts on a contiguous run of w values.
    std::vector<double> y(static_cast<std::size_t>(n) * w);
    for (std::size_t r = 0; r < w; ++r)
      for (int i = 0; i < n; ++i) y[i * w + r] = b[r * n + i];
    // Interchanges must be replayed in ascending k, the order in which factor made them. A pivot
    // already in place is skipped because swap_ranges does not allow overlapping ranges.
    for (int k = 0; k < n; ++k)
      if (piv_[k] != k) std::swap_ranges(&y[k * w], &y[k * w] + w, &y[piv_[k] * w]);
    // No division in the forward pass: the lower factor has an implied unit diagonal, and the
    // stored diagonal belongs to the upper factor.
    for (int i = 1; i < n; ++i) {
      const double* row = m + static_cast<std::size_t>(i) * n;
      double* __restrict yi = &y[i * w];
      for (int j = 0; j < i; ++j) {
        const double l = row[j];
        if (l == 0.0) continue;
        const double* __restrict yj = &y[j * w];
        for (std::size_t r = 0; r < w; ++r) yi[r] -= l * yj[r];
      }
    }
    // Runs from the last unknown upwards, since row i needs the finished values of the unknowns
    // after it.
    for (int i = n - 1; i >= 0; --i) {
      const double* row = m + static_cast<std::size_t>(i) * n;
      double* __restrict yi = &y[i * w];
      for (int j = i + 1; j < n; ++j) {
        const double u = row[j];
        if (u == 0.0) continue;
        const double* __restrict yj = &y[j * w];
        for (std::size_t r = 0; r < w; ++r) yi[r] -= u * yj[r];
      }
      const double d = row[i];
      for (std::size_t r = 0; r < w; ++r) yi[r] /= d;
    }
    for (std::size_t r = 0; r < w; ++r)
      for (int i = 0; i < n; ++i) b[r * n + i] = y[i * w + r];
    return;
  }
  for (int r = 0; r < nrhs; ++r) {
    double* x = b + static_cast<std::size_t>(r) * n;
    for (int k = 0; k < n; ++k)
      if (piv_[k] != k) std::swap(x[k], x[piv_[k]]);
    for (int i = 1; i < n; ++i) {
      const double* row = m + static_cast<std::size_t>(i) * n;
      double s = x[i];
      for (int j = 0; j < i; ++j)
        if (row[j] != 0.0) s -= row[j] * x[j];
      x[i] = s;
    }
    for (int i = n - 1; i >= 0; --i) {
      const double* row = m + static_cast<std::size_t>(i) * n;
      double s = x[i];
      for (int j = i + 1; j < n; ++j)
        if (row[j] != 0.0) s -= row[j] * x[j];
      x[i] = s / row[i];
    }
  }
}

namespace {
void checkPowers(const Model& model, const BandTable& powers) {
  if (static_cast<int>(powers.size()) != model.bandCount)
    throw ModelError("input powers do not cover the model's bands");
  for (const auto& p : powers)
    if (static_cast<int>(p.size()) != model.size())
      throw ModelError("input powers do not cover the model's subsystems");
}
}  // namespace

Solution solve(const Model& model, const BandTable& powers) {
  checkPowers(model, powers);
  Solution s;
  // The energies start as a copy of the powers because LuFactor::solve replaces its right-hand
  // side with the solution.
  s.energy = powers;
  LuFactor lu;
  for (int b = 0; b < model.bandCount; ++b) {
    lu.factor(model.bandMatrix(b), model.size());
    lu.solve(s.energy[b].data());
  }
  return s;
}

// A cavity that receives no energy in a band gets minus infinity there, through energyToSpl.
std::vector<double> splOf(const Model& model, const Solution& s, int cavity) {
  const Subsystem& sub = model.subsystems.at(cavity);
  if (!sub.isAcoustic())
    throw ModelError("subsystem " + inQuotes(sub.name) + " is not an acoustic cavity");
  std::vector<double> spl(model.bandCount);
  for (int b = 0; b < model.bandCount; ++b)
    spl[b] = energyToSpl(s.energy.at(b).at(cavity), sub.volume);
  return spl;
}

// Splits the energy of the target by input: each powered subsystem gets a right-hand side of its
// own, and by linearity the parts add up to the energy that solve finds, up to rounding.
// energy[b][q] belongs to the subsystem inputs[q], not to subsystem q.
InputContribution inputContribution(const Model& model, const BandTable& powers, int target) {
  checkPowers(model, powers);
  if (target < 0 || target >= model.size()) throw ModelError("unknown target");
  const int n = model.size();
  InputContribution r;
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < model.bandCount; ++b)
      if (powers[b][i] != 0.0) {
        // One nonzero band makes a subsystem an input, and the break keeps it from being listed
        // again for later bands.
        r.inputs.push_back(i);
        break;
      }
  const int k = static_cast<int>(r.inputs.size());
  r.energy.assign(model.bandCount, std::vector<double>(k, 0.0));
  // Without inputs the result has a row for each band and no columns, and no matrix is built, so
  // an undamped model raises no error here.
  if (k == 0) return r;
  LuFactor lu;
  std::vector<double> rhs;
  for (int b = 0; b < model.bandCount; ++b) {
    lu.factor(model.bandMatrix(b), n);
    rhs.assign(static_cast<std::size_t>(n) * k, 0.0);
    // Column q carries the power of input q alone. The matrix is factored once per band and shared
    // by the k columns.
    for (int q = 0; q < k; ++q)
      rhs[static_cast<std::size_t>(q) * n + r.inputs[q]] = powers[b][r.inputs[q]];
    lu.solve(rhs.data(), k);
    for (int q = 0; q < k; ++q) r.energy[b][q] = rhs[static_cast<std::size_t>(q) * n + target];
  }
  return r;
}

// Power that flows into the target from each neighbour: angular frequency times the CLF towards
// the target times the neighbour's energy. The flow back is not subtracted, and subsystems without
// a connection to the target stay at 0, as does the target.
BandTable powerContribution(const Model& model, const Solution& s, int target) {
  if (target < 0 || target >= model.size()) throw ModelError("unknown target");
  BandTable p(model.bandCount, std::vector<double>(model.size(), 0.0));
  for (const Connection& c : model.connections) {
    if (c.a != target && c.b != target) continue;
    const int j = c.a == target ? c.b : c.a;
    // The CLF must be the one leading into the target: clfBA when the target is end a, clfAB when
    // it is end b.
    const std::vector<double>& into = c.a == target ? c.clfBA : c.clfAB;
    for (int b = 0; b < model.bandCount; ++b)
      p[b][j] = model.omega(b) * into[b] * s.energy.at(b).at(j);
  }
  return p;
}

// ---------------------------------------------------------------------------------------
// JSON

namespace {

using nlohmann::json;

const json& member(const json& j, const char* key, const std::string& where) {
  if (!j.is_object() || !j.contains(key)) throw ModelError(where + ": missing \"" + key + "\"");
  return j.at(key);
}

std::string stringMember(const json& j, const char* key, const std::string& where) {
  const json& v = member(j, key, where);
  if (!v.is_string()) throw ModelError(where + ": \"" + key + "\" must be a string");
  return v.get<std::string>();
}

double numberMember(const json& j, const char* key, const std::string& where) {
  const json& v = member(j, key, where);
  if (!v.is_number()) throw ModelError(where + ": \"" + key + "\" must be a number");
  return v.get<double>();
}

// An absent key takes the default, but a present one of the wrong type is an error and is not
// silently replaced.
bool boolMember(const json& j, const char* key, bool dflt, const std::string& where) {
  if (!j.contains(key)) return dflt;
  if (!j.at(key).is_boolean()) throw ModelError(where + ": \"" + key + "\" must be true or false");
  return j.at(key).get<bool>();
}

std::vector<double> numbers(const json& v, const std::string& where) {
  if (!v.is_array()) throw ModelError(where + " must be an array of numbers");
  std::vector<double> out;
  out.reserve(v.size());
  for (const json& x : v) {
    if (!x.is_number()) throw ModelError(where + " must be an array of numbers");
    out.push_back(x.get<double>());
  }
  return out;
}

int bandOf(const json& j, const char* key) {
  double hz = numberMember(j, key, "bands");
  int i = bandIndexOf(hz);
  if (i < 0)
    throw ModelError("bands: " + std::to_string(hz) +
                     " Hz is not a one-third-octave band of 100 Hz to 10 kHz");
  return i;
}

}  // namespace

// Subsystems are read before connections and load cases, because those refer to them by name and
// are stored by index.
Model modelFromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw ModelError("the model is not a JSON object");
  // A file without "format" is accepted; one that names a different format is refused.
  if (j.contains("format") && !formatIs(j, "qelso-sea-model"))
    throw ModelError("not a SEA model file");
  Model m;
  const json& bands = member(j, "bands", "model");
  m.firstBand = bandOf(bands, "first");
  int last = bandOf(bands, "last");
  // Both ends are included: first 200 Hz (3) and last 500 Hz (7) give 5 bands.
  m.bandCount = last - m.firstBand + 1;
  if (m.bandCount < 1) throw ModelError("bands: the last band lies below the first");

  const json& subs = member(j, "subsystems", "model");
  if (!subs.is_array()) throw ModelError("model: \"subsystems\" must be an array");
  for (const json& js : subs) {
    Subsystem s;
    s.name = stringMember(js, "name", "subsystem");
    // The name is checked first so that a bad name is reported as such.
    checkName(s.name, "subsystem");
    const std::string where = "subsystem \"" + s.name + "\"";
    std::string kind = stringMember(js, "kind", where);
    if (kind == "acoustic") {
      s.kind = SubsystemKind::Acoustic;
      s.wave = js.contains("wave") ? stringMember(js, "wave", where) : "-";
      s.volume = numberMember(js, "volume", where);
    } else if (kind == "structure") {
      s.kind = SubsystemKind::Structure;
      s.wave = js.contains("wave") ? stringMember(js, "wave", where) : "-F";
      s.mass = numberMember(js, "mass", where);
    } else {
      throw ModelError(where + ": kind must be \"acoustic\" or \"structure\"");
    }
    s.input = boolMember(js, "input", false, where);
    s.source = boolMember(js, "source", true, where);
    s.modalDensity = numbers(member(js, "modalDensity", where), where + " modal density");
    s.dlf = numbers(member(js, "dlf", where), where + " damping loss factor");
    m.subsystems.push_back(std::move(s));
  }
  // Connections take plain names only, unlike load cases, which go through indexOf and accept full
  // names too.
  auto index = [&](const json& jc, const char* key, const std::string& where) {
    std::string name = stringMember(jc, key, where);
    for (int i = 0; i < m.size(); ++i)
      if (m.subsystems[i].name == name) return i;
    throw ModelError(where + ": unknown subsystem \"" + name + "\"");
  };
  if (j.contains("connections")) {
    const json& cons = j.at("connections");
    if (!cons.is_array()) throw ModelError("model: \"connections\" must be an array");
    for (const json& jc : cons) {
      Connection c;
      c.a = index(jc, "a", "connection");
      c.b = index(jc, "b", "connection");
      const std::string where =
          "connection \"" + m.subsystems[c.a].name + "\" - \"" + m.subsystems[c.b].name + "\"";
      c.clfAB = numbers(member(jc, "clfAB", where), where + " CLF");
      c.clfBA = numbers(member(jc, "clfBA", where), where + " CLF");
      m.connections.push_back(std::move(c));
    }
  }
  if (j.contains("mainTarget")) m.mainTarget = stringMember(j, "mainTarget", "model");
  if (j.contains("targets")) {
    const json& t = j.at("targets");
    if (!t.is_array()) throw ModelError("model: \"targets\" must be an array of names");
    for (const json& x : t) {
      if (!x.is_string()) throw ModelError("model: \"targets\" must be an array of names");
      m.targets.push_back(x.get<std::string>());
    }
  }
  if (j.contains("loadCases")) {
    const json& cases = j.at("loadCases");
    if (!cases.is_array()) throw ModelError("model: \"loadCases\" must be an array");
    for (const json& jl : cases) {
      LoadCase lc;
      lc.name = stringMember(jl, "name", "load case");
      checkName(lc.name, "load case");
      const std::string where = "load case \"" + lc.name + "\"";
      const json& pw = member(jl, "powers", where);
      if (!pw.is_object()) throw ModelError(where + ": \"powers\" must be an object");
      for (auto it = pw.begin(); it != pw.end(); ++it) {
        int i = m.indexOf(it.key());
        if (i < 0) throw ModelError(where + ": unknown subsystem \"" + it.key() + "\"");
        // "roof" and "roof-F" are different JSON keys but may be the same subsystem. Without this
        // check the second would quietly replace the first.
        if (lc.powers.count(i))
          throw ModelError(where + " powers subsystem \"" + m.subsystems[i].name +
                           "\" twice, under two spellings");
        lc.powers[i] = numbers(it.value(), where + " power");
      }
      m.loadCases.push_back(std::move(lc));
    }
  }
  // The parsing above checks types and names but not list lengths, signs or duplicates, so a model
  // must not be returned before this call.
  m.validate();
  return m;
}

// Indices are written as plain names, which modelFromJson resolves again. The band set must
// already be valid, because the table lookups below are unchecked.
nlohmann::json modelToJson(const Model& m) {
  json j;
  j["format"] = "qelso-sea-model";
  j["version"] = 1;
  j["bands"] = {{"first", kThirdOctaveCentres[m.firstBand]},
                {"last", kThirdOctaveCentres[m.firstBand + m.bandCount - 1]}};
  // Starting from an explicit array matters when there is nothing to add: a default json value
  // would be written as null, which the reader refuses. The same goes for the other lists and for
  // the powers object.
  json subs = json::array();
  for (const Subsystem& s : m.subsystems) {
    json js;
    js["name"] = s.name;
    js["kind"] = s.isAcoustic() ? "acoustic" : "structure";
    js["wave"] = s.wave;
    js["input"] = s.input;
    js["source"] = s.source;
    if (s.isAcoustic())
      js["volume"] = s.volume;
    else
      js["mass"] = s.mass;
    js["modalDensity"] = s.modalDensity;
    js["dlf"] = s.dlf;
    subs.push_back(std::move(js));
  }
  j["subsystems"] = std::move(subs);
  json cons = json::array();
  for (const Connection& c : m.connections)
    cons.push_back({{"a", m.subsystems.at(c.a).name},
                    {"b", m.subsystems.at(c.b).name},
                    {"clfAB", c.clfAB},
                    {"clfBA", c.clfBA}});
  j["connections"] = std::move(cons);
  j["mainTarget"] = m.mainTarget;
  j["targets"] = m.targets;
  json cases = json::array();
  for (const LoadCase& lc : m.loadCases) {
    json pw = json::object();
    for (const auto& [i, p] : lc.powers) pw[m.subsystems.at(i).name] = p;
    // nlohmann::json turns a braced list of pairs that start with a string into an object, so this
    // adds one object with two keys.
    cases.push_back({{"name", lc.name}, {"powers", std::move(pw)}});
  }
  j["loadCases"] = std::move(cases);
  return j;
}

// Gives false, without throwing, for a value that is no object or has no text under "format".
bool formatIs(const nlohmann::json& j, std::string_view format) {
  if (!j.is_object()) return false;
  auto it = j.find("format");
  return it != j.end() && it->is_string() && it->get_ref<const std::string&>() == format;
}

// Accepts a number written as a float if it has no fraction: with a range of 1 to 10, 3.0 gives 3
// while 3.5 throws. The unsigned case has to come first, because is_number_integer is also true
// for unsigned values.
std::int64_t wholeNumber(const nlohmann::json& v, std::int64_t lo, std::int64_t hi,
                         const std::string& what) {
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    // A negative `hi` would turn into a huge unsigned limit, so it is ruled out first. Once u is
    // known not to exceed `hi`, it fits the signed type for the comparison with `lo`.
    if (hi >= 0 && u <= static_cast<std::uint64_t>(hi) && static_cast<std::int64_t>(u) >= lo)
      return static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    if (i >= lo && i <= hi) return i;
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d >= static_cast<double>(lo) && d <= static_cast<double>(hi) && d == std::floor(d))
      return static_cast<std::int64_t>(d);
  }
  throw ModelError(what + " must be a whole number from " + std::to_string(lo) + " to " +
                   std::to_string(hi));
}

std::uint64_t unsignedNumber(const nlohmann::json& v, const std::string& what) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The bound is strict because 2^64 itself does not fit, and the largest 64-bit value has no
    // exact double and would round up to 2^64.
    if (d >= 0.0 && d < 0x1p64 && d == std::floor(d)) return static_cast<std::uint64_t>(d);
  }
  throw ModelError(what + " must be a whole number from 0 to " +
                   std::to_string(std::numeric_limits<std::uint64_t>::max()));
}

nlohmann::json readJsonFile(const std::string& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ModelError("cannot open the " + what + " file " + path);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // The size is tested before parsing so that a huge file is not read into memory. If the size
  // cannot be found out, the test is skipped and parsing goes ahead.
  if (!ec && size > kMaxJsonFileBytes)
    throw ModelError("the " + what + " file " + path + " is larger than " +
                     std::to_string(kMaxJsonFileBytes >> 20) + " MiB (" + std::to_string(size) +
                     " bytes)");
  // The readers and copies of a document recurse, so a deep nesting is refused while parsing.
  auto depth = [&](int level, json::parse_event_t event, json&) {
    // `level` counts the containers around the one that starts.
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    // The outermost container starts at level 0, so exactly kMaxJsonDepth nested containers pass
    // and one more is refused.
    if (opens && level >= kMaxJsonDepth)
      throw ModelError("the " + what + " file " + path + " nests deeper than " +
                       std::to_string(kMaxJsonDepth) + " levels");
    return true;
  };
  try {
    return json::parse(in, depth);
  } catch (const json::exception& e) {
    throw ModelError("the " + what + " file " + path + " is not valid JSON: " + e.what());
  }
}

// Writes to a temporary file beside the target and renames it over the target at the end, so a
// failed write leaves an existing file as it was. `failure` is the whole message of the error
// thrown.
void writeTextFile(const std::string& path, const std::string& text, const std::string& failure) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw ModelError(failure);
    out << text;
    // Buffered text may fail to reach the disk only now, so the flush is tested before the rename.
    // The surrounding block closes the stream first, as Windows does not rename a file that is
    // open this way.
    if (!out.flush()) {
      out.close();
      std::filesystem::remove(tmp);
      throw ModelError(failure);
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    // The overload with an error code does not throw, so the caller gets the ModelError below even
    // if the clean-up fails.
    std::filesystem::remove(tmp, ec);
    throw ModelError(failure);
  }
}

void writeJsonFile(const nlohmann::json& j, const std::string& path, const std::string& what,
                   int indent) {
  // The text is complete before writeTextFile opens anything, so a dump that throws, for instance
  // on invalid UTF-8, leaves no temporary file.
  writeTextFile(path, j.dump(indent) + "\n", "cannot write the " + what + " file " + path);
}

Model loadModel(const std::string& path) {
  json j = readJsonFile(path, "model");
  // Turns errors of the JSON library that the explicit checks do not catch into a ModelError that
  // names the file.
  try {
    return modelFromJson(j);
  } catch (const json::exception& e) {
    throw ModelError("the model file " + path + " is malformed: " + e.what());
  }
}

// Does not call validate, so a model changed in memory is written as it stands, and its rules are
// tested when it is loaded again.
void saveModel(const Model& model, const std::string& path) {
  writeJsonFile(modelToJson(model), path, "model", 1);
}

}  // namespace sea
