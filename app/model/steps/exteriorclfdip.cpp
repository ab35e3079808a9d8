#include "app/model/steps/exteriorclfdip.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOExteriorClfDip, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOExteriorClfDip::CQELSOExteriorClfDip(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOExteriorClfDip::CQELSOExteriorClfDip() : CQELSOExteriorClfDip(nullptr) {}
CQELSOExteriorClfDip::~CQELSOExteriorClfDip() = default;

void CQELSOExteriorClfDip::Serialize(CArchive& ar) {
  SerializeArrays(ar, {&etad0c});
  CMElement::Serialize(ar);
}

}  // namespace qelso
