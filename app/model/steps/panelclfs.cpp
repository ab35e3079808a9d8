#include "app/model/steps/panelclfs.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOPanelClfs, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOPanelClfs::CQELSOPanelClfs(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOPanelClfs::CQELSOPanelClfs() : CQELSOPanelClfs(nullptr) {}
CQELSOPanelClfs::~CQELSOPanelClfs() = default;

void CQELSOPanelClfs::Serialize(CArchive& ar) {
  SerializeArrays(ar, {&etad2, &etag2, &eta2});
  CMElement::Serialize(ar);
}

}  // namespace qelso
