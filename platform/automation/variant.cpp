/*
 * Implements the tagged value that automation calls exchange, with its conversion rules. The type
 * code decides which storage is live: one 64-bit slot for integers, booleans, currency, error
 * codes and reals, and separate members for text, objects and arrays. Conversions meet in
 * ChangeTypeTo: for a numeric target, the source becomes a long double, and a common last step
 * rounds it, checks the range and builds the result. Arrays send each element through the same
 * path. A failed conversion is an HRESULT there, which the throwing forms turn into a ComError.
 */
#include "platform/automation/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/automation/dispatch.h"

namespace automation {

namespace {

// BOOL, CY and ERROR share the integer slot but are left out, since their stored value is not a
// plain number: BOOL true is -1 and CY counts 1/10000. Code that accepts them tests for them
// separately.
bool IsIntegerType(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
  }
}

// These four types keep their value in d_ rather than i_, so GetReal and operator== use this test
// to read the right union member.
bool IsRealType(VARTYPE vt) {
  return vt == VT_R4 || vt == VT_R8 || vt == VT_DATE || vt == VT_DECIMAL;
}

// ChangeTypeTo applies this to both the source and the target. EMPTY and BSTR are absent because
// it handles those sources on paths of their own.
bool IsNumericType(VARTYPE vt) {
  return IsIntegerType(vt) || IsRealType(vt) || vt == VT_BOOL || vt == VT_CY;
}

// Range of each integer type; VT_UI8 is limited to what fits in int64 here.
void IntegerRange(VARTYPE vt, long double& lo, long double& hi) {
  switch (vt) {
    case VT_I1:
      lo = -128;
      hi = 127;
      break;
    case VT_I2:
      lo = -32768;
      hi = 32767;
      break;
    case VT_I4:
    case VT_INT:
      lo = -2147483648.0L;
      hi = 2147483647.0L;
      break;
    case VT_I8:
      lo = -9223372036854775808.0L;
      hi = 9223372036854775807.0L;
      break;
    case VT_UI1:
      lo = 0;
      hi = 255;
      break;
    case VT_UI2:
      lo = 0;
      hi = 65535;
      break;
    case VT_UI4:
    case VT_UINT:
      lo = 0;
      hi = 4294967295.0L;
      break;
    case VT_UI8:
      lo = 0;
      hi = 18446744073709551615.0L;
      break;
    default: lo = hi = 0; break;
  }
}

// Half to even, as the automation runtime rounds reals to integers.
long double RoundHalfEven(long double x) {
  // floor leaves diff at 0 or more for negative values as well. 2.5 gives f = 2, which is even, so
  // 2; 3.5 gives f = 3, odd, so 4; -2.5 gives f = -3, odd, so -2. NaN and infinity come out as
  // they went in, so the range checks after a call have to deal with them.
  long double f = std::floor(x);
  long double diff = x - f;
  if (diff > 0.5L) return f + 1;
  if (diff < 0.5L) return f;
  return std::fmod(f, 2.0L) == 0 ? f : f + 1;
}

// A string of blanks only yields "": the first loop runs b up to e, and the e > b guard then stops
// the second one.
std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return s.substr(b, e - b);
}

// Strict decimal number in the C locale: sign, digits, optional fraction, optional exponent.
bool ParseNumber(const std::string& text, long double& out) {
  // The syntax is checked by hand first, because from_chars would also take "inf" and "nan" and
  // would simply stop at trailing text. One digit on either side of the point is enough, so "5."
  // and ".5" pass, while ".", "+" and "1e" fail.
  std::string t = Trim(text);
  if (t.empty()) return false;
  std::size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    ++i;
    ++digits;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t ed = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++i;
      ++ed;
    }
    if (ed == 0) return false;
  }
  if (i != t.size()) return false;
  // from_chars ignores the global locale; it takes no leading '+'.
  const char* first = t.data();
  if (*first == '+') ++first;
  double d = 0;
  auto r = std::from_chars(first, t.data() + t.size(), d, std::chars_format::general);
  // A magnitude too large for a double counts as parsed and is reported as infinity, so that
  // ChangeTypeTo can answer overflow instead of type mismatch: "1e400" gives HUGE_VALL, while
  // "1e-400" gives 0.
  if (r.ec == std::errc::result_out_of_range) {
    out = (t[0] == '-') ? -HUGE_VALL : HUGE_VALL;
    // Underflow also lands here: a tiny magnitude is zero.
    bool tiny = t.find_first_of("eE") != std::string::npos && t[t.find_first_of("eE") + 1] == '-';
    if (tiny) out = 0;
    return true;
  }
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  out = d;
  return true;
}

