#include "platform/spreadsheet/chartxml.h"

#include "platform/spreadsheet/xmltext.h"

#include <cmath>
#include <iterator>

namespace spreadsheet {

namespace {

const char* const kChartNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";
const char* const kDrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
const char* const kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const kSheetDrawingNs =
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";

// Series colours, so that every reader draws the series alike and apart.
const char* const kSeriesColors[] = {"1F77B4", "D62728", "2CA02C", "FF7F0E", "9467BD",
                                     "8C564B", "E377C2", "7F7F7F", "BCBD22", "17BECF"};
// Beyond the colours, each further group of series takes another marker and another dash,
// so that no two series of a chart look alike (up to 10 x 7 x 7 series).
const char* const kSeriesMarkers[] = {"circle", "square", "triangle", "diamond",
                                      "x",      "star",   "plus"};
const char* const kSeriesDashes[] = {"solid",   "dash",    "sysDot",   "lgDash",
                                     "dashDot", "sysDash", "lgDashDot"};

std::string SolidLine(const std::string& rgb, int width, const char* dash = "solid") {
  return "<a:ln w=\"" + std::to_string(width) + "\" cap=\"rnd\"><a:solidFill><a:srgbClr val=\"" +
         rgb + "\"/></a:solidFill><a:prstDash val=\"" + dash + "\"/><a:round/></a:ln>";
}

// An explicit line and marker for series i.
std::string SeriesFormat(size_t i) {
  constexpr size_t colours = std::size(kSeriesColors), markers = std::size(kSeriesMarkers);
  const size_t group = i / colours;
  const std::string rgb = kSeriesColors[i % colours];
  const char* marker = kSeriesMarkers[group % markers];
  const char* dash = kSeriesDashes[(group + group / markers) % std::size(kSeriesDashes)];
  return "<c:spPr>" + SolidLine(rgb, 19050, dash) + "</c:spPr><c:marker><c:symbol val=\"" + marker +
         "\"/><c:size val=\"5\"/><c:spPr>"
         "<a:solidFill><a:srgbClr val=\"" +
         rgb + "\"/></a:solidFill>" + SolidLine(rgb, 9525) + "</c:spPr></c:marker>";
}

std::string RichText(const std::string& text) {
  // Callers pass plain text, since it is escaped here; escaping it twice would show the entities
  // in the chart.
  return "<c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>" + Escaped(text) +
         "</a:t></a:r></a:p></c:rich></c:tx><c:overlay val=\"0\"/>";
}

std::string Title(const std::string& text) {
  return text.empty() ? std::string() : "<c:title>" + RichText(text) + "</c:title>";
}

// A series source with a cache of the values the cells hold now.
std::string DataRef(const std::string& tag, const std::string& ref, CWorkbook& book,
                    bool allowText) {
  // The cells are gathered row by row, and a cell's place in that order is its point index: in
  // A1:B2, B1 is 1 and A2 is 2. Null pointers stay in the list so that later cells keep their
  // index.
  std::string sheet;
  int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
  std::vector<const CCell*> cells;
  if (ParseRangeRef(ref, sheet, r1, c1, r2, c2)) {
    CWorksheet* ws = book.Find(sheet);
    // The product is taken in 64 bits, because a full sheet of 1048576 by 16384 cells is beyond
    // int. Above 100000 cells, or when the sheet is not found, the cache stays empty with a count
    // of 0, but the reference is still written.
    if (ws && static_cast<long long>(r2 - r1 + 1) * (c2 - c1 + 1) <= 100000)
      for (int r = r1; r <= r2; ++r)
        for (int c = c1; c <= c2; ++c) cells.push_back(ws->Find(r, c));
  }
  // One text cell is enough to make the whole source a string source, provided the caller allows
  // text.
  bool text = false;
  for (const CCell* c : cells) text = text || (c && c->type == CellType::Text);
  std::string out = "<c:" + tag + ">";
  if (text && allowText) {
    out += "<c:strRef><c:f>" + Escaped(ref) + "</c:f><c:strCache><c:ptCount val=\"" +
           std::to_string(cells.size()) + "\"/>";
    // The count covers the whole range, the points only its filled cells: "Low", a blank and 5
    // give a count of 3 with point 0 "Low" and point 2 "5".
    for (size_t i = 0; i < cells.size(); ++i)
      if (cells[i] && !cells[i]->IsBlank())
        out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + Escaped(CellText(*cells[i])) +
               "</c:v></c:pt>";
    out += "</c:strCache></c:strRef>";
  } else {
    out += "<c:numRef><c:f>" + Escaped(ref) +
           "</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"" +
           std::to_string(cells.size()) + "\"/>";
    // Anything but a finite number is left out, and its index is skipped. FormatRoundTrip keeps
    // the exact double, where general text would stop at 15 digits.
    for (size_t i = 0; i < cells.size(); ++i)
      if (cells[i] && cells[i]->type == CellType::Number && std::isfinite(cells[i]->number))
        out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + FormatRoundTrip(cells[i]->number) +
               "</c:v></c:pt>";
    out += "</c:numCache></c:numRef>";
  }
  return out + "</c:" + tag + ">";
}

// id is the number of this axis and cross that of the axis it meets. Both must match the axId pair
// that ChartPartXml writes into the chart element.
std::string Axis(const char* kind, int id, int cross, const char* pos, const std::string& title,
                 bool log) {
  std::string out =
      std::string("<c:") + kind + "><c:axId val=\"" + std::to_string(id) + "\"/><c:scaling>";
  // The schema wants logBase ahead of orientation.
  if (log) out += "<c:logBase val=\"10\"/>";
  out += "<c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/><c:axPos val=\"";
  out += pos;
  // The labels stay at the low edge of the plot, because the axis line crosses at zero and would
  // carry them in among the curves when values are negative.
  out += "\"/><c:majorGridlines><c:spPr>" + SolidLine("D9D9D9", 9525) +
         "</c:spPr></c:majorGridlines>" + Title(title) +
         "<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/><c:majorTickMark val=\"out\"/>"
         "<c:minorTickMark val=\"none\"/><c:tickLblPos val=\"low\"/><c:spPr>" +
         SolidLine("808080", 9525) + "</c:spPr><c:crossAx val=\"" + std::to_string(cross) +
         "\"/><c:crosses val=\"autoZero\"/>";
  // The closing elements depend on the axis type: crossBetween belongs to value axes, the label
  // settings to category axes.
  if (std::string(kind) == "valAx")
    out += "<c:crossBetween val=\"midCat\"/>";
  else
    out +=
        "<c:auto val=\"1\"/><c:lblAlgn val=\"ctr\"/><c:lblOffset val=\"100\"/><c:noMultiLvlLbl "
        "val=\"0\"/>";
  return out + "</c:" + kind + ">";
}

}  // namespace

bool ParseRangeRef(const std::string& ref, std::string& sheet, int& row1, int& col1, int& row2,
                   int& col2) {
  // The last '!' divides the two parts, since a quoted sheet name may contain one itself.
  size_t bang = ref.rfind('!');
  if (bang == std::string::npos) return false;
  std::string s = ref.substr(0, bang);
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
    std::string u;
    // Drops the outer quotes and halves doubled apostrophes, so 'It''s' becomes It's. The bound i
    // + 2 < s.size() keeps the closing quote from counting as the second of a pair.
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      u += s[i];
      if (s[i] == '\'' && i + 2 < s.size() && s[i + 1] == '\'') ++i;
    }
    s = u;
  }
  // sheet is assigned only after the area has been read, so a failed call leaves it as it was.
  if (!ParseAreaRef(std::string_view(ref).substr(bang + 1), row1, col1, row2, col2)) return false;
  sheet = s;
  return true;
}

