/*
 * Improves a start vector by trying one changed unknown at a time and measuring the misfit of A
 * times the trial in decibels. A pass builds its trials from the same vector, stores one error per
 * trial, then picks the smallest and moves there. CCoordinateSearch holds the state between
 * passes: RunTrials fills the errors and EndPass consumes them, in that order, until Done. The
 * free functions run the same steps on one thread, either for a single pass or for a whole search.
 * Mass-law limits join in through an optional pointer in the inputs.
 */
#include "app/model/toolkit/search.h"

#include <cassert>
#include <cmath>

#include "app/model/toolkit/clampfill.h"

namespace qelso {

namespace {

// MultiplyMatrixVector four rows at a time: each row keeps its own sum and order, so the
// values are those of the row-by-row loop; the rows only share the pass over x.
void Product(const Matrix& A, const double* x, size_t m, size_t n, double* y) {
  // Ten rows give two groups of four here and two rows in the loop below.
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

// Builds trial k of a pass from x: unknown k times the factor (unless its flag is 0), all
// clamped to the limits, the mass-law limits where there are any, k's partner copied.
void MakeTrial(const SearchInputs& in, const Vector& x, size_t k, Vector& trial) {
  const size_t N = static_cast<size_t>(in.n);
  trial.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(N));
  // A flag of 0 still yields a trial, so trial numbers and unknown numbers stay equal. Such a
  // trial can differ from x through the limits and the partner copy.
  if (in.unknownFlags[k] != 0) trial[k] = in.factor * x[k];
  ClampToLimits(trial, in.u1, in.u2, in.n, trial);
  if (in.massLaw)
    ApplyMassLawLimits(trial, *in.massLaw->W, in.massLaw->rate, in.massLaw->P, in.massLaw->Q,
                       in.massLaw->R);
  // The copy comes last so that the partner follows the limited value of k. Presence is judged on
  // x, not on the trial. With u1 of 2e-3 for k and 1e-3 for its partner, a trial value of 1e-3
  // gives the partner 5e-4.
  CopySymmetricPartner(trial, x, in.u1, static_cast<int>(k), in.partner);
}

// errors[k] for the trials k in [first, last) of a pass from x.
void TrialErrors(const SearchInputs& in, const Vector& x, size_t first, size_t last, Vector& errors,
                 SearchScratch& s) {
  // Only errors[first..last-1] and the scratch are written, so separate ranges can run at once if
  // each has its own scratch and x stays unchanged.
  const size_t m = static_cast<size_t>(in.m), n = static_cast<size_t>(in.n);
  s.predicted.resize(m);
  for (size_t k = first; k < last; ++k) {
    MakeTrial(in, x, k, s.trial);
    Product(in.A, s.trial.data(), m, n, s.predicted.data());
    errors[k] = RmsDecibelError(s.predicted, in.measured, in.rowFlags, in.m);
  }
}

// The smallest of the trials' errors, the later of equal ones, and its trial in bestTrial;
// 1e10 and x itself when no error is comparable (NaN or above 1e10). *found tells whether
// a trial was chosen.
double BestOfPass(const SearchInputs& in, const Vector& x, const Vector& errors, Vector& bestTrial,
                  bool* found = nullptr) {
  double best = kSearchStartError;
  size_t chosen = errors.size();
  // The <= lets the later of equal errors win: 3.0, 2.0, 2.0 chooses trial 2. A NaN fails the
  // comparison and is passed over.
  for (size_t k = 0; k < errors.size(); ++k)
    if (errors[k] <= best) {
      best = errors[k];
      chosen = k;
    }
  if (found) *found = chosen != errors.size();
  // Trials are not stored during the pass; the winner is built again, so x must still be the
  // vector the errors were computed from.
  if (chosen == errors.size())
    bestTrial.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(in.n));
  else
    MakeTrial(in, x, chosen, bestTrial);
  return best;
}

double SequentialPass(const SearchInputs& in, const Vector& x, Vector& bestTrial) {
  Vector errors(static_cast<size_t>(in.n));
  SearchScratch s;
  TrialErrors(in, x, 0, errors.size(), errors, s);
  return BestOfPass(in, x, errors, bestTrial);
}

// The misfit of x as it stands, with no limits applied.
double StartError(const SearchInputs& in, const Vector& x) {
  Vector predicted(static_cast<size_t>(in.m));
  Product(in.A, x.data(), predicted.size(), static_cast<size_t>(in.n), predicted.data());
  return RmsDecibelError(predicted, in.measured, in.rowFlags, in.m);
}

double Search(const SearchInputs& in, const Vector& x0, Vector& result, SearchRecord* record) {
  CCoordinateSearch search(in, x0);
  SearchScratch s;
  // Done is false after construction, so at least one pass runs.
  while (!search.Done()) {
    search.RunTrials(0, search.Trials(), s);
    search.EndPass();
  }
  if (record) *record = search.Record();
  return search.Result(result);
}

// These are asserts, so a build with NDEBUG checks nothing. The output vectors are not covered;
// their size is the caller's duty.
void CheckSizes(const SearchInputs& in, const Vector& x0) {
  (void)in;
  (void)x0;
  assert(in.m >= 0 && in.n >= 0 && "search: negative size");
  [[maybe_unused]] const size_t m = static_cast<size_t>(in.m), n = static_cast<size_t>(in.n);
  assert(in.A.size() >= m && x0.size() >= n && in.measured.size() >= m && in.u1.size() >= n &&
         in.u2.size() >= n && in.rowFlags.size() >= m && in.unknownFlags.size() >= n &&
         in.partner.size() >= n && "search: input smaller than m or n");
}

}  // namespace

