/*
 * Presents an in-process spreadsheet as a tree of automation objects over the CWorkbook engine. A
 * client starts at the application object and walks to workbooks, worksheets, ranges and
 * interiors; these are small objects made on demand that hold shared pointers to common state and
 * no cell data of their own. Calls that touch data go through Book() and CSheetRef::Get, which
 * check that the book and sheet still exist, and Guard turns engine errors into dispatch
 * exceptions. Closing a book empties its shared state, so objects a client still holds report an
 * error afterwards. Macros sit in one process-wide table and must be registered before Run can
 * find them.
 */
#include "platform/spreadsheet/application.h"

#include "platform/automation/registry.h"
#include "platform/spreadsheet/chartxml.h"

#include <sys/stat.h>
#include <algorithm>
#include <map>
#include <memory>

namespace spreadsheet {

using namespace automation;

namespace {

const char* const kSource = "Spreadsheet";
// The one status carried by every failure raised through Fail, so a client can tell such failures
// apart only by their description.
constexpr SCODE kAppError = MakeHr(0x800A03ECu);

// Must stay noreturn: callers such as CSheetRef::Get end with a call to it and have no return
// value after it.
[[noreturn]] void Fail(const std::string& description) {
  ExcepInfo info;
  info.source = kSource;
  info.description = description;
  info.scode = kAppError;
  throw DispatchError(info);
}

// Engine failures reach the client as the application's own exceptions.
template <class F>
auto Guard(F&& f) -> decltype(f()) {
  // Only CSpreadsheetError is translated. A DispatchError raised by Fail inside the guarded code,
  // or a conversion error from a Variant, passes through with its own record.
  try {
    return f();
  } catch (const CSpreadsheetError& e) {
    Fail(e.what());
  }
}

// Folds ASCII letters only and leaves all other bytes alone, so UTF-8 text stays valid and the
// result does not depend on the locale. Names that differ in the case of an accented letter
// therefore count as different.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Accepts both separators, since clients may pass Windows paths: "C:\Tools\Plot.xla" and
// "/opt/Plot.xla" both give "Plot.xla". A path without a separator is returned whole; one that
// ends in a separator gives "".
std::string BaseName(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// Add-in books are known by file name, whatever the folder or case.
std::string BookKey(const std::string& path) { return Lower(BaseName(path)); }

// The book part must already be in BookKey form, because lookups compare it directly. The macro
// part keeps the spelling it was registered with and is folded only when Run compares it.
struct MacroKey {
  std::string book, macro;
  bool operator<(const MacroKey& o) const {
    return std::tie(book, macro) < std::tie(o.book, o.macro);
  }
};

// A function-local static exists from its first use, so macros can be registered from any start-up
// code without depending on the order in which globals are initialised.
std::map<MacroKey, MacroFunction>& Macros() {
  static std::map<MacroKey, MacroFunction> m;
  return m;
}

// A book counts as an add-in only while at least one macro is registered under its file name;
// after UnregisterMacros the same path is treated as an ordinary file.
bool IsAddInBook(const std::string& path) {
  std::string b = BookKey(path);
  for (const auto& [k, f] : Macros())
    if (k.book == b) return true;
  return false;
}

// ---- shared state ----------------------------------------------------------------

struct CBookState {
  // Null once the book has been closed. Reach it through Book(), which checks for that, unless the
  // null case is handled on the spot.
  std::unique_ptr<CWorkbook> book;
  std::string name;  // "Book1" until it has a file
  bool addIn = false;
};
using BookPtr = std::shared_ptr<CBookState>;

// State of one application, kept alive by the objects made from it, so a range or workbook stays
// usable after the client has released the application object.
struct CAppState {
  std::vector<BookPtr> books;
  // Only ever goes up, so a number is not used twice: after Book1 is closed the next new book is
  // Book2.
  int untitled = 0;
  bool visible = false;
  bool displayAlerts = true;
  std::string caption = "Spreadsheet";
  // Null when no book is open, otherwise an entry of the list above. Add-in books are in neither.
  BookPtr active;
};
using AppPtr = std::shared_ptr<CAppState>;

CWorkbook& Book(const BookPtr& b) {
  if (!b->book) Fail("The workbook has been closed.");
  return *b->book;
}

// A worksheet reference that notices when the sheet or its book is gone.
struct CSheetRef {
  // The sheet must not be null, because its serial number is read here.
  CSheetRef(BookPtr b, CWorksheet* s) : book(std::move(b)), sheet(s), serial(s->Serial()) {}
  BookPtr book;
  CWorksheet* sheet;
  // Tells the original sheet from a later one that happens to be allocated at the same address
  // after a deletion.
  std::uint64_t serial;
  CWorksheet& Get() const {
    CWorkbook& wb = Book(book);
    // The stored pointer is compared with the addresses of the sheets the book has now and is
    // followed only after a match. Reading the serial first would touch freed memory when the
    // sheet has been deleted.
    for (int i = 1; i <= wb.Count(); ++i)
      if (&wb.Sheet(i) == sheet && sheet->Serial() == serial) return *sheet;
    Fail("The worksheet has been deleted.");
  }
  // Worked out anew on each call, because a sheet's position shifts when others are added, copied
  // or deleted before it. Do not keep the result across such a change.
  int Index() const {
    CWorksheet& s = Get();
    return s.Workbook().IndexOf(s);
  }
};

DispatchPtr MakeWorksheet(const AppPtr& app, const CSheetRef& ref);
DispatchPtr MakeWorkbook(const AppPtr& app, const BookPtr& book);

// ---- Interior ------------------------------------------------------------------

class CInteriorObj : public DispatchObject {
 public:
  // With `rows` set, the fill is written as a property of the rows from r1 to r2 and the columns
  // are ignored, instead of being applied to every cell across the sheet's full width.
  CInteriorObj(CSheetRef ref, int r1, int c1, int r2, int c2, bool rows)
      : m_ref(ref), m_r1(r1), m_c1(c1), m_r2(r2), m_c2(c2), m_rows(rows) {
    Put(dispid::ColorIndex, "ColorIndex", {}, VT_I4, [this](const Call& c) {
      int index = c.Value().ToLong();
      // The "none" value lies outside 1 to 56 and is let through separately, as it is how a client
      // removes a fill.
      if (index != kColorIndexNone && (index < 1 || index > 56))
        Fail("The colour index " + std::to_string(index) + " is outside 1 to 56.");
      Guard([&] {
        CWorksheet& s = m_ref.Get();
        if (m_rows)
          s.SetRowFillColorIndex(m_r1, m_r2, index);
        else
          s.SetFillColorIndex(m_r1, m_c1, m_r2, m_c2, index);
      });
    });
    // Answers for the top-left cell alone; a range with mixed colours is not reported as mixed.
    Get(dispid::ColorIndex, "ColorIndex", {}, VT_I4, [this](const Call&) {
      return Variant::I4(Guard([&] { return m_ref.Get().FillColorIndexOf(m_r1, m_c1); }));
    });
    Put(dispid::Pattern, "Pattern", {}, VT_I4, [this](const Call& c) {
      int pattern = c.Value().ToLong();
      if (pattern != kPatternSolid && pattern != kPatternNone)
        Fail("The fill pattern " + std::to_string(pattern) + " is not supported.");
      Guard([&] {
        CWorksheet& s = m_ref.Get();
        if (m_rows)
          s.SetRowFillPattern(m_r1, m_r2, pattern);
        else
          s.SetFillPattern(m_r1, m_c1, m_r2, m_c2, pattern);
      });
    });
    Get(dispid::Pattern, "Pattern", {}, VT_I4, [this](const Call&) {
      // The pattern is derived from the colour of the top-left cell: no colour reads as no
      // pattern, any colour as solid. These are also the only two patterns that can be set.
      int color = Guard([&] { return m_ref.Get().FillColorIndexOf(m_r1, m_c1); });
      return Variant::I4(color == kColorIndexNone ? kPatternNone : kPatternSolid);
    });
  }

 private:
  CSheetRef m_ref;
  int m_r1, m_c1, m_r2, m_c2;
  bool m_rows;
};

// ---- Range ---------------------------------------------------------------------

Variant CellValue(const CCell* c) {
  if (!c) return Variant();
  switch (c->type) {
    case CellType::Number: return Variant::R8(c->number);
    case CellType::Text: return Variant::Str(c->text);
    case CellType::Bool: return Variant::Bool(c->number != 0.0);
    case CellType::Error: {
      // Errors travel as 0x800A0000 plus the number of the error: "#DIV/0!" has 2007, which is
      // 0x7D7, so the client receives 0x800A07D7. A text not in the table is reported as #VALUE!.
      static const std::pair<const char*, int> codes[] = {
          {"#NULL!", 2000}, {"#DIV/0!", 2007}, {"#VALUE!", 2015}, {"#REF!", 2023},
          {"#NAME?", 2029}, {"#NUM!", 2036},   {"#N/A", 2042}};
      for (const auto& [t, n] : codes)
        if (c->text == t) return Variant::Error(MakeHr(0x800A0000u + static_cast<unsigned>(n)));
      return Variant::Error(MakeHr(0x800A0000u + 2015u));
    }
    case CellType::Empty: break;
  }
  return Variant();
}

// Writes one value by its type. It can raise both engine errors and dispatch errors, so callers
// wrap it in Guard.
void StoreValue(CWorksheet& s, int row, int col, const Variant& v) {
  switch (v.vt()) {
    case VT_EMPTY:
    case VT_NULL: s.ClearContents(row, col, row, col); break;
    case VT_BSTR: s.SetText(row, col, v.GetStr()); break;
    // Must be handled before the numeric default, where true would be stored as the number -1.
    case VT_BOOL: {
      CCell& c = s.At(row, col);
      EnterText(c, v.ToBool() ? "TRUE" : "FALSE");
      break;
    }
    case VT_ERROR:
      if (v.IsMissing()) Fail("A value is missing.");
      // The incoming code is not kept: whatever error is written, the cell holds #VALUE!. The type
      // is set after the text so that CellValue reads the cell back as an error and not as a
      // string.
      s.SetText(row, col, "#VALUE!");
      s.At(row, col).type = CellType::Error;
      break;
    case VT_DISPATCH: Fail("An object cannot be stored in a cell.");
    default:
      // Array types combine VT_ARRAY with an element type and so match none of the cases above;
      // they have to be refused before the conversion to a number.
      if (v.IsArray()) Fail("An array cannot be stored in a single cell.");
      s.SetNumber(row, col, v.ToDouble());
  }
}

// A rectangle of cells given by inclusive, 1-based corners. Cells, whole rows, whole columns and
// single cells are all this one class and differ only in their corners.
class CRangeObj : public DispatchObject {
 public:
  CRangeObj(AppPtr app, CSheetRef ref, int r1, int c1, int r2, int c2)
      : m_app(std::move(app)), m_ref(ref), m_r1(r1), m_c1(c1), m_r2(r2), m_c2(c2) {}

  // A cell range is made for nearly every cell read: its members are declared only when
  // something other than reading its value is asked of it.
  HRESULT GetIDsOfNames(const std::string& name, DISPID& id, LCID lcid) override {
    // The base class can resolve only names that have been declared, so this has to come first.
    Declare();
    return DispatchObject::GetIDsOfNames(name, id, lcid);
  }
  HRESULT Invoke(DISPID id, WORD flags, const DispParams& params, Variant* result, ExcepInfo* excep,
                 unsigned* argErr, LCID lcid) override {
    // Cells.Item(row, column) with plain integers, read or written, skips the generic
    // argument handling; anything unusual (and every error) takes the declared path.
    int r = 0, c = 0;
    // Arguments are stored last first, so for Item(row, column) slot 1 holds the row and slot 0
    // the column. The sheet is not checked here; a deleted one is noticed when the new range is
    // read or written.
    if (id == dispid::Item && flags == DISPATCH_PROPERTYGET && params.named.empty() &&
        params.args.size() == 2 && FastCell(params.args[1], params.args[0], r, c)) {
      if (result) *result = Variant::Dispatch(MakeRef<CRangeObj>(m_app, m_ref, r, c, r, c));
      return S_OK;
    }
    // In a property put, slot 0 is the new value, which moves the column to slot 1 and the row to
    // slot 2. Only text is taken here; other types need the case distinctions of StoreValue.
    if (id == dispid::Item && flags == DISPATCH_PROPERTYPUT && params.named.size() == 1 &&
        params.named[0] == DISPID_PROPERTYPUT && params.args.size() == 3 &&
        params.args[0].vt() == VT_BSTR && FastCell(params.args[2], params.args[1], r, c)) {
      // A failure is swallowed on purpose: control falls through to the declared path, which tries
      // the same write again and reports the error properly.
      try {
        m_ref.Get().SetText(r, c, params.args[0].GetStr());
        return S_OK;
      } catch (...) {
      }
    }
    // Serves a read on a range that has declared nothing yet, which is the case worth speeding up.
    // The flags are tested by mask, so a call that combines method and property get is accepted
    // too.
    if (id == dispid::Value && (flags & DISPATCH_PROPERTYGET) && params.args.empty() &&
        !m_declared) {
      try {
        Variant v = GetValue();
        if (result) *result = std::move(v);
        return S_OK;
      } catch (...) {
        // Errors take the declared path, which fills the exception record.
      }
    }
    Declare();
    return DispatchObject::Invoke(id, flags, params, result, excep, argErr, lcid);
  }

 private:
  // Takes only 16-bit and 32-bit integers and only cells inside the sheet. Indexes are relative to
  // the range: on a range starting at B2, item (3, 2) gives row 2 + 3 - 1 = 4 and column 2 + 2 - 1
  // = 3, which is C4. The sum is done in 64 bits so that a huge index cannot wrap round into the
  // valid range.
  bool FastCell(const Variant& row, const Variant& col, int& r, int& c) const {
    auto plain = [](const Variant& v) { return v.vt() == VT_I4 || v.vt() == VT_I2; };
    if (!plain(row) || !plain(col)) return false;
    long long rr = m_r1 + row.GetInteger() - 1, cc = m_c1 + col.GetInteger() - 1;
    if (rr < 1 || cc < 1 || rr > kMaxRows || cc > kMaxColumns) return false;
    r = static_cast<int>(rr);
    c = static_cast<int>(cc);
    return true;
  }

  void Declare() {
    // Called on every generic access; the flag keeps the members from being declared twice.
    if (m_declared) return;
    m_declared = true;
    Get(
        dispid::Value, "Value", {VT_VARIANT}, VT_VARIANT,
        [this](const Call&) { return GetValue(); }, 0);
    Put(
        dispid::Value, "Value", {VT_VARIANT}, VT_VARIANT,
        [this](const Call& c) { PutValue(c.Value()); }, 0);
    Get(
        dispid::Item, "Item", {VT_VARIANT, VT_VARIANT}, VT_DISPATCH,
        [this](const Call& c) {
          int r, col;
          ItemCell(c, r, col);
          return Variant::Dispatch(MakeRef<CRangeObj>(m_app, m_ref, r, col, r, col));
        },
        1);
    Put(
        dispid::Item, "Item", {VT_VARIANT, VT_VARIANT}, VT_VARIANT,
        [this](const Call& c) {
          int r, col;
          ItemCell(c, r, col);
          Guard([&] { StoreValue(m_ref.Get(), r, col, c.Value()); });
        },
        1);
    Method(dispid::Clear, "Clear", {}, VT_VARIANT, [this](const Call&) {
      Guard([&] { m_ref.Get().Clear(m_r1, m_c1, m_r2, m_c2); });
      return Variant::Bool(true);
    });
    Method(dispid::ClearContents, "ClearContents", {}, VT_VARIANT, [this](const Call&) {
      Guard([&] { m_ref.Get().ClearContents(m_r1, m_c1, m_r2, m_c2); });
      return Variant::Bool(true);
    });
    Get(dispid::EntireRow, "EntireRow", {}, VT_DISPATCH, [this](const Call&) {
      return Variant::Dispatch(MakeRef<CRangeObj>(m_app, m_ref, m_r1, 1, m_r2, kMaxColumns));
    });
    Get(dispid::EntireColumn, "EntireColumn", {}, VT_DISPATCH, [this](const Call&) {
      return Variant::Dispatch(MakeRef<CRangeObj>(m_app, m_ref, 1, m_c1, kMaxRows, m_c2));
    });
    // The range seen as its columns: AutoFit then fits them to the range's own cells.
    Get(dispid::Columns, "Columns", {}, VT_DISPATCH, [this](const Call&) {
      // A second range with the same corners; the flag is the only thing that sets it apart, and
      // AutoFit is the only member that looks at it.
      auto columns = MakeRef<CRangeObj>(m_app, m_ref, m_r1, m_c1, m_r2, m_c2);
      columns->m_columns = true;
      return Variant::Dispatch(columns);
    });
    Method(dispid::AutoFit, "AutoFit", {}, VT_VARIANT, [this](const Call&) {
      if (!m_columns && !IsEntireColumns())
        Fail("AutoFit needs whole columns or the columns of a range.");
      Guard([&] { m_ref.Get().AutoFitColumns(m_r1, m_c1, m_r2, m_c2); });
      return Variant::Bool(true);
    });
    Put(dispid::ColumnWidth, "ColumnWidth", {}, VT_R8, [this](const Call& c) {
      const double width = c.Value().ToDouble();
      Guard([&] {
        // The sheet reference is resolved again for each column, so a missing sheet raises an
        // error here too.
        for (int col = m_c1; col <= m_c2; ++col) m_ref.Get().SetColumnWidth(col, width);
      });
    });
    Get(dispid::ColumnWidth, "ColumnWidth", {}, VT_R8, [this](const Call&) {
      const double width = m_ref.Get().ColumnWidth(m_c1);
      // A width of zero or less from the engine is answered with the default width.
      return Variant::R8(width > 0.0 ? width : kDefaultColumnWidth);
    });
    Method(
        dispid::Insert, "Insert", {VT_VARIANT, VT_VARIANT}, VT_VARIANT,
        [this](const Call& c) {
          if (!IsEntireRows()) Fail("Only whole rows can be inserted.");
          if (c.Has(0) && c.Long(0) != kShiftDown)
            Fail("Whole rows can only be inserted by shifting the cells down.");
          // Inserts as many rows as the range covers, above its first row: rows 3 to 5 insert 5 -
          // 3 + 1 = 3 rows. The corners of this object stay as they are, so it then refers to the
          // new rows.
          Guard([&] { m_ref.Get().InsertRows(m_r1, m_r2 - m_r1 + 1); });
          return Variant::Bool(true);
        },
        0);
    Get(dispid::Interior, "Interior", {}, VT_DISPATCH, [this](const Call&) {
      return Variant::Dispatch(
          MakeRef<CInteriorObj>(m_ref, m_r1, m_c1, m_r2, m_c2, IsEntireRows()));
    });
    // Both names share one implementation: the format code is passed on as given, with no
    // translation between local and neutral notation.
    for (auto [id, name] : {std::pair{dispid::NumberFormatLocal, "NumberFormatLocal"},
                            std::pair{dispid::NumberFormat, "NumberFormat"}}) {
      Put(id, name, {}, VT_BSTR, [this](const Call& c) {
        std::string code = c.Value().GetStr();
        if (code.empty()) code = "General";
        Guard([&] {
          CWorksheet& s = m_ref.Get();
          if (IsEntireRows())
            s.SetRowNumberFormat(m_r1, m_r2, code);
          else
            s.SetNumberFormat(m_r1, m_c1, m_r2, m_c2, code);
        });
      });
      Get(id, name, {}, VT_BSTR, [this](const Call&) {
        return Variant::Str(Guard([&] { return m_ref.Get().NumberFormatOf(m_r1, m_c1); }));
      });
    }
    Get(dispid::Row, "Row", {}, VT_I4, [this](const Call&) { return Variant::I4(m_r1); });
    Get(dispid::Column, "Column", {}, VT_I4, [this](const Call&) { return Variant::I4(m_c1); });
    Get(dispid::Count, "Count", {}, VT_I4, [this](const Call&) {
      // Widened before the multiplication because a whole sheet has more cells than 32 bits can
      // count; the answer is then capped at 0x7FFFFFFF, the largest value the result type holds.
      long long n = static_cast<long long>(m_r2 - m_r1 + 1) * (m_c2 - m_c1 + 1);
      return Variant::I4(static_cast<std::int32_t>(std::min<long long>(n, 0x7FFFFFFF)));
    });
  }

 public:
  const CSheetRef& Ref() const { return m_ref; }
  void Corners(int& r1, int& c1, int& r2, int& c2) const {
    r1 = m_r1;
    c1 = m_c1;
    r2 = m_r2;
    c2 = m_c2;
  }

 private:
  bool IsEntireRows() const { return m_c1 == 1 && m_c2 == kMaxColumns; }
  bool IsEntireColumns() const { return m_r1 == 1 && m_r2 == kMaxRows; }

  // Turns the arguments of Item into a sheet cell and fails when it lies outside the sheet. The
  // cell may lie outside the range, as the indexes only count from its top-left corner.
  void ItemCell(const Call& c, int& r, int& col) const {
    int ri = c.Long(0);
    int ci = c.Has(1) ? c.Long(1) : 1;
    if (!c.Has(1) && m_c2 > m_c1) {
      // One index walks the range row by row.
      int width = m_c2 - m_c1 + 1;
      // For B2:D4 the width is 3, so index 5 becomes 4 from zero: column 4 % 3 + 1 = 2, row 4 / 3
      // + 1 = 2, which is C3. A range one column wide skips this and uses the index as the row.
      ri -= 1;
      ci = ri % width + 1;
      ri = ri / width + 1;
    }
    long long rr = static_cast<long long>(m_r1) + ri - 1,
              cc = static_cast<long long>(m_c1) + ci - 1;
    if (rr < 1 || cc < 1 || rr > kMaxRows || cc > kMaxColumns)
      Fail("The cell (" + std::to_string(ri) + ", " + std::to_string(ci) +
           ") lies outside the worksheet.");
    r = static_cast<int>(rr);
    col = static_cast<int>(cc);
  }

  Variant GetValue() const {
    CWorksheet& s = m_ref.Get();
    // A single cell gives a plain value; only larger ranges give an array, so a client has to
    // expect both.
    if (m_r1 == m_r2 && m_c1 == m_c2) return CellValue(s.Find(m_r1, m_c1));
    long long n = static_cast<long long>(m_r2 - m_r1 + 1) * (m_c2 - m_c1 + 1);
    // The limit is checked before any memory is reserved, since asking for the value of a whole
    // sheet would otherwise try to build one Variant per cell.
    if (n > 1000000) Fail("The range is too large to read at once.");
    std::vector<Variant> v;
    v.reserve(static_cast<size_t>(n));
    // First index fastest: rows vary first within a column.
    for (int c = m_c1; c <= m_c2; ++c)
      for (int r = m_r1; r <= m_r2; ++r) v.push_back(CellValue(s.Find(r, c)));
    return Variant::Array(
        VT_VARIANT, std::move(v),
        {static_cast<std::uint32_t>(m_r2 - m_r1 + 1), static_cast<std::uint32_t>(m_c2 - m_c1 + 1)});
  }

  void PutValue(const Variant& v) {
    Guard([&] {
      CWorksheet& s = m_ref.Get();
      long long n = static_cast<long long>(m_r2 - m_r1 + 1) * (m_c2 - m_c1 + 1);
      if (v.IsArray()) {
        // For an array of doubles or strings this call builds the Variant view once; the reference
        // stays valid for the whole loop.
        const auto& e = v.GetElements();
        const auto& shape = v.GetShape();
        std::uint32_t rows = shape.size() >= 1 ? shape[0] : static_cast<std::uint32_t>(e.size());
        std::uint32_t cols = shape.size() >= 2 ? shape[1] : 1;
        if (shape.size() == 1) {
          // A one-dimensional array fills a row.
          cols = rows;
          rows = 1;
        }
        for (int r = m_r1; r <= m_r2; ++r)
          for (int c = m_c1; c <= m_c2; ++c) {
            std::uint32_t i = static_cast<std::uint32_t>(r - m_r1),
                          j = static_cast<std::uint32_t>(c - m_c1);
            // Cells of the range beyond the array are left unchanged, and array elements beyond
            // the range are ignored. In a 2 by 3 array the element for row offset 1 and column
            // offset 2 is 2 * 2 + 1 = 5, the last one.
            if (i < rows && j < cols)
              StoreValue(s, r, c, shape.size() == 1 ? e[j] : e[j * rows + i]);
          }
        return;
      }
      // Applies to filling with one value, which stores it in every cell, including cells that
      // held nothing before.
      if (n > 4000000) Fail("The range is too large to fill cell by cell.");
      for (int r = m_r1; r <= m_r2; ++r)
        for (int c = m_c1; c <= m_c2; ++c) StoreValue(s, r, c, v);
    });
  }

  AppPtr m_app;
  CSheetRef m_ref;
  int m_r1, m_c1, m_r2, m_c2;
  bool m_declared = false;

 public:
  bool m_columns = false;  // made by Columns
};

// A corner given as "B3", "A1:C4" or a Range object.
void RangeCorners(const Variant& v, const CSheetRef& ref, int& r1, int& c1, int& r2, int& c2) {
  if (v.vt() == VT_DISPATCH) {
    // A dispatch value from some other kind of object, or a null one, fails the cast and is
    // refused with the same message as a range of another sheet.
    auto* range = dynamic_cast<CRangeObj*>(v.GetDispatch());
    if (!range || range->Ref().sheet != ref.sheet) Fail("The range belongs to another worksheet.");
    range->Corners(r1, c1, r2, c2);
    return;
  }
  std::string text = v.ToString();
  if (!ParseAreaRef(text, r1, c1, r2, c2)) Fail("\"" + text + "\" is no cell reference.");
}

// ---- Worksheet ------------------------------------------------------------------

class CWorksheetObj : public DispatchObject {
 public:
  CWorksheetObj(AppPtr app, CSheetRef ref) : m_app(std::move(app)), m_ref(ref) {
    Method(dispid::Activate, "Activate", {}, VT_EMPTY, [this](const Call&) {
      Guard([&] {
        int i = m_ref.Index();
        Book(m_ref.book).Activate(i);
      });
      // The book becomes the active one as well, because Run and ActiveWorkbook go by the
      // application's active book and not by the sheet alone.
      m_app->active = m_ref.book;
      return Variant();
    });
    Method(
        dispid::Copy, "Copy", {VT_VARIANT, VT_VARIANT}, VT_EMPTY,
        [this](const Call& c) {
          int source = m_ref.Index();
          CWorkbook& wb = Book(m_ref.book);
          // The position before a sheet wins when both arguments are given.
          if (c.Has(0))
            Guard([&] { wb.CopyBefore(source, TargetIndex(c.Arg(0))); });
          else if (c.Has(1))
            Guard([&] { wb.CopyAfter(source, TargetIndex(c.Arg(1))); });
          else
            Fail(
                "A sheet can only be copied within its workbook: name the sheet to copy before or "
                "after.");
          return Variant();
        },
        0);
    Method(dispid::Delete, "Delete", {}, VT_VARIANT, [this](const Call&) {
      Guard([&] { Book(m_ref.book).Delete(m_ref.Index()); });
      return Variant::Bool(true);
    });
    Get(dispid::Name, "Name", {}, VT_BSTR,
        [this](const Call&) { return Variant::Str(m_ref.Get().Name()); });
    Put(dispid::Name, "Name", {}, VT_BSTR,
        [this](const Call& c) { Guard([&] { m_ref.Get().SetName(c.Value().GetStr()); }); });
    Get(dispid::Cells, "Cells", {}, VT_DISPATCH, [this](const Call&) {
      // Called only for its check, so that a deleted sheet is reported here and not at the first
      // access to a cell.
      m_ref.Get();
      return Variant::Dispatch(MakeRef<CRangeObj>(m_app, m_ref, 1, 1, kMaxRows, kMaxColumns));
    });
    Get(
        dispid::Range, "Range", {VT_VARIANT, VT_VARIANT}, VT_DISPATCH,
        [this](const Call& c) {
          m_ref.Get();
          int r1, c1, r2, c2;
          RangeCorners(c.Arg(0), m_ref, r1, c1, r2, c2);
          if (c.Has(1)) {
            int r3, c3, r4, c4;
            RangeCorners(c.Arg(1), m_ref, r3, c3, r4, c4);
            // Two corners span the smallest rectangle that holds both, in whatever order they
            // come: "C5" and "A2" give rows 2 to 5 and columns 1 to 3, that is A2:C5.
            r1 = std::min(r1, r3);
            c1 = std::min(c1, c3);
            r2 = std::max(r2, r4);
            c2 = std::max(c2, c4);
          }
          return Variant::Dispatch(MakeRef<CRangeObj>(m_app, m_ref, r1, c1, r2, c2));
        },
        1);
    Get(dispid::Index, "Index", {}, VT_I4,
        [this](const Call&) { return Variant::I4(m_ref.Index()); });
  }

  const CSheetRef& Ref() const { return m_ref; }

 private:
  // The target must belong to the same CBookState, since its index would mean a different sheet in
  // another book.
  int TargetIndex(const Variant& v) const {
    auto* other = dynamic_cast<CWorksheetObj*>(v.GetDispatch());
    if (v.vt() != VT_DISPATCH || !other || other->m_ref.book != m_ref.book)
      Fail("A sheet can only be copied within its workbook.");
    return other->m_ref.Index();
  }

  AppPtr m_app;
  CSheetRef m_ref;
};

DispatchPtr MakeWorksheet(const AppPtr& app, const CSheetRef& ref) {
  return MakeRef<CWorksheetObj>(app, ref);
}

// ---- Worksheets ----------------------------------------------------------------

class CWorksheetsObj : public DispatchObject {
 public:
  CWorksheetsObj(AppPtr app, BookPtr book) : m_app(std::move(app)), m_book(std::move(book)) {
    Get(dispid::Item, "Item", {VT_VARIANT}, VT_DISPATCH, [this](const Call& c) {
      CWorkbook& wb = Book(m_book);
      const Variant& index = c.Arg(0);
      CWorksheet* s = nullptr;
      if (index.vt() == VT_BSTR) {
        // Names are found the way spreadsheets find them: regardless of case.
        for (int i = 1; i <= wb.Count() && !s; ++i)
          if (Lower(wb.Sheet(i).Name()) == Lower(index.GetStr())) s = &wb.Sheet(i);
        if (!s) Fail("There is no worksheet named \"" + index.GetStr() + "\".");
      } else {
        int i = index.ToLong();
        if (i < 1 || i > wb.Count()) Fail("There is no worksheet " + std::to_string(i) + ".");
        s = &wb.Sheet(i);
      }
      return Variant::Dispatch(MakeWorksheet(m_app, CSheetRef{m_book, s}));
    });
    // Forwards to Item through Invoke so that both names treat the index alike; a failure's
    // exception record is thrown on to the client.
    Get(DISPID_VALUE, "_Default", {VT_VARIANT}, VT_DISPATCH, [this](const Call& c) {
      DispParams p;
      p.args = {c.Arg(0)};
      Variant r;
      ExcepInfo e;
      unsigned argErr = 0;
      HRESULT hr = Invoke(dispid::Item, DISPATCH_PROPERTYGET, p, &r, &e, &argErr);
      if (FAILED(hr)) throw DispatchError(e);
      return r;
    });
    Method(
        dispid::Add, "Add", {VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT}, VT_DISPATCH,
        [this](const Call& c) {
          CWorkbook& wb = Book(m_book);
          int count = c.Has(2) ? c.Long(2) : 1;
          if (count < 1 || count > 255)
            Fail("The number of sheets to add must lie between 1 and 255.");
          if (c.Has(3) && c.Long(3) != -4167) Fail("Only worksheets can be added.");
          CWorksheet* last = nullptr;
          Guard([&] {
            // New sheets end up in the order they were made. After sheet 3, the first goes behind
            // position 3 and the second behind 3 + 1. Before a sheet, SheetIndex is asked again
            // each round because the target has moved one place to the right.
            for (int k = 0; k < count; ++k) {
              if (c.Has(0))
                last = &wb.AddBefore(SheetIndex(c.Arg(0)));
              else if (c.Has(1))
                last = &wb.AddAfter(SheetIndex(c.Arg(1)) + k);
              else
                last = &wb.AddBefore(std::max(1, wb.ActiveIndex()));
            }
            // A new sheet becomes the active one, as in a spreadsheet window.
            wb.Activate(wb.IndexOf(*last));
          });
          return Variant::Dispatch(MakeWorksheet(m_app, CSheetRef{m_book, last}));
        },
        0);
    Get(dispid::Count, "Count", {}, VT_I4,
        [this](const Call&) { return Variant::I4(Book(m_book).Count()); });
  }

 private:
  int SheetIndex(const Variant& v) const {
    auto* ws = dynamic_cast<CWorksheetObj*>(v.vt() == VT_DISPATCH ? v.GetDispatch() : nullptr);
    if (!ws || ws->Ref().book != m_book)
      Fail("A sheet can only be added next to a worksheet of the same workbook.");
    return ws->Ref().Index();
  }

  AppPtr m_app;
  BookPtr m_book;
};

// ---- Workbook ------------------------------------------------------------------

void SaveBook(const BookPtr& b, const std::string& path, int format) {
  if (format != kFormatWorkbook && format != kFormatStrictWorkbook)
    Fail("The file format " + std::to_string(format) +
         " cannot be written; workbooks are saved as .xlsx.");
  Guard([&] { Book(b).SaveAs(path); });
  b->name = BaseName(path);
}

class CWorkbookObj : public DispatchObject {
 public:
  CWorkbookObj(AppPtr app, BookPtr book) : m_app(std::move(app)), m_book(std::move(book)) {
    Get(dispid::ActiveSheet, "ActiveSheet", {}, VT_DISPATCH, [this](const Call&) {
      CWorkbook& wb = Book(m_book);
      int i = wb.ActiveIndex();
      if (i < 1) i = 1;
      return Variant::Dispatch(MakeWorksheet(m_app, CSheetRef{m_book, &wb.Sheet(i)}));
    });
    Method(
        dispid::Close, "Close", {VT_VARIANT, VT_VARIANT, VT_VARIANT}, VT_EMPTY,
        [this](const Call& c) {
          // Closing a book twice is harmless, unlike other members, which report a closed book as
          // an error.
          if (!m_book->book) return Variant();
          // Without a true first argument the changes are dropped silently. A save that fails
          // throws before CloseBook is reached, so the book stays open and nothing is lost. Add-in
          // books are never written.
          if (c.Has(0) && c.Bool(0) && !m_book->addIn) {
            if (c.Has(1))
              SaveBook(m_book, c.String(1), kFormatWorkbook);
            else if (Book(m_book).HasPath())
              Guard([&] { Book(m_book).Save(); });
            else
              Fail("The workbook has no file name: give one to save it while closing.");
          }
          CloseBook(m_app, m_book);
          return Variant();
        },
        0);
    Get(dispid::FullName, "FullName", {}, VT_BSTR, [this](const Call&) {
      CWorkbook& wb = Book(m_book);
      return Variant::Str(wb.HasPath() ? wb.FullName() : m_book->name);
    });
    Get(dispid::Name, "Name", {}, VT_BSTR, [this](const Call&) {
      Book(m_book);
      return Variant::Str(m_book->name);
    });
    Method(dispid::Save, "Save", {}, VT_EMPTY, [this](const Call&) {
      CWorkbook& wb = Book(m_book);
      if (!wb.HasPath()) Fail("The workbook has no file name yet: save it with SaveAs first.");
      Guard([&] { wb.Save(); });
      return Variant();
    });
    Method(
        dispid::SaveAs, "SaveAs",
        {VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_I4, VT_VARIANT,
         VT_VARIANT, VT_VARIANT, VT_VARIANT},
        VT_EMPTY,
        [this](const Call& c) {
          if (!c.Has(0)) Fail("SaveAs needs a file name.");
          if (c.Has(2) || c.Has(3)) Fail("Workbooks cannot be saved with a password.");
          SaveBook(m_book, c.String(0), c.Has(1) ? c.Long(1) : kFormatWorkbook);
          return Variant();
        },
        0);
    Get(dispid::Worksheets, "Worksheets", {}, VT_DISPATCH, [this](const Call&) {
      Book(m_book);
      return Variant::Dispatch(MakeRef<CWorksheetsObj>(m_app, m_book));
    });
  }

  static void CloseBook(const AppPtr& app,
                        BookPtr b)  // a copy: callers pass entries of the list it edits
  {
    auto& v = app->books;
    v.erase(std::remove(v.begin(), v.end(), b), v.end());
    // The book last in the list takes over as the active one; with none left the pointer becomes
    // null, which Run and ActiveWorkbook test for.
    if (app->active == b) app->active = v.empty() ? nullptr : v.back();
    // Only the workbook is freed. The CBookState lives on while client objects hold it, and Book()
    // then finds the null pointer and reports the closed book.
    b->book.reset();
  }

 private:
  AppPtr m_app;
  BookPtr m_book;
};

DispatchPtr MakeWorkbook(const AppPtr& app, const BookPtr& book) {
  return MakeRef<CWorkbookObj>(app, book);
}

// ---- Workbooks -----------------------------------------------------------------

class CWorkbooksObj : public DispatchObject {
 public:
  explicit CWorkbooksObj(AppPtr app) : m_app(std::move(app)) {
    Method(
        dispid::Add, "Add", {VT_VARIANT}, VT_DISPATCH,
        [this](const Call& c) {
          auto b = std::make_shared<CBookState>();
          if (c.Has(0)) {
            // A template: the new book starts as a copy of that file, without its name.
            std::string path = c.String(0);
            // The book is listed and numbered only once it has loaded completely, so a template
            // that cannot be read leaves the application's state as it was.
            b->book = Guard([&] { return CWorkbook::Open(path); });
            b->book->SetFullName(std::string());
            // The nameless copy is written to memory and read back with an empty name, so the new
            // book comes from those bytes and not from the template's file.
            b->book = Guard(
                [&] { return CWorkbook::OpenFromMemory(b->book->SaveToMemory(), std::string()); });
          } else {
            b->book = std::make_unique<CWorkbook>();
          }
          b->name = "Book" + std::to_string(++m_app->untitled);
          m_app->books.push_back(b);
          m_app->active = b;
          return Variant::Dispatch(MakeWorkbook(m_app, b));
        },
        0);
    Method(
        dispid::Open, "Open",
        {VT_BSTR, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT,
         VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT},
        VT_DISPATCH, [this](const Call& c) { return Variant::Dispatch(Open(c.String(0))); }, 1);
    Get(dispid::Count, "Count", {}, VT_I4, [this](const Call&) {
      return Variant::I4(static_cast<std::int32_t>(m_app->books.size()));
    });
    Get(dispid::Item, "Item", {VT_VARIANT}, VT_DISPATCH, [this](const Call& c) {
      const Variant& index = c.Arg(0);
      if (index.vt() == VT_BSTR) {
        for (const BookPtr& b : m_app->books)
          if (Lower(b->name) == Lower(index.GetStr()))
            return Variant::Dispatch(MakeWorkbook(m_app, b));
        Fail("There is no open workbook named \"" + index.GetStr() + "\".");
      }
      // Positions count from 1 and follow the order of opening. They move down when an earlier
      // book is closed.
      int i = index.ToLong();
      if (i < 1 || i > static_cast<int>(m_app->books.size()))
        Fail("There is no open workbook " + std::to_string(i) + ".");
      return Variant::Dispatch(MakeWorkbook(m_app, m_app->books[i - 1]));
    });
  }

 private:
  DispatchPtr Open(const std::string& path) {
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    // A real file on disk takes precedence over the built-in macros of the same name and is opened
    // as a normal book.
    if (!exists && IsAddInBook(path)) {
      // The add-in's macros are built in: opening it is a no-op, and it is not listed.
      auto b = std::make_shared<CBookState>();
      b->book = std::make_unique<CWorkbook>();
      b->name = BaseName(path);
      b->addIn = true;
      return MakeWorkbook(m_app, b);
    }
    // Opening a file twice has to give the same CBookState; two copies of one file would overwrite
    // each other's changes on saving. The book found is returned without being made active.
    const std::string fullName = CWorkbook::FullNameOf(path);
    for (const BookPtr& b : m_app->books)
      if (b->book && b->book->HasPath() && b->book->FullName() == fullName)
        return MakeWorkbook(m_app, b);  // already open: the same book again
    if (!exists) Fail("The file \"" + path + "\" cannot be found.");
    auto b = std::make_shared<CBookState>();
    b->book = Guard([&] { return CWorkbook::Open(path); });
    b->name = BaseName(path);
    m_app->books.push_back(b);
    m_app->active = b;
    return MakeWorkbook(m_app, b);
  }

  AppPtr m_app;
};

// ---- Application ---------------------------------------------------------------

class CApplicationObj : public DispatchObject {
 public:
  CApplicationObj() : m_app(std::make_shared<CAppState>()) {
    // The macro's name followed by up to 30 arguments for it.
    std::vector<VARTYPE> runArgs(31, VT_VARIANT);
    Method(
        dispid::Run, "Run", runArgs, VT_VARIANT, [this](const Call& c) { return Run(c); }, 1);
    Get(dispid::Workbooks, "Workbooks", {}, VT_DISPATCH,
        [this](const Call&) { return Variant::Dispatch(MakeRef<CWorkbooksObj>(m_app)); });
    Get(dispid::Caption, "Caption", {}, VT_BSTR,
        [this](const Call&) { return Variant::Str(m_app->caption); });
    Put(dispid::Caption, "Caption", {}, VT_BSTR, [this](const Call& c) {
      m_app->caption = c.Value().GetStr().empty() ? std::string("Spreadsheet") : c.Value().GetStr();
    });
    Put(dispid::DisplayAlerts, "DisplayAlerts", {}, VT_BOOL,
        [this](const Call& c) { m_app->displayAlerts = c.Value().ToBool(); });
    Get(dispid::DisplayAlerts, "DisplayAlerts", {}, VT_BOOL,
        [this](const Call&) { return Variant::Bool(m_app->displayAlerts); });
    Method(dispid::Quit, "Quit", {}, VT_EMPTY, [this](const Call&) {
      // No window asks about unsaved work: quitting discards it.
      while (!m_app->books.empty()) CWorkbookObj::CloseBook(m_app, m_app->books.back());
      return Variant();
    });
    Get(dispid::Version, "Version", {}, VT_BSTR,
        [](const Call&) { return Variant::Str(kApplicationVersion); });
    Put(dispid::Visible, "Visible", {}, VT_BOOL,
        [this](const Call& c) { m_app->visible = c.Value().ToBool(); });
    Get(dispid::Visible, "Visible", {}, VT_BOOL,
        [this](const Call&) { return Variant::Bool(m_app->visible); });
    Get(dispid::ActiveWorkbook, "ActiveWorkbook", {}, VT_DISPATCH, [this](const Call&) {
      // With no active book the client gets a null object and not an error.
      return Variant::Dispatch(m_app->active ? MakeWorkbook(m_app, m_app->active) : DispatchPtr());
    });
  }

 private:
  Variant Run(const Call& c) {
    std::string text = c.String(0);
    std::string book, macro = text;
    // The last '!' separates book and macro, so a folder name may contain one.
    // "'C:\Tools\Plot.XLA'!Draw" gives the book "plot.xla" after quotes, folder and case are
    // dropped, and the macro "Draw".
    size_t bang = text.rfind('!');
    if (bang != std::string::npos) {
      book = text.substr(0, bang);
      macro = text.substr(bang + 1);
      if (book.size() >= 2 && book.front() == '\'' && book.back() == '\'')
        book = book.substr(1, book.size() - 2);
      book = BookKey(book);
    }
    const MacroFunction* f = nullptr;
    // Without a book name, every registered book is searched. Book keys compare directly, as both
    // sides come from BookKey; macro names are folded on both sides.
    for (const auto& [k, fn] : Macros())
      if ((book.empty() || k.book == book) && Lower(k.macro) == Lower(macro)) f = &fn;
    if (!f)
      Fail("The macro '" + text + "' cannot be run: it is not available in this application.");
    if (!m_app->active || !m_app->active->book)
      Fail("The macro '" + text + "' needs an open workbook.");
    CWorkbook& wb = *m_app->active->book;
    // The engine can report an index below 1, in which case the macro gets the first sheet.
    int active = std::max(1, wb.ActiveIndex());
    CMacroContext ctx{wb, wb.Sheet(active)};
    std::vector<Variant> args;
    // Starts at 1 to skip the macro's name and stops at the first omitted argument; a macro sees
    // the number of arguments from the size of the list.
    for (size_t i = 1; i < c.Count() && c.Has(i); ++i) args.push_back(c.Arg(i));
    MacroFunction fn = *f;  // the macro may register others
    return Guard([&] { return fn(ctx, args); });
  }

  AppPtr m_app;
};

}  // namespace

void RegisterMacro(const std::string& addInBook, const std::string& macro, MacroFunction f) {
  // Registering the same book and macro name again replaces the earlier function.
  Macros()[MacroKey{BookKey(addInBook), macro}] = std::move(f);
}

void UnregisterMacros(const std::string& addInBook) {
  std::string b = BookKey(addInBook);
  // The iterator moves on through the result of erase, as the erased one is no longer valid.
  for (auto it = Macros().begin(); it != Macros().end();)
    it = it->first.book == b ? Macros().erase(it) : std::next(it);
}

DispatchPtr CreateSpreadsheetApplication() { return MakeRef<CApplicationObj>(); }

void RegisterSpreadsheetApplication() {
  // Every creation makes a new application with its own books and settings; only the macro table
  // is shared between them. An entry for this name in the user's registry file takes precedence
  // over this factory.
  RegisterInProcessFactory("Excel.Application", [] { return CreateSpreadsheetApplication(); });
  RegisterPlotMacros();
}

}  // namespace spreadsheet
