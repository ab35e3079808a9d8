/*
 * Simulates a measurement campaign on a known model, identifies loss factors from measured data,
 * and stores both as a JSON project and as text databases. generateMeasuredData solves the model,
 * adds noise and fills a MeasuredData, which the power injection functions turn back into coupling
 * and damping loss factors. The JSON and database code reads and writes the same structure, and
 * writeMeasuredProject runs the campaign and all the writers. Subsystems are held as positions in
 * names, and energy ratios are indexed by band, source and receiver. A ratio whose type is 0 is
 * missing, so its value has no meaning.
 */
#include "siblings/sea/measured.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>

namespace sea {

namespace {

using nlohmann::json;

// Gaussian numbers from a fixed generator and our own Box-Muller transform, so a seed gives
// the same data with every standard library.
class Noise {
 public:
  Noise(double sigmaDb, std::uint64_t seed) : sigma_(sigmaDb), rng_(seed) {}
  double db() {
    // With no noise the generator is not touched at all, and the result is exactly 0.
    if (sigma_ == 0.0) return 0.0;
    if (hasSpare_) {
      hasSpare_ = false;
      return sigma_ * spare_;
    }
    // Each transform turns two uniform numbers into two Gaussian ones. The second is kept for the
    // next call, so the generator advances on every other call only. As separate declarators, u1
    // is drawn before u2; as arguments of a single call their order would be open.
    double u1 = uniform(), u2 = uniform();
    double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(2.0 * std::numbers::pi * u2);
    hasSpare_ = true;
    return sigma_ * r * std::cos(2.0 * std::numbers::pi * u2);
  }
  // Noise in dB as a factor on a power or an energy: +3 dB multiplies by about 2. Levels already
  // in dB add db() instead.
  double factor() { return sigma_ == 0.0 ? 1.0 : std::pow(10.0, db() / 10.0); }
  double uniform() {  // (0, 1]
    // The added 1 moves the range from 0..2^53-1 to 1..2^53, so that log(u1) stays finite.
    return (static_cast<double>(rng_() >> 11) + 1.0) * 0x1.0p-53;
  }

 private:
  double sigma_;
  std::mt19937_64 rng_;
  bool hasSpare_ = false;
  double spare_ = 0.0;
};

// Takes a position in the table of centres, not one relative to the model's first band; callers
// add firstBand themselves.
std::string label(int bandIndex) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.0f", kThirdOctaveCentres.at(bandIndex));
  return buf;
}

std::string value(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);  // every digit a double needs
  return buf;
}

void checkMeasuredSizes(const MeasuredData& d) {
  const std::size_t n = d.names.size(), nb = d.bandCount;
  // The outer sizes are tested first, and the loops stop as soon as ok turns false, so no row is
  // reached that might not exist. A negative band count becomes a huge unsigned number here and
  // fails the comparison.
  bool ok = d.er.size() == nb && d.erType.size() == n && d.tdlf.size() == nb &&
            d.modalDensity.size() == nb;
  for (std::size_t b = 0; ok && b < nb; ++b) {
    ok = d.er[b].size() == n && d.tdlf[b].size() == n && d.modalDensity[b].size() == n;
    for (std::size_t i = 0; ok && i < n; ++i) ok = d.er[b][i].size() == n;
  }
  for (std::size_t i = 0; ok && i < n; ++i) ok = d.erType[i].size() == n;
  if (!ok) throw ModelError("the measured data do not match the model's size");
}

// Ratios and levels of a campaign are logarithms further on: an energy that is not positive
// would be written as a zero ratio or a level of null.
void requireEnergy(const Model& truth, int band, double energy, int subsystem,
                   const std::string& when) {
  // Zero or negative energy, as in a subsystem with no path from the source, is reported as
  // receiving none; NaN and infinity are reported as not finite.
  if (std::isfinite(energy) && energy > 0.0) return;
  throw ModelError("no campaign can be made: subsystem \"" + truth.subsystems[subsystem].name +
                   "\" " + (std::isfinite(energy) ? "receives no energy" : "has no finite energy") +
                   " " + when + " at " + label(truth.firstBand + band) + " Hz");
}

}  // namespace