// `digits` counts significant digits. Passing 7 for R4 hides the residue of the binary form: a
// float 0.1, held as the double 0.100000001490116, prints as "0.1".
std::string FormatReal(double v, int digits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  std::string s(buf, r.ptr);
  // Upper-case exponent with at least two digits: "1E+20", "2.5E-07".
  auto e = s.find('e');
  // For "2.5e-07" the split gives mantissa "2.5", sign '-' and exponent "07". The character after
  // 'e' can be taken as the sign because this format writes one for positive exponents too.
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    char sign = s[e + 1];
    std::string exp = s.substr(e + 2);
    while (exp.size() > 2 && exp[0] == '0') exp.erase(0, 1);
    if (exp.size() < 2) exp.insert(0, "0");
    s = mant + "E" + sign + exp;
  }
  return s;
}

// The numeric value of a numeric variant (BOOL as -1/0, CY scaled).
long double NumericValue(const Variant& v) {
  VARTYPE vt = v.vt();
  // UI8 bits sit in a signed slot: 18446744073709551615 is stored as -1 and has to be cast back
  // before it is widened.
  if (vt == VT_UI8) return static_cast<long double>(static_cast<std::uint64_t>(v.GetInteger()));
  if (IsIntegerType(vt) || vt == VT_BOOL) return static_cast<long double>(v.GetInteger());
  // A stored count of 12345 is the amount 1.2345.
  if (vt == VT_CY) return static_cast<long double>(v.GetInteger()) / 10000.0L;
  return v.GetReal();
}

// Last step when a number or a text is converted to a different numeric type. `out` is written
// only on success. Integer ranges are tested before the static_cast, because casting a real that
// the integer type cannot hold is undefined behaviour.
HRESULT FromNumber(long double x, VARTYPE target, Variant& out) {
  if (target == VT_BOOL) {
    out = Variant::Bool(x != 0);
    return S_OK;
  }
  if (target == VT_R8 || target == VT_DATE || target == VT_DECIMAL) {
    double d = static_cast<double>(x);
    out = target == VT_R8     ? Variant::R8(d)
          : target == VT_DATE ? Variant::Date(d)
                              : Variant::Decimal(d);
    return S_OK;
  }
  if (target == VT_R4) {
    // Only a finite value beyond the float range, such as 1e39, overflows; infinity and NaN are
    // carried over as they are.
    if (std::isfinite(static_cast<double>(x)) &&
        std::fabs(static_cast<double>(x)) > std::numeric_limits<float>::max())
      return DISP_E_OVERFLOW;
    out = Variant::R4(static_cast<float>(x));
    return S_OK;
  }
  if (target == VT_CY) {
    long double scaled = RoundHalfEven(x * 10000.0L);
    // Written as a negated "in range" test so that NaN, which fails both comparisons, is refused
    // as well. An ordinary amount of 1.5 is stored as 15000.
    if (!(scaled >= -9223372036854775808.0L && scaled <= 9223372036854775807.0L))
      return DISP_E_OVERFLOW;
    out = Variant::Cy(static_cast<std::int64_t>(scaled));
    return S_OK;
  }
  if (!IsIntegerType(target)) return DISP_E_TYPEMISMATCH;
  // NaN needs its own test: it compares false with both limits below and would reach the cast.
  if (std::isnan(x)) return DISP_E_OVERFLOW;
  // Rounding comes before the range test. For I1, 127.4 becomes 127 and fits, while 127.5 becomes
  // 128 and overflows.
  long double r = RoundHalfEven(x);
  long double lo, hi;
  IntegerRange(target, lo, hi);
  if (r < lo || r > hi) return DISP_E_OVERFLOW;
  switch (target) {
    case VT_I1: out = Variant::I1(static_cast<std::int8_t>(r)); break;
    case VT_I2: out = Variant::I2(static_cast<std::int16_t>(r)); break;
    case VT_I4: out = Variant::I4(static_cast<std::int32_t>(r)); break;
    case VT_INT: out = Variant::Int(static_cast<std::int32_t>(r)); break;
    case VT_I8: out = Variant::I8(static_cast<std::int64_t>(r)); break;
    case VT_UI1: out = Variant::UI1(static_cast<std::uint8_t>(r)); break;
    case VT_UI2: out = Variant::UI2(static_cast<std::uint16_t>(r)); break;
    case VT_UI4: out = Variant::UI4(static_cast<std::uint32_t>(r)); break;
    case VT_UINT: out = Variant::UInt(static_cast<std::uint32_t>(r)); break;
    case VT_UI8: out = Variant::UI8(static_cast<std::uint64_t>(r)); break;
    default: return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// Folds only the letters A to Z, so the result does not depend on the locale.
bool EqualsNoCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char d = b[i];
    if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
    if (c != d) return false;
  }
  return true;
}

}  // namespace

