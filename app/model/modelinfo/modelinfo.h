// The model information: name lists, per-subsystem values and the per-band tables that
// every step reads through name-based accessors that never fail.
#pragma once

#include <string>
#include <vector>

#include "app/model/project/arrays.h"
#include "melmt/melement.h"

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
  int GetSubsystemIndex(const std::string& name) const;   // -1
  int GetAcousticIndex(const std::string& name) const;    // -1
  int IsConnected(const std::string& a, const std::string& b) const;   // 0
  int GetErType(const std::string& a, const std::string& b) const;     // -1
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