// All noise comes from one stream, so the order of the draws below is part of what a seed means. A
// draw added in the middle changes every value after it.
MeasuredData generateMeasuredData(const Model& truth, const GeneratorOptions& options) {
  truth.validate();
  if (!std::isfinite(options.noiseDb) || options.noiseDb < 0.0)
    throw ModelError("the noise must be a non-negative number of dB");
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(options.missingFraction >= 0.0 && options.missingFraction <= 1.0))
    throw ModelError("the share of missing pairs must lie between 0 and 1");
  const int n = truth.size(), nb = truth.bandCount;
  MeasuredData d;
  d.firstBand = truth.firstBand;
  d.bandCount = nb;
  d.noiseDb = options.noiseDb;
  d.seed = options.seed;
  for (const Subsystem& s : truth.subsystems) d.names.push_back(s.name);
  for (const std::string& t : truth.targets) d.targets.push_back(truth.require(t));
  // Every pair starts as missing, with type 0 and ratio 0. Only the diagonal is known from the
  // start, because a subsystem's ratio to itself is 1.
  d.er.assign(nb, std::vector<std::vector<double>>(n, std::vector<double>(n, 0.0)));
  d.erType.assign(n, std::vector<int>(n, 0));
  for (int i = 0; i < n; ++i) d.erType[i][i] = 1;
  for (int b = 0; b < nb; ++b)
    for (int i = 0; i < n; ++i) d.er[b][i][i] = 1.0;

  Noise noise(options.noiseDb, options.seed);
  // Missing pairs come from their own stream so that they do not shift the noise.
  Noise pick(0.0, options.seed ^ 0x9e3779b97f4a7c15ULL);

  // Only these subsystems are excited, so the rows of all others keep type 0 off the diagonal.
  std::vector<int> sources;
  for (int i = 0; i < n; ++i)
    if (truth.subsystems[i].source) sources.push_back(i);
  const int ns = static_cast<int>(sources.size());
  for (int s : sources) {
    Excitation e;
    e.source = s;
    d.excitations.push_back(std::move(e));
  }

  // One factorisation per band serves every excitation.
  LuFactor lu;
  std::vector<double> x;
  for (int b = 0; b < nb; ++b) {
    lu.factor(truth.bandMatrix(b), n);
    x.assign(static_cast<std::size_t>(n) * ns, 0.0);
    // The right-hand sides lie one after another, n values each, and column q injects unit power
    // into its source alone. The solve replaces them with the energies.
    for (int q = 0; q < ns; ++q) x[static_cast<std::size_t>(q) * n + sources[q]] = 1.0;
    lu.solve(x.data(), ns);
    for (int q = 0; q < ns; ++q) {
      const double* en = x.data() + static_cast<std::size_t>(q) * n;
      const int s = sources[q];
      // All energies of the column are checked before the first one is used, as en[s] is a divisor
      // below and a target's energy goes into a logarithm.
      for (int r = 0; r < n; ++r)
        requireEnergy(truth, b, en[r], r, "with \"" + truth.subsystems[s].name + "\" excited");
      // The ratio is receiver over source energy. The source's own entry stays exactly 1 and draws
      // no noise.
      for (int r = 0; r < n; ++r) d.er[b][s][r] = r == s ? 1.0 : en[r] / en[s] * noise.factor();
      Excitation& e = d.excitations[q];
      // The true power is 1 in every band, so the recorded value is the noise factor itself.
      e.inputPower.push_back(1.0 * noise.factor());
      e.sourceEnergy.push_back(en[s] * noise.factor());
      e.targetSpl.resize(d.targets.size());
      for (std::size_t t = 0; t < d.targets.size(); ++t) {
        const int ti = d.targets[t];
        e.targetSpl[t].push_back(energyToSpl(en[ti], truth.subsystems[ti].volume) + noise.db());
      }
    }
  }
  // Type 1 marks a connected pair and -1 an unconnected one. Both carry a valid ratio, since
  // energy also arrives by indirect paths. This has to come before the removals below, or it would
  // bring dropped pairs back.
  for (int s : sources)
    for (int r = 0; r < n; ++r)
      if (r != s) d.erType[s][r] = truth.isConnected(s, r) ? 1 : -1;

  // Drops one direction only; the ratio from c to a remains unless it is dropped as well.
  auto drop = [&](int a, int c) {
    d.erType[a][c] = 0;
    for (int b = 0; b < nb; ++b) d.er[b][a][c] = 0.0;
  };
  for (const auto& [first, second] : options.missingPairs) {
    int a = truth.require(first), c = truth.require(second);
    if (a == c) throw ModelError("a missing pair must join two different subsystems");
    drop(a, c);
  }
  // uniform() lies in (0, 1], so a share of 1 drops every pair, while a share of 0 is kept out by
  // this test. Pairs already missing draw no number.
  if (options.missingFraction > 0.0)
    for (int a = 0; a < n; ++a)
      for (int c = 0; c < n; ++c)
        if (a != c && d.erType[a][c] != 0 && pick.uniform() <= options.missingFraction) drop(a, c);

  d.tdlf.assign(nb, std::vector<double>(n));
  d.modalDensity.assign(nb, std::vector<double>(n));
  for (int b = 0; b < nb; ++b)
    for (int i = 0; i < n; ++i) {
      d.tdlf[b][i] = truth.totalLossFactor(i, b) * noise.factor();
      d.modalDensity[b][i] = truth.subsystems[i].modalDensity[b] * noise.factor();
    }

  // A receiver y that is not excited dissipates TDLF(y) E_y, which is at least what x
  // sends it, so eta_xy <= ER(x, y) TDLF(y).
  for (const Connection& c : truth.connections) {
    MaxClfPair m;
    m.a = c.a;
    m.b = c.b;
    for (int b = 0; b < nb; ++b) {
      // Uses the noisy ratio and loss factor, as a real campaign would have nothing else: a ratio
      // of 0.1 and a TDLF of 0.02 give a bound of 0.002. A missing ratio leaves 0, which is not a
      // bound of zero.
      m.ab.push_back(d.erType[c.a][c.b] != 0 ? d.er[b][c.a][c.b] * d.tdlf[b][c.b] : 0.0);
      m.ba.push_back(d.erType[c.b][c.a] != 0 ? d.er[b][c.b][c.a] * d.tdlf[b][c.a] : 0.0);
    }
    d.maxClf.push_back(std::move(m));
  }

  // The solutions outlive the loop because the input energies are drawn from them only after all
  // the other noise.
  std::vector<Solution> solutions;  // per load case, for the input energies drawn below
  solutions.reserve(truth.loadCases.size());
  for (const LoadCase& lc : truth.loadCases) {
    MeasuredLoadCase m;
    m.name = lc.name;
    // The reserve above keeps this reference valid as the vector grows.
    const Solution& sol = solutions.emplace_back(solve(truth, truth.powersOf(lc)));
    for (int b = 0; b < nb; ++b)
      for (int ti : d.targets)
        requireEnergy(truth, b, sol.energy[b][ti], ti, "in load case \"" + lc.name + "\"");
    for (const auto& [i, p] : lc.powers) {
      // Powers and energies get a noise factor, while levels get noise in dB added to them.
      std::vector<double>& mp = m.inputPower[i];
      for (double v : p) mp.push_back(v * noise.factor());
    }
    for (int ti : d.targets) {
      std::vector<double> spl = splOf(truth, sol, ti);
      for (double& v : spl) v += noise.db();
      m.targetSpl.push_back(std::move(spl));
    }
    d.loadCases.push_back(std::move(m));
  }
  // Drawn after everything else, so the other measured values keep their noise.
  for (std::size_t c = 0; c < truth.loadCases.size(); ++c) {
    // solutions, truth.loadCases and d.loadCases share the same index, one entry per case.
    const Solution& sol = solutions[c];
    for (const auto& [i, p] : truth.loadCases[c].powers) {
      std::vector<double>& me = d.loadCases[c].inputEnergy[i];
      for (int b = 0; b < nb; ++b) me.push_back(sol.energy[b][i] * noise.factor());
    }
  }
  return d;
}

