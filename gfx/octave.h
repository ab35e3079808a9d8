// Frequency-band sets of ZeGfx25: the nominal one-third-octave (domain 0) and octave
// (domain 1) tables, a light manager that selects a contiguous range of a table
// (COctaveManager), a storable band record (CFreqInfo), a list of records
// (CFreqInfoList) and a manager that owns an editable, sorted list (COctaveManagerEx).
//
// Band k of a table spans [edge k, edge k + 1); a table has one edge more than centres.
// Other domain codes have no table.
//
// Stored forms (little-endian, no padding):
//   CFreqInfo          u8 version 0, f64 centre, f64 lower, f64 upper, u8 domain
//   CFreqInfoList      u8 version 0, i32 count n, n CFreqInfo forms without class tags
//   COctaveManagerEx   u8 version 0, i32 domain, i32 first index, i32 last index,
//                      i32 table count, then the CFreqInfoList form
// The version byte is not checked on reading.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gfx/zegfx_export.h"
#include "platform/archive/archive.h"

enum : int {
    GFX_DOMAIN_THIRD_OCTAVE = 0,
    GFX_DOMAIN_OCTAVE = 1,
};

// A range of a nominal band table, chosen by its first and last centre frequency.
// The tables are shared constants, never owned.
class ZEGFX_API COctaveManager {
public:
    // Both bounds must be exact centres of the domain's table, lower <= upper; a bound
    // that is not one leaves its index at -1 and the manager selects no band.
    COctaveManager(int domain, double lower, double upper);
    COctaveManager(const COctaveManager&) = default;
    COctaveManager& operator=(const COctaveManager&) = default;

    virtual ~COctaveManager();
    // Number of selected bands; 0 when a bound was not found or they are reversed.
    virtual int GetFreqCount() const;
    virtual double GetBandWidth(unsigned int i) const;
    virtual std::string GetFreqAsString(unsigned int i) const;
    // Centre and edges of band i of the range. Only the table's end limits i, so an
    // index past the range reads on into the table; outside the table: 0.0.
    virtual double GetFreq(unsigned int i) const;
    virtual double GetLowerFreq(unsigned int i) const;
    virtual double GetUpperFreq(unsigned int i) const;
    // First table index whose centre equals f exactly; -1 when none.
    virtual int GetIndex(double f) const;
    virtual int GetDomainType() const;

protected:
    // Table entry first + i, or -1 when that lies outside the table.
    long long TableIndex(unsigned int i) const;
    void SelectTable(int domain);

    int m_nDomain;
    int m_nFirst;
    int m_nLast;
    const double* m_pCenters;
    const double* m_pEdges;
    int m_nTableCount;
};

class CFreqInfo;
// Reads a new CFreqInfo object record (or null); declared here so that it is exported.
ZEGFX_API CArchive& operator>>(CArchive& ar, CFreqInfo*& p);

// One band: centre, lower and upper edge in hertz, domain code (255: none).
class ZEGFX_API CFreqInfo : public CObject {
    DECLARE_SERIAL(CFreqInfo)
public:
    CFreqInfo();
    CFreqInfo(double center, double lower, double upper, unsigned char domain);
    CFreqInfo(const CFreqInfo& other);
    ~CFreqInfo() override;

    void Serialize(CArchive& ar) override;

    virtual double GetCenterFreq() const;
    virtual double GetLowerFreq() const;
    virtual double GetUpperFreq() const;
    virtual unsigned char GetDomainType() const;
    // upper - lower truncated toward zero.
    virtual int GetBandWidth() const;
    virtual void SetCenterFreq(double f);
    virtual void SetLowerFreq(double f);
    virtual void SetUpperFreq(double f);
    virtual void SetDomainType(unsigned char domain);
    // lower <= f < upper.
    virtual bool IsContains(double f) const;
    // The three frequencies exactly equal and the same domain.
    virtual bool IsEqual(const CFreqInfo& other) const;
    virtual void Copy(const CFreqInfo& other);
    virtual CFreqInfo& operator=(const CFreqInfo& other);
    virtual bool operator==(const CFreqInfo& other) const;
    virtual bool operator!=(const CFreqInfo& other) const;

private:
    double m_dCenter;
    double m_dLower;
    double m_dUpper;
    unsigned char m_nDomain;
};

// Band records held by value. For an index outside the list the getters by index
// answer as a default record (0.0 everywhere, domain 255, width 0), and the element
// accessors throw std::out_of_range, so no caller error reads outside the array.
class ZEGFX_API CFreqInfoList : public CObject {
public:
    CFreqInfoList();
    CFreqInfoList(const CFreqInfoList& other);
    ~CFreqInfoList() override;

