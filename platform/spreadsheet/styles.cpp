#include "platform/spreadsheet/styles.h"

#include "platform/spreadsheet/cell.h"
#include "platform/spreadsheet/workbook.h"
#include "platform/spreadsheet/xmltext.h"

#include <pugixml.hpp>

#include <sstream>
#include <vector>

namespace spreadsheet {

namespace {

const char* const kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

const char* const kDefaultStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/>"
    "<family val=\"2\"/><scheme val=\"minor\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\"/>"
    "</styleSheet>";

// The built-in number formats every reader knows by id.
const std::pair<int, const char*> kBuiltinFormats[] = {
    {0, "General"}, {1, "0"}, {2, "0.00"}, {3, "#,##0"}, {4, "#,##0.00"}, {9, "0%"},
    {10, "0.00%"}, {11, "0.00E+00"}, {12, "# ?/?"}, {13, "# ?\?/?\?"}, {14, "mm-dd-yy"},
    {15, "d-mmm-yy"}, {16, "d-mmm"}, {17, "mmm-yy"}, {18, "h:mm AM/PM"}, {19, "h:mm:ss AM/PM"},
    {20, "h:mm"}, {21, "h:mm:ss"}, {22, "m/d/yy h:mm"}, {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"}, {39, "#,##0.00;(#,##0.00)"}, {40, "#,##0.00;[Red](#,##0.00)"},
    {45, "mm:ss"}, {46, "[h]:mm:ss"}, {47, "mmss.0"}, {48, "##0.0E+0"}, {49, "@"},
};

// Children of the style sheet in schema order, for inserting a missing collection.
const char* const kStyleOrder[] = {"numFmts", "fonts", "fills", "borders", "cellStyleXfs",
                                   "cellXfs", "cellStyles", "dxfs", "tableStyles", "colors", "extLst"};

pugi::xml_node Child(pugi::xml_node root, const char* name)
{
    pugi::xml_node n = root.child(name);
    if (n)
        return n;
    int want = 0;
    for (int i = 0; i < 11; ++i)
        if (std::string(kStyleOrder[i]) == name)
            want = i;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        for (int i = want + 1; i < 11; ++i)
            if (std::string(kStyleOrder[i]) == c.name())
                return root.insert_child_before(name, c);
    }
    return root.append_child(name);
}

void UpdateCount(pugi::xml_node coll)
{
    unsigned n = 0;
    for (pugi::xml_node c = coll.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            ++n;
    pugi::xml_attribute a = coll.attribute("count");
    if (!a)
        a = coll.append_attribute("count");
    a.set_value(n);
}

} // namespace

CStyles::CStyles() : CStyles(std::string(kDefaultStyles)) { m_dirty = true; }

CStyles::CStyles(const std::string& xml) : m_dom(std::make_unique<pugi::xml_document>())
{
    pugi::xml_parse_result r = m_dom->load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single);
    if (!r || !m_dom->document_element())
        throw CSpreadsheetError(std::string("The styles of the workbook cannot be read: ") + r.description());
    NormalizeMainNamespace(*m_dom);
    Index();
}

CStyles::~CStyles() = default;

void CStyles::Index()
{
    pugi::xml_node root = m_dom->document_element();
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
    m_xfCount = 0;
    for (pugi::xml_node x : root.child("cellXfs").children("xf"))
        (void)x, ++m_xfCount;
    m_fillCount = 0;
    for (pugi::xml_node f : root.child("fills").children("fill"))
        (void)f, ++m_fillCount;
    for (pugi::xml_node f : root.child("numFmts").children("numFmt")) {
        int id = f.attribute("numFmtId").as_int();
        std::string code = f.attribute("formatCode").as_string();
        m_formatCodes[id] = code;
        m_customFormats.emplace(code, id);
        if (id >= m_nextFormatId)
            m_nextFormatId = id + 1;
    }
}

pugi::xml_node CStyles::Xf(std::uint32_t xf) const
{
    std::uint32_t i = 0;
    for (pugi::xml_node x : m_dom->document_element().child("cellXfs").children("xf"))
        if (i++ == xf)
            return x;
    return m_dom->document_element().child("cellXfs").child("xf");
}

std::uint32_t CStyles::FillOf(std::uint32_t xf) const
{
    return Xf(xf).attribute("fillId").as_uint();
}

std::string CStyles::NumberFormat(std::uint32_t xf) const
{
    int id = Xf(xf).attribute("numFmtId").as_int();
    auto it = m_formatCodes.find(id);
    if (it != m_formatCodes.end())
        return it->second;
    for (const auto& b : kBuiltinFormats)
        if (b.first == id)
            return b.second;
    return "General";
}

int CStyles::FillColorIndex(std::uint32_t xf) const
{
    std::uint32_t fillId = FillOf(xf);
    std::uint32_t i = 0;
    for (pugi::xml_node f : m_dom->document_element().child("fills").children("fill")) {
        if (i++ != fillId)
            continue;
        pugi::xml_node p = f.child("patternFill");
        std::string type = p.attribute("patternType").as_string();
        if (type.empty() || type == "none")
            return kColorIndexNone;
        pugi::xml_attribute idx = p.child("fgColor").attribute("indexed");
        return idx ? idx.as_int() : kColorIndexNone;
    }
    return kColorIndexNone;
}

std::uint32_t CStyles::MakeFill(const std::string& pattern, int colorIndex)
{
    auto key = std::make_pair(pattern, colorIndex);
    auto it = m_fillCache.find(key);
    if (it != m_fillCache.end())
        return it->second;
    pugi::xml_node fills = Child(m_dom->document_element(), "fills");
    if (m_fillCount == 0) {
        // Readers expect the two reserved fills in front.
        fills.append_child("fill").append_child("patternFill").append_attribute("patternType") = "none";
        fills.append_child("fill").append_child("patternFill").append_attribute("patternType") = "gray125";
        m_fillCount = 2;
    }
    pugi::xml_node pf = fills.append_child("fill").append_child("patternFill");
    pf.append_attribute("patternType") = pattern.c_str();
    if (colorIndex >= 0) {
        pf.append_child("fgColor").append_attribute("indexed") = colorIndex;
        pf.append_child("bgColor").append_attribute("indexed") = 64;
    }
    UpdateCount(fills);
    m_dirty = true;
    std::uint32_t id = m_fillCount++;
    m_fillCache.emplace(key, id);
    return id;
}

std::uint32_t CStyles::Derive(std::uint32_t xf, const char* idAttr, std::uint32_t id, const char* applyAttr)
{
    if (xf >= m_xfCount)
        xf = 0;
    auto key = std::make_tuple(xf, std::string(idAttr), id);
    auto it = m_xfCache.find(key);
    if (it != m_xfCache.end())
        return it->second;
    pugi::xml_node src = Xf(xf);
    if (src.attribute(idAttr).as_uint() == id && src.attribute(idAttr))
        return xf;
    pugi::xml_node xfs = m_dom->document_element().child("cellXfs");
    pugi::xml_node copy = xfs.append_copy(src);
    if (!copy.attribute(idAttr))
        copy.append_attribute(idAttr);
    copy.attribute(idAttr).set_value(id);
    if (!copy.attribute(applyAttr))
        copy.append_attribute(applyAttr);
    copy.attribute(applyAttr).set_value(1);
    UpdateCount(xfs);
    m_dirty = true;
    std::uint32_t out = m_xfCount++;
    m_xfCache.emplace(key, out);
    return out;
}

std::uint32_t CStyles::WithFillColorIndex(std::uint32_t xf, int colorIndex)
{
    if (colorIndex == kColorIndexNone || colorIndex < 0)
        return Derive(xf, "fillId", 0, "applyFill");
    return Derive(xf, "fillId", MakeFill("solid", colorIndex), "applyFill");
}

std::uint32_t CStyles::WithFillPattern(std::uint32_t xf, int pattern)
{
    if (pattern != kPatternSolid)
        return Derive(xf, "fillId", 0, "applyFill");
    int color = FillColorIndex(xf);
    return Derive(xf, "fillId", MakeFill("solid", color == kColorIndexNone ? 64 : color), "applyFill");
}

std::uint32_t CStyles::WithNumberFormat(std::uint32_t xf, const std::string& code)
{
    int id = -1;
    auto it = m_customFormats.find(code);
    if (it != m_customFormats.end())
        id = it->second;
    for (const auto& b : kBuiltinFormats)
        if (id < 0 && code == b.second)
            id = b.first;
    if (id < 0) {
        id = m_nextFormatId++;
        pugi::xml_node fmts = Child(m_dom->document_element(), "numFmts");
        pugi::xml_node f = fmts.append_child("numFmt");
        f.append_attribute("numFmtId") = id;
        f.append_attribute("formatCode") = code.c_str();
        UpdateCount(fmts);
        m_customFormats.emplace(code, id);
        m_formatCodes[id] = code;
        m_dirty = true;
    }
    return Derive(xf, "numFmtId", static_cast<std::uint32_t>(id), "applyNumberFormat");
}

std::string CStyles::Xml() const
{
    std::ostringstream os;
    m_dom->save(os, "", pugi::format_raw, pugi::encoding_utf8);
    return os.str();
}

} // namespace spreadsheet
