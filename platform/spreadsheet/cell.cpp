#include "platform/spreadsheet/cell.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace spreadsheet {

namespace {

// Powers of ten that are exact doubles, for the short decimals most cells hold.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ASCII only, whatever the process locale says about other bytes (and without its lookups:
// these run for every cell of a file).
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlankChar(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlankChar(s.back()))
        s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

} // namespace

bool ParseNumber(std::string_view text, double& out)
{
    std::string_view s = Trim(text);
    if (s.empty())
        return false;
    // Validate the shape first: from_chars alone would take "inf", "nan" and hex forms.
    size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    // The digits are gathered on the way for the common case below.
    size_t digits = 0, fraction = 0;
    std::uint64_t mantissa = 0;
    while (i < s.size() && IsDigit(s[i])) {
        if (++digits <= 15)
            mantissa = mantissa * 10 + static_cast<unsigned>(s[i] - '0');
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) {
            if (++digits <= 15)
                mantissa = mantissa * 10 + static_cast<unsigned>(s[i] - '0');
            ++fraction;
            ++i;
        }
    }
    if (digits == 0)
        return false;
    if (i == s.size() && digits <= 15) {
        // At most 15 digits and no exponent: the mantissa and the power of ten are exact
        // doubles, so one correctly rounded division gives the correctly rounded value.
        double value = static_cast<double>(mantissa) / kPow10[fraction];
        out = negative ? -value : value;
        return true;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < s.size() && IsDigit(s[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (i != s.size())
        return false;
    std::string_view body = s;
    if (body.front() == '+' || body.front() == '-')
        body.remove_prefix(1);
    double value = 0.0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero, overflow is no number a cell can hold.
        if (res.ptr != body.data() + body.size())
            return false;
        size_t e = body.find_first_of("eE");
        bool tiny = e != std::string_view::npos ? body.find('-', e) != std::string_view::npos
                                                : body.find_first_not_of("0.") == std::string_view::npos ||
                                                      body.substr(0, body.find('.')).find_first_not_of('0') == std::string_view::npos;
        if (!tiny)
            return false;
        value = 0.0;
    } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
        return false;
    }
    if (!std::isfinite(value))
        return false;
    out = negative ? -value : value;
    return true;
}

void EnterText(CCell& cell, std::string_view text)
{
    cell.hasFormula = false;
    cell.formula.clear();
    cell.formulaAttrs.clear();
    cell.sst = -1;
    cell.text.clear();
    cell.number = 0.0;
    if (text.empty()) {
        cell.type = CellType::Empty;
        return;
    }
    if (text.front() == '\'') {
        cell.type = CellType::Text;
        cell.text.assign(text.substr(1));
        return;
    }
    double value = 0.0;
    if (ParseNumber(text, value)) {
        cell.type = CellType::Number;
        cell.number = value;
        return;
    }
    std::string_view t = Trim(text);
    if (EqualsNoCase(t, "TRUE") || EqualsNoCase(t, "FALSE")) {
        cell.type = CellType::Bool;
        cell.number = EqualsNoCase(t, "TRUE") ? 1.0 : 0.0;
        return;
    }
    cell.type = CellType::Text;
    cell.text.assign(text);
}

namespace {

// "%.15G" of a number whose significant digits (at most 15, no trailing zeros) and decimal
// exponent of the first digit are known.
std::string GeneralFromDigits(bool negative, const char* digits, int n, int exponent)
{
    std::string out;
    out.reserve(24);
    if (negative)
        out += '-';
    if (exponent < -4 || exponent >= 15) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, static_cast<size_t>(n - 1));
        }
        out += exponent < 0 ? "E-" : "E+";
        int e = exponent < 0 ? -exponent : exponent;
        if (e < 10)
            out += '0';
        out += std::to_string(e);
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out.append(digits, static_cast<size_t>(n));
    } else {
        int whole = exponent + 1;
        out.append(digits, static_cast<size_t>(std::min(n, whole)));
        if (n < whole)
            out.append(static_cast<size_t>(whole - n), '0');
        else if (n > whole) {
            out += '.';
            out.append(digits + whole, static_cast<size_t>(n - whole));
        }
    }
    return out;
}