// Identifies all loss factors of the whole model from absolute powers and energies. It needs every
// subsystem excited and every ratio present, so data with gaps end in a ModelError;
// powerInjectionFromRatios can work on a subset instead.
PowerInjectionResult powerInjection(const MeasuredData& d) {
  checkMeasuredSizes(d);
  const int n = static_cast<int>(d.names.size()), nb = d.bandCount;
  // Maps a subsystem to its excitation, -1 meaning none. If a source occurs twice, the later
  // excitation counts.
  std::vector<int> excitationOf(n, -1);
  for (std::size_t q = 0; q < d.excitations.size(); ++q)
    excitationOf.at(d.excitations[q].source) = static_cast<int>(q);
  for (int i = 0; i < n; ++i) {
    if (excitationOf[i] < 0) throw ModelError("subsystem \"" + d.names[i] + "\" was not excited");
    for (int j = 0; j < n; ++j)
      if (d.erType[i][j] == 0)
        throw ModelError("the energy ratio " + d.names[i] + " / " + d.names[j] + " is missing");
  }
  PowerInjectionResult r;
  r.clf.assign(nb, Matrix(static_cast<std::size_t>(n) * n, 0.0));
  r.dlf.assign(nb, std::vector<double>(n, 0.0));
  LuFactor lu;
  std::vector<double> x;
  for (int b = 0; b < nb; ++b) {
    const double w = 2.0 * std::numbers::pi * kThirdOctaveCentres.at(d.firstBand + b);
    // Energies E[r][s] of receiver r under excitation s satisfy A E = diag(P); with
    // M = E^T the rows of A come out of M a_c = P_c e_c.
    Matrix m(static_cast<std::size_t>(n) * n);
    for (int s = 0; s < n; ++s) {
      // The file of ratios is relative to the source, so multiplying by the source's energy
      // restores the energy of each receiver.
      const double es = d.excitations[excitationOf[s]].sourceEnergy.at(b);
      for (int rcv = 0; rcv < n; ++rcv)
        m[static_cast<std::size_t>(s) * n + rcv] = d.er[b][s][rcv] * es;
    }
    lu.factor(std::move(m), n);
    x.assign(static_cast<std::size_t>(n) * n, 0.0);
    // Right-hand side c has the input power of c at position c and zeros elsewhere.
    for (int c = 0; c < n; ++c)
      x[static_cast<std::size_t>(c) * n + c] = d.excitations[excitationOf[c]].inputPower.at(b);
    lu.solve(x.data(), n);
    // x[c * n + i] = A[c][i] = w L[c][i]; L[c][i] = -eta_ic for i != c.
    for (int i = 0; i < n; ++i) {
      // Column i of L holds the total loss of i on the diagonal and minus its coupling factors
      // elsewhere, so the couplings cancel in the sum and the damping remains. With damping 0.02
      // and one coupling of 0.003: 0.023 - 0.003 = 0.02.
      double loss = 0.0;
      for (int c = 0; c < n; ++c) {
        const double l = x[static_cast<std::size_t>(c) * n + i] / w;
        loss += l;
        // Stored from i to c, while the solution is laid out by c first. The value is not clipped,
        // so noisy data can give a negative factor.
        if (c != i) r.clf[b][static_cast<std::size_t>(i) * n + c] = -l;
      }
      r.dlf[b][i] = loss;
    }
  }
  return r;
}

