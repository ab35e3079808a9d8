// The package around the cells: colours, themes and charts as other programs read them,
// drawings and comments that follow row inserts and sheet copies, protected files, and the
// limits and checks that untrusted packages meet.
#include "platform/spreadsheet/workbook.h"
#include "tests/platform/spreadsheet/zip_parts.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace spreadsheet;
namespace fs = std::filesystem;

namespace {

using spreadsheet_test::Package;
using spreadsheet_test::Parts;
using spreadsheet_test::ReadAll;

// The parts of a package by name.
std::map<std::string, std::string> Unpack(const std::string& pkg) {
  std::map<std::string, std::string> parts;
  // The returned list lives until the loop ends, so its data can be moved out. If a name occurs
  // twice, the later entry wins.
  for (auto& [name, data] : spreadsheet_test::Unpack(pkg)) parts[name] = std::move(data);
  return parts;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search goes on one character after each hit, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Ends in a slash so that Rels can append the type. Where the namespace itself is needed, the
// callers cut that last character off.
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const std::string kCt = "application/vnd.openxmlformats-officedocument.";

// Each entry is id, type and target, in that order. The values go into the markup unescaped, so
// they must not contain quotes or ampersands.
std::string Rels(const std::vector<std::tuple<std::string, std::string, std::string>>& rels) {
  std::string out =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, type, target] : rels)
    out +=
        "<Relationship Id=\"" + id + "\" Type=\"" + kRel + type + "\" Target=\"" + target + "\"/>";
  return out + "</Relationships>";
}

// A small book in parts: sheets S (and T), styles, strings; each test changes what it needs.
struct Book {
  // Keyed by part name, so a test replaces a part by assigning to it and removes one with erase.
  // Nothing keeps the parts consistent: a test that adds a part must also add the relationship
  // that leads to it.
  std::map<std::string, std::string> parts;
  Book() {
    // Both chart parts are declared here although a plain Book has neither; DrawnBook adds them
    // later.
    parts["[Content_Types].xml"] =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/charts/chart1.xml\" ContentType=\"" +
        kCt + "drawingml.chart+xml\"/><Override PartName=\"/xl/charts/chart2.xml\" ContentType=\"" +
        kCt + "drawingml.chart+xml\"/></Types>";
    parts["_rels/.rels"] = Rels({{"rId1", "officeDocument", "xl/workbook.xml"}});
    parts["xl/workbook.xml"] =
        "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel.substr(0, kRel.size() - 1) +
        "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"T\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>";
    parts["xl/_rels/workbook.xml.rels"] = Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                                {"rId2", "worksheet", "worksheets/sheet2.xml"},
                                                {"rId3", "sharedStrings", "sharedStrings.xml"},
                                                {"rId4", "styles", "styles.xml"}});
    parts["xl/sharedStrings.xml"] = "<sst xmlns=\"" + kMain + "\"><si><t>a</t></si></sst>";
    parts["xl/styles.xml"] = Styles(
        "<fill><patternFill patternType=\"solid\"><fgColor indexed=\"13\"/></patternFill></fill>");
    parts["xl/worksheets/sheet1.xml"] = Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    parts["xl/worksheets/sheet2.xml"] = Sheet("");
  }
  // Cells refer to the cellXfs by position: 0 is plain, 1 has the format "0.00" and the fill
  // passed in, 2 has the built-in format 10, "0.00%". The caller must pass exactly one fill
  // element, since it becomes number 2 after the two fixed ones and the count says 3. The extra
  // text follows the cell formats, where a colour palette belongs.
  static std::string Styles(const std::string& fill, const std::string& extra = std::string()) {
    return "<styleSheet xmlns=\"" + kMain +
           "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.00\"/></numFmts>"
           "<fonts count=\"1\"><font/></fonts><fills count=\"3\"><fill><patternFill "
           "patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill>" +
           fill +
           "</fills><borders count=\"1\"><border/></borders><cellXfs count=\"3\"><xf "
           "numFmtId=\"0\" fillId=\"0\"/>"
           "<xf numFmtId=\"164\" fillId=\"2\" applyFill=\"1\"/><xf numFmtId=\"10\" "
           "fillId=\"0\"/></cellXfs>" +
           extra + "</styleSheet>";
  }
  // The order of elements in a worksheet is fixed: column definitions go before the cell data,
  // drawings after it. Hence the two separate slots.
  static std::string Sheet(const std::string& rows, const std::string& before = std::string(),
                           const std::string& after = std::string()) {
    return "<worksheet xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel.substr(0, kRel.size() - 1) +
           "\">" + before + "<sheetData>" + rows + "</sheetData>" + after + "</worksheet>";
  }
  std::string Bytes() const { return Package(Parts(parts.begin(), parts.end())); }
  std::unique_ptr<CWorkbook> Open() const {
    return CWorkbook::OpenFromMemory(Bytes(), "book.xlsx");
  }
};

// A full save and load in memory, so what the callers check has passed through the stored form and
// not only through the live objects.
std::unique_ptr<CWorkbook> Reopen(CWorkbook& wb) {
  return CWorkbook::OpenFromMemory(wb.SaveToMemory(), "again.xlsx");
}

}  // namespace

// ---- colours, themes and charts --------------------------------------------------------