// --- construction ------------------------------------------------------------------------------

Variant::Variant(const Variant& other) { CopyFrom(other); }
Variant::Variant(Variant&& other) noexcept { MoveFrom(other); }
// The copy is made before Clear for two reasons: if an allocation fails, this value is still
// intact, and `other` may be an element of this very array, which Clear would destroy.
Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    Variant tmp(other);
    Clear();
    MoveFrom(tmp);
  }
  return *this;
}
Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    Clear();
    MoveFrom(other);
  }
  return *this;
}
// Defined here, where dispatch.h has been included, because dropping the reference in p_ needs the
// complete IDispatch.
Variant::~Variant() = default;

void Variant::CopyFrom(const Variant& o) {
  vt_ = o.vt_;
  nullStr_ = o.nullStr_;
  // i_ covers the whole 64-bit union, so a real held in d_ is carried along bit for bit. MoveFrom
  // relies on the same thing.
  i_ = o.i_;
  s_ = o.s_;
  p_ = o.p_;
  // The Variant view of a plain array is rebuilt on demand, not copied.
  if (o.IsDoubleArray() || o.IsStringArray())
    elements_.clear();
  else
    elements_ = o.elements_;
  reals_ = o.reals_;
  strs_ = o.strs_;
  shape_ = o.shape_;
}

void Variant::MoveFrom(Variant& o) noexcept {
  vt_ = o.vt_;
  nullStr_ = o.nullStr_;
  i_ = o.i_;
  s_ = std::move(o.s_);
  p_ = std::move(o.p_);
  elements_ = std::move(o.elements_);
  reals_ = std::move(o.reals_);
  strs_ = std::move(o.strs_);
  shape_ = std::move(o.shape_);
  // Moved-from strings and vectors are valid but their content is unspecified, so they are cleared
  // to leave the source a proper EMPTY value that can be used again.
  o.vt_ = VT_EMPTY;
  o.nullStr_ = false;
  o.i_ = 0;
  o.s_.clear();
  o.elements_.clear();
  o.reals_.clear();
  o.strs_.clear();
  o.shape_.clear();
}

void Variant::Clear() {
  vt_ = VT_EMPTY;
  nullStr_ = false;
  i_ = 0;
  s_.clear();
  // clear() alone keeps the buffer; this asks for the memory of a long string to be given back.
  s_.shrink_to_fit();
  p_ = nullptr;
  elements_.clear();
  reals_.clear();
  strs_.clear();
  shape_.clear();
}

