/*
 * Describes the octave and third-octave bands between two centre frequencies. The base manager
 * holds only a window of indexes into constant tables of centres and edges, while COctaveManagerEx
 * copies that window into its own list of CFreqInfo records, which can then be edited, compared
 * and stored. From then on the derived manager's band getters answer from the list, which is
 * sorted by centre when it is built and after AddFreqInfo. Centre lookups compare doubles exactly,
 * so callers must pass the nominal values.
 */
#include "gfx/octave.h"

#include <cmath>
#include <limits>
#include <utility>

#include "gfx/gfxutil.h"

namespace {

// Band k has centre kThirdCenters[k] and runs from kThirdEdges[k] to kThirdEdges[k + 1], which is
// why the edge table has one entry more. At k = 29 that is 1000 with edges 891 and 1122.
constexpr double kThirdCenters[43] = {
    1.25, 1.6,  2,    2.5,  3.15, 4,    5,    6.3,  8,     10,    12.5,  16,    20,   25,   31.5,
    40,   50,   63,   80,   100,  125,  160,  200,  250,   315,   400,   500,   630,  800,  1000,
    1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000,  10000, 12500, 16000, 20000};
constexpr double kThirdEdges[44] = {
    1.12, 1.4,  1.8,  2.24, 2.8,  3.55, 4.5,  5.6,  7.1,   9,     11.2,  14.1,  17.8,  22.4, 28.2,
    35.5, 44.7, 56.2, 70.8, 89.1, 112,  141,  178,  224,   282,   355,   447,   562,   708,  891,
    1122, 1413, 1778, 2239, 2818, 3548, 4467, 5623, 7079,  8913,  11220, 14130, 17780, 22390};
constexpr double kOctaveCenters[14] = {2,   4,   8,    16,   31.5, 63,   125,
                                       250, 500, 1000, 2000, 4000, 8000, 16000};
// Same layout as the third-octave tables: at k = 9 the centre 1000 lies between 710 and 1420.
constexpr double kOctaveEdges[15] = {1,   3,   6,    11,   22,   44,   88,   177,
                                     355, 710, 1420, 2840, 5680, 11360, 22720};

// A record's stored form: version byte, 3 doubles and the domain.
constexpr size_t kFreqInfoBytes = 1 + 3 * sizeof(double) + 1;

}  // namespace

// ---------------------------------------------------------------------------
// COctaveManager

COctaveManager::COctaveManager(int domain, double lower, double upper)
    : m_nDomain(domain), m_nFirst(-1), m_nLast(-1), m_pCenters(nullptr), m_pEdges(nullptr),
      m_nTableCount(0)
{
    // The table must be chosen before the lookups that search it. In the third-octave table 100
    // and 1000 give indexes 19 and 29. GetIndex is this class's table search here even while a
    // COctaveManagerEx is being built, whose list does not exist yet.
    SelectTable(domain);
    m_nFirst = GetIndex(lower);
    m_nLast = GetIndex(upper);
}

COctaveManager::~COctaveManager() = default;

// The pointers refer to static tables that the manager does not own. An unknown domain leaves them
// null, so no centre is found and the window stays empty.
void COctaveManager::SelectTable(int domain)
{
    switch (domain) {
    case GFX_DOMAIN_THIRD_OCTAVE:
        m_pCenters = kThirdCenters;
        m_pEdges = kThirdEdges;
        m_nTableCount = 43;
        break;
    case GFX_DOMAIN_OCTAVE:
        m_pCenters = kOctaveCenters;
        m_pEdges = kOctaveEdges;
        m_nTableCount = 14;
        break;
    default:
        m_pCenters = nullptr;
        m_pEdges = nullptr;
        m_nTableCount = 0;
        break;
    }
}

// Turns a band number counted from the lower bound into a table index, or -1. The limit is the end
// of the table rather than m_nLast, so callers stay inside the window by keeping i below
// GetFreqCount.
long long COctaveManager::TableIndex(unsigned int i) const
{
    if (m_pCenters == nullptr || m_pEdges == nullptr || m_nFirst < 0)
        return -1;
    // Added in 64 bits because int plus unsigned would wrap: with m_nFirst 1, an i of 4294967295
    // would come out as 0 and pass for a valid band.
    const long long index = static_cast<long long>(m_nFirst) + i;
    return index < m_nTableCount ? index : -1;
}

