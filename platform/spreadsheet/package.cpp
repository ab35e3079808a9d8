/*
 * Opens an .xlsx package from bytes in memory, hands out its parts by name, and edits the
 * relationships and content types that tie them together. CPartStore::Open lists the zip entries
 * without inflating them; Get inflates a part on first use and moves its name from m_raw to
 * m_loaded, so a name sits in one of the two maps. ParseXml turns such bytes into a document, on
 * which CRels and CContentTypes build, and Serialize or CRels::Xml gives text back. Once SetStrict
 * has been called, XML parts get their Strict names rewritten. After a save, Commit makes the
 * store match the file written.
 */
#include "platform/spreadsheet/package.h"

#include "platform/spreadsheet/cell.h"
#include "platform/spreadsheet/xmltext.h"

#include <zip.h>

#include <strings.h>
#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

namespace spreadsheet {

const char* const kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Ends in a slash so that a bare type name can be appended: with "styles" it gives
// ".../relationships/styles", which CRels::ByType("styles") then finds.
const std::string kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const char* const kCtSheet =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
const char* const kCtWorkbook =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
const char* const kCtStyles =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
const char* const kCtSst =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
const char* const kCtDrawing = "application/vnd.openxmlformats-officedocument.drawing+xml";
const char* const kCtChart = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
const char* const kCtTheme = "application/vnd.openxmlformats-officedocument.theme+xml";
const char* const kContentTypes = "[Content_Types].xml";

namespace {

// Strict names and their Transitional twins; longer names first so that a name is
// never replaced by the mapping of its own prefix.
const std::pair<std::string_view, std::string_view> kStrictMap[] = {
    {"http://purl.oclc.org/ooxml/officeDocument/relationships/extendedProperties",
     "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties"},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships/customProperties",
     "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties"},
    {"http://purl.oclc.org/ooxml/officeDocument/extendedProperties",
     "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"},
    {"http://purl.oclc.org/ooxml/officeDocument/customProperties",
     "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties"},
    {"http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes",
     "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships",
     "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
    {"http://purl.oclc.org/ooxml/officeDocument/sharedTypes",
     "http://schemas.openxmlformats.org/officeDocument/2006/sharedTypes"},
    {"http://purl.oclc.org/ooxml/officeDocument/bibliography",
     "http://schemas.openxmlformats.org/officeDocument/2006/bibliography"},
    {"http://purl.oclc.org/ooxml/officeDocument/math",
     "http://schemas.openxmlformats.org/officeDocument/2006/math"},
    {"http://purl.oclc.org/ooxml/spreadsheetml/main",
     "http://schemas.openxmlformats.org/spreadsheetml/2006/main"},
    {"http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing",
     "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"},
    {"http://purl.oclc.org/ooxml/drawingml/chartDrawing",
     "http://schemas.openxmlformats.org/drawingml/2006/chartDrawing"},
    {"http://purl.oclc.org/ooxml/drawingml/lockedCanvas",
     "http://schemas.openxmlformats.org/drawingml/2006/lockedCanvas"},
    {"http://purl.oclc.org/ooxml/drawingml/chart",
     "http://schemas.openxmlformats.org/drawingml/2006/chart"},
    {"http://purl.oclc.org/ooxml/drawingml/diagram",
     "http://schemas.openxmlformats.org/drawingml/2006/diagram"},
    {"http://purl.oclc.org/ooxml/drawingml/picture",
     "http://schemas.openxmlformats.org/drawingml/2006/picture"},
    {"http://purl.oclc.org/ooxml/drawingml/main",
     "http://schemas.openxmlformats.org/drawingml/2006/main"},
    {"http://purl.oclc.org/ooxml/schemaLibrary/main",
     "http://schemas.openxmlformats.org/schemaLibrary/2006/main"},
};

}  // namespace

// Judges by the ending alone, in lower case. It decides which parts StrictToTransitional may
// rewrite, so binary parts such as "xl/media/image1.png" must yield false.
bool IsXmlPart(const std::string& name) {
  return name.ends_with(".xml") || name.ends_with(".rels") || name.ends_with(".vml");
}

// Copies the text between hits unchanged and puts the twin in place of each hit. A hit is a prefix
// match, so what follows the mapped name survives: ".../officeDocument/relationships/worksheet" is
// mapped by its "relationships" entry and keeps "/worksheet".
std::string StrictToTransitional(const std::string& xml) {
  static const std::string_view lead = "http://purl.oclc.org/ooxml/";
  std::string out;
  size_t from = 0;
  for (size_t p = xml.find(lead); p != std::string::npos; p = xml.find(lead, p)) {
    std::string_view rest = std::string_view(xml).substr(p);
    const std::pair<std::string_view, std::string_view>* hit = nullptr;
    // The first match wins, which is why the order of the table matters:
    // "relationships/extendedProperties" has a twin spelled "extended-properties" that the plain
    // "relationships" entry would not produce.
    for (const auto& m : kStrictMap)
      if (rest.starts_with(m.first)) {
        hit = &m;
        break;
      }
    if (!hit) {
      // A name without a twin stays as it is. Stepping past the lead is needed, or find would
      // return the same position for ever.
      p += lead.size();
      continue;
    }
    // Reserved at the first hit, so a text without Strict names costs no allocation here; the
    // extra eighth leaves room for the longer Transitional names.
    if (out.empty()) out.reserve(xml.size() + xml.size() / 8);
    out.append(xml, from, p - from);
    out.append(hit->second);
    // Both positions move behind the Strict name in the input, so replaced text is not searched
    // again. A 45-character name found at 2 leaves p and from at 47.
    p += hit->first.size();
    from = p;
  }
  // A hit sets from to at least the length of a name, so 0 means that nothing was replaced.
  if (from == 0) return xml;
  out.append(xml, from, std::string::npos);
  return out;
}

// The part name serves the error message. Input that is empty or has no root element is refused
// like malformed XML, so callers may use document_element() of the result without a check.
std::unique_ptr<pugi::xml_document> ParseXml(const std::string& bytes, const std::string& part) {
  auto doc = std::make_unique<pugi::xml_document>();
  // Keeping the declaration lets Serialize write it back, and ws_pcdata_single keeps text made of
  // blanks alone, as in "<t> </t>", which the default flags would drop.
  pugi::xml_parse_result r = doc->load_buffer(
      bytes.data(), bytes.size(),
      pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single);
  if (!r || !doc->document_element())
    throw CSpreadsheetError("The workbook is damaged: the part \"" + part +
                            "\" is not well-formed XML (" + r.description() + ").");
  NormalizeMainNamespace(*doc);
  return doc;
}

// Written raw, without indentation, because added white space could become part of the content.
std::string Serialize(const pugi::xml_document& doc) {
  std::ostringstream os;
  doc.save(os, "", pugi::format_raw, pugi::encoding_utf8);
  return os.str();
}

const char* Local(const char* name) {
  // Cell elements ("c", "v", "f", "is") have one- or two-letter names: no search for those.
  if (name[0] != '\0' && name[0] != ':' && (name[1] == '\0' || (name[1] != ':' && name[2] == '\0')))
    return name;
  // The result points into the argument and lives as long as it does: "x:sheet" gives its tail
  // "sheet", a name without a colon comes back whole.
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

// Looks at direct children only and returns the first match, or a null node; pugixml lets callers
// go on reading from a null node, with empty results.
pugi::xml_node ChildLocal(pugi::xml_node n, const char* local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && std::strcmp(Local(c.name()), local) == 0) return c;
  return pugi::xml_node();
}

// The colon is required so that a plain id is not mistaken for a relationship: of id="4"
// r:id="rId2" the second is returned.
pugi::xml_attribute RelIdAttr(pugi::xml_node n) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
    if (std::strchr(a.name(), ':') && std::strcmp(Local(a.name()), "id") == 0) return a;
  return pugi::xml_attribute();
}

