// Refinement of a solved CLF vector: a coordinate search that minimises the RMS decibel
// misfit between predicted and measured values within the limits, keeping mirror pairs at
// the same fraction of their limit; and its transmission variant with mass-law limits.
#pragma once

#include <array>

#include "app/model/toolkit/constants.h"

namespace qelso {

// Errors of a search: error[1] is the start's, error[p] the best of pass p (2..99).
struct SearchRecord {
  static constexpr int kSize = 100;
  static constexpr int kFirstPass = 2;
  static constexpr int kLastPass = 99;
  // Passes up to this number never end the search.
  static constexpr int kMinPass = 5;
  std::array<double, kSize> error{};
  int lastPass = 0;  // the last pass run
};

// Initial best error of a pass.
inline constexpr double kSearchStartError = 1e10;

// y[i] := sum over j of x[j] A[i][j], accumulated in order j = 0..n-1. Returns m.
int MultiplyMatrixVector(const Matrix& A, const Vector& x, int m, int n, Vector& y);

// sqrt(mean of d^2) over the rows whose flag is exactly 1, d = 10 log10(predicted /
// measured), d = 0 where measured is 0.0; 0.0 without such a row.
double RmsDecibelError(const Vector& predicted, const Vector& measured, const FlagVector& rowFlags,
                       int m);

// When x[k] and x[partner[k]] are both above 1e-15 and k has a partner:
// y[p] := y[k] / z[k] x z[p] (the partner takes the same share of its z).
void CopySymmetricPartner(Vector& y, const Vector& x, const Vector& z, int k,
                          const FlagVector& partner);

// 1 when pass > 5 and |current - previous| < 0.01f, else 0.
int IsSearchConverged(double current, double previous, int pass);

// One pass from x: trial k multiplies unknown k by factor (unless its flag is 0), clamps all
// to the limits and copies to k's partner. Returns the smallest trial error (1e10 when no
// trial has a comparable error); bestTrial (n) the trial with it, the later of equal ones,
// or x when there is none. A pass moves to its best trial even when x was better.
double CoordinateSearchPass(double factor, const Matrix& A, const Vector& x, const Vector& measured,
                            const Vector& u1, const Vector& u2, const FlagVector& rowFlags,
                            const FlagVector& unknownFlags, const FlagVector& partner, int m, int n,
                            Vector& bestTrial);

// The search from x0 (partners set from the lower index first), passes 2..99 until
// IsSearchConverged, each pass moving to its best trial. result (n) is the best vector seen:
// the start clamped to its limits, or a pass's best trial whose error is <= every earlier
// one; the return value is its error. A start whose error is not finite loses to any trial.
// The record, when given, receives the errors and the last pass.
double RefineByCoordinateSearch(double factor, const Matrix& A, const Vector& x0,
                                const Vector& measured, const Vector& u1, const Vector& u2,
                                const FlagVector& rowFlags, const FlagVector& unknownFlags,
                                const FlagVector& partner, int m, int n, Vector& result,
                                SearchRecord* record = nullptr);

// What a search works on; references only, so what they name must outlive the search.
struct SearchInputs {
  // Mass-law limits applied to each trial after its clamp (ApplyMassLawLimits).
  struct MassLaw {
    const Matrix* W;
    int P, Q, R;
    double rate;
  };
  double factor;
  const Matrix& A;
  const Vector& measured;
  const Vector& u1;
  const Vector& u2;
  const FlagVector& rowFlags;
  const FlagVector& unknownFlags;
  const FlagVector& partner;
  int m, n;
  const MassLaw* massLaw = nullptr;
};

// Working vectors of one thread's trials.
struct SearchScratch {
  Vector trial, predicted;
};

// The search of RefineByCoordinateSearch (or RefineTransmissionClfs, with mass-law limits)
// run one pass at a time, so that the trials of a pass, and the passes of several searches,
// can be shared out among threads. The trials of a pass may run in any order, distinct ones
// at once; EndPass takes their errors in trial order, so the result is bit for bit the
// sequential one.
class CCoordinateSearch {
 public:
  CCoordinateSearch(const SearchInputs& in, const Vector& x0);

  bool Done() const { return done_; }
  // Trials of the current pass.
  int Trials() const { return in_.n; }
  // Trials first..last-1 of the current pass.
  void RunTrials(int first, int last, SearchScratch& scratch);
  // After all trials of the pass: moves to its best trial, keeps it when it is the best
  // so far; Done when the search has ended.
  void EndPass();
  // When Done: the result (n) and its error.
  double Result(Vector& result) const;
  const SearchRecord& Record() const { return record_; }

 private:
  SearchInputs in_;
  Vector x_, best_, errors_;
  // The best vector seen (the admissible start or a pass's best trial) and its error;
  // keptRank_ orders a non-finite start after every comparable trial.
  Vector kept_;
  double keptError_ = 0.0, keptRank_ = 0.0;
  SearchRecord record_;
  int pass_ = SearchRecord::kFirstPass;
  bool done_ = false;
};

// x[k] for y[k] > 0 scaled by (1 - rate) T / dot when T - dot <= 0, dot = sum y[k] x[k]
// over those k.
void LimitByMassLawRate(Vector& x, double T, const double* y, double rate, int n);
// v holds three blocks of lengths P, Q, R; the middle block is limited by each entry of the
// first block (W row i) and of the last block (W row P + i), all against one copy.
void ApplyMassLawLimits(Vector& v, const Matrix& W, double rate, int P, int Q, int R);

// As CoordinateSearchPass with n = P + Q + R, the mass-law limits applied to each trial
// after the clamp (and, in the refinement, to the start that may be returned). rate is the
// mass-law CLF rate as a fraction.
double TransmissionSearchPass(double factor, const Matrix& A, const Vector& x,
                              const Vector& measured, const Vector& u1, const Vector& u2,
                              const FlagVector& rowFlags, const FlagVector& unknownFlags,
                              const FlagVector& partner, const Matrix& W, int P, int Q, int R,
                              double rate, int m, Vector& bestTrial);
double RefineTransmissionClfs(double factor, const Matrix& A, const Vector& x0,
                              const Vector& measured, const Vector& u1, const Vector& u2,
                              const FlagVector& rowFlags, const FlagVector& unknownFlags,
                              const FlagVector& partner, const Matrix& W, int P, int Q, int R,
                              double rate, int m, Vector& result, SearchRecord* record = nullptr);

}  // namespace qelso
