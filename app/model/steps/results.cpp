#include "app/model/steps/results.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOResults, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOResults::CQELSOResults(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOResults::CQELSOResults() : CQELSOResults(nullptr) {}
CQELSOResults::~CQELSOResults() = default;

void CQELSOResults::Serialize(CArchive& ar) {
  CMElement::Serialize(ar);
}

}  // namespace qelso
