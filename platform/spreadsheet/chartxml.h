// DrawingML for the native charts placed on worksheets.
#pragma once

#include "platform/spreadsheet/workbook.h"

#include <string>

namespace spreadsheet {

// The chart part; series caches are taken from the workbook's cells as they stand.
std::string ChartPartXml(const CChartSpec& chart, CWorkbook& book);
// One anchor of a drawing part, pointing at the chart by relationship id.
std::string ChartAnchorXml(const CChartSpec& chart, const std::string& relId, int shapeId);
std::string DrawingPartXml(const std::string& anchors);

// "'My sheet'!$A$1:$B$3" -> sheet name and corners; false when it is no range.
bool ParseRangeRef(const std::string& ref, std::string& sheet, int& row1, int& col1, int& row2, int& col2);

} // namespace spreadsheet
