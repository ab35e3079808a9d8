// The pipeline fixture with the identification steps run in the run-all order, for the
// tests that continue the pipeline from one of its stages.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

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
  // The build and the exterior steps.
  void RunExteriorSteps() {
    ASSERT_EQ(p.Build(), 1);
    ASSERT_EQ(Pr().GetExteriorModel()->Calculate(), 1);
    ASSERT_EQ(Pr().GetExteriorDClfTDlf()->Calculate(), 1);
    ASSERT_EQ(Pr().GetExteriorClfDip()->Calculate(), 1);
  }
  // The build, the exterior steps, the transmission and panel CLFs and the first radiation run.
  void RunToRadiation() {
    ASSERT_NO_FATAL_FAILURE(RunExteriorSteps());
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

// Ratios identified / truth in dB over connected pairs and bands. A non-positive identified
// CLF counts as far too small (a NaN would pass every bound unseen).
struct Ratios {
  std::vector<double> db;
  void Add(double identified, double truth) {
    if (truth > 0.0) db.push_back(10.0 * std::log10(std::max(identified, 1e-30) / truth));
  }
  double Median() const {
    std::vector<double> v = db;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  }
  double Worst() const {
    double w = 0.0;
    for (double d : db)
      if (std::abs(d) > std::abs(w)) w = d;
    return w;
  }
};

// rows x columns block of minus CLFs from column into row, against the truth's CLFs of the
// connected pairs.
inline Ratios Compare(const PipelineFixture& p, const Array3D& a,
                      const std::vector<std::string>& rows,
                      const std::vector<std::string>& columns) {
  Ratios r;
  const sea::Model& m = p.Truth();
  for (size_t b = 0; b < a.size(); ++b)
    for (size_t i = 0; i < rows.size(); ++i)
      for (size_t j = 0; j < columns.size(); ++j) {
        const int to = p.Index(rows[i]), from = p.Index(columns[j]);
        if (to != from && m.isConnected(from, to))
          r.Add(-a[b][i][j], m.clf(from, to, static_cast<int>(b)));
      }
  return r;
}

}  // namespace qelso::test
