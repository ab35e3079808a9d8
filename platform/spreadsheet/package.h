// The .xlsx package below the workbook: its parts (inflated only when read), relationships
// and content types. Internal to the spreadsheet engine.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct zip;

namespace spreadsheet {

class CWorkbook;
class CWorksheet;

extern const char* const kMainNs;
extern const char* const kRelNs;
extern const char* const kPkgRelNs;
extern const std::string kRelType;
extern const char* const kCtSheet;
extern const char* const kCtWorkbook;
extern const char* const kCtStyles;
extern const char* const kCtSst;
extern const char* const kCtDrawing;
extern const char* const kCtChart;
extern const char* const kCtTheme;
extern const char* const kContentTypes;
// New sheets are stored here; their relationships are relative to this folder.
inline constexpr const char* kNewSheetFolder = "xl/worksheets/";

// Parts above these sizes are refused: the limits keep a small file from taking the memory
// of a large one.
constexpr size_t kMaxPartSize = size_t(256) << 20;
constexpr size_t kMaxPackageSize = size_t(512) << 20;
// Deflate packs sheet XML 10 to 30 times; far beyond that a part is a compression bomb.
constexpr size_t kMaxRatio = 200;
constexpr size_t kRatioFloor = size_t(8) << 20;

bool IsXmlPart(const std::string& name);
// Strict names replaced by their Transitional twins, in one pass.
std::string StrictToTransitional(const std::string& xml);

std::unique_ptr<pugi::xml_document> ParseXml(const std::string& bytes, const std::string& part);
std::string Serialize(const pugi::xml_document& doc);

// Local name of an element or attribute, without its prefix.
const char* Local(const char* name);
pugi::xml_node ChildLocal(pugi::xml_node n, const char* local);
// The relationship id attribute of an element, whatever prefix it uses.
pugi::xml_attribute RelIdAttr(pugi::xml_node n);

struct Rel {
  std::string id, type, target, mode;
};

class CRels {
 public:
  CRels() = default;
  CRels(const std::string& xml, const std::string& part);
  const Rel* ById(const std::string& id) const;
  const Rel* ByType(const std::string& suffix) const;
  // A new relationship with an id that is neither in the list nor kept; `first` places it
  // before the others of its type, so that readers taking the first of a type find it.
  std::string Add(const std::string& type, const std::string& target, bool first = false);
  // An id that the source part names: never given to a new relationship, and its
  // relationship is not removed by type.
  void Keep(const std::string& id) { kept.insert(id); }
  bool Kept(const std::string& id) const { return kept.count(id) != 0; }
  // Every prefixed attribute value of the part's XML kept (relationship ids use a prefix).
  void KeepNamedIn(pugi::xml_node root);
  void RemoveTarget(const std::string& source, const std::string& part);
  void RemoveType(const std::string& suffix);
  std::string Xml() const;
  const std::vector<Rel>& All() const { return rels; }
  void Push(Rel r);

 private:
  void Reindex();
  std::vector<Rel> rels;
  std::unordered_map<std::string, size_t> byId;
  std::unordered_set<std::string> kept;
  int next = 1;
};

class CContentTypes {
 public:
  explicit CContentTypes(const std::string& xml);  // empty: the types of a new package
  explicit CContentTypes(const pugi::xml_document& from);
  void Set(const std::string& part, const char* type);
  void Remove(const std::string& part);
  std::string TypeOf(const std::string& part) const;  // override, else by extension
  std::shared_ptr<pugi::xml_document> doc;
  bool changed = false;
};

// First free name "stem1.ext", "stem2.ext"... among the package's parts and `taken`.
std::string FreshPart(const std::function<bool(const std::string&)>& used, const std::string& stem,
                      const std::string& ext);

// The parts of a package by name. Parts of an opened file stay compressed until read; what
// is never read is copied to the next file as it came.
class CPartStore {
 public:
  CPartStore();
  ~CPartStore();
  CPartStore(const CPartStore&) = delete;
  CPartStore& operator=(const CPartStore&) = delete;

  void Open(std::string bytes);  // throws CSpreadsheetError
  bool Empty() const { return m_order.empty(); }
  bool Has(const std::string& name) const { return m_loaded.count(name) || m_raw.count(name); }
  // The bytes of a part, inflated on first use; empty when there is none.
  const std::string& Get(const std::string& name);
  void Put(const std::string& name, std::string data);
  const std::vector<std::string>& Order() const { return m_order; }
  // Strict packages: every XML part read from now on is converted, and those read already.
  void SetStrict();
  bool Strict() const { return m_strict; }
  // A part never read, to be copied without inflating it.
  bool IsRaw(const std::string& name) const {
    return m_raw.count(name) != 0 && !(m_strict && IsXmlPart(name));
  }
  zip* Source() const;
  std::uint64_t RawIndex(const std::string& name) const { return m_raw.at(name); }
  // After a save: the parts of the file written, in its order.
  void Commit(const std::vector<std::string>& order, std::map<std::string, std::string>& fresh);

 private:
  static void CheckPacked(zip* za, std::uint64_t index, const std::string& name);
  struct Archive;
  std::shared_ptr<Archive> m_src;
  std::vector<std::string> m_order;
  std::map<std::string, std::string> m_loaded;
  std::map<std::string, std::uint64_t> m_raw;
  size_t m_inflated = 0;
  bool m_strict = false;
};

class CXlsxIo {
 public:
  static std::unique_ptr<CWorkbook> Read(std::string bytes, const std::string& path);
  static std::string Write(CWorkbook& wb, std::function<void()>* commit);
  // Drawings, charts and comments follow rows inserted into `ws`.
  static void ShiftParts(CWorksheet& ws, int row, int count);
  // The formulas of every chart part of the book, edited.
  static void EditChartParts(CWorkbook& wb,
                             const std::function<std::string(const std::string&)>& edit);
  // Gives `copy` (a copy of `src`) its own drawing, charts and comments, with the charts'
  // references to `src` pointing at the copy; the ids of the relationships it kept.
  static std::unordered_set<std::string> CopyParts(const CWorksheet& src, CWorksheet& copy);

 private:
  static void ReadSheet(CWorkbook& wb, CWorksheet& ws, const std::string& xml);
  static void WriteRows(const CWorksheet& ws, std::string& out, std::vector<std::string>& sst,
                        std::unordered_map<std::string, std::uint32_t>& slots);
};

}  // namespace spreadsheet
