// Typed values kept by integer id, and the list that holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/archive/archive.h"

// One value with an id. Stored form: id (32-bit), then the value of the derived class.
class CZeStdData : public CObject {
    DECLARE_SERIAL(CZeStdData)
public:
    explicit CZeStdData(int id) : m_nId(id) {}
    int GetId() const { return m_nId; }
    void SetId(int id) { m_nId = id; }
    void Serialize(CArchive& ar) override;

protected:
    CZeStdData() = default;

private:
    int m_nId = 0;
};

class CZeStdIntData : public CZeStdData {
    DECLARE_SERIAL(CZeStdIntData)
public:
    CZeStdIntData(int id, int value) : CZeStdData(id), m_nValue(value) {}
    int GetValue() const { return m_nValue; }
    void SetValue(int v) { m_nValue = v; }
    void Serialize(CArchive& ar) override;

protected:
    CZeStdIntData() = default;

private:
    int m_nValue = 0;
};

class CZeStdUIntData : public CZeStdData {
    DECLARE_SERIAL(CZeStdUIntData)
public:
    CZeStdUIntData(int id, unsigned value) : CZeStdData(id), m_nValue(value) {}
    unsigned GetValue() const { return m_nValue; }
    void SetValue(unsigned v) { m_nValue = v; }
    void Serialize(CArchive& ar) override;

protected:
    CZeStdUIntData() = default;

private:
    unsigned m_nValue = 0;
};

class CZeStdStringData : public CZeStdData {
    DECLARE_SERIAL(CZeStdStringData)
public:
    CZeStdStringData(int id, const std::string& value) : CZeStdData(id), m_strValue(value) {}
    const std::string& GetValue() const { return m_strValue; }
    void SetValue(const std::string& v) { m_strValue = v; }
    void Serialize(CArchive& ar) override;

protected:
    CZeStdStringData() = default;

private:
    std::string m_strValue;
};

// Ordered items. A list owns its items, except a list filled by GetDataList of another
// list, which only borrows them until it is refilled or cleared.
class CZeStdDataList : public CObject {
    DECLARE_SERIAL(CZeStdDataList)
public:
    CZeStdDataList() = default;
    ~CZeStdDataList() override;
    CZeStdDataList(const CZeStdDataList&) = delete;
    CZeStdDataList& operator=(const CZeStdDataList&) = delete;

    void Add(CZeStdData* item);   // takes ownership when this list owns its items
    int GetSize() const { return static_cast<int>(m_items.size()); }
    CZeStdData* GetAt(int i) const;
    // The n-th item (from 0) with that id, or null.
    CZeStdData* GetData(int id, int n = 0) const;
    // Fills out with borrowed pointers to every item of that id; returns their number.
    int GetDataList(int id, CZeStdDataList& out) const;
    // Deletes the owned items (a borrowing list only forgets them).
    void DeleteAll();
    bool IsOwner() const { return m_bOwner; }

    // Stored form: item count (count form), then each item as an object record.
    void Serialize(CArchive& ar) override;

private:
    std::vector<CZeStdData*> m_items;
    bool m_bOwner = true;
};

// Gives access to an owner's data list: one operation for reading, one for writing.
class IZeStdDataAccessor {
public:
    virtual ~IZeStdDataAccessor() = default;
    virtual const CZeStdDataList* GetDataListForRead() const = 0;
    virtual CZeStdDataList* GetDataListForWrite() = 0;
};
