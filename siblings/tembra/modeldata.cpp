/*
 * Turns measured data into SEA model data, solves it and hangs the results into the project's
 * element tree. ImportDataFile adds databases and input sets; CreateInitialModel builds a loss
 * matrix weighted by modal density. LossMatrices removes that weighting, applies omega and folds
 * in the global CLFs, and SolveCase solves the outcome for one input set. Result elements derive
 * levels and contributions from the stored energies and powers. Elements look up the open project
 * when they are called, so a project must be open, and RegisterModelDataClasses must run before a
 * saved tree is loaded.
 */
#include "siblings/tembra/modeldata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

namespace tembra {

namespace {

constexpr double kTiny = 1e-20;     // a CLF that is practically zero but positive
constexpr double kErFloor = 1e-10;  // an energy ratio that was not measured
constexpr double kFlattenFromHz = 4000.0;

// Keeps empty fields, so n tabs give n + 1 tokens: "A", tab, tab, "1" becomes "A", "", "1". Even
// an empty line gives one token, so callers may read tokens[0] without a check.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> t;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    t.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return t;
}

// The whole text must be a number. On failure v may still have been overwritten with the part that
// was read, so callers must go by the return value.
bool ParseDouble(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end && *end == '\0';
}

// Model band of a centre-frequency index of the full table; -1 outside the model's bands.
int ModelBand(const ProjectData& d, int centreIndex) {
  // With firstBand 3 and 10 bands, centre index 5 is model band 2, while 2 and 13 lie outside and
  // give -1.
  const int b = centreIndex - d.model.firstBand;
  return b >= 0 && b < d.Bands() ? b : -1;
}

// A SeaDataText file: kind, data name, band range and its items (title, data line).
struct TextFile {
  std::string kind, name;
  // Positions in kThirdOctaveCentres, both inclusive; a file from 100 to 10000 Hz has 0 and 20,
  // thus 21 values.
  int firstCentre = -1, lastCentre = -1;
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::vector<std::string>>> items;  // title, tokens
  std::vector<std::string> lines;
};

// Strict reader for imports: whatever does not fit ends in Fail with the path in the text, before
// the project has been touched. DatabaseData::Complete reads the same layout leniently from saved
// lines.
TextFile ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot open " + path);
  TextFile f;
  std::string line;
  while (std::getline(in, line)) {
    // The file is opened in binary mode, so a CR before the line feed arrives here and has to go,
    // or no keyword would compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    f.lines.push_back(line);
  }
  const auto& l = f.lines;
  // Indices 3 to 7 are read without further checks below, which needs eight lines.
  if (l.size() < 8) Fail("the file " + path + " is too short for a data file");
  f.kind = l[3];
  if (l[4].size() < 2 || l[4].front() != '[' || l[4].back() != ']')
    Fail("the file " + path + " has no data name in brackets on line 5");
  f.name = l[4].substr(1, l[4].size() - 2);
  if (l[5] != "THIRD_OCTAVE_FREQUENCY_DOMAIN")
    Fail("the file " + path + " is not of the one-third-octave domain");
  double lo = 0, hi = 0;
  // The centre indices are assigned inside the condition, and the comparison at its end relies on
  // both having been set by the earlier terms. A frequency that is no nominal centre gives -1 and
  // is refused.
  if (!ParseDouble(l[6], lo) || !ParseDouble(l[7], hi) ||
      (f.firstCentre = sea::bandIndexOf(lo)) < 0 || (f.lastCentre = sea::bandIndexOf(hi)) < 0 ||
      f.firstCentre > f.lastCentre)
    Fail("the file " + path + " has no valid band range on lines 7 and 8");
  size_t i = 8;
  // The list of names runs from the ninth line to the first empty one.
  for (; i < l.size() && !l[i].empty(); ++i) f.names.push_back(l[i]);
  std::string keyword;
  if (f.kind == "#Energy Ratio Data")
    keyword = "[Energy Ratio]";
  else if (f.kind == "#Total DLFs Data")
    keyword = "[Total DLFs]";
  else if (f.kind == "#Input Power Data")
    keyword = "[Input powers]";
  else
    Fail("the file " + path + " is of an unknown kind \"" + f.kind + "\"");
  // Whatever stands between the names and the section keyword is passed over.
  for (; i < l.size() && l[i] != keyword; ++i) {
  }
  if (i == l.size()) Fail("the file " + path + " has no section " + keyword);
  // A data line starts with one name, or for an energy ratio with two: the driven subsystem, then
  // the receiving one. The band values follow.
  const size_t values = static_cast<size_t>(f.lastCentre - f.firstCentre + 1);
  const size_t names = f.kind == "#Energy Ratio Data" ? 2 : 1;
  // A database item may end before the last band (a subsystem measured over fewer bands);
  // an input power needs every band.
  const bool database = f.kind != "#Input Power Data";
  for (++i; i < l.size(); ++i) {
    if (l[i].empty()) continue;
    const std::string title = l[i];
    // Blank lines may separate a title from its data line. This loop leaves i on the data line,
    // and the outer ++i then moves past it.
    for (++i; i < l.size() && l[i].empty(); ++i) {
    }
    if (i == l.size()) Fail("the file " + path + ": the item " + title + " has no data line");
    auto tokens = Split(l[i]);
    const bool fits = database ? tokens.size() >= names && tokens.size() <= names + values
                               : tokens.size() == names + values;
    if (!fits)
      Fail("the file " + path + ": line " + std::to_string(i + 1) + " holds " +
           std::to_string(tokens.size() - names) + " values for " + std::to_string(values) +
           " bands");
    f.items.emplace_back(title, std::move(tokens));
  }
  return f;
}

// Band values of a data line, by centre index of the full table; a shorter database item
// gives its leading bands.
std::map<int, double> ValuesOf(const TextFile& f, const std::vector<std::string>& tokens,
                               size_t names, const std::string& path) {
  std::map<int, double> v;
  // The last centre that has a value: a ratio line of 6 tokens starting at centre 3 ends at 3 + 6
  // - 2 - 1 = 6, which makes four values. A line with names only ends before it starts, and the
  // map stays empty.
  const int last = std::min(
      f.lastCentre, f.firstCentre + static_cast<int>(tokens.size()) - static_cast<int>(names) - 1);
  for (int c = f.firstCentre; c <= last; ++c) {
    double x = 0;
    if (!ParseDouble(tokens[names + static_cast<size_t>(c - f.firstCentre)], x))
      Fail("the file " + path + " holds a value that is not a number: " +
           tokens[names + static_cast<size_t>(c - f.firstCentre)]);
    v[c] = x;
  }
  return v;
}

// Gives its subclasses the search for a pair's CLF function. It is also used directly, through the
// inherited constructors, as the CMaxClfData element.
class ClfHolder : public Element {
 public:
  using Element::Element;
  // The pair's one CLF function below `parent`, in either order; made when missing.
  static ClfFunc* FindPair(const Element& parent, const std::string& a, const std::string& b) {
    // Only direct children are searched, so a pair inside a group is found by passing the group as
    // parent. A function stored as b, a is returned unturned: its values[0] still runs from its
    // own s[0], so callers must ask Side() for the direction.
    for (const auto& c : parent.Children())
      if (auto* f = dynamic_cast<ClfFunc*>(c.get()))
        if ((f->Side(a) == 0 && f->Side(b) == 1) || (f->Side(a) == 1 && f->Side(b) == 0)) return f;
    return nullptr;
  }
  static ClfFunc* Pair(Element& parent, const std::string& a, const std::string& b, int bands) {
    if (ClfFunc* f = FindPair(parent, a, b)) return f;
    auto f = MakeRef<ClfFunc>("CLF [" + a + " <-> " + b + "]", a, b, bands);
    // The tree's reference keeps the function alive after the local one ends, which is why a raw
    // pointer may be returned.
    parent.AddChild(ElementPtr(f));
    return f.get();
  }
};

