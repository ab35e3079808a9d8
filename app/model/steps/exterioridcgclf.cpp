#include "app/model/steps/exterioridcgclf.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOExteriorIDCGClf, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOExteriorIDCGClf::CQELSOExteriorIDCGClf(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOExteriorIDCGClf::CQELSOExteriorIDCGClf() : CQELSOExteriorIDCGClf(nullptr) {}
CQELSOExteriorIDCGClf::~CQELSOExteriorIDCGClf() = default;

void CQELSOExteriorIDCGClf::Serialize(CArchive& ar) {
  SerializeArrays(ar, {&etag0a});
  CMElement::Serialize(ar);
}

}  // namespace qelso
