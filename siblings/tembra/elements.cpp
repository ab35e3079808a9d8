/*
 * Keeps a tree of named elements that clients drive by member name, and saves and rebuilds that
 * tree as JSON. Constructors register handlers that read and write the object's own fields, and
 * Invoke optionally traces a call before passing it to the dispatch base. Parents own children
 * through counted references while children point back with a raw pointer, so the code that
 * detaches a child clears that pointer. Save writes common fields and lets SavePayload add the
 * rest; Load picks a factory by class name, so factories must be registered before loading. The
 * name alias and the factory table are shared by the whole process.
 */
#include "siblings/tembra/elements.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "siblings/sea/measured.h"

namespace tembra {

namespace {

NameAlias& Alias() {
  static NameAlias alias;
  return alias;
}

// A function-local static is built on first use, so a registration made during another source
// file's static initialisation still finds a live table.
std::map<std::string, Element::Factory>& Factories() {
  static std::map<std::string, Element::Factory> f;
  return f;
}

// Band or point index checked against a size; a bad index is the caller's error.
size_t Checked(long i, size_t n, const char* what) {
  // With n = 3 the indexes 0 to 2 pass, while -1 and 3 raise the error; with n = 0 nothing passes.
  // Fail does not return, so the cast below sees a valid index.
  if (i < 0 || static_cast<size_t>(i) >= n)
    Fail(std::string(what) + " index " + std::to_string(i) + " is out of range");
  return static_cast<size_t>(i);
}

}  // namespace

std::string Num(double v) {
  // The longest finite result, such as -1.7976931348623157e+308, takes 24 characters, so 40 bytes
  // leave room for the terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

void SetNameAlias(NameAlias alias) { Alias() = std::move(alias); }

// An empty std::function tests false, so before a mapping is installed the answer is an empty
// string, which IndexOfName takes as "no other form".
std::string AliasOf(const std::string& name) { return Alias() ? Alias()(name) : std::string(); }

int IndexOfName(const std::vector<std::string>& names, const std::string& name) {
  // The whole list is searched for the given name before the alias is tried, so an exact match
  // wins even when the other form stands earlier. Among duplicates the first position is returned.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  const std::string other = AliasOf(name);
  // Without this exit, an empty alias would match an empty entry in the list.
  if (other.empty()) return -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == other) return static_cast<int>(i);
  return -1;
}

void Fail(const std::string& description) {
  throw automation::DispatchError(1, description, "TEMBRA");
}

// ---------------------------------------------------------------------------------------------

Element::Element(std::string className, std::string nm, int elementId)
    : name(std::move(nm)), id(elementId), className_(std::move(className)) {
  // The handlers capture this and look at the fields when called, so a change made from C++ shows
  // in the client's next read.
  Get("Name", {}, VT_BSTR, [this](const Call&) { return Variant::Str(name); });
  Put("Name", {}, VT_BSTR, [this](const Call& c) { name = c.Value().GetStr(); });
  Get("ID", {}, VT_I4, [this](const Call&) { return Variant::I4(id); });
  Put("ID", {}, VT_I4, [this](const Call& c) { id = c.Value().ToLong(); });
  Get("ClassName", {}, VT_BSTR, [this](const Call&) { return Variant::Str(className_); });
  Get("Parent", {}, VT_DISPATCH, [this](const Call&) { return Obj(parent_); });
  Get("ChildCount", {}, VT_I4,
      [this](const Call&) { return Variant::I4(static_cast<int>(children_.size())); });
  Get("Child", {VT_I4}, VT_DISPATCH, [this](const Call& c) {
    const long i = c.Long(0);
    // A bad index gives a null object here rather than the error raised by Checked.
    if (i < 0 || static_cast<size_t>(i) >= children_.size()) return Obj(nullptr);
    return Obj(children_[i].get());
  });
  // The type argument is the client's filter of element kinds; every element here is of
  // the one kind it asks for, so it only takes part in the call.
  Method(
      "FindOneName", {VT_BSTR, VT_I4, VT_BOOL}, VT_DISPATCH,
      [this](const Call& c) {
        // Leaving out the third argument means a recursive search; just an explicit false limits
        // it to direct children.
        return Obj(FindName(c.String(0), c.Count() < 3 || !c.Has(2) || c.Bool(2)));
      },
      1);
  Method("SortByID", {}, VT_EMPTY, [this](const Call&) {
    // Stable, so children sharing an id keep their relative order: ids 3, 1, 3 become 1 and then
    // the two 3s in their former order.
    std::stable_sort(children_.begin(), children_.end(),
                     [](const ElementPtr& a, const ElementPtr& b) { return a->id < b->id; });
    return Variant();
  });
  Method("Remove", {VT_I4}, VT_BOOL, [this](const Call& c) {
    const long i = c.Long(0);
    if (i < 0 || static_cast<size_t>(i) >= children_.size()) return Variant::Bool(false);
    return Variant::Bool(RemoveChild(children_[i].get()));
  });
}

namespace {

// Turns one argument into a type prefix and a value. Null is kept apart from empty ("s0:" against
// "s:"), and an object shows just whether it is null, since its identity has no stable text.
std::string TraceText(const Variant& v) {
  using namespace automation;
  switch (v.vt()) {
    case VT_EMPTY: return "e:";
    case VT_I2: return "h:" + v.ToString();
    case VT_I4: return "i:" + v.ToString();
    case VT_R8: return "d:" + Num(v.GetReal());
    case VT_BOOL: return "b:" + v.ToString();
    case VT_BSTR: return v.IsNullStr() ? "s0:" : "s:" + v.GetStr();
    case VT_DISPATCH: return v.GetDispatch() ? "o:" : "o0:";
    case VT_ERROR: return v.IsMissing() ? "m:" : "x:" + v.ToString();
    default: break;
  }
  if (v.IsArray()) {
    std::string s = "a:";
    for (size_t i = 0; i < v.GetElements().size(); ++i) {
      // Array items are joined by commas without type prefixes or escaping, so numbers 1 and 2
      // read "a:1,2" and an empty array reads "a:".
      const Variant& e = v.GetElements()[i];
      s += (i ? "," : "") + (e.vt() == VT_BSTR ? e.GetStr() : e.ToString());
    }
    return s;
  }
  return "v" + std::to_string(v.vt()) + ":";
}

}  // namespace

automation::HRESULT Element::Invoke(automation::DISPID dispId, automation::WORD flags,
                                    const automation::DispParams& params, Variant* result,
                                    automation::ExcepInfo* excep, unsigned* argErr,
                                    automation::LCID lcid) {
  // The variable is looked up on each call. The line is written and the stream closed before the
  // dispatch below, so a call that fails or does not return is still in the file.
  const char* trace = std::getenv("TEMBRA_TRACE");
  if (trace && *trace) {
    std::ofstream out(trace, std::ios::app | std::ios::binary);
    const std::string member = MemberName(dispId);
    out << (member.empty() ? std::to_string(dispId) : member) << '\t' << flags;
    // Dispatch arguments arrive last first, so counting down writes them in the member's order.
    // The i-- > 0 form lets an unsigned index end after 0 without wrapping.
    for (size_t i = params.args.size(); i-- > 0;) out << '\t' << TraceText(params.args[i]);
    out << '\n';
  }
  return DispatchObject::Invoke(dispId, flags, params, result, excep, argErr, lcid);
}

Element::~Element() {
  // A child may outlive this element when someone else holds a reference, and its raw parent
  // pointer would then dangle.
  for (auto& c : children_) c->parent_ = nullptr;
}

void Element::AddChild(ElementPtr child) {
  if (!child) return;
  // The by-value parameter holds its own reference, so leaving the old parent cannot free the
  // child. Adding an element to its present parent moves it to the end of the list.
  if (child->parent_) child->parent_->RemoveChild(child.get());
  child->parent_ = this;
  children_.push_back(std::move(child));
}

bool Element::RemoveChild(Element* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it)
    if (it->get() == child) {
      // Cleared before the erase, because the list may hold the last reference.
      child->parent_ = nullptr;
      children_.erase(it);  // may free the child: nothing of it is used after this
      return true;
    }
  return false;
}

