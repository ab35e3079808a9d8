// What a worksheet owns beside its cells (drawing, charts, comments) following row inserts
// and sheet copies.
#include "platform/spreadsheet/package.h"
#include "platform/spreadsheet/refshift.h"
#include "platform/spreadsheet/workbook.h"
#include "platform/spreadsheet/xmltext.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

namespace spreadsheet {

namespace {

// Relationship targets of a sheet are relative to its part, or to the sheets' folder
// while it has none.
std::string SheetBase(const std::string& part) {
  return part.empty() ? std::string(kNewSheetFolder) + "sheet.xml" : part;
}

// A 0-based row of a drawing or note anchor, moved like the cell it lies on.
long ShiftedRow0(long row0, int atRow, int count) {
  // atRow is 1-based, hence the + 1: with atRow 5 and count 2, row0 3 stays and row0 4 becomes 6.
  if (row0 + 1 < atRow) return row0;
  // An anchor pushed past the end rests on the last row, where a cell reference would turn into
  // #REF!.
  return std::min<long>(row0 + count, kMaxRows - 1);
}

// Visits matching descendants at every depth, in document order and under any prefix. The callback
// runs before the element's own children are walked, so it may replace the element's text.
template <class F>
void ForElements(pugi::xml_node n, const char* local, F&& f) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (std::strcmp(Local(c.name()), local) == 0) f(c);
    ForElements(c, local, f);
  }
}

// Chart series and labels name their cells in <c:f> formulas.
bool EditChartFormulas(std::string& xml, const std::string& part,
                       const std::function<std::string(const std::string&)>& edit) {
  auto doc = ParseXml(xml, part);
  bool changed = false;
  ForElements(doc->document_element(), "f", [&](pugi::xml_node f) {
    std::string now = edit(f.text().get());
    if (now != f.text().get()) {
      f.text().set(now.c_str());
      changed = true;
    }
  });
  // The XML is written anew only after a real change; otherwise the caller's bytes stay exactly as
  // they were.
  if (changed) xml = Serialize(*doc);
  return changed;
}

bool ShiftDrawing(std::string& xml, const std::string& part, int atRow, int count) {
  auto doc = ParseXml(xml, part);
  bool changed = false;
  // A `by` of zero or more is a distance already worked out; -1 asks for the marker's row to be
  // moved by its own position.
  auto shift = [&](pugi::xml_node marker, long by) {
    pugi::xml_node row = ChildLocal(marker, "row");
    if (!row) return;
    long r0 = row.text().as_llong();
    long moved = by >= 0 ? std::min<long>(r0 + by, kMaxRows - 1) : ShiftedRow0(r0, atRow, count);
    if (moved != r0) {
      row.text().set(static_cast<long long>(moved));
      changed = true;
    }
  };
  for (pugi::xml_node a : doc->document_element().children()) {
    const char* name = Local(a.name());
    std::string editAs = a.attribute("editAs").as_string();
    pugi::xml_node from = ChildLocal(a, "from"), to = ChildLocal(a, "to");
    if (std::strcmp(name, "twoCellAnchor") == 0 && editAs != "absolute") {
      // The distance comes from the top-left marker alone. With atRow 5 and count 3, rows 6 to 9
      // become 9 to 12, while rows 2 to 9 stay put although the insertion lies between them.
      if (editAs == "oneCell") {
        // Moved with its top-left cell, never resized.
        long r0 = ChildLocal(from, "row").text().as_llong();
        long by = ShiftedRow0(r0, atRow, count) - r0;
        shift(from, by);
        shift(to, by);
      } else {
        // Each marker follows its own cell, so an insertion between them stretches the object:
        // with atRow 5 and count 3, rows 2 to 9 become 2 to 12.
        shift(from, -1);
        shift(to, -1);
      }
    } else if (std::strcmp(name, "oneCellAnchor") == 0) {
      // This anchor has one marker and a fixed size, so there is no lower corner to move.
      shift(from, -1);
    }
  }
  if (changed) xml = Serialize(*doc);
  return changed;
}