int ProjectBands() { return RequireProject().Data().Bands(); }

// ---------------------------------------------------------------------------------------------

class GClfData : public ClfHolder {
 public:
  GClfData() : ClfHolder("CGClfData", "GlobalClfs") {
    // Global CLFs are kept per group: the group element is made on first use.
    Method(
        "AddClfData", {VT_BSTR, VT_BSTR, VT_BSTR}, VT_DISPATCH,
        [this](const Call& c) {
          Element* group = this;
          // Without a group name, or with an empty one, the function goes directly below this
          // element. The same pair can exist once in each group, and LossMatrices then adds up all
          // of them.
          if (c.Has(2) && !c.String(2).empty()) {
            group = FindName(c.String(2), false);
            if (!group) {
              auto g = MakeRef<Element>("CClfGroup", c.String(2));
              AddChild(ElementPtr(g));
              group = g.get();
            }
          }
          return Obj(Pair(*group, c.String(0), c.String(1), ProjectBands()));
        },
        2);
    // Drops the groups together with the CLFs that stand outside a group.
    Method("DeleteAll", {}, VT_EMPTY, [this](const Call&) {
      ClearChildren();
      return Variant();
    });
  }
};

class UserData : public ClfHolder {
 public:
  UserData(std::string cls, std::string nm, int kind)
      : ClfHolder(std::move(cls), std::move(nm)), kind_(kind) {
    Method("AddClfData", {VT_BSTR, VT_BSTR}, VT_DISPATCH, [this](const Call& c) {
      return Obj(Pair(*this, c.String(0), c.String(1), ProjectBands()));
    });
    // Only looks: a missing pair gives a null object, where AddClfData would make one.
    Method("GetClf", {VT_BSTR, VT_BSTR}, VT_DISPATCH,
           [this](const Call& c) { return Obj(FindPair(*this, c.String(0), c.String(1))); });
    Method("AddEnergyRatioData", {VT_BSTR, VT_BSTR}, VT_DISPATCH, [this](const Call& c) {
      // The first name is the driven subsystem, the second the receiving one. Ratios are
      // directional, so a, b and b, a are two functions, unlike a CLF pair that holds both
      // directions. Names are compared exactly as they were given.
      const std::string a = c.String(0), b = c.String(1);
      for (const auto& ch : Children())
        if (auto* f = dynamic_cast<Func*>(ch.get()))
          if (f->subsystem == a && f->partner == b) return Obj(f);
      auto f = MakeRef<Func>("CERFunc", "Energy Ratio [" + b + "]/[" + a + "]", 0, ProjectBands());
      f->subsystem = a;
      f->partner = b;
      f->index = RequireProject().Data().Centres();
      AddChild(ElementPtr(f));
      return Obj(f.get());
    });
  }
  int Kind() const { return kind_; }

 protected:
  void SavePayload(json& j) const override { j["kind"] = kind_; }

 private:
  int kind_;
};

// An imported input-power (or input-energy) data set: power functions of id 3 as children.
class InputPowerData : public Element {
 public:
  InputPowerData(std::string nm, bool energy, std::vector<std::string> lines)
      : Element("CInputPowerData", std::move(nm), kIdInputPowerData),
        energy(energy),
        lines(std::move(lines)) {
    Method("CalcInputPower", {VT_DISPATCH}, VT_BOOL, [this](const Call& c) {
      // An argument that is null or no Element becomes null in the cast, and Calc answers that
      // with FALSE.
      return Variant::Bool(Calc(dynamic_cast<Element*>(c.Object(0).get())));
    });
  }
  bool energy;
  std::vector<std::string> lines;
  sea::BandTable power;  // [band][subsystem] once computed

  // Input powers: a power set as given; an energy set as the powers that make the driven
  // subsystems hold their given energies together: with G the energies per unit power
  // (G_ij the energy of i for 1 W at j, from solves of the model data), P_I = G_II^-1 E_I
  // over the subsystems driven in the band.
  bool Calc(Element* modelData) {
    // A worked case for an energy set: with G = [2 1; 1 2] J per W and given energies of 3 J each,
    // the powers are 1 W each, since 2 * 1 + 1 * 1 = 3. Dividing each energy by its own G_ii would
    // give 1.5 W and ignore what the drives send each other.
    ModelProject& mp = RequireProject();
    const ProjectData& d = mp.Data();
    const int n = d.model.size(), nb = d.Bands();
    if (!modelData || modelData->ClassName() != "CBRIXModelData") return false;
    // Functions that name the same subsystem add up.
    sea::BandTable given(nb, std::vector<double>(n, 0.0));
    for (const auto& c : Children()) {
      auto* f = dynamic_cast<Func*>(c.get());
      if (!f || f->id != kIdPowerFunc) continue;
      const int i = d.Find(f->subsystem);
      // An unknown subsystem or a wrong band count gives up with false. The member power is
      // assigned only at the end, so an earlier result survives such a failure.
      if (i < 0 || static_cast<int>(f->values.size()) != nb) return false;
      for (int b = 0; b < nb; ++b) given[b][i] += f->values[b];
    }
    if (!energy) {
      power = std::move(given);
      return true;
    }
    const std::vector<sea::Matrix> a = mp.LossMatrices(modelData);
    sea::BandTable p(nb, std::vector<double>(n, 0.0));
    for (int b = 0; b < nb; ++b) {
      // The driven set is chosen anew per band. A subsystem whose given energy is zero gets no
      // power in that band; its energy is left free, not forced to zero.
      std::vector<int> driven;
      for (int i = 0; i < n; ++i)
        if (given[b][i] != 0.0) driven.push_back(i);
      const int m = static_cast<int>(driven.size());
      if (m == 0) continue;
      // One factorisation of the band for all unit drives.
      std::vector<double> e(static_cast<std::size_t>(m) * n, 0.0);
      // e holds m vectors of length n one after another, the layout LuFactor::solve expects;
      // vector c starts as 1 W at driven[c].
      for (int c = 0; c < m; ++c) e[static_cast<std::size_t>(c) * n + driven[c]] = 1.0;
      FactorBand(a[b], n).solve(e.data(), m);
      // Picks the driven rows out of the solutions and turns them into a row-major m x m matrix.
      // With n = 5 and driven = {1, 4}, g[1] is read from e[6]: the energy of subsystem 1 for 1 W
      // at subsystem 4.
      sea::Matrix g(static_cast<std::size_t>(m) * m, 0.0);
      for (int c = 0; c < m; ++c)
        for (int r = 0; r < m; ++r)
          g[static_cast<std::size_t>(r) * m + c] = e[static_cast<std::size_t>(c) * n + driven[r]];
      std::vector<double> x(m);
      for (int r = 0; r < m; ++r) x[r] = given[b][driven[r]];
      x = SolveBand(g, m, x);
      // Subsystems that are not driven keep the zero from the table's construction.
      for (int r = 0; r < m; ++r) p[b][driven[r]] = x[r];
    }
    power = std::move(p);
    return true;
  }

  // Powers to solve with: computed, else the values as given (in W).
  sea::BandTable Powers(const ProjectData& d) const {
    // An empty table means that Calc has not stored a result yet.
    if (!power.empty()) return power;
    sea::BandTable p(d.Bands(), std::vector<double>(d.model.size(), 0.0));
    for (const auto& c : Children()) {
      auto* f = dynamic_cast<Func*>(c.get());
      if (!f || f->id != kIdPowerFunc) continue;
      // More forgiving than Calc: unknown names are skipped and a function with fewer bands counts
      // for the bands it has.
      const int i = d.Find(f->subsystem);
      if (i < 0) continue;
      for (int b = 0; b < d.Bands() && b < static_cast<int>(f->values.size()); ++b)
        p[b][i] += f->values[b];
    }
    return p;
  }