std::string ChartPartXml(const CChartSpec& chart, CWorkbook& book) {
  bool scatter = chart.kind == CChartSpec::Kind::Scatter;
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<c:chartSpace xmlns:c=\"";
  out += kChartNs;
  out += "\" xmlns:a=\"";
  out += kDrawingNs;
  out += "\" xmlns:r=\"";
  out += kRelNs;
  out += "\"><c:roundedCorners val=\"0\"/><c:chart>" + Title(chart.title);
  // An untitled chart has to say so, or readers may show the name of a single series as its title.
  out +=
      chart.title.empty() ? "<c:autoTitleDeleted val=\"1\"/>" : "<c:autoTitleDeleted val=\"0\"/>";
  out += "<c:plotArea><c:layout/>";
  out += scatter ? "<c:scatterChart><c:scatterStyle val=\"lineMarker\"/><c:varyColors val=\"0\"/>"
                 : "<c:lineChart><c:grouping val=\"standard\"/><c:varyColors val=\"0\"/>";
  for (size_t i = 0; i < chart.series.size(); ++i) {
    const CChartSeries& s = chart.series[i];
    out += "<c:ser><c:idx val=\"" + std::to_string(i) + "\"/><c:order val=\"" + std::to_string(i) +
           "\"/>";
    // The name is written as literal text, so a later change to a header cell does not reach the
    // legend.
    if (!s.name.empty()) out += "<c:tx><c:v>" + Escaped(s.name) + "</c:v></c:tx>";
    out += SeriesFormat(i);
    if (scatter) {
      // Text is allowed for x but not for y, where text cells are just left out of the cache.
      if (!s.xRange.empty()) out += DataRef("xVal", s.xRange, book, true);
      out += DataRef("yVal", s.yRange, book, false);
    } else {
      if (!s.xRange.empty()) out += DataRef("cat", s.xRange, book, true);
      out += DataRef("val", s.yRange, book, false);
    }
    out += "<c:smooth val=\"0\"/></c:ser>";
  }
  if (scatter) {
    // The chart element names its axes by id and is closed before the axes themselves follow.
    out += "<c:axId val=\"10\"/><c:axId val=\"20\"/></c:scatterChart>";
    out += Axis("valAx", 10, 20, "b", chart.xAxisTitle, chart.logX);
  } else {
    // A category axis has no logarithmic scale; only the value axis can have one.
    out += "<c:marker val=\"1\"/><c:axId val=\"10\"/><c:axId val=\"20\"/></c:lineChart>";
    out += Axis("catAx", 10, 20, "b", chart.xAxisTitle, false);
  }
  out += Axis("valAx", 20, 10, "l", chart.yAxisTitle, chart.logY);
  // "gap" breaks the curve at empty cells, which fits the points that DataRef leaves out.
  out +=
      "</c:plotArea><c:legend><c:legendPos val=\"r\"/><c:overlay val=\"0\"/></c:legend>"
      "<c:plotVisOnly val=\"1\"/><c:dispBlanksAs val=\"gap\"/></c:chart></c:chartSpace>";
  return out;
}

