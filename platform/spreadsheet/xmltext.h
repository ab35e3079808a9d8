// Small text helpers shared by the package reader and writers.
#pragma once

#include <string>
#include <string_view>

namespace pugi {
class xml_document;
}

namespace spreadsheet {

// Some writers put the spreadsheet elements under a prefix ("x:row"). Those elements are
// renamed to the default namespace so the rest of the engine sees one spelling.
void NormalizeMainNamespace(pugi::xml_document& doc);

// Escapes text for XML content or attribute values. Characters XML cannot carry are
// written as the spreadsheet's _xHHHH_ escapes; broken UTF-8 becomes U+FFFD, so a
// file is never left unreadable by what a cell held.
void AppendEscaped(std::string& out, std::string_view text, bool attribute);
std::string Escaped(std::string_view text, bool attribute = false);
// Undoes _xHHHH_ escapes in text read from a file.
std::string Unescaped(std::string_view text);

// Resolves a relationship target against the folder of the part that holds it.
std::string ResolveTarget(const std::string& sourcePart, const std::string& target);
// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string RelsPartOf(const std::string& part);
// Target of `part` relative to the folder of `from`.
std::string RelativeTarget(const std::string& from, const std::string& part);

} // namespace spreadsheet
