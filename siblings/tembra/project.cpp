/*
 * Serves the TEMBRA object tree to automation clients, from the application down to a project
 * file, its model project and the measured data beneath. Each class registers its properties and
 * methods as lambdas in its constructor, and those lambdas do the work on call. Measured tables
 * start from the raw campaign, are completed by imported databases and overridden by enabled
 * experiments; they are then read live or frozen into a snapshot. Elements find the open model
 * through one global project pointer, so the code must set and clear it in step with opening and
 * closing. Saving puts the tree's state back into the JSON document that was loaded.
 */
#include "siblings/tembra/project.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/automation/server.h"
#include "siblings/tembra/modeldata.h"

namespace tembra {

namespace {

// Non-owning. The ModelProject constructor sets it, and its destructor or Application::Close
// clears it, so it is null whenever no project is open.
ModelProject* g_project = nullptr;

// Gives null both for an empty pointer and for an object that is not an Element, so callers must
// expect null. The result is borrowed from p.
Element* AsElement(const automation::DispatchPtr& p) { return dynamic_cast<Element*>(p.get()); }

// Objects that other members hand out but that belong to no tree.
class OctaveManager : public Element {
 public:
  explicit OctaveManager(std::vector<double> centres)
      : Element("COctaveManager", "Octave Manager"), centres_(std::move(centres)) {
    Get("FreqCount", {}, VT_I4,
        [this](const Call&) { return Variant::I4(static_cast<int>(centres_.size())); });
    Method("Freq", {VT_I4}, VT_R8, [this](const Call& c) {
      const long i = c.Long(0);
      // Indices count from 0: with 3 centres, 0 to 2 pass and 3 fails.
      if (i < 0 || static_cast<size_t>(i) >= centres_.size())
        Fail("band index " + std::to_string(i) + " is out of range");
      return Variant::R8(centres_[i]);
    });
  }

 private:
  // An own copy, so the object stays usable after the project it came from is gone.
  std::vector<double> centres_;
};

class Options : public Element {
 public:
  // Holds the data: a client may keep the options longer than the project.
  explicit Options(std::shared_ptr<ProjectData> d) : Element("COptions", "Options") {
    // The argument selects the process whose method is asked; this server has one.
    Get(
        "ProcessMethod", {VT_I4}, VT_I4, [d](const Call&) { return Variant::I4(d->processMethod); },
        0);
  }
};

// One measured pair of subsystems. Its children are experiments, whose children in turn are
// functions of DLF points; ApplyExperiments walks these three levels.
class ExpPair : public Element {
 public:
  ExpPair(std::string a, std::string b, int kind)
      : Element("CExpPair", a + "/" + b + " [" + KindText(kind) + "]"),
        a_(std::move(a)),
        b_(std::move(b)),
        kind_(kind) {
    Method(
        "AddNewExpData", {VT_BOOL}, VT_DISPATCH,
        [this](const Call&) {
          // The number is the current child count plus one, so the first experiment of a pair is
          // "Exp Data 1".
          auto e = MakeRef<Experiment>("Exp Data " + std::to_string(Children().size() + 1));
          AddChild(ElementPtr(e));
          return Obj(e.get());
        },
        0);
  }
  // Kinds of measured pairs: damping (the pair of a subsystem with itself), energy ratio.
  static std::string KindText(int kind) {
    switch (kind) {
      case 0: return "CD";
      case 1: return "ER";
      // Other kinds keep their number in the text: kind 5 reads "K5", and GetExpPair finds such a
      // pair when asked for exactly that text.
      default: return "K" + std::to_string(kind);
    }
  }
  bool Matches(const std::string& a, const std::string& b, const std::string& kind) const;
  const std::string& A() const { return a_; }
  const std::string& B() const { return b_; }
  int Kind() const { return kind_; }

  // One measurement of a pair, holding the functions that AddDlfData creates for the client to
  // fill.
  class Experiment : public Element {
   public:
    explicit Experiment(std::string nm) : Element("CDAQExperiment", std::move(nm)) {
      Put("Enabled", {}, VT_BOOL, [this](const Call& c) { enabled = c.Value().ToBool(); });
      Get("Enabled", {}, VT_BOOL, [this](const Call&) { return Variant::Bool(enabled); });
      Method("AddDlfData", {VT_I2, VT_I4}, VT_DISPATCH, [this](const Call& c) {
        const long points = c.Long(1);
        // The count comes from the client and sizes the new function, so it is bounded before
        // anything is allocated; 0 is accepted.
        if (points < 0 || points > 10000) Fail("bad number of DLF points");
        auto f = MakeRef<Func>("CDlfFunc", "DLF", 0, static_cast<int>(points));
        AddChild(ElementPtr(f));
        return Obj(f.get());
      });
    }
    // Off at first, so points have no effect on the tables until the client sets Enabled.
    bool enabled = false;

   protected:
    void SavePayload(json& j) const override { j["enabled"] = enabled; }
  };

