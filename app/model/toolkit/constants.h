// Values shared by the toolkit and the steps that call it. The single-precision factors are
// kept as float and widened where they meet double arithmetic, so their values are the
// float's exact ones (0.99f is 0.9900000095367432, not 0.99).
#pragma once

#include <cstdint>
#include <vector>

#include "app/model/project/arrays.h"

namespace qelso {

using Vector = std::vector<double>;
using FlagVector = std::vector<int32_t>;

// A loss factor that is practically zero but positive: decoupled or unidentified CLFs.
inline constexpr double kTinyClf = 1e-20;
// Marks an unconnected pair in a loss matrix.
inline constexpr double kAbsentClf = -1e-20;
// Above this a CLF counts as present.
inline constexpr double kPresentClf = 1e-15;
// The fill value when no usable positive entry exists, and the bound of the ones taken.
inline constexpr double kFillCap = 10000.0;
// Second limit of the steps that have no physical one.
inline constexpr double kNoLimit = 1e8;

// Share of a total damping loss factor that the CLFs leaving a subsystem may take.
inline constexpr float kClfShare = 0.99f;
// Convergence threshold of the coordinate search, in dB.
inline constexpr float kSearchTolerance = 0.01f;
// Factors of the steps' searches and corrections.
inline constexpr float kOneTenth = 0.1f;
inline constexpr float kTwoTenths = 0.2f;
inline constexpr float kGrowFactor = 1.2f;
inline constexpr float kGrowFactor121 = 1.21f;

static_assert(static_cast<double>(kClfShare) == 0.9900000095367432);
static_assert(static_cast<double>(kSearchTolerance) == 0.009999999776482582);
static_assert(static_cast<double>(kOneTenth) == 0.10000000149011612);
static_assert(static_cast<double>(kTwoTenths) == 0.20000000298023224);
static_assert(static_cast<double>(kGrowFactor) == 1.2000000476837158);
static_assert(static_cast<double>(kGrowFactor121) == 1.2100000381469727);

}  // namespace qelso