bool Element::RemoveFromTree(Element* child) {
  // Matches by pointer, not by name or id. Direct children are tried first, then each subtree in
  // order, and the search stops at the first removal.
  if (RemoveChild(child)) return true;
  for (auto& c : children_)
    if (c->RemoveFromTree(child)) return true;
  return false;
}

void Element::ClearChildren() {
  // Children still referenced elsewhere survive the clear, so they must stop pointing here.
  for (auto& c : children_) c->parent_ = nullptr;
  children_.clear();
}

Element* Element::FindName(const std::string& n, bool recursive) const {
  // Direct children are checked before any subtree is entered, so a near match beats a deeper one
  // below an earlier sibling. The subtrees then go in order, each searched completely before the
  // next. The pointer returned carries no reference.
  for (auto& c : children_)
    if (c->name == n) return c.get();
  if (recursive)
    for (auto& c : children_)
      if (Element* e = c->FindName(n, true)) return e;
  return nullptr;
}

void Element::FindId(int wanted, bool recursive, std::vector<ElementPtr>& out) const {
  for (auto& c : children_) {
    // Results are appended without clearing out, an element before its descendants. The entries
    // are counted references, so a match stays alive if it is later removed from the tree.
    if (c->id == wanted) out.push_back(c);
    if (recursive) c->FindId(wanted, true, out);
  }
}

