// Reading and writing .xlsx packages.
#include "platform/spreadsheet/chartxml.h"
#include "platform/spreadsheet/package.h"
#include "platform/spreadsheet/styles.h"
#include "platform/spreadsheet/workbook.h"
#include "platform/spreadsheet/xmltext.h"

#include <zip.h>
#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <unordered_map>

namespace spreadsheet {

namespace {

// Looks for the prefix that the root binds to kRelNs and returns it without the leading "xmlns:"
// (six characters). When there is none, a new binding is added, so the call can change the
// document and must come before the tree is serialized.
std::string RelPrefix(pugi::xml_node root) {
  for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute())
    if (std::strncmp(a.name(), "xmlns:", 6) == 0 && std::strcmp(a.value(), kRelNs) == 0)
      return a.name() + 6;
  // A file may bind "r" to some other namespace; a letter is then added until the name is unused,
  // so with xmlns:r taken the new binding is xmlns:rr and attributes are written as rr:id.
  std::string p = "r";
  while (root.attribute(("xmlns:" + p).c_str())) p += "r";
  root.append_attribute(("xmlns:" + p).c_str()) = kRelNs;
  return p;
}

// ---- zip -----------------------------------------------------------------------

// A part to pack: its bytes, or an entry of the opened package copied still compressed.
struct OutPart {
  std::string name;
  // Not owned. libzip reads the bytes when the archive is closed, so the string must stay alive
  // and unchanged until Zip returns. When this is null, source and index name the entry to copy
  // instead.
  const std::string* data = nullptr;
  zip_t* source = nullptr;
  zip_uint64_t index = 0;
};

// Builds the archive in a memory buffer and returns its bytes. Entries appear in the order of
// `parts`, and each failure throws after the archive and the buffer have been released, so no
// partial package is returned.
std::string Zip(const std::vector<OutPart>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!out) throw CSpreadsheetError("The workbook cannot be packed.");
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!za) {
    zip_source_free(out);
    throw CSpreadsheetError("The workbook cannot be packed.");
  }
  // The archive took over `out` when it was opened and drops its reference on close or discard.
  // This extra reference keeps the buffer alive so that the finished bytes can be read from it
  // below; it is why the later paths free `out` themselves.
  zip_source_keep(out);
  for (const OutPart& p : parts) {
    // A part with bytes is compressed anew, while an entry of the opened package is copied in its
    // compressed form, without inflating it.
    zip_source_t* s = p.data ? zip_source_buffer(za, p.data->data(), p.data->size(), 0)
                             : zip_source_zip(za, p.source, p.index, ZIP_FL_COMPRESSED, 0, -1);
    zip_int64_t idx = s ? zip_file_add(za, p.name.c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      // libzip takes ownership of a source only when zip_file_add succeeds, so after a failure it
      // has to be freed here.
      if (s) zip_source_free(s);
      zip_discard(za);
      zip_source_free(out);
      throw CSpreadsheetError("The workbook cannot be packed.");
    }
    // Applies to the parts given as bytes; a copied entry keeps the compression it came with.
    // Level 1 trades size for speed.
    if (p.data) zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 1);
  }
  // Packing really happens here: until the close, libzip has just noted what to add. A failed
  // close leaves the archive open, so the message is taken first and the archive is then
  // discarded.
  if (zip_close(za) != 0) {
    std::string msg = zip_strerror(za);
    zip_discard(za);
    zip_source_free(out);
    throw CSpreadsheetError("The workbook cannot be packed: " + msg);
  }
  std::string bytes;
  zip_stat_t st;
  // Any failure to read the buffer back in full leaves `bytes` empty, which the check at the end
  // turns into an exception. An archive always has some bytes, so empty can stand for failure.
  if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
    bytes.resize(st.size);
    zip_int64_t got = zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) bytes.clear();
  }
  zip_source_free(out);
  if (bytes.empty()) throw CSpreadsheetError("The workbook cannot be packed.");
  return bytes;
}

// ---- dates ---------------------------------------------------------------------

long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Counts days from 1970-01-01 in the Gregorian calendar. Years are taken to start in March,
  // which puts the leap day at the end; January and February therefore belong to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The adjustment for negative years makes the division
  // round down, so yoe stays within 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For 1970-01-01 the year is 1969, era 4, yoe 369; doy is (153 * 10 + 2) / 5 = 306 and doe is
  // 134685 + 92 - 3 + 306 = 135080. Then 4 * 146097 + 135080 - 719468 gives 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// ISO date-time text as a serial day number of the 1900 date system.
bool IsoToSerial(const std::string& s, double& out) {
  // Reads a date with or without a time, or a time alone. Fields that the text leaves out stay 0,
  // so a plain date falls on midnight. Returns false, with `out` untouched, when neither form
  // matches or the month or day is out of range.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double sec = 0;
  int n = std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &mo, &d, &h, &mi, &sec);
  // Fewer than three fields means there was no whole date. A bare time becomes a fraction of a
  // day: "12:30:00" gives 45000 / 86400, about 0.5208.
  if (n < 3) {
    n = std::sscanf(s.c_str(), "%d:%d:%lf", &h, &mi, &sec);
    if (n < 2) return false;
    out = (h * 3600.0 + mi * 60.0 + sec) / 86400.0;
    return true;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  // Counting from 1899-12-30 makes serials from March 1900 on come out right: 1900-03-01 is day
  // 61. Earlier dates are one too high, so 1900-01-01 goes from 2 to 1 and 1900-02-28 from 60 to
  // 59; serial 60 is never produced.
  double days = static_cast<double>(DaysFromCivil(y, mo, d) - DaysFromCivil(1899, 12, 30));
  if (days < 61) days -= 1;  // serials before March 1900 skip the day that never was
  out = days + (h * 3600.0 + mi * 60.0 + sec) / 86400.0;
  return true;
}

// Joins the text of a shared string or an inline string in document order. Escapes are resolved
// once on the joined text, not run by run. A null node, as for an inline cell without its <is>,
// gives an empty string.
std::string PlainText(pugi::xml_node si) {
  // Text runs and the plain form; phonetic runs are not part of the value.
  std::string out;
  for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
    const char* n = Local(c.name());
    if (std::strcmp(n, "t") == 0)
      out += c.text().get();
    else if (std::strcmp(n, "r") == 0)
      out += ChildLocal(c, "t").text().get();
  }
  return Unescaped(out);
}

// Turns a node's attributes back into text that can follow a tag name directly, since each one
// starts with a space. Names in `skip` are compared with their prefix and left out, because the
// caller keeps those values in fields of its own.
std::string RawAttrs(pugi::xml_node n, std::initializer_list<const char*> skip) {
  std::string out;
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    bool skipped = false;
    for (const char* s : skip) skipped = skipped || std::strcmp(a.name(), s) == 0;
    if (skipped) continue;
    out += ' ';
    out += a.name();
    out += "=\"";
    // The parser has already decoded the value, so it must be escaped again before it goes between
    // quotes.
    AppendEscaped(out, a.value(), true);
    out += '"';
  }
  return out;
}

// The frame of a sheet that was not read from a package. Its <sheetData/> is the place where Write
// puts the cells.
const char* const kNewSheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<dimension ref=\"A1\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
    "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData/>"
    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
    "footer=\"0.3\"/></worksheet>";

// The frame of a new book's main document. Its <sheets/> is empty because Write fills the list
// from m_entries whenever the book is new.
const char* const kNewWorkbook =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<workbookPr/><bookViews><workbookView/></bookViews><sheets/><calcPr calcId=\"0\"/></workbook>";

// Worksheet children in schema order, to place an element the sheet did not have.
const char* const kSheetOrder[] = {"sheetPr",
                                   "dimension",
                                   "sheetViews",
                                   "sheetFormatPr",
                                   "cols",
                                   "sheetData",
                                   "sheetCalcPr",
                                   "sheetProtection",
                                   "protectedRanges",
                                   "scenarios",
                                   "autoFilter",
                                   "sortState",
                                   "dataConsolidate",
                                   "customSheetViews",
                                   "mergeCells",
                                   "phoneticPr",
                                   "conditionalFormatting",
                                   "dataValidations",
                                   "hyperlinks",
                                   "printOptions",
                                   "pageMargins",
                                   "pageSetup",
                                   "headerFooter",
                                   "rowBreaks",
                                   "colBreaks",
                                   "customProperties",
                                   "cellWatches",
                                   "ignoredErrors",
                                   "smartTags",
                                   "drawing",
                                   "legacyDrawing",
                                   "legacyDrawingHF",
                                   "drawingHF",
                                   "picture",
                                   "oleObjects",
                                   "controls",
                                   "webPublishItems",
                                   "tableParts",
                                   "extLst"};

