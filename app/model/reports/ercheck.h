// The two checks run before any CLF is identified, each writing one sheet per case into the
// working copy of the project workbook and plotting it with the add-in's macro.
//
// CIExERCheck: per input case of the INPUT sheet a sheet "IE<k>" with the case's input
// powers, the measured ERs from each input subsystem to each target, the energies they give
// and the level predicted from them beside the measured one.
// CNgIPCheck: per input-power data set of the model a sheet "NIPC<i>" with its powers as
// stored, sorted flexural first, and split into positive and negative parts.
#pragma once

#include <string>
#include <vector>

#include "platform/automation/zecom.h"  // BOOL

class CZeCOM_BRIXDaqData;

namespace qelso {

// The add-in book whose built-in macros plot the sheets.
inline constexpr const char* kAddInBook = "QELSO.xla";

class CIExERCheck {
 public:
  CIExERCheck() = default;
  virtual ~CIExERCheck() = default;

  // 1 when every sheet was written without error; 0 otherwise (also on Cancel).
  BOOL Run();

  // Removes a sheet of that name and adds it anew after the first sheet (made current).
  BOOL PrepareCheckSheet(const std::string& sheetName);

  // What one case's input-power file gives: stripped subsystem names and [band][subsystem]
  // powers (as many bands as the file has).
  struct InputPower {
    std::vector<std::string> names;
    std::vector<std::vector<double>> power;
  };
  // 0 when the file cannot be read or holds no bands or names; powers that the file has
  // beyond its band count are dropped. A data line longer than the bands of the model
  // (modelBands) and of the file's band range is refused, the reason in `why`.
  static BOOL ReadInputPowerFile(const std::string& path, InputPower& out, size_t modelBands = 0,
                                 std::string* why = nullptr);
  // 0 when a band holds no power at all.
  static BOOL HasPowerInEveryBand(const InputPower& in);
  // The level of an energy in a cavity of that volume as the check defines it; false when
  // it has no finite value (no energy, no volume).
  static bool PredictedSpl(double energy, double volume, double& level);

 private:
  struct InputSheet {
    std::vector<std::string> files, targets;
    std::vector<std::vector<std::vector<double>>> spl;  // [target][band][case]
  };
  BOOL ReadInputSheet(InputSheet& in);
  static int CountInputColumns(int row);
  static int FindFileNameRow(int startRow);
  void ReadExperimentalEr(CZeCOM_BRIXDaqData& exp, const InputSheet& in, const InputPower& ip,
                          int bands, std::vector<std::vector<std::vector<double>>>& er);
  void ComputePredictedSpl(const InputSheet& in, const InputPower& ip,
                           const std::vector<std::vector<std::vector<double>>>& er,
                           std::vector<std::vector<std::vector<double>>>& energy,
                           std::vector<std::vector<double>>& predicted,
                           std::vector<std::vector<bool>>& hasLevel);
  void WriteInputPowerTable(const std::vector<std::string>& bands, const InputPower& ip);
  void WriteErBlocks(const std::vector<std::string>& bands, const InputSheet& in,
                     const InputPower& ip, const std::vector<std::vector<std::vector<double>>>& er,
                     const std::vector<std::vector<std::vector<double>>>& energy);
  void WriteSplComparison(const std::vector<std::string>& bands, const InputSheet& in, int k,
                          const std::vector<std::vector<double>>& predicted,
                          const std::vector<std::vector<bool>>& hasLevel);
  void FinishCheckSheet(const std::string& sheetName, const std::string& fileName,
                        const char* macro);
};

class CNgIPCheck {
 public:
  CNgIPCheck() = default;
  virtual ~CNgIPCheck() = default;

  // 1 when every sheet was written; 0 on an error or Cancel.
  BOOL Run();

  // Flexural ("-F") names first, then the others, each group in list order.
  static std::vector<std::string> SortFlexuralFirst(const std::vector<std::string>& names);
  // The same order as positions into the list.
  static std::vector<size_t> FlexuralFirstOrder(const std::vector<std::string>& names);
};

// Every ".txt" of the name removed.
std::string WithoutTxt(std::string name);
// "%g" of a number.
std::string FormatG(double v);
// A value the check writes: finite and above the no-value sentinel.
bool HasValue(double v);
// The sheet of that name in the current workbook selected, or deleted; nothing happens to a
// workbook without it.
bool SelectSheetByName(const std::string& name);
void DeleteSheetByName(const std::string& name);

}  // namespace qelso
