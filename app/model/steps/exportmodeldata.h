// The "ExportModelData" step element of the project tree: writes the identified loss factors
// of the transmission-and-radiation step (tr_*6, eta*6), the exterior IDCG step (etag0a) and
// the second structure-input-to-panel run (etad3[1], etag3[1]) into the first model data of
// the SEA model, band by band: the loss-factor matrix weighted by modal density, the global
// CLFs, one "Exp Transmission CLFs [<target>-]" element per target and, with the acoustic ER
// adjustment, the "Modified AIP ER" element.
//
// Arrays, per band b (T = TargetList, N = AIPList, P = PanelList; loss-matrix entries, that is
// minus the CLF from the column into the row; no unit):
//   ml_aip7  [b][T][N]  direct transmission from each AIP into each target after the
//                       mass-law split
//   ml_tar7  [b][T][T]  the same between targets
//   eta_rad7 [b][T][P]  radiation from each panel into each target after the split
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/exchange/brix.h"
#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOExportModelData : public CMElement {
  DECLARE_SERIAL(CQELSOExportModelData)
 public:
  static constexpr int kTypeId = 100;
  static constexpr const char* kElementName = "ExportModelData";
  static constexpr const char* kModifiedErName = "Modified AIP ER";
  static constexpr const char* kCommonGroup = "Common Global CLFs";
  static constexpr int kTransmissionId = 95;
  static constexpr int kModifiedErId = 93;

  explicit CQELSOExportModelData(CMElement* parent);
  ~CQELSOExportModelData() override;
  void Serialize(CArchive& ar) override;

  // 1 when every band was written and the model finished; 0 on a cancel or after a message
  // (7046) naming the write that failed: the runner then does not save the model.
  int Calculate();

  // Resets the model's CLF data (CLFs to 1e-20, global CLFs, transmission and modified-ER
  // elements removed). FALSE at the first failure.
  BOOL PrepareModel();
  // The measured transmission CLFs of plane P (rows x columns, loss-matrix entries) into the
  // transmission element of each row's target.
  BOOL ExportTransmissionClfs(const Matrix& P, const std::vector<std::string>& rowList,
                              const std::vector<std::string>& columnList, int rows, int columns,
                              int band);
  // Splits each target's measured transmission from every AIP (A) and other target (B) into
  // a direct part and the part its panels (R) carry.
  void SplitTransmissionByMassLaw(Matrix& A, Matrix& B, Matrix& R, int band);
  // Plane P into the model's loss-factor matrix, each entry times the column's modal density.
  BOOL WriteEtaMatrix(const Matrix& P, const std::vector<std::string>& rowList,
                      const std::vector<std::string>& columnList, int rows, int columns, int band);
  // Off-diagonal CLFs of P into the global CLF data: group "Common Global CLFs", or the
  // column's list name.
  BOOL WriteCommonGlobalClfs(const Matrix& P, const std::vector<std::string>& rowList,
                             const std::vector<std::string>& columnList, int rows, int columns,
                             int band);
  BOOL WriteGroupedGlobalClfs(const Matrix& P, const std::vector<std::string>& rowList,
                              const std::vector<std::string>& columnList, int rows, int columns,
                              int band);
  // The corrected ERs between the AIPs; TRUE without writing when the adjustment is off.
  BOOL ExportModifiedAipEr(int band);
  // Experimental SEA data (with the adjustment) and maximum CLFs brought up to date.
  BOOL FinishModel();

  // Why the last writer returned FALSE.
  const std::string& LastFailure() const { return m_failure; }

  Array3D ml_aip7, ml_tar7, eta_rad7;

 protected:
  CQELSOExportModelData();

 private:
  // A list name as the model knows it: with its wave sign, its position in the modal-density
  // function (also the loss-factor matrix's row and column) and its modal density per band.
  struct ModelName {
    std::string wave;
    long index = -1;
    std::vector<double> density;
  };
  // The model data and its parts, fetched once per run.
  struct ModelParts {
    bool open = false;
    CZeCOM_BRIXModelData data;
    CZeCOM_VecFunc density;
    CZeCOM_MatFunc eta;
    CZeCOM_GClfData global;
    std::map<std::string, ModelName> names;
    std::map<std::string, CZeCOM_BRIXUserData> transmission;  // by title
  };

  // One plane of a band and the writer that puts it into the model (none: the modified ERs).
  struct Write {
    const char* name;
    BOOL (CQELSOExportModelData::*write)
    (const Matrix&, const std::vector<std::string>&, const std::vector<std::string>&, int, int,
     int);
    Matrix plane;
    const std::vector<std::string>&rows, &columns;
  };

  BOOL Fail(const std::string& why);
  // Scales the global CLFs of the band's planes down where, with the loss-matrix entries the
  // same writes leave, they would take more than kClfShare of their source's TDLF.
  void FitGlobalClfs(std::span<Write> writes, int band);
  BOOL OpenModel();
  const ModelName* Resolve(const std::string& name);
  BOOL WriteGlobalClfs(const Matrix& P, const std::vector<std::string>& rowList,
                       const std::vector<std::string>& columnList, int rows, int columns, int band,
                       bool grouped);

  ModelParts m_model;
  // Loss-matrix entries (row * size + column) that got a CLF in the band being written: a
  // later plane that holds none for the same entry (two lists share a name) leaves it.
  std::set<std::pair<long, long>> m_written;
  std::string m_failure;
};

}  // namespace qelso