// Both ends count, so indexes 19 to 29 are 11 bands. An upper centre that was not found leaves
// m_nLast at -1 and so gives 0, as does a reversed pair.
int COctaveManager::GetFreqCount() const
{
    if (m_nFirst < 0 || m_nLast < m_nFirst)
        return 0;
    return m_nLast - m_nFirst + 1;
}

double COctaveManager::GetBandWidth(unsigned int i) const
{
    return GetUpperFreq(i) - GetLowerFreq(i);
}

std::string COctaveManager::GetFreqAsString(unsigned int i) const
{
    const long long k = TableIndex(i);
    if (k < 0)
        return std::string();
    return CGfxUtil::GetManipulatedFrequencyString(m_pCenters[k]);
}

double COctaveManager::GetFreq(unsigned int i) const
{
    const long long k = TableIndex(i);
    return k < 0 ? 0.0 : m_pCenters[k];
}

double COctaveManager::GetLowerFreq(unsigned int i) const
{
    const long long k = TableIndex(i);
    return k < 0 ? 0.0 : m_pEdges[k];
}

double COctaveManager::GetUpperFreq(unsigned int i) const
{
    const long long k = TableIndex(i);
    return k < 0 ? 0.0 : m_pEdges[k + 1];
}

// Returns a position in the whole table, not one counted from m_nFirst as the getters take it.
int COctaveManager::GetIndex(double f) const
{
    if (m_pCenters == nullptr)
        return -1;
    for (int k = 0; k < m_nTableCount; ++k) {
        if (m_pCenters[k] == f)
            return k;
    }
    return -1;
}

int COctaveManager::GetDomainType() const
{
    return m_nDomain;
}

// ---------------------------------------------------------------------------
// CFreqInfo

IMPLEMENT_SERIAL(CFreqInfo, CObject, VERSIONABLE_SCHEMA | 0)

CFreqInfo::CFreqInfo() : m_dCenter(0.0), m_dLower(0.0), m_dUpper(0.0), m_nDomain(255) {}

CFreqInfo::CFreqInfo(double center, double lower, double upper, unsigned char domain)
    : m_dCenter(center), m_dLower(lower), m_dUpper(upper), m_nDomain(domain)
{
}

CFreqInfo::CFreqInfo(const CFreqInfo& other)
    : CObject(), m_dCenter(other.m_dCenter), m_dLower(other.m_dLower),
      m_dUpper(other.m_dUpper), m_nDomain(other.m_nDomain)
{
}

CFreqInfo::~CFreqInfo() = default;

void CFreqInfo::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // Order and widths fix the stored form: 1 + 3 * 8 + 1 = 26 bytes, which kFreqInfoBytes
        // must match because the list uses it to check its count.
        ar << uint8_t(0) << m_dCenter << m_dLower << m_dUpper << uint8_t(m_nDomain);
    } else {
        // Read whole before anything changes, so a short archive leaves the record.
        uint8_t version = 0;
        double center = 0.0, lower = 0.0, upper = 0.0;
        uint8_t domain = 0;
        ar >> version >> center >> lower >> upper >> domain;
        m_dCenter = center;
        m_dLower = lower;
        m_dUpper = upper;
        m_nDomain = domain;
    }
}

double CFreqInfo::GetCenterFreq() const { return m_dCenter; }
double CFreqInfo::GetLowerFreq() const { return m_dLower; }
double CFreqInfo::GetUpperFreq() const { return m_dUpper; }
unsigned char CFreqInfo::GetDomainType() const { return m_nDomain; }

