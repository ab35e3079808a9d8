// ER consistency corrections of the build (stages 12 and 13): when a is excited, what
// reaches a target through b cannot exceed what reaches it altogether, so
// ER(a, b) ER(b, t) <= ER(a, t). Every ER that breaks the bound is lowered and recorded.
#include <algorithm>

#include "app/model/modelinfo/buildsupport.h"
#include "app/model/modelinfo/modelinfo.h"
#include "app/model/project/helpers.h"

namespace qelso {

namespace {

// A ratio that would fall by one percent or less is left alone: a factor of 0.995 is neither
// stored nor recorded, a factor of 0.98 is both.
constexpr double kChangeThreshold = 0.9900000095367432;  // 0.99f

// The positions follow the order of names and are -1 for a name outside the subsystem list, so
// callers must test them before indexing er_data.
std::vector<int> PositionsOf(const CQELSOModelInfo& info, const std::vector<std::string>& names) {
  std::vector<int> p(names.size());
  for (size_t i = 0; i < names.size(); ++i) p[i] = info.GetSubsystemIndex(names[i]);
  return p;
}

}  // namespace

// Returns the corrected ER itself, not a ratio. m is the largest excess over the bound across the
// targets, and dividing by it brings the worst target exactly onto the bound. With e 0.5, a
// receiver ER of 0.4 and a source ER of 0.1, m is 2 and the result 0.25, since 0.25 * 0.4 = 0.1.
// As m starts at 1, an ER is never raised.
double CQELSOModelInfo::CorrectionFactor(double e, const std::vector<double>& receiverErs,
                                         const std::vector<double>& sourceErs) {
  double m = 1.0;
  const size_t n = std::min(receiverErs.size(), sourceErs.size());
  for (size_t k = 0; k < n; ++k) {
    // A source ER of zero (or NaN) sets no bound; without this test the division would force e
    // down to zero.
    if (!(sourceErs[k] > 0.0)) continue;
    const double v = e * receiverErs[k] / sourceErs[k];
    if (v > m) m = v;
  }
  return e / m;
}

// The same bound as CorrectionFactor, with x the receiver's ERs and y the source's, but a third
// party counts only when both of its ERs have type 1. The four lists must line up index by index.
double CQELSOModelInfo::TypedCorrectionFactor(double e, const std::vector<double>& x,
                                              const std::vector<double>& y,
                                              const std::vector<int>& typesX,
                                              const std::vector<int>& typesY) {
  double m = 1.0;
  const size_t n = std::min({x.size(), y.size(), typesX.size(), typesY.size()});
  for (size_t k = 0; k < n; ++k) {
    if (typesX[k] != 1 || typesY[k] != 1 || !(y[k] > 0.0)) continue;
    const double v = e * x[k] / y[k];
    if (v > m) m = v;
  }
  return e / m;
}

// One entry per ordered pair, however many bands change, which is why the list's size can serve as
// a count of pairs. Bands not corrected keep 1.0, and factor is the new ER over the old one.
void CQELSOModelInfo::RecordErModification(const std::string& source, const std::string& receiver,
                                           int band, double factor) {
  auto it = std::find_if(ModifiedErPairs.begin(), ModifiedErPairs.end(), [&](const auto& p) {
    return p.strSource == source && p.strReceiver == receiver;
  });
  if (it == ModifiedErPairs.end()) {
    ModifiedErPairs.push_back({source, receiver, std::vector<double>(FreqList.size(), 1.0)});
    // push_back may move the storage, so the iterator is taken again.
    it = ModifiedErPairs.end() - 1;
  }
  if (band >= 0 && static_cast<size_t>(band) < it->values.size()) it->values[band] = factor;
}

void CQELSOModelInfo::CorrectErsByTargets(const std::vector<std::string>& sources,
                                          const std::vector<std::string>& receivers,
                                          const std::vector<std::string>& targets, int band) {
  const std::vector<int> pb = PositionsOf(*this, receivers);
  std::vector<double> erA(targets.size()), erB(targets.size());
  for (const std::string& a : sources) {
    const int pa = GetSubsystemIndex(a);
    for (size_t t = 0; t < targets.size(); ++t) erA[t] = GetEr(a, targets[t], band);
    for (size_t j = 0; j < receivers.size(); ++j) {
      const std::string& b = receivers[j];
      if (b == a) continue;
      const double e = GetEr(a, b, band);
      // Read afresh: a ratio lowered earlier in this band bounds the later ones.
      for (size_t t = 0; t < targets.size(); ++t) erB[t] = GetEr(b, targets[t], band);
      const double c = CorrectionFactor(e, erB, erA);
      // For an ER of zero this is 0 / 0, and the NaN fails the comparison below, so such a pair is
      // neither recorded nor written.
      const double r = c / e;
      if (r < kChangeThreshold) {
        RecordErModification(a, b, band, r);
        if (pa >= 0 && pb[j] >= 0) er_data[band][pa][pb[j]] = c;
      }
    }
  }
}

double CQELSOModelInfo::CorrectAcousticInputErs(const std::string& reportPath) {
  // A report that cannot be created loses its lines; the correction is made all the same.
  const bool open = OpenLogForWrite(reportPath);
  if (open) WriteLogLine(CheckFileHeader() + "\n\n");
  ModifiedErPairs.clear();
  for (size_t b = 0; b < FreqList.size(); ++b) {
    CorrectErsByTargets(AIPList, AIPList, TargetList, static_cast<int>(b));
    // Must follow the correction of the same band: the maximum CLFs are products of er_data and
    // would otherwise keep the ratios from before it.
    UpdateMaxClfs(AIPList, AIPList, static_cast<int>(b));
  }
  const double n = static_cast<double>(AIPList.size());
  // The divisor counts ordered pairs including each input with itself: three inputs with two
  // corrected pairs give 2 / 9.
  const double rate = static_cast<double>(ModifiedErPairs.size()) / (n * n);
  WriteErModificationReport(rate);
  if (open) {
    for (const tagERPairType& p : ModifiedErPairs)
      WriteLogLine(p.strSource + " , " + p.strReceiver + "\n");
    CloseLog();
  }
  return rate;
}

void CQELSOModelInfo::CorrectPanelErs() {
  // Drops the pairs stage 12 recorded; they must have been reported before this point.
  ModifiedErPairs.clear();
  for (size_t b = 0; b < FreqList.size(); ++b) {
    CorrectPanelErsOfBand(PanelList, TargetList, static_cast<int>(b));
    UpdateMaxClfs(PanelList, PanelList, static_cast<int>(b));
  }
}

// The order is fixed: the targets, then the panels other than x and y. As both are left out
// whichever comes first, the calls for (a, b) and (b, a) give lists that match entry by entry, as
// TypedCorrectionFactor needs.
void CQELSOModelInfo::CollectThirdPartyErs(std::vector<double>& values, std::vector<int>& types,
                                           const std::string& x, const std::string& y,
                                           const std::vector<std::string>& panels,
                                           const std::vector<std::string>& targets,
                                           int band) const {
  values.clear();
  types.clear();
  for (const std::string& t : targets) {
    values.push_back(GetEr(x, t, band));
    types.push_back(GetErType(x, t));
  }
  for (const std::string& p : panels) {
    if (p == x || p == y) continue;
    values.push_back(GetEr(x, p, band));
    types.push_back(GetErType(x, p));
  }
}

void CQELSOModelInfo::CorrectPanelErsOfBand(const std::vector<std::string>& panels,
                                            const std::vector<std::string>& targets, int band) {
  // The number of third parties for a pair. It is signed because one panel without targets gives
  // -1, which unsigned arithmetic would turn into a huge count.
  const long m = static_cast<long>(targets.size()) + static_cast<long>(panels.size()) - 2;
  if (m <= 0) return;
  const std::vector<int> pp = PositionsOf(*this, panels);
  std::vector<double> valuesA, valuesB;
  std::vector<int> typesA, typesB;
  for (size_t i = 0; i < panels.size(); ++i)
    for (size_t j = 0; j < panels.size(); ++j) {
      // The position tests come first because Conection and er_data are indexed directly here,
      // without the accessors' range checks.
      if (i == j || pp[i] < 0 || pp[j] < 0 || Conection[pp[i]][pp[j]] != 1) continue;
      const std::string &a = panels[i], &b = panels[j];
      const double e = er_data[band][pp[i]][pp[j]];
      // Collected anew for every pair, since a ratio lowered for an earlier pair may be a
      // third-party ratio of this one.
      CollectThirdPartyErs(valuesA, typesA, a, b, panels, targets, band);
      CollectThirdPartyErs(valuesB, typesB, b, a, panels, targets, band);
      const double c = TypedCorrectionFactor(e, valuesB, valuesA, typesB, typesA);
      const double r = c / e;
      if (r < kChangeThreshold) {
        RecordErModification(a, b, band, r);
        er_data[band][pp[i]][pp[j]] = c;
      }
    }
}

}  // namespace qelso
