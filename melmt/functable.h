// Function tables over subsystems: a name table, per-band vectors and matrices.
#pragma once

#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

#include "melmt/melement.h"

// Ordered subsystem names with lookup of a name's position.
class CZeSubsystemTable {
 public:
  // Appends the name and returns its position.
  int Add(const std::string& name);
  void Clear();
  int GetCount() const { return static_cast<int>(m_names.size()); }
  // "" when i is out of range.
  const std::string& GetName(int i) const;
  // Position of the first equal name (byte for byte); -1 when absent.
  int GetIndex(const std::string& name) const;

 private:
  std::vector<std::string> m_names;
  std::unordered_map<std::string, int> m_first;
};

// Values per band and subsystem, plus one index value per band (its frequency). The
// table's names are taken when the function is built.
class CZeVecFunc : public CMElement {
 public:
  CZeVecFunc(const std::string& name, const CZeSubsystemTable* table, int bandCount,
             CMElement* parent, int id);

  int GetBandCount() const { return m_nBands; }
  int GetSubsystemCount() const { return m_table.GetCount(); }
  const std::string& GetSubsystemName(int i) const { return m_table.GetName(i); }
  int GetIndex(const std::string& name) const { return m_table.GetIndex(name); }
  const CZeSubsystemTable& GetTable() const { return m_table; }

  // The index value of a band; out-of-range bands read 0 and ignore writes.
  double GetDataIndex(int band) const;
  void SetDataIndex(int band, double v);
  // Flat access to the index values, as the frequency fill uses it.
  double& DataIndex(int band);
  double DataValue(int band, int subsystem) const;  // 0 out of range
  void SetDataValue(int band, int subsystem, double v);
  // Sets every value (not the index values) to 0.
  void Empty();

 private:
  CZeSubsystemTable m_table;
  int m_nBands;
  std::vector<double> m_index;
  std::vector<double> m_values;  // [band][subsystem]
  double m_dummy = 0.0;
};

// Values per band, row subsystem and column subsystem.
class CZeMatFunc : public CMElement {
 public:
  CZeMatFunc(const std::string& name, const CZeSubsystemTable* rows,
             const CZeSubsystemTable* columns, int bandCount, CMElement* parent, int id);

  int GetBandCount() const { return m_nBands; }
  int GetRowCount() const { return m_rows.GetCount(); }
  int GetColumnCount() const { return m_cols.GetCount(); }
  int GetRowIndex(const std::string& name) const { return m_rows.GetIndex(name); }
  int GetColumnIndex(const std::string& name) const { return m_cols.GetIndex(name); }
  const CZeSubsystemTable& GetRowTable() const { return m_rows; }
  const CZeSubsystemTable& GetColumnTable() const { return m_cols; }

  double GetDataIndex(int band) const;
  void SetDataIndex(int band, double v);
  double DataValue(int band, int row, int column) const;  // 0 out of range
  void SetDataValue(int band, int row, int column, double v);
  void Empty();

  // Text form (TAB-separated fields; lines end in CR LF when written, CR LF or LF when
  // read; numbers in the C locale, written with 17 significant digits):
  //   ZeMatFunc <TAB> 1
  //   Bands <TAB> nB <TAB> index value of band 0 <TAB> ... band nB-1
  //   Rows <TAB> nR <TAB> row name 0 <TAB> ... row name nR-1
  //   Columns <TAB> nC <TAB> column name 0 <TAB> ... column name nC-1
  //   then nB * nR value lines, band by band and row by row within a band:
  //   value of column 0 <TAB> ... value of column nC-1
  // Import places the values by name: rows and columns whose names this function's
  // tables do not hold are skipped; entries the file does not give become 0. The band
  // count must equal this function's. A file that names a row or a column twice (as the
  // export of a table holding a name twice does) is refused. A malformed or refused file
  // leaves the function unchanged and returns false.
  bool Import(std::istream& in);
  bool Import(const std::string& path);
  bool Export(std::ostream& out) const;
  bool Export(const std::string& path) const;

 private:
  size_t Offset(int band, int row, int column) const;
  CZeSubsystemTable m_rows;
  CZeSubsystemTable m_cols;
  int m_nBands;
  std::vector<double> m_index;
  std::vector<double> m_values;  // [band][row][column]
};