Element* Element::ChildOfClass(const std::string& cls) const {
  for (auto& c : children_)
    if (c->className_ == cls) return c.get();
  return nullptr;
}

json Element::Save() const {
  json j;
  j["class"] = className_;
  j["name"] = name;
  j["id"] = id;
  // The payload shares one JSON object with the common fields, so an override must not use the
  // keys class, name, id or children. VecFunc's "names" is a separate key from "name".
  SavePayload(j);
  json kids = json::array();
  for (auto& c : children_) kids.push_back(c->Save());
  j["children"] = std::move(kids);
  return j;
}

// Registering a class name again replaces the earlier factory.
void Element::Register(const std::string& cls, Factory f) { Factories()[cls] = std::move(f); }

ElementPtr Element::Load(const json& j) {
  const std::string cls = j.at("class").get<std::string>();
  ElementPtr e;
  auto it = Factories().find(cls);
  // A plain Element has no payload of its own, so the extra fields of an unregistered class are
  // dropped here and missing from the next save.
  if (it != Factories().end())
    e = it->second(j);
  else
    e = automation::MakeRef<Element>(cls, std::string());
  e->name = j.at("name").get<std::string>();
  e->id = sea::intNumber(j.at("id"), "an element id");
  // A missing list means a leaf. AddChild sets the parent links, so the rebuilt tree is navigable
  // upwards as well.
  if (j.contains("children"))
    for (const json& c : j.at("children")) e->AddChild(Load(c));
  return e;
}

// ---------------------------------------------------------------------------------------------

ElementList::ElementList(std::vector<ElementPtr> items)
    : Element("CElementList", "Element List"), items_(std::move(items)) {
  // The items are held by reference but not added as children, so Parent still leads to their
  // place in the tree and ChildCount of the list stays 0.
  Get("Size", {}, VT_I4,
      [this](const Call&) { return Variant::I4(static_cast<int>(items_.size())); });
  Get("Item", {VT_I4}, VT_DISPATCH, [this](const Call& c) {
    const long i = c.Long(0);
    if (i < 0 || static_cast<size_t>(i) >= items_.size()) return Obj(nullptr);
    return Obj(items_[i].get());
  });
}

NameCollection::NameCollection(std::vector<std::string> names)
    : Element("CNameCollection", "Names"), names_(std::move(names)) {
  Get("Count", {}, VT_I4,
      [this](const Call&) { return Variant::I4(static_cast<int>(names_.size())); });
  Get("Item", {VT_I4}, VT_BSTR, [this](const Call& c) {
    // Unlike the element list, a bad index raises an error, since an empty name could not be told
    // from a real one.
    return Variant::Str(names_[Checked(c.Long(0), names_.size(), "item")]);
  });
}

// ---------------------------------------------------------------------------------------------