// One body for every type kept in i_, CY and ERROR included. Signed values are sign-extended to 64
// bits. A UI8 above the int64 range keeps its bits but reads as negative, so code that needs its
// value must cast i_ back to uint64.
#define QELSO_INT_FACTORY(Name, Type, Code) \
  Variant Variant::Name(Type v) {           \
    Variant r;                              \
    r.vt_ = Code;                           \
    r.i_ = static_cast<std::int64_t>(v);    \
    return r;                               \
  }
QELSO_INT_FACTORY(I1, std::int8_t, VT_I1)
QELSO_INT_FACTORY(I2, std::int16_t, VT_I2)
QELSO_INT_FACTORY(I4, std::int32_t, VT_I4)
QELSO_INT_FACTORY(I8, std::int64_t, VT_I8)
QELSO_INT_FACTORY(UI1, std::uint8_t, VT_UI1)
QELSO_INT_FACTORY(UI2, std::uint16_t, VT_UI2)
QELSO_INT_FACTORY(UI4, std::uint32_t, VT_UI4)
QELSO_INT_FACTORY(UI8, std::uint64_t, VT_UI8)
QELSO_INT_FACTORY(Int, std::int32_t, VT_INT)
QELSO_INT_FACTORY(UInt, std::uint32_t, VT_UINT)
QELSO_INT_FACTORY(Cy, std::int64_t, VT_CY)
QELSO_INT_FACTORY(Error, HRESULT, VT_ERROR)
#undef QELSO_INT_FACTORY

Variant Variant::Null() {
  Variant r;
  r.vt_ = VT_NULL;
  return r;
}
Variant Variant::R4(float v) {
  Variant r;
  r.vt_ = VT_R4;
  r.d_ = static_cast<double>(v);
  return r;
}
Variant Variant::R8(double v) {
  Variant r;
  r.vt_ = VT_R8;
  r.d_ = v;
  return r;
}
// Stored in d_ exactly like an R8; only the type code differs. Decimal works the same way.
Variant Variant::Date(double days) {
  Variant r = R8(days);
  r.vt_ = VT_DATE;
  return r;
}
Variant Variant::Decimal(double v) {
  Variant r = R8(v);
  r.vt_ = VT_DECIMAL;
  return r;
}
Variant Variant::Bool(bool v) {
  Variant r;
  r.vt_ = VT_BOOL;
  r.i_ = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}
