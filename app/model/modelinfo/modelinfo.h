// The model information: name lists, per-subsystem values and the per-band tables that
// every step reads through name-based accessors that never fail.
#pragma once

#include <string>
#include <vector>

#include "app/model/project/arrays.h"
#include "melmt/melement.h"

class CZeCOM_BRIXModelData;
class CZeCOM_MatFunc;
class CZeMatFunc;

namespace qelso {

// An ordered energy-ratio pair with one value per band.
struct tagERPairType {
  std::string strSource;
  std::string strReceiver;
  std::vector<double> values;
};

class CQELSOModelInfo : public CMElement {
  DECLARE_SERIAL(CQELSOModelInfo)
 public:
  static constexpr int kTypeId = 88;
  static constexpr const char* kElementName = "ModelInfo";

  explicit CQELSOModelInfo(CMElement* parent);
  ~CQELSOModelInfo() override;
  void Serialize(CArchive& ar) override;

  // Lookups by name; a name absent from its list gives the neutral value.
  int GetSubsystemIndex(const std::string& name) const;               // -1
  int GetAcousticIndex(const std::string& name) const;                // -1
  int IsConnected(const std::string& a, const std::string& b) const;  // 0
  int GetErType(const std::string& a, const std::string& b) const;    // -1
  double GetEr(const std::string& a, const std::string& b, int band) const;
  void SetEr(const std::string& a, const std::string& b, int band, double value);
  double GetTdlf(const std::string& name, int band) const;
  void SetTdlf(const std::string& name, double value, int band);
  double GetMaxClf(const std::string& a, const std::string& b, int band) const;
  void UpdateMaxClfs(const std::vector<std::string>& x, const std::vector<std::string>& y,
                     int band);
  double GetVolume(const std::string& name) const;
  double GetTargetEnergy(int target, int inputCase, int band) const;
  // matrix[c][i] := input energy of input subsystem i in case c; the caller sizes it.
  void GetAcousticInputPlane(Matrix& matrix, int band) const;
  void GetStructureInputPlane(Matrix& matrix, int band) const;
  // The band's label without blanks, as a number.
  double GetFrequency(int band) const;

  // Through the application's BRIX client (it reports its own failures). The name with the
  // wave sign the SEA model gives that subsystem.
  std::string AddWaveSign(const std::string& name);
  // Item `index` of the model's "BRIXModelData" list into `item`: 1 when the list has it
  // (whatever the fetch reports), else 0; a negative index asks nothing.
  int GetModelDataItem(int index, CZeCOM_BRIXModelData& item);

  // --- The INPUT sheet's option and target readers (app/model/data).
  // Each opens the working copy of the project workbook. The switches are on only when
  // their cell reads exactly TRUE, as CMkInputSheet::Read takes them.
  double GetDcAllowance();       // B11, dB
  double GetIdcAllowance();      // C11, dB
  double GetMassLawClfRate();    // D11 percent as a fraction
  int IsAcousticErAdjustment();  // E11
  int IsTrClfByDirectErOnly();   // F11
  // TargetSpl[band][target][case] from the target blocks.
  void ReadTargetSpl();

  // --- The build: fifteen stages, one step of the progress window's main bar each.
  // After a 0 the bar's position tells where it stopped: a failing stage k leaves k, a
  // Cancel before stage k leaves k - 1 for stages 1 to 7 and k for 8 to 15.
  // (build.cpp, inputcases.cpp, ercorrections.cpp, outputsheet.cpp)
  int Build();
  void ReadModelLists();  // stage 1
  void ReadSubsystemLists();
  void ReadFrequencyList();
  void ReadConnections();
  void ReadMirrorIndices();
  int ReadInputSheetLists();  // stage 2
  int ClearUnitInputColumns();
  int ReadInputPowerFiles();
  int ReadTargets();
  int ReadEnergyRatios();  // stage 3
  int ReadEnergyRatiosFromDaq();
  int ReadEnergyRatiosDirect();
  int ReadErTypes();  // stage 4
  int ReadErTypesFromDaq();
  int ReadErTypesDirect();
  int ReadTdlfTypes();    // stage 5
  void BuildPanelList();  // stage 6
  int CheckErPairs();     // stage 7: 0 when measured data are missing
  int WriteErCheckReport(const std::string& path, const std::vector<tagERPairType>& pairs);
  int ReadTdlfData();        // stage 8
  int ReadMaxClfs();         // stage 9
  int MakeUnitInputCases();  // stage 10
  int WriteUnitInputColumns(const std::vector<std::string>& inputs);
  int WriteUnitInputLevels(const std::vector<std::string>& inputs, int nSheetCases);
  int WriteUnitInputFile(const std::string& name, const std::string& path);
  int MakeOutputSheet();  // stage 11
  // Stage 12: the share of corrected pairs among the acoustic input pairs.
  double CorrectAcousticInputErs(const std::string& reportPath);
  void CorrectPanelErs();  // stage 13
  void CorrectErsByTargets(const std::vector<std::string>& sources,
                           const std::vector<std::string>& receivers,
                           const std::vector<std::string>& targets, int band);
  static double CorrectionFactor(double e, const std::vector<double>& receiverErs,
                                 const std::vector<double>& sourceErs);
  void CorrectPanelErsOfBand(const std::vector<std::string>& panels,
                             const std::vector<std::string>& targets, int band);
  void CollectThirdPartyErs(std::vector<double>& values, std::vector<int>& types,
                            const std::string& x, const std::string& y,
                            const std::vector<std::string>& panels,
                            const std::vector<std::string>& targets, int band) const;
  static double TypedCorrectionFactor(double e, const std::vector<double>& x,
                                      const std::vector<double>& y, const std::vector<int>& typesX,
                                      const std::vector<int>& typesY);
  void RecordErModification(const std::string& source, const std::string& receiver, int band,
                            double factor);
  void WriteErModificationReport(double rate);
  int ReadAcousticInputPowers();   // stage 14
  int ReadStructureInputPowers();  // stage 15
  int ReadInputPowerLines(const std::string& path, std::vector<std::string>& lines);
  void DumpToSheets() const;  // "/LF"
  static int FindInList(const std::vector<std::string>& list, const std::string& name);
  // The server's matrix function into the local one, through a file of the project folder.
  static int CopyComFunction(CZeCOM_MatFunc& server, CZeMatFunc& local);

  // Stored members. The archive holds the nine string lists, LRIndexList, MassList,
  // VolumeList, Conection, er_type, tdlf_data, then er_data, max_clf, TargetSpl, ie_ac and
  // ie_st: TargetSpl comes before the input energies.
  std::vector<std::string> SSList, STList, SIPList, ACList, AIPList, FreqList, TargetList,
      IPFileList, PanelList;
  std::vector<int32_t> LRIndexList;
  std::vector<double> MassList;
  std::vector<double> VolumeList;
  IntTable2D Conection;
  IntTable2D er_type;
  Table2D tdlf_data;
  Array3D er_data;
  Array3D max_clf;
  Array3D ie_ac;
  Array3D ie_st;
  Array3D TargetSpl;
  // Not stored.
  std::vector<tagERPairType> ModifiedErPairs;
  std::vector<int32_t> tdlf_type;

 protected:
  CQELSOModelInfo();
};

// Sound pressure level (dB) of an energy E (J) in a cavity of volume V (m³), and back.
double EnergyToSpl(double energy, double volume);
double SplToEnergy(double level, double volume);

}  // namespace qelso