// ---- relationships ---------------------------------------------------------------

CRels::CRels(const std::string& xml, const std::string& part) {
  // Empty text stands for a part without relationships and leaves an empty list, not an error.
  if (xml.empty()) return;
  auto doc = ParseXml(xml, part);
  for (pugi::xml_node r : doc->document_element().children())
    if (std::strcmp(Local(r.name()), "Relationship") == 0)
      rels.push_back({r.attribute("Id").as_string(), r.attribute("Type").as_string(),
                      r.attribute("Target").as_string(), r.attribute("TargetMode").as_string()});
  Reindex();
}

// byId holds positions in rels, so it must be rebuilt after an insertion or removal that shifts
// them.
void CRels::Reindex() {
  byId.clear();
  for (size_t i = 0; i < rels.size(); ++i)
    byId.try_emplace(rels[i].id, i);  // the first of a repeated id wins, as before
}

// The pointer leads into the vector: Add, Push and the Remove methods may invalidate it, so copy
// what is needed before calling them.
const Rel* CRels::ById(const std::string& id) const {
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : &rels[it->second];
}

// The slash in front makes the whole last segment count: "sheet" does not match a type ending in
// "/worksheet". With several of one type, the first in list order is returned.
const Rel* CRels::ByType(const std::string& suffix) const {
  for (const Rel& r : rels)
    if (r.type.ends_with("/" + suffix)) return &r;
  return nullptr;
}