Variant Variant::Str(std::string utf8) {
  Variant r;
  r.vt_ = VT_BSTR;
  r.s_ = std::move(utf8);
  return r;
}
// s_ stays empty, so GetStr returns ""; only nullStr_ sets this value apart from Str(""), and
// operator== treats the two as different.
Variant Variant::NullStr() {
  Variant r;
  r.vt_ = VT_BSTR;
  r.nullStr_ = true;
  return r;
}
Variant Variant::Missing() { return Error(DISP_E_PARAMNOTFOUND); }
Variant Variant::Dispatch(IDispatch* p) { return Dispatch(DispatchPtr(p)); }
Variant Variant::Dispatch(DispatchPtr p) {
  Variant r;
  r.vt_ = VT_DISPATCH;
  r.p_ = std::move(p);
  return r;
}
// Common start of the array factories: checks the shape and returns an array that has no elements
// yet, which the caller must fill with exactly `count` values. An omitted shape becomes one
// dimension, so an empty array gets the shape {0}.
Variant Variant::Shaped(VARTYPE vt, std::size_t count, std::vector<std::uint32_t> shape) {
  if (shape.empty()) {
    if (count > 0xFFFFFFFFu) throw ComError(E_INVALIDARG, "array too long for one dimension");
    shape.push_back(static_cast<std::uint32_t>(count));
  }
  // Counted without wrapping: a shape from outside must not pass for a small one.
  std::uint64_t n = 1;
  // With count 6, the shape {2, 3} takes n through 1, 2, 6 and matches. The shape {4, 2} reaches
  // 4, and since 4 > 6 / 2, n becomes 7; further nonzero dimensions keep it there, so the check
  // below throws. A dimension of 0 brings n to 0, which matches only an empty array.
  for (auto d : shape) {
    if (d != 0 && n > count / d)
      n = static_cast<std::uint64_t>(count) + 1;
    else
      n *= d;
  }
  if (n != count) throw ComError(E_INVALIDARG, "array shape does not match its elements");
  Variant r;
  r.vt_ = vt;
  r.shape_ = std::move(shape);
  return r;
}
Variant Variant::DoubleArray(std::vector<double> v, std::vector<std::uint32_t> shape) {
  Variant r = Shaped(VT_ARRAY | VT_R8, v.size(), std::move(shape));
  r.reals_ = std::move(v);
  return r;
}
Variant Variant::StringArray(std::vector<std::string> v, std::vector<std::uint32_t> shape) {
  Variant r = Shaped(VT_ARRAY | VT_BSTR, v.size(), std::move(shape));
  r.strs_ = std::move(v);
  return r;
}
Variant Variant::VariantArray(std::vector<Variant> v) { return Array(VT_VARIANT, std::move(v)); }
Variant Variant::Array(VARTYPE elementType, std::vector<Variant> elements,
                       std::vector<std::uint32_t> shape) {
  // A type code has a single VT_ARRAY flag, so it cannot describe an array of arrays. An element
  // of a VT_VARIANT array may still hold an array itself.
  if (elementType & (VT_ARRAY | VT_BYREF)) throw ComError(DISP_E_BADVARTYPE, "array of arrays");
  Variant r =
      Shaped(static_cast<VARTYPE>(VT_ARRAY | elementType), elements.size(), std::move(shape));
  // R8 and BSTR elements go into the plain vectors, and elements_ must stay empty for them,
  // because GetElements takes an empty elements_ as a view that is not built yet.
  if (elementType == VT_R8) {
    r.reals_.reserve(elements.size());
    for (const auto& e : elements)
      r.reals_.push_back(e.vt() == VT_R8 ? e.d_ : e.ChangeType(VT_R8).d_);
  } else if (elementType == VT_BSTR) {
    r.strs_.reserve(elements.size());
    for (auto& e : elements)
      r.strs_.push_back(e.vt() == VT_BSTR ? std::move(e.s_) : e.ChangeType(VT_BSTR).s_);
  } else {
    // VT_VARIANT elements keep their own types. For other element types each one is brought to the
    // declared type, and one that cannot be converted throws ComError.
    if (elementType != VT_VARIANT) {
      for (auto& e : elements) {
        if (e.vt() != elementType) e = e.ChangeType(elementType);
      }
    }
    r.elements_ = std::move(elements);
  }
  return r;
}

// --- access ------------------------------------------------------------------------------------

bool Variant::IsMissing() const { return vt_ == VT_ERROR && i_ == DISP_E_PARAMNOTFOUND; }

