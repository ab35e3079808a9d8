#include "app/model/toolkit/search.h"

#include <cassert>
#include <cmath>

#include "app/model/toolkit/clampfill.h"

namespace qelso {

namespace {

// MultiplyMatrixVector four rows at a time: each row keeps its own sum and order, so the
// values are those of the row-by-row loop; the rows only share the pass over x.
void Product(const Matrix& A, const double* x, size_t m, size_t n, double* y) {
  size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    const double* a0 = A[i].data();
    const double* a1 = A[i + 1].data();
    const double* a2 = A[i + 2].data();
    const double* a3 = A[i + 3].data();
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (size_t j = 0; j < n; ++j) {
      const double xj = x[j];
      s0 = xj * a0[j] + s0;
      s1 = xj * a1[j] + s1;
      s2 = xj * a2[j] + s2;
      s3 = xj * a3[j] + s3;
    }
    y[i] = s0;
    y[i + 1] = s1;
    y[i + 2] = s2;
    y[i + 3] = s3;
  }
  for (; i < m; ++i) {
    const double* a = A[i].data();
    double s = 0.0;
    for (size_t j = 0; j < n; ++j) s = x[j] * a[j] + s;
    y[i] = s;
  }
}

// What a trial does after its clamp and before the partner copy.
struct NoExtraLimit {
  void operator()(Vector&) const {}
};

struct MassLawLimit {
  const Matrix& W;
  int P, Q, R;
  double rate;
  void operator()(Vector& trial) const { ApplyMassLawLimits(trial, W, rate, P, Q, R); }
};

template <class Extra>
double SearchPass(double factor, const Matrix& A, const Vector& x, const Vector& measured,
                  const Vector& u1, const Vector& u2, const FlagVector& rowFlags,
                  const FlagVector& unknownFlags, const FlagVector& partner, int m, int n,
                  const Extra& extra, Vector& trial, Vector& predicted, Vector& bestTrial) {
  const size_t N = static_cast<size_t>(n);
  double best = kSearchStartError;
  bestTrial.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(N));
  for (size_t k = 0; k < N; ++k) {
    trial.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(N));
    if (unknownFlags[k] != 0) trial[k] = factor * x[k];
    ClampToLimits(trial, u1, u2, n, trial);
    extra(trial);
    CopySymmetricPartner(trial, x, u1, static_cast<int>(k), partner);
    Product(A, trial.data(), static_cast<size_t>(m), N, predicted.data());
    const double e = RmsDecibelError(predicted, measured, rowFlags, m);
    if (e <= best) {
      best = e;
      bestTrial.swap(trial);
    }
  }
  return best;
}

template <class Extra>
double Search(double factor, const Matrix& A, const Vector& x0, const Vector& measured,
              const Vector& u1, const Vector& u2, const FlagVector& rowFlags,
              const FlagVector& unknownFlags, const FlagVector& partner, int m, int n,
              const Extra& extra, Vector& result, SearchRecord* record) {
  assert(m >= 0 && n >= 0 && "search: negative size");
  assert(A.size() >= static_cast<size_t>(m) && x0.size() >= static_cast<size_t>(n) &&
         measured.size() >= static_cast<size_t>(m) && u1.size() >= static_cast<size_t>(n) &&
         u2.size() >= static_cast<size_t>(n) && rowFlags.size() >= static_cast<size_t>(m) &&
         unknownFlags.size() >= static_cast<size_t>(n) &&
         partner.size() >= static_cast<size_t>(n) && "search: input smaller than m or n");
  const size_t N = static_cast<size_t>(n);
  SearchRecord local;
  SearchRecord& rec = record ? *record : local;
  rec = SearchRecord{};
  Vector L(x0.begin(), x0.begin() + static_cast<std::ptrdiff_t>(N));
  for (int k = 0; k < n; ++k) CopySymmetricPartner(L, x0, u1, k, partner);
  Vector predicted(static_cast<size_t>(m));
  Product(A, L.data(), static_cast<size_t>(m), N, predicted.data());
  rec.error[1] = RmsDecibelError(predicted, measured, rowFlags, m);
  Vector trial(N), best(N);
  double error = rec.error[1];
  for (int pass = SearchRecord::kFirstPass; pass <= SearchRecord::kLastPass; ++pass) {
    error = SearchPass(factor, A, L, measured, u1, u2, rowFlags, unknownFlags, partner, m, n, extra,
                       trial, predicted, best);
    rec.error[static_cast<size_t>(pass)] = error;
    rec.lastPass = pass;
    // The pass's best trial is kept even when it is worse than its start.
    if (IsSearchConverged(error, rec.error[static_cast<size_t>(pass - 1)], pass) ||
        pass == SearchRecord::kLastPass)
      break;
    L.swap(best);
  }
  for (size_t i = 0; i < N; ++i) result[i] = best[i];
  return error;
}

}  // namespace

int MultiplyMatrixVector(const Matrix& A, const Vector& x, int m, int n, Vector& y) {
  if (m <= 0) return 0;
  assert(A.size() >= static_cast<size_t>(m) && y.size() >= static_cast<size_t>(m) &&
         x.size() >= static_cast<size_t>(n < 0 ? 0 : n) &&
         "MultiplyMatrixVector: input smaller than m or n");
  Product(A, x.data(), static_cast<size_t>(m), static_cast<size_t>(n < 0 ? 0 : n), y.data());
  return m;
}

