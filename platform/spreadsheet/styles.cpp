/*
 * Holds the style sheet of a workbook as an XML document and answers questions about cell formats
 * by their position in cellXfs. Index builds lists and maps over that document, and the methods
 * that add a fill, number format or format extend document and lists together, so that positions
 * stay equal to the ids written to the file. A change to a cell's look goes through Derive, which
 * appends an altered copy and returns its index instead of editing a format that other cells
 * share. Colours in their various forms are reduced to a palette index from 1 to 56, with the
 * theme colours taken from SetTheme or the default scheme.
 */
#include "platform/spreadsheet/styles.h"

#include "platform/spreadsheet/cell.h"
#include "platform/spreadsheet/workbook.h"
#include "platform/spreadsheet/xmltext.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>
#include <vector>

namespace spreadsheet {

namespace {

const char* const kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The least a new workbook starts with: one font, the two reserved fills, one border and cell
// format 0, to which the other parts of the sheet refer by position.
const char* const kDefaultStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/>"
    "<family val=\"2\"/><scheme val=\"minor\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
    "borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
    "xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\"/>"
    "</styleSheet>";

// The built-in number formats every reader knows by id.
const std::pair<int, const char*> kBuiltinFormats[] = {
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/?\?"},
    {14, "mm-dd-yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};

// The colours of palette entries 1 to 56; a file stores entry N as indexed colour N + 7
// (indexed 0 to 7 are fixed colours, 64 the automatic one).
const std::uint32_t kPalette[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};
// Entry 1 is stored as indexed colour 8 and entry 56 as 63, just below the automatic colour.
constexpr int kIndexedOffset = 7;
constexpr int kIndexedAutomatic = 64;

// The colour scheme of DefaultThemeXml, in scheme order.
const std::uint32_t kDefaultScheme[12] = {0x000000, 0xFFFFFF, 0x1F497D, 0xEEECE1,
                                          0x4F81BD, 0xC0504D, 0x9BBB59, 0x8064A2,
                                          0x4BACC6, 0xF79646, 0x0000FF, 0x800080};

// Takes RRGGBB or AARRGGBB: "FF1F497D" gives 0x1F497D. On failure, also for the empty text of a
// missing attribute, rgb is left untouched, which SetTheme relies on.
bool ParseRgb(const char* text, std::uint32_t& rgb) {
  size_t n = std::strlen(text);
  if (n != 6 && n != 8) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 16);
  if (*end != '\0') return false;
  rgb = static_cast<std::uint32_t>(v & 0xFFFFFF);  // the alpha byte does not change the colour
  return true;
}

// A tint lightens (positive) or darkens (negative) a colour in hue-lightness-saturation space.
std::uint32_t ApplyTint(std::uint32_t rgb, double tint) {
  // Without a tint the colour is returned bit for bit, free of rounding on the way through the
  // other colour space.
  if (tint == 0.0 || !std::isfinite(tint)) return rgb;
  tint = std::clamp(tint, -1.0, 1.0);
  double r = ((rgb >> 16) & 0xFF) / 255.0, g = ((rgb >> 8) & 0xFF) / 255.0,
         b = (rgb & 0xFF) / 255.0;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double l = (mx + mn) / 2, h = 0, sat = 0;
  // For a grey the three channels are equal: hue and saturation stay 0, and the divisions by d are
  // avoided.
  if (mx != mn) {
    double d = mx - mn;
    sat = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    // Hue is counted in sixths of the circle from red; adding 6 when green is below blue keeps it
    // from becoming negative.
    h = mx == r ? (g - b) / d + (g < b ? 6 : 0) : mx == g ? (b - r) / d + 2 : (r - g) / d + 4;
    h /= 6;
  }
  // A negative tint scales the lightness towards 0, a positive one moves it towards 1: lightness
  // 0.4 becomes 0.3 with tint -0.25 and 0.7 with tint 0.5. Hue and saturation are kept.
  l = tint < 0 ? l * (1 + tint) : l * (1 - tint) + tint;
  // Gives one channel from its place on the hue circle. Red and blue are asked for a third of a
  // turn to either side, so t can leave the range 0 to 1 and is wrapped first.
  auto hue = [](double p, double q, double t) {
    t = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
    return t < 1.0 / 6   ? p + (q - p) * 6 * t
           : t < 0.5     ? q
           : t < 2.0 / 3 ? p + (q - p) * (2.0 / 3 - t) * 6
                         : p;
  };
  double q = l < 0.5 ? l * (1 + sat) : l + sat - l * sat, p = 2 * l - q;
  // Grey needs no hue. Black with tint 0.5 arrives here with lightness 0.5, which rounds to 128
  // per channel: 0x808080.
  double rr = sat == 0 ? l : hue(p, q, h + 1.0 / 3), gg = sat == 0 ? l : hue(p, q, h),
         bb = sat == 0 ? l : hue(p, q, h - 1.0 / 3);
  auto byte = [](double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return byte(rr) << 16 | byte(gg) << 8 | byte(bb);
}

// Children of the style sheet in schema order, for inserting a missing collection.
const char* const kStyleOrder[] = {"numFmts",      "fonts",   "fills",      "borders",
                                   "cellStyleXfs", "cellXfs", "cellStyles", "dxfs",
                                   "tableStyles",  "colors",  "extLst"};

// Finds a collection or creates it at the place the schema demands, since readers may reject
// children in another order. With fonts and borders present, a new "fills" goes in front of
// borders. The name must be one of kStyleOrder.
pugi::xml_node Child(pugi::xml_node root, const char* name) {
  pugi::xml_node n = root.child(name);
  if (n) return n;
  int want = 0;
  for (int i = 0; i < 11; ++i)
    if (std::string(kStyleOrder[i]) == name) want = i;
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    // Looks for the first existing child that belongs after the wanted one; the bound 11 is the
    // length of kStyleOrder and must change with it.
    for (int i = want + 1; i < 11; ++i)
      if (std::string(kStyleOrder[i]) == c.name()) return root.insert_child_before(name, c);
  }
  return root.append_child(name);
}

// Counts the element children afresh instead of adding one, so a wrong or missing count from the
// file is corrected as well.
void UpdateCount(pugi::xml_node coll) {
  unsigned n = 0;
  for (pugi::xml_node c = coll.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) ++n;
  pugi::xml_attribute a = coll.attribute("count");
  if (!a) a = coll.append_attribute("count");
  a.set_value(n);
}

}  // namespace

// Marked as changed at once, because this style sheet has not come from a file.
CStyles::CStyles() : CStyles(std::string(kDefaultStyles)) { m_dirty = true; }

// The theme starts as the default scheme, so theme colours can be resolved even if SetTheme is not
// called or cannot read its input. The parse flags keep the declaration, which Xml then writes
// back.
CStyles::CStyles(const std::string& xml)
    : m_dom(std::make_unique<pugi::xml_document>()),
      m_theme(std::begin(kDefaultScheme), std::end(kDefaultScheme)) {
  pugi::xml_parse_result r = m_dom->load_buffer(
      xml.data(), xml.size(),
      pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single);
  if (!r || !m_dom->document_element())
    throw CSpreadsheetError(std::string("The styles of the workbook cannot be read: ") +
                            r.description());
  NormalizeMainNamespace(*m_dom);
  Index();
}

CStyles::~CStyles() = default;

std::uint32_t CStyles::Count() const { return static_cast<std::uint32_t>(m_xfs.size()); }

// Must run before the other methods, as they rely on m_xfs having at least one entry and on list
// positions matching the document. The lists hold pugixml node handles, which remain valid when
// siblings are appended.
void CStyles::Index() {
  pugi::xml_node root = m_dom->document_element();
  // Also true for a cellXfs element that is there but empty.
  if (!root.child("cellXfs") || !root.child("cellXfs").child("xf")) {
    // A cell format 0 must exist for every reference to work.
    pugi::xml_node xfs = Child(root, "cellXfs");
    pugi::xml_node xf = xfs.append_child("xf");
    xf.append_attribute("numFmtId") = 0;
    xf.append_attribute("fontId") = 0;
    xf.append_attribute("fillId") = 0;
    xf.append_attribute("borderId") = 0;
    UpdateCount(xfs);
    m_dirty = true;
  }
  // Looked up by position for every cell read or written: held once, in order.
  m_xfs.clear();
  for (pugi::xml_node x : root.child("cellXfs").children("xf")) m_xfs.push_back(x);
  m_fills.clear();
  for (pugi::xml_node f : root.child("fills").children("fill")) m_fills.push_back(f);
  for (pugi::xml_node f : root.child("numFmts").children("numFmt")) {
    int id = f.attribute("numFmtId").as_int();
    std::string code = f.attribute("formatCode").as_string();
    m_formatCodes[id] = code;
    // emplace keeps the first id of a repeated code, while the line above lets the last code of a
    // repeated id win.
    m_customFormats.emplace(code, id);
    // Keeps the next id above those in the file: after a numFmt with id 170, a new format gets at
    // least 171.
    if (id >= m_nextFormatId) m_nextFormatId = id + 1;
  }
}

// An index beyond the list falls back to format 0, so a bad style number in a cell still yields a
// usable format.
pugi::xml_node CStyles::Xf(std::uint32_t xf) const {
  if (xf < m_xfs.size()) return m_xfs[xf];
  return m_xfs.empty() ? pugi::xml_node() : m_xfs.front();
}

// No fallback here: an unknown fill gives a null node, which FillColorIndex reports as no colour.
pugi::xml_node CStyles::Fill(std::uint32_t fillId) const {
  return fillId < m_fills.size() ? m_fills[fillId] : pugi::xml_node();
}

// A format without the attribute reads as fill 0.
std::uint32_t CStyles::FillOf(std::uint32_t xf) const {
  return Xf(xf).attribute("fillId").as_uint();
}

// Definitions in the file come before the built-in table, so a file may redefine a built-in id. Id
// 9 without a definition gives "0%", an id known to neither gives "General".
std::string CStyles::NumberFormat(std::uint32_t xf) const {
  int id = Xf(xf).attribute("numFmtId").as_int();
  auto it = m_formatCodes.find(id);
  if (it != m_formatCodes.end()) return it->second;
  for (const auto& b : kBuiltinFormats)
    if (b.first == id) return b.second;
  return "General";
}

// colorIndex must be from 1 to 56, as it is used unchecked for kPalette at the end. That table
// also steps in when the workbook's own palette is missing, too short or unreadable at this entry.
std::uint32_t CStyles::PaletteRgb(int colorIndex) const {
  // A workbook may carry a palette of its own: a full table of 64 starts with the eight fixed
  // colours, a table of 56 (as LibreOffice writes it) with palette entry 1.
  const auto table =
      m_dom->document_element().child("colors").child("indexedColors").children("rgbColor");
  const int count = static_cast<int>(std::distance(table.begin(), table.end()));
  // Entry 3 is at position 10 of a full table of 64, behind the eight fixed colours, but at
  // position 2 of a table of 56.
  const int at = count >= 56 + kIndexedOffset + 1 ? colorIndex + kIndexedOffset : colorIndex - 1;
  int i = 0;
  for (pugi::xml_node c : table) {
    std::uint32_t rgb;
    if (i++ == at && ParseRgb(c.attribute("rgb").as_string(), rgb)) return rgb;
  }
  return kPalette[colorIndex - 1];
}

// Compares by the sum of squared channel differences and respects the workbook's own palette. On a
// tie the lower index wins: in the built-in palette 0x0000FF is entry 5 and entry 32, and 5 is
// returned.
int CStyles::NearestColorIndex(std::uint32_t rgb) const {
  int best = 1;
  // A negative value means that nothing has been compared yet, so entry 1 is taken whatever its
  // distance.
  long bestDistance = -1;
  for (int k = 1; k <= 56; ++k) {
    std::uint32_t p = PaletteRgb(k);
    long dr = long((p >> 16) & 0xFF) - long((rgb >> 16) & 0xFF),
         dg = long((p >> 8) & 0xFF) - long((rgb >> 8) & 0xFF),
         db = long(p & 0xFF) - long(rgb & 0xFF);
    long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

void CStyles::SetTheme(const std::string& themeXml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(themeXml.data(), themeXml.size()))
    return;  // a theme that cannot be read leaves the default colours
  // Matched by local name, since a theme may use a prefix other than "a". A missing scheme gives a
  // null node, the loop below does not run and the colours stay as they were.
  pugi::xml_node scheme =
      doc.document_element()
          .select_node("*[local-name()='themeElements']/*[local-name()='clrScheme']")
          .node();
  std::vector<std::uint32_t> colors;
  for (pugi::xml_node c = scheme.first_child(); c && colors.size() < 12; c = c.next_sibling()) {
    // An entry in neither of the two colour forms below counts as black, so the following entries
    // keep their positions.
    std::uint32_t rgb = 0;
    for (pugi::xml_node v = c.first_child(); v; v = v.next_sibling()) {
      const char* n = std::strchr(v.name(), ':') ? std::strchr(v.name(), ':') + 1 : v.name();
      // For a system colour, val holds a name; the RGB value it last had is in lastClr.
      if ((std::strcmp(n, "srgbClr") == 0 && ParseRgb(v.attribute("val").as_string(), rgb)) ||
          (std::strcmp(n, "sysClr") == 0 && ParseRgb(v.attribute("lastClr").as_string(), rgb)))
        break;
    }
    colors.push_back(rgb);
  }
  // Replaced as a whole or not at all: with fewer than twelve entries the positions could not be
  // relied on.
  if (colors.size() == 12) m_theme = std::move(colors);
}

// Returns a palette index, kColorIndexNone for a cell without a fill, or kColorIndexAutomatic when
// there is a fill whose colour cannot be resolved. The forms are tried in the order indexed, rgb,
// theme, and the first usable one decides.
int CStyles::FillColorIndex(std::uint32_t xf) const {
  pugi::xml_node f = Fill(FillOf(xf));
  if (!f) return kColorIndexNone;
  pugi::xml_node p = f.child("patternFill");
  std::string type = p.attribute("patternType").as_string();
  if (type.empty() || type == "none") return kColorIndexNone;
  pugi::xml_node fg = p.child("fgColor");
  if (pugi::xml_attribute idx = fg.attribute("indexed")) {
    int n = idx.as_int();
    // Maps straight back to the entry, without a colour search: indexed 10 is entry 3, which keeps
    // the index exact even when two entries share a colour.
    if (n > kIndexedOffset && n <= 56 + kIndexedOffset) return n - kIndexedOffset;
    // The fixed colours 0 to 7 are the first eight palette entries as the palette starts.
    return n >= 0 && n <= kIndexedOffset ? NearestColorIndex(kPalette[n]) : kColorIndexAutomatic;
  }
  std::uint32_t rgb;
  // A missing rgb attribute reads as empty text, fails to parse and leads on to the theme.
  if (ParseRgb(fg.attribute("rgb").as_string(), rgb))
    return NearestColorIndex(ApplyTint(rgb, fg.attribute("tint").as_double()));
  if (pugi::xml_attribute theme = fg.attribute("theme")) {
    // Theme colours 0 to 3 are light 1, dark 1, light 2, dark 2: the scheme lists each pair dark
    // first.
    unsigned t = theme.as_uint();
    static const unsigned swap[] = {1, 0, 3, 2};
    // Theme 0 reads position 1 of the scheme, white by default, and theme 1 position 0, black.
    // From 4 on the numbers agree: theme 4 is the first accent colour.
    unsigned at = t < 4 ? swap[t] : t;
    if (at < m_theme.size())
      return NearestColorIndex(ApplyTint(m_theme[at], fg.attribute("tint").as_double()));
  }
  return kColorIndexAutomatic;
}

// Returns the id of a fill of this pattern and colour, adding it on first use. The cache knows the
// fills made here, not those that came with the file, so an equal fill from the file is not looked
// for.
std::uint32_t CStyles::MakeFill(const std::string& pattern, int colorIndex) {
  auto key = std::make_pair(pattern, colorIndex);
  auto it = m_fillCache.find(key);
  if (it != m_fillCache.end()) return it->second;
  pugi::xml_node fills = Child(m_dom->document_element(), "fills");
  // With no fills in the document, "none" and "gray125" take ids 0 and 1, and the first fill made
  // here gets id 2. Fill 0 must be the empty one, as the With methods use it to clear a cell.
  if (m_fills.empty()) {
    // Readers expect the two reserved fills in front.
    for (const char* type : {"none", "gray125"}) {
      m_fills.push_back(fills.append_child("fill"));
      m_fills.back().append_child("patternFill").append_attribute("patternType") = type;
    }
  }
  m_fills.push_back(fills.append_child("fill"));
  pugi::xml_node pf = m_fills.back().append_child("patternFill");
  pf.append_attribute("patternType") = pattern.c_str();
  // A colour outside 1 to 56, such as the automatic one, is written as the automatic indexed
  // colour.
  if (colorIndex >= 1 && colorIndex <= 56)
    pf.append_child("fgColor").append_attribute("indexed") = colorIndex + kIndexedOffset;
  else
    pf.append_child("fgColor").append_attribute("indexed") = kIndexedAutomatic;
  pf.append_child("bgColor").append_attribute("indexed") = kIndexedAutomatic;
  UpdateCount(fills);
  m_dirty = true;
  // The id is the position in the list, which equals the position in the document because both
  // were appended to together.
  const auto id = static_cast<std::uint32_t>(m_fills.size() - 1);
  m_fillCache.emplace(key, id);
  return id;
}

// Gives the index of a format equal to xf except for one id. The source is left as it is, because
// other cells may refer to it. The same request made again returns the cached index, so colouring
// a thousand cells alike adds one format.
std::uint32_t CStyles::Derive(std::uint32_t xf, const char* idAttr, std::uint32_t id,
                              const char* applyAttr) {
  // Done before the key is made, so that out-of-range indexes share the cache entries of format 0,
  // the format Xf would give for them.
  if (xf >= m_xfs.size()) xf = 0;
  auto key = std::make_tuple(xf, std::string(idAttr), id);
  auto it = m_xfCache.find(key);
  if (it != m_xfCache.end()) return it->second;
  pugi::xml_node src = Xf(xf);
  // The attribute must really be there: a missing one reads as 0 and would pass for an explicit id
  // 0.
  if (src.attribute(idAttr).as_uint() == id && src.attribute(idAttr)) return xf;
  pugi::xml_node xfs = m_dom->document_element().child("cellXfs");
  // The copy goes to the end, so existing indexes in cells stay right. With a single format in the
  // list, the first derived one gets index 1.
  pugi::xml_node copy = xfs.append_copy(src);
  m_xfs.push_back(copy);
  if (!copy.attribute(idAttr)) copy.append_attribute(idAttr);
  copy.attribute(idAttr).set_value(id);
  // The apply flag tells readers to use the cell's own setting rather than that of its named
  // style.
  if (!copy.attribute(applyAttr)) copy.append_attribute(applyAttr);
  copy.attribute(applyAttr).set_value(1);
  UpdateCount(xfs);
  m_dirty = true;
  const auto out = static_cast<std::uint32_t>(m_xfs.size() - 1);
  m_xfCache.emplace(key, out);
  return out;
}

// Clearing means pointing at fill 0, not removing the attribute. Other values become a solid fill,
// even if the cell had another pattern before.
std::uint32_t CStyles::WithFillColorIndex(std::uint32_t xf, int colorIndex) {
  if (colorIndex == kColorIndexNone || colorIndex < 0) return Derive(xf, "fillId", 0, "applyFill");
  return Derive(xf, "fillId", MakeFill("solid", colorIndex), "applyFill");
}

// Patterns other than solid clear the fill. Making a cell solid keeps the colour it has: a gray125
// fill with palette colour 3 turns into a solid fill of colour 3, and a cell without a fill gets
// the automatic colour.
std::uint32_t CStyles::WithFillPattern(std::uint32_t xf, int pattern) {
  if (pattern != kPatternSolid) return Derive(xf, "fillId", 0, "applyFill");
  int color = FillColorIndex(xf);
  // A solid fill stays as it is, whatever colour form it has.
  if (color != kColorIndexNone &&
      std::string(Fill(FillOf(xf)).child("patternFill").attribute("patternType").as_string()) ==
          "solid")
    return xf < m_xfs.size() ? xf : 0;
  return Derive(xf, "fillId",
                MakeFill("solid", color == kColorIndexNone ? kColorIndexAutomatic : color),
                "applyFill");
}

// Looks for the code among the file's own formats, then among the built-in ones, and defines a new
// one only if both fail: "0.00" needs no definition in the file, "0.000" gets the next free id.
// The texts are compared exactly, so a difference in case or spacing makes a separate format.
std::uint32_t CStyles::WithNumberFormat(std::uint32_t xf, const std::string& code) {
  int id = -1;
  auto it = m_customFormats.find(code);
  if (it != m_customFormats.end()) id = it->second;
  // The test of id keeps a hit from the file's formats and stops later entries from replacing the
  // first built-in match.
  for (const auto& b : kBuiltinFormats)
    if (id < 0 && code == b.second) id = b.first;
  if (id < 0) {
    id = m_nextFormatId++;
    pugi::xml_node fmts = Child(m_dom->document_element(), "numFmts");
    pugi::xml_node f = fmts.append_child("numFmt");
    f.append_attribute("numFmtId") = id;
    f.append_attribute("formatCode") = code.c_str();
    UpdateCount(fmts);
    // Both maps must learn the new format: this one lets the next call with the same code reuse
    // the id, the other lets NumberFormat translate it back.
    m_customFormats.emplace(code, id);
    m_formatCodes[id] = code;
    m_dirty = true;
  }
  return Derive(xf, "numFmtId", static_cast<std::uint32_t>(id), "applyNumberFormat");
}

// Writes the document as it stands, including the elements of the loaded file that this class does
// not interpret.
std::string CStyles::Xml() const {
  std::ostringstream os;
  m_dom->save(os, "", pugi::format_raw, pugi::encoding_utf8);
  return os.str();
}

// Builds the theme from kDefaultScheme, the same table a CStyles object starts with, so the theme
// written and the colours computed here agree.
std::string DefaultThemeXml() {
  // Three entries per style list are the fewest a theme may have.
  const std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  auto line = [](int w) {
    return "<a:ln w=\"" + std::to_string(w) +
           "\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr "
           "val=\"phClr\"/></a:solidFill>"
           "<a:prstDash val=\"solid\"/></a:ln>";
  };
  const std::string effect = "<a:effectStyle><a:effectLst/></a:effectStyle>";
  auto color = [](const char* name, std::uint32_t rgb) {
    // Six digits and the terminating zero fit, as the scheme's values do not exceed 0xFFFFFF.
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06X", rgb);
    return std::string("<a:") + name + "><a:srgbClr val=\"" + hex + "\"/></a:" + name + ">";
  };
  static const char* const names[] = {"dk1",     "lt1",     "dk2",     "lt2",
                                      "accent1", "accent2", "accent3", "accent4",
                                      "accent5", "accent6", "hlink",   "folHlink"};
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"QELSO\">"
      "<a:themeElements><a:clrScheme name=\"QELSO\">";
  // Names and colours are paired by position: both lists must keep the same twelve entries in the
  // same order, with the dark colour of each pair first, which FillColorIndex also counts on.
  for (int i = 0; i < 12; ++i) out += color(names[i], kDefaultScheme[i]);
  out +=
      "</a:clrScheme><a:fontScheme name=\"QELSO\">"
      "<a:majorFont><a:latin typeface=\"Cambria\"/><a:ea typeface=\"\"/><a:cs "
      "typeface=\"\"/></a:majorFont>"
      "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs "
      "typeface=\"\"/></a:minorFont>"
      "</a:fontScheme><a:fmtScheme name=\"QELSO\"><a:fillStyleLst>" +
      fill + fill + fill + "</a:fillStyleLst><a:lnStyleLst>" + line(9525) + line(25400) +
      line(38100) + "</a:lnStyleLst><a:effectStyleLst>" + effect + effect + effect +
      "</a:effectStyleLst><a:bgFillStyleLst>" + fill + fill + fill +
      "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/"
      "></a:theme>";
  return out;
}

}  // namespace spreadsheet
