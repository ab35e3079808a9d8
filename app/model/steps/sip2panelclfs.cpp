#include "app/model/steps/sip2panelclfs.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOSip2PanelClfs, CMElement, VERSIONABLE_SCHEMA | 2)

CQELSOSip2PanelClfs::CQELSOSip2PanelClfs(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOSip2PanelClfs::CQELSOSip2PanelClfs() : CQELSOSip2PanelClfs(nullptr) {}
CQELSOSip2PanelClfs::~CQELSOSip2PanelClfs() = default;

void CQELSOSip2PanelClfs::Serialize(CArchive& ar) {
  // Schema 1 held mode 0 without er3.
  if (ar.GetObjectSchema() >= 2)
    SerializeModes(ar, {&etad3, &etag3, &er3});
  else
    SerializeArrays(ar, {&etad3[0], &etag3[0]});
  CMElement::Serialize(ar);
}

}  // namespace qelso
