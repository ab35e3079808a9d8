/*
 * Holds numbers per band and subsystem in flat arrays, and reads and writes the matrix kind as
 * tab-separated text. Each function copies its name tables when built and sizes its arrays from
 * them, so the counts and the storage stay in step. The accessors check their ranges before
 * computing a flat position. Import parses a whole file into local arrays, matching rows and
 * columns by name, and replaces the members only at the end; Export writes the same layout from
 * the members.
 */
#include "melmt/functable.h"

#include <charconv>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <unordered_set>

namespace {

// GetName returns a reference, so its answer for a bad index must be an object that outlives the
// call.
const std::string kEmpty;

// Gives one field more than there are tabs and keeps empty ones: "a", tab, tab, "b" gives "a", "",
// "b", and an empty line gives one empty field.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

bool NextLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  // getline removes only the LF, so the CR of a CR LF ending is still there and would spoil the
  // last field.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool ParseDouble(const std::string& s, double& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  while (b < e && *b == ' ') ++b;
  // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
  if (b < e && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  // The whole field must be consumed: "1.5x" stops at the x and is refused, as is a value out of
  // double's range.
  return r.ec == std::errc() && r.ptr == e;
}

bool ParseCount(const std::string& s, long limit, long& n) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && n >= 0 && n <= limit;
}

// "%.17g" without the C library's locale: the reader expects a decimal point.
std::string FormatDouble(double v) {
  // Sign, 17 digits, point and an exponent such as e-308 come to 24 characters, so the buffer
  // cannot run out.
  char buf[40];
  // Seventeen significant digits are enough for a finite double to read back as exactly the same
  // value.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
  return std::string(buf, r.ptr);
}

// A header line "<key> TAB n TAB field*n"; the fields' count must equal n.
bool ReadHeader(std::istream& in, const char* key, std::vector<std::string>& fields) {
  std::string line;
  if (!NextLine(in, line)) return false;
  std::vector<std::string> f = SplitTabs(line);
  long n = 0;
  // The size test comes first because f[1] need not exist. For "Rows", "2", "a", "b" there are 4
  // fields, so n must be 4 - 2 = 2.
  if (f.size() < 2 || f[0] != key || !ParseCount(f[1], static_cast<long>(f.size()), n) ||
      static_cast<size_t>(n) != f.size() - 2)
    return false;
  fields.assign(f.begin() + 2, f.end());
  return true;
}

