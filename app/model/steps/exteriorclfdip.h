// The "ExteriorClfDip" step: the exterior CLFs of the DCLF/TDLF step smoothed over
// frequency. Each band value of a CLF spectrum below the geometric mean of itself and its
// two neighbour bands is raised to that mean (the end bands take the mean of the first or
// last three), clamped to the pair's maximum CLF, and each band's loss matrix is limited
// again so that the CLFs leaving a subsystem take at most 0.99f of its TDLF.
//
// Progress: one step per AIP receiver (the spectra), then one per band (the limits).
//
// Array, [band][AIP][AIP] (bands of FreqList; rows and columns are positions in AIPList,
// row = receiver, column = source), dimensionless loss factors:
//   etad0c  TDLF on the diagonal, minus the smoothed and limited CLF from the column's
//           subsystem into the row's off it, -1e-20 for an unconnected pair
#pragma once

#include "app/model/steps/stepframe.h"

namespace qelso {

class CQELSOExteriorClfDip : public CMElement {
  DECLARE_SERIAL(CQELSOExteriorClfDip)
 public:
  static constexpr int kTypeId = 91;
  static constexpr const char* kElementName = "ExteriorClfDip";

  explicit CQELSOExteriorClfDip(CMElement* parent);
  ~CQELSOExteriorClfDip() override;
  void Serialize(CArchive& ar) override;

  // Needs the DCLF/TDLF step's etad0b of the current project. 1, or 0 on a cancel.
  int Calculate();
  // target := source filled and limited, with the progress loop of the step; target holds a
  // copy of source on the call. 1, or 0 on a cancel (what was done stays).
  int FillDips(const Array3D& source, Array3D& target);

  // Row k of C over `bands` bands, each value below the three-band log mean raised to it.
  // A mean is taken only over three positive values: with fewer than three bands, or where
  // a window holds a value that is not positive, the value stays.
  static void FillDipsOverFrequency(const Matrix& C, int bands, int k, Vector& F);
  // Y := the filled rows of C, band by band clamped to min(U1, 0.99f U2).
  static void FillClfDipsWithLimits(const Matrix& C, const Matrix& U1, const Matrix& U2, int bands,
                                    int n, Matrix& Y);

  Array3D etad0c;

 protected:
  CQELSOExteriorClfDip();
};

}  // namespace qelso