// Edges 891 and 1122 give 231, but 2.8 and 3.55 give 0. COctaveManagerEx reports this whole
// number, whereas the base manager returns the fractional difference.
int CFreqInfo::GetBandWidth() const
{
    // Truncated toward zero; a width beyond the int range (or NaN) saturates instead of
    // being undefined.
    const double w = std::trunc(m_dUpper - m_dLower);
    // NaN has to be caught first: both range tests below are false for it, so it would reach the
    // cast.
    if (std::isnan(w))
        return 0;
    if (w >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (w <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(w);
}

void CFreqInfo::SetCenterFreq(double f) { m_dCenter = f; }
void CFreqInfo::SetLowerFreq(double f) { m_dLower = f; }
void CFreqInfo::SetUpperFreq(double f) { m_dUpper = f; }
void CFreqInfo::SetDomainType(unsigned char domain) { m_nDomain = domain; }

// The upper edge is excluded, so a frequency on a shared edge falls in one band only: 1122 belongs
// to the band from 1122 to 1413, not to the one from 891 to 1122.
bool CFreqInfo::IsContains(double f) const
{
    return m_dLower <= f && f < m_dUpper;
}

bool CFreqInfo::IsEqual(const CFreqInfo& other) const
{
    return m_dCenter == other.m_dCenter && m_dLower == other.m_dLower &&
           m_dUpper == other.m_dUpper && m_nDomain == other.m_nDomain;
}

void CFreqInfo::Copy(const CFreqInfo& other)
{
    m_dCenter = other.m_dCenter;
    m_dLower = other.m_dLower;
    m_dUpper = other.m_dUpper;
    m_nDomain = other.m_nDomain;
}

CFreqInfo& CFreqInfo::operator=(const CFreqInfo& other)
{
    Copy(other);
    return *this;
}

bool CFreqInfo::operator==(const CFreqInfo& other) const { return IsEqual(other); }
bool CFreqInfo::operator!=(const CFreqInfo& other) const { return !IsEqual(other); }

// ---------------------------------------------------------------------------
// CFreqInfoList

CFreqInfoList::CFreqInfoList() = default;
CFreqInfoList::CFreqInfoList(const CFreqInfoList& other) : CObject(), m_items(other.m_items) {}
CFreqInfoList::~CFreqInfoList() = default;

void CFreqInfoList::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << uint8_t(0) << static_cast<int32_t>(m_items.size());
        for (CFreqInfo& item : m_items)
            item.Serialize(ar);
        return;
    }
    uint8_t version = 0;
    int32_t n = 0;
    ar >> version >> n;
    // A negative count would turn into a huge size in the casts below.
    if (n < 0)
        throw CArchiveException(CArchiveException::generic,
                                "band list: negative item count " + std::to_string(n));
    // Hands the archive the count and the bytes each record takes before memory is allocated for
    // them.
    ar.CheckCount(static_cast<uint64_t>(n), kFreqInfoBytes);
    // Read whole before the list changes, so a short archive leaves it as it was.
    std::vector<CFreqInfo> items(static_cast<size_t>(n));
    for (CFreqInfo& item : items)
        item.Serialize(ar);
    // The swap cannot fail halfway, and the old records are freed with the local vector.
    m_items.swap(items);
}

int CFreqInfoList::GetSize() const { return static_cast<int>(m_items.size()); }
int CFreqInfoList::GetCount() const { return GetSize(); }
bool CFreqInfoList::IsEmpty() const { return m_items.empty(); }

// Growing appends default records (zero frequencies, domain 255), shrinking drops records from the
// end, and zero or a negative n empties the list.
void CFreqInfoList::SetSize(int n)
{
    m_items.resize(n > 0 ? static_cast<size_t>(n) : 0);
}

void CFreqInfoList::RemoveAll() { m_items.clear(); }
// at() takes the index as unsigned, so a negative one is out of range as well.
const CFreqInfo& CFreqInfoList::GetAt(int i) const { return m_items.at(static_cast<size_t>(i)); }
CFreqInfo& CFreqInfoList::ElementAt(int i) { return m_items.at(static_cast<size_t>(i)); }
const CFreqInfo& CFreqInfoList::operator[](int i) const { return GetAt(i); }
CFreqInfo& CFreqInfoList::operator[](int i) { return ElementAt(i); }

// Appends without sorting or looking for duplicates; the result is the new record's index until
// the list is reordered.
int CFreqInfoList::Add(const CFreqInfo& item)
{
    m_items.push_back(item);
    return GetSize() - 1;
}

