#include "app/model/steps/a2snegativeclffix.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOA2SNegativeClfFix, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOA2SNegativeClfFix::CQELSOA2SNegativeClfFix(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOA2SNegativeClfFix::CQELSOA2SNegativeClfFix() : CQELSOA2SNegativeClfFix(nullptr) {}
CQELSOA2SNegativeClfFix::~CQELSOA2SNegativeClfFix() = default;

void CQELSOA2SNegativeClfFix::Serialize(CArchive& ar) {
  SerializeArrays(ar, {&etad5a, &etag5a, &eta5a});
  CMElement::Serialize(ar);
}

}  // namespace qelso