TEST(PackageColours, FillsOfOtherProgramsReadAsTheNearestPaletteEntry) {
  std::string palette = "<colors><indexedColors>";
  for (int i = 0; i < 64; ++i)
    palette += i == 13 ? "<rgbColor rgb=\"FF123456\"/>" : "<rgbColor rgb=\"FF000000\"/>";
  palette += "</indexedColors></colors>";
  // LibreOffice's table: 56 entries, palette entry 1 first.
  auto table56 = [](int customAt) {
    static const char* kDefault[56] = {
        "000000", "FFFFFF", "FF0000", "00FF00", "0000FF", "FFFF00", "FF00FF", "00FFFF",
        "800000", "008000", "000080", "808000", "800080", "008080", "C0C0C0", "808080",
        "9999FF", "993366", "FFFFCC", "CCFFFF", "660066", "FF8080", "0066CC", "CCCCFF",
        "000080", "FF00FF", "FFFF00", "00FFFF", "800080", "800000", "008080", "0000FF",
        "00CCFF", "CCFFFF", "CCFFCC", "FFFF99", "99CCFF", "FF99CC", "CC99FF", "FFCC99",
        "3366FF", "33CCCC", "99CC00", "FFCC00", "FF9900", "FF6600", "666699", "969696",
        "003366", "339966", "003300", "333300", "993300", "993366", "333399", "333333"};
    std::string t = "<colors><indexedColors>";
    for (int i = 0; i < 56; ++i)
      t += std::string("<rgbColor rgb=\"FF") + (i == customAt ? "123456" : kDefault[i]) + "\"/>";
    return t + "</indexedColors></colors>";
  };
  const std::string theme =
      "<a:theme "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/"
      "main\"><a:themeElements><a:clrScheme>"
      "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1><a:lt1><a:srgbClr "
      "val=\"FFFFFF\"/></a:lt1>"
      "<a:dk2><a:srgbClr val=\"1F497D\"/></a:dk2><a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2>"
      "<a:accent1><a:srgbClr val=\"FF0000\"/></a:accent1><a:accent2><a:srgbClr "
      "val=\"00FF00\"/></a:accent2>"
      "<a:accent3><a:srgbClr val=\"0000FF\"/></a:accent3><a:accent4><a:srgbClr "
      "val=\"FFFF00\"/></a:accent4>"
      "<a:accent5><a:srgbClr val=\"FF00FF\"/></a:accent5><a:accent6><a:srgbClr "
      "val=\"00FFFF\"/></a:accent6>"
      "<a:hlink><a:srgbClr val=\"0000FF\"/></a:hlink><a:folHlink><a:srgbClr "
      "val=\"800080\"/></a:folHlink>"
      "</a:clrScheme></a:themeElements></a:theme>";
  struct Case {
    const char* what;
    std::string fill, extra;
    int colorIndex;
  } cases[] = {
      {"palette entry 6 as stored", "<fgColor indexed=\"13\"/>", "", 6},
      {"palette entry 48 as stored", "<fgColor indexed=\"55\"/>", "", 48},
      {"fixed red", "<fgColor indexed=\"2\"/>", "", 3},
      {"system colour", "<fgColor indexed=\"64\"/>", "", kColorIndexAutomatic},
      {"RGB yellow", "<fgColor rgb=\"FFFFFF00\"/>", "", 6},
      {"RGB near grey 40%", "<fgColor rgb=\"FF989898\"/>", "", 48},
      {"RGB in the book's own palette", "<fgColor rgb=\"FF123456\"/>", palette, 6},
      {"RGB yellow, 56-entry table", "<fgColor rgb=\"FFFFFF00\"/>", table56(-1), 6},
      {"RGB grey 40%, 56-entry table", "<fgColor rgb=\"FF969696\"/>", table56(-1), 48},
      {"RGB red, 56-entry table", "<fgColor rgb=\"FFFF0000\"/>", table56(-1), 3},
      {"RGB in a 56-entry table of its own", "<fgColor rgb=\"FF123456\"/>", table56(5), 6},
      {"theme accent 1", "<fgColor theme=\"4\"/>", "", 3},
      {"theme light 1 (first of the pair)", "<fgColor theme=\"0\"/>", "", 2},
      {"theme dark 1 lightened by half", "<fgColor theme=\"1\" tint=\"0.5\"/>", "", 16},
      {"no colour", "", "", kColorIndexAutomatic},
  };
  for (const Case& c : cases) {
    Book b;
    b.parts["xl/styles.xml"] = Book::Styles(
        "<fill><patternFill patternType=\"solid\">" + c.fill + "</patternFill></fill>", c.extra);
    b.parts["xl/theme/theme1.xml"] = theme;
    b.parts["xl/_rels/workbook.xml.rels"] = Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                                  {"rId2", "worksheet", "worksheets/sheet2.xml"},
                                                  {"rId4", "styles", "styles.xml"},
                                                  {"rId5", "theme", "theme/theme1.xml"}});
    b.parts["xl/worksheets/sheet1.xml"] =
        Book::Sheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c></row>");
    auto wb = b.Open();
    EXPECT_EQ(wb->Sheet(1).FillColorIndexOf(1, 1), c.colorIndex) << c.what;
  }
  Book none;
  none.parts["xl/styles.xml"] = Book::Styles(
      "<fill><patternFill patternType=\"none\"><fgColor rgb=\"FFFF0000\"/></patternFill></fill>");
  none.parts["xl/worksheets/sheet1.xml"] =
      Book::Sheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c></row>");
  EXPECT_EQ(none.Open()->Sheet(1).FillColorIndexOf(1, 1), kColorIndexNone);
}

TEST(PackageColours, PaletteEntriesAreStoredAsTheColourTheyName) {
  CWorkbook wb;
  const int indexes[] = {1, 6, 15, 36, 48, 56};
  // Row i + 1 gets the i-th index, so all six fills sit in separate cells and can be compared one
  // by one after reopening.
  for (int i = 0; i < 6; ++i) wb.Sheet(1).SetFillColorIndex(i + 1, 1, i + 1, 1, indexes[i]);
  // Sets a pattern and no colour on the whole of row 9. Column 3 is checked later to see that the
  // fill reaches cells that were never written.
  wb.Sheet(1).SetRowFillPattern(9, 9, kPatternSolid);
  std::string styles = Unpack(wb.SaveToMemory())["xl/styles.xml"];
  // Index n is stored as n + 7, so 1 becomes 8 and 56 becomes 63.
  for (int n : indexes)
    EXPECT_NE(styles.find("<fgColor indexed=\"" + std::to_string(n + 7) + "\"/>"),
              std::string::npos)
        << n << styles;
  auto back = Reopen(wb);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back->Sheet(1).FillColorIndexOf(i + 1, 1), indexes[i]);
  EXPECT_EQ(back->Sheet(1).FillColorIndexOf(9, 3), kColorIndexAutomatic);
  // A solid RGB fill from another program keeps its exact colour when the pattern is set again.
  Book b;
  b.parts["xl/styles.xml"] = Book::Styles(
      "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF123456\"/></patternFill></fill>");
  b.parts["xl/worksheets/sheet1.xml"] =
      Book::Sheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c></row>");
  auto theirs = b.Open();
  theirs->Sheet(1).SetFillPattern(1, 1, 1, 1, kPatternSolid);
  // 123456 is no palette colour here, so storing the nearest entry instead would lose it.
  EXPECT_NE(Unpack(theirs->SaveToMemory())["xl/styles.xml"].find("FF123456"), std::string::npos);
}

TEST(PackageNewBook, HasAThemeAndChartsWhoseSeriesCarryTheirOwnLines) {
  CWorkbook wb;
  CWorksheet& s = wb.Sheet(1);
  for (int r = 1; r <= 5; ++r) {
    s.SetNumber(r, 1, r);
    s.SetNumber(r, 2, r * r);
  }
  CChartSpec chart;
  // Each series is a name, an x range and a y range. Two are needed so that their line colours can
  // be compared.
  chart.series = {{"one", "'Sheet1'!$A$1:$A$5", "'Sheet1'!$B$1:$B$5"},
                  {"two", "'Sheet1'!$A$1:$A$5", "'Sheet1'!$A$1:$A$5"}};
  s.AddChart(chart);
  auto parts = Unpack(wb.SaveToMemory());
  ASSERT_TRUE(parts.count("xl/theme/theme1.xml"));
  EXPECT_NE(
      parts["xl/_rels/workbook.xml.rels"].find("relationships/theme\" Target=\"theme/theme1.xml\""),
      std::string::npos);
  EXPECT_NE(parts["[Content_Types].xml"].find("/xl/theme/theme1.xml\" ContentType=\"" + kCt +
                                              "theme+xml"),
            std::string::npos);
  EXPECT_NE(parts["xl/theme/theme1.xml"].find("<a:clrScheme"), std::string::npos);
  const std::string xml = parts["xl/charts/chart1.xml"];
  // One match per series, with the line colour as its group. The lazy ".*?" matters: a greedy one
  // would run from the first series to the last and give a single match. If one series had no line
  // of its own, there would be fewer than two matches as well.
  std::regex line(
      "<c:ser>.*?<c:spPr><a:ln w=\"\\d+\"[^>]*><a:solidFill><a:srgbClr val=\"([0-9A-F]{6})\"");
  std::vector<std::string> colours;
  for (auto m = std::sregex_iterator(xml.begin(), xml.end(), line); m != std::sregex_iterator();
       ++m)
    colours.push_back((*m)[1]);
  // Fatal, because the next check indexes both elements.
  ASSERT_EQ(colours.size(), 2u) << xml;
  EXPECT_NE(colours[0], colours[1]);
  EXPECT_NE(xml.find("<c:majorGridlines><c:spPr><a:ln"), std::string::npos);
}