std::int64_t Variant::GetInteger() const {
  if (IsIntegerType(vt_) || vt_ == VT_BOOL || vt_ == VT_ERROR || vt_ == VT_CY) return i_;
  throw ComError(DISP_E_TYPEMISMATCH, "not an integer: " + VarTypeName(vt_));
}
double Variant::GetReal() const {
  if (IsRealType(vt_)) return d_;
  throw ComError(DISP_E_TYPEMISMATCH, "not a real: " + VarTypeName(vt_));
}
const std::string& Variant::GetStr() const {
  if (vt_ == VT_BSTR) return s_;
  throw ComError(DISP_E_TYPEMISMATCH, "not a string: " + VarTypeName(vt_));
}
bool Variant::IsNullStr() const { return vt_ == VT_BSTR && nullStr_; }
IDispatch* Variant::GetDispatch() const {
  if (vt_ == VT_DISPATCH) return p_.get();
  throw ComError(DISP_E_TYPEMISMATCH, "not an object: " + VarTypeName(vt_));
}
DispatchPtr Variant::GetDispatchPtr() const {
  // Called only for its type check, which throws before p_ is handed out.
  GetDispatch();
  return p_;
}
DispatchPtr Variant::DetachDispatch() {
  GetDispatch();
  DispatchPtr r = std::move(p_);
  // Without this the type code would still say VT_DISPATCH although the reference has left.
  Clear();
  return r;
}
const std::vector<Variant>& Variant::GetElements() const {
  if (!IsArray()) throw ComError(DISP_E_TYPEMISMATCH, "not an array: " + VarTypeName(vt_));
  // The view of a plain array is built once and reused by later calls. The result refers to a
  // member, so assigning to this value or clearing it invalidates what the caller holds.
  if (elements_.empty()) {
    if (IsDoubleArray()) {
      elements_.reserve(reals_.size());
      for (double d : reals_) elements_.push_back(R8(d));
    } else if (IsStringArray()) {
      elements_.reserve(strs_.size());
      for (const auto& s : strs_) elements_.push_back(Str(s));
    }
  }
  return elements_;
}
const std::vector<std::uint32_t>& Variant::GetShape() const {
  if (!IsArray()) throw ComError(DISP_E_TYPEMISMATCH, "not an array: " + VarTypeName(vt_));
  return shape_;
}
// Plain arrays are counted from their own vectors, so that asking for the size does not build the
// Variant view.
std::size_t Variant::ElementCount() const {
  if (IsDoubleArray()) return reals_.size();
  if (IsStringArray()) return strs_.size();
  return GetElements().size();
}
const std::vector<double>& Variant::GetDoubles() const {
  if (IsDoubleArray()) return reals_;
  throw ComError(DISP_E_TYPEMISMATCH, "not an array of doubles: " + VarTypeName(vt_));
}
const std::vector<std::string>& Variant::GetStrings() const {
  if (IsStringArray()) return strs_;
  throw ComError(DISP_E_TYPEMISMATCH, "not an array of strings: " + VarTypeName(vt_));
}

// --- conversion --------------------------------------------------------------------------------