bool ShiftComments(std::string& xml, const std::string& part, int atRow, int count) {
  auto doc = ParseXml(xml, part);
  bool changed = false;
  ForElements(doc->document_element(), "comment", [&](pugi::xml_node c) {
    pugi::xml_attribute ref = c.attribute("ref");
    std::string now = ShiftRefListRows(ref.value(), atRow, count);
    // A comment without the attribute gives a null handle whose value is empty, so it is left
    // alone.
    if (ref && now != ref.value()) {
      ref.set_value(now.c_str());
      changed = true;
    }
  });
  if (changed) xml = Serialize(*doc);
  return changed;
}

// Note shapes keep their cell in <x:Row> and their box in <x:Anchor> (0-based rows as the
// third and seventh number). VML is often no clean XML, so the text is edited in place.
bool ShiftVml(std::string& vml, int atRow, int count) {
  bool changed = false;
  auto edit = [&](const char* tag, const std::function<std::string(const std::string&)>& f) {
    // The key starts at the colon, so the prefix may be anything: ":Row>" finds <x:Row>.
    const std::string key = std::string(":") + tag + ">";
    for (size_t p = vml.find(key); p != std::string::npos; p = vml.find(key, p + 1)) {
      size_t open = vml.rfind('<', p);
      // The key also matches closing tags such as </x:Row>; the character after the nearest '<'
      // before it tells them apart.
      if (open == std::string::npos || vml[open + 1] == '/') continue;
      size_t start = p + key.size(), end = vml.find('<', start);
      if (end == std::string::npos) break;
      std::string now = f(vml.substr(start, end - start));
      if (now != vml.substr(start, end - start)) {
        // The replaced text lies behind p, so searching on from p + 1 stays right even when the
        // length changes.
        vml.replace(start, end - start, now);
        changed = true;
      }
    }
  };
  // Leading blanks are kept and whatever follows the digits is dropped. Text that does not begin
  // with a digit comes back unchanged.
  auto shiftNumber = [&](const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[b]))) return text;
    long r0 = std::atol(text.c_str() + b);
    return text.substr(0, b) + std::to_string(ShiftedRow0(r0, atRow, count));
  };
  edit("Row", shiftNumber);
  // With atRow 3 and count 2, "1, 15, 4, 2, 3, 15, 8, 4" becomes "1, 15, 6, 2, 3, 15, 10, 4". A
  // list without exactly eight fields is returned as it was.
  edit("Anchor", [&](const std::string& text) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
      fields.push_back(text.substr(from, comma - from));
    fields.push_back(text.substr(from));
    if (fields.size() != 8) return text;
    fields[2] = shiftNumber(fields[2]);
    fields[6] = shiftNumber(fields[6]);
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
    return out;
  });
  return changed;
}

}  // namespace

void CXlsxIo::EditChartParts(CWorkbook& wb,
                             const std::function<std::string(const std::string&)>& edit) {
  CPartStore& store = *wb.m_store;
  // Chart parts are recognised by content type, so without the types there is nothing to go by.
  if (store.Empty() || !wb.m_typesDom) return;
  CContentTypes types(*wb.m_typesDom);
  // Order() returns a reference into the store and the loop calls Put, so the walk goes over a
  // copy.
  const std::vector<std::string> order = store.Order();
  for (const std::string& part : order) {
    if (types.TypeOf(part) != kCtChart) continue;
    std::string xml = store.Get(part);
    if (!xml.empty() && EditChartFormulas(xml, part, edit)) store.Put(part, std::move(xml));
  }
}

// The sheet's relationships lead to its parts, and the ending of each type picks the editor.
// Formulas inside charts are not touched here; EditChartParts handles those.
void CXlsxIo::ShiftParts(CWorksheet& ws, int row, int count) {
  CWorkbook& wb = ws.Workbook();
  CPartStore& store = *wb.m_store;
  if (store.Empty()) return;
  // The sheet's own drawing and notes.
  const std::string base = SheetBase(ws.m_part);
  CRels rels(ws.m_relsXml, RelsPartOf(base));
  for (const Rel& r : rels.All()) {
    if (r.mode == "External") continue;
    const std::string part = ResolveTarget(base, r.target);
    std::string xml = store.Get(part);
    // Get returns empty bytes for a target the package does not hold.
    if (xml.empty()) continue;
    bool changed = false;
    if (r.type.ends_with("/drawing"))
      changed = ShiftDrawing(xml, part, row, count);
    else if (r.type.ends_with("/comments"))
      changed = ShiftComments(xml, part, row, count);
    else if (r.type.ends_with("/vmlDrawing"))
      changed = ShiftVml(xml, row, count);
    if (changed) store.Put(part, std::move(xml));
  }
}

