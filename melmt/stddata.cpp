/*
 * Stores small values tagged with an id, and lists of them that either own their items or merely
 * refer to them. Each value class writes its base part first and then its value, and reads in the
 * same order. The list's owner flag decides whether DeleteAll frees the items or only forgets
 * them.
 */
#include "melmt/stddata.h"

IMPLEMENT_SERIAL(CZeStdData, CObject, VERSIONABLE_SCHEMA | 1)
IMPLEMENT_SERIAL(CZeStdIntData, CZeStdData, VERSIONABLE_SCHEMA | 1)
IMPLEMENT_SERIAL(CZeStdUIntData, CZeStdData, VERSIONABLE_SCHEMA | 1)
IMPLEMENT_SERIAL(CZeStdStringData, CZeStdData, VERSIONABLE_SCHEMA | 1)
IMPLEMENT_SERIAL(CZeStdDataList, CObject, VERSIONABLE_SCHEMA | 1)

void CZeStdData::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << static_cast<int32_t>(m_nId);
    } else {
        int32_t id;
        ar >> id;
        m_nId = id;
    }
}

void CZeStdIntData::Serialize(CArchive& ar)
{
    CZeStdData::Serialize(ar);
    if (ar.IsStoring()) {
        ar << static_cast<int32_t>(m_nValue);
    } else {
        int32_t v;
        ar >> v;
        m_nValue = v;
    }
}

void CZeStdUIntData::Serialize(CArchive& ar)
{
    CZeStdData::Serialize(ar);
    if (ar.IsStoring()) {
        ar << static_cast<uint32_t>(m_nValue);
    } else {
        uint32_t v;
        ar >> v;
        m_nValue = v;
    }
}

void CZeStdStringData::Serialize(CArchive& ar)
{
    CZeStdData::Serialize(ar);
    if (ar.IsStoring())
        ar << m_strValue;
    else
        ar >> m_strValue;
}

CZeStdDataList::~CZeStdDataList() { DeleteAll(); }

void CZeStdDataList::Add(CZeStdData* item)
{
    // Null never enters the list, so the loops can use the items unchecked.
    if (item)
        m_items.push_back(item);
}

CZeStdData* CZeStdDataList::GetAt(int i) const
{
    if (i < 0 || i >= GetSize())
        return nullptr;
    return m_items[static_cast<size_t>(i)];
}

CZeStdData* CZeStdDataList::GetData(int id, int n) const
{
    if (n < 0)
        return nullptr;
    for (CZeStdData* d : m_items) {
        // n counts down only on items whose id matches: with ids 5, 7, 5, asking for id 5 and n =
        // 1 returns the third item.
        if (d->GetId() == id && n-- == 0)
            return d;
    }
    return nullptr;
}

int CZeStdDataList::GetDataList(int id, CZeStdDataList& out) const
{
    // Emptied under its old flag first, so items it owned are freed; only then does it become a
    // list of borrowed pointers, valid while this list keeps the items.
    out.DeleteAll();
    out.m_bOwner = false;
    for (CZeStdData* d : m_items) {
        if (d->GetId() == id)
            out.m_items.push_back(d);
    }
    return out.GetSize();
}

void CZeStdDataList::DeleteAll()
{
    if (m_bOwner) {
        for (CZeStdData* d : m_items)
            delete d;
    }
    m_items.clear();
}

void CZeStdDataList::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar.WriteCount(m_items.size());
        for (const CZeStdData* d : m_items)
            ar.WriteObject(d);
        return;
    }
    DeleteAll();
    // Set after the old items are gone, because the objects read below are new and belong to this
    // list even if it only borrowed before.
    m_bOwner = true;
    const uint32_t n = ar.ReadCount();
    for (uint32_t i = 0; i < n; ++i)
        Add(ar.ReadObjectOf<CZeStdData>());
}
