/*
 * Holds the model's name lists and per-band tables, stores them in an archive and answers
 * questions about them by name. A name is turned into its position in a list, the position goes
 * through a range-checked cell lookup, and a miss yields a neutral value on reading and no effect
 * on writing. Maximum CLFs are derived from the energy ratios and TDLFs, so they have to be
 * updated whenever either changes. Two further calls go to the BRIX client, and a pair of free
 * functions converts between cavity energy and sound pressure level.
 */
#include "app/model/modelinfo/modelinfo.h"

#include <charconv>
#include <cmath>

#include "app/exchange/brix.h"
#include "app/exchange/servers.h"
#include "app/model/project/helpers.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOModelInfo, CMElement, VERSIONABLE_SCHEMA | 1)

namespace {

// Air's rho*c^2 (1.21 * 343^2), and 1/p0^2 with p0 = 2e-5 Pa held in single precision.
constexpr double kRhoC2 = 142355.2944879532;
// The constants form reciprocal pairs, this one with kP0Squared and kRhoC2 with kInvRhoC2. A
// change to one needs the matching change to its partner, or the two conversions no longer undo
// each other.
constexpr double kInvP0Squared = 2500000126.310629;
constexpr double kP0Squared = 3.999999797903004e-10;
constexpr double kInvRhoC2 = 7.0246772597883594e-06;
constexpr double kTenthSingle = 0.10000000149011612;  // 0.1f
constexpr double kTinyClf = 1e-20;

// Entry [band][r][c] of a possibly ragged array, or null.
template <class A>
auto Cell(A& a, int band, int r, int c) -> decltype(&a[0][0][0]) {
  // The -1 of a failed name lookup ends here as null, which is how the accessors arrive at their
  // neutral values.
  if (band < 0 || r < 0 || c < 0 || static_cast<size_t>(band) >= a.size()) return nullptr;
  auto& plane = a[static_cast<size_t>(band)];
  if (static_cast<size_t>(r) >= plane.size()) return nullptr;
  auto& row = plane[static_cast<size_t>(r)];
  if (static_cast<size_t>(c) >= row.size()) return nullptr;
  return &row[static_cast<size_t>(c)];
}

// The same test for two-level tables. Conection and er_type are indexed by source and receiver,
// tdlf_data by band and subsystem.
template <class T>
auto Cell2(T& t, int r, int c) -> decltype(&t[0][0]) {
  if (r < 0 || c < 0 || static_cast<size_t>(r) >= t.size()) return nullptr;
  auto& row = t[static_cast<size_t>(r)];
  if (static_cast<size_t>(c) >= row.size()) return nullptr;
  return &row[static_cast<size_t>(c)];
}

// Swaps the indices: ie is [band][input][case], m is [case][input]. The matrix is never resized,
// so its own size limits what is filled; an entry absent from ie becomes 0.0.
void InputPlane(const Array3D& ie, size_t inputs, size_t cases, Matrix& m, int band) {
  for (size_t c = 0; c < cases && c < m.size(); ++c)
    for (size_t i = 0; i < inputs && i < m[c].size(); ++i) {
      const double* v = Cell(ie, band, static_cast<int>(i), static_cast<int>(c));
      m[c][i] = v ? *v : 0.0;
    }
}

}  // namespace

