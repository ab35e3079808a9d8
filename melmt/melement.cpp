/*
 * Keeps a tree of named elements in which each node owns its children and deletes them with
 * itself. AddChild is the one way into the child list and drops null, so the other methods use the
 * pointers unchecked. Loading rebuilds the subtree through it, which also sets the parent links,
 * as these are not stored.
 */
#include "melmt/melement.h"

IMPLEMENT_SERIAL(CMElement, CObject, VERSIONABLE_SCHEMA | 1)

CMElement::CMElement(const std::string& name, CMElement* parent, int typeId)
    : m_strName(name), m_nTypeId(typeId), m_pParent(parent)
{
}

CMElement::~CMElement()
{
    for (CMElement* c : m_children)
        delete c;
}

void CMElement::AddChild(CMElement* child)
{
    if (!child)
        return;
    child->m_pParent = this;
    m_children.push_back(child);
}

CMElement* CMElement::FindOne(int typeId, int recursive) const
{
    for (CMElement* c : m_children) {
        // A child is tested before its own subtree, and that subtree before the next sibling; the
        // element searched from is not tested itself.
        if (c->m_nTypeId == typeId)
            return c;
        if (recursive) {
            if (CMElement* found = c->FindOne(typeId, recursive))
                return found;
        }
    }
    return nullptr;
}

CMElement* CMElement::GetChild(int i) const
{
    if (i < 0 || i >= GetChildCount())
        return nullptr;
    return m_children[static_cast<size_t>(i)];
}

void CMElement::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << m_strName << static_cast<int32_t>(m_nTypeId);
        ar.WriteCount(m_children.size());
        for (const CMElement* c : m_children)
            ar.WriteObject(c);
        return;
    }
    int32_t id = 0;
    ar >> m_strName >> id;
    m_nTypeId = id;
    for (CMElement* c : m_children)
        delete c;
    m_children.clear();
    const uint32_t n = ar.ReadCount();
    for (uint32_t i = 0; i < n; ++i) {
        CMElement* child = nullptr;
        ar >> child;
        AddChild(child);
    }
}