// Position of an element in the schema order, compared without its prefix. Unknown names rank
// after all known ones, so a known element is placed before them.
int SheetOrder(const char* name) {
  for (int i = 0; i < static_cast<int>(std::size(kSheetOrder)); ++i)
    if (std::strcmp(kSheetOrder[i], Local(name)) == 0) return i;
  return static_cast<int>(std::size(kSheetOrder));
}

// Returns the child, creating it at its schema position if needed: before the first element that
// ranks higher, or at the end. A "cols" missing from a sheet with sheetFormatPr and sheetData thus
// lands between the two. Spreadsheet programs reject sheets whose children are out of order.
pugi::xml_node EnsureSheetChild(pugi::xml_node root, const char* name) {
  pugi::xml_node n = ChildLocal(root, name);
  if (n) return n;
  int want = SheetOrder(name);
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && SheetOrder(c.name()) > want)
      return root.insert_child_before(name, c);
  return root.append_child(name);
}

// The widths set on the sheet, written into its column list: a <col> range that holds a set
// column is split around it, so every other column keeps what the file gave it.
void ApplyColumnWidths(pugi::xml_node root, const std::map<int, double>& widths) {
  // Leaves early so that a sheet without set widths does not gain an empty <cols>, which the
  // schema does not allow.
  if (widths.empty()) return;
  pugi::xml_node cols = EnsureSheetChild(root, "cols");
  char text[32];
  for (const auto& [column, width] : widths) {
    pugi::xml_node at;
    pugi::xml_node after;  // the first <col> that starts beyond the column
    // The scan ends at the range that holds the column or at the first one beyond it, which relies
    // on the ranges being in ascending order. The insertions below keep that order.
    for (pugi::xml_node c = cols.first_child(); c && !at && !after; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || std::strcmp(Local(c.name()), "col") != 0) continue;
      const int lo = c.attribute("min").as_int(), hi = c.attribute("max").as_int();
      if (lo <= column && column <= hi)
        at = c;
      else if (lo > column)
        after = c;
    }
    if (at) {
      const int lo = at.attribute("min").as_int(), hi = at.attribute("max").as_int();
      // The copies take all attributes along, so the neighbours keep their width and style. With
      // min=2 max=6 and column 4 set, the copies become 2 to 3 and 5 to 6, and the original
      // shrinks to 4 alone. A later column such as 5 then finds the right-hand copy and splits it
      // again.
      if (lo < column) cols.insert_copy_before(at, at).attribute("max").set_value(column - 1);
      if (hi > column) cols.insert_copy_after(at, at).attribute("min").set_value(column + 1);
      at.attribute("min").set_value(column);
      at.attribute("max").set_value(column);
    } else {
      // No range covers the column, so it gets one of its own in front of the next range, or at
      // the end when there is none.
      at = after ? cols.insert_child_before(after.name(), after) : cols.append_child("col");
      at.append_attribute("min") = column;
      at.append_attribute("max") = column;
    }
    std::snprintf(text, sizeof text, "%.6g", width);
    if (!at.attribute("width")) at.append_attribute("width");
    at.attribute("width").set_value(text);
    // Without customWidth the width would count as a default one; ReadSheet also ignores widths
    // that lack the flag.
    if (!at.attribute("customWidth")) at.append_attribute("customWidth");
    at.attribute("customWidth").set_value("1");
  }
}

}  // namespace

// ---- reading and writing -------------------------------------------------------