 protected:
  // These keys are read back by the "CExpPair" factory in RegisterProjectClasses; change both
  // together.
  void SavePayload(json& j) const override {
    j["a"] = a_;
    j["b"] = b_;
    j["kind"] = kind_;
  }

 private:
  std::string a_, b_;
  int kind_;
};

bool ExpPair::Matches(const std::string& a, const std::string& b, const std::string& kind) const {
  // The stored names are plain ones (see AddExpPair), while the caller may give the plain or the
  // decorated spelling; the alias covers the second. The order counts: a pair stored as A, B does
  // not match a request for B, A.
  auto same = [](const std::string& x, const std::string& y) { return x == y || AliasOf(x) == y; };
  return same(a, a_) && same(b, b_) && kind == KindText(kind_);
}

std::vector<std::vector<double>> Zeros(int rows, int cols) {
  return std::vector<std::vector<double>>(static_cast<size_t>(rows),
                                          std::vector<double>(static_cast<size_t>(cols), 0.0));
}

}  // namespace

// Writes straight into t.tdlf, so when several enabled experiments give the same band of the same
// subsystem, the last one in tree order wins.
void ApplyExperiments(const ModelProject& mp, const Element& daq, Tables& t) {
  const ProjectData& d = mp.Data();
  for (const auto& pc : daq.Children()) {
    auto* pair = dynamic_cast<const ExpPair*>(pc.get());
    // Damping is stored as kind 0 with the same subsystem on both sides; pairs of other kinds
    // leave the tables alone.
    if (!pair || pair->Kind() != 0 || pair->A() != pair->B()) continue;
    const int i = d.Find(pair->A());
    // A pair naming a subsystem the model lacks is skipped and does not fail the whole table.
    if (i < 0) continue;
    for (const auto& ec : pair->Children()) {
      auto* e = dynamic_cast<const ExpPair::Experiment*>(ec.get());
      if (!e || !e->enabled) continue;
      for (const auto& fc : e->Children()) {
        auto* f = dynamic_cast<const Func*>(fc.get());
        if (!f) continue;
        // A point is placed by its frequency, or taken as the band of its position.
        for (size_t p = 0; p < f->values.size(); ++p) {
          int b = static_cast<int>(p);
          // A positive index is a frequency, turned into a row relative to the model's first band:
          // if bandIndexOf gives 12 and firstBand is 10, the row is 2. With an index of 0 or less,
          // the point at position 2 also goes to row 2.
          if (f->index[p] > 0) b = sea::bandIndexOf(f->index[p]) - d.model.firstBand;
          // Points outside the model's bands are dropped, and values of 0 or less keep what the
          // table already holds, so unfilled points cannot erase a measured DLF.
          if (b >= 0 && b < d.Bands() && f->values[p] > 0) t.tdlf[b][i] = f->values[p];
        }
      }
    }
  }
}

// Must run before Element::Load rebuilds a saved tree; the ProjectFileObj constructor calls it
// first. The flag makes repeated calls harmless when further files are opened.
void RegisterProjectClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterModelDataClasses();
  Element::Register("CExpPair", [](const json& j) {
    return ElementPtr(
        MakeRef<ExpPair>(j.at("a").get<std::string>(), j.at("b").get<std::string>(),
                         sea::intNumber(j.at("kind"), "the kind of a measured pair")));
  });
  Element::Register("CDAQExperiment", [](const json& j) {
    auto e = MakeRef<ExpPair::Experiment>("");
    // A missing flag reads as disabled, whereas a missing key of a pair throws and makes the
    // project count as damaged.
    e->enabled = j.value("enabled", false);
    return ElementPtr(e);
  });
}

// ---------------------------------------------------------------------------------------------

std::vector<double> ProjectData::Centres() const {
  std::vector<double> c;
  for (int b = 0; b < model.bandCount; ++b) c.push_back(model.frequency(b));
  return c;
}

// Keeps the model's order, so a position in this list is the subsystem's index; the matrices built
// with these names rely on that.
std::vector<std::string> ProjectData::PlainNames() const {
  std::vector<std::string> v;
  for (const auto& s : model.subsystems) v.push_back(s.name);
  return v;
}

std::vector<std::string> ProjectData::DecoratedNames() const {
  std::vector<std::string> v;
  for (const auto& s : model.subsystems) v.push_back(s.fullName());
  return v;
}

// Tries the plain name first and the decorated one second, so clients may use either. A negative
// result means that neither is known.
int ProjectData::Find(const std::string& name) const {
  const int i = model.indexOf(name);
  return i >= 0 ? i : model.indexOfFull(name);
}

// For calls that cannot go on without the subsystem; queries that answer an unknown name with an
// empty or false result use Find.
int ProjectData::Require(const std::string& name) const {
  const int i = Find(name);
  if (i < 0) Fail("the model has no subsystem \"" + name + "\"");
  return i;
}

ModelProject* CurrentProject() { return g_project; }

