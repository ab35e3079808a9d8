/*
 * Turns a JSON project file into checked data and serves its measured speed spectra and input
 * powers as automation objects. OpenProjectFile leads through ReadProjectFile to FromJson; the
 * result then sits read-only behind a shared pointer that the project objects hold too, so they
 * stay usable after the file is closed. Averaged results are copied into an RpmTable, either as
 * measured or resampled on an even speed grid, and an RpmFunc owns that copy. The AppKind decides
 * the accepted extension and the name written to exports. Reading errors end as FALSE from
 * OpenProjectFile, while an out-of-range row or band raises a DispatchError.
 */
#include "siblings/wyx/wyx.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ranges>
#include <sstream>
#include <stdexcept>

#include "platform/automation/server.h"
#include "siblings/sea/sea.h"

namespace wyx {

using automation::DispatchObject;
using automation::DispatchPtr;
using automation::MakeRef;
using automation::RefPtr;
using automation::Variant;
using automation::VT_BOOL;
using automation::VT_BSTR;
using automation::VT_DISPATCH;
using automation::VT_EMPTY;
using automation::VT_I4;
using automation::VT_R8;

namespace {

// The objects below keep references to these entries and KindOf hands out pointers to them, so the
// table must have static lifetime.
const AppKind kKinds[] = {
    {"TOWYX.Application", "TOWYX", ".twy"},
    {"MAWYX.Application", "MAWYX", ".mwy"},
    {"LIWYX.Application", "LIWYX", ".lwy"},
};

// The one place that builds the automation error for a member call; the source is the
// application's name, which Object passes in through Raise.
[[noreturn]] void Fail(const std::string& source, const std::string& text) {
  throw automation::DispatchError(1, text, source);
}

// Reading reports through a plain runtime_error instead of a DispatchError, because no automation
// object exists for the file yet. OpenProjectFile catches it and answers FALSE.
[[noreturn]] void Bad(const std::string& text) {
  throw std::runtime_error("malformed project file: " + text);
}

// Numbers of the file must be finite; speeds and bands positive.
double Positive(const json& v, const std::string& what) {
  // The type test comes first because get<double>() on a value of another kind throws the JSON
  // library's own error, without the name of the field.
  if (!v.is_number()) Bad(what + " is no number");
  const double d = v.get<double>();
  if (!std::isfinite(d) || d <= 0.0) Bad(what + " must be a positive number");
  return d;
}

// Reads one spectrum of exactly count numbers. Unlike Positive it accepts 0, which PositiveRms
// later treats as "no value" and leaves out of the average.
std::vector<double> Values(const json& v, size_t count, const std::string& what) {
  if (!v.is_array() || v.size() != count)
    Bad(what + " must hold " + std::to_string(count) + " values");
  std::vector<double> out;
  for (const json& e : v) {
    if (!e.is_number() || !std::isfinite(e.get<double>()) || e.get<double>() < 0.0)
      Bad(what + " holds a value that is no number of 0 or more");
    out.push_back(e.get<double>());
  }
  return out;
}

std::string Text(const json& j, const char* key, const std::string& what) {
  // const operator[] needs an existing key, so contains() must be tested before it. An empty text
  // passes here; names that go into an export are checked further by ExportedName.
  if (!j.contains(key) || !j[key].is_string()) Bad(what + " needs the text \"" + key + "\"");
  return j[key].get<std::string>();
}

// A name that goes into an exported text file as a line or a field of its own: a TAB or a
// line break would split it, a leading "[" would read as a section title.
void ExportedName(const std::string& name, const std::string& what) {
  // empty() has to stand first, since front() on an empty string is undefined.
  if (name.empty() || name.front() == '[' || name.find_first_of("\t\r\n") != std::string::npos)
    Bad(what + " \"" + name + "\" is empty, starts with \"[\" or holds a TAB or a line break");
}

// Six significant digits, for headings and messages: 31.5 stays "31.5", but 1234567 becomes
// "1.23457e+06". Data values go through Exact instead.
std::string G(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Seventeen significant digits are enough for a double to read back as the same value; the price
// is text such as "0.10000000000000001" for 0.1.
std::string Exact(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

// The match is exact, including case. An unknown id gives null, which the caller has to rule out
// before it dereferences the result.
const AppKind* KindOf(const std::string& progId) {
  for (const AppKind& k : kKinds)
    if (progId == k.progId) return &k;
  return nullptr;
}

// The extension is compared with its dot and by case, so "twy" and ".TWY" both give null.
const AppKind* KindOfExtension(const std::string& extension) {
  for (const AppKind& k : kKinds)
    if (extension == k.extension) return &k;
  return nullptr;
}

// --- the file ------------------------------------------------------------------------------------

ProjectFileData FromJson(const json& j) {
  // The tests rely on short-circuiting: each one makes the next access valid, down to reading the
  // text itself.
  if (!j.is_object() || !j.contains("format") || !j["format"].is_string() ||
      j["format"].get<std::string>() != "wyx-project")
    Bad("\"format\" is not \"wyx-project\"");
  if (!j.contains("version") || j["version"] != 1) Bad("only version 1 is known");
  ProjectFileData d;
  if (!j.contains("bands") || !j["bands"].is_array() || j["bands"].empty())
    Bad("\"bands\" is missing");
  for (const json& b : j["bands"]) d.bands.push_back(Positive(b, "a band"));
  // Every channel row and every input-power spectrum below must have this length, which lets later
  // code index them by band without further checks.
  const size_t nb = d.bands.size();
  if (!j.contains("projects") || !j["projects"].is_array()) Bad("\"projects\" is missing");
  std::map<std::string, int> daqByName;
  for (const json& p : j["projects"]) {
    if (!p.is_object()) Bad("a project is no object");
    ProjectEntry e;
    e.className = Text(p, "class", "a project");
    e.name = Text(p, "name", "a project");
    if (e.className == "CDaqProject") {
      DaqData daq;
      daq.name = e.name;
      if (!p.contains("rpm") || !p["rpm"].is_array() || p["rpm"].empty())
        Bad(e.name + ": \"rpm\" is missing");
      for (const json& r : p["rpm"]) {
        const double v = Positive(r, e.name + ": a speed");
        // Strictly ascending speeds are a precondition of RpmTable::RowOf, which takes half the
        // gap to the neighbouring rows as its tolerance. A repeated speed such as 1000, 1000 is
        // refused too.
        if (!daq.rpm.empty() && v <= daq.rpm.back()) Bad(e.name + ": speeds must ascend");
        daq.rpm.push_back(v);
      }
      if (!p.contains("channels") || !p["channels"].is_object())
        Bad(e.name + ": \"channels\" is missing");
      for (const auto& [name, rows] : p["channels"].items()) {
        // A row's position is its speed's position, so the two counts must agree for an index from
        // RowOf to be valid in the values.
        if (!rows.is_array() || rows.size() != daq.rpm.size())
          Bad(e.name + ": channel " + name + " needs one row per speed");
        Channel c;
        for (const json& row : rows)
          c.rows.push_back(Values(row, nb, e.name + ": channel " + name));
        daq.channels.emplace(name, std::move(c));
      }
      // Analysis projects refer to their DAQ project by name alone, so a second one of the same
      // name would make that reference ambiguous.
      if (daqByName.count(e.name)) Bad("two DAQ projects are named " + e.name);
      daqByName[e.name] = static_cast<int>(d.daqs.size());
      // An index and not a pointer, because later push_back calls may move the elements of the
      // vector.
      e.daq = static_cast<int>(d.daqs.size());
      d.daqs.push_back(std::move(daq));
    } else if (e.className == "CAnalysisProject") {
      AnalysisData a;
      a.name = e.name;
      // This name becomes part of a heading line in InputPowerLines.
      ExportedName(a.name, "the analysis project");
      a.daqProject = Text(p, "daqProject", e.name);
      if (!p.contains("rpmOption") || !p["rpmOption"].is_object())
        Bad(e.name + ": \"rpmOption\" is missing");
      const json& o = p["rpmOption"];
      if (!o.contains("type")) Bad(e.name + ": the option type is missing");
      a.option.type = sea::intNumber(o["type"], e.name + ": the option type");
      if (o.contains("width")) a.option.width = Positive(o["width"], e.name + ": the RPM width");
      if (!o.contains("rpm") || !o["rpm"].is_array() || o["rpm"].empty())
        Bad(e.name + ": the option has no speeds");
      // The option's speeds need not ascend: they are only handed out by index and never searched
      // by RowOf.
      for (const json& r : o["rpm"]) a.option.rpm.push_back(Positive(r, e.name + ": a speed"));
      // The whole block is optional. Without it the analysis has no input-power subsystems and
      // keeps the default reference speed 1 and exponent 2.
      const json ip = p.value("inputPowers", json::object());
      // value() throws the JSON library's own type error on anything but an object, so this test
      // must precede the lookups below.
      if (!ip.is_object()) Bad(e.name + ": \"inputPowers\" is no object");
      // Must not be 0, since InputPowerLines divides by it.
      a.referenceRpm =
          Positive(ip.value("referenceRpm", json(1.0)), e.name + ": the reference speed");
      const json ex = ip.value("exponent", json(2.0));
      // Zero and negative exponents are allowed: 0 makes the powers independent of speed, and a
      // negative one lets them fall as the speed rises.
      if (!ex.is_number() || !std::isfinite(ex.get<double>()))
        Bad(e.name + ": the exponent is no number");
      a.exponent = ex.get<double>();
      const json subsystems = ip.value("subsystems", json::object());
      if (!subsystems.is_object()) Bad(e.name + ": the input powers are no object");
      for (const auto& [name, v] : subsystems.items()) {
        ExportedName(name, e.name + ": the input-power subsystem");
        a.inputPowers.emplace_back(name, Values(v, nb, e.name + ": input power " + name));
      }
      e.analysis = static_cast<int>(d.analyses.size());
      d.analyses.push_back(std::move(a));
    }
    // An entry of another class is kept as well, with just its class and name, so that positions
    // in the project list still match the file.
    d.projects.push_back(std::move(e));
  }
  // Checked only after the loop, so an analysis project may stand before the DAQ project it names.
  for (const AnalysisData& a : d.analyses)
    if (!daqByName.count(a.daqProject)) Bad(a.name + ": no DAQ project is named " + a.daqProject);
  return d;
}

// The inverse of FromJson for the fields that it reads. Walking d.projects instead of the two data
// vectors keeps the order of the entries, and with it the index that clients pass to Project.
json ToJson(const ProjectFileData& d) {
  json j = {
      {"format", "wyx-project"}, {"version", 1}, {"bands", d.bands}, {"projects", json::array()}};
  for (const ProjectEntry& e : d.projects) {
    json p = {{"class", e.className}, {"name", e.name}};
    if (e.daq >= 0) {
      const DaqData& daq = d.daqs[e.daq];
      p["rpm"] = daq.rpm;
      p["channels"] = json::object();
      for (const auto& [name, c] : daq.channels) p["channels"][name] = c.rows;
    } else if (e.analysis >= 0) {
      const AnalysisData& a = d.analyses[e.analysis];
      p["daqProject"] = a.daqProject;
      p["rpmOption"] = {{"type", a.option.type}, {"rpm", a.option.rpm}};
      // Left out unless positive, because FromJson rejects a width of 0 and the saved file must
      // open again.
      if (a.option.width > 0.0) p["rpmOption"]["width"] = a.option.width;
      json subs = json::object();
      for (const auto& [name, v] : a.inputPowers) subs[name] = v;
      p["inputPowers"] = {
          {"referenceRpm", a.referenceRpm}, {"exponent", a.exponent}, {"subsystems", subs}};
    }
    j["projects"].push_back(std::move(p));
  }
  return j;
}

ProjectFileData ReadProjectFile(const std::string& path) {
  return FromJson(sea::readJsonFile(path, "project"));
}

void WriteProjectFile(const ProjectFileData& data, const std::string& path) {
  sea::writeJsonFile(ToJson(data), path, "project", 1);
}

// --- averaged results ---------------------------------------------------------------------------

long RpmTable::RowOf(double speed) const {
  // Finds the nearest row, then accepts it only within half the smaller gap to its neighbours.
  // With rows at 1000, 1100 and 1300, a speed of 1140 gives row 1 (40 away, limit 50), while 1180
  // is also nearest to row 1 but 80 away and gives -1. A speed that is not finite gives -1 as
  // well.
  const long n = static_cast<long>(rpm.size());
  if (n == 0 || !std::isfinite(speed)) return -1;
  // The strict comparison keeps the lower row on a tie: 1050 between 1000 and 1100 gives the row
  // of 1000.
  long best = 0;
  for (long r = 1; r < n; ++r)
    if (std::fabs(rpm[r] - speed) < std::fabs(rpm[best] - speed)) best = r;
  // A single row has no neighbour to measure a gap from, so only its own speed matches, with a
  // tiny relative allowance for rounding. The first and last rows have one neighbour and use that
  // gap.
  double half = 0.0;
  if (n == 1)
    half = 1e-9 * std::fabs(rpm[0]);
  else if (best == 0)
    half = (rpm[1] - rpm[0]) / 2;
  else if (best == n - 1)
    half = (rpm[n - 1] - rpm[n - 2]) / 2;
  else
    half = std::min(rpm[best] - rpm[best - 1], rpm[best + 1] - rpm[best]) / 2;
  return std::fabs(rpm[best] - speed) <= half ? best : -1;
}

namespace {

// RMS of the positive values of column band over the given rows of values; values so large
// that their squares overflow are averaged relative to the largest.
template <class Rows>
double PositiveRms(const std::vector<std::vector<double>>& values, const Rows& rows, size_t band) {
  // Zeros count neither in the sum nor in the divisor: 3, 4 and 0 give sqrt(25 / 2), about 3.54,
  // and not sqrt(25 / 3).
  double sum = 0.0, largest = 0.0;
  int count = 0;
  for (const size_t r : rows) {
    const double v = values[r][band];
    // Written as a negation so that NaN is skipped too.
    if (!(v > 0.0)) continue;
    sum += v * v;
    largest = std::max(largest, v);
    ++count;
  }
  // No positive value, or no rows at all, gives 0 and avoids the division by zero.
  if (!count) return 0.0;
  if (std::isfinite(sum)) return std::sqrt(sum / count);
  // Two values of 1e200 have squares beyond the range of a double. Divided by the largest they add
  // up to 2, and 1e200 * sqrt(2 / 2) gives 1e200 again. The second pass is needed because the
  // largest value is known only after the first.
  double scaled = 0.0;
  for (const size_t r : rows) {
    const double v = values[r][band];
    if (v > 0.0) scaled += (v / largest) * (v / largest);
  }
  return largest * std::sqrt(scaled / count);
}

}  // namespace

// Averages the row with up to sma rows on either side, by RMS over the positive values. The caller
// must have checked row and band.
double RpmTable::SmaValue(long row, long band) const {
  // Clamped first: the half-length comes from the bus and may be far beyond the table.
  const long last = static_cast<long>(values.size()) - 1;
  // The comparisons subtract instead of forming row + sma first, which could overflow. With 10
  // rows, row 8 and sma 3, the window runs from 5 to 9: it is cut at the table's end and not
  // shifted. With sma 0 it is the row alone.
  const long from = row > sma ? row - sma : 0, to = last - row > sma ? row + sma : last;
  // Happens for a table without values, where last is -1.
  if (from > to) return 0.0;
  return PositiveRms(values,
                     std::views::iota(static_cast<size_t>(from), static_cast<size_t>(to) + 1),
                     static_cast<size_t>(band));
}

// Copies speeds and rows, so the table does not depend on the project data afterwards.
RpmTable MeasuredTable(const DaqData& daq, const Channel& channel) {
  RpmTable t;
  t.rpm = daq.rpm;
  t.values = channel.rows;
  return t;
}

// Builds rows at low, low + step and so on up to high, each the RMS of the measured rows around
// its speed. The caller must ensure a positive step, low <= high and a quotient small enough for
// the cast to long.
RpmTable ResampledTable(const DaqData& daq, const Channel& channel, double low, double high,
                        double step) {
  RpmTable t;
  const size_t nb = channel.rows.empty() ? 0 : channel.rows[0].size();
  // The small addend saves a last row that rounding would lose: 0.3 / 0.1 computes to slightly
  // less than 3, yet the range 0 to 0.3 needs 4 rows.
  const long rows = static_cast<long>(std::floor((high - low) / step + 1e-9)) + 1;
  // Tested before any row is allocated, and in double so that the product cannot overflow an
  // integer.
  if (nb && static_cast<double>(rows) * static_cast<double>(nb) > kMaxTableValues)
    throw std::length_error("the speed range has too many steps for " + std::to_string(nb) +
                            " bands");
  std::vector<size_t> inside;  // the measured rows within half a step of a row's speed
  for (long k = 0; k < rows; ++k) {
    const double centre = low + static_cast<double>(k) * step;
    inside.clear();
    // The window is closed below and open above, so a speed on the border counts once: with rows
    // at 1000 and 1025, a measured 1012.5 goes to 1025.
    for (size_t r = 0; r < daq.rpm.size(); ++r)
      if (daq.rpm[r] >= centre - step / 2 && daq.rpm[r] < centre + step / 2) inside.push_back(r);
    // A row with no measured speed in its window stays in the table with zeros, so row k keeps the
    // speed low + k * step.
    std::vector<double> row(nb, 0.0);
    for (size_t b = 0; b < nb; ++b) row[b] = PositiveRms(channel.rows, inside, b);
    t.rpm.push_back(centre);
    t.values.push_back(std::move(row));
  }
  return t;
}

std::vector<std::string> InputPowerLines(const AppKind& kind, const ProjectFileData& data,
                                         const AnalysisData& a, double rpm) {
  // Input powers are stored for the reference speed and scaled by a power law: with reference 1500
  // and exponent 2, export at 3000 rpm multiplies each value by 2^2 = 4.
  const double factor = std::pow(rpm / a.referenceRpm, a.exponent);
  std::vector<std::string> l = {std::string("#@") + kind.name + " " + kVersion,
                                "# input powers of " + a.name + " at " + G(rpm) + " rpm",
                                "#",
                                "#Input Power Data",
                                "[" + a.name + " " + G(rpm) + " rpm]",
                                "THIRD_OCTAVE_FREQUENCY_DOMAIN",
                                G(data.bands.front()),
                                G(data.bands.back())};
  // The names are listed here first, one to a line, and the value blocks below follow in the same
  // order.
  for (const auto& [name, p] : a.inputPowers) l.push_back(name);
  l.insert(l.end(), {"", "", "[Input powers]"});
  for (const auto& [name, p] : a.inputPowers) {
    l.push_back("[" + name + "]\t5");
    std::string line = name;
    // Written with Exact, so that the export does not round the scaled powers.
    for (double v : p) line += "\t" + Exact(v * factor);
    l.push_back(std::move(line));
  }
  return l;
}

// --- server objects
// ---------------------------------------------------------------------------------

namespace {

// With WYX_TRACE naming a file, every call appends one line: the member name, the flags and
// the arguments.
class Object : public DispatchObject {
 public:
  explicit Object(std::string source) : source_(std::move(source)) {}
  automation::HRESULT Invoke(automation::DISPID id, automation::WORD flags,
                             const automation::DispParams& params, Variant* result,
                             automation::ExcepInfo* excep, unsigned* argErr,
                             automation::LCID lcid) override {
    // Read on every call; an unset or empty variable means no trace.
    if (const char* trace = std::getenv("WYX_TRACE"); trace && *trace) {
      // Opened for appending and closed again at the end of this block, before the member runs, so
      // the line is already written even if the call then fails.
      std::ofstream out(trace, std::ios::app);
      out << MemberName(id) << "\t" << flags;
      // Arguments in the member's own order, as text where they convert.
      for (auto it = params.args.rbegin(); it != params.args.rend(); ++it) {
        // An argument without a text form is logged as "?"; tracing must not make a call fail that
        // would otherwise work.
        try {
          out << "\t" << it->ToString();
        } catch (const std::exception&) {
          out << "\t?";
        }
      }
      out << "\n";
    }
    return DispatchObject::Invoke(id, flags, params, result, excep, argErr, lcid);
  }

 protected:
  [[noreturn]] void Raise(const std::string& text) const { Fail(source_, text); }
  std::string source_;
};

// The generic element members the client's element proxy reads.
class Element : public Object {
 public:
  // The parent is captured as a bare pointer that holds no reference, so a parent passed here
  // would have to outlive the element. The classes below are created with null, and their Parent
  // is then a null object.
  Element(std::string source, std::string className, std::string name, Element* parent)
      : Object(std::move(source)), className_(std::move(className)), name_(std::move(name)) {
    Get("Name", {}, VT_BSTR, [this](const Call&) { return Variant::Str(name_); });
    Get("ClassName", {}, VT_BSTR, [this](const Call&) { return Variant::Str(className_); });
    Get("ID", {}, VT_I4, [](const Call&) { return Variant::I4(0); });
    Get("ChildCount", {}, VT_I4, [](const Call&) { return Variant::I4(0); });
    Get("Child", {VT_I4}, VT_DISPATCH, [](const Call&) { return Variant::Dispatch(nullptr); });
    Get("Parent", {}, VT_DISPATCH, [parent](const Call&) { return Variant::Dispatch(parent); });
  }

 private:
  std::string className_, name_;
};

// Owns its table, including the moving-average length. A client sets RpmSMA first and then reads
// SMAValue; since each result call makes a new object, the setting does not reach other results.
class RpmFunc : public Element {
 public:
  RpmFunc(const std::string& source, const std::string& name, RpmTable table)
      : Element(source, "CRpmFunc", name, nullptr), t_(std::move(table)) {
    // A speed that matches no row gives -1 here and no error; passing that -1 on to Rpm or
    // SMAValue raises one.
    Get("RpmIndex", {VT_R8}, VT_I4,
        [this](const Call& c) { return Variant::I4(t_.RowOf(c.Double(0))); });
    Get("FreqDataCount", {}, VT_I4, [this](const Call&) {
      return Variant::I4(t_.values.empty() ? 0 : static_cast<int>(t_.values[0].size()));
    });
    Get("RpmCount", {}, VT_I4,
        [this](const Call&) { return Variant::I4(static_cast<int>(t_.rpm.size())); });
    Get("Rpm", {VT_I4}, VT_R8,
        [this](const Call& c) { return Variant::R8(t_.rpm.at(Row(c.Long(0)))); });
    Get("RpmSMA", {}, VT_I4, [this](const Call&) { return Variant::I4(t_.sma); });
    Put("RpmSMA", {}, VT_I4, [this](const Call& c) {
      const long v = c.Value().ToLong();
      // No upper limit is needed, because SmaValue cuts the window to the table.
      if (v < 0) Raise("the moving-average length must not be negative");
      t_.sma = v;
    });
    Get("SMAValue", {VT_I4, VT_I4}, VT_R8, [this](const Call& c) {
      const long row = Row(c.Long(0)), band = c.Long(1);
      // The test for an empty table must come before values[0] is touched.
      if (band < 0 || t_.values.empty() || band >= static_cast<long>(t_.values[0].size()))
        Raise("band " + std::to_string(band) + " is out of range");
      return Variant::R8(t_.SmaValue(row, band));
    });
  }

 private:
  // Gives back the checked row, so that it can wrap an index in place and the client gets an error
  // with the row number.
  long Row(long r) const {
    if (r < 0 || r >= static_cast<long>(t_.rpm.size()))
      Raise("row " + std::to_string(r) + " is out of range");
    return r;
  }
  RpmTable t_;
};

// Holds a copy of the option data, so unlike the project objects it needs no share in the file's
// data.
class RpmOption : public Object {
 public:
  RpmOption(const std::string& source, RpmOptionData o) : Object(source), o_(std::move(o)) {
    Get("Type", {}, VT_I4, [this](const Call&) { return Variant::I4(o_.type); });
    Get("Count", {}, VT_I4,
        [this](const Call&) { return Variant::I4(static_cast<int>(o_.rpm.size())); });
    Get("RPM", {VT_I4}, VT_R8, [this](const Call& c) {
      const long i = c.Long(0);
      if (i < 0 || i >= static_cast<long>(o_.rpm.size()))
        Raise("RPM index " + std::to_string(i) + " is out of range");
      return Variant::R8(o_.rpm[i]);
    });
    Get("RPMWidth", {}, VT_R8, [this](const Call&) { return Variant::R8(o_.width); });
  }

 private:
  RpmOptionData o_;
};

class ProjectFile;

// The objects of one open file share its data, read-only: a client may hold thousands.
using SharedData = std::shared_ptr<const ProjectFileData>;

// daq_ points at one DaqData but shares ownership of the whole ProjectFileData, so the channels
// stay valid for as long as this object lives.
class DaqProject : public Element {
 public:
  DaqProject(const std::string& source, const SharedData& data, int daq, Element* parent)
      : Element(source, "CDaqProject", data->daqs[daq].name, parent), daq_(data, &data->daqs[daq]) {
    Method("GetAveragedResultData", {VT_BSTR}, VT_DISPATCH, [this](const Call& c) {
      const Channel* ch = Find(c.String(0));
      // An unknown channel gives a null object and not an error, which lets a client probe for
      // channels.
      if (!ch) return Variant::Dispatch(nullptr);
      return Variant::Dispatch(
          MakeRef<RpmFunc>(source_, c.String(0), MeasuredTable(*daq_, *ch)).get());
    });
    Method("GetAveragedResultData2", {VT_BSTR, VT_R8, VT_R8, VT_R8}, VT_DISPATCH,
           [this](const Call& c) {
             const Channel* ch = Find(c.String(0));
             if (!ch) return Variant::Dispatch(nullptr);
             const double lo = c.Double(1), hi = c.Double(2), step = c.Double(3);
             if (!(step > 0.0) || !std::isfinite(lo) || !std::isfinite(hi) || lo < 0.0 || hi < lo)
               Raise("the speed range needs 0 <= low <= high and a positive step");
             // Keeps the row count small enough for the cast to long in ResampledTable. That
             // function applies a second limit, on rows times bands.
             if ((hi - lo) / step > 1e6) Raise("the speed range has too many steps");
             try {
               return Variant::Dispatch(
                   MakeRef<RpmFunc>(source_, c.String(0), ResampledTable(*daq_, *ch, lo, hi, step))
                       .get());
             } catch (const std::length_error& e) {
               // Turns the size limit of ResampledTable into an automation error that carries this
               // object's source name.
               Raise(e.what());
             }
           });
  }

 private:
  // The pointer leads into the shared data and is valid while daq_ is held.
  const Channel* Find(const std::string& name) const {
    auto it = daq_->channels.find(name);
    return it == daq_->channels.end() ? nullptr : &it->second;
  }
  std::shared_ptr<const DaqData> daq_;
};

// a_ is a bare reference into the project data, so data_ has to stay a member: it alone keeps that
// reference valid once the file is closed.
class AnalysisProject : public Element {
 public:
  AnalysisProject(const std::string& source, const AppKind& kind, const SharedData& data,
                  int analysis, Element* parent)
      : Element(source, "CAnalysisProject", data->analyses[analysis].name, parent),
        kind_(kind),
        data_(data),
        a_(data->analyses[analysis]) {
    Get("RPMOption", {}, VT_DISPATCH, [this](const Call&) {
      return Variant::Dispatch(MakeRef<RpmOption>(source_, a_.option).get());
    });
    Get("DAQProject", {}, VT_DISPATCH, [this](const Call&) {
      // The name is looked up on each call and a new object returned. FromJson has made sure that
      // exactly one DAQ project bears it.
      for (size_t d = 0; d < data_->daqs.size(); ++d)
        if (data_->daqs[d].name == a_.daqProject)
          return Variant::Dispatch(
              MakeRef<DaqProject>(source_, data_, static_cast<int>(d), nullptr).get());
      return Variant::Dispatch(nullptr);
    });
    // FALSE when the speed is not positive or the file cannot be written.
    Method("ExportInputEnergy", {VT_BSTR, VT_R8}, VT_BOOL, [this](const Call& c) {
      const std::string path = c.String(0);
      const double rpm = c.Double(1);
      // The negated comparison also catches NaN. Nothing is opened before this test, so an
      // existing file is left alone when the speed is refused.
      if (path.empty() || !(rpm > 0.0) || !std::isfinite(rpm)) return Variant::Bool(false);
      std::string text;
      for (const std::string& line : InputPowerLines(kind_, *data_, a_, rpm)) text += line + "\r\n";
      // Binary mode keeps the CR LF pairs as they are built above; an existing file is replaced.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << text;
      // Closed before the test, because a write error may show only when the buffer is flushed.
      out.close();
      return Variant::Bool(static_cast<bool>(out));
    });
  }

 private:
  const AppKind& kind_;
  SharedData data_;
  const AnalysisData& a_;  // inside data_
};

// The data is const from here on, so Save writes what was read when the file was opened.
class ProjectFile : public Object {
 public:
  ProjectFile(const AppKind& kind, std::string path, ProjectFileData data)
      : Object(kind.name),
        kind_(kind),
        path_(std::move(path)),
        data_(std::make_shared<const ProjectFileData>(std::move(data))) {
    Get("FilePathName", {}, VT_BSTR, [this](const Call&) { return Variant::Str(path_); });
    Get("ProjectCount", {}, VT_I4,
        [this](const Call&) { return Variant::I4(static_cast<int>(data_->projects.size())); });
    Get("Project", {VT_I4}, VT_DISPATCH, [this](const Call& c) {
      const long i = c.Long(0);
      // An index outside the list gives a null object, unlike the rows of an RpmFunc, which raise
      // an error.
      if (i < 0 || i >= static_cast<long>(data_->projects.size()))
        return Variant::Dispatch(nullptr);
      return Variant::Dispatch(Make(data_->projects[i]).get());
    });
    Get("AnalysisProject", {VT_BSTR}, VT_DISPATCH, [this](const Call& c) {
      // Analysis names may repeat in a file; the first match in file order wins. An entry of
      // another class with the same name is passed over.
      for (const ProjectEntry& e : data_->projects)
        if (e.analysis >= 0 && e.name == c.String(0)) return Variant::Dispatch(Make(e).get());
      return Variant::Dispatch(nullptr);
    });
    Method("Save", {}, VT_BOOL, [this](const Call&) {
      try {
        WriteProjectFile(*data_, path_);
      } catch (const std::exception&) {
        return Variant::Bool(false);
      }
      return Variant::Bool(true);
    });
  }

 private:
  // Makes a new object on each call, so two requests for one project give two objects over the
  // same data. An entry that is neither DAQ nor analysis gets the generic members alone.
  DispatchPtr Make(const ProjectEntry& e) {
    if (e.daq >= 0) return MakeRef<DaqProject>(source_, data_, e.daq, nullptr);
    if (e.analysis >= 0)
      return MakeRef<AnalysisProject>(source_, kind_, data_, e.analysis, nullptr);
    return MakeRef<Element>(source_, e.className, e.name, nullptr);
  }
  const AppKind& kind_;
  std::string path_;
  SharedData data_;
};

class Application : public Object {
 public:
  explicit Application(const AppKind& kind) : Object(kind.name), kind_(kind) {
    // A null object before the first successful OpenProjectFile and after CloseProjectFile.
    Get("ProjectFile", {}, VT_DISPATCH,
        [this](const Call&) { return Variant::Dispatch(file_.get()); });
    // FALSE for a file of another application's extension or one that cannot be read; the
    // file open before stays open then.
    Method("OpenProjectFile", {VT_BSTR}, VT_BOOL, [this](const Call& c) {
      const std::string path = c.String(0);
      const std::string ext = std::filesystem::path(path).extension().string();
      if (ext != kind_.extension) return Variant::Bool(false);
      try {
        // Reading finishes before file_ is assigned, so an exception leaves the earlier file in
        // place.
        file_ = MakeRef<ProjectFile>(kind_, path, ReadProjectFile(path));
      } catch (const std::exception&) {
        return Variant::Bool(false);
      }
      return Variant::Bool(true);
    });
    Method("CloseProjectFile", {}, VT_EMPTY, [this](const Call&) {
      // Drops only the application's own reference; a ProjectFile that a client still holds goes
      // on working.
      file_ = nullptr;
      return Variant();
    });
    Method("SetVisible", {VT_BOOL}, VT_EMPTY, [this](const Call& c) {
      // Just remembered for IsVisisble; no window is involved.
      visible_ = c.Bool(0);
      return Variant();
    });
    Get("IsVisisble", {}, VT_BOOL, [this](const Call&) { return Variant::Bool(visible_); });
    Get("Version", {}, VT_BSTR, [](const Call&) {
      // Looked up on each call; an unset or empty variable falls back to kVersion.
      const char* v = std::getenv("WYX_VERSION");
      return Variant::Str(v && *v ? v : kVersion);
    });
    Get("Name", {}, VT_BSTR, [this](const Call&) { return Variant::Str(kind_.name); });
    Method("GetProcessID", {}, VT_I4,
           [](const Call&) { return Variant::I4(static_cast<int>(::getpid())); });
    Method("Quit", {}, VT_EMPTY, [](const Call&) {
      automation::ServerRunner::RequestExit(0);
      return Variant();
    });
  }

 private:
  const AppKind& kind_;
  RefPtr<ProjectFile> file_;
  bool visible_ = false;
};

}  // namespace

// The application and its objects keep a reference to kind, so it must outlive them, as the
// entries of kKinds do.
DispatchPtr MakeApplication(const AppKind& kind) { return MakeRef<Application>(kind); }

}  // namespace wyx
