// Thin dispatch drivers of the spreadsheet application's objects: each member is one call
// by its fixed member id, with fixed argument and result types.
#pragma once

#include "platform/automation/dispatch.h"
#include "platform/automation/zecom.h"  // BOOL, TRUE, FALSE

#include <string>
#include <vector>

// Holds one object reference; assigning another object releases the one held.
class XlDispatchDriver {
 public:
  XlDispatchDriver() = default;
  XlDispatchDriver(const XlDispatchDriver&) = default;
  XlDispatchDriver& operator=(const XlDispatchDriver&) = default;
  virtual ~XlDispatchDriver() { ReleaseDispatch(); }

  void AttachDispatch(automation::DispatchPtr p, bool autoRelease = true);
  // An object result of a call: VT_DISPATCH (or empty, giving no object).
  void AttachDispatch(const automation::Variant& v, bool autoRelease = true);
  void AttachDispatch(automation::Variant&& v,
                      bool autoRelease = true);  // takes the reference over
  void ReleaseDispatch();
  automation::IDispatch* GetIDispatch() const { return m_lpDispatch.get(); }
  bool IsEmpty() const { return !m_lpDispatch; }

 protected:
  // Arguments in the member's own order. A server's exception becomes
  // COleDispatchException; any other failure COleException.
  automation::Variant InvokeHelper(automation::DISPID id, automation::WORD flags,
                                   automation::VARTYPE resultType,
                                   std::vector<automation::Variant> args) const;
  // The same with the arguments already in the call record's order, the last one first.
  automation::Variant InvokeLastFirst(automation::DISPID id, automation::WORD flags,
                                      automation::VARTYPE resultType,
                                      std::vector<automation::Variant> argsLastFirst) const;
  void SetProperty(automation::DISPID id, automation::Variant value) const;

 private:
  automation::DispatchPtr m_lpDispatch;
  bool m_bAutoRelease = true;
};

// An omitted optional argument.
automation::Variant XlMissing();

class XlApplication : public XlDispatchDriver {
 public:
  using XlDispatchDriver::XlDispatchDriver;
  // Macro then thirty arguments, each missing when not given.
  automation::Variant Run(const automation::Variant& macro,
                          std::vector<automation::Variant> args = {}) const;
  automation::Variant GetWorkbooks() const;
  std::string GetCaption() const;
  void SetCaption(const std::string& text) const;
  void SetDisplayAlerts(BOOL flag) const;
  void Quit() const;
  std::string GetVersion() const;
  void SetVisible(BOOL flag) const;
};

class XlWorkbooks : public XlDispatchDriver {
 public:
  automation::Variant Add(const automation::Variant& templ) const;
  automation::Variant Open(const std::string& path) const;  // the twelve options missing
  long GetCount() const;
};

class XlWorkbook : public XlDispatchDriver {
 public:
  automation::Variant GetActiveSheet() const;
  void Close(const automation::Variant& saveChanges, const automation::Variant& filename,
             const automation::Variant& routeWorkbook) const;
  std::string GetFullName() const;
  void Save() const;
  void SaveAs(const automation::Variant& filename, const automation::Variant& fileFormat,
              long accessMode) const;
  automation::Variant GetWorksheets() const;
};

class XlWorksheets : public XlDispatchDriver {
 public:
  automation::Variant GetItem(const automation::Variant& index) const;
  automation::Variant Add(const automation::Variant& before, const automation::Variant& after,
                          const automation::Variant& count, const automation::Variant& type) const;
  long GetCount() const;
};

class XlWorksheet : public XlDispatchDriver {
 public:
  void Activate() const;
  void Copy(const automation::Variant& before, const automation::Variant& after) const;
  void Delete() const;
  std::string GetName() const;
  void SetName(const std::string& name) const;
  automation::Variant GetCells() const;
  automation::Variant GetRange(const automation::Variant& cell1,
                               const automation::Variant& cell2) const;
};

class XlRange : public XlDispatchDriver {
 public:
  std::string GetValue() const;
  automation::Variant Clear() const;
  automation::Variant GetEntireRow() const;
  automation::Variant Insert(const automation::Variant& shift) const;
  automation::Variant GetInterior() const;
  automation::Variant GetColumns() const;
  automation::Variant AutoFit() const;
  automation::Variant GetItem(automation::Variant row, automation::Variant column) const;
  void SetItem(automation::Variant row, automation::Variant column,
               automation::Variant value) const;
  void SetNumberFormatLocal(const automation::Variant& format) const;
};

class XlInterior : public XlDispatchDriver {
 public:
  void SetColorIndex(const automation::Variant& index) const;
  void SetPattern(const automation::Variant& pattern) const;
};