 protected:
  // An uncomputed power table is saved empty, and the factory of this class accepts that on
  // loading.
  void SavePayload(json& j) const override {
    j["energy"] = energy;
    j["lines"] = lines;
    j["power"] = power;
  }
};

// One row per band and one column per contributor, the columns named by names. CalcInput adds a
// last column with the sum; CalcPower has none.
class Contribution : public VecFunc {
 public:
  Contribution(std::string cls, std::string nm, std::vector<std::string> ns, int bands, double vol)
      : VecFunc(std::move(cls), std::move(nm), std::move(ns), bands), volume(vol) {
    Get("Subsystem", {VT_I4}, VT_BSTR, [this](const Call& c) {
      // An index out of range gives an empty name here, while Value raises an error for it.
      const long i = c.Long(0);
      if (i < 0 || static_cast<size_t>(i) >= this->names.size()) return Variant::Str("");
      return Variant::Str(this->names[i]);
    });
    Method("SubsystemIndex", {VT_BSTR}, VT_I4,
           [this](const Call& c) { return Variant::I4(IndexOfName(this->names, c.String(0))); });
    // Kind 1: sound pressure level in the target (input contributions: its energy);
    // kind 2: power level re 1 pW (power contributions); any other kind: the value in J or W.
    Get("Value", {VT_I4, VT_I4, VT_I2}, VT_R8, [this](const Call& c) {
      const long b = c.Long(0), i = c.Long(1);
      if (b < 0 || static_cast<size_t>(b) >= values.size() || i < 0 ||
          static_cast<size_t>(i) >= this->names.size())
        Fail("contribution index out of range");
      const double v = values[b][i];
      // The logarithms need positive arguments, so a value or volume that is not positive reads as
      // 0.0 dB. For kind 2, 1e-6 W gives 10 * log10(1e6) = 60 dB.
      switch (c.Short(2)) {
        case 1: return Variant::R8(v > 0 && volume > 0 ? sea::energyToSpl(v, volume) : 0.0);
        case 2: return Variant::R8(v > 0 ? 10.0 * std::log10(v / 1e-12) : 0.0);
        default: return Variant::R8(v);
      }
    });
  }
  double volume;

 protected:
  void SavePayload(json& j) const override {
    VecFunc::SavePayload(j);
    j["volume"] = volume;
  }
};

// Holds the solved energies, the powers they came from and the name of the model data used, not a
// pointer to it. Contributions are worked out on request from the loss matrix as it stands at that
// moment, so changing the model data after a solve changes them while energy stays.
class ResultData : public Element {
 public:
  ResultData(std::string nm, std::string modelData)
      : Element("CResultData", std::move(nm), kIdResult), modelData(std::move(modelData)) {
    Method("CalcSPL", {VT_BSTR}, VT_DISPATCH,
           [this](const Call& c) { return Obj(CalcSpl(c.String(0))); });
    Method("GetSoundPressureLevel", {VT_BSTR}, VT_VARIANT, [this](const Call& c) {
      const ProjectData& d = RequireProject().Data();
      const int t = d.Find(c.String(0));
      // Unlike CalcSPL, an unknown name or a structure gives an empty value here instead of an
      // error.
      if (t < 0 || !d.model.subsystems[t].isAcoustic()) return Variant();
      // Called only for its check that the energy table fits the open project; the index is
      // already known.
      Cavity(d, c.String(0));
      return Variant::DoubleArray(Spl(d, t));
    });
    Method("CalcInputContribution", {VT_BSTR}, VT_DISPATCH,
           [this](const Call& c) { return Obj(CalcInput(c.String(0))); });
    Method("CalcPowerContribution", {VT_BSTR}, VT_DISPATCH,
           [this](const Call& c) { return Obj(CalcPower(c.String(0))); });
  }
  std::string modelData;
  sea::BandTable energy, power;  // [band][subsystem]

 protected:
  void SavePayload(json& j) const override {
    j["modelData"] = modelData;
    j["energy"] = energy;
    j["power"] = power;
  }

