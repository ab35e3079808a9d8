// The dip filling of the exterior CLF dip step over frequency and its limits, on hand-made
// spectra; also under the sanitizers, for the short band lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/model/steps/exteriorclfdip.h"

namespace qelso {
namespace {

bool Near(double a, double b, double rel) {
  return std::abs(a - b) <= rel * std::max(std::abs(a), std::abs(b));
}

struct DipCase {
  const char* what;
  std::vector<double> in, want;
};

class DipFilling : public ::testing::TestWithParam<DipCase> {};

TEST_P(DipFilling, RaisesBandsBelowTheThreeBandLogMeanOnly) {
  const DipCase& c = GetParam();
  const int B = static_cast<int>(c.in.size());
  Matrix C = {{}, c.in};
  Vector F(c.in.size(), -7.0);
  CQELSOExteriorClfDip::FillDipsOverFrequency(C, B, 1, F);
  ASSERT_EQ(F.size(), c.want.size());
  for (size_t b = 0; b < F.size(); ++b) {
    EXPECT_FALSE(std::isnan(F[b])) << c.what << " " << b;
    EXPECT_TRUE(Near(F[b], c.want[b], 1e-14)) << c.what << " " << b << " " << F[b];
  }
}

// 10^(-1/3), 10^(4/3), 10^(-2/3).
constexpr double kM13 = 0.46415888336127786, kP43 = 21.544346900318832, kM23 = 0.21544346900318834;

INSTANTIATE_TEST_SUITE_P(
    Cases, DipFilling,
    ::testing::Values(
        DipCase{"one low band between high ones", {1, 0.1, 1, 1}, {1, kM13, 1, 1}},
        // The mean of a rising neighbourhood lies above its middle and its first band.
        DipCase{"rising", {1, 10, 1000}, {kP43, kP43, 1000}},
        DipCase{"last band against the last three", {1, 1, 1, 0.01}, {1, 1, 1, kM23}},
        DipCase{"equal values stay", {1e-20, 1e-20, 1e-20}, {1e-20, 1e-20, 1e-20}},
        DipCase{"two bands stay", {1, 0.1}, {1, 0.1}}, DipCase{"one band stays", {0.1}, {0.1}},
        DipCase{"no band", {}, {}},
        // Windows holding a value that is not positive keep their values.
        DipCase{"zero", {1, 0, 1, 1}, {1, 0, 1, 1}},
        DipCase{"negative beside a dip", {1, -1, 1, 1, 0.01, 1}, {1, -1, 1, 1, kM23, 1}}));

TEST(DipFillingWithLimits, ClampsEachBandToTheMaximumClfAndTheSecondLimit) {
  // The dip of rows 0 and 1 is raised to 10^(-11/3) = 2.15e-4; row 0's limit in that band
  // is 1e-4. Row 2 lies above 1e8 x 0.99f everywhere.
  const Matrix C = {{1e-3, 1e-5, 1e-3}, {1e-3, 1e-5, 1e-3}, {2e8, 3e8, 2e8}};
  const Matrix U1 = {{1, 1e-4, 1}, {1, 1, 1}, {1e9, 1e9, 1e9}};
  const Matrix U2(3, Vector(3, 1e8));
  Matrix Y(3, Vector(3));
  CQELSOExteriorClfDip::FillClfDipsWithLimits(C, U1, U2, 3, 3, Y);
  EXPECT_EQ(Y[0], Vector({1e-3, 1e-4, 1e-3}));
  EXPECT_EQ(Y[1][0], 1e-3);
  EXPECT_TRUE(Near(Y[1][1], 2.1544346900318823e-4, 1e-14)) << Y[1][1];
  EXPECT_EQ(Y[1][2], 1e-3);
  for (double v : Y[2]) EXPECT_EQ(v, 1e8 * 0.9900000095367432);
}

}  // namespace
}  // namespace qelso