// Needs only ratios and total loss factors, not powers. Each subsystem outside the subset is left
// out of the balance, so whatever flows to it counts as damping of the subset.
SubsetLossFactors powerInjectionFromRatios(const MeasuredData& d, const std::vector<int>& subset,
                                           int band) {
  checkMeasuredSizes(d);
  if (band < 0 || band >= d.bandCount) throw ModelError("band index out of range");
  const int n = static_cast<int>(d.names.size()), m = static_cast<int>(subset.size());
  if (m == 0) throw ModelError("no subsystem to identify");
  // Checks both directions of each pair, as the double loop runs over ordered pairs.
  for (int s : subset) {
    if (s < 0 || s >= n) throw ModelError("unknown subsystem position");
    for (int r : subset)
      if (d.erType[s][r] == 0)
        throw ModelError("the energy ratio " + d.names[s] + " / " + d.names[r] + " is missing");
  }
  Matrix r(static_cast<std::size_t>(m) * m);
  std::vector<double> tdlf(m);
  std::vector<std::string> names(m);
  for (int p = 0; p < m; ++p) {
    // Swaps the order of the indices: er has the source first, while r has the receiver as row and
    // the source as column. For the subset {4, 7}, r[0 * 2 + 1] is er[band][7][4].
    for (int q = 0; q < m; ++q)
      r[static_cast<std::size_t>(p) * m + q] = d.er[band][subset[q]][subset[p]];
    tdlf[p] = d.tdlf[band][subset[p]];
    names[p] = d.names[subset[p]];
  }
  SubsetLossFactors out = lossFactorsFromRatios(r, tdlf, names);
  // The factors are indexed by place in the subset; this list leads back to positions in the
  // model.
  out.subset = subset;
  return out;
}