// Entries of y from m on are left alone. A negative n counts as 0 and gives zeros.
int MultiplyMatrixVector(const Matrix& A, const Vector& x, int m, int n, Vector& y) {
  if (m <= 0) return 0;
  assert(A.size() >= static_cast<size_t>(m) && y.size() >= static_cast<size_t>(m) &&
         x.size() >= static_cast<size_t>(n < 0 ? 0 : n) &&
         "MultiplyMatrixVector: input smaller than m or n");
  Product(A, x.data(), static_cast<size_t>(m), static_cast<size_t>(n < 0 ? 0 : n), y.data());
  return m;
}

// Predicted 2 against measured 1 is about 3.01 dB; with a second, exact row the result is about
// 2.13. A row measured as 0.0 adds no error but still counts in the mean. A predicted 0 against a
// positive measured value makes the result infinite.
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

// Only y[p] changes. x serves just to tell whether both unknowns are present, so a pair with one
// absent member is left as it is.
void CopySymmetricPartner(Vector& y, const Vector& x, const Vector& z, int k,
                          const FlagVector& partner) {
  const size_t K = static_cast<size_t>(k);
  const int p = partner[K];
  if (p == -1) return;
  const size_t P = static_cast<size_t>(p);
  if (x[K] > kPresentClf && x[P] > kPresentClf) y[P] = y[K] / z[K] * z[P];
}

// Pass 6 is the first that can end a search, by comparing its error with that of pass 5. A NaN
// difference compares false and does not count as converged.
int IsSearchConverged(double current, double previous, int pass) {
  return pass > SearchRecord::kMinPass &&
                 std::fabs(current - previous) < static_cast<double>(kSearchTolerance)
             ? 1
             : 0;
}

CCoordinateSearch::CCoordinateSearch(const SearchInputs& in, const Vector& x0) : in_(in) {
  CheckSizes(in, x0);
  x_.assign(x0.begin(), x0.begin() + static_cast<std::ptrdiff_t>(in.n));
  errors_.resize(x_.size());
  // For a mutual pair the lower index sets the higher one, and the later copy back only reproduces
  // the lower value, up to rounding. From 1e-3 and 4e-3 with u1 of 2e-3 and 4e-3, the pair becomes
  // 1e-3 and 2e-3.
  for (int k = 0; k < in.n; ++k) CopySymmetricPartner(x_, x0, in.u1, k, in.partner);
  // This is the error of the unclamped vector from which the first pass starts; the error of the
  // clamped copy goes to keptError_ instead.
  record_.error[1] = StartError(in, x_);
  // The start may lie outside its limits (a fill can put an entry above its own limit):
  // what may be returned is the start as a trial sees it.
  kept_.resize(x_.size());
  ClampToLimits(x_, in.u1, in.u2, in.n, kept_);
  if (in.massLaw)
    ApplyMassLawLimits(kept_, *in.massLaw->W, in.massLaw->rate, in.massLaw->P, in.massLaw->Q,
                       in.massLaw->R);
  // A NaN kept as the rank would make every later comparison false, and no trial could replace the
  // start.
  keptError_ = StartError(in, kept_);
  // A start without a finite error loses to any trial that has one.
  keptRank_ = std::isfinite(keptError_) ? keptError_ : INFINITY;
}

void CCoordinateSearch::RunTrials(int first, int last, SearchScratch& scratch) {
  assert(!done_ && 0 <= first && first <= last && last <= Trials() && "RunTrials: no such trials");
  TrialErrors(in_, x_, static_cast<size_t>(first), static_cast<size_t>(last), errors_, scratch);
}

// Every trial of the pass must have run first, because errors_ is not cleared and would otherwise
// hold values of an earlier pass.
void CCoordinateSearch::EndPass() {
  assert(!done_ && "EndPass: the search has ended");
  bool found = false;
  const double error = BestOfPass(in_, x_, errors_, best_, &found);
  record_.error[static_cast<size_t>(pass_)] = error;
  record_.lastPass = pass_;
  // The next pass starts from this pass's best trial even when it is worse; the result is
  // the best seen, a later equal one winning, so a flat search ends on its last pass.
  if (found && error <= keptRank_) {
    // The copy must be taken before the swap below, which moves the best trial out of best_.
    kept_ = best_;
    keptError_ = keptRank_ = error;
  }
  // Stopping at kLastPass also keeps pass_ inside the record, whose last index is 99.
  if (IsSearchConverged(error, record_.error[static_cast<size_t>(pass_ - 1)], pass_) ||
      pass_ == SearchRecord::kLastPass) {
    done_ = true;
    return;
  }
  // best_ now holds the old x_, which the next pass overwrites when it picks its best trial.
  x_.swap(best_);
  ++pass_;
}