 private:
  int Cavity(const ProjectData& d, const std::string& name) const {
    // A client can hold a result while another project gets opened. The sizes are therefore
    // compared with the open project's before a table is indexed, and empty() comes first because
    // energy[0] needs a row.
    if (energy.empty() || static_cast<int>(energy.size()) != d.Bands() ||
        static_cast<int>(energy[0].size()) != d.model.size())
      Fail("the result \"" + this->name + "\" belongs to a project that is no longer open");
    const int t = d.Require(name);
    if (!d.model.subsystems[t].isAcoustic())
      Fail("\"" + name + "\" is not an acoustic cavity: it has no sound pressure level");
    return t;
  }
  std::vector<double> Spl(const ProjectData& d, int t) const {
    std::vector<double> v;
    for (const auto& e : energy) v.push_back(sea::energyToSpl(e[t], d.model.subsystems[t].volume));
    return v;
  }
  // A computed child replaces the one of the same name.
  Element* Keep(ElementPtr e) {
    // Without the removal, repeated requests for one target would pile up children of the same
    // name.
    if (Element* old = FindName(e->name, false)) RemoveChild(old);
    AddChild(e);
    return e.get();
  }
  Element* Model(ModelProject& mp) const {
    auto list = mp.ModelDataList();
    // Goes by name first. When no model data bears the stored name any more, the first of the
    // project is used instead, and only a project without model data is an error.
    for (auto& m : list)
      if (m->name == modelData) return m.get();
    if (list.empty()) Fail("the project holds no model data");
    return list.front().get();
  }
  Element* CalcSpl(const std::string& name) {
    const ProjectData& d = RequireProject().Data();
    const int t = Cavity(d, name);
    // Named after the full name in whatever form the client asked, so asking again replaces the
    // same child.
    auto f =
        MakeRef<Func>("CSplFunc", "SPL [" + d.model.subsystems[t].fullName() + "]", 0, d.Bands());
    f->values = Spl(d, t);
    f->index = d.Centres();
    f->subsystem = d.model.subsystems[t].fullName();
    return Keep(ElementPtr(f));
  }
  // Energy of the target due to each input alone: row t of A^-1 times the input's power,
  // from one solve of A^T x = e_t per band.
  Element* CalcInput(const std::string& name) {
    // If row t of the inverse is (0.5, 0.2) and the input powers are 2 W and 5 W, the
    // contributions are 1 J and 1 J and the sum column holds 2 J. One solve per band is enough,
    // however many inputs there are.
    ModelProject& mp = RequireProject();
    const ProjectData& d = mp.Data();
    const int t = Cavity(d, name), n = d.model.size(), nb = d.Bands();
    std::vector<int> inputs;
    for (int i = 0; i < n; ++i)
      for (int b = 0; b < nb; ++b)
        if (power[b][i] != 0.0) {
          // Power in a single band makes a subsystem an input for all bands. The break keeps it
          // from being listed once per band.
          inputs.push_back(i);
          break;
        }
    std::vector<std::string> names;
    for (int i : inputs) names.push_back(d.model.subsystems[i].fullName());
    // The sum's column comes last, so its position is inputs.size(), as used when the sum is
    // stored below.
    names.push_back("O.A.");
    const auto& s = d.model.subsystems[t];
    auto f = MakeRef<Contribution>(
        "CInputContribution", "Input Contribution [" + s.fullName() + "]", names, nb, s.volume);
    const auto a = mp.LossMatrices(Model(mp));
    for (int b = 0; b < nb; ++b) {
      // The transpose is needed because solving with A itself would give a column of the inverse:
      // the energies everywhere for power at the target.
      sea::Matrix at(static_cast<size_t>(n) * n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          at[static_cast<size_t>(j) * n + i] = a[b][static_cast<size_t>(i) * n + j];
      std::vector<double> e(n, 0.0);
      e[t] = 1.0;
      const auto x = SolveBand(at, n, e);
      double sum = 0.0;
      for (size_t k = 0; k < inputs.size(); ++k) {
        f->values[b][k] = x[inputs[k]] * power[b][inputs[k]];
        sum += f->values[b][k];
      }
      f->values[b][inputs.size()] = sum;
    }
    return Keep(ElementPtr(f));
  }
  // Power into the target from each coupled subsystem: -A[t][j] E_j.
  Element* CalcPower(const std::string& name) {
    // Off-diagonal entries of A are -omega eta_jt, so the minus sign makes the inflow positive: an
    // entry of -50 and an energy of 0.02 J give 1 W. Global CLFs are included, because
    // LossMatrices has already added them to A.
    ModelProject& mp = RequireProject();
    const ProjectData& d = mp.Data();
    const int t = Cavity(d, name), n = d.model.size(), nb = d.Bands();
    const auto a = mp.LossMatrices(Model(mp));
    std::vector<int> from;
    for (int j = 0; j < n; ++j) {
      // The diagonal is the target's own total loss, not an inflow.
      if (j == t) continue;
      // One band above the threshold is enough to list a source. Unconnected pairs of an initial
      // model carry a CLF of 1e-20, well below 1e-15, and so stay out of the list.
      for (int b = 0; b < nb; ++b)
        if (-a[b][static_cast<size_t>(t) * n + j] > d.model.omega(b) * 1e-15) {
          from.push_back(j);
          break;
        }
    }
    std::vector<std::string> names;
    for (int j : from) names.push_back(d.model.subsystems[j].fullName());
    const auto& s = d.model.subsystems[t];
    auto f = MakeRef<Contribution>(
        "CPowerContribution", "Power contribution [" + s.fullName() + "]", names, nb, s.volume);
    for (int b = 0; b < nb; ++b)
      for (size_t k = 0; k < from.size(); ++k)
        f->values[b][k] = -a[b][static_cast<size_t>(t) * n + from[k]] * energy[b][from[k]];
    return Keep(ElementPtr(f));
  }
};

// Model data: modal densities, the modal-density weighted loss matrix (n_j times the loss
// matrix: TDLF n_i on the diagonal, -eta_ji n_j off it), global and maximum CLFs.
class BrixModelData : public Element {
 public:
  // Makes no parts. The densities, the loss matrix and the two CLF holders are children, added by
  // CreateInitialModel or restored with a saved tree, and they are looked up by class at each
  // call.
  explicit BrixModelData(std::string nm)
      : Element("CBRIXModelData", std::move(nm), kIdBrixModelData) {
    Method("GetModalDensity", {VT_BSTR, VT_I4}, VT_R8, [this](const Call& c) {
      VecFunc* md = Md();
      const int i = IndexOfName(md->names, c.String(0));
      const long b = c.Long(1);
      // An unknown name or band reads as a density of 0.0, not as an error.
      if (i < 0 || b < 0 || static_cast<size_t>(b) >= md->values.size()) return Variant::R8(0.0);
      return Variant::R8(md->values[b][i]);
    });
    Method("GetTotalDlf", {VT_BSTR, VT_I4}, VT_VARIANT, [this](const Call& c) {
      VecFunc* md = Md();
      MatFunc* eta = Eta();
      const int i = IndexOfName(md->names, c.String(0));
      const int r = IndexOfName(eta->rows, c.String(0)), k = IndexOfName(eta->cols, c.String(0));
      const long b = c.Long(1);
      // The density is divided out again, so it must be positive: a stored 0.1 with a density of 5
      // gives a total DLF of 0.02. Whatever cannot be answered gives an empty value, which differs
      // from a loss of zero.
      if (i < 0 || r < 0 || k < 0 || b < 0 || b >= eta->Bands() || md->values[b][i] <= 0)
        return Variant();
      return Variant::R8(eta->At(static_cast<int>(b), r, k) / md->values[b][i]);
    });
    Get("EtaMatrix", {}, VT_DISPATCH, [this](const Call&) { return Obj(Eta()); });
    Get("ModalDensity", {}, VT_DISPATCH, [this](const Call&) { return Obj(Md()); });
    Get("GlobalClfs", {}, VT_DISPATCH, [this](const Call&) { return Obj(Part("CGClfData")); });
    Get("MaxClfs", {}, VT_DISPATCH, [this](const Call&) { return Obj(Part("CMaxClfData")); });
    // Every off-diagonal CLF becomes the value; with FALSE the diagonal goes back to the
    // measured total DLFs too.
    Method("InitClf", {VT_R8, VT_BOOL}, VT_BOOL, [this](const Call& c) {
      InitClf(c.Double(0), c.Bool(1));
      return Variant::Bool(true);
    });
    Method("UpdateMaxClfs", {}, VT_EMPTY, [this](const Call&) {
      UpdateMaxClfs();
      return Variant();
    });
    Put("Environment", {}, VT_I2, [this](const Call& c) { environment = c.Value().ToShort(); });
    Get("Environment", {}, VT_I2,
        [this](const Call&) { return Variant::I2(static_cast<std::int16_t>(environment)); });
  }
  int environment = 0;

  Element* Part(const std::string& cls) const {
    Element* e = ChildOfClass(cls);
    // The message drops the leading C of the class name.
    if (!e) Fail("the model data \"" + name + "\" has no " + cls.substr(1));
    return e;
  }
  // The parts, checked against each other and the project's bands (a damaged file must
  // not reach past its tables).
  VecFunc* Md() const {
    // Check has to come first: it proves with a dynamic_cast that the child found is a VecFunc,
    // which the static_cast below relies on.
    Check();
    return static_cast<VecFunc*>(Part("CModalDensityFunc"));
  }
  MatFunc* Eta() const {
    Check();
    return static_cast<MatFunc*>(Part("CMatFunc"));
  }
  void Check() const {
    // Children are found by their class name as text, so the cast is what tells whether the object
    // really is of the type expected.
    auto* md = dynamic_cast<VecFunc*>(Part("CModalDensityFunc"));
    auto* eta = dynamic_cast<MatFunc*>(Part("CMatFunc"));
    const int nb = RequireProject().Data().Bands();
    if (!md || !eta || static_cast<int>(md->values.size()) != nb || eta->Bands() != nb)
      Fail("the model data \"" + name + "\" do not match the project's bands");
  }

  // Overwrites the stored matrix in place, and the earlier CLFs are lost; the global CLFs are not
  // touched. Entries are weighted by the source's density, so v = 0.001 with a density of 5 is
  // stored as -0.005.
  void InitClf(double v, bool keepDiagonal) {
    MatFunc* eta = Eta();
    VecFunc* md = Md();
    const ProjectData& d = RequireProject().Data();
    const Tables exp = Measured();
    for (int b = 0; b < eta->Bands(); ++b)
      for (size_t r = 0; r < eta->rows.size(); ++r)
        for (size_t c = 0; c < eta->cols.size(); ++c) {
          const int j = IndexOfName(md->names, eta->cols[c]);
          // A column without a density of its own is weighted with 1.0.
          const double nj = j >= 0 ? md->values[b][j] : 1.0;
          if (eta->rows[r] != eta->cols[c]) {
            eta->At(b, static_cast<int>(r), static_cast<int>(c)) = -v * nj;
          } else if (!keepDiagonal) {
            // Without a positive measured total DLF, or when the row names no subsystem of the
            // model, the diagonal stays as it is.
            const int i = d.Find(eta->rows[r]);
            if (i >= 0 && exp.tdlf[b][i] > 0)
              eta->At(b, static_cast<int>(r), static_cast<int>(c)) = exp.tdlf[b][i] * nj;
          }
        }
  }