    void Serialize(CArchive& ar) override;

    // The array.
    int GetSize() const;
    int GetCount() const;
    bool IsEmpty() const;
    void SetSize(int n);
    void RemoveAll();
    const CFreqInfo& GetAt(int i) const;
    CFreqInfo& ElementAt(int i);
    const CFreqInfo& operator[](int i) const;
    CFreqInfo& operator[](int i);
    int Add(const CFreqInfo& item);
    // Removes item i; an index outside the list changes nothing.
    void RemoveAt(int i);

    virtual double GetCenterFreq(int i) const;
    virtual double GetLowerFreq(int i) const;
    virtual double GetUpperFreq(int i) const;
    virtual unsigned char GetDomainType(int i) const;
    virtual int GetBandWidth(int i) const;
    // First index whose field equals f exactly, else -1.
    virtual int GetIndexOfCenterFreq(double f) const;
    virtual int GetIndexOfLowerFreq(double f) const;
    virtual int GetIndexOfUpperFreq(double f) const;
    // First index whose band contains f, else -1.
    virtual int GetIndexOfContains(double f) const;
    virtual bool IsEqual(const CFreqInfoList& other) const;
    virtual void Copy(const CFreqInfoList& other);
    virtual CFreqInfoList& operator=(const CFreqInfoList& other);
    virtual bool operator==(const CFreqInfoList& other) const;
    virtual bool operator!=(const CFreqInfoList& other) const;
    // Exchange sorts by centre; items with equal centres are never exchanged with each
    // other, but the order as a whole is not stable.
    virtual void SortAsc();
    virtual void SortDesc();

private:
    // Item i, or a default record outside the list.
    const CFreqInfo& ItemOrNone(int i) const;
    template <class Field>
    int IndexOf(Field field, double f) const;
    // For each i and each later j, exchanges items i and j when exchange(centre i,
    // centre j) says so.
    void ExchangeSort(bool (*exchange)(double ci, double cj));

    std::vector<CFreqInfo> m_items;
};

// A manager that answers from its own sorted band list rather than from a table.
class ZEGFX_API COctaveManagerEx : public COctaveManager {
public:
    // No range, empty list.
    explicit COctaveManagerEx(int domain = 3);
    // The table's bands from lower to upper (both exact centres), sorted ascending.
    COctaveManagerEx(int domain, double lower, double upper);
    COctaveManagerEx(const COctaveManagerEx& other);
    // Null gives domain -1 and an empty list.
    explicit COctaveManagerEx(const COctaveManagerEx* other);
    // The other's bands as records, sorted ascending.
    explicit COctaveManagerEx(const COctaveManager& other);
    explicit COctaveManagerEx(const COctaveManager* other);
    ~COctaveManagerEx() override;

    // The getters by index answer from the list, as a default record outside it.
    int GetFreqCount() const override;
    // Item i's width truncated toward zero.
    double GetBandWidth(unsigned int i) const override;
    std::string GetFreqAsString(unsigned int i) const override;
    double GetFreq(unsigned int i) const override;
    double GetLowerFreq(unsigned int i) const override;
    double GetUpperFreq(unsigned int i) const override;
    int GetIndex(double f) const override;
    int GetDomainType() const override;

    virtual void Serialize(CArchive& ar);
    // Owned by the manager; item and list pointers stay valid until the list changes.
    virtual CFreqInfoList* GetFreqInfoList();
    // Item i, or null outside the list.
    virtual CFreqInfo* GetFreqInfo(unsigned int i);
    // The item whose centre equals f, or null.
    virtual CFreqInfo* GetFreqInfo(double f);
    // Appends a copy (duplicates allowed) and sorts ascending.
    virtual void AddFreqInfo(const CFreqInfo& info);
    virtual void AddFreqInfo(double center, double lower, double upper, unsigned char domain);
    // Removes item i (nothing when i is outside the list).
    virtual void RemoveFreqInfo(unsigned int i);
    // Removes the item whose centre equals f, if any.
    virtual void RemoveFreqInfo(double f);
    // Same domain and equal lists; indices and tables are not compared.
    virtual bool IsEqual(const COctaveManagerEx& other) const;
    virtual void Copy(const COctaveManagerEx& other);
    virtual COctaveManagerEx& operator=(const COctaveManagerEx& other);
    virtual bool operator==(const COctaveManagerEx& other) const;
    virtual bool operator!=(const COctaveManagerEx& other) const;

private:
    void CopyBands(const COctaveManager& other);

    std::unique_ptr<CFreqInfoList> m_pList;
};