// Copies the parts the sheet owns, each with the tree of parts it refers to, then gives `copy`
// relationships to the new parts. `copy` must already have its final name, since the chart
// formulas are rewritten to it.
std::unordered_set<std::string> CXlsxIo::CopyParts(const CWorksheet& src, CWorksheet& copy) {
  std::unordered_set<std::string> kept;
  CWorkbook& wb = src.Workbook();
  CPartStore& store = *wb.m_store;
  if (src.m_relsXml.empty() || store.Empty()) return kept;
  if (!wb.m_typesDom) wb.m_typesDom = CContentTypes(std::string()).doc;
  CContentTypes types(*wb.m_typesDom);
  // A name held by a sheet entry counts as taken even when the store has no such part.
  auto used = [&](const std::string& name) {
    if (store.Has(name)) return true;
    for (const auto& e : wb.m_entries)
      if (e->m_part == name) return true;
    return false;
  };
  auto rename = [&](const std::string& f) { return RenameSheetRefs(f, src.m_name, copy.m_name); };
  std::map<std::string, std::string> copied;  // old part -> its copy
  std::function<std::string(const std::string&)> copyTree = [&](const std::string& part) {
    auto done = copied.find(part);
    if (done != copied.end()) return done->second;
    size_t dot = part.rfind('.');
    size_t slash = part.rfind('/');
    // A dot before the last slash belongs to a folder name and starts no extension.
    std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                          ? ""
                          : part.substr(dot);
    std::string stem = part.substr(0, part.size() - ext.size());
    while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
    // Trailing digits are gone from the stem by now, so a copy of "chart12.xml" is numbered from
    // the stem "chart" and not "chart12".
    const std::string name = FreshPart(used, stem, ext);
    // Recorded before the relationships are followed: parts that refer to each other would
    // otherwise recurse without end, and a part reached twice would be copied twice.
    copied[part] = name;
    std::string data = store.Get(part);
    const std::string type = types.TypeOf(part);
    // When "Data" is copied as "Data (2)", Data!$B$2 in the chart becomes 'Data (2)'!$B$2.
    // References to other sheets stay.
    if (type == kCtChart) EditChartFormulas(data, part, rename);
    // Stored before the recursion below, so that a nested part with the same stem finds this name
    // taken.
    store.Put(name, std::move(data));
    if (!type.empty()) types.Set(name, type.c_str());
    const std::string relsPart = RelsPartOf(part);
    if (store.Has(relsPart)) {
      CRels in(store.Get(relsPart), relsPart), out;
      for (const Rel& r : in.All()) {
        Rel x = r;
        if (r.mode != "External") {
          // Pictures are shared; what describes the object is copied with it.
          std::string target = ResolveTarget(part, r.target);
          // A target the store lacks is not copied; the relationship goes on naming the same part.
          if (!r.type.ends_with("/image") && store.Has(target)) target = copyTree(target);
          x.target = RelativeTarget(name, target);
        }
        // The id goes over unchanged, because the copied XML still refers to it.
        out.Push(x);
      }
      store.Put(RelsPartOf(name), out.Xml());
    }
    return name;
  };
  const std::string srcBase = SheetBase(src.m_part);
  // The copy has no part name yet, so its targets are written relative to the folder for new
  // sheets.
  const std::string copyBase = SheetBase(std::string());
  CRels in(src.m_relsXml, RelsPartOf(srcBase)), out;
  for (const Rel& r : in.All()) {
    bool owned = r.type.ends_with("/drawing") || r.type.ends_with("/vmlDrawing") ||
                 r.type.ends_with("/comments");
    const std::string target = ResolveTarget(srcBase, r.target);
    // Relationships of other kinds are left out of the copy, and their ids are absent from the
    // returned set.
    if (!owned || r.mode == "External" || !store.Has(target)) continue;
    Rel x = r;
    x.target = RelativeTarget(copyBase, copyTree(target));
    out.Push(x);
    kept.insert(r.id);
  }
  if (!kept.empty()) copy.m_relsXml = out.Xml();
  // The new types were set on a working object, so they are handed back to the workbook and marked
  // for writing.
  if (types.changed) {
    wb.m_typesDom = types.doc;
    wb.m_typesDirty = true;
  }
  return kept;
}

}  // namespace spreadsheet