// Relies on Fail leaving by an exception, since the pointer is dereferenced right after. Do not
// keep the reference beyond the current call, as the project may be closed in between.
ModelProject& RequireProject() {
  if (!g_project) Fail("no model project is open");
  return *g_project;
}

// ---------------------------------------------------------------------------------------------

json TablesToJson(const Tables& t) {
  // TablesFromJson reads the same four keys.
  return json{
      {"er", t.er}, {"erType", t.erType}, {"tdlf", t.tdlf}, {"modalDensity", t.modalDensity}};
}

// Accepts only tables that fit the model. For 2 bands and 3 subsystems, er must be 2 x 3 x 3,
// erType 3 x 3, and tdlf and modalDensity 2 x 3. Anything else throws, so later code can index by
// band and subsystem without checking each row.
Tables TablesFromJson(const json& j, int bands, int n) {
  Tables t;
  t.er = j.at("er").get<decltype(t.er)>();
  const json& types = j.at("erType");
  // Iterating over a JSON object would yield its values, and over a plain number the number
  // itself, so without this test and the one on the rows a wrong shape could pass for a list.
  if (!types.is_array()) throw std::runtime_error("experimental data of the wrong form");
  for (const json& row : types) {
    if (!row.is_array()) throw std::runtime_error("experimental data of the wrong form");
    auto& r = t.erType.emplace_back();
    for (const json& v : row) r.push_back(sea::intNumber(v, "an energy ratio type"));
  }
  t.tdlf = j.at("tdlf").get<sea::BandTable>();
  t.modalDensity = j.at("modalDensity").get<sea::BandTable>();
  auto bad = [&](bool b) {
    if (b) throw std::runtime_error("experimental data of the wrong size");
  };
  // The outer sizes come first because the loop below indexes by band up to the expected count.
  bad(static_cast<int>(t.er.size()) != bands || static_cast<int>(t.erType.size()) != n ||
      static_cast<int>(t.tdlf.size()) != bands || static_cast<int>(t.modalDensity.size()) != bands);
  for (int b = 0; b < bands; ++b) {
    bad(static_cast<int>(t.er[b].size()) != n || static_cast<int>(t.tdlf[b].size()) != n ||
        static_cast<int>(t.modalDensity[b].size()) != n);
    for (const auto& row : t.er[b]) bad(static_cast<int>(row.size()) != n);
  }
  for (const auto& row : t.erType) bad(static_cast<int>(row.size()) != n);
  return t;
}

// ---------------------------------------------------------------------------------------------