HRESULT Variant::ChangeTypeTo(VARTYPE target, Variant& out) const {
  // VT_VARIANT as a target accepts whatever type the value has. The array branch depends on this:
  // converting to VT_ARRAY|VT_VARIANT passes VT_VARIANT for each element, which then keeps its
  // type.
  if (target == vt_ || target == VT_VARIANT) {
    out = *this;
    return S_OK;
  }
  if (target & VT_BYREF) return DISP_E_BADVARTYPE;
  if (target & VT_ARRAY) {
    if (!IsArray()) return DISP_E_TYPEMISMATCH;
    VARTYPE et = static_cast<VARTYPE>(target & ~VT_ARRAY);
    const std::size_t n = ElementCount();
    // One element at a time, so that a plain array is never expanded whole.
    auto element = [this](std::size_t i) {
      if (IsDoubleArray()) return R8(reals_[i]);
      if (IsStringArray()) return Str(strs_[i]);
      return elements_[i];
    };
    Variant r;
    r.vt_ = target;
    // The number of elements does not change, so the shape needs no new check.
    r.shape_ = shape_;
    if (et == VT_R8)
      r.reals_.reserve(n);
    else if (et == VT_BSTR)
      r.strs_.reserve(n);
    else
      r.elements_.reserve(n);
    // `r` stays local until the whole array has converted; the first failure returns its status
    // and leaves `out` untouched. An array of the variants I4 1 and "2.5" converted to
    // VT_ARRAY|VT_I4 gives 1 and 2, while an element "x" ends it with DISP_E_TYPEMISMATCH.
    for (std::size_t i = 0; i < n; ++i) {
      Variant c;
      HRESULT hr = element(i).ChangeTypeTo(et, c);
      if (FAILED(hr)) return hr;
      if (et == VT_R8)
        r.reals_.push_back(c.d_);
      else if (et == VT_BSTR)
        r.strs_.push_back(std::move(c.s_));
      else
        r.elements_.push_back(std::move(c));
    }
    out = std::move(r);
    return S_OK;
  }
  // NULL to NULL and ERROR to ERROR have already returned at the equal-type test above, so these
  // sources have nothing left to convert to.
  if (IsArray() || vt_ == VT_NULL || vt_ == VT_ERROR || vt_ == VT_UNKNOWN)
    return DISP_E_TYPEMISMATCH;
  switch (target) {
    case VT_EMPTY: out = Variant(); return S_OK;
    case VT_NULL:
    case VT_ERROR:
    case VT_UNKNOWN: return DISP_E_TYPEMISMATCH;
    case VT_DISPATCH: return DISP_E_TYPEMISMATCH;  // only an object is an object (handled above)
    case VT_BSTR:
      // UI8 is tested before the general integer case because i_ holds its bits as signed: the
      // largest UI8 would otherwise print as "-1". A CY count of 12345 prints as "1.2345".
      if (vt_ == VT_EMPTY)
        out = Str("");
      else if (vt_ == VT_BOOL)
        out = Str(i_ ? "-1" : "0");
      else if (vt_ == VT_UI8)
        out = Str(std::to_string(static_cast<std::uint64_t>(i_)));
      else if (IsIntegerType(vt_))
        out = Str(std::to_string(i_));
      else if (vt_ == VT_R4)
        out = Str(FormatReal(d_, 7));
      else if (vt_ == VT_R8 || vt_ == VT_DATE || vt_ == VT_DECIMAL)
        out = Str(FormatReal(d_, 15));
      else if (vt_ == VT_CY)
        out = Str(FormatReal(static_cast<double>(i_) / 10000.0, 15));
      else
        return DISP_E_TYPEMISMATCH;
      return S_OK;
    default: break;
  }
  // A target that is no known numeric type, such as code 15, is reported as a bad type code rather
  // than as a mismatch.
  if (!IsNumericType(target)) return DISP_E_BADVARTYPE;
  if (vt_ == VT_EMPTY) return FromNumber(0, target, out);
  if (vt_ == VT_BSTR) {
    // The words are tried for a BOOL target only. Other text falls through to the number rules, so
    // "2" converts to true and "yes" is a type mismatch.
    if (target == VT_BOOL) {
      if (EqualsNoCase(Trim(s_), "true")) {
        out = Bool(true);
        return S_OK;
      }
      if (EqualsNoCase(Trim(s_), "false")) {
        out = Bool(false);
        return S_OK;
      }
    }
    long double x;
    if (!ParseNumber(s_, x)) return DISP_E_TYPEMISMATCH;
    // Has to be caught here, because FromNumber lets infinity pass into R8: without this test the
    // text "1e400" would convert to an infinite double instead of failing.
    if (std::isinf(x)) return DISP_E_OVERFLOW;
    return FromNumber(x, target, out);
  }
  if (IsNumericType(vt_)) return FromNumber(NumericValue(*this), target, out);
  return DISP_E_TYPEMISMATCH;
}

// Throwing form of ChangeTypeTo. The exception carries the same status, and its text names both
// types, as in "cannot convert VT_BSTR to VT_I4".
Variant Variant::ChangeType(VARTYPE target) const {
  Variant out;
  HRESULT hr = ChangeTypeTo(target, out);
  if (FAILED(hr))
    throw ComError(hr, "cannot convert " + VarTypeName(vt_) + " to " + VarTypeName(target));
  return out;
}