std::string CRels::Add(const std::string& type, const std::string& target, bool first) {
  // Starting above the list size skips most ids in the usual numbering. With rId1, rId2 and rId7
  // present, next becomes 4 and rId4 is free; the loop below steps over ids that are taken or
  // kept.
  next = std::max(next, static_cast<int>(rels.size()) + 1);
  while (byId.count("rId" + std::to_string(next)) || kept.count("rId" + std::to_string(next)))
    ++next;
  Rel r{"rId" + std::to_string(next), kRelType + type, target, ""};
  std::string id = r.id;
  // Without `first`, or when no relationship of this type exists, the new one goes to the end.
  auto at = rels.end();
  if (first)
    at = std::find_if(rels.begin(), rels.end(),
                      [&](const Rel& x) { return x.type.ends_with("/" + type); });
  rels.insert(at, std::move(r));
  Reindex();
  return id;
}

// Walks the tree with parent and sibling links instead of recursion, so deep nesting does not use
// up the stack. Values that are no ids, such as that of xml:space, are kept too; that merely
// blocks a few names for Add.
void CRels::KeepNamedIn(pugi::xml_node root) {
  for (pugi::xml_node n = root; n;) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
      if (std::strchr(a.name(), ':') && std::strncmp(a.name(), "xmlns:", 6) != 0)
        kept.insert(a.value());
    // Depth first through the elements.
    if (pugi::xml_node c = n.first_child(); c) {
      n = c;
      continue;
    }
    while (n && n != root && !n.next_sibling()) n = n.parent();
    // Back at the root the walk ends, before its siblings, which do not belong to the part of the
    // tree asked for.
    if (!n || n == root) break;
    n = n.next_sibling();
  }
}

void CRels::Push(Rel r) {
  // Appending shifts no position, so one entry is enough here. It must come before the push, while
  // r still has its id and size() is still the new position.
  byId.try_emplace(r.id, rels.size());
  rels.push_back(std::move(r));
}

// Targets are stored as written in the file, often relative to the source part, so they are
// resolved before the comparison. Unlike RemoveType, this also drops relationships with a kept id.
void CRels::RemoveTarget(const std::string& source, const std::string& part) {
  rels.erase(std::remove_if(rels.begin(), rels.end(),
                            [&](const Rel& r) {
                              // An external target is an address outside the package and must not
                              // be resolved as a part name.
                              return r.mode != "External" &&
                                     ResolveTarget(source, r.target) == part;
                            }),
             rels.end());
  Reindex();
}