DaqData::DaqData(std::string cls, std::string nm, int elementId)
    : Element(std::move(cls), std::move(nm), elementId) {
  // The class name alone decides the mode, fixed at construction: "CDAQData" computes its tables,
  // anything else reads its snapshot.
  const bool live = ClassName() == "CDAQData";
  // The live tables are built per call; the snapshot is read in place. A snapshot of a
  // project that was closed since does not fit the open one.
  auto tables = [this, live](Tables& scratch) -> const Tables& {
    if (live) {
      // The result refers to the caller's scratch, so each caller declares it before the reference
      // and keeps both in the same scope.
      scratch = Current();
      return scratch;
    }
    const ProjectData& d = RequireProject().Data();
    // Callers look up indices in the open model and use them on the snapshot, so the two must
    // agree in size before any access.
    if (static_cast<int>(snapshot.erType.size()) != d.model.size() ||
        static_cast<int>(snapshot.er.size()) != d.Bands())
      Fail("the data \"" + name + "\" belong to a project that is no longer open");
    return snapshot;
  };
  // Looked up on each call, not captured, because a client may hold this element after its project
  // was closed; the call then fails with a message.
  auto pd = [] { return &RequireProject().Data(); };

  // The two flags choose the ratio's form (linear or level) and whether the pair may be
  // read in the reverse direction; the program always asks for the measured linear ratio.
  Method(
      "GetEnergyRatio", {VT_BSTR, VT_BSTR, VT_I4, VT_BOOL, VT_BOOL}, VT_VARIANT,
      [tables, pd](const Call& c) {
        const ProjectData* d = pd();
        const int a = d->Find(c.String(0)), r = d->Find(c.String(1));
        const long b = c.Long(2);
        Tables scratch;
        const Tables& t = tables(scratch);
        // The index tests must stay ahead of the type lookup, which would otherwise read outside
        // the table. An unknown name, a band out of range and a ratio of type 0 all give an empty
        // result, not an error.
        if (a < 0 || r < 0 || b < 0 || b >= static_cast<long>(t.er.size()) || t.erType[a][r] == 0)
          return Variant();
        return Variant::R8(t.er[b][a][r]);
      },
      3);
  Method("GetTotalDlf", {VT_BSTR, VT_I4}, VT_VARIANT, [tables, pd](const Call& c) {
    const int i = pd()->Find(c.String(0));
    const long b = c.Long(1);
    Tables scratch;
    const Tables& t = tables(scratch);
    // There is no type table for damping, so a DLF that nobody supplied comes back as the number
    // 0; only a bad name or band gives an empty result.
    if (i < 0 || b < 0 || b >= static_cast<long>(t.tdlf.size())) return Variant();
    return Variant::R8(t.tdlf[b][i]);
  });
  Method("UpdateExpSEAData", {}, VT_BOOL, [](const Call&) {
    // Renews the project's experimental snapshot, whichever data element the call was made on.
    RequireProject().UpdateExpSEAData();
    return Variant::Bool(true);
  });
  // Energy ratios and their types over the plain names ([first][second]), the CLF/DLF matrix
  // over the decorated names (total DLFs on the diagonal) and the modal densities.
  Get("AllTargetEnergy", {}, VT_DISPATCH, [tables, pd](const Call&) {
    const ProjectData* d = pd();
    Tables scratch;
    const Tables& t = tables(scratch);
    const int n = d->model.size(), nb = d->Bands();
    auto f =
        MakeRef<MatFunc>("All Target Energy", d->PlainNames(), d->PlainNames(), nb, d->Centres());
    // The type decides whether a ratio counts: with type 0 the matrix shows 0, whatever number the
    // table holds.
    for (int b = 0; b < nb; ++b)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) f->At(b, i, j) = t.erType[i][j] != 0 ? t.er[b][i][j] : 0.0;
    return Obj(f.get());
  });
  Get("AllTargetEnergyType", {}, VT_DISPATCH, [tables, pd](const Call&) {
    const ProjectData* d = pd();
    Tables scratch;
    const Tables& t = tables(scratch);
    const int n = d->model.size();
    // Types do not depend on the band, so the matrix has a single one, labelled with the first
    // centre. A model without bands gets 0, as there is no first centre to read.
    auto f = MakeRef<MatFunc>("All Target Energy Type", d->PlainNames(), d->PlainNames(), 1,
                              std::vector<double>{d->Bands() ? d->Centres()[0] : 0.0});
    // The diagonal is reported as 1 even if a loaded snapshot holds something else there.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) f->At(0, i, j) = i == j ? 1.0 : t.erType[i][j];
    return Obj(f.get());
  });
  Get("ClfDlfMatrix", {}, VT_DISPATCH, [tables, pd](const Call&) {
    const ProjectData* d = pd();
    Tables scratch;
    const Tables& t = tables(scratch);
    const int n = d->model.size(), nb = d->Bands();
    auto f = MakeRef<MatFunc>("CLF/DLF Matrix", d->DecoratedNames(), d->DecoratedNames(), nb,
                              d->Centres());
    for (int b = 0; b < nb; ++b)
      for (int i = 0; i < n; ++i) f->At(b, i, i) = t.tdlf[b][i];
    return Obj(f.get());
  });
  Get("ModalDensity", {}, VT_DISPATCH, [tables, pd](const Call&) {
    const ProjectData* d = pd();
    Tables scratch;
    const Tables& t = tables(scratch);
    auto f =
        MakeRef<VecFunc>("CModalDensityFunc", "Modal Density", d->DecoratedNames(), d->Bands());
    f->values = t.modalDensity;
    return Obj(f.get());
  });
  // Measured levels at a target with the source excited by unit power. The third and fourth
  // arguments select a data block and a level form; this server holds one block of levels.
  Method(
      "GetTargetSpl", {VT_BSTR, VT_BSTR, VT_I4, VT_BOOL, VT_I4}, VT_VARIANT,
      [pd](const Call& c) {
        const ProjectData* d = pd();
        const int s = d->Find(c.String(0)), t = d->Find(c.String(1));
        if (s < 0 || t < 0) return Variant();
        const auto& raw = d->raw;
        // k is the target's position in the campaign's list, which also selects its row in
        // targetSpl of each excitation. The first excitation by the wanted source that has such a
        // row gives the answer.
        for (size_t k = 0; k < raw.targets.size(); ++k) {
          if (raw.targets[k] != t) continue;
          for (const auto& e : raw.excitations)
            if (e.source == s && k < e.targetSpl.size()) {
              std::vector<double> v;
              for (int b = 0; b < d->Bands(); ++b) {
                // Shifts from model bands to campaign bands: with a model starting at band 10 and
                // a campaign at 8, b = 0 reads entry 2. Bands outside the campaign become 0, so
                // the array always has one value per model band.
                const int rb = d->model.firstBand + b - raw.firstBand;
                v.push_back(rb >= 0 && rb < static_cast<int>(e.targetSpl[k].size())
                                ? e.targetSpl[k][rb]
                                : 0.0);
              }
              return Variant::DoubleArray(std::move(v));
            }
        }
        return Variant();
      },
      2);
  Method("AddExpPair", {VT_BSTR, VT_BSTR, VT_I2}, VT_DISPATCH, [this, pd](const Call& c) {
    const ProjectData* d = pd();
    const int a = d->Require(c.String(0)), b = d->Require(c.String(1));
    // Stores the plain names even if the client gave decorated ones, since Matches compares
    // against these. An existing pair with the same names is not looked for; GetExpPair returns
    // the first match.
    auto p = MakeRef<ExpPair>(d->model.subsystems[a].name, d->model.subsystems[b].name, c.Short(2));
    AddChild(ElementPtr(p));
    return Obj(p.get());
  });
  // The last argument is the client's filter of enabled pairs; every pair counts here.
  Method(
      "GetExpPair", {VT_BSTR, VT_BSTR, VT_BSTR, VT_I4}, VT_VARIANT,
      [this](const Call& c) {
        for (const auto& ch : Children())
          if (auto* p = dynamic_cast<ExpPair*>(ch.get()))
            if (p->Matches(c.String(0), c.String(1), c.String(2))) return Obj(p);
        return Variant();
      },
      3);
}

