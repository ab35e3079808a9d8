// Automation values: a typed value with the automation type codes and the automation
// conversion rules. Everything here is locale-free (numbers are read and written as in the
// "C" locale) and single-threaded.
//
// A Variant is a value type: copying copies strings and arrays and takes a new reference on an
// object; destruction frees what it owns. Ownership questions of raw automation slots (who frees
// a string, who releases an object) therefore cannot arise in code built on this type.
//
// Conversion rules (Variant::ChangeType, the automation runtime's VariantChangeType):
//   - EMPTY converts to 0, 0.0, "" and FALSE; NULL, ERROR and arrays convert to nothing else
//     (DISP_E_TYPEMISMATCH), except ERROR to ERROR and an array to another array, element by
//     element.
//   - Numbers between themselves: real to integer rounds half to even ("2.5" -> 2, "3.5" -> 4);
//     a value outside the target range gives DISP_E_OVERFLOW.
//   - BOOL is -1 (true) or 0 (false); any nonzero number converts to -1. BOOL to text is "-1" or
//     "0"; text to BOOL accepts "True"/"False" (any case) or a number.
//   - Text to number: optional blanks, an optional sign, digits with an optional '.' fraction and
//     optional exponent, optional blanks; anything else gives DISP_E_TYPEMISMATCH.
//   - Number to text: integers in decimal, R8 with up to 15 significant digits, R4 with up to 7
//     ("0.1", "1E+20", "-2.5E-07").
//   - An object converts only to an object (DISP_E_TYPEMISMATCH otherwise).
//   - DECIMAL is held as a double; CY as a 64-bit count of 1/10000; DATE as a double of days.
//
// Arrays of R8 and of BSTR keep their elements as plain doubles and strings (a large array
// from a server costs its values, not a full Variant each); GetElements builds the Variant view
// on first use. A string array holds no null strings: a null element reads as "".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/hresult.h"
#include "platform/automation/refptr.h"

namespace automation {

class IDispatch;
using DispatchPtr = RefPtr<IDispatch>;

using VARTYPE = std::uint16_t;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

class Variant {
 public:
  Variant() = default;  // VT_EMPTY
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  // Factories, one per type. Integers are stored at the width of their type.
  static Variant Null();
  static Variant I1(std::int8_t v);
  static Variant I2(std::int16_t v);
  static Variant I4(std::int32_t v);
  static Variant I8(std::int64_t v);
  static Variant UI1(std::uint8_t v);
  static Variant UI2(std::uint16_t v);
  static Variant UI4(std::uint32_t v);
  static Variant UI8(std::uint64_t v);
  static Variant Int(std::int32_t v);
  static Variant UInt(std::uint32_t v);
  static Variant R4(float v);
  static Variant R8(double v);
  static Variant Cy(std::int64_t tenThousandths);
  static Variant Date(double days);
  static Variant Decimal(double v);
  static Variant Bool(bool v);            // stored as -1 / 0
  static Variant Str(std::string utf8);   // VT_BSTR
  static Variant NullStr();               // VT_BSTR holding a null string pointer
  static Variant Error(HRESULT scode);    // VT_ERROR
  static Variant Missing();               // VT_ERROR DISP_E_PARAMNOTFOUND: an omitted argument
  static Variant Dispatch(IDispatch* p);  // takes a reference of its own; null allowed
  static Variant Dispatch(DispatchPtr p);
  // Arrays (VT_ARRAY | element type). Elements are stored first index fastest; `shape` holds
  // the length of each dimension (one dimension when omitted).
  static Variant DoubleArray(std::vector<double> v, std::vector<std::uint32_t> shape = {});
  static Variant StringArray(std::vector<std::string> v, std::vector<std::uint32_t> shape = {});
  static Variant VariantArray(std::vector<Variant> v);
  static Variant Array(VARTYPE elementType, std::vector<Variant> elements,
                       std::vector<std::uint32_t> shape = {});

  VARTYPE vt() const { return vt_; }
  bool IsEmpty() const { return vt_ == VT_EMPTY; }
  bool IsArray() const { return (vt_ & VT_ARRAY) != 0; }
  bool IsMissing() const;  // VT_ERROR with DISP_E_PARAMNOTFOUND

  // Raw access; each throws ComError(DISP_E_TYPEMISMATCH) when the type differs.
  std::int64_t GetInteger() const;     // any integer type, VT_BOOL, VT_ERROR, VT_CY (raw count)
  double GetReal() const;              // VT_R4, VT_R8, VT_DATE, VT_DECIMAL
  const std::string& GetStr() const;   // VT_BSTR ("" for a null string)
  bool IsNullStr() const;              // VT_BSTR with a null string pointer
  IDispatch* GetDispatch() const;      // VT_DISPATCH, no reference taken
  DispatchPtr GetDispatchPtr() const;  // VT_DISPATCH, a reference of its own
  DispatchPtr DetachDispatch();        // VT_DISPATCH: moves the reference out, leaves EMPTY
  const std::vector<Variant>& GetElements() const;     // arrays
  const std::vector<std::uint32_t>& GetShape() const;  // arrays
  std::size_t ElementCount() const;                    // arrays
  const std::vector<double>& GetDoubles() const;       // VT_ARRAY|VT_R8
  const std::vector<std::string>& GetStrings() const;  // VT_ARRAY|VT_BSTR

  // Conversions by the rules above.
  HRESULT ChangeTypeTo(VARTYPE target, Variant& out) const;  // no throw
  Variant ChangeType(VARTYPE target) const;                  // throws ComError
  std::int16_t ToShort() const;
  std::int32_t ToLong() const;
  double ToDouble() const;
  std::string ToString() const;
  bool ToBool() const;
  std::vector<double> ToDoubleArray() const;
  std::vector<std::string> ToStringArray() const;

  void Clear();  // back to VT_EMPTY, freeing what it owns

  // Same type and same value (objects by identity, arrays element by element).
  bool operator==(const Variant& other) const;

 private:
  void CopyFrom(const Variant& other);
  void MoveFrom(Variant& other) noexcept;
  static Variant Shaped(VARTYPE vt, std::size_t count, std::vector<std::uint32_t> shape);
  bool IsDoubleArray() const { return vt_ == (VT_ARRAY | VT_R8); }
  bool IsStringArray() const { return vt_ == (VT_ARRAY | VT_BSTR); }

  VARTYPE vt_ = VT_EMPTY;
  bool nullStr_ = false;
  union {
    std::int64_t i_ = 0;
    std::uint64_t u_;
    double d_;
  };
  std::string s_;
  DispatchPtr p_;
  // Elements of other arrays; for R8 and BSTR arrays the view built by GetElements.
  mutable std::vector<Variant> elements_;
  std::vector<double> reals_;      // VT_ARRAY|VT_R8
  std::vector<std::string> strs_;  // VT_ARRAY|VT_BSTR
  std::vector<std::uint32_t> shape_;
};

using VARIANT = Variant;

// Name of a type code for messages ("VT_I4", "VT_ARRAY|VT_R8").
std::string VarTypeName(VARTYPE vt);

}  // namespace automation

// Objects held in values need the complete interface.
#include "platform/automation/dispatch.h"