std::unique_ptr<CWorkbook> CXlsxIo::Read(std::string bytes, const std::string& path) {
  // Opening goes from the package to its relationships, the main document, styles, theme and
  // strings, and last to the sheets. The order matters: ReadSheet checks each cell's style and
  // string index against what is loaded by then. Any error throws, and the half-built book is
  // freed with `wb`.
  auto wb = std::unique_ptr<CWorkbook>(new CWorkbook(CWorkbook::Empty{}));
  wb->m_path = path;
  wb->m_hasPath = !path.empty();  // a book made from bytes alone has no file yet
  wb->m_structureDirty = false;
  wb->m_activeDirty = false;
  wb->m_store->Open(std::move(bytes));  // the package keeps the only copy
  CPartStore& store = *wb->m_store;
  auto part = [&](const std::string& name) -> const std::string& { return store.Get(name); };
  if (!store.Has(kContentTypes) || part("_rels/.rels").empty())
    throw CSpreadsheetError(
        "The file is not a workbook: the package has no content types or relationships.");

  CRels root(part("_rels/.rels"), "_rels/.rels");
  const Rel* office = root.ByType("officeDocument");
  if (!office)
    throw CSpreadsheetError("The file is not a workbook: the package names no main document.");
  if (office->type.rfind("http://purl.oclc.org/ooxml/", 0) == 0) {
    // Strict names mapped to their Transitional twins as parts are read; written back as
    // Transitional.
    store.SetStrict();
    // The relationships were parsed before the store began to map names, so they are read again.
    // `office` pointed into the old list and must be looked up anew.
    root = CRels(part("_rels/.rels"), "_rels/.rels");
    office = root.ByType("officeDocument");
    // Makes the next save write the main document from its tree, with the mapped names, even if
    // nobody edits the book.
    wb->m_structureDirty = true;
  }
  // A save rewrites the content types: a broken list is refused now, not at every save.
  wb->m_typesDom = CContentTypes(part(kContentTypes)).doc;
  // Targets in the root relationships are relative to the package itself, hence the empty base.
  // The main document may have any name; the one found here is used for the rest of the book's
  // life.
  wb->m_workbookPart = ResolveTarget("", office->target);
  const std::string& wbXml = part(wb->m_workbookPart);
  if (wbXml.empty())
    throw CSpreadsheetError("The file is not a workbook: the main document \"" +
                            wb->m_workbookPart + "\" is missing.");
  wb->m_workbookDom =
      std::shared_ptr<pugi::xml_document>(ParseXml(wbXml, wb->m_workbookPart).release());
  pugi::xml_node wroot = wb->m_workbookDom->document_element();
  if (std::strcmp(Local(wroot.name()), "workbook") != 0)
    throw CSpreadsheetError("The file is not a workbook: its main document is no spreadsheet.");
  // The attribute states which variant of the format the file follows. Saves are Transitional, so
  // it is removed and the main document is marked for rewriting.
  if (wroot.attribute("conformance")) {
    wroot.remove_attribute("conformance");
    wb->m_structureDirty = true;
  }
  const std::string relsPart = RelsPartOf(wb->m_workbookPart);
  CRels rels(part(relsPart), relsPart);
  // The first relationship of a type whose part is there: a stale one before it must not hide
  // the part.
  auto present = [&](const char* type) -> const Rel* {
    // When no relationship of the type leads to a part with content, the first one is still
    // returned. The callers therefore test the part again and clear its stored name if it is
    // empty, which tells Write to pick a place for it.
    const Rel* first = nullptr;
    for (const Rel& r : rels.All())
      if (r.type.ends_with(std::string("/") + type) && r.mode != "External") {
        if (!first) first = &r;
        if (!part(ResolveTarget(wb->m_workbookPart, r.target)).empty()) return &r;
      }
    return first;
  };

  if (const Rel* r = present("styles")) {
    wb->m_stylesPart = ResolveTarget(wb->m_workbookPart, r->target);
    if (!part(wb->m_stylesPart).empty())
      wb->m_styles = std::make_unique<CStyles>(part(wb->m_stylesPart));
    else
      wb->m_stylesPart.clear();
  }
  // Comes after the styles, because SetTheme has to reach the CStyles object that the step above
  // may just have put in place.
  if (const Rel* r = present("theme")) {
    const std::string& xml = part(ResolveTarget(wb->m_workbookPart, r->target));
    if (!xml.empty()) wb->m_styles->SetTheme(xml);
  }
  if (const Rel* r = present("sharedStrings")) {
    wb->m_sstPart = ResolveTarget(wb->m_workbookPart, r->target);
    const std::string& xml = part(wb->m_sstPart);
    if (!xml.empty()) {
      auto doc = ParseXml(xml, wb->m_sstPart);
      for (pugi::xml_node si = doc->document_element().first_child(); si; si = si.next_sibling()) {
        if (std::strcmp(Local(si.name()), "si") != 0) continue;
        // Cells name strings by position, so each <si> takes a slot, even an empty or repeated
        // one, and the two vectors must keep equal length.
        wb->m_sharedStrings.push_back(PlainText(si));
        // A single <t> can be rebuilt from its text, so its XML is stored as empty. Anything else,
        // such as formatted runs or phonetic text, keeps its raw XML, because the plain text would
        // lose it on the next save.
        bool plain = si.first_child() == si.last_child() &&
                     std::strcmp(Local(si.first_child().name()), "t") == 0;
        std::string raw;
        if (!plain) {
          std::ostringstream os;
          si.print(os, "", pugi::format_raw);
          raw = os.str();
        }
        wb->m_sharedStringXml.push_back(std::move(raw));
      }
    } else {
      wb->m_sstPart.clear();
    }
  }

  // One part per sheet: a part named twice would lose one sheet's edits, one that is the
  // book's own styles or strings would be overwritten by them.
  std::unordered_map<std::string, std::string> owners{{wb->m_workbookPart, "the workbook"}};
  if (!wb->m_stylesPart.empty()) owners.emplace(wb->m_stylesPart, "the styles");
  if (!wb->m_sstPart.empty()) owners.emplace(wb->m_sstPart, "the shared strings");
  pugi::xml_node sheets = ChildLocal(wroot, "sheets");
  for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
    if (std::strcmp(Local(s.name()), "sheet") != 0) continue;
    auto ws = std::unique_ptr<CWorksheet>(new CWorksheet(wb.get()));
    ws->m_name = s.attribute("name").as_string();
    ws->m_sheetId = s.attribute("sheetId").as_uint();
    ws->m_state = s.attribute("state").as_string();
    ws->m_relId = RelIdAttr(s).as_string();
    const Rel* r = rels.ById(ws->m_relId);
    if (!r)
      throw CSpreadsheetError("The workbook is damaged: the sheet \"" + ws->m_name +
                              "\" has no part.");
    // The map remembers who has each part, so that a clash can be reported by name: two <sheet>
    // entries that resolve to the same worksheet part stop the open here.
    ws->m_part = ResolveTarget(wb->m_workbookPart, r->target);
    auto [owner, fresh] = owners.emplace(ws->m_part, "the sheet \"" + ws->m_name + "\"");
    // An entry on the styles' or strings' own relationship is no sheet we read or write.
    const bool onBookPart = !r->type.ends_with("/worksheet") &&
                            (ws->m_part == wb->m_stylesPart || ws->m_part == wb->m_sstPart);
    if (!fresh && !onBookPart)
      throw CSpreadsheetError("The workbook is damaged: the sheet \"" + ws->m_name +
                              "\" is stored in the part of " + owner->second + ".");
    // The sheet equals its stored part now. While that holds, Write leaves it out and the part is
    // copied as it is.
    ws->m_dirty = false;
    if (!r->type.ends_with("/worksheet")) {
      // The content of such an entry is not parsed; name, state and relationship are kept so that
      // the entry stays in the tab order and in the sheet list.
      ws->m_opaque = true;
      ws->m_opaqueType = r->type;
    } else {
      const std::string& xml = part(ws->m_part);
      if (xml.empty())
        throw CSpreadsheetError("The workbook is damaged: the part of the sheet \"" + ws->m_name +
                                "\" is missing.");
      ReadSheet(*wb, *ws, xml);
      ws->m_relsXml = part(RelsPartOf(ws->m_part));
    }
    wb->m_entries.push_back(std::move(ws));
  }
  if (wb->Count() == 0) throw CSpreadsheetError("The workbook has no worksheet.");
  // A Strict package's XML parts are converted, so inflated, when saved: one that cannot be
  // read must stop the open, not every save.
  if (store.Strict())
    for (const std::string& name : std::vector<std::string>(store.Order()))
      if (IsXmlPart(name)) store.Get(name);
  pugi::xml_node view = ChildLocal(ChildLocal(wroot, "bookViews"), "workbookView");
  // activeTab counts all entries, including those that are no worksheets, just as m_activeEntry
  // does. A missing, negative or too large value selects the first entry.
  int active = view.attribute("activeTab").as_int();
  wb->m_activeEntry = active >= 0 && active < static_cast<int>(wb->m_entries.size()) ? active : 0;
  return wb;
}