// A decimal m / 10^k with m below 10^15 that reads back as `a` exactly. Both m and 10^k
// are exact doubles, so the quotient is the correctly rounded value of that decimal.
bool ShortDecimal(double a, std::uint64_t& m, int& k)
{
    if (!(a >= 1e-5 && a < 1e15))
        return false;
    for (k = 0; k < 16; ++k) {
        double scaled = std::round(a * kPow10[k]);
        if (scaled >= 1e15)
            return false;
        if (scaled / kPow10[k] == a) {
            m = static_cast<std::uint64_t>(scaled);
            return m != 0;
        }
    }
    return false;
}

} // namespace

std::string FormatGeneral(double value)
{
    if (value == 0.0)
        return "0";
    // The automation runtime's form: 15 significant digits, two-digit exponents at least
    // (printf's "%.15G" without the locale). Most cells hold numbers typed with few digits:
    // a decimal of at most 15 digits that reads back as the value gives the very digits of
    // "%.15G", because every such decimal survives a round trip through a normal double.
    // Typed numbers are found by scaling with powers of ten; others by the shortest exact
    // form; only numbers that need more digits, and subnormals (whose short forms carry
    // fewer digits than they seem to), take the much slower fixed-precision conversion.
    char buf[64];
    if (std::isnormal(value)) {
        const bool negative = value < 0;
        std::uint64_t m = 0;
        int k = 0;
        if (ShortDecimal(negative ? -value : value, m, k)) {
            auto r = std::to_chars(buf, buf + sizeof buf, m);
            int n = static_cast<int>(r.ptr - buf);
            int exponent = n - 1 - k;
            while (n > 1 && buf[n - 1] == '0')
                --n;
            return GeneralFromDigits(negative, buf, n, exponent);
        }
        auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        const char* p = buf + (negative ? 1 : 0);
        char digits[20];
        int n = 0;
        for (; p != sci.ptr && *p != 'e'; ++p)
            if (*p != '.' && n < 20)
                digits[n++] = *p;
        if (n <= 15 && p != sci.ptr) {
            int exponent = 0;
            std::from_chars(p + 1 + (p[1] == '+'), sci.ptr, exponent);
            return GeneralFromDigits(negative, digits, n, exponent);
        }
    }
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    for (char* p = buf; p != res.ptr; ++p)
        if (*p == 'e')
            *p = 'E';
    return std::string(buf, res.ptr);
}

std::string CellText(const CCell& cell)
{
    switch (cell.type) {
    case CellType::Number:
        return FormatGeneral(cell.number);
    case CellType::Bool:
        return cell.number != 0.0 ? "TRUE" : "FALSE";
    case CellType::Text:
    case CellType::Error:
        return cell.text;
    case CellType::Empty:
        break;
    }
    return std::string();
}

std::string FormatRoundTrip(double value)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string ColumnLetters(int column)
{
    if (column < 1 || column > kMaxColumns)
        return std::string();
    std::string out;
    while (column > 0) {
        int r = (column - 1) % 26;
        out.insert(out.begin(), static_cast<char>('A' + r));
        column = (column - 1) / 26;
    }
    return out;
}

bool ParseCellRef(std::string_view ref, int& row, int& column)
{
    size_t i = 0;
    if (i < ref.size() && ref[i] == '$')
        ++i;
    long col = 0;
    size_t letters = 0;
    while (i < ref.size() && IsLetter(ref[i])) {
        col = col * 26 + (Upper(ref[i]) - 'A' + 1);
        ++i;
        if (++letters > 3)
            return false;
    }
    if (letters == 0)
        return false;
    if (i < ref.size() && ref[i] == '$')
        ++i;
    long r = 0;
    size_t digits = 0;
    while (i < ref.size() && IsDigit(ref[i])) {
        r = r * 10 + (ref[i] - '0');
        ++i;
        if (++digits > 7)
            return false;
    }
    if (digits == 0 || i != ref.size())
        return false;
    if (col < 1 || col > kMaxColumns || r < 1 || r > kMaxRows)
        return false;
    row = static_cast<int>(r);
    column = static_cast<int>(col);
    return true;
}

bool ParseAreaRef(std::string_view ref, int& row1, int& column1, int& row2, int& column2)
{
    size_t colon = ref.find(':');
    std::string_view a = ref.substr(0, colon);
    std::string_view b = colon == std::string_view::npos ? a : ref.substr(colon + 1);
    if (!ParseCellRef(a, row1, column1) || !ParseCellRef(b, row2, column2))
        return false;
    if (row2 < row1)
        std::swap(row1, row2);
    if (column2 < column1)
        std::swap(column1, column2);
    return true;
}

std::string CellRef(int row, int column)
{
    return ColumnLetters(column) + std::to_string(row);
}

} // namespace spreadsheet
