#include "app/model/steps/cavity2panelclfs.h"

namespace qelso {

IMPLEMENT_SERIAL(CQELSOCavity2PanelClfs, CMElement, VERSIONABLE_SCHEMA | 4)

CQELSOCavity2PanelClfs::CQELSOCavity2PanelClfs(CMElement* parent) : CMElement(kElementName, parent, kTypeId) {}
CQELSOCavity2PanelClfs::CQELSOCavity2PanelClfs() : CQELSOCavity2PanelClfs(nullptr) {}
CQELSOCavity2PanelClfs::~CQELSOCavity2PanelClfs() = default;

void CQELSOCavity2PanelClfs::Serialize(CArchive& ar) {
  // Schema 1 held mode 0 of the first four arrays; schema 2 both modes of those; schema 3
  // added etad_tar2p5 and schema 4 etad_tar5.
  const uint32_t schema = ar.GetObjectSchema();
  if (schema < 2) {
    SerializeArrays(ar, {&etad_aip2p5[0], &etad_aip5[0], &etag_aip5[0], &tr_aip5[0]});
  } else if (schema == 2) {
    SerializeModes(ar, {&etad_aip2p5, &etad_aip5, &etag_aip5, &tr_aip5});
  } else if (schema == 3) {
    SerializeModes(ar, {&etad_aip2p5, &etad_aip5, &etag_aip5, &tr_aip5, &etad_tar2p5});
  } else {
    SerializeModes(ar, {&etad_aip2p5, &etad_aip5, &etag_aip5, &tr_aip5, &etad_tar2p5, &etad_tar5});
  }
  CMElement::Serialize(ar);
}

}  // namespace qelso