// Moves the cells from the XML into m_rows and keeps the rest of the sheet as a tree without
// cells. Write later joins the two again, so elements this code does not know survive an edit.
void CXlsxIo::ReadSheet(CWorkbook& wb, CWorksheet& ws, const std::string& xml) {
  std::shared_ptr<pugi::xml_document> dom(ParseXml(xml, ws.m_part).release());
  pugi::xml_node root = dom->document_element();
  pugi::xml_node data = ChildLocal(root, "sheetData");
  // Style indexes at or past this count fall back to 0, the default format, so the styles table is
  // never asked for an entry it lacks.
  const std::uint32_t nStyles = wb.m_styles->Count();
  int rowNo = 0;
  for (pugi::xml_node rn = data.first_child(); rn; rn = rn.next_sibling()) {
    if (std::strcmp(Local(rn.name()), "row") != 0) continue;
    pugi::xml_attribute ra = rn.attribute("r");
    // The row number is optional in the format: a row without one follows the row before. Numbers
    // must rise strictly, which also rules out duplicates and makes the insertion at the end of
    // the map below both cheap and certain to add a new row.
    int r = ra ? ra.as_int() : rowNo + 1;
    if (r < 1 || r > kMaxRows || r <= rowNo)
      throw CSpreadsheetError("The workbook is damaged: the sheet \"" + ws.m_name +
                              "\" has rows out of order.");
    rowNo = r;
    CRow& row = ws.m_rows.try_emplace(ws.m_rows.end(), r)->second;
    row.customFormat = rn.attribute("customFormat").as_bool();
    row.style = rn.attribute("s").as_uint();
    if (row.style >= nStyles) row.style = 0;
    // Keeps attributes such as height and visibility as text. Spans are dropped, since edits can
    // change them and the format treats them as optional; the others left out have fields of their
    // own.
    row.attrs = RawAttrs(rn, {"r", "spans", "s", "customFormat"});
    int colNo = 0;
    for (pugi::xml_node cn = rn.first_child(); cn; cn = cn.next_sibling()) {
      if (std::strcmp(Local(cn.name()), "c") != 0) continue;
      // A cell without a reference sits just right of the one before it; a reference overrides
      // both values.
      int cr = r, cc = colNo + 1;
      // One pass over the attributes and children: this loop runs once per cell.
      pugi::xml_attribute refA, styleA, typeA;
      for (pugi::xml_attribute a = cn.first_attribute(); a; a = a.next_attribute()) {
        const char* an = a.name();
        // The three attributes wanted have one-letter names, so a name of any other length is
        // passed over without a string comparison.
        if (an[0] != '\0' && an[1] == '\0') {
          if (an[0] == 'r')
            refA = a;
          else if (an[0] == 's')
            styleA = a;
          else if (an[0] == 't')
            typeA = a;
        }
      }
      pugi::xml_node f, v, is;
      for (pugi::xml_node ch = cn.first_child(); ch; ch = ch.next_sibling()) {
        const char* ln = Local(ch.name());
        if (ln[0] == 'v' && ln[1] == '\0')
          v = ch;
        else if (ln[0] == 'f' && ln[1] == '\0')
          f = ch;
        else if (ln[0] == 'i' && ln[1] == 's' && ln[2] == '\0')
          is = ch;
      }
      if (refA && !ParseCellRef(refA.as_string(), cr, cc))
        throw CSpreadsheetError("The workbook is damaged: the sheet \"" + ws.m_name +
                                "\" has a bad cell reference \"" + refA.as_string() + "\".");
      // The reference has to agree with its row and lie to the right of the cell before. In row 3,
      // "B4" is refused, and so is a second "B3".
      if (cr != r || cc <= colNo)
        throw CSpreadsheetError("The workbook is damaged: the sheet \"" + ws.m_name +
                                "\" has cells out of order.");
      if (cc > kMaxColumns)
        throw CSpreadsheetError("The workbook is damaged: the sheet \"" + ws.m_name +
                                "\" has cells past the last column.");
      colNo = cc;
      CCell& cell = row.cells.try_emplace(row.cells.end(), cc)->second;
      cell.style = styleA.as_uint();
      if (cell.style >= nStyles) cell.style = 0;
      const std::string_view t = typeA.as_string();
      if (f) {
        cell.hasFormula = true;
        cell.formula = Unescaped(f.text().get());
        // Kept as text because a formula's attributes say whether it is shared or an array and
        // which range it covers; WriteRows puts them back unchanged.
        cell.formulaAttrs = RawAttrs(f, {});
      }
      const char* vt = v.text().get();
      // Text cells are exempt, because for them an empty value is a real empty string. vt still
      // points at the empty text in the tree, so it stays usable after v is cleared.
      if (v && *vt == '\0' && t != "str" && t != "inlineStr")
        v = pugi::xml_node();  // an empty value is no value (formulas not yet calculated)
      if (t == "s") {
        // A string cell without an index keeps its style but gets no value.
        if (!v) continue;
        char* end = nullptr;
        unsigned long idx = std::strtoul(vt, &end, 10);
        // Catches text without digits as well as an index past the table. A negative number wraps
        // round to a huge one in strtoul and fails the same test.
        if (end == vt || idx >= wb.m_sharedStrings.size())
          throw CSpreadsheetError("The workbook is damaged: a cell of the sheet \"" + ws.m_name +
                                  "\" names a shared string that does not exist.");
        cell.type = CellType::Text;
        cell.text = wb.m_sharedStrings[idx];
        // Remembering the slot lets WriteRows send an unedited cell back to the same entry, and so
        // keep formatted text that cell.text alone does not hold.
        cell.sst = static_cast<std::int32_t>(idx);
      } else if (t == "inlineStr") {
        cell.type = CellType::Text;
        cell.text = PlainText(is);
      } else if (t == "str") {
        if (v) {
          cell.type = CellType::Text;
          cell.text = Unescaped(vt);
        }
      } else if (t == "b") {
        if (v) {
          cell.type = CellType::Bool;
          cell.number = std::strtod(vt, nullptr) != 0.0 ? 1.0 : 0.0;
        }
      } else if (t == "e") {
        cell.type = CellType::Error;
        cell.text = Unescaped(vt);
      } else if (t == "d") {
        // The date becomes an ordinary number here, and WriteRows writes it as one; the date type
        // is not restored on save.
        if (v && IsoToSerial(vt, cell.number)) cell.type = CellType::Number;
      } else if (v) {
        if (!ParseNumber(vt, cell.number))
          throw CSpreadsheetError("The workbook is damaged: the cell " + CellRef(cr, cc) +
                                  " of the sheet \"" + ws.m_name + "\" holds no number.");
        cell.type = CellType::Number;
      }
    }
  }
  // The cells now live in m_rows. Emptying the node saves memory and leaves <sheetData> as the
  // bare slot that Write expects.
  if (data) data.remove_children();
  for (pugi::xml_node col : ChildLocal(root, "cols").children()) {
    if (std::strcmp(Local(col.name()), "col") != 0) continue;
    // Clamping keeps ranges within the sheet. If max is missing it reads as 0, which gives lo >
    // hi, and the range is ignored.
    int lo = std::max(1, col.attribute("min").as_int()),
        hi = std::min(kMaxColumns, col.attribute("max").as_int());
    const double width = col.attribute("width").as_double();
    // Takes widths that were set on purpose; others count as default. A width above
    // kMaxColumnWidth is cut to it, so 300 is remembered as 255, while the tree keeps the value as
    // read.
    if (lo <= hi && std::isfinite(width) && width > 0.0 && col.attribute("customWidth").as_bool())
      ws.m_readWidths.push_back({lo, hi, std::min(width, kMaxColumnWidth)});
    if (!col.attribute("style")) continue;
    std::uint32_t style = col.attribute("style").as_uint();
    // Style 0 is what a column without an entry has anyway, so it is not stored.
    if (lo <= hi && style != 0 && style < nStyles) ws.m_columnStyles.push_back({lo, hi, style});
  }
  std::sort(ws.m_columnStyles.begin(), ws.m_columnStyles.end(),
            [](const auto& a, const auto& b) { return a.min < b.min; });
  for (pugi::xml_node v : ChildLocal(root, "sheetViews").children())
    if (v.attribute("tabSelected").as_bool()) ws.m_tabSelected = true;
  ws.m_dom = std::move(dom);
}

// Appends the rows as XML text, in ascending row and column order because both maps are sorted.
// Strings not yet in the table are added to `sst` and `slots`, which the caller passes on from
// sheet to sheet, so the string part must be written after the last sheet.
void CXlsxIo::WriteRows(const CWorksheet& ws, std::string& out, std::vector<std::string>& sst,
                        std::unordered_map<std::string, std::uint32_t>& slots) {
  out.reserve(out.size() + ws.m_rows.size() * 64);
  char num[32];
  for (const auto& [r, row] : ws.m_rows) {
    // A row without cells, format or attributes says nothing and is left out.
    if (row.cells.empty() && !row.customFormat && row.attrs.empty()) continue;
    out += "<row r=\"";
    out += std::to_string(r);
    out += '"';
    if (row.customFormat) {
      out += " s=\"" + std::to_string(row.style) + "\" customFormat=\"1\"";
    }
    out += row.attrs;
    out += '>';
    for (const auto& [c, cell] : row.cells) {
      out += "<c r=\"";
      out += ColumnLetters(c);
      out += std::to_string(r);
      out += '"';
      if (cell.style) out += " s=\"" + std::to_string(cell.style) + "\"";
      // A number no file can hold (set on the cell directly) goes out as #NUM!.
      const bool badNumber = cell.type == CellType::Number && !std::isfinite(cell.number);
      switch (cell.type) {
        // The result of a text formula is stored in the cell itself; other text goes through the
        // shared strings, and its <v> holds a slot number.
        case CellType::Text: out += cell.hasFormula ? " t=\"str\"" : " t=\"s\""; break;
        case CellType::Bool: out += " t=\"b\""; break;
        case CellType::Error: out += " t=\"e\""; break;
        case CellType::Number:
          if (badNumber) out += " t=\"e\"";
          break;
        default: break;
      }
      out += '>';
      if (cell.hasFormula) {
        out += "<f";
        out += cell.formulaAttrs;
        if (cell.formula.empty()) {
          out += "/>";
        } else {
          out += '>';
          AppendEscaped(out, cell.formula, false);
          out += "</f>";
        }
      }
      switch (cell.type) {
        case CellType::Number: {
          if (badNumber) {
            out += "<v>#NUM!</v>";
            break;
          }
          // Gives the shortest text that reads back as the same double, whatever the locale. A
          // double needs at most 24 characters in this form, so the buffer is large enough.
          // Infinities and NaN were sorted out above.
          auto res = std::to_chars(num, num + sizeof num, cell.number);
          out += "<v>";
          out.append(num, res.ptr);
          out += "</v>";
          break;
        }
        case CellType::Bool: out += cell.number != 0.0 ? "<v>1</v>" : "<v>0</v>"; break;
        case CellType::Error:
          out += "<v>";
          AppendEscaped(out, cell.text, false);
          out += "</v>";
          break;
        case CellType::Text:
          out += "<v>";
          if (cell.hasFormula) {
            AppendEscaped(out, cell.text, false);
          } else {
            std::uint32_t slot;
            // The slot read from the file is used again only while its text still equals the
            // cell's. After an edit the two differ, and the cell looks for another slot.
            if (cell.sst >= 0 && static_cast<size_t>(cell.sst) < sst.size() &&
                sst[cell.sst] == cell.text) {
              slot = static_cast<std::uint32_t>(cell.sst);
            } else {
              // With three strings in the table, a new text gets slot 3, and the next cell with
              // the same text finds it in the map. The map is filled without the formatted
              // entries, so new plain text does not pick up someone else's formatting.
              auto [it, added] =
                  slots.try_emplace(cell.text, static_cast<std::uint32_t>(sst.size()));
              if (added) sst.push_back(cell.text);
              slot = it->second;
            }
            out += std::to_string(slot);
          }
          out += "</v>";
          break;
        case CellType::Empty: break;
      }
      out += "</c>";
    }
    out += "</row>";
  }
}

