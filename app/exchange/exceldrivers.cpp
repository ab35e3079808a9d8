/*
 * Turns typed member calls on the spreadsheet's objects into dispatch invocations by member id. A
 * driver must first be given an object through AttachDispatch; its members then pass their
 * arguments through InvokeHelper, or straight to InvokeLastFirst, where the call is made, failures
 * become exceptions and the result is brought to the requested type. Results that are objects come
 * back as a Variant, which the caller attaches to the next driver, so a path such as application,
 * workbooks, workbook, worksheet, range is walked one driver at a time.
 */
#include "app/exchange/exceldrivers.h"

#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/cell.h"

#include <algorithm>

using namespace automation;

namespace dispid = spreadsheet::dispid;

Variant XlMissing() { return Variant::Missing(); }

// The release comes first because it still reads the old m_bAutoRelease, which says how the
// reference held so far is to be dropped. Were the new flag stored earlier, a borrowed reference
// could be released, or an owned one merely let go.
void XlDispatchDriver::AttachDispatch(DispatchPtr p, bool autoRelease) {
  ReleaseDispatch();
  m_lpDispatch = std::move(p);
  m_bAutoRelease = autoRelease;
}

// A variant of another type than VT_DISPATCH is no error here: the driver is left empty, and the
// next call through it throws E_POINTER.
void XlDispatchDriver::AttachDispatch(const Variant& v, bool autoRelease) {
  AttachDispatch(v.vt() == VT_DISPATCH ? v.GetDispatchPtr() : DispatchPtr(), autoRelease);
}

// Chosen for temporaries such as the direct result of GetWorkbooks(); the reference is taken out
// of v instead of being fetched from it.
void XlDispatchDriver::AttachDispatch(Variant&& v, bool autoRelease) {
  AttachDispatch(v.vt() == VT_DISPATCH ? v.DetachDispatch() : DispatchPtr(), autoRelease);
}

void XlDispatchDriver::ReleaseDispatch() {
  // Detaching gives the pointer up without a Release, so the assignment below then finds nothing
  // to release. With m_bAutoRelease set, that assignment is what drops the reference. An empty
  // driver passes through unchanged, so repeated calls do no harm.
  if (m_lpDispatch && !m_bAutoRelease)
    (void)m_lpDispatch.Detach();  // the reference belongs to someone else
  m_lpDispatch = nullptr;
}

Variant XlDispatchDriver::InvokeHelper(DISPID id, WORD flags, VARTYPE resultType,
                                       std::vector<Variant> args) const {
  // A dispatch call record lists its arguments from last to first, so {before, after} has to
  // travel as after, before.
  std::reverse(args.begin(), args.end());
  return InvokeLastFirst(id, flags, resultType, std::move(args));
}

// The single point through which the drivers call the server. The object must be attached; the
// result type decides whether a result is asked for and whether it is converted.
Variant XlDispatchDriver::InvokeLastFirst(DISPID id, WORD flags, VARTYPE resultType,
                                          std::vector<Variant> argsLastFirst) const {
  if (!m_lpDispatch) AfxThrowOleException(E_POINTER);
  DispParams params;
  params.args = std::move(argsLastFirst);
  // A property put must name its new value with DISPID_PROPERTYPUT. Named arguments stand at the
  // front of the record, which is why the value has to be the first element here, the last in the
  // member's own order.
  if (flags & DISPATCH_PROPERTYPUT) params.named.push_back(DISPID_PROPERTYPUT);
  Variant result;
  ExcepInfo excep;
  unsigned argErr = 0;
  // With VT_EMPTY no result slot is handed over, so anything the member would return is not
  // collected.
  ThrowIfInvokeFailed(
      m_lpDispatch->Invoke(id, flags, params, resultType == VT_EMPTY ? nullptr : &result, &excep,
                           &argErr),
      excep);
  // A server may answer in a neighbouring type: a count asked for as VT_I4 but returned as VT_I2
  // is converted here. VT_VARIANT means the caller takes the value in whatever type it arrives. A
  // conversion that fails throws, so a caller never sees a result of the wrong type.
  if (resultType != VT_EMPTY && resultType != VT_VARIANT && result.vt() != resultType) {
    Variant converted;
    HRESULT hr = result.ChangeTypeTo(resultType, converted);
    if (FAILED(hr)) AfxThrowOleException(hr);
    result = std::move(converted);
  }
  return result;  // one named result, so it is not moved on the way out
}

void XlDispatchDriver::SetProperty(DISPID id, Variant value) const {
  InvokeHelper(id, DISPATCH_PROPERTYPUT, VT_EMPTY, {std::move(value)});
}

// ---- Application -----------------------------------------------------------------

