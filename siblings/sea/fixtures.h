// Truth models for tests, the demo and benchmarks. Loss factors come from textbook
// estimates (room and plate modal densities, radiation, joint and leak transmission) and
// every pair is made reciprocal: n_a eta_ab = n_b eta_ba.
#pragma once

#include <cstdint>

#include "siblings/sea/sea.h"

namespace sea {

// Twelve subsystems: three acoustic inputs (EngineBay, WheelHouse-L/R), five panels (Dash,
// Floor, Door-L/R, Roof), two targets (Cabin, the main one, and Trunk), two structure
// inputs (EngineMount, Strut); two load cases.
Model smallTruthModel();

// A vehicle body of about forty subsystems with mirror pairs on both sides.
Model vehicleModel();

// A stiff, lightly damped body of mirrored -L/-R subsystems in reverberant cavities: five
// acoustic inputs (EngineBay, WheelHouse-L/R, Exterior-L/R), two targets (Cabin, the main one,
// and Trunk), twenty bare panels with damping loss factors of 5e-4 to 1e-3 joined by long
// seams (up to 1 kHz every panel's strongest CLF exceeds its DLF and its CLFs sum to seven
// times its DLF or more) and two engine mounts as structure inputs; three load cases.
Model stiffModel();

// A random but well-conditioned model of n subsystems (n >= 4) for benchmarks.
Model largeModel(int n, std::uint64_t seed = 1);

}  // namespace sea
