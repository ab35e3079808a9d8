// The stiff fixture has the shape that drives the identified loss factors to their limits:
// bare, lightly damped panels that lose far more through their seams than through their own
// damping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "siblings/sea/fixtures.h"
#include "siblings/sea/sea.h"

namespace {

using sea::Model;

bool isTarget(const Model& m, const std::string& name) {
  return std::count(m.targets.begin(), m.targets.end(), name) > 0;
}

TEST(StiffFixture, PanelsLoseSeveralTimesTheirDampingThroughTheirClfs) {
  const Model m = sea::stiffModel();
  int panels = 0, inputs = 0;
  for (int i = 0; i < m.size(); ++i) {
    const sea::Subsystem& s = m.subsystems[i];
    if (s.isAcoustic() && s.input) ++inputs;
    bool facesTarget = false;
    for (int j = 0; j < m.size(); ++j)
      facesTarget = facesTarget || (m.isConnected(i, j) && isTarget(m, m.subsystems[j].name));
    if (s.isAcoustic() || s.input || !facesTarget) continue;
    ++panels;
    for (int b = 0; b < m.bandCount; ++b) {
      const double dlf = s.dlf[b];
      EXPECT_TRUE(dlf >= 5e-4 && dlf <= 1e-3) << s.name << " band " << b << ": " << dlf;
      if (m.frequency(b) > 1000.0) continue;
      double sum = 0.0, strongest = 0.0;
      for (int j = 0; j < m.size(); ++j) {
        sum += m.clf(i, j, b);
        strongest = std::max(strongest, m.clf(i, j, b));
      }
      EXPECT_GT(strongest, dlf) << s.name << " band " << b;
      EXPECT_GE(sum, 7.0 * dlf) << s.name << " band " << b;
    }
  }
  EXPECT_EQ(panels, 20);
  EXPECT_GE(inputs, 3);
  EXPECT_FALSE(m.mainTarget.empty());
  EXPECT_LT(m.reciprocityError(), 1e-12);
}

// Every -L subsystem has its -R image with the same loss factors, so a mirrored excitation
// gives mirrored energies.
TEST(StiffFixture, MirrorPairsRespondSymmetrically) {
  const Model m = sea::stiffModel();
  auto mirror = [&](const std::string& n) {
    if (n.ends_with("-L")) return m.require(n.substr(0, n.size() - 2) + "-R");
    if (n.ends_with("-R")) return m.require(n.substr(0, n.size() - 2) + "-L");
    return m.require(n);
  };
  const sea::Solution a = sea::solve(m, m.unitPower(m.require("WheelHouse-L")));
  const sea::Solution b = sea::solve(m, m.unitPower(m.require("WheelHouse-R")));
  int pairs = 0;
  for (int i = 0; i < m.size(); ++i) {
    const int j = mirror(m.subsystems[i].name);
    pairs += j != i;
    for (int k = 0; k < m.bandCount; ++k) {
      ASSERT_GT(a.energy[k][i], 0.0);
      EXPECT_LT(std::abs(a.energy[k][i] - b.energy[k][j]) / a.energy[k][i], 1e-9)
          << m.subsystems[i].name << " band " << k;
    }
  }
  EXPECT_GE(pairs, 20);
}

}  // namespace