Variant XlApplication::Run(const Variant& macro, std::vector<Variant> args) const {
  // Pads with missing arguments up to thirty: two given values are followed by 28 missing ones. A
  // longer list is cut to its first thirty.
  args.resize(30, XlMissing());
  // Inserted after the padding, so the macro does not use up one of the thirty places; the call
  // carries 31 arguments.
  args.insert(args.begin(), macro);
  return InvokeHelper(dispid::Run, DISPATCH_METHOD, VT_VARIANT, std::move(args));
}

Variant XlApplication::GetWorkbooks() const {
  return InvokeHelper(dispid::Workbooks, DISPATCH_PROPERTYGET, VT_DISPATCH, {});
}
std::string XlApplication::GetCaption() const {
  return InvokeHelper(dispid::Caption, DISPATCH_PROPERTYGET, VT_BSTR, {}).GetStr();
}
void XlApplication::SetCaption(const std::string& text) const {
  SetProperty(dispid::Caption, Variant::Str(text));
}
void XlApplication::SetDisplayAlerts(BOOL flag) const {
  // Any nonzero BOOL counts as true, so the variant is built from the comparison and not from the
  // number.
  SetProperty(dispid::DisplayAlerts, Variant::Bool(flag != 0));
}
void XlApplication::Quit() const { InvokeHelper(dispid::Quit, DISPATCH_METHOD, VT_EMPTY, {}); }
std::string XlApplication::GetVersion() const {
  return InvokeHelper(dispid::Version, DISPATCH_PROPERTYGET, VT_BSTR, {}).GetStr();
}
void XlApplication::SetVisible(BOOL flag) const {
  SetProperty(dispid::Visible, Variant::Bool(flag != 0));
}

// ---- Workbooks / Workbook ------------------------------------------------------------

Variant XlWorkbooks::Add(const Variant& templ) const {
  return InvokeHelper(dispid::Add, DISPATCH_METHOD, VT_DISPATCH, {templ});
}

Variant XlWorkbooks::Open(const std::string& path) const {
  // The arguments are positional: the path takes the first place and the other twelve stay
  // missing, which leaves their defaults to the server.
  std::vector<Variant> args(13, XlMissing());
  args[0] = Variant::Str(path);
  return InvokeHelper(dispid::Open, DISPATCH_METHOD, VT_DISPATCH, std::move(args));
}

long XlWorkbooks::GetCount() const {
  return InvokeHelper(dispid::Count, DISPATCH_PROPERTYGET, VT_I4, {}).ToLong();
}

Variant XlWorkbook::GetActiveSheet() const {
  return InvokeHelper(dispid::ActiveSheet, DISPATCH_PROPERTYGET, VT_DISPATCH, {});
}

void XlWorkbook::Close(const Variant& saveChanges, const Variant& filename,
                       const Variant& routeWorkbook) const {
  InvokeHelper(dispid::Close, DISPATCH_METHOD, VT_EMPTY, {saveChanges, filename, routeWorkbook});
}

std::string XlWorkbook::GetFullName() const {
  return InvokeHelper(dispid::FullName, DISPATCH_PROPERTYGET, VT_BSTR, {}).GetStr();
}
void XlWorkbook::Save() const { InvokeHelper(dispid::Save, DISPATCH_METHOD, VT_EMPTY, {}); }

void XlWorkbook::SaveAs(const Variant& filename, const Variant& fileFormat, long accessMode) const {
  // Filename, format and access mode sit at positions 0, 1 and 6 of eleven. The gaps must be
  // filled with missing arguments, or the access mode would land in another parameter's place.
  std::vector<Variant> args(11, XlMissing());
  args[0] = filename;
  args[1] = fileFormat;
  args[6] = Variant::I4(static_cast<std::int32_t>(accessMode));
  InvokeHelper(dispid::SaveAs, DISPATCH_METHOD, VT_EMPTY, std::move(args));
}

Variant XlWorkbook::GetWorksheets() const {
  return InvokeHelper(dispid::Worksheets, DISPATCH_PROPERTYGET, VT_DISPATCH, {});
}

// ---- Worksheets / Worksheet ----------------------------------------------------------

Variant XlWorksheets::GetItem(const Variant& index) const {
  return InvokeHelper(dispid::Item, DISPATCH_PROPERTYGET, VT_DISPATCH, {index});
}

// The position is given by either before or after; the one not wanted is passed as XlMissing(), as
// is an unneeded count or type.
Variant XlWorksheets::Add(const Variant& before, const Variant& after, const Variant& count,
                          const Variant& type) const {
  return InvokeHelper(dispid::Add, DISPATCH_METHOD, VT_DISPATCH, {before, after, count, type});
}

