// Where the accuracy summary keeps each record: the post-processor writes it, the summary's
// plotting macro reads it. Every summary record reserves its level block, also one whose
// result is missing and that is never written, so the blocks start after all of them.
#pragma once

namespace spreadsheet::accuracy {

// Row 7: the record's element name over its charts; row 6: the same name over its levels.
constexpr int kNameRow = 7, kLevelNameRow = 6;

// `written`: position among the records written (0-based); `reserved`: summary records in all.
constexpr int ChartColumn(int written) { return 2 + 6 * written; }
// The computed levels; the band labels two columns left, the measured ones one left.
constexpr int LevelColumn(int reserved, int written) { return 6 * reserved + 22 + 6 * written; }
// The first band of target t with `bands` bands; its name two rows up, the headers one up.
constexpr int TargetRow(int bands, int t) { return (bands + 5) * t + 10; }

// The reserved count whose first level block is named in `column` of row 6; -1 when no count
// puts a name there.
constexpr int ReservedFromLevelNameColumn(int column) {
  const int d = column + 2 - 22;
  return d >= 0 && d % 6 == 0 ? d / 6 : -1;
}

}  // namespace spreadsheet::accuracy