double RmsDecibelError(const Vector& predicted, const Vector& measured, const FlagVector& rowFlags,
                       int m) {
  double sum = 0.0;
  int count = 0;
  for (size_t i = 0; i < static_cast<size_t>(m < 0 ? 0 : m); ++i) {
    if (rowFlags[i] != 1) continue;
    const double d = measured[i] == 0.0 ? 0.0 : 10.0 * std::log10(predicted[i] / measured[i]);
    sum += d * d;
    count += 1;
  }
  return count ? std::sqrt(sum / count) : 0.0;
}

void CopySymmetricPartner(Vector& y, const Vector& x, const Vector& z, int k,
                          const FlagVector& partner) {
  const size_t K = static_cast<size_t>(k);
  const int p = partner[K];
  if (p == -1) return;
  const size_t P = static_cast<size_t>(p);
  if (x[K] > kPresentClf && x[P] > kPresentClf) y[P] = y[K] / z[K] * z[P];
}

int IsSearchConverged(double current, double previous, int pass) {
  return pass > SearchRecord::kMinPass &&
                 std::fabs(current - previous) < static_cast<double>(kSearchTolerance)
             ? 1
             : 0;
}

double CoordinateSearchPass(double factor, const Matrix& A, const Vector& x, const Vector& measured,
                            const Vector& u1, const Vector& u2, const FlagVector& rowFlags,
                            const FlagVector& unknownFlags, const FlagVector& partner, int m, int n,
                            Vector& bestTrial) {
  Vector trial, predicted(static_cast<size_t>(m < 0 ? 0 : m)), best;
  const double e = SearchPass(factor, A, x, measured, u1, u2, rowFlags, unknownFlags, partner, m, n,
                              NoExtraLimit{}, trial, predicted, best);
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) bestTrial[i] = best[i];
  return e;
}

double RefineByCoordinateSearch(double factor, const Matrix& A, const Vector& x0,
                                const Vector& measured, const Vector& u1, const Vector& u2,
                                const FlagVector& rowFlags, const FlagVector& unknownFlags,
                                const FlagVector& partner, int m, int n, Vector& result,
                                SearchRecord* record) {
  return Search(factor, A, x0, measured, u1, u2, rowFlags, unknownFlags, partner, m, n,
                NoExtraLimit{}, result, record);
}

void LimitByMassLawRate(Vector& x, double T, const double* y, double rate, int n) {
  double dot = 0.0;
  for (size_t k = 0; k < static_cast<size_t>(n); ++k)
    if (y[k] > 0.0) dot += y[k] * x[k];
  if (T - dot <= 0.0)
    for (size_t k = 0; k < static_cast<size_t>(n); ++k)
      if (y[k] > 0.0) x[k] = (1.0 - rate) * x[k] * T / dot;
}

void ApplyMassLawLimits(Vector& v, const Matrix& W, double rate, int P, int Q, int R) {
  assert(P >= 0 && Q >= 0 && R >= 0 && v.size() >= static_cast<size_t>(P + Q + R) &&
         W.size() >= static_cast<size_t>(P + R) && "ApplyMassLawLimits: blocks larger than v or W");
  const auto mid0 = v.begin() + P;
  Vector mid(mid0, mid0 + Q);
  for (int i = 0; i < P; ++i)
    LimitByMassLawRate(mid, v[static_cast<size_t>(i)], W[static_cast<size_t>(i)].data(), rate, Q);
  for (int i = 0; i < R; ++i)
    LimitByMassLawRate(mid, v[static_cast<size_t>(P + Q + i)], W[static_cast<size_t>(P + i)].data(),
                       rate, Q);
  std::copy(mid.begin(), mid.end(), mid0);
}

double TransmissionSearchPass(double factor, const Matrix& A, const Vector& x,
                              const Vector& measured, const Vector& u1, const Vector& u2,
                              const FlagVector& rowFlags, const FlagVector& unknownFlags,
                              const FlagVector& partner, const Matrix& W, int P, int Q, int R,
                              double rate, int m, Vector& bestTrial) {
  const int n = P + Q + R;
  Vector trial, predicted(static_cast<size_t>(m < 0 ? 0 : m)), best;
  const double e = SearchPass(factor, A, x, measured, u1, u2, rowFlags, unknownFlags, partner, m, n,
                              MassLawLimit{W, P, Q, R, rate}, trial, predicted, best);
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) bestTrial[i] = best[i];
  return e;
}

double RefineTransmissionClfs(double factor, const Matrix& A, const Vector& x0,
                              const Vector& measured, const Vector& u1, const Vector& u2,
                              const FlagVector& rowFlags, const FlagVector& unknownFlags,
                              const FlagVector& partner, const Matrix& W, int P, int Q, int R,
                              double rate, int m, Vector& result, SearchRecord* record) {
  return Search(factor, A, x0, measured, u1, u2, rowFlags, unknownFlags, partner, m, P + Q + R,
                MassLawLimit{W, P, Q, R, rate}, result, record);
}

}  // namespace qelso