// Recomputed on every call, so a change to an experiment shows at once, at the price of building
// all tables each time.
Tables DaqData::Current() const { return RequireProject().Effective(); }

void DaqData::SavePayload(json& j) const {
  // The live tables are derived from the campaign and the tree, so only a snapshot needs saving.
  if (ClassName() != "CDAQData") j["tables"] = TablesToJson(snapshot);
}

// ---------------------------------------------------------------------------------------------

ModelProject::ModelProject(std::shared_ptr<ProjectData> d, const json* saved)
    : Element("CBRIXProject", std::filesystem::path(d->path).stem().string(), kIdModelProject),
      data_(std::move(d)) {
  // A saved state that fails half-way destroys this object without its destructor: give
  // the previous project back rather than leave a pointer to freed memory.
  struct Restore {
    // Reads the pointer during initialisation, so this object must be declared before g_project is
    // set to the new project.
    ModelProject* previous = g_project;
    bool done = false;
    ~Restore() {
      if (!done) g_project = previous;
    }
  } restore;
  g_project = this;
  // The lambdas below capture this plain pointer; data_ keeps the data alive as long as the
  // project that owns the lambdas.
  ProjectData* pd = data_.get();
  // Held beside the tree and not added as a child, which is why SaveState writes it under a key of
  // its own.
  daq_ = MakeRef<DaqData>("CDAQData", "DAQ Data", 0);
  options_ = ElementPtr(MakeRef<Options>(data_));

  if (saved && saved->contains("children")) {
    for (const json& c : saved->at("children")) {
      // Handled apart from other classes because the tables must be checked against this model's
      // size, which a factory that sees only the JSON does not know.
      if (c.at("class") == "CExpSEAData") {
        auto e = MakeRef<DaqData>("CExpSEAData", c.at("name").get<std::string>(),
                                  sea::intNumber(c.at("id"), "an element id"));
        e->snapshot = TablesFromJson(c.at("tables"), pd->Bands(), pd->model.size());
        AddChild(ElementPtr(e));
      } else {
        AddChild(Element::Load(c));
      }
    }
    // The saved children go into the daq_ object created above; the object itself is not rebuilt.
    if (saved->contains("daq"))
      for (const json& c : saved->at("daq").at("children")) daq_->AddChild(Element::Load(c));
    if (saved->contains("processMethod"))
      pd->processMethod = sea::intNumber(saved->at("processMethod"), "the process method");
  } else {
    // Without saved children the project starts with analytical data and a first experimental
    // snapshot.
    AddChild(MakeAnalyticalData());
    auto e = MakeRef<DaqData>("CExpSEAData", "Experimental SEA Data", kIdExperimental);
    AddChild(ElementPtr(e));
    e->snapshot = Effective();
  }

  Get("Subsystems", {}, VT_DISPATCH, [pd](const Call&) {
    return Variant::Dispatch(MakeRef<NameCollection>(pd->PlainNames()).get());
  });
  Get("OctaveManager", {}, VT_DISPATCH,
      [pd](const Call&) { return Variant::Dispatch(MakeRef<OctaveManager>(pd->Centres()).get()); });
  Get("DAQData", {}, VT_DISPATCH, [this](const Call&) { return Obj(daq_.get()); });
  Get("Options", {}, VT_DISPATCH, [this](const Call&) { return Obj(options_.get()); });
  // Collects the direct children of one class at the time of the call; elements added later do not
  // appear in a list already handed out.
  auto listOf = [this](const std::string& cls) {
    std::vector<ElementPtr> v;
    for (const auto& c : Children())
      if (c->ClassName() == cls) v.push_back(c);
    return Variant::Dispatch(MakeRef<ElementList>(std::move(v)).get());
  };
  Get("ExpSEAData", {}, VT_DISPATCH, [listOf](const Call&) { return listOf("CExpSEAData"); });
  Get("ASEAModelData", {}, VT_DISPATCH, [listOf](const Call&) { return listOf("CSEAModelData"); });
  Get("BRIXModelData", {}, VT_DISPATCH, [listOf](const Call&) { return listOf("CBRIXModelData"); });

  // Null for an unknown name; the queries below then answer false or 0 instead of failing.
  auto subsystem = [pd](const Call& c) -> const sea::Subsystem* {
    const int i = pd->Find(c.String(0));
    return i < 0 ? nullptr : &pd->model.subsystems[i];
  };
  Method("IsAcoustic", {VT_BSTR}, VT_BOOL, [subsystem](const Call& c) {
    const auto* s = subsystem(c);
    return Variant::Bool(s && s->isAcoustic());
  });
  Method("IsStructure", {VT_BSTR}, VT_BOOL, [subsystem](const Call& c) {
    const auto* s = subsystem(c);
    // Not simply the opposite of IsAcoustic: for an unknown name both answer false.
    return Variant::Bool(s && !s->isAcoustic());
  });
  Method("IsInputSubsystem", {VT_BSTR}, VT_BOOL, [subsystem](const Call& c) {
    const auto* s = subsystem(c);
    return Variant::Bool(s && s->input);
  });
  Method("IsSourceSubsystem", {VT_BSTR}, VT_BOOL, [subsystem](const Call& c) {
    const auto* s = subsystem(c);
    return Variant::Bool(s && s->source);
  });
  Method("GetPlateMass", {VT_BSTR}, VT_R8, [subsystem](const Call& c) {
    const auto* s = subsystem(c);
    return Variant::R8(s && !s->isAcoustic() ? s->mass : 0.0);
  });
  Method("GetCavityVolume", {VT_BSTR}, VT_R8, [subsystem](const Call& c) {
    const auto* s = subsystem(c);
    return Variant::R8(s && s->isAcoustic() ? s->volume : 0.0);
  });
  Get("AddWaveSign", {VT_BSTR}, VT_BSTR, [subsystem](const Call& c) {
    const auto* s = subsystem(c);
    // Either spelling gives the decorated name, and an unknown name is returned unchanged.
    return Variant::Str(s ? s->fullName() : c.String(0));
  });
  Method("IsConnected", {VT_BSTR, VT_BSTR}, VT_BOOL, [pd](const Call& c) {
    const int a = pd->Find(c.String(0)), b = pd->Find(c.String(1));
    // The index tests guard the lookup in the model. A subsystem does not count as connected to
    // itself.
    return Variant::Bool(a >= 0 && b >= 0 && a != b && pd->model.isConnected(a, b));
  });
  Get("MainTargetSubsystem", {}, VT_BSTR,
      [pd](const Call&) { return Variant::Str(pd->model.mainTarget); });
  Method("GetTargetSubsystemList", {}, VT_DISPATCH, [pd](const Call&) {
    return Variant::Dispatch(MakeRef<NameCollection>(pd->model.targets).get());
  });
  Method("FindID2", {VT_I4, VT_I4}, VT_DISPATCH, [this](const Call& c) {
    std::vector<ElementPtr> found;
    FindId(c.Long(0), c.Long(1) != 0, found);
    return Variant::Dispatch(MakeRef<ElementList>(std::move(found)).get());
  });
  Method(
      "ImportData", {VT_BSTR, VT_BOOL}, VT_DISPATCH,
      [this](const Call& c) { return Obj(ImportDataFile(*this, c.String(0)).get()); }, 1);
  // The last argument asks to append to an existing file; an export always writes anew.
  Method(
      "ExportData", {VT_BSTR, VT_DISPATCH, VT_BOOL}, VT_BOOL,
      [this](const Call& c) {
        return Variant::Bool(ExportDataFile(*this, c.String(0), AsElement(c.Object(1))));
      },
      2);
  // The last argument keeps the result in the project; results are always kept here.
  Method(
      "Solve", {VT_DISPATCH, VT_BSTR, VT_BOOL}, VT_DISPATCH,
      [this](const Call& c) { return Obj(SolveCase(*this, AsElement(c.Object(0)), c.String(1))); },
      2);
  // Must remain the last statement: if something after it threw, the global pointer would keep
  // pointing at the destroyed project.
  restore.done = true;
}