std::string ChartAnchorXml(const CChartSpec& chart, const std::string& relId, int shapeId) {
  // The spec counts rows and columns from 1, the markers from 0: row 3, column 20 is written as 2
  // and 19.
  auto marker = [](const char* tag, int row, int col) {
    return std::string("<xdr:") + tag + "><xdr:col>" + std::to_string(col - 1) +
           "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(row - 1) +
           "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:" + tag + ">";
  };
  std::string out = "<xdr:twoCellAnchor xmlns:xdr=\"";
  out += kSheetDrawingNs;
  out += "\" xmlns:a=\"";
  out += kDrawingNs;
  out += "\">" + marker("from", chart.fromRow, chart.fromColumn) +
         marker("to", chart.toRow, chart.toColumn);
  // The frame's own offset and size are zero because the two markers set its place and extent.
  // relId goes in unescaped, so it must be a plain id such as "rId1".
  out += "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"" +
         std::to_string(shapeId) + "\" name=\"Chart " + std::to_string(shapeId) +
         "\"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr>"
         "<xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" "
         "cy=\"0\"/></xdr:xfrm><a:graphic><a:graphicData uri=\"";
  out += kChartNs;
  out += "\"><c:chart xmlns:c=\"";
  out += kChartNs;
  out += "\" xmlns:r=\"";
  out += kRelNs;
  out += "\" r:id=\"" + relId +
         "\"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>";
  return out;
}

std::string DrawingPartXml(const std::string& anchors) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<xdr:wsDr "
             "xmlns:xdr=\"") +
         kSheetDrawingNs + "\" xmlns:a=\"" + kDrawingNs + "\">" + anchors + "</xdr:wsDr>";
}

}  // namespace spreadsheet
