#include "platform/spreadsheet/cell.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace spreadsheet {

namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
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
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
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

std::string FormatGeneral(double value)
{
    if (value == 0.0)
        return "0";
    // The automation runtime's form: 15 significant digits, two-digit exponents at least
    // (to_chars is printf's "%.15G" without the locale and many times faster).
    char buf[64];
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
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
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
    while (i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i]))) {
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

std::string CellRef(int row, int column)
{
    return ColumnLetters(column) + std::to_string(row);
}

} // namespace spreadsheet