ModelProject::~ModelProject() {
  // A client may keep an old project alive after a new one was opened; its late destruction must
  // not clear the newer pointer.
  if (g_project == this) g_project = nullptr;
}

DaqData* ModelProject::Experimental() const {
  // Null when the tree holds no such element; UpdateExpSEAData then creates a new one.
  return dynamic_cast<DaqData*>(ChildOfClass("CExpSEAData"));
}

std::vector<ElementPtr> ModelProject::ModelDataList() const {
  std::vector<ElementPtr> v;
  for (const auto& c : Children())
    if (c->ClassName() == "CBRIXModelData") v.push_back(c);
  return v;
}

// Builds the tables in layers: zeros, the raw campaign, the fixed diagonal, databases for what is
// lacking, and experiments last because they replace damping already present. The data are only
// read, so the result can be rebuilt at any time.
Tables ModelProject::Effective() const {
  const ProjectData& d = *data_;
  const int n = d.model.size(), nb = d.Bands();
  Tables t;
  t.er.assign(nb, Zeros(n, n));
  t.erType.assign(n, std::vector<int>(n, 0));
  t.tdlf = Zeros(nb, n);
  t.modalDensity = Zeros(nb, n);
  const auto& raw = d.raw;
  // Raw tables are used only if the campaign names as many subsystems as the model has, since
  // whole rows are copied and later indexed by model subsystem.
  const bool haveRaw = static_cast<int>(raw.names.size()) == n && raw.bandCount > 0;
  for (int b = 0; b < nb && haveRaw; ++b) {
    // For a model starting at band 5 and a campaign at 7, b = 0 gives -2 and keeps its zeros,
    // while b = 3 reads raw band 1.
    const int rb = d.model.firstBand + b - raw.firstBand;
    if (rb < 0 || rb >= raw.bandCount) continue;
    t.er[b] = raw.er[rb];
    t.tdlf[b] = raw.tdlf[rb];
    t.modalDensity[b] = raw.modalDensity[rb];
  }
  if (haveRaw) t.erType = raw.erType;
  // The ratio of a subsystem to itself is 1 by definition. This has to follow the copies above,
  // which overwrite whole tables including the diagonal.
  for (int i = 0; i < n; ++i) t.erType[i][i] = 1;
  for (int b = 0; b < nb; ++b)
    for (int i = 0; i < n; ++i) t.er[b][i][i] = 1.0;
  // What the campaign lacks, the imported databases give.
  for (const auto& c : Children()) {
    if (c->id != kIdDatabase) continue;
    if (auto* db = dynamic_cast<const DatabaseData*>(c.get())) db->Complete(d, t);
  }
  if (daq_) ApplyExperiments(*this, *daq_, t);
  return t;
}

