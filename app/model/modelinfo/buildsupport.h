// What the stages of the model-information build share: the servers they reach, the header
// line of their check files and the test of file names that must stay in the project folder.
#pragma once

#include <string>

class CBRIXSysWrapper;
class CExcelWrapper;

namespace qelso {

class CQELSOProject;

// The application's clients as the build's caller opened them.
CBRIXSysWrapper& BuildBrix();
CExcelWrapper& BuildExcel();
// The current document's project root; null without one.
CQELSOProject* BuildProject();

// "#@<date> <time> <description> <version> [1J Input Energy Data]", the first line of
// "ER_Check.txt", "AIP_ER_Mod.txt" and the 1 J input files.
std::string CheckFileHeader();

// A plain file name of the project folder: no separator, no "..". Otherwise message
// IDP_FILE_NAME_OUTSIDE_PROJECT naming it, and false.
bool CheckProjectFileName(const std::string& name);

// The worksheet "INPUT" made current; message 7024 and false when the workbook has none.
bool SelectInputSheet(CExcelWrapper& excel);

}  // namespace qelso