namespace {

// Shapes already on a drawing, so that new ones get fresh ids.
int MaxShapeId(const std::string& drawingXml) {
  // Starts at 1, so the first shape on an empty drawing gets id 2. With ids 2 and 5 present the
  // result is 5 and the next chart gets 6.
  int m = 1;
  for (size_t p = drawingXml.find("cNvPr"); p != std::string::npos;
       p = drawingXml.find("cNvPr", p + 5)) {
    // This is a plain text search, which may also land on another kind of id. Text such as "rId1"
    // counts as 0, and a larger number merely leaves a gap.
    size_t id = drawingXml.find("id=\"", p);
    if (id != std::string::npos) m = std::max(m, std::atoi(drawingXml.c_str() + id + 4));
  }
  return m;
}

}  // namespace

// Packs the book and returns the bytes. All changes go into copies and into `fresh` and `dropped`;
// the book's own names, trees and dirty flags are updated by the function put into `commit`. With
// a null `commit` they stay as they are, and a later save writes the same changes again.
std::string CXlsxIo::Write(CWorkbook& wb, std::function<void()>* commit) {
  CPartStore& store = *wb.m_store;
  std::map<std::string, std::string> fresh;  // parts written anew
  std::set<std::string> dropped;
  // Reads a part as this save will leave it: the new version first, nothing for a dropped part,
  // else the stored one. Code below that follows relationships must use it rather than the store.
  auto current = [&](const std::string& name) -> const std::string& {
    static const std::string none;
    auto f = fresh.find(name);
    if (f != fresh.end()) return f->second;
    if (dropped.count(name)) return none;
    return store.Get(name);
  };
  std::set<std::string> sheetParts;
  for (const auto& e : wb.m_entries) sheetParts.insert(e->m_part);
  // Names of dropped parts still count as taken, because the store has them until the commit; a
  // new part does not reuse such a name in the same save.
  auto used = [&](const std::string& name) {
    return store.Has(name) || fresh.count(name) || sheetParts.count(name);
  };
  // The usual name of a part when it is free, else a fresh one beside it.
  auto freeName = [&](const std::string& stem, const std::string& ext) {
    return used(stem + ext) ? FreshPart(used, stem, ext) : stem + ext;
  };

  // An empty store means the book was never read or saved, so the package's basic parts have to be
  // made here.
  const bool isNew = store.Empty();
  CContentTypes ct = wb.m_typesDom ? CContentTypes(*wb.m_typesDom) : CContentTypes(std::string());
  // Carries over a change made to the content types before this call, so that they are written
  // even if nothing below changes them.
  ct.changed = ct.changed || wb.m_typesDirty;
  CRels rootRels(current("_rels/.rels"), "_rels/.rels");
  if (isNew) {
    rootRels.Push({"rId1", kRelType + "officeDocument", wb.m_workbookPart, ""});
    rootRels.Push(
        {"rId2",
         "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
         "docProps/core.xml", ""});
    rootRels.Push({"rId3", kRelType + "extended-properties", "docProps/app.xml", ""});
    fresh["_rels/.rels"] = rootRels.Xml();
    fresh["docProps/core.xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<cp:coreProperties "
        "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"></cp:coreProperties>";
    fresh["docProps/app.xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Properties "
        "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "extended-properties\"><Application>QELSO</Application></Properties>";
    ct.Set("docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
    ct.Set("docProps/app.xml",
           "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  }
  ct.Set(wb.m_workbookPart, kCtWorkbook);

  std::shared_ptr<pugi::xml_document> wbDom = std::make_shared<pugi::xml_document>();
  if (wb.m_workbookDom)
    wbDom->reset(*wb.m_workbookDom);
  else
    wbDom->reset(*ParseXml(kNewWorkbook, wb.m_workbookPart));
  bool wbChanged = isNew || wb.m_structureDirty || wb.m_activeDirty;
  const std::string relsPart = RelsPartOf(wb.m_workbookPart);
  CRels rels(current(relsPart), relsPart);
  // Ids that the workbook names (its sheet entries above all) are never reused.
  rels.KeepNamedIn(wbDom->document_element());
  // Entries are protected as well as the ids in the tree, since the tree still shows the sheet
  // list as it was last read or saved.
  for (const auto& e : wb.m_entries) rels.Keep(e->m_relId);
  bool relsChanged = isNew;
  if (isNew) {
    // Fonts and charts name theme colours: without a theme readers guess them.
    const std::string themePart = "xl/theme/theme1.xml";
    fresh[themePart] = DefaultThemeXml();
    rels.Add("theme", RelativeTarget(wb.m_workbookPart, themePart));
    ct.Set(themePart, kCtTheme);
  }

  for (const CWorkbook::RemovedSheet& removed : wb.m_removedParts) {
    const std::string& gone = removed.part;
    if (gone.empty()) continue;
    // A deleted entry may have pointed at a part that something else still needs, such as the
    // styles or another entry's part. Such a part stays.
    bool stillUsed = gone == wb.m_stylesPart || gone == wb.m_sstPart;
    for (const auto& e : wb.m_entries) stillUsed = stillUsed || e->m_part == gone;
    if (stillUsed) continue;
    dropped.insert(gone);
    dropped.insert(RelsPartOf(gone));
    ct.Remove(gone);
    rels.RemoveTarget(wb.m_workbookPart, gone);
    relsChanged = true;
  }
  if (!wb.m_removedParts.empty()) {
    // Parts that only a deleted sheet used (its drawing, charts, comments) go with it.
    auto targets = [&](const std::string& part, const CRels& r, std::vector<std::string>& out) {
      for (const Rel& x : r.All())
        if (x.mode != "External") out.push_back(ResolveTarget(part, x.target));
    };
    auto relsOf = [&](const std::string& part) {
      // The workbook's relationships come from the edited list in memory, where the links to
      // deleted sheets are already gone; the stored text still has them and would make those
      // sheets look reachable.
      return part == wb.m_workbookPart ? rels : CRels(current(RelsPartOf(part)), RelsPartOf(part));
    };
    std::set<std::string> orphans;
    std::vector<std::string> todo;
    for (const CWorkbook::RemovedSheet& gone : wb.m_removedParts) {
      // A sheet never saved had its parts beside the sheets' folder.
      const std::string base =
          gone.part.empty() ? std::string(kNewSheetFolder) + "sheet.xml" : gone.part;
      targets(base, CRels(gone.relsXml, RelsPartOf(base)), todo);
    }
    while (!todo.empty()) {
      std::string p = todo.back();
      todo.pop_back();
      // Following a part only on its first visit ends the walk even when parts refer to each other
      // in a circle.
      if (orphans.insert(p).second) targets(p, CRels(current(RelsPartOf(p)), RelsPartOf(p)), todo);
    }
    std::set<std::string> reachable;
    targets("", rootRels, todo);
    while (!todo.empty()) {
      std::string p = todo.back();
      todo.pop_back();
      if (!dropped.count(p) && reachable.insert(p).second) targets(p, relsOf(p), todo);
    }
    // Drops a part only if it is in the first set and missing from the second. Parts that nothing
    // refers to, but that no deleted sheet used, are left alone.
    for (const std::string& p : orphans)
      if (!reachable.count(p)) {
        dropped.insert(p);
        dropped.insert(RelsPartOf(p));
        ct.Remove(p);
      }
  }

  // Per sheet: what a commit must record after the file is safely written.
  struct SheetUpdate {
    CWorksheet* ws;
    std::string part, relId, relsXml;
    std::uint32_t sheetId;
    // The sheet without its cells, as saved; the commit makes it the sheet's m_dom.
    std::shared_ptr<pugi::xml_document> dom;
  };
  std::vector<SheetUpdate> updates;
  std::uint32_t maxSheetId = 0;
  // New sheets are numbered from the highest id in use: with sheets 1 and 4, the next one gets 5.
  for (const auto& e : wb.m_entries) maxSheetId = std::max(maxSheetId, e->m_sheetId);

  std::vector<std::string> sst = wb.m_sharedStrings;
  std::unordered_map<std::string, std::uint32_t> slots;
  // Slots with raw XML stay out of the map, so new plain text cannot be pointed at a formatted
  // entry. When a text occurs twice, the first slot wins.
  for (size_t i = 0; i < sst.size(); ++i)
    if (wb.m_sharedStringXml[i].empty()) slots.try_emplace(sst[i], static_cast<std::uint32_t>(i));
  bool anySheetWritten = false;

  for (int pos = 0; pos < static_cast<int>(wb.m_entries.size()); ++pos) {
    CWorksheet& ws = *wb.m_entries[pos];
    if (ws.m_opaque) continue;
    bool isNewSheet = ws.m_part.empty();
    // Clean sheets and entries that are no worksheets are not written here; their parts reach the
    // package as stored.
    if (!ws.m_dirty && !isNewSheet) continue;
    SheetUpdate u{&ws, ws.m_part, ws.m_relId, ws.m_relsXml, ws.m_sheetId, nullptr};
    if (isNewSheet) {
      // A new sheet's relationships (a copy's drawing and comments) are relative to this folder.
      u.part = FreshPart(used, std::string(kNewSheetFolder) + "sheet", ".xml");
      u.relId = rels.Add("worksheet", RelativeTarget(wb.m_workbookPart, u.part));
      u.sheetId = ++maxSheetId;
      relsChanged = true;
      wbChanged = true;
      // Creates an empty entry, so that FreshPart sees the name as used until the finished XML
      // replaces it below.
      fresh[u.part];  // reserve the name
    }
    ct.Set(u.part, kCtSheet);
    u.dom = std::make_shared<pugi::xml_document>();
    if (ws.m_dom)
      u.dom->reset(*ws.m_dom);
    else
      u.dom->reset(*ParseXml(kNewSheet, u.part));
    pugi::xml_node root = u.dom->document_element();
    // The dimension is worked out anew from the cells: cells from B2 to D10 give "B2:D10", a lone
    // C3 gives "C3", and a sheet without used cells gives "A1".
    pugi::xml_node dim = EnsureSheetChild(root, "dimension");
    int maxRow = ws.MaxRow(), maxCol = ws.MaxColumn();
    // minCol starts at the last column and falls to the smallest first column of any row with
    // cells.
    int minRow = ws.m_rows.empty() ? 1 : ws.m_rows.begin()->first, minCol = kMaxColumns;
    for (const auto& [r, row] : ws.m_rows)
      if (!row.cells.empty()) minCol = std::min(minCol, row.cells.begin()->first);
    std::string ref = maxRow == 0 ? "A1"
                                  : CellRef(minRow, minCol) + (maxRow == minRow && maxCol == minCol
                                                                   ? ""
                                                                   : ":" + CellRef(maxRow, maxCol));
    if (!dim.attribute("ref")) dim.append_attribute("ref");
    dim.attribute("ref").set_value(ref.c_str());
    pugi::xml_node views = EnsureSheetChild(root, "sheetViews");
    if (!views.first_child())
      views.append_child("sheetView").append_attribute("workbookViewId") = 0;
    pugi::xml_node view = views.first_child();
    if (ws.m_tabSelected) {
      if (!view.attribute("tabSelected")) view.append_attribute("tabSelected");
      view.attribute("tabSelected").set_value(1);
    } else {
      view.remove_attribute("tabSelected");
    }

    // Set widths are not cleared by a commit, so they are applied again at each later save of the
    // sheet. By then each such column has a range of its own, and the same value is written over
    // itself.
    ApplyColumnWidths(root, ws.m_columnWidths);

    if (!ws.m_newCharts.empty()) {
      CRels sheetRels(u.relsXml, RelsPartOf(u.part));
      sheetRels.KeepNamedIn(root);
      std::string drawingPart;
      pugi::xml_node drawingEl = ChildLocal(root, "drawing");
      // New charts join the drawing the sheet already has. If it has none, or the one it names has
      // no content, a new drawing is made and the sheet's element is pointed at it.
      if (drawingEl) {
        const Rel* r = sheetRels.ById(RelIdAttr(drawingEl).as_string());
        if (r) drawingPart = ResolveTarget(u.part, r->target);
      }
      std::string drawingXml = drawingPart.empty() ? std::string() : current(drawingPart);
      if (drawingXml.empty()) {
        drawingPart = FreshPart(used, "xl/drawings/drawing", ".xml");
        std::string id = sheetRels.Add("drawing", RelativeTarget(u.part, drawingPart));
        if (!drawingEl) drawingEl = EnsureSheetChild(root, "drawing");
        pugi::xml_attribute a = RelIdAttr(drawingEl);
        if (!a) a = drawingEl.append_attribute((RelPrefix(root) + ":id").c_str());
        a.set_value(id.c_str());
        drawingXml = DrawingPartXml("");
      }
      const std::string drawingRelsPart = RelsPartOf(drawingPart);
      CRels drawingRels(current(drawingRelsPart), drawingRelsPart);
      pugi::xml_document drawingDom;
      // Ids that the drawing's own XML mentions are held back, so a new chart cannot be given one
      // of them. If the XML does not parse, this step is skipped.
      if (drawingDom.load_string(drawingXml.c_str()))
        drawingRels.KeepNamedIn(drawingDom.document_element());
      std::string anchors;
      int shapeId = MaxShapeId(drawingXml);
      for (const CChartSpec& chart : ws.m_newCharts) {
        std::string chartPart = FreshPart(used, "xl/charts/chart", ".xml");
        // Storing the chart at once marks its name as used, so the next FreshPart call in this
        // loop yields a different one.
        fresh[chartPart] = ChartPartXml(chart, wb);
        ct.Set(chartPart, kCtChart);
        std::string id = drawingRels.Add("chart", RelativeTarget(drawingPart, chartPart));
        anchors += ChartAnchorXml(chart, id, ++shapeId);
      }
      // The last closing tag in the text belongs to the root element, so the anchors become its
      // last children. The existing shapes are kept character for character.
      size_t close = drawingXml.rfind("</");
      if (close == std::string::npos)
        throw CSpreadsheetError("The drawing of the sheet \"" + ws.m_name + "\" is damaged.");
      drawingXml.insert(close, anchors);
      fresh[drawingPart] = drawingXml;
      fresh[drawingRelsPart] = drawingRels.Xml();
      ct.Set(drawingPart, kCtDrawing);
      u.relsXml = sheetRels.Xml();
      fresh[RelsPartOf(u.part)] = u.relsXml;
    } else if (isNewSheet) {
      // A new sheet without relationships must not inherit a stray relationships part that happens
      // to have its name in the package; a copied sheet brings its own along.
      if (u.relsXml.empty())
        dropped.insert(RelsPartOf(u.part));
      else
        fresh[RelsPartOf(u.part)] = u.relsXml;
    }

    // The cells are spliced into the sheet's own XML at its cell table.
    pugi::xml_node data = EnsureSheetChild(root, "sheetData");
    // The rows are produced as text, so no tree node is needed per cell. A marker shows where they
    // belong; it is taken out of the tree again right after serializing, because this tree becomes
    // the sheet's m_dom and must have no cells.
    data.append_child(pugi::node_pcdata).set_value("@@QELSO-CELLS@@");
    std::string xml = Serialize(*u.dom);
    data.remove_child(data.first_child());
    // The search starts at the cell table, so the same characters earlier in the sheet cannot be
    // taken for the marker.
    size_t at = xml.find("@@QELSO-CELLS@@", xml.find("sheetData"));
    if (at == std::string::npos)
      throw CSpreadsheetError("The sheet \"" + ws.m_name + "\" cannot be written.");
    std::string rows;
    WriteRows(ws, rows, sst, slots);
    xml.replace(at, std::strlen("@@QELSO-CELLS@@"), rows);
    fresh[u.part] = std::move(xml);
    anySheetWritten = true;
    updates.push_back(std::move(u));
  }

  // The workbook's sheet list in tab order.
  pugi::xml_node wroot = wbDom->document_element();
  // This has to follow the sheet loop, which sets wbChanged and hands out the ids of new sheets.
  if (wbChanged) {
    std::string rp = RelPrefix(wroot);
    pugi::xml_node sheets = ChildLocal(wroot, "sheets");
    if (!sheets) sheets = wroot.insert_child_after("sheets", ChildLocal(wroot, "bookViews"));
    while (sheets.first_child()) sheets.remove_child(sheets.first_child());
    std::unordered_map<const CWorksheet*, const SheetUpdate*> updateOf;
    // The addresses stay valid because `updates` does not grow any more after the loop above.
    for (const auto& x : updates) updateOf[x.ws] = &x;
    for (const auto& e : wb.m_entries) {
      auto found = updateOf.find(e.get());
      const SheetUpdate* u = found == updateOf.end() ? nullptr : found->second;
      pugi::xml_node s = sheets.append_child("sheet");
      s.append_attribute("name") = e->m_name.c_str();
      // A sheet written in this save takes its ids from the update, since its own fields change
      // only at the commit; for a new sheet they are still unset.
      s.append_attribute("sheetId") = u ? u->sheetId : e->m_sheetId;
      if (!e->m_state.empty()) s.append_attribute("state") = e->m_state.c_str();
      s.append_attribute((rp + ":id").c_str()) = (u ? u->relId : e->m_relId).c_str();
    }
    pugi::xml_node views = ChildLocal(wroot, "bookViews");
    if (!views) views = wroot.insert_child_before("bookViews", sheets);
    pugi::xml_node view = ChildLocal(views, "workbookView");
    if (!view) view = views.append_child("workbookView");
    if (!view.attribute("activeTab")) view.append_attribute("activeTab");
    view.attribute("activeTab").set_value(wb.m_activeEntry);
    // firstSheet is the leftmost visible tab. With firstSheet 5 and active tab 2 it becomes 2;
    // otherwise the active tab would be scrolled out of view.
    if (view.attribute("firstSheet").as_int() > wb.m_activeEntry)
      view.attribute("firstSheet").set_value(wb.m_activeEntry);
  }

  // Cell positions changed: the calculation chain would point at wrong cells.
  if (anySheetWritten)
    if (const Rel* chain = rels.ByType("calcChain")) {
      // The name is copied out first, because removing the relationship below may invalidate
      // `chain`. The chain is optional, and spreadsheet programs rebuild it when it is absent.
      std::string chainPart = ResolveTarget(wb.m_workbookPart, chain->target);
      dropped.insert(chainPart);
      ct.Remove(chainPart);
      rels.RemoveTarget(wb.m_workbookPart, chainPart);
      relsChanged = true;
    }

  // The part that a relationship of this type names while an entry names that relationship
  // too: a part written there keeps the entry's id and the book's one relationship of the type.
  auto namedStale = [&](const char* type) -> std::string {
    for (const Rel& r : rels.All()) {
      if (!r.type.ends_with(std::string("/") + type) || r.mode == "External" || !rels.Kept(r.id))
        continue;
      std::string target = ResolveTarget(wb.m_workbookPart, r.target);
      bool sheetPart = false;
      for (const auto& e : wb.m_entries)
        sheetPart = sheetPart || (!e->m_opaque && e->m_part == target);
      // The name is usable only if nothing lives there: it is no worksheet's part, is not written
      // in this save, and has no content in the package. Otherwise the strings or styles would
      // overwrite another part.
      if (!target.empty() && !sheetPart && !fresh.count(target) && current(target).empty())
        return target;
    }
    return std::string();
  };

  std::string sstPart = wb.m_sstPart;
  // The table only ever grows during a save, so equal sizes mean that no string was added and the
  // stored part can stay. Strings that no cell uses any more remain in it, which keeps all slot
  // numbers valid for sheets that are not rewritten.
  if (sst.size() != wb.m_sharedStrings.size() || (isNew && !sst.empty())) {
    if (sstPart.empty()) {
      // A relationship to strings that are not there would win over the new one.
      sstPart = namedStale("sharedStrings");
      // namedStale must run before this line, as it looks through the relationships that are being
      // removed. When it has found a part, no new relationship is added.
      rels.RemoveType("sharedStrings");
      if (sstPart.empty()) {
        sstPart = freeName("xl/sharedStrings", ".xml");
        rels.Add("sharedStrings", RelativeTarget(wb.m_workbookPart, sstPart), true);
      }
      relsChanged = true;
    }
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"";
    out += kMainNs;
    out += "\" count=\"" + std::to_string(sst.size()) + "\" uniqueCount=\"" +
           std::to_string(sst.size()) + "\">";
    for (size_t i = 0; i < sst.size(); ++i) {
      // Entries with raw XML are written back as read; the rest are built from their plain text.
      // Strings added in this save lie past the end of m_sharedStringXml and are always built.
      if (i < wb.m_sharedStringXml.size() && !wb.m_sharedStringXml[i].empty()) {
        out += wb.m_sharedStringXml[i];
        continue;
      }
      const std::string& s = sst[i];
      // XML readers may trim white space at the ends of a text, so " total" would lose its leading
      // space without this attribute.
      bool keepSpace =
          !s.empty() && (s.front() == ' ' || s.back() == ' ' || s.find('\n') != std::string::npos ||
                         s.front() == '\t' || s.back() == '\t');
      out += keepSpace ? "<si><t xml:space=\"preserve\">" : "<si><t>";
      AppendEscaped(out, s, false);
      out += "</t></si>";
    }
    out += "</sst>";
    fresh[sstPart] = std::move(out);
    ct.Set(sstPart, kCtSst);
  }

  std::string stylesPart = wb.m_stylesPart;
  // Also runs for a book whose styles part was missing or empty when read, because the cells'
  // style numbers need a table to refer to.
  if (wb.m_styles->Dirty() || stylesPart.empty()) {
    if (stylesPart.empty()) {
      stylesPart = namedStale("styles");
      rels.RemoveType("styles");
      if (stylesPart.empty()) {
        stylesPart = freeName("xl/styles", ".xml");
        rels.Add("styles", RelativeTarget(wb.m_workbookPart, stylesPart), true);
      }
      relsChanged = true;
    }
    fresh[stylesPart] = wb.m_styles->Xml();
    ct.Set(stylesPart, kCtStyles);
  }

  // These parts are serialized last, after the steps above have made their changes to the tree,
  // the relationships and the content types.
  if (wbChanged) fresh[wb.m_workbookPart] = Serialize(*wbDom);
  if (relsChanged) fresh[relsPart] = rels.Xml();
  if (ct.changed) fresh[kContentTypes] = Serialize(*ct.doc);

  // Content types first, then the parts in the order they came, then the new ones.
  std::vector<OutPart> out;
  std::set<std::string> listed;
  auto add = [&](const std::string& name) {
    // A part written anew wins over its being dropped, and no name is listed twice. A dropped part
    // without a new version is left out.
    if (listed.count(name) || (dropped.count(name) && !fresh.count(name))) return;
    auto f = fresh.find(name);
    if (f == fresh.end() && !store.Has(name)) return;
    listed.insert(name);
    // The new version comes first, then the stored entry in compressed form if the store still has
    // it raw, else the bytes the store holds, as for a converted Strict part.
    if (f != fresh.end())
      out.push_back({name, &f->second});
    else if (store.IsRaw(name))
      out.push_back({name, nullptr, store.Source(), store.RawIndex(name)});
    else
      out.push_back({name, &store.Get(name)});
  };
  add(kContentTypes);
  for (const std::string& name : store.Order()) add(name);
  for (const auto& [name, data] : fresh) add(name);
  // The list points into `fresh` and the store, so neither may change before this call returns;
  // that is why `fresh` is moved into the commit only afterwards.
  std::string bytes = Zip(out);

  if (commit) {
    // The function holds a reference to the book and plain pointers to its sheets. It must run
    // while they exist and before any further edit, or it would mark as saved something the file
    // does not contain.
    std::vector<std::string> order;
    for (const OutPart& p : out) order.push_back(p.name);
    *commit = [&wb, order = std::move(order), fresh = std::move(fresh),
               updates = std::move(updates), wbDom, types = ct.doc, sst = std::move(sst), sstPart,
               stylesPart]() mutable {
      wb.m_store->Commit(order, fresh);
      wb.m_typesDom = types;
      wb.m_typesDirty = false;
      for (SheetUpdate& u : updates) {
        // A new sheet gets its part name, relationship and id here, and the next save treats it
        // like one that was read.
        u.ws->m_part = u.part;
        u.ws->m_relId = u.relId;
        u.ws->m_relsXml = u.relsXml;
        u.ws->m_sheetId = u.sheetId;
        u.ws->m_dom = u.dom;
        u.ws->m_dirty = false;
        // The charts are part of the stored drawing now; keeping them here would add them a second
        // time on the next save.
        u.ws->m_newCharts.clear();
      }
      wb.m_workbookDom = wbDom;
      // Must come before m_sharedStrings is replaced, as it compares the old size with the new.
      // With 3 strings known and 5 written, two empty entries are added, which mark the new
      // strings as plain.
      for (size_t i = wb.m_sharedStrings.size(); i < sst.size(); ++i)
        wb.m_sharedStringXml.emplace_back();
      wb.m_sharedStrings = std::move(sst);
      wb.m_sstPart = sstPart;
      if (wb.m_styles->Dirty()) wb.m_styles->MarkSaved();
      wb.m_stylesPart = stylesPart;
      wb.m_structureDirty = false;
      wb.m_activeDirty = false;
      wb.m_removedParts.clear();
    };
  }
  return bytes;
}

// ---- files ---------------------------------------------------------------------

namespace {

// Returns the whole file as bytes; binary mode keeps them unaltered. An empty file gives an empty
// string, since in that case the failure is noted on `ss` and not on `in`.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw CSpreadsheetError("The file \"" + path + "\" cannot be opened: " + std::strerror(errno) +
                            ".");
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw CSpreadsheetError("The file \"" + path + "\" cannot be read.");
  return ss.str();
}

// A rename would replace a file that its user protected or that another program holds
// open: such a save is refused, and the file stays as it is.
void CheckReplaceable(const std::string& path, const std::string& dir, const std::string& base) {
  // Passes without a word if the target does not exist yet. The mode bits are tested besides
  // access() because access() grants root write permission even on a file marked read-only.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 &&
      ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0))
    throw CSpreadsheetError("The workbook cannot be saved as \"" + path +
                            "\": the file is read-only.");
  // A process that holds a write lock on the file is still writing it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct flock probe {};
    // A read lock conflicts with write locks only, so programs that merely hold a shared lock do
    // not block the save. The call takes no lock: it reports the conflicting one, or sets the type
    // to F_UNLCK when there is none.
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    if (locked)
      throw CSpreadsheetError("The workbook cannot be saved as \"" + path +
                              "\": the file is open in another program (process " +
                              std::to_string(probe.l_pid) +
                              " holds a lock on it); close it "
                              "there first.");
  }
  // Other spreadsheet programs mark a file they have open with ".~lock.NAME#" beside it:
  // "full name,user,host,date,profile;".
  std::ifstream lock((dir == "/" ? std::string() : dir) + "/.~lock." + base + "#",
                     std::ios::binary);
  if (!lock) return;
  std::string line;
  std::getline(lock, line);
  std::vector<std::string> fields;
  // The text up to the first ";" is split at the commas. From ",user1,pc1,..." the message gets
  // "user1 on pc1"; if the user field is empty, the full name is used, and if that is empty too,
  // no name is given. The mark alone is enough to refuse the save.
  std::stringstream ss(line.substr(0, line.find(';')));
  for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
  std::string who = fields.size() > 1 && !fields[1].empty() ? fields[1]
                    : !fields.empty()                       ? fields[0]
                                                            : std::string();
  if (!who.empty() && fields.size() > 2 && !fields[2].empty()) who += " on " + fields[2];
  throw CSpreadsheetError(
      "The workbook cannot be saved as \"" + path + "\": the file is open in another program" +
      (who.empty() ? std::string() : " (locked by " + who + ")") + "; close it there first.");
}

// Writes next to the target and renames over it, so the old file survives any failure.
void WriteFileSafely(const std::string& path, const std::string& bytes) {
  // Splits the path into folder and name: "a.xlsx" gives ".", "/a.xlsx" gives "/", and "/x/a.xlsx"
  // gives "/x".
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  CheckReplaceable(path, dir, base);
  // The temporary file has to be in the target's folder, because a rename replaces a file in one
  // step only within the same file system. For "/x/a.xlsx" the pattern is "/x/.a.xlsx.XXXXXX".
  std::string tmp = (dir == "/" ? std::string() : dir) + "/." + base + ".XXXXXX";
  // mkstemp writes the final name over the X's, so it needs a writable buffer that ends in a null
  // character. The later unlink and rename use this same buffer.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0)
    throw CSpreadsheetError("The workbook cannot be saved as \"" + path +
                            "\": " + std::strerror(errno) + ".");
  // The error number is passed in because close and unlink may change errno before the message is
  // built.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(name.data());
    throw CSpreadsheetError("The workbook cannot be saved as \"" + path +
                            "\": " + std::strerror(err) + ".");
  };
  size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from `done`. An interrupted call
  // is repeated, and a call that writes nothing is treated as a full disk, which keeps the loop
  // from running forever.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  // Keep the permissions a replaced file had; a new file gets the usual ones.
  struct stat st;
  mode_t mode = 0666;
  if (::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can be read only by setting it, so it is set and put back at once. With a mask of
    // 022 a new file gets 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  // mkstemp creates the file for its owner alone, hence the explicit mode. The data must be on
  // disk before the rename; after a crash the target's name could otherwise lead to an incomplete
  // file.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) fail(errno);
  // Some file systems report a write error only at close. `fail` is not used here, because it
  // would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(name.data());
    throw CSpreadsheetError("The workbook cannot be saved as \"" + path +
                            "\": " + std::strerror(err) + ".");
  }
  if (std::rename(name.data(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(name.data());
    throw CSpreadsheetError("The workbook cannot be saved as \"" + path +
                            "\": " + std::strerror(err) + ".");
  }
  // The rename itself reaches the disk with the folder.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  // Failures from here on are ignored: the new file is already in place under its name, and
  // reporting an error would suggest that the old one was still there.
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace

// Full names are absolute, whatever folder the caller worked from.
std::string CWorkbook::FullNameOf(const std::string& path) {
  // "/data/x/../a.xlsx" becomes "/data/a.xlsx". The clean-up works on the text alone and does not
  // follow links. If the working folder cannot be determined, the path is returned as given.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// The file is read into memory in one go, and the book keeps no handle to it; later saves work
// from the bytes in its store.
std::unique_ptr<CWorkbook> CWorkbook::Open(const std::string& path) {
  return CXlsxIo::Read(ReadFile(path), FullNameOf(path));
}

// The path is recorded as given, without being made absolute. With an empty path the book counts
// as having no file, and Save refuses until SaveAs has been called.
std::unique_ptr<CWorkbook> CWorkbook::OpenFromMemory(const std::string& bytes,
                                                     const std::string& path) {
  return CXlsxIo::Read(bytes, path);
}

// Without a commit the book stays as changed as it was before, so a later Save still writes
// everything.
std::string CWorkbook::SaveToMemory() { return CXlsxIo::Write(*this, nullptr); }

void CWorkbook::SaveAs(const std::string& path) {
  // Pack without committing, write safely, and only then take the new state.
  std::function<void()> commit;
  // If this or the next step throws, commit has not run: the book keeps its old name and its
  // unsaved changes, and the save can be tried again.
  std::string bytes = CXlsxIo::Write(*this, &commit);
  WriteFileSafely(path, bytes);
  commit();
  // The name changes only after the file is in place, and Save then goes to the new file.
  m_path = FullNameOf(path);
  m_hasPath = true;
}

void CWorkbook::Save() {
  if (!m_hasPath)
    throw CSpreadsheetError("The workbook has no file yet: save it under a name first.");
  // SaveAs receives a reference to m_path itself; it assigns m_path only in its last use of the
  // argument, from a new string.
  SaveAs(m_path);
}

}  // namespace spreadsheet
