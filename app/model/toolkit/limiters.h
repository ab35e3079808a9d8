// Limits of loss matrices (the CLFs leaving a subsystem against its total damping loss
// factor), the mirror-pair index, and small matrix and band-series operations.
//
// Loss-matrix layout: M[c][c] is the total damping loss factor of c, M[r][c] (r != c) minus
// the CLF from c into r; so column c lists what leaves c.
#pragma once

#include <string>
#include <vector>

#include "app/model/toolkit/constants.h"

namespace qelso {

// Per column j (rows >= columns): s := the CLFs leaving j; when T[j] <= s the off-diagonal
// entries are scaled to sum to 0.99f T[j] in A and the cut-off part plus C goes to B;
// otherwise A := M and B := C there. A[j][j] := M[j][j]; B[j][j] is not written. A non-zero
// option then sets every entry of B to 0.0.
void LimitClfSums(const Matrix& M, const Matrix& C, const Vector& T, int rows, int columns,
                  int option, Matrix& A, Matrix& B);
// LimitClfSums with T[j] := M[j][j] and C := 0.
void LimitClfSumsToTdlf(const Matrix& M, int rows, int columns, int option, Matrix& A, Matrix& B);

// index[k] := the first i whose name is the mirror of name k ("-L" and "-R" exchanged, wave
// suffix kept), or -1 when name k has no side or its mirror is not in the list.
FlagVector BuildSymmetricPairIndex(const std::vector<std::string>& names, int n);

// out[b] := array[b][i][j], and back, for b = 0..bands-1.
void GetBandSeries(const Array3D& array, int bands, int i, int j, Vector& out);
void SetBandSeries(Array3D& array, const Vector& in, int bands, int i, int j);

// C := A + B over rows x columns.
void AddMatrices(const Matrix& A, const Matrix& B, int rows, int columns, Matrix& C);

}  // namespace qelso