TEST(PackageValues, InfinitiesAndNanAreStoredAsNumErrors) {
  const double nonFinite[] = {std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
  CWorkbook wb;
  // Column 1 goes through SetNumber, column 2 is set on the cell itself. Each column holds plus
  // infinity, minus infinity and NaN in rows 1 to 3.
  for (int i = 0; i < 3; ++i) {
    wb.Sheet(1).SetNumber(i + 1, 1, nonFinite[i]);
    CCell& direct =
        wb.Sheet(1).At(i + 1, 2);  // a value set on the cell itself is caught on writing
    direct.type = CellType::Number;
    direct.number = nonFinite[i];
  }
  // SetNumber converts at once, before any save. Column 2 is not checked here because its cells
  // change only when they are written.
  EXPECT_EQ(wb.Sheet(1).Find(1, 1)->type, CellType::Error);
  auto back = Reopen(wb);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 2; ++c) {
      const CCell* cell = back->Sheet(1).Find(r, c);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->type, CellType::Error) << r << "," << c;
      EXPECT_EQ(cell->text, "#NUM!");
    }
}

TEST(PackageText, DelIsWrittenAsItselfAndCarriageReturnsSurvive) {
  CWorkbook wb;
  // The literal is split because a hex escape takes every hex digit that follows, and "\x7Fb"
  // would be read as one escape.
  wb.Sheet(1).SetText(1, 1,
                      "a\x7F"
                      "b");
  // An XML reader turns a raw CR LF into a single LF, so the carriage return survives only if it
  // is stored as an escape.
  wb.Sheet(1).SetText(2, 1, "line1\r\nline2");
  auto parts = Unpack(wb.SaveToMemory());
  EXPECT_NE(parts["xl/sharedStrings.xml"].find("a\x7F"
                                               "b"),
            std::string::npos);
  // DEL is a legal XML character, so an escape in its place would be needless.
  EXPECT_EQ(parts["xl/sharedStrings.xml"].find("_x007F_"), std::string::npos);
  auto back = Reopen(wb);
  EXPECT_EQ(back->Sheet(1).GetText(1, 1),
            "a\x7F"
            "b");
  EXPECT_EQ(back->Sheet(1).GetText(2, 1), "line1\r\nline2");
}

TEST(PackageText, FormulaAndErrorTextsReadBackAsWritten) {
  Book b;
  // "_x005F_" stands for an underscore, so the first string must become the literal text _x0041_
  // and not the letter A. "_x0042_" is a real escape and gives B, and "_x0023_" gives #.
  b.parts["xl/worksheets/sheet1.xml"] = Book::Sheet(
      "<row r=\"1\"><c r=\"A1\" t=\"str\"><f>\"_x005F_x0041_\"&amp;\"_x0042_\"</f><v>x</v></c>"
      "<c r=\"B1\" t=\"e\"><v>_x0023_N/A</v></c></row>");
  auto wb = b.Open();
  EXPECT_EQ(wb->Sheet(1).Find(1, 1)->formula, "\"_x0041_\"&\"B\"");
  EXPECT_EQ(wb->Sheet(1).GetText(1, 2), "#N/A");
  // Each round edits the sheet, saves it and reads it back. If the literal _x0041_ were written
  // without its escape, the next reading would turn it into A.
  for (int k = 0; k < 2; ++k) {
    wb->Sheet(1).SetText(5, 5, "touch");
    wb = Reopen(*wb);
  }
  EXPECT_EQ(wb->Sheet(1).Find(1, 1)->formula, "\"_x0041_\"&\"B\"");
  EXPECT_EQ(wb->Sheet(1).GetText(1, 2), "#N/A");
}

TEST(PackageText, APrefixedNameThatCannotLoseItsPrefixKeepsIt) {
  Book b;
  // The whole sheet uses the prefix x. Without it the last element would be called "-ext", and an
  // XML name cannot begin with a hyphen, so this prefix has to stay.
  b.parts["xl/worksheets/sheet1.xml"] =
      "<x:worksheet xmlns:x=\"" + kMain +
      "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>5</x:v></x:c></x:row>"
      "</x:sheetData><x:-ext/></x:worksheet>";
  auto wb = b.Open();
  wb->Sheet(1).SetText(2, 1, "x");
  std::string sheet = Unpack(wb->SaveToMemory())["xl/worksheets/sheet1.xml"];
  EXPECT_NE(sheet.find("<x:-ext"), std::string::npos) << sheet;
  EXPECT_EQ(Reopen(*wb)->Sheet(1).GetText(1, 1), "5");
}

TEST(PackageColumns, NewCellsTakeTheirRowsElseTheirColumnsFormat) {
  Book b;
  // Columns 2 and 3 have style 1, the format "0.00" with fill 6. Row 7 has style 2, "0.00%", and
  // holds no cells.
  b.parts["xl/worksheets/sheet1.xml"] =
      Book::Sheet("<row r=\"7\" s=\"2\" customFormat=\"1\"/>",
                  "<cols><col min=\"2\" max=\"3\" width=\"9\" style=\"1\"/></cols>");
  auto wb = b.Open();
  CWorksheet& s = wb->Sheet(1);
  EXPECT_EQ(s.NumberFormatOf(5, 2), "0.00");  // no cell yet
  s.SetText(5, 2, "1.5");
  // Column 4 lies outside the styled range and row 5 has no format, so this cell falls back to
  // General.
  s.SetText(5, 4, "2");
  s.SetText(7, 3, "3");
  EXPECT_EQ(s.NumberFormatOf(5, 2), "0.00");
  // C5 was never written, so its fill comes from the column: stored entry 13, index 6.
  EXPECT_EQ(s.FillColorIndexOf(5, 3), 6);
  EXPECT_EQ(s.NumberFormatOf(5, 4), "General");
  EXPECT_EQ(s.NumberFormatOf(7, 3), "0.00%");  // the row's format wins
  std::string sheet = Unpack(wb->SaveToMemory())["xl/worksheets/sheet1.xml"];
  // The new cell carries the style itself in the file. A reader does not apply the column's style
  // to a cell that exists without one.
  EXPECT_NE(sheet.find("<c r=\"B5\" s=\"1\">"), std::string::npos) << sheet;
}

