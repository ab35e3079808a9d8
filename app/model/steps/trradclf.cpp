#include "app/model/steps/trradclf.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOTrRadClf, CMElement, VERSIONABLE_SCHEMA | 2)

CQELSOTrRadClf::CQELSOTrRadClf(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOTrRadClf::CQELSOTrRadClf() : CQELSOTrRadClf(nullptr) {}
CQELSOTrRadClf::~CQELSOTrRadClf() = default;

void CQELSOTrRadClf::Serialize(CArchive& ar) {
  // Schema 1 had no etad_tar2p6.
  SerializeArrays(ar, {&etad_aip6, &etag_aip6, &tr_aip6, &tr_tar6, &etad_panel6, &etag_panel6,
                       &eta_rad6, &etad_aip2p6});
  if (ar.GetObjectSchema() >= 2) SerializeArray3D(ar, etad_tar2p6);
  SerializeArrays(ar, {&ei_aip, &ei_panel, &ei_tar});
  CMElement::Serialize(ar);
}

}  // namespace qelso
