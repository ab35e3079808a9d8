#include "app/model/steps/editerdatabase.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOEditERDatabase, CMElement, VERSIONABLE_SCHEMA | 1)

CQELSOEditERDatabase::CQELSOEditERDatabase(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOEditERDatabase::CQELSOEditERDatabase() : CQELSOEditERDatabase(nullptr) {}
CQELSOEditERDatabase::~CQELSOEditERDatabase() = default;

void CQELSOEditERDatabase::Serialize(CArchive& ar) {
  CMElement::Serialize(ar);
}

}  // namespace qelso