// ---- drawings, charts and comments --------------------------------------------------

namespace {

// Sheet S with a drawing (a chart anchored over rows 3 to 11, a picture-like shape fixed in
// place, one moved with its cell) and a note on B3; sheet T with a chart on S's cells.
Book DrawnBook() {
  Book b;
  b.parts["xl/worksheets/sheet1.xml"] =
      Book::Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "",
                  "<drawing r:id=\"rId1\"/><legacyDrawing r:id=\"rId3\"/>");
  b.parts["xl/worksheets/_rels/sheet1.xml.rels"] =
      Rels({{"rId1", "drawing", "../drawings/drawing1.xml"},
            {"rId2", "comments", "../comments1.xml"},
            {"rId3", "vmlDrawing", "../drawings/vmlDrawing1.vml"}});
  b.parts["xl/worksheets/sheet2.xml"] = Book::Sheet("", "", "<drawing r:id=\"rId1\"/>");
  b.parts["xl/worksheets/_rels/sheet2.xml.rels"] =
      Rels({{"rId1", "drawing", "../drawings/drawing2.xml"}});
  // Rows are counted from 0 and the columns are fixed at 3 to 9. The editAs text is pasted
  // straight after the tag name, so it must be empty or start with a space.
  auto anchor = [](const std::string& editAs, int from, int to, const std::string& chart) {
    return "<xdr:twoCellAnchor" + editAs +
           "><xdr:from><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" +
           std::to_string(from) +
           "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>9</xdr:col>"
           "<xdr:colOff>0</xdr:colOff><xdr:row>" +
           std::to_string(to) + "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>" + chart +
           "<xdr:clientData/></xdr:twoCellAnchor>";
  };
  // rId1 is looked up in the relationships of the drawing that contains the frame, so the same
  // text leads to chart1 in one drawing and to chart2 in the other.
  const std::string frame =
      "<xdr:graphicFrame><a:graphic><a:graphicData><c:chart "
      "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
      "r:id=\"rId1\"/></a:graphicData></a:graphic></xdr:graphicFrame>";
  const std::string wsDr =
      "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"" +
      kRel.substr(0, kRel.size() - 1) + "\">";
  // The three anchors stand for three behaviours on a row insert: both ends move on their own,
  // nothing moves, or the shape moves as a whole. RowsOf later lists their rows in this order.
  b.parts["xl/drawings/drawing1.xml"] = wsDr + anchor("", 2, 10, frame) +
                                        anchor(" editAs=\"absolute\"", 2, 4, "") +
                                        anchor(" editAs=\"oneCell\"", 5, 6, "") + "</xdr:wsDr>";
  b.parts["xl/drawings/_rels/drawing1.xml.rels"] =
      Rels({{"rId1", "chart", "../charts/chart1.xml"}});
  b.parts["xl/drawings/drawing2.xml"] = wsDr + anchor("", 0, 5, frame) + "</xdr:wsDr>";
  b.parts["xl/drawings/_rels/drawing2.xml.rels"] =
      Rels({{"rId1", "chart", "../charts/chart2.xml"}});
  auto chart = [](const std::string& ref) {
    return "<c:chartSpace "
           "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/"
           "chart\"><c:chart><c:plotArea>"
           "<c:lineChart><c:ser><c:val><c:numRef><c:f>" +
           ref +
           "</c:f></c:numRef></c:val></c:ser></c:lineChart></c:plotArea></c:chart></c:chartSpace>";
  };
  // One reference has the sheet name bare and the other has it in quotes, so both spellings are
  // covered.
  b.parts["xl/charts/chart1.xml"] = chart("S!$B$1:$B$5");
  b.parts["xl/charts/chart2.xml"] = chart("'S'!$A$2:$A$6");
  b.parts["xl/comments1.xml"] =
      "<comments xmlns=\"" + kMain +
      "\"><authors><author>me</author></authors><commentList><comment ref=\"B3\" authorId=\"0\">"
      "<text><t>note</t></text></comment></commentList></comments>";
  // The unclosed br makes this text no well-formed XML, so it cannot go through an XML parser and
  // back. In the anchor, the third and seventh numbers are the top and bottom rows, counted from
  // 0. Row 2 and column 1 are cell B3.
  b.parts["xl/drawings/vmlDrawing1.vml"] =
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" "
      "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
      "<v:shape id=\"_x0000_s1025\"><br><x:ClientData ObjectType=\"Note\"><x:Anchor>2, 15, 1, 10, "
      "4, 15, 5, 4</x:Anchor>"
      "<x:Row>2</x:Row><x:Column>1</x:Column></x:ClientData></v:shape></xml>";
  return b;
}

// Lists the from and to rows of each anchor in document order, separated by spaces, so one string
// comparison covers a whole drawing.
std::string RowsOf(const std::string& drawing) {
  std::string out;
  std::regex row("<xdr:row>(\\d+)</xdr:row>");
  for (auto m = std::sregex_iterator(drawing.begin(), drawing.end(), row);
       m != std::sregex_iterator(); ++m)
    out += (out.empty() ? "" : " ") + (*m)[1].str();
  return out;
}

}  // namespace

TEST(PackageSheetParts, RowInsertMovesChartRangesAnchorsAndNotes) {
  auto wb = DrawnBook().Open();
  // Two rows go in at row 2, so row 1 stays and everything from row 2 on moves down by two. B1:B5
  // keeps its start and grows to B1:B7, while A2:A6 moves whole to A4:A8.
  wb->Sheet(1).InsertRows(2, 2);
  auto parts = Unpack(wb->SaveToMemory());
  EXPECT_NE(parts["xl/charts/chart1.xml"].find("<c:f>S!$B$1:$B$7</c:f>"), std::string::npos)
      << parts["xl/charts/chart1.xml"];
  // This chart stands on T but draws from S, so its range moves although T got no new rows.
  EXPECT_NE(parts["xl/charts/chart2.xml"].find("<c:f>'S'!$A$4:$A$8</c:f>"), std::string::npos);
  // Chart: rows 2 and 10 (0-based) both move; the fixed shape stays; the one-cell shape moves
  // whole.
  EXPECT_EQ(RowsOf(parts["xl/drawings/drawing1.xml"]), "4 12 2 4 7 8");
  EXPECT_EQ(RowsOf(parts["xl/drawings/drawing2.xml"]), "0 5");  // T's own anchors are T's rows
  // The note is recorded twice, in the comments part and in the VML shape. Both must move, B3 to
  // B5 and row 2 to row 4, or the shape would belong to another cell than the note.
  EXPECT_NE(parts["xl/comments1.xml"].find("ref=\"B5\""), std::string::npos);
  EXPECT_NE(parts["xl/drawings/vmlDrawing1.vml"].find(
                "<x:Anchor>2, 15, 3, 10, 4, 15, 7, 4</x:Anchor><x:Row>4</x:Row>"),
            std::string::npos)
      << parts["xl/drawings/vmlDrawing1.vml"];
  EXPECT_NE(parts["xl/drawings/vmlDrawing1.vml"].find("<br>"),
            std::string::npos);  // VML kept as text
}

