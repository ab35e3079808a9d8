// The pipeline fixture with the identification steps run in the run-all order, for the
// tests that continue the pipeline from one of its stages.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/base/uiservices.h"
#include "app/model/project/project.h"
#include "app/model/steps/steps.h"
#include "tests/app/model/pipeline/pipeline_fixture.h"

namespace qelso::test {

struct StepPipeline {
  explicit StepPipeline(const std::string& fixture, double noiseDb = 0.0)
      : p(fixture, Options(noiseDb)) {}
  static PipelineOptions Options(double noiseDb) {
    PipelineOptions o;
    o.generator.noiseDb = noiseDb;
    return o;
  }
  CQELSOProject& Pr() { return p.Project(); }
  // The build, the exterior steps, the transmission and panel CLFs and the first radiation run.
  void RunToRadiation() {
    ASSERT_EQ(p.Build(), 1);
    ASSERT_EQ(Pr().GetExteriorModel()->Calculate(), 1);
    ASSERT_EQ(Pr().GetExteriorDClfTDlf()->Calculate(), 1);
    ASSERT_EQ(Pr().GetExteriorClfDip()->Calculate(), 1);
    ASSERT_EQ(Pr().GetTrCLF2Targets()->Calculate(), 1);
    ASSERT_EQ(Pr().GetPanelClfs()->Calculate(), 1);
    ASSERT_EQ(Pr().GetRadClfs()->Calculate(0), 1);
  }
  // Mode 0 of the cavity- and structure-input-to-panel steps with their negative-CLF fixes.
  void RunPanelInputModeZero() {
    ASSERT_EQ(Pr().GetCavity2PanelClfs()->Calculate(0), 1);
    ASSERT_EQ(Pr().GetA2SNegativeClfFix()->Calculate(), 1);
    ASSERT_EQ(Pr().GetSip2PanelClfs()->Calculate(0), 1);
    ASSERT_EQ(Pr().GetSI2SNegativeClfFix()->Calculate(), 1);
  }
  // The second radiation run and mode 1 of the two panel-input steps.
  void RunPanelInputModeOne() {
    ASSERT_EQ(Pr().GetRadClfs()->Calculate(1), 1);
    ASSERT_EQ(Pr().GetCavity2PanelClfs()->Calculate(1), 1);
    ASSERT_EQ(Pr().GetSip2PanelClfs()->Calculate(1), 1);
  }
  PipelineFixture p;
  ProgressScope progress{nullptr, false};
};

// Off-diagonal entries of a loss matrix (or every entry of a block) are minus CLFs: none
// positive, so no CLF negative.
inline void ExpectNoNegativeClf(const Array3D& a, bool square, const char* name) {
  for (size_t b = 0; b < a.size(); ++b)
    for (size_t i = 0; i < a[b].size(); ++i)
      for (size_t j = 0; j < a[b][i].size(); ++j) {
        if (square && i == j) continue;
        ASSERT_LE(a[b][i][j], 0.0) << name << " band " << b << " [" << i << "][" << j << "]";
      }
}

}  // namespace qelso::test