void CRels::RemoveType(const std::string& suffix) {
  rels.erase(std::remove_if(
                 rels.begin(), rels.end(),
                 [&](const Rel& r) { return r.type.ends_with("/" + suffix) && !kept.count(r.id); }),
             rels.end());
  Reindex();
}

std::string CRels::Xml() const {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"";
  out += kPkgRelNs;
  out += "\">";
  for (const Rel& r : rels) {
    out += "<Relationship Id=\"" + Escaped(r.id, true) + "\" Type=\"" + Escaped(r.type, true) +
           "\" Target=\"" + Escaped(r.target, true) + "\"";
    // TargetMode is left out when empty, as for the relationships made by Add.
    if (!r.mode.empty()) out += " TargetMode=\"" + Escaped(r.mode, true) + "\"";
    out += "/>";
  }
  return out + "</Relationships>";
}

// ---- content types ---------------------------------------------------------------

CContentTypes::CContentTypes(const std::string& xml) {
  if (xml.empty()) {
    doc = ParseXml(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>",
        kContentTypes);
    // The new list exists in no file yet, so it counts as changed from the start.
    changed = true;
  } else {
    doc = ParseXml(xml, kContentTypes);
    if (std::strcmp(Local(doc->document_element().name()), "Types") != 0)
      throw CSpreadsheetError("The workbook is damaged: its content types are no list of types.");
  }
}

// Makes a deep copy of the tree: edits here do not reach `from`. Copying a CContentTypes object,
// in contrast, shares the document through the shared_ptr.
CContentTypes::CContentTypes(const pugi::xml_document& from)
    : doc(std::make_shared<pugi::xml_document>()) {
  doc->reset(from);
}

// Part names are held without the leading slash that PartName carries: "xl/styles.xml" is looked
// up as "/xl/styles.xml". Setting the type a part already has leaves `changed` alone.
void CContentTypes::Set(const std::string& part, const char* type) {
  std::string name = "/" + part;
  for (pugi::xml_node o : doc->document_element().children("Override"))
    if (name == o.attribute("PartName").as_string()) {
      if (std::strcmp(o.attribute("ContentType").as_string(), type) != 0) {
        // An Override without the attribute reads as an empty type; the attribute must be added
        // first, since set_value on a null attribute does nothing.
        if (!o.attribute("ContentType")) o.append_attribute("ContentType");
        o.attribute("ContentType").set_value(type);
        changed = true;
      }
      return;
    }
  pugi::xml_node o = doc->document_element().append_child("Override");
  o.append_attribute("PartName") = name.c_str();
  o.append_attribute("ContentType") = type;
  changed = true;
}

void CContentTypes::Remove(const std::string& part) {
  std::string name = "/" + part;
  for (pugi::xml_node o : doc->document_element().children("Override"))
    if (name == o.attribute("PartName").as_string()) {
      // The node is gone after this call, so the loop must be left at once rather than advanced
      // from it.
      doc->document_element().remove_child(o);
      changed = true;
      return;
    }
}

std::string CContentTypes::TypeOf(const std::string& part) const {
  std::string name = "/" + part;
  for (pugi::xml_node o : doc->document_element().children("Override"))
    if (name == o.attribute("PartName").as_string()) return o.attribute("ContentType").as_string();
  // Without an Override the extension decides, ignoring case: "xl/media/image1.PNG" uses the
  // Default for "png". A part with neither gives an empty string.
  size_t dot = part.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : part.substr(dot + 1);
  for (pugi::xml_node d : doc->document_element().children("Default"))
    if (strcasecmp(ext.c_str(), d.attribute("Extension").as_string()) == 0)
      return d.attribute("ContentType").as_string();
  return std::string();
}

// Counts up from 1 until a name is free, so gaps are filled: with sheet1 and sheet3 in use the
// result is sheet2. `used` must at some point return false, or the loop does not end.
std::string FreshPart(const std::function<bool(const std::string&)>& used, const std::string& stem,
                      const std::string& ext) {
  for (int k = 1;; ++k) {
    std::string name = stem + std::to_string(k) + ext;
    if (!used(name)) return name;
  }
}