// Looks for L = D R^-1 with an unknown diagonal D, fixed by demanding that the diagonal of L equal
// the measured total loss factors. For R = [1 0.5; 0.2 1] and totals 0.02 and 0.03, D is 0.018 and
// 0.027. That gives couplings 0 to 1 of 0.006 and 1 to 0 of 0.01, and dampings of 0.014 and 0.02.
SubsetLossFactors lossFactorsFromRatios(const Matrix& r, const std::vector<double>& tdlf,
                                        const std::vector<std::string>& names) {
  const int m = static_cast<int>(tdlf.size());
  if (m == 0) throw ModelError("no subsystem to identify");
  if (r.size() != static_cast<std::size_t>(m) * m || names.size() != tdlf.size())
    throw ModelError("the energy ratios do not match the subsystems");
  // Inverse of R by solving R^T Z = I: the rows of R^-1 are the solutions.
  Matrix rt(static_cast<std::size_t>(m) * m);
  // Transposed on purpose, so that solution c is a whole row of the inverse, lying contiguously in
  // inv.
  for (int s = 0; s < m; ++s)
    for (int q = 0; q < m; ++q)
      rt[static_cast<std::size_t>(s) * m + q] = r[static_cast<std::size_t>(q) * m + s];
  LuFactor lu;
  lu.factor(std::move(rt), m);
  std::vector<double> inv(static_cast<std::size_t>(m) * m, 0.0);  // inv[c * m + i] = (R^-1)[c][i]
  for (int c = 0; c < m; ++c) inv[static_cast<std::size_t>(c) * m + c] = 1.0;
  lu.solve(inv.data(), m);
  SubsetLossFactors out;
  out.clf.assign(static_cast<std::size_t>(m) * m, 0.0);
  out.dlf.assign(m, 0.0);
  for (int c = 0; c < m; ++c) {
    const double diag = inv[static_cast<std::size_t>(c) * m + c];
    // The diagonal entry is the divisor that scales row c, so at zero no scale could match the
    // total loss factor.
    if (diag == 0.0) throw ModelError("the energy ratios of " + names[c] + " are degenerate");
    const double dc = tdlf[c] / diag;
    // Row c of L = D R^-1; L[c][i] = -eta_ic for i != c, and each column sums to a DLF.
    for (int i = 0; i < m; ++i) {
      const double l = dc * inv[static_cast<std::size_t>(c) * m + i];
      out.dlf[i] += l;
      if (i != c) out.clf[static_cast<std::size_t>(i) * m + c] = -l;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// JSON

namespace {

json bandMap(const std::map<int, std::vector<double>>& m, const std::vector<std::string>& names) {
  // Starting from an object makes an empty map come out as {} rather than null, which the reader
  // would refuse.
  json j = json::object();
  for (const auto& [i, v] : m) j[names.at(i)] = v;
  return j;
}

json targetMap(const std::vector<std::vector<double>>& spl, const std::vector<int>& targets,
               const std::vector<std::string>& names) {
  json j = json::object();
  // Stops at the shorter of the two lists, so targets without levels are simply left out.
  for (std::size_t t = 0; t < targets.size() && t < spl.size(); ++t)
    j[names.at(targets[t])] = spl[t];
  return j;
}

template <class T>
T get(const json& j, const char* key, const std::string& where) {
  // Contents that are no object are reported like a missing key. Library errors on conversion
  // become a ModelError that names the place.
  if (!j.is_object() || !j.contains(key)) throw ModelError(where + ": missing \"" + key + "\"");
  try {
    return j.at(key).get<T>();
  } catch (const json::exception&) {
    throw ModelError(where + ": \"" + key + "\" has the wrong type");
  }
}

std::vector<double> bandValues(const json& j, int nb, const std::string& where) {
  std::vector<double> v;
  try {
    v = j.get<std::vector<double>>();
  } catch (const json::exception&) {
    throw ModelError(where + " must be an array of numbers");
  }
  // Each spectrum has to have one value per band, as later code indexes it by band.
  if (static_cast<int>(v.size()) != nb) throw ModelError(where + ": wrong number of bands");
  return v;
}

// Band values per subsystem from an object keyed by name; `twice` words the complaint about a
// subsystem named under two spellings.
template <class Twice>
std::map<int, std::vector<double>> bandsBySubsystem(const json& o, const char* key,
                                                    const Model& model, int nb,
                                                    const std::string& where, Twice twice) {
  if (!o.is_object()) throw ModelError(where + ": \"" + key + "\" must be an object");
  std::map<int, std::vector<double>> m;
  for (auto it = o.begin(); it != o.end(); ++it) {
    const int i = model.require(it.key());
    // Two different keys can lead to the same position, so the test is on the position and not on
    // the key.
    if (m.count(i)) throw ModelError(twice(i));
    m[i] = bandValues(it.value(), nb, where);
  }
  return m;
}

}  // namespace

// Sources, targets and pairs are written by name, whereas the large tables stay positional and
// follow the order of "subsystems". Reading them back therefore depends on that order.
nlohmann::json measuredToJson(const MeasuredData& d) {
  json j;
  std::vector<double> bands;
  // Stores centre frequencies rather than band indices, so the file does not depend on where the
  // table starts.
  for (int b = 0; b < d.bandCount; ++b) bands.push_back(kThirdOctaveCentres.at(d.firstBand + b));
  j["bands"] = bands;
  j["subsystems"] = d.names;
  j["noiseDb"] = d.noiseDb;
  j["seed"] = d.seed;
  j["energyRatio"] = d.er;
  j["energyRatioType"] = d.erType;
  j["tdlf"] = d.tdlf;
  j["modalDensity"] = d.modalDensity;
  json mc = json::array();
  for (const MaxClfPair& m : d.maxClf)
    mc.push_back({{"a", d.names.at(m.a)}, {"b", d.names.at(m.b)}, {"ab", m.ab}, {"ba", m.ba}});
  j["maxClf"] = std::move(mc);
  json ex = json::array();
  for (const Excitation& e : d.excitations)
    ex.push_back({{"source", d.names.at(e.source)},
                  {"inputPower", e.inputPower},
                  {"sourceEnergy", e.sourceEnergy},
                  {"targetSpl", targetMap(e.targetSpl, d.targets, d.names)}});
  j["excitations"] = std::move(ex);
  std::vector<std::string> targets;
  for (int t : d.targets) targets.push_back(d.names.at(t));
  j["targets"] = targets;
  json cases = json::array();
  for (const MeasuredLoadCase& lc : d.loadCases)
    cases.push_back({{"name", lc.name},
                     {"inputPower", bandMap(lc.inputPower, d.names)},
                     {"inputEnergy", bandMap(lc.inputEnergy, d.names)},
                     {"targetSpl", targetMap(lc.targetSpl, d.targets, d.names)}});
  j["loadCases"] = std::move(cases);
  return j;
}

// Checks the data against the model before filling in the rest: bands first, then names in the
// same order. From then on a position found in the model can also index d.names and the tables.
MeasuredData measuredFromJson(const nlohmann::json& j, const Model& model) {
  const std::string where = "measured data";
  MeasuredData d;
  std::vector<double> bands = get<std::vector<double>>(j, "bands", where);
  if (bands.empty()) throw ModelError(where + ": no bands");
  d.firstBand = bandIndexOf(bands.front());
  d.bandCount = static_cast<int>(bands.size());
  if (d.firstBand != model.firstBand || d.bandCount != model.bandCount)
    throw ModelError(where + ": the bands differ from the model's");
  // Exact comparison is meant, since the values come from the same table. Together with the first
  // band and the count, this rules out gaps and reordered bands.
  for (int b = 0; b < d.bandCount; ++b)
    if (bands[b] != kThirdOctaveCentres[d.firstBand + b])
      throw ModelError(where + ": the bands must be contiguous one-third-octave bands");
  d.names = get<std::vector<std::string>>(j, "subsystems", where);
  if (static_cast<int>(d.names.size()) != model.size())
    throw ModelError(where + ": the subsystems differ from the model's");
  for (int i = 0; i < model.size(); ++i)
    if (d.names[i] != model.subsystems[i].name)
      throw ModelError(where + ": subsystem \"" + d.names[i] + "\" differs from the model's \"" +
                       model.subsystems[i].name + "\"");
  d.noiseDb = get<double>(j, "noiseDb", where);
  d.seed = unsignedNumber(get<json>(j, "seed", where), where + ": \"seed\"");
  d.er = get<std::vector<std::vector<std::vector<double>>>>(j, "energyRatio", where);
  const json types = get<json>(j, "energyRatioType", where);
  if (!types.is_array()) throw ModelError(where + ": \"energyRatioType\" has the wrong type");
  // Read entry by entry instead of as a vector of int, because the library's own conversion would
  // silently cut 1.5 down to 1.
  for (const json& row : types) {
    if (!row.is_array()) throw ModelError(where + ": \"energyRatioType\" has the wrong type");
    std::vector<int>& r = d.erType.emplace_back();
    for (const json& v : row) r.push_back(intNumber(v, where + ": an energy ratio type"));
  }
  d.tdlf = get<BandTable>(j, "tdlf", where);
  d.modalDensity = get<BandTable>(j, "modalDensity", where);
  // Has to wait until the four tables are read, since it compares them all with the names and the
  // band count.
  checkMeasuredSizes(d);
  const int nb = d.bandCount;
  for (const std::string& t : get<std::vector<std::string>>(j, "targets", where)) {
    int i = model.indexOf(t);
    if (i < 0) throw ModelError(where + ": unknown target \"" + t + "\"");
    d.targets.push_back(i);
  }
  // Turns an object keyed by target name back into rows in the order of d.targets, so the targets
  // have to be read before the excitations and load cases. Every target needs a level, while names
  // that are no target are ignored.
  auto targetTable = [&](const json& m, const std::string& w) {
    std::vector<std::vector<double>> out;
    for (int t : d.targets) {
      if (!m.is_object() || !m.contains(d.names[t]))
        throw ModelError(w + ": no level of target \"" + d.names[t] + "\"");
      out.push_back(bandValues(m.at(d.names[t]), nb, w));
    }
    return out;
  };
  for (const json& jm : get<json>(j, "maxClf", where)) {
    MaxClfPair m;
    m.a = model.require(get<std::string>(jm, "a", "max CLF"));
    m.b = model.require(get<std::string>(jm, "b", "max CLF"));
    m.ab = bandValues(get<json>(jm, "ab", "max CLF"), nb, "max CLF");
    m.ba = bandValues(get<json>(jm, "ba", "max CLF"), nb, "max CLF");
    d.maxClf.push_back(std::move(m));
  }
  for (const json& je : get<json>(j, "excitations", where)) {
    Excitation e;
    e.source = model.require(get<std::string>(je, "source", "excitation"));
    const std::string w = "excitation of \"" + d.names[e.source] + "\"";
    e.inputPower = bandValues(get<json>(je, "inputPower", w), nb, w);
    e.sourceEnergy = bandValues(get<json>(je, "sourceEnergy", w), nb, w);
    e.targetSpl = targetTable(get<json>(je, "targetSpl", w), w);
    d.excitations.push_back(std::move(e));
  }
  for (const json& jl : get<json>(j, "loadCases", where)) {
    MeasuredLoadCase lc;
    lc.name = get<std::string>(jl, "name", "load case");
    const std::string w = "load case \"" + lc.name + "\"";
    lc.inputPower = bandsBySubsystem(get<json>(jl, "inputPower", w), "inputPower", model, nb, w,
                                     [&](int i) {
                                       return w + " powers subsystem \"" + d.names[i] +
                                              "\" twice, under two spellings";
                                     });
    // Input energies are optional: without the key the map stays empty and no error is raised.
    if (jl.contains("inputEnergy"))
      lc.inputEnergy =
          bandsBySubsystem(jl.at("inputEnergy"), "inputEnergy", model, nb, w, [&](int i) {
            return w + " gives the energy of \"" + d.names[i] + "\" twice";
          });
    lc.targetSpl = targetTable(get<json>(jl, "targetSpl", w), w);
    d.loadCases.push_back(std::move(lc));
  }
  return d;
}

ProjectFile readProjectFile(const std::string& path) {
  const json j = readJsonFile(path, "project");
  if (!formatIs(j, "tembra-project"))
    throw ModelError("the file " + path + " is not a TEMBRA project file");
  ProjectFile p;
  // Turns library errors, such as a database name that is not a string, into a ModelError with the
  // path. Errors already raised as ModelError pass through unchanged.
  try {
    // The model comes first because the measured data are checked against it. The measured data
    // and databases may both be absent, which leaves their fields as ProjectFile starts them.
    p.model = modelFromJson(get<json>(j, "model", "project"));
    if (j.contains("measured")) p.measured = measuredFromJson(j.at("measured"), p.model);
    if (j.contains("databases")) {
      const json& db = j.at("databases");
      p.erDatabase = db.value("energyRatio", std::string());
      p.tdlfDatabase = db.value("tdlf", std::string());
      if (db.contains("inputPowers"))
        for (auto it = db.at("inputPowers").begin(); it != db.at("inputPowers").end(); ++it)
          p.inputPowerFiles.emplace_back(it.key(), it.value().get<std::string>());
    }
  } catch (const json::exception& e) {
    throw ModelError("the project file " + path + " is malformed: " + e.what());
  }
  return p;
}

void writeProjectFile(const ProjectFile& p, const std::string& path) {
  json j;
  j["format"] = "tembra-project";
  j["version"] = 1;
  j["model"] = modelToJson(p.model);
  j["measured"] = measuredToJson(p.measured);
  json ip = json::object();
  // The case name is the key, so of two entries with the same name only the last one is kept.
  for (const auto& [c, f] : p.inputPowerFiles) ip[c] = f;
  j["databases"] = {{"energyRatio", p.erDatabase}, {"tdlf", p.tdlfDatabase}, {"inputPowers", ip}};
  writeJsonFile(j, path, "project");
}

// ---------------------------------------------------------------------------------------
// Text databases

namespace {

std::vector<std::string> header(const std::string& kindTag, const std::string& dataName,
                                int firstBand, int bandCount, const std::string& comment,
                                const std::string& signature = {}) {
  // The last two entries are the first and last band, both included: three bands from position 5
  // are labelled by positions 5 and 7. The generator line carries the kind without its leading
  // '#'.
  return {
      "#@" + (signature.empty() ? "QELSO stand-in SEA generator " + kindTag.substr(1) : signature),
      "# " + comment,
      "#",
      kindTag,
      "[" + dataName + "]",
      "THIRD_OCTAVE_FREQUENCY_DOMAIN",
      label(firstBand),
      label(firstBand + bandCount - 1)};
}

std::string noiseComment(const MeasuredData& d) {
  char buf[96];
  // The cast gives %llu the argument type it demands, whichever type the platform uses for a
  // 64-bit integer.
  std::snprintf(buf, sizeof buf, "noise %g dB, seed %llu", d.noiseDb,
                static_cast<unsigned long long>(d.seed));
  return buf;
}

}  // namespace

// Lists every subsystem but writes ratios only for measured pairs, so a missing ratio shows as an
// absent entry and not as 0. The size check looks at d alone; the model has to be the one the data
// belong to, in the same order.
std::vector<std::string> erDatabaseLines(const Model& model, const MeasuredData& d) {
  checkMeasuredSizes(d);
  std::vector<std::string> l =
      header("#Energy Ratio Data", "EXP_ER", d.firstBand, d.bandCount, noiseComment(d));
  for (const Subsystem& s : model.subsystems) l.push_back(s.name);
  l.insert(l.end(), {"", "", "[Energy Ratio]"});
  const int n = static_cast<int>(d.names.size());
  for (int a = 0; a < n; ++a)
    for (int c = 0; c < n; ++c) {
      if (a == c || d.erType[a][c] == 0) continue;
      // The title names the receiver first: the ratio is E(second) / E(first).
      l.push_back("[Energy Ratio [" + d.names[c] + "]/[" + d.names[a] + "]]\t57");
      // The data row goes the other way round from its title: source, then receiver, then one
      // value per band.
      std::string line = d.names[a] + "\t" + d.names[c];
      for (int b = 0; b < d.bandCount; ++b) line += "\t" + value(d.er[b][a][c]);
      l.push_back(std::move(line));
    }
  return l;
}

std::vector<std::string> tdlfDatabaseLines(const Model& model, const MeasuredData& d) {
  checkMeasuredSizes(d);
  std::vector<std::string> l =
      header("#Total DLFs Data", "BRIX_TDLF", d.firstBand, d.bandCount, noiseComment(d));
  // Uses fullName() in the list and in each row, unlike the energy ratios, which go by the plain
  // name.
  for (const Subsystem& s : model.subsystems) l.push_back(s.fullName());
  l.insert(l.end(), {"", "", "[Total DLFs]"});
  for (std::size_t i = 0; i < model.subsystems.size(); ++i) {
    const std::string full = model.subsystems[i].fullName();
    l.push_back("[Total DLF [" + full + "]]\t42");
    std::string line = full;
    for (int b = 0; b < d.bandCount; ++b) line += "\t" + value(d.tdlf[b][i]);
    l.push_back(std::move(line));
  }
  return l;
}

std::vector<std::string> inputPowerLines(const Model& model, const MeasuredLoadCase& lc,
                                         int firstBand, int bandCount) {
  // It is the input energies of the case that are written here, not its input powers, under the
  // input power tag and without a signature of its own.
  return inputPowerLines(model, {}, lc.name, "input energies of load case " + lc.name,
                         lc.inputEnergy, firstBand, bandCount);
}

std::vector<std::string> inputPowerLines(const Model& model, const std::string& signature,
                                         const std::string& dataName, const std::string& comment,
                                         const std::map<int, std::vector<double>>& powers,
                                         int firstBand, int bandCount) {
  std::vector<std::string> l =
      header("#Input Power Data", dataName, firstBand, bandCount, comment, signature);
  // The map is walked in ascending position both here and for the rows below, so the list and the
  // data have the same order.
  for (const auto& [i, p] : powers) l.push_back(model.subsystems.at(i).fullName());
  l.insert(l.end(), {"", "", "[Input powers]"});
  for (const auto& [i, p] : powers) {
    const std::string full = model.subsystems.at(i).fullName();
    l.push_back("[" + full + "]\t5");
    std::string line = full;
    // Throws when a spectrum has fewer values than bandCount, and ignores any values beyond it.
    for (int b = 0; b < bandCount; ++b) line += "\t" + value(p.at(b));
    l.push_back(std::move(line));
  }
  return l;
}

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  // Every line ends in CR LF, including the last.
  for (const std::string& s : lines) text.append(s).append("\r\n");
  writeTextFile(path, text, "cannot write " + path);
}

// Runs the campaign, writes the databases next to the project and the project itself last, after
// the files it refers to. The true model is stored along with the noisy data.
ProjectFile writeMeasuredProject(const Model& truth, const GeneratorOptions& options,
                                 const std::string& projectPath) {
  ProjectFile p;
  p.model = truth;
  p.measured = generateMeasuredData(truth, options);
  const std::filesystem::path folder = std::filesystem::path(projectPath).parent_path();
  // For a project path without a folder the parent is empty, so the databases land in the current
  // directory as the project does.
  auto beside = [&](const std::string& name) { return (folder / name).string(); };
  // The project keeps bare file names, not full paths, so the folder can be moved as a whole.
  p.erDatabase = "EXP_ER.txt";
  p.tdlfDatabase = "BRIX_TDLF.txt";
  writeLines(beside(p.erDatabase), erDatabaseLines(truth, p.measured));
  writeLines(beside(p.tdlfDatabase), tdlfDatabaseLines(truth, p.measured));
  for (const MeasuredLoadCase& lc : p.measured.loadCases) {
    // Load-case names were checked to hold no path separator.
    const std::string file = "IP_" + lc.name + ".txt";
    writeLines(beside(file),
               inputPowerLines(truth, lc, p.measured.firstBand, p.measured.bandCount));
    p.inputPowerFiles.emplace_back(lc.name, file);
  }
  writeProjectFile(p, projectPath);
  return p;
}

}  // namespace sea