// Writes the first n entries of result, which must already have room for them. The error returned
// is the real one, so it can be non-finite if no trial was comparable.
double CCoordinateSearch::Result(Vector& result) const {
  assert(done_ && "Result: the search has not ended");
  for (size_t i = 0; i < kept_.size(); ++i) result[i] = kept_[i];
  return keptError_;
}

double CoordinateSearchPass(double factor, const Matrix& A, const Vector& x, const Vector& measured,
                            const Vector& u1, const Vector& u2, const FlagVector& rowFlags,
                            const FlagVector& unknownFlags, const FlagVector& partner, int m, int n,
                            Vector& bestTrial) {
  const SearchInputs in{factor, A, measured, u1, u2, rowFlags, unknownFlags, partner, m, n};
  CheckSizes(in, x);
  // The trial is built in a local vector, so bestTrial may be the same vector as x.
  Vector best;
  const double e = SequentialPass(in, x, best);
  for (size_t i = 0; i < best.size(); ++i) bestTrial[i] = best[i];
  return e;
}

double RefineByCoordinateSearch(double factor, const Matrix& A, const Vector& x0,
                                const Vector& measured, const Vector& u1, const Vector& u2,
                                const FlagVector& rowFlags, const FlagVector& unknownFlags,
                                const FlagVector& partner, int m, int n, Vector& result,
                                SearchRecord* record) {
  // massLaw keeps its null default here, so trials are only clamped and mirrored.
  return Search({factor, A, measured, u1, u2, rowFlags, unknownFlags, partner, m, n}, x0, result,
                record);
}

// Scaling brings the weighted sum down to (1 - rate) T. With y = 1 and 2, x = 0.3 and 0.4, T = 1
// and rate = 0.1, dot is 1.1 and x becomes about 0.245 and 0.327, whose weighted sum is 0.9. A sum
// equal to T is scaled too. Entries with y[k] <= 0 neither count nor change.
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
  // The limits act on this copy one after another, so each sees the cuts of those before it. With
  // non-negative values and a rate from 0 to 1 a cut never raises an entry, so limits already met
  // stay met. For P = 2, Q = 3, R = 1 the copy is v[2..4], and v[5] goes with row 2 of W.
  Vector mid(mid0, mid0 + Q);
  for (int i = 0; i < P; ++i)
    LimitByMassLawRate(mid, v[static_cast<size_t>(i)], W[static_cast<size_t>(i)].data(), rate, Q);
  for (int i = 0; i < R; ++i)
    LimitByMassLawRate(mid, v[static_cast<size_t>(P + Q + i)], W[static_cast<size_t>(P + i)].data(),
                       rate, Q);
  // The first and last blocks of v are only read; the middle one alone is replaced.
  std::copy(mid.begin(), mid.end(), mid0);
}

double TransmissionSearchPass(double factor, const Matrix& A, const Vector& x,
                              const Vector& measured, const Vector& u1, const Vector& u2,
                              const FlagVector& rowFlags, const FlagVector& unknownFlags,
                              const FlagVector& partner, const Matrix& W, int P, int Q, int R,
                              double rate, int m, Vector& bestTrial) {
  // The inputs hold only a pointer to law, so it must live until the pass is over.
  const SearchInputs::MassLaw law{&W, P, Q, R, rate};
  const SearchInputs in{factor,       A,       measured, u1,        u2,  rowFlags,
                        unknownFlags, partner, m,        P + Q + R, &law};
  CheckSizes(in, x);
  Vector best;
  const double e = SequentialPass(in, x, best);
  for (size_t i = 0; i < best.size(); ++i) bestTrial[i] = best[i];
  return e;
}

double RefineTransmissionClfs(double factor, const Matrix& A, const Vector& x0,
                              const Vector& measured, const Vector& u1, const Vector& u2,
                              const FlagVector& rowFlags, const FlagVector& unknownFlags,
                              const FlagVector& partner, const Matrix& W, int P, int Q, int R,
                              double rate, int m, Vector& result, SearchRecord* record) {
  // The search copies its inputs but not law; that works because Search runs to its end before
  // this function returns.
  const SearchInputs::MassLaw law{&W, P, Q, R, rate};
  return Search({factor, A, measured, u1, u2, rowFlags, unknownFlags, partner, m, P + Q + R, &law},
                x0, result, record);
}

}  // namespace qelso
