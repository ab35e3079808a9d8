#include "app/model/steps/si2snegativeclffix.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOSI2SNegativeClfFix, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOSI2SNegativeClfFix::CQELSOSI2SNegativeClfFix(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOSI2SNegativeClfFix::CQELSOSI2SNegativeClfFix() : CQELSOSI2SNegativeClfFix(nullptr) {}
CQELSOSI2SNegativeClfFix::~CQELSOSI2SNegativeClfFix() = default;

void CQELSOSI2SNegativeClfFix::Serialize(CArchive& ar) {
  SerializeArrays(ar, {&etad3a, &etag3a, &eta3a});
  CMElement::Serialize(ar);
}

}  // namespace qelso
