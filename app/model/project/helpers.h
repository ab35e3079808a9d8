// Program-wide helpers: band labels, tokens of delimited lines, string lists, versions,
// the process-wide text file, folders and working-file names, typed project properties,
// plane copies of result arrays, and time and date strings. (File prompts are the
// UI services' OpenFileDialog and SaveFileDialog.)
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/base/paths.h"
#include "app/model/project/arrays.h"
#include "melmt/stddata.h"

namespace qelso {

// The 21 one-third-octave centre frequencies, 100 Hz to 10 kHz, as text.
extern const std::array<const char*, 21> g_thirdOctaveLabels;

// Tokens of a line, numbered from 0, separated by one delimiter byte.
int TokenCount(const std::string& text, char delim);
std::string GetToken(const std::string& text, char delim, int i);
// Replaces token i, keeping the delimiters. With fewer than i + 1 tokens the new text is
// appended without a delimiter.
void SetToken(std::string& text, char delim, int i, const std::string& newText);

// True when a is greater at the first byte where the two differ (unsigned bytes; the end
// of a string counts as 0).
bool IsGreaterBytewise(const std::string& a, const std::string& b);
// Ascending, by bytes (so "A" < "B" < "a").
void SortStringList(std::vector<std::string>& list);
int FindInStringList(const std::vector<std::string>& list, const std::string& text);
// Copies the first min(list size, n) items into array, which must hold that many.
int CopyListToArray(std::vector<std::string>& array, const std::vector<std::string>& list, int n);

// "2.21.10 build(15760)" gives 2, 21, 10, 15760; what is missing stays -1.
void ParseVersion(const std::string& text, int& major, int& minor, int& revision, int& build);

// The process-wide text file: one open at a time. Lines are written with CR LF.
bool OpenLogForWrite(const std::string& path);  // message 7003 on failure
bool OpenLogForRead(const std::string& path);   // message 7004 on failure
bool IsLogOpen();
// Writes the text as it is, each "\n" as CR LF.
void WriteLogLine(const std::string& text);
// The next non-empty line without its line end; false at the end or with no file open.
bool ReadLogLine(std::string& line);
void CloseLog();

// Folders end with "/". Stored paths may use '\' or '/'.
std::string GetProgramFolder();
std::string GetProjectFolder();  // "" without a document or project
// False for an empty path; true when it exists; else, when the file of that name exists
// in the project folder, the path becomes that file and true is returned.
bool FixDataPath(std::string& path);
// workingCopy: project folder + "[QELSO]" + file name; else the stored path after
// FixDataPath.
std::string MakeDataPath(const std::string& storedPath, bool workingCopy);
std::string SymmetryName(int code);

std::string TimeNow();  // "%H:%M:%S", local time
std::string DateNow();  // "%m/%d/%y", local time

// array[k][i][j] := matrix[i][j] and back, for i < rows and j < columns; sizes are not
// changed (entries missing on either side are skipped).
void Set3DPlane(Array3D& array, const Matrix& matrix, int rows, int columns, int k);
void Get3DPlane(Matrix& matrix, const Array3D& array, int rows, int columns, int k);

// Typed properties: item number index of an id. Reads of absent items give "" or the
// default; writes first append empty items of the id until item index exists.
std::string GetDataString(const IZeStdDataAccessor* accessor, int id, int index = 0);
int GetDataInt(const IZeStdDataAccessor* accessor, int id, int defaultValue, int index = 0);
void SetDataString(const std::string& value, IZeStdDataAccessor* accessor, int id, int index = 0);
void SetDataInt(int value, IZeStdDataAccessor* accessor, int id, int index = 0);

}  // namespace qelso