TEST(PackageSheetParts, ACopiedSheetOwnsCopiesOfItsDrawingChartsAndNotes) {
  auto wb = DrawnBook().Open();
  // Sheet 1 is copied and the copy is placed after sheet 2, so it becomes sheet 3 and its part is
  // sheet3.xml.
  CWorksheet& copy = wb->CopyAfter(1, 2);
  EXPECT_EQ(copy.Name(), "S (2)");
  // Renaming the copy shows that its chart follows the new name while the chart of S does not.
  wb->Rename(3, "Copy");
  auto bytes = wb->SaveToMemory();
  auto parts = Unpack(bytes);
  const std::string rels = parts["xl/worksheets/_rels/sheet3.xml.rels"];
  // drawing2 is T's: the copy has a third drawing of its own.
  EXPECT_EQ(rels.find("drawing2.xml"), std::string::npos) << rels;
  // Collects the targets of the copied sheet's relationships. There must be three, for the
  // drawing, the comments and the VML drawing.
  std::regex target("Target=\"([^\"]+)\"");
  std::vector<std::string> targets;
  for (auto m = std::sregex_iterator(rels.begin(), rels.end(), target); m != std::sregex_iterator();
       ++m)
    targets.push_back((*m)[1]);
  ASSERT_EQ(targets.size(), 3u) << rels;
  for (const std::string& t : targets) {
    // A target with a leading slash counts from the root of the package, any other from the folder
    // of the sheet part. Normalising removes the "..", so xl/worksheets/../drawings/x.xml becomes
    // xl/drawings/x.xml and can be looked up by name.
    std::string part = t[0] == '/' ? t.substr(1) : "xl/worksheets/" + t;
    part = fs::path(part).lexically_normal().string();
    EXPECT_TRUE(parts.count(part)) << part;
    EXPECT_EQ(part.find("drawing1.xml"), std::string::npos);
    EXPECT_EQ(part.find("comments1.xml"), std::string::npos);
  }
  std::string copiedChart;
  // The number given to the copied chart is left open: whichever chart part is neither chart1 nor
  // chart2 must be the copy's.
  for (const auto& [name, data] : parts)
    if (name.starts_with("xl/charts/chart") && name != "xl/charts/chart1.xml" &&
        name != "xl/charts/chart2.xml")
      copiedChart = data;
  EXPECT_NE(copiedChart.find("<c:f>'Copy'!$B$1:$B$5</c:f>"), std::string::npos) << copiedChart;
  EXPECT_NE(parts["xl/charts/chart1.xml"].find("<c:f>S!$B$1:$B$5</c:f>"), std::string::npos);
  EXPECT_NE(parts["xl/worksheets/sheet3.xml"].find("<drawing r:id="), std::string::npos);
  EXPECT_NE(parts["xl/worksheets/sheet3.xml"].find("<legacyDrawing r:id="), std::string::npos);
  EXPECT_NE(parts["[Content_Types].xml"].find(kCt + "drawingml.chart+xml"), std::string::npos);
  // A copy deleted before saving leaves nothing of its own behind.
  auto again = DrawnBook().Open();
  again->CopyAfter(1, 2);
  // The copy is deleted before the save, so the package must have as many parts as the book
  // started with.
  again->Delete(3);
  EXPECT_EQ(Unpack(again->SaveToMemory()).size(), DrawnBook().parts.size());
}

TEST(PackageSheetParts, ChartsAddedBeforeSavingFollowInsertsCopiesAndRenames) {
  CWorkbook wb;
  wb.Sheet(1).SetName("Data");
  for (int r = 1; r <= 5; ++r) wb.Sheet(1).SetNumber(r, 1, r);
  wb.Sheet(1).SetText(1, 2, "x");
  // The formula is set on the cell itself, so the flag has to be set by hand as well.
  wb.Sheet(1).At(2, 2).formula = "Data!A1*2";
  wb.Sheet(1).At(2, 2).hasFormula = true;
  CChartSpec chart;
  // The x range is left empty, so only the y range has a reference to follow.
  chart.series = {{"s", "", "'Data'!$A$1:$A$5"}};
  chart.fromRow = 8;
  chart.toRow = 20;
  wb.Sheet(1).AddChart(chart);
  // One row goes in at row 1. The chart starts at row 9 instead of 8, A1:A5 becomes A2:A6, and the
  // formula moves from B2 to B3 and now points to A2.
  wb.Sheet(1).InsertRows(1, 1);
  EXPECT_EQ(wb.Sheet(1).NewCharts()[0].fromRow, 9);
  EXPECT_EQ(wb.Sheet(1).NewCharts()[0].series[0].yRange, "'Data'!$A$2:$A$6");
  // The copy's chart must point to the copy's own cells, so its range names 'Data (2)' and not the
  // source sheet.
  wb.CopyAfter(1, 1);
  EXPECT_EQ(wb.Sheet(2).NewCharts()[0].series[0].yRange, "'Data (2)'!$A$2:$A$6");
  wb.Rename(1, "Levels");
  // The rename reaches the chart that has not been saved yet as well as the formula.
  EXPECT_EQ(wb.Sheet(1).NewCharts()[0].series[0].yRange, "'Levels'!$A$2:$A$6");
  EXPECT_EQ(wb.Sheet(1).Find(3, 2)->formula, "'Levels'!A2*2");
  auto saved = Reopen(wb);
  // Saved once, the charts are parts: a second insert moves those.
  saved->Sheet(1).InsertRows(1, 2);
  auto parts = Unpack(saved->SaveToMemory());
  // The insert after reopening moves A2:A6 to A4:A8 on this sheet only; the chart of the copy
  // below keeps its rows.
  EXPECT_NE(parts["xl/charts/chart1.xml"].find("<c:f>'Levels'!$A$4:$A$8</c:f>"), std::string::npos)
      << parts["xl/charts/chart1.xml"];
  EXPECT_NE(parts["xl/charts/chart2.xml"].find("<c:f>'Data (2)'!$A$2:$A$6</c:f>"),
            std::string::npos);
  // The chart object counts rows from 1 and the drawing part from 0, so rows 9 and 21 are stored
  // as 8 and 20. Two inserted rows make them 10 and 22.
  EXPECT_EQ(RowsOf(parts["xl/drawings/drawing1.xml"]), "10 22");  // rows 9 to 21, two further down
}

// ---- protected files ----------------------------------------------------------------