long XlWorksheets::GetCount() const {
  return InvokeHelper(dispid::Count, DISPATCH_PROPERTYGET, VT_I4, {}).ToLong();
}

void XlWorksheet::Activate() const {
  InvokeHelper(dispid::Activate, DISPATCH_METHOD, VT_EMPTY, {});
}
// Yields no reference to the new sheet, so a caller that needs it has to fetch it by its position.
void XlWorksheet::Copy(const Variant& before, const Variant& after) const {
  InvokeHelper(dispid::Copy, DISPATCH_METHOD, VT_EMPTY, {before, after});
}
void XlWorksheet::Delete() const { InvokeHelper(dispid::Delete, DISPATCH_METHOD, VT_EMPTY, {}); }
std::string XlWorksheet::GetName() const {
  return InvokeHelper(dispid::Name, DISPATCH_PROPERTYGET, VT_BSTR, {}).GetStr();
}
void XlWorksheet::SetName(const std::string& name) const {
  SetProperty(dispid::Name, Variant::Str(name));
}
Variant XlWorksheet::GetCells() const {
  return InvokeHelper(dispid::Cells, DISPATCH_PROPERTYGET, VT_DISPATCH, {});
}

Variant XlWorksheet::GetRange(const Variant& cell1, const Variant& cell2) const {
  return InvokeHelper(dispid::Range, DISPATCH_PROPERTYGET, VT_DISPATCH, {cell1, cell2});
}

// ---- Range / Interior ----------------------------------------------------------------

std::string XlRange::GetValue() const {
  // Asked for as VT_VARIANT on purpose: with VT_BSTR the number would already be converted to text
  // inside InvokeLastFirst, and the test for VT_R8 below would never be met.
  Variant v = InvokeHelper(dispid::Value, DISPATCH_PROPERTYGET, VT_VARIANT, {});
  // Numbers, by far the most cells, take the spreadsheet's own general form, which is the
  // runtime's conversion of a double to text; everything else converts as usual.
  if (v.vt() == VT_R8) return spreadsheet::FormatGeneral(v.GetReal());
  Variant text;
  HRESULT hr = v.ChangeTypeTo(VT_BSTR, text);
  if (FAILED(hr)) AfxThrowOleException(hr);
  return text.GetStr();
}
Variant XlRange::Clear() const {
  return InvokeHelper(dispid::Clear, DISPATCH_METHOD, VT_VARIANT, {});
}
Variant XlRange::GetEntireRow() const {
  return InvokeHelper(dispid::EntireRow, DISPATCH_PROPERTYGET, VT_DISPATCH, {});
}
Variant XlRange::Insert(const Variant& shift) const {
  return InvokeHelper(dispid::Insert, DISPATCH_METHOD, VT_VARIANT, {shift});
}
Variant XlRange::GetInterior() const {
  return InvokeHelper(dispid::Interior, DISPATCH_PROPERTYGET, VT_DISPATCH, {});
}
Variant XlRange::GetColumns() const {
  return InvokeHelper(dispid::Columns, DISPATCH_PROPERTYGET, VT_DISPATCH, {});
}
Variant XlRange::AutoFit() const {
  return InvokeHelper(dispid::AutoFit, DISPATCH_METHOD, VT_VARIANT, {});
}

// Called once per cell read or written: the arguments are moved, never copied.
Variant XlRange::GetItem(Variant row, Variant column) const {
  // Built with push_back because the elements of a braced list are const and would be copied into
  // the vector. Column goes before row, the order InvokeLastFirst expects, which also saves the
  // reversal.
  std::vector<Variant> args;
  args.reserve(2);
  args.push_back(std::move(column));
  args.push_back(std::move(row));
  return InvokeLastFirst(dispid::Item, DISPATCH_PROPERTYGET, VT_VARIANT, std::move(args));
}

void XlRange::SetItem(Variant row, Variant column, Variant value) const {
  std::vector<Variant> args;
  args.reserve(3);
  // The value leads because DISPID_PROPERTYPUT names the first element. Writing "x" to row 2,
  // column 3 sends "x", 3, 2.
  args.push_back(std::move(value));
  args.push_back(std::move(column));
  args.push_back(std::move(row));
  InvokeLastFirst(dispid::Item, DISPATCH_PROPERTYPUT, VT_EMPTY, std::move(args));
}

void XlRange::SetNumberFormatLocal(const Variant& format) const {
  SetProperty(dispid::NumberFormatLocal, format);
}
void XlInterior::SetColorIndex(const Variant& index) const {
  SetProperty(dispid::ColorIndex, index);
}
void XlInterior::SetPattern(const Variant& pattern) const { SetProperty(dispid::Pattern, pattern); }
