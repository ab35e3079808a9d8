#include "app/model/steps/radclfdip.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSORadClfDip, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSORadClfDip::CQELSORadClfDip(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSORadClfDip::CQELSORadClfDip() : CQELSORadClfDip(nullptr) {}
CQELSORadClfDip::~CQELSORadClfDip() = default;

void CQELSORadClfDip::Serialize(CArchive& ar) {
  SerializeArrays(ar, {&etad4a, &etag4a, &eta_rad4a});
  CMElement::Serialize(ar);
}

}  // namespace qelso
