// Repairs of a solved CLF vector (limits and fills of non-positive values) and the filling
// of a whole matrix. Each vector operation covers entries 0..n-1 and returns n (0 for n <= 0).
#pragma once

#include "app/model/toolkit/constants.h"

namespace qelso {

// y[i] := min(x[i], u1[i], u2[i] x 0.99f) element by element. y may be x.
int ClampToLimits(const Vector& x, const Vector& u1, const Vector& u2, int n, Vector& y);

// Flag exactly 1: x[i] when x[i] > 0.0, else m. Any other flag: 1e-20. y may be x.
int FillNonPositive(const Vector& x, double m, const FlagVector& flags, int n, Vector& y);
// FillNonPositive with m = 1e-20.
int FillNonPositiveTiny(const Vector& x, const FlagVector& flags, int n, Vector& y);
// FillNonPositive with m := the smallest x[i] strictly between 1e-15 and 10000 over all n
// entries (flags not consulted), or 10000 when there is none.
int FillNonPositiveByMin(const Vector& x, const FlagVector& flags, int n, Vector& y);

// Every entry of the rows x columns block := value.
void FillMatrix(double value, int rows, int columns, Matrix& matrix);

}  // namespace qelso