bool HasDuplicate(const std::vector<std::string>& names) {
  std::unordered_set<std::string> seen;
  for (const std::string& n : names)
    if (!seen.insert(n).second) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------

int CZeSubsystemTable::Add(const std::string& name) {
  const int pos = GetCount();
  m_names.push_back(name);
  // emplace leaves an existing entry alone, so a repeated name keeps its first position: after
  // adding "a", "b", "a" the count is 3 and GetIndex("a") is 0.
  m_first.emplace(name, pos);
  return pos;
}

void CZeSubsystemTable::Clear() {
  m_names.clear();
  m_first.clear();
}

const std::string& CZeSubsystemTable::GetName(int i) const {
  if (i < 0 || i >= GetCount()) return kEmpty;
  return m_names[static_cast<size_t>(i)];
}

int CZeSubsystemTable::GetIndex(const std::string& name) const {
  auto it = m_first.find(name);
  return it == m_first.end() ? -1 : it->second;
}

// ---------------------------------------------------------------------------------------

CZeVecFunc::CZeVecFunc(const std::string& name, const CZeSubsystemTable* table, int bandCount,
                       CMElement* parent, int id)
    : CMElement(name, parent, id), m_nBands(bandCount > 0 ? bandCount : 0) {
  // A copy, so later changes to the caller's table cannot invalidate the array size; a null table
  // leaves no subsystems and no values.
  if (table) m_table = *table;
  m_index.assign(static_cast<size_t>(m_nBands), 0.0);
  m_values.assign(static_cast<size_t>(m_nBands) * static_cast<size_t>(m_table.GetCount()), 0.0);
}

double CZeVecFunc::GetDataIndex(int band) const {
  return band >= 0 && band < m_nBands ? m_index[static_cast<size_t>(band)] : 0.0;
}

void CZeVecFunc::SetDataIndex(int band, double v) {
  if (band >= 0 && band < m_nBands) m_index[static_cast<size_t>(band)] = v;
}

double& CZeVecFunc::DataIndex(int band) {
  if (band >= 0 && band < m_nBands) return m_index[static_cast<size_t>(band)];
  // Out-of-range bands share this one spare value. It is reset on each such call so that an
  // earlier stray write is not read back.
  m_dummy = 0.0;
  return m_dummy;
}

double CZeVecFunc::DataValue(int band, int subsystem) const {
  if (band < 0 || band >= m_nBands || subsystem < 0 || subsystem >= m_table.GetCount()) return 0.0;
  // Subsystems of one band lie together: with 4 subsystems, band 2, subsystem 1 is at 2 * 4 + 1 =
  // 9. Without the range check, subsystem 4 of band 0 would silently read band 1.
  return m_values[static_cast<size_t>(band) * m_table.GetCount() + subsystem];
}

void CZeVecFunc::SetDataValue(int band, int subsystem, double v) {
  if (band < 0 || band >= m_nBands || subsystem < 0 || subsystem >= m_table.GetCount()) return;
  m_values[static_cast<size_t>(band) * m_table.GetCount() + subsystem] = v;
}

void CZeVecFunc::Empty() { std::fill(m_values.begin(), m_values.end(), 0.0); }

// ---------------------------------------------------------------------------------------

CZeMatFunc::CZeMatFunc(const std::string& name, const CZeSubsystemTable* rows,
                       const CZeSubsystemTable* columns, int bandCount, CMElement* parent, int id)
    : CMElement(name, parent, id), m_nBands(bandCount > 0 ? bandCount : 0) {
  if (rows) m_rows = *rows;
  if (columns) m_cols = *columns;
  m_index.assign(static_cast<size_t>(m_nBands), 0.0);
  m_values.assign(static_cast<size_t>(m_nBands) * m_rows.GetCount() * m_cols.GetCount(), 0.0);
}

// The column varies fastest, then the row, then the band. With 3 rows and 4 columns, band 1, row
// 2, column 3 is at (1 * 3 + 2) * 4 + 3 = 23. Nothing is checked here; callers must pass valid
// indices.
size_t CZeMatFunc::Offset(int band, int row, int column) const {
  return (static_cast<size_t>(band) * m_rows.GetCount() + row) * m_cols.GetCount() + column;
}

double CZeMatFunc::GetDataIndex(int band) const {
  return band >= 0 && band < m_nBands ? m_index[static_cast<size_t>(band)] : 0.0;
}

void CZeMatFunc::SetDataIndex(int band, double v) {
  if (band >= 0 && band < m_nBands) m_index[static_cast<size_t>(band)] = v;
}

double CZeMatFunc::DataValue(int band, int row, int column) const {
  if (band < 0 || band >= m_nBands || row < 0 || row >= m_rows.GetCount() || column < 0 ||
      column >= m_cols.GetCount())
    return 0.0;
  return m_values[Offset(band, row, column)];
}

void CZeMatFunc::SetDataValue(int band, int row, int column, double v) {
  if (band < 0 || band >= m_nBands || row < 0 || row >= m_rows.GetCount() || column < 0 ||
      column >= m_cols.GetCount())
    return;
  m_values[Offset(band, row, column)] = v;
}

void CZeMatFunc::Empty() { std::fill(m_values.begin(), m_values.end(), 0.0); }

bool CZeMatFunc::Import(std::istream& in) {
  std::string line;
  if (!NextLine(in, line) || SplitTabs(line) != std::vector<std::string>{"ZeMatFunc", "1"})
    return false;
  std::vector<std::string> bands, rows, cols;
  if (!ReadHeader(in, "Bands", bands) || !ReadHeader(in, "Rows", rows) ||
      !ReadHeader(in, "Columns", cols))
    return false;
  if (bands.size() != static_cast<size_t>(m_nBands)) return false;
  // A name given twice would place two lines on one position, the later one winning.
  if (HasDuplicate(rows) || HasDuplicate(cols)) return false;
  std::vector<double> index(bands.size());
  for (size_t b = 0; b < bands.size(); ++b) {
    if (!ParseDouble(bands[b], index[b])) return false;
  }
  // Maps file positions to this function's positions; -1 marks a name that its tables do not hold.
  std::vector<int> rowPos(rows.size()), colPos(cols.size());
  for (size_t r = 0; r < rows.size(); ++r) rowPos[r] = m_rows.GetIndex(rows[r]);
  for (size_t c = 0; c < cols.size(); ++c) colPos[c] = m_cols.GetIndex(cols[c]);

  // Starts at zero, so entries the file does not name end up as 0 rather than keeping their old
  // value.
  std::vector<double> values(m_values.size(), 0.0);
  for (size_t b = 0; b < bands.size(); ++b) {
    for (size_t r = 0; r < rows.size(); ++r) {
      if (!NextLine(in, line)) return false;
      const std::vector<std::string> f = SplitTabs(line);
      // With no columns a value line is empty, yet it splits into one empty field; the second
      // condition lets that case through.
      if (f.size() != cols.size() && !(cols.empty() && f.size() == 1 && f[0].empty())) return false;
      for (size_t c = 0; c < cols.size(); ++c) {
        double v;
        // Parsed before the position test, so a bad number refuses the file even in a row or
        // column that is skipped.
        if (!ParseDouble(f[c], v)) return false;
        if (rowPos[r] >= 0 && colPos[c] >= 0)
          values[Offset(static_cast<int>(b), rowPos[r], colPos[c])] = v;
      }
    }
  }
  // Reached only when everything has parsed; each earlier return leaves the members untouched.
  m_index.swap(index);
  m_values.swap(values);
  return true;
}

bool CZeMatFunc::Import(const std::string& path) {
  // Binary mode leaves line ends as they are in the file; NextLine deals with both kinds.
  std::ifstream in(path, std::ios::binary);
  return in && Import(in);
}

bool CZeMatFunc::Export(std::ostream& out) const {
  out << "ZeMatFunc\t1\r\n";
  out << "Bands\t" << m_nBands;
  for (double f : m_index) out << '\t' << FormatDouble(f);
  out << "\r\nRows\t" << m_rows.GetCount();
  for (int r = 0; r < m_rows.GetCount(); ++r) out << '\t' << m_rows.GetName(r);
  out << "\r\nColumns\t" << m_cols.GetCount();
  for (int c = 0; c < m_cols.GetCount(); ++c) out << '\t' << m_cols.GetName(c);
  out << "\r\n";
  for (int b = 0; b < m_nBands; ++b) {
    for (int r = 0; r < m_rows.GetCount(); ++r) {
      for (int c = 0; c < m_cols.GetCount(); ++c) {
        if (c) out << '\t';
        out << FormatDouble(m_values[Offset(b, r, c)]);
      }
      out << "\r\n";
    }
  }
  return static_cast<bool>(out);
}

bool CZeMatFunc::Export(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The flush brings out write errors of data still buffered, which the destructor would not
  // report.
  return out && Export(out) && static_cast<bool>(out.flush());
}
