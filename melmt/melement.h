// CMElement: the named tree node that every model class of the program derives from.
#pragma once

#include <string>
#include <vector>

#include "platform/archive/archive.h"

class CMElement : public CObject {
    DECLARE_SERIAL(CMElement)
public:
    // The parent is recorded only; AddChild of the parent makes the element its child.
    CMElement(const std::string& name, CMElement* parent, int typeId);
    ~CMElement() override;   // deletes the children
    CMElement(const CMElement&) = delete;
    CMElement& operator=(const CMElement&) = delete;

    // Takes ownership of child (null is ignored) and becomes its parent.
    void AddChild(CMElement* child);
    // First element of the type id among the children, depth first when recursive.
    CMElement* FindOne(int typeId, int recursive = 1) const;

    const std::string& GetName() const { return m_strName; }
    void SetName(const std::string& name) { m_strName = name; }
    int GetTypeId() const { return m_nTypeId; }
    void SetTypeId(int id) { m_nTypeId = id; }
    CMElement* GetParent() const { return m_pParent; }
    int GetChildCount() const { return static_cast<int>(m_children.size()); }
    CMElement* GetChild(int i) const;

    // Stored form: name (string), type id (32-bit), child count (count form), then
    // each child as an object record. Loading replaces the children.
    void Serialize(CArchive& ar) override;

protected:
    CMElement() = default;

private:
    std::string m_strName;
    int m_nTypeId = -1;
    CMElement* m_pParent = nullptr;
    std::vector<CMElement*> m_children;
};
