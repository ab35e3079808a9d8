// The "TrCLF2Targets" step element of the project tree: the transmission CLFs into the
// targets, read from the SEA model's experimental CLFs, and the exterior CLFs limited
// against the budget the targets leave.
//
// Arrays, per band b (N = AIPList, T = TargetList; loss-matrix layout: TDLF on the
// diagonal, minus the CLF from the column into the row off it; loss factors, no unit):
//   etad1   [b][N][N]  the exterior loss matrix etad0c with the CLFs leaving each AIP
//                      subsystem limited to 0.99 of what its CLFs into the targets left
//   etag1   [b][N][N]  residual of that limiter: 0.0 everywhere
//   tr_aip1 [b][T][N]  minus the CLF from AIP subsystem (column) into target (row), limited;
//                      -1e-20 where none was read
//   tr_tar1 [b][T][T]  target loss matrix: TDLF of the target on the diagonal, minus the CLF
//                      from target (column) into target (row), limited to 0.99 of the TDLF
#pragma once

#include <string>
#include <vector>

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOModelInfo;

class CQELSOTrCLF2Targets : public CMElement {
  DECLARE_SERIAL(CQELSOTrCLF2Targets)
 public:
  static constexpr int kTypeId = 92;
  static constexpr const char* kElementName = "TrCLF2Targets";

  explicit CQELSOTrCLF2Targets(CMElement* parent);
  ~CQELSOTrCLF2Targets() override;
  void Serialize(CArchive& ar) override;

  // 1 on success; 0 on a cancel or when the model's CLFs could not be read (told).
  int Calculate();

  // tr1a [band][T][N + T]: the CLF into each target (row) from each AIP subsystem (columns
  // 0..N-1) and each other target (columns N..N+T-1), read from the working copy of the SEA
  // model; 0.0 for names not connected to the target and for the target itself. 1, or 0
  // after a message when the server could not give them (tr1a is then all 0.0).
  int ReadModelClfs(Array3D& tr1a);
  // The CLFs into target t. 1, or 0 after a message naming the target.
  int ReadTargetClfs(Array3D& tr1a, int t, const std::string& target,
                     const std::vector<std::string>& names, int N, int T, int bands, int positive);

  // One band: etad0c and etag0 are the band planes of the exterior steps.
  void SolveBand(Matrix& etad, Matrix& etag, Matrix& tr_aip, Matrix& tr_tar, const Matrix& etad0c,
                 const Matrix& etag0, const Array3D& tr1a, int band);

  Array3D etad1, etag1, tr_aip1, tr_tar1;

 protected:
  CQELSOTrCLF2Targets();
};

// Limits the CLFs of each source j (column of M, TDLF M[j][j]) into the T targets (column j
// of X, T x columns, minus CLFs): when they reach the TDLF they are scaled to sum to 0.99 of
// it (TR) and leave 0.01 of it as budget, else TR := X and the budget is the TDLF less
// them. Then (A, B) := LimitClfSums(M, C, budget, rows, columns, option).
void LimitTargetClfs(const Matrix& M, const Matrix& C, const Matrix& X, int T, int rows,
                     int columns, int option, Matrix& A, Matrix& B, Matrix& TR);

}  // namespace qelso