Func::Func(std::string cls, std::string nm, int elementId, int points)
    : Element(std::move(cls), std::move(nm), elementId),
      values(static_cast<size_t>(std::max(points, 0)), 0.0),
      index(static_cast<size_t>(std::max(points, 0)), 0.0) {
  // values and index start with the same length, a negative point count giving zero. The count
  // reported is that of values, so code replacing the vectors must keep index as long.
  Get("DataCount", {}, VT_I4,
      [this](const Call&) { return Variant::I4(static_cast<int>(values.size())); });
  Method("GetValue", {VT_I4}, VT_R8, [this](const Call& c) {
    return Variant::R8(values[Checked(c.Long(0), values.size(), "band")]);
  });
  Method("SetValue", {VT_I4, VT_R8}, VT_EMPTY, [this](const Call& c) {
    values[Checked(c.Long(0), values.size(), "band")] = c.Double(1);
    return Variant();
  });
  Method("GetDataIndex", {VT_I4}, VT_R8, [this](const Call& c) {
    return Variant::R8(index[Checked(c.Long(0), index.size(), "point")]);
  });
  Method("SetDataIndex", {VT_I4, VT_R8}, VT_EMPTY, [this](const Call& c) {
    index[Checked(c.Long(0), index.size(), "point")] = c.Double(1);
    return Variant();
  });
  Get("Subsystem", {}, VT_BSTR, [this](const Call&) { return Variant::Str(subsystem); });
  Method("GetSubsystem", {}, VT_BSTR, [this](const Call&) { return Variant::Str(subsystem); });
}

void Func::SavePayload(json& j) const {
  j["values"] = values;
  j["index"] = index;
  // Empty names are left out of the file, and the factory reads an absent key as empty.
  if (!subsystem.empty()) j["subsystem"] = subsystem;
  if (!partner.empty()) j["partner"] = partner;
}

ClfFunc::ClfFunc(std::string nm, std::string s0, std::string s1, int bands, int elementId)
    : Element("CClfFunc", std::move(nm), elementId) {
  s[0] = std::move(s0);
  s[1] = std::move(s1);
  values[0].assign(static_cast<size_t>(std::max(bands, 0)), 0.0);
  // Both directions must have the same length: Bands and the band checks look at direction 0
  // alone.
  values[1] = values[0];
  Get("DataCount", {}, VT_I4, [this](const Call&) { return Variant::I4(Bands()); });
  Get("SubsystemCount", {}, VT_I4, [](const Call&) { return Variant::I4(2); });
  Method("GetSubsystem", {VT_I4}, VT_BSTR,
         [this](const Call& c) { return Variant::Str(s[Checked(c.Long(0), 2, "subsystem")]); });
  Method("GetSubsystemIndex", {VT_BSTR}, VT_I4,
         [this](const Call& c) { return Variant::I4(Side(c.String(0))); });
  Method("GetValue", {VT_I4, VT_I4}, VT_R8, [this](const Call& c) {
    // The size of direction 0 bounds the band for both directions, and the direction is then
    // limited to 0 or 1.
    const size_t b = Checked(c.Long(0), values[0].size(), "band");
    return Variant::R8(values[Checked(c.Long(1), 2, "direction")][b]);
  });
  Method("SetValue", {VT_I4, VT_I4, VT_R8}, VT_EMPTY, [this](const Call& c) {
    const size_t b = Checked(c.Long(0), values[0].size(), "band");
    values[Checked(c.Long(1), 2, "direction")][b] = c.Double(2);
    return Variant();
  });
}

int ClfFunc::Side(const std::string& n) const { return IndexOfName({s[0], s[1]}, n); }

void ClfFunc::SavePayload(json& j) const {
  j["s0"] = s[0];
  j["s1"] = s[1];
  j["v0"] = values[0];
  j["v1"] = values[1];
}