TEST(PackageSave, ProtectedFilesAreLeftUnchangedAndOthersReplacedByRename) {
  const std::string dir = fs::temp_directory_path() / ("qelso-protect-" + std::to_string(getpid()));
  fs::create_directories(dir);
  pid_t locker = 0;  // a process that holds a lock on the file
  struct Case {
    const char* what;
    std::function<void(const std::string&)> protect;
    const char* message;
  } cases[] = {
      {"read-only file",
       [](const std::string& p) {
         fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
       },
       "read-only"},
      {"file open elsewhere",
       [&](const std::string& p) {
         std::ofstream(dir + "/.~lock." + fs::path(p).filename().string() + "#")
             << ",ann,lab7,19.12.2026 10:00,file:///x;";
       },
       "open in another program (locked by ann on lab7)"},
      {"file write-locked by another process",
       [&](const std::string& p) {
         int ready[2];
         ASSERT_EQ(pipe(ready), 0);
         locker = fork();
         ASSERT_GE(locker, 0);
         if (locker == 0) {
           const int fd = open(p.c_str(), O_RDWR);
           struct flock l {};
           l.l_type = F_WRLCK;
           l.l_whence = SEEK_SET;
           const char ok = fd >= 0 && fcntl(fd, F_SETLK, &l) == 0 ? 1 : 0;
           (void)!write(ready[1], &ok, 1);
           pause();  // holds the lock until it is killed
           _exit(0);
         }
         char ok = 0;
         ASSERT_EQ(read(ready[0], &ok, 1), 1);
         ASSERT_EQ(ok, 1) << "the child could not lock the file";
         close(ready[0]);
         close(ready[1]);
       },
       "open in another program"},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/book.xlsx";
    CWorkbook wb;
    wb.Sheet(1).SetText(1, 1, "old");
    wb.SaveAs(path);
    const std::string before = ReadAll(path);
    c.protect(path);
    wb.Sheet(1).SetText(1, 1, "new");
    try {
      wb.SaveAs(path);
      ADD_FAILURE() << c.what << ": saved";
    } catch (const CSpreadsheetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
    EXPECT_EQ(ReadAll(path), before) << c.what;
    if (locker > 0) {
      kill(locker, SIGKILL);
      waitpid(locker, nullptr, 0);
      locker = 0;
    }
    fs::permissions(path, fs::perms::owner_all);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // Anything else is replaced through a temporary file and a rename: a new file, not the old one
  // rewritten.
  const std::string path = dir + "/book.xlsx";
  CWorkbook wb;
  wb.SaveAs(path);
  struct stat first, second;
  ASSERT_EQ(stat(path.c_str(), &first), 0);
  wb.Sheet(1).SetText(1, 1, "again");
  wb.SaveAs(path);
  ASSERT_EQ(stat(path.c_str(), &second), 0);
  EXPECT_NE(first.st_ino, second.st_ino);
  EXPECT_EQ(CWorkbook::Open(path)->Sheet(1).GetText(1, 1), "again");
  fs::remove_all(dir);
}

// ---- untrusted packages -------------------------------------------------------------

TEST(PackageRead, DamagedStructuresAreRefusedWithAReason) {
  // Each case starts from a book that opens and changes one thing, so the refusal can be traced to
  // that change.
  struct Case {
    const char* what;
    std::function<void(Book&)> damage;
    const char* mentions;
  } cases[] = {
      {"cells past the last column",
       [](Book& b) {
         // The cells have no reference of their own, so their columns follow from counting. A
         // sheet has 16384 columns, and the last of these 16385 cells falls one past the end.
         std::string row = "<row r=\"1\">";
         for (int c = 0; c < 16385; ++c) row += "<c><v>1</v></c>";
         b.parts["xl/worksheets/sheet1.xml"] = Book::Sheet(row + "</row>");
       },
       "past the last column"},
      {"two sheets in one part",
       [](Book& b) {
         // Both sheets lead to sheet1.xml. The message has to name S, the sheet that took the part
         // first.
         b.parts["xl/_rels/workbook.xml.rels"] =
             Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                   {"rId2", "worksheet", "worksheets/sheet1.xml"}});
       },
       "is stored in the part of the sheet \"S\""},
      {"a sheet in the styles part",
       [](Book& b) {
         // rId2 and rId4 name the same part, once as a sheet and once as the styles.
         b.parts["xl/_rels/workbook.xml.rels"] =
             Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                   {"rId2", "worksheet", "styles.xml"},
                   {"rId4", "styles", "styles.xml"}});
       },
       "part of the styles"},
      {"content types not XML", [](Book& b) { b.parts["[Content_Types].xml"] = "<Types"; },
       "[Content_Types].xml"},
      {"content types of another kind", [](Book& b) { b.parts["[Content_Types].xml"] = "<x/>"; },
       "content types"},
  };
  for (const Case& c : cases) {
    Book b;
    c.damage(b);
    try {
      b.Open();
      ADD_FAILURE() << c.what << ": opened";
    } catch (const CSpreadsheetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

TEST(PackageRead, AStaleStylesOrStringsRelationshipIsReplacedOnSave) {
  for (const char* type : {"styles", "sharedStrings"}) {
    Book b;
    // rId7 names a part that is not in the package, and the other of the two types has no
    // relationship at all. One save therefore has to replace a stale entry and add a fresh one.
    b.parts["xl/_rels/workbook.xml.rels"] = Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                                  {"rId2", "worksheet", "worksheets/sheet2.xml"},
                                                  {"rId7", type, "missing.xml"}});
    b.parts.erase(std::string(type) == "styles" ? "xl/styles.xml" : "xl/sharedStrings.xml");
    b.parts["xl/worksheets/sheet1.xml"] = Book::Sheet("");
    auto wb = b.Open();
    // The text needs the strings part and the number format needs the styles part, so the save
    // must write both.
    wb->Sheet(1).SetText(1, 1, "text");
    wb->Sheet(1).SetNumberFormat(2, 1, 2, 1, "0.000");
    wb->Sheet(1).SetNumber(2, 1, 1.5);
    auto bytes = wb->SaveToMemory();
    // Exactly one entry of the type may remain. A new one added beside the stale one would give
    // two. The closing quote in the search text makes it match the whole type name.
    EXPECT_EQ(Count(Unpack(bytes)["xl/_rels/workbook.xml.rels"],
                    "relationships/" + std::string(type) + "\""),
              1u)
        << type;
    auto back = CWorkbook::OpenFromMemory(bytes, "b.xlsx");
    EXPECT_EQ(back->Sheet(1).GetText(1, 1), "text") << type;
    EXPECT_EQ(back->Sheet(1).NumberFormatOf(2, 1), "0.000") << type;
  }
}