void ModelProject::UpdateExpSEAData() {
  DaqData* exp = Experimental();
  if (!exp) {
    auto e = MakeRef<DaqData>("CExpSEAData", "Experimental SEA Data", kIdExperimental);
    AddChild(ElementPtr(e));
    exp = e.get();
  }
  // The tables are finished before the old snapshot is replaced, so a failure on the way leaves it
  // intact. The modified ratios enter only here, not in Effective, so the live data keep showing
  // the ratios without them.
  Tables t = Effective();
  ApplyModifiedErs(*this, t);
  exp->snapshot = std::move(t);
}

// The ModelProject constructor reads these keys back; when "daq" is absent it starts with no
// measured pairs.
json ModelProject::SaveState() const {
  json j = Save();
  j["daq"] = daq_->Save();
  j["processMethod"] = data_->processMethod;
  return j;
}

// ---------------------------------------------------------------------------------------------

ProjectFileObj::ProjectFileObj(const std::string& path)
    : Element("CTembraProjectFile", std::filesystem::path(path).filename().string()),
      data_(std::make_shared<ProjectData>()) {
  RegisterProjectClasses();
  data_->path = path;
  const json j = sea::readJsonFile(path, "project");
  if (!sea::formatIs(j, "tembra-project"))
    throw sea::ModelError("the file " + path + " is not a TEMBRA project file");
  try {
    if (j.contains("model")) {
      // Subsystem names become file names of the program: the model's loader refuses
      // separators and "..", naming the subsystem.
      data_->model = sea::modelFromJson(j.at("model"));
      data_->hasModel = true;
      if (j.contains("measured"))
        data_->raw = sea::measuredFromJson(j.at("measured"), data_->model);
    }
  } catch (const json::exception& e) {
    throw sea::ModelError("the project file " + path + " is malformed: " + e.what());
  }
  // Keeps the whole document, so SaveFile can write back the model, the measured data and keys
  // that this code does not use.
  data_->extra = j;
  if (data_->hasModel) {
    // Maps a plain name to its decorated form and back, or to an empty string if it is unknown.
    // The project is looked up on each use, so the function captures nothing that could be closed
    // meanwhile.
    SetNameAlias([](const std::string& n) -> std::string {
      const ModelProject* mp = CurrentProject();
      if (!mp) return {};
      const int i = mp->Data().Find(n);
      if (i < 0) return {};
      const auto& s = mp->Data().model.subsystems[i];
      return n == s.name ? s.fullName() : s.name;
    });
    // Points into j, which lives until the end of this constructor. Without the key, the model
    // project sets up its initial content.
    const json* saved = j.contains("tembra") ? &j.at("tembra") : nullptr;
    try {
      project_ = MakeRef<ModelProject>(data_, saved);
    } catch (const std::exception& e) {
      throw sea::ModelError("the project file " + path + " holds a damaged project: " + e.what());
    }
  }

  Get("Project", {}, VT_DISPATCH, [this](const Call&) { return Obj(project_.get()); });
  Get("Path", {}, VT_BSTR, [this](const Call&) { return Variant::Str(data_->path); });
  Method("Save", {}, VT_BOOL, [this](const Call&) { return Variant::Bool(SaveFile()); });
  Method("Close", {}, VT_EMPTY, [this](const Call&) {
    // Closing is left to the owner. Application::Close removes the callback, so a file that a
    // client still holds afterwards does nothing here.
    if (onClose) onClose(this);
    return Variant();
  });
  Method("AddUserDefineData", {VT_BSTR, VT_I2}, VT_DISPATCH, [this](const Call& c) {
    auto* mp = project_.get();
    if (!mp) Fail("the project file holds no model project");
    auto u = MakeUserData(c.String(0), c.Short(1), data_->Bands());
    mp->AddChild(u);
    return Obj(u.get());
  });
  Method("CreateSimpleInitialModel", {}, VT_DISPATCH, [this](const Call&) {
    if (!project_) Fail("the project file holds no model project");
    return Obj(CreateInitialModel(*project_));
  });
  Method("DeleteElement", {VT_DISPATCH}, VT_BOOL, [this](const Call& c) {
    Element* e = AsElement(c.Object(0));
    // The project itself cannot be deleted through this call, and an object that is not an element
    // gives false.
    return Variant::Bool(project_ && e && e != project_.get() && project_->RemoveFromTree(e));
  });
  Method("ResetBrowserWindow", {}, VT_EMPTY, [](const Call&) { return Variant(); });
  Method(
      "FlattenHighFreqExpErs", {VT_BSTR}, VT_BOOL,
      [this](const Call&) {
        // Without a project this answers false, unlike the neighbouring calls, which fail. The
        // string argument is not read.
        if (!project_) return Variant::Bool(false);
        return Variant::Bool(FlattenHighFrequencyErs(*project_));
      },
      0);
  Method("CalcMultiExpClfs", {VT_BSTR, VT_VARIANT, VT_I4, VT_BOOL, VT_I4}, VT_DISPATCH,
         [this](const Call& c) {
           if (!project_) Fail("the project file holds no model project");
           std::vector<std::string> names = c.Arg(1).ToStringArray();
           const long count = c.Long(2);
           // The client's count may be smaller than the list: 5 names with a count of 3 use the
           // first three, while a count of 7 fails. The negative case is tested before the
           // conversion to an unsigned size.
           if (count < 0 || static_cast<size_t>(count) > names.size())
             Fail("the name count does not match the list of names");
           names.resize(static_cast<size_t>(count));
           return Obj(MultiExpClfs(*project_, c.String(0), names, c.Long(4) > 0).get());
         });
}