VecFunc::VecFunc(std::string cls, std::string nm, std::vector<std::string> ns, int bands,
                 int elementId)
    : Element(std::move(cls), std::move(nm), elementId), names(std::move(ns)) {
  // One row per band, each as wide as names. GetValue and SetValue check the column against names,
  // so a row of another width would break them.
  values.assign(static_cast<size_t>(std::max(bands, 0)), std::vector<double>(names.size(), 0.0));
  Get("DataCount", {}, VT_I4,
      [this](const Call&) { return Variant::I4(static_cast<int>(values.size())); });
  Get("SubsystemCount", {}, VT_I4,
      [this](const Call&) { return Variant::I4(static_cast<int>(names.size())); });
  Method("GetSubsystem", {VT_I4}, VT_BSTR, [this](const Call& c) {
    return Variant::Str(names[Checked(c.Long(0), names.size(), "subsystem")]);
  });
  Method("GetSubsystemIndex", {VT_BSTR}, VT_I4,
         [this](const Call& c) { return Variant::I4(IndexOfName(names, c.String(0))); });
  Method("GetValue", {VT_I4, VT_I4}, VT_R8, [this](const Call& c) {
    const size_t b = Checked(c.Long(0), values.size(), "band");
    return Variant::R8(values[b][Checked(c.Long(1), names.size(), "subsystem")]);
  });
  Method("SetValue", {VT_I4, VT_I4, VT_R8}, VT_EMPTY, [this](const Call& c) {
    const size_t b = Checked(c.Long(0), values.size(), "band");
    values[b][Checked(c.Long(1), names.size(), "subsystem")] = c.Double(2);
    return Variant();
  });
}

void VecFunc::SavePayload(json& j) const {
  j["names"] = names;
  j["values"] = values;
}

MatFunc::MatFunc(std::string nm, std::vector<std::string> r, std::vector<std::string> c, int bands,
                 std::vector<double> bi, int elementId)
    : Element("CMatFunc", std::move(nm), elementId),
      rows(std::move(r)),
      cols(std::move(c)),
      bandIndex(std::move(bi)) {
  // A short frequency list is padded with zeros and a long one cut: {100, 200} with 3 bands
  // becomes 100, 200, 0. From here on its length is the band count.
  bandIndex.resize(static_cast<size_t>(std::max(bands, 0)), 0.0);
  // One flat block with the column varying fastest. For 2 bands, 3 rows and 4 columns it has 24
  // cells, and At(1, 2, 3) is cell (1*3+2)*4+3 = 23, the last.
  values.assign(bandIndex.size() * rows.size() * cols.size(), 0.0);
  Get("DataCount", {}, VT_I4, [this](const Call&) { return Variant::I4(Bands()); });
  Get("RowCount", {}, VT_I4,
      [this](const Call&) { return Variant::I4(static_cast<int>(rows.size())); });
  Get("ColCount", {}, VT_I4,
      [this](const Call&) { return Variant::I4(static_cast<int>(cols.size())); });
  Method("GetRowSubsystemIndex", {VT_BSTR}, VT_I4,
         [this](const Call& a) { return Variant::I4(IndexOfName(rows, a.String(0))); });
  Method("GetColSubsystemIndex", {VT_BSTR}, VT_I4,
         [this](const Call& a) { return Variant::I4(IndexOfName(cols, a.String(0))); });
  Method("GetValue", {VT_I4, VT_I4, VT_I4}, VT_R8, [this](const Call& a) {
    // At does no range checking, so the three indexes go through Checked first.
    const size_t b = Checked(a.Long(0), bandIndex.size(), "band");
    const size_t i = Checked(a.Long(1), rows.size(), "row");
    return Variant::R8(At(static_cast<int>(b), static_cast<int>(i),
                          static_cast<int>(Checked(a.Long(2), cols.size(), "column"))));
  });
  Method("SetValue", {VT_I4, VT_I4, VT_I4, VT_R8}, VT_EMPTY, [this](const Call& a) {
    const size_t b = Checked(a.Long(0), bandIndex.size(), "band");
    const size_t i = Checked(a.Long(1), rows.size(), "row");
    At(static_cast<int>(b), static_cast<int>(i),
       static_cast<int>(Checked(a.Long(2), cols.size(), "column"))) = a.Double(3);
    return Variant();
  });
  Method("Export", {VT_BSTR}, VT_BOOL,
         [this](const Call& a) { return Variant::Bool(ExportText(a.String(0))); });
}

