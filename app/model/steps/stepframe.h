// What the step elements share: their archive bodies and sheet names.
#pragma once

#include <array>
#include <initializer_list>
#include <string>

#include "app/model/project/arrays.h"
#include "melmt/melement.h"

namespace qelso {

// An array held once per mode by the two-mode steps.
using ModeArrays = std::array<Array3D, 2>;

// The arrays in order, each in the Array3D form.
void SerializeArrays(CArchive& ar, std::initializer_list<Array3D*> arrays);
// Two-mode form: a 32-bit mode count (always 2), then for mode 0 and mode 1 the arrays of
// that mode in order. A stored count other than 2 is a corrupt file.
void SerializeModes(CArchive& ar, std::initializer_list<ModeArrays*> arrays);

// "%s_%1d": the worksheet name of a two-mode step's array.
std::string MakeModeSheetName(const std::string& name, int mode);

}  // namespace qelso
