#include "app/model/steps/exteriordclftdlf.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOExteriorDClfTDlf, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOExteriorDClfTDlf::CQELSOExteriorDClfTDlf(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOExteriorDClfTDlf::CQELSOExteriorDClfTDlf() : CQELSOExteriorDClfTDlf(nullptr) {}
CQELSOExteriorDClfTDlf::~CQELSOExteriorDClfTDlf() = default;

void CQELSOExteriorDClfTDlf::Serialize(CArchive& ar) {
  SerializeArrays(ar, {&etad0b});
  CMElement::Serialize(ar);
}

}  // namespace qelso