ProjectFileObj::~ProjectFileObj() = default;

// Starts from the document as loaded and replaces only the "tembra" part, writing to the path the
// file was opened from. A failed write is reported as false, not as an error.
bool ProjectFileObj::SaveFile() const {
  json j = data_->extra;
  if (project_) j["tembra"] = project_->SaveState();
  try {
    sea::writeJsonFile(j, data_->path, "project", 1);
  } catch (const sea::ModelError&) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

Application::Application() : Element("CTembraApplication", "TEMBRA") {
  Get("ProjectFile", {}, VT_DISPATCH, [this](const Call&) { return Obj(file_.get()); });
  Method("OpenProjectFile", {VT_BSTR}, VT_DISPATCH, [this](const Call& c) {
    // The current file is closed before the new one is read, so if opening fails, no project file
    // is open afterwards.
    Close();
    try {
      file_ = MakeRef<ProjectFileObj>(c.String(0));
    } catch (const sea::ModelError& e) {
      // Turns a loading error into a failure of the automation call that carries the same message.
      Fail(e.what());
    }
    file_->onClose = [this](ProjectFileObj* f) {
      // Ignores a request from a file that is no longer the open one.
      if (file_.get() == f) Close();
    };
    return Obj(file_.get());
  });
  Method("Visible", {VT_BOOL}, VT_EMPTY, [this](const Call& c) {
    visible_ = c.Bool(0);
    return Variant();
  });
  // Clients find a member by its exact name, so the spelling is part of the interface.
  Get("IsVisisble", {}, VT_BOOL, [this](const Call&) { return Variant::Bool(visible_); });
  Get("Version", {}, VT_BSTR, [](const Call&) { return Variant::Str(kVersion); });
  Get("ProcessID", {}, VT_I4,
      [](const Call&) { return Variant::I4(static_cast<int>(::getpid())); });
  Method("ShowOutputWnd", {VT_BOOL}, VT_EMPTY, [this](const Call& c) {
    outputWnd_ = c.Bool(0);
    return Variant();
  });
  Get("IsOutputWndVisible", {}, VT_BOOL, [this](const Call&) { return Variant::Bool(outputWnd_); });
  Method("Quit", {}, VT_EMPTY, [](const Call&) {
    automation::ServerRunner::RequestExit(0);
    return Variant();
  });
}

// Clears the global pointer itself instead of waiting for the destructor, because a client's
// reference may keep the project alive. Elements still held then fail with "no model project is
// open" when they need it.
void Application::Close() {
  if (file_) {
    if (auto* mp = file_->Model())
      if (g_project == mp) g_project = nullptr;
    file_->onClose = nullptr;
  }
  file_ = nullptr;
}

}  // namespace tembra
