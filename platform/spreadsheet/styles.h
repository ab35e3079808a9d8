// Cell formats of a workbook: the styles part, extended on demand with fills and
// number formats. Formats that exist are never changed, only new ones appended.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace pugi {
class xml_document;
class xml_node;
}

namespace spreadsheet {

class CStyles {
public:
    CStyles();                              // the formats of a new workbook
    explicit CStyles(const std::string& xml); // from a styles part; throws on bad XML
    ~CStyles();

    // A format like `xf` but with the given fill; colour index kColorIndexNone or a
    // pattern kPatternNone removes the fill.
    std::uint32_t WithFillColorIndex(std::uint32_t xf, int colorIndex);
    std::uint32_t WithFillPattern(std::uint32_t xf, int pattern);
    std::uint32_t WithNumberFormat(std::uint32_t xf, const std::string& code);

    std::string NumberFormat(std::uint32_t xf) const;
    int FillColorIndex(std::uint32_t xf) const;   // kColorIndexNone when no solid fill
    std::uint32_t Count() const { return m_xfCount; }

    bool Dirty() const { return m_dirty; }
    void MarkSaved() { m_dirty = false; }
    std::string Xml() const;

private:
    void Index();
    pugi::xml_node Xf(std::uint32_t xf) const;
    std::uint32_t FillOf(std::uint32_t xf) const;
    std::uint32_t MakeFill(const std::string& pattern, int colorIndex);
    std::uint32_t Derive(std::uint32_t xf, const char* idAttr, std::uint32_t id, const char* applyAttr);

    std::unique_ptr<pugi::xml_document> m_dom;
    std::uint32_t m_xfCount = 0;
    std::uint32_t m_fillCount = 0;
    bool m_dirty = false;
    std::map<std::pair<std::string, int>, std::uint32_t> m_fillCache;
    std::map<std::tuple<std::uint32_t, std::string, std::uint32_t>, std::uint32_t> m_xfCache;
    std::map<std::string, int> m_customFormats; // code -> id
    std::map<int, std::string> m_formatCodes;   // id -> code (custom)
    int m_nextFormatId = 164;
};

} // namespace spreadsheet
