// Cell formats of a workbook: the styles part, extended on demand with fills and
// number formats. Formats that exist are never changed, only new ones appended.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace spreadsheet {

class CStyles {
 public:
  CStyles();                                 // the formats of a new workbook
  explicit CStyles(const std::string& xml);  // from a styles part; throws on bad XML
  ~CStyles();

  // A format like `xf` but with the given fill; colour index kColorIndexNone or a
  // pattern kPatternNone removes the fill.
  std::uint32_t WithFillColorIndex(std::uint32_t xf, int colorIndex);
  std::uint32_t WithFillPattern(std::uint32_t xf, int pattern);
  std::uint32_t WithNumberFormat(std::uint32_t xf, const std::string& code);

  std::string NumberFormat(std::uint32_t xf) const;
  // The palette index of the fill: kColorIndexNone when unfilled, kColorIndexAutomatic
  // without a colour; RGB and theme colours of other programs give the nearest entry.
  int FillColorIndex(std::uint32_t xf) const;
  // The colour scheme of the workbook's theme part, for fills in theme colours.
  void SetTheme(const std::string& themeXml);
  std::uint32_t Count() const;

  bool Dirty() const { return m_dirty; }
  void MarkSaved() { m_dirty = false; }
  std::string Xml() const;

 private:
  void Index();
  pugi::xml_node Xf(std::uint32_t xf) const;
  std::uint32_t FillOf(std::uint32_t xf) const;
  pugi::xml_node Fill(std::uint32_t fillId) const;
  std::uint32_t PaletteRgb(int colorIndex) const;
  int NearestColorIndex(std::uint32_t rgb) const;
  std::uint32_t MakeFill(const std::string& pattern, int colorIndex);
  std::uint32_t Derive(std::uint32_t xf, const char* idAttr, std::uint32_t id,
                       const char* applyAttr);

  std::unique_ptr<pugi::xml_document> m_dom;
  // The cell formats and fills in document order (a format's index is its position).
  std::vector<pugi::xml_node> m_xfs, m_fills;
  bool m_dirty = false;
  std::map<std::pair<std::string, int>, std::uint32_t> m_fillCache;
  std::map<std::tuple<std::uint32_t, std::string, std::uint32_t>, std::uint32_t> m_xfCache;
  std::map<std::string, int> m_customFormats;  // code -> id
  std::map<int, std::string> m_formatCodes;    // id -> code (custom)
  int m_nextFormatId = 164;
  std::vector<std::uint32_t> m_theme;  // dk1, lt1, dk2, lt2, accent1..6, hlink, folHlink
};

// A theme part for new workbooks.
std::string DefaultThemeXml();

}  // namespace spreadsheet