// These helpers may read i_, d_ or s_ directly because ChangeType either returns exactly the type
// asked for or throws. The text "32768" makes ToShort throw with DISP_E_OVERFLOW; it does not wrap
// to a negative number.
std::int16_t Variant::ToShort() const { return static_cast<std::int16_t>(ChangeType(VT_I2).i_); }
std::int32_t Variant::ToLong() const { return static_cast<std::int32_t>(ChangeType(VT_I4).i_); }
double Variant::ToDouble() const { return ChangeType(VT_R8).d_; }
std::string Variant::ToString() const { return ChangeType(VT_BSTR).s_; }
bool Variant::ToBool() const { return ChangeType(VT_BOOL).i_ != 0; }
// The result is flat, first index fastest, and the shape is not passed on. A single value is not
// wrapped into an array of one; it throws a type mismatch.
std::vector<double> Variant::ToDoubleArray() const {
  if (IsDoubleArray()) return reals_;
  return ChangeType(VT_ARRAY | VT_R8).reals_;
}
std::vector<std::string> Variant::ToStringArray() const {
  if (IsStringArray()) return strs_;
  return ChangeType(VT_ARRAY | VT_BSTR).strs_;
}

// No conversion takes place, so I4 1 and I2 1 differ. Plain arrays are compared by their own
// vectors, which makes it irrelevant whether either side has built its Variant view. Reals are
// compared as doubles and not by their bits: 0.0 equals -0.0, and NaN is not equal to itself.
bool Variant::operator==(const Variant& o) const {
  if (vt_ != o.vt_) return false;
  if (IsDoubleArray()) return shape_ == o.shape_ && reals_ == o.reals_;
  if (IsStringArray()) return shape_ == o.shape_ && strs_ == o.strs_;
  if (IsArray()) return shape_ == o.shape_ && elements_ == o.elements_;
  if (vt_ == VT_BSTR) return nullStr_ == o.nullStr_ && s_ == o.s_;
  if (vt_ == VT_DISPATCH) return p_.get() == o.p_.get();
  if (IsRealType(vt_)) return d_ == o.d_;
  if (vt_ == VT_EMPTY || vt_ == VT_NULL) return true;
  return i_ == o.i_;
}

std::string VarTypeName(VARTYPE vt) {
  // Indexed by type code, so the order must follow the enum; "VT_15" fills the unused code 15 to
  // keep the later names in place.
  static const char* const names[] = {
      "VT_EMPTY",   "VT_NULL",    "VT_I2",      "VT_I4",       "VT_R4",    "VT_R8",
      "VT_CY",      "VT_DATE",    "VT_BSTR",    "VT_DISPATCH", "VT_ERROR", "VT_BOOL",
      "VT_VARIANT", "VT_UNKNOWN", "VT_DECIMAL", "VT_15",       "VT_I1",    "VT_UI1",
      "VT_UI2",     "VT_UI4",     "VT_I8",      "VT_UI8",      "VT_INT",   "VT_UINT"};
  std::string prefix;
  if (vt & VT_BYREF) prefix += "VT_BYREF|";
  if (vt & VT_ARRAY) prefix += "VT_ARRAY|";
  // The mask removes the array and by-reference flags. 0x2005 gives the prefix "VT_ARRAY|" and
  // base 5, hence "VT_ARRAY|VT_R8"; a base past the table, such as 36, is written as "VT_36".
  VARTYPE base = static_cast<VARTYPE>(vt & 0x0FFF);
  if (base < sizeof names / sizeof names[0]) return prefix + names[base];
  return prefix + "VT_" + std::to_string(base);
}

std::string HresultText(HRESULT hr) {
  char buf[16];
  // Padding to eight digits gives codes one fixed form: 5 reads "0x00000005". These ten characters
  // and the terminator fit in buf.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

ComError::ComError(HRESULT hr)
    : std::runtime_error("automation error " + HresultText(hr)), hr_(hr) {}
ComError::ComError(HRESULT hr, const std::string& what)
    : std::runtime_error(what + " (" + HresultText(hr) + ")"), hr_(hr) {}

}  // namespace automation