void CFreqInfoList::RemoveAt(int i)
{
    if (i >= 0 && i < GetSize())
        m_items.erase(m_items.begin() + i);
}

// Lets the indexed getters answer a bad index with zeros and domain 255 instead of throwing as
// GetAt does. The shared record is static, so the returned reference stays valid.
const CFreqInfo& CFreqInfoList::ItemOrNone(int i) const
{
    static const CFreqInfo none;
    return i >= 0 && i < GetSize() ? m_items[static_cast<size_t>(i)] : none;
}

double CFreqInfoList::GetCenterFreq(int i) const { return ItemOrNone(i).GetCenterFreq(); }
double CFreqInfoList::GetLowerFreq(int i) const { return ItemOrNone(i).GetLowerFreq(); }
double CFreqInfoList::GetUpperFreq(int i) const { return ItemOrNone(i).GetUpperFreq(); }
unsigned char CFreqInfoList::GetDomainType(int i) const { return ItemOrNone(i).GetDomainType(); }
int CFreqInfoList::GetBandWidth(int i) const { return ItemOrNone(i).GetBandWidth(); }

// Field is a pointer to one of CFreqInfo's getters, so one search serves centre, lower and upper.
// The match is exact and the first one wins.
template <class Field>
int CFreqInfoList::IndexOf(Field field, double f) const
{
    for (size_t k = 0; k < m_items.size(); ++k) {
        if ((m_items[k].*field)() == f)
            return static_cast<int>(k);
    }
    return -1;
}

int CFreqInfoList::GetIndexOfCenterFreq(double f) const
{
    return IndexOf(&CFreqInfo::GetCenterFreq, f);
}

int CFreqInfoList::GetIndexOfLowerFreq(double f) const
{
    return IndexOf(&CFreqInfo::GetLowerFreq, f);
}

int CFreqInfoList::GetIndexOfUpperFreq(double f) const
{
    return IndexOf(&CFreqInfo::GetUpperFreq, f);
}

// Bands added by hand may overlap; the first one in list order is then returned.
int CFreqInfoList::GetIndexOfContains(double f) const
{
    for (size_t k = 0; k < m_items.size(); ++k) {
        if (m_items[k].IsContains(f))
            return static_cast<int>(k);
    }
    return -1;
}

// Order matters: the same bands in a different sequence are not equal.
bool CFreqInfoList::IsEqual(const CFreqInfoList& other) const
{
    if (m_items.size() != other.m_items.size())
        return false;
    for (size_t k = 0; k < m_items.size(); ++k) {
        if (!m_items[k].IsEqual(other.m_items[k]))
            return false;
    }
    return true;
}

void CFreqInfoList::Copy(const CFreqInfoList& other)
{
    m_items = other.m_items;
}

CFreqInfoList& CFreqInfoList::operator=(const CFreqInfoList& other)
{
    Copy(other);
    return *this;
}

bool CFreqInfoList::operator==(const CFreqInfoList& other) const { return IsEqual(other); }
bool CFreqInfoList::operator!=(const CFreqInfoList& other) const { return !IsEqual(other); }

// Settles position i by comparing it with each later record and swapping on request. Ascending,
// 500, 250, 125 becomes 250, 500, 125, then 125, 500, 250 and finally 125, 250, 500. Records with
// equal centres may change their relative order.
void CFreqInfoList::ExchangeSort(bool (*exchange)(double ci, double cj))
{
    const size_t n = m_items.size();
    // Written as i + 1 < n because n - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (exchange(m_items[i].GetCenterFreq(), m_items[j].GetCenterFreq()))
                std::swap(m_items[i], m_items[j]);
        }
    }
}

void CFreqInfoList::SortAsc()
{
    // Equal centres are not exchanged, but a NaN on either side is, since cj >= ci is then false.
    ExchangeSort([](double ci, double cj) { return !(cj >= ci); });
}

void CFreqInfoList::SortDesc()
{
    ExchangeSort([](double ci, double cj) { return cj > ci; });
}

// ---------------------------------------------------------------------------
// COctaveManagerEx

