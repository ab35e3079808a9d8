// The experimental databases ("EXP_ER.txt", "BRIX_TDLF.txt") and the input-power files,
// held as lists of lines without line ends; fields are separated by TAB.
//
// Layout (lines from 1): 1 "#@" and free text; 2, 3 comments; 4 the kind tag ("#Energy
// Ratio Data", "#Total DLFs Data", "#Input Power Data", ...); 5 "[" data name "]"; 6
// "THIRD_OCTAVE_FREQUENCY_DOMAIN"; 7, 8 the first and the last band label; from 9 the
// subsystem names up to the first empty line; empty lines; the section keyword
// ("[Energy Ratio]", "[Total DLFs]", "[Input powers]"); then items of two lines, a title
// and a data line, to the end; empty lines between them are passed over. Data lines: energy ratio
// "first TAB second TAB v1 ...", the ratio E(second) / E(first); total DLF and input power "name
// TAB v1 ...".
//
// Files are read with LF or CR LF line ends and written with CR LF; every other byte is
// kept as it is (UTF-8 names stay UTF-8).
#pragma once

#include <string>
#include <vector>

namespace qelso {

using LineList = std::vector<std::string>;

inline constexpr const char* kErSection = "[Energy Ratio]";
inline constexpr const char* kTdlfSection = "[Total DLFs]";
inline constexpr const char* kInputPowerSection = "[Input powers]";
// Value of an energy ratio that nobody measured.
inline constexpr const char* kErPlaceholder = "1.00E-20";
// Item type id of the input-power items the program reads.
inline constexpr int kInputPowerItemId = 5;

// Display string of an input item type code -2 .. 2; "" for another code.
std::string ItemTypeName(int code);
// The code whose display string equals the text exactly; -2 when none does.
int ItemTypeCode(const std::string& text);

// Appends every line of the file; false (list unchanged) when it cannot be opened.
bool ReadTextFile(const std::string& path, LineList& list);
// Writes every line with CR LF into a new file beside path and renames it over path; false
// when that cannot be done, and then path is as it was.
bool WriteTextFile(const std::string& path, const LineList& list);

// Positions are indexes into the list; -1 is none.

// Inserts the name as the last of the subsystem-name block unless the block holds it.
bool AddHeaderName(const std::string& name, LineList& list);
// Appends a placeholder item for the ordered pair unless it is there; a list without an
// energy-ratio section gets one.
bool AddErPair(const std::string& first, const std::string& second, LineList& list);
// Add an item (title and data line) after the last item of the section that the readers
// take, so that they find it; a list without the section gets one.
void AddErItem(const std::string& title, const std::string& data, LineList& list);
void AddTdlfItem(const std::string& title, const std::string& data, LineList& list);
// The data line whose token 0 is first and token 1 second.
int FindErPair(const std::string& first, const std::string& second, const LineList& list);
// Appends "first TAB second" of every item; returns the output's size.
int ListErPairs(LineList& output, const LineList& list);
// Values on the first energy-ratio data line (0 without one).
int ErBandCount(const LineList& list);
// The total-DLF data line whose token 0 is the name.
int FindTdlf(const std::string& name, const LineList& list);
int ListTdlfNames(LineList& output, const LineList& list);
// Appends the band labels from line 7 to line 8; returns the output's size.
int AppendBandRange(LineList& output, const LineList& list);

// The name with "-F" for a structure subsystem of the current project's model
// information, "-" for an acoustic one; else stripped.
std::string DecorateSubsystemName(const std::string& name);
// Drops a final "-", then a final "-F".
std::string StripNameSuffix(const std::string& name);
// Whether a file name read from a sheet or built from a model's name would lead out of its
// folder: empty, holding a separator of either kind, or a whole "..". Dots inside a name
// ("Road..v2.txt") are a name like any other.
bool NameLeavesFolder(const std::string& name);
// False when the file system refuses, also when a file already has the new name.
bool RenameFile(const std::string& oldPath, const std::string& newPath);

// Appends the stripped names of the input-power items whose title carries the id.
int ListInputPowerNames(LineList& output, const LineList& list, int itemId);
int InputPowerBandCount(const LineList& list);

// The SEA system's installation folder from the settings; "" when it is not installed.
std::string GetBrixInstallDir();

// Whether the path names a workbook: ".xlsx" in any case.
bool HasWorkbookExtension(const std::string& path);

// Reads a database; a workbook (".xlsx" in any case) is first converted, sheet 1, into
// the text file of the same name in the project folder. False after the converter's
// message, or when the text cannot be read.
bool ReadDatabaseFile(const std::string& path, LineList& list);
// The same with the text of a workbook written into textFolder (ending with "/").
bool ReadDatabaseFile(const std::string& path, LineList& list, const std::string& textFolder);

}  // namespace qelso