// ---- part store ------------------------------------------------------------------

struct CPartStore::Archive {
  // libzip reads from this buffer without copying it, so it must neither change nor go away while
  // za is open. The destructor body runs before the members are destroyed, which gives the right
  // order.
  std::string bytes;
  zip_t* za = nullptr;
  ~Archive() {
    if (za) zip_discard(za);
  }
};

CPartStore::CPartStore() = default;
CPartStore::~CPartStore() = default;

// The handle is borrowed: it belongs to the archive and must not be closed by the caller. Null for
// a store that was not opened from a file.
zip* CPartStore::Source() const { return m_src ? m_src->za : nullptr; }

void CPartStore::Open(std::string bytes) {
  auto src = std::make_shared<Archive>();
  // The bytes go to their final place before the source is made, because the source keeps their
  // address.
  src->bytes = std::move(bytes);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* s = zip_source_buffer_create(src->bytes.data(), src->bytes.size(), 0, &err);
  if (!s) throw CSpreadsheetError("The file cannot be read.");
  src->za = zip_open_from_source(s, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (!src->za) {
    // A successful open hands the source over to the archive; after a failed one it still belongs
    // to this method and must be freed here.
    zip_source_free(s);
    throw CSpreadsheetError("The file is not a workbook: it is no .xlsx package.");
  }
  zip_int64_t n = zip_get_num_entries(src->za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(src->za, static_cast<zip_uint64_t>(i), 0);
    if (!name)
      throw CSpreadsheetError("The workbook is damaged: an entry of the package cannot be read.");
    std::string part = name;
    // Names ending in a slash are folder entries of the zip and hold no part.
    if (part.empty() || part.back() == '/') continue;
    // The maps are keyed by name, so a second entry of the same name could not be told from the
    // first.
    if (!m_raw.emplace(part, static_cast<std::uint64_t>(i)).second)
      throw CSpreadsheetError("The workbook is damaged: the part \"" + part +
                              "\" is in the package twice.");
    CheckPacked(src->za, static_cast<zip_uint64_t>(i), part);
    m_order.push_back(part);
  }
  m_src = std::move(src);
}

// A part that is never read is copied still packed at every save: an entry that cannot be
// copied so would make each save fail, so it is refused now, by name.
void CPartStore::CheckPacked(zip* za, std::uint64_t index, const std::string& name) {
  // ZIP_FL_COMPRESSED delivers the packed bytes as they are stored, the same way a copy would take
  // them; nothing is inflated here.
  zip_source_t* s = zip_source_zip(za, za, index, ZIP_FL_COMPRESSED, 0, -1);
  bool ok = s && zip_source_open(s) == 0;
  std::string reason;
  if (ok) {
    char chunk[1 << 16];
    zip_int64_t got;
    while ((got = zip_source_read(s, chunk, sizeof chunk)) > 0) {
    }
    // Reading to the end is the test: 0 means the end was reached, a negative count is an error.
    ok = got == 0;
    if (!ok) reason = zip_error_strerror(zip_source_error(s));
    zip_source_close(s);
  } else {
    reason = s ? zip_error_strerror(zip_source_error(s)) : zip_strerror(za);
  }
  if (s) zip_source_free(s);
  if (!ok)
    throw CSpreadsheetError("The workbook is damaged: the part \"" + name + "\" cannot be read (" +
                            reason + ").");
}

// The reference stays valid while other parts are loaded, as map nodes do not move, but Put and
// SetStrict change the text behind it and Commit may remove it. An absent part and an empty one
// look alike here; Has tells them apart.
const std::string& CPartStore::Get(const std::string& name) {
  static const std::string none;
  auto it = m_loaded.find(name);
  if (it != m_loaded.end()) return it->second;
  auto raw = m_raw.find(name);
  if (raw == m_raw.end()) return none;
  zip_t* za = m_src->za;
  zip_stat_t st;
  if (zip_stat_index(za, raw->second, 0, &st) != 0)
    throw CSpreadsheetError("The workbook is damaged: the part \"" + name + "\" cannot be read.");
  const bool sized = (st.valid & ZIP_STAT_SIZE) != 0;
  // With no packed size known, 0 makes the ratio test below refuse whatever grows beyond
  // kRatioFloor.
  const size_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? static_cast<size_t>(st.comp_size) : 0;
  auto tooLarge = [&] {
    return CSpreadsheetError("The workbook is damaged: the part \"" + name + "\" is too large.");
  };
  if (sized && st.size > kMaxPartSize) throw tooLarge();
  zip_file_t* f = zip_fopen_index(za, raw->second, 0);
  if (!f)
    throw CSpreadsheetError("The workbook is damaged: the part \"" + name + "\" cannot be read (" +
                            zip_strerror(za) + ").");
  // The declared size may lie: the buffer grows with what really comes out.
  std::string data;
  // The declared size is trusted for no more than 1 MiB of memory in advance.
  if (sized) data.reserve(std::min<size_t>(st.size, size_t(1) << 20));
  char chunk[1 << 16];
  zip_int64_t got;
  while ((got = zip_fread(f, chunk, sizeof chunk)) > 0) {
    data.append(chunk, static_cast<size_t>(got));
    // Tested after each chunk, so an oversized part is stopped early. The ratio counts above 8 MiB
    // only: 20 MiB unpacked divided by 200 is 104857, so 100000 packed bytes are refused and
    // 110000 pass.
    if (data.size() > kMaxPartSize || m_inflated + data.size() > kMaxPackageSize ||
        (data.size() > kRatioFloor && data.size() / kMaxRatio > packed)) {
      zip_fclose(f);
      throw tooLarge();
    }
  }
  zip_fclose(f);
  if (got < 0 || (sized && data.size() != st.size))
    throw CSpreadsheetError("The workbook is damaged: the part \"" + name + "\" is corrupt.");
  // Counted before the Strict names are replaced, and only once the part is complete: a failed
  // read leaves the total and the entry in m_raw as they were.
  m_inflated += data.size();
  if (m_strict && IsXmlPart(name)) data = StrictToTransitional(data);
  m_raw.erase(raw);
  return m_loaded.emplace(name, std::move(data)).first->second;
}

// A new name goes to the end of the order, a replaced part keeps its place. Has must be asked
// before m_raw is changed, or a part not yet read would be listed twice.
void CPartStore::Put(const std::string& name, std::string data) {
  if (!Has(name)) m_order.push_back(name);
  m_raw.erase(name);
  m_loaded[name] = std::move(data);
}

// Parts read before this call, when the kind of package was not yet known, are converted here; Get
// converts the later ones.
void CPartStore::SetStrict() {
  m_strict = true;
  for (auto& [name, data] : m_loaded)
    if (IsXmlPart(name)) data = StrictToTransitional(data);
}

// Parts missing from `order` are forgotten; the others keep their loaded text or their index into
// the source archive. Texts in `fresh` are moved out, so the caller must not use them afterwards.
void CPartStore::Commit(const std::vector<std::string>& order,
                        std::map<std::string, std::string>& fresh) {
  std::set<std::string> kept(order.begin(), order.end());
  for (auto it = m_loaded.begin(); it != m_loaded.end();)
    it = kept.count(it->first) ? std::next(it) : m_loaded.erase(it);
  for (auto it = m_raw.begin(); it != m_raw.end();)
    it = kept.count(it->first) ? std::next(it) : m_raw.erase(it);
  for (auto& [name, data] : fresh)
    if (kept.count(name)) {
      // The new text replaces the packed entry; left in m_raw, the name would still count as
      // unread and the old bytes would be copied at the next save.
      m_raw.erase(name);
      m_loaded[name] = std::move(data);
    }
  m_order = order;
}

}  // namespace spreadsheet