  // Upper CLF limits from the experimental data: a receiver y that is not driven dissipates
  // TDLF(y) E_y, at least what x sends it, so eta_xy <= ER(x, y) TDLF(y).
  void UpdateMaxClfs() {
    const ProjectData& d = RequireProject().Data();
    const Tables t = Measured();
    Element* max = Part("CMaxClfData");
    // The limits are rebuilt from nothing, so functions fetched earlier no longer belong to the
    // tree.
    max->ClearChildren();
    for (const auto& c : d.model.connections) {
      auto f = MakeRef<ClfFunc>(
          "Max CLF [" + d.model.subsystems[c.a].name + " <-> " + d.model.subsystems[c.b].name + "]",
          d.model.subsystems[c.a].name, d.model.subsystems[c.b].name, d.Bands());
      for (int b = 0; b < d.Bands(); ++b) {
        // Ratios are indexed by band, driven subsystem, receiver. A ratio of 0.1 into a receiver
        // with a total DLF of 0.02 limits the CLF to 0.002. A direction without a ratio gets 0.0,
        // which is thus no computed limit.
        f->values[0][b] = t.erType[c.a][c.b] != 0 ? t.er[b][c.a][c.b] * t.tdlf[b][c.b] : 0.0;
        f->values[1][b] = t.erType[c.b][c.a] != 0 ? t.er[b][c.b][c.a] * t.tdlf[b][c.a] : 0.0;
      }
      max->AddChild(ElementPtr(f));
    }
  }

  static Tables Measured(const ModelProject& mp) {
    // The experimental snapshot takes precedence over the effective tables.
    // FlattenHighFrequencyErs writes into that snapshot, so its changes reach the initial model,
    // the limits and MultiExpClfs from here. Callers get a copy.
    if (DaqData* e = mp.Experimental()) return e->snapshot;
    return mp.Effective();
  }
  static Tables Measured() { return Measured(RequireProject()); }

