#include "app/model/steps/radclfs.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSORadClfs, CMElement, VERSIONABLE_SCHEMA | 2)

CQELSORadClfs::CQELSORadClfs(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSORadClfs::CQELSORadClfs() : CQELSORadClfs(nullptr) {}
CQELSORadClfs::~CQELSORadClfs() = default;

void CQELSORadClfs::Serialize(CArchive& ar) {
  // Schema 1 held mode 0 without eta4.
  if (ar.GetObjectSchema() >= 2)
    SerializeModes(ar, {&etad4, &etag4, &eta_rad4, &eta4});
  else
    SerializeArrays(ar, {&etad4[0], &etag4[0], &eta_rad4[0]});
  CMElement::Serialize(ar);
}

}  // namespace qelso
