/*
 * Reads the model tables by position and builds from them the linear system of one receiver. Names
 * are turned into positions first; the bounds-checked reads then answer a position outside a table
 * with a neutral value, so the builders need no such checks of their own. A system is filled from
 * the tables and then decoupled, which replaces the equations of sources not connected to the
 * receiver. Callers size the output matrices and vectors beforehand.
 */
#include "app/model/toolkit/ersystem.h"

#include <cassert>

namespace qelso {

namespace {

template <class T>
const T* At(const std::vector<std::vector<T>>& t, int r, int c) {
  // The sign is tested before the casts, since -1 as size_t would become a huge index.
  if (r < 0 || c < 0 || static_cast<size_t>(r) >= t.size()) return nullptr;
  const auto& row = t[static_cast<size_t>(r)];
  if (static_cast<size_t>(c) >= row.size()) return nullptr;
  return &row[static_cast<size_t>(c)];
}

const double* At(const Array3D& a, int band, int r, int c) {
  if (band < 0 || static_cast<size_t>(band) >= a.size()) return nullptr;
  return At(a[static_cast<size_t>(band)], r, c);
}

}  // namespace

std::vector<int> ResolveSubsystemPositions(const CQELSOModelInfo& info,
                                           const std::vector<std::string>& names) {
  std::vector<int> positions;
  positions.reserve(names.size());
  // A name that is not found keeps its slot, so positions[i] goes on matching names[i].
  for (const std::string& name : names) positions.push_back(info.GetSubsystemIndex(name));
  return positions;
}

double ErAt(const CQELSOModelInfo& info, int source, int receiver, int band) {
  const double* v = At(info.er_data, band, source, receiver);
  return v ? *v : 0.0;
}

double TdlfAt(const CQELSOModelInfo& info, int subsystem, int band) {
  // The table has the band as its first index, so the band takes the row place of the
  // two-dimensional lookup.
  const double* v = At(info.tdlf_data, band, subsystem);
  return v ? *v : 0.0;
}

double MaxClfAt(const CQELSOModelInfo& info, int source, int receiver, int band) {
  const double* v = At(info.max_clf, band, source, receiver);
  return v ? *v : 0.0;
}

int ConnectedAt(const CQELSOModelInfo& info, int a, int b) {
  const int32_t* v = At(info.Conection, a, b);
  return v ? *v : 0;
}

int ErTypeAt(const CQELSOModelInfo& info, int a, int b) {
  const int32_t* v = At(info.er_type, a, b);
  return v ? *v : -1;
}

int BuildExteriorErSystem(const CQELSOModelInfo& info, const std::vector<int>& aip, int r, int band,
                          Matrix& A, Vector& b, FlagVector& flags) {
  const size_t N = aip.size();
  assert(r >= 0 && static_cast<size_t>(r) < N && "BuildExteriorErSystem: receiver not in list");
  const size_t n = N - 1;
  assert(A.size() >= n && b.size() >= n && flags.size() >= n &&
         "BuildExteriorErSystem: system smaller than the AIP list less one");
  const int R = aip[static_cast<size_t>(r)];
  const double tdlf = TdlfAt(info, R, band);
  // Source k of the system is list entry k, or k + 1 from the receiver on.
  auto source = [&](size_t k) { return aip[k < static_cast<size_t>(r) ? k : k + 1]; };
  // With aip = {4, 7, 9} and r = 1 the sources are 4 and 9: A[0][1] = ER(4, 9) and b[0] = ER(4, 7)
  // x TDLF(7).
  for (size_t k = 0; k < n; ++k) {
    const int sk = source(k);
    for (size_t l = 0; l < n; ++l) A[k][l] = ErAt(info, sk, source(l), band);
    b[k] = ErAt(info, sk, R, band) * tdlf;
    flags[k] = ConnectedAt(info, sk, R);
  }
  // Has to follow the fill, because it overwrites rows and columns of A and entries of b.
  DecoupleUnknowns(flags, static_cast<int>(n), A, b);
  return 1;
}

void DecoupleUnknowns(const FlagVector& flags, int n, Matrix& A, Vector& b) {
  const size_t N = static_cast<size_t>(n < 0 ? 0 : n);
  for (size_t k = 0; k < N; ++k) {
    if (flags[k] != 0) continue;
    for (size_t i = 0; i < N; ++i) {
      A[k][i] = kTinyClf;
      A[i][k] = kTinyClf;
    }
    b[k] = kTinyClf;
    // Has to follow the loop, which also puts 1e-20 on the diagonal. Row k then reads x[k] + 1e-20
    // x (sum of the others) = 1e-20, and the tiny column all but removes x[k] from the other
    // equations.
    A[k][k] = 1.0;
  }
}

void MarkUnconnectedEntries(const CQELSOModelInfo& info, const std::vector<int>& positions,
                            const Matrix& X, int rows, int columns, Matrix& Y) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) {
      const size_t si = static_cast<size_t>(i), sj = static_cast<size_t>(j);
      // The diagonal has no special case: it is kept or marked by what the connection table holds
      // for a subsystem with itself.
      Y[si][sj] = ConnectedAt(info, positions[si], positions[sj]) != 0 ? X[si][sj] : kAbsentClf;
    }
}

void GetErTypeFlags(const CQELSOModelInfo& info, int receiver, const std::vector<int>& sources,
                    int n, FlagVector& flags) {
  for (int i = 0; i < n; ++i)
    flags[static_cast<size_t>(i)] = ErTypeAt(info, sources[static_cast<size_t>(i)], receiver);
}

}  // namespace qelso
