// The nested result arrays of the project tree. Every level has its own length, so an
// array may be ragged.
//
// Stored with plain 32-bit words (not the archive's counts):
//   Array3D     u32 bands; per band u32 rows; per row u32 n and n doubles
//   Table2D     u32 rows; per row u32 n and n doubles
//   IntTable2D  u32 rows; per row u32 n and n 32-bit ints
// An empty array is the single word 0. Loading sizes every level to the counts read.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/archive/archive.h"

namespace qelso {

using Matrix = std::vector<std::vector<double>>;     // [row][column]
using Array3D = std::vector<Matrix>;                 // [band][row][column]
using Table2D = std::vector<std::vector<double>>;    // [row][column]
using IntTable2D = std::vector<std::vector<int32_t>>;

// Store or load by the archive's direction. Loading checks each count against the bytes
// left and throws CArchiveException on short data.
void SerializeArray3D(CArchive& ar, Array3D& a);
void SerializeTable2D(CArchive& ar, Table2D& t);
void SerializeIntTable2D(CArchive& ar, IntTable2D& t);

// The archive's array forms of a flat list: a count (count form), then the raw values.
void SerializeIntArray(CArchive& ar, std::vector<int32_t>& v);
void SerializeDoubleArray(CArchive& ar, std::vector<double>& v);

// Sizes a to [bands][rows][columns], every value 0.
void SizeArray3D(Array3D& a, size_t bands, size_t rows, size_t columns);
// Whether a is [bands][rows][columns] in every band and row.
bool HasShape(const Array3D& a, size_t bands, size_t rows, size_t columns);

}  // namespace qelso