 protected:
  void SavePayload(json& j) const override { j["environment"] = environment; }
};

// The analytical model as model data (read only).
class AnalyticalData : public Element {
 public:
  AnalyticalData() : Element("CSEAModelData", "Analytical SEA Model", kIdAnalytical) {
    // Asks for the project at each call instead of keeping a pointer, so the element follows
    // whichever project is open.
    auto model = [] { return &RequireProject().Data(); };
    Method("GetModalDensity", {VT_BSTR, VT_I4}, VT_R8, [model](const Call& c) {
      const ProjectData* d = model();
      const int i = d->Find(c.String(0));
      const long b = c.Long(1);
      if (i < 0 || b < 0 || b >= d->Bands()) return Variant::R8(0.0);
      return Variant::R8(d->model.subsystems[i].modalDensity[b]);
    });
    Method("GetTotalDlf", {VT_BSTR, VT_I4}, VT_VARIANT, [model](const Call& c) {
      const ProjectData* d = model();
      const int i = d->Find(c.String(0));
      const long b = c.Long(1);
      if (i < 0 || b < 0 || b >= d->Bands()) return Variant();
      return Variant::R8(d->model.totalLossFactor(i, static_cast<int>(b)));
    });
    Get("EtaMatrix", {}, VT_DISPATCH, [model](const Call&) {
      const ProjectData* d = model();
      const int n = d->model.size();
      // A new matrix is built per request, so a client that writes into it does not alter the
      // model.
      auto f = MakeRef<MatFunc>("EtaMatrix", d->DecoratedNames(), d->DecoratedNames(), d->Bands(),
                                d->Centres());
      for (int b = 0; b < d->Bands(); ++b) {
        // Each column is multiplied by its source's modal density, the same weighting as in
        // BrixModelData, so both matrices can be compared entry by entry.
        const sea::Matrix l = d->model.lossMatrix(b);
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j)
            f->At(b, i, j) =
                l[static_cast<size_t>(i) * n + j] * d->model.subsystems[j].modalDensity[b];
      }
      return Variant::Dispatch(f.get());
    });
    Get("ModalDensity", {}, VT_DISPATCH, [model](const Call&) {
      const ProjectData* d = model();
      auto f =
          MakeRef<VecFunc>("CModalDensityFunc", "ModalDensity", d->DecoratedNames(), d->Bands());
      for (int b = 0; b < d->Bands(); ++b)
        for (int i = 0; i < d->model.size(); ++i)
          f->values[b][i] = d->model.subsystems[i].modalDensity[b];
      return Variant::Dispatch(f.get());
    });
    // The analytical model is the reference: it is never changed.
    Method("InitClf", {VT_R8, VT_BOOL}, VT_BOOL, [](const Call&) { return Variant::Bool(false); });
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

DatabaseData::DatabaseData(std::string cls, std::string nm, std::vector<std::string> lines)
    : Element(std::move(cls), std::move(nm), kIdDatabase), lines_(std::move(lines)) {}

void DatabaseData::SavePayload(json& j) const { j["lines"] = lines_; }

// Fills only what t still lacks. With several databases the order of the calls matters: the first
// one to supply a pair or a total DLF wins.
void DatabaseData::Complete(const ProjectData& d, Tables& t) const {
  // Parsed again from the kept lines: the file is small and this keeps one source of truth.
  TextFile f;
  {
    const auto& l = lines_;
    // Lines may come from a saved project and not from ReadTextFile, so they are checked again
    // here. A bad header leaves t as it was instead of raising an error.
    if (l.size() < 8) return;
    f.kind = l[3];
    double lo = 0, hi = 0;
    if (!ParseDouble(l[6], lo) || !ParseDouble(l[7], hi)) return;
    f.firstCentre = sea::bandIndexOf(lo);
    f.lastCentre = sea::bandIndexOf(hi);
    // This also covers an unknown last frequency: its -1 is below any valid first index.
    if (f.firstCentre < 0 || f.lastCentre < f.firstCentre) return;
    const bool er = f.kind == "#Energy Ratio Data";
    const std::string keyword = er ? "[Energy Ratio]" : "[Total DLFs]";
    size_t i = 8;
    // If the keyword is missing, i stops at the end and the item loop below does not run.
    for (; i < l.size() && l[i] != keyword; ++i) {
    }
    const size_t names = er ? 2 : 1;
    const size_t values = static_cast<size_t>(f.lastCentre - f.firstCentre + 1);
    for (++i; i < l.size(); ++i) {
      // Titles in brackets are passed over, since the names on the data line are enough to place
      // the values.
      if (l[i].empty() || l[i].front() == '[') continue;
      auto tokens = Split(l[i]);
      // An item of its own length gives its leading bands.
      if (tokens.size() < names || tokens.size() > names + values) continue;
      const int last = f.firstCentre + static_cast<int>(tokens.size() - names) - 1;
      const int a = d.Find(tokens[0]);
      const int r = er ? d.Find(tokens[1]) : a;
      // Items for subsystems outside the model are ignored, and so is a ratio of a subsystem to
      // itself.
      if (a < 0 || r < 0 || (er && a == r)) continue;
      // Ratios are taken by whole pair: once a pair has a type, none of its bands are filled in
      // here. Total DLFs are filled band by band instead.
      if (er && t.erType[a][r] != 0) continue;
      bool any = false;
      for (int c = f.firstCentre; c <= last; ++c) {
        // The file's range may reach beyond the model's bands; those values are dropped.
        const int b = ModelBand(d, c);
        double v = 0;
        if (b < 0 || !ParseDouble(tokens[names + static_cast<size_t>(c - f.firstCentre)], v))
          continue;
        if (er) {
          t.er[b][a][r] = v;
          any = true;
        } else if (t.tdlf[b][a] <= 0) {
          t.tdlf[b][a] = v;
        }
      }
      // The type is 1 for a connected pair, -1 for a measured pair without a connection and 0 for
      // no ratio. It is set after the loop, and only when a value landed in a band of the model,
      // so a pair without usable data stays open for the next database.
      if (any) t.erType[a][r] = d.model.isConnected(a, r) ? 1 : -1;
    }
  }
}

ElementPtr MakeAnalyticalData() { return ElementPtr(MakeRef<AnalyticalData>()); }

ElementPtr MakeUserData(const std::string& name, int kind, int /*bands*/) {
  return ElementPtr(MakeRef<UserData>("CBRIXUserData", name, kind));
}

// The factor works on its own copy, so the caller's matrix stays intact, and the result can serve
// several right-hand sides. A singular matrix reaches the client as a server exception through
// Fail.
sea::LuFactor FactorBand(const sea::Matrix& a, int n) {
  sea::LuFactor lu;
  try {
    lu.factor(a, n);
  } catch (const sea::ModelError& e) {
    Fail(std::string("the model cannot be solved: ") + e.what());
  }
  return lu;
}

// p comes in by value, is solved in place and returned as the energies; a is row-major n x n with
// the receiver as row.
std::vector<double> SolveBand(const sea::Matrix& a, int n, std::vector<double> p) {
  FactorBand(a, n).solve(p.data());
  return p;
}

// Returns one matrix per band in model order, whatever order the stored tables have. An entry of
// -0.005 with a source density of 5 becomes omega * -0.001. This is the common entry point for
// SolveCase, the contributions and CalcInputPower, so all of them see the same physics.
std::vector<sea::Matrix> ModelProject::LossMatrices(Element* modelData) const {
  auto* md = dynamic_cast<BrixModelData*>(modelData);
  if (!md) Fail("the object given is no model data of this project");
  const ProjectData& d = *data_;
  const int n = d.model.size(), nb = d.Bands();
  VecFunc* dens = md->Md();
  MatFunc* eta = md->Eta();
  if (eta->Bands() != nb)
    Fail("the loss matrix of \"" + md->name + "\" has the wrong number of bands");
  // Positions are matched by name. Rows and columns whose name the model does not know become -1
  // and are skipped below.
  std::vector<int> row(eta->rows.size()), col(eta->cols.size()), den(dens->names.size());
  for (size_t r = 0; r < row.size(); ++r) row[r] = d.Find(eta->rows[r]);
  for (size_t c = 0; c < col.size(); ++c) col[c] = d.Find(eta->cols[c]);
  // Leads from a model index to the position in the density table. A subsystem without a density
  // keeps -1, counts as 0.0 and is refused in the loop.
  std::vector<int> densOf(n, -1);
  for (size_t k = 0; k < den.size(); ++k)
    if (int i = d.Find(dens->names[k]); i >= 0) densOf[i] = static_cast<int>(k);
  std::vector<sea::Matrix> a(nb, sea::Matrix(static_cast<size_t>(n) * n, 0.0));
  for (int b = 0; b < nb; ++b) {
    const double w = d.model.omega(b);
    for (size_t r = 0; r < row.size(); ++r)
      for (size_t c = 0; c < col.size(); ++c) {
        const int i = row[r], j = col[c];
        if (i < 0 || j < 0) continue;
        const double nj = densOf[j] >= 0 ? dens->values[b][densOf[j]] : 0.0;
        // The density is a divisor, so the whole call fails rather than putting an infinite entry
        // into the matrix.
        if (nj <= 0) Fail("the modal density of \"" + eta->cols[c] + "\" is not positive");
        a[b][static_cast<size_t>(i) * n + j] =
            w * eta->At(b, static_cast<int>(r), static_cast<int>(c)) / nj;
      }
  }
  // Global CLFs stand for indirect paths: they add a flow from one subsystem into another.
  // The diagonal is the measured total loss, which already holds every outflow.
  std::vector<ElementPtr> funcs;
  // Recursive, because a global CLF can lie directly below the holder or inside a group element.
  std::function<void(const Element&)> walk = [&](const Element& e) {
    for (const auto& c : e.Children()) {
      if (dynamic_cast<ClfFunc*>(c.get())) funcs.push_back(c);
      walk(*c);
    }
  };
  walk(*md->Part("CGClfData"));
  for (const auto& e : funcs) {
    auto* f = static_cast<ClfFunc*>(e.get());
    const int s0 = d.Find(f->s[0]), s1 = d.Find(f->s[1]);
    // Functions that name an unknown subsystem, pair one with itself or have another band count
    // are left out without an error.
    if (s0 < 0 || s1 < 0 || s0 == s1 || f->Bands() != nb) continue;
    for (int b = 0; b < nb; ++b) {
      const double w = d.model.omega(b);
      // Direction 0 runs from s0 into s1, so it belongs in row s1, column s0. Inflows are negative
      // there, hence the subtraction. No density enters, since global CLFs are stored unweighted:
      // 0.001 at omega = 628 lowers the entry by 0.628. The diagonal is deliberately not raised.
      a[b][static_cast<size_t>(s1) * n + s0] -= w * f->values[0][b];
      a[b][static_cast<size_t>(s0) * n + s1] -= w * f->values[1][b];
    }
  }
  return a;
}

// The initial model: measured modal densities and total DLFs (analytical values where none
// was measured), the analytical CLFs of the connected pairs, no global CLFs, and maximum CLFs
// from the experimental energy ratios.
Element* CreateInitialModel(ModelProject& mp) {
  const ProjectData& d = mp.Data();
  const int n = d.model.size(), nb = d.Bands();
  const Tables t = BrixModelData::Measured(mp);
  // The first one gets the bare name; with one already present the next is "BRIX Model Data 2".
  const size_t count = mp.ModelDataList().size();
  auto md = MakeRef<BrixModelData>(count ? "BRIX Model Data " + std::to_string(count + 1)
                                         : "BRIX Model Data");
  auto dens = MakeRef<VecFunc>("CModalDensityFunc", "ModalDensity", d.DecoratedNames(), nb);
  auto eta = MakeRef<MatFunc>("EtaMatrix", d.DecoratedNames(), d.DecoratedNames(), nb, d.Centres());
  // The densities must be complete before the loss matrix is filled, because they weight its
  // columns. The analytical value steps in wherever the measured one is not positive.
  for (int b = 0; b < nb; ++b)
    for (int i = 0; i < n; ++i) {
      const double m = t.modalDensity[b][i];
      dens->values[b][i] = m > 0 ? m : d.model.subsystems[i].modalDensity[b];
    }
  for (int b = 0; b < nb; ++b) {
    // lossMatrix already carries the sign (total loss on the diagonal, -eta_ji off it) and has no
    // omega, so only the density is still to be multiplied in. LossMatrices applies omega later.
    const sea::Matrix l = d.model.lossMatrix(b);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const double nj = dens->values[b][j], lij = l[static_cast<size_t>(i) * n + j];
        // An unconnected pair gets -1e-20 times the density instead of zero, which has no weight
        // in a solve and is below the threshold by which CalcPower lists its sources.
        if (i == j)
          eta->At(b, i, i) = (t.tdlf[b][i] > 0 ? t.tdlf[b][i] : lij) * nj;
        else
          eta->At(b, i, j) = d.model.isConnected(i, j) ? lij * nj : -kTiny * nj;
      }
  }
  md->AddChild(ElementPtr(dens));
  md->AddChild(ElementPtr(eta));
  md->AddChild(ElementPtr(MakeRef<GClfData>()));
  md->AddChild(ElementPtr(MakeRef<ClfHolder>("CMaxClfData", "MaxClfs")));
  mp.AddChild(ElementPtr(md));
  // Only possible now: it looks for the CMaxClfData child added above and fails without it.
  md->UpdateMaxClfs();
  // The project's tree owns the element; the pointer is valid as long as it stays there.
  return md.get();
}

// High bands carry the weakest signals: from 4 kHz up, a ratio or total DLF that the data
// lack (zero) is held at its value in the band below, so the top bands stay flat instead of
// dropping to nothing. Measured values are kept.
bool FlattenHighFrequencyErs(ModelProject& mp) {
  // The values are written into the experimental snapshot, which therefore has to exist first.
  if (!mp.Experimental()) mp.UpdateExpSEAData();
  Tables& t = mp.Experimental()->snapshot;
  const ProjectData& d = mp.Data();
  const int n = d.model.size();
  // Going upwards lets a value travel through several gaps: with 0.02 at 3150 Hz and nothing at
  // 4000 and 5000 Hz, both end up with 0.02. The loop starts at 1 because the lowest band has none
  // below it.
  for (int b = 1; b < d.Bands(); ++b) {
    if (d.model.frequency(b) < kFlattenFromHz) continue;
    for (int i = 0; i < n; ++i) {
      if (t.tdlf[b][i] <= 0) t.tdlf[b][i] = t.tdlf[b - 1][i];
      // Pairs without any measured ratio are left alone, and a gap whose lower band is zero as
      // well stays zero.
      for (int j = 0; j < n; ++j)
        if (i != j && t.erType[i][j] != 0 && t.er[b][i][j] <= 0) t.er[b][i][j] = t.er[b - 1][i][j];
    }
  }
  return true;
}

// Transmission CLFs into a target by the power injection method on the subsystems named and
// the target (sea::lossFactorsFromRatios): with R[r][s] the measured ratio E_r / E_s (s driven)
// the loss matrix is L = D R^-1, D fixed by the TDLFs; the CLFs from and into the target are
// read off it. Ratios that were not measured count as 1e-10, TDLFs that were not measured are
// the analytical model's. On the whole model with exact data this is the truth. `positive`
// floors results that are not positive at 1e-20.
ElementPtr MultiExpClfs(ModelProject& mp, const std::string& target,
                        const std::vector<std::string>& names, bool positive) {
  const ProjectData& d = mp.Data();
  const Tables t = BrixModelData::Measured(mp);
  // Model indices of the subset, without repeats: a subsystem listed twice would give two equal
  // rows and columns in R, which could not be inverted.
  std::vector<int> set;
  for (const auto& nm : names) {
    const int i = d.Require(nm);
    if (std::find(set.begin(), set.end(), i) == set.end()) set.push_back(i);
  }
  const int ti = d.Require(target);
  // The target is taken out and put back at the end, so it takes part once and its position is
  // known to be m - 1, whether or not the caller listed it.
  set.erase(std::remove(set.begin(), set.end(), ti), set.end());
  set.push_back(ti);
  const int m = static_cast<int>(set.size()), nb = d.Bands();
  auto ud = MakeRef<UserData>("CBRIXUserData",
                              "Exp Multi CLFs [" + d.model.subsystems[ti].fullName() + "]", 2);
  std::vector<ClfFunc*> out;
  // One function for each subsystem but the target, in the order of set, so out[k] belongs to
  // set[k]. If only the target is left, the element stays without children.
  for (int k = 0; k + 1 < m; ++k) {
    auto f = MakeRef<ClfFunc>(
        "CLF [" + d.model.subsystems[set[k]].name + " <-> " + d.model.subsystems[ti].name + "]",
        d.model.subsystems[set[k]].name, d.model.subsystems[ti].name, nb);
    out.push_back(f.get());
    ud->AddChild(ElementPtr(f));
  }
  std::vector<std::string> setNames(m);
  for (int p = 0; p < m; ++p) setNames[p] = d.model.subsystems[set[p]].name;
  for (int b = 0; b < nb; ++b) {
    sea::Matrix r(static_cast<size_t>(m) * m);
    std::vector<double> tdlf(m);
    for (int p = 0; p < m; ++p) {
      const int i = set[p];
      // The fallback is chosen band by band, so measured and analytical total DLFs may mix within
      // one subsystem.
      tdlf[p] = t.tdlf[b][i] > 0 ? t.tdlf[b][i] : d.model.totalLossFactor(i, b);
      for (int q = 0; q < m; ++q) {
        // The two indices swap here: the tables hold driven, then receiver, while R has the
        // receiver as row p and the driven subsystem as column q.
        const double v = t.er[b][set[q]][i];
        r[static_cast<size_t>(p) * m + q] =
            p == q ? 1.0 : (t.erType[set[q]][i] != 0 && v > kErFloor ? v : kErFloor);
      }
    }
    sea::SubsetLossFactors l;
    try {
      l = sea::lossFactorsFromRatios(r, tdlf, setNames);
    } catch (const sea::ModelError& e) {
      Fail(std::string("the energy ratios of the subsystems given cannot be inverted: ") +
           e.what());
    }
    const int tp = m - 1;
    // The result is read as from * m + to, so row k, column tp is the CLF from subsystem k into
    // the target.
    for (int k = 0; k < tp; ++k) {
      double into = l.clf[static_cast<size_t>(k) * m + tp];
      double back = l.clf[static_cast<size_t>(tp) * m + k];
      if (positive) {
        // Written as a negated comparison so that a NaN is floored too. Without the positive flag,
        // negative results are passed on as they are.
        if (!(into > 0)) into = kTiny;
        if (!(back > 0)) back = kTiny;
      }
      // The functions were made with set[k] as first name, so direction 0 is the one into the
      // target.
      out[k]->values[0][b] = into;
      out[k]->values[1][b] = back;
    }
  }
  return ElementPtr(ud);
}

// Reads a SeaDataText file: databases become elements of id 91 (replacing one of the same
// name), input-power files data sets of id 60 with one power function per subsystem.
ElementPtr ImportDataFile(ModelProject& mp, const std::string& path) {
  const ProjectData& d = mp.Data();
  TextFile f = ReadTextFile(path);
  ElementPtr e;
  if (f.kind == "#Input Power Data") {
    // The program's input files hold the energies the driven subsystems hold in the case
    // (measured input energies, 1 J for the unit cases); their powers come from the model.
    const bool energy = true;
    auto set = MakeRef<InputPowerData>(f.name, energy, f.lines);
    for (const auto& [title, tokens] : f.items) {
      // An unknown subsystem stops the import before anything has been added to the project.
      if (d.Find(tokens[0]) < 0)
        Fail("the file " + path + " names a subsystem that is not in the model: " + tokens[0]);
      auto v = ValuesOf(f, tokens, 1, path);
      auto pf = MakeRef<Func>("CPowerFunc", tokens[0], kIdPowerFunc, d.Bands());
      pf->subsystem = tokens[0];
      pf->index = d.Centres();
      for (const auto& [c, x] : v)
        if (int b = ModelBand(d, c); b >= 0) pf->values[b] = x;
      set->AddChild(ElementPtr(pf));
    }
    e = ElementPtr(set);
  } else {
    // The values are parsed only to refuse a line with text in place of a number, and the result
    // is discarded. Names are not checked: DatabaseData::Complete skips the ones the model does
    // not have.
    for (const auto& [title, tokens] : f.items)
      ValuesOf(f, tokens, f.kind == "#Energy Ratio Data" ? 2 : 1, path);
    e = ElementPtr(MakeRef<DatabaseData>(
        f.kind == "#Energy Ratio Data" ? "CERDatabase" : "CTDLFDatabase", f.name, f.lines));
  }
  // Name and class must both match, so an input set never replaces a database that shares its
  // name. The break is needed because RemoveChild changes the list being walked.
  for (const auto& c : mp.Children())
    if (c->name == e->name && c->ClassName() == e->ClassName()) {
      mp.RemoveChild(c.get());
      break;
    }
  mp.AddChild(e);
  return e;
}

// Input-power sets are written with their input powers (computed, else as imported) in the
// input-power format; databases as they were imported.
bool ExportDataFile(const ModelProject& mp, const std::string& path, Element* e) {
  std::vector<std::string> lines;
  if (auto* db = dynamic_cast<DatabaseData*>(e)) {
    lines = db->Lines();
  } else if (auto* set = dynamic_cast<InputPowerData*>(e)) {
    const ProjectData& d = mp.Data();
    const auto p = set->Powers(d);
    // Holds only subsystems with power in some band, but each of them with all its bands, zeros
    // included. The inner loop writes the row at the first non-zero band and the break stops it
    // from being appended again.
    std::map<int, std::vector<double>> used;
    for (int i = 0; i < d.model.size(); ++i)
      for (int b = 0; b < d.Bands(); ++b)
        if (p[b][i] != 0.0) {
          for (int k = 0; k < d.Bands(); ++k) used[i].push_back(p[k][i]);
          break;
        }
    lines =
        sea::inputPowerLines(d.model, "TEMBRA " + std::string(kVersion), set->name,
                             "input powers of " + set->name, used, d.model.firstBand, d.Bands());
  } else {
    // An element of another kind and a failed write both give false; neither raises an error.
    return false;
  }
  try {
    sea::writeLines(path, lines);
  } catch (const sea::ModelError&) {
    return false;
  }
  return true;
}

// Solves the model data for the input case of that name: omega L E = P per band.
Element* SolveCase(ModelProject& mp, Element* modelData, const std::string& name) {
  const ProjectData& d = mp.Data();
  // The set may lie anywhere in the tree; an element of that name that is no input set counts as
  // missing.
  auto* set = dynamic_cast<InputPowerData*>(mp.FindName(name, true));
  if (!set) Fail("the project holds no input data \"" + name + "\"");
  // Runs before modelData->name is read below, and refuses a null or foreign object with Fail.
  const auto a = mp.LossMatrices(modelData);
  auto r = MakeRef<ResultData>("Result" + name, modelData->name);
  // For a set of energies CalcInputPower should have run before, because Powers otherwise hands
  // over the given numbers as watts. The powers are kept in the result, since CalcInput multiplies
  // by them later.
  r->power = set->Powers(d);
  for (int b = 0; b < d.Bands(); ++b)
    r->energy.push_back(SolveBand(a[b], d.model.size(), r->power[b]));
  // A new run of the same case replaces its result, and contributions stored below the old one go
  // with it. The old result is removed only after all bands were solved, so a failed solve keeps
  // it.
  for (const auto& c : mp.Children())
    if (c->name == r->name) {
      mp.RemoveChild(c.get());
      break;
    }
  mp.AddChild(ElementPtr(r));
  return r.get();
}

void ApplyModifiedErs(const ModelProject& mp, Tables& t) {
  const ProjectData& d = mp.Data();
  const Element* m = mp.FindName("Modified AIP ER", true);
  // Without an element of that name there is nothing to apply and t stays unchanged.
  if (!m) return;
  for (const auto& c : m->Children()) {
    auto* f = dynamic_cast<Func*>(c.get());
    if (!f) continue;
    const int a = d.Find(f->subsystem), r = d.Find(f->partner);
    if (a < 0 || r < 0 || a == r) continue;
    // These values take precedence over measured ones, in contrast to DatabaseData::Complete. Zero
    // or less means that the band was not modified.
    for (int b = 0; b < d.Bands() && b < static_cast<int>(f->values.size()); ++b)
      if (f->values[b] > 0) t.er[b][a][r] = f->values[b];
    // A pair without a type needs one now, or UpdateMaxClfs and MultiExpClfs would treat its
    // ratios as not measured.
    if (t.erType[a][r] == 0) t.erType[a][r] = d.model.isConnected(a, r) ? 1 : -1;
  }
}

namespace {

// A saved [band][subsystem] table must fit the project being loaded.
void CheckTable(const sea::BandTable& t, bool mayBeEmpty) {
  // Throws runtime_error, which Element::Load names as its way to report malformed data, and not
  // the client exception that Fail raises.
  const ProjectData& d = RequireProject().Data();
  if (mayBeEmpty && t.empty()) return;
  bool ok = static_cast<int>(t.size()) == d.Bands();
  // Every row is checked, because the calculations index by subsystem without testing the width
  // again.
  for (const auto& row : t) ok = ok && static_cast<int>(row.size()) == d.model.size();
  if (!ok) throw std::runtime_error("a saved table does not fit the model");
}

}  // namespace

// Has to run before a saved tree is loaded: a class without a factory comes back as a plain
// Element, without its calls, and the casts in this code would then not recognise it.
void RegisterModelDataClasses() {
  RegisterElementClasses();
  for (const char* cls : {"CDlfFunc", "CERFunc", "CPowerFunc", "CSplFunc"}) RegisterFuncClass(cls);
  RegisterVecClass("CModalDensityFunc");
  Element::Register("CGClfData", [](const json&) { return ElementPtr(MakeRef<GClfData>()); });
  Element::Register("CMaxClfData", [](const json&) {
    return ElementPtr(MakeRef<ClfHolder>("CMaxClfData", "MaxClfs"));
  });
  Element::Register("CSEAModelData", [](const json&) { return MakeAnalyticalData(); });
  Element::Register("CBRIXModelData", [](const json& j) {
    auto m = MakeRef<BrixModelData>("");
    // A missing entry keeps the default of 0, while a value that is no whole number is refused.
    if (j.contains("environment"))
      m->environment = sea::intNumber(j.at("environment"), "the environment");
    return ElementPtr(m);
  });
  for (const char* cls : {"CBRIXUserData"})
    Element::Register(cls, [cls](const json& j) {
      const int kind =
          j.contains("kind") ? sea::intNumber(j.at("kind"), "the kind of user data") : 0;
      return ElementPtr(MakeRef<UserData>(cls, "", kind));
    });
  Element::Register("CInputPowerData", [](const json& j) {
    auto s = MakeRef<InputPowerData>("", j.at("energy").get<bool>(),
                                     j.at("lines").get<std::vector<std::string>>());
    s->power = j.at("power").get<sea::BandTable>();
    // May be empty, which is how a set is saved before its powers were computed.
    CheckTable(s->power, true);
    return ElementPtr(s);
  });
  for (const char* cls : {"CERDatabase", "CTDLFDatabase"})
    Element::Register(cls, [cls](const json& j) {
      return ElementPtr(
          MakeRef<DatabaseData>(cls, "", j.at("lines").get<std::vector<std::string>>()));
    });
  Element::Register("CResultData", [](const json& j) {
    auto r = MakeRef<ResultData>("", j.at("modelData").get<std::string>());
    r->energy = j.at("energy").get<sea::BandTable>();
    r->power = j.at("power").get<sea::BandTable>();
    // A result exists only after a solve, so here an empty table is an error, in contrast to the
    // input sets.
    CheckTable(r->energy, false);
    CheckTable(r->power, false);
    return ElementPtr(r);
  });
  for (const char* cls : {"CInputContribution", "CPowerContribution"})
    Element::Register(cls, [cls](const json& j) {
      // Made with zero bands because the saved table replaces the values straight away. Value
      // checks a column index only against names, so each row must be exactly as wide as that
      // list.
      auto f = MakeRef<Contribution>(cls, "", j.at("names").get<std::vector<std::string>>(), 0,
                                     j.at("volume").get<double>());
      f->values = j.at("values").get<std::vector<std::vector<double>>>();
      for (const auto& row : f->values)
        if (row.size() != f->names.size())
          throw std::runtime_error("contribution of the wrong size");
      return ElementPtr(f);
    });
}

}  // namespace tembra