CQELSOModelInfo::CQELSOModelInfo(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOModelInfo::CQELSOModelInfo() : CQELSOModelInfo(nullptr) {}
CQELSOModelInfo::~CQELSOModelInfo() = default;

// The sequence of calls is the archive's format, for storing and loading alike. Moving, adding or
// removing one makes existing archives unreadable unless the schema number is raised and the old
// layout handled.
void CQELSOModelInfo::Serialize(CArchive& ar) {
  for (auto* list : {&SSList, &STList, &SIPList, &ACList, &AIPList, &FreqList, &TargetList,
                     &IPFileList, &PanelList}) {
    if (ar.IsStoring())
      ar.WriteStringList(*list);
    else
      ar.ReadStringList(*list);
  }
  SerializeIntArray(ar, LRIndexList);
  SerializeDoubleArray(ar, MassList);
  SerializeDoubleArray(ar, VolumeList);
  SerializeIntTable2D(ar, Conection);
  SerializeIntTable2D(ar, er_type);
  SerializeTable2D(ar, tdlf_data);
  SerializeArray3D(ar, er_data);
  SerializeArray3D(ar, max_clf);
  SerializeArray3D(ar, TargetSpl);
  SerializeArray3D(ar, ie_ac);
  SerializeArray3D(ar, ie_st);
  CMElement::Serialize(ar);
}

// This position indexes er_data, max_clf, er_type, Conection and the columns of tdlf_data, so the
// order of SSList must not change once those are filled.
int CQELSOModelInfo::GetSubsystemIndex(const std::string& name) const {
  return FindInStringList(SSList, name);
}
// A position in ACList, which differs from the subsystem position and fits VolumeList only.
int CQELSOModelInfo::GetAcousticIndex(const std::string& name) const {
  return FindInStringList(ACList, name);
}

int CQELSOModelInfo::IsConnected(const std::string& a, const std::string& b) const {
  const int32_t* v = Cell2(Conection, GetSubsystemIndex(a), GetSubsystemIndex(b));
  return v ? *v : 0;
}

int CQELSOModelInfo::GetErType(const std::string& a, const std::string& b) const {
  const int32_t* v = Cell2(er_type, GetSubsystemIndex(a), GetSubsystemIndex(b));
  // -1 rather than 0, so an unknown pair reads like one without a measured ER.
  return v ? *v : -1;
}

double CQELSOModelInfo::GetEr(const std::string& a, const std::string& b, int band) const {
  const double* v = Cell(er_data, band, GetSubsystemIndex(a), GetSubsystemIndex(b));
  return v ? *v : 0.0;
}

void CQELSOModelInfo::SetEr(const std::string& a, const std::string& b, int band, double value) {
  if (double* v = Cell(er_data, band, GetSubsystemIndex(a), GetSubsystemIndex(b))) *v = value;
}

double CQELSOModelInfo::GetTdlf(const std::string& name, int band) const {
  // The band is the row here, although it comes last in the parameters.
  const double* v = Cell2(tdlf_data, band, GetSubsystemIndex(name));
  return v ? *v : 0.0;
}

void CQELSOModelInfo::SetTdlf(const std::string& name, double value, int band) {
  if (double* v = Cell2(tdlf_data, band, GetSubsystemIndex(name))) *v = value;
}

double CQELSOModelInfo::GetMaxClf(const std::string& a, const std::string& b, int band) const {
  const double* v = Cell(max_clf, band, GetSubsystemIndex(a), GetSubsystemIndex(b));
  return v ? *v : 0.0;
}

// The maximum CLF from x to y is ER(x, y) times the TDLF of the receiver y: 0.02 * 0.05 = 0.001.
// Call it again after changing either factor, as the correction stages do for each band.
void CQELSOModelInfo::UpdateMaxClfs(const std::vector<std::string>& x,
                                    const std::vector<std::string>& y, int band) {
  // Positions once, not per pair; an absent name reads 0.0 and is never written.
  std::vector<int> xs;
  xs.reserve(x.size());
  for (const std::string& nx : x) xs.push_back(GetSubsystemIndex(nx));
  for (const std::string& ny : y) {
    const int py = GetSubsystemIndex(ny);
    const double t = GetTdlf(ny, band);
    for (const int px : xs) {
      // Leaves the diagonal untouched, and also skips a pair in which both names are absent, as
      // both positions are then -1.
      if (px == py) continue;
      const double* er = Cell(er_data, band, px, py);
      double v = (er ? *er : 0.0) * t;
      // Written as a negated comparison so that a NaN is replaced by the floor too; every CLF
      // stored here is thus positive.
      if (!(v > kTinyClf)) v = kTinyClf;
      if (double* cell = Cell(max_clf, band, px, py)) *cell = v;
    }
  }
}

// A subsystem that is no cavity has volume 0.0, for which EnergyToSpl gives no finite level;
// callers have to test the result.
double CQELSOModelInfo::GetVolume(const std::string& name) const {
  const int i = GetAcousticIndex(name);
  return i >= 0 && static_cast<size_t>(i) < VolumeList.size() ? VolumeList[static_cast<size_t>(i)]
                                                              : 0.0;
}

double CQELSOModelInfo::GetTargetEnergy(int target, int inputCase, int band) const {
  const double* l = Cell(TargetSpl, band, target, inputCase);
  // A level of 0 dB or below counts as no level and gives zero energy. The size test is needed
  // because TargetSpl could have more rows than TargetList has names.
  if (!l || !(*l > 0.0) || static_cast<size_t>(target) >= TargetList.size()) return 0.0;
  return SplToEnergy(*l, GetVolume(TargetList[static_cast<size_t>(target)]));
}

void CQELSOModelInfo::GetAcousticInputPlane(Matrix& matrix, int band) const {
  InputPlane(ie_ac, AIPList.size(), IPFileList.size(), matrix, band);
}

void CQELSOModelInfo::GetStructureInputPlane(Matrix& matrix, int band) const {
  InputPlane(ie_st, SIPList.size(), IPFileList.size(), matrix, band);
}

double CQELSOModelInfo::GetFrequency(int band) const {
  if (band < 0 || static_cast<size_t>(band) >= FreqList.size()) return 0.0;
  std::string s;
  for (char c : FreqList[static_cast<size_t>(band)])
    if (c != ' ') s += c;
  // Locale-free: a label is always written with a decimal point.
  double v = 0.0;
  // Reads the leading number and ignores what follows: "1 000 Hz" has become "1000Hz" and gives
  // 1000. A label that does not start with a number leaves v at 0.0.
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::string CQELSOModelInfo::AddWaveSign(const std::string& name) {
  return Servers().GetBRIX(nullptr).AddWaveSign(name);
}

int CQELSOModelInfo::GetModelDataItem(int index, CZeCOM_BRIXModelData& item) {
  if (index < 0) return 0;
  CZeCOM_MElementList list;
  // The whole list is fetched on each call, so a loop over the items fetches it once per item.
  if (!Servers().GetBRIX(nullptr).GetBRIXModelData(list)) return 0;
  if (index >= list.GetSize()) return 0;
  list.GetItem(index, item);
  return 1;
}

// The squared pressure is E * rho*c^2 / V, taken relative to p0^2. For 1e-6 J in 1 m³ this is
// about 3.56e8, or 85.5 dB. Zero energy or zero volume gives an infinite or NaN result.
double EnergyToSpl(double energy, double volume) {
  return 10.0 * std::log10(energy * kRhoC2 / volume * kInvP0Squared);
}

// Solves the same relation for the energy: 85.5 dB in 1 m³ gives about 1e-6 J. The
// single-precision tenth makes the round trip close rather than exact.
double SplToEnergy(double level, double volume) {
  return std::pow(10.0, level * kTenthSingle) * kP0Squared * volume * kInvRhoC2;
}

}  // namespace qelso