TEST(PackageRead, NewRelationshipsNeverTakeAnIdTheWorkbookNames) {
  // rId3 is named by the workbook but leads nowhere a save can use: a third sheet entry on the
  // relationship of styles or strings that are missing, or an external link without its part.
  struct Case {
    const char* what;
    const char* type;     // of rId3
    std::string element;  // names rId3 in the workbook
  } cases[] = {
      {"entry on the styles", "styles", "<sheet name=\"Ghost\" sheetId=\"3\" r:id=\"rId3\"/>"},
      {"entry on the strings", "sharedStrings",
       "<sheet name=\"Ghost\" sheetId=\"3\" r:id=\"rId3\"/>"},
      {"external link without a relationship", nullptr, ""},
  };
  for (const Case& c : cases) {
    Book b;
    std::vector<std::tuple<std::string, std::string, std::string>> rels = {
        {"rId1", "worksheet", "worksheets/sheet1.xml"},
        {"rId2", "worksheet", "worksheets/sheet2.xml"}};
    if (c.type) rels.push_back({"rId3", c.type, "missing.xml"});
    b.parts["xl/_rels/workbook.xml.rels"] = Rels(rels);
    b.parts.erase("xl/styles.xml");
    b.parts.erase("xl/sharedStrings.xml");
    b.parts["xl/worksheets/sheet1.xml"] = Book::Sheet("");
    b.parts["xl/workbook.xml"] =
        "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel.substr(0, kRel.size() - 1) +
        "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"T\" "
        "sheetId=\"2\" r:id=\"rId2\"/>" +
        c.element + "</sheets>" +
        (c.type ? ""
                : "<externalReferences><externalReference r:id=\"rId3\"/></externalReferences>") +
        "</workbook>";
    auto wb = b.Open();
    wb->Sheet(1).SetText(1, 1, "text");
    wb->Sheet(1).SetNumberFormat(2, 1, 2, 1, "0.000");
    wb->Sheet(1).SetNumber(2, 1, 1.5);
    if (!c.type) {
      wb->AddAfter(wb->Count(), "Added");
      wb->Sheet(wb->Count()).SetText(1, 1, "new");
    }
    std::string bytes = wb->SaveToMemory();
    for (int save = 1; save <= 2; ++save) {
      auto parts = Unpack(bytes);
      const std::string& relsXml = parts["xl/_rels/workbook.xml.rels"];
      std::set<std::string> ids;
      const std::regex idAttr("Id=\"([^\"]+)\"");
      for (std::sregex_iterator m(relsXml.begin(), relsXml.end(), idAttr);
           m != std::sregex_iterator(); ++m)
        EXPECT_TRUE(ids.insert((*m)[1]).second) << c.what << ": " << (*m)[1] << " twice";
      // Saved again and again, the book keeps one relationship of each.
      EXPECT_EQ(Count(relsXml, "relationships/styles\""), 1u) << c.what << ", save " << save;
      EXPECT_EQ(Count(relsXml, "relationships/sharedStrings\""), 1u) << c.what << ", save " << save;
      // rId3 still leads where it led, or nowhere.
      const std::regex rid3("Id=\"rId3\" Type=\"[^\"]*/([A-Za-z]+)\"");
      std::smatch m;
      if (c.type) {
        EXPECT_TRUE(std::regex_search(relsXml, m, rid3) && m[1].str() == c.type) << c.what << "\n"
                                                                                 << relsXml;
      } else {
        EXPECT_FALSE(std::regex_search(relsXml, m, rid3)) << c.what << "\n" << relsXml;
      }
      std::unique_ptr<CWorkbook> back;
      try {
        back = CWorkbook::OpenFromMemory(bytes, "again.xlsx");
      } catch (const CSpreadsheetError& e) {
        ADD_FAILURE() << c.what << ", save " << save << ": " << e.what();
        break;
      }
      EXPECT_EQ(back->Sheet(1).GetText(1, 1), "text") << c.what;
      EXPECT_EQ(back->Sheet(1).NumberFormatOf(2, 1), "0.000") << c.what;
      if (!c.type) EXPECT_EQ(back->Sheet(3).GetText(1, 1), "new") << c.what;
      EXPECT_EQ(back->Count(), c.type ? 2 : 3) << c.what;
      EXPECT_EQ(Count(parts["xl/workbook.xml"], "name=\"Ghost\""), c.type ? 1u : 0u) << c.what;
      back->Sheet(1).SetText(3, 1, "again");
      bytes = back->SaveToMemory();
    }
  }
}

TEST(PackageRead, NewStylesAndStringsPartsTakeFreeNames) {
  // A book without styles or strings of its own whose second sheet lives where they usually go.
  Book b;
  // Sheets 2 and 3 live in parts with the usual names of the styles and the strings, so the parts
  // written on saving must find other names.
  b.parts["xl/_rels/workbook.xml.rels"] = Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                                {"rId2", "worksheet", "styles.xml"},
                                                {"rId3", "worksheet", "sharedStrings.xml"}});
  b.parts["xl/workbook.xml"] =
      "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel.substr(0, kRel.size() - 1) +
      "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"T\" sheetId=\"2\" "
      "r:id=\"rId2\"/><sheet name=\"U\" sheetId=\"3\" r:id=\"rId3\"/></sheets></workbook>";
  b.parts["xl/styles.xml"] = Book::Sheet("<row r=\"1\"><c r=\"A1\"><v>7</v></c></row>");
  b.parts["xl/sharedStrings.xml"] = Book::Sheet("<row r=\"1\"><c r=\"A1\"><v>8</v></c></row>");
  b.parts["xl/worksheets/sheet1.xml"] = Book::Sheet("");
  auto wb = b.Open();
  wb->Sheet(1).SetText(1, 1, "text");
  // The fill needs a styles part and the text above a strings part, which forces both to be
  // created.
  wb->Sheet(1).SetFillColorIndex(1, 1, 1, 1, 6);
  auto back = Reopen(*wb);
  EXPECT_EQ(back->Sheet(1).GetText(1, 1), "text");
  EXPECT_EQ(back->Sheet(1).FillColorIndexOf(1, 1), 6);
  // The 7 and the 8 show that neither sheet was overwritten by a new part.
  EXPECT_EQ(back->Sheet(2).GetText(1, 1), "7");
  EXPECT_EQ(back->Sheet(3).GetText(1, 1), "8");
}

namespace {

// A package whose entry `name` claims `declared` bytes uncompressed in its directories.
std::string WithDeclaredSize(std::string pkg, const std::string& name, std::uint32_t declared) {
  // A zip package states the size twice, in the header before the data and in the directory at the
  // end. Both are changed, so the two agree with each other and only the data contradicts them.
  for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
    // In the header before the data the name starts at byte 30 and the uncompressed size at 22; in
    // the directory entry they are at 46 and 24.
    const size_t nameAt = std::string(sig) == "PK\x03\x04" ? 30 : 46,
                 sizeAt = std::string(sig) == "PK\x03\x04" ? 22 : 24;
    for (size_t p = pkg.find(sig); p != std::string::npos; p = pkg.find(sig, p + 4))
      if (pkg.compare(p + nameAt, name.size(), name) == 0)
        for (int k = 0; k < 4; ++k)
          pkg[p + sizeAt + k] = static_cast<char>((declared >> (8 * k)) & 0xFF);
  }
  return pkg;
}

}  // namespace

