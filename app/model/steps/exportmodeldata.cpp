#include "app/model/steps/exportmodeldata.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOExportModelData, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOExportModelData::CQELSOExportModelData(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOExportModelData::CQELSOExportModelData() : CQELSOExportModelData(nullptr) {}
CQELSOExportModelData::~CQELSOExportModelData() = default;

void CQELSOExportModelData::Serialize(CArchive& ar) {
  SerializeArrays(ar, {&ml_aip7, &ml_tar7, &eta_rad7});
  CMElement::Serialize(ar);
}

}  // namespace qelso