COctaveManagerEx::COctaveManagerEx(int domain)
    : COctaveManager(domain, 0.0, 0.0), m_pList(std::make_unique<CFreqInfoList>())
{
}

COctaveManagerEx::COctaveManagerEx(int domain, double lower, double upper)
    : COctaveManager(domain, lower, upper), m_pList(std::make_unique<CFreqInfoList>())
{
    // An unknown domain, a bound that is not a nominal centre or a reversed pair leaves the list
    // empty.
    if (m_pCenters == nullptr || m_nFirst < 0 || m_nLast < m_nFirst)
        return;
    for (int k = m_nFirst; k <= m_nLast; ++k)
        m_pList->Add(CFreqInfo(m_pCenters[k], m_pEdges[k], m_pEdges[k + 1],
                               static_cast<unsigned char>(domain)));
    m_pList->SortAsc();
}

COctaveManagerEx::COctaveManagerEx(const COctaveManagerEx& other) : COctaveManagerEx(&other) {}

// 0.0 is in neither table, so the base starts with an empty window, which is also the result for a
// null source.
COctaveManagerEx::COctaveManagerEx(const COctaveManagerEx* other)
    : COctaveManager(-1, 0.0, 0.0), m_pList(std::make_unique<CFreqInfoList>())
{
    if (other != nullptr)
        Copy(*other);
}

COctaveManagerEx::COctaveManagerEx(const COctaveManager& other) : COctaveManagerEx(&other) {}

COctaveManagerEx::COctaveManagerEx(const COctaveManager* other)
    : COctaveManager(-1, 0.0, 0.0), m_pList(std::make_unique<CFreqInfoList>())
{
    if (other != nullptr)
        CopyBands(*other);
}

// Rebuilds the base window from the source's first and last centres, then takes the bands
// themselves through its getters. It appends without clearing, so it relies on the fresh list of
// the constructor that calls it.
void COctaveManagerEx::CopyBands(const COctaveManager& other)
{
    const int count = other.GetFreqCount();
    // An empty source has no first or last band to ask for.
    const double lower = count > 0 ? other.GetFreq(0) : 0.0;
    const double upper = count > 0 ? other.GetFreq(static_cast<unsigned>(count - 1)) : 0.0;
    // Assigns the base part only; m_pList is untouched.
    static_cast<COctaveManager&>(*this) = COctaveManager(other.GetDomainType(), lower, upper);
    const unsigned char domain = static_cast<unsigned char>(other.GetDomainType());
    for (int i = 0; i < count; ++i) {
        const unsigned u = static_cast<unsigned>(i);
        m_pList->Add(CFreqInfo(other.GetFreq(u), other.GetLowerFreq(u), other.GetUpperFreq(u),
                               domain));
    }
    m_pList->SortAsc();
}

COctaveManagerEx::~COctaveManagerEx() = default;

int COctaveManagerEx::GetFreqCount() const { return m_pList->GetSize(); }

double COctaveManagerEx::GetBandWidth(unsigned int i) const
{
    return m_pList->GetBandWidth(static_cast<int>(i));
}

std::string COctaveManagerEx::GetFreqAsString(unsigned int i) const
{
    // Without this test the list's empty record would be formatted as a label for frequency 0.
    if (i >= static_cast<unsigned>(m_pList->GetSize()))
        return std::string();
    return CGfxUtil::GetManipulatedFrequencyString(m_pList->GetCenterFreq(static_cast<int>(i)));
}

double COctaveManagerEx::GetFreq(unsigned int i) const
{
    return m_pList->GetCenterFreq(static_cast<int>(i));
}

double COctaveManagerEx::GetLowerFreq(unsigned int i) const
{
    return m_pList->GetLowerFreq(static_cast<int>(i));
}

double COctaveManagerEx::GetUpperFreq(unsigned int i) const
{
    return m_pList->GetUpperFreq(static_cast<int>(i));
}

// Gives the position in the list, which the getters here accept: for third octaves from 100 to
// 1000, centre 1000 is at 10, where the base search gives 29.
int COctaveManagerEx::GetIndex(double f) const { return m_pList->GetIndexOfCenterFreq(f); }
int COctaveManagerEx::GetDomainType() const { return m_nDomain; }

