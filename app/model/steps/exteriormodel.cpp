#include "app/model/steps/exteriormodel.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOExteriorModel, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOExteriorModel::CQELSOExteriorModel(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOExteriorModel::CQELSOExteriorModel() : CQELSOExteriorModel(nullptr) {}
CQELSOExteriorModel::~CQELSOExteriorModel() = default;

void CQELSOExteriorModel::Serialize(CArchive& ar) {
  SerializeArrays(ar, {&etad0, &etag0, &eta0});
  CMElement::Serialize(ar);
}

}  // namespace qelso