TEST(PackageLimits, BombsAndFalseSizesAreRefusedAndUnusedPartsStayPacked) {
  // A sheet that inflates a thousandfold.
  Book bomb;
  // 24 MiB of spaces between two elements are valid XML and compress to very little, so only the
  // size can be the reason for refusing this sheet.
  bomb.parts["xl/worksheets/sheet1.xml"] = Book::Sheet("", std::string(24 << 20, ' '));
  try {
    bomb.Open();
    ADD_FAILURE() << "a compression bomb opened";
  } catch (const CSpreadsheetError& e) {
    EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
  }
  // A small part that claims a huge size: refused, not allocated.
  for (std::uint32_t declared : {200u << 20, 0xFFFFFFF0u}) {
    try {
      CWorkbook::OpenFromMemory(
          WithDeclaredSize(Book().Bytes(), "xl/worksheets/sheet1.xml", declared), "lie.xlsx");
      ADD_FAILURE() << declared << ": opened";
    } catch (const CSpreadsheetError& e) {
      // Either message will do: a false size may be caught by the limit or by comparing it with
      // the data.
      EXPECT_TRUE(std::string(e.what()).find("corrupt") != std::string::npos ||
                  std::string(e.what()).find("too large") != std::string::npos)
          << e.what();
    }
  }
  // The same bomb as a part nothing reads: the book opens and saves it as it came.
  Book unused;
  // The part has no relationship, so nothing leads a reader to it, and its size must not keep the
  // book from opening.
  unused.parts["xl/media/blob.bin"] = std::string(24 << 20, '\0');
  auto wb = unused.Open();
  wb->Sheet(1).SetText(3, 3, "edited");
  auto parts = Unpack(wb->SaveToMemory());
  EXPECT_EQ(parts["xl/media/blob.bin"], unused.parts["xl/media/blob.bin"]);
  // The parts as unpacked are packed again by the test's own helper, so the edit must be in the
  // parts themselves.
  EXPECT_EQ(CWorkbook::OpenFromMemory(Package(Parts(parts.begin(), parts.end())), "x.xlsx")
                ->Sheet(1)
                .GetText(3, 3),
            "edited");
}

namespace {

// The offset of entry `name`'s header of the given signature (local or central).
size_t EntryHeader(const std::string& pkg, const std::string& name, const char* sig) {
  const size_t nameAt = std::string(sig) == "PK\x03\x04" ? 30 : 46;
  for (size_t p = pkg.find(sig); p != std::string::npos; p = pkg.find(sig, p + 4))
    if (pkg.compare(p + nameAt, name.size(), name) == 0) return p;
  return std::string::npos;
}

void Put16(std::string& pkg, size_t at, std::uint16_t v) {
  pkg[at] = static_cast<char>(v & 0xFF);
  pkg[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

TEST(PackageRead, AnEntryThatCannotBeCopiedIsRefusedAtOpenByName) {
  // Damage to an entry nothing reads, each of a kind that made every later save fail.
  const std::string picture = "xl/media/image1.png", custom = "customXml/item1.xml";
  struct Case {
    const char* what;
    bool strict;
    std::string part;
    std::function<void(std::string&, size_t local, size_t central)> damage;
  } cases[] = {
      {"data past the end of the file", false, picture,
       [](std::string& p, size_t, size_t c) { Put16(p, c + 20, 0x7F7F); }},
      {"header offset past the end", false, picture,
       [](std::string& p, size_t, size_t c) { Put16(p, c + 42, 0x7F7F); }},
      {"local extra field past the end", false, picture,
       [](std::string& p, size_t l, size_t) { Put16(p, l + 28, 0x7F7F); }},
      {"marked encrypted", false, picture,
       [](std::string& p, size_t, size_t c) { Put16(p, c + 8, 1); }},
      // A Strict book's XML parts are converted when saved, so inflated: their data must be sound.
      {"Strict part with a broken checksum", true, custom,
       [](std::string& p, size_t, size_t c) { p[c + 16] ^= 0x11; }},
  };
  for (const Case& c : cases) {
    Book b;
    b.parts[picture] = std::string(4000, 'x') + "pixels";
    b.parts[custom] = "<root>" + std::string(4000, ' ') + "</root>";
    const std::pair<std::string, std::string> toStrict[] = {
        {kMain, "http://purl.oclc.org/ooxml/spreadsheetml/main"},
        {kRel.substr(0, kRel.size() - 1),
         "http://purl.oclc.org/ooxml/officeDocument/relationships"}};
    if (c.strict)
      for (auto& [name, data] : b.parts)
        for (const auto& [t, s] : toStrict)
          for (size_t p = data.find(t); p != std::string::npos; p = data.find(t, p + s.size()))
            data.replace(p, t.size(), s);
    std::string pkg = b.Bytes();
    const size_t local = EntryHeader(pkg, c.part, "PK\x03\x04"),
                 central = EntryHeader(pkg, c.part, "PK\x01\x02");
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    c.damage(pkg, local, central);
    try {
      auto wb = CWorkbook::OpenFromMemory(pkg, "damaged.xlsx");
      wb->Sheet(1).SetText(1, 1, "edited");
      std::string saved;
      try {
        saved = wb->SaveToMemory();
      } catch (const CSpreadsheetError& e) {
        ADD_FAILURE() << c.what << ": opened, then the save failed: " << e.what();
        continue;
      }
      // What opens must save and open again.
      EXPECT_EQ(CWorkbook::OpenFromMemory(saved, "again.xlsx")->Sheet(1).GetText(1, 1), "edited")
          << c.what;
      ADD_FAILURE() << c.what << ": the damage went unnoticed";
    } catch (const CSpreadsheetError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + c.part + "\""), std::string::npos)
          << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
    }
  }
  // The same book undamaged opens and saves with both parts as they came.
  Book b;
  b.parts[picture] = "pixels";
  auto wb = b.Open();
  wb->Sheet(1).SetText(1, 1, "edited");
  EXPECT_EQ(Unpack(wb->SaveToMemory())[picture], "pixels");
}

TEST(PackageStrict, PartsNeverReadAreConvertedWhenSaved) {
  // Each pair holds the usual namespace first and its strict form second.
  const std::pair<std::string, std::string> strict[] = {
      {"http://schemas.openxmlformats.org/spreadsheetml/2006/main",
       "http://purl.oclc.org/ooxml/spreadsheetml/main"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
       "http://purl.oclc.org/ooxml/officeDocument/relationships"},
  };
  Book b;
  std::string extra = "<root>";
  // The two strict names alternate over 20000 elements, so each occurs 10000 times. The part has
  // no relationship to it, so opening the book gives no reason to read it.
  for (int i = 0; i < 20000; ++i) extra += "<a x=\"" + strict[i % 2].second + "\"/>";
  b.parts["customXml/item1.xml"] = extra + "</root>";
  // Turns the entire book into the strict form. After each replacement the search goes on behind
  // the inserted text.
  for (auto& [name, data] : b.parts)
    for (const auto& [t, s] : strict)
      for (size_t p = data.find(t); p != std::string::npos; p = data.find(t, p + s.size()))
        data.replace(p, t.size(), s);
  auto wb = b.Open();
  EXPECT_EQ(wb->Sheet(1).GetText(1, 1), "1");
  auto parts = Unpack(wb->SaveToMemory());
  for (const auto& [name, data] : parts)
    EXPECT_EQ(data.find("purl.oclc.org"), std::string::npos) << name;
  // The closing quote makes only complete values count, and the exact number shows that no
  // occurrence was skipped or changed twice.
  EXPECT_EQ(Count(parts["customXml/item1.xml"], strict[0].first + "\""), 10000u);
  EXPECT_EQ(Count(parts["customXml/item1.xml"], strict[1].first + "\""), 10000u);
}