void COctaveManagerEx::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The load branch reads these fields in the same order, and the list follows with a
        // version byte of its own.
        ar << uint8_t(0) << int32_t(m_nDomain) << int32_t(m_nFirst) << int32_t(m_nLast)
           << int32_t(m_nTableCount);
        m_pList->Serialize(ar);
        return;
    }
    uint8_t version = 0;
    int32_t domain = 0, first = 0, last = 0, count = 0;
    ar >> version >> domain >> first >> last >> count;
    CFreqInfoList list;
    list.Serialize(ar);
    // Read completely before anything changes, so a short archive leaves the manager
    // as it was. Tables are not stored: a loaded manager answers from its list alone.
    m_nDomain = domain;
    m_nFirst = first;
    m_nLast = last;
    m_nTableCount = count;
    // Table lookups in the base class test these pointers, so the loaded m_nTableCount cannot lead
    // them into a table.
    m_pCenters = nullptr;
    m_pEdges = nullptr;
    m_pList->Copy(list);
}

// The list stays owned by the manager. Changes made through this pointer are not sorted.
CFreqInfoList* COctaveManagerEx::GetFreqInfoList() { return m_pList.get(); }

// The pointer refers into the list's storage, so adding or removing bands can invalidate it, and
// sorting can put another band behind it. Setting a new centre through it does not sort the list
// again.
CFreqInfo* COctaveManagerEx::GetFreqInfo(unsigned int i)
{
    if (i >= static_cast<unsigned>(m_pList->GetSize()))
        return nullptr;
    return &m_pList->ElementAt(static_cast<int>(i));
}

// An int argument converts equally well to unsigned and to double, so callers must pass one of
// those types to choose between index and centre.
CFreqInfo* COctaveManagerEx::GetFreqInfo(double f)
{
    const int k = m_pList->GetIndexOfCenterFreq(f);
    return k < 0 ? nullptr : &m_pList->ElementAt(k);
}

// Sorting after each insertion keeps positions in ascending order, so indexes obtained earlier may
// now name another band. A band whose centre is already present is added a second time.
void COctaveManagerEx::AddFreqInfo(const CFreqInfo& info)
{
    m_pList->Add(info);
    m_pList->SortAsc();
}

void COctaveManagerEx::AddFreqInfo(double center, double lower, double upper,
                                   unsigned char domain)
{
    AddFreqInfo(CFreqInfo(center, lower, upper, domain));
}

// Removal keeps the remaining order, so no sort is needed; an index past the end does nothing.
void COctaveManagerEx::RemoveFreqInfo(unsigned int i)
{
    if (i < static_cast<unsigned>(m_pList->GetSize()))
        m_pList->RemoveAt(static_cast<int>(i));
}

void COctaveManagerEx::RemoveFreqInfo(double f)
{
    const int k = m_pList->GetIndexOfCenterFreq(f);
    if (k >= 0)
        m_pList->RemoveAt(k);
}

// The table window is left out, so a manager loaded from an archive, which has no tables, can
// still equal the one that was stored.
bool COctaveManagerEx::IsEqual(const COctaveManagerEx& other) const
{
    return m_nDomain == other.m_nDomain && m_pList->IsEqual(*other.m_pList);
}

void COctaveManagerEx::Copy(const COctaveManagerEx& other)
{
    if (&other == this)
        return;
    // Copying the table pointers is enough because the tables are static. The records are copied
    // into the existing list object, so a pointer from GetFreqInfoList remains valid.
    static_cast<COctaveManager&>(*this) = static_cast<const COctaveManager&>(other);
    m_pList->Copy(*other.m_pList);
}

COctaveManagerEx& COctaveManagerEx::operator=(const COctaveManagerEx& other)
{
    Copy(other);
    return *this;
}

bool COctaveManagerEx::operator==(const COctaveManagerEx& other) const { return IsEqual(other); }
bool COctaveManagerEx::operator!=(const COctaveManagerEx& other) const { return !IsEqual(other); }