bool MatFunc::ExportText(const std::string& path) const {
  // A heading, the count and the items, TAB-separated.
  auto heading = [](const char* head, const std::vector<std::string>& items) {
    // The parentheses make the tab join the string first; head + '\t' would be pointer arithmetic.
    // Rows A and B give "Rows", 2, A, B with tabs between.
    std::string l = head + ('\t' + std::to_string(items.size()));
    for (const auto& x : items) l += '\t' + x;
    return l;
  };
  std::vector<std::string> bands;
  for (double f : bandIndex) bands.push_back(Num(f));
  std::vector<std::string> lines = {"ZeMatFunc\t1", heading("Bands", bands), heading("Rows", rows),
                                    heading("Columns", cols)};
  // One line per band and row, with the rows of a band together: 2 bands and 3 rows give 6 lines
  // after the 4 heading lines.
  for (size_t b = 0; b < bandIndex.size(); ++b)
    for (size_t r = 0; r < rows.size(); ++r) {
      std::string l;
      for (size_t c = 0; c < cols.size(); ++c) {
        if (c) l += '\t';
        l += Num(At(static_cast<int>(b), static_cast<int>(r), static_cast<int>(c)));
      }
      lines.push_back(std::move(l));
    }
  try {
    // A failed write becomes false for the client instead of an exception; errors of other types
    // pass through.
    sea::writeLines(path, lines);
  } catch (const sea::ModelError&) {
    return false;
  }
  return true;
}

void MatFunc::SavePayload(json& j) const {
  j["rows"] = rows;
  j["cols"] = cols;
  j["bandIndex"] = bandIndex;
  j["values"] = values;
}

void RegisterElementClasses() {
  // Each factory rebuilds the payload; name, id and children are restored by Load.
  Element::Register("CClfFunc", [](const json& j) {
    // Built with no bands, then given the saved vectors, whose lengths must agree because
    // direction 0 sets the band range for both.
    auto f = automation::MakeRef<ClfFunc>("", j.at("s0").get<std::string>(),
                                          j.at("s1").get<std::string>(), 0);
    f->values[0] = j.at("v0").get<std::vector<double>>();
    f->values[1] = j.at("v1").get<std::vector<double>>();
    if (f->values[0].size() != f->values[1].size())
      throw std::runtime_error("CLF function with directions of different lengths");
    return ElementPtr(f);
  });
  Element::Register("CMatFunc", [](const json& j) {
    auto rows = j.at("rows").get<std::vector<std::string>>();
    auto cols = j.at("cols").get<std::vector<std::string>>();
    auto bi = j.at("bandIndex").get<std::vector<double>>();
    // The declared size is checked against the values present before anything that size
    // is allocated.
    const json& values = j.at("values");
    size_t cells = 0;
    // The builtin returns true when a product does not fit, so sizes whose product wraps round to
    // the right count are still refused. 2 bands, 3 rows and 4 columns need exactly 24 values.
    if (!values.is_array() || __builtin_mul_overflow(bi.size(), rows.size(), &cells) ||
        __builtin_mul_overflow(cells, cols.size(), &cells) || cells != values.size())
      throw std::runtime_error("matrix function of the wrong size");
    auto v = values.get<std::vector<double>>();
    // Taken before bi is moved from, because its size would be unreliable afterwards.
    const int nb = static_cast<int>(bi.size());
    auto f = automation::MakeRef<MatFunc>("", std::move(rows), std::move(cols), nb, std::move(bi));
    f->values = std::move(v);
    return ElementPtr(f);
  });
}

void RegisterFuncClass(const std::string& cls) {
  // The class name is captured by copy because the stored factory outlives this call.
  Element::Register(cls, [cls](const json& j) {
    auto f = automation::MakeRef<Func>(cls, "", 0, 0);
    f->values = j.at("values").get<std::vector<double>>();
    f->index = j.at("index").get<std::vector<double>>();
    // Restores equal lengths: a short index list is padded with zeros and a long one cut to the
    // number of values.
    f->index.resize(f->values.size(), 0.0);
    f->subsystem = j.value("subsystem", std::string());
    f->partner = j.value("partner", std::string());
    return ElementPtr(f);
  });
}

void RegisterVecClass(const std::string& cls) {
  Element::Register(cls, [cls](const json& j) {
    auto f =
        automation::MakeRef<VecFunc>(cls, "", j.at("names").get<std::vector<std::string>>(), 0);
    f->values = j.at("values").get<std::vector<std::vector<double>>>();
    // Each row must match names, which bounds the subsystem index in GetValue. A table with no
    // bands passes.
    for (const auto& row : f->values)
      if (row.size() != f->names.size())
        throw std::runtime_error("vector function of the wrong size");
    return ElementPtr(f);
  });
}

}  // namespace tembra
