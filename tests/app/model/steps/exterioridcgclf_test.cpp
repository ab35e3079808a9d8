// The exterior IDCG CLF step: hand-derived deficits of a three-cavity model, and the step on
// the pipeline fixture.
#include <gtest/gtest.h>

#include <cmath>

#include "app/model/modelinfo/modelinfo.h"
#include "app/model/steps/exterioridcgclf.h"
#include "app/model/toolkit/toolkit.h"

namespace qelso {
namespace {

// Cavities A, B, C: A-B and B-C connected, A-C not. ER(x, y) = er[x][y].
void ThreeCavities(CQELSOModelInfo& mi) {
  mi.SSList = mi.ACList = mi.AIPList = {"A", "B", "C"};
  mi.FreqList = {"  100"};
  mi.Conection = {{1, 1, 0}, {1, 1, 1}, {0, 1, 1}};
  mi.er_type = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  mi.er_data = {{{1.0, 0.5, 0.1}, {0.4, 1.0, 0.3}, {0.05, 0.6, 1.0}}};
}

// Direct and global planes (receiver row, source column): TDLFs 0.02, 0.03, 0.04; CLFs
// B->A 0.004 + 0.001 (global), A->B 0.005, C->B 0.002, B->C 0.003; A-C absent.
const Matrix kDirect = {{0.02, -0.004, -1e-20}, {-0.005, 0.03, -0.002}, {-1e-20, -0.003, 0.04}};
const Matrix kGlobal = {{0.0, -0.001, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};

TEST(ExteriorIdcgClf, DeficitsOfUnconnectedPairsMatchTheHandDerivedBalance) {
  CQELSOModelInfo mi(nullptr);
  ThreeCavities(mi);
  const std::vector<int> aip = {0, 1, 2};
  struct Case {
    double allowanceDb;
    double clfCtoA;  // into A from C: f ER(C,A) 0.02 + ER(C,B) (-0.005) + ER(C,C) (-1e-20)
    double clfAtoC;  // into C from A: ER(A,A) (-1e-20) + ER(A,B) (-0.003) + f ER(A,C) 0.04
  };
  const double f10 = std::pow(10.0, 1.0000000149011612);  // 10 dB with the float 0.1
  const Case cases[] = {
      {0.0, 1e-20, 0.004 - 0.0015},                       // A's balance has no deficit
      {10.0, 0.001 * f10 - 0.003, 0.004 * f10 - 0.0015},  // the allowance opens one
      {-10.0, 1e-20, 1e-20},                              // and a negative one closes both
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allowanceDb);
    CStepRun run(1, 1);
    Matrix result(3, Vector(3, 7.0));
    CQELSOExteriorIDCGClf::SolveBand(run, mi, aip, kDirect, kGlobal, c.allowanceDb, 0, result);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(result[i][i], 0.0) << "diagonal " << i;
    // Connected pairs never take an indirect CLF.
    EXPECT_EQ(result[0][1], -1e-20);
    EXPECT_EQ(result[1][0], -1e-20);
    EXPECT_EQ(result[1][2], -1e-20);
    EXPECT_EQ(result[2][1], -1e-20);
    EXPECT_NEAR(-result[0][2], c.clfCtoA, 1e-15);
    EXPECT_NEAR(-result[2][0], c.clfAtoC, 1e-15);
    EXPECT_GT(-result[0][2], 0.0);
    EXPECT_GT(-result[2][0], 0.0);
  }
}

TEST(ExteriorIdcgClf, AllPairsConnectedGiveMinusTinyEverywhereOffTheDiagonal) {
  CQELSOModelInfo mi(nullptr);
  ThreeCavities(mi);
  mi.Conection = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  CStepRun run(1, 1);
  Matrix result(3, Vector(3, 7.0));
  CQELSOExteriorIDCGClf::SolveBand(run, mi, {0, 1, 2}, kDirect, kGlobal, 10.0, 0, result);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(result[i][j], i == j ? 0.0 : -1e-20) << i << j;
}

}  // namespace
}  // namespace qelso
