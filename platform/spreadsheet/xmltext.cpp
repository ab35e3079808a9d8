/*
 * Escapes and unescapes cell text for XML, works out part paths inside a package, and moves
 * prefixed elements of a parsed tree to the default namespace. Escaping and unescaping rest on the
 * same test for an _xHHHH_ sequence, so literal text of that shape can be marked on the way out
 * and restored on the way in. The path functions work on strings alone, with '/' as separator.
 * Nothing is remembered between calls, so they can be made in any order.
 */
#include "platform/spreadsheet/xmltext.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <vector>

namespace spreadsheet {

namespace {

// Looks at the first byte only. Bytes from 0x80 up are accepted without being decoded, and an
// empty name is refused.
bool IsNameStart(const std::string& name) {
  unsigned char c = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The length test comes first so that the indexing after it stays inside the text.
bool IsEscapeAt(std::string_view t, size_t i) {
  return i + 7 <= t.size() && t[i] == '_' && t[i + 1] == 'x' && IsHex(t[i + 2]) &&
         IsHex(t[i + 3]) && IsHex(t[i + 4]) && IsHex(t[i + 5]) && t[i + 6] == '_';
}

// Length of a valid UTF-8 sequence at i, 0 when invalid.
size_t Utf8Len(std::string_view t, size_t i) {
  unsigned char c = static_cast<unsigned char>(t[i]);
  // The lead byte alone gives the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14, so 3. A
  // stray continuation byte such as 0x80 matches no case and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > t.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) return 0;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII.
  if (n == 2 && c < 0xC2) return 0;
  unsigned char c1 = static_cast<unsigned char>(i + 1 < t.size() ? t[i + 1] : 0);
  // Refuses overlong three-byte forms and the surrogates U+D800 to U+DFFF; the next line refuses
  // overlong four-byte forms and values above U+10FFFF.
  if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return 0;
  if (n == 4 && ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90))) return 0;
  return n;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view t, bool attribute) {
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      size_t n = Utf8Len(t, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        // Only one byte is passed over, so a valid character right after a broken lead byte is
        // still kept.
        ++i;
      } else {
        out.append(t.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute)
          out += "&quot;";
        else
          out += c;
        break;
      case '\r':
        // Readers turn a raw CR into LF; the reference keeps it.
        out += "&#13;";
        break;
      case '\t':
      case '\n':
        // XML parsers turn a raw tab or newline in an attribute into a space; the references &#9;
        // and &#10; survive.
        if (attribute) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "&#%d;", u);
          out += buf;
        } else {
          out += c;
        }
        break;
      default:
        if (u < 0x20) {
          char buf[10];
          std::snprintf(buf, sizeof buf, "_x%04X_", u);
          out += buf;
        } else if (c == '_' && IsEscapeAt(t, i)) {
          out += "_x005F_";  // a literal escape-like text stays literal
        } else {
          out += c;
        }
    }
    ++i;
  }
}

std::string Escaped(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendEscaped(out, text, attribute);
  return out;
}

std::string Unescaped(std::string_view t) {
  if (t.find("_x") == std::string_view::npos) return std::string(t);
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    if (IsEscapeAt(t, i)) {
      // IsEscapeAt has already found four hex digits, so stoul cannot throw and v is at most
      // 0xFFFF, which fits in three UTF-8 bytes.
      unsigned v = static_cast<unsigned>(std::stoul(std::string(t.substr(i + 2, 4)), nullptr, 16));
      if (v < 0x80) {
        out += static_cast<char>(v);
      } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
      }
      // Passing over all seven characters keeps the closing underscore from opening another
      // escape: _x005F_x0041_ gives the literal _x0041_.
      i += 7;
    } else {
      out += t[i++];
    }
  }
  return out;
}

// A target with a leading '/' counts from the package root. From "xl/worksheets/sheet1.xml",
// "../drawings/drawing1.xml" becomes "xl/drawings/drawing1.xml".
std::string ResolveTarget(const std::string& sourcePart, const std::string& target) {
  std::string path;
  if (!target.empty() && target[0] == '/') {
    path = target.substr(1);
  } else {
    size_t slash = sourcePart.rfind('/');
    path = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + target;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string seg = path.substr(start, end - start);
    if (seg == "..") {
      // A ".." that would climb above the root is dropped.
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

std::string RelsPartOf(const std::string& part) {
  size_t slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Parts below the folder of `from` get a short target; the others, and every part when `from` lies
// in the root, get an absolute one rather than a path with "..".
std::string RelativeTarget(const std::string& from, const std::string& part) {
  size_t slash = from.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : from.substr(0, slash + 1);
  if (!dir.empty() && part.compare(0, dir.size(), dir) == 0) return part.substr(dir.size());
  return "/" + part;
}

void NormalizeMainNamespace(pugi::xml_document& doc) {
  static const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  pugi::xml_node root = doc.document_element();
  const char* colon = std::strchr(root.name(), ':');
  if (!colon) return;
  std::string prefix(root.name(), static_cast<size_t>(colon - root.name()));
  if (std::strcmp(root.attribute(("xmlns:" + prefix).c_str()).value(), kMain) != 0) return;
  pugi::xml_attribute def = root.attribute("xmlns");
  if (def && std::strcmp(def.value(), kMain) != 0)
    return;  // the default namespace is taken by something else
  // Without this declaration the renamed elements would belong to no namespace.
  if (!def) root.prepend_attribute("xmlns") = kMain;
  const std::string lead = prefix + ":";
  // An explicit stack keeps deep nesting off the call stack.
  std::vector<pugi::xml_node> stack{root};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    // A descendant that binds the prefix anew is left alone.
    if (n != root && n.attribute(("xmlns:" + prefix).c_str())) continue;
    if (std::strncmp(n.name(), lead.c_str(), lead.size()) == 0) {
      const std::string local = n.name() + lead.size();  // set_name must not read its own buffer
      // A local part that cannot start a name keeps its prefix rather than become invalid.
      if (IsNameStart(local)) n.set_name(local.c_str());
    }
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
  }
}

}  // namespace spreadsheet
