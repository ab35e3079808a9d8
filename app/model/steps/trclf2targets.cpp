#include "app/model/steps/trclf2targets.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOTrCLF2Targets, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOTrCLF2Targets::CQELSOTrCLF2Targets(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOTrCLF2Targets::CQELSOTrCLF2Targets() : CQELSOTrCLF2Targets(nullptr) {}
CQELSOTrCLF2Targets::~CQELSOTrCLF2Targets() = default;

void CQELSOTrCLF2Targets::Serialize(CArchive& ar) {
  SerializeArrays(ar, {&etad1, &etag1, &tr_aip1, &tr_tar1});
  CMElement::Serialize(ar);
}

}  // namespace qelso
