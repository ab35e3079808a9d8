#include "app/model/steps/stepframe.h"

namespace qelso {

void SerializeArrays(CArchive& ar, std::initializer_list<Array3D*> arrays) {
  for (Array3D* a : arrays) SerializeArray3D(ar, *a);
}

void SerializeModes(CArchive& ar, std::initializer_list<ModeArrays*> arrays) {
  int32_t count = 2;
  if (ar.IsStoring()) {
    ar << count;
  } else {
    ar >> count;
    if (count != 2)
      throw CArchiveException(CArchiveException::generic,
                              "mode count " + std::to_string(count) + " where 2 is stored");
  }
  for (size_t m = 0; m < 2; ++m)
    for (ModeArrays* a : arrays) SerializeArray3D(ar, (*a)[m]);
}

std::string MakeModeSheetName(const std::string& name, int mode) {
  return name + "_" + std::to_string(mode);
}

}  // namespace qelso
